// The touch machinery of a connected pen. It puts on the pen's view a pass-through recogniser that
// feeds the gravity model and two recognisers that only measure (a pinch and a two-finger pan),
// keeps one touch body per live touch, merges bodies after every touch event and tells its delegate
// (the pen) about each group of touches as a session: begun when the first touch lands on an empty
// environment, updated on every move and end, ended when the last body is gone.
//
// Touches that land together make their bodies in an order of their own (by position), not in the
// order the platform lists them, so the same touches always give the same bodies.
//
// Going idle cancels the touches being followed: their bodies are removed and the session ends, so
// the next touch after idle starts a clean session.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Pen/Gravity/TBDriveThru.h"
#include "Pen/Gravity/TBEnviroment.h"
#include "Platform/UI/Gesture.h"

namespace pf {
class Layer;
class View;
}  // namespace pf

class TBTouchRunTime;

class TBTouchRunTimeDelegate {
public:
    virtual ~TBTouchRunTimeDelegate() = default;
    virtual void touchRunTimeBeganSession(TBTouchRunTime& runTime, uint64_t sessionID) = 0;
    virtual void touchRunTimeUpdateSession(TBTouchRunTime& runTime, uint64_t sessionID) = 0;
    virtual void touchRunTimeEndSession(TBTouchRunTime& runTime, uint64_t sessionID) = 0;
    // The raw phases, before the run time handles them. The event is null for touches that going
    // idle cancels.
    virtual void touchRunTimeTouchesBeganWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                                   const pf::Event* event) {}
    virtual void touchRunTimeTouchesMovedWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                                   const pf::Event* event) {}
    virtual void touchRunTimeTouchesCancelledWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                                       const pf::Event* event) {}
    virtual void touchRunTimeTouchesEndedWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                                   const pf::Event* event) {}
};

class TBTouchRunTime : public TBDriveThruDelegate,
                       public pf::GestureRecognizerDelegate,
                       public std::enable_shared_from_this<TBTouchRunTime> {
public:
    // Names of the measuring recognisers (a touch trace can address them by name).
    static constexpr const char* kPinchRecognizerName = "TBTouchRunTime.pinch";
    static constexpr const char* kPanRecognizerName = "TBTouchRunTime.pan";

    // Attaches the feeding, pinch and pan recognisers to the view, in that order. Not idle, no debug
    // drawing.
    static std::shared_ptr<TBTouchRunTime> initWithView(const std::shared_ptr<pf::View>& view);
    // Takes its recognisers off the view and its debug layer off the screen.
    ~TBTouchRunTime() override;
    TBTouchRunTime(const TBTouchRunTime&) = delete;
    TBTouchRunTime& operator=(const TBTouchRunTime&) = delete;

    bool shouldRecognizeSimultaneouslyWithGestureRecognizer(pf::GestureRecognizer&, pf::GestureRecognizer&) override {
        return true;
    }

    bool isIdle() const;
    // Idle: all three recognisers off, after the touches being followed are cancelled.
    void setIdle(bool idle);
    bool debugTouches() const { return _debugTouchesLayer != nullptr; }
    void setDebugTouches(bool debug);

    void driveThruTouchesBeganWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                        const pf::Event* event) override;
    void driveThruTouchesMovedWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                        const pf::Event* event) override;
    void driveThruTouchesCancelledWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                            const pf::Event* event) override;
    void driveThruTouchesEndedWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                        const pf::Event* event) override;

    const std::shared_ptr<TBEnviroment>& enviroment() const { return _enviroment; }
    const std::shared_ptr<TBDriveThru>& driveThru() const { return _driveThru; }
    const std::shared_ptr<pf::PinchGestureRecognizer>& pinchGR() const { return _pinchGR; }
    const std::shared_ptr<pf::PanGestureRecognizer>& panGR() const { return _panGR; }
    const std::shared_ptr<pf::View>& view() const { return _view; }
    uint64_t sessionID() const { return _sessionID; }
    const std::shared_ptr<pf::Layer>& debugTouchesLayer() const { return _debugTouchesLayer; }
    std::shared_ptr<TBTouchRunTimeDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<TBTouchRunTimeDelegate>& delegate) { _delegate = delegate; }

    // The heaviest top-level body and the top-level body farthest from the given one.
    TBBody::Ptr largestBody_() const;
    TBBody::Ptr furtherBodyFromBody_(const TBBody::Ptr& body) const;
    // "#n: m1, m2, = total".
    std::string bodiesDebug_() const;

    // Use initWithView.
    explicit TBTouchRunTime(std::shared_ptr<pf::View> view);

private:
    void driveThruTouchesBegan_(const pf::TouchSet& touches, const pf::Event* event);
    void driveThruTouchesMoved_(const pf::TouchSet& touches, const pf::Event* event);
    void driveThruTouchesEnded_(const pf::TouchSet& touches, const pf::Event* event);
    void updateDebugTouchesLayer_();

    std::shared_ptr<pf::View> _view;
    std::shared_ptr<TBDriveThru> _driveThru;
    std::shared_ptr<TBEnviroment> _enviroment;
    uint64_t _sessionID = 0;
    std::shared_ptr<pf::Layer> _debugTouchesLayer;
    std::shared_ptr<pf::PinchGestureRecognizer> _pinchGR;
    std::shared_ptr<pf::PanGestureRecognizer> _panGR;
    std::weak_ptr<TBTouchRunTimeDelegate> _delegate;
};
