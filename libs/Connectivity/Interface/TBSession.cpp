/*
 * Runs one attempt to link with a desktop. detachBootstapThread starts a thread that holds a
 * shared reference to the session and walks the steps in a fixed order: connect, transport
 * options, version check with ping-pong, pairing, set-up, handshake. A failed step stores its
 * error through fail_ and cancels. On success the two sockets are wrapped into a super socket, and
 * deliverSuccess_ is posted to the main queue ahead of the completion, which reads _succeeded and
 * _cancelled. _lock guards sockets, delegate, completion, remote host and failure, _stateLock
 * guards the state, and _closedLock orders cancel's marking against the success report.
 */
#include "Connectivity/Interface/TBSession.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "Connectivity/API/Internal/TBConnectivityIdentity.h"
#include "Connectivity/API/Internal/TBRemoteHost.h"
#include "Connectivity/Interface/TBBootstrapPhrases.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBDevice.h"
#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBStepWatch.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

// The build's date and time as the desktop reads them, "Dec  9 2024" and "13:05:59": those of the
// sources (the last commit), not of the clock, so that two builds of the same sources are the same.
// Written by the build (cmake/BuildDate.cmake).
extern "C" const char vx_build_date[];
extern "C" const char vx_build_time[];

// Names a state for logs; any value outside the seven constants falls to the default case.
std::string TBSessionStateString(TBSessionState state) {
    switch (state) {
        case TBSessionZeroState: return "TBSessionZeroState";
        case TBSessionResovingState: return "TBSessionResovingState";
        case TBSessionConnectingState: return "TBSessionConnectingState";
        case TBSessionPairingState: return "TBSessionPairingState";
        case TBSessionSettingUpState: return "TBSessionSettingUpState";
        case TBSessionCancelledState: return "TBSessionCancelledState";
        case TBSessionEstablishedState: return "TBSessionEstablishedState";
        default: {
            char text[48];
            // The value is cast to int before formatting; for example, state 9 gives
            // "UnknownState:9".
            std::snprintf(text, sizeof text, "UnknownState:%d", static_cast<int>(state));
            return text;
        }
    }
}

