#include "Platform/Foundation/Memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ASAN_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VX_ASAN_HEAP 1
#endif

#ifdef VX_ASAN_HEAP
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pf {

void releaseFreedMemory() {
#ifdef VX_ASAN_HEAP
    // The sanitizer's allocator holds freed blocks in its quarantine as well.
    __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace pf
