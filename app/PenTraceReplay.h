// Replays the strokes of a pen trace (the touch-trace text format) as pen event records through
// the event service, at the trace's own pace.
//
// The pen stack turns touches into records in the running system; until it is wired into the
// program, the replay builds the records itself, the way the input manager lays them out: pen down,
// dragged and up (types 1, 2, 3), the location normalised about the view's centre with y up, and
// the pressure (a stylus touch's force over its maximum, else 1).
//
//     auto samples = vx::penSamplesFromTraceFile(path, viewSize, &error);
//     auto replay = vx::PenTraceReplay::start(eventService, *samples, [](vx::PenTraceReplay& r) { ... });
//
// Main thread; the records go out from main-run-loop timers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Geometry.h"
#include "Platform/RunLoop.h"

class TBEventService;

namespace vxtest {
struct TouchTrace;
}

namespace vx {

struct PenSample {
    double time = 0;  // seconds from the trace's start
    uint8_t type = 0;  // TBEventPenDownType, TBEventPenDraggedType, TBEventStokeEnd
    float x = 0;       // normalised, -1 to 1, y up
    float y = 0;
    float pressure = 1;
};

// The samples of the first touch of each touch line; nullopt (error filled) for a trace without a
// stroke or whose strokes do not begin with "began".
std::optional<std::vector<PenSample>> penSamplesFromTrace(const vxtest::TouchTrace& trace, pf::Size viewSize,
                                                          std::string* error);
std::optional<std::vector<PenSample>> penSamplesFromTraceFile(const std::string& path, pf::Size viewSize,
                                                              std::string* error);

class PenTraceReplay : public std::enable_shared_from_this<PenTraceReplay> {
public:
    // Schedules every sample; `done` runs on main after the last one was handed to the service.
    static std::shared_ptr<PenTraceReplay> start(std::shared_ptr<TBEventService> service,
                                                 std::vector<PenSample> samples,
                                                 std::function<void(PenTraceReplay&)> done = {});
    ~PenTraceReplay();

    // Stops sending what has not gone yet.
    void cancel();
    size_t sent() const { return _sent; }
    // Records the service did not take (the channel was down).
    size_t refused() const { return _refused; }
    bool finished() const { return _finished; }

private:
    PenTraceReplay(std::shared_ptr<TBEventService> service, std::vector<PenSample> samples,
                   std::function<void(PenTraceReplay&)> done);
    void send_(size_t index);

    std::weak_ptr<TBEventService> _service;
    std::vector<PenSample> _samples;
    std::function<void(PenTraceReplay&)> _done;
    std::vector<std::shared_ptr<pf::Timer>> _timers;
    size_t _sent = 0;
    size_t _refused = 0;
    size_t _remaining = 0;
    bool _finished = false;
};

}  // namespace vx
