// The process-wide identity of the link: ports, Bonjour service name and domain, and which desktop
// editions are accepted as peers.
//
// Development builds whose bundle identifier ends in a component "id<N>" use a port offset of N+1
// so that several instances can run side by side on one machine; a bare command-line tool (no
// bundle identifier) uses 32.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Value.h"

class TBConnectivityIdentity {
public:
    // Made once from this application's bundle identifier (pf::appInfo()).
    static std::shared_ptr<TBConnectivityIdentity> sharedIdentity();

    // An identity for the given bundle identifier; nullopt or empty stands for none.
    explicit TBConnectivityIdentity(const std::optional<std::string>& bundleIdentifier);

    uint16_t portOffset() const { return portOffset_; }
    // 44556 + portOffset, modulo 65536: the cable listener.
    uint16_t wireServicePort() const;
    // 44555 + portOffset, modulo 65536: the Wi-Fi service.
    uint16_t netServicePort() const;
    // "Vellumix", or "Vellumix-id<portOffset>" when the offset is not 0.
    std::string netServiceName() const;
    // Empty: the default Bonjour domains.
    std::string netServiceDomain() const;

    // Whether a peer with this info dictionary is a compatible edition: editions 1 and 2 accept 1
    // and 2, edition 3 accepts only 3, and an unknown own edition accepts nobody.
    bool validateRemotePeerInfoPlist(const pf::Value& remoteInfo) const;

private:
    std::optional<std::string> bundleIdentifier_;
    uint16_t portOffset_ = 0;
};
