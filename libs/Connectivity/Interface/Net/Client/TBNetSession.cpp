/*
 * Carries a Wi-Fi session from a stream socket to a paired link. TBNetSession pairs by exchanging
 * a hello and then a decision with the peer, and then opens a datagram socket whose port each side
 * tells the other. TBNetClientSession first resolves a Bonjour service through its delegate
 * callbacks, then connects in rounds over the resolved addresses, asking the service again between
 * rounds so that a desktop back on another port is reached; _resolved, _connecting and
 * _refreshTimeout are shared between those callbacks and the connecting loop.
 * TBNetClientManualSession skips resolution and connects to one given address.
 */
#include "Connectivity/Interface/Net/Client/TBNetSession.h"

#include <algorithm>

#include "Connectivity/API/Internal/TBAccessControl.h"
#include "Connectivity/API/Internal/TBRemoteHost.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

std::string addressText(const TBSockaddr& address) {
    // Text for log lines; "(null)" when the address cannot be turned into a string.
    return TBStringFromSockaddr(address.address(), address.length).value_or("(null)");
}

pf::Value decisionDictionary(bool accepted) {
    pf::Value decision = pf::Value::dictionary();
    decision.set(TBNetSessionResultKey, accepted ? TBNetSessionSuccessResult : TBNetSessionFailureResult);
    return decision;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBNetSession

TBNetSession::TBNetSession(int64_t role, int64_t protocol) : TBSession(role), _protocol(protocol) {}

// The base options come first; keep-alive is then switched off, and a missing stream counts as a
// failure.
bool TBNetSession::setTransportOptions(TBError* error) {
    TBSession::setTransportOptions(error);
    auto stream = streamSocket();
    TBError failure;
    if (!stream || !stream->setKeepAlive(false, kTBNetSessionKeepAliveOffSeconds, &failure)) {
        TBLogError(TB_FUNC, "failed to set keepAlive: %s", failure.description().c_str());
        TBSetError(error, TBError());
        return false;
    }
    return true;
}

pf::Value TBNetSession::pairHelloDictionary() const {
    pf::Value hello = pf::Value::dictionary();
    hello.set(TBNetSessionCommandKey, TBNetSessionHelloCommand);
    // The name is left out when the host name is unknown.
    if (auto name = TBHostName()) hello.set(TBNetSessionNameKey, *name);
    return hello;
}

std::optional<std::string> TBNetSession::secretToShow() const {
    return TBAccessControl::sharedAccessControl()->remoteHostSecret();
}

bool TBNetSession::shouldPairToRemoteHost(const std::shared_ptr<TBRemoteHost>& remoteHost) {
    auto stream = streamSocket();
    TBError failure;
    // Pairing goes on when the stream becomes readable within pairingDecisionTimeout(); a missing
    // stream, an error or the time-out refuses and is logged.
    if (stream && stream->selectReadWithTimeout(pairingDecisionTimeout(), &failure)) return true;
    TBLogError(TB_FUNC, "select read err: %s", failure.description().c_str());
    return false;
}

// Both roles follow the same order: send own hello, read the peer's hello, send own decision, read
// the peer's decision. A side that refuses still sends its decision before failing, so the peer
// learns of it; pairing succeeds only when both sides accept, and a client then keeps the secret
// the desktop sent.
bool TBNetSession::pair(TBError* error) {
    auto stream = streamSocket();
    if (!stream) return false;
    auto accessControl = TBAccessControl::sharedAccessControl();
    const bool client = role() == TBPeerRoleClient;

    pf::Value hello = pairHelloDictionary();
    if (client) {
        // Only the client offers a stored secret, which lets the server accept it without asking.
        if (auto secret = secretToShow()) hello.set(TBSessionSecretKey, *secret);
    }
    TBError failure;
    if (!stream->sendMessage(TBWriteData::writeDataWithPropertyList(hello), &failure)) {
        TBLogError(TB_FUNC, "send helloData err: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }

    auto helloMessage = stream->recvMessageWithError(&failure, receiveTimeout());
    if (!helloMessage) {
        TBLogError(TB_FUNC, "helloRecvData is nil err:%s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    std::optional<std::string> peerName;
    std::optional<std::string> peerSecret;
    if (TBNetSessionReadHello(helloMessage->propertyList(), &peerName, &peerSecret) != TBNetHelloCheck::valid) {
        TBSetError(error, TBError());
        return false;
    }
    auto host = remoteHost();
    if (!host) {
        host = std::make_shared<TBRemoteHost>();
        setRemoteHost(host);
    }
    host->setName(peerName);

    bool accepted;
    // A server accepts without asking when the client's secret equals its own; any other case, a
    // missing secret included, goes to shouldPairToRemoteHost.
    if (!client && peerSecret && *peerSecret == accessControl->secret()) {
        accepted = true;
    } else {
        accepted = shouldPairToRemoteHost(host);
    }

    pf::Value decision = decisionDictionary(accepted);
    // Only an accepting server hands out its secret, so the client can show it next time.
    if (!client && accepted) decision.set(TBSessionSecretKey, accessControl->secret());
    if (!stream->sendMessage(TBWriteData::writeDataWithPropertyList(decision), &failure)) {
        TBLogError(TB_FUNC, "send finalResponse (%s) err: %s", TBSessionRedactedDescription(decision).c_str(),
                   failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    if (!accepted) {
        TBSetError(error, TBSessionError(kTBNetSessionPairingDeniedErrorCode, "pairing denied by delegate"));
        return false;
    }

    auto decisionMessage = stream->recvMessageWithError(&failure, pairingDecisionTimeout());
    if (!decisionMessage) {
        TBLogError(TB_FUNC, "recvDecisionData is nil, err: %s", failure.description().c_str());
        TBSetError(error, TBError());
        return false;
    }
    std::optional<std::string> secret;
    switch (TBNetSessionReadDecision(decisionMessage->propertyList(), &secret)) {
        case TBNetDecision::failure:
            TBLogError(TB_FUNC, "pairing refused by peer");
            // The delegate learns that this peer refused, together with the remote host named from
            // its hello.
            sendToDelegate([host](TBSessionDelegate& delegate, const std::shared_ptr<TBSession>& session) {
                delegate.sessionRemoteHostDeniedParing(session, host);
            });
            TBSetError(error, TBError());
            return false;
        case TBNetDecision::success:
            if (client) {
                if (secret) {
                    // Kept with the name the desktop gave in its hello: found again by that name, it
                    // is shown the secret.
                    accessControl->setRemoteHostSecret(secret, peerName);
                } else {
                    TBLogError(TB_FUNC, "the peer's decision holds no usable secret; keeping the stored one");
                }
            }
            return true;
        case TBNetDecision::other:
        case TBNetDecision::notDictionary:
            // An unreadable decision falls through to the generic failure below.
            break;
    }
    TBSetError(error, TBError());
    return false;
}

// Reads one message within the receive time-out and parses the peer's datagram port from it; the
// parser fills error itself when the reply is malformed.
std::optional<uint16_t> TBNetSession::receiveServerDramPort_(TBError* error) {
    auto stream = streamSocket();
    if (!stream) return std::nullopt;
    TBError failure;
    auto message = stream->recvMessageWithError(&failure, receiveTimeout());
    if (!message) {
        TBLogError(TB_FUNC, "recv serverPortData: %s", failure.description().c_str());
        TBSetError(error, failure);
        return std::nullopt;
    }
    uint16_t port = 0;
    if (!TBNetSessionReadPortReply(message->propertyList(), &port, error)) return std::nullopt;
    return port;
}

bool TBNetSession::setup(TBError* error) {
    auto stream = streamSocket();
    if (!stream) return false;
    // The datagram socket takes the stream's address family, so it reaches the same host over the
    // same protocol.
    auto dgram = TBSocket::dgramSocketWithDomain(stream->domain());
    if (!dgram) return false;
    dgram->setName("net-dgram-master");
    if (!watchSocket(dgram)) return false;

    bool ok = false;
    TBError failure;
    // A single pass with breaks gives one exit, so the socket is always unwatched and, on failure,
    // closed.
    do {
        // Port 0 lets the system pick a free port, which localPort then reads back to send to the
        // peer.
        if (!dgram->bindToLocalPort(0, &failure)) {
            TBLogError(TB_FUNC, "dgramSocket failed to bindToLocalPort:0");
            TBSetError(error, failure);
            break;
        }
        pf::Value port = pf::Value::dictionary();
        port.set(TBNetDgramPortKey, static_cast<int>(dgram->localPort()));
        if (!stream->sendMessage(TBWriteData::writeDataWithPropertyList(port), &failure)) {
            TBLogError(TB_FUNC, "streamSocket sendPacket failed: %s", failure.description().c_str());
            TBSetError(error, failure);
            break;
        }
        std::optional<uint16_t> serverPort = receiveServerDramPort_(error);
        if (!serverPort) {
            TBLogError(TB_FUNC, "Failed to receive server dgram port number");
            break;
        }
        if (!dgram->connectToSameHostOfSocket(stream, *serverPort, kTBSessionConnectTimeout, &failure)) {
            TBLogError(TB_FUNC, "Failed to connect dgramSocket to port: %d", static_cast<int>(*serverPort));
            TBSetError(error, failure);
            break;
        }
        ok = true;
    } while (false);

    unwatchSocket(dgram);
    if (!ok) {
        dgram->close();
        return false;
    }
    // Only a datagram socket whose setup finished is handed to the session.
    setDgramSocket(dgram);
    return true;
}

// ---------------------------------------------------------------------------------------------
// TBNetClientSession

TBNetClientSession::TBNetClientSession(std::shared_ptr<TBNetService> netService, int64_t protocol)
    : TBNetSession(TBPeerRoleClient, protocol), _netService(std::move(netService)) {}

// Stops a resolution still running so that it reports nothing once the session is gone.
TBNetClientSession::~TBNetClientSession() {
    if (_netService) _netService->stop();
}

bool TBNetClientSession::begin() {
    if (!TBNetSession::begin()) {
        TBLogError(TB_FUNC, "super -begin failed");
        return false;
    }
    if (!_netService) {
        TBLogError(TB_FUNC, "_netService is nil");
        return false;
    }
    // Aliasing pointer: it shares ownership with the session but points at its delegate part; the
    // service holds it weakly, so a session released elsewhere gets no more callbacks.
    std::shared_ptr<TBNetServiceDelegate> self(shared_from_this(), static_cast<TBNetServiceDelegate*>(this));
    _netService->setDelegate(self);
    _netService->resolveWithTimeout(kTBNetClientSessionResolveTimeout);
    return true;
}

void TBNetClientSession::cancel() {
    // The base cancel runs first, then the resolution is stopped so that no report follows.
    TBNetSession::cancel();
    if (_netService) _netService->stop();
}

void TBNetClientSession::netServiceWillResolve(TBNetService&) {
    // Refreshes after the first resolution report here too; for them the state is not moved back
    // to resolving.
    if (_resolved.load()) return;
    setState(TBSessionResovingState);
    willResolve();
}

void TBNetClientSession::netServiceDidResolveAddress(TBNetService&) {
    _netService->stop();
    // A resolution that lands after a cancel starts nothing.
    if (isCancelled()) return;
    // The first resolution reports didResolve and detaches the bootstrap thread once; later ones,
    // from refreshes, only log, since socketConnectToService_ reads the service's addresses at its
    // next round.
    if (_resolved.exchange(true)) {
        TBLog(TB_FUNC, "resolved again: %d addresses",
              static_cast<int>(TBNetServiceAddressesForProtocol(*_netService, protocol()).size()));
        return;
    }
    didResolve();
    detachBootstapThread();
}

void TBNetClientSession::netServiceDidNotResolve(TBNetService&, const pf::Value& errorDict) {
    if (_resolved.load()) {
        // The addresses of the first resolution stay. One that got no answer in time is asked
        // again while attempts go on: the desktop's new record may come yet (a network back
        // from an outage answers late).
        TBLogError(TB_FUNC, "not resolved again: %s", errorDict.description().c_str());
        const pf::Value* code = errorDict.isDictionary() ? errorDict.find(kTBNetServicesErrorCodeKey) : nullptr;
        // Only a time-out, while the connecting loop runs and the session is live, starts another
        // refresh with the current refresh length, so the service keeps asking until the loop's
        // next round or its end.
        if (code && code->integer() == kTBNetServicesTimeoutError && _connecting.load() &&
            !isCancelled() && _netService)
            _netService->refreshWithTimeout(_refreshTimeout.load());
        return;
    }
    // A first resolution that fails ends the session; the DNS-SD dictionary travels in the error.
    didFailToResolve(TBError(kTBNetClientSessionErrorDomain, kTBNetClientSessionResolveErrorCode, errorDict));
}

void TBNetClientSession::resolveAgain_(double pause) {
    // Done before the pause ends, so that the next round takes what the network said.
    _refreshTimeout.store(pause - kTBNetClientSessionRefreshMargin);
    auto self = std::static_pointer_cast<TBNetClientSession>(shared_from_this());
    // The refresh starts on the main thread, where the service reports; with a pause of 4 s and a
    // margin of 1 s it would run for 3 s and end before the next round reads the addresses.
    pf::postToMain([self] {
        if (!self->isCancelled() && self->_netService) self->_netService->refreshWithTimeout(self->_refreshTimeout.load());
    });
}

void TBNetClientSession::willResolve() {
    postToDelegate([](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) { d.sessionWillResolve(s); });
}

void TBNetClientSession::didResolve() {
    postToDelegate([](TBSessionDelegate& d, const std::shared_ptr<TBSession>& s) { d.sessionDidResolve(s); });
}

void TBNetClientSession::didFailToResolve(const TBError& error) {
    auto self = shared_from_this();
    // The delegate hears of the failure before the session cancels itself, both in one main-thread
    // task.
    pf::postToMain([self, error] {
        if (auto delegate = self->delegate()) delegate->sessionDidFailToResolve(self, error);
        self->cancel();
    });
}

std::optional<std::string> TBNetClientSession::secretToShow() const {
    // Anyone can announce the service type: only the desktop that issued the secret, under its
    // name, is shown it. Another desktop is paired by its user's approval, as the first time.
    if (!_netService) return std::nullopt;
    return TBAccessControl::sharedAccessControl()->remoteHostSecretForHostNamed(_netService->name());
}

// The connected socket becomes the session's stream; on failure socketConnectToService_ has
// already set error.
bool TBNetClientSession::connect(TBError* error) {
    auto socket = socketConnectToService_(error);
    if (!socket) return false;
    setStreamSocket(socket);
    return true;
}

std::shared_ptr<TBSocket> TBNetClientSession::socketConnectToService_(TBError* error) {
    std::vector<TBSockaddr> addresses = TBNetServiceAddressesForProtocol(*_netService, protocol());
    if (addresses.empty()) {
        TBLogError(TB_FUNC, "no addresses to connect to");
        TBSetError(error, TBSessionError(kTBNetSessionNoAddressesErrorCode, "no addresses to connect to"));
        return nullptr;
    }
    // Rounds over the service's addresses. A desktop that went away may be back on another port
    // (or address): after a failed connect the service is resolved again during the pause, and the
    // next round takes the addresses it gives, instead of trying the old ones again.
    const int64_t attempts = maxConnectionAttempts();
    // keepsTrying is read once, so a change during the loop neither ends nor extends it.
    const bool keepsTrying = _keepsTrying.load();
    double roundPause = kTBNetClientSessionRetryPause;
    _connecting.store(true);
    // Clears _connecting on every return, which stops netServiceDidNotResolve from starting more
    // refreshes.
    struct Done {
        std::atomic<bool>& connecting;
        ~Done() { connecting.store(false); }
    } done{_connecting};
    TBError lastError;
    for (int64_t attempt = 0; attempt < attempts || keepsTrying; ++attempt) {
        if (attempt > 0) {
            // A round keeps the previous addresses when the service now gives none.
            auto fresh = TBNetServiceAddressesForProtocol(*_netService, protocol());
            if (!fresh.empty()) addresses = std::move(fresh);
        }
        for (size_t index = 0; index < addresses.size(); ++index) {
            const TBSockaddr& address = addresses[index];
            // The socket's family follows the address, so that an IPv6 record is not tried over IPv4.
            auto socket = TBSocket::streamSocketWithDomain(address.family());
            if (socket) {
                socket->setName("client master stream");
                // If the socket cannot be watched the loop ends with the last connect error, a
                // default error when no connect has failed yet.
                if (!watchSocket(socket)) {
                    TBSetError(error, lastError);
                    return nullptr;
                }
                TBError failure;
                bool connected = socket->connectToSockaddr(address, kTBSessionConnectTimeout, &failure);
                unwatchSocket(socket);
                // The first address that connects wins; the rest of the round is skipped.
                if (connected) return socket;
                socket->close();
                TBLogError(TB_FUNC, "Failed to connect to: %s err:%s", addressText(address).c_str(),
                           failure.description().c_str());
                lastError = failure;
            }
            // With attempts 3, 2 addresses and keepsTrying off, the loop ends after the second
            // address of round 2 (counting from 0) without pausing; every other failure pauses
            // first.
            bool last = !keepsTrying && index + 1 == addresses.size() && attempt + 1 == attempts;
            if (last) break;
            double wait = kTBNetClientSessionRetryPause;
            // The end of a round resolves the service again during its pause. While keepsTrying
            // holds, from the last counted round on, that pause doubles up to
            // kTBNetClientSessionMaxRetryPause: with a retry pause p the rounds wait 2p, 4p, 8p
            // and so on to the cap, while pauses between addresses within a round stay p.
            if (index + 1 == addresses.size()) {
                if (attempt + 1 >= attempts) {
                    if (attempt + 1 == attempts)
                        TBLog(TB_FUNC, "still trying while the desktop is seen, every %g s at most",
                              kTBNetClientSessionMaxRetryPause);
                    roundPause = std::min(roundPause * 2, kTBNetClientSessionMaxRetryPause);
                    wait = roundPause;
                }
                resolveAgain_(wait);
            }
            // A false from pause ends the loop with the last connect error.
            if (!pause(wait)) {
                TBSetError(error, lastError);
                return nullptr;
            }
        }
    }
    // Reached only without keepsTrying, after every round has failed.
    TBLogError(TB_FUNC, "Connect to server failed after %d attempts for %d addresses", static_cast<int>(attempts),
               static_cast<int>(addresses.size()));
    TBSetError(error, lastError);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TBNetClientManualSession

TBNetClientManualSession::TBNetClientManualSession(const TBSockaddr& address)
    : TBNetSession(TBPeerRoleClient, address.family()), _addr(address) {}

bool TBNetClientManualSession::begin() {
    if (!TBNetSession::begin()) {
        TBLogError(TB_FUNC, "super -begin failed");
        return false;
    }
    // No resolution: the bootstrap thread is detached at once with the fixed address.
    detachBootstapThread();
    return true;
}

bool TBNetClientManualSession::connect(TBError* error) {
    auto socket = TBSocket::streamSocketWithDomain(AF_INET);
    if (!socket) return false;
    socket->setName("client master stream (M)");
    if (!watchSocket(socket)) return false;
    TBError failure;
    bool connected = socket->connectToSockaddr(_addr, kTBSessionConnectTimeout, &failure);
    unwatchSocket(socket);
    // A failed connect closes the socket before reporting, as in the resolved client.
    if (!connected) {
        socket->close();
        TBLogError(TB_FUNC, "Failed to connect to: %s err:%s", addressText(_addr).c_str(), failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    setStreamSocket(socket);
    return true;
}
