// The sidebar: the tablet workspace's main control strip, as tall as the landscape screen and
// docked at the left or right edge. From the top: the connection indicator (a signal icon between
// two labels), the drawing section (the drawing switch, two stylus status lines and the hint that
// asks for the stylus), the mode switch (draw, or move and zoom), a lower area that shows one of
// three mode views (the eight shortcut buttons in draw mode, the pen pairing control while a pen
// is paired, the move view in move-and-zoom mode), and the round drawer, modifier-key and share
// buttons with the display switch.
//
// It decides nothing about pens, modes or the link: its owner binds preferences to its properties,
// sets each control's target and action and drives the indicator and stylus lines. It owns its own
// look: dragging itself to the other edge, its frame shown and hidden, the fading between mode
// views, the signal icon and the translucent background. It ranks first among the accessories
// (collision priority 10), so the others get what it leaves free.
//
// The interface layout "TBSidebarAccessory" builds the view and fills the outlets. Observable keys
// besides the accessory's: "translucentBackground", "modeSwitchState", "button0Enabled" ...
// "button7Enabled", "button0Title" ... "button7Title". Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Gesture.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"
#include "WorkspaceUI/Sidebar/TBSidebarButtons.h"
#include "WorkspaceUI/Sidebar/TBSidebarSwitch.h"

using TBSidebarSignalStrength = int64_t;
using TBSidebarSignalType = int64_t;
enum : int64_t {
    TBSidebarSignalTypeNone = 0,
    TBSidebarSignalTypeWiFi = 1,
    TBSidebarSignalTypeUSB = 2,
};
enum : int64_t { TBSidebarSignalStrength4 = 4 };

class TBSidebarAccessory : public TBAccessoryController, public pf::GestureRecognizerDelegate {
public:
    static constexpr uint64_t kCollisionPriority = 10;
    static constexpr double kSwitchSideDistance = 300;
    static constexpr double kDragSideAnimationDuration = 0.2;
    static constexpr double kDockAnimationDuration = 0.33;
    static constexpr double kModeViewAnimationDuration = 0.25;
    static constexpr double kApplePencilAnimationDuration = 0.33;
    static constexpr double kApplePencilSwitchHeight = 60;
    static constexpr double kApplePencilBoxDrop = 10;
    static constexpr size_t kButtonCount = 8;

    explicit TBSidebarAccessory(std::string nibName = "");
    const char* className() const override { return "TBSidebarAccessory"; }

    static void registerInterfaceLayouts();

    void loadView() override;
    void viewDidLoad() override;
    void setPosition(TBPosition position) override;
    using TBAccessoryController::setPosition;
    double distanceFromTouch(const pf::Touch& touch) override;
    pf::Rect repositionInFrame(const pf::Rect& frame, bool move) override;
    // As tall as the layer, its controls laid out for that height.
    void layerDidChangeSize(pf::Size size) override;
    // From this height up the controls keep their full size and spacing; below it they close up
    // until, at kCompactHeight, everything fits with the smallest spacing and touch-sized controls.
    static constexpr double kFullHeight = 768;
    static constexpr double kCompactHeight = 540;

    // Look.
    bool translucentBackground() const { return _translucentBackground; }
    // Translucent only where the device takes Apple Pencil.
    void setTranslucentBackground(bool translucent);
    bool applePencilUI() const { return _applePencilUI; }
    void setApplePencilUI(bool on) { setApplePencilUI(on, true); }
    void setApplePencilUI(bool on, bool animate);

    // The connection indicator.
    TBSidebarSignalStrength signalStrength() const { return _signalStrength; }
    void setSignalStrength(TBSidebarSignalStrength strength);
    TBSidebarSignalType signalType() const { return _signalType; }
    void setSignalType(TBSidebarSignalType type);
    // Process-wide cache of the template signal images; for tests.
    static void removeCachedSignalImages();

    // Stylus status.
    void setStylusLines(const std::string& line0, const std::string& line1);
    void setStylusLinesColor(const pf::Color& color);
    void startPendingStylusAnimation();
    void stopPendingStylusAnimation();

    // Mode views.
    void showPairingModeView();
    void hidePairingModeView();
    int64_t modeSwitchState() const;
    void setModeSwitchState(int64_t state) { setModeSwitchState(state, false); }
    void setModeSwitchState(int64_t state, bool animate);

    // Shortcut buttons: enabled is "not hidden"; the title is the normal state's.
    bool buttonEnabled(size_t i) const;
    void setButtonEnabled(size_t i, bool enabled);
    std::string buttonTitle(size_t i) const;
    void setButtonTitle(size_t i, const std::string& title);
    void setButtonTarget(size_t i, std::shared_ptr<pf::Object> target);
    void setButtonAction(size_t i, std::string action);

