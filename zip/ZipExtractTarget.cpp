/*
 * Places extracted files and directories under a target without following links below it.
 * ConfinedComponents splits an entry name into components that cannot climb out, and
 * OpenTargetDirectory walks them one descriptor at a time, making missing directories and
 * replacing links. CDirectoryCache keeps the last walked directory open for the next file.
 * CDirectoryModes records which directories the walk made and sets their stored modes at the end.
 * CTemporaryTarget writes a file beside its leaf and moves it into place at Install, turning the
 * failing step into an exception code.
 */
#include "ZipExtractTarget.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZipException.h"
#include "ZipPlatform.h"
#include "ZipTemporaryFile.h"

namespace ZipLib {

std::vector<std::string> ConfinedComponents(const char* name) {
    std::vector<std::string> parts;
    parts.reserve(4);
    const char* start = name ? name : "";
    for (const char* p = start;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            const size_t n = size_t(p - start);
            // "a/../b\\c" gives "a", "b", "c": ".." is dropped, not used to undo "a".
            if (n > 0 && !(start[0] == '.' && (n == 1 || (n == 2 && start[1] == '.')))) parts.emplace_back(start, n);
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return parts;
}

namespace {
// O_NOFOLLOW makes a link fail to open instead of being followed, and O_DIRECTORY makes anything
// but a directory fail.
const int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The directory `name` in dirFd, made when missing; a link in its place is
// replaced. -1 with errno set when it cannot be had.
int OpenOrMakeDirectory(int dirFd, const char* name, CDirectoryModes* made) {
    int fd = ::openat(dirFd, name, kDirFlags);
    if (fd >= 0) return fd;
    if (errno == ENOENT) {
        if (::mkdirat(dirFd, name, 0777) != 0) {
            // Made meanwhile by someone else: not ours.
            if (errno != EEXIST) return -1;
            // Returned before the Made call below, so no stored mode is ever applied to it.
            return ::openat(dirFd, name, kDirFlags);
        }
    } else {
        // Only refusals caused by a link or a non-directory are looked into; other errors, such as
        // EACCES, are returned unchanged.
        if (errno != ELOOP && errno != ENOTDIR) return -1;
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
        // A regular file or other non-link in the way is left alone, and the walk fails.
        if (!S_ISLNK(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        if (::unlinkat(dirFd, name, 0) != 0) return -1;
        if (::mkdirat(dirFd, name, 0777) != 0) return -1;
    }
    fd = ::openat(dirFd, name, kDirFlags);
    // Only a directory this call made itself reaches Made.
    if (fd >= 0 && made) made->Made(fd);
    return fd;
}
}  // namespace

int OpenTargetDirectory(const std::string& base, const std::vector<std::string>& parts, size_t count,
                        const char* shown, CDirectoryModes* made) {
    const char* start = base.empty() ? "." : base.c_str();
    int fd = ::open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && ZipPlatform::ForceDirectory(start))
        fd = ::open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) CZipException::Throw(CZipException::fileError, shown);
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        int next = OpenOrMakeDirectory(fd, parts[i].c_str(), made);
        // Saved before the parent is closed, because close may change the errno that the exception
        // reports; closing each parent keeps only one descriptor open.
        int saved = errno;
        ::close(fd);
        if (next < 0) {
            errno = saved;
            CZipException::Throw(CZipException::fileError, shown);
        }
        fd = next;
    }
    return fd;
}

int CDirectoryCache::Open(const std::string& base, const std::vector<std::string>& parts, size_t count,
                          const char* shown, CDirectoryModes* made) {
    std::string key = base;
    // NUL bytes, which no component contains, separate base and the components used: base "/x"
    // with parts a and b and count 2 gives "/x\0a\0b".
    for (size_t i = 0; i < count && i < parts.size(); ++i) key.append(1, '\0').append(parts[i]);
    struct stat st;
    // A kept directory that was removed meanwhile has a link count of 0 and is walked to again.
    if (m_fd >= 0 && key == m_key && ::fstat(m_fd, &st) == 0 && st.st_nlink > 0) return m_fd;
    // Released first, so a throw from the walk leaves the cache closed with an empty key.
    Release();
    m_fd = OpenTargetDirectory(base, parts, count, shown, made);
    m_key = key;
    return m_fd;
}

size_t CDirectoryCache::NameMax() {
    if (m_nameMax == 0) {
        // Falls back to NAME_MAX when no directory is open or fpathconf gives no limit.
        long limit = m_fd >= 0 ? ::fpathconf(m_fd, _PC_NAME_MAX) : -1;
        m_nameMax = limit > 0 ? limit : NAME_MAX;
    }
    return size_t(m_nameMax);
}

bool CDirectoryCache::ClosesQuietly() {
    if (m_closesQuietly < 0) m_closesQuietly = m_fd >= 0 && ZipPlatform::ClosesQuietly(m_fd) ? 1 : 0;
    return m_closesQuietly == 1;
}

void CDirectoryCache::Release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_nameMax = 0;
    m_closesQuietly = -1;
    // The per-directory answers are reset, but m_swept survives, so a directory opened again is
    // not swept twice.
    m_sweptOpen = false;
    m_key.clear();
}

