/*
 * Picks a heap trim by build. ASan, detected through clang's __has_feature or GCC's macros, gets
 * an allocator purge. glibc without TSan gets malloc_trim. Every other build does nothing.
 * Resident memory and thread ids are read from Linux /proc.
 */
#include "Platform/Foundation/Memory.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>  // the C library's own macros (__GLIBC__)
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ASAN_HEAP 1
#elif __has_feature(thread_sanitizer)
#define VX_TSAN_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VX_ASAN_HEAP)
#define VX_ASAN_HEAP 1
#elif defined(__SANITIZE_THREAD__) && !defined(VX_TSAN_HEAP)
#define VX_TSAN_HEAP 1
#endif

#ifdef VX_ASAN_HEAP
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__) && !defined(VX_TSAN_HEAP)
#include <malloc.h>
#endif

namespace pf {

void releaseFreedMemory() {
#ifdef VX_ASAN_HEAP
    // The sanitizer's allocator holds freed blocks in its quarantine as well.
    __sanitizer_purge_allocator();
#elif defined(__GLIBC__) && !defined(VX_TSAN_HEAP)
    ::malloc_trim(0);
#endif
}

bool canReleaseFreedMemory() {
#if defined(VX_ASAN_HEAP) || (defined(__GLIBC__) && !defined(VX_TSAN_HEAP))
    // These conditions match those in releaseFreedMemory.
    return true;
#else
    return false;
#endif
}

double residentMB() {
    long pages = 0, resident = 0;
    // The second field of statm is resident pages: 25600 pages of 4096 bytes give 100 MB. A failed
    // read leaves 0.
    if (FILE* f = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::vector<int> processThreadIds() {
    std::vector<int> ids;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ids.push_back(std::atoi(entry->d_name));
        ::closedir(tasks);
    }
    // readdir returns entries in no set order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace pf
