// TBSession: one attempt to link the tablet with one desktop.
//
// A session runs its bootstrap on a thread of its own: connect (when it has no stream socket yet),
// transport options, version check with the same-version ping-pong, pairing, set-up and the
// handshake. It reports every step to its delegate on the main queue and, once everything passed,
// wraps its two sockets into a TBSuperSocket that it starts on the main thread. The transport
// subclasses (TBNetSession for Wi-Fi, TBWireClientSession for the cable) fill in the steps.
//
//     auto session = std::make_shared<TBNetClientManualSession>(address);
//     session->setDelegate(interface);
//     session->setCompletionBlock([](bool ok) { ... });   // main queue, once
//     session->begin();
//
// Threads: the steps run on the bootstrap thread; every delegate report except the state change
// and the refused-pairing report is posted to the main queue, so the delegate sees them in order
// on the main thread. cancel() may be called from any thread: it closes the sockets, which wakes
// whatever step is blocked on them, and reports sessionWasCancelled once. A cancel that lands
// before the success report has reached the main thread turns the attempt into a failure: the
// delegate never hears sessionDidSucceed and the completion gets false.
//
// The session never writes a secret to the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Connectivity/Interface/TBSessionProtocol.h"
#include "Connectivity/Socket/Exchange/TBSuperSocket.h"
#include "Connectivity/Socket/TBError.h"
#include "Platform/Foundation/Queue.h"

class TBRemoteHost;
class TBSession;
class TBSocket;

using TBSessionState = int64_t;
inline constexpr TBSessionState TBSessionZeroState = 0;
inline constexpr TBSessionState TBSessionResovingState = 1;
inline constexpr TBSessionState TBSessionConnectingState = 2;
inline constexpr TBSessionState TBSessionPairingState = 3;
inline constexpr TBSessionState TBSessionSettingUpState = 4;
inline constexpr TBSessionState TBSessionCancelledState = 5;
inline constexpr TBSessionState TBSessionEstablishedState = 6;

// "TBSessionZeroState" ... "TBSessionEstablishedState", else "UnknownState:<n>".
std::string TBSessionStateString(TBSessionState state);

// Bootstrap time limits. Tests shorten the waits they need to see run out. The receive limit
// covers a whole message, so a peer that sends part of one and stalls is let go in time.
inline constexpr double kTBSessionReceiveTimeout = 5.0;
inline constexpr double kTBSessionConnectTimeout = 5.0;
// A step of the bootstrap (connect, version check, pairing, set-up, handshake) that takes longer than
// this is named in the log while it still waits.
inline constexpr double kTBSessionBootstrapStepBound = 10.0;
// Traffic class of both sockets of an established link (interactive video).
inline constexpr int32_t kTBSessionTrafficClass = 700;

// The interface that made the session. Every operation is optional. sessionStateDidChange runs on
// the thread that changed the state and sessionRemoteHostDeniedParing on the bootstrap thread; the
// others run on the main thread.
class TBSessionDelegate {
public:
    using Session = std::shared_ptr<TBSession>;
    using RemoteHost = std::shared_ptr<TBRemoteHost>;

