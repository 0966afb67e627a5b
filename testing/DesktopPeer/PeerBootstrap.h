// The desktop's half of the session bootstrap, on 127.0.0.1, written from the desktop's point of
// view without the tablet's session code: its info dictionary, the same-version ping-pong in the
// server role, the Wi-Fi pairing with a scripted answer and the datagram-port exchange, or on the
// cable the "PortII" secondary connection, the hello phrase and the secret; then the handshake.
//
//     vxpeer::BootstrapScript script;
//     script.pairing = vxpeer::PairingAnswer::refuse;
//     TBError error;
//     auto desk = vxpeer::PeerBootstrap::listenWifi(script, &error);    // port: desk->port()
//     ... a tablet session connects to desk->address() ...
//     desk->waitUntilDone(10);
//     EXPECT_TRUE(desk->record().problems.empty());
//
// A script can hold the desktop back before any of its messages (holdBefore): the tablet then
// waits in that step, and the test sees it with waitUntilHeld(). A hold ends on release(), on
// stop() or when the tablet hangs up. Everything the tablet sent is kept in the record, and every
// rule it broke is listed there.
//
// Threads: one thread per bootstrap; every operation may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Connectivity/Socket/TBError.h"
#include "Connectivity/Socket/TBSocket.h"
#include "DesktopPeer/LoopbackLink.h"
#include "Platform/Foundation/Value.h"

namespace vxpeer {

// The desktop's messages, in the order it sends them.
enum class BootstrapStep { info, ping, done, hello, decision, portReply, secondary, secret, handshake };
const char* bootstrapStepName(BootstrapStep step);

enum class PairingAnswer { accept, refuse, silent };

struct BootstrapScript {
    // The desktop's info dictionary: its connectivity version (nullopt leaves the key out), bundle
    // identifier and host name; or a whole value sent in its place.
    std::optional<int64_t> connectivityVersion = 12;
    std::string bundleIdentifier = "com.corvane.VellumixMac";
    std::string hostName = "Studio-Desk";
    std::optional<pf::Value> infoOverride;
    // Sent in place of the ping {"TBConnectivitySameVersion": verdict} and of the closing
    // "TBConnectivityVersionDone".
    std::optional<pf::Value> pingOverride;
    std::optional<pf::Value> doneOverride;
    // Wi-Fi pairing: the desktop's answer when the tablet does not show the desktop's own secret
    // (silent: it never answers), and that secret.
    PairingAnswer pairing = PairingAnswer::accept;
    std::string secret = "417-83-902-16";
    // Sent in place of the desktop's decision (the pairing still counts as the answer above).
    std::optional<pf::Value> decisionOverride;
    // Wi-Fi set-up: sent in place of {"TBNetDgramPortKey": port}.
    std::optional<pf::Value> portReplyOverride;
    // Cable: whether the desktop opens the secondary connection, and what it sends in place of its
    // secret (message 4).
    bool openSecondary = true;
    std::optional<pf::Value> secretOverride;
    // Sent in place of the handshake phrase.
    std::optional<pf::Value> handshakeOverride;
    // The desktop holds back before sending this.
    std::optional<BootstrapStep> holdBefore;
    // The desktop sends bytes that hold no property list in place of this message.
    std::optional<BootstrapStep> garble;
};

// What the tablet sent (null where it sent nothing) and how the desktop's half ended.
struct BootstrapRecord {
    pf::Value tabletInfo;
    pf::Value tabletPong;
    pf::Value tabletHello;
    pf::Value tabletDecision;
    pf::Value tabletPortMessage;  // Wi-Fi {"TBNetDgramPortKey": ...}
    pf::Value cablePortMessage;   // cable {"PortII": ...}
    pf::Value cableHello;         // on the secondary connection
    pf::Value tabletHandshake;
    bool completed = false;       // the desktop went through its whole half
    std::string stoppedAt;        // otherwise: where and why it stopped
    std::vector<std::string> problems;  // rules the tablet broke
    std::string waitingOn;        // what the desktop's half waits for now ("the tablet's connection")
};

class PeerBootstrap {
public:
    // Wi-Fi: listens on 127.0.0.1 at a port the system picks and runs the desktop's half with the
    // first tablet that connects.
    // On a port of its own unless one is given.
    static std::unique_ptr<PeerBootstrap> listenWifi(BootstrapScript script, TBError* error, uint16_t port = 0);
    // Cable: connects to the tablet's cable port on 127.0.0.1 and runs the desktop's half.
    static std::unique_ptr<PeerBootstrap> connectCable(uint16_t tabletPort, BootstrapScript script, TBError* error);

    ~PeerBootstrap();
    PeerBootstrap(const PeerBootstrap&) = delete;
    PeerBootstrap& operator=(const PeerBootstrap&) = delete;

    // Wi-Fi: where the desktop listens.
    uint16_t port() const { return _port; }
    TBSockaddr address() const;

    // Real-time bounds; both answer whether it happened.
    bool waitUntilHeld(double seconds);
    bool waitUntilDone(double seconds);
    void release();
    // Closes every socket of the desktop and joins its thread. Safe to call twice.
    void stop();

    BootstrapRecord record() const;
    // The desktop's ends once its half completed: the primary connection and the UDP socket or the
    // secondary connection.
    LinkSockets desktopSockets() const;

private:
    enum class Road { wifi, cable };
    PeerBootstrap(Road road, BootstrapScript script);

    void run_();
    bool runSteps_();
    bool versionCheck_();
    bool wifiPairing_();
    bool wifiSetup_();
    bool cablePairing_();
    bool handshake_();

    // False when the tablet hung up or the desktop was stopped while holding.
    bool holdIfAsked_(BootstrapStep step);
    // Holds when asked, then sends the step's message (or garbage in its place).
    bool sendStep_(BootstrapStep step, const std::shared_ptr<TBSocket>& socket, const pf::Value& value);
    // The next message's property list; nullopt (stop noted) when nothing came.
    std::optional<pf::Value> receive_(const std::shared_ptr<TBSocket>& socket, const char* what, double timeout = 10.0);
    void problem_(std::string text);
    void stoppedAt_(std::string text);
    template <class F>
    void edit_(F&& change) {
        std::lock_guard<std::mutex> guard(_mutex);
        change(_record);
    }

    const Road _road;
    const BootstrapScript _script;
    uint16_t _port = 0;
    uint16_t _tabletCablePort = 0;
    std::shared_ptr<TBSocket> _listener;  // Wi-Fi

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    BootstrapRecord _record;
    std::shared_ptr<TBSocket> _primary;
    std::shared_ptr<TBSocket> _second;
    bool _held = false;
    bool _released = false;
    bool _done = false;
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

}  // namespace vxpeer
