// The desktop's side of the tile stream: turns B, G, R, A pixels into tile messages the tablet's
// decoder reads, with the quantisation tables the desktop announces in its handshake.
//
//     vxenc::TileEncoder encoder({vxenc::qTablesForQuality(90)});
//     pf::Value config = encoder.codecConfig();             // goes into the handshake
//     vxenc::TileOptions o;  o.x = 3;  o.y = 1;  o.generation = 7;
//     std::vector<uint8_t> tile = encoder.encodeTile(pixels, stride, o);
//     // tile: the whole payload of one datagram message of the video channel
//
// encodeTile and encodePTile make only tiles a desktop would send; anything else (bad factors,
// indices, truncated or damaged payloads, runs past the block) is built with RawTile and the block
// writers. Nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Platform/Foundation/Value.h"
#include "TileEncoder/BlockCode.h"
#include "TileEncoder/CodecSettings.h"
#include "TileEncoder/ColorPlanes.h"
#include "TileEncoder/TestImages.h"
#include "TileEncoder/TileHeader.h"

namespace vxenc {

struct TileOptions {
    uint8_t x = 0;
    uint8_t y = 0;
    uint32_t generation = 0;
    uint8_t qIndex = 0;       // 0..14; indices the configuration lacks use the tablet's 32767 fill
    int factor = 1;           // I tiles: 1, 2, 4 or 8 (8 only with 4:4:4); P tiles are always 1
    bool subsampled = false;  // I tiles: chroma 4:2:0
    bool redraw = true;
    // Pixels of the source that belong to the tile (edge tiles of a frame); the rest of the
    // 64 x 64 repeats the last column and row.
    int width = kTileSize;
    int height = kTileSize;
    int compressionLevel = 1;
};

struct TileDetails {
    TileHeader header;
    std::vector<uint8_t> content;           // the coded planes before compression
    std::vector<PlaneCoefficients> planes;  // as coded: Y, Co, Cg; for P tiles three per sub-block
    std::string error;                      // why nothing was made
};

class TileEncoder {
public:
    // Table pair i is quantisation index i. The tablet takes 1 to 14 pairs.
    explicit TileEncoder(std::vector<QTablePair> tables = {qTablesForQuality(75)});
    // One pair per quality, in order.
    static TileEncoder withQualities(std::initializer_list<int> qualities);

    const std::vector<QTablePair>& tables() const { return _tables; }
    // The pair the tablet decodes index `qIndex` with once it has loaded codecConfig().
    QTablePair tablesForIndex(int qIndex) const;

    // The "codec-config" dictionary announcing these tables.
    pf::Value codecConfig(int64_t highqFrameDelay = 3, double maxRate = 100.0) const;

    // A whole tile (kind I) from 64 x 64 pixels at `bgra` (rows of `stride` bytes). Empty, with
    // details->error set, for options no desktop sends or a payload over 15360 bytes.
    std::vector<uint8_t> encodeTile(const uint8_t* bgra, int stride, const TileOptions& options,
                                    TileDetails* details = nullptr) const;
    // A whole tile from planes already in Y, Co, Cg, of the size the factor and subsampling give.
    std::vector<uint8_t> encodeTilePlanes(const YCoCgPlanes& planes, const TileOptions& options,
                                          TileDetails* details = nullptr) const;
    // A P tile carrying the listed 8 x 8 sub-blocks (position byte: column << 4 | row, each 0..7;
    // at most 255 of them) of the 64 x 64 pixels at `bgra`.
    std::vector<uint8_t> encodePTile(const uint8_t* bgra, int stride, const std::vector<uint8_t>& positions,
                                     const TileOptions& options, TileDetails* details = nullptr) const;

    // Every tile of a frame, row after row, each with `base`'s settings and the frame's
    // generation. Empty, with *error set, when a tile cannot be made or the frame needs more than
    // 256 tile columns or rows.
    std::vector<std::vector<uint8_t>> encodeFrame(const Image& image, uint32_t generation, const TileOptions& base,
                                                  std::string* error = nullptr) const;

private:
    std::vector<QTablePair> _tables;
};

// Positions (column << 4 | row) of the 8 x 8 sub-blocks whose B, G or R differ between two
// 64 x 64 tiles, column by column.
std::vector<uint8_t> changedSubBlocks(const uint8_t* before, int beforeStride, const uint8_t* after, int afterStride);

}  // namespace vxenc
