#include "Codec/Shared/TBTile.h"

#include <cmath>
#include <cstdlib>

#include "CorvaKit/Utils/TBLog.h"

namespace {

int32_t gridSide(double pixels) {
    const float tiles = std::ceil(static_cast<float>(pixels / kTBTileSide));
    if (!(tiles > 0)) return 0;  // also NaN
    return tiles >= static_cast<float>(kTBMaxTileGridSide) ? kTBMaxTileGridSide : static_cast<int32_t>(tiles);
}

int32_t clampSide(int32_t n) { return n < 0 ? 0 : (n > kTBMaxTileGridSide ? kTBMaxTileGridSide : n); }

template <class Slot>
void destroy(TBTileGrid<Slot>* grid) {
    if (!grid) return;
    if (grid->tiles) {
        for (int32_t x = 0; x < grid->numTilesX; ++x) std::free(grid->tiles[x]);
        std::free(grid->tiles);
    }
    *grid = TBTileGrid<Slot>();
}

// Zeroed memory: every field not set below stays 0.
template <class Slot>
TBTileGrid<Slot> create(int32_t numTilesX, int32_t numTilesY) {
    TBTileGrid<Slot> grid;
    const int32_t columns = clampSide(numTilesX), rows = clampSide(numTilesY);
    if (columns == 0 || rows == 0) return grid;
    grid.tiles = static_cast<Slot**>(std::calloc(static_cast<size_t>(columns), sizeof(Slot*)));
    if (!grid.tiles) {
        TBLogError(TB_FUNC, "Out of memory for %d x %d tiles", columns, rows);
        return grid;
    }
    grid.numTilesX = columns;
    grid.numTilesY = rows;
    for (int32_t x = 0; x < columns; ++x) {
        grid.tiles[x] = static_cast<Slot*>(std::calloc(static_cast<size_t>(rows), sizeof(Slot)));
        if (!grid.tiles[x]) {
            TBLogError(TB_FUNC, "Out of memory for %d x %d tiles", columns, rows);
            destroy(&grid);
            return grid;
        }
        for (int32_t y = 0; y < rows; ++y) {
            Slot& s = grid.tiles[x][y];
            s.header.x = static_cast<uint8_t>(x);
            s.header.y = static_cast<uint8_t>(y);
        }
    }
    return grid;
}

}  // namespace

const uint8_t* TBReadByteAdvance(const uint8_t* p, uint8_t* out) {
    *out = p[0];
    return p + 1;
}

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
    out->factor = flags & kTBTileFactorMask;
    out->subsampled = (flags & kTBTileFlagSubsampled) ? 1 : 0;
    out->generation = generation;
    out->kind = static_cast<uint8_t>((flags & kTBTileKindMask) >> kTBTileKindShift);
    out->redraw = (flags & kTBTileFlagRedraw) ? 1 : 0;
    return p;
}

bool TBTileMessageHeader(const uint8_t* message, size_t length, TBTileHeader* out) {
    if (!message || !out || kTBTileHeaderLength > length) return false;
    TBReadTileHeader(message, out);
    return true;
}

TBTileGridSize TBFrameTileGridSize(double width, double height) { return {gridSide(width), gridSide(height)}; }

TBKeyFrame TBKeyFrameCreate(int32_t numTilesX, int32_t numTilesY) {
    TBKeyFrame grid = create<TBTileSlot>(numTilesX, numTilesY);
    for (int32_t x = 0; x < grid.numTilesX; ++x)
        for (int32_t y = 0; y < grid.numTilesY; ++y) grid.tiles[x][y].descriptor = TBBlockDescriptor64();
    return grid;
}

TBCorrectionFrame TBCorrectionFrameCreate(int32_t numTilesX, int32_t numTilesY) {
    return create<TBCorrectionSlot>(numTilesX, numTilesY);
}

void TBKeyFrameDestroy(TBKeyFrame* grid) { destroy(grid); }
void TBCorrectionFrameDestroy(TBCorrectionFrame* grid) { destroy(grid); }