    // Targets and actions. The drawing and display switches keep theirs themselves.
    void setDrawingSwitchTarget(std::shared_ptr<pf::Object> target);
    void setDrawingSwitchAction(std::string action);
    void setDisplaySwitchTarget(std::shared_ptr<pf::Object> target);
    void setDisplaySwitchAction(std::string action);
    void setModeSwitchTarget(std::shared_ptr<pf::Object> target) { _modeSwitchTarget = std::move(target); }
    void setModeSwitchAction(std::string action) { _modeSwitchAction = std::move(action); }
    void setCorvadogTarget(std::shared_ptr<pf::Object> target) { _corvadogTarget = std::move(target); }
    void setCorvadogAction(std::string action) { _corvadogAction = std::move(action); }
    void setShareTarget(std::shared_ptr<pf::Object> target) { _shareTarget = std::move(target); }
    void setShareAction(std::string action) { _shareAction = std::move(action); }
    void setModkeysTarget(std::shared_ptr<pf::Object> target) { _modkeysTarget = std::move(target); }
    void setModkeysAction(std::string action) { _modkeysAction = std::move(action); }
    void setSupportButtonTarget(std::shared_ptr<pf::Object> target) { _supportButtonTarget = std::move(target); }
    void setSupportButtonAction(std::string action) { _supportButtonAction = std::move(action); }
    void setRemovePenTarget(std::shared_ptr<pf::Object> target) { _removePenTarget = std::move(target); }
    void setRemovePenAction(std::string action) { _removePenAction = std::move(action); }

    // Outlets, filled by the layout.
    struct Outlets {
        std::shared_ptr<pf::ImageView> signalImageView;
        std::shared_ptr<pf::Label> signalLeftLabel, signalRightLabel, debugStatusLabel;
        std::shared_ptr<pf::Label> drawingSectionLabel, modeSectionLabel;
        std::shared_ptr<TBSidebarBoxView> drawingBox;
        std::shared_ptr<pf::View> hairlineTopView, hairlineBottomView;
        std::shared_ptr<TBSidebarSwitch> drawingSwitch, modeSwitch, displaySwitch;
        std::shared_ptr<pf::Label> stylusLine0, stylusLine1, stylusTurnOnLabel;
        std::shared_ptr<pf::View> drawModePlaceholderView, moveZoomPlaceholderView, shortcutButtonsView;
        std::shared_ptr<pf::ImageView> proTipImageView;
        std::shared_ptr<pf::View> pairingButtonPlaceholderView;
        std::shared_ptr<pf::ImageView> rightHandleView, leftHandleView;
        std::array<std::shared_ptr<TBSidebarButton>, kButtonCount> buttons;
        std::shared_ptr<TBSidebarStateButton> corvadogButton, opzKeysButton, shareButton;
        std::shared_ptr<pf::Button> supportButton, removePenButton;
    };
    // The layout's views are owned by the view tree; the outlets only point at them.
    void setOutlets(const Outlets& outlets);
    std::shared_ptr<pf::ImageView> signalImageView() const { return _o.signalImageView.lock(); }
    std::shared_ptr<pf::Label> signalLeftLabel() const { return _o.signalLeftLabel.lock(); }
    std::shared_ptr<pf::Label> signalRightLabel() const { return _o.signalRightLabel.lock(); }
    std::shared_ptr<pf::Label> debugStatusLabel() const { return _o.debugStatusLabel.lock(); }
    std::shared_ptr<pf::Label> drawingSectionLabel() const { return _o.drawingSectionLabel.lock(); }
    std::shared_ptr<pf::Label> modeSectionLabel() const { return _o.modeSectionLabel.lock(); }
    std::shared_ptr<TBSidebarBoxView> drawingBox() const { return _o.drawingBox.lock(); }
    std::shared_ptr<pf::View> hairlineTopView() const { return _o.hairlineTopView.lock(); }
    std::shared_ptr<pf::View> hairlineBottomView() const { return _o.hairlineBottomView.lock(); }
    std::shared_ptr<TBSidebarSwitch> drawingSwitch() const { return _o.drawingSwitch.lock(); }
    std::shared_ptr<TBSidebarSwitch> modeSwitch() const { return _o.modeSwitch.lock(); }
    std::shared_ptr<TBSidebarSwitch> displaySwitch() const { return _o.displaySwitch.lock(); }
    std::shared_ptr<pf::Label> stylusLine0() const { return _o.stylusLine0.lock(); }
    std::shared_ptr<pf::Label> stylusLine1() const { return _o.stylusLine1.lock(); }
    std::shared_ptr<pf::Label> stylusTurnOnLabel() const { return _o.stylusTurnOnLabel.lock(); }
    std::shared_ptr<pf::View> drawModePlaceholderView() const { return _o.drawModePlaceholderView.lock(); }
    std::shared_ptr<pf::View> moveZoomPlaceholderView() const { return _o.moveZoomPlaceholderView.lock(); }
    std::shared_ptr<pf::View> pairingButtonPlaceholderView() const { return _o.pairingButtonPlaceholderView.lock(); }
    std::shared_ptr<pf::ImageView> proTipImageView() const { return _o.proTipImageView.lock(); }
    std::shared_ptr<pf::ImageView> rightHandleView() const { return _o.rightHandleView.lock(); }
    std::shared_ptr<pf::ImageView> leftHandleView() const { return _o.leftHandleView.lock(); }
    std::shared_ptr<TBSidebarButton> button(size_t i) const { return i < kButtonCount ? _o.buttons[i].lock() : nullptr; }
    std::shared_ptr<TBSidebarStateButton> corvadogButton() const { return _o.corvadogButton.lock(); }
    std::shared_ptr<TBSidebarStateButton> opzKeysButton() const { return _o.opzKeysButton.lock(); }
    std::shared_ptr<TBSidebarStateButton> shareButton() const { return _o.shareButton.lock(); }

