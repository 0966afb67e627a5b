// TBReachability: whether the local network can be reached, with word when that changes.
//
// The Wi-Fi interface makes one monitor each time it is enabled, gives it a reachable and an
// unreachable callback, starts its notifier and reads its flag:
//
//     auto monitor = TBReachability::reachabilityForLocalWiFi();
//     monitor->setReachableBlock([](TBReachability&) { ... });    // on the monitor's thread
//     monitor->setUnreachableBlock([](TBReachability&) { ... });
//     monitor->startNotifier();
//     bool now = monitor->isReachable();
//     ...
//     monitor->stopNotifier();
//
// TBInterfaceAddressReachability is the machine's: the local network counts as reachable while a
// network interface that reaches another machine (any but loopback) is up and running (it has its
// link: a cable in, a Wi-Fi network joined) with an IPv4 address. Loopback alone is no network: a
// machine whose link went down has lost the desktop, even though a desktop on the same machine
// could still be reached (a --connect address is tried whatever this says). It learns of changes
// from the kernel's link and address messages on a thread of its own.
//
// TBScriptedReachability is told by a test whether the network is reachable.
//
// Every monitor of the local Wi-Fi link comes from reachabilityForLocalWiFi, the Wi-Fi interface's
// and the screens' alike, so a test that installs a factory gives them all its stand-in:
//
//     auto fake = std::make_shared<TBScriptedReachability>(false);
//     auto previous = TBReachability::setLocalWiFiFactory([fake] { return fake; });
//
// Callbacks run on whatever thread noticed the change (the notifier's thread, or the test's), only
// between startNotifier and stopNotifier, once per change of the flag.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TBReachability {
public:
    using Callback = std::function<void(TBReachability&)>;
    using Factory = std::function<std::shared_ptr<TBReachability>()>;

    virtual ~TBReachability() = default;

    // A monitor of the local network: from the installed factory, else the machine's.
    static std::shared_ptr<TBReachability> reachabilityForLocalWiFi();
    // An empty factory restores the machine's monitor; answers the one it replaces.
    static Factory setLocalWiFiFactory(Factory factory);

    void setReachableBlock(Callback callback);
    void setUnreachableBlock(Callback callback);
    // False when changes cannot be watched (the flag still answers).
    virtual bool startNotifier() = 0;
    // No callback runs once this has returned.
    virtual void stopNotifier() = 0;
    virtual bool isReachable() const = 0;

protected:
    // Runs the callback of the new state.
    void notify(bool reachable);

private:
    mutable std::mutex _lock;
    Callback _reachable;
    Callback _unreachable;
};

class TBInterfaceAddressReachability : public TBReachability {
public:
    TBInterfaceAddressReachability() = default;
    ~TBInterfaceAddressReachability() override;

    bool startNotifier() override;
    void stopNotifier() override;
    bool isReachable() const override;

    // The rule itself, over the machine's interfaces as they are now.
    static bool anyInterfaceReachable();

private:
    void watch_();

    std::mutex _notifierLock;  // the thread and the descriptors
    std::thread _thread;
    int _netlink = -1;
    int _wake = -1;
    std::atomic<bool> _reachable{false};
};

class TBScriptedReachability : public TBReachability {
public:
    explicit TBScriptedReachability(bool reachable = true) : _reachable(reachable) {}

    // Changes the flag; while the notifier runs, a change calls the matching callback at once on
    // the calling thread.
    void setReachable(bool reachable);

    bool startNotifier() override;
    void stopNotifier() override;
    bool isReachable() const override { return _reachable.load(); }
    bool isNotifying() const { return _notifying.load(); }

private:
    std::atomic<bool> _reachable;
    std::atomic<bool> _notifying{false};
};
