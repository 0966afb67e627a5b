// TBMDNSDaemonWatch: whether the machine's mDNS daemon runs, as the daemon's own client library sees
// it over the system bus. DNS-SD (TBSystemDNSSD) only says that an operation failed; this says why,
// and when the daemon is back, so that a person can be told both once.
//
//     TBMDNSDaemonWatch watch([](TBMDNSDaemonState state) { ... });   // on the main run loop
//
// The first state comes as soon as it is known, then each change. A lost bus or daemon is watched
// for again by itself: a new client every few seconds while the bus cannot be reached.
#pragma once

#include <functional>
#include <memory>

namespace pf {
class RunLoop;
}

enum class TBMDNSDaemonState {
    running,
    notRunning,    // the bus is there, the daemon is not (or went away)
    noSystemBus,   // the system bus itself cannot be reached
};

// What a client of the daemon's library that exists says by its state (a client that cannot be
// made at all means no bus).
TBMDNSDaemonState TBMDNSDaemonStateFromClient(int clientState);

class TBMDNSDaemonWatch {
public:
    using Handler = std::function<void(TBMDNSDaemonState)>;
    // Reports on `loop` (nullptr: the main run loop).
    explicit TBMDNSDaemonWatch(Handler handler, std::shared_ptr<pf::RunLoop> loop = nullptr);
    // Ends the client and its thread; nothing is reported after it returns on the loop's thread.
    ~TBMDNSDaemonWatch();
    TBMDNSDaemonWatch(const TBMDNSDaemonWatch&) = delete;
    TBMDNSDaemonWatch& operator=(const TBMDNSDaemonWatch&) = delete;

    struct Core;

private:
    std::shared_ptr<Core> _core;
};