    virtual ~TBSessionDelegate() = default;
    virtual void sessionWillResolve(const Session& session) {}
    virtual void sessionDidResolve(const Session& session) {}
    // The session cancels itself right after this report.
    virtual void sessionDidFailToResolve(const Session& session, const TBError& error) {}
    virtual void sessionWillConnect(const Session& session) {}
    virtual void sessionDidConnect(const Session& session) {}
    virtual void sessionDidFailToConnect(const Session& session, const TBError& error) {}
    virtual void sessionWillValidateRemoteHost(const Session& session) {}
    virtual void sessionDidValidateRemoteHost(const Session& session, const RemoteHost& remoteHost) {}
    // Only for the compatibility codes 666666, 777777 and 888888.
    virtual void sessionDidFailToValidateRemoteHost(const Session& session, const RemoteHost& remoteHost,
                                                    const TBError& error) {}
    // A server-side hook; no tablet session sends it.
    virtual void sessionPairToRemoteHost(const Session& session, const RemoteHost& remoteHost,
                                         std::function<void(bool)> completion) {}
    virtual void sessionRemoteHostDeniedParing(const Session& session, const RemoteHost& remoteHost) {}
    virtual void sessionWillPair(const Session& session) {}
    virtual void sessionDidPair(const Session& session) {}
    // The error may be empty (refused by the peer, a malformed reply).
    virtual void sessionDidFailToPair(const Session& session, const TBError& error) {}
    virtual void sessionWillSetup(const Session& session) {}
    virtual void sessionDidSetup(const Session& session) {}
    virtual void sessionDidFailToSetup(const Session& session, const TBError& error) {}
    virtual void sessionWasCancelled(const Session& session) {}
    // Right before the super socket starts.
    virtual void sessionDidSucceed(const Session& session) {}
    virtual void sessionStateDidChange(const Session& session, TBSessionState state) {}
};

class TBSession : public TBSuperSocketDelegate, public std::enable_shared_from_this<TBSession> {
public:
    // State 0, no sockets. role: TBPeerRoleServer or TBPeerRoleClient.
    explicit TBSession(int64_t role);
    TBSession(const TBSession&) = delete;
    TBSession& operator=(const TBSession&) = delete;
    // Closes every socket without reporting: nothing can be handed out of a dying session.
    ~TBSession() override;

    // True the first time; later calls log "Session is already begun". Subclasses call it first.
    virtual bool begin();
    // Starts the bootstrap thread once ("_bootstrapThread was already started!" otherwise).
    void detachBootstapThread();
    // From any thread; closes every socket and reports sessionWasCancelled once.
    virtual void cancel();

    static TBError errorWithCode(int64_t code, const std::string& message) { return TBSessionError(code, message); }

    // The super socket's idle flag; false, and a write does nothing, without one.
    bool idle() const;
    void setIdle(bool idle);

    int64_t role() const { return _role; }
    std::shared_ptr<TBSessionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TBSessionDelegate> delegate);
    TBSessionState state() const;
    // States only grow, except towards TBSessionCancelledState; see the .cpp.
    void setState(TBSessionState state);
    bool isCancelled() const { return _cancelled.load(); }
    // From the start of the pairing step until it succeeds (it stays set when pairing fails).
    bool isParing() const { return _paring.load(); }
    std::shared_ptr<TBSuperSocket> superSocket() const;
    std::shared_ptr<TBSocket> streamSocket() const;
    std::shared_ptr<TBSocket> dgramSocket() const;
    // Told the bootstrap's result on the main queue, once.
    void setCompletionBlock(std::function<void(bool)> completion);
    std::shared_ptr<TBRemoteHost> remoteHost() const;
    void setRemoteHost(std::shared_ptr<TBRemoteHost> remoteHost);
    // The error of the step that ended a failed bootstrap (empty when the step gave none), for
    // diagnostics: the delegate hears of most failures without their error.
    TBError failureError() const;

    // How long the peer has for each whole bootstrap message (kTBSessionReceiveTimeout); set
    // before begin().
    double receiveTimeout() const { return _receiveTimeout.load(); }
    void setReceiveTimeout(double seconds) { _receiveTimeout.store(seconds); }
    // The bootstrap thread was started and has not finished yet.
    bool isBootstrapping() const { return _bootstrapping.load(); }

    // The class name the bootstrap thread is named after.
    virtual const char* className() const { return "TBSession"; }
    // "<TBNetClientManualSession:0x… (STREAM …) (DGRAM …)>"
    virtual std::string description() const;

    // The tablet's info dictionary, made once per process: the application's info dictionary with
    // the connectivity version, build date and time, host name and device platform added.
    static pf::Value infoDictionary();

    // Failures of the running link cancel the session (a stream receive time-out excepted).
    void superSocketDgramSendFailedWithError(TBSuperSocket& superSocket, const TBError& error) override;
    void superSocketStreamSendFailedWithError(TBSuperSocket& superSocket, const TBError& error) override;
    void superSocketDgramRecvFailedWithError(TBSuperSocket& superSocket, const TBError& error) override;
    void superSocketStreamRecvFailedWithError(TBSuperSocket& superSocket, const TBError& error) override;

