// The one pen the rest of the system talks to.
//
// The master pen is itself a pen and the delegate of one pen object per pen type, which it makes
// when it is enabled. The finger pen is always enabled; one preferred pen (chosen by pen type) is
// enabled besides it, and the input source decides which of the two draw:
//
//     source  finger pen                       preferred pen                    active pen
//     0       not idle                         idle, touch rejection on         the finger pen
//     1       idle                             not idle, touch rejection on     the preferred pen
//     2       not idle, pen-down delay 0.15 s  not idle, touch rejection off    the preferred pen
//
// Every event of the pens passes through here: one pen at a time owns a stroke (the transaction
// pen, from its pen or eraser down to the matching up), two-finger gestures from the preferred pen
// are dropped while both draw, and what passes is relayed to the master pen's own delegate (the
// event input manager). A stroke under way is always ended before its pen loses it (the preferred
// pen changes, the master pen goes idle), so the desktop never sees a stroke without its up.
//
// Where the device supports Apple Pencil, a pass-through recogniser (the guard) watches for a
// stylus touch while another input is selected, switches to the Corva pencil on its own, hands it
// the touches of that stroke from the first one, and tells the control delegate at the end.
//
// Pens are made from a table of makers by pen type (tests give fakes); a pen type without a maker
// is simply absent (penForType answers none and the assertions say which field is missing):
//
//     auto master = TBPen::create<TBMasterPen>();
//     master->setDelegate(inputManager);
//     master->setView(surfaceView);
//     master->setPreferredPenType(5);         // may come before enabling
//     master->setEnabled(true);               // makes the pens; only once
//     master->setInputSource(TBInputSourceStylus);
//
// Observable keys: "inputSource", "activePen", "preferredPen", "preferredPenType", "handedness",
// "fingerPenDownDelayTimeInterval", and "preferredPen.name", "preferredPen.batteryLevel",
// "preferredPen.connectionState", announced when the preferred pen changes or changes them.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Pen/Driver/TBPen.h"

class TBFingerPen;
class TBMasterPen;

enum : uint64_t {
    TBInputSourceFinger = 0,
    TBInputSourceStylus = 1,
    TBInputSourceStylusAndFinger = 2,
};

// Told after the guard switched to the Corva pencil by itself (the workspace).
class TBMasterPenControlDelegate {
public:
    virtual ~TBMasterPenControlDelegate() = default;
    virtual void masterPenDidAutomaticallySelectApplePencil(TBMasterPen& masterPen,
                                                           const std::shared_ptr<TBPen>& corvaPencil) = 0;
};

class TBMasterPen : public TBPen, public TBPenDelegate {
public:
    // The finger pen's pen-down delay while finger and stylus both draw.
    static constexpr double kStylusAndFingerPenDownDelay = 0.15;

    using PenMaker = std::function<std::shared_ptr<TBPen>()>;
    // Pen type code to the maker of that type's pen.
    using PenMakers = std::map<int64_t, PenMaker>;
    // The pens this build has. A pen type is plugged in here when its adapter exists.
    static PenMakers defaultPenMakers();
    // Pen types in the order of `pens`: finger, Corva pencil, Apple Pencil, Adonit, FiftyThree,
    // JaJa, Pogo, Wacom.
    static const std::vector<int64_t>& penTypeOrder();
    // The class of the pen of a type ("TBAdonitPen", ...); "TBFingerPen" for every other code.
    static std::string penClassNameForType(int64_t type);

    // Whether the device supports Apple Pencil (the Apple Pencil pen's answer; tests override it
    // there).
    static bool applePencilSupported();

    const char* className() const override { return "TBMasterPen"; }

    // The table used at enabling (tests give fake pens); before enabling only.
    void setPenMakers(PenMakers makers) { _penMakers = std::move(makers); }

    // ---- Life cycle and state
    // Only YES, once: makes and sets up the pens, then applies the preferred pen and the source.
    void setEnabled(bool enabled) override;
    // Going idle ends every stroke and gesture under way and releases a held stylus button, then
    // idles every pen; leaving idle re-applies the input source.
    void setIdle(bool idle) override;
    void setHandedness(uint64_t handedness) override;
    void setDebugTouches(bool debug) override;
    // Ends what any pen has under way (each pen's own closeOpenTransaction) and a button still held
    // here; no pen owns a stroke afterwards.
    void closeOpenTransaction() override;

