// The address texts a manual Wi-Fi connection is given (a scanned code, the desktop's interfaces
// report): the interface accepts exactly the texts that are an IPv4 address written the one plain
// way, four decimal numbers of at most 255 without leading zeros, and answers every accepted text
// once, never a refused one.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../QuietLog.h"
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

// The plain form, by the system's own reading and writing of it.
bool isPlainIPv4(const std::string& text) {
    if (text.find('\0') != std::string::npos) return false;
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    char written[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &parsed, written, sizeof written) && text == written;
}

std::shared_ptr<TBNetClientInterface>& interface() {
    // Disabled: an accepted address is refused before anything goes out, and answered false.
    static auto made = TBNetClientInterface::createWithServiceName(
        "Vellumix", "", kTBNetProtocolIPv4, std::make_shared<TBScriptedNetServiceBrowser>(),
        [] { return std::make_shared<TBScriptedReachability>(false); });
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int answers = 0;
    bool accepted = interface()->connectToServerWithIPv4AddressString(text, [&](bool ok) {
        ++answers;
        if (ok) __builtin_trap();
    });
    pf::mainRunLoop().runUntilIdle();
    if (accepted != isPlainIPv4(text)) __builtin_trap();
    if (answers != (accepted ? 1 : 0)) __builtin_trap();
    return 0;
}
