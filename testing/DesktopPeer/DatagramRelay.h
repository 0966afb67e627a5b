// The desktop's fault layer on the datagram link: a relay between the tablet's UDP socket and the
// desktop's, on its own thread, that does to the datagrams exactly what a test asks.
//
//     vxpeer::DatagramFaults f;
//     f.drop.packets = {5, 9};               // exact packet numbers (the first 4 bytes)
//     f.duplicate.probability = 0.1;         // drawn from the relay's seeded generator
//     f.reorder.channel = 6;                 // only datagrams carrying channel 6 ...
//     f.reorder.every = 4;                   // ... every 4th of them
//     relay->setFaults(vxpeer::Direction::toTablet, f);
//     relay->inject(vxpeer::Direction::toTablet, garbage);   // raw bytes, past every fault
//
// Per datagram, in this order: withhold swallows a given number of datagrams and then lets traffic
// through again (an outage); silent swallows it; drop discards it; delay holds it for
// delaySeconds of pf::clock; reorder holds it until reorderDistance later datagrams of the same
// direction went out (or reorderLimit passed); duplicate sends it twice in a row when it goes.
// Every datagram draws the same four numbers from its direction's generator whatever happens to
// it, so a seed gives the same faults for the same traffic in the same order. Held datagrams leave when pf::clock
// says so: with a ManualClock, clock->advance() releases them, nothing sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DesktopPeer/ControlWire.h"
#include "DesktopPeer/Progress.h"

class TBSocket;

namespace vxpeer {

enum class Direction { toDesktop = 0, toTablet = 1 };
const char* directionName(Direction direction);

// Which datagrams a fault hits: a share of them, the ones with these packet numbers, and every
// n-th one. A rule given a channel looks only at the datagrams that carry a message of it (whole or
// its first part); the others pass it untouched. A share hits whichever datagrams the draws fall
// on, so what it hits depends on how the traffic of several sources interleaved; `every` with a
// channel hits the same messages of that channel on every run.
struct FaultRule {
    double probability = 0;
    std::set<uint32_t> packets;
    std::optional<uint8_t> channel;
    // 3: the 3rd, 6th, 9th ... datagram the rule looked at since the faults were set (a withheld
    // one never reaches the rules). 0: none.
    uint32_t every = 0;

    // `channels`: bit c set when the datagram carries a message of channel c.
    bool looksAt(uint16_t channels) const { return !channel || (*channel < 16 && ((channels >> *channel) & 1)); }
    // `ordinal`: 1 for the first datagram the rule looked at since the faults were set.
    bool hits(uint32_t sequenceNumber, bool hasNumber, double draw, uint64_t ordinal) const {
        return (hasNumber && packets.count(sequenceNumber)) || draw < probability || (every && ordinal % every == 0);
    }
};

struct DatagramFaults {
    FaultRule drop;
    FaultRule duplicate;
    FaultRule reorder;
    uint32_t reorderDistance = 1;
    double reorderLimit = 0.25;  // seconds a reordered datagram waits at most
    FaultRule delay;
    double delaySeconds = 0.1;
    bool silent = false;
};

enum class Fault { silenced, dropped, delayed, reordered, duplicated, rewritten, injected, withheld };
const char* faultName(Fault fault);

struct FaultEvent {
    Direction direction = Direction::toDesktop;
    Fault fault = Fault::dropped;
    uint64_t index = 0;           // datagrams received from that side before this one
    uint32_t sequenceNumber = 0;  // 0 for a datagram too short to carry one
};

class DatagramRelay {
public:
    // Called on the relay's thread. rewrite may change a datagram on its way out and answers
    // whether it did; egress sees every datagram just before it is sent (injected ones flagged).
    struct Hooks {
        std::function<void(Direction, const Bytes&)> ingress;
        std::function<bool(Direction, Bytes&)> rewrite;
        std::function<void(Direction, const Bytes&, bool injected)> egress;
    };

    // Takes the relay's own ends: one talking to the tablet's socket, one to the desktop's. The
    // tablet end may be left unconnected: it then pairs with the sender of its first datagram.
    // nullptr when the ends are unusable.
    static std::unique_ptr<DatagramRelay> start(std::shared_ptr<TBSocket> tabletEnd, std::shared_ptr<TBSocket> desktopEnd,
                                                uint64_t seed, Hooks hooks = {});
    ~DatagramRelay();
    DatagramRelay(const DatagramRelay&) = delete;
    DatagramRelay& operator=(const DatagramRelay&) = delete;

    // Joins the thread and closes both ends; held datagrams are dropped.
    void stop();

    void setFaults(Direction direction, DatagramFaults faults);
    DatagramFaults faults(Direction direction) const;
    void setSilent(Direction direction, bool silent);
    // Swallows the next `count` datagrams of the direction, then lets traffic through again.
    void withhold(Direction direction, uint64_t count);
    // Datagrams still to swallow.
    uint64_t withholding(Direction direction) const;
    // Sends these bytes as one datagram, untouched and past every fault.
    void inject(Direction direction, Bytes datagram);
    // Sends every held datagram now, in the order they were held.
    void releaseHeld();

    std::vector<FaultEvent> events() const;
    // Packet numbers of the datagrams a fault hit, in order.
    std::vector<uint32_t> packetsWith(Direction direction, Fault fault) const;
    uint64_t received(Direction direction) const { return _received[index(direction)].load(); }
    uint64_t sent(Direction direction) const { return _sent[index(direction)].load(); }
    uint64_t held() const;
    bool tabletPaired() const { return _tabletPaired.load(); }

    Progress& progress() { return _progress; }

private:
    struct Held {
        Direction direction;
        Bytes bytes;
        bool duplicate = false;
        bool byTime = false;         // delay: leaves at `due`
        double due = 0;
        uint32_t laterToWait = 0;    // reorder: fresh datagrams still to let pass
    };

    DatagramRelay(std::shared_ptr<TBSocket> tabletEnd, std::shared_ptr<TBSocket> desktopEnd, uint64_t seed, Hooks hooks);
    static size_t index(Direction d) { return static_cast<size_t>(d); }

    void run_();
    int pollTimeout_();
    void readFrom_(Direction from);
    void handle_(Direction direction, Bytes bytes);
    void send_(Direction direction, Bytes bytes, bool duplicate, bool injected);
    void releaseDue_();
    void record_(Direction direction, Fault fault, uint64_t index, const Bytes& bytes);
    void wake_();

    std::shared_ptr<TBSocket> _ends[2];  // [toDesktop] sends to the desktop, [toTablet] to the tablet
    int _fds[2] = {-1, -1};
    int _wakeFd = -1;
    uint64_t _clockWaiter = 0;
    Hooks _hooks;
    std::mt19937_64 _random[2];

    mutable std::mutex _mutex;  // faults, events, held, injections
    DatagramFaults _faults[2];
    uint64_t _withhold[2] = {0, 0};
    // Per direction, the datagrams each rule (drop, duplicate, delay, reorder) looked at since the
    // faults were set.
    uint64_t _looked[2][4] = {};
    std::vector<FaultEvent> _events;
    std::deque<Held> _held;
    std::vector<std::pair<Direction, Bytes>> _injections;
    bool _releaseAll = false;

    std::atomic<uint64_t> _received[2] = {0, 0};
    std::atomic<uint64_t> _sent[2] = {0, 0};
    std::atomic<bool> _tabletPaired{false};
    std::atomic<bool> _stopping{false};
    std::thread _thread;
    Progress _progress;
};

}  // namespace vxpeer
