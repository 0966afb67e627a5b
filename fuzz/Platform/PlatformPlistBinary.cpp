// Binary property lists arrive from the peer inside every control payload.
#include <cstddef>
#include <cstdint>

#include "../QuietLog.h"
#include "Platform/Foundation/Value.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto v = pf::Value::fromBinary(data, size);
    if (v) {
        // What we write from an accepted value must read back.
        if (!pf::Value::fromBinary(v->toBinary())) __builtin_trap();
        (void)v->description();
    }
    return 0;
}
