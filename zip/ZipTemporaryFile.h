#pragma once
// Temporary files of the library and of the programs built on it: a file
// written whole before it takes its place (an extracted file, an export)
// or thrown away (the trial archive of a replacement).
//
// A temporary has no name (O_TMPFILE) where the file system makes such
// files and the process can give them one later (straight from the
// descriptor, or through /proc): a process killed while it writes one
// leaves nothing. Otherwise it is created under a name of its own, its
// prefix and six of [0-9a-z], exclusively (O_EXCL, no link followed); a
// nameless one is named so, for an instant, when it replaces a file, since
// only a rename replaces a file whole.
//
// Which named files a sweep may remove. A name proves nothing: a user, or an
// archive entry (which can carry any name), can give a file the name of a
// temporary. So a named temporary carries a mark, the extended attribute
// "user.aisbrinecast.temporary", whose value names the file's own inode and
// birth time; it is taken off before the file takes its place, so an
// extracted or exported file never carries it. Only a temporary gets it:
// extracting a ZIP archive (with this library or another tool) sets no
// extended attributes, and a copy that keeps them (cp -a, rsync -X, an
// archive that stores them) lands on another inode born at another moment,
// where the mark does not fit. A sweep removes a file only when all of these
// hold: its name is the prefix and six of [0-9a-z]; it is a regular file of
// this user with one link, which neither group nor others may write to
// (whoever may write to a file may set the mark on it, in a sticky directory
// too, where only its owner may remove it); it carries the mark and the mark
// fits it; nobody holds a lock on it (flock, or a record lock of fcntl). A
// live temporary is held by its flock until it is closed. The file is then
// moved from its name to a private one (its name, ".kept." and twelve random
// [0-9a-z]; nothing is replaced), checked there to be the file looked at,
// and removed: a file renamed onto the name meanwhile is never removed in
// its place. Such a file goes back to its name, or, when yet another took
// that meanwhile, stays under the private name, beside it. Where the file
// system keeps no user attributes a temporary has no mark, and where it
// cannot rename without replacing (RENAME_NOREPLACE) a sweep removes
// nothing; either way a temporary left behind costs space, a user's file
// removed costs the file.
//
// Failures that leave a temporary behind unmarked: a kill between the
// creation of a named one and its mark, or between taking the mark off
// and the rename (each a few system calls long). A kill leaves one for good
// too where the caller's mode lets group or others write to it (a nameless
// one named for the instant before it replaces a file, a named one created
// so): a sweep cannot tell its mark from one they set.
#include <cstddef>
#include <string>

#include "ZipFile.h"

namespace ZipPlatform {

// The prefix of the library's own temporaries (extracted files, the trial
// archive of a replacement).
constexpr char kTemporaryPrefix[] = ".zar";

// Makes every temporary created from now on named from the start, as on
// a file system without nameless files (true), or takes the nameless road
// again where it can (false). For tests of the named road.
void SetTemporariesNamed(bool named);

class CTemporaryFile {
public:
    // Where Place failed.
    enum PlaceStep {
        placeFlush,   // what a close reports (deferred writes) failed, or
                      // the mark could not be taken off
        placeLink,    // the nameless file could not be linked at leaf
        placeName,    // no temporary name could be given to it
        placeRename,  // the rename over leaf failed
    };

    CTemporaryFile() = default;
    // Discard().
    ~CTemporaryFile();
    CTemporaryFile(const CTemporaryFile&) = delete;
    CTemporaryFile& operator=(const CTemporaryFile&) = delete;

    // Creates a new temporary, open for reading and writing, in the
    // directory dirFd, which must stay open while the temporary lives;
    // mode is given to open (the umask applies). Returns 0, or the errno
    // of the failure (nothing created, Descriptor() -1).
    int Create(int dirFd, const std::string& prefix, unsigned mode) { return Create(dirFd, prefix, mode, mode); }
    // The same with namedMode instead for a named one, which others could
    // open by its name while it is written (a nameless one they cannot).
    int Create(int dirFd, const std::string& prefix, unsigned mode, unsigned namedMode);
    // The same in the directory dirPath, opened here and kept open.
    int Create(const char* dirPath, const std::string& prefix, unsigned mode);

    // The open temporary, -1 when there is none; it stays this object's.
    int Descriptor() const { return m_fd; }
    // Its name in its directory; empty while it has none.
    const std::string& Name() const { return m_name; }
    // Its directory, -1 when there is no temporary.
    int DirectoryDescriptor() const { return m_fd >= 0 ? m_dirFd : -1; }

    // Appends all size bytes; 0, or the errno of the write that failed
    // (what was written before it stays).
    int Write(const void* data, size_t size);

    // Puts the file at leaf in its directory, in one step: a link where
    // nothing stands, else a rename over what stands (a file, a link: not
    // followed), then closes it. Before anything is replaced, what a close
    // would report is asked (close of a dup), unless askClose is false
    // (the caller knows the file system reports nothing at close:
    // ClosesQuietly). Returns 0; or the errno of the failure with *failed
    // set to the step, and then leaf is as it was (a file linked where
    // nothing stood is removed again when its close fails) and the
    // temporary is still there, for Discard.
    int Place(const std::string& leaf, PlaceStep* failed, bool askClose = true);

    // Closes the temporary and removes its name, if it has one; no
    // temporary is left. Errors are passed over.
    void Discard();

private:
    int GiveName();

    int m_dirFd = -1;
    bool m_ownsDir = false;
    int m_fd = -1;
    std::string m_prefix;
    std::string m_name;
    bool m_marked = false;
};

// True when fd lies on a local file system whose close reports nothing
// that the writes did not (ext2/3/4, XFS, tmpfs), so that asking a
// close first tells nothing; false for any other or when it cannot be
// told.
bool ClosesQuietly(int fd);

// Removes from the directory dirFd the temporaries of prefix that a sweep
// may remove (see above); returns how many. Failures are passed over: what
// could not be removed stays, under its name or, as above, beside it.
unsigned SweepTemporaries(int dirFd, const std::string& prefix);
// The same once per process for each directory (device and inode) and
// prefix; later calls return 0 at once.
unsigned SweepTemporariesOnce(int dirFd, const std::string& prefix);

}  // namespace ZipPlatform

// A temporary's descriptor as an archive's storage: reads, writes and
// seeks go to it; Close() and the destructor only let go of it, the
// descriptor stays its owner's. `shown` names it in errors.
class CZipBorrowedFile : public CZipFile {
public:
    CZipBorrowedFile(int fd, const char* shown) {
        m_iDescriptor = fd;
        m_szPath = shown;
    }
    ~CZipBorrowedFile() override { m_iDescriptor = -1; }
    void Close() override { m_iDescriptor = -1; }
};