    uint64_t inputSource() const { return _inputSource; }
    void setInputSource(uint64_t source);
    const std::shared_ptr<TBPen>& activePen() const { return _activePen; }

    int64_t preferredPenType() const { return _preferredPenType; }
    // Types 6 and 7 become 0 where Apple Pencil is not supported.
    void setPreferredPenType(int64_t type);
    // The preferred pen's class name; empty until set.
    const std::string& preferredPenClass() const { return _preferredPenClass; }
    void setPreferredPenClass(const std::string& className);
    // The pen among the seven non-finger pens whose class is the preferred class, else the finger
    // pen; nullptr before enabling.
    std::shared_ptr<TBPen> preferredPen() const;

    // The pen of a type (0 finger ... 7 Apple Pencil); nullptr with "no pen found for %d" for any
    // other type or a pen not made.
    std::shared_ptr<TBPen> penForType(int64_t type) const;
    const std::vector<std::shared_ptr<TBPen>>& pens() const { return _pens; }
    std::shared_ptr<TBPen> transactionPen() const { return _transactionPen.lock(); }

    double fingerPenDownDelayTimeInterval() const { return _fingerPenDownDelayTimeInterval; }
    void setFingerPenDownDelayTimeInterval(double seconds);

    std::shared_ptr<TBMasterPenControlDelegate> controlDelegate() const { return _controlDelegate.lock(); }
    void setControlDelegate(const std::shared_ptr<TBMasterPenControlDelegate>& delegate) { _controlDelegate = delegate; }

    // The pen fields.
    const std::shared_ptr<TBFingerPen>& fingerPen() const { return _fingerPen; }
    void setFingerPen(std::shared_ptr<TBFingerPen> pen) { _fingerPen = std::move(pen); }
    const std::shared_ptr<TBPen>& corvaPencil() const { return _corvaPencil; }
    void setCorvaPencil(std::shared_ptr<TBPen> pen) { _corvaPencil = std::move(pen); }
    const std::shared_ptr<TBPen>& applePencil() const { return _applePencil; }
    void setApplePencil(std::shared_ptr<TBPen> pen) { _applePencil = std::move(pen); }
    const std::shared_ptr<TBPen>& adonitPen() const { return _adonitPen; }
    void setAdonitPen(std::shared_ptr<TBPen> pen) { _adonitPen = std::move(pen); }
    const std::shared_ptr<TBPen>& fiftyThreePen() const { return _fiftyThreePen; }
    void setFiftyThreePen(std::shared_ptr<TBPen> pen) { _fiftyThreePen = std::move(pen); }
    const std::shared_ptr<TBPen>& jajaPen() const { return _jajaPen; }
    void setJajaPen(std::shared_ptr<TBPen> pen) { _jajaPen = std::move(pen); }
    const std::shared_ptr<TBPen>& pogoPen() const { return _pogoPen; }
    void setPogoPen(std::shared_ptr<TBPen> pen) { _pogoPen = std::move(pen); }
    const std::shared_ptr<TBPen>& wacomPen() const { return _wacomPen; }
    void setWacomPen(std::shared_ptr<TBPen> pen) { _wacomPen = std::move(pen); }

    // The guard (nullptr where Apple Pencil is not supported) and whether it is switching pens.
    const std::shared_ptr<TBDriveThru>& applePencilGuard() const { return _applePencilGuard; }
    bool applePencilGuardTransaction() const { return _applePencilGuardTransaction; }

    // ---- Observation
    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

