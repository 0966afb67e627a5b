// The DNS-SD layer without a daemon: the A-record reader, the scripted network the other tests
// build on, the desktop's advertisement over it, and the daemon's client when there is no daemon.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Connectivity/Interface/Net/DNSSD/TBDNSSD.h"
#include "Connectivity/Interface/Net/DNSSD/TBScriptedDNSSD.h"
#include "Connectivity/Interface/Net/DNSSD/TBSystemDNSSD.h"
#include "DesktopPeer/PeerAdvertiser.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

namespace {

using Kind = TBScriptedDNSSD::Kind;

// Runs the main loop in 10 ms turns until the condition holds, checking it before each turn. It
// returns false once the deadline passes with the condition still false, so a test can assert on
// it instead of hanging. A condition that already holds returns true without running the loop at
// all.
bool pumpUntil(const std::function<bool()>& condition, double seconds = 60.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(10));
    }
    return true;
}

std::string addressText(const TBSockaddr& address) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
}

// Only type, class and data are set; every other field of the reply keeps its default.
TBDNSSDRecordReply record(uint16_t rrtype, uint16_t rrclass, std::vector<uint8_t> rdata) {
    TBDNSSDRecordReply r;
    r.rrtype = rrtype;
    r.rrclass = rrclass;
    r.rdata = std::move(rdata);
    return r;
}

// "+name" for a finding, "-name" for a removal, "!code" for an error.
struct BrowseLog {
    // Events are kept in the order the handlers run, so a test can check order as well as content.
    std::vector<std::string> events;
    // The handlers capture this, so the log must outlive every operation that can still call them.
    TBDNSSD::ReplyHandler<TBDNSSDBrowseReply> reply() {
        return [this](const TBDNSSDBrowseReply& r) { events.push_back((r.added ? "+" : "-") + r.name); };
    }
    TBDNSSD::ErrorHandler error() {
        return [this](int32_t code) { events.push_back("!" + std::to_string(code)); };
    }
};

