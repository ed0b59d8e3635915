#include "ZipTemporaryFile.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace ZipPlatform {

namespace {

const char kMarkName[] = "user.aisbrinecast.temporary";
const char kNameDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const size_t kNameDigitCount = 6;

std::atomic<bool> namedOnly{false};
// Set once a nameless file could not be given a name for a lasting
// reason: every later temporary is named from the start.
std::atomic<bool> linkingFails{false};

bool UseNameless() {
    // Without /proc a process without CAP_DAC_READ_SEARCH could not link
    // it, and its data would have been written for nothing.
    static const bool procThere = ::access("/proc/self/fd", X_OK) == 0;
    return procThere && !namedOnly.load() && !linkingFails.load();
}

std::string FreshName(const std::string& prefix) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name = prefix;
    for (size_t i = 0; i < kNameDigitCount; ++i) name += kNameDigits[random() % (sizeof kNameDigits - 1)];
    return name;
}

bool IsTemporaryName(const char* name, const std::string& prefix) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
    const char* digits = name + prefix.size();
    return std::strlen(digits) == kNameDigitCount && std::strspn(digits, kNameDigits) == kNameDigitCount;
}

// The mark that fits the open file fd: its inode, and its birth time where
// the file system keeps one. Empty when the file cannot be asked.
std::string MarkOf(int fd) {
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_INO))
        return std::string();
    char text[96];
    if (sx.stx_mask & STATX_BTIME)
        std::snprintf(text, sizeof text, "ino %" PRIu64 " born %" PRId64 ".%09" PRIu32, uint64_t(sx.stx_ino),
                      int64_t(sx.stx_btime.tv_sec), uint32_t(sx.stx_btime.tv_nsec));
    else
        std::snprintf(text, sizeof text, "ino %" PRIu64, uint64_t(sx.stx_ino));
    return text;
}

// Marks fd as a temporary; false when the file system keeps no mark.
bool Mark(int fd) {
    const std::string mark = MarkOf(fd);
    return !mark.empty() && ::fsetxattr(fd, kMarkName, mark.data(), mark.size(), 0) == 0;
}

bool FitsMark(int fd) {
    char value[128];
    const ssize_t n = ::fgetxattr(fd, kMarkName, value, sizeof value);
    if (n <= 0) return false;
    const std::string mark = MarkOf(fd);
    return !mark.empty() && mark == std::string(value, size_t(n));
}

// A lock of either kind on fd's file, held by anyone but fd.
bool Locked(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return true;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // Open file description locks conflict with record locks of any
    // process as well.
    return ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

// A name for a file at `name` that nobody else knows: name, ".kept." and
// twelve of [0-9a-z] from the kernel's random source. Empty when none
// could be drawn.
std::string PrivateName(const std::string& name) {
    unsigned char bytes[12];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) return std::string();
    std::string privateName = name + ".kept.";
    for (unsigned char b : bytes) privateName += kNameDigits[b % (sizeof kNameDigits - 1)];
    return privateName;
}

