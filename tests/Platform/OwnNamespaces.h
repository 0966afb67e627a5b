// Namespaces of a test's own (a network with nothing in it, mounts nothing else on the machine
// sees), for root and for an ordinary user alike.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace own_namespaces_detail {
inline bool writeWhole(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const size_t size = std::strlen(text);
    const bool written = ::write(fd, text, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return written;
}
}  // namespace own_namespaces_detail

// Moves the calling process, which must have a single thread, into new namespaces of `kinds`
// (CLONE_NEWNET, CLONE_NEWNS). Root has them made directly. An ordinary user (or root where that
// is refused) gets them inside a user namespace of its own in which its user and group are root,
// as `unshare -r` does: without that mapping it would hold no capability there (no loopback set
// up, no mount), and the commands it starts (ip, tc) hold them too. Mounts made in a new mount
// namespace stay in it. Empty when done, else why not. Allocates nothing on its way to success,
// so that a child forked from a process with threads may call it.
inline std::string enterOwnNamespaces(int kinds) {
    const auto fail = [](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0 || ::unshare(kinds) != 0) {
        using own_namespaces_detail::writeWhole;
        if (::unshare(CLONE_NEWUSER | kinds) != 0) return fail("no user namespace with a network or mounts of its own can be made here");
        // A user may write its group map only once it gave up changing its supplementary groups.
        if (!writeWhole("/proc/self/setgroups", "deny") && errno != ENOENT) return fail("cannot deny setgroups in the user namespace");
        char map[64];
        std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
        if (!writeWhole("/proc/self/uid_map", map)) return fail("cannot map the user into the user namespace");
        std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
        if (!writeWhole("/proc/self/gid_map", map)) return fail("cannot map the group into the user namespace");
    }
    if ((kinds & CLONE_NEWNS) && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail("the mounts cannot be made private");
    return {};
}

// Runs `body` in a child process with mounts of its own, where a test may mount what it likes (a
// small tmpfs standing for a full disk, say), and answers its exit code: 0 when every check in it
// held, kNoNamespace when none can be made here, else the first check that failed.
constexpr int kNoNamespace = 99;

inline int inChildWithItsOwnMounts(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!enterOwnNamespaces(CLONE_NEWNS).empty()) ::_exit(kNoNamespace);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
