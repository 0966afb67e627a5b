// The session bootstrap's messages from the desktop: one message payload, read as each step of
// the tablet's bootstrap would read it (info dictionary, ping, done, pairing hello and decision,
// port reply, cable secret, handshake reply). No reader may crash, and what a reader accepts must
// be usable as it stands.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../QuietLog.h"
#include "Connectivity/Interface/Net/Client/TBNetSessionProtocol.h"
#include "Connectivity/Interface/TBSessionProtocol.h"
#include "CorvaKit/Data/TBReadData.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto payload = TBReadData::readDataWithBytes(data, size);
    if (!payload) return 0;
    const pf::Value message = payload->propertyList();

    TBError error;
    int64_t version = 0;
    if (!TBSessionReadRemoteInfo(message, &version, &error) && !error) __builtin_trap();
    bool same = false;
    if (!TBSessionReadServerPing(message, &same, &error) && !error) __builtin_trap();
    TBSessionCheckVersionDone(message, &error);
    TBSessionCheckHandshakeReply(message, &error);

    std::optional<std::string> name;
    std::optional<std::string> secret;
    TBNetSessionReadHello(message, &name, &secret);
    if (TBNetSessionReadDecision(message, &secret) == TBNetDecision::success && secret && secret->empty()) __builtin_trap();
    uint16_t port = 0;
    if (TBNetSessionReadPortReply(message, &port, &error) && port == 0) __builtin_trap();

    if (auto kept = TBSessionSecretFromValue(message); kept && kept->empty()) __builtin_trap();
    // The failure lines describe what the peer sent, however deeply it nests.
    (void)TBSessionRedactedDescription(message);
    return 0;
}
