#include "Codec/Shared/TBTileDecode.h"

#include <climits>
#include <cstring>

#include "Codec/Shared/TBBlockUtils.h"
#include "Codec/Shared/TBCoefficientCode.h"
#include "Codec/Shared/TBColorConvert.h"
#include "CorvaKit/Utils/TBLog.h"
#include "FastLZ/fastlz.h"

namespace {

// The decompressed payload's length, or 0 when the block does not decompress.
int decompress(const uint8_t* block, size_t length, uint8_t* out) {
    // Empty blocks and blocks longer than an int are not decompressed; a non-positive FastLZ
    // result also becomes 0, so callers test only for 0.
    int n = 0;
    if (length > 0 && length <= INT_MAX)
        n = fastlz_decompress(block, static_cast<int>(length), out, kTBTilePayloadCapacity);
    return n > 0 ? n : 0;
}

// Decodes the planes one after the other from `payload`, advancing `used`.
bool decodePlanes(const uint8_t* payload, size_t length, size_t* used, int lumaSide, int chromaSide,
                  const int16_t* luma, const int16_t* chroma, uint8_t* y, uint8_t* co, uint8_t* cg) {
    const struct {
        int side;
        const int16_t* table;
        uint8_t* plane;
    } planes[3] = {{lumaSide, luma, y}, {chromaSide, chroma, co}, {chromaSide, chroma, cg}};
    // Y with the luma table, then Co and Cg with the chroma table; each call returns the bytes it
    // consumed, so the next plane starts where the last ended, and a negative count stops at once.
    for (const auto& p : planes) {
        const int n = TBDecodeBlockPlane(payload + *used, length - *used, p.side, p.side, p.table, p.plane);
        if (n < 0) return false;
        *used += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

namespace {

enum class IFault { none, table, factor, chroma, lz, payload };

// Everything of an I tile but its colours: the checks, the payload and the coefficient planes
// (none for factor 0). `g` is the side of the coded luma plane.
IFault decodeIPlanes(const uint8_t* message, size_t length, const TBTileHeader& h, const TBQTableSet& tables,
                     uint8_t* y, uint8_t* co, uint8_t* cg, int* g) {
    const int f = h.factor;
    // The index comes from one header byte, so it is never negative and only the upper bound needs
    // checking.
    if (h.quantIndex >= kMaxNumQTables) return IFault::table;
    if (f != 0 && f != 1 && f != 2 && f != 4 && f != 8) return IFault::factor;
    if (h.subsampled && f == 8) return IFault::chroma;
    alignas(16) uint8_t payload[kTBTilePayloadCapacity];
    // Callers have already checked length >= 8; a message of exactly 8 bytes passes length 0 and
    // fails as lz.
    const int n = decompress(message + kTBTileHeaderLength, length - kTBTileHeaderLength, payload);
    if (n == 0) return IFault::lz;
    *g = f == 0 ? 0 : kTBTileSide / f;
    // Factor 0 still has to decompress, so a factor-0 tile with a bad payload fails as lz.
    if (f == 0) return IFault::none;  // coded at no size: nothing to show
    const int c = h.subsampled ? *g / 2 : *g;
    size_t used = 0;
    if (!decodePlanes(payload, static_cast<size_t>(n), &used, *g, c, tables.luma[h.quantIndex],
                      tables.chroma[h.quantIndex], y, co, cg))
        return IFault::payload;
    return IFault::none;
}

}  // namespace

bool TBDecodeTileI(const uint8_t* message, size_t length, TBTileSlot* slot, const TBQTableSet& tables) {
    if (!slot) return false;
    // The header goes into the slot first, so a tile that fails still leaves its generation.
    if (!TBTileMessageHeader(message, length, &slot->header)) {
        TBLogError(TB_FUNC, "Tile message of %zu bytes has no header", length);
        return false;
    }
    const TBTileHeader& h = slot->header;
    alignas(16) uint8_t y[kTBTilePlaneBytes], co[kTBTilePlaneBytes], cg[kTBTilePlaneBytes];
    int g = 0;
    switch (decodeIPlanes(message, length, h, tables, y, co, cg, &g)) {
        case IFault::none:
            break;
        case IFault::table:
            TBLogError(TB_FUNC, "Tile (%d,%d) names quantisation table %d", h.x, h.y, h.quantIndex);
            return false;
        case IFault::factor:
            TBLogError(TB_FUNC, "Tile (%d,%d) has unsupported factor %d", h.x, h.y, h.factor);
            return false;
        case IFault::chroma:
            TBLogError(TB_FUNC, "Tile (%d,%d) is 4:2:0 at factor 8, which leaves no chroma", h.x, h.y);
            return false;
        case IFault::lz:
            TBLogError(TB_FUNC, "FastLZ Decompression error");
            return false;
        case IFault::payload:
            TBLogError(TB_FUNC, "Malformed payload in tile (%d,%d)", h.x, h.y);
            return false;
    }
    const int f = h.factor;
    // Factor 0 succeeds with the slot's pixels unchanged and only its header replaced.
    if (f == 0) return true;

    alignas(16) uint8_t small[kTBTilePixelBytes / 4];  // 32 x 32 pixels at most
    // Factor 1 converts straight into the slot; larger factors convert g x g pixels into small (32
    // x 32 at most, for factor 2) and scale them up by f to fill the slot.
    uint8_t* out = f == 1 ? slot->pixels : small;
    if (h.subsampled)
        TBYCoCg420ToBGRA(y, co, cg, out, g * g, g);
    else
        TBYCoCg444ToBGRA(y, co, cg, out, g * g);
    if (f >= 2) TBScaleUpBlock(small, g, f, slot->pixels);
    return true;
}

bool TBTileIRewritesSlot(const uint8_t* message, size_t length, const TBQTableSet& tables) {
    TBTileHeader h;
    // The planes are decoded into stack buffers and thrown away; factor 0 answers false because it
    // writes no pixels.
    if (!TBTileMessageHeader(message, length, &h) || h.kind != TBTileKindI || h.factor == 0) return false;
    alignas(16) uint8_t y[kTBTilePlaneBytes], co[kTBTilePlaneBytes], cg[kTBTilePlaneBytes];
    int g = 0;
    return decodeIPlanes(message, length, h, tables, y, co, cg, &g) == IFault::none;
}

bool TBDecodeTileP(const uint8_t* message, size_t length, TBPTileScratch* scratch, const TBQTableSet& tables) {
    if (!scratch) return false;
    // Flags and hasHeader are cleared before anything can fail, so a merge after any failure
    // copies no pixels, and after a headerless message changes nothing.
    std::memset(scratch->updated, 0, sizeof scratch->updated);
    scratch->hasHeader = 0;
    if (!TBTileMessageHeader(message, length, &scratch->header)) {
        TBLogError(TB_FUNC, "Tile message of %zu bytes has no header", length);
        return false;
    }
    scratch->hasHeader = 1;
    const TBTileHeader& h = scratch->header;
    if (kTBPTileHeaderLength > length) {
        TBLogError(TB_FUNC, "P tile (%d,%d) has no sub-block count", h.x, h.y);
        return false;
    }
    if (h.quantIndex >= kMaxNumQTables) {
        TBLogError(TB_FUNC, "Tile (%d,%d) names quantisation table %d", h.x, h.y, h.quantIndex);
        return false;
    }
    // Byte 8 is the sub-block count, 0 to 255; a count of 0 decodes nothing but still needs a
    // payload that decompresses.
    const int count = message[kTBTileHeaderLength];

    alignas(16) uint8_t payload[kTBTilePayloadCapacity];
    const int n = decompress(message + kTBPTileHeaderLength, length - kTBPTileHeaderLength, payload);
    if (n == 0) {
        TBLogError(TB_FUNC, "FastLZ Decompression error");
        return false;
    }

    const size_t total = static_cast<size_t>(n);
    size_t used = 0;
    alignas(16) uint8_t y[64], co[64], cg[64];
    for (int k = 0; k < count; ++k) {
        // Checked before reading the position byte, so a payload ending between sub-blocks fails
        // here.
        if (used >= total) {
            TBLogError(TB_FUNC, "P tile (%d,%d) ends after %d of %d sub-blocks", h.x, h.y, k, count);
            // Sub-blocks decoded before the failure are unflagged again, so a failed tile changes
            // no pixels.
            std::memset(scratch->updated, 0, sizeof scratch->updated);
            return false;
        }
        const int position = payload[used++];
        // High nibble column, low nibble row: 0x35 is column 3, row 5, record 3 * 8 + 5 = 29;
        // nibbles 8 to 15 lie outside the 8 x 8 grid of sub-blocks.
        const int column = position >> 4, row = position & 0x0F;
        if (column >= 8 || row >= 8) {
            TBLogError(TB_FUNC, "P tile (%d,%d) names sub-block (%d,%d) outside the tile", h.x, h.y, column, row);
            std::memset(scratch->updated, 0, sizeof scratch->updated);
            return false;
        }
        // Sub-blocks always use 8 x 8 chroma, whatever the subsampled flag or factor says.
        if (!decodePlanes(payload, total, &used, 8, 8, tables.luma[h.quantIndex], tables.chroma[h.quantIndex], y, co,
                          cg)) {
            TBLogError(TB_FUNC, "Malformed payload in tile (%d,%d)", h.x, h.y);
            std::memset(scratch->updated, 0, sizeof scratch->updated);
            return false;
        }
        // A position named twice keeps its last decode.
        TBPTileRecord& record = scratch->records[column * 8 + row];
        record.descriptor = TBBlockDescriptor8();
        TBYCoCg444ToBGRA(y, co, cg, record.pixels, 64);
        scratch->updated[column * 8 + row] = 1;
    }
    return true;
}

void TBMergePTile(const TBPTileScratch* scratch, TBTileSlot* slot) {
    if (!scratch || !slot || !scratch->hasHeader) return;
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 8; ++r)
            if (scratch->updated[c * 8 + r])
                TBCopyBlock(c, r, 8, kTBTileRowBytes, kTBTileBytesPerPixel, scratch->records[c * 8 + r].pixels,
                            slot->pixels);
    // Taken even when no flag is set, so a failed P tile still moves the slot's generation.
    slot->header.quantIndex = scratch->header.quantIndex;
    slot->header.factor = scratch->header.factor;
    slot->header.subsampled = scratch->header.subsampled;
    slot->header.generation = scratch->header.generation;
}

// Accepts any message, even a null or empty one, and leaves the slot as it was.
bool TBDecodeTileC(const uint8_t*, size_t, TBCorrectionSlot*) { return true; }

void TBApplyCorrectionTile(const TBCorrectionSlot* correction, TBTileSlot* target) {
    if (!correction || !target) return;
    const uint8_t* rr = correction->residual[kTBResidualR];
    const uint8_t* rg = correction->residual[kTBResidualG];
    const uint8_t* rb = correction->residual[kTBResidualB];
    uint8_t* p = target->pixels;
    // Pixel i is bytes 4i to 4i+3 in B, G, R, A order and takes sample i of each residual plane;
    // blue 200 with residual 140 gives 212, and 250 with 140 gives 262, clamped to 255.
    for (int i = 0; i < kTBTilePlaneBytes; ++i, p += 4) {
        p[0] = static_cast<uint8_t>(TBClampByte(p[0] + rb[i] - 128));
        p[1] = static_cast<uint8_t>(TBClampByte(p[1] + rg[i] - 128));
        p[2] = static_cast<uint8_t>(TBClampByte(p[2] + rr[i] - 128));
        p[3] = 255;
    }
    target->header.quantIndex = correction->header.quantIndex;
    target->header.factor = correction->header.factor;
    target->header.subsampled = correction->header.subsampled;
    target->header.generation = correction->header.generation;
}
