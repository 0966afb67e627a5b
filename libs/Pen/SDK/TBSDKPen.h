// The base of the pens whose strokes do not come from the gravity model: Apple Pencil and the
// adapters whose makers' kits tell pen touches apart themselves. The subclass decides when a
// stroke begins, moves and ends and calls the relays of TBPen; this class keeps the relayed
// sequence well formed with a five-state machine:
//  - a drag that arrives while nothing is down gets a synthesised down first;
//  - a pen or eraser down first ends a two-finger pan or pinch under way;
//  - out-of-order calls are logged (the assertion line) and still change the state.
// It also reads the pen's touch run time: two light bodies become a two-finger pan or a pinch,
// and a lone touch that was neither part of a stroke nor of a gesture is reported as rejected
// once it lifts, unless a pen event was relayed shortly before.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Pen/Driver/TBPen.h"
#include "Pen/Gravity/TBBody.h"

enum : int64_t {
    TBSDKPenStateUp = 0,
    TBSDKPenStateDown = 1,
    TBSDKEraserStateDown = 2,
    TBSDKPenStatePanning = 3,
    TBSDKPenStatePinching = 4,
};

// "TBSDKPenStateUp" ... "TBSDKPenStatePinching"; "UnknowState:<n>" for any other value.
std::string TBSDKPenStateName(int64_t state);

// The stylus maker's support page for a path such as "/support/adonit", on the product's own site.
std::string TBPenMakerSupportURL(std::string_view path);

class TBSDKPen : public TBPen {
public:
    // A lone touch is reported as rejected when it lifts more than this after the last relayed event.
    static constexpr double kRejectAfter = 0.33;
    // Two fingers start no gesture this soon after a relayed pen event.
    static constexpr double kGestureQuietTime = 0.5;
    // Two bodies heavier than this together are not two fingers.
    static constexpr double kTwoFingersMaxMass = 9000;
    static constexpr double kPinchBeginVelocity = 1.5;
    static constexpr double kPanBeginSpeed = 25;

    const char* className() const override { return "TBSDKPen"; }

    int64_t state() const { return _state; }
    void setState(int64_t state) { _state = state; }
    bool penDown() const { return _state == TBSDKPenStateDown; }
    const std::shared_ptr<TBTouchBody>& singleTouch() const { return _singleTouch; }

    // The relays with the state machine in front.
    void penDown_(const TBPenEventPtr& down, const TBPenEvents& dragged) override;
    void penDragged_(const TBPenEvents& events) override;
    void penUp_(const TBPenEventPtr& event) override;
    void eraserDown_(const TBPenEventPtr& event) override;
    void eraserDragged_(const TBPenEventPtr& event) override;
    void eraserUp_(const TBPenEventPtr& event) override;
    void panBegin_(const std::shared_ptr<TBPanEvent>& event) override;
    void panEnded_(const std::shared_ptr<TBPanEvent>& event) override;
    void pinchBegin_(const std::shared_ptr<TBPinchEvent>& event) override;
    void pinchEnded_(const std::shared_ptr<TBPinchEvent>& event) override;

    // Ends what the delegate saw begin, then back to state 0 with no watched touch.
    void closeOpenTransaction() override;

    void touchRunTimeBeganSession(TBTouchRunTime& runTime, uint64_t sessionID) override;
    void touchRunTimeUpdateSession(TBTouchRunTime& runTime, uint64_t sessionID) override;
    void touchRunTimeEndSession(TBTouchRunTime& runTime, uint64_t sessionID) override;

    // True when no event was ever relayed or the last one is older than kRejectAfter; the body
    // itself is not examined.
    virtual bool shouldRejectTouch(const std::shared_ptr<TBTouchBody>& body) const;
    // True while a two-finger gesture owns the touches.
    bool handleGestures();
    // Exactly two bodies, together not above kTwoFingersMaxMass.
    bool areTwoFingersDown_() const;
    // Ends a pan or pinch under way; true when it ended one.
    bool endGestures_();
    void endGesturesIfNeeded_() { endGestures_(); }
    bool handlePinchWithBody_(const std::shared_ptr<TBTouchBody>& body0, const std::shared_ptr<TBTouchBody>& body1);
    // Always false; the effect shows in the state.
    bool handlePanWithBody_(const std::shared_ptr<TBTouchBody>& body0, const std::shared_ptr<TBTouchBody>& body1);
    static bool gestureRecognizerEngaged_(const pf::GestureRecognizer* recognizer);
    void touchSessionDidChange_();

    // The begin rules of the two gestures in state 0: a pinch needs |velocity| of at least
    // kPinchBeginVelocity; a pan a speed of at least kPanBeginSpeed points per second and two
    // path lengths a and b with |a - b| < 0.5 * max(|a|, |b|).
    static bool pinchMayBegin(double velocity);
    static bool panMayBegin(TBPoint velocity, double pathLengthA, double pathLengthB);

private:
    int64_t _state = TBSDKPenStateUp;
    std::shared_ptr<TBTouchBody> _singleTouch;
};
