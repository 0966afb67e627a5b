/*
 * Turns B, G, R, A pixels into tile messages. encodeTile pads the source to a full 64 x 64 tile,
 * downscales it by the factor when that is above 1, converts it to Y, Co, Cg planes and passes
 * them to encodeTilePlanes. encodeTilePlanes checks the plane sizes, codes each plane with the
 * table pair for the index and wraps the result with finishTile. encodePTile codes only chosen 8 x
 * 8 sub-blocks, each led by its position byte, and puts a count byte after the header. encodeFrame
 * cuts an Image into tiles row by row. Every refusal returns an empty vector and leaves the reason
 * in the optional details; the encoder's only state is its table pairs.
 */
#include "TileEncoder/TileEncoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vxenc {

namespace {

// An empty vector is the only failure signal a caller gets. The cause can be told only through
// details->error, so details may be null when the reason is not wanted.
std::vector<uint8_t> refuse(TileDetails* details, const std::string& why) {
    if (details) details->error = why;
    return {};
}

// The 64 x 64 pixels of a tile with its partial edge filled by repeating the last column and row.
std::vector<uint8_t> paddedTile(const uint8_t* bgra, int stride, int width, int height) {
    // Worked example: width 40 and height 20 copy 40 pixels of each row and fill columns 40..63
    // with the pixel of column 39. Rows 20..63 reread source row 19 through min(y, height - 1), so
    // nothing outside the width x height region is read.
    std::vector<uint8_t> tile(kTileSize * kTileSize * 4);
    for (int y = 0; y < kTileSize; ++y) {
        // Needs height of at least 1: both callers check that width and height lie in 1..64 before
        // calling, otherwise min would give row -1.
        const uint8_t* row = bgra + static_cast<ptrdiff_t>(std::min(y, height - 1)) * stride;
        uint8_t* out = tile.data() + y * kTileSize * 4;
        std::memcpy(out, row, static_cast<size_t>(width) * 4);
        for (int x = width; x < kTileSize; ++x) std::memcpy(out + x * 4, row + (width - 1) * 4, 4);
    }
    return tile;
}

// The reader fails on an empty block, and no block holds nothing: content without planes carries
// one unread zero byte so that its block still decompresses.
std::vector<uint8_t> finishTile(const TileHeader& header, std::optional<uint8_t> count, std::vector<uint8_t> content,
                                int level, TileDetails* details) {
    if (content.empty()) content.push_back(0);
    std::vector<uint8_t> out;
    appendTileHeader(out, header);
    if (count) out.push_back(*count);
    std::vector<uint8_t> block = compressContent(content, level);
    out.insert(out.end(), block.begin(), block.end());
    if (details) {
        details->header = header;
        // Content is moved in after the padding byte has been added, so details->content is never
        // empty, even for a P tile without sub-blocks.
        details->content = std::move(content);
    }
    return out;
}

}  // namespace

TileEncoder::TileEncoder(std::vector<QTablePair> tables) : _tables(std::move(tables)) {}

// The list order fixes the index: withQualities({90, 50}) makes index 0 quality 90 and index 1
// quality 50.
TileEncoder TileEncoder::withQualities(std::initializer_list<int> qualities) {
    std::vector<QTablePair> tables;
    for (int q : qualities) tables.push_back(qTablesForQuality(q));
    return TileEncoder(std::move(tables));
}

QTablePair TileEncoder::tablesForIndex(int qIndex) const {
    // The index must lie inside both the supplied pairs and the tablet's 15 slots. Anything else,
    // such as index 3 with two pairs, gives flat tables of 32767, the value the tablet keeps in
    // slots the configuration leaves empty.
    if (qIndex >= 0 && static_cast<size_t>(qIndex) < _tables.size() && qIndex < kMaxQTables) return _tables[qIndex];
    return flatQTables(kEmptyQTableValue);
}

pf::Value TileEncoder::codecConfig(int64_t highqFrameDelay, double maxRate) const {
    return codecConfigDictionary(_tables, highqFrameDelay, maxRate);
}

std::vector<uint8_t> TileEncoder::encodeTile(const uint8_t* bgra, int stride, const TileOptions& o,
                                             TileDetails* details) const {
    // The factor is checked here as well as in encodeTilePlanes, because g = 64 / factor sizes the
    // downscale below and must be valid before it runs.
    if (o.factor != 1 && o.factor != 2 && o.factor != 4 && o.factor != 8) return refuse(details, "factor");
    if (o.width < 1 || o.width > kTileSize || o.height < 1 || o.height > kTileSize)
        return refuse(details, "tile width or height");
    std::vector<uint8_t> tile = paddedTile(bgra, stride, o.width, o.height);
    // g is the plane side after downscaling: factors 1, 2, 4 and 8 give 64, 32, 16 and 8.
    int g = kTileSize / o.factor;
    std::vector<uint8_t> small;
    const uint8_t* source = tile.data();
    int sourceStride = kTileSize * 4;
    // At factor 1 the padded tile is used as it is. small is declared outside the branch because
    // source points into it until toYCoCg has run.
    if (o.factor > 1) {
        small = downscaleBGRA(tile.data(), sourceStride, kTileSize, o.factor);
        source = small.data();
        sourceStride = g * 4;
    }
    return encodeTilePlanes(toYCoCg(source, sourceStride, g, o.subsampled), o, details);
}

