// TBWireClientInterface: the cable. While the application is active it listens on the cable port
// and turns every connection the desktop makes through the cable into a TBWireClientSession.
//
//     auto wire = TBWireClientInterface::create();   // listens at once when the app is active
//     wire->setDelegate(host);
//     wire->setEnabled(true);
//
// The cable reaches the tablet on the loopback address, so the listener binds 127.0.0.1 only.
// It follows the application: "ApplicationDidBecomeActiveNotification" starts a new listener,
// "ApplicationWillResignActiveNotification" stops it (an established session keeps running).
// Disabling the interface cancels its sessions but leaves the listener alone; connections that
// arrive while it is disabled are closed.
//
// Any local process may connect to a loopback port, so a connection is taken only from a process of
// this program's user (or root), looked up in the kernel's socket table before a byte is read; at
// most kTBWireMaxBootstraps bootstraps run at once, and a connection beyond them is closed at once.
//
// Threads: the accept loop runs on a thread of its own, named after the class; starting and
// stopping happen on the main thread. Stopping closes the listener socket, which wakes the accept
// loop, and waits for the loop to end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Connectivity/Interface/TBInterface.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Foundation/Queue.h"

class TBSocket;

inline constexpr int kTBWireListenQueue = 5;
// Pause after a failed accept.
inline constexpr double kTBWireAcceptRetryPause = 0.5;
// Cable bootstraps running at once; the desktop needs one.
inline constexpr size_t kTBWireMaxBootstraps = 4;

class TBWireClientInterface : public TBInterface {
public:
    // On the shared identity's cable port; starts listening when the application is active and
    // follows its activation from then on. Disabled, like every interface at creation.
    static std::shared_ptr<TBWireClientInterface> create();
    // The same on another port (0: the system picks one at every start), for tests and tools.
    static std::shared_ptr<TBWireClientInterface> createWithPort(uint16_t port);

    // Use create(): a bare object neither listens nor observes the application.
    explicit TBWireClientInterface(uint16_t port);
    // Stops observing and listening.
    ~TBWireClientInterface() override;

    const char* className() const override { return "TBWireClientInterface"; }

    // The port it was made for.
    uint16_t servicePort() const { return _servicePort; }
    // A listener thread is running.
    bool isListening() const;
    // The current listener socket (none before the first start); its port is where the desktop
    // connects.
    std::shared_ptr<TBSocket> listenerSocket() const;

    // How long the desktop has for each whole bootstrap message of the sessions made from now on
    // (kTBSessionReceiveTimeout); tests shorten it.
    double bootstrapReceiveTimeout() const { return _bootstrapReceiveTimeout.load(); }
    void setBootstrapReceiveTimeout(double seconds) { _bootstrapReceiveTimeout.store(seconds); }
    // Sessions of this interface whose bootstrap is running.
    size_t numberOfBootstraps() const;

    // Application notifications (main thread).
    void appDidBecomeActiveNotification();
    void appWillResignActiveNotification();

private:
    struct Listener;

    void observeApplication_();
    void start_();
    void stop_();
    // A new listener socket on 127.0.0.1 at the port, in place of the old one. Under _listenerLock.
    bool initNetListenerSocketWithPort_(uint16_t port);
    void listenerThread_(const std::shared_ptr<Listener>& listener);
    void beginSessionWithSocket_(const std::shared_ptr<TBSocket>& socket);
    // Joins the threads of listeners that have ended (all of them when `all`).
    void reapListeners_(bool all);

    const uint16_t _servicePort;
    std::atomic<double> _bootstrapReceiveTimeout{kTBSessionReceiveTimeout};
    pf::ScopedObserver _didBecomeActive;
    pf::ScopedObserver _willResignActive;

    mutable std::mutex _listenerLock;  // everything below
    std::shared_ptr<TBSocket> _listenerSocket;
    std::shared_ptr<Listener> _listenerThread;  // the running accept loop, none when not listening
    std::vector<std::pair<std::shared_ptr<Listener>, std::thread>> _threads;  // to be joined
};
