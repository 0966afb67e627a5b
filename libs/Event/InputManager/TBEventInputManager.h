// Where the tablet's input becomes event records.
//
// The input manager owns the master pen and turns what it relays (strokes, eraser strokes,
// two-finger pans and pinches) into 40-byte records for the event service. Around that it draws
// local feedback on the input view: a preview line per stroke, red as the pen moves, then in the
// pen's colour (magenta, green for the eraser) once the desktop has acknowledged each point, fading
// out over strokeLineFadeInterval; and, during two-finger gestures, a translucent circle under each
// finger with a cursor image for the gesture.
//
// It is also the one road by which the workspace and the application shell tell the desktop about
// modifier and space keys, shortcut buttons, the two stylus buttons and moves and zooms of the
// desktop image; and it counts pen strokes and finished gestures per desktop application for usage
// reports, telling its delegate once per application after sustained pen use.
//
// The workspace sets it up once (see TBWorkspaceInput.h for the order) and nothing stops it:
//
//     auto manager = TBEventInputManager::create();
//     manager->setEventService(eventService);
//     manager->setInputSurfaceView(surfaceView);
//     manager->setStateService(stateService);
//     manager->setDelegate(workspace);
//     ... preference bindings ...
//     manager->start();                       // enables the master pen, watches types 1 to 6
//
// Observable keys: "showStrokeLine", "strokeLineFadeInterval", "stylusButton0Shortcut" and
// "stylusButton1Shortcut" (a shortcut travels in its property-list form), and the key states
// "shiftKeyState", "controlKeyState", "altKeyState", "commandKeyState".
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Event/Service/TBEventNotificationCenter.h"
#include "Event/Stream/TBEventStruct.h"
#include "Pen/Master/TBMasterPen.h"
#include "Platform/Foundation/Observable.h"

namespace pf {
class DisplayLink;
class Image;
class Layer;
class Timer;
}  // namespace pf

class TBEventInputManager;
class TBEventService;
class TBKeyboardShortcut;
class TBStateService;
class TBEventSourceStream;
class TBSurfaceLine;
class TBSurfaceView;

// The workspace, asked about pen use in a desktop application.
class TBEventInputManagerDelegate {
public:
    virtual ~TBEventInputManagerDelegate() = default;
    // YES when the delegate has dealt with this application and need not be asked again.
    virtual bool eventInputManagerDidUsePenWithApp(TBEventInputManager& manager, const std::string& appName,
                                                   const std::string& bundleIdentifier) = 0;
};