protected:
    // Steps, on the bootstrap thread; each answers true on success.
    // Base: false (only sessions that connect themselves override it).
    virtual bool connect(TBError* error);
    // Base: true.
    virtual bool setTransportOptions(TBError* error);
    // The version check and the ping-pong.
    virtual bool validateVersion(TBError* error);
    // Base: true.
    virtual bool pair(TBError* error);
    // Base: false.
    virtual bool setup(TBError* error);
    virtual void superSocketWillStart() {}

    void setStreamSocket(std::shared_ptr<TBSocket> socket);
    void setDgramSocket(std::shared_ptr<TBSocket> socket);
    // A socket a step is still working with (a connect attempt, a listener): cancel closes it too.
    // False, with the socket closed, when the session is cancelled already.
    bool watchSocket(const std::shared_ptr<TBSocket>& socket);
    void unwatchSocket(const std::shared_ptr<TBSocket>& socket);
    // The bootstrap thread was told to stop.
    bool bootstrapCancelled() const { return _threadCancelled.load(); }
    // Waits up to `seconds` of pf::clock, cut short by cancel; false when cut short.
    bool pause(double seconds);

    // Reports posted to the main queue (the delegate is looked up when they run).
    void postToDelegate(std::function<void(TBSessionDelegate&, const std::shared_ptr<TBSession>&)> report);
    // Sent at once on the calling thread.
    void sendToDelegate(const std::function<void(TBSessionDelegate&, const std::shared_ptr<TBSession>&)>& report);

private:
    static void bootstrapThread_(std::shared_ptr<TBSession> session);
    bool autoreleasedBootstrapThread_();
    bool pingPongValidatePeerInfoDictionary_(const pf::Value& peerInfo, TBError* error);
    bool handshake_(TBError* error);
    void closeSockets_();
    // Keeps the failed step's error, then cancels.
    void fail_(const TBError& error);
    void sessionWasCancelled_();
    // Runs on the main queue: tells the delegate and starts the super socket unless a cancel came
    // first.
    void deliverSuccess_(const std::shared_ptr<TBSuperSocket>& superSocket);

    const int64_t _role;
    mutable std::mutex _lock;  // sockets, delegate, completion, remote host, thread
    std::thread _bootstrapThread;
    bool _threadStarted = false;
    std::shared_ptr<TBSocket> _streamSocket;
    std::shared_ptr<TBSocket> _dgramSocket;
    std::vector<std::shared_ptr<TBSocket>> _watchedSockets;
    std::shared_ptr<TBSuperSocket> _superSocket;
    std::weak_ptr<TBSessionDelegate> _delegate;
    std::function<void(bool)> _completionBlock;
    std::shared_ptr<TBRemoteHost> _remoteHost;
    TBError _failure;

    // Orders cancel's marking against the success report; never held while closing.
    std::mutex _closedLock;
    mutable std::mutex _stateLock;
    TBSessionState _state = TBSessionZeroState;
    std::atomic<bool> _didBegun{false};
    std::atomic<bool> _cancelled{false};
    std::atomic<bool> _threadCancelled{false};
    std::atomic<bool> _cancelReported{false};
    std::atomic<bool> _paring{false};
    std::atomic<bool> _bootstrapping{false};
    std::atomic<double> _receiveTimeout{kTBSessionReceiveTimeout};
    // Set on the main thread when the success report went out; the completion reads it.
    std::atomic<bool> _succeeded{false};
    pf::Semaphore _pauseSemaphore{0};
};
