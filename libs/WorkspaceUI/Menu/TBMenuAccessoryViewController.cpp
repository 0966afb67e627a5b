/*
 * Builds and runs the phone's menu accessory. buildMenu is registered as an interface layout on
 * first load; it creates a fixed-size TBMenuAccessoryView and three TBMiniMenuButton children,
 * hands them to the controller's weak outlets, and wires each button to an action name the
 * constructor registered. Each button action forwards to its stored target and selector through
 * __invokeTarget. setStylusState picks the stylus icon and tint, and starts or stops a repeating
 * main-run-loop timer that ramps the stylus button's alpha between kBlinkMinimumAlpha and 1.
 * repositionInFrame docks the view at its corner and returns an empty rect.
 */
#include "WorkspaceUI/Menu/TBMenuAccessoryViewController.h"

#include <algorithm>
#include <cmath>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Graphics.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/Touch.h"
#include "SharedUI/TBAppearance.h"
#include "SharedUI/TBLayoutButton.h"
#include "SharedUI/TBSendAction.h"

namespace {

// The name buildMenu is registered under, which the constructor also passes to its base, so
// loadView finds this layout.
constexpr const char* kLayoutName = "TBMenuAccessoryViewController";

// The interface file: three square buttons in a row, stylus, selection, modifier keys.
constexpr double kButtonSide = 44;
constexpr double kButtonGap = 4;
constexpr double kInset = 8;
constexpr double kTopInset = 2;

std::shared_ptr<const pf::Image> image(const char* name) { return pf::Image::named(name); }

// Sets the view before the cast check, so any owner gets a view even when it is not a
// TBMenuAccessoryViewController. The outlets hold weak_ptrs, so the controller does not own the
// buttons it is given.
void buildMenu(pf::ViewController& owner) {
    // Three buttons, two gaps and an inset on each side: 8*2 + 44*3 + 4*2 = 156 wide; 2 + 44 + 8 =
    // 54 high.
    const double width = kInset * 2 + kButtonSide * 3 + kButtonGap * 2;
    const double height = kTopInset + kButtonSide + kInset;
    auto view = std::make_shared<TBMenuAccessoryView>(pf::Rect{{0, 0}, {width, height}});
    owner.setView(view);
    auto* menu = dynamic_cast<TBMenuAccessoryViewController*>(&owner);
    if (!menu) return;
    auto button = [&](int index, const char* imageName, const char* action) {
        // Each step is 44 + 4, so the buttons for index 0, 1 and 2 start at x = 8, 56 and 104.
        const double x = kInset + index * (kButtonSide + kButtonGap);
        auto b = TBAddLayoutButton<TBMiniMenuButton>(*view, {{x, kTopInset}, {kButtonSide, kButtonSide}}, *menu, action);
        b->setImage(image(imageName), pf::ControlStateNormal);
        return b;
    };
    // The stylus icon starts from state 0, the no-stylus image; setStylusState replaces it later.
    menu->setStylusButton(button(0, TBMenuAccessoryViewController::stylusImageName(0), "stylusAction:"));
    menu->setSelectionButton(button(1, "menu-selection.png", "selectionAction:"));
    menu->setModkeysButton(button(2, "menu-modkeys.png", "modkeysAction:"));
}

// The platform's system red, the colour of a stylus that should draw and is not connected.
// The one red of the program (the status and alert marks elsewhere use it too).
const pf::Color kSystemRed = pf::Color::redColor();

// Positions are bit masks of Top, Bottom, Left and Right, so this is true when any bit of flag is
// set.
bool has(TBPosition position, TBPosition flag) { return (position & flag) != 0; }

}  // namespace

// ---- TBMiniMenuButton

TBMiniMenuButton::TBMiniMenuButton(const pf::Rect& frame) : pf::Button(frame) {
    setBackgroundColor(pf::Color::clearColor());
    setClipsToBounds(true);
    // Re-applies an image the base already holds for the normal state through this class's
    // setImage, so it becomes a template too.
    if (auto normal = imageForState(pf::ControlStateNormal)) setImage(normal, pf::ControlStateNormal);
    // The tint is the colour of the template images; setStylusState swaps it for red in the
    // not-connected state.
    setTintColor(defaultTintColor());
}

pf::Color TBMiniMenuButton::defaultTintColor() { return pf::Color::white(0.9, 1.0); }

void TBMiniMenuButton::setImage(std::shared_ptr<const pf::Image> image, uint32_t state) {
    // Non-template images are converted so the tint colours them; a null image passes through
    // unchanged.
    if (image && !image->isTemplate()) image = image->withRenderingMode(pf::Image::RenderingMode::AlwaysTemplate);
    pf::Button::setImage(std::move(image), state);
}

// ---- TBMenuAccessoryView

TBMenuAccessoryView::TBMenuAccessoryView(const pf::Rect& frame) : pf::View(frame) {
    setBackgroundColor(pf::Color::clearColor());
}

