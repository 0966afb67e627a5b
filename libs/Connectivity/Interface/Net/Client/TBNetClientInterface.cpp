/*
 * Builds the tablet's Wi-Fi client. It turns reachability changes, session elections and browser
 * reports into starting and stopping a single service browse, and each found service becomes a
 * session that keeps trying. Browse starts go through startSearchThrottled_, which records the
 * start time and hands a start that comes too soon to one main-run-loop timer; stopSearch_ cancels
 * that timer as well. A manual connection parses an IPv4 text into a TBSockaddr on the manual port
 * and adds a manual session whose completion records how it failed. A list of texts is walked by a
 * TBManualConnectionTransaction, which stays in _transactions until its completion has run.
 */
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <limits>

#include "Connectivity/API/Internal/TBConnectivityIdentity.h"
#include "Connectivity/Interface/Net/Client/TBNetSession.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Threads.h"

// Only SOCK_STREAM and SOCK_DGRAM map to a transport. For example, ("desk", SOCK_STREAM) gives
// "_desk._tcp", while any other type leaves the transport empty and the result ends in "._".
std::string TBNetServiceType(const std::string& serviceName, int32_t socketType) {
    std::string transport;
    if (socketType == SOCK_STREAM) {
        transport = "tcp";
    } else if (socketType == SOCK_DGRAM) {
        transport = "udp";
    } else {
        TBLogError(TB_FUNC, "unknown socketType, can't set NetService protocol");
    }
    return "_" + serviceName + "._" + transport;
}

// ---------------------------------------------------------------------------------------------
// A list of addresses tried one after the other

class TBManualConnectionTransaction : public std::enable_shared_from_this<TBManualConnectionTransaction> {
public:
    // Holds the interface weakly, so a pending transaction does not keep a released interface
    // alive; the address list stays fixed for the transaction's whole life.
    TBManualConnectionTransaction(std::weak_ptr<TBNetClientInterface> interface, std::vector<std::string> addresses)
        : _netClientInterface(std::move(interface)), _addresses(std::move(addresses)) {}

    void setCompletionBlock(std::function<void(bool)> completion) { _completionBlock = std::move(completion); }

    // One step: the next address, or the end. The first step runs on the caller's thread, every
    // later one on the main queue, so the steps never overlap.
    void run() {
        auto interface = _netClientInterface.lock();
        if (!interface) {
            // Nobody is left to connect through; the caller still hears the end.
            TBAssertionFailed("_netClientInterface != nil", TB_FUNC, __FILE__, __LINE__, "_netClientInterface is nil");
            finish_(false);
            return;
        }
        // Traced for {"a", "b"}: the first run tries "a" and sets _startIndex to 1. A failure
        // re-runs later and tries "b" with index 2. A second failure finds 2 == size, logs the
        // list and ends with false.
        if (_startIndex < _addresses.size()) {
            const std::string address = _addresses[_startIndex];
            // Advanced before connecting, so the log shows the 1-based position and a retry never
            // tries the same address again.
            ++_startIndex;
            TBLog(TB_FUNC, "Manual connection to address[%d]: %s", static_cast<int>(_startIndex), address.c_str());
            // The connection callback holds the transaction only weakly; the interface's
            // _transactions set is what keeps it alive until it finishes.
            std::weak_ptr<TBManualConnectionTransaction> weak = weak_from_this();
            bool started = interface->connectToServerWithIPv4AddressString(address, [weak](bool success) {
                auto self = weak.lock();
                if (!self) return;
                if (success) {
                    self->finish_(true);
                } else {
                    self->runLater_();
                }
            });
            // A text that does not parse never calls the callback, so the next address is
            // scheduled here instead.
            if (!started) runLater_();
            return;
        }
        std::string list;
        // Joins the addresses with ", " for the log; an empty list gives an empty text and goes
        // straight to false.
        for (const auto& address : _addresses) list += (list.empty() ? "" : ", ") + address;
        TBLogError(TB_FUNC, "Manual connection failed for: (%s)", list.c_str());
        finish_(false);
    }

private:
    // Posting instead of calling run directly keeps the stack flat across a long list and lets the
    // failed session's completion return first.
    void runLater_() {
        std::weak_ptr<TBManualConnectionTransaction> weak = weak_from_this();
        pf::postToMain([weak] {
            if (auto self = weak.lock()) self->run();
        });
    }

    // The completion, on the main queue.
    void finish_(bool result) {
        // The strong capture keeps the transaction alive until its completion has run, even after
        // transactionDidFinish_ has dropped it from the interface's set.
        auto self = shared_from_this();
        pf::postToMain([self, result] {
            if (self->_completionBlock) self->_completionBlock(result);
        });
    }

