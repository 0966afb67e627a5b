/*
 * Runs the desktop side of a cable session over an accepted loopback socket. pair() opens a second
 * connection: it listens on a system-chosen loopback port and sends that port over the primary
 * connection. It then accepts the desktop's second connection within a deadline, sends the wire
 * hello on that connection, and waits on the primary connection for the desktop's secret.
 * acceptSecondary_ takes only a connection from the same host as the primary peer and from a
 * process of this user. A usable secret is stored under the remote host's name.
 */
#include "Connectivity/Interface/Wire/Client/TBWireClientSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>

#include "Connectivity/API/Internal/TBAccessControl.h"
#include "Connectivity/API/Internal/TBRemoteHost.h"
#include "Connectivity/Interface/TBBootstrapPhrases.h"
#include "Connectivity/Socket/TBPeerOwner.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"

namespace {

// Same host, whatever the port.
bool sameHost(const TBSockaddr& a, const TBSockaddr& b) {
    if (a.family() != b.family()) return false;
    if (a.family() == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(&a.storage);
        const auto* y = reinterpret_cast<const sockaddr_in*>(&b.storage);
        return x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a.family() == AF_INET6) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage);
        const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage);
        return std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
    }
    return false;
}

std::string addressText(const TBSockaddr& address) {
    // Gives "(null)" when the address cannot be turned into text, so log lines always have
    // something to print.
    return TBStringFromSockaddr(address.address(), address.length).value_or("(null)");
}

}  // namespace

// A null socket is passed through to setStreamSocket unchanged; only the naming and the no-delay
// setting are skipped.
TBWireClientSession::TBWireClientSession(std::shared_ptr<TBSocket> acceptedSocket) : TBWireSession(TBPeerRoleClient) {
    if (acceptedSocket) {
        acceptedSocket->setName("wire-master");
        // The cable carries pen records and their acknowledgements, a few dozen bytes each, among
        // the tiles: over TCP they would otherwise wait for the peer's delayed acknowledgement.
        acceptedSocket->setNoDelay(true);
    }
    setStreamSocket(std::move(acceptedSocket));
}

bool TBWireClientSession::begin() {
    // When the base begin fails, nothing is detached.
    if (!TBWireSession::begin()) return false;
    detachBootstapThread();
    return true;
}

std::shared_ptr<TBSocket> TBWireClientSession::acceptSecondary_(const std::shared_ptr<TBSocket>& listener,
                                                                const std::shared_ptr<TBSocket>& primary,
                                                                TBError* error) {
    using Clock = std::chrono::steady_clock;
    const TBSockaddr expected = primary->remoteAddress();
    // One deadline covers the whole wait. If the timeout is 5 s and a refused connection arrives
    // after 2 s, the next accept waits only about 3 s.
    const auto deadline = Clock::now() + std::chrono::duration<double>(secondaryAcceptTimeout());
    for (;;) {
        double remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (remaining <= 0) {
            TBSetError(error, TBSocket::errorWithCode(TBSocketTimeoutErrorCode, "timeout"));
            return nullptr;
        }
        auto accepted = listener->acceptWithTimeout(remaining, error);
        // acceptWithTimeout's own error, a timeout or a socket failure, is passed back unchanged.
        if (!accepted) return nullptr;
        if (!sameHost(accepted->remoteAddress(), expected)) {
            // Only the desktop behind the primary connection may open the second one.
            TBLogError(TB_FUNC, "secondary connection from %s refused: not the primary connection's peer",
                       addressText(accepted->remoteAddress()).c_str());
        } else if (TBPeerIsOwnUser(*accepted)) {
            // Loopback is every local user's: the owner is checked as for the primary connection.
            return accepted;
        }
        // A refused connection is closed and the wait goes on until the deadline.
        accepted->close();
    }
}

bool TBWireClientSession::pair(TBError* error) {
    auto primary = streamSocket();
    if (!primary) return false;

    auto listener = TBSocket::streamSocketWithDomain(AF_INET);
    if (!listener) return false;
    listener->setName("wire-secondary-listener");
    // The listener is watched during the exchange and unwatched below on every path that gets this
    // far.
    if (!watchSocket(listener)) return false;

    std::shared_ptr<TBSocket> secondary;
    TBError failure;
    // The do-while(false) lets each failure break out to the shared cleanup, which unwatches and
    // closes the listener.
    do {
        // Port 0 lets the system pick a free port; the desktop learns it from the message sent
        // below.
        std::optional<TBSockaddr> loopback = TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", 0);
        if (!loopback || !listener->bindToSockaddr(loopback->address(), loopback->length, &failure)) {
            TBLogError(TB_FUNC, "bind failed err: %s", failure.description().c_str());
            TBSetError(error, failure);
            break;
        }
        if (!listener->listenWithQueueCapacity(kTBWireSessionListenQueue, &failure)) {
            TBLogError(TB_FUNC, "listen failed err: %s", failure.description().c_str());
            TBSetError(error, failure);
            break;
        }
        pf::Value portMessage = pf::Value::dictionary();
        portMessage.set(TBWireSessionPortIIKey, static_cast<int>(listener->localPort()));
        if (!primary->sendMessage(TBWriteData::writeDataWithPropertyList(portMessage), &failure)) {
            TBLogError(TB_FUNC, "streamSocket sendPacket failed: %s", failure.description().c_str());
            TBSetError(error, failure);
            break;
        }
        secondary = acceptSecondary_(listener, primary, &failure);
        if (!secondary) {
            TBLogError(TB_FUNC, "accept secondary socket failed err: %s", failure.description().c_str());
            TBSetError(error, failure);
            break;
        }
    } while (false);

    unwatchSocket(listener);
    listener->close();
    // Only the accepted secondary socket lives on; the listener is closed whether pairing worked
    // or not.
    if (!secondary) return false;

    secondary->setName("wire-secondary");
    secondary->setNoDelay(true);
    setDgramSocket(secondary);

    auto hello = TBWriteData::writeDataWithPropertyList(pf::Value(std::string(kTBWireHelloPhrase)));
    if (!secondary->sendMessage(hello, &failure)) {
        TBLogError(TB_FUNC, "sendPacket helloData failed err: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }

    // The secret comes on the primary connection, after the hello on the secondary one, and is
    // waited for up to the session's receive timeout.
    auto secretMessage = primary->recvMessageWithError(&failure, receiveTimeout());
    if (!secretMessage) {
        TBSetError(error, failure);
        return false;
    }
    // Only a usable secret replaces the stored one; anything else must not erase it.
    if (auto secret = TBSessionSecretFromValue(secretMessage->propertyList())) {
        // Kept with the name the desktop gave in its info, so Wi-Fi shows it to that desktop only.
        auto host = remoteHost();
        // With no remote host known, the secret is stored with no name.
        TBAccessControl::sharedAccessControl()->setRemoteHostSecret(secret, host ? host->name() : std::nullopt);
    } else {
        TBLogError(TB_FUNC, "the desktop sent no usable secret; keeping the stored one");
    }
    return true;
}
