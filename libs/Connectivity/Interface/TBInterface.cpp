/*
 * Keeps a transport's sessions in a list under _sessionsLock, elects the first to succeed as the
 * active session, and returns the interface to connection state zero once neither a listed nor an
 * active session remains. Sessions enter through addSession, which lists them before beginning
 * them, and report back through the TBSessionDelegate methods. State changes are stored under
 * _stateLock together with the session that made them. Most reports to the delegate go through
 * postToDelegate, which runs them later on the main thread and only while the interface still
 * exists.
 */
#include "Connectivity/Interface/TBInterface.h"

#include <algorithm>
#include <cstdio>

#include "Connectivity/API/Internal/TBRemoteHost.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

namespace {

std::string describe(const std::shared_ptr<TBSession>& session) {
    return session ? session->description() : std::string("(null)");
}

}  // namespace

TBInterface::TBInterface() = default;

TBInterface::~TBInterface() {
    TBLog(TB_FUNC, "%s", name().c_str());
    _enabled.store(false);
    // Nobody can hear of these any more: the sessions hold their delegate weakly and it is gone.
    std::vector<std::shared_ptr<TBSession>> sessions;
    {
        std::lock_guard<std::mutex> guard(_sessionsLock);
        // The list is swapped out under the lock and cancelled after it is released, so a
        // session's cancel, which may report back into this interface and take the same lock,
        // never runs with the lock held.
        sessions.swap(_sessions);
        _activeSession.reset();
    }
    for (const auto& session : sessions) session->cancel();
}

std::string TBInterface::name() const {
    std::lock_guard<std::mutex> guard(_lock);
    // An empty name falls back to className(), so an interface that never called setName still
    // logs something readable.
    return _name.empty() ? std::string(className()) : _name;
}

void TBInterface::setName(std::string name) {
    std::lock_guard<std::mutex> guard(_lock);
    _name = std::move(name);
}

std::string TBInterface::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<") + className() + ":" + address + " " + name() + ">";
}

std::shared_ptr<TBInterfaceDelegate> TBInterface::delegate() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _delegate.lock();
}

void TBInterface::setDelegate(std::weak_ptr<TBInterfaceDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_lock);
    _delegate = std::move(delegate);
}

pf::Value TBInterface::valueForKey(std::string_view key) const {
    // Only kActiveSessionKey is answered, with whether a session is elected; every other key
    // yields an empty Value.
    if (key == kActiveSessionKey) return pf::Value(activeSession() != nullptr);
    return pf::Value();
}

// ---------------------------------------------------------------------------------------------
// Sessions

void TBInterface::setEnabled(bool enabled) {
    // exchange returns the previous flag, so a repeated call does nothing and a repeated disable
    // cancels nothing twice. Enabling only sets the flag.
    if (_enabled.exchange(enabled) == enabled) return;
    if (!enabled) cancelAllSessions();
}

bool TBInterface::addSession(const std::shared_ptr<TBSession>& session) {
    if (!session) {
        if (!isEnabled()) {
            TBLogError(TB_FUNC, "Trying to add a session (%s) to a disabled interface", describe(session).c_str());
        } else {
            TBLogError(TB_FUNC, "session is nil");
        }
        return false;
    }
    // The delegate is set before the session is listed, so any report the session makes already
    // finds this interface.
    session->setDelegate(std::weak_ptr<TBSessionDelegate>(weak_from_this()));
    // Listed before it begins, so that its success cannot reach the main thread before the list
    // holds it. The enabled flag is read under the lock: a concurrent disable either finds the
    // session in the list and cancels it, or this refuses it.
    bool accepted;
    {
        std::lock_guard<std::mutex> guard(_sessionsLock);
        accepted = isEnabled();
        if (accepted) _sessions.push_back(session);
    }
    if (!accepted) {
        TBLogError(TB_FUNC, "Trying to add a session (%s) to a disabled interface", describe(session).c_str());
        // The delegate is cleared before the cancel so that the refused session's cancellation
        // cannot report back into this interface.
        session->setDelegate({});
        session->cancel();
        return false;
    }
    if (!session->begin()) {
        TBLogError(TB_FUNC, "Failed to start server session");
        std::lock_guard<std::mutex> guard(_sessionsLock);
        // A session whose begin failed leaves the list, so it can never be elected or hold off
        // noSessions.
        std::erase(_sessions, session);
        return false;
    }
    return true;
}

