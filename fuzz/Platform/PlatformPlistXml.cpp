// XML property lists come from bundle files and remote configuration.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../QuietLog.h"
#include "Platform/Foundation/Value.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto v = pf::Value::fromXml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (v) {
        (void)v->toBinary();
        (void)v->toXml();
    }
    return 0;
}
