// Decodes arbitrary bytes as a block. The first byte picks how much output room there is; a
// decode that succeeds must succeed again with exactly its own size and fail with one byte less.

#include "../QuietLog.h"
#include "FastLZ/fastlz.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    const std::size_t rooms[] = {1, 16, 64, 300, 4096, 65536, 140000};
    const std::size_t maxout = rooms[data[0] % (sizeof rooms / sizeof rooms[0])];
    // Exact-size copies, so the sanitizer sees any step outside either buffer.
    const std::vector<std::uint8_t> block(data + 1, data + size);
    const int length = static_cast<int>(block.size());
    std::vector<std::uint8_t> out(maxout);
    const int r = fastlz_decompress(block.data(), length, out.data(), static_cast<int>(maxout));
    if (r < 0 || static_cast<std::size_t>(r) > maxout)
        __builtin_trap();
    if (r > 0) {
        std::vector<std::uint8_t> exact(static_cast<std::size_t>(r));
        if (fastlz_decompress(block.data(), length, exact.data(), r) != r ||
            std::memcmp(exact.data(), out.data(), exact.size()) != 0)
            __builtin_trap();
        if (fastlz_decompress(block.data(), length, exact.data(), r - 1) != 0)
            __builtin_trap();
    }
    return 0;
}
