/*
 * Checks how TBConnectivityIdentity turns an optional bundle identifier into a port offset, two
 * service ports and a service name, which console lines it writes while doing so, and which peers
 * validateRemotePeerInfoPlist accepts. Each table case builds its own identity under SCOPED_TRACE,
 * with a ConsoleLines in scope to catch only the lines written during that case. The shared
 * identity is checked against bundle facts put in place by pf::AppInfoOverride, and peerInfo
 * builds the peer dictionaries that validation reads.
 */
#include "Connectivity/API/Internal/TBConnectivityIdentity.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/AppInfo.h"

namespace {

// Lines written to the system console while in scope.
class ConsoleLines {
public:
    // Every access to lines_ takes mutex_, so a sink call from another thread cannot race a read;
    // the sink replaced here is kept and put back by the destructor, so nested instances must end
    // in reverse order.
    ConsoleLines() {
        previous_ = TBLogManager::setConsoleSink([this](std::string_view line) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~ConsoleLines() { TBLogManager::setConsoleSink(previous_); }
    // Returns a copy made under the lock, so callers can scan it without holding mutex_.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    std::vector<std::string> containing(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }

private:
    // Mutable so the const readers can still lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    TBLogManager::ConsoleSink previous_;
};

// One row of the port table; identityLine nullptr means no line containing "Identity:" may be
// written.
struct PortCase {
    std::optional<std::string> bundleIdentifier;
    uint16_t portOffset;
    uint16_t netPort;
    uint16_t wirePort;
    const char* serviceName;
    const char* identityLine;  // nullptr: no identity lines
};

TEST(ConnectivityIdentity, PortsAndServiceNameFromBundleIdentifier) {
    // In every row the net port is 44555 plus the offset and the wire port one more; an "id"
    // suffix n gives offset n + 1, a bare "id" gives 1, and no or an empty identifier gives 32.
    // The last rows wrap: "id30000" gives offset 30001, and 44555 + 30001 = 74556, minus 65536, is
    // 9020; "id65535" gives 65536, which wraps to offset 0 yet still logs "Identity: 0".
    const PortCase cases[] = {
        {"com.corvane.Vellumix.id3", 4, 44559, 44560, "Vellumix-id4", "Identity: 4"},
        {"id3", 4, 44559, 44560, "Vellumix-id4", "Identity: 4"},
        {"com.corvane.Vellumix.id0", 1, 44556, 44557, "Vellumix-id1", "Identity: 1"},
        {"com.corvane.Vellumix.id", 1, 44556, 44557, "Vellumix-id1", "Identity: 1"},
        {std::nullopt, 32, 44587, 44588, "Vellumix-id32", "Identity: 32 (Console Tool)"},
        {"", 32, 44587, 44588, "Vellumix-id32", "Identity: 32 (Console Tool)"},
        {"com.corvane.Vellumix", 0, 44555, 44556, "Vellumix", nullptr},
        {"com.corvane.Vellumix-Mini", 0, 44555, 44556, "Vellumix", nullptr},
        {"com.corvane.VellumixQuarto", 0, 44555, 44556, "Vellumix", nullptr},
        {"com.corvane.Vellumix.ID3", 0, 44555, 44556, "Vellumix", nullptr},  // the prefix is case-sensitive
        {"com.corvane.Vellumix.", 0, 44555, 44556, "Vellumix", nullptr},
        // Ports wrap at 65536; so does the 16-bit offset.
        {"com.corvane.Vellumix.id30000", 30001, 9020, 9021, "Vellumix-id30001", "Identity: 30001"},
        {"com.corvane.Vellumix.id65535", 0, 44555, 44556, "Vellumix", "Identity: 0"},
    };
    // Made now so that its start-up lines are written before any case's ConsoleLines exists;
    // otherwise the first case would see more than three lines.
    TBLogManager::sharedManager();  // its banner before the lines looked at
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.bundleIdentifier.value_or("(none)"));
        // Created before the identity in each case, so the identity's own lines are caught and no
        // earlier case's are.
        ConsoleLines console;
        TBConnectivityIdentity identity(c.bundleIdentifier);
        EXPECT_EQ(identity.portOffset(), c.portOffset);
        EXPECT_EQ(identity.netServicePort(), c.netPort);
        EXPECT_EQ(identity.wireServicePort(), c.wirePort);
        EXPECT_EQ(identity.netServiceName(), c.serviceName);
        EXPECT_EQ(identity.netServiceDomain(), "");
        if (!c.identityLine) {
            EXPECT_TRUE(console.containing("Identity:").empty());
            continue;
        }
        std::vector<std::string> lines = console.lines();
        // An identity with an offset writes exactly three lines: an opening marker, the identity
        // line and a closing marker.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[0].find("-----------> TBConnectivityIdentity"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(c.identityLine), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("-----------< TBConnectivityIdentity"), std::string::npos) << lines[2];
    }
}

TEST(ConnectivityIdentity, SharedIdentityFollowsTheAppFacts) {
    // The suffix id7 gives offset 8 and net port 44555 + 8 = 44563.
    pf::AppInfo info = pf::AppInfo::forTesting(testing::TempDir());
    info.bundleIdentifier = "com.corvane.Vellumix.id7";
    pf::AppInfoOverride facts(info);
    std::shared_ptr<TBConnectivityIdentity> shared = TBConnectivityIdentity::sharedIdentity();
    ASSERT_TRUE(shared);
    // Two calls return the same object.
    EXPECT_EQ(shared, TBConnectivityIdentity::sharedIdentity());
    EXPECT_EQ(shared->portOffset(), 8);
    EXPECT_EQ(shared->netServicePort(), 44563);
    EXPECT_EQ(shared->netServiceName(), "Vellumix-id8");
}

// Builds the peer's info dictionary; a null identifier leaves out the CFBundleIdentifier key
// rather than storing an empty value.
pf::Value peerInfo(const char* bundleIdentifier) {
    pf::Value info = pf::Value::dictionary();
    info.set("TBConnectivityVersion", 12);
    if (bundleIdentifier) info.set("CFBundleIdentifier", bundleIdentifier);
    return info;
}

TEST(ConnectivityIdentity, PeerEditionPairing) {
    const struct {
        const char* own;
        const char* peer;
        bool accepted;
    } cases[] = {
        {"com.corvane.Vellumix", "com.corvane.VellumixMac", true},        // 1 - 1
        {"com.corvane.Vellumix", "com.corvane.Vellumix-Mini", true},      // 1 - 2
        {"com.corvane.Vellumix-Mini", "com.corvane.VellumixMac", true},   // 2 - 1
        {"com.corvane.Vellumix-Mini", "com.corvane.Vellumix-Mini", true}, // 2 - 2
        {"com.corvane.Vellumix", "com.corvane.VellumixQuartoMac", false}, // 1 - 3
        {"com.corvane.Vellumix-Mini", "com.corvane.VellumixQuarto", false},
        {"com.corvane.VellumixQuarto", "com.corvane.VellumixQuartoMac", true},
        {"com.corvane.VellumixQuarto", "com.corvane.VellumixMac", false},
        {"com.corvane.VellumixQuarto", "com.corvane.Vellumix-Mini", false},
        {"com.corvane.Vellumix", "org.example.desktop", false},
        {"com.corvane.Vellumix", nullptr, false},
        {"com.corvane.VellumixQuarto", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.own) + " <- " + (c.peer ? c.peer : "(none)"));
        ConsoleLines console;
        TBConnectivityIdentity identity(std::string(c.own));
        // Every own identifier here is of a known edition, so a refused peer writes no "Unknow
        // peer identity" line; refusal comes only from the pairing rules in the table.
        EXPECT_EQ(identity.validateRemotePeerInfoPlist(peerInfo(c.peer)), c.accepted);
        EXPECT_TRUE(console.containing("Unknow peer identity").empty());
    }
}

