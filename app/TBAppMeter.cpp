#include "TBAppMeter.h"

#include <algorithm>

#include "Event/Stream/TBEventStruct.h"
#include "Platform/Clock.h"

void TBMeteredSurfaceViewAdapter::commitUpdate() {
    TBSurfaceViewAdapter::commitUpdate();
    _framePasses.fetch_add(1);
}

void TBMeteredSurfaceViewAdapter::setNeedsDisplay() {
    TBSurfaceViewAdapter::setNeedsDisplay();
    const double now = pf::monotonicNow();
    if (_frames.fetch_add(1) == 0) _firstFrame.store(now);
    _lastFrame.store(now);
}

void TBMeteredVideoDecoderService::dgramDidReceiveMessages(TBMessages messages, uint8_t type) {
    _tiles.fetch_add(messages.size());
    _batches.fetch_add(1);
    TBVideoDecoderService::dgramDidReceiveMessages(std::move(messages), type);
}

void TBEventRoundTripMeter::eventServiceWillSendEvent(TBEventService&, const TBEventStruct* event) {
    if (!event) return;
    std::lock_guard<std::mutex> guard(_mutex);
    _inFlight[event->sequenceNumber()] = pf::monotonicNow();
    ++_summary.sent;
}

void TBEventRoundTripMeter::eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct* event) {
    if (!event) return;
    const double now = pf::monotonicNow();
    std::lock_guard<std::mutex> guard(_mutex);
    auto found = _inFlight.find(event->sequenceNumber());
    if (found == _inFlight.end()) return;
    const double roundTrip = now - found->second;
    _inFlight.erase(found);
    ++_summary.acknowledged;
    _totalRoundTrip += roundTrip;
    _summary.maxRoundTrip = std::max(_summary.maxRoundTrip, roundTrip);
    _summary.meanRoundTrip = _totalRoundTrip / static_cast<double>(_summary.acknowledged);
}

void TBEventRoundTripMeter::reset() {
    std::lock_guard<std::mutex> guard(_mutex);
    _inFlight.clear();
}

TBEventRoundTripMeter::Summary TBEventRoundTripMeter::summary() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _summary;
}
