/*
 * Provides the two Adonit kits behind TBAdonitKit::shared(). The null kit does nothing, reports an
 * empty name, no buttons and a zero battery, and hands itself out as stylus manager and touch
 * identifier. The fake kit writes each manager call into calls and plays strokes to its stroke
 * delegate and button, battery and connection notifications to the default notification centre,
 * always with itself as object. Both hand out one object under several interfaces through aliasing
 * shared pointers, so each must already be owned by a shared_ptr.
 */
#include "Pen/Kits/TBAdonitKit.h"

#include <algorithm>

#include "Platform/Foundation/Notifications.h"
#include "Platform/UI/View.h"

// With a view, the location is converted from root coordinates (a null source view) into that
// view's coordinates; without one, it is returned unchanged.
TBPoint TBJotStrokeSample::locationInView(const pf::View* view) const {
    return view ? view->convertPointFrom(location, nullptr) : location;
}

namespace {

// No stylus on this platform: nothing is ever found, connected or reported.
class TBNullAdonitKit : public TBAdonitKit, public TBJotStylusManager, public TBJotTouchTypeIdentifier {
public:
    // The lock yields null unless the kit was built by makeNullKit, which fills _self and
    // _identifier.
    std::shared_ptr<TBJotStylusManager> sharedStylusManager() override { return _self.lock(); }
    void setStrokeDelegate(std::weak_ptr<TBJotStrokeDelegate>) override {}
    void setCoalescedStrokesEnabled(bool) override {}
    void setEnableGesturesSuggestionDelay(double) override {}
    void setWritingStyle(int64_t) override {}
    void enable() override {}
    void disable() override {}
    void stopDiscovery() override {}
    void registerView(const std::shared_ptr<pf::View>&) override {}
    void unregisterView(const std::shared_ptr<pf::View>&) override {}
    std::string friendlyName() const override { return ""; }
    uint64_t shortcutButtonCount() const override { return 0; }
    int64_t batteryLevel() const override { return 0; }
    std::shared_ptr<TBJotTouchTypeIdentifier> touchTypeIdentifier() override { return _identifier.lock(); }
    std::shared_ptr<TBJotPressToConnectViewController> pressToConnectViewController() override {
        // Each call builds a fresh controller, so settings made on an earlier one are not kept.
        return std::make_shared<TBJotPressToConnectViewController>();
    }
    void classifyStylusDevicesOfEvent(const pf::Event&) override {}

    // Weak aliases of the kit's own ownership: a strong one would keep the kit alive forever.
    std::weak_ptr<TBJotStylusManager> _self;
    std::weak_ptr<TBJotTouchTypeIdentifier> _identifier;
};

}  // namespace

std::shared_ptr<TBAdonitKit> TBAdonitKit::makeNullKit() {
    auto kit = std::make_shared<TBNullAdonitKit>();
    // The aliasing constructor shares kit's control block but points at the manager base, so the
    // handed-out pointer keeps the whole kit alive.
    kit->_self = std::shared_ptr<TBJotStylusManager>(kit, kit.get());
    kit->_identifier = std::shared_ptr<TBJotTouchTypeIdentifier>(kit, kit.get());
    return kit;
}

// ---- TBFakeAdonitKit ----

std::shared_ptr<TBJotStylusManager> TBFakeAdonitKit::sharedStylusManager() {
    calls.push_back("sharedStylusManager");
    // shared_from_this throws std::bad_weak_ptr if no shared_ptr owns the fake.
    return std::shared_ptr<TBJotStylusManager>(shared_from_this(), this);
}

void TBFakeAdonitKit::setStrokeDelegate(std::weak_ptr<TBJotStrokeDelegate> delegate) {
    calls.push_back("strokeDelegate");
    _strokeDelegate = std::move(delegate);
}

void TBFakeAdonitKit::setCoalescedStrokesEnabled(bool enabled) {
    calls.push_back(enabled ? "coalescedStrokes on" : "coalescedStrokes off");
    coalescedStrokes = enabled;
}

