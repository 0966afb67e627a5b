// The mailing-list service's reply to a sign-up, as the join-us page judges it. The input is the
// status code (two bytes, little-endian) and then the body. Whatever the service sends, the judge
// answers without fault, a 200 always signs up, and a reply the parser cannot read never does
// unless its status is 200.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "../QuietLog.h"
#include "CorvaKit/Data/TBReadData.h"
#include "WorkspaceUI/Drawer/TBJoinUsViewController.h"

namespace {
void check(bool condition) {
    if (!condition) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int status = data[0] | (data[1] << 8);
    std::optional<std::vector<uint8_t>> body;
    if (size > 2) body = std::vector<uint8_t>(data + 2, data + size);
    const bool success = TBJoinUsViewController::signUpSucceeded(status, body, std::nullopt);
    if (status == 200) check(success);
    if (success && status != 200) {
        auto reader = TBReadData::readDataWithBytes(body->data(), body->size());
        check(reader && reader->json().get("code").asReal() == 214);
    }
    return 0;
}
