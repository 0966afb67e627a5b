// The pen model: what every pen has (type, name, connection state, pressure, battery, buttons,
// handedness), its touch machinery on its view, and the one road by which a pen hands events to
// its delegate.
//
// While enabled and not connected, a pass-through recogniser on the view reports every touch as
// rejected; once connected (state 5) the pen has a touch run time instead, which turns touches into
// sessions for the subclass. Every pen, button, eraser, pan, pinch and rejected-touch event passes
// through one of the relay operations below, which gate it on the pen's state, complete its tap
// count and source pen type, call the delegate and remember it as the last event.
//
// A stroke or gesture the delegate has seen begin is never left open: before the pen goes idle or
// is disabled, closeOpenTransaction hands the delegate its end at the last relayed place. A stylus
// button held then is released for the delegate the same way (a modifier it holds on the desktop
// comes up); the button's own release, when it comes, is taken quietly.
//
// Pens are made with TBPen::create<T>() (the constructor, then init()). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Event/TBTouchEvent.h"
#include "Pen/Gravity/TBDriveThru.h"
#include "Pen/Gravity/TBTouchRunTime.h"
#include "Platform/Foundation/Observable.h"

namespace pf {
class View;
class ViewController;
}  // namespace pf

enum : int64_t {
    TBPenTypeFinger = 0,
    TBPenTypeAdonit = 1,
    TBPenTypeWacom = 2,
    TBPenTypeJaJa = 3,
    TBPenTypeFiftyThree = 4,
    TBPenTypePogo = 5,
    TBPenTypeApplePencil = 6,
    TBPenTypeApplePencilRaw = 7,
};

// "Finger", "Adonit", ... "ApplePencil" for 0 to 6; "Unknown" for every other code (7 included).
std::string TBPenTypeName(int64_t type);

enum : uint64_t {
    TBPenConnectionStateNone = 0,
    TBPenConnectionStateDisabled = 1,
    TBPenConnectionStateDisconnected = 2,
    TBPenConnectionStateSearching = 3,
    TBPenConnectionStateConnecting = 4,
    TBPenConnectionStateConnected = 5,
};

enum : uint64_t {
    TBHandednessRight = 0,
    TBHandednessLeft = 1,
};

class TBPen;

using TBPenEventPtr = std::shared_ptr<TBPenEvent>;
using TBPenEvents = std::vector<TBPenEventPtr>;

// The receiver of a pen's events (the master pen for every pen, the input manager for the master
// pen). Every operation is optional.
class TBPenDelegate {
public:
    virtual ~TBPenDelegate() = default;
    virtual void penDownDragged(TBPen& pen, const TBPenEventPtr& down, const TBPenEvents& dragged) {}
    virtual void penDragged(TBPen& pen, const TBPenEvents& events) {}
    virtual void penUp(TBPen& pen, const TBPenEventPtr& event) {}
    virtual void buttonDown(TBPen& pen, uint64_t index) {}
    virtual void buttonUp(TBPen& pen, uint64_t index) {}
    virtual void eraserDown(TBPen& pen, const TBPenEventPtr& event) {}
    virtual void eraserDragged(TBPen& pen, const TBPenEventPtr& event) {}
    virtual void eraserUp(TBPen& pen, const TBPenEventPtr& event) {}
    virtual void panBegin(TBPen& pen, const std::shared_ptr<TBPanEvent>& event) {}
    virtual void panMoved(TBPen& pen, const std::shared_ptr<TBPanEvent>& event) {}
    virtual void panEnded(TBPen& pen, const std::shared_ptr<TBPanEvent>& event) {}
    virtual void pinchBegin(TBPen& pen, const std::shared_ptr<TBPinchEvent>& event) {}
    virtual void pinchMoved(TBPen& pen, const std::shared_ptr<TBPinchEvent>& event) {}
    virtual void pinchEnded(TBPen& pen, const std::shared_ptr<TBPinchEvent>& event) {}
    virtual void rejectedTouchesBegan(TBPen& pen, const pf::TouchSet& touches) {}
    virtual void rejectedTouchesMoved(TBPen& pen, const pf::TouchSet& touches) {}
    virtual void rejectedTouchesEnded(TBPen& pen, const pf::TouchSet& touches) {}
};

