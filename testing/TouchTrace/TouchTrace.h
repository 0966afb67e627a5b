// Touch traces: recorded (or written) finger and stylus input that tests replay against the view
// layer on a manual clock.
//
// The format is text, one touch event a line:
//
//     vxtrace 1
//     # time  id phase    x     y    options...          | next touch of the same event ...
//     0       1  began    100   200  r=10
//     0.016   1  moved    105   200  r=10 c=101,200;103,200
//     0.016   2  began    300   300  r=30 type=stylus f=1.5 fmax=6.67 alt=1.2 az=0.3
//     0.1     1  ended    105   200  | 2 ended 300 300
//     0.12    state TBTouchRunTime.pan began
//
//  - The first line that is not blank or a comment ("#" first) is the header "vxtrace 1".
//  - A touch event line: the time in seconds from the trace's start (0 or more, never less than
//    the line before), then one touch or several separated by "|". A touch is its id (a whole
//    number, once per line), its phase (began, moved, stationary, ended, cancelled), its position
//    in the root view's coordinates, then options: r= major radius (20), f= force (0), fmax=
//    maximum possible force (0), type= direct, indirect or stylus (direct), alt= altitude and az=
//    azimuth in radians (pi/2 and 0), c= coalesced samples of this event, oldest first, as x,y
//    pairs joined by ";" (used for moves and ends).
//  - A recogniser-state line: the time, "state", a recogniser's name and a state (possible, began,
//    changed, ended, cancelled, failed). The player checks it (the named recogniser must be in that
//    state) or drives it (sets the state), as it is told.
//
// Limits keep a hostile file small: 64 touches a line, 256 coalesced samples a touch, finite
// numbers within generous ranges, times up to 10^6 s, and files up to 16 MiB.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Gesture.h"
#include "Platform/UI/Touch.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/UI/View.h"

namespace vxtest {

struct TraceTouch {
    uint64_t id = 0;
    pf::Touch::Phase phase = pf::Touch::Phase::Began;
    pf::Point location;
    double radius = 20;
    double force = 0;
    double maximumForce = 0;
    pf::Touch::Type type = pf::Touch::Type::Direct;
    double altitude = M_PI / 2;
    double azimuth = 0;
    std::vector<pf::Point> coalesced;
    bool operator==(const TraceTouch&) const = default;
};

struct TraceLine {
    enum class Kind { Touches, RecognizerState };
    Kind kind = Kind::Touches;
    double time = 0;
    std::vector<TraceTouch> touches;
    std::string recognizer;
    pf::GestureRecognizer::State state = pf::GestureRecognizer::State::Possible;
    // Line number in the text it came from (1-based; 0 for lines built in code).
    size_t sourceLine = 0;
    // Compares what the line says, not where it came from.
    bool operator==(const TraceLine& other) const {
        return kind == other.kind && time == other.time && touches == other.touches && recognizer == other.recognizer &&
               state == other.state;
    }
};

struct TouchTrace {
    std::vector<TraceLine> lines;
    bool operator==(const TouchTrace&) const = default;
};

struct TraceError {
    size_t line = 0;
    std::string message;
};

inline constexpr size_t kMaxTraceTouchesPerLine = 64;
inline constexpr size_t kMaxTraceCoalesced = 256;
inline constexpr double kMaxTraceTime = 1e6;
inline constexpr size_t kMaxTraceFileBytes = 16u << 20;

std::optional<TouchTrace> parseTouchTrace(std::string_view text, TraceError* error = nullptr);
std::optional<TouchTrace> loadTouchTrace(const std::string& path, TraceError* error = nullptr);
// The text form; parsing it gives the same trace back (numbers are written exactly).
std::string formatTouchTrace(const TouchTrace& trace);

const char* phaseName(pf::Touch::Phase phase);
// A touch line's touches as one touch event for a dispatcher (nothing for a recogniser-state line).
std::vector<pf::TouchDispatcher::Contact> traceContacts(const TraceLine& line);
// The same into a list kept from line to line, whose room is reused.
void traceContacts(const TraceLine& line, std::vector<pf::TouchDispatcher::Contact>& contacts);
const char* stateName(pf::GestureRecognizer::State state);

// Replays a trace: for each line it moves the manual clock to the line's time (every timer and
// delayed task due on the way runs at its own due time, the clock standing at that time), then
// dispatches the line's touches as one touch event, or checks or drives the recogniser state.
// The trace's time 0 is the clock's reading when the player is made. Main thread only.
class TouchTracePlayer {
public:
    enum class RecognizerLines { Check, Drive };

    TouchTracePlayer(std::shared_ptr<pf::View> root, std::shared_ptr<pf::ManualClock> clock, TouchTrace trace,
                     RecognizerLines mode = RecognizerLines::Check);

    // Plays the next line; false when none is left.
    bool step();
    // Plays every line up to and including the time, then moves the clock there.
    void playUntil(double traceTime);
    void playAll();
    // Moves the clock (never back) and runs what falls due on the way.
    void advanceTo(double traceTime);

    // Seconds since the trace's start.
    double now() const;
    double startTime() const { return start_; }
    bool done() const { return next_ >= trace_.lines.size(); }
    const TraceLine* nextLine() const { return done() ? nullptr : &trace_.lines[next_]; }
    const TouchTrace& trace() const { return trace_; }
    pf::TouchDispatcher& dispatcher() { return dispatcher_; }
    // Recogniser-state lines that did not hold (check mode), one text each.
    const std::vector<std::string>& mismatches() const { return mismatches_; }

private:
    void play_(const TraceLine& line);
    std::vector<pf::GestureRecognizer*> recognizersNamed_(const std::string& name) const;

    pf::TouchDispatcher dispatcher_;
    std::shared_ptr<pf::ManualClock> clock_;
    TouchTrace trace_;
    RecognizerLines mode_;
    double start_ = 0;
    size_t next_ = 0;
    std::vector<std::string> mismatches_;
    std::vector<pf::TouchDispatcher::Contact> contacts_;
};

}  // namespace vxtest
