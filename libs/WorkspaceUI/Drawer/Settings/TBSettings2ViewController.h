// The drawer's settings page: screen brightness, the stroke-line preview and its fade time, hiding
// the desktop's cursor while drawing, the finger pen-down delay, a reset, and a way to the desktop's
// own preferences. The four mirrored settings are plain properties here; the workspace binds them to
// the preference store, so they follow every change, the desktop's too.
//
// Observable keys: "showStrokeLine", "strokeLineFadeInterval", "hideCursorWhileDrawing",
// "fingerPenDownDelayTimeInterval". Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/ViewController.h"
#include "WorkspaceUI/Drawer/TBDrawerDetail.h"

class TBSettings2ViewController : public pf::ViewController, public pf::Observable, public TBDrawerDetail {
public:
    // A drag of the fade slider is written once, this long after it stops.
    static constexpr double kFadeSaveDelay = 0.33;
    static constexpr double kResetStrokeLineFadeInterval = 0.125;
    static constexpr double kResetFingerPenDownDelayTimeInterval = 0.09;
    static constexpr double kDimmedFadeAlpha = 0.33;

    static std::shared_ptr<TBSettings2ViewController> create();
    ~TBSettings2ViewController() override;
    const char* className() const override { return "TBSettings2ViewController"; }

    bool showStrokeLine() const { return _showStrokeLine; }
    void setShowStrokeLine(bool on);
    double strokeLineFadeInterval() const { return _strokeLineFadeInterval; }
    void setStrokeLineFadeInterval(double seconds);
    bool hideCursorWhileDrawing() const { return _hideCursorWhileDrawing; }
    void setHideCursorWhileDrawing(bool on);
    double fingerPenDownDelayTimeInterval() const { return _fingerPenDownDelayTimeInterval; }
    void setFingerPenDownDelayTimeInterval(double seconds);

    // The desktop-preferences button's receiver (held) and action.
    void setOpenMacSettingsTarget(std::shared_ptr<pf::Object> target) { _openMacSettingsTarget = std::move(target); }
    const std::shared_ptr<pf::Object>& openMacSettingsTarget() const { return _openMacSettingsTarget; }
    void setOpenMacSettingsAction(std::string action) { _openMacSettingsAction = std::move(action); }
    const std::string& openMacSettingsAction() const { return _openMacSettingsAction; }

    // Writes a fade time still waiting for its delay now; the drawer calls it before it closes, while
    // the page is still bound to the store.
    void flushPendingSave();
    bool hasPendingSave() const { return _saveTimer != nullptr; }

    // Outlets.
    std::shared_ptr<pf::View> groupView(int index) const;
    std::shared_ptr<pf::Slider> displayBrightnessSlider() const { return _displayBrightnessSlider.lock(); }
    std::shared_ptr<pf::Switch> showStrokeLineSwitch() const { return _showStrokeLineSwitch.lock(); }
    std::shared_ptr<pf::View> strokeLineFadeView() const { return _strokeLineFadeView.lock(); }
    std::shared_ptr<pf::Slider> strokeLineFadeSlider() const { return _strokeLineFadeSlider.lock(); }
    std::shared_ptr<pf::Label> strokeLineFadeLabel() const { return _strokeLineFadeLabel.lock(); }
    std::shared_ptr<pf::Switch> hideCursorSwitch() const { return _hideCursorSwitch.lock(); }
    std::shared_ptr<pf::Slider> fingerPenDownDelaySlider() const { return _fingerPenDownDelaySlider.lock(); }
    std::shared_ptr<pf::Button> openMacSettingsButton() const { return _openMacSettingsButton.lock(); }

    struct Outlets {
        std::shared_ptr<pf::View> group[3];
        std::shared_ptr<pf::Slider> displayBrightnessSlider;
        std::shared_ptr<pf::Switch> showStrokeLineSwitch;
        std::shared_ptr<pf::View> strokeLineFadeView;
        std::shared_ptr<pf::Slider> strokeLineFadeSlider;
        std::shared_ptr<pf::Label> strokeLineFadeLabel;
        std::shared_ptr<pf::Switch> hideCursorSwitch;
        std::shared_ptr<pf::Slider> fingerPenDownDelaySlider;
        std::shared_ptr<pf::Button> openMacSettingsButton;
        // The rows' titles, top to bottom.
        std::shared_ptr<pf::Label> caption[5];
    };
    // Filled by the layout.
    void setOutlets_(const Outlets& outlets);

    // TBDrawerDetail: the chrome button resets the four settings.
    std::optional<std::string> chromeButtonLabelText() override;
    bool respondsToChromeButtonAction() const override { return true; }
    void chromeButtonAction(pf::Object* sender) override;

    // pf::Observable
    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    static void registerInterfaceLayouts();

private:
    TBSettings2ViewController();
    void updateStrokeLineFadeLabel_();
    void coalescedSaveStrokeLineFadeInterval_();
    void saveStrokeLineFadeTimerCallback_();

    std::shared_ptr<pf::Timer> _saveTimer;
    std::weak_ptr<pf::Label> _caption[5];
    bool _showStrokeLine = true;
    bool _hideCursorWhileDrawing = false;
    double _strokeLineFadeInterval = 0.15;
    double _fingerPenDownDelayTimeInterval = kResetFingerPenDownDelayTimeInterval;
    std::weak_ptr<pf::View> _groupView[3];
    std::weak_ptr<pf::Slider> _displayBrightnessSlider;
    std::weak_ptr<pf::Switch> _showStrokeLineSwitch;
    std::weak_ptr<pf::View> _strokeLineFadeView;
    std::weak_ptr<pf::Slider> _strokeLineFadeSlider;
    std::weak_ptr<pf::Label> _strokeLineFadeLabel;
    std::weak_ptr<pf::Switch> _hideCursorSwitch;
    std::weak_ptr<pf::Slider> _fingerPenDownDelaySlider;
    std::weak_ptr<pf::Button> _openMacSettingsButton;
    std::shared_ptr<pf::Object> _openMacSettingsTarget;
    std::string _openMacSettingsAction;
};
