/*
 * Converts square blocks of B, G, R, A bytes into 128-biased Y, Co and Cg byte planes, with
 * optional 2 x 2 chroma averaging, and box-downscales such blocks. toYCoCg computes and rounds the
 * chroma first, then derives luma from the coded Cg. That way luma absorbs part of chroma's
 * rounding and subsampling error.
 */
#include "TileEncoder/ColorPlanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vxenc {

namespace {

// Rounds half away from zero, then clamps: 255.5 gives 256, which is stored as 255.
uint8_t toByte(double v) {
    return static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255));
}

}  // namespace

// Every channel, alpha included, becomes the rounded mean of its square: with factor 2, a sum of 5
// gives (5 + 2) / 4 = 1. Output rows are packed at g * 4 bytes and ignore stride.
std::vector<uint8_t> downscaleBGRA(const uint8_t* bgra, int stride, int size, int factor) {
    int g = size / factor;
    std::vector<uint8_t> out(static_cast<size_t>(g) * g * 4);
    int area = factor * factor;
    for (int y = 0; y < g; ++y) {
        for (int x = 0; x < g; ++x) {
            for (int ch = 0; ch < 4; ++ch) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        sum += bgra[static_cast<ptrdiff_t>(y * factor + dy) * stride + (x * factor + dx) * 4 + ch];
                out[(static_cast<size_t>(y) * g + x) * 4 + ch] = static_cast<uint8_t>((sum + area / 2) / area);
            }
        }
    }
    return out;
}

YCoCgPlanes toYCoCg(const uint8_t* bgra, int stride, int size, bool subsampled) {
    YCoCgPlanes p;
    p.size = size;
    p.chromaSize = subsampled ? size / 2 : size;
    size_t n = static_cast<size_t>(size) * size;
    p.y.resize(n);
    // Chroma is kept as doubles at full resolution, so the 2 x 2 mean is rounded only once.
    std::vector<double> co(n), cg(n);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const uint8_t* px = bgra + static_cast<ptrdiff_t>(y) * stride + x * 4;
            double b = px[0], g = px[1], r = px[2];
            size_t i = static_cast<size_t>(y) * size + x;
            co[i] = (r - b) / 2;
            cg[i] = (2 * g - r - b) / 4;
        }
    }
    int c = p.chromaSize;
    p.co.resize(static_cast<size_t>(c) * c);
    p.cg.resize(static_cast<size_t>(c) * c);
    for (int y = 0; y < c; ++y) {
        for (int x = 0; x < c; ++x) {
            double sco = 0, scg = 0;
            if (subsampled) {
                for (int d = 0; d < 4; ++d) {
                    // d / 2 picks the row within the square and d % 2 picks the column.
                    size_t i = static_cast<size_t>(2 * y + d / 2) * size + 2 * x + d % 2;
                    sco += co[i] / 4;
                    scg += cg[i] / 4;
                }
            } else {
                sco = co[static_cast<size_t>(y) * size + x];
                scg = cg[static_cast<size_t>(y) * size + x];
            }
            // co spans -127.5..127.5, so after the bias an extreme R - B reaches the clamp.
            p.co[static_cast<size_t>(y) * c + x] = toByte(sco + 128);
            p.cg[static_cast<size_t>(y) * c + x] = toByte(scg + 128);
        }
    }
    // Luma last, against the chroma as it will be coded: (B + G + R + cg) / 3 minimises the
    // pixel's error for that chroma, and equals (R + 2G + B) / 4 when chroma is exact.
    int shift = subsampled ? 1 : 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const uint8_t* px = bgra + static_cast<ptrdiff_t>(y) * stride + x * 4;
            // y >> shift finds the chroma sample covering this pixel. For B 10, G 200, R 90: co is
            // 40 and cg is 75, so Y = (300 + 75) / 3 = 125, and G decodes as 125 + 75 = 200.
            int cgv = p.cg[static_cast<size_t>(y >> shift) * c + (x >> shift)] - 128;
            p.y[static_cast<size_t>(y) * size + x] = toByte((px[0] + px[1] + px[2] + cgv) / 3.0);
        }
    }
    return p;
}

}  // namespace vxenc
