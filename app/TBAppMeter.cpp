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

void TBMeteredEventService::dgramDidReceiveMessages(TBMessages messages, uint8_t type) {
    std::shared_ptr<TBEventRoundTripMeter> meter;
    if (type == kTBEventMessageTypeAck) {
        std::lock_guard<std::mutex> guard(_meterMutex);
        meter = _meter.lock();
    }
    if (meter) {
        // Before the service posts its notices, so that no notice reaches the meter first. An
        // acknowledgement is the number after the last record the desktop took (u32).
        uint32_t upTo = 0;
        for (const auto& message : messages) {
            if (!message || message->length() < 4 || !message->bytes()) continue;
            const uint8_t* b = message->bytes();
            upTo = std::max(upTo, static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                      static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
        }
        meter->acknowledgementTaken(upTo, pf::monotonicNow());
    }
    TBEventService::dgramDidReceiveMessages(std::move(messages), type);
}

void TBMeteredEventService::setRoundTripMeter(std::weak_ptr<TBEventRoundTripMeter> meter) {
    std::lock_guard<std::mutex> guard(_meterMutex);
    _meter = std::move(meter);
}

void TBEventRoundTripMeter::eventServiceWillSendEvent(TBEventService&, const TBEventStruct* event) {
    if (!event) return;
    std::lock_guard<std::mutex> guard(_mutex);
    _inFlight[event->sequenceNumber()] = {pf::monotonicNow(), 0};
    ++_summary.sent;
}

void TBEventRoundTripMeter::acknowledgementTaken(uint32_t upTo, double when) {
    std::lock_guard<std::mutex> guard(_mutex);
    for (auto it = _inFlight.begin(); it != _inFlight.end() && it->first < upTo; ++it)
        if (it->second.taken == 0) it->second.taken = when;
}

void TBEventRoundTripMeter::eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct* event) {
    if (!event) return;
    const double now = pf::monotonicNow();
    std::lock_guard<std::mutex> guard(_mutex);
    auto found = _inFlight.find(event->sequenceNumber());
    if (found == _inFlight.end()) return;
    const double roundTrip = now - found->second.sent;
    const double tabletPart = found->second.taken > 0 ? now - found->second.taken : 0;
    _inFlight.erase(found);
    ++_summary.acknowledged;
    _totalRoundTrip += roundTrip;
    _summary.maxRoundTrip = std::max(_summary.maxRoundTrip, roundTrip);
    _summary.meanRoundTrip = _totalRoundTrip / static_cast<double>(_summary.acknowledged);
    if (_roundTrips.size() < kRoundTripSamples) {
        _roundTrips.push_back(roundTrip);
        _tabletParts.push_back(tabletPart);
    } else {
        _roundTrips[_nextSample] = roundTrip;
        _tabletParts[_nextSample] = tabletPart;
        _nextSample = (_nextSample + 1) % kRoundTripSamples;
    }
}

void TBEventRoundTripMeter::reset() {
    std::lock_guard<std::mutex> guard(_mutex);
    _inFlight.clear();
}

void TBEventRoundTripMeter::restart() {
    std::lock_guard<std::mutex> guard(_mutex);
    _inFlight.clear();
    _roundTrips.clear();
    _tabletParts.clear();
    _nextSample = 0;
    _summary = {};
    _totalRoundTrip = 0;
}

TBEventRoundTripMeter::Summary TBEventRoundTripMeter::summary() const {
    std::vector<double> samples, parts;
    Summary summary;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        samples = _roundTrips;
        parts = _tabletParts;
        summary = _summary;
    }
    // The sample at or below which the fraction lies (nearest rank).
    auto rank = [](std::vector<double>& values, double fraction) {
        const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
        return values[index];
    };
    if (!samples.empty()) {
        summary.medianRoundTrip = rank(samples, 0.5);
        summary.p99RoundTrip = rank(samples, 0.99);
        summary.medianTabletPart = rank(parts, 0.5);
        summary.p99TabletPart = rank(parts, 0.99);
    }
    return summary;
}
