#include "Platform/Foundation/NamedFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pf {

namespace {

namespace fs = std::filesystem;

std::string folderOf(const std::string& path) {
    const fs::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// What stands at `path` when it is no regular file; empty for a regular file.
std::string notRegular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    return "it is not a regular file";
}

// Why the person may not have the regular file at `path` written over; empty when they may. Its
// mode speaks for the person even where the process may write anything (root): a file no one may
// write was made read-only on purpose, and a rename would replace it all the same.
std::string writeRefused(const std::string& path, const struct stat& st) {
    if ((st.st_mode & 0222) == 0) return "it is read-only";
    if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    // In a folder with the sticky bit (/tmp) only the file's owner may rename over it.
    struct stat folder {};
    const uid_t self = ::geteuid();
    if (self != 0 && st.st_uid != self && ::stat(folderOf(path).c_str(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX) && folder.st_uid != self)
        return std::strerror(EPERM);
    return {};
}

// Why new entries cannot be made in `folder` (which has to be a folder that is there).
std::string folderTakesNoEntries(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no folder " + folder;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

// A name beside `path` that no other write of this process or another uses.
std::string temporaryBeside(const std::string& path) {
    static std::atomic<uint64_t> counter{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

// Writes all of `bytes` to the descriptor, which it closes; empty when written, else why.
std::string writeAllAndClose(int fd, std::string_view bytes) {
    std::string why;
    for (size_t done = 0; why.empty() && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) why = std::strerror(n < 0 ? errno : ENOSPC);
        else done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && why.empty()) why = std::strerror(errno);
    return why;
}

// Why a regular file cannot be put at `path` by a rename (see fileToWriteProblem); `asked`: the
// person named it, and may have said by its mode that it is not to be written.
std::string renameTargetProblem(const std::string& path, bool asked) {
    if (path.empty()) return "no file named";
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (std::string why = notRegular(st); !why.empty()) return why;
        if (std::string why = asked ? writeRefused(path, st) : std::string(); !why.empty()) return why;
    } else if (errno != ENOENT) {
        // Not even looked at (a part of the path is no folder, or may not be searched).
        if (errno != ENOTDIR) return std::strerror(errno);
    }
    return folderTakesNoEntries(folderOf(path));
}

}  // namespace

std::string fileToWriteProblem(const std::string& path) { return renameTargetProblem(path, true); }

std::string folderToWriteProblem(const std::string& folder) {
    if (folder.empty()) return "no folder named";
    std::string named = folder;
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    struct stat st {};
    if (::stat(named.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return "it is not a folder";
        return folderTakesNoEntries(named);
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::strerror(errno);
    // A link to nothing cannot be made a folder, and is not the program's to replace.
    if (::lstat(named.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "it is a symbolic link to nothing";
    // Only the folder itself is made: a missing parent is more likely a slip than a wish.
    return folderTakesNoEntries(folderOf(named));
}

std::string readRegularFile(const std::string& path, std::string& bytes, size_t limit) {
    bytes.clear();
    struct stat st {};
    // Looked at first: a pipe or a device is never opened at all.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
    if (std::string why = notRegular(st); !why.empty()) return why;
    // Without waiting all the same, should something else have taken its place since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
    std::string why;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (why = notRegular(st); why.empty()) {
        if (static_cast<uint64_t>(st.st_size) > limit) why = "larger than " + std::to_string(limit) + " bytes";
        char buffer[65536];
        while (why.empty()) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = std::strerror(errno);
            if (n <= 0) break;
            // A file that grows while it is read is still bounded.
            if (bytes.size() + static_cast<size_t>(n) > limit) why = "larger than " + std::to_string(limit) + " bytes";
            else bytes.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    if (!why.empty()) bytes.clear();
    return why;
}

std::string writeWholeFile(const std::string& path, std::string_view bytes) {
    if (std::string why = fileToWriteProblem(path); !why.empty()) return why;
    const std::string temporary = temporaryBeside(path);
    // A name of its own, made here and nowhere else: never one that was there (a link, say).
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::strerror(errno);
    std::string why;
    struct stat st {};
    // The file's permissions stay as they were; a new one has the umask's.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0) {
        why = std::strerror(errno);
        ::close(fd);
    } else {
        why = writeAllAndClose(fd, bytes);
    }
    // Looked at again just before: what came there meanwhile and is no regular file stays.
    if (why.empty() && ::lstat(path.c_str(), &st) == 0) why = notRegular(st);
    if (why.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) why = std::strerror(errno);
    if (!why.empty()) ::unlink(temporary.c_str());
    return why;
}

std::string copyWholeFile(const std::string& from, const std::string& to) {
    // The program's own copies (a store moved, the strings installed): one it made read-only
    // itself, as a copy of a read-only file, is still its own to replace.
    if (std::string why = renameTargetProblem(to, false); !why.empty()) return why;
    const std::string temporary = temporaryBeside(to);
    std::error_code ec;
    fs::copy_file(from, temporary, fs::copy_options::none, ec);
    std::string why = ec ? ec.message() : std::string();
    if (why.empty()) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) why = std::strerror(errno);
        if (fd >= 0 && ::close(fd) != 0 && why.empty()) why = std::strerror(errno);
    }
    struct stat st {};
    // Looked at again just before: what came there meanwhile and is no regular file stays.
    if (why.empty() && ::lstat(to.c_str(), &st) == 0) why = notRegular(st);
    if (why.empty() && ::rename(temporary.c_str(), to.c_str()) != 0) why = std::strerror(errno);
    if (!why.empty()) {
        fs::remove(temporary, ec);
        return why;
    }
    // The rename itself on the disk.
    if (const int dir = ::open(folderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

namespace {

// How many taken names are passed over before the folder is taken for full.
constexpr int kMostNamesTried = 100000;

}  // namespace

std::string writeNewFile(const std::string& folder, const std::function<std::string(int)>& nameFor, int& number,
                         std::string_view bytes, std::string* path) {
    // Until a name is taken: the first one asked for, for the failures' messages.
    if (path) *path = (fs::path(folder) / nameFor(number)).string();
    if (std::string why = folderTakesNoEntries(folder); !why.empty()) return why;
    // Written whole under a name of its own first, made here and nowhere else.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporaryBeside((fs::path(folder) / ".new").string());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return std::strerror(errno);
    }
    if (fd < 0) return std::strerror(EEXIST);
    if (std::string why = writeAllAndClose(fd, bytes); !why.empty()) {
        ::unlink(temporary.c_str());
        return why;
    }
    // Then given the first free name: the rename (or the link) fails on any name that is taken,
    // whatever stands there, rather than replacing it.
    enum class Way { rename, link, create } way = Way::rename;
    bool temporaryLeft = true;
    std::string why;
    int n = number;
    for (int tried = 0;; ++tried, ++n) {
        if (tried == kMostNamesTried) {
            why = "no free name from " + nameFor(number) + " on";
            break;
        }
        const std::string candidate = (fs::path(folder) / nameFor(n)).string();
        int done = -1;
        if (way == Way::rename) {
            done = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE);
            // A file system that cannot rename without replacing: a second name, then the first goes.
            if (done != 0 && (errno == EINVAL || errno == ENOSYS)) way = Way::link;
        }
        if (way == Way::link) {
            done = ::link(temporary.c_str(), candidate.c_str());
            // One without links either: the file made anew at the name, only where nothing is.
            if (done != 0 && (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS))
                way = Way::create;
            else if (done == 0 && ::unlink(temporary.c_str()) == 0)
                temporaryLeft = false;
        }
        if (way == Way::create) {
            const int out = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (out >= 0) {
                if (why = writeAllAndClose(out, bytes); !why.empty()) ::unlink(candidate.c_str());
                done = why.empty() ? 0 : -1;
                if (!why.empty()) break;
            }
        }
        if (done == 0) {
            if (way == Way::rename) temporaryLeft = false;
            number = n;
            if (path) *path = candidate;
            break;
        }
        if (errno != EEXIST) {
            why = std::strerror(errno);
            break;
        }
    }
    if (temporaryLeft) ::unlink(temporary.c_str());
    return why;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    std::error_code ec1, ec2;
    const fs::path p = fs::weakly_canonical(fs::absolute(a, ec1), ec1);
    const fs::path q = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
    if (ec1 || ec2) return fs::absolute(a, ec1).lexically_normal() == fs::absolute(b, ec2).lexically_normal();
    return p == q;
}

}  // namespace pf
