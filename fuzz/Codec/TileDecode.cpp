// Tile messages from the peer, fed to the per-tile decoders. The first byte picks the table set
// and whether the rest goes as it is (a message: header, payload) or has its payload compressed
// here first, so that mutations reach the coefficient code behind the FastLZ block.
//
// Whatever the bytes: nothing outside the buffers is touched (the sanitizers watch), a failed
// tile leaves the key pixels as they were, and a decoded one has opaque pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "../QuietLog.h"
#include "Codec/Shared/TBCodecConfig.h"
#include "Codec/Shared/TBTileDecode.h"
#include "FastLZ/fastlz.h"

namespace {

TBQTableSet tableSet(int which) {
    TBQTableSet set{};
    for (int i = 0; i < kMaxNumQTables; ++i)
        for (int k = 0; k < NCoef; ++k) {
            int16_t v = 4;
            if (which == 1) v = static_cast<int16_t>(1 + (i * 7 + k * 3) % 60);
            if (which == 2) v = (k + i) % 2 ? 32767 : -32768;
            set.luma[i][k] = v;
            set.chroma[i][k] = static_cast<int16_t>(v + (which == 1 ? 5 : 0));
        }
    return set;
}

const TBQTableSet kSets[3] = {tableSet(0), tableSet(1), tableSet(2)};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    const uint8_t mode = data[0];
    const TBQTableSet& tables = kSets[(mode & 0x0F) % 3];

    std::vector<uint8_t> message(data + 1, data + size);
    if ((mode & 0x80) && message.size() > 9) {
        // Header (and the P-tile count, harmless for other kinds) as given, the rest compressed.
        const size_t head = (message[0] & 0x30) == 0x10 ? 9 : 8;
        const std::vector<uint8_t> raw(message.begin() + static_cast<std::ptrdiff_t>(head), message.end());
        std::vector<uint8_t> block(raw.size() + raw.size() / 16 + 80);
        const int n = fastlz_compress_level(1, raw.data(), static_cast<int>(raw.size()), block.data());
        message.resize(head);
        message.insert(message.end(), block.begin(), block.begin() + (n > 0 ? n : 0));
    }
    message.shrink_to_fit();  // exact size: a read past the end is caught

    auto slot = std::make_unique<TBTileSlot>();
    std::memset(slot->pixels, 0x5A, sizeof slot->pixels);
    const std::vector<uint8_t> before(slot->pixels, slot->pixels + sizeof slot->pixels);
    const uint8_t kind = message.empty() ? 0 : (message[0] >> 4) & 3;

    if (kind == TBTileKindP) {
        auto scratch = std::make_unique<TBPTileScratch>();
        const bool ok = TBDecodeTileP(message.data(), message.size(), scratch.get(), tables);
        TBMergePTile(scratch.get(), slot.get());
        if (!ok && std::memcmp(before.data(), slot->pixels, before.size()) != 0) __builtin_trap();
        for (int i = 0; i < 64; ++i)
            if (scratch->updated[i] > 1 || (!ok && scratch->updated[i])) __builtin_trap();
    } else if (kind == TBTileKindCorrection) {
        auto correction = std::make_unique<TBCorrectionSlot>();
        TBDecodeTileC(message.data(), message.size(), correction.get());
        TBApplyCorrectionTile(correction.get(), slot.get());
    } else {
        const bool ok = TBDecodeTileI(message.data(), message.size(), slot.get(), tables);
        if (!ok && std::memcmp(before.data(), slot->pixels, before.size()) != 0) __builtin_trap();
        if (ok && slot->header.factor != 0)
            for (size_t i = 3; i < sizeof slot->pixels; i += 4)
                if (slot->pixels[i] != 255) __builtin_trap();
    }
    return 0;
}