    // The three mode views, held by the sidebar.
    const std::shared_ptr<pf::View>& moveModeView() const { return _moveModeView; }
    const std::shared_ptr<pf::View>& pairingModeView() const { return _pairingModeView; }
    const std::shared_ptr<TBSidebarContainerView>& buttonsModeView() const { return _buttonsModeView; }
    void setModeViews(std::shared_ptr<pf::View> move, std::shared_ptr<pf::View> pairing,
                      std::shared_ptr<TBSidebarContainerView> buttons);

    const std::shared_ptr<pf::View>& backgroundView() const { return _backgroundView; }
    const std::shared_ptr<pf::PanGestureRecognizer>& dragRecognizer() const { return _dragRecognizer; }
    bool isBeingDragged() const { return _isBeingDragged; }

    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

private:
    struct WeakOutlets {
        std::weak_ptr<pf::ImageView> signalImageView;
        std::weak_ptr<pf::Label> signalLeftLabel, signalRightLabel, debugStatusLabel;
        std::weak_ptr<pf::Label> drawingSectionLabel, modeSectionLabel;
        std::weak_ptr<TBSidebarBoxView> drawingBox;
        std::weak_ptr<pf::View> hairlineTopView, hairlineBottomView;
        std::weak_ptr<TBSidebarSwitch> drawingSwitch, modeSwitch, displaySwitch;
        std::weak_ptr<pf::Label> stylusLine0, stylusLine1, stylusTurnOnLabel;
        std::weak_ptr<pf::View> drawModePlaceholderView, moveZoomPlaceholderView, shortcutButtonsView;
        std::weak_ptr<pf::ImageView> proTipImageView;
        std::weak_ptr<pf::View> pairingButtonPlaceholderView;
        std::weak_ptr<pf::ImageView> rightHandleView, leftHandleView;
        std::array<std::weak_ptr<TBSidebarButton>, kButtonCount> buttons;
        std::weak_ptr<TBSidebarStateButton> corvadogButton, opzKeysButton, shareButton;
    };

    void invokeTarget_(const std::shared_ptr<pf::Object>& target, const std::string& action, pf::Object* sender);
    void backgroundDragged_(pf::PanGestureRecognizer& pan);
    void dock_();
    void updateSignal_();
    std::string signalImageName_();
    std::shared_ptr<const pf::Image> signalImage_();
    void loadModeView_(const std::shared_ptr<pf::View>& newView, const std::shared_ptr<pf::View>& oldView,
                       const std::shared_ptr<pf::View>& parent, bool drawPlaceholderHidden, bool settingsHidden,
                       bool opzKeysHidden, bool drawingBoxHidden, bool displaySwitchHidden, bool hairlineTopHidden,
                       bool animate);
    bool isInMoveZoomMode_() const { return modeSwitchState() == 1; }
    void applePencilUISetup_();
    void updateBackgroundView_();
    // Places the controls for the sidebar's height, between their full and their compact frames.
    void layoutForHeight_(double height);

    WeakOutlets _o;
    bool _translucentBackground = false;
    bool _applePencilUI = false;
    TBSidebarSignalStrength _signalStrength = 0;
    TBSidebarSignalType _signalType = 0;
    int64_t _signalStrengthPresentation = -1;
    int64_t _signalTypePresentation = -1;

    std::shared_ptr<pf::View> _moveModeView;
    std::shared_ptr<pf::View> _pairingModeView;
    std::shared_ptr<TBSidebarContainerView> _buttonsModeView;
    std::shared_ptr<pf::View> _backgroundView;

    std::array<std::shared_ptr<pf::Object>, kButtonCount> _buttonTargets;
    std::array<std::string, kButtonCount> _buttonActions;
    std::shared_ptr<pf::Object> _modeSwitchTarget, _corvadogTarget, _shareTarget, _modkeysTarget,
        _supportButtonTarget, _removePenTarget;
    std::string _modeSwitchAction, _corvadogAction, _shareAction, _modkeysAction, _supportButtonAction,
        _removePenAction;

    // Each control's frame at the full height and at the compact one.
    struct Placement {
        std::weak_ptr<pf::View> view;
        pf::Rect full, compact;
    };
    std::vector<Placement> _placements;
    pf::Rect _drawingBoxOriginalFrame;
    pf::Rect _drawingSwitchOriginalFrame;

    std::shared_ptr<pf::PanGestureRecognizer> _dragRecognizer;
    pf::Point _draggedStartPoint;
    pf::Rect _accessoryStartFrame;
    pf::Rect _visibleFrameStart;
    bool _isBeingDragged = false;
    TBPosition _startPosition = TBPositionNone;
};
