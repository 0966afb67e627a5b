/*
 * Implements the counting wrappers and the two latency meters. The metered video service notes
 * each redraw-marked tile's arrival in the glass meter. The adapter's setNeedsDisplay then hands
 * that meter the surface's content version, and frameShown turns committed arrivals into latency
 * samples. The metered event service reads acknowledgement numbers on the receive thread and
 * stamps in-flight records before the base service notifies the round-trip meter, which closes
 * each record on delivery. Both meters keep bounded sample rings under their own mutex and rank
 * copies of them in summary().
 */
#include "TBAppMeter.h"

#include <algorithm>

#include "Codec/Shared/TBTile.h"
#include "Event/Stream/TBEventStruct.h"
#include "Platform/Foundation/Clock.h"

void TBMeteredSurfaceViewAdapter::commitUpdate() {
    TBSurfaceViewAdapter::commitUpdate();
    _framePasses.fetch_add(1);
}

void TBMeteredSurfaceViewAdapter::setNeedsDisplay() {
    TBSurfaceViewAdapter::setNeedsDisplay();
    // Without a glass meter or a surface view, only the counting below happens.
    if (_glass && surfaceView()) _glass->frameCommitted(surfaceView()->contentVersion());
    const double now = pf::monotonicNow();
    // fetch_add returns the previous count, so only the first completed frame sets _firstFrame.
    if (_frames.fetch_add(1) == 0) _firstFrame.store(now);
    _lastFrame.store(now);
    std::function<void()> then;
    {
        std::lock_guard<std::mutex> guard(_nextFrameLock);
        // Swapping takes the waiting callback and leaves _onNextFrame empty, so each callback is
        // posted once; posting happens after the guard is released.
        then.swap(_onNextFrame);
    }
    if (then) pf::postToMain(std::move(then));
}

void TBMeteredSurfaceViewAdapter::callOnNextFrame(std::function<void()> then) {
    std::lock_guard<std::mutex> guard(_nextFrameLock);
    _onNextFrame = std::move(then);
}

void TBMeteredVideoDecoderService::dgramDidReceiveMessages(TBMessages messages, uint8_t type) {
    // Every message in the batch is counted, null ones included, before the base service takes the
    // batch.
    _tiles.fetch_add(messages.size());
    _batches.fetch_add(1);
    if (_glass) {
        // The desktop marks a frame's last tile to ask for a redraw.
        for (const auto& message : messages) {
            TBTileHeader header;
            // Messages without bytes or whose header does not parse are skipped; only tiles marked
            // for redraw record an arrival.
            if (message && message->bytes() &&
                TBTileMessageHeader(message->bytes(), static_cast<size_t>(message->length()), &header) && header.redraw)
                _glass->frameArrived(pf::monotonicNow());
        }
    }
    TBVideoDecoderService::dgramDidReceiveMessages(std::move(messages), type);
}

void TBMeteredEventService::dgramDidReceiveMessages(TBMessages messages, uint8_t type) {
    std::shared_ptr<TBEventRoundTripMeter> meter;
    // Only acknowledgement batches look up the meter; the weak pointer is locked under _meterMutex
    // because setRoundTripMeter may run on another thread.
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
    // A repeated sequence number overwrites the earlier entry's send time.
    _inFlight[event->sequenceNumber()] = {pf::monotonicNow(), 0};
    ++_summary.sent;
}

void TBEventRoundTripMeter::acknowledgementTaken(uint32_t upTo, double when) {
    std::lock_guard<std::mutex> guard(_mutex);
    // The map is ordered, so the walk stops at the first number not below upTo, and only the first
    // taking time is kept: with 3, 4 and 7 in flight and upTo 5, records 3 and 4 are stamped.
    for (auto it = _inFlight.begin(); it != _inFlight.end() && it->first < upTo; ++it)
        if (it->second.taken == 0) it->second.taken = when;
}

