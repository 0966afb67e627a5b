/*
 * Reads the 8-byte tile header and keeps the two sparse tile grids. Creation sizes a zeroed table
 * of slot pointers, the slot functions make a slot the first time its tile is asked for, and
 * destruction frees the slots made and then the table. Counts are clamped to 0..256, so a tile's
 * column and row fit the header's one-byte x and y.
 */
#include "Codec/Shared/TBTile.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "CorvaKit/Utils/TBLog.h"

namespace {

// Tiles per side, rounded up: 1920 pixels give 30, 1921 give 31, and 20000 give 313, cut to 256.
// Zero, negative or NaN sizes give 0.
int32_t gridSide(double pixels) {
    const float tiles = std::ceil(static_cast<float>(pixels / kTBTileSide));
    if (!(tiles > 0)) return 0;  // also NaN
    return tiles >= static_cast<float>(kTBMaxTileGridSide) ? kTBMaxTileGridSide : static_cast<int32_t>(tiles);
}

int32_t clampSide(int32_t n) { return n < 0 ? 0 : (n > kTBMaxTileGridSide ? kTBMaxTileGridSide : n); }

template <class Slot>
void destroy(TBTileGrid<Slot>* grid) {
    // A null grid is left alone; entries never made are null, and deleting them does nothing.
    if (!grid) return;
    if (grid->tiles) {
        const size_t count = static_cast<size_t>(grid->numTilesX) * static_cast<size_t>(grid->numTilesY);
        for (size_t i = 0; i < count; ++i) delete grid->tiles[i];
        std::free(grid->tiles);
    }
    *grid = TBTileGrid<Slot>();
}

// Only the table of slot pointers; the slots come with their tiles.
template <class Slot>
TBTileGrid<Slot> create(int32_t numTilesX, int32_t numTilesY) {
    TBTileGrid<Slot> grid;
    const int32_t columns = clampSide(numTilesX), rows = clampSide(numTilesY);
    if (columns == 0 || rows == 0) return grid;
    const size_t count = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    // calloc zeroes every pointer, so each tile starts as a slot not yet made.
    grid.tiles = static_cast<Slot**>(std::calloc(count, sizeof(Slot*)));
    if (!grid.tiles) {
        TBLogError(TB_FUNC, "Out of memory for %d x %d tiles", columns, rows);
        return grid;
    }
    // The counts are set only after the table exists, so every early return yields the same empty
    // grid that destroy leaves.
    grid.numTilesX = columns;
    grid.numTilesY = rows;
    return grid;
}

template <class Slot>
Slot* makeSlot(TBTileGrid<Slot>* grid, int64_t x, int64_t y) {
    if (!grid || !grid->tiles || x < 0 || y < 0 || x >= grid->numTilesX || y >= grid->numTilesY) return nullptr;
    // Column-major: in a 30 x 17 grid, tile (2, 5) is entry 2 * 17 + 5 = 39.
    Slot*& entry = grid->tiles[x * grid->numTilesY + y];
    // An existing slot comes back untouched, so repeated calls never reset its pixels.
    if (entry) return entry;
    entry = new (std::nothrow) Slot();  // value-initialised: every byte zero
    if (!entry) {
        TBLogError(TB_FUNC, "Out of memory for tile (%d, %d)", static_cast<int>(x), static_cast<int>(y));
        return nullptr;
    }
    // x and y are below 256 here because a grid side is at most 256, so the casts keep them whole.
    entry->header.x = static_cast<uint8_t>(x);
    entry->header.y = static_cast<uint8_t>(y);
    return entry;
}

}  // namespace

const uint8_t* TBReadByteAdvance(const uint8_t* p, uint8_t* out) {
    *out = p[0];
    return p + 1;
}

// Little-endian: bytes 01 02 03 04 give 0x04030201.
const uint8_t* TBReadInt32Advance(const uint8_t* p, uint32_t* out) {
    *out = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
    return p + 4;
}

const uint8_t* TBReadTileHeader(const uint8_t* p, TBTileHeader* out) {
    uint8_t flags, x, y, q;
    uint32_t generation;
    p = TBReadByteAdvance(p, &flags);
    p = TBReadByteAdvance(p, &x);
    p = TBReadByteAdvance(p, &y);
    p = TBReadByteAdvance(p, &q);
    p = TBReadInt32Advance(p, &generation);
    out->x = x;
    out->y = y;
    out->quantIndex = q;
    // Flags 0xD2 split into redraw 1, subsampled 1, kind 1 (P) and factor 2.
    out->factor = flags & kTBTileFactorMask;
    out->subsampled = (flags & kTBTileFlagSubsampled) ? 1 : 0;
    out->generation = generation;
    out->kind = static_cast<uint8_t>((flags & kTBTileKindMask) >> kTBTileKindShift);
    out->redraw = (flags & kTBTileFlagRedraw) ? 1 : 0;
    return p;
}

bool TBTileMessageHeader(const uint8_t* message, size_t length, TBTileHeader* out) {
    // Nothing is read from a message shorter than 8 bytes, and out keeps its old fields.
    if (!message || !out || kTBTileHeaderLength > length) return false;
    TBReadTileHeader(message, out);
    return true;
}

TBTileGridSize TBFrameTileGridSize(double width, double height) { return {gridSide(width), gridSide(height)}; }

TBKeyFrame TBKeyFrameCreate(int32_t numTilesX, int32_t numTilesY) { return create<TBTileSlot>(numTilesX, numTilesY); }

TBCorrectionFrame TBCorrectionFrameCreate(int32_t numTilesX, int32_t numTilesY) {
    return create<TBCorrectionSlot>(numTilesX, numTilesY);
}

TBTileSlot* TBKeyFrameSlot(TBKeyFrame* grid, int64_t x, int64_t y) {
    // Asked before makeSlot, so only a slot made by this call gets the 64-pixel descriptor; an
    // existing slot keeps its own.
    const bool made = grid && grid->slot(x, y);
    TBTileSlot* slot = makeSlot(grid, x, y);
    if (slot && !made) slot->descriptor = TBBlockDescriptor64();
    return slot;
}

TBCorrectionSlot* TBCorrectionFrameSlot(TBCorrectionFrame* grid, int64_t x, int64_t y) { return makeSlot(grid, x, y); }

void TBKeyFrameDestroy(TBKeyFrame* grid) { destroy(grid); }
void TBCorrectionFrameDestroy(TBCorrectionFrame* grid) { destroy(grid); }
