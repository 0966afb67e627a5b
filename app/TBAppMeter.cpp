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
    if (_roundTrips.size() < kRoundTripSamples) {
        _roundTrips.push_back(roundTrip);
    } else {
        _roundTrips[_nextSample] = roundTrip;
        _nextSample = (_nextSample + 1) % kRoundTripSamples;
    }
}

void TBEventRoundTripMeter::reset() {
    std::lock_guard<std::mutex> guard(_mutex);
    _inFlight.clear();
}

TBEventRoundTripMeter::Summary TBEventRoundTripMeter::summary() const {
    std::vector<double> samples;
    Summary summary;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        samples = _roundTrips;
        summary = _summary;
    }
    // The sample at or below which the fraction lies (nearest rank).
    auto rank = [&samples](double fraction) {
        const size_t index = std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
        std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
        return samples[index];
    };
    if (!samples.empty()) {
        summary.medianRoundTrip = rank(0.5);
        summary.p99RoundTrip = rank(0.99);
    }
    return summary;
}