std::vector<uint8_t> TileEncoder::encodeTilePlanes(const YCoCgPlanes& p, const TileOptions& o,
                                                   TileDetails* details) const {
    if (o.factor != 1 && o.factor != 2 && o.factor != 4 && o.factor != 8) return refuse(details, "factor");
    int g = kTileSize / o.factor;
    // c is the chroma side. Factor 4 with 4:2:0 gives g 16 and c 8, which passes; factor 8 with
    // 4:2:0 gives g 8 and c 4, which is refused.
    int c = o.subsampled ? g / 2 : g;
    // The reader codes nothing for a side below 8, so 4:2:0 at factor 8 has no colour.
    if (c < 8) return refuse(details, "chroma plane below 8 samples");
    // qIndex is unsigned, so only the upper bound is checked. Indices 0..14 pass even when fewer
    // pairs exist, and tablesForIndex then supplies the flat fill.
    if (o.qIndex >= kMaxQTables) return refuse(details, "quantisation index");
    // Each plane must hold exactly side * side samples for the factor and subsampling given,
    // because appendPlane is handed the sides computed here rather than the vector sizes.
    if (p.size != g || p.chromaSize != c || p.y.size() != static_cast<size_t>(g) * g ||
        p.co.size() != static_cast<size_t>(c) * c || p.cg.size() != static_cast<size_t>(c) * c)
        return refuse(details, "plane sizes do not match factor and subsampling");

    QTablePair tables = tablesForIndex(o.qIndex);
    std::vector<uint8_t> content;
    std::vector<PlaneCoefficients> planes(3);
    // All three planes go into one content buffer, Y then Co then Cg: the luma table codes Y and
    // the chroma table codes both colour planes. planes records the coefficients in the same order
    // for details.
    appendPlane(content, p.y.data(), g, g, g, tables.luma, &planes[0]);
    appendPlane(content, p.co.data(), c, c, c, tables.chroma, &planes[1]);
    appendPlane(content, p.cg.data(), c, c, c, tables.chroma, &planes[2]);
    // The 15360-byte limit applies to the content before compression, so a tile is refused by its
    // coded size, whatever FastLZ would make of it.
    if (content.size() > static_cast<size_t>(kMaxTileContentLength))
        return refuse(details, "coded planes exceed " + std::to_string(kMaxTileContentLength) + " bytes");

    TileHeader h;
    h.redraw = o.redraw;
    h.subsampled = o.subsampled;
    h.kind = kTileKindI;
    h.factor = static_cast<uint8_t>(o.factor);
    h.x = o.x;
    h.y = o.y;
    h.qIndex = o.qIndex;
    h.generation = o.generation;
    // Coefficients reach details only on success; a refused tile leaves details->planes as it was.
    if (details) details->planes = std::move(planes);
    return finishTile(h, std::nullopt, std::move(content), o.compressionLevel, details);
}

