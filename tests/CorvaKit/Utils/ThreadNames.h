// Counting a process's threads by the name the kernel knows them by.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>

namespace test_threads {

// Threads of this process whose kernel name is `name` (names are cut to 15 bytes there). A thread
// that was just joined can still be listed for a moment: the joiner wakes before the kernel has
// taken the thread off the process's task list, so a test waits for a count to fall rather than
// reading it once.
inline size_t threadsNamed(std::string name) {
    name.resize(std::min<size_t>(name.size(), 15));
    size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name) ++count;
        }
        ::closedir(tasks);
    }
    return count;
}

}  // namespace test_threads