// Removes the file `file`, open in the sweep, from `name` in dirFd, and
// never another that took the name after it was checked: the name is
// first moved to a private one (replacing nothing), checked there, and
// only then removed. Another file found there goes back to `name`, or,
// when a third took that meanwhile, stays under the private name, which
// begins with its own. True when the file was removed.
bool RemoveOpened(int dirFd, const std::string& name, const struct stat& file) {
    const std::string privateName = PrivateName(name);
    if (privateName.empty() ||
        ::renameat2(dirFd, name.c_str(), dirFd, privateName.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    struct stat moved;
    if (::fstatat(dirFd, privateName.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && moved.st_dev == file.st_dev &&
        moved.st_ino == file.st_ino && ::unlinkat(dirFd, privateName.c_str(), 0) == 0)
        return true;
    (void)::renameat2(dirFd, privateName.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE);
    return false;
}

// Gives the nameless file fd the name `name` in dirFd: straight from the
// descriptor where the process may (CAP_DAC_READ_SEARCH), else through
// /proc; the first refusal of the former is remembered. -1 with errno set
// when it cannot.
int LinkNameless(int fd, int dirFd, const char* name) {
    static std::atomic<bool> direct{true};
    if (direct.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return -1;
        direct.store(false, std::memory_order_relaxed);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dirFd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    // Reasons that will not go away: this process cannot name nameless
    // files (a missing directory, a full disk, a long name will).
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV) linkingFails = true;
    return -1;
}

}  // namespace

void SetTemporariesNamed(bool named) { namedOnly = named; }

CTemporaryFile::~CTemporaryFile() { Discard(); }

int CTemporaryFile::Create(const char* dirPath, const std::string& prefix, unsigned mode) {
    Discard();
    const int dirFd = ::open(dirPath && *dirPath ? dirPath : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return errno;
    const int error = Create(dirFd, prefix, mode);
    if (error != 0) {
        ::close(dirFd);
        m_dirFd = -1;
        return error;
    }
    m_ownsDir = true;
    return 0;
}

int CTemporaryFile::Create(int dirFd, const std::string& prefix, unsigned mode, unsigned namedMode) {
    Discard();
    m_dirFd = dirFd;
    m_prefix = prefix;
    if (UseNameless()) {
        m_fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(mode));
        if (m_fd >= 0) return 0;
        // Only a file system without nameless files takes the named road.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_name = FreshName(prefix);
        m_fd = ::openat(dirFd, m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        mode_t(namedMode));
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
        const int error = errno;
        m_name.clear();
        return error;
    }
    // Held while it lives, so no sweep takes it; marked, so that one may
    // once it is left.
    (void)::flock(m_fd, LOCK_EX);
    m_marked = Mark(m_fd);
    return 0;
}

int CTemporaryFile::GiveName() {
    (void)::flock(m_fd, LOCK_EX);
    m_marked = Mark(m_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = FreshName(m_prefix);
        if (LinkNameless(m_fd, m_dirFd, name.c_str()) == 0) {
            m_name = name;
            return 0;
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    m_marked = false;
    return error;
}

int CTemporaryFile::Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        size -= size_t(n);
    }
    return 0;
}

int CTemporaryFile::Place(const std::string& leaf, PlaceStep* failed, bool askClose) {
    auto fail = [failed](PlaceStep step, int error) {
        if (failed) *failed = step;
        return error ? error : EIO;
    };
    if (m_fd < 0) return fail(placeFlush, EBADF);
    // What a close would report (a network file system's deferred writes)
    // comes now, before the file replaces anything; the descriptor itself,
    // and with it the lock, stays until the file is in place.
    if (askClose) {
        const int probe = ::dup(m_fd);
        if (probe < 0 || ::close(probe) != 0) return fail(placeFlush, errno);
    }
    if (m_name.empty()) {
        // Where nothing stands, the link puts the whole file there at once;
        // should the close then fail, nothing stood there to lose.
        if (LinkNameless(m_fd, m_dirFd, leaf.c_str()) == 0) {
            const int fd = m_fd;
            m_fd = -1;
            if (::close(fd) != 0) {
                const int error = errno;
                (void)::unlinkat(m_dirFd, leaf.c_str(), 0);
                return fail(placeFlush, error);
            }
            Discard();
            return 0;
        }
        if (errno != EEXIST) return fail(placeLink, errno);
        if (const int error = GiveName()) return fail(placeName, error);
    }
    // Off before the rename: the file in its place must never carry it,
    // whatever its name.
    if (m_marked) {
        if (::fremovexattr(m_fd, kMarkName) != 0 && errno != ENODATA) return fail(placeFlush, errno);
        m_marked = false;
    }
    if (::renameat(m_dirFd, m_name.c_str(), m_dirFd, leaf.c_str()) != 0) return fail(placeRename, errno);
    m_name.clear();
    Discard();
    return 0;
}

void CTemporaryFile::Discard() {
    if (!m_name.empty()) (void)::unlinkat(m_dirFd, m_name.c_str(), 0);
    m_name.clear();
    if (m_fd >= 0) (void)::close(m_fd);
    m_fd = -1;
    if (m_ownsDir && m_dirFd >= 0) (void)::close(m_dirFd);
    m_ownsDir = false;
    m_dirFd = -1;
    m_marked = false;
}

bool ClosesQuietly(int fd) {
    // None of these has a flush of its files: close reports nothing.
    static const long kQuiet[] = {0xEF53 /* ext2/3/4 */, 0x58465342 /* XFS */, 0x01021994 /* tmpfs */};
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    for (long type : kQuiet)
        if (long(fs.f_type) == type) return true;
    return false;
}

unsigned SweepTemporaries(int dirFd, const std::string& prefix) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0) ::close(listFd);
        return 0;
    }
    // Listed first: the moves below would change the directory under
    // readdir, which may then show an entry twice or not at all.
    std::vector<std::string> names;
    while (const struct dirent* e = ::readdir(list))
        if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && IsTemporaryName(e->d_name, prefix))
            names.emplace_back(e->d_name);
    ::closedir(list);

    const uid_t me = ::geteuid();
    unsigned removed = 0;
    for (const std::string& name : names) {
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::openat(dirFd, name.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == EACCES) fd = ::openat(dirFd, name.c_str(), O_WRONLY | flags);
        if (fd < 0) continue;
        // Whoever may write to a file may set its mark too: only a file
        // that nobody but its owner may write to is the owner's word.
        struct stat file;
        if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == me && file.st_nlink == 1 &&
            (file.st_mode & (S_IWGRP | S_IWOTH)) == 0 && FitsMark(fd) && !Locked(fd) &&
            RemoveOpened(dirFd, name, file))
            ++removed;
        ::close(fd);
    }
    return removed;
}

unsigned SweepTemporariesOnce(int dirFd, const std::string& prefix) {
    static std::mutex mutex;
    static std::set<std::tuple<dev_t, ino_t, std::string>> swept;
    struct stat st;
    if (::fstat(dirFd, &st) != 0) return 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(std::make_tuple(st.st_dev, st.st_ino, prefix)).second) return 0;
    }
    return SweepTemporaries(dirFd, prefix);
}

}  // namespace ZipPlatform
