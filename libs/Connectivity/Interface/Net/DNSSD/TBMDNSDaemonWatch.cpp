#include "Connectivity/Interface/Net/DNSSD/TBMDNSDaemonWatch.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <atomic>
#include <optional>

#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBStepWatch.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

namespace {

// How long a watch waits before it tries the system bus again.
constexpr int kBusRetrySeconds = 3;
// A client the bus takes longer than this to make is named in the log.
constexpr double kClientStartBound = 5.0;

}  // namespace

TBMDNSDaemonState TBMDNSDaemonStateFromClient(int clientState) {
    switch (clientState) {
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_RUNNING:
        case AVAHI_CLIENT_S_COLLISION:
            return TBMDNSDaemonState::running;
        default:
            // Waiting for the daemon, or a client that lost it.
            return TBMDNSDaemonState::notRunning;
    }
}

struct TBMDNSDaemonWatch::Core : std::enable_shared_from_this<TBMDNSDaemonWatch::Core> {
    Handler handler;
    std::shared_ptr<pf::RunLoop> loop;
    std::atomic<bool> ended{false};  // set on the loop's thread; checked there before each report

    // The poll thread's alone (or under its lock).
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiTimeout* retry = nullptr;
    std::optional<TBMDNSDaemonState> told;

    void report(TBMDNSDaemonState state) {
        if (told == state) return;
        told = state;
        auto self = shared_from_this();
        loop->post([self, state] {
            if (!self->ended.load() && self->handler) self->handler(state);
        });
    }

    // A new client; where there is no bus to make one on, another try a little later.
    void connect() {
        if (client) avahi_client_free(client);
        client = nullptr;
        int error = 0;
        // The client's first calls on the system bus each wait up to the bus's own limit (25 s).
        TBStepWatch watch("the mDNS daemon's client: its first calls on the system bus", kClientStartBound);
        AvahiClient* made =
            avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &Core::changed, this, &error);
        watch.end();
        if (made) {
            client = made;
            report(TBMDNSDaemonStateFromClient(avahi_client_get_state(made)));
            return;
        }
        // Told to wait for the daemon, the library fails only where the bus is not there (and then
        // says "Daemon not running").
        TBLog(TB_FUNC, "no client of the mDNS daemon: %s", avahi_strerror(error));
        report(TBMDNSDaemonState::noSystemBus);
        later(kBusRetrySeconds);
    }

    void later(int seconds) {
        timeval when{};
        avahi_elapse_time(&when, seconds * 1000, 0);
        const AvahiPoll* api = avahi_threaded_poll_get(poll);
        if (retry)
            api->timeout_update(retry, &when);
        else
            retry = api->timeout_new(api, &when, &Core::due, this);
    }

    static void due(AvahiTimeout*, void* context) { static_cast<Core*>(context)->connect(); }

    // The client's state, on the poll thread (the first time from inside avahi_client_new).
    static void changed(AvahiClient* c, AvahiClientState state, void* context) {
        auto* core = static_cast<Core*>(context);
        if (state == AVAHI_CLIENT_FAILURE)
            TBLog(TB_FUNC, "the mDNS daemon's client failed: %s", avahi_strerror(avahi_client_errno(c)));
        core->report(TBMDNSDaemonStateFromClient(state));
        // A failed client is done with; a new one waits for the daemon (or the bus) again. It is
        // made from a timer, outside the old client's own call.
        if (state == AVAHI_CLIENT_FAILURE && core->poll) core->later(0);
    }
};

TBMDNSDaemonWatch::TBMDNSDaemonWatch(Handler handler, std::shared_ptr<pf::RunLoop> loop)
    : _core(std::make_shared<Core>()) {
    _core->handler = std::move(handler);
    _core->loop = loop ? std::move(loop) : pf::mainRunLoop().shared_from_this();
    _core->poll = avahi_threaded_poll_new();
    if (!_core->poll) {
        TBLogError(TB_FUNC, "no poll for the mDNS daemon's client");
        return;
    }
    // The first client is made on the poll's own thread, like every later one.
    Core* core = _core.get();
    const AvahiPoll* api = avahi_threaded_poll_get(core->poll);
    timeval now{};
    avahi_elapse_time(&now, 0, 0);
    core->retry = api->timeout_new(
        api, &now,
        [](AvahiTimeout*, void* context) {
            pf::setCurrentThreadName("mDNSWatch");
            static_cast<Core*>(context)->connect();
        },
        core);
    if (avahi_threaded_poll_start(core->poll) < 0) {
        TBLogError(TB_FUNC, "the mDNS daemon's client thread did not start");
        avahi_threaded_poll_free(core->poll);
        core->poll = nullptr;
        core->retry = nullptr;
    }
}

TBMDNSDaemonWatch::~TBMDNSDaemonWatch() {
    _core->ended.store(true);
    if (!_core->poll) return;
    avahi_threaded_poll_stop(_core->poll);
    if (_core->client) avahi_client_free(_core->client);
    _core->client = nullptr;
    // Frees the timer with it.
    avahi_threaded_poll_free(_core->poll);
    _core->poll = nullptr;
}