    // ---- The pens' events (TBPenDelegate)
    void penDownDragged(TBPen& pen, const TBPenEventPtr& down, const TBPenEvents& dragged) override;
    void penDragged(TBPen& pen, const TBPenEvents& events) override;
    void penUp(TBPen& pen, const TBPenEventPtr& event) override;
    void eraserDown(TBPen& pen, const TBPenEventPtr& event) override;
    void eraserDragged(TBPen& pen, const TBPenEventPtr& event) override;
    void eraserUp(TBPen& pen, const TBPenEventPtr& event) override;
    void buttonDown(TBPen& pen, uint64_t index) override;
    void buttonUp(TBPen& pen, uint64_t index) override;
    void panBegin(TBPen& pen, const std::shared_ptr<TBPanEvent>& event) override;
    void panMoved(TBPen& pen, const std::shared_ptr<TBPanEvent>& event) override;
    void panEnded(TBPen& pen, const std::shared_ptr<TBPanEvent>& event) override;
    void pinchBegin(TBPen& pen, const std::shared_ptr<TBPinchEvent>& event) override;
    void pinchMoved(TBPen& pen, const std::shared_ptr<TBPinchEvent>& event) override;
    void pinchEnded(TBPen& pen, const std::shared_ptr<TBPinchEvent>& event) override;
    void rejectedTouchesBegan(TBPen& pen, const pf::TouchSet& touches) override;
    void rejectedTouchesMoved(TBPen& pen, const pf::TouchSet& touches) override;
    void rejectedTouchesEnded(TBPen& pen, const pf::TouchSet& touches) override;

    // ---- The guard's phases (other recognisers: the base's rejected-touch handling)
    void driveThruTouchesBeganWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                        const pf::Event* event) override;
    void driveThruTouchesMovedWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                        const pf::Event* event) override;
    void driveThruTouchesCancelledWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                            const pf::Event* event) override;
    void driveThruTouchesEndedWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                        const pf::Event* event) override;

    // Private steps, named as the system names them.
    void setPreferredPenType_(int64_t type);
    void updateFingerPenDownDelayTimeInterval_();
    void initApplePencilGuardEnabled_();
    void enableApplePencilGuardIfNeeded_();
    static bool anyStylusTouch_(const pf::TouchSet& touches);
    void endApplePencilGuardTransaction_();

protected:
    void init() override;

private:
    // The condition of a forwarding row held: false, after "on idle!", while the master pen is idle.
    bool mayRelay_(bool condition) const;
    bool isTransactionPen_(const TBPen& pen) const;
    bool isFingerPen_(const TBPen& pen) const;
    // The field of a non-finger pen type; nullptr for the finger and unknown codes.
    std::shared_ptr<TBPen>* penField_(int64_t type);
    void observePreferredPen_();
    enum class GuardPhase { Began, Moved, Cancelled, Ended };
    // Hands the guard's touches to the Corva pencil as its run time would, with no run time.
    void forwardToCorvaPencil_(GuardPhase phase, const pf::TouchSet& touches, const pf::Event* event);
    // Forgets the forwarded stylus touches among these; true when none is left down.
    bool guardTouchesGone_(const pf::TouchSet& touches);
    std::string penDescription_(const TBPen& pen) const;

    PenMakers _penMakers;
    std::vector<std::shared_ptr<TBPen>> _pens;
    std::weak_ptr<TBPen> _transactionPen;
    std::shared_ptr<TBDriveThru> _applePencilGuard;
    bool _applePencilGuardTransaction = false;
    // The stylus touches the switch-over forwards: it lasts until they have ended, whatever other
    // touch (a resting palm) ends first.
    pf::TouchSet _applePencilGuardTouches;
    uint64_t _inputSource = TBInputSourceFinger;
    std::shared_ptr<TBPen> _activePen;
    int64_t _preferredPenType = TBPenTypeFinger;
    std::shared_ptr<TBFingerPen> _fingerPen;
    std::shared_ptr<TBPen> _corvaPencil;
    std::shared_ptr<TBPen> _applePencil;
    std::shared_ptr<TBPen> _adonitPen;
    std::shared_ptr<TBPen> _fiftyThreePen;
    std::shared_ptr<TBPen> _jajaPen;
    std::shared_ptr<TBPen> _pogoPen;
    std::shared_ptr<TBPen> _wacomPen;
    double _fingerPenDownDelayTimeInterval;
    std::weak_ptr<TBMasterPenControlDelegate> _controlDelegate;
    std::string _preferredPenClass;

    // The preferred pen whose "name", "batteryLevel" and "connectionState" are passed on.
    std::weak_ptr<TBPen> _observedPen;
    std::vector<pf::Observable::Token> _observedTokens;
};
