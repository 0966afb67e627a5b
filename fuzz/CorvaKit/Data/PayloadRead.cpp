// Every control payload and compressed payload arrives from the peer: the same bytes are read as a
// property-list payload, as a compressed payload and as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../../QuietLog.h"
#include "CorvaKit/Data/TBPayload.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto reader = TBReadData::readDataWithBytesNoCopy(const_cast<uint8_t*>(data), size, false);
    pf::Value plist = reader->propertyList();
    if (reader->length() != size) __builtin_trap();  // read in place, never consumed
    if (!plist.isNull()) {
        // What we accepted must travel back the same way while it stays within the limit.
        auto payload = TBWriteData::writeDataWithPropertyList(plist);
        if (!payload) __builtin_trap();
        if (plist.toBinary().size() <= kTBPropertyListMaxLength &&
            TBReadData::readDataWithWriteData(payload)->propertyList().isNull()) {
            __builtin_trap();
        }
    }

    auto uncompressed = reader->uncompressedReadData();
    if (uncompressed) {
        if (size < 4 || uncompressed->length() > kTBUncompressedMaxLength) __builtin_trap();
        // Touch every byte so the sanitizer sees a short block.
        volatile uint8_t sum = 0;
        for (uint64_t i = 0; i < uncompressed->length(); i++) sum = sum + uncompressed->bytes()[i];
    }

    auto json = TBReadData::readDataWithBytesNoCopy(const_cast<uint8_t*>(data), size, false)->json();
    if (!json.isNull() && !TBWriteData::writeDataWithJSON(json)) __builtin_trap();
    return 0;
}