TEST(DNSSDRecord, OnlyAFourByteInternetAddressRecordGivesAnAddress) {
    struct Case {
        const char* what;
        TBDNSSDRecordReply record;
        const char* address;  // nullptr: none
    };
    // The cache-flush case shows the class is compared without its top bit: 0x8001 still counts as
    // IN, while class 3 gives nothing. Only a record of exactly four bytes is read as an address.
    const std::vector<Case> cases = {
        {"A, IN", record(kTBDNSSDTypeA, kTBDNSSDClassIN, {127, 0, 0, 1}), "127.0.0.1:44555"},
        {"cache-flush bit in the class", record(kTBDNSSDTypeA, 0x8001, {192, 168, 1, 5}), "192.168.1.5:44555"},
        {"AAAA", record(28, kTBDNSSDClassIN, std::vector<uint8_t>(16, 1)), nullptr},
        {"class CH", record(kTBDNSSDTypeA, 3, {127, 0, 0, 1}), nullptr},
        {"three bytes", record(kTBDNSSDTypeA, kTBDNSSDClassIN, {127, 0, 0}), nullptr},
        {"five bytes", record(kTBDNSSDTypeA, kTBDNSSDClassIN, {127, 0, 0, 1, 9}), nullptr},
        {"no data", record(kTBDNSSDTypeA, kTBDNSSDClassIN, {}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The record carries no port, so the port given here goes into every address: 44555 in
        // each expected string.
        auto address = TBDNSSDAddressFromRecord(c.record, 44555);
        // ASSERT ends the case on a mismatch, so the dereferences below never run on an empty
        // result.
        ASSERT_EQ(address.has_value(), c.address != nullptr);
        if (!address) continue;
        EXPECT_EQ(address->family(), AF_INET);
        EXPECT_EQ(address->length, sizeof(sockaddr_in));
        EXPECT_EQ(addressText(*address), c.address);
    }
}

// Draining the main loop before and after each test keeps deliveries posted by one test from
// reaching another's handlers. Each test gets a fresh scripted network.
class ScriptedDNSSD : public testing::Test {
protected:
    void SetUp() override { pf::mainRunLoop().runUntilIdle(); }
    void TearDown() override { pf::mainRunLoop().runUntilIdle(); }
    std::shared_ptr<TBScriptedDNSSD> dnssd_ = std::make_shared<TBScriptedDNSSD>();
};

TEST_F(ScriptedDNSSD, BrowsesSeeInstancesComeAndGoUntilCancelled) {
    dnssd_->advertise({.name = "Desk-A", .type = "_Vellumix._tcp", .port = 1});
    dnssd_->advertise({.name = "Other", .type = "_Other._tcp", .port = 2});
    BrowseLog log;
    // Only the matching type is reported, so "Other" never shows up in the log. Findings are
    // posted to the main loop, so nothing is logged until the loop runs.
    auto browse = dnssd_->browse("_Vellumix._tcp", "", log.reply(), log.error());
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(log.events, (std::vector<std::string>{"+Desk-A"}));

    dnssd_->advertise({.name = "Desk-B", .type = "_Vellumix._tcp", .port = 3});
    dnssd_->withdraw("Desk-A", "_Vellumix._tcp");
    // Cancelling drops what was posted but has not run yet.
    dnssd_->advertise({.name = "Desk-C", .type = "_Vellumix._tcp", .port = 4});
    // The test relies on each turn running one posted delivery. Two turns give +Desk-B and
    // -Desk-A, which leaves Desk-C's delivery pending for cancel to drop.
    pf::mainRunLoop().runOnce();
    pf::mainRunLoop().runOnce();
    browse->cancel();
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(log.events, (std::vector<std::string>{"+Desk-A", "+Desk-B", "-Desk-A"}));
    // A cancelled browse no longer counts as running.
    EXPECT_EQ(dnssd_->runningCount(Kind::browse), 0);
}

TEST_F(ScriptedDNSSD, RefusalsAndFailuresEndTheirOperation) {
    BrowseLog refused;
    // failNext refuses only the next browse, so the second browse starts normally.
    dnssd_->failNext(Kind::browse, kTBDNSSDErrorServiceNotRunning);
    auto first = dnssd_->browse("_Vellumix._tcp", "", refused.reply(), refused.error());
    BrowseLog failed;
    auto second = dnssd_->browse("_Vellumix._tcp", "", failed.reply(), failed.error());
    // failRunning ends the browse that is already running. The advertisement after it therefore
    // reaches neither log, which is why neither has a "+Desk-A".
    dnssd_->failRunning(Kind::browse, kTBDNSSDErrorUnknown);
    dnssd_->advertise({.name = "Desk-A", .type = "_Vellumix._tcp", .port = 1});
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(refused.events, (std::vector<std::string>{"!-65563"}));
    EXPECT_EQ(failed.events, (std::vector<std::string>{"!-65537"}));
    // started() lists the refused browse as well as the failed one, and neither is still running.
    auto started = dnssd_->started();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_FALSE(started[0].running);
    EXPECT_FALSE(started[1].running);
}

TEST_F(ScriptedDNSSD, TheDesktopAdvertisesItsOffsetsServiceTypeUntilRemoved) {
    struct Case {
        uint16_t offset;
        const char* type;
    };
    // Offset 0 keeps the plain type and any other offset adds "-id" and the offset. The advertiser
    // listens on 44555 plus the offset.
    for (const Case& c : {Case{0, "_Vellumix._tcp"}, Case{4, "_Vellumix-id4._tcp"}, Case{32, "_Vellumix-id32._tcp"}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(vxpeer::desktopServiceType(c.offset), c.type);
        BrowseLog log;
        // The browse is opened before the advertiser, so its log sees the finding.
        auto browse = dnssd_->browse(c.type, "", log.reply(), log.error());
        vxpeer::PeerAdvertiser advertiser(44555 + c.offset, c.offset, "Studio-Desk", dnssd_);
        ASSERT_TRUE(advertiser.waitUntilRegistered(5.0));
        EXPECT_EQ(advertiser.registeredName(), "Studio-Desk");
        // The advertiser's registration is the last operation started.
        auto registered = dnssd_->started().back();
        EXPECT_EQ(registered.kind, Kind::registration);
        EXPECT_EQ(registered.type, c.type);
        EXPECT_EQ(registered.port, 44555 + c.offset);

        advertiser.remove();
        // A second remove adds nothing: the log below holds exactly one removal.
        advertiser.remove();
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(log.events, (std::vector<std::string>{"+Studio-Desk", "-Studio-Desk"}));
    }
}

// The daemon's client with no system bus to reach: every operation reports an error on the
// delivery loop, the caller never waits, and a cancelled one reports nothing.
TEST(SystemDNSSD, WithoutADaemonEveryOperationFailsOnTheDeliveryLoop) {
    // The path is under the temp directory and named by process id, giving the client a system bus
    // address where the test expects no bus to be reached.
    auto nowhere = std::filesystem::temp_directory_path() / ("vx-no-bus-" + std::to_string(::getpid()));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + nowhere.string()).c_str(), 1);
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 1);

    auto dnssd = std::make_shared<TBSystemDNSSD>();
    std::vector<int32_t> errors;
    // Stays true once any error has arrived off the main thread.
    bool offMain = false;
    auto onError = [&](int32_t code) {
        offMain = offMain || !pf::isMainThread();
        errors.push_back(code);
    };
    auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<TBDNSSDOperation>> ops;
    // Reply handlers are empty because only errors are expected.
    ops.push_back(dnssd->browse("_Vellumix._tcp", "", {}, onError));
    ops.push_back(dnssd->resolve(kTBDNSSDInterfaceAny, "Desk", "_Vellumix._tcp.", "local.", {}, onError));
    ops.push_back(dnssd->queryRecord(kTBDNSSDInterfaceAny, "desk.local.", kTBDNSSDTypeA, {}, onError));
    ops.push_back(dnssd->registerService("Desk", "_Vellumix._tcp", "", 44555, {}, {}, onError));
    // The cancelled browse must report nothing: the final count of 4 covers only the four
    // operations that were not cancelled.
    auto cancelled = dnssd->browse("_Vellumix._tcp", "", {}, onError);
    cancelled->cancel();
    // All five calls together return within a second, so none of them waits on the bus.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1.0);

    ASSERT_TRUE(pumpUntil([&] { return errors.size() >= 4; }));
    for (int32_t code : errors) EXPECT_NE(code, kTBDNSSDNoError);
    EXPECT_FALSE(offMain);
    // None of the failed operations leaves a connection open.
    EXPECT_EQ(dnssd->openCount(), 0u);
    dnssd.reset();  // joins its thread
    // After the thread has been joined, draining once more shows no late error arriving for the
    // cancelled browse, so the count stays 4.
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(errors.size(), 4u);
}

}  // namespace