void TBInterface::removeSession(const std::shared_ptr<TBSession>& session) {
    if (!session) {
        TBLogError(TB_FUNC, "session is nil");
        return;
    }
    bool wasActive = false;
    bool none = false;
    {
        std::lock_guard<std::mutex> guard(_sessionsLock);
        std::erase(_sessions, session);
        if (_activeSession == session) {
            _activeSession.reset();
            wasActive = true;
        }
        // A second removal of the same session finds nothing to erase and no active match. It
        // posts no disconnect, but with an empty list it still runs noSessions.
        none = _sessions.empty() && !_activeSession;
    }
    // Cancelled before noSessions runs, so that the cancellation's state report cannot land after
    // the state was set back to 0.
    session->cancel();
    if (wasActive) {
        didChangeValueForKey(kActiveSessionKey);
        postToDelegate([](TBInterfaceDelegate& delegate, const std::shared_ptr<TBInterface>& self) {
            delegate.interfaceDidDisconnect(self);
        });
    }
    if (none) noSessions();
}

void TBInterface::cancelAllSessions() {
    std::vector<std::shared_ptr<TBSession>> sessions;
    std::shared_ptr<TBSession> active;
    {
        std::lock_guard<std::mutex> guard(_sessionsLock);
        // The active session is normally also in the list, because setActiveSession narrows the
        // list to it. The check below therefore cancels it separately only when it is not listed,
        // so it is not cancelled twice.
        sessions.swap(_sessions);
        active.swap(_activeSession);
    }
    if (sessions.empty() && !active) return;
    for (const auto& session : sessions) session->cancel();
    if (active && std::find(sessions.begin(), sessions.end(), active) == sessions.end()) active->cancel();
    if (active) {
        didChangeValueForKey(kActiveSessionKey);
        postToDelegate([](TBInterfaceDelegate& delegate, const std::shared_ptr<TBInterface>& self) {
            delegate.interfaceDidDisconnect(self);
        });
    }
    bool none;
    {
        // The list is read again because another thread may have added a session after the swap.
        // In that case noSessions is skipped.
        std::lock_guard<std::mutex> guard(_sessionsLock);
        none = _sessions.empty() && !_activeSession;
    }
    if (none) noSessions();
}

// The null session leaves no owner, so whichever session reports next takes the state over.
void TBInterface::noSessions() { setConnectionState(TBSessionZeroState, nullptr); }

std::shared_ptr<TBSession> TBInterface::activeSession() const {
    std::lock_guard<std::mutex> guard(_sessionsLock);
    return _activeSession;
}

void TBInterface::setActiveSession(const std::shared_ptr<TBSession>& session) {
    if (!session) {
        TBLogError(TB_FUNC, "session is nil, use -removeSession instead");
        return;
    }
    std::vector<std::shared_ptr<TBSession>> others;
    {
        std::lock_guard<std::mutex> guard(_sessionsLock);
        // After this the list holds exactly the active session. The others are cancelled after the
        // lock is released, and their late reports are then ignored by sessionStateDidChange
        // because they are no longer listed.
        _activeSession = session;
        for (const auto& other : _sessions) {
            if (other != session) others.push_back(other);
        }
        _sessions.assign(1, session);
    }
    didChangeValueForKey(kActiveSessionKey);
    for (const auto& other : others) other->cancel();
}

uint64_t TBInterface::numberOfSessions() const {
    std::lock_guard<std::mutex> guard(_sessionsLock);
    return _sessions.size();
}

std::vector<std::shared_ptr<TBSession>> TBInterface::sessions() const {
    std::lock_guard<std::mutex> guard(_sessionsLock);
    return _sessions;
}

// ---------------------------------------------------------------------------------------------
// Connection state

void TBInterface::setConnectionState(TBSessionState state, const std::shared_ptr<TBSession>& session) {
    updateConnectionState_(state, session, false);
}

void TBInterface::updateConnectionState_(TBSessionState state, const std::shared_ptr<TBSession>& session,
                                         bool onlyForward) {
    {
        std::lock_guard<std::mutex> guard(_stateLock);
        // An expired stored session compares equal to a null one. For example, with state S stored
        // from session A: A reporting S again is dropped, and A reporting a lower state through a
        // session report is dropped. Session B reporting that lower state replaces both the state
        // and its owner.
        const bool sameSession = _connectionStateSession.lock() == session;
        if (sameSession && (state == _connectionState.load() || (onlyForward && state < _connectionState.load()))) {
            return;
        }
        // The state and its session change together under _stateLock, while connectionState()
        // reads the atomic without taking the lock.
        _connectionState.store(state);
        _connectionStateSession = session;
    }
    // The state is captured by value, so the delegate receives the state of this change even if a
    // later change has already replaced it.
    postToDelegate([state](TBInterfaceDelegate& delegate, const std::shared_ptr<TBInterface>& self) {
        delegate.interfaceConnectionStateDidChange(self, state);
    });
}

