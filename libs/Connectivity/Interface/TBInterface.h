// TBInterface: one transport by which the tablet reaches the desktop (the cable, Wi-Fi).
//
// An interface holds the sessions of its transport, elects the first one that succeeds as its
// active session and cancels the others, keeps a connection state that follows the sessions'
// progress and tells its delegate (the host) what it must know: validation results, pairing
// events, connection-state changes, connect and disconnect.
//
//     auto wire = TBWireClientInterface::create();   // subclasses make themselves shared
//     wire->setDelegate(host);
//     wire->setEnabled(true);
//     ... sessions come in through addSession() ...
//     if (auto session = wire->activeSession()) session->superSocket() ...
//
// Connected means: activeSession() is set.
//
// Threads: sessions are added from any thread (the cable's listener thread, the pulse thread for a
// reconnection); every other session report arrives on the main thread, except the state change,
// which arrives on the thread that changed it. The interface never calls out (to a session, its
// delegate or an observer) while it holds its session lock: it finds what to act on under the
// lock, lets go, then acts. The connection state is read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Connectivity/Interface/TBSession.h"
#include "Connectivity/Socket/TBError.h"
#include "Platform/Foundation/Observable.h"

class TBInterface;
class TBRemoteHost;

// The host. Every operation is optional; all run on the main thread.
class TBInterfaceDelegate {
public:
    using Interface = std::shared_ptr<TBInterface>;
    using RemoteHost = std::shared_ptr<TBRemoteHost>;

    virtual ~TBInterfaceDelegate() = default;
    // Inside the session's report: a version or edition mismatch (666666, 777777, 888888).
    virtual void interfaceDidFailToValidateRemoteHost(const Interface& interface, const RemoteHost& remoteHost,
                                                      const TBError& error) {}
    // Inside the session's report: the peer passed the version check.
    virtual void interfaceDidValidateRemoteHost(const Interface& interface, const RemoteHost& remoteHost) {}
    // A server-side pairing question; nothing on the tablet starts it. When the slot is empty the
    // interface answers the session's callback with true at once.
    std::function<void(const Interface& interface, const RemoteHost& remoteHost, std::function<void(bool)> completion)>
        interfacePairToRemoteHost;
    // A session was cancelled while it was pairing.
    virtual void interfaceRemoteHostCancelledParing(const Interface& interface, const RemoteHost& remoteHost) {}
    // The desktop refused the pairing.
    virtual void interfaceRemoteHostDeniedParing(const Interface& interface, const RemoteHost& remoteHost) {}
    // The interface's connection state moved (a TBSessionState; 0 once no session is left).
    virtual void interfaceConnectionStateDidChange(const Interface& interface, TBSessionState state) {}
    // Inside sessionDidSucceed: a session succeeded (the interface has an active session).
    virtual void interfaceDidConnect(const Interface& interface) {}
    // The active session went away.
    virtual void interfaceDidDisconnect(const Interface& interface) {}
};

class TBInterface : public TBSessionDelegate, public pf::Observable, public std::enable_shared_from_this<TBInterface> {
public:
    // The key under which activeSession changes are announced (valueForKey: whether one is set).
    static constexpr const char* kActiveSessionKey = "activeSession";

    // Disabled, no sessions; named after its class.
    TBInterface();
    TBInterface(const TBInterface&) = delete;
    TBInterface& operator=(const TBInterface&) = delete;
    // Logs its class name, disables itself and cancels every session (no report follows).
    ~TBInterface() override;

    virtual const char* className() const { return "TBInterface"; }
    // "Wired", "Wireless", or the class name.
    std::string name() const;
    std::string description() const;

    bool isEnabled() const { return _enabled.load(); }
    // Nothing when unchanged; disabling cancels every session.
    virtual void setEnabled(bool enabled);

    // Offers a begun-to-be session: refused (false) when the interface is disabled (the session is
    // cancelled and never runs, so its completion is never called), when it is missing or when its
    // begin() fails. Otherwise the interface becomes its delegate, lists it and begins it.
    // From any thread.
    bool addSession(const std::shared_ptr<TBSession>& session);
    // Cancels the session and forgets it; when it was the active one, interfaceDidDisconnect is
    // posted; when no session is left, noSessions runs.
    void removeSession(const std::shared_ptr<TBSession>& session);
    void cancelAllSessions();

    std::shared_ptr<TBSession> activeSession() const;
    // Elects the session and cancels every other one. Overridden by the Wi-Fi client interface.
    virtual void setActiveSession(const std::shared_ptr<TBSession>& session);
    // Stores the state and the session that reported it and posts the change to the delegate;
    // nothing when both are the stored ones.
    void setConnectionState(TBSessionState state, const std::shared_ptr<TBSession>& session);
    TBSessionState connectionState() const { return _connectionState.load(); }
    std::shared_ptr<TBSession> connectionStateSession() const;

    uint64_t numberOfSessions() const;
    // A copy of the list, the active session included.
    std::vector<std::shared_ptr<TBSession>> sessions() const;

    std::shared_ptr<TBInterfaceDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TBInterfaceDelegate> delegate);

    pf::Value valueForKey(std::string_view key) const override;

    // Session reports (TBSessionDelegate).
    void sessionDidFailToSetup(const Session& session, const TBError& error) override;
    void sessionDidValidateRemoteHost(const Session& session, const RemoteHost& remoteHost) override;
    void sessionDidFailToValidateRemoteHost(const Session& session, const RemoteHost& remoteHost,
                                            const TBError& error) override;
    void sessionPairToRemoteHost(const Session& session, const RemoteHost& remoteHost,
                                 std::function<void(bool)> completion) override;
    void sessionRemoteHostDeniedParing(const Session& session, const RemoteHost& remoteHost) override;
    void sessionStateDidChange(const Session& session, TBSessionState state) override;
    void sessionWasCancelled(const Session& session) override;
    void sessionDidSucceed(const Session& session) override;

protected:
    void setName(std::string name);
    // The last session is gone and none is active. Base: connection state 0, no session.
    // Runs on the thread that removed the session, with no lock of the interface held.
    virtual void noSessions();
    // Runs a report to the delegate on the main queue, while the interface still exists.
    void postToDelegate(std::function<void(TBInterfaceDelegate&, const std::shared_ptr<TBInterface>&)> report);

private:
    // Stores and reports the state unless the session is the stored one and the state is the
    // stored one (or, when onlyForward, not greater).
    void updateConnectionState_(TBSessionState state, const std::shared_ptr<TBSession>& session, bool onlyForward);

    std::atomic<bool> _enabled{false};

    mutable std::mutex _sessionsLock;  // the list and the election
    std::vector<std::shared_ptr<TBSession>> _sessions;
    std::shared_ptr<TBSession> _activeSession;

    mutable std::mutex _stateLock;  // the connection state's session, and the pair's update
    std::atomic<TBSessionState> _connectionState{TBSessionZeroState};
    std::weak_ptr<TBSession> _connectionStateSession;

    mutable std::mutex _lock;  // name and delegate
    std::string _name;
    std::weak_ptr<TBInterfaceDelegate> _delegate;
};
