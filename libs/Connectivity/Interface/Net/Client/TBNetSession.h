// Wi-Fi sessions: the tablet connects to the desktop, switches TCP keep-alive off, pairs by a hello
// and a decision that carry the pairing secrets, and sets up its UDP socket by trading datagram
// ports with the desktop.
//
// TBNetClientSession resolves a desktop found by Bonjour and tries its addresses;
// TBNetClientManualSession connects to one given address (QR code, reconnection).
//
//     auto session = std::make_shared<TBNetClientManualSession>(*TBSockaddr::fromNumericHost(AF_INET, ip, port));
//     session->setCompletionBlock(done);
//     session->setDelegate(interface);
//     session->begin();
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "Connectivity/Interface/Net/Client/TBNetService.h"
#include "Connectivity/Interface/Net/Client/TBNetSessionProtocol.h"
#include "Connectivity/Interface/TBSession.h"
#include "Connectivity/Socket/TBSocket.h"

class TBRemoteHost;

// How long the tablet waits for the desktop's pairing decision: the person at the desktop decides.
inline constexpr double kTBNetSessionPairingDecisionTimeout = 60.0;
// Keep-alive idle time given when keep-alive is switched off.
inline constexpr int32_t kTBNetSessionKeepAliveOffSeconds = 1000000;
// Resolution of a found service, and the pause between two connect attempts.
inline constexpr double kTBNetClientSessionResolveTimeout = 5.0;
inline constexpr double kTBNetClientSessionRetryPause = 2.0;
// How much sooner than the pause's end the resolution during it ends.
inline constexpr double kTBNetClientSessionRefreshMargin = 0.25;
inline constexpr int64_t kTBNetClientSessionMaxConnectionAttempts = 3;
// A session that keeps trying (a desktop browsing still sees) pauses twice as long after each
// round beyond those attempts, up to this.
inline constexpr double kTBNetClientSessionMaxRetryPause = 10.0;

class TBNetSession : public TBSession {
public:
    // For a found service the address protocol to use, for a manual session its address family.
    int64_t protocol() const { return _protocol; }
    const char* className() const override { return "TBNetSession"; }

    double pairingDecisionTimeout() const { return _pairingDecisionTimeout.load(); }
    void setPairingDecisionTimeout(double seconds) { _pairingDecisionTimeout.store(seconds); }

protected:
    TBNetSession(int64_t role, int64_t protocol);

    // Keep-alive off on the stream socket.
    bool setTransportOptions(TBError* error) override;
    bool pair(TBError* error) override;
    // The UDP socket, connected to the desktop's datagram port.
    bool setup(TBError* error) override;

    // {"Command": "Hello", "Name": host name}, without a secret.
    pf::Value pairHelloDictionary() const;
    // Whether to accept the pairing: waits until the desktop's decision can be read.
    virtual bool shouldPairToRemoteHost(const std::shared_ptr<TBRemoteHost>& remoteHost);
    // The paired secret the tablet's hello shows this desktop, if any: to a given address (a
    // scanned code, the last desktop) the stored one.
    virtual std::optional<std::string> secretToShow() const;

private:
    std::optional<uint16_t> receiveServerDramPort_(TBError* error);

    const int64_t _protocol;
    std::atomic<double> _pairingDecisionTimeout{kTBNetSessionPairingDecisionTimeout};
};

// A desktop found by Bonjour: resolve (state 1), then connect to its addresses.
class TBNetClientSession : public TBNetSession, public TBNetServiceDelegate {
public:
    TBNetClientSession(std::shared_ptr<TBNetService> netService, int64_t protocol);
    ~TBNetClientSession() override;

    // Becomes the service's delegate and starts resolving it (5 s).
    bool begin() override;
    // Also stops the resolution.
    void cancel() override;

    const std::shared_ptr<TBNetService>& netService() const { return _netService; }
    int64_t maxConnectionAttempts() const { return _maxConnectionAttempts.load(); }
    void setMaxConnectionAttempts(int64_t attempts) { _maxConnectionAttempts.store(attempts); }
    // For a desktop that browsing still sees: after maxConnectionAttempts rounds the session goes
    // on trying, backing off to a round every 10 s, until it is cancelled (the interface cancels it
    // when the desktop is no longer seen). Set before begin.
    bool keepsTrying() const { return _keepsTrying.load(); }
    void setKeepsTrying(bool keepsTrying) { _keepsTrying.store(keepsTrying); }
    const char* className() const override { return "TBNetClientSession"; }

    void netServiceWillResolve(TBNetService& service) override;
    void netServiceDidResolveAddress(TBNetService& service) override;
    void netServiceDidNotResolve(TBNetService& service, const pf::Value& errorDict) override;

protected:
    bool connect(TBError* error) override;
    // Only to the desktop that issued the stored secret, found under that name.
    std::optional<std::string> secretToShow() const override;

private:
    void willResolve();
    void didResolve();
    void didFailToResolve(const TBError& error);
    std::shared_ptr<TBSocket> socketConnectToService_(TBError* error);
    // After a failed connect: the service is resolved again (on main) while the bootstrap pauses
    // for `pause` seconds, so that the next attempt goes where the desktop listens now.
    void resolveAgain_(double pause);

    const std::shared_ptr<TBNetService> _netService;
    // The first resolution reported: later ones only renew the addresses.
    std::atomic<bool> _resolved{false};
    std::atomic<int64_t> _maxConnectionAttempts{kTBNetClientSessionMaxConnectionAttempts};
    std::atomic<bool> _keepsTrying{false};
    // While the connect attempts run, a resolution again that timed out is started once more, for
    // as long as the last one was given.
    std::atomic<bool> _connecting{false};
    std::atomic<double> _refreshTimeout{0};
};

// One given address, one connect attempt, no resolution.
class TBNetClientManualSession : public TBNetSession {
public:
    explicit TBNetClientManualSession(const TBSockaddr& address);

    // Starts the bootstrap at once.
    bool begin() override;
    const TBSockaddr& addr() const { return _addr; }
    const char* className() const override { return "TBNetClientManualSession"; }

protected:
    bool connect(TBError* error) override;

private:
    const TBSockaddr _addr;
};
