// Touch traces are read from files. Whatever parses must write back to text that parses to the
// same trace.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../QuietLog.h"
#include "TouchTrace/TouchTrace.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto trace = vxtest::parseTouchTrace(text);
    if (!trace) return 0;
    auto again = vxtest::parseTouchTrace(vxtest::formatTouchTrace(*trace));
    if (!again || !(*again == *trace)) std::abort();
    return 0;
}