// An own identifier of no known edition (a suffixed, foreign or absent one) refuses the peer and
// writes one line naming the peer's identifier, or (null) when the peer sent none.
TEST(ConnectivityIdentity, UnknownOwnEditionRefusesEveryPeer) {
    const struct {
        std::optional<std::string> own;
        const char* peer;
        const char* line;
    } cases[] = {
        {"com.corvane.Vellumix.id3", "com.corvane.VellumixMac", "Unknow peer identity: com.corvane.VellumixMac"},
        {"org.example.tablet", "com.corvane.VellumixQuartoMac", "Unknow peer identity: com.corvane.VellumixQuartoMac"},
        {std::nullopt, "com.corvane.VellumixMac", "Unknow peer identity: com.corvane.VellumixMac"},
        {"org.example.tablet", nullptr, "Unknow peer identity: (null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own.value_or("(none)"));
        TBConnectivityIdentity identity(c.own);
        // Made after the identity, so only lines written by validation are counted.
        ConsoleLines console;
        EXPECT_FALSE(identity.validateRemotePeerInfoPlist(peerInfo(c.peer)));
        EXPECT_EQ(console.containing(c.line).size(), 1u);
    }
}

// An identifier of the wrong type, a plain string instead of a dictionary and an empty value are
// all refused.
TEST(ConnectivityIdentity, MalformedPeerInfoIsRefused) {
    TBConnectivityIdentity identity(std::string("com.corvane.Vellumix"));
    pf::Value wrongKind = pf::Value::dictionary();
    wrongKind.set("CFBundleIdentifier", 1);
    EXPECT_FALSE(identity.validateRemotePeerInfoPlist(wrongKind));
    EXPECT_FALSE(identity.validateRemotePeerInfoPlist(pf::Value("com.corvane.VellumixMac")));
    EXPECT_FALSE(identity.validateRemotePeerInfoPlist(pf::Value()));
}

}  // namespace
