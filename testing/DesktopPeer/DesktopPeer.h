// The simulated desktop: the server end of the link on 127.0.0.1, with the desktop's own taps and
// fault layer between it and the tablet.
//
// The desktop's side is the link layer's own super socket in the server role (it pulses every
// 50 ms once active); between it and the tablet sit a relay per connection that forwards the
// traffic, checks every channel-0 message against the wire rules the desktop knows on its own
// (see PulseChecker) and injects the faults a test asks for.
//
//     vxpeer::DesktopPeer peer({.shape = vxpeer::LinkShape::wifi});
//     TBError error;
//     auto tablet = peer.start(&error);          // the tablet's two connected sockets
//     auto link = TBSuperSocket::superSocketWithStreamSocket(tablet->stream, tablet->second,
//                                                            TBPeerRoleClient);
//     link->start();
//     link->setIdle(false);
//     ...
//     EXPECT_TRUE(peer.report().failures.empty());
//
// Or the tablet connects by itself: peer.listen() gives the ports, peer.acceptLink() waits for
// the primary connection and the second one (cable) or pairs the UDP socket with the first
// datagram that reaches it (Wi-Fi).
//
// Threads: one run-loop thread of its own ("DesktopPeer", where the desktop's keep-alive runs),
// one relay thread per connection; the run times have their own. Every operation may be called
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DesktopPeer/ControlWire.h"
#include "DesktopPeer/DatagramRelay.h"
#include "DesktopPeer/LoopbackLink.h"
#include "DesktopPeer/Progress.h"
#include "DesktopPeer/PulseChecker.h"
#include "DesktopPeer/StreamRelay.h"
#include "DesktopPeer/WireTaps.h"

class TBSocket;
class TBSocketRunTime;
class TBSuperSocket;
namespace pf {
class RunLoopThread;
}

namespace vxpeer {

struct PeerOptions {
    LinkShape shape = LinkShape::wifi;
    uint64_t seed = 1;            // the fault layer's generator
    double maxRoundTrip = 10.0;   // seconds of pf::clock a pulse-back may take
    bool activate = true;         // take the link out of idle at once: the pulses start
    // Over a cable, what the kernel keeps for each end of the video connection's relay, both ways
    // (it doubles it): small, so that on a slow link the desktop sees its tiles wait and leaves
    // frames out; 0 leaves the kernel's own, which grow to megabytes (full frames at 60 a second
    // need them on loopback).
    int videoRelayBuffer = 32768;
    // Relay the link through the taps and the fault layer. Without it the desktop's side works on
    // the tablet's connections themselves: nothing is checked or injected, and nothing of the
    // desktop's own stands between the two on a link whose rate is measured or shaped.
    bool relay = true;
    // The processors the desktop's threads start on, as the desktop were a machine of its own
    // beside the tablet's processors; empty: the process's.
    std::vector<int> processors{};
};

// The two connections of the link.
enum class LinkPart { stream, second };

// One tablet packet of the datagram link, as the tablet sent it.
struct TabletPacket {
    uint32_t sequenceNumber = 0;
    // Messages the packet carried whole or in part (a cut message appears with each of its
    // packets once it is complete).
    std::vector<WireMessage> messages;
    // The run-time control identifiers (3,000,000 + n) of the channel-0 messages whose head it
    // carried, in order.
    std::vector<uint32_t> controlIdentifiers;
};

// A message the desktop received on a channel 1 to 13.
struct DesktopMessage {
    LinkPart part = LinkPart::stream;
    uint8_t channel = 0;
    uint8_t type = 0;
    Bytes payload;
};

// Called on the desktop's receive thread with each message of its channel, in arrival order.
using ChannelHandler = std::function<void(const DesktopMessage&)>;
// Called on the desktop's datagram run time with the identifiers of the messages of one channel and
// type that the tablet's received book shows lost.
using LossHandler = std::function<void(const std::vector<uint32_t>& identifiers, uint8_t type)>;

struct PeerReport {
    PulseSummary stream;  // the primary connection
    PulseSummary second;  // the UDP socket, or the second TCP connection
    // Every rule the tablet broke, on either connection, prefixed with the connection's name.
    std::vector<std::string> failures;
    // Every rule the desktop's own side broke (a slip of the server role, or of this peer).
    std::vector<std::string> desktopFailures;
    // Failures the desktop's super socket reported (send, receive, keep-alive).
    std::vector<std::string> linkErrors;
    // Tablet packets the desktop's books left out on purpose, in the order they were chosen.
    std::vector<uint32_t> leftOutOfBook;
    std::vector<FaultEvent> faults;
    uint64_t tabletPackets = 0;  // datagram link: packets the tablet sent
};

class DesktopPeer {
public:
    explicit DesktopPeer(PeerOptions options = {});
    ~DesktopPeer();
    DesktopPeer(const DesktopPeer&) = delete;
    DesktopPeer& operator=(const DesktopPeer&) = delete;

    // Makes the link on loopback, starts the desktop's side and answers the tablet's two
    // connected sockets, ready for a client super socket. nullopt (error filled) on failure.
    std::optional<LinkSockets> start(TBError* error = nullptr);

    // Listens on 127.0.0.1: TCP at `port` (0: the system picks) and, for Wi-Fi, UDP at the same
    // number (or one the system picks). False (error filled) when a port is taken.
    bool listen(uint16_t port = 0, TBError* error = nullptr);
    uint16_t streamPort() const;
    uint16_t datagramPort() const;  // Wi-Fi only
    // Accepts the tablet's primary connection and, on the cable, its second one, then starts the
    // desktop's side. False when nothing came within the time-out.
    bool acceptLink(double timeout, TBError* error = nullptr);

