// The phone edition's menu: a small grey corner panel in place of the sidebar with three buttons,
// the stylus button (its icon shows the stylus state), the selection button (move and zoom) and
// the modifier-keys button. Like every accessory it fades away when a touch comes near and comes
// back after the touches end; it takes no room from the accessory layer's free frame.
//
//     auto menu = std::make_shared<TBMenuAccessoryViewController>();
//     menu->setPosition(TBPositionTop | TBPositionRight);
//     menu->setSelectionTarget(workspace);
//     menu->setSelectionAction("__selectionAction:");
//     workspace->addAccessoryViewController(menu);
//     menu->setStylusState(TBMenuStylusStateStylusNotConnected);   // red, blinking
//
// The interface layout "TBMenuAccessoryViewController" gives the menu's view (a
// TBMenuAccessoryView) and the three buttons. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/Foundation/RunLoop.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"

// What the stylus button shows.
using TBMenuStylusState = uint64_t;
enum : uint64_t {
    TBMenuStylusStateNoStylus = 0,            // the finger is the preferred pen
    TBMenuStylusStateStylusOff = 1,           // a stylus is chosen, the input is not the stylus
    TBMenuStylusStateStylusConnected = 2,     // stylus input, the stylus connected
    TBMenuStylusStateStylusNotConnected = 3,  // stylus input, the stylus not connected (blinks)
};

// A menu button: its images are templates, so the tint alone colours them; clear background,
// clipped to its bounds.
class TBMiniMenuButton : public pf::Button {
public:
    explicit TBMiniMenuButton(const pf::Rect& frame = {});
    const char* className() const override { return "TBMiniMenuButton"; }
    // White 0.9, opaque.
    static pf::Color defaultTintColor();
    // Every image is kept as a template.
    void setImage(std::shared_ptr<const pf::Image> image, uint32_t state);
};

// The menu's view: a grey rounded panel whose edges towards the screen's edges run off the view,
// so only the corner facing the screen's middle shows rounded.
class TBMenuAccessoryView : public pf::View {
public:
    // How far the panel reaches beyond the view on the sides that face the screen's edges.
    static constexpr double kOverhang = 30;

    explicit TBMenuAccessoryView(const pf::Rect& frame = {});
    const char* className() const override { return "TBMenuAccessoryView"; }

    TBPosition position() const { return _position; }
    // The panel follows at its next drawing, asked for here.
    void setPosition(TBPosition position) { mark_(_position, position); }
    // The panel's rectangle before clipping to the bounds.
    pf::Rect panelRect() const;
    void drawRect(pf::GraphicsContext& context, const pf::Rect& rect) override;

private:
    TBPosition _position = TBPositionNone;
};

class TBMenuAccessoryViewController : public TBAccessoryController {
public:
    static constexpr double kBlinkInterval = 0.05;
    static constexpr double kBlinkStep = 0.05;
    static constexpr double kBlinkMinimumAlpha = 0.1;
    // A touch farther than this from all eight reference points is "far".
    static constexpr double kFarDistance = 10000;

    TBMenuAccessoryViewController();
    ~TBMenuAccessoryViewController() override;
    const char* className() const override { return "TBMenuAccessoryViewController"; }

    // Makes the interface layout known (done on first load).
    static void registerInterfaceLayouts();

    void loadView() override;
    void viewDidLoad() override;
    void setPosition(TBPosition position) override;
    using TBAccessoryController::setPosition;
    void didReceiveMemoryWarning() override { TBAccessoryController::didReceiveMemoryWarning(); }

    // Outlets.
    std::shared_ptr<TBMiniMenuButton> stylusButton() const { return _stylusButton.lock(); }
    std::shared_ptr<TBMiniMenuButton> selectionButton() const { return _selectionButton.lock(); }
    std::shared_ptr<TBMiniMenuButton> modkeysButton() const { return _modkeysButton.lock(); }
    void setStylusButton(const std::shared_ptr<TBMiniMenuButton>& b) { _stylusButton = b; }
    void setSelectionButton(const std::shared_ptr<TBMiniMenuButton>& b) { _selectionButton = b; }
    void setModkeysButton(const std::shared_ptr<TBMiniMenuButton>& b) { _modkeysButton = b; }

    // Targets and actions of the three buttons (targets kept strongly).
    const std::shared_ptr<pf::Object>& stylusTarget() const { return _stylusTarget; }
    void setStylusTarget(std::shared_ptr<pf::Object> target) { _stylusTarget = std::move(target); }
    const std::string& stylusAction() const { return _stylusAction; }
    void setStylusAction(std::string action) { _stylusAction = std::move(action); }
    const std::shared_ptr<pf::Object>& selectionTarget() const { return _selectionTarget; }
    void setSelectionTarget(std::shared_ptr<pf::Object> target) { _selectionTarget = std::move(target); }
    const std::string& selectionAction() const { return _selectionAction; }
    void setSelectionAction(std::string action) { _selectionAction = std::move(action); }
    const std::shared_ptr<pf::Object>& modkeysTarget() const { return _modkeysTarget; }
    void setModkeysTarget(std::shared_ptr<pf::Object> target) { _modkeysTarget = std::move(target); }
    const std::string& modkeysAction() const { return _modkeysAction; }
    void setModkeysAction(std::string action) { _modkeysAction = std::move(action); }

    // The buttons' actions (connected in the interface layout).
    void stylusAction(pf::Object* sender);
    void selectionAction(pf::Object* sender);
    void modkeysAction(pf::Object* sender);

    TBMenuStylusState stylusState() const { return _stylusState; }
    // Image and tint of the stylus button; state 3 blinks it. A state above 3 is logged and kept,
    // and nothing else changes.
    void setStylusState(TBMenuStylusState state);
    // The button image of a state (nullptr above 3).
    static const char* stylusImageName(TBMenuStylusState state);

    // Blinking, for the owner and for tests.
    bool isBlinking() const { return _blinkTimer != nullptr; }
    double blinkAlpha() const { return _blinkAlpha; }
    int blinkDirection() const { return _blinkDirection; }

    // The least distance from the touch to the corners and edge midpoints of the view's bounds.
    double distanceFromTouch(const pf::Touch& touch) override;
    // Docks at the corner of its position (hidden: a whole frame height out through the top or
    // bottom edge) and takes no room.
    pf::Rect repositionInFrame(const pf::Rect& frame, bool move) override;

private:
    void __invokeTarget(const std::shared_ptr<pf::Object>& target, const std::string& selector, pf::Object* sender);
    void __startStylusAnimation();
    void __stopStylusAnimation();
    void __stylusAnimationTimerCallback();
    TBMenuAccessoryView* menuView_();

    std::weak_ptr<TBMiniMenuButton> _stylusButton;
    std::weak_ptr<TBMiniMenuButton> _selectionButton;
    std::weak_ptr<TBMiniMenuButton> _modkeysButton;
    std::shared_ptr<pf::Object> _stylusTarget;
    std::string _stylusAction;
    std::shared_ptr<pf::Object> _selectionTarget;
    std::string _selectionAction;
    std::shared_ptr<pf::Object> _modkeysTarget;
    std::string _modkeysAction;
    TBMenuStylusState _stylusState = TBMenuStylusStateNoStylus;

    std::shared_ptr<pf::Timer> _blinkTimer;
    int _blinkDirection = -1;
    double _blinkAlpha = 1.0;
};
