// What the running program measures of the link: frame passes and tiles decoded, event records
// sent and acknowledged with their round trips. The counting adapter and video service are the
// ones __boot makes; they behave exactly as their bases and only count.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Codec/Service/TBVideoDecoderService.h"
#include "Event/Service/TBEventNotificationCenter.h"
#include "Event/Service/TBEventService.h"
#include "Surface/TBSurfaceViewAdapter.h"

// The glass latency: from the last tile of a desktop frame reaching the tablet (the receive thread
// taking it) to the surface's draw that shows the frame. The video service notes arrivals, the
// adapter the content version each frame's pass left in the pixel buffer, the surface each draw's
// shown version; a frame overtaken before any draw showed it counts as shown by the draw that
// showed the later one.
class TBGlassLatencyMeter {
public:
    struct Summary {
        uint64_t frames = 0;     // frames shown, over the latest kSamples
        double median = 0;       // seconds
        double p99 = 0;
        double framePeriod = 0;  // seconds: the mean time between two frames' last tiles arriving
    };
    static constexpr size_t kSamples = 4096;

    void frameArrived(double when);         // receive thread: a frame's last tile
    void frameCommitted(uint64_t version);  // decode thread: that frame's pass is in the buffer
    void frameShown(uint64_t version, double when);  // drawing thread
    void restart();
    Summary summary() const;

private:
    mutable std::mutex _mutex;
    std::vector<double> _arrivals;                         // not yet committed, oldest first
    std::vector<std::pair<uint64_t, double>> _committed;   // version, arrival; not yet shown
    std::vector<double> _samples;
    size_t _next = 0;
    double _firstArrival = 0, _lastArrival = 0;
    uint64_t _arrivalCount = 0;
};

// Counts the decoder's frame passes (each committed update of the pixel buffer) and the frames
// completed: the desktop marks the last tile of each frame to ask for a redraw, and a pass that
// holds it asks the surface to show the frame.
class TBMeteredSurfaceViewAdapter : public TBSurfaceViewAdapter {
public:
    using TBSurfaceViewAdapter::TBSurfaceViewAdapter;
    void commitUpdate() override;
    void setNeedsDisplay() override;
    uint64_t framePasses() const { return _framePasses.load(); }
    void setGlassMeter(std::shared_ptr<TBGlassLatencyMeter> meter) { _glass = std::move(meter); }
    uint64_t frames() const { return _frames.load(); }
    // Monotonic times of the first and the latest completed frame (0 before the first).
    double firstFrameTime() const { return _firstFrame.load(); }
    double lastFrameTime() const { return _lastFrame.load(); }
    // Posts `then` to main once the next frame is complete (one waits at a time: a later call
    // replaces an earlier one that has not run). Any thread.
    void callOnNextFrame(std::function<void()> then);

private:
    std::mutex _nextFrameLock;
    std::function<void()> _onNextFrame;
    std::atomic<uint64_t> _framePasses{0};
    std::atomic<uint64_t> _frames{0};
    std::atomic<double> _firstFrame{0};
    std::atomic<double> _lastFrame{0};
    std::shared_ptr<TBGlassLatencyMeter> _glass;  // set before the link starts
};

// Counts the tile messages and batches the video channel hands to its decoder.
class TBMeteredVideoDecoderService : public TBVideoDecoderService {
public:
    using TBVideoDecoderService::TBVideoDecoderService;
    void dgramDidReceiveMessages(TBMessages messages, uint8_t type) override;
    uint64_t tiles() const { return _tiles.load(); }
    uint64_t batches() const { return _batches.load(); }
    void setGlassMeter(std::shared_ptr<TBGlassLatencyMeter> meter) { _glass = std::move(meter); }

private:
    std::atomic<uint64_t> _tiles{0};
    std::atomic<uint64_t> _batches{0};
    std::shared_ptr<TBGlassLatencyMeter> _glass;  // set before the link starts
};

class TBEventRoundTripMeter;

// The event service as __boot makes it; it also tells the round-trip meter when its receive thread
// took each acknowledgement, so that the meter can tell the tablet's wait for its main thread from
// the rest of the way.
class TBMeteredEventService : public TBEventService {
public:
    using TBEventService::TBEventService;
    void dgramDidReceiveMessages(TBMessages messages, uint8_t type) override;
    void setRoundTripMeter(std::weak_ptr<TBEventRoundTripMeter> meter);

private:
    std::mutex _meterMutex;
    std::weak_ptr<TBEventRoundTripMeter> _meter;
};

// Times each outgoing record from just before it leaves to the desktop's acknowledgement.
// Observe the types it should time (main thread, like the event service's notifications).
class TBEventRoundTripMeter : public TBEventOutgoingFlowObserving {
public:
    struct Summary {
        uint64_t sent = 0;
        uint64_t acknowledged = 0;
        double meanRoundTrip = 0;  // seconds, over the acknowledged ones
        double maxRoundTrip = 0;
        // Seconds; over the latest kRoundTripSamples acknowledged ones.
        double medianRoundTrip = 0;
        double p99RoundTrip = 0;
        // The tablet's own part of those (seconds): from its receive thread taking the
        // acknowledgement to the notice on the main thread. Zero where the receive thread's time
        // is not known.
        double medianTabletPart = 0;
        double p99TabletPart = 0;
    };
    static constexpr size_t kRoundTripSamples = 65536;

    void eventServiceWillSendEvent(TBEventService& service, const TBEventStruct* event) override;
    void eventServiceDidDeliverEvent(TBEventService& service, const TBEventStruct* event) override;
    // Any thread: the receive thread took the acknowledgement of every record numbered below `upTo`.
    void acknowledgementTaken(uint32_t upTo, double when);
    // A new connection numbers records from 0 again: forget what is in flight.
    void reset();
    // Forgets what it measured too: the figures from here on stand alone.
    void restart();
    Summary summary() const;
    std::string observerDescription() const override { return "<TBEventRoundTripMeter>"; }

private:
    struct InFlight {
        double sent = 0;
        double taken = 0;  // 0: not yet
    };
    mutable std::mutex _mutex;
    std::map<uint32_t, InFlight> _inFlight;  // sequence number -> times
    // Rings of the latest ones: round trips and the tablet's part of each.
    std::vector<double> _roundTrips, _tabletParts;
    size_t _nextSample = 0;
    Summary _summary;
    double _totalRoundTrip = 0;
};
