// Hand-made coded blocks and tile messages for the codec tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Codec/Shared/TBCodecConfig.h"
#include "Codec/Shared/TBTile.h"
#include "FastLZ/fastlz.h"

namespace codec_test {

using Bytes = std::vector<uint8_t>;

// A DC difference: one odd byte for -64..63, else an even byte a and b with (a x 32) | b.
inline void putDC(Bytes& out, int difference) {
    if (difference >= -64 && difference <= 63) {
        out.push_back(static_cast<uint8_t>(difference * 2 + 1));
        return;
    }
    for (int a = -128; a < 128; a += 2) {
        if (a == 0) continue;
        const int b = difference & 0xFF;
        if (((a * 32) | b) == difference) {
            out.push_back(static_cast<uint8_t>(a));
            out.push_back(static_cast<uint8_t>(b));
            return;
        }
    }
    ADD_FAILURE() << "no DC code for " << difference;
}

// A plane of DC-only blocks, one DC per block in raster order.
inline Bytes dcOnlyPlane(const std::vector<int>& dcs) {
    Bytes out;
    int previous = 0;
    for (int dc : dcs) {
        putDC(out, dc - previous);
        out.push_back(0xF4);
        previous = dc;
    }
    return out;
}

inline Bytes flatPlane(int side, int dc) {
    return dcOnlyPlane(std::vector<int>(static_cast<size_t>(side / 8) * static_cast<size_t>(side / 8), dc));
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes compress(const Bytes& raw) {
    Bytes out(raw.size() + raw.size() / 16 + 80);
    const int n = fastlz_compress_level(1, raw.data(), static_cast<int>(raw.size()), out.data());
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

inline uint8_t flags(int kind, int factor, bool subsampled = false, bool redraw = false) {
    return static_cast<uint8_t>((redraw ? 0x80 : 0) | (subsampled ? 0x40 : 0) | kind << 4 | factor);
}

// Header, then for P tiles the sub-block count, then the payload compressed (or as it is).
inline Bytes tileMessage(uint8_t flagsByte, int x, int y, int q, uint32_t generation, const Bytes& raw,
                         int subBlocks = -1, bool compressed = true) {
    Bytes m = {flagsByte,
               static_cast<uint8_t>(x),
               static_cast<uint8_t>(y),
               static_cast<uint8_t>(q),
               static_cast<uint8_t>(generation),
               static_cast<uint8_t>(generation >> 8),
               static_cast<uint8_t>(generation >> 16),
               static_cast<uint8_t>(generation >> 24)};
    if (subBlocks >= 0) m.push_back(static_cast<uint8_t>(subBlocks));
    const Bytes body = compressed ? compress(raw) : raw;
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Every slot's luma and chroma tables filled with one value each.
inline TBQTableSet uniformTables(int16_t luma, int16_t chroma) {
    TBQTableSet set{};
    for (int i = 0; i < kMaxNumQTables; ++i)
        for (int k = 0; k < NCoef; ++k) {
            set.luma[i][k] = luma;
            set.chroma[i][k] = chroma;
        }
    return set;
}

inline const uint8_t* pixelAt(const TBTileSlot& slot, int x, int y) { return slot.pixels + y * 256 + x * 4; }

inline std::string bgra(const uint8_t* p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

}  // namespace codec_test
