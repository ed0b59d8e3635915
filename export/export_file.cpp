#include "export/export_file.h"

#include "export/export_report.h"
#include "export/export_settings.h"
#include "zip/ZipTemporaryFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

// A write past the file size limit (RLIMIT_FSIZE) must fail with EFBIG and
// end only this export; by default its SIGXFSZ would end the process. The
// signal is blocked in this thread for the write, and the one the write
// raised is taken off before the old mask returns.
class FileSizeSignalHeld {
public:
    FileSizeSignalHeld() {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &signal_, &old_);
    }
    ~FileSizeSignalHeld() {
        if (!sigismember(&old_, SIGXFSZ)) {
            const timespec none{0, 0};
            while (sigtimedwait(&signal_, nullptr, &none) == SIGXFSZ) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

private:
    sigset_t signal_;
    sigset_t old_;
};

namespace {

const std::string& exportDirectory() {
    if (dir_name.empty()) dir_name = path + "kml_export";
    return dir_name;
}

std::string temporaryPrefix(const std::string& fileName) { return fileName + ".tmp."; }

}  // namespace

bool PrepareExportDirectory() {
    exportDirectory();
    struct stat st {};
    if (stat(dir_name.c_str(), &st) != 0) {
        if (mkdir(dir_name.c_str(), 0777) != 0) {
            ExportReport("Can't create directory: %s\n", dir_name.c_str());
            return false;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        ExportReport("%s is not directory\n", dir_name.c_str());
        return false;
    }
    return true;
}

void RemoveStaleExportTemporaries() {
    const int dirFd = open(exportDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    for (const char* file : {kKmlExportName, kKmzExportName})
        ZipPlatform::SweepTemporaries(dirFd, temporaryPrefix(file));
    close(dirFd);
}

void RemoveStaleExportTemporariesOnce() {
    static std::once_flag once;
    std::call_once(once, RemoveStaleExportTemporaries);
}

ExportFile::ExportFile(const std::string& fileName) : target_(dir_name + "/" + fileName), leaf_(fileName) {
    // Nameless where the file system allows, so that a kill leaves nothing
    // behind; else a new name, created exclusively: whatever someone
    // planted in the directory is neither followed nor overwritten, and
    // writers in other processes never share the temporary.
    if (temporary_.Create(dir_name.c_str(), temporaryPrefix(fileName), 0644) != 0) {
        ExportReport("Can't open file %s for writing!\n", target_.c_str());
        return;
    }
    name_ = temporary_.Name().empty() ? target_ : dir_name + "/" + temporary_.Name();
    signalHeld_.reset(new FileSizeSignalHeld);
    // The umask would narrow the mode; the export is for others to read.
    failed_ = fchmod(temporary_.Descriptor(), 0644) != 0;
}

ExportFile::~ExportFile() = default;

bool ExportFile::Write(const char* data, size_t size) {
    if (!failed_ && temporary_.Write(data, size) != 0) failed_ = true;
    return !failed_;
}

bool ExportFile::Commit(bool written) {
    if (!Created()) return false;
    if (!written || failed_) {
        ExportReport("Can't write file %s\n", target_.c_str());
        temporary_.Discard();
        return false;
    }
    ZipPlatform::CTemporaryFile::PlaceStep step;
    if (temporary_.Place(leaf_, &step) != 0) {
        // The rename fails, for one, when a directory holds the target's name.
        if (step == ZipPlatform::CTemporaryFile::placeRename)
            ExportReport("Can't open file %s for writing!\n", target_.c_str());
        else
            ExportReport("Can't write file %s\n", target_.c_str());
        temporary_.Discard();
        return false;
    }
    return true;
}

bool WriteExportFile(const std::string& fileName, const std::string& bytes) {
    ExportFile file(fileName);
    if (!file.Created()) return false;
    file.Write(bytes.data(), bytes.size());
    return file.Commit();
}
