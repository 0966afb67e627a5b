#include "Connectivity/Interface/Wire/Client/TBWireClientInterface.h"

#include <cerrno>

#include "Connectivity/API/Internal/TBConnectivityIdentity.h"
#include "Connectivity/Interface/Wire/Client/TBWireClientSession.h"
#include "Connectivity/Socket/TBPeerOwner.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Threads.h"

// One accept loop: its socket, and the flag and pause that stopping interrupts.
struct TBWireClientInterface::Listener {
    std::shared_ptr<TBSocket> socket;
    // Set only by cancel(); the loop checks it before and after each blocking accept.
    std::atomic<bool> cancelled{false};
    // Set as the loop's last step, so reapListeners_(false) joins only threads that have finished
    // their work.
    std::atomic<bool> exited{false};
    // Starts at zero, so a wait after a failed accept lasts the full retry pause unless cancel()
    // signals it first.
    pf::Semaphore pause{0};

    void cancel() {
        // The flag is stored before the signal, so a loop woken from its pause already sees the
        // cancellation.
        cancelled.store(true);
        pause.signal();
    }
};

std::shared_ptr<TBWireClientInterface> TBWireClientInterface::create() {
    return createWithPort(TBConnectivityIdentity::sharedIdentity()->wireServicePort());
}

std::shared_ptr<TBWireClientInterface> TBWireClientInterface::createWithPort(uint16_t port) {
    // observeApplication_ calls shared_from_this, which needs an owning shared_ptr. That is why
    // observing starts here and not in the constructor.
    auto interface = std::make_shared<TBWireClientInterface>(port);
    interface->start_();
    interface->observeApplication_();
    return interface;
}

TBWireClientInterface::TBWireClientInterface(uint16_t port) : _servicePort(port) { setName("Wired"); }

TBWireClientInterface::~TBWireClientInterface() {
    // The observers are dropped first, so no activation notification can start a new listener
    // while teardown is under way.
    _didBecomeActive.reset();
    _willResignActive.reset();
    stop_();
    // stop_ has already joined every thread; this second full reap joins any thread added to the
    // list since then.
    reapListeners_(true);
}

void TBWireClientInterface::observeApplication_() {
    auto& center = pf::NotificationCenter::defaultCenter();
    // The callbacks hold only a weak pointer: the notification center does not keep the interface
    // alive, and a notification that arrives after destruction does nothing.
    std::weak_ptr<TBWireClientInterface> weak = std::static_pointer_cast<TBWireClientInterface>(shared_from_this());
    _didBecomeActive = pf::ScopedObserver(
        center, center.addObserver(pf::kApplicationDidBecomeActiveNotification, nullptr, [weak](const pf::Notification&) {
            if (auto self = weak.lock()) self->appDidBecomeActiveNotification();
        }));
    _willResignActive = pf::ScopedObserver(
        center, center.addObserver(pf::kApplicationWillResignActiveNotification, nullptr, [weak](const pf::Notification&) {
            if (auto self = weak.lock()) self->appWillResignActiveNotification();
        }));
}

void TBWireClientInterface::appDidBecomeActiveNotification() { start_(); }

void TBWireClientInterface::appWillResignActiveNotification() { stop_(); }

bool TBWireClientInterface::isListening() const {
    std::lock_guard<std::mutex> guard(_listenerLock);
    // True from start_ until the running loop clears its own entry as it ends.
    return _listenerThread != nullptr;
}

std::shared_ptr<TBSocket> TBWireClientInterface::listenerSocket() const {
    std::lock_guard<std::mutex> guard(_listenerLock);
    return _listenerSocket;
}

// ---------------------------------------------------------------------------------------------
// Starting and stopping

void TBWireClientInterface::start_() {
    // When the app is inactive, no socket is bound; the next didBecomeActive notification calls
    // start_ again.
    if (!pf::isApplicationActive()) {
        TBLog(TB_FUNC, "App is not active, not starting USB listener");
        return;
    }
    // Runs before the lock is taken, because reapListeners_ takes _listenerLock itself and joins
    // threads outside it.
    reapListeners_(false);
    std::lock_guard<std::mutex> guard(_listenerLock);
    if (_listenerThread) {
        TBAssertionFailed("_listenerThread == nil", TB_FUNC, __FILE__, __LINE__, "_listenerThread should not be valid");
        // Only one listener: the old loop ends before the new socket takes the port. It cannot
        // clear its reference before this start is done, since it needs the lock held here.
        _listenerThread->cancel();
        _listenerThread->socket->close();
    }
    // On failure _listenerThread stays empty, so isListening reports false.
    if (!initNetListenerSocketWithPort_(_servicePort)) {
        TBLogError(TB_FUNC, "FATAL: Failed to init listener with port: %d", static_cast<int>(_servicePort));
        TBLogError(TB_FUNC, "FATAL: Cannot start wire client interface");
        return;
    }
    auto listener = std::make_shared<Listener>();
    listener->socket = _listenerSocket;
    _listenerThread = listener;
    // The lambda holds its own copy of the Listener pointer, so the flag and socket stay valid for
    // the whole loop even after _listenerThread is reset.
    _threads.emplace_back(listener, std::thread([this, listener] { listenerThread_(listener); }));
}

void TBWireClientInterface::stop_() {
    {
        std::lock_guard<std::mutex> guard(_listenerLock);
        // Cancelling and closing happen under the lock, but the join happens after it is released.
        // The ending loop takes _listenerLock to clear its entry, so joining while holding the
        // lock would deadlock.
        if (_listenerThread) _listenerThread->cancel();
        if (_listenerSocket) _listenerSocket->close();
    }
    reapListeners_(true);
}