class TBPen : public pf::Observable,
              public TBDriveThruDelegate,
              public TBTouchRunTimeDelegate,
              public std::enable_shared_from_this<TBPen> {
public:
    // The pen's pairing view controller for a style (0 regular, 1 phone layout); the pairing
    // controls install the maker. Without one, pens have no pairing view.
    using PairingViewControllerMaker = std::function<std::shared_ptr<pf::ViewController>(TBPen& pen, uint64_t style)>;
    static void setPairingViewControllerMaker(PairingViewControllerMaker maker);

    // Environment of the touch run time of a connected pen.
    static constexpr double kTouchMaxMass = 90000;
    static constexpr double kTouchMergeForce = 4000;
    // Tap counting: a down within this time of the last event and this near it is a second tap.
    static constexpr double kDoubleTapInterval = 0.4;
    static constexpr double kDoubleTapDistance = 16;

    template <class T, class... Args>
    static std::shared_ptr<T> create(Args&&... args) {
        auto pen = std::make_shared<T>(std::forward<Args>(args)...);
        static_cast<TBPen*>(pen.get())->init();  // virtual: the subclass's own init
        return pen;
    }

    TBPen();
    ~TBPen() override;
    TBPen(const TBPen&) = delete;
    TBPen& operator=(const TBPen&) = delete;

    virtual const char* className() const { return "TBPen"; }

    // Life cycle and state.
    // Asserts "pen already enabled" and "expected no _view"; stores the view in any case.
    void setView(const std::shared_ptr<pf::View>& view);
    std::shared_ptr<pf::View> view() const { return _view.lock(); }
    bool isEnabled() const { return _enabled; }
    virtual void setEnabled(bool enabled);
    uint64_t connectionState() const { return _connectionState; }
    void setConnectionState(uint64_t state);
    virtual void didConnect();
    bool isIdle() const { return _idle; }
    virtual void setIdle(bool idle);
    bool disableTouchRejection() const { return _disableTouchRejection; }
    void setDisableTouchRejection(bool disable);
    double pressure() const { return _pressure; }
    double previousPressure() const { return _previousPressure; }
    virtual void setPressure(double pressure);
    double batteryLevel() const { return _batteryLevel; }
    void setBatteryLevel(double level);
    const std::string& name() const { return _name; }
    void setName(const std::string& name);
    bool debugTouches() const { return _debugTouches; }
    virtual void setDebugTouches(bool debug);
    virtual std::shared_ptr<pf::ViewController> pairingViewControllerWithStyle(uint64_t style);

    // Ends what the delegate saw begin and not end (a held button; a stroke, an eraser stroke, a
    // pan or a pinch, with its end at the last relayed place). Pens with their own transaction
    // state also reset it.
    virtual void closeOpenTransaction();

    // Plain properties.
    int64_t type() const { return _type; }
    std::shared_ptr<TBPenDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<TBPenDelegate>& delegate) { _delegate = delegate; }
    uint64_t handedness() const { return _handedness; }
    virtual void setHandedness(uint64_t handedness);
    uint64_t numberOfButtons() const { return _numberOfButtons; }
    void setNumberOfButtons(uint64_t count) { _numberOfButtons = count; }
    bool hasOnButton() const { return _hasOnButton; }
    void setHasOnButton(bool has) { _hasOnButton = has; }
    const std::string& supportUrl() const { return _supportUrl; }
    void setSupportUrl(std::string url) { _supportUrl = std::move(url); }
    const std::string& warningMessage() const { return _warningMessage; }
    void setWarningMessage(std::string message) { _warningMessage = std::move(message); }
    const std::string& company() const { return _company; }
    void setCompany(std::string company) { _company = std::move(company); }
    int64_t buttonIndexDown() const { return _buttonIndexDown; }
    const std::shared_ptr<TBTouchRunTime>& touchRunTime() const { return _touchRunTime; }
    const std::shared_ptr<TBDriveThru>& rejectDriveThru() const { return _rejectDriveThru; }
    const std::shared_ptr<TBTouchEvent>& lastEvent() const { return _lastEvent; }

    // Observable keys: "connectionState", "batteryLevel", "name" (read only here) and "handedness".
    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

    // The reject recogniser's phases: reported as rejected touches.
    void driveThruTouchesBeganWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                        const pf::Event* event) override;
    void driveThruTouchesMovedWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                        const pf::Event* event) override;
    void driveThruTouchesCancelledWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                            const pf::Event* event) override;
    void driveThruTouchesEndedWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                        const pf::Event* event) override;

    // Sessions of the touch run time: nothing here.
    void touchRunTimeBeganSession(TBTouchRunTime& runTime, uint64_t sessionID) override {}
    void touchRunTimeUpdateSession(TBTouchRunTime& runTime, uint64_t sessionID) override {}
    void touchRunTimeEndSession(TBTouchRunTime& runTime, uint64_t sessionID) override {}

    // Relays, for subclasses, drivers and the master pen. Each gates on idle and enabled.
    virtual void penDown_(const TBPenEventPtr& down, const TBPenEvents& dragged);
    virtual void penDragged_(const TBPenEvents& events);
    virtual void penUp_(const TBPenEventPtr& event);
    virtual void eraserDown_(const TBPenEventPtr& event);
    virtual void eraserDragged_(const TBPenEventPtr& event);
    virtual void eraserUp_(const TBPenEventPtr& event);
    virtual void panBegin_(const std::shared_ptr<TBPanEvent>& event);
    virtual void panMoved_(const std::shared_ptr<TBPanEvent>& event);
    virtual void panEnded_(const std::shared_ptr<TBPanEvent>& event);
    virtual void pinchBegin_(const std::shared_ptr<TBPinchEvent>& event);
    virtual void pinchMoved_(const std::shared_ptr<TBPinchEvent>& event);
    virtual void pinchEnded_(const std::shared_ptr<TBPinchEvent>& event);
    void rejectedTouchesBegan_(const pf::TouchSet& touches);
    void rejectedTouchesMoved_(const pf::TouchSet& touches);
    void rejectedTouchesEnded_(const pf::TouchSet& touches);
    // Not gated on idle or enabled; one button at a time.
    void buttonDown_(uint64_t index);
    void buttonUp_(uint64_t index);

