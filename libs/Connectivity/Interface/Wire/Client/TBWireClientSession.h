// The cable session: the desktop reaches the tablet's cable port through the cable, and the session
// starts from that accepted connection (so the bootstrap skips the connect step). It pairs by
// announcing a second port on the primary connection, accepting the desktop's secondary connection
// there, greeting it with the cable hello phrase and receiving the desktop's pairing secret; the
// secondary connection then takes the place the UDP socket has on Wi-Fi.
//
// Everything the cable brings arrives on the loopback address: the secondary listener binds
// 127.0.0.1 only and accepts a connection only from the primary connection's peer address.
#pragma once

#include <atomic>
#include <memory>

#include "Connectivity/Interface/TBSession.h"

class TBSocket;

// The cable pairing's first message: {"PortII": u16 port of the secondary listener}.
inline constexpr const char* TBWireSessionPortIIKey = "PortII";
inline constexpr double kTBWireSessionSecondaryAcceptTimeout = 5.0;
inline constexpr int kTBWireSessionListenQueue = 5;

class TBWireSession : public TBSession {
public:
    const char* className() const override { return "TBWireSession"; }

protected:
    using TBSession::TBSession;
};

class TBWireClientSession : public TBWireSession {
public:
    // A client-role session over the accepted primary connection, renamed "wire-master".
    explicit TBWireClientSession(std::shared_ptr<TBSocket> acceptedSocket);

    // Starts the bootstrap at once.
    bool begin() override;
    const char* className() const override { return "TBWireClientSession"; }

    // How long the desktop has to open the secondary connection (5 s); tests shorten it.
    double secondaryAcceptTimeout() const { return _secondaryAcceptTimeout.load(); }
    void setSecondaryAcceptTimeout(double seconds) { _secondaryAcceptTimeout.store(seconds); }

protected:
    bool pair(TBError* error) override;
    // Nothing to set up.
    bool setup(TBError* error) override { return true; }

private:
    // The desktop's connection to the secondary listener, from the primary's peer only.
    std::shared_ptr<TBSocket> acceptSecondary_(const std::shared_ptr<TBSocket>& listener,
                                               const std::shared_ptr<TBSocket>& primary, TBError* error);

    std::atomic<double> _secondaryAcceptTimeout{kTBWireSessionSecondaryAcceptTimeout};
};
