/*
 * Writes the bytes of a tile message. flags packs the header fields into byte 0, appendHeaderBytes
 * lays out the 8 header bytes that typed headers and RawTile share, and compressContent wraps
 * FastLZ. buildRawTile assembles header, optional count and payload from raw fields without
 * checking any of them.
 */
#include "TileEncoder/TileHeader.h"

#include "FastLZ/fastlz.h"

namespace vxenc {

uint8_t TileHeader::flags() const {
    // Each field is masked before it is shifted, so a field cannot spill into its neighbours:
    // redraw with kind 1 and factor 2 gives 0x80 | 0x10 | 0x02 = 0x92.
    return static_cast<uint8_t>((redraw ? 0x80 : 0) | (subsampled ? 0x40 : 0) | ((kind & 3) << 4) | (factor & 15));
}

namespace {

void appendHeaderBytes(std::vector<uint8_t>& out, uint8_t flags, uint8_t x, uint8_t y, uint8_t qIndex,
                       uint32_t generation) {
    out.push_back(flags);
    out.push_back(x);
    out.push_back(y);
    out.push_back(qIndex);
    // Little-endian: generation 0x01020304 gives the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(generation >> (8 * i)));
}

}  // namespace

void appendTileHeader(std::vector<uint8_t>& out, const TileHeader& h) {
    appendHeaderBytes(out, h.flags(), h.x, h.y, h.qIndex, h.generation);
}

std::vector<uint8_t> compressContent(const std::vector<uint8_t>& content, int level) {
    if (content.empty()) return {};
    // The compressor may write up to 5 % over the input, and at least 66 bytes.
    std::vector<uint8_t> block(content.size() + content.size() / 16 + 66);
    int n = fastlz_compress_level(level, content.data(), static_cast<int>(content.size()), block.data());
    // A non-positive return from the compressor leaves the block empty.
    block.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return block;
}

std::vector<uint8_t> buildRawTile(const RawTile& t) {
    std::vector<uint8_t> out;
    appendHeaderBytes(out, t.flags, t.x, t.y, t.qIndex, t.generation);
    if (t.subBlockCount) out.push_back(*t.subBlockCount);
    if (t.compress) {
        std::vector<uint8_t> block = compressContent(t.content, t.level);
        out.insert(out.end(), block.begin(), block.end());
    } else {
        out.insert(out.end(), t.content.begin(), t.content.end());
    }
    // Truncation counts the whole message, header included, and only ever shortens it; a
    // truncateTo at or above the size leaves the message unchanged.
    if (t.truncateTo && *t.truncateTo < out.size()) out.resize(*t.truncateTo);
    return out;
}

}  // namespace vxenc