class TBEventInputManager : public pf::Observable,
                            public TBPenDelegate,
                            public TBEventOutgoingFlowObserving,
                            public std::enable_shared_from_this<TBEventInputManager> {
public:
    static constexpr double kDefaultStrokeLineFadeInterval = 0.2;
    static constexpr int64_t kStrokeLineCapacity = 64;
    // Usage reports: every so many strokes or gestures in a row in one desktop application.
    static constexpr uint64_t kPenReportEvery = 5;
    static constexpr uint64_t kGestureReportEvery = 3;
    static constexpr double kTellDelegateDelay = 1.0;
    // Two-finger feedback.
    static constexpr double kFingerLayerSize = 90;
    static constexpr double kFingerLayerAlpha = 0.44;
    static constexpr double kFingerLayerRaise = 10;
    static constexpr double kFeedbackFadeDuration = 0.33;
    // Cursor images of the gestures (bundle images, tinted once per process).
    static constexpr const char* kMoveCursorImageName = "move-cursor.png";
    static constexpr const char* kZoomInCursorImageName = "zoom-in-cursor.png";
    static constexpr const char* kZoomOutCursorImageName = "zoom-out-cursor.png";

    // init: a new master pen with the manager as its delegate, fade interval 0.2.
    static std::shared_ptr<TBEventInputManager> create();
    ~TBEventInputManager() override;
    TBEventInputManager(const TBEventInputManager&) = delete;
    TBEventInputManager& operator=(const TBEventInputManager&) = delete;

    const char* className() const { return "TBEventInputManager"; }

    // ---- Set-up
    const std::shared_ptr<TBMasterPen>& masterPen() const { return _masterPen; }
    std::shared_ptr<TBSurfaceView> inputSurfaceView() const { return _inputSurfaceView.lock(); }
    // Kept weakly and given to the master pen as its view.
    void setInputSurfaceView(const std::shared_ptr<TBSurfaceView>& view);
    std::shared_ptr<TBEventService> eventService() const { return _eventService.lock(); }
    void setEventService(const std::shared_ptr<TBEventService>& service) { _eventService = service; }
    std::shared_ptr<TBStateService> stateService() const { return _stateService.lock(); }
    void setStateService(const std::shared_ptr<TBStateService>& service) { _stateService = service; }
    std::shared_ptr<TBEventInputManagerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<TBEventInputManagerDelegate>& delegate) { _delegate = delegate; }

    // Enables the master pen and watches the outgoing pen and eraser records; without an input view
    // or an event service only logs.
    void start();
    void stop() {}

    bool showStrokeLine() const { return _showStrokeLine; }
    // Turning it off removes every preview line from the view.
    void setShowStrokeLine(bool show);
    double strokeLineFadeInterval() const { return _strokeLineFadeInterval; }
    void setStrokeLineFadeInterval(double seconds);

    // ---- Keys (one type 30 record each; the state is set after the record is sent)
    void shiftKeyDown();
    void shiftKeyUp();
    void controlKeyDown();
    void controlKeyUp();
    void altKeyDown();
    void altKeyUp();
    void commandKeyDown();
    void commandKeyUp();
    void spaceKeyDown();
    void spaceKeyUp();
    bool shiftKeyState() const { return _shiftKeyState; }
    void setShiftKeyState(bool state);
    bool controlKeyState() const { return _controlKeyState; }
    void setControlKeyState(bool state);
    bool altKeyState() const { return _altKeyState; }
    void setAltKeyState(bool state);
    bool commandKeyState() const { return _commandKeyState; }
    void setCommandKeyState(bool state);

    // ---- Buttons
    // A shortcut button of the workspace (or the watch): type 28 with the index.
    void shortcutButton(uint64_t index);
    const std::shared_ptr<TBKeyboardShortcut>& stylusButton0Shortcut() const { return _stylusButton0Shortcut; }
    void setStylusButton0Shortcut(std::shared_ptr<TBKeyboardShortcut> shortcut);
    const std::shared_ptr<TBKeyboardShortcut>& stylusButton1Shortcut() const { return _stylusButton1Shortcut; }
    void setStylusButton1Shortcut(std::shared_ptr<TBKeyboardShortcut> shortcut);

    // ---- Canvas selection (offsets in points; points in the input view)
    void selectionWillMove();
    void selectionMovingWithOffset(TBPoint offset);
    void selectionDidMoveWithOffset(TBPoint offset);
    void selectionDidCancelMove();
    void selectionWillPinchFromPoint(TBPoint point);
    void selectionPinchingToPoint(TBPoint point, double scale);
    void selectionDidPinchToPoint(TBPoint point, double scale);
    void selectionDidCancelPinch();
    void selectionFullscreen();
    void selectionZoom100WithCenter(TBPoint center, double scale);
    void selectionZoomInWithCenter(TBPoint center);
    void selectionZoomOutWithCenter(TBPoint center);
    void enterMoveAndZoom();
    void exitMoveAndZoom();
    void moveAndZoom100();

    // ---- Observation
    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

    // ---- The master pen's events (TBPenDelegate)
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

    // ---- The stroke preview (outgoing observer of types 1 to 6)
    void eventServiceWillSendEvent(TBEventService& service, const TBEventStruct* event) override;
    void eventServiceDidDeliverEvent(TBEventService& service, const TBEventStruct* event) override;
    std::string observerDescription() const override;

    // ---- Record makers: each starts from the zero record with the type set.
    TBEventStruct eventFromPenEvent_(const TBPenEvent& event, uint8_t type) const;
    TBEventStruct eventFromPanEvent_(const TBPanEvent& event, const TBPanEvent* previous, uint8_t type) const;
    TBEventStruct eventFromPinchEvent_(const TBPinchEvent& event, uint8_t type) const;
    static TBEventStruct eventForModifierKey_(uint32_t flags, uint32_t state);
    static TBEventStruct eventForKeyCode_(uint16_t keyCode, uint32_t flags, uint32_t state);

    // ---- What the feedback and the counters hold (for diagnostics and tests)
    const std::shared_ptr<TBSurfaceLine>& currentLine() const { return _currentLine; }
    bool isFading() const { return _fadingDisplayLink != nullptr; }
    const std::map<std::string, std::shared_ptr<pf::Layer>>* fingerLayers() const {
        return _fingerLayers ? &*_fingerLayers : nullptr;
    }
    const std::shared_ptr<pf::Layer>& cursorLayer() const { return _cursorLayer; }
    const std::shared_ptr<TBPanEvent>& lastPanEvent() const { return _panLastEvent; }
    uint64_t penCount() const { return _penCount; }
    uint64_t gestureCount() const { return _gestureCount; }
    bool tellDelegateTimerPending() const;
    // The tinted cursor images (nullptr when the bundle image is missing).
    static std::shared_ptr<const pf::Image> moveCursorImage();
    static std::shared_ptr<const pf::Image> zoomInCursorImage();
    static std::shared_ptr<const pf::Image> zoomOutCursorImage();