void TBEventRoundTripMeter::eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct* event) {
    if (!event) return;
    const double now = pf::monotonicNow();
    std::lock_guard<std::mutex> guard(_mutex);
    auto found = _inFlight.find(event->sequenceNumber());
    // Deliveries of records not sent while observed, or forgotten by reset(), change no figure.
    if (found == _inFlight.end()) return;
    const double roundTrip = now - found->second.sent;
    // An acknowledgement whose receive time was never stamped gives a tablet part of 0.
    const double tabletPart = found->second.taken > 0 ? now - found->second.taken : 0;
    _inFlight.erase(found);
    ++_summary.acknowledged;
    _totalRoundTrip += roundTrip;
    _summary.maxRoundTrip = std::max(_summary.maxRoundTrip, roundTrip);
    _summary.meanRoundTrip = _totalRoundTrip / static_cast<double>(_summary.acknowledged);
    // Fills up to kRoundTripSamples, then overwrites the oldest; both rings share _nextSample, so
    // index i holds the same record in each.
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
    // Unlike restart(), the sums and rings are kept.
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
        // Index is floor(fraction × size), capped at the last: with 10 samples, 0.5 gives 5 and
        // 0.99 gives 9. nth_element reorders its vector, which is why copies are ranked.
        const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
        return values[index];
    };
    if (!samples.empty()) {
        summary.medianRoundTrip = rank(samples, 0.5);
        summary.p99RoundTrip = rank(samples, 0.99);
        // parts always grows with samples, so it is non-empty here too.
        summary.medianTabletPart = rank(parts, 0.5);
        summary.p99TabletPart = rank(parts, 0.99);
    }
    return summary;
}

void TBGlassLatencyMeter::frameArrived(double when) {
    std::lock_guard<std::mutex> guard(_mutex);
    // Every arrival is counted for framePeriod, including ones later dropped from _arrivals.
    if (_arrivalCount++ == 0) _firstArrival = when;
    _lastArrival = when;
    _arrivals.push_back(when);
    // Pending arrivals are capped at kSamples by dropping the oldest.
    if (_arrivals.size() > kSamples) _arrivals.erase(_arrivals.begin());  // passes that never came
}

void TBGlassLatencyMeter::frameCommitted(uint64_t version) {
    std::lock_guard<std::mutex> guard(_mutex);
    if (_arrivals.empty()) return;
    // The pass holds the newest frame that arrived; older ones still waiting went with it.
    for (double arrival : _arrivals) _committed.emplace_back(version, arrival);
    _arrivals.clear();
    if (_committed.size() > kSamples) _committed.erase(_committed.begin());
}

void TBGlassLatencyMeter::frameShown(uint64_t version, double when) {
    std::lock_guard<std::mutex> guard(_mutex);
    size_t shown = 0;
    // Scanning from the front stops at the first pair whose version exceeds the shown one; the
    // rest wait for a later draw.
    while (shown < _committed.size() && _committed[shown].first <= version) {
        const double latency = when - _committed[shown].second;
        if (_samples.size() < kSamples) {
            _samples.push_back(latency);
        } else {
            _samples[_next] = latency;
            _next = (_next + 1) % kSamples;
        }
        ++shown;
    }
    _committed.erase(_committed.begin(), _committed.begin() + static_cast<std::ptrdiff_t>(shown));
}

void TBGlassLatencyMeter::restart() {
    std::lock_guard<std::mutex> guard(_mutex);
    _arrivals.clear();
    _committed.clear();
    _samples.clear();
    _next = 0;
    _firstArrival = _lastArrival = 0;
    _arrivalCount = 0;
}

TBGlassLatencyMeter::Summary TBGlassLatencyMeter::summary() const {
    std::vector<double> samples;
    Summary summary;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        samples = _samples;
        // Mean spacing: first 1.0 s, last 1.5 s over 3 arrivals gives 0.25 s.
        if (_arrivalCount > 1) summary.framePeriod = (_lastArrival - _firstArrival) / static_cast<double>(_arrivalCount - 1);
    }
    // The count of stored samples, at most kSamples.
    summary.frames = samples.size();
    if (samples.empty()) return summary;
    auto rank = [&samples](double fraction) {
        const size_t index = std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
        std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
        return samples[index];
    };
    summary.median = rank(0.5);
    summary.p99 = rank(0.99);
    return summary;
}
