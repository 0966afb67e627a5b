// One stroke per touch of the FiftyThree pen. The kit classifies a touch only some time after it
// began, and may change its mind: an unclassified stroke keeps its touch's events pending; once
// the touch is classified as pen or eraser the stroke is converted (a new object takes its place)
// into a pen or eraser stroke, which replays what is pending and relays the following events as
// pen or eraser events.
//
// A stroke that is deactivated while open (its last processed event a down or a drag) relays an up
// at its last place and keeps its processed events pending, ready to replay the whole stroke from
// its down when it is activated again. From then on it relays without recording, so a second
// deactivation finds nothing open.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Event/TBTouchEvent.h"
#include "Pen/Driver/TBPen.h"

class TBFiftyThreePen;

class TBFiftyThreeStroke : public std::enable_shared_from_this<TBFiftyThreeStroke> {
public:
    using Events = std::vector<TBPenEventPtr>;

    TBFiftyThreeStroke(std::weak_ptr<TBFiftyThreePen> pen, int64_t touchId);
    virtual ~TBFiftyThreeStroke() = default;
    virtual const char* className() const { return "TBFiftyThreeStroke"; }

    bool active() const { return _active; }
    void setActive(bool active) { _active = active; }
    double timestamp() const { return _timestamp; }
    void setTimestamp(double timestamp) { _timestamp = timestamp; }
    int64_t touchId() const { return _touchId; }
    void setTouchId(int64_t touchId) { _touchId = touchId; }
    std::shared_ptr<TBFiftyThreePen> pen() const { return _pen.lock(); }
    void setPen(std::weak_ptr<TBFiftyThreePen> pen) { _pen = std::move(pen); }
    const Events& pendingEvents() const { return _pendingEvents; }
    void setPendingEvents(Events events) { _pendingEvents = std::move(events); }
    // nullptr once the stroke has been deactivated.
    const std::shared_ptr<Events>& completedEvents() const { return _completedEvents; }

    void addPenEvent(const TBPenEventPtr& event);
    virtual bool canActivate() const { return false; }
    virtual void processEvent(const TBPenEventPtr& event) {}
    void deactivate();
    // Classified as neither pen nor eraser: deactivated, and it stays so for the rest of its touch
    // (a palm's next move must not replay it); only a new classification, which converts it,
    // brings its events back.
    void dismiss();
    bool dismissed() const { return _dismissed; }
    void setDismissed(bool dismissed) { _dismissed = dismissed; }
    // Its touch has ended (an up was added): only then may the pen forget it.
    bool touchEnded() const { return _touchEnded; }
    void setTouchEnded(bool ended) { _touchEnded = ended; }
    virtual std::shared_ptr<TBFiftyThreeStroke> convertToPenStroke();
    virtual std::shared_ptr<TBFiftyThreeStroke> convertToEraserStroke();

protected:
    void attemptToActivate_();
    void processPendingEvents_();
    // A new stroke of the class carrying the events, after deactivating this one when active.
    template <class T>
    std::shared_ptr<TBFiftyThreeStroke> convert_(bool carryCompletedWhenActive);

private:
    bool _active = false;
    bool _dismissed = false;
    bool _touchEnded = false;
    double _timestamp = 0;
    int64_t _touchId = 0;
    std::weak_ptr<TBFiftyThreePen> _pen;
    Events _pendingEvents;
    std::shared_ptr<Events> _completedEvents = std::make_shared<Events>();
};

class TBFiftyThreePenStroke : public TBFiftyThreeStroke {
public:
    using TBFiftyThreeStroke::TBFiftyThreeStroke;
    const char* className() const override { return "TBFiftyThreePenStroke"; }
    bool canActivate() const override { return true; }
    void processEvent(const TBPenEventPtr& event) override;
    std::shared_ptr<TBFiftyThreeStroke> convertToPenStroke() override { return shared_from_this(); }
    std::shared_ptr<TBFiftyThreeStroke> convertToEraserStroke() override;
};

class TBFiftyThreeEraserStroke : public TBFiftyThreeStroke {
public:
    using TBFiftyThreeStroke::TBFiftyThreeStroke;
    const char* className() const override { return "TBFiftyThreeEraserStroke"; }
    // Only with more than one pending event.
    bool canActivate() const override { return pendingEvents().size() > 1; }
    void processEvent(const TBPenEventPtr& event) override;
    std::shared_ptr<TBFiftyThreeStroke> convertToPenStroke() override;
    std::shared_ptr<TBFiftyThreeStroke> convertToEraserStroke() override { return shared_from_this(); }
};
