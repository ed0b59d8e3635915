#pragma once
// Runs the rest of one test in a child process whose private mount
// namespace has an empty file bound over a system file (/etc/protocols, as
// on a minimal system without netbase), so that the test and every program
// it starts read that file as empty; nothing outside the child changes.
//
//   TEST(Suite, Name) {
//       ...                             // runs in the parent and in the child
//       HIDDEN_FILE("/etc/protocols");
//       ...                             // the child only, the file empty
//   }
//
// Where the file is missing already, the test goes on in its own process.
// Where namespaces are refused (a chroot cannot make its root private), the
// test is skipped with the reason.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "namespace_child.h"

namespace hiddenfile {

const char* const kChildVariable = "AISB_HIDDEN_FILE_CHILD";

// Child: into a mount namespace of its own, the empty file over `path`.
inline void Hide(const char* path) {
    nschild::Unshare(CLONE_NEWNS, "hidden file");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fprintf(stderr, "hidden file: mount --make-rprivate /: %s\n", strerror(errno));
        _exit(nschild::kSkipStatus);
    }
    char empty[] = "/tmp/aisb-hidden-XXXXXX";
    const int fd = mkstemp(empty);
    if (fd == -1 || close(fd) != 0 || mount(empty, path, nullptr, MS_BIND, nullptr) != 0) {
        fprintf(stderr, "hidden file: bind over %s: %s\n", path, strerror(errno));
        if (fd != -1) unlink(empty);
        _exit(nschild::kSkipStatus);
    }
    unlink(empty);  // the mount keeps it
}

inline nschild::Role Enter(const char* path) {
    struct stat st;
    if (getenv(kChildVariable) == nullptr) {
        if (stat(path, &st) != 0) return nschild::Role::kChild;  // nothing to hide
        return nschild::RunChild(kChildVariable);
    }
    Hide(path);
    return nschild::Role::kChild;
}

}  // namespace hiddenfile

#define HIDDEN_FILE(path)                                                                       \
    switch (::hiddenfile::Enter(path)) {                                                        \
    case ::nschild::Role::kParentDone:                                                          \
        return;                                                                                 \
    case ::nschild::Role::kSkipped:                                                             \
        GTEST_SKIP() << "no private mount namespace to hide " << (path) << " in (see the output)"; \
    case ::nschild::Role::kChild:                                                               \
        break;                                                                                  \
    }