std::vector<uint8_t> TileEncoder::encodePTile(const uint8_t* bgra, int stride, const std::vector<uint8_t>& positions,
                                              const TileOptions& o, TileDetails* details) const {
    // The count travels in one byte, so at most 255 positions fit. An empty list passes and gives
    // a tile whose content is the single padding byte, with count 0.
    if (positions.size() > 255) return refuse(details, "more than 255 sub-blocks");
    if (o.qIndex >= kMaxQTables) return refuse(details, "quantisation index");
    if (o.width < 1 || o.width > kTileSize || o.height < 1 || o.height > kTileSize)
        return refuse(details, "tile width or height");
    // The high nibble is the column and the low nibble the row, each 0..7: 0x37 is column 3, row
    // 7, while 0x38 is refused.
    for (uint8_t pos : positions)
        if ((pos >> 4) > 7 || (pos & 15) > 7) return refuse(details, "sub-block position");

    std::vector<uint8_t> tile = paddedTile(bgra, stride, o.width, o.height);
    QTablePair tables = tablesForIndex(o.qIndex);
    std::vector<uint8_t> content;
    std::vector<PlaneCoefficients> planes;
    for (uint8_t pos : positions) {
        int col = pos >> 4, row = pos & 15;
        // Each position byte comes just before the three coded planes of its sub-block in the
        // content.
        content.push_back(pos);
        // Worked example: column 3, row 7 starts at pixel (24, 56), byte offset (56 * 64 + 24) *
        // 4, in the padded tile. With stride 64 * 4 and subsampling off, each sub-block gives
        // three 8 x 8 planes.
        YCoCgPlanes p = toYCoCg(tile.data() + (row * 8 * kTileSize + col * 8) * 4, kTileSize * 4, 8, false);
        // Each 8 x 8 plane is a plane of its own to the reader: its DC starts from 0.
        for (const auto* plane : {&p.y, &p.co, &p.cg}) {
            planes.emplace_back();
            // The plane's address tells Y from Co and Cg: Y uses the luma table, the other two the
            // chroma table.
            appendPlane(content, plane->data(), 8, 8, 8, plane == &p.y ? tables.luma : tables.chroma, &planes.back());
        }
    }
    if (content.size() > static_cast<size_t>(kMaxTileContentLength))
        return refuse(details, "coded sub-blocks exceed " + std::to_string(kMaxTileContentLength) + " bytes");

    TileHeader h;
    h.redraw = o.redraw;
    // P tiles have factor 1, and subsampled stays false from the TileHeader default.
    h.kind = kTileKindP;
    h.factor = 1;
    h.x = o.x;
    h.y = o.y;
    h.qIndex = o.qIndex;
    h.generation = o.generation;
    if (details) details->planes = std::move(planes);
    return finishTile(h, static_cast<uint8_t>(positions.size()), std::move(content), o.compressionLevel, details);
}

std::vector<std::vector<uint8_t>> TileEncoder::encodeFrame(const Image& image, uint32_t generation,
                                                           const TileOptions& base, std::string* error) const {
    // Ceiling division: width 1920 gives 30 columns, while 1930 gives 31, the last one 10 pixels
    // wide. A width or height of 0 gives no tiles and leaves *error untouched.
    int columns = (image.width + kTileSize - 1) / kTileSize;
    int rows = (image.height + kTileSize - 1) / kTileSize;
    // Tile x and y are one byte each, so a frame can address at most 256 columns and 256 rows
    // (0..255).
    if (columns > 256 || rows > 256) {
        if (error) *error = "frame needs more than 256 tile columns or rows";
        return {};
    }
    std::vector<std::vector<uint8_t>> tiles;
    for (int ty = 0; ty < rows; ++ty) {
        for (int tx = 0; tx < columns; ++tx) {
            // Each tile starts from base, so qIndex, factor, subsampling, redraw and compression
            // level apply to every tile. Position, generation and size are overwritten per tile.
            TileOptions o = base;
            o.x = static_cast<uint8_t>(tx);
            o.y = static_cast<uint8_t>(ty);
            o.generation = generation;
            // Edge tiles get the leftover width and height; paddedTile fills the rest of the 64 x
            // 64 by repeating the last column and row.
            o.width = std::min(kTileSize, image.width - tx * kTileSize);
            o.height = std::min(kTileSize, image.height - ty * kTileSize);
            TileDetails d;
            tiles.push_back(encodeTile(image.at(tx * kTileSize, ty * kTileSize), image.stride(), o, &d));
            // The first refused tile stops the frame and throws away the tiles already made. The
            // error names that tile and carries its reason.
            if (tiles.back().empty()) {
                if (error) *error = "tile (" + std::to_string(tx) + ", " + std::to_string(ty) + "): " + d.error;
                return {};
            }
        }
    }
    return tiles;
}

// Walks the sub-blocks column by column, rows inside each column, and stops comparing a block at
// its first differing pixel. Only the first 3 bytes of each pixel are compared, so a change in
// alpha alone is not reported. col * 32 is the byte offset of a block's first pixel: 8 pixels x 4
// bytes. Both sources must have 64 readable rows of 64 pixels.
std::vector<uint8_t> changedSubBlocks(const uint8_t* before, int beforeStride, const uint8_t* after, int afterStride) {
    std::vector<uint8_t> positions;
    for (int col = 0; col < 8; ++col) {
        for (int row = 0; row < 8; ++row) {
            bool changed = false;
            for (int y = row * 8; y < row * 8 + 8 && !changed; ++y) {
                const uint8_t* a = before + static_cast<ptrdiff_t>(y) * beforeStride + col * 32;
                const uint8_t* b = after + static_cast<ptrdiff_t>(y) * afterStride + col * 32;
                for (int x = 0; x < 8 && !changed; ++x) changed = std::memcmp(a + x * 4, b + x * 4, 3) != 0;
            }
            // Column 2, row 5 gives 0x25, the position encoding that encodePTile accepts.
            if (changed) positions.push_back(static_cast<uint8_t>(col << 4 | row));
        }
    }
    return positions;
}

}  // namespace vxenc