void TBWireClientInterface::reapListeners_(bool all) {
    std::vector<std::pair<std::shared_ptr<Listener>, std::thread>> ended;
    {
        std::lock_guard<std::mutex> guard(_listenerLock);
        for (auto it = _threads.begin(); it != _threads.end();) {
            // With all false, a loop still running stays in _threads for a later reap.
            if (all || it->first->exited.load()) {
                ended.push_back(std::move(*it));
                it = _threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [listener, thread] : ended) {
        if (!thread.joinable()) continue;
        // A thread cannot join itself, since std::thread::join throws in that case, so it is
        // detached instead.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

bool TBWireClientInterface::initNetListenerSocketWithPort_(uint16_t port) {
    // Closing the old socket frees the port before the new socket binds it.
    if (_listenerSocket) _listenerSocket->close();
    _listenerSocket = TBSocket::streamSocketWithDomain(AF_INET);
    if (!_listenerSocket) return false;
    _listenerSocket->setName("WireClient-Listener");
    // Lets a new listener bind the same port again while connections from the previous socket
    // still linger in the kernel.
    _listenerSocket->setCanReuseAddress(1);
    TBError error;
    // The cable's connections arrive on loopback; nothing on a network may reach this port.
    std::optional<TBSockaddr> loopback = TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port);
    // A missing loopback address reaches the same failure path. The error text is then that of an
    // empty TBError.
    if (!loopback || !_listenerSocket->bindToSockaddr(loopback->address(), loopback->length, &error)) {
        TBLogError(TB_FUNC, "bind() failed: %s", error.description().c_str());
        _listenerSocket->close();
        return false;
    }
    // On every failure the new socket is closed but left in _listenerSocket.
    if (!_listenerSocket->listenWithQueueCapacity(kTBWireListenQueue, &error)) {
        TBLogError(TB_FUNC, "listen() failed err: %s", error.description().c_str());
        _listenerSocket->close();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The accept loop

void TBWireClientInterface::listenerThread_(const std::shared_ptr<Listener>& listener) {
    // The loop uses its own Listener's socket, not _listenerSocket, so a later start that replaces
    // the member does not change what this loop accepts on.
    const std::shared_ptr<TBSocket>& socket = listener->socket;
    TBLog(TB_FUNC, "USB Client Listening: %s", socket->description().c_str());
    pf::setCurrentThreadName(className());

    while (!listener->cancelled.load()) {
        TBError error;
        std::shared_ptr<TBSocket> accepted = socket->acceptWithError(&error);
        // stop_ closes the socket, which ends the blocking accept. A connection accepted in the
        // same moment as the stop is closed, not turned into a session.
        if (listener->cancelled.load()) {
            if (accepted) accepted->close();
            break;
        }
        if (accepted) {
            // The checks run in order: an established session, then the peer's owner, then the
            // bootstrap cap. Each accepted socket ends either closed or given to a session.
            if (activeSession()) {
                TBLog(TB_FUNC, "We already have a valid session, closing accepted socket");
                accepted->close();
            } else if (!TBPeerIsOwnUser(*accepted)) {
                accepted->close();
            } else if (numberOfBootstraps() >= kTBWireMaxBootstraps) {
                TBLogError(TB_FUNC, "%zu cable bootstraps are running already, closing accepted socket",
                           kTBWireMaxBootstraps);
                accepted->close();
            } else {
                beginSessionWithSocket_(accepted);
            }
            continue;
        }
        // A socket that was closed or shut down never accepts again: retrying would spin.
        if (socket->descriptor() < 0 || error.code() == EBADF || error.code() == EINVAL) {
            // Closed by stopListening (the orderly way) or by the system (worth a line).
            if (socket->descriptor() < 0)
                TBLog(TB_FUNC, "listener socket closed, leaving");
            else
                TBLogError(TB_FUNC, "listener socket is shut down, leaving: %s", error.description().c_str());
            // Only a closed or shut-down socket ends the loop. Any other accept error waits and
            // tries again.
            break;
        }
        TBLogError(TB_FUNC, "accept() failed err: %s", error.description().c_str());
        // The wait returns early when cancel() signals the semaphore, so stopping during a pause
        // does not wait the full 0.5 s.
        listener->pause.wait(kTBWireAcceptRetryPause);
    }

    {
        std::lock_guard<std::mutex> guard(_listenerLock);
        // A newer listener may have taken over meanwhile; its reference stays.
        if (_listenerThread == listener) _listenerThread.reset();
    }
    // Marked after the lock is released, so a reaper that sees exited only has to wait for the
    // thread to return.
    listener->exited.store(true);
}

size_t TBWireClientInterface::numberOfBootstraps() const {
    size_t running = 0;
    for (const auto& session : sessions()) {
        // Only sessions still bootstrapping count. With kTBWireMaxBootstraps at 4, a fifth
        // connection that arrives while four are bootstrapping is closed.
        if (session->isBootstrapping()) running++;
    }
    return running;
}

void TBWireClientInterface::beginSessionWithSocket_(const std::shared_ptr<TBSocket>& socket) {
    auto session = std::make_shared<TBWireClientSession>(socket);
    // The timeout is read once here, so a later setBootstrapReceiveTimeout affects only sessions
    // made after it.
    session->setReceiveTimeout(bootstrapReceiveTimeout());
    // A failed addSession is only logged; nothing here closes the socket.
    if (!addSession(session)) TBLogError(TB_FUNC, "Failed to add/begin session");
}