    // Index of the next address to try; it equals the list size once every address has been tried.
    size_t _startIndex = 0;
    const std::weak_ptr<TBNetClientInterface> _netClientInterface;
    const std::vector<std::string> _addresses;
    std::function<void(bool)> _completionBlock;
};

// ---------------------------------------------------------------------------------------------
// Life cycle

std::shared_ptr<TBNetClientInterface> TBNetClientInterface::createWithServiceName(
    const std::string& serviceName, const std::string& domain, int64_t protocol,
    std::shared_ptr<TBNetServiceBrowser> browser, ReachabilityFactory reachabilityFactory) {
    // The browser's delegate is set here, not in the constructor, because a weak_ptr to the
    // interface can only be made once a shared_ptr owns it.
    auto interface = std::make_shared<TBNetClientInterface>(serviceName, domain, protocol, std::move(browser),
                                                            std::move(reachabilityFactory));
    if (interface->_netServiceBrowser) {
        interface->_netServiceBrowser->setDelegate(std::weak_ptr<TBNetServiceBrowserDelegate>(interface));
    }
    return interface;
}

TBNetClientInterface::TBNetClientInterface(const std::string& serviceName, const std::string& domain,
                                           int64_t protocol, std::shared_ptr<TBNetServiceBrowser> browser,
                                           ReachabilityFactory reachabilityFactory)
    : TBNetInterface(std::move(reachabilityFactory)),
      _serviceType(TBNetServiceType(serviceName, SOCK_STREAM)),
      _serviceDomain(domain),
      _netServiceBrowser(std::move(browser)),
      _protocol(protocol),
      _manualConnectionPort(TBConnectivityIdentity::sharedIdentity()->netServicePort()) {}

TBNetClientInterface::~TBNetClientInterface() {
    // Cancelling stops a pending restart from firing. The browser gets a stop only when a browse
    // is actually running.
    if (_throttleTimer) _throttleTimer->cancel();
    if (_searching.load() && _netServiceBrowser) _netServiceBrowser->stop();
}

