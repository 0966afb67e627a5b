// Files and folders a person names (on a command line, say): checked before they are used, read
// without waiting on whatever stands there, and written whole, so that nothing but a regular file
// is ever replaced.
//
//     if (std::string why = pf::fileToWriteProblem(path); !why.empty()) refuse(why);
//     ...
//     if (std::string why = pf::writeWholeFile(path, text); !why.empty()) complain(why);
//
// A file is written as a new file beside it, renamed over it once complete: a reader sees the old
// file or the new one, never half of one. A rename replaces the name it is given, never what a
// link there points to, and it would turn a pipe or a device into a plain file: so what stands at
// the name has to be a regular file, or nothing. A symbolic link is refused rather than followed:
// whoever can make the link (in a shared folder, say) must not steer where the program writes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pf {

// Why a file cannot be written whole at `path`; empty when it can. What stands there must be a
// regular file the user may write (one whose mode lets no one write it counts as not, also for
// root: it was made read-only) or nothing, and its folder must be there and take new files. The
// reasons read after "cannot write FILE: ": "it is a folder", "it is a symbolic link", "it is not
// a regular file", "it is read-only", "no folder DIR", or the system's own ("Permission denied").
std::string fileToWriteProblem(const std::string& path);

// Why files cannot be made in `folder`; empty when they can. It must be a folder that takes new
// files (a link to one will do), or be missing in a folder that is there and takes new folders
// ("it is a symbolic link to nothing" for a link whose target is missing).
std::string folderToWriteProblem(const std::string& folder);

// Reads a regular file whole, at most `limit` bytes; empty when read, else why ("no such file",
// "it is a folder", "it is not a regular file", "larger than N bytes", or the system's own). A
// pipe nobody writes or a device is refused without opening it for good, so nothing waits on it.
std::string readRegularFile(const std::string& path, std::string& bytes, size_t limit);

// Writes `bytes` as the whole file at `path` (a new file beside it, renamed over it; an existing
// file's permissions are kept). Empty when written, else why. Whatever fileToWriteProblem refuses
// (what is no regular file, a file that may not be written) is left as it is and said.
std::string writeWholeFile(const std::string& path, std::string_view bytes);

// Copies the file at `from` as the whole file at `to`, with the source's permissions: a new file
// beside `to`, on the disk before it is renamed over it, so that a full disk or a crash leaves the
// old file whole. Empty when copied, else why; what stands at `to` and is no regular file is left
// as it is and said. For the program's own files: a read-only one at `to` is replaced.
std::string copyWholeFile(const std::string& from, const std::string& to);

// Writes `bytes` as a new file in `folder` under the first name `nameFor(n)` that nothing takes,
// n counting up from `number`: whatever stands at a name (a file of another run, a person's, a
// symbolic link, dangling or not) is skipped and left as it is, never followed or replaced. The
// file shows under its name only once whole. Empty when written, and then `number` is the n used
// and `path` the file's path; else why ("no folder DIR", "no free name from NAME on", or the
// system's own), with `path` the name it was to take.
std::string writeNewFile(const std::string& folder, const std::function<std::string(int)>& nameFor, int& number,
                         std::string_view bytes, std::string* path = nullptr);

// Whether the two paths name one file: the same device and inode when both are there, else the
// same path once made absolute, with its links and "."/".." resolved as far as they go.
bool sameFile(const std::string& a, const std::string& b);


}  // namespace pf
