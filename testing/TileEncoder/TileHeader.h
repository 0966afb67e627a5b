// Tile message layout as it travels on the video channel: an 8-byte header (a 9th byte, the
// sub-block count, for P tiles) and one FastLZ block holding the coded planes.
//
// RawTile writes any header and any payload, well formed or not, for the reader's fault tests and
// fuzz seeds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vxenc {

inline constexpr int kTileSize = 64;
inline constexpr int kTileHeaderLength = 8;
// Largest coded payload the tablet decompresses.
inline constexpr int kMaxTileContentLength = 15360;
// Table slots the tablet holds; a configuration carries at most kMaxQTables - 1 of them.
inline constexpr int kMaxQTables = 15;
// What the tablet puts in every slot the configuration leaves empty.
inline constexpr int16_t kEmptyQTableValue = 32767;

enum TileKind : uint8_t { kTileKindI = 0, kTileKindP = 1, kTileKindCorrection = 2, kTileKindUnused = 3 };

struct TileHeader {
    bool redraw = false;
    bool subsampled = false;
    uint8_t kind = kTileKindI;  // low 2 bits used
    uint8_t factor = 1;         // low 4 bits used
    uint8_t x = 0;
    uint8_t y = 0;
    uint8_t qIndex = 0;
    uint32_t generation = 0;

    // Byte 0: redraw (bit 7), 4:2:0 (bit 6), kind (bits 5-4), factor (bits 3-0).
    uint8_t flags() const;
};

// Appends the 8 header bytes (generation little-endian).
void appendTileHeader(std::vector<uint8_t>& out, const TileHeader& header);

// One FastLZ block of `content` at level 1 or 2. Empty content has no block and gives nothing.
std::vector<uint8_t> compressContent(const std::vector<uint8_t>& content, int level = 1);

struct RawTile {
    uint8_t flags = 0;  // byte 0 exactly as given
    uint8_t x = 0;
    uint8_t y = 0;
    uint8_t qIndex = 0;
    uint32_t generation = 0;
    std::optional<uint8_t> subBlockCount{};  // byte 8, present for P tiles
    std::vector<uint8_t> content{};          // coded planes before compression
    bool compress = true;                  // false: content goes on the wire as it is
    int level = 1;
    std::optional<size_t> truncateTo{};      // cut the finished message to this many bytes
};

std::vector<uint8_t> buildRawTile(const RawTile& tile);

}  // namespace vxenc
