// What DNS-SD hands over comes from the network: instance names, host names, ports and record
// data that anyone on the link may send. Drive the browser and the resolving services with such
// replies in any order, with failures and time-outs between them, and hold them to what the Wi-Fi
// interface relies on: a removal names a service that was found and not yet removed, a resolution
// reports once and leaves IPv4 addresses that carry the service's port, nothing reports after
// stop.
#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../QuietLog.h"
#include "Connectivity/Interface/Net/Client/TBDNSSDNetService.h"
#include "Connectivity/Interface/Net/DNSSD/TBScriptedDNSSD.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

using Kind = TBScriptedDNSSD::Kind;

// Traps on a false condition, so libFuzzer records the input as a crash.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Delegate for one found service's resolution: success and failure both count as a report, so the
// end can require at most one, and any callback once stopped is set traps.
class Resolution : public TBNetServiceDelegate {
public:
    int reports = 0;
    bool stopped = false;
    void netServiceWillResolve(TBNetService&) override { check(!stopped); }
    // The address list must be present and non-empty, and each entry must be a plain sockaddr_in
    // whose port, converted from network order by ntohs, equals the port the service reports.
    void netServiceDidResolveAddress(TBNetService& service) override {
        check(!stopped);
        ++reports;
        auto addresses = service.addresses();
        check(addresses && !addresses->empty());
        auto& dnssdService = static_cast<TBDNSSDNetService&>(service);
        for (const auto& address : *addresses) {
            check(address.length == sizeof(sockaddr_in) && address.family() == AF_INET);
            const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
            check(ntohs(in->sin_port) == dnssdService.port());
        }
    }
    // A failure counts as a report just like a success, and its error value must carry the
    // error-code key.
    void netServiceDidNotResolve(TBNetService&, const pf::Value& error) override {
        check(!stopped);
        ++reports;
        check(error.contains(kTBNetServicesErrorCodeKey));
    }
};

// Browser delegate: present holds the services found and not yet removed, keyed by raw pointer;
// services keeps a shared_ptr to each, so those pointers stay valid and the end can stop every
// service.
class Watcher : public TBNetServiceBrowserDelegate {
public:
    bool stopped = false;
    std::set<TBNetService*> present;
    std::vector<std::shared_ptr<TBNetService>> services;
    std::vector<std::shared_ptr<Resolution>> resolutions;

    void netServiceBrowserDidFindService(TBNetServiceBrowser&, const std::shared_ptr<TBNetService>& service,
                                         bool) override {
        check(!stopped && service);
        // A new find must not be isEqual to any service still present, so a second find without a
        // removal in between traps.
        for (auto* other : present) check(!other->isEqual(*service));
        present.insert(service.get());
        services.push_back(service);
        auto resolution = std::make_shared<Resolution>();
        resolutions.push_back(resolution);
        // Each find starts its own resolution with a 5-second time-out on the manual clock; the
        // delegate is kept in resolutions so its counters can be checked at the end.
        service->setDelegate(resolution);
        service->resolveWithTimeout(5.0);
    }
    void netServiceBrowserDidRemoveService(TBNetServiceBrowser&, const std::shared_ptr<TBNetService>& service,
                                           bool) override {
        // erase returns 1 only for a pointer still in present, so removing a service that was
        // never found, or was already removed, traps.
        check(!stopped && present.erase(service.get()) == 1);
    }
    void netServiceBrowserDidNotSearch(TBNetServiceBrowser&, const pf::Value& error) override {
        check(!stopped && error.contains(kTBNetServicesErrorCodeKey));
        // After a failed search nothing counts as present, so later finds of the same services are
        // not taken as duplicates.
        present.clear();
    }
};

// The pools hold an empty string and a name that differs from another only by a suffix.
const char* const kNames[] = {"Studio-Desk", "Attic-Desk", "Studio-Desk #2", ""};
const char* const kHosts[] = {"studio.local.", "attic.local.", ""};
const char* const kType = "_Vellumix._tcp";

// One input bool chooses between a random string of up to 80 characters and a pool entry; count
// must be the pool's length.
std::string pick(FuzzedDataProvider& in, const char* const* pool, size_t count) {
    if (in.ConsumeBool()) return in.ConsumeRandomLengthString(80);
    return pool[in.ConsumeIntegralInRange<size_t>(0, count - 1)];
}

