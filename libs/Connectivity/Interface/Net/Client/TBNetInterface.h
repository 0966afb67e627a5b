// TBNetInterface: the Wi-Fi side of the tablet. It watches whether the local network can be
// reached while it is enabled, and drops its sessions when the network goes away.
//
// TBNetClientInterface, its subclass, is what the tablet makes: it browses for the desktop and
// connects to given addresses.
//
// Threads: setEnabled on the main thread; the monitor's reports are posted to the main queue and
// a report of a monitor that has been dropped since (the interface was disabled) goes nowhere.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Connectivity/Interface/Net/Client/TBReachability.h"
#include "Connectivity/Interface/TBInterface.h"

class TBNetInterface : public TBInterface {
public:
    // Makes a fresh monitor at every enable.
    using ReachabilityFactory = std::function<std::shared_ptr<TBReachability>()>;

    // "Wireless". An empty factory stands for TBReachability::reachabilityForLocalWiFi.
    explicit TBNetInterface(ReachabilityFactory reachabilityFactory = {});
    // Stops the monitor's notifier.
    ~TBNetInterface() override;

    const char* className() const override { return "TBNetInterface"; }

    // Enabling makes and starts a monitor and posts one report of the network's current state;
    // disabling stops and drops it, then cancels every session.
    void setEnabled(bool enabled) override;
    // The monitor's flag; false while disabled.
    bool isLocalNetworkReachable() const;

    // Main thread. Base: nothing, and cancelling every session.
    virtual void localNetworkDidBecomeReachable();
    virtual void localNetworkDidBecomeUnreachable();

private:
    // Posts the report when `monitor` is still the interface's monitor by the time it runs.
    void postReachability_(const std::weak_ptr<TBReachability>& monitor, bool reachable);

    const ReachabilityFactory _reachabilityFactory;
    mutable std::mutex _reachabilityLock;
    std::shared_ptr<TBReachability> _reachability;
};