// The bounds grow by kOverhang in both directions, then shift so the overhang lands on the
// screen-edge sides. With bounds 156x54 at 0,0 the panel is 186x84; Left gives origin (-30, -30),
// leaving only the bottom-right corner inside; Right alone gives (0, -30), leaving the
// bottom-left; neither keeps (0, 0), leaving the top-left. The y shift depends on Left or Right,
// not on Top or Bottom.
pf::Rect TBMenuAccessoryView::panelRect() const {
    const pf::Rect b = bounds();
    pf::Rect r{b.origin, {b.size.width + kOverhang, b.size.height + kOverhang}};
    if (has(_position, TBPositionLeft)) r.origin.x = b.origin.x - kOverhang;
    if (has(_position, TBPositionLeft) || has(_position, TBPositionRight)) r.origin.y = b.origin.y - kOverhang;
    return r;
}

void TBMenuAccessoryView::drawRect(pf::GraphicsContext& context, const pf::Rect&) {
    // What reaches beyond the view is cut off, as a view's drawing is.
    context.save();
    context.clipToRect(bounds());
    // All four corners are rounded; the clip hides those on the overhanging sides.
    const pf::Path panel = pf::Path::roundedRect(panelRect(), TBAppearance::defaultCornerRadius());
    context.setFillColor(TBAppearance::defaultGrayColor());
    context.fillPath(panel);
    context.setStrokeColor(pf::Color::white(1, 0.15));
    context.setLineWidth(0.5);
    context.strokePath(panel);
    // Restoring removes the clip, so later drawing in the same context is not clipped.
    context.restore();
}

// ---- TBMenuAccessoryViewController

void TBMenuAccessoryViewController::registerInterfaceLayouts() {
    // Every loadView calls this; once the layout exists, later calls do nothing.
    if (!pf::InterfaceLayouts::hasLayout(kLayoutName)) pf::InterfaceLayouts::registerLayout(kLayoutName, buildMenu);
}

// Each selector matches one that buildMenu gives a button, so a tap reaches the matching method
// below.
TBMenuAccessoryViewController::TBMenuAccessoryViewController() : TBAccessoryController(kLayoutName) {
    registerAction("stylusAction:", [this](pf::Object* sender) { stylusAction(sender); });
    registerAction("selectionAction:", [this](pf::Object* sender) { selectionAction(sender); });
    registerAction("modkeysAction:", [this](pf::Object* sender) { modkeysAction(sender); });
}

TBMenuAccessoryViewController::~TBMenuAccessoryViewController() {
    // The timer's callback holds only a weak pointer; cancelling it here stops the repeats.
    if (_blinkTimer) _blinkTimer->cancel();
}

void TBMenuAccessoryViewController::loadView() {
    // The layout has to be registered before the base loadView looks it up by name.
    registerInterfaceLayouts();
    TBAccessoryController::loadView();
}

TBMenuAccessoryView* TBMenuAccessoryViewController::menuView_() {
    // Returns nullptr, without loading the view, when it isn't loaded yet, and also when the
    // loaded view isn't a TBMenuAccessoryView.
    return isViewLoaded() ? dynamic_cast<TBMenuAccessoryView*>(view().get()) : nullptr;
}

void TBMenuAccessoryViewController::viewDidLoad() {
    TBAccessoryController::viewDidLoad();
    // A position set before loading never reached the view, so it is copied over here.
    if (auto* v = menuView_()) v->setPosition(position());
}

void TBMenuAccessoryViewController::setPosition(TBPosition position) {
    TBAccessoryController::setPosition(position);
    // The view is loaded by now: placing the accessories asked for it.
    if (auto* v = menuView_()) v->setPosition(position);
}

void TBMenuAccessoryViewController::stylusAction(pf::Object* sender) {
    __invokeTarget(_stylusTarget, _stylusAction, sender);
}

void TBMenuAccessoryViewController::selectionAction(pf::Object* sender) {
    __invokeTarget(_selectionTarget, _selectionAction, sender);
}

void TBMenuAccessoryViewController::modkeysAction(pf::Object* sender) {
    __invokeTarget(_modkeysTarget, _modkeysAction, sender);
}

void TBMenuAccessoryViewController::__invokeTarget(const std::shared_ptr<pf::Object>& target,
                                                   const std::string& selector, pf::Object* sender) {
    // Without a sender, the controller itself is passed as the sender.
    TBSendActionToTarget(TB_FUNC, target, selector, sender ? sender : this);
}

// Each of the four states has its own icon; any other value gives nullptr, which setStylusState
// logs and stops at.
const char* TBMenuAccessoryViewController::stylusImageName(TBMenuStylusState state) {
    switch (state) {
        case TBMenuStylusStateNoStylus: return "menu-stylus-unset.png";
        case TBMenuStylusStateStylusOff: return "menu-stylus-off.png";
        case TBMenuStylusStateStylusConnected: return "menu-stylus.png";
        case TBMenuStylusStateStylusNotConnected: return "menu-stylus-off-red.png";
        default: return nullptr;
    }
}

