// A pass-through recogniser: it watches every touch on its view and hands each phase to its
// delegate, but never recognises, never blocks another recogniser, is never stopped by one, and
// neither delays nor cancels the view's own touches. A disabled one receives nothing.
//
// Main thread only.
#pragma once

#include <memory>

#include "Platform/UI/Gesture.h"

class TBDriveThru;

// All four are required: the recogniser calls them without asking.
class TBDriveThruDelegate {
public:
    virtual ~TBDriveThruDelegate() = default;
    virtual void driveThruTouchesBeganWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                                const pf::Event* event) = 0;
    virtual void driveThruTouchesMovedWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                                const pf::Event* event) = 0;
    virtual void driveThruTouchesCancelledWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                                    const pf::Event* event) = 0;
    virtual void driveThruTouchesEndedWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                                const pf::Event* event) = 0;
};

class TBDriveThru : public pf::GestureRecognizer {
public:
    TBDriveThru();
    TBDriveThru(std::shared_ptr<pf::Object> target, std::string action);
    const char* className() const override { return "TBDriveThru"; }

    void touchesBegan(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event* event) override;
    // Disabling (or leaving the view) ends the touches it follows, as cancelled; their later
    // phases never come here.
    void reset() override;

    bool canPreventGestureRecognizer(const pf::GestureRecognizer&) const override { return false; }
    bool canBePreventedByGestureRecognizer(const pf::GestureRecognizer&) const override { return false; }

    // The touches down now, as this recogniser saw them (the live set).
    const pf::TouchSet& currentTouches() const { return _touches; }

    std::shared_ptr<TBDriveThruDelegate> driveThruDelegate() const { return _driveThruDelegate.lock(); }
    void setDriveThruDelegate(const std::shared_ptr<TBDriveThruDelegate>& delegate) { _driveThruDelegate = delegate; }

private:
    void configure_();
    pf::TouchSet _touches;
    std::weak_ptr<TBDriveThruDelegate> _driveThruDelegate;
};