namespace {

// Lets description() print a session that has no socket yet as "(null)" rather than dereferencing
// null.
std::string shortDescriptionOf(const std::shared_ptr<TBSocket>& socket) {
    return socket ? socket->shortDescription() : std::string("(null)");
}

// The peer speaks exactly this side's protocol version.
bool isSameVersion(const pf::Value& peerInfo) {
    // The version counts as equal whether it was decoded as an integer or as a real; a missing key
    // or any other type counts as a different version.
    const pf::Value& version = peerInfo.get(TBConnectivityVersionKey);
    if (version.isInteger()) return version.asInteger() == kTBConnectivityProtocolVersion;
    if (version.isReal()) return version.asReal() == static_cast<double>(kTBConnectivityProtocolVersion);
    return false;
}

// A failed receive gives a null message, which becomes an empty value here, so the ping reader
// gets a value rather than a null pointer.
pf::Value receivedPropertyList(const std::shared_ptr<TBReadData>& message) {
    return message ? message->propertyList() : pf::Value();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle

TBSession::TBSession(int64_t role) : _role(role) {}

TBSession::~TBSession() {
    // Both flags are set before closing, so anything still checking them sees a cancelled session;
    // unlike cancel(), the destructor makes no delegate report.
    _cancelled.store(true);
    _threadCancelled.store(true);
    closeSockets_();
    if (_bootstrapThread.joinable()) {
        // The thread holds the session while it runs, so the last reference goes either on the
        // thread itself or after its work is done.
        if (_bootstrapThread.get_id() == std::this_thread::get_id()) {
            // A std::thread cannot join itself (join would throw), so when the last reference
            // drops on the bootstrap thread it is detached instead.
            _bootstrapThread.detach();
        } else {
            _bootstrapThread.join();
        }
    }
}

bool TBSession::begin() {
    // exchange returns the previous value, so only the first caller sees false; concurrent callers
    // cannot both get true.
    if (_didBegun.exchange(true)) {
        TBLogError(TB_FUNC, "Session is already begun");
        return false;
    }
    return true;
}

void TBSession::detachBootstapThread() {
    // _threadStarted is read and written under _lock, so two callers cannot both create a thread.
    std::lock_guard<std::mutex> guard(_lock);
    if (_threadStarted) {
        TBLogError(TB_FUNC, "_bootstrapThread was already started!");
        return;
    }
    _threadStarted = true;
    // Set before the thread exists, so isBootstrapping() is already true when this returns;
    // bootstrapThread_ clears it.
    _bootstrapping.store(true);
    // The thread receives a shared_ptr copy, which keeps the session alive until bootstrapThread_
    // hands it to the main queue. shared_from_this requires the session to be owned by a
    // std::shared_ptr already.
    _bootstrapThread = std::thread(&TBSession::bootstrapThread_, shared_from_this());
}

void TBSession::cancel() {
    {
        // Marking under _closedLock orders this cancel against deliverSuccess_. Either the success
        // report sees _cancelled and gives up, or it has set _succeeded first and the completion
        // still sees _cancelled and answers false.
        std::lock_guard<std::mutex> closing(_closedLock);
        _cancelled.store(true);
        // _threadCancelled is the flag that bootstrapCancelled() and pause() read.
        _threadCancelled.store(true);
    }
    // Wakes a bootstrap thread blocked in pause(), so it returns false at once instead of waiting
    // out its seconds.
    _pauseSemaphore.signal();
    // Closed outside the lock: closing the link stops its threads, and one of them may be on its
    // way into this very operation (a send failing while the receive thread cancels). Closing
    // twice is harmless, so concurrent cancels each close and none waits for another.
    closeSockets_();
    // Passed through setState's rules: after Established it does not lower the state.
    setState(TBSessionCancelledState);
    // Reports at most once, however many cancels and fail_ calls arrive.
    sessionWasCancelled_();
}

void TBSession::closeSockets_() {
    // The pointers are copied under _lock and closed after it is released, so no close runs while
    // _lock is held. cancel() is also reached from the super socket's failure handlers below.
    std::shared_ptr<TBSuperSocket> superSocket;
    std::shared_ptr<TBSocket> stream;
    std::shared_ptr<TBSocket> second;
    std::vector<std::shared_ptr<TBSocket>> watched;
    {
        std::lock_guard<std::mutex> guard(_lock);
        superSocket = _superSocket;
        stream = _streamSocket;
        second = _dgramSocket;
        watched = _watchedSockets;
    }
    if (superSocket) superSocket->close();
    if (stream) stream->close();
    if (second) second->close();
    // Watched sockets stay in the list after closing; only unwatchSocket removes them.
    for (const auto& socket : watched) socket->close();
}

void TBSession::sessionWasCancelled_() {
    // exchange lets exactly one caller through to post the report.
    if (_cancelReported.exchange(true)) return;
    // A weak lock yields null when no shared owner remains, and then nothing is posted, instead of
    // shared_from_this failing.
    auto self = weak_from_this().lock();
    if (!self) return;
    // The closure keeps the session alive until it runs; the delegate is looked up on the main
    // thread at that time.
    pf::postToMain([self] {
        if (auto delegate = self->delegate()) delegate->sessionWasCancelled(self);
    });
}

// ---------------------------------------------------------------------------------------------
// Properties

bool TBSession::idle() const {
    // Without a super socket (before the bootstrap ends, or after it failed) the session is
    // reported as not idle.
    auto link = superSocket();
    return link ? link->idle() : false;
}

void TBSession::setIdle(bool idle) {
    if (auto link = superSocket()) link->setIdle(idle);
}

std::shared_ptr<TBSessionDelegate> TBSession::delegate() const {
    std::lock_guard<std::mutex> guard(_lock);
    // The delegate is held weakly; once it is gone this returns null, and every report checks for
    // that.
    return _delegate.lock();
}

void TBSession::setDelegate(std::weak_ptr<TBSessionDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_lock);
    _delegate = std::move(delegate);
}

TBSessionState TBSession::state() const {
    std::lock_guard<std::mutex> guard(_stateLock);
    return _state;
}

void TBSession::setState(TBSessionState state) {
    {
        std::lock_guard<std::mutex> guard(_stateLock);
        // Setting the current state again sends no report.
        if (state == _state) return;
        // Asserts on a backwards move unless it goes to Cancelled; for example, Pairing (3) to
        // Connecting (2) trips it.
        if (!(_state < state || state == TBSessionCancelledState)) {
            TBAssertionFailed("_state < state || state == TBSessionCancelledState", TB_FUNC, __FILE__, __LINE__,
                              "going from %s to %s, invalid progress", TBSessionStateString(_state).c_str(),
                              TBSessionStateString(state).c_str());
        }
        // A lower state is dropped even when it is Cancelled. From Established (6), a cancel (5)
        // passes the assertion above but leaves the state at 6.
        if (state < _state) return;
        // Once cancelled a session never moves on: a step that finishes after the cancel must not
        // make it look established.
        if (state != TBSessionCancelledState && _cancelled.load()) return;
        _state = state;
    }
    // Sent synchronously on the calling thread after _stateLock is released, so the delegate may
    // call state() from the report.
    if (auto self = weak_from_this().lock()) {
        sendToDelegate([state](TBSessionDelegate& delegate, const std::shared_ptr<TBSession>& session) {
            delegate.sessionStateDidChange(session, state);
        });
    }
}

// Each accessor returns a copy of the pointer taken under _lock, so the caller may keep using it
// after another thread replaces or clears the field.
std::shared_ptr<TBSuperSocket> TBSession::superSocket() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _superSocket;
}

