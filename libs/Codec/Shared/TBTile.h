// Tile messages and the two tile stores of a decoder.
//
// A tile message is an 8-byte header and a FastLZ block (P tiles put a sub-block count between):
//   0  flags: bit 7 redraw, bit 6 4:2:0, bits 5-4 kind, bits 3-0 downscale factor
//   1  x (tile column)   2  y (tile row)   3  quantisation table index
//   4  generation, u32 little-endian
//   8  P tiles: number of sub-blocks; the payload follows at 9 (8 for other kinds)
#pragma once

#include <cstddef>
#include <cstdint>

enum TBTileKind : uint8_t {
    TBTileKindI = 0,
    TBTileKindP = 1,
    TBTileKindCorrection = 2,
    // 3 is not used: accepted, and decoding it does nothing.
};

inline constexpr int kTBTileSide = 64;
inline constexpr int kTBTileBytesPerPixel = 4;
inline constexpr int kTBTileRowBytes = kTBTileSide * kTBTileBytesPerPixel;   // 256
inline constexpr int kTBTilePixelBytes = kTBTileRowBytes * kTBTileSide;      // 16384
inline constexpr int kTBTilePlaneBytes = kTBTileSide * kTBTileSide;          // 4096
inline constexpr size_t kTBTileHeaderLength = 8;
inline constexpr size_t kTBPTileHeaderLength = 9;
inline constexpr int kTBTilePayloadCapacity = 15360;
// 8-bit positions address no more tiles than this per side.
inline constexpr int32_t kTBMaxTileGridSide = 256;

inline constexpr uint8_t kTBTileFlagRedraw = 0x80;
inline constexpr uint8_t kTBTileFlagSubsampled = 0x40;
inline constexpr uint8_t kTBTileKindMask = 0x30;
inline constexpr int kTBTileKindShift = 4;
inline constexpr uint8_t kTBTileFactorMask = 0x0F;

struct TBTileHeader {
    uint8_t x = 0;
    uint8_t y = 0;
    int32_t quantIndex = 0;
    int32_t factor = 0;
    uint8_t subsampled = 0;
    uint32_t generation = 0;
    uint8_t kind = 0;
    uint8_t redraw = 0;
};

// Placed in front of decoded pixels; only the block size is ever looked at.
struct TBBlockDescriptor {
    uint64_t byteSize = 0;
    uint64_t blockSize = 0;
    uint8_t flags = 0;
};
constexpr TBBlockDescriptor TBBlockDescriptor8() { return {256, 8, 0}; }
constexpr TBBlockDescriptor TBBlockDescriptor64() { return {16384, 64, 0}; }

// The current pixels of one tile: 64 rows of 64 B, G, R, A pixels, 256 bytes a row.
struct TBTileSlot {
    TBTileHeader header;
    TBBlockDescriptor descriptor;
    alignas(64) uint8_t pixels[kTBTilePixelBytes];
};

// Residual planes of one tile, each value biased by 128 (128: no change).
struct TBCorrectionSlot {
    TBTileHeader header;
    uint8_t planes[3][8192];  // cleared at creation; nothing reads them
    alignas(64) uint8_t residual[3][kTBTilePlaneBytes];  // R, G, B
};
inline constexpr int kTBResidualR = 0;
inline constexpr int kTBResidualG = 1;
inline constexpr int kTBResidualB = 2;

// tiles holds numTilesX x numTilesY slot pointers, column by column: tile (x, y) is entry
// x * numTilesY + y. A slot is made when its tile is first used (TBKeyFrameSlot,
// TBCorrectionFrameSlot), so a frame takes memory only for the tiles the desktop sends; a slot not
// made yet stands for a new one: generation 0, black pixels of alpha 0. An empty grid has no table
// and counts of 0.
template <class Slot>
struct TBTileGrid {
    Slot** tiles = nullptr;
    int32_t numTilesX = 0;
    int32_t numTilesY = 0;

    // The slot of tile (x, y) once made; nullptr outside the grid or before its first use.
    Slot* slot(int64_t x, int64_t y) const {
        if (!tiles || x < 0 || y < 0 || x >= numTilesX || y >= numTilesY) return nullptr;
        return tiles[x * numTilesY + y];
    }
    // The generation of tile (x, y); 0 for a slot not made yet.
    uint32_t generationAt(int64_t x, int64_t y) const {
        const Slot* s = slot(x, y);
        return s ? s->header.generation : 0;
    }
};
using TBKeyFrame = TBTileGrid<TBTileSlot>;
using TBCorrectionFrame = TBTileGrid<TBCorrectionSlot>;

struct TBTileGridSize {
    int32_t numTilesX = 0;
    int32_t numTilesY = 0;
};

// Store the byte (or the u32 little-endian) at the pointer; answer the pointer past it. No checks.
const uint8_t* TBReadByteAdvance(const uint8_t* p, uint8_t* out);
const uint8_t* TBReadInt32Advance(const uint8_t* p, uint32_t* out);
// Reads the 8 header bytes, unchecked; answers the pointer past them.
const uint8_t* TBReadTileHeader(const uint8_t* p, TBTileHeader* out);
// The header of a message of `length` bytes; false (and nothing read) when it is shorter than 8.
bool TBTileMessageHeader(const uint8_t* message, size_t length, TBTileHeader* out);

// Columns and rows of tiles that cover a frame, each side taken up to a whole tile, at most 256.
TBTileGridSize TBFrameTileGridSize(double width, double height);

// Grids of that shape with no slot made yet. Counts are limited to 0..256; an allocation failure
// gives an empty grid.
TBKeyFrame TBKeyFrameCreate(int32_t numTilesX, int32_t numTilesY);
TBCorrectionFrame TBCorrectionFrameCreate(int32_t numTilesX, int32_t numTilesY);
// The slot of tile (x, y), made on first use: every byte zero but x and y (its position) and, in
// a key slot, the descriptor {16384, 64, 0}. nullptr outside the grid or without memory.
TBTileSlot* TBKeyFrameSlot(TBKeyFrame* grid, int64_t x, int64_t y);
TBCorrectionSlot* TBCorrectionFrameSlot(TBCorrectionFrame* grid, int64_t x, int64_t y);
// Frees every slot made, then the table.
void TBKeyFrameDestroy(TBKeyFrame* grid);
void TBCorrectionFrameDestroy(TBCorrectionFrame* grid);