protected:
    // Name from the class, company, support page, battery unknown, no button down, on button.
    // Subclasses call the base first, then set their type, name and the rest.
    virtual void init();
    void setType_(int64_t type) { _type = type; }

    void addRejectGestureRecognizer_();
    void removeRejectGestureRecognizer_();
    void updateRejectDriveThruState_();
    void setupTouchRunTime_();
    // Releases the held button for the delegate, remembering it so that its release is not taken
    // for a mismatch.
    void endHeldButton_();

private:
    // What kind of transaction the last relayed event belongs to, to end it the right way.
    enum class Relayed { None, Pen, Eraser, Pan, Pinch };

    // Asserts the main thread and, where asked, that the pen is not idle; true when the event may
    // pass (neither idle nor disabled).
    bool gate_(bool assertNotIdle) const;
    void stampSourcePenType_(TBTouchEvent& event) const;
    void remember_(std::shared_ptr<TBTouchEvent> event, Relayed kind);

    int64_t _type = 0;
    bool _enabled = false;
    uint64_t _connectionState = TBPenConnectionStateNone;
    double _pressure = 0;
    double _previousPressure = 0;
    int64_t _buttonIndexDown = -1;
    // A button ended for the delegate while still held; -1 when none.
    int64_t _endedButtonIndex = -1;
    bool _idle = false;
    bool _disableTouchRejection = false;
    std::shared_ptr<TBDriveThru> _rejectDriveThru;
    bool _hasOnButton = true;
    bool _debugTouches = false;
    std::weak_ptr<pf::View> _view;
    std::weak_ptr<TBPenDelegate> _delegate;
    uint64_t _handedness = TBHandednessRight;
    uint64_t _numberOfButtons = 0;
    std::string _supportUrl;
    std::string _warningMessage;
    double _batteryLevel = -1;
    std::string _name;
    std::string _company;
    std::shared_ptr<TBTouchRunTime> _touchRunTime;
    std::shared_ptr<TBTouchEvent> _lastEvent;
    Relayed _lastRelayed = Relayed::None;
};