std::shared_ptr<TBSocket> TBSession::streamSocket() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _streamSocket;
}

std::shared_ptr<TBSocket> TBSession::dgramSocket() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _dgramSocket;
}

void TBSession::setCompletionBlock(std::function<void(bool)> completion) {
    std::lock_guard<std::mutex> guard(_lock);
    // bootstrapThread_ moves the block out once, so a block set after the thread has finished is
    // never called.
    _completionBlock = std::move(completion);
}

std::shared_ptr<TBRemoteHost> TBSession::remoteHost() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _remoteHost;
}

void TBSession::setRemoteHost(std::shared_ptr<TBRemoteHost> remoteHost) {
    std::lock_guard<std::mutex> guard(_lock);
    _remoteHost = std::move(remoteHost);
}

TBError TBSession::failureError() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _failure;
}

void TBSession::fail_(const TBError& error) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Stored before cancel(), so failureError() already holds this error when
        // sessionWasCancelled and the completion run. A later fail_ overwrites it.
        _failure = error;
    }
    cancel();
}

// A socket stored after cancel() has closed the others is closed at once, so that a step finishing
// late cannot leave a connection open.
void TBSession::setStreamSocket(std::shared_ptr<TBSocket> socket) {
    std::unique_lock<std::mutex> guard(_lock);
    _streamSocket = socket;
    guard.unlock();
    // The store comes before the _cancelled check. If cancel's closeSockets_ ran before the store,
    // this close catches the socket; if it ran after, cancel's own copy closes it.
    if (socket && _cancelled.load()) socket->close();
}

void TBSession::setDgramSocket(std::shared_ptr<TBSocket> socket) {
    std::unique_lock<std::mutex> guard(_lock);
    _dgramSocket = socket;
    guard.unlock();
    // Same ordering as setStreamSocket.
    if (socket && _cancelled.load()) socket->close();
}

bool TBSession::watchSocket(const std::shared_ptr<TBSocket>& socket) {
    // A null socket is refused without being recorded.
    if (!socket) return false;
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Recorded before the _cancelled check, with the same ordering as setStreamSocket. When
        // the session is already cancelled, the socket is closed but stays in the list.
        _watchedSockets.push_back(socket);
    }
    if (_cancelled.load()) {
        socket->close();
        return false;
    }
    return true;
}