private:
    TBEventInputManager();
    void init_();

    bool send_(TBEventStruct* events, uint64_t count);
    TBRect inputBounds_() const;
    TBEventPoint normalized_(TBPoint point) const;

    // Two-finger feedback.
    void twoFingersFeedbackBegin_(const TBTouchEvent& event, const std::shared_ptr<const pf::Image>& cursorImage,
                                  TBPoint cursorCenterOffset);
    std::shared_ptr<pf::Layer> newFingerFeedbackLayer_() const;
    std::shared_ptr<pf::Layer> twoFingersCursorFeedbackLayer_(const std::shared_ptr<const pf::Image>& image) const;
    void positionTwoFingersLayersWithTouches_(const TBTouchEvent::TouchSet& touches);
    void twoFingersFeedbackDragged_(const TBTouchEvent& event);
    void twoFingersFeedbackEnded_();
    void resetTwoFingerCursorLayer_();

    // Completes and forgets the current line when the stroke it draws can no longer reach the
    // desktop (a failed send) or is numbered anew (a new connection's stream).
    void breakCurrentLine_();

    // Preview-line fading.
    void startLineFading_();
    void lineFadingCallback_();
    void stopLineFading_();

    // Keys and stylus buttons.
    void sendModifierKey_(uint32_t flags, uint32_t state);
    std::shared_ptr<TBKeyboardShortcut> shortcutForButtonIndex_(uint64_t index) const;
    void sendSelection_(uint8_t type);
    void sendSelectionPoint_(uint8_t type, TBPoint point, std::optional<double> scale);
    void sendSelectionOffset_(uint8_t type, TBPoint offset);

    // Usage reports.
    void countPenDown_();
    void countPenUp_(const TBPenEvent& event);
    void countGestureEnded_();
    std::optional<std::string> frontmostAppIdentifier_() const;
    std::optional<std::string> frontmostAppName_() const;
    void startTellDelegateAppUseTimer_(const std::string& identifier);
    void stopTellDelegateAppUseTimer_();
    void tellDelegateAppUseTimerCallback_();

    std::shared_ptr<TBMasterPen> _masterPen;
    std::weak_ptr<TBSurfaceView> _inputSurfaceView;
    std::weak_ptr<TBEventService> _eventService;
    bool _showStrokeLine = false;
    double _strokeLineFadeInterval = kDefaultStrokeLineFadeInterval;
    std::shared_ptr<TBSurfaceLine> _currentLine;
    // The stream whose numbers the current line's points carry.
    std::weak_ptr<const TBEventSourceStream> _lineStream;
    // The current line was broken off mid-stroke: the stroke's next records start a line of their own.
    bool _lineBroken = false;
    std::shared_ptr<pf::DisplayLink> _fadingDisplayLink;
    std::shared_ptr<TBPanEvent> _panLastEvent;
    std::optional<std::map<std::string, std::shared_ptr<pf::Layer>>> _fingerLayers;
    std::shared_ptr<pf::Layer> _cursorLayer;
    double _previousPinchDistance = 0;
    // The records of one pen callback, reused so that a stroke does not allocate per sample.
    std::vector<TBEventStruct> _records;

    std::weak_ptr<TBStateService> _stateService;
    std::weak_ptr<TBEventInputManagerDelegate> _delegate;
    bool _shiftKeyState = false;
    bool _controlKeyState = false;
    bool _altKeyState = false;
    bool _commandKeyState = false;
    std::shared_ptr<TBKeyboardShortcut> _stylusButton0Shortcut;
    std::shared_ptr<TBKeyboardShortcut> _stylusButton1Shortcut;
    // The shortcut each stylus button had when it went down (null: none), which its release
    // follows: the desktop may change the shortcut while the button is held.
    std::optional<std::shared_ptr<const TBKeyboardShortcut>> _stylusButtonHeld[2];
    std::optional<std::string> _lastPenApp;
    uint64_t _penCount = 0;
    std::optional<std::string> _lastGestureApp;
    uint64_t _gestureCount = 0;
    std::shared_ptr<pf::Timer> _tellDelegateTimer;
    std::map<std::string, std::string> _toldApps;
};
