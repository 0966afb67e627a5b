#include "PenTraceReplay.h"

#include <algorithm>

#include "Event/Service/TBEventService.h"
#include "Event/Stream/TBEventStream.h"
#include "Event/Stream/TBEventStruct.h"
#include "TouchTrace/TouchTrace.h"

namespace vx {

std::optional<std::vector<PenSample>> penSamplesFromTrace(const vxtest::TouchTrace& trace, pf::Size viewSize,
                                                          std::string* error) {
    auto fail = [error](std::string text) -> std::optional<std::vector<PenSample>> {
        if (error) *error = std::move(text);
        return std::nullopt;
    };
    if (viewSize.width <= 0 || viewSize.height <= 0) return fail("the view has no size");
    const double halfWidth = viewSize.width / 2, halfHeight = viewSize.height / 2;
    std::vector<PenSample> samples;
    bool down = false;
    for (const auto& line : trace.lines) {
        if (line.kind != vxtest::TraceLine::Kind::Touches || line.touches.empty()) continue;
        const vxtest::TraceTouch& touch = line.touches.front();
        PenSample sample;
        sample.time = line.time;
        // Locations outside the view are kept at its edge, as a touch would be.
        const double x = std::clamp(touch.location.x, 0.0, viewSize.width);
        const double y = std::clamp(touch.location.y, 0.0, viewSize.height);
        sample.x = static_cast<float>((x - halfWidth) / halfWidth);
        sample.y = static_cast<float>((halfHeight - y) / halfHeight);
        sample.pressure = touch.type == pf::Touch::Type::Stylus && touch.maximumForce > 0
                              ? static_cast<float>(std::clamp(touch.force / touch.maximumForce, 0.0, 1.0))
                              : 1.0f;
        switch (touch.phase) {
            case pf::Touch::Phase::Began:
                if (down) return fail("line " + std::to_string(line.sourceLine) + ": a stroke begins inside another");
                sample.type = TBEventPenDownType;
                down = true;
                break;
            case pf::Touch::Phase::Moved:
            case pf::Touch::Phase::Stationary:
                if (!down) return fail("line " + std::to_string(line.sourceLine) + ": a move outside a stroke");
                sample.type = TBEventPenDraggedType;
                break;
            case pf::Touch::Phase::Ended:
            case pf::Touch::Phase::Cancelled:
                if (!down) return fail("line " + std::to_string(line.sourceLine) + ": an end outside a stroke");
                sample.type = TBEventStokeEnd;
                down = false;
                break;
        }
        samples.push_back(sample);
    }
    if (samples.empty()) return fail("the trace has no stroke");
    if (down) {
        // A trace cut inside a stroke still lifts the pen.
        PenSample up = samples.back();
        up.type = TBEventStokeEnd;
        samples.push_back(up);
    }
    return samples;
}

std::optional<std::vector<PenSample>> penSamplesFromTraceFile(const std::string& path, pf::Size viewSize,
                                                              std::string* error) {
    vxtest::TraceError traceError;
    auto trace = vxtest::loadTouchTrace(path, &traceError);
    if (!trace) {
        if (error) {
            *error = traceError.line ? "line " + std::to_string(traceError.line) + ": " + traceError.message
                                     : traceError.message;
        }
        return std::nullopt;
    }
    return penSamplesFromTrace(*trace, viewSize, error);
}

PenTraceReplay::PenTraceReplay(std::shared_ptr<TBEventService> service, std::vector<PenSample> samples,
                               std::function<void(PenTraceReplay&)> done)
    : _service(std::move(service)), _samples(std::move(samples)), _done(std::move(done)) {}

PenTraceReplay::~PenTraceReplay() { cancel(); }

std::shared_ptr<PenTraceReplay> PenTraceReplay::start(std::shared_ptr<TBEventService> service,
                                                      std::vector<PenSample> samples,
                                                      std::function<void(PenTraceReplay&)> done) {
    std::shared_ptr<PenTraceReplay> replay(new PenTraceReplay(std::move(service), std::move(samples), std::move(done)));
    replay->_remaining = replay->_samples.size();
    if (replay->_samples.empty()) {
        replay->_finished = true;
        if (replay->_done) replay->_done(*replay);
        return replay;
    }
    const double start = replay->_samples.front().time;
    std::weak_ptr<PenTraceReplay> weak = replay;
    for (size_t i = 0; i < replay->_samples.size(); ++i) {
        replay->_timers.push_back(pf::mainRunLoop().postAfter(replay->_samples[i].time - start, [weak, i] {
            if (auto self = weak.lock()) self->send_(i);
        }));
    }
    return replay;
}

void PenTraceReplay::cancel() {
    for (auto& timer : _timers)
        if (timer) timer->cancel();
    _timers.clear();
}

void PenTraceReplay::send_(size_t index) {
    const PenSample& sample = _samples[index];
    TBEventStruct event = TBEventStream::event();
    event.setType(sample.type);
    event.setFloatAt(kTBEventPenX, sample.x);
    event.setFloatAt(kTBEventPenY, sample.y);
    event.setFloatAt(kTBEventPenPressure, sample.pressure);
    auto service = _service.lock();
    if (service && service->sendEvent(&event))
        ++_sent;
    else
        ++_refused;
    if (--_remaining == 0) {
        _finished = true;
        _timers.clear();
        if (_done) _done(*this);
    }
}

}  // namespace vx
