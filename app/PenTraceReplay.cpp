/*
 * Loads a touch trace from a file and replays its touch lines through a touch dispatcher, each on
 * its own main-run-loop timer. start posts one timer per touch line at its offset from the first
 * one, and each timer calls play_, which updates the set of contacts down before dispatching. When
 * the last pending line has played, finish_ ends any contacts still down and runs the done
 * callback; cancel instead stops the timers and cancels those contacts. Timers hold only a weak
 * pointer, so a replay its owner dropped plays nothing more.
 */
#include "PenTraceReplay.h"

#include <algorithm>

#include "Platform/Foundation/NamedFiles.h"

namespace vx {

size_t touchEventCount(const vxtest::TouchTrace& trace) {
    // Uses the same filter as start, so this count equals the number of timers a replay schedules.
    return static_cast<size_t>(std::count_if(trace.lines.begin(), trace.lines.end(), [](const vxtest::TraceLine& line) {
        return line.kind == vxtest::TraceLine::Kind::Touches && !line.touches.empty();
    }));
}

std::optional<vxtest::TouchTrace> loadReplayTrace(const std::string& path, std::string* error, bool* unreadable) {
    std::string text;
    const std::string why = pf::readRegularFile(path, text, vxtest::kMaxTraceFileBytes);
    // Set whenever the caller asks: false once the file was read, even if parsing then fails.
    if (unreadable) *unreadable = !why.empty();
    if (!why.empty()) {
        if (error) *error = why;
        return std::nullopt;
    }
    vxtest::TraceError traceError;
    auto trace = vxtest::parseTouchTrace(text, &traceError);
    if (!trace) {
        if (error) {
            *error = traceError.line ? "line " + std::to_string(traceError.line) + ": " + traceError.message
                                     : traceError.message;
        }
        return std::nullopt;
    }
    // A trace holding only recogniser-state lines or empty touch lines is refused here.
    if (touchEventCount(*trace) == 0) {
        if (error) *error = "the trace has no touches";
        return std::nullopt;
    }
    return trace;
}

PenTraceReplay::PenTraceReplay(std::shared_ptr<pf::View> root, vxtest::TouchTrace trace,
                               std::function<void(PenTraceReplay&)> done)
    : _dispatcher(std::move(root)), _trace(std::move(trace)), _done(std::move(done)) {}

PenTraceReplay::~PenTraceReplay() {
    for (auto& timer : _timers)
        if (timer) timer->cancel();
}

std::shared_ptr<PenTraceReplay> PenTraceReplay::start(std::shared_ptr<pf::View> root, vxtest::TouchTrace trace,
                                                      std::function<void(PenTraceReplay&)> done) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<PenTraceReplay> replay(new PenTraceReplay(std::move(root), std::move(trace), std::move(done)));
    std::weak_ptr<PenTraceReplay> weak = replay;
    std::optional<double> start;
    for (size_t i = 0; i < replay->_trace.lines.size(); ++i) {
        const vxtest::TraceLine& line = replay->_trace.lines[i];
        if (line.kind != vxtest::TraceLine::Kind::Touches || line.touches.empty()) continue;
        // Delays are relative to the first touch line: lines at 2.5 and 2.75 fire after 0 and
        // 0.25.
        if (!start) start = line.time;
        ++replay->_remaining;
        replay->_timers.push_back(pf::mainRunLoop().postAfter(line.time - *start, [weak, i] {
            if (auto self = weak.lock()) self->play_(i);
        }));
    }
    // With no touch lines, done runs before start returns.
    if (replay->_remaining == 0) replay->finish_();
    return replay;
}

void PenTraceReplay::cancel() {
    // Makes a second cancel, or a cancel after finishing, do nothing.
    if (_finished) return;
    for (auto& timer : _timers)
        if (timer) timer->cancel();
    _timers.clear();
    if (!_down.empty()) {
        std::vector<pf::TouchDispatcher::Contact> ends = _down;
        for (auto& contact : ends) {
            contact.phase = pf::Touch::Phase::Cancelled;
            contact.coalesced.clear();
        }
        _down.clear();
        _dispatcher.dispatch(ends);
    }
    _finished = true;
}

void PenTraceReplay::play_(size_t index) {
    if (_finished) return;
    auto contacts = vxtest::traceContacts(_trace.lines[index]);
    for (const auto& contact : contacts) {
        // Contacts are matched by id: an end removes the stored one, another phase replaces it, an
        // unknown id is added.
        auto it = std::find_if(_down.begin(), _down.end(), [&](const auto& d) { return d.id == contact.id; });
        const bool ends = contact.phase == pf::Touch::Phase::Ended || contact.phase == pf::Touch::Phase::Cancelled;
        if (ends) {
            if (it != _down.end()) _down.erase(it);
        } else if (it != _down.end()) {
            *it = contact;
        } else {
            _down.push_back(contact);
        }
    }
    _dispatcher.dispatch(contacts);
    ++_dispatched;
    if (--_remaining == 0) finish_();
}

void PenTraceReplay::finish_() {
    _finished = true;
    _timers.clear();
    if (!_down.empty()) {
        // A trace cut inside a stroke still lifts the pen.
        std::vector<pf::TouchDispatcher::Contact> ends = std::move(_down);
        _down.clear();
        for (auto& contact : ends) {
            // Coalesced samples are dropped so the synthetic end carries only the last location.
            contact.phase = pf::Touch::Phase::Ended;
            contact.coalesced.clear();
        }
        _dispatcher.dispatch(ends);
    }
    // finished() is already true when done runs.
    if (_done) _done(*this);
}

}  // namespace vx
