// One tile message to pixels: I tiles into their key slot, P tiles through a scratch record that
// is then merged into the key slot, correction tiles into nothing; and the overlay of a correction
// slot's residual planes.
//
// The decoders never read outside the message or the decompressed payload and allocate nothing
// (every buffer is on the calling thread's stack). A malformed tile is a payload failure: one
// error line, and the result a FastLZ failure has:
//   - I tile: the slot keeps its new header (generation included) and its old pixels;
//   - P tile: no update flag is set, so the merge changes no pixels but still takes the header's
//     table index, factor, subsampled flag and generation.
// Malformed: a message shorter than its header, a table index without a table, a run past
// position 63 or moving back, a payload that ends inside a block or the sub-block list, an I-tile
// factor other than 0, 1, 2, 4, 8, a 4:2:0 I tile of factor 8, a P-tile position outside the tile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Codec/Shared/TBCodecConfig.h"
#include "Codec/Shared/TBTile.h"

// One decoded 8 x 8 sub-block of a P tile: 8 rows of 8 pixels, 32 bytes a row.
struct TBPTileRecord {
    TBBlockDescriptor descriptor;
    alignas(16) uint8_t pixels[256];
};

// Records and flags of sub-block column c, row r are at index c x 8 + r.
struct TBPTileScratch {
    TBTileHeader header;
    TBPTileRecord records[64];
    uint8_t updated[64];
    // 0 when the message had no header to read; the merge then changes nothing.
    uint8_t hasHeader;
};

// Answer whether the tile decoded; a failure has been logged.
bool TBDecodeTileI(const uint8_t* message, size_t length, TBTileSlot* slot,
                   const TBQTableSet& tables = TBSharedQTableSet());
bool TBDecodeTileP(const uint8_t* message, size_t length, TBPTileScratch* scratch,
                   const TBQTableSet& tables = TBSharedQTableSet());
// Whether TBDecodeTileI would write every pixel of its slot from this message (an I tile of
// factor 1 to 8 that decodes), without writing anything or logging; as costly as the decode
// short of its colours.
bool TBTileIRewritesSlot(const uint8_t* message, size_t length, const TBQTableSet& tables = TBSharedQTableSet());
// Copies the flagged sub-blocks into the slot's pixels, then gives it the scratch header's table
// index, factor, subsampled flag and generation (x, y, kind and redraw stay). Run it after every
// TBDecodeTileP, failed ones included.
void TBMergePTile(const TBPTileScratch* scratch, TBTileSlot* slot);
// Correction payloads are not decoded: the slot keeps its contents.
bool TBDecodeTileC(const uint8_t* message, size_t length, TBCorrectionSlot* slot);

// target = clamp(target + residual - 128) per colour, alpha 255; then the target takes the
// correction's table index, factor, subsampled flag and generation. Pass a copy of the key slot.
void TBApplyCorrectionTile(const TBCorrectionSlot* correction, TBTileSlot* target);
