// Reference blocks and helpers shared by the codec's tests.
#pragma once

#include "FastLZ/fastlz.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fastlz_test {

using Bytes = std::vector<std::uint8_t>;

struct Vector {
    std::string name;  // family-size, e.g. "text-1000"
    Bytes raw;
    Bytes l1;  // made by the reference compressor at level 1
    Bytes l2;  // and at level 2
};

inline Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline const std::vector<Vector>& vectors()
{
    static const std::vector<Vector> all = [] {
        const std::filesystem::path dir = std::filesystem::path(VX_VECTORS_DIR) / "fastlz";
        std::vector<Vector> v;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const auto& p = entry.path();
            if (p.extension() != ".raw")
                continue;
            auto base = p;
            v.push_back({p.stem().string(), readFile(p), readFile(base.replace_extension(".l1")),
                         readFile(base.replace_extension(".l2"))});
        }
        std::sort(v.begin(), v.end(), [](const Vector& a, const Vector& b) { return a.name < b.name; });
        return v;
    }();
    return all;
}

inline const Vector& vectorNamed(const std::string& name)
{
    for (const auto& v : vectors())
        if (v.name == name)
            return v;
    throw std::runtime_error("no vector " + name);
}

// What callers give the compressor: max(66, 1.05 * n), rounded up as they round it.
inline std::size_t compressBound(std::size_t n)
{
    const double capacity = std::ceil(static_cast<float>(static_cast<double>(n) * 1.05));
    return static_cast<std::size_t>(std::max(capacity, 66.0));
}

// Decodes into a buffer of exactly maxout bytes, so any write past it trips the sanitizer.
// Returns the decoder's result and leaves the produced bytes in `out`.
inline int decompress(const Bytes& block, std::size_t maxout, Bytes& out)
{
    out.assign(maxout, 0);
    Bytes in(block);  // exact-size copy: reads past the block trip the sanitizer too
    const int r = fastlz_decompress(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(maxout));
    out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    return r;
}

// Compresses into a buffer of exactly compressBound(n) bytes.
inline Bytes compress(int level, const Bytes& raw)
{
    Bytes out(compressBound(raw.size()));
    const int r = fastlz_compress_level(level, raw.data(), static_cast<int>(raw.size()), out.data());
    out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    return out;
}

}  // namespace fastlz_test
