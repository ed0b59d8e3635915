#pragma once
// The export directory and the export file on disk.

#include <cstddef>
#include <memory>
#include <string>

#include "zip/ZipTemporaryFile.h"

// Makes sure the export directory exists: dir_name, or path + "kml_export"
// when dir_name is empty (stored back into dir_name for later exports). Only
// the last component is created. Reports and returns false when it can't be
// created or names something that is not a directory.
bool PrepareExportDirectory();

// The export files' names in the export directory.
constexpr char kKmlExportName[] = "aisBrinecastSnapshot.kml";
constexpr char kKmzExportName[] = "aisBrinecastSnapshot.kmz";

// Removes from the export directory (dir_name, or its default, stored back
// as PrepareExportDirectory does) what killed exports left: the
// temporaries of either export file (the file's name, ".tmp." and six of
// [0-9a-z]) that ZipPlatform::SweepTemporaries may remove, that is, marked
// as an export's own and held by no live export. Nothing else is removed,
// whatever its name (a file renamed onto a leftover's name as it goes may
// be kept beside it: ZipPlatform::SweepTemporaries), and no link is
// followed; a missing directory is not created.
void RemoveStaleExportTemporaries();
// The same once per process; later calls return at once.
void RemoveStaleExportTemporariesOnce();

class FileSizeSignalHeld;

// A new version of dir_name + "/" + fileName, written to a temporary of
// ZipPlatform::CTemporaryFile (mode 0644 whatever the umask), which takes
// the target's place only when Commit finds every write succeeded: without
// a name where the file system allows (a kill while it is written leaves
// nothing behind), else named fileName + ".tmp." and six of [0-9a-z],
// created exclusively and marked, so that RemoveStaleExportTemporaries
// removes one a kill left. Nothing that already exists under a
// temporary's name is followed or touched, and concurrent writers never
// share a temporary. While it lives, a write past the file size limit
// fails (EFBIG) instead of ending the process. Export thread only: the
// signal mask is the thread's.
class ExportFile {
public:
    // Creates the temporary; Created() is false, and the failure reported,
    // when it can't.
    explicit ExportFile(const std::string& fileName);
    // Removes the temporary unless it was committed.
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    bool Created() const { return temporary_.Descriptor() >= 0; }
    // The temporary, for writers that write to it themselves (it is open
    // for reading too); the descriptor stays this object's.
    int Descriptor() const { return temporary_.Descriptor(); }
    // What to call the temporary in messages: its path, or the target's
    // while it has none.
    const std::string& Name() const { return name_; }

    // Appends all `size` bytes; false (and every later Write false) once a
    // write failed.
    bool Write(const char* data, size_t size);

    // `written`: the caller's own writes succeeded too. Puts the temporary
    // in the target's place, whole (CTemporaryFile::Place); on any failure
    // reports it, removes the temporary and keeps the previous file.
    bool Commit(bool written = true);

private:
    std::string target_;
    std::string leaf_;
    std::string name_;
    ZipPlatform::CTemporaryFile temporary_;
    bool failed_ = false;
    std::unique_ptr<FileSizeSignalHeld> signalHeld_;
};

// Replaces dir_name + "/" + fileName with `bytes`, whole, through an
// ExportFile.
bool WriteExportFile(const std::string& fileName, const std::string& bytes);
