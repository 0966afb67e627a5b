// Strings files arrive from the desktop's localisation tool. Whatever parses must write back and
// parse to the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../QuietLog.h"
#include "L10n/Foundation/TBStringsFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TBStringsFileError error;
    auto table = TBStringsFileParse(data, size, &error);
    if (!table) {
        (void)error.description();
        return 0;
    }
    const std::string text = TBStringsFileText(*table);
    auto back = TBStringsFileParse(text);
    if (!back || *back != *table) std::abort();
    for (const auto& [key, value] : *table) (void)TBStringsTextLength(value);
    return 0;
}