void TBSession::unwatchSocket(const std::shared_ptr<TBSocket>& socket) {
    std::lock_guard<std::mutex> guard(_lock);
    // std::erase removes every equal entry, so a socket watched twice is gone after one unwatch.
    std::erase(_watchedSockets, socket);
}

bool TBSession::pause(double seconds) {
    // A cancelled session does not wait at all.
    if (_threadCancelled.load()) return false;
    // Only cancel() signals _pauseSemaphore, so the wait ends either after `seconds` or at a
    // cancel. The flag, not the wait, decides the answer.
    _pauseSemaphore.wait(seconds);
    return !_threadCancelled.load();
}

std::string TBSession::description() const {
    char address[32];
    // The object's address tells sessions apart in the log.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<") + className() + ":" + address + " " + shortDescriptionOf(streamSocket()) + " " +
           shortDescriptionOf(dgramSocket()) + ">";
}

// ---------------------------------------------------------------------------------------------
// Reports

void TBSession::postToDelegate(std::function<void(TBSessionDelegate&, const std::shared_ptr<TBSession>&)> report) {
    // Holds a strong reference so the session is alive when the report runs on the main thread;
    // the delegate is looked up at that time, not now.
    auto self = shared_from_this();
    pf::postToMain([self, report = std::move(report)] {
        if (auto delegate = self->delegate()) report(*delegate, self);
    });
}

void TBSession::sendToDelegate(const std::function<void(TBSessionDelegate&, const std::shared_ptr<TBSession>&)>& report) {
    // Unlike postToDelegate this takes a weak lock, so with no shared owner the report is silently
    // dropped.
    auto self = weak_from_this().lock();
    if (!self) return;
    if (auto delegate = self->delegate()) report(*delegate, self);
}

// ---------------------------------------------------------------------------------------------
// The info dictionary

pf::Value TBSession::infoDictionary() {
    // The static local is built once, on the first call, and the language makes that
    // initialization thread-safe. Later changes to the application's info are not seen.
    static const pf::Value info = [] {
        auto facts = pf::appInfo();
        pf::Value dictionary = facts ? facts->infoDictionary : pf::Value();
        if (!dictionary.isDictionary()) {
            TBLogError(TB_FUNC, "infoDictionary is nil. weird unless is a test binary");
            // An empty dictionary stands in, so the connectivity keys below can still be added.
            dictionary = pf::Value::dictionary();
        }
        // The identity check on the desktop reads it; it must name this very application.
        if (facts && !facts->bundleIdentifier.empty()) dictionary.set("CFBundleIdentifier", facts->bundleIdentifier);
        // These keys are set after the application's own dictionary is copied, so they replace any
        // entries of the same name.
        dictionary.set(TBConnectivityVersionKey, kTBConnectivityProtocolVersion);
        dictionary.set(TBBinaryDateKey, vx_build_date);
        dictionary.set(TBBinaryTimeKey, vx_build_time);
        // The host name and the platform are optional; when one is missing its key is left out.
        if (auto host = TBHostName()) dictionary.set(TBHostNameKey, *host);
        if (auto platform = TBDevice::sharedDevice()->platformString()) {
            dictionary.set(TBDevicePlatformStringKey, *platform);
        }
        return dictionary;
    }();
    return info;
}

// ---------------------------------------------------------------------------------------------
// Steps

bool TBSession::connect(TBError* error) { return false; }

bool TBSession::setTransportOptions(TBError* error) { return true; }

bool TBSession::pair(TBError* error) { return true; }

// With this base the bootstrap always fails at set-up, so a session has to override it to ever
// link.
bool TBSession::setup(TBError* error) { return false; }

