// Compresses arbitrary bytes at both levels into the smallest buffer callers give and checks the
// block's level mark, that it decodes back to the input, and that the strictest decoder of the
// format (the desktop's) reads it whole, ending on a literal run.

#include "../QuietLog.h"
#include "FastLZ/fastlz.h"

#include "../../tests/FastLZ/StrictReader.h"

#include <algorithm>
#include <cmath>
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
    if (size == 0 || size > (1u << 20))
        return 0;
    const std::vector<std::uint8_t> raw(data, data + size);
    const int n = static_cast<int>(size);
    // The smallest output buffer callers give: max(66, 1.05 * n), rounded up.
    const float scaled = std::ceil(static_cast<float>(static_cast<double>(size) * 1.05));
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::max(66.0f, scaled)));
    std::vector<std::uint8_t> back(size);
    for (int level : {1, 2}) {
        const int c = fastlz_compress_level(level, raw.data(), n, block.data());
        if (c <= 0 || (block[0] >> 5) != level - 1)
            __builtin_trap();
        const std::vector<std::uint8_t> exact(block.begin(), block.begin() + c);
        if (fastlz_decompress(exact.data(), c, back.data(), n) != n || std::memcmp(back.data(), raw.data(), size) != 0)
            __builtin_trap();
        const fastlz_test::StrictRead strict = fastlz_test::strictRead(exact);
        if (!strict.fault.empty() || !strict.endsWithLiterals || strict.output != raw)
            __builtin_trap();
    }
    return 0;
}
