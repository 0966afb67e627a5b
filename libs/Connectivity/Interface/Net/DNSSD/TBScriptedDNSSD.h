// TBScriptedDNSSD: a DNS-SD that plays a network a test scripts, with nothing leaving the process.
//
//     auto dnssd = std::make_shared<TBScriptedDNSSD>();
//     dnssd->advertise({.name = "Studio-Desk", .type = "_Vellumix._tcp", .hostTarget = "studio.local.",
//                       .port = 44555});
//     dnssd->setHostRecords("studio.local.", {"192.168.1.5"});
//     auto browse = dnssd->browse("_Vellumix._tcp", "", onReply, onError);
//     pf::mainRunLoop().runUntilIdle();      // onReply: added "Studio-Desk"
//
// The network: advertised instances (browses of their type see them come and go; resolutions
// answer from them) and host records (queries for a host answer with its A records, the last of a
// batch without moreComing). Registrations advertise what they register until cancelled.
// Failures and silence are scripted per kind of operation. Each reply is a task of its own on the
// delivery loop (the main run loop unless given), dropped when its operation has ended.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Connectivity/Interface/Net/DNSSD/TBDNSSD.h"

class TBScriptedDNSSD : public TBDNSSD, public std::enable_shared_from_this<TBScriptedDNSSD> {
public:
    using Kind = TBDNSSDKind;

    struct Advertisement {
        std::string name{};
        std::string type{};
        std::string domain = "local.";
        std::string hostTarget = "scripted-host.local.";
        uint16_t port = 0;
        uint32_t interfaceIndex = 1;
        std::vector<uint8_t> txtRecord{};
    };

    // An operation as it was asked for, and whether it still runs.
    struct Started {
        Kind kind = Kind::browse;
        uint32_t interfaceIndex = 0;
        std::string name;  // browse: empty; query: the full name
        std::string type;
        std::string domain;
        uint16_t rrtype = 0;
        uint16_t port = 0;
        bool running = false;
    };

    // nullptr: the main run loop.
    explicit TBScriptedDNSSD(std::shared_ptr<pf::RunLoop> deliveryLoop = nullptr);
    ~TBScriptedDNSSD() override;

    // Adds an instance, or replaces the one with the same name, type, domain and interface (running
    // resolutions of it answer again).
    void advertise(Advertisement advertisement);
    void withdraw(const std::string& name, const std::string& type, const std::string& domain = "local.",
                  uint32_t interfaceIndex = 1);
    // The A records of a host (dotted IPv4 texts); running queries for it get the new ones.
    void setHostRecords(const std::string& hostTarget, std::vector<std::string> ipv4, uint32_t interfaceIndex = 1);
    // Hands a record as it is to every running query for its full name (malformed data included).
    void deliverRecord(const TBDNSSDRecordReply& record);

    // The next operation of the kind is refused with `error` (reported on the loop).
    void failNext(Kind kind, int32_t error);
    // Every running operation of the kind fails with `error` now.
    void failRunning(Kind kind, int32_t error);
    // Resolutions or queries of the kind answer nothing until told otherwise.
    void setSilent(Kind kind, bool silent);
    // The name an empty registration name stands for.
    void setMachineName(std::string name);

    std::vector<Started> started() const;
    int runningCount(Kind kind) const;

    pf::RunLoop& deliveryLoop() const override;

private:
    struct Op;
    class Handle;
    struct HostRecord {
        std::string address;
        uint32_t interfaceIndex = 1;
    };

    std::unique_ptr<TBDNSSDOperation> start(TBDNSSDRequest request) override;
    // Each of these runs under _lock and posts what the operation should hear.
    void answerBrowse_(const std::shared_ptr<Op>& op, const Advertisement& ad, bool added, bool moreComing);
    void answerResolve_(const std::shared_ptr<Op>& op);
    void answerQuery_(const std::shared_ptr<Op>& op);
    void post_(const std::shared_ptr<Op>& op, std::function<void()> call, bool ends);
    void cancel_(uint64_t id);
    // Takes a registration's instance off the network.
    void unregister_(const std::shared_ptr<Op>& op);

    const std::shared_ptr<pf::RunLoop> _loop;
    mutable std::mutex _lock;  // everything below
    std::vector<Advertisement> _advertised;
    std::map<std::string, std::vector<HostRecord>> _hosts;
    std::map<Kind, int32_t> _failNext;
    std::map<Kind, bool> _silent;
    std::string _machineName = "Scripted-Desk";
    std::map<uint64_t, std::shared_ptr<Op>> _running;
    std::vector<Started> _started;  // index: operation id - 1
    uint64_t _nextId = 1;
};
