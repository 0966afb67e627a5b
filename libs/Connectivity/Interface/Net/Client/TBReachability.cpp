/*
 * Keeps the process-wide factory for local Wi-Fi monitors and the callback dispatch they share,
 * then two monitors: one reads the machine's interfaces and watches kernel route messages on a
 * thread of its own, the other is driven by a test. notify copies the matching callback under the
 * lock and calls it outside, so a callback may replace the blocks or stop the notifier without
 * deadlocking on that lock. The interface monitor keeps its last answer in _reachable and calls
 * back only when a fresh reading differs from it.
 */
#include "Connectivity/Interface/Net/Client/TBReachability.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Threads.h"

namespace {
std::mutex gFactoryLock;
TBReachability::Factory& factorySlot() {
    static TBReachability::Factory factory;
    return factory;
}
}  // namespace

// The factory is copied under the lock and called outside it; an empty factory, or one that
// answers null, falls back to the machine's monitor.
std::shared_ptr<TBReachability> TBReachability::reachabilityForLocalWiFi() {
    Factory factory;
    {
        std::lock_guard<std::mutex> guard(gFactoryLock);
        factory = factorySlot();
    }
    if (factory) {
        if (auto monitor = factory()) return monitor;
    }
    return std::make_shared<TBInterfaceAddressReachability>();
}

TBReachability::Factory TBReachability::setLocalWiFiFactory(Factory factory) {
    std::lock_guard<std::mutex> guard(gFactoryLock);
    // The slot is moved out before the new factory goes in, so the caller gets the replaced one,
    // empty if none was installed.
    Factory previous = std::move(factorySlot());
    factorySlot() = std::move(factory);
    return previous;
}

void TBReachability::setReachableBlock(Callback callback) {
    std::lock_guard<std::mutex> guard(_lock);
    _reachable = std::move(callback);
}

void TBReachability::setUnreachableBlock(Callback callback) {
    std::lock_guard<std::mutex> guard(_lock);
    _unreachable = std::move(callback);
}

void TBReachability::notify(bool reachable) {
    Callback callback;
    {
        std::lock_guard<std::mutex> guard(_lock);
        callback = reachable ? _reachable : _unreachable;
    }
    if (callback) callback(*this);
}

// ---------------------------------------------------------------------------------------------
// The machine's interfaces

TBInterfaceAddressReachability::~TBInterfaceAddressReachability() { stopNotifier(); }

bool TBInterfaceAddressReachability::anyInterfaceReachable() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        TBLogError(TB_FUNC, "getifaddrs failed: %s", std::strerror(errno));
        return false;
    }
    bool reachable = false;
    // Stops at the first IPv4 entry that qualifies; entries with no address or another family are
    // skipped, and an interface that is up but has no link (IFF_RUNNING clear) does not count.
    for (ifaddrs* entry = list; entry && !reachable; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = entry->ifa_flags;
        // Loopback reaches no other machine: with it alone the local network is gone.
        reachable = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    ::freeifaddrs(list);
    return reachable;
}

bool TBInterfaceAddressReachability::isReachable() const { return anyInterfaceReachable(); }

bool TBInterfaceAddressReachability::startNotifier() {
    std::lock_guard<std::mutex> guard(_notifierLock);
    // A watcher already running makes a second start a no-op that still reports success.
    if (_thread.joinable()) return true;

    int netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (netlink < 0) {
        TBLogError(TB_FUNC, "netlink socket failed: %s", std::strerror(errno));
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Joins the link and IPv4-address groups, the two kinds of change that anyInterfaceReachable
    // depends on.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(netlink, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        TBLogError(TB_FUNC, "netlink bind failed: %s", std::strerror(errno));
        ::close(netlink);
        return false;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        TBLogError(TB_FUNC, "eventfd failed: %s", std::strerror(errno));
        ::close(netlink);
        return false;
    }
    _netlink = netlink;
    _wake = wake;
    // The baseline is read before the thread starts, so the first callback comes only on a change
    // from this value.
    _reachable.store(anyInterfaceReachable());
    _thread = std::thread([this] { watch_(); });
    return true;
}

void TBInterfaceAddressReachability::stopNotifier() {
    std::lock_guard<std::mutex> guard(_notifierLock);
    if (!_thread.joinable()) return;
    uint64_t one = 1;
    // Writing the eventfd makes it readable, which is what makes watch_ return.
    ssize_t written = ::write(_wake, &one, sizeof one);
    (void)written;
    // Called from a callback, this runs on the watcher thread itself, where join would wait
    // forever; the thread is detached instead and the descriptors are left open, since watch_
    // still reads them until it returns.
    if (_thread.get_id() == std::this_thread::get_id()) {
        _thread.detach();  // from one of its own callbacks: it leaves once this returns
        return;
    }
    _thread.join();
    ::close(_netlink);
    ::close(_wake);
    _netlink = -1;
    _wake = -1;
}

void TBInterfaceAddressReachability::watch_() {
    pf::setCurrentThreadName("TBReachability");
    const int netlink = _netlink;
    const int wake = _wake;
    for (;;) {
        // Rebuilt on every pass, so each poll starts with cleared revents.
        pollfd fds[2] = {{netlink, POLLIN, 0}, {wake, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            TBLogError(TB_FUNC, "poll failed: %s", std::strerror(errno));
            return;
        }
        // A wake takes precedence over pending netlink messages, so once stop has been asked, the
        // watcher returns without running another callback.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        // The messages only say that something changed; the interfaces are read again whole.
        // (A lost burst, ENOBUFS, is a change as well.)
        char buffer[8192];
        for (;;) {
            // Drains every queued message without blocking; ENOBUFS (the kernel dropped messages)
            // and EINTR keep the draining going, while anything else, EAGAIN included, ends it.
            ssize_t got = ::recv(netlink, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) continue;
            if (got < 0 && (errno == ENOBUFS || errno == EINTR)) continue;
            break;
        }
        bool now = anyInterfaceReachable();
        // exchange stores the new state and answers the old one, so a burst of messages that
        // leaves reachability as it was calls nothing.
        if (_reachable.exchange(now) != now) notify(now);
    }
}

// ---------------------------------------------------------------------------------------------
// Scripted

void TBScriptedReachability::setReachable(bool reachable) {
    // A repeated value changes nothing and calls nothing; while the notifier is stopped the flag
    // still changes, and only the callback is skipped.
    if (_reachable.exchange(reachable) == reachable) return;
    if (_notifying.load()) notify(reachable);
}

bool TBScriptedReachability::startNotifier() {
    _notifying.store(true);
    return true;
}

void TBScriptedReachability::stopNotifier() { _notifying.store(false); }
