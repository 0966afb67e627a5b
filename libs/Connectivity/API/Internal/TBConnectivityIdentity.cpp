/*
 * Works out this process's link identity from its bundle identifier and decides which peers it
 * will accept. The constructor computes a port offset once, and the port and service-name
 * accessors only read it afterwards. A final bundle component "id<N>" gives offset N+1, no bundle
 * identifier gives 32, and anything else leaves 0. sharedIdentity builds one instance from the app
 * info on first use. validateRemotePeerInfoPlist compares the edition implied by this bundle
 * identifier with the one implied by the peer's CFBundleIdentifier.
 */
#include "Connectivity/API/Internal/TBConnectivityIdentity.h"

#include <climits>

#include "CorvaKit/Utils/TBEdition.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/AppInfo.h"

namespace {

constexpr uint16_t kNetServicePort = 44555;
constexpr uint16_t kWireServicePort = 44556;
constexpr uint16_t kConsoleToolPortOffset = 32;
constexpr const char* kServiceName = "Vellumix";

// The leading integer of a text as the platform's integerValue reads it: blanks skipped, an
// optional sign, digits up to the first other character, 0 when there are none, clamped to range.
int64_t integerValue(std::string_view s) {
    // Stops at the first non-digit, so "7x" reads as 7 and "" or "x" reads as 0.
    size_t p = 0;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p) {
        // Past this bound, multiplying by 10 and adding a digit could wrap. The value is then
        // frozen and clamped below, which is sound because it already far exceeds INT64_MAX.
        if (magnitude > (UINT64_MAX - 9) / 10) overflow = true;
        if (!overflow) magnitude = magnitude * 10 + static_cast<uint64_t>(s[p] - '0');
    }
    if (negative) {
        if (overflow || magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return INT64_MIN;
        // Exactly INT64_MAX+1 is representable only as INT64_MIN, and negating it as int64_t would
        // overflow, so it is returned directly.
        return magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    if (overflow || magnitude > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(magnitude);
}

}  // namespace

std::shared_ptr<TBConnectivityIdentity> TBConnectivityIdentity::sharedIdentity() {
    // Never destroyed: a session's bootstrap thread may still ask for it while the process ends.
    static const auto* identity = new std::shared_ptr<TBConnectivityIdentity>([] {
        // A missing app info or an empty identifier both become nullopt, so the identity takes the
        // console-tool offset of 32.
        std::shared_ptr<const pf::AppInfo> facts = pf::appInfo();
        std::optional<std::string> bundleIdentifier;
        if (facts && !facts->bundleIdentifier.empty()) bundleIdentifier = facts->bundleIdentifier;
        return std::make_shared<TBConnectivityIdentity>(bundleIdentifier);
    }());
    return *identity;
}

TBConnectivityIdentity::TBConnectivityIdentity(const std::optional<std::string>& bundleIdentifier) {
    if (bundleIdentifier && !bundleIdentifier->empty()) bundleIdentifier_ = bundleIdentifier;
    // With offset 32 the net port is 44587, the wire port is 44588 and the service name gets the
    // suffix "-id32".
    if (!bundleIdentifier_) {
        portOffset_ = kConsoleToolPortOffset;
        TBLogAlways("-----------> %s", "TBConnectivityIdentity");
        TBLogAlways("Identity: %d (Console Tool)", portOffset_);
        TBLogAlways("-----------< %s", "TBConnectivityIdentity");
        return;
    }
    const std::string& identifier = *bundleIdentifier_;
    size_t dot = identifier.rfind('.');
    std::string_view last = dot == std::string::npos ? std::string_view(identifier)
                                                     : std::string_view(identifier).substr(dot + 1);
    // A last component without the "id" prefix keeps offset 0, the plain ports and the plain name,
    // and logs nothing. A dotless identifier is tested whole.
    if (last.substr(0, 2) != "id") return;
    // Wraps like the 16-bit field it lands in.
    portOffset_ = static_cast<uint16_t>(static_cast<uint64_t>(integerValue(last.substr(2))) + 1);
    TBLogAlways("-----------> %s", "TBConnectivityIdentity");
    TBLogAlways("Identity: %d", portOffset_);
    TBLogAlways("-----------< %s", "TBConnectivityIdentity");
}

uint16_t TBConnectivityIdentity::wireServicePort() const {
    // The sum is taken in 32 bits and then truncated. Example: offset 21000 gives 65556, which
    // becomes port 20.
    return static_cast<uint16_t>(static_cast<uint32_t>(portOffset_) + kWireServicePort);
}

uint16_t TBConnectivityIdentity::netServicePort() const {
    return static_cast<uint16_t>(static_cast<uint32_t>(portOffset_) + kNetServicePort);
}

std::string TBConnectivityIdentity::netServiceName() const {
    // Offset 0, including one reached by wrapping, advertises the name without a suffix.
    if (portOffset_ == 0) return kServiceName;
    return std::string(kServiceName) + "-id" + std::to_string(portOffset_);
}

std::string TBConnectivityIdentity::netServiceDomain() const { return std::string(); }

bool TBConnectivityIdentity::validateRemotePeerInfoPlist(const pf::Value& remoteInfo) const {
    // With no bundle identifier, the own edition is whatever an empty string maps to. Likewise, a
    // peer dictionary with no string CFBundleIdentifier is judged by that empty-string mapping.
    TBEdition own = TBEditionForBundleIdentifier(bundleIdentifier_ ? *bundleIdentifier_ : std::string());
    std::optional<std::string> peerIdentifier = remoteInfo.get("CFBundleIdentifier").string();
    TBEdition peer = TBEditionForBundleIdentifier(peerIdentifier ? *peerIdentifier : std::string());
    switch (own) {
        case TBEditionBasic:
        case TBEditionMini:
            return peer == TBEditionBasic || peer == TBEditionMini;
        case TBEditionQuarto:
            return peer == TBEditionQuarto;
        default:
            // Any own edition other than the three listed rejects every peer, and the peer's
            // identifier is logged.
            TBLogError(TB_FUNC, "Unknow peer identity: %s", peerIdentifier ? peerIdentifier->c_str() : "(null)");
            return false;
    }
}