bool TBSession::validateVersion(TBError* error) {
    // The caller must pass an error slot.
    TBAssert(error != nullptr, "err cannot be nil");
    auto stream = streamSocket();
    if (!stream) {
        // Without a stream socket nothing can be exchanged, so the step fails with a socket-domain
        // invalid-descriptor error.
        TBSetError(error, TBSocket::errorWithCode(kTBSocketInvalidDescriptorErrorCode, "invalid descriptor"));
        return false;
    }
    TBError failure;
    // Both roles send their info before they receive, so the exchange does not depend on which
    // side speaks first.
    if (!stream->sendMessage(TBWriteData::writeDataWithPropertyList(infoDictionary()), &failure)) {
        TBLogError(TB_FUNC, "send versionData err: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    // receiveTimeout() bounds the wait for the whole message.
    auto message = stream->recvMessageWithError(&failure, receiveTimeout());
    if (!message) {
        TBLogError(TB_FUNC, "recv versionData err: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    pf::Value peerInfo = message->propertyList();
    int64_t version = 0;
    // TBSessionReadRemoteInfo fills in the peer's version; on false it has set the error itself.
    if (!TBSessionReadRemoteInfo(peerInfo, &version, error)) return false;

    // Name and info are recorded before the legacy and identity checks, so a failure report can
    // still show which host it was.
    if (auto host = remoteHost()) {
        host->setName(peerInfo.get(TBHostNameKey).string());
        host->setInfoDictionary(peerInfo);
    }
    // A version at or below kTBConnectivityLegacyVersionMax is refused with the legacy code before
    // the identity check and without a ping-pong.
    if (version <= kTBConnectivityLegacyVersionMax) {
        TBLogError(TB_FUNC, "Version Missmatch: Legacy behaviour");
        TBSetError(error, TBSessionError(TBSessionVersionMissmatchLegacyErrorCode, "Connectivity version missmatch (legacy)"));
        return false;
    }
    if (!TBConnectivityIdentity::sharedIdentity()->validateRemotePeerInfoPlist(peerInfo)) {
        TBSetError(error, TBSessionError(TBSessionIdentityMissmatchErrorCode, "Invalid info.plist identity"));
        return false;
    }
    // A newer but different version still reaches the ping-pong, which lets both ends agree on the
    // mismatch before either fails.
    return pingPongValidatePeerInfoDictionary_(peerInfo, error);
}

bool TBSession::pingPongValidatePeerInfoDictionary_(const pf::Value& peerInfo, TBError* error) {
    // The server sends {sameVersion: its verdict}, the client checks it against its own verdict
    // and echoes it unchanged, and the server compares the echo and sends the done command. Then
    // either side fails if the versions differ.
    const bool sameVersion = isSameVersion(peerInfo);
    auto stream = streamSocket();
    if (!stream) return false;
    TBError failure;

    if (_role == TBPeerRoleClient) {
        TBLog(TB_FUNC, "TBPeerRoleClient | sameVersion:%d", sameVersion ? 1 : 0);
        pf::Value ping = receivedPropertyList(stream->recvMessageWithError(&failure, receiveTimeout()));
        bool serverHasSame = false;
        if (!TBSessionReadServerPing(ping, &serverHasSame, error)) return false;
        // For example, the client finds the versions equal but the server sent false: the two
        // verdicts disagree, so the client stops without echoing.
        if (serverHasSame != sameVersion) {
            TBLogError(TB_FUNC, "client's SameVersion != serverHasSame");
            TBSetError(error, TBSessionError(kTBSessionSameVersionMismatchErrorCode,
                                             "sanity check failed (sameVersion != serverHasSame)"));
            return false;
        }
        // The ping is echoed exactly as received, so the server compares against the very
        // dictionary it sent.
        if (!stream->sendMessage(TBWriteData::writeDataWithPropertyList(ping), &failure)) {
            TBLogError(TB_FUNC, "failed to send clientPong");
            TBSetError(error, failure);
            return false;
        }
        auto doneMessage = stream->recvMessageWithError(&failure, receiveTimeout());
        // When the server reported different versions, a failed done receive is not an error here;
        // the mismatch error below takes its place.
        if (!doneMessage && serverHasSame) {
            TBLogError(TB_FUNC, "serverHasSame but recv DONE cmd failed");
            TBSetError(error, failure);
            return false;
        }
        // The mismatch is reported only after the echo and the done receive, so the server
        // completes its own sequence too.
        if (!serverHasSame) {
            TBSetError(error, TBSessionError(TBSessionVersionMissmatchErrorCode, "Invalid Server Connectivity Version"));
            return false;
        }
        // Reached only with serverHasSame true, so doneMessage is non-null here.
        return TBSessionCheckVersionDone(doneMessage->propertyList(), error);
    }

    if (_role == TBPeerRoleServer) {
        pf::Value ping = pf::Value::dictionary();
        ping.set(TBConnectivitySameVersionKey, sameVersion);
        if (!stream->sendMessage(TBWriteData::writeDataWithPropertyList(ping), &failure)) {
            TBLogError(TB_FUNC, "failed to send msg0:%s", failure.description().c_str());
            TBSetError(error, failure);
            return false;
        }
        auto pongMessage = stream->recvMessageWithError(&failure, receiveTimeout());
        if (!pongMessage) {
            TBLogError(TB_FUNC, "failed to send clientPong");
            // This failure and the mismatched echo below both hand back an empty TBError, so
            // failureError() is empty for them.
            TBSetError(error, TBError());
            return false;
        }
        // The echo must equal the ping as a whole property list.
        if (pongMessage->propertyList() != ping) {
            TBLogError(TB_FUNC, "pongDict != serverPing");
            TBSetError(error, TBError());
            return false;
        }
        // The done command goes out whatever the verdict, before the mismatch check below.
        if (!stream->sendMessage(TBWriteData::writeDataWithPropertyList(pf::Value(TBConnectivityVersionDoneCommand)),
                                 &failure)) {
            TBLogError(TB_FUNC, "failed to send serverDone");
            TBSetError(error, failure);
            return false;
        }
        if (!sameVersion) {
            TBSetError(error, TBSessionError(TBSessionVersionMissmatchErrorCode, "Invalid Client Connectivity Version"));
            return false;
        }
        return true;
    }

    // The role is neither client nor server.
    TBLogError(TB_FUNC, "No role set, bail out");
    TBSetError(error, TBError());
    return false;
}

bool TBSession::handshake_(TBError* error) {
    auto stream = streamSocket();
    if (!stream) return false;
    TBError failure;
    // The phrase goes out as a string property list, and TBSessionCheckHandshakeReply judges the
    // reply and sets the error.
    if (!stream->sendMessage(TBWriteData::writeDataWithPropertyList(pf::Value(std::string(kTBHandshakePhrase))),
                             &failure)) {
        TBLogError(TB_FUNC, "streamSocket send `hello` failed: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    auto reply = stream->recvMessageWithError(&failure, receiveTimeout());
    if (!reply) {
        TBLogError(TB_FUNC, "streamSocket recv `hello` failed: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    return TBSessionCheckHandshakeReply(reply->propertyList(), error);
}

// ---------------------------------------------------------------------------------------------
// The bootstrap thread

void TBSession::bootstrapThread_(std::shared_ptr<TBSession> session) {
    bool result = false;
    try {
        // Any exception escaping the steps turns into a cancel and a false result, so the
        // completion still runs.
        result = session->autoreleasedBootstrapThread_();
    } catch (const std::exception& exception) {
        TBLogError(TB_FUNC, "Session bootstrapping exception:%s", exception.what());
        session->cancel();
        result = false;
    } catch (...) {
        TBLogError(TB_FUNC, "Session bootstrapping exception:%s", "unknown");
        session->cancel();
        result = false;
    }
    // Cleared before the completion is posted, so isBootstrapping() is false by the time the
    // completion runs.
    session->_bootstrapping.store(false);
    std::function<void(bool)> completion;
    {
        std::lock_guard<std::mutex> guard(session->_lock);
        // Moved out and cleared under _lock, so the block is called at most once.
        completion = std::move(session->_completionBlock);
        session->_completionBlock = nullptr;
    }
    // Posted behind the success report, which decides whether success still stands: a session
    // that lost the election there, or was cancelled since, is no link and completes with NO. The
    // thread's own reference goes with it, so the session never dies on this thread after its
    // work is done.
    pf::postToMain([session = std::move(session), completion = std::move(completion), result] {
        // For example, when the steps succeed but a cancel lands before deliverSuccess_ runs,
        // _succeeded stays false and the completion gets false. A cancel after deliverSuccess_ but
        // before this runs gives false through _cancelled.
        if (completion) completion(result && session->_succeeded.load() && !session->_cancelled.load());
    });
}

bool TBSession::autoreleasedBootstrapThread_() {
    pf::setCurrentThreadName(className());
    // Cancellation is checked between steps; a step blocked on a socket is woken when cancel()
    // closes it.
    if (bootstrapCancelled()) return false;

    // A fresh host for every bootstrap, which validateVersion then fills in.
    setRemoteHost(std::make_shared<TBRemoteHost>());

    // Every step waits on the desktop: one that takes long is named in the log while it waits.
    const std::string who = std::string(className()) + " bootstrap: ";
    TBStepWatch watch(who + "connect", kTBSessionBootstrapStepBound);
    // A session that already has a stream socket skips connect and its reports. Its state then
    // goes from Zero straight to Pairing.
    if (!streamSocket()) {
        setState(TBSessionConnectingState);
        postToDelegate([](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) { d.sessionWillConnect(s); });
        TBError error;
        if (!connect(&error)) {
            postToDelegate([error](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) {
                d.sessionDidFailToConnect(s, error);
            });
            // The failure report is posted before fail_ posts sessionWasCancelled, so the delegate
            // hears the failure first.
            fail_(error);
            return false;
        }
        postToDelegate([](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) { d.sessionDidConnect(s); });
    }

    if (bootstrapCancelled()) return false;
    {
        TBError error;
        // No delegate report exists for this step; only the log and failureError() carry its
        // error.
        if (!setTransportOptions(&error)) {
            TBLogError(TB_FUNC, "failed setTransportOptions: %s", error.description().c_str());
            fail_(error);
            return false;
        }
    }

    if (bootstrapCancelled()) return false;
    watch.next(who + "version check");
    postToDelegate([](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) { d.sessionWillValidateRemoteHost(s); });
    {
        TBError error;
        if (!validateVersion(&error)) {
            // Only session-domain errors with one of the three codes get the validation-failure
            // report; other failures, such as a socket error, just fail the session.
            int64_t code = error && error.domain() == kTBSessionErrorDomain ? error.code() : 0;
            const char* name = code == TBSessionVersionMissmatchLegacyErrorCode ? "TBSessionVersionMissmatchLegacyErrorCode"
                               : code == TBSessionVersionMissmatchErrorCode     ? "TBSessionVersionMissmatchErrorCode"
                               : code == TBSessionIdentityMissmatchErrorCode    ? "TBSessionIdentityMissmatchErrorCode"
                                                                                : nullptr;
            if (name) {
                TBLogError(TB_FUNC, "!!!!");
                TBLogError(TB_FUNC, "!!!! Connectivity version missmatch:");
                TBLogError(TB_FUNC, "!!!! [ %s ]", name);
                TBLogError(TB_FUNC, "!!!!");
                auto host = remoteHost();
                postToDelegate([host, error](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) {
                    d.sessionDidFailToValidateRemoteHost(s, host, error);
                });
            }
            fail_(error);
            return false;
        }
        auto host = remoteHost();
        postToDelegate([host](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) {
            d.sessionDidValidateRemoteHost(s, host);
        });
    }

    if (bootstrapCancelled()) return false;
    watch.next(who + "pairing");
    setState(TBSessionPairingState);
    // Set after the Pairing state and cleared only on success, so a failed pairing leaves
    // isParing() true.
    _paring.store(true);
    postToDelegate([](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) { d.sessionWillPair(s); });
    {
        TBError error;
        if (!pair(&error)) {
            postToDelegate([error](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) {
                d.sessionDidFailToPair(s, error);
            });
            fail_(error);
            return false;
        }
    }
    _paring.store(false);
    postToDelegate([](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) { d.sessionDidPair(s); });
    if (bootstrapCancelled()) return false;

    watch.next(who + "set-up");
    setState(TBSessionSettingUpState);
    postToDelegate([](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) { d.sessionWillSetup(s); });
    {
        TBError error;
        if (!setup(&error)) {
            postToDelegate([error](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) {
                d.sessionDidFailToSetup(s, error);
            });
            fail_(error);
            return false;
        }
    }
    postToDelegate([](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) { d.sessionDidSetup(s); });
    watch.next(who + "handshake");
    {
        TBError error;
        // The handshake has no delegate report; its failure is only logged and stored.
        if (!handshake_(&error)) {
            TBLogError(TB_FUNC, "handshake failed");
            fail_(error);
            return false;
        }
    }

    if (bootstrapCancelled()) return false;
    watch.next(who + "link start");
    auto stream = streamSocket();
    auto second = dgramSocket();
    // A failed or missing traffic class is only logged and does not stop the link.
    if (!stream || !stream->setTrafficClass(kTBSessionTrafficClass)) {
        TBLogError(TB_FUNC, "failed to set Traffic Class for _streamSocket");
    }
    if (!second || !second->setTrafficClass(kTBSessionTrafficClass)) {
        TBLogError(TB_FUNC, "failed to set Traffic Class for _dgramSocket");
    }

    // A missing dgram socket is passed on as null; the super socket decides what that means.
    auto link = TBSuperSocket::superSocketWithStreamSocket(stream, second, _role);
    if (!link) {
        TBLogError(TB_FUNC, "_superSocket is nil");
        cancel();
        return false;
    }
    // The session becomes the link's delegate, so the failure handlers below cancel it when the
    // running link fails.
    link->setDelegate(std::static_pointer_cast<TBSuperSocketDelegate>(shared_from_this()));
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Stored under _lock so that closeSockets_ finds and closes it.
        _superSocket = link;
    }
    // A cancel that ran before the store missed this link, so it is closed here.
    if (_cancelled.load()) link->close();

    if (bootstrapCancelled()) return false;

    superSocketWillStart();
    auto self = shared_from_this();
    // Posted before bootstrapThread_ posts the completion, so the completion's check of _succeeded
    // runs after this success report.
    pf::postToMain([self, link] { self->deliverSuccess_(link); });
    // If a cancel has already happened, setState leaves the state as it is.
    setState(TBSessionEstablishedState);
    return true;
}

void TBSession::deliverSuccess_(const std::shared_ptr<TBSuperSocket>& link) {
    {
        std::lock_guard<std::mutex> closing(_closedLock);
        // Under the same lock as cancel's marking: a cancel that got here first means no success
        // report, no start and a false completion.
        if (_cancelled.load()) return;
        _succeeded.store(true);
    }
    auto self = shared_from_this();
    // The delegate hears of success before the link starts.
    if (auto delegate = this->delegate()) delegate->sessionDidSucceed(self);
    // The link starts only here, on the main thread.
    link->start();
}

// ---------------------------------------------------------------------------------------------
// Failures of the running link

void TBSession::superSocketDgramSendFailedWithError(TBSuperSocket&, const TBError& error) {
    // Any failure of the running link other than a stream receive time-out ends the session,
    // through the same cancel() as any other caller.
    TBLogError(TB_FUNC, "Cancelling session because of dgram send err: %s", error.description().c_str());
    cancel();
}

void TBSession::superSocketStreamSendFailedWithError(TBSuperSocket&, const TBError& error) {
    TBLogError(TB_FUNC, "Cancelling session because of stream send err: %s", error.description().c_str());
    cancel();
}

void TBSession::superSocketDgramRecvFailedWithError(TBSuperSocket&, const TBError& error) {
    TBLogError(TB_FUNC, "Cancelling session because of dgram recv err: %s", error.description().c_str());
    cancel();
}

void TBSession::superSocketStreamRecvFailedWithError(TBSuperSocket&, const TBError& error) {
    // A quiet stream times out now and then; the keep-alive judges whether the link is dead.
    if (error.domain() == "TBSocket" && error.code() == kTBSocketTimedOutErrorCode) return;
    TBLogError(TB_FUNC, "Cancelling session because of stream recv err: %s", error.description().c_str());
    cancel();
}
