// The Adonit stylus kit, as the Adonit pen and the application object use it: a shared stylus
// manager that finds and connects the stylus, recognises its strokes among the view's touches,
// reports them with their coalesced samples, posts button, battery and connection notifications
// on the default notification centre, and offers a press-to-connect screen.
//
// Two kits serve it: TBNullAdonitKit (the running program: Linux has no such stylus, nothing is
// ever found or reported) and TBFakeAdonitKit (tests script the stylus). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CorvaKit/Utils/TBGeometry.h"
#include "Pen/Kits/TBKitSlot.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/ViewController.h"

namespace pf {
class Event;
class View;
}  // namespace pf

// The kit's notifications, posted with the stylus manager as object.
inline constexpr const char* TBJotStylusButton1DownNotification = "JotStylusButton1Down";
inline constexpr const char* TBJotStylusButton1UpNotification = "JotStylusButton1Up";
inline constexpr const char* TBJotStylusButton2DownNotification = "JotStylusButton2Down";
inline constexpr const char* TBJotStylusButton2UpNotification = "JotStylusButton2Up";
inline constexpr const char* TBJotStylusBatteryLevelNotification = "JotStylusBatteryLevelUpdate";
inline constexpr const char* TBJotStylusConnectionStatusNotification = "JotStylusConnectionStatusChanged";
// User-information key of the connection notification: an unsigned status.
inline constexpr const char* TBJotStylusConnectionStatusKey = "status";

// One sample of a stroke: where it was (in the coordinates of the tree's root) and how hard.
struct TBJotStrokeSample {
    TBPoint location;
    double pressure = 0;
    TBPoint locationInView(const pf::View* view) const;
};

struct TBJotStroke {
    // Oldest first (coalesced strokes are on).
    std::vector<TBJotStrokeSample> coalescedSamples;
};

class TBJotStrokeDelegate {
public:
    virtual ~TBJotStrokeDelegate() = default;
    virtual void jotStylusStrokeBegan(const TBJotStroke& stroke) {}
    virtual void jotStylusStrokeMoved(const TBJotStroke& stroke) {}
    virtual void jotStylusStrokeEnded(const TBJotStroke& stroke) {}
    virtual void jotStylusStrokeCancelled(const TBJotStroke& stroke) {}
    virtual void jotSuggestsToDisableGestures() {}
    virtual void jotSuggestsToEnableGestures() {}
};

// Tells the stylus's touches from the fingers' in every event the application receives.
class TBJotTouchTypeIdentifier {
public:
    virtual ~TBJotTouchTypeIdentifier() = default;
    virtual void classifyStylusDevicesOfEvent(const pf::Event& event) = 0;
};

// The kit's own press-to-connect screen.
class TBJotPressToConnectViewController : public pf::ViewController {
public:
    const char* className() const override { return "TBJotPressToConnectViewController"; }
    const pf::Color& primaryColor() const { return _primaryColor; }
    void setPrimaryColor(const pf::Color& color) { _primaryColor = color; }
    void applyAppearanceSettings() { ++_appearanceApplications; }
    int appearanceApplications() const { return _appearanceApplications; }

private:
    pf::Color _primaryColor;
    int _appearanceApplications = 0;
};

class TBJotStylusManager {
public:
    virtual ~TBJotStylusManager() = default;
    virtual void setStrokeDelegate(std::weak_ptr<TBJotStrokeDelegate> delegate) = 0;
    virtual void setCoalescedStrokesEnabled(bool enabled) = 0;
    // How long the kit waits before it suggests enabling gestures again.
    virtual void setEnableGesturesSuggestionDelay(double seconds) = 0;
    // 1 right-handed, 4 left-handed (the kit knows more).
    virtual void setWritingStyle(int64_t style) = 0;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual void stopDiscovery() = 0;
    virtual void registerView(const std::shared_ptr<pf::View>& view) = 0;
    virtual void unregisterView(const std::shared_ptr<pf::View>& view) = 0;
    // Of the connected stylus.
    virtual std::string friendlyName() const = 0;
    virtual uint64_t shortcutButtonCount() const = 0;
    // 0 to 100.
    virtual int64_t batteryLevel() const = 0;
    virtual std::shared_ptr<TBJotTouchTypeIdentifier> touchTypeIdentifier() = 0;
    virtual std::shared_ptr<TBJotPressToConnectViewController> pressToConnectViewController() = 0;
};

class TBAdonitKit {
public:
    virtual ~TBAdonitKit() = default;
    virtual std::shared_ptr<TBJotStylusManager> sharedStylusManager() = 0;

    // The process's kit (the null kit unless one was installed) and its installation.
    static std::shared_ptr<TBAdonitKit> shared() { return TBKitSlot<TBAdonitKit>::get(); }
    static std::shared_ptr<TBAdonitKit> setShared(std::shared_ptr<TBAdonitKit> kit) {
        return TBKitSlot<TBAdonitKit>::set(std::move(kit));
    }
    static std::shared_ptr<TBAdonitKit> makeNullKit();
};

// A scripted stylus: every call the adapter makes is written to calls() ("enable",
// "writingStyle 4", ...), and the test plays strokes and notifications.
class TBFakeAdonitKit : public TBAdonitKit,
                        public TBJotStylusManager,
                        public TBJotTouchTypeIdentifier,
                        public std::enable_shared_from_this<TBFakeAdonitKit> {
public:
    std::shared_ptr<TBJotStylusManager> sharedStylusManager() override;

    void setStrokeDelegate(std::weak_ptr<TBJotStrokeDelegate> delegate) override;
    void setCoalescedStrokesEnabled(bool enabled) override;
    void setEnableGesturesSuggestionDelay(double seconds) override;
    void setWritingStyle(int64_t style) override;
    void enable() override;
    void disable() override;
    void stopDiscovery() override;
    void registerView(const std::shared_ptr<pf::View>& view) override;
    void unregisterView(const std::shared_ptr<pf::View>& view) override;
    std::string friendlyName() const override { return modelName; }
    uint64_t shortcutButtonCount() const override { return buttonCount; }
    int64_t batteryLevel() const override { return battery; }
    std::shared_ptr<TBJotTouchTypeIdentifier> touchTypeIdentifier() override;
    std::shared_ptr<TBJotPressToConnectViewController> pressToConnectViewController() override;
    void classifyStylusDevicesOfEvent(const pf::Event& event) override;

    // The stylus: strokes go to the stroke delegate, the rest is posted as the kit's notifications.
    void strokeBegan(std::vector<TBJotStrokeSample> samples);
    void strokeMoved(std::vector<TBJotStrokeSample> samples);
    void strokeEnded(std::vector<TBJotStrokeSample> samples);
    void strokeCancelled(std::vector<TBJotStrokeSample> samples);
    // button 1 or 2.
    void postButton(int button, bool down);
    void postBatteryLevel(int64_t level);
    void postConnectionStatus(uint64_t status);

    std::shared_ptr<TBJotStrokeDelegate> strokeDelegate() const { return _strokeDelegate.lock(); }

    std::string modelName = "Jot Test";
    uint64_t buttonCount = 2;
    int64_t battery = 100;
    std::vector<std::string> calls;
    int64_t writingStyle = 0;
    bool coalescedStrokes = false;
    double gesturesSuggestionDelay = 0;
    std::vector<std::shared_ptr<pf::View>> registeredViews;
    int classifiedEvents = 0;
    int touchTypeIdentifierFetches = 0;
    std::shared_ptr<TBJotPressToConnectViewController> lastPressToConnect;

private:
    std::weak_ptr<TBJotStrokeDelegate> _strokeDelegate;
};
