// The pen touch driver turns the gravity model's bodies into transactions for its pen: a pen
// stroke (down, dragged, up), a two-finger pan or a pinch. It decides with three kinds of evidence:
// a pen-down signal (pressure rising from zero, or the finger driver's delay and travel), the
// bodies' masses and positions, and the state of the run time's pinch and pan recognisers. A touch
// that never became part of a transaction may be reported as rejected.
//
// Transactions never change into one another: a pen-down signal that comes during a pan or pinch
// waits until the gesture has ended. closeTransaction ends whatever is under way at the last
// relayed place and resets the driver (the pen calls it before going idle or being disabled).
//
// The base alone (touch masses 0 to 0) accepts no body as the pen; the variants configure it.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Event/TBTouchEvent.h"
#include "Pen/Driver/TBPen.h"
#include "Pen/Gravity/TBEnviroment.h"

namespace pf {
class GestureRecognizer;
}

class TBGravityPen;

enum : uint64_t {
    TBPenTransactionIdle = 0,
    TBPenTransactionPen = 1,
    TBPenTransactionPan = 2,
    TBPenTransactionPinch = 3,
};

class TBPenTouchDriver : public std::enable_shared_from_this<TBPenTouchDriver> {
public:
    // A lone touch that ends without a stroke this long after the driver's last event is shown as
    // rejected.
    static constexpr double kRejectAfter = 0.33;
    // Two fingers heavier than this together never make a gesture.
    static constexpr double kTwoFingersMaxMass = 9000;

    TBPenTouchDriver() = default;
    virtual ~TBPenTouchDriver() = default;
    TBPenTouchDriver(const TBPenTouchDriver&) = delete;
    TBPenTouchDriver& operator=(const TBPenTouchDriver&) = delete;

    virtual const char* className() const { return "TBPenTouchDriver"; }

    // Stores the pen (weakly), then configure.
    void setPen(const std::shared_ptr<TBGravityPen>& pen);
    std::shared_ptr<TBGravityPen> pen() const { return _pen.lock(); }
    const std::shared_ptr<TBEnviroment>& enviroment() const { return _enviroment; }

    // Takes the pen's environment when it has none yet and fills in the defaults that are 0.
    virtual void configure();
    // After every pressure change of the pen: the pen-down signal from pressure.
    virtual void pressureDidChange();
    // On every session callback of the pen's touch run time.
    virtual void touchSessionDidChange();
    virtual bool shouldRejectTouch(const std::shared_ptr<TBTouchBody>& body);
    void touchSessionDidChange_();
    virtual void enviromentGenerationDidChange() {}
    virtual TBPenEventPtr currentPenEventWithType(uint64_t type, uint64_t index);
    // Changes the event itself (the base raises it by 4 points) and returns it.
    virtual TBPenEventPtr modifyPenEvent(const TBPenEventPtr& event);
    void penUp();
    virtual void penDown();
    void penDisconnected();
    bool isValidPenTouchBody(const std::shared_ptr<TBTouchBody>& body) const;
    virtual bool detectPenTouchDown();
    // Starts a stroke that replays the body's recorded samples; false (nothing sent) for a body with
    // no samples or while another transaction runs.
    virtual bool penTouchDownWithTouchBody(const std::shared_ptr<TBTouchBody>& body);
    std::shared_ptr<TBTouchBody> validatedTouchBody(const std::shared_ptr<TBTouchBody>& body) const;
    std::shared_ptr<TBTouchBody> detectPenTouchBody() const;
    bool detectTwoFingersGesture();
    static bool gestureRecognizerEngaged_(const pf::GestureRecognizer* recognizer);

    // The single exits towards the pen.
    void finalizePenDown(const TBPenEventPtr& event);
    // Drops a repeat of the last sent place and pressure (found before modifyPenEvent, which only
    // what is sent goes through).
    void finalizePenDragged(const TBPenEventPtr& event);
    void finalizePenUp(const TBPenEventPtr& event);
    void finalizeTwoFingersDown(const std::shared_ptr<TBPanEvent>& event);
    void finalizeTwoFingersDragged(const std::shared_ptr<TBPanEvent>& event);
    void finalizeTwoFingersUp(const std::shared_ptr<TBPanEvent>& event);
    void finalizePinchBegin(const std::shared_ptr<TBPinchEvent>& event);
    void finalizePinchMoved(const std::shared_ptr<TBPinchEvent>& event);
    void finalizePinchEnded(const std::shared_ptr<TBPinchEvent>& event);

    // Ends the stroke or gesture under way with its end at the last relayed place, then reset().
    void closeTransaction();
    // Back to no transaction, no pen-down signal, nothing remembered.
    virtual void reset();

    uint64_t transactionState() const { return _transactionState; }
    virtual void setTransactionState(uint64_t state) { _transactionState = state; }
    double minTouchMass() const { return _minTouchMass; }
    void setMinTouchMass(double mass) { _minTouchMass = mass; }
    double maxTouchMass() const { return _maxTouchMass; }
    void setMaxTouchMass(double mass) { _maxTouchMass = mass; }
    double maxResponseLatency() const { return _maxResponseLatency; }
    void setMaxResponseLatency(double seconds) { _maxResponseLatency = seconds; }
    uint64_t maxPenDownLocationsCount() const { return _maxPenDownLocationsCount; }
    void setMaxPenDownLocationsCount(uint64_t count) { _maxPenDownLocationsCount = count; }

    bool isPenDown() const { return _penDown; }
    double penDownTimestamp() const { return _penDownTimestamp; }
    const std::shared_ptr<TBTouchEvent>& lastEvent() const { return _lastEvent; }
    const std::shared_ptr<TBTouchBody>& penTouchBody() const { return _penTouchBody; }
    const std::shared_ptr<TBTouchBody>& singleTouch() const { return _singleTouch; }
    TBPoint twoFingersBarycenter() const { return _twoFingersBarycenter; }

protected:
    std::shared_ptr<TBTouchBody> touchBodyWithIdentifier_(const std::string& identifier) const;

private:
    void stepPen_();
    void stepTwoFingers_(bool pinch);
    // The pen-up exit; closeTransaction sends an up already at the relayed place, unmodified.
    void exitPenUp_(const TBPenEventPtr& event, bool modify);
    // The place and pressure of a pen event about to be sent, before modifyPenEvent.
    void rememberUnmodified_(const TBPenEvent& event);

    std::weak_ptr<TBGravityPen> _pen;
    std::shared_ptr<TBEnviroment> _enviroment;
    uint64_t _prevEnviromentGeneration = 0;
    double _penDownTimestamp = 0;
    bool _penDown = false;
    double _minTouchMass = 0;
    double _maxTouchMass = 0;
    double _maxResponseLatency = 0;
    std::shared_ptr<TBTouchEvent> _lastEvent;
    // The last sent pen event as it was before its modification, for the repeat check.
    TBPoint _lastUnmodifiedLocation;
    double _lastUnmodifiedPressure = 0;
    std::shared_ptr<TBTouchBody> _penTouchBody;
    TBPoint _twoFingersBarycenter;
    std::string _finger0BodyIdentifier;
    std::string _finger1BodyIdentifier;
    std::shared_ptr<TBTouchBody> _singleTouch;
    uint64_t _transactionState = TBPenTransactionIdle;
    uint64_t _maxPenDownLocationsCount = 0;
};