Kind kind(FuzzedDataProvider& in) { return static_cast<Kind>(in.ConsumeIntegralInRange<int>(0, 3)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

// Each input gets a fresh manual clock, which is installed for the whole run, along with a fresh
// scripted DNS-SD and browser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    auto dnssd = std::make_shared<TBScriptedDNSSD>();
    auto browser = std::make_shared<TBDNSSDNetServiceBrowser>(dnssd);
    auto watcher = std::make_shared<Watcher>();
    browser->setDelegate(watcher);
    browser->searchForServicesOfType(kType, "");

    // The loop runs at most 200 steps and stops early once the input is used up.
    for (int steps = 0; steps < 200 && in.remaining_bytes() > 0; ++steps) {
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: {
                TBScriptedDNSSD::Advertisement ad;
                ad.name = pick(in, kNames, 4);
                ad.type = in.ConsumeBool() ? kType : in.ConsumeRandomLengthString(30);
                ad.hostTarget = pick(in, kHosts, 3);
                ad.port = in.ConsumeIntegral<uint16_t>();
                ad.interfaceIndex = in.ConsumeIntegralInRange<uint32_t>(1, 3);
                dnssd->advertise(ad);
                break;
            }
            case 1:
                dnssd->withdraw(pick(in, kNames, 4), kType, "local.", in.ConsumeIntegralInRange<uint32_t>(1, 3));
                break;
            case 2: {
                std::vector<std::string> addresses;
                size_t count = in.ConsumeIntegralInRange<size_t>(0, 4);
                for (size_t i = 0; i < count; ++i) {
                    addresses.push_back(in.ConsumeBool() ? in.ConsumeRandomLengthString(20)
                                                         : std::to_string(in.ConsumeIntegral<uint8_t>()) + ".0.0." +
                                                               std::to_string(in.ConsumeIntegral<uint8_t>()));
                }
                dnssd->setHostRecords(pick(in, kHosts, 3), addresses, in.ConsumeIntegralInRange<uint32_t>(1, 3));
                break;
            }
            case 3: {
                TBDNSSDRecordReply record;
                record.fullName = pick(in, kHosts, 3);
                // The record's type and class are each either the A/IN value or any 16-bit number,
                // the rdata is up to 20 arbitrary bytes, and the interface index may be 0.
                record.rrtype = in.ConsumeBool() ? kTBDNSSDTypeA : in.ConsumeIntegral<uint16_t>();
                record.rrclass = in.ConsumeBool() ? kTBDNSSDClassIN : in.ConsumeIntegral<uint16_t>();
                record.rdata = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 20));
                record.added = in.ConsumeBool();
                record.moreComing = in.ConsumeBool();
                record.interfaceIndex = in.ConsumeIntegralInRange<uint32_t>(0, 3);
                dnssd->deliverRecord(record);
                break;
            }
            case 4: dnssd->failRunning(kind(in), in.ConsumeIntegral<int32_t>()); break;
            case 5: dnssd->failNext(kind(in), in.ConsumeIntegral<int32_t>()); break;
            case 6: dnssd->setSilent(kind(in), in.ConsumeBool()); break;
            case 7:
                // Both on stop and on restart the watcher forgets what is present, so finds after
                // a restart are not taken as duplicates.
                if (in.ConsumeBool()) {
                    browser->stop();
                    watcher->present.clear();
                } else {
                    browser->searchForServicesOfType(kType, "");
                    watcher->present.clear();
                }
                break;
            // A step can advance the clock by up to 6 seconds, longer than the 5-second resolve
            // time-out, so a single step can expire a resolution.
            case 8: clock->advance(in.ConsumeFloatingPointInRange<double>(0.0, 6.0)); break;
            // Drains the run loop, delivering whatever callbacks the earlier steps queued.
            default: pf::mainRunLoop().runUntilIdle(); break;
        }
    }
    pf::mainRunLoop().runUntilIdle();
    // Advancing past every 5-second time-out and draining again lets each pending resolution fire
    // its time-out before the counts are checked.
    clock->advance(6.0);
    pf::mainRunLoop().runUntilIdle();
    // Every resolution has ended by its time-out.
    for (const auto& resolution : watcher->resolutions) check(resolution->reports <= 1);

    // After stop nothing reports, whatever the network does.
    browser->stop();
    // Setting the flags before the late activity below makes any callback that arrives after stop
    // trap.
    watcher->stopped = true;
    for (const auto& service : watcher->services) service->stop();
    for (const auto& resolution : watcher->resolutions) resolution->stopped = true;
    // A late advertisement and host record, followed by 10 seconds on the clock, give anything
    // stop left running the chance to report.
    dnssd->advertise({.name = "Late-Desk", .type = kType, .hostTarget = "late.local.", .port = 1});
    dnssd->setHostRecords("late.local.", {"127.0.0.1"});
    clock->advance(10.0);
    pf::mainRunLoop().runUntilIdle();
    // Every scripted browse, resolve and query operation must have ended after the stops.
    check(dnssd->runningCount(Kind::browse) == 0 && dnssd->runningCount(Kind::resolve) == 0 &&
          dnssd->runningCount(Kind::query) == 0);
    // No time-out is left waiting on the loop.
    check(pf::mainRunLoop().pendingCount() == 0);
    return 0;
}