std::shared_ptr<TBSession> TBInterface::connectionStateSession() const {
    std::lock_guard<std::mutex> guard(_stateLock);
    return _connectionStateSession.lock();
}

// ---------------------------------------------------------------------------------------------
// Session reports

void TBInterface::sessionStateDidChange(const Session& session, TBSessionState state) {
    // A session no longer listed (removed, or cancelled with the others) has no say any more: its
    // late report (its cancellation, seen on its own thread) would undo the state the interface went
    // back to when its last session went. Held under the list's lock so that a removal cannot come
    // between the question and the answer.
    std::lock_guard<std::mutex> guard(_sessionsLock);
    // The report is ignored unless the session is the active one or is still listed.
    if (session != _activeSession && std::find(_sessions.begin(), _sessions.end(), session) == _sessions.end()) return;
    // The session that set the state only moves it forward; any other session takes it over.
    updateConnectionState_(state, session, true);
}

void TBInterface::sessionDidFailToSetup(const Session&, const TBError& error) {
    TBLogError(TB_FUNC, "err: %s", error.description().c_str());
}

void TBInterface::sessionDidValidateRemoteHost(const Session&, const RemoteHost& remoteHost) {
    auto self = shared_from_this();
    if (auto delegate = this->delegate()) delegate->interfaceDidValidateRemoteHost(self, remoteHost);
}

void TBInterface::sessionDidFailToValidateRemoteHost(const Session&, const RemoteHost& remoteHost,
                                                     const TBError& error) {
    auto self = shared_from_this();
    if (auto delegate = this->delegate()) delegate->interfaceDidFailToValidateRemoteHost(self, remoteHost, error);
}

void TBInterface::sessionPairToRemoteHost(const Session&, const RemoteHost& remoteHost,
                                          std::function<void(bool)> completion) {
    auto delegate = this->delegate();
    // With no delegate, or an empty slot, the pairing is accepted at once on the caller's thread.
    if (!delegate || !delegate->interfacePairToRemoteHost) {
        if (completion) completion(true);
        return;
    }
    postToDelegate([remoteHost, completion = std::move(completion)](TBInterfaceDelegate& delegate,
                                                                    const std::shared_ptr<TBInterface>& self) {
        // The slot is checked again at delivery because it can change between posting and running.
        if (delegate.interfacePairToRemoteHost) delegate.interfacePairToRemoteHost(self, remoteHost, completion);
    });
}

void TBInterface::sessionRemoteHostDeniedParing(const Session&, const RemoteHost& remoteHost) {
    postToDelegate([remoteHost](TBInterfaceDelegate& delegate, const std::shared_ptr<TBInterface>& self) {
        delegate.interfaceRemoteHostDeniedParing(self, remoteHost);
    });
}

void TBInterface::sessionWasCancelled(const Session& session) {
    // The pairing cancellation is posted before removeSession posts any disconnect, so the
    // delegate hears of them in that order.
    if (session && session->isParing()) {
        auto remoteHost = session->remoteHost();
        postToDelegate([remoteHost](TBInterfaceDelegate& delegate, const std::shared_ptr<TBInterface>& self) {
            delegate.interfaceRemoteHostCancelledParing(self, remoteHost);
        });
    }
    removeSession(session);
}

void TBInterface::sessionDidSucceed(const Session& session) {
    // Reports arrive one at a time on the main thread, so the first session to succeed is the one
    // elected.
    TBAssert(pf::isMainThread(), "expected on mainThread");
    if (activeSession()) {
        // A later success is cancelled, but interfaceDidConnect below is still called for it.
        session->cancel();
    } else {
        setActiveSession(session);
    }
    auto self = shared_from_this();
    if (auto delegate = this->delegate()) delegate->interfaceDidConnect(self);
}

void TBInterface::postToDelegate(std::function<void(TBInterfaceDelegate&, const std::shared_ptr<TBInterface>&)> report) {
    // The interface is held weakly, so a report posted just before destruction is dropped. The
    // delegate is looked up at delivery, not at posting.
    std::weak_ptr<TBInterface> weak = weak_from_this();
    pf::postToMain([weak, report = std::move(report)] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) report(*delegate, self);
    });
}
