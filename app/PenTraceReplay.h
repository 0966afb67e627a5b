// Replays a touch trace (the touch-trace text format, finger or stylus) into the window at the
// trace's own pace, as if a hand or a pen touched the screen: the touches reach the surface view,
// the master pen turns them into pen input and the input manager sends the records through the
// event service. What the desktop receives comes from the pen stack, not from this class.
//
//     auto trace = vx::loadReplayTrace(path, &error);
//     auto replay = vx::PenTraceReplay::start(window, std::move(*trace), [](vx::PenTraceReplay& r) { ... });
//
// Recogniser-state lines are skipped (there is nothing here to check them against). Main thread;
// each touch event goes out from a main-run-loop timer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/UI/View.h"
#include "TouchTrace/TouchTrace.h"

namespace vx {

// The touch events of a trace (lines with touches); the trace from the file when it has at least
// one, else nullopt with the reason ("line N: ..." for a malformed line; `unreadable` says when the
// file itself could not be read: none there, a folder, a pipe...). Nothing waits on what is there.
std::optional<vxtest::TouchTrace> loadReplayTrace(const std::string& path, std::string* error, bool* unreadable = nullptr);
size_t touchEventCount(const vxtest::TouchTrace& trace);

class PenTraceReplay : public std::enable_shared_from_this<PenTraceReplay> {
public:
    // Schedules every touch line, the first at once; `done` runs on main after the last one was
    // dispatched (touches the trace leaves down are ended first). The root is the view tree the touches land in (the window), in whose coordinates
    // the trace's locations are.
    static std::shared_ptr<PenTraceReplay> start(std::shared_ptr<pf::View> root, vxtest::TouchTrace trace,
                                                 std::function<void(PenTraceReplay&)> done = {});
    ~PenTraceReplay();

    // Stops dispatching what has not gone yet; touches still down are cancelled, so that no stroke
    // stays open.
    void cancel();
    // Touch events dispatched so far.
    size_t dispatched() const { return _dispatched; }
    bool finished() const { return _finished; }

private:
    PenTraceReplay(std::shared_ptr<pf::View> root, vxtest::TouchTrace trace, std::function<void(PenTraceReplay&)> done);
    void play_(size_t index);
    void finish_();

    pf::TouchDispatcher _dispatcher;
    vxtest::TouchTrace _trace;
    std::function<void(PenTraceReplay&)> _done;
    std::vector<std::shared_ptr<pf::Timer>> _timers;
    // Contacts down now, with their last location, to cancel on the way out.
    std::vector<pf::TouchDispatcher::Contact> _down;
    size_t _dispatched = 0;
    size_t _remaining = 0;
    bool _finished = false;
};

}  // namespace vx