void TBNetClientInterface::onMain_(std::function<void(TBNetClientInterface&)> work) {
    // On the main thread the work runs at once, before onMain_ returns. Elsewhere it is posted
    // with a weak reference, so an interface released before the post runs is skipped.
    if (pf::isMainThread()) {
        work(*this);
        return;
    }
    std::weak_ptr<TBNetClientInterface> weak = std::static_pointer_cast<TBNetClientInterface>(shared_from_this());
    pf::postToMain([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// ---------------------------------------------------------------------------------------------
// Enabling, election, reachability

void TBNetClientInterface::setEnabled(bool enabled) {
    // An unchanged state does nothing, so the base class never makes a second monitor. Enabling
    // starts no browse here: the base class posts the network's current state, and a reachable
    // report starts the browse.
    if (enabled == isEnabled()) return;
    TBNetInterface::setEnabled(enabled);
    // Disabling also drops a pending throttled restart, since stopSearch_ cancels the timer.
    if (!enabled) onMain_([](TBNetClientInterface& self) { self.stopSearch_(); });
}

void TBNetClientInterface::setActiveSession(const std::shared_ptr<TBSession>& session) {
    TBNetInterface::setActiveSession(session);
    // The stop runs on the main thread even when the election happens elsewhere, so browsing and
    // the throttle timer are only touched there.
    onMain_([](TBNetClientInterface& self) { self.stopSearch_(); });
}

void TBNetClientInterface::noSessions() {
    TBNetInterface::noSessions();
    // Stopping first leaves _searching false, so the throttled start really browses again.
    // isEnabled is read when the work runs, so a disable that landed in between prevents the
    // restart.
    onMain_([](TBNetClientInterface& self) {
        self.stopSearch_();
        if (self.isEnabled()) self.startSearchThrottled_();
    });
}

void TBNetClientInterface::localNetworkDidBecomeReachable() {
    TBNetInterface::localNetworkDidBecomeReachable();
    // Throttled, so a network that keeps coming and going restarts the browse at most once per
    // kTBNetClientSearchThrottle.
    startSearchThrottled_();
}

void TBNetClientInterface::localNetworkDidBecomeUnreachable() {
    TBNetInterface::localNetworkDidBecomeUnreachable();
    // The base class goes first and cancels every session; then browsing stops.
    stopSearch_();
}

// ---------------------------------------------------------------------------------------------
// Browsing

void TBNetClientInterface::startSearchThrottled_() {
    // Only one pending restart exists at a time; requests that arrive while it waits are dropped,
    // because the timer's start covers them.
    if (_throttleTimer) {
        TBLog(TB_FUNC, "throttleTimer already running");
        return;
    }
    const double now = pf::monotonicNow();
    // The very first start counts as long ago and runs at once. Example: last start at 10.0 s, now
    // 11.5 s, so elapsed is 1.5, below 3.0; a timer then waits a full 3.0 s, not the 1.5 s that
    // are left.
    const double elapsed = _hasStartSearchDate ? now - _startSearchDate : std::numeric_limits<double>::max();
    // The date is also set on a request that goes to the timer, so the next throttled request is
    // measured from when the timer was armed, not from when its browse began.
    _startSearchDate = now;
    _hasStartSearchDate = true;
    if (elapsed < kTBNetClientSearchThrottle) {
        startThrottleTimer_();
    } else {
        startSearch_();
    }
}

void TBNetClientInterface::startSearch_() {
    // A start reached while disabled is logged and ignored.
    if (!isEnabled()) {
        TBLogError(TB_FUNC, "inteface is not enabled. we should not get here");
        return;
    }
    // Nothing to do when the network cannot be reached or a browse already runs; _searching keeps
    // the browser from getting a second searchForServicesOfType.
    if (!isLocalNetworkReachable() || _searching.load()) return;
    _searching.store(true);
    if (_netServiceBrowser) _netServiceBrowser->searchForServicesOfType(_serviceType, _serviceDomain);
}

void TBNetClientInterface::stopSearch_() {
    // A pending restart goes too, searching or not: it must not start browsing after a session has
    // been elected meanwhile.
    stopThrottleTimer_();
    // Only a running browse is stopped, so the browser never gets a stop without a start before
    // it.
    if (!_searching.load()) return;
    _searching.store(false);
    if (_netServiceBrowser) _netServiceBrowser->stop();
}

void TBNetClientInterface::startThrottleTimer_() {
    // The timer holds the interface weakly, so it does not keep a released interface alive; the
    // destructor cancels it in any case.
    std::weak_ptr<TBNetClientInterface> weak = std::static_pointer_cast<TBNetClientInterface>(shared_from_this());
    _throttleTimer = pf::mainRunLoop().postAfter(kTBNetClientSearchThrottle, [weak] {
        if (auto self = weak.lock()) self->throttleTimerCallback_();
    });
}

void TBNetClientInterface::stopThrottleTimer_() {
    if (!_throttleTimer) return;
    _throttleTimer->cancel();
    _throttleTimer.reset();
}

void TBNetClientInterface::throttleTimerCallback_() {
    // Cleared before starting, so a later startSearchThrottled_ is not refused as "already
    // running". The start can still do nothing when the network is unreachable.
    _throttleTimer.reset();
    startSearch_();
}

void TBNetClientInterface::netServiceBrowserDidFindService(TBNetServiceBrowser&,
                                                           const std::shared_ptr<TBNetService>& service, bool) {
    // While an uncancelled session is elected, found services are ignored. A cancelled one is
    // removed, and the found service then gets a session as usual.
    if (auto active = activeSession()) {
        if (!active->isCancelled()) return;
        TBLogError(TB_FUNC, "self.activeSession is there but it is cancelled. weird");
        removeSession(active);
    }
    // Browsing that starts again reports every desktop again: one whose session is still on its
    // way gets no second session.
    for (const auto& existing : sessions()) {
        auto net = std::dynamic_pointer_cast<TBNetClientSession>(existing);
        if (net && !net->isCancelled() && net->netService() && service && net->netService()->isEqual(*service)) return;
    }
    // The session takes the protocol current at this moment, so setProtocol only affects sessions
    // made afterwards.
    auto session = std::make_shared<TBNetClientSession>(service, protocol());
    // The desktop is there: its session does not give up on it until it goes away (its removal
    // below cancels the session).
    session->setKeepsTrying(true);
    if (!addSession(session)) TBLogError(TB_FUNC, "Failed to add/begin session");
}

void TBNetClientInterface::netServiceBrowserDidRemoveService(TBNetServiceBrowser&,
                                                             const std::shared_ptr<TBNetService>& service, bool) {
    // Found under the session lock, removed after it is let go: removing takes that lock again.
    removeSession(sessionForNetService_(service));
}

void TBNetClientInterface::netServiceBrowserDidNotSearch(TBNetServiceBrowser&, const pf::Value& errorDict) {
    TBLogError(TB_FUNC, "err: %s", errorDict.description().c_str());
    // Clearing _searching first lets the throttled restart browse again, and the throttle spaces
    // the retries of a browser that keeps failing.
    stopSearch_();
    startSearchThrottled_();
}

std::shared_ptr<TBSession> TBNetClientInterface::sessionForNetService_(const std::shared_ptr<TBNetService>& service) const {
    // Unlike the duplicate check for found services, this also matches cancelled sessions, so a
    // departed desktop's session is removed whatever its state. The first equal service wins, and
    // no match returns null.
    if (!service) return nullptr;
    for (const auto& session : sessions()) {
        auto found = std::dynamic_pointer_cast<TBNetClientSession>(session);
        if (found && found->netService() && found->netService()->isEqual(*service)) return session;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Connecting by address

void TBNetClientInterface::connectToServerWithAddr(const TBSockaddr& address, std::function<void(bool)> completion) {
    // Counted before the session is added, so a refused session still counts as an attempt.
    auto session = std::make_shared<TBNetClientManualSession>(address);
    _manualAttempts.fetch_add(1);
    // Formatted once for the failure texts; an address that cannot be formatted shows as "(null)".
    const std::string where = TBStringFromSockaddr(address.address(), address.length).value_or("(null)");
    std::weak_ptr<TBNetClientInterface> weak = std::static_pointer_cast<TBNetClientInterface>(shared_from_this());
    // The completion block below is stored in the session itself, so it holds the session weakly;
    // a strong capture would make the session own itself.
    std::weak_ptr<TBSession> weakSession = session;
    // How an attempt failed is kept for the word on a slow first link.
    const auto noteFailure = [weak, where](const std::string& how) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard<std::mutex> guard(self->_manualFailureLock);
        self->_lastManualFailure = where + ": " + how;
    };
    session->setCompletionBlock([noteFailure, weakSession, completion](bool success) {
        if (!success) {
            // If the session is already gone when it reports failure, the error is an empty
            // TBError, and the text "the session ended without a link" is recorded instead.
            auto ended = weakSession.lock();
            const TBError error = ended ? ended->failureError() : TBError();
            noteFailure(error ? error.description() : std::string("the session ended without a link"));
        }
        if (completion) completion(success);
    });
    if (!addSession(session)) {
        noteFailure("the Wi-Fi interface is off");
        // A refused session never runs, so its own completion never comes: answer for it.
        if (completion) pf::postToMain([completion] { completion(false); });
    }
}

std::string TBNetClientInterface::lastManualConnectionFailure() const {
    // Copied under the same lock that noteFailure writes with, so a reader never sees a text that
    // is only half written.
    std::lock_guard<std::mutex> guard(_manualFailureLock);
    return _lastManualFailure;
}

bool TBNetClientInterface::connectToServerWithIPv4AddressString(const std::string& address,
                                                                std::function<void(bool)> completion) {
    in_addr parsed{};
    // Dotted decimal only, four parts of at most 255 each, nothing after them.
    if (address.find('\0') != std::string::npos || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        TBLogError(TB_FUNC, "cannot parse: %s (%s)", address.c_str(), address.c_str());
        return false;
    }
    TBSockaddr sockaddr;
    // The storage is filled as a sockaddr_in, with port and address in network byte order, and its
    // length marks it as an IPv4 address.
    auto* in = reinterpret_cast<sockaddr_in*>(&sockaddr.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(manualConnectionPort());
    in->sin_addr = parsed;
    sockaddr.length = sizeof(sockaddr_in);
    TBLog(TB_FUNC, " --> %s", TBStringFromSockaddr(sockaddr.address(), sockaddr.length).value_or("(null)").c_str());
    connectToServerWithAddr(sockaddr, std::move(completion));
    // True only means a session was asked for; whether it connected comes later through the
    // completion.
    return true;
}

void TBNetClientInterface::connectToServerWithIPv4Addresses(std::vector<std::string> addresses,
                                                            std::function<void(bool)> completion) {
    std::weak_ptr<TBNetClientInterface> weak = std::static_pointer_cast<TBNetClientInterface>(shared_from_this());
    // The transaction's own callbacks hold it only weakly, so it goes into _transactions before it
    // runs. The raw pointer is only a key for finding it there later.
    auto transaction = std::make_shared<TBManualConnectionTransaction>(weak, std::move(addresses));
    const TBManualConnectionTransaction* key = transaction.get();
    transaction->setCompletionBlock([weak, key, completion = std::move(completion)](bool result) {
        // The caller hears the result before the transaction leaves the set; both happen in the
        // block that finish_ posts to the main queue.
        if (completion) completion(result);
        if (auto self = weak.lock()) self->transactionDidFinish_(key);
    });
    {
        // Locked because connections by address may be asked for from any thread.
        std::lock_guard<std::mutex> guard(_transactionsLock);
        _transactions.insert(transaction);
    }
    transaction->run();
}

void TBNetClientInterface::transactionDidFinish_(const TBManualConnectionTransaction* transaction) {
    std::lock_guard<std::mutex> guard(_transactionsLock);
    // Matched by pointer; a key that is no longer in the set is ignored.
    for (auto it = _transactions.begin(); it != _transactions.end(); ++it) {
        if (it->get() == transaction) {
            _transactions.erase(it);
            return;
        }
    }
}