    // Takes over the desktop's ends of a link whose bootstrap ran elsewhere (see DesktopSession)
    // and starts the desktop's side on them.
    bool adoptLink(LinkSockets tabletFacing, TBError* error = nullptr);

    // Closes the desktop's side, the relays and the thread. Safe to call twice.
    void stop();
    bool running() const { return _running.load(); }

    // Takes the link out of idle (pulses start) or parks it.
    void setIdle(bool idle);

    // Faults.
    // The datagram link's fault layer (nullptr on the cable).
    DatagramRelay* datagramRelay() const { return _datagramRelay.get(); }
    StreamRelay* streamRelay(LinkPart part) const;
    // Stops (or resumes) everything the desktop sends: datagrams are swallowed, stream bytes held.
    void setSilent(bool silent);
    // Leaves the tablet's packets that carry a matching message out of every book the desktop
    // sends from now on (the first number of a book, already settled, stays), so the tablet
    // reports those messages lost although they arrived. A message cut across packets matches
    // once it is whole: a pulse sent before that may already have booked its first packets. A
    // pulse that is itself cut across packets passes unchanged.
    void leaveOutOfBook(std::function<bool(const WireMessage&)> matches);
    void leaveOutOfBook(const std::set<uint32_t>& tabletPackets);
    // Sends raw bytes towards the tablet: one datagram on the datagram link, or bytes between two
    // whole messages on a stream.
    void inject(LinkPart part, Bytes bytes);

    // The desktop's side.
    // A message on a channel, through the desktop's run time (identifier 0: none).
    bool send(LinkPart part, uint8_t channel, uint8_t type, const Bytes& payload, uint32_t ID = 0);
    // A control message of any type and content on channel 0 (malformed pulses and books).
    bool sendControl(LinkPart part, uint8_t type, const Bytes& payload);
    std::shared_ptr<TBSuperSocket> superSocket() const;
    std::shared_ptr<TBSocketRunTime> runTime(LinkPart part) const;

    // What it saw.
    PeerReport report() const;
    std::vector<TabletPacket> tabletPackets() const;
    // The first 100,000 messages; past 8 MiB of payloads, their payloads are left empty.
    std::vector<DesktopMessage> received() const;
    // The desktop's side of a channel: the handler sees every message the desktop receives on it
    // (they are recorded in received() too). An empty handler removes it.
    void setChannelHandler(uint8_t channel, ChannelHandler handler);
    // The desktop's answer to the tablet's loss reports on a channel (datagram link only: the
    // cable loses nothing). An empty handler removes it.
    void setLossHandler(uint8_t channel, LossHandler handler);
    // Waits (real time, bounded) until the condition holds; it is tried again whenever traffic
    // moves.
    bool waitFor(const std::function<bool()>& condition, double seconds = 60.0);
    // Waits until `count` more pulse-backs than now were checked on the connection.
    bool waitForPulseBacks(LinkPart part, uint64_t count, double seconds = 60.0);

private:
    class LinkDelegate;
    class Recorder;

    bool run_(LinkSockets tabletFacing, TBError* error);
    void startDatagramTaps_(std::shared_ptr<TBSocket> tabletEnd, std::shared_ptr<TBSocket> relayDesktopEnd);
    std::unique_ptr<StreamRelay> startStreamTap_(LinkPart part, std::shared_ptr<TBSocket> tabletEnd,
                                                 std::shared_ptr<TBSocket> relayDesktopEnd);
    void tabletDatagram_(const Bytes& datagram);
    void tabletDatagramMessage_(const TappedMessage& message);
    void desktopDatagramOut_(const Bytes& datagram, bool injected);
    bool rewriteBook_(Bytes& datagram);
    void onRunLoop_(const std::function<void()>& work);
    PulseChecker& checker_(LinkPart part) { return part == LinkPart::stream ? *_streamChecker : *_secondChecker; }

    const PeerOptions _options;
    std::atomic<bool> _running{false};
    std::shared_ptr<pf::RunLoopThread> _thread;
    std::shared_ptr<TBSocket> _streamListener;
    std::shared_ptr<TBSocket> _datagramListener;

    std::unique_ptr<PulseChecker> _streamChecker;
    std::unique_ptr<PulseChecker> _secondChecker;
    std::unique_ptr<StreamRelay> _streamRelay;
    std::unique_ptr<StreamRelay> _secondStreamRelay;  // cable
    std::unique_ptr<DatagramRelay> _datagramRelay;    // Wi-Fi
    std::shared_ptr<TBSuperSocket> _superSocket;
    std::shared_ptr<LinkDelegate> _delegate;
    std::shared_ptr<Recorder> _recorder;

    // Datagram taps, on the relay's thread.
    PacketAssembler _tabletAssembler;
    PacketAssembler _desktopAssembler;
    std::optional<uint32_t> _lastTabletPacket;
    std::optional<uint32_t> _lastDesktopPacket;
    uint32_t _controlCount = 0;

    mutable std::mutex _mutex;  // everything below
    std::map<uint32_t, TabletPacket> _tabletPackets;
    std::function<bool(const WireMessage&)> _omitMatches;
    std::set<uint32_t> _omitted;
    std::vector<uint32_t> _omittedOrder;
    std::vector<std::string> _peerFailures;
    Progress _progress;
};

}  // namespace vxpeer