void TBMenuAccessoryViewController::setStylusState(TBMenuStylusState state) {
    _stylusState = state;
    const char* name = stylusImageName(state);
    if (!name) {
        TBLogError(TB_FUNC, "unknow state: %d", static_cast<int>(state));
        return;
    }
    // Only state 3 blinks; any other valid state stops a running blink and puts alpha back to 1.
    if (state == TBMenuStylusStateStylusNotConnected) __startStylusAnimation();
    else __stopStylusAnimation();
    // Blinking starts or stops even when the outlet is empty; tint and image change only while the
    // button exists.
    if (auto button = stylusButton()) {
        button->setTintColor(state == TBMenuStylusStateStylusNotConnected ? kSystemRed
                                                                          : TBMiniMenuButton::defaultTintColor());
        button->setImage(pf::Image::named(name), pf::ControlStateNormal);
    }
}

void TBMenuAccessoryViewController::__startStylusAnimation() {
    // A second start keeps the running timer and its current alpha and direction.
    if (_blinkTimer) return;
    // The weak pointer keeps the repeating timer from holding the controller alive; after
    // destruction the callback finds nothing and does nothing.
    std::weak_ptr<TBMenuAccessoryViewController> weak = sharedAs<TBMenuAccessoryViewController>();
    _blinkTimer = pf::mainRunLoop().addTimer(kBlinkInterval, true, [weak](pf::Timer&) {
        if (auto self = weak.lock()) self->__stylusAnimationTimerCallback();
    });
    // Each start begins fully opaque and fades downwards.
    _blinkDirection = -1;
    _blinkAlpha = 1.0;
    if (auto button = stylusButton()) button->setAlpha(1);
}

void TBMenuAccessoryViewController::__stopStylusAnimation() {
    // When no blink runs, nothing changes, including the button's alpha.
    if (!_blinkTimer) return;
    _blinkTimer->cancel();
    // Clearing the pointer makes isBlinking false and lets the next start create a new timer.
    _blinkTimer.reset();
    if (auto button = stylusButton()) button->setAlpha(1);
}

void TBMenuAccessoryViewController::__stylusAnimationTimerCallback() {
    // At 0.05 per tick and one tick every 0.05 s, going from 1 down to 0.1 takes about 18 ticks,
    // roughly 0.9 s, and the climb back takes as long.
    _blinkAlpha += _blinkDirection * kBlinkStep;
    // Clamping and turning around in the same tick keep alpha within 0.1 to 1.
    if (_blinkDirection < 0 && _blinkAlpha < kBlinkMinimumAlpha) {
        _blinkAlpha = kBlinkMinimumAlpha;
        _blinkDirection = 1;
    } else if (_blinkDirection > 0 && _blinkAlpha > 1) {
        _blinkAlpha = 1;
        _blinkDirection = -1;
    }
    if (auto button = stylusButton()) button->setAlpha(_blinkAlpha);
}

// The touch is converted into the view's coordinates and measured against eight points. With
// bounds 0,0 156x54 and a touch at (200, 27), the nearest point is (156, 27), 44 away.
double TBMenuAccessoryViewController::distanceFromTouch(const pf::Touch& touch) {
    const auto& v = view();
    const pf::Point p = touch.locationInView(v.get());
    const pf::Rect b = v->bounds();
    const double x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
    // The corners and the midpoints of the edges between them.
    const pf::Point points[] = {{x, y}, {(x + w) / 2, y}, {w, y}, {w, (y + h) / 2},
                                {w, h}, {(x + w) / 2, h}, {x, h}, {x, (y + h) / 2}};
    // This start value caps the result at kFarDistance, 10000.
    double least = kFarDistance;
    for (const pf::Point& q : points) least = std::min(least, std::hypot(p.x - q.x, p.y - q.y));
    return least;
}

// The view docks at the top-left by default. Bottom without Top moves it to the bottom edge, and
// Right without Left to the right edge. With frame 0,0 1024x768, a 156x54 view and Bottom|Right, x
// = 868 and y = 714. Hidden adds 768, giving y = 1482, below the frame.
pf::Rect TBMenuAccessoryViewController::repositionInFrame(const pf::Rect& frame, bool move) {
    const pf::Size size = view()->frame().size;
    const TBPosition p = position();
    double y = frame.minY();
    double x = frame.minX();
    if (has(p, TBPositionBottom) && !has(p, TBPositionTop)) y = frame.minY() + frame.size.height - size.height;
    if (has(p, TBPositionRight) && !has(p, TBPositionLeft)) x = frame.minX() + frame.size.width - size.width;
    // With neither Top nor Bottom set, a hidden menu stays where it is.
    if (hidden()) {
        if (has(p, TBPositionTop)) y -= frame.size.height;
        else if (has(p, TBPositionBottom)) y += frame.size.height;
    }
    // With move false nothing is applied; the empty rect is returned either way.
    if (move) view()->setFrame({{x, y}, size});
    // The menu floats over the picture: the accessories after it get the frame as it was.
    return {};
}
