/*
 * Keeps one reachability monitor for each enabled period and turns its reports into main-thread
 * localNetworkDidBecomeReachable and localNetworkDidBecomeUnreachable calls. Each report carries
 * the monitor that made it and is dropped if that monitor is no longer current, so a disable, or a
 * later enable, silences the reports of an earlier monitor.
 */
#include "Connectivity/Interface/Net/Client/TBNetInterface.h"

#include "Platform/Foundation/RunLoop.h"

TBNetInterface::TBNetInterface(ReachabilityFactory reachabilityFactory)
    : _reachabilityFactory(reachabilityFactory ? std::move(reachabilityFactory)
                                               : ReachabilityFactory(&TBReachability::reachabilityForLocalWiFi)) {
    setName("Wireless");
}

TBNetInterface::~TBNetInterface() {
    std::shared_ptr<TBReachability> monitor;
    {
        std::lock_guard<std::mutex> guard(_reachabilityLock);
        // Swapped out under the lock and stopped outside it, so the notifier is not stopped while
        // the lock is held.
        monitor.swap(_reachability);
    }
    if (monitor) monitor->stopNotifier();
}

void TBNetInterface::setEnabled(bool enabled) {
    if (enabled == isEnabled()) return;
    if (enabled) {
        auto monitor = _reachabilityFactory();
        if (monitor) {
            std::weak_ptr<TBReachability> weakMonitor = monitor;
            std::weak_ptr<TBNetInterface> weak = std::static_pointer_cast<TBNetInterface>(shared_from_this());
            // Both blocks hold the interface and the monitor weakly, so the monitor that stores
            // them keeps neither alive.
            monitor->setReachableBlock([weak, weakMonitor](TBReachability&) {
                if (auto self = weak.lock()) self->postReachability_(weakMonitor, true);
            });
            monitor->setUnreachableBlock([weak, weakMonitor](TBReachability&) {
                if (auto self = weak.lock()) self->postReachability_(weakMonitor, false);
            });
            monitor->startNotifier();
            {
                std::lock_guard<std::mutex> guard(_reachabilityLock);
                // Stored before the first report is posted, so that report passes the
                // current-monitor check in postReachability_.
                _reachability = monitor;
            }
            // One report of the current state, so a network that is already reachable at enable
            // starts work without waiting for a change.
            postReachability_(weakMonitor, monitor->isReachable());
        }
    } else {
        std::shared_ptr<TBReachability> monitor;
        {
            std::lock_guard<std::mutex> guard(_reachabilityLock);
            monitor.swap(_reachability);
        }
        if (monitor) monitor->stopNotifier();
    }
    // The base state changes last, once the monitor is in place or gone.
    TBInterface::setEnabled(enabled);
}

bool TBNetInterface::isLocalNetworkReachable() const {
    std::shared_ptr<TBReachability> monitor;
    {
        std::lock_guard<std::mutex> guard(_reachabilityLock);
        monitor = _reachability;
    }
    // While disabled there is no monitor, and that reads as unreachable.
    return monitor && monitor->isReachable();
}

void TBNetInterface::postReachability_(const std::weak_ptr<TBReachability>& monitor, bool reachable) {
    std::weak_ptr<TBNetInterface> weak = std::static_pointer_cast<TBNetInterface>(shared_from_this());
    pf::postToMain([weak, monitor, reachable] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> guard(self->_reachabilityLock);
            // A report from a monitor that was dropped or replaced is ignored.
            if (!self->_reachability || self->_reachability != monitor.lock()) return;
        }
        if (reachable) {
            self->localNetworkDidBecomeReachable();
        } else {
            self->localNetworkDidBecomeUnreachable();
        }
    });
}

void TBNetInterface::localNetworkDidBecomeReachable() {}

void TBNetInterface::localNetworkDidBecomeUnreachable() { cancelAllSessions(); }