void CDirectoryCache::Forget() {
    Release();
    m_swept.clear();
}

void CDirectoryModes::Made(int dirFd) {
    struct stat st;
    // Device and inode identify the directory even if its path later names something else.
    if (::fstat(dirFd, &st) == 0) m_made.insert({st.st_dev, st.st_ino});
}

void CDirectoryModes::Add(const std::string& path, int dirFd, unsigned mode) {
    struct stat st;
    // A directory this extraction did not make, or one that cannot be examined, is passed over.
    if (::fstat(dirFd, &st) != 0 || !m_made.count({st.st_dev, st.st_ino})) return;
    m_items.push_back(Item{path, st.st_dev, st.st_ino, mode});
}

void CDirectoryModes::Apply() noexcept {
    // Deepest first, so that a directory made unsearchable does not hide
    // one below it; of one directory named twice the later mode wins.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const Item& a, const Item& b) { return a.path > b.path; });
    for (const Item& item : m_items) {
        // Reopened by path without following a final link; the identity check skips a directory
        // replaced since Add.
        int fd = ::open(item.path.c_str(), kDirFlags);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_dev == item.device && st.st_ino == item.inode)
            (void)::fchmod(fd, mode_t(item.mode));
        ::close(fd);
    }
    // Emptied so that the destructor's Apply, after an explicit one, does nothing.
    m_items.clear();
    m_made.clear();
}

void CDirectoryCache::Sweep() {
    // Asked for every file: only a directory newly opened is looked at.
    if (m_fd < 0 || m_sweptOpen) return;
    m_sweptOpen = true;
    struct stat st;
    // A directory already swept under another key, or one whose fstat fails, is not swept again.
    if (::fstat(m_fd, &st) != 0 || !m_swept.insert({st.st_dev, st.st_ino}).second) return;
    ZipPlatform::SweepTemporaries(m_fd, ZipPlatform::kTemporaryPrefix);
}

CTemporaryTarget::CTemporaryTarget(int dirFd, const std::string& leaf, unsigned createMode, unsigned namedMode,
                                   const char* shown, bool closesQuietly)
    : m_leaf(leaf), m_shown(shown ? shown : ""), m_closesQuietly(closesQuietly) {
    // Create returns 0 on success and otherwise an error code, which is thrown.
    if (const int error = m_file.Create(dirFd, ZipPlatform::kTemporaryPrefix, createMode, namedMode))
        CZipException::Throw(error, m_shown.c_str());
}

void CTemporaryTarget::Write(const void* data, unsigned size) {
    if (const int error = m_file.Write(data, size)) CZipException::Throw(error, m_shown.c_str());
}

bool CTemporaryTarget::SetTimesAndMode(time_t modification, time_t access, bool setMode, unsigned mode) {
    time_t now = ::time(nullptr);
    struct timespec times[2];
    // Only whole seconds are set, with nanoseconds zeroed below.
    times[0].tv_sec = access > 0 ? access : now;
    times[1].tv_sec = modification > 0 ? modification : now;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // The mode is still tried when setting the times fails; either failure makes the result false.
    bool ok = ::futimens(m_file.Descriptor(), times) == 0;
    if (setMode) {
        // Mostly made with its bits already: a change of mode costs the
        // file system an inode update, asking costs it nothing.
        struct stat st;
        // When fstat fails, the mode is set without comparing.
        if ((::fstat(m_file.Descriptor(), &st) != 0 || (st.st_mode & 07777) != (mode & 07777)) &&
            ::fchmod(m_file.Descriptor(), mode_t(mode)) != 0)
            ok = false;
    }
    return ok;
}

void CTemporaryTarget::Install() {
    ZipPlatform::CTemporaryFile::PlaceStep step;
    // Place reports the step that failed, and the code thrown depends on it.
    const int error = m_file.Place(m_leaf, &step, !m_closesQuietly);
    if (error == 0) return;
    int code = error;
    switch (step) {
        case ZipPlatform::CTemporaryFile::placeFlush:
            break;
        case ZipPlatform::CTemporaryFile::placeLink:
            // ENAMETOOLONG keeps its system code, so a name that is too long is told apart; any
            // other link failure becomes notRenamed.
            if (error != ENAMETOOLONG) code = CZipException::notRenamed;
            break;
        case ZipPlatform::CTemporaryFile::placeName:
            code = CZipException::notRenamed;
            break;
        case ZipPlatform::CTemporaryFile::placeRename:
            // A directory stands at leaf.
            code = error == EISDIR || error == ENOTEMPTY || error == EEXIST ? CZipException::notRemoved
                                                                            : CZipException::notRenamed;
            break;
    }
    CZipException::Throw(code, m_shown.c_str());
}

}  // namespace ZipLib