void TBFakeAdonitKit::setEnableGesturesSuggestionDelay(double seconds) {
    calls.push_back("gesturesSuggestionDelay");
    gesturesSuggestionDelay = seconds;
}

void TBFakeAdonitKit::setWritingStyle(int64_t style) {
    calls.push_back("writingStyle " + std::to_string(style));
    writingStyle = style;
}

void TBFakeAdonitKit::enable() { calls.push_back("enable"); }
void TBFakeAdonitKit::disable() { calls.push_back("disable"); }
void TBFakeAdonitKit::stopDiscovery() { calls.push_back("stopDiscovery"); }

void TBFakeAdonitKit::registerView(const std::shared_ptr<pf::View>& view) {
    calls.push_back("registerView");
    registeredViews.push_back(view);
}

void TBFakeAdonitKit::unregisterView(const std::shared_ptr<pf::View>& view) {
    calls.push_back("unregisterView");
    // Erase-remove drops every registration of the view; unregistering a view that was never
    // registered is still recorded in calls.
    registeredViews.erase(std::remove(registeredViews.begin(), registeredViews.end(), view), registeredViews.end());
}

std::shared_ptr<TBJotTouchTypeIdentifier> TBFakeAdonitKit::touchTypeIdentifier() {
    ++touchTypeIdentifierFetches;
    return std::shared_ptr<TBJotTouchTypeIdentifier>(shared_from_this(), this);
}

std::shared_ptr<TBJotPressToConnectViewController> TBFakeAdonitKit::pressToConnectViewController() {
    lastPressToConnect = std::make_shared<TBJotPressToConnectViewController>();
    return lastPressToConnect;
}

void TBFakeAdonitKit::classifyStylusDevicesOfEvent(const pf::Event&) { ++classifiedEvents; }

void TBFakeAdonitKit::strokeBegan(std::vector<TBJotStrokeSample> samples) {
    // The delegate is held weakly; once it is gone, strokes are silently dropped.
    if (auto d = strokeDelegate()) d->jotStylusStrokeBegan(TBJotStroke{std::move(samples)});
}

void TBFakeAdonitKit::strokeMoved(std::vector<TBJotStrokeSample> samples) {
    if (auto d = strokeDelegate()) d->jotStylusStrokeMoved(TBJotStroke{std::move(samples)});
}

void TBFakeAdonitKit::strokeEnded(std::vector<TBJotStrokeSample> samples) {
    if (auto d = strokeDelegate()) d->jotStylusStrokeEnded(TBJotStroke{std::move(samples)});
}

void TBFakeAdonitKit::strokeCancelled(std::vector<TBJotStrokeSample> samples) {
    if (auto d = strokeDelegate()) d->jotStylusStrokeCancelled(TBJotStroke{std::move(samples)});
}

void TBFakeAdonitKit::postButton(int button, bool down) {
    // Any button other than 1 is posted as button 2.
    const char* name = button == 1 ? (down ? TBJotStylusButton1DownNotification : TBJotStylusButton1UpNotification)
                                   : (down ? TBJotStylusButton2DownNotification : TBJotStylusButton2UpNotification);
    pf::NotificationCenter::defaultCenter().post(name, shared_from_this());
}

void TBFakeAdonitKit::postBatteryLevel(int64_t level) {
    battery = level;
    pf::NotificationCenter::defaultCenter().post(TBJotStylusBatteryLevelNotification, shared_from_this());
}

void TBFakeAdonitKit::postConnectionStatus(uint64_t status) {
    pf::Value info = pf::Value::dictionary();
    // The status goes into the user-information dictionary under TBJotStylusConnectionStatusKey as
    // unsigned long long.
    info.set(TBJotStylusConnectionStatusKey, static_cast<unsigned long long>(status));
    pf::NotificationCenter::defaultCenter().post(TBJotStylusConnectionStatusNotification, shared_from_this(),
                                                 std::move(info));
}
