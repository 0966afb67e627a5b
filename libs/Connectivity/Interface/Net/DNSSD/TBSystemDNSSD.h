// TBSystemDNSSD: DNS-SD through the machine's daemon (the dns_sd compatibility library of the
// system's mDNS daemon, which reaches it over the system bus).
//
// One thread of its own ("DNSSD") makes every call into the library: it starts and ends the
// operations it is asked for, waits on their sockets and processes their results, and posts each
// reply to the delivery loop. Nothing on the caller's side ever waits for the daemon.
//
//     auto dnssd = std::make_shared<TBSystemDNSSD>();            // answers on the main run loop
//     auto registration = dnssd->registerService("", "_Vellumix._tcp", "", 44555, {}, onRegistered, onError);
//
// Without a daemon (or without a system bus) every operation reports an error on the loop.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "Connectivity/Interface/Net/DNSSD/TBDNSSD.h"

class TBSystemDNSSD : public TBDNSSD {
public:
    // nullptr: the main run loop. The thread starts with the first operation.
    explicit TBSystemDNSSD(std::shared_ptr<pf::RunLoop> deliveryLoop = nullptr);
    // Ends every operation and joins the thread; a thread still waiting inside the library on a
    // bus that does not answer is waited for a few seconds only, said in the log, and left to end.
    ~TBSystemDNSSD() override;
    TBSystemDNSSD(const TBSystemDNSSD&) = delete;
    TBSystemDNSSD& operator=(const TBSystemDNSSD&) = delete;

    pf::RunLoop& deliveryLoop() const override;

    // Operations the thread holds open with the daemon (tests: cancelled ones are let go).
    size_t openCount() const;

    struct Op;    // one operation, shared by its handle, the thread and the replies in flight
    struct Core;  // the thread's state

private:
    std::unique_ptr<TBDNSSDOperation> start(TBDNSSDRequest request) override;

    const std::shared_ptr<pf::RunLoop> _loop;
    std::shared_ptr<Core> _core;
};
