/*
 * Builds and runs a narrow side panel that docks to the left or right edge. A registered layout
 * function creates its labels, switches and buttons in code. The controller keeps references to
 * these views and forwards their taps to targets set from outside. viewDidLoad adds a background,
 * a drag recognizer and a list of paired full and compact frames, and layoutForHeight_ blends
 * between those frames as the height changes. Dragging moves the panel, can flip it to the other
 * side, and then docks it. Other methods fade mode views in and out, show a cached signal icon,
 * switch a translucent look, and read or write translucency, mode state and per-button enabled
 * state and titles through string keys.
 */
#include "WorkspaceUI/Sidebar/TBSidebarAccessory.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "CorvaKit/Utils/TBGeometry.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Image.h"
#include "SharedUI/TBAppearance.h"

namespace {

// Key under which buildSidebar is registered; registerInterfaceLayouts checks it first so the
// layout is registered only once.
constexpr const char* kSidebarLayoutName = "TBSidebarAccessory";
// Panel width in points. Every horizontal position below is derived from it, so the controls stay
// symmetric if it changes.
constexpr double kWidth = 112;
// The switches' edges from the panel's: room for their labels in the face they are drawn in.
constexpr double kSwitchInset = 8;
// The layout function places everything against the full height; layoutForHeight_ later squeezes
// toward the compact frames.
constexpr double kDesignHeight = TBSidebarAccessory::kFullHeight;

// A function-local static, so one map is shared by every sidebar instance and is built on first
// use. Keys are image file names and values are template-mode images; removeCachedSignalImages
// empties it.
std::map<std::string, std::shared_ptr<const pf::Image>>& signalImageCache() {
    static std::map<std::string, std::shared_ptr<const pf::Image>> cache;
    return cache;
}

// Creates a single-line label in the system font at the given size. It is attached to parent only
// when parent is non-null, so sidebarSwitch can pass the switch itself.
std::shared_ptr<pf::Label> label(const std::shared_ptr<pf::View>& parent, pf::Rect frame, const std::string& text,
                                 double size, pf::TextAlignment alignment = pf::TextAlignment::Center) {
    auto l = std::make_shared<pf::Label>(frame);
    l->setText(text);
    l->setFont(pf::Font::systemFont(size));
    l->setTextAlignment(alignment);
    if (parent) parent->addSubview(l);
    return l;
}

std::shared_ptr<pf::View> hairline(const std::shared_ptr<pf::View>& parent, double y) {
    // A 1-point rule with a 10-point margin on each side (x 10 to kWidth - 10), at quarter-opacity
    // white.
    auto v = std::make_shared<pf::View>(pf::Rect{{10, y}, {kWidth - 20, 1}});
    v->setBackgroundColor(pf::Color::white(1, 0.25));
    parent->addSubview(v);
    return v;
}

// A switch with the label of state 0 above the label of state 1 and the knob to their left.
std::shared_ptr<TBSidebarSwitch> sidebarSwitch(const std::shared_ptr<pf::View>& parent, pf::Rect frame,
                                               const std::string& top, const std::string& bottom) {
    // The knob sits at x 4 and is 20 wide. Both labels start at x 26 and are w - 28 wide, so they
    // end 2 points short of the right edge; the labels are 26 points apart vertically.
    auto s = std::make_shared<TBSidebarSwitch>(frame);
    const double w = frame.size.width;
    // The longest label ("Move & Zoom") fits beside the knob at this size, in the theme's font.
    auto topLabel = label(s, {{26, 6}, {w - 28, 20}}, top, 10, pf::TextAlignment::Left);
    auto bottomLabel = label(s, {{26, 32}, {w - 28, 20}}, bottom, 10, pf::TextAlignment::Left);
    auto knob = std::make_shared<TBSidebarSwitchKnob>(pf::Rect{{4, 6}, {20, 20}});
    s->addSubview(knob);
    s->setTopLabel(topLabel);
    s->setBottomLabel(bottomLabel);
    s->setKnobView(knob);
    parent->addSubview(s);
    // Runs only after the labels, knob and parent are attached, so the switch sees its full
    // subview set at that point.
    s->awakeFromNib();
    return s;
}

// The sidebar as its own switches' target: switches retain their target, and the sidebar's view
// holds the switches, so the sidebar is reached weakly.
class WeakForwarder : public pf::Object {
public:
    // The lambda captures this, which is safe only because the forwarder owns the registered
    // action. Each call locks _to and does nothing once the sidebar is gone, so no retain cycle
    // keeps the sidebar alive.
    WeakForwarder(const std::shared_ptr<pf::Object>& to, const std::string& action) : _to(to) {
        registerAction(action, [this, action](pf::Object* sender) {
            if (auto to = _to.lock()) to->performAction(action, sender);
        });
    }

private:
    std::weak_ptr<pf::Object> _to;
};

// Thin wrapper so the layout code can call the localisation lookup with plain C strings.
std::string L(const char* key, const char* comment) { return TBLocalizedString(key, comment); }

// The interface file: the panel, its controls and the three separate mode views.
void buildSidebar(pf::ViewController& owner) {
    // The root view is set on any owner, but the outlets are filled only when the owner really is
    // a TBSidebarAccessory; any other controller gets an empty panel.
    auto view = std::make_shared<pf::View>(pf::Rect{{0, 0}, {kWidth, kDesignHeight}});
    owner.setView(view);
    auto* sidebar = dynamic_cast<TBSidebarAccessory*>(&owner);
    if (!sidebar) return;
    TBSidebarAccessory::Outlets o;

    // Signal row: right-aligned left label, icon in the middle (x 42 to 70), left-aligned right
    // label. They are placed symmetrically about the 112-point width.
    o.signalLeftLabel = label(view, {{2, 14}, {34, 14}}, "", 10, pf::TextAlignment::Right);
    o.signalImageView = std::make_shared<pf::ImageView>(pf::Rect{{42, 8}, {28, 24}});
    o.signalImageView->setContentMode(pf::ContentMode::ScaleAspectFit);
    view->addSubview(o.signalImageView);
    o.signalRightLabel = label(view, {{76, 14}, {34, 14}}, "", 10, pf::TextAlignment::Left);
    o.debugStatusLabel = label(view, {{4, 34}, {kWidth - 8, 12}}, "", 9);

    o.hairlineTopView = hairline(view, 52);
    o.drawingBox = std::make_shared<TBSidebarBoxView>(pf::Rect{{6, 58}, {kWidth - 12, 150}});
    view->addSubview(o.drawingBox);
    o.drawingSectionLabel = label(view, {{10, 62}, {kWidth - 20, 14}}, L("sidebar/drawing", "drawing section"), 11);
    o.drawingSwitch =
        sidebarSwitch(view, {{kSwitchInset, 80}, {kWidth - 2 * kSwitchInset, 56}}, L("sidebar/off", "stylus off"), L("sidebar/stylus", ""));
    o.stylusLine0 = label(view, {{8, 144}, {kWidth - 16, 14}}, "", 9);
    o.stylusLine1 = label(view, {{8, 160}, {kWidth - 16, 14}}, "", 9);
    // Shares the frame of the two stylus lines (y 144, twice their height). It starts hidden and
    // is swapped in by startPendingStylusAnimation.
    o.stylusTurnOnLabel =
        label(view, {{8, 144}, {kWidth - 16, 30}}, L("sidebar/turnOnStylus", "asks for the stylus"), 10);
    o.stylusTurnOnLabel->setNumberOfLines(2);
    o.stylusTurnOnLabel->setHidden(true);
    o.proTipImageView = std::make_shared<pf::ImageView>(pf::Rect{{8, 184}, {16, 16}});
    view->addSubview(o.proTipImageView);

    o.modeSectionLabel = label(view, {{10, 216}, {kWidth - 20, 14}}, L("sidebar/mode", "mode section"), 11);
    o.modeSwitch = sidebarSwitch(view, {{kSwitchInset, 234}, {kWidth - 2 * kSwitchInset, 56}}, L("sidebar/draw", "draw mode"),
                                 L("sidebar/moveZoom", "move and zoom mode"));
    o.hairlineBottomView = hairline(view, 298);

    // Under the mode views: the switch's reach above its track (24 points) leaves the shortcut
    // buttons above it theirs.
    o.displaySwitch = sidebarSwitch(view, {{kSwitchInset, 556}, {kWidth - 2 * kSwitchInset, 56}}, L("sidebar/display0", "first display"),
                                    L("sidebar/display1", "second display"));
    // Both placeholders use the same frame (y 304 to 548). The move-zoom one is added first, so
    // the draw-mode placeholder lies above it.
    const pf::Rect placeholder{{0, 304}, {kWidth, 244}};
    o.drawModePlaceholderView = std::make_shared<pf::View>(placeholder);
    o.moveZoomPlaceholderView = std::make_shared<pf::View>(placeholder);
    o.shortcutButtonsView = std::make_shared<pf::View>(pf::Rect{{0, 0}, {kWidth, 244}});
    view->addSubview(o.moveZoomPlaceholderView);
    view->addSubview(o.drawModePlaceholderView);

    // A missing image still yields a button, just without an icon. Template rendering lets the
    // tint color decide the icon color.
    auto stateButton = [&](pf::Rect frame, const char* image) {
        auto b = std::make_shared<TBSidebarStateButton>(frame);
        auto icon = pf::Image::named(image);
        if (icon) b->setImage(icon->withRenderingMode(pf::Image::RenderingMode::AlwaysTemplate), pf::ControlStateNormal);
        view->addSubview(b);
        return b;
    };
    // Round buttons: opz keys at the left and share at the right on one row at y 626, with the
    // third one centred below at y 694.
    o.opzKeysButton = stateButton({{4, 626}, {52, 52}}, "command.png");
    o.shareButton = stateButton({{kWidth - 56, 626}, {52, 52}}, "sidebar-share.png");
    o.corvadogButton = stateButton({{(kWidth - 52) / 2, 694}, {52, 52}}, "sidebar-corvadog.png");

    // Grip handles, 5 by 22, vertically centred at design height. layoutForHeight_ re-centres them
    // against the real height.
    o.leftHandleView = std::make_shared<pf::ImageView>(pf::Rect{{2, kDesignHeight / 2 - 11}, {5, 22}});
    o.rightHandleView = std::make_shared<pf::ImageView>(pf::Rect{{kWidth - 7, kDesignHeight / 2 - 11}, {5, 22}});
    view->addSubview(o.leftHandleView);
    view->addSubview(o.rightHandleView);

    // The mode views stand apart until the sidebar places them.
    auto buttons = std::make_shared<TBSidebarContainerView>(pf::Rect{{0, 0}, {kWidth, 244}});
    // Two-column grid: columns at x 8 and 58 (a 50-point step), rows 60 points apart. For example,
    // i = 3 lands at (58, 64) and i = 4 at (8, 124).
    for (size_t i = 0; i < TBSidebarAccessory::kButtonCount; ++i) {
        const double x = 8 + double(i % 2) * 50;
        const double y = 4 + double(i / 2) * 60;
        auto b = std::make_shared<TBSidebarButton>(pf::Rect{{x, y}, {46, 54}});
        b->setTitle(std::to_string(i + 1), pf::ControlStateNormal);
        b->titleLabel()->setFont(pf::Font::systemFont(12));
        b->layer()->setCornerRadius(TBAppearance::defaultCornerRadius());
        buttons->addSubview(b);
        o.buttons[i] = b;
    }
    // Pairing mode view: a placeholder for a pairing button over two full-width text buttons, 140
    // points tall in all.
    auto pairing = std::make_shared<pf::View>(pf::Rect{{0, 0}, {kWidth, 140}});
    o.pairingButtonPlaceholderView = std::make_shared<pf::View>(pf::Rect{{10, 6}, {kWidth - 20, 70}});
    pairing->addSubview(o.pairingButtonPlaceholderView);
    o.supportButton = std::make_shared<pf::Button>(pf::Rect{{10, 84}, {kWidth - 20, 22}});
    o.supportButton->setTitle(L("sidebar/support", "stylus support"), pf::ControlStateNormal);
    o.supportButton->titleLabel()->setFont(pf::Font::systemFont(11));
    pairing->addSubview(o.supportButton);
    o.removePenButton = std::make_shared<pf::Button>(pf::Rect{{10, 110}, {kWidth - 20, 22}});
    o.removePenButton->setTitle(L("miniPen/removePen", "remove the pen"), pf::ControlStateNormal);
    o.removePenButton->titleLabel()->setFont(pf::Font::systemFont(11));
    pairing->addSubview(o.removePenButton);
    auto move = std::make_shared<pf::View>(pf::Rect{{0, 0}, {kWidth, 120}});
    auto hint = label(move, {{8, 10}, {kWidth - 16, 100}}, L("sidebar/moveHint", "how to move and zoom"), 11);
    hint->setNumberOfLines(0);

    // Outlets and mode views are handed over before the targets are wired, so the sidebar already
    // knows its views when actions can fire.
    sidebar->setOutlets(o);
    sidebar->setModeViews(move, pairing, buttons);

    // The interface file's connections.
    for (size_t i = 0; i < TBSidebarAccessory::kButtonCount; ++i) {
        // The action names match the ones the constructor registers ("button0Action:" and so on),
        // so each tap reaches invokeTarget_ with that button's stored target.
        o.buttons[i]->addTarget(sidebar->sharedAs<pf::Object>(), "button" + std::to_string(i) + "Action:",
                                pf::ControlEventTouchUpInside);
    }
    o.opzKeysButton->addTarget(sidebar->sharedAs<pf::Object>(), "opzKeysButtonAction:", pf::ControlEventTouchUpInside);
    o.corvadogButton->addTarget(sidebar->sharedAs<pf::Object>(), "corvadogButtonAction:",
                                pf::ControlEventTouchUpInside);
    o.shareButton->addTarget(sidebar->sharedAs<pf::Object>(), "shareButtonAction:", pf::ControlEventTouchUpInside);
    o.supportButton->addTarget(sidebar->sharedAs<pf::Object>(), "supportButtonAction:",
                               pf::ControlEventTouchUpInside);
    o.removePenButton->addTarget(sidebar->sharedAs<pf::Object>(), "removePenAction:", pf::ControlEventTouchUpInside);
}

}  // namespace

// Safe to call repeatedly; a second call finds the name already present and does nothing.
void TBSidebarAccessory::registerInterfaceLayouts() {
    if (!pf::InterfaceLayouts::hasLayout(kSidebarLayoutName))
        pf::InterfaceLayouts::registerLayout(kSidebarLayoutName, buildSidebar);
}

// Only drops cached images; the next signalImage_ reloads them from disk by name.
void TBSidebarAccessory::removeCachedSignalImages() { signalImageCache().clear(); }

TBSidebarAccessory::TBSidebarAccessory(std::string nibName) : TBAccessoryController(std::move(nibName)) {
    TBAccessoryController::setPosition(TBPositionLeft);
    setCollisionPriority(kCollisionPriority);
    // -1 never equals a real strength or type, so the first updateSignal_ cannot take its early
    // return and always sets the icon.
    _signalStrengthPresentation = -1;
    _signalTypePresentation = -1;

    // Action names are built here and used again when buildSidebar wires each button, so the two
    // string forms must stay identical.
    for (size_t i = 0; i < kButtonCount; ++i) {
        registerAction("button" + std::to_string(i) + "Action:", [this, i](pf::Object* sender) {
            invokeTarget_(_buttonTargets[i], _buttonActions[i], sender);
        });
    }
    registerAction("opzKeysButtonAction:", [this](pf::Object* sender) {
        TBLog(TB_FUNC, "%s", "");
        invokeTarget_(_modkeysTarget, _modkeysAction, sender);
    });
    registerAction("corvadogButtonAction:", [this](pf::Object* sender) {
        TBLog(TB_FUNC, "%s", "");
        invokeTarget_(_corvadogTarget, _corvadogAction, sender);
    });
    registerAction("shareButtonAction:", [this](pf::Object* sender) {
        TBLog(TB_FUNC, "%s", "");
        invokeTarget_(_shareTarget, _shareAction, sender);
    });
    registerAction("supportButtonAction:", [this](pf::Object* sender) {
        invokeTarget_(_supportButtonTarget, _supportButtonAction, sender);
    });
    registerAction("removePenAction:",
                   [this](pf::Object* sender) { invokeTarget_(_removePenTarget, _removePenAction, sender); });
    // The drawing and display switch actions only log the switch state. setDrawingSwitchTarget and
    // setDisplaySwitchTarget retarget the switches directly instead.
    registerAction("__drawingSwitchAction:", [this](pf::Object*) {
        auto s = drawingSwitch();
        TBLog(TB_FUNC, "_drawingSwitch.state: %d", s ? int(s->state()) : 0);
    });
    registerAction("__displaySwitchAction:", [this](pf::Object*) {
        auto s = displaySwitch();
        TBLog(TB_FUNC, "_displaySwitch.state: %d", s ? int(s->state()) : 0);
    });
    // The panel first swaps its own mode view to match the switch, and only then calls the outside
    // target; that target is called only when both target and action are set.
    registerAction("__modeSwitchAction:", [this](pf::Object* sender) {
        auto s = modeSwitch();
        setModeSwitchState(s ? s->state() : 0, true);
        if (_modeSwitchTarget && !_modeSwitchAction.empty()) invokeTarget_(_modeSwitchTarget, _modeSwitchAction, sender);
    });
    registerAction("__backgroundDragged:", [this](pf::Object* sender) {
        // Only pan recognizers reach the drag logic; any other sender is ignored.
        if (auto* pan = dynamic_cast<pf::PanGestureRecognizer*>(sender)) backgroundDragged_(*pan);
    });
    registerAction("toggleVisibility:", [this](pf::Object* sender) { toggleVisibility(sender); });
}

// Copies the view references built by buildSidebar into _o one field at a time, including each
// entry of the button array.
void TBSidebarAccessory::setOutlets(const Outlets& o) {
    _o.signalImageView = o.signalImageView;
    _o.signalLeftLabel = o.signalLeftLabel;
    _o.signalRightLabel = o.signalRightLabel;
    _o.debugStatusLabel = o.debugStatusLabel;
    _o.drawingSectionLabel = o.drawingSectionLabel;
    _o.modeSectionLabel = o.modeSectionLabel;
    _o.drawingBox = o.drawingBox;
    _o.hairlineTopView = o.hairlineTopView;
    _o.hairlineBottomView = o.hairlineBottomView;
    _o.drawingSwitch = o.drawingSwitch;
    _o.modeSwitch = o.modeSwitch;
    _o.displaySwitch = o.displaySwitch;
    _o.stylusLine0 = o.stylusLine0;
    _o.stylusLine1 = o.stylusLine1;
    _o.stylusTurnOnLabel = o.stylusTurnOnLabel;
    _o.drawModePlaceholderView = o.drawModePlaceholderView;
    _o.moveZoomPlaceholderView = o.moveZoomPlaceholderView;
    _o.shortcutButtonsView = o.shortcutButtonsView;
    _o.proTipImageView = o.proTipImageView;
    _o.pairingButtonPlaceholderView = o.pairingButtonPlaceholderView;
    _o.rightHandleView = o.rightHandleView;
    _o.leftHandleView = o.leftHandleView;
    for (size_t i = 0; i < kButtonCount; ++i) _o.buttons[i] = o.buttons[i];
    _o.corvadogButton = o.corvadogButton;
    _o.opzKeysButton = o.opzKeysButton;
    _o.shareButton = o.shareButton;
}

void TBSidebarAccessory::setModeViews(std::shared_ptr<pf::View> move, std::shared_ptr<pf::View> pairing,
                                      std::shared_ptr<TBSidebarContainerView> buttons) {
    _moveModeView = std::move(move);
    _pairingModeView = std::move(pairing);
    _buttonsModeView = std::move(buttons);
}

void TBSidebarAccessory::loadView() {
    // Registers the layout ahead of the base class's loadView.
    registerInterfaceLayouts();
    TBAccessoryController::loadView();
}

void TBSidebarAccessory::viewDidLoad() {
    TBAccessoryController::viewDidLoad();
    const auto& v = view();
    // Stores the design frames of the drawing box and switch as the plain, non-Apple-Pencil
    // baseline for applePencilUISetup_. layoutForHeight_ overwrites them later.
    if (auto box = drawingBox()) _drawingBoxOriginalFrame = box->frame();
    if (auto s = drawingSwitch()) _drawingSwitchOriginalFrame = s->frame();

    pf::Rect f = v->frame();
    // The panel is stretched to the landscape screen height; the layoutForHeight_ call at the end
    // then fits the content to it.
    f.size.height = TBAppearance::landscapeScreenSize().height;
    v->setFrame(f);

    const pf::Color active = TBAppearance::activeTextColor();
    TBAppearance::applyLabelColor(active, v.get());
    if (_moveModeView) TBAppearance::applyLabelColor(active, _moveModeView.get());
    if (_buttonsModeView) TBAppearance::applyLabelColor(active, _buttonsModeView.get());

    v->setBackgroundColor(pf::Color::clearColor());
    // The background covers the bounds and is put under the first subview, so it sits behind every
    // control. When the view has no subviews it is simply added.
    _backgroundView = std::make_shared<pf::View>(v->bounds());
    _backgroundView->setBackgroundColor(TBAppearance::accessoryBackgroundColor());
    for (const auto& clear : {moveZoomPlaceholderView(), drawModePlaceholderView(), pairingButtonPlaceholderView(),
                              std::static_pointer_cast<pf::View>(_buttonsModeView), _pairingModeView, _moveModeView}) {
        if (clear) clear->setBackgroundColor(pf::Color::clearColor());
    }
    if (v->subviews().empty()) {
        v->addSubview(_backgroundView);
    } else {
        v->insertSubviewBelow(_backgroundView, v->subviews().front().get());
    }

    // The drag recognizer reports to the sidebar through "__backgroundDragged:" and fires without
    // delaying touches, while cancelling them in the view once a drag is recognised.
    _dragRecognizer = std::make_shared<pf::PanGestureRecognizer>();
    _dragRecognizer->addTarget(sharedAs<pf::Object>(), "__backgroundDragged:");
    _dragRecognizer->setDelegate(sharedAs<TBSidebarAccessory>());
    _dragRecognizer->setDelaysTouchesBegan(false);
    _dragRecognizer->setDelaysTouchesEnded(false);
    _dragRecognizer->setCancelsTouchesInView(true);
    v->addGestureRecognizer(_dragRecognizer);

    if (auto s = drawingSwitch()) {
        // Each switch's target is a WeakForwarder rather than the sidebar itself, because the
        // switch keeps its target and the sidebar's view keeps the switch.
        s->setTarget(std::make_shared<WeakForwarder>(sharedAs<pf::Object>(), "__drawingSwitchAction:"));
        s->setAction("__drawingSwitchAction:");
    }
    if (auto s = modeSwitch()) {
        s->setTarget(std::make_shared<WeakForwarder>(sharedAs<pf::Object>(), "__modeSwitchAction:"));
        s->setAction("__modeSwitchAction:");
    }
    // Starts in draw mode without animation, so the move-zoom view is not shown and the draw-mode
    // controls are fully opaque.
    setModeSwitchState(0);

    const pf::Color sectionColor = TBAppearance::sidebarActiveTextColor(_translucentBackground);
    for (const auto& l : {signalLeftLabel(), signalRightLabel(), drawingSectionLabel(), modeSectionLabel()}) {
        if (l) l->setTextColor(sectionColor);
    }

    auto handle = pf::Image::named("sidebar-handle");
    auto handleTemplate = handle ? handle->withRenderingMode(pf::Image::RenderingMode::AlwaysTemplate) : nullptr;
    // Handles get a tint-colored template image but start hidden; setPosition later sets only
    // their alpha.
    for (const auto& h : {leftHandleView(), rightHandleView()}) {
        if (!h) continue;
        h->setImage(handleTemplate);
        h->setTintColor(active);
        h->setHidden(true);
    }
    if (auto tip = proTipImageView()) TBAppearance::applyColor(active, tip.get());

    // The shortcut grid fills the draw-mode placeholder. layoutForHeight_ resizes it to the
    // placeholder bounds again after each relayout.
    if (auto placeholder = drawModePlaceholderView(); placeholder && _buttonsModeView) {
        _buttonsModeView->setFrame(placeholder->bounds());
        placeholder->addSubview(_buttonsModeView);
    }

    // Compact: the same order, the gaps closed up, the shortcut buttons and the round buttons
    // shorter, so that everything fits in kCompactHeight.
    auto place = [this](const std::shared_ptr<pf::View>& view, pf::Rect compact) {
        if (view) _placements.push_back({view, view->frame(), compact});
    };
    place(signalLeftLabel(), {{2, 8}, {34, 14}});
    place(signalImageView(), {{42, 2}, {28, 24}});
    place(signalRightLabel(), {{76, 8}, {34, 14}});
    place(debugStatusLabel(), {{4, 16}, {kWidth - 8, 12}});
    place(hairlineTopView(), {{10, 28}, {kWidth - 20, 1}});
    place(drawingBox(), {{6, 30}, {kWidth - 12, 124}});
    place(drawingSectionLabel(), {{10, 34}, {kWidth - 20, 14}});
    place(drawingSwitch(), {{kSwitchInset, 50}, {kWidth - 2 * kSwitchInset, 56}});
    place(stylusLine0(), {{8, 108}, {kWidth - 16, 14}});
    place(stylusLine1(), {{8, 122}, {kWidth - 16, 14}});
    place(stylusTurnOnLabel(), {{8, 108}, {kWidth - 16, 28}});
    place(proTipImageView(), {{8, 137}, {16, 16}});
    place(modeSectionLabel(), {{10, 158}, {kWidth - 20, 14}});
    place(modeSwitch(), {{kSwitchInset, 174}, {kWidth - 2 * kSwitchInset, 56}});
    place(hairlineBottomView(), {{10, 233}, {kWidth - 20, 1}});
    place(drawModePlaceholderView(), {{0, 236}, {kWidth, 160}});
    place(moveZoomPlaceholderView(), {{0, 236}, {kWidth, 160}});
    for (size_t i = 0; i < kButtonCount; ++i)
        place(button(i), {{8 + double(i % 2) * 50, 2 + double(i / 2) * 40}, {46, 38}});
    place(displaySwitch(), {{kSwitchInset, 398}, {kWidth - 2 * kSwitchInset, 56}});
    place(opzKeysButton(), {{4, 458}, {38, 38}});
    place(shareButton(), {{kWidth - 42, 458}, {38, 38}});
    place(corvadogButton(), {{(kWidth - 38) / 2, 500}, {38, 38}});
    // Fits everything to the height set above; this must come after the placements are collected.
    layoutForHeight_(v->frame().size.height);
}

void TBSidebarAccessory::layerDidChangeSize(pf::Size size) {
    // Rejects zero, negative and NaN heights, since !(h > 0) is true for NaN too. An unchanged
    // height skips the relayout.
    if (!isViewLoaded() || !(size.height > 0)) return;
    const auto& v = view();
    pf::Rect f = v->frame();
    if (f.size.height == size.height) return;
    f.size.height = size.height;
    v->setFrame(f);
    layoutForHeight_(size.height);
}

void TBSidebarAccessory::layoutForHeight_(double height) {
    // t is 0 at kFullHeight and 1 at kCompactHeight, and clamped outside that range. For a height
    // halfway between them t = 0.5, and the top hairline's y becomes round(52 + (28 - 52) * 0.5) =
    // 40.
    const double t = std::clamp((kFullHeight - height) / (kFullHeight - kCompactHeight), 0.0, 1.0);
    auto between = [t](const pf::Rect& a, const pf::Rect& b) {
        auto mix = [t](double x, double y) { return std::round(x + (y - x) * t); };
        return pf::Rect{{mix(a.origin.x, b.origin.x), mix(a.origin.y, b.origin.y)},
                        {mix(a.size.width, b.size.width), mix(a.size.height, b.size.height)}};
    };
    // Views that have been released are skipped, so stale placements cost nothing.
    for (const auto& p : _placements) {
        auto v = p.view.lock();
        if (!v) continue;
        const pf::Rect r = between(p.full, p.compact);
        // The drawing box and switch keep their frames in the Apple Pencil variant's records.
        if (v == drawingBox()) _drawingBoxOriginalFrame = r;
        if (v == drawingSwitch()) _drawingSwitchOriginalFrame = r;
        v->setFrame(r);
    }
    // Must follow the loop: setFrame(r) just put the drawing box and switch back at their plain
    // frames, and this re-applies the Apple Pencil drop and height when that variant is on.
    applePencilUISetup_();
    if (auto placeholder = drawModePlaceholderView(); placeholder && _buttonsModeView)
        _buttonsModeView->setFrame(placeholder->bounds());
    // A mode view shown stays centred in its placeholder.
    for (const auto& mode : {_moveModeView, _pairingModeView}) {
        // Only mode views currently inside a parent are centred. For example, the 140-high pairing
        // view in a 244-high placeholder gets y = 52, and in the 160-high compact one y = 10.
        const pf::View* parent = mode ? mode->superview() : nullptr;
        if (!parent) continue;
        pf::Rect f = mode->frame();
        f.origin.y = (parent->bounds().size.height - f.size.height) / 2;
        mode->setFrame(f);
    }
    const pf::Rect bounds = view()->bounds();
    for (const auto& h : {leftHandleView(), rightHandleView()}) {
        if (!h) continue;
        pf::Rect f = h->frame();
        f.origin.y = bounds.size.height / 2 - f.size.height / 2;
        h->setFrame(f);
    }
    // The background follows the new bounds so no strip of the panel is left uncovered.
    if (_backgroundView) _backgroundView->setFrame(bounds);
}

void TBSidebarAccessory::setPosition(TBPosition position) {
    TBAccessoryController::setPosition(position);
    auto left = leftHandleView();
    auto right = rightHandleView();
    // Only the handle on the side facing away from the docked edge gets alpha 0.5; the one at the
    // edge gets 0.
    const bool atLeft = position == TBPositionLeft;
    if (left) left->setAlpha(atLeft ? 0 : 0.5);
    if (right) right->setAlpha(atLeft ? 0.5 : 0);
}

double TBSidebarAccessory::distanceFromTouch(const pf::Touch& touch) {
    // Horizontal distance measured in the panel's own coordinates. A touch left of the panel
    // returns its distance from the left edge. Otherwise the result is x minus the right edge,
    // which is negative inside: in a 112-wide view, x = 50 gives -62 and x = 130 gives 18.
    const pf::Point p = touch.locationInView(view().get());
    if (p.x < 0) return std::fabs(p.x);
    const pf::Rect b = view()->bounds();
    return p.x - (b.origin.x + b.size.width);
}

pf::Rect TBSidebarAccessory::repositionInFrame(const pf::Rect& frame, bool move) {
    const pf::Size size = view()->frame().size;
    double x;
    if (position() == TBPositionLeft) {
        // Left side: hidden places the panel's right edge on frame.minX, shown places its left
        // edge there. Right side mirrors this; with frame x 0 and width 1024 and a 112-wide panel,
        // shown gives x 912 and hidden gives 1024.
        x = hidden() ? frame.minX() - size.width : frame.minX();
    } else {
        x = hidden() ? frame.minX() + frame.size.width : frame.minX() + frame.size.width - size.width;
    }
    const pf::Rect result{{x, frame.minY()}, size};
    // While a drag is in progress the gesture owns the frame, so the computed rect is returned
    // without moving the view.
    if (move && !_isBeingDragged) view()->setFrame(result);
    return result;
}

void TBSidebarAccessory::backgroundDragged_(pf::PanGestureRecognizer& pan) {
    const auto& v = view();
    const pf::Point location = pan.locationInView(v->superview());
    switch (pan.state()) {
        case pf::GestureRecognizer::State::Began:
            // The start point, frame, visible area and side are all saved at Began; every later
            // state measures against them, not against the previous event.
            _draggedStartPoint = location;
            _accessoryStartFrame = v->frame();
            _visibleFrameStart = visibleFrame();
            _isBeingDragged = true;
            _startPosition = position();
            break;
        case pf::GestureRecognizer::State::Changed: {
            const pf::Point t = pan.translationInView(v->superview());
            pf::Rect f = _accessoryStartFrame.offsetBy(t.x, t.y);
            // The moved frame is kept inside the visible area as it was when the drag began, with
            // no margin.
            f = TBRectKeepInsideRectWithMargin(f, _visibleFrameStart, 0, 0);
            v->setFrame(f);
            // d is positive when the panel moved left. More than kSwitchSideDistance left picks
            // the left side, more than that right picks the right side, and anything in between
            // falls back to the side the drag started on.
            const double d = _accessoryStartFrame.midX() - f.midX();
            const TBPosition wanted = d > kSwitchSideDistance    ? TBPositionLeft
                                      : d < -kSwitchSideDistance ? TBPositionRight
                                                                 : _startPosition;
            // An animation starts only when the chosen side differs from the current one, not on
            // every move event.
            if (wanted != position()) {
                pf::Animation::animate(kDragSideAnimationDuration, [this, wanted] { setPosition(wanted); });
            }
            break;
        }
        case pf::GestureRecognizer::State::Ended: {
            _isBeingDragged = false;
            // Measured from the final frame. A drag within kSwitchSideDistance leaves the side
            // unchanged, and dock_ then returns the panel to its docked place on that side.
            const double d = _accessoryStartFrame.midX() - v->frame().midX();
            pf::Animation::animate(kDockAnimationDuration, [this, d] {
                if (d > kSwitchSideDistance) setPosition(TBPositionLeft);
                if (d < -kSwitchSideDistance) setPosition(TBPositionRight);
            });
            dock_();
            break;
        }
        // A cancelled or failed drag never switches sides; it only ends the drag and docks.
        case pf::GestureRecognizer::State::Cancelled:
        case pf::GestureRecognizer::State::Failed:
            _isBeingDragged = false;
            dock_();
            break;
        default:
            break;
    }
}

void TBSidebarAccessory::dock_() {
    // Re-applies the current position inside an animation, which moves the panel to the frame for
    // that side.
    pf::Animation::animate(kDockAnimationDuration, [this] { setPosition(position()); });
}

void TBSidebarAccessory::invokeTarget_(const std::shared_ptr<pf::Object>& target, const std::string& action,
                                       pf::Object* sender) {
    // Logs "target: ... doesnt respond to ..." for an unset target or a missing action.
    pf::sendAction(target, action, sender ? sender : this);
}

// ---- Signal indicator

void TBSidebarAccessory::setSignalStrength(TBSidebarSignalStrength strength) {
    // Both setters store the value and refresh at once. updateSignal_ skips the work when the
    // stored pair is already shown.
    _signalStrength = strength;
    updateSignal_();
}

void TBSidebarAccessory::setSignalType(TBSidebarSignalType type) {
    _signalType = type;
    updateSignal_();
}

std::string TBSidebarAccessory::signalImageName_() {
    // Wi-Fi names carry the strength, "signal_wifi_0.png" up to strength 4. USB has a single
    // image, and any other type gives an empty name, which means no image.
    if (_signalType == TBSidebarSignalTypeWiFi) {
        if (_signalStrength > TBSidebarSignalStrength4) {
            TBLogError(TB_FUNC, "_signalStrength > TBSidebarSignalStrength4");
        }
        // A negative strength is no signal at all.
        const int64_t s = std::clamp<int64_t>(_signalStrength, 0, TBSidebarSignalStrength4);
        return "signal_wifi_" + std::to_string(s) + ".png";
    }
    if (_signalType == TBSidebarSignalTypeUSB) return "signal_usb.png";
    return {};
}

std::shared_ptr<const pf::Image> TBSidebarAccessory::signalImage_() {
    const std::string name = signalImageName_();
    if (name.empty()) return nullptr;
    auto& cache = signalImageCache();
    // Cache hit returns the shared template image. A missing file is logged and not cached, so it
    // is looked up again on each call.
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    auto image = pf::Image::named(name);
    if (!image) {
        TBLogError(TB_FUNC, "cannot find signal image: %s", name.c_str());
        return nullptr;
    }
    std::shared_ptr<const pf::Image> templ = image->withRenderingMode(pf::Image::RenderingMode::AlwaysTemplate);
    cache[name] = templ;
    return templ;
}

void TBSidebarAccessory::updateSignal_() {
    auto icon = signalImageView();
    if (!icon) return;
    if (_signalType == TBSidebarSignalTypeNone) {
        // Type None clears the icon, but the stored presentation pair is left unchanged.
        if (icon->image()) icon->setImage(nullptr);
        return;
    }
    // Skips work when an icon is shown and both strength and type match what was last presented.
    // setTranslucentBackground clears the image first to force a redraw in new colors.
    if (icon->image() && _signalStrengthPresentation == _signalStrength && _signalTypePresentation == _signalType) {
        return;
    }
    icon->setImage(signalImage_());
    _signalStrengthPresentation = _signalStrength;
    _signalTypePresentation = _signalType;

    pf::Color color = TBAppearance::sidebarActiveTextColor(_translucentBackground);
    // Wi-Fi at strength 0 turns the icon and both labels red; every other case uses the sidebar
    // text color for the current background.
    if (_signalType == TBSidebarSignalTypeWiFi && _signalStrength == 0) color = pf::Color::redColor();
    for (const auto& l : {signalRightLabel(), signalLeftLabel()}) {
        if (l) l->setTextColor(color);
    }
    icon->setTintColor(color);
    TBLog(TB_FUNC, "update signal timer");
}

// ---- Stylus status

void TBSidebarAccessory::setStylusLines(const std::string& line0, const std::string& line1) {
    // Each label is set only if present; the texts are not checked.
    if (auto l = stylusLine0()) l->setText(line0);
    if (auto l = stylusLine1()) l->setText(line1);
}

void TBSidebarAccessory::setStylusLinesColor(const pf::Color& color) {
    if (auto l = stylusLine0()) l->setTextColor(color);
    if (auto l = stylusLine1()) l->setTextColor(color);
    // The turn-on label always takes the active text color, whatever color the two status lines
    // get.
    if (auto l = stylusTurnOnLabel()) l->setTextColor(TBAppearance::activeTextColor());
}

void TBSidebarAccessory::startPendingStylusAnimation() {
    // Shows the prompt in place of the two status lines, pulses the drawing switch and un-hides
    // the accessory. stopPendingStylusAnimation undoes the first two, but leaves the accessory
    // visible.
    if (auto l = stylusTurnOnLabel()) l->setHidden(false);
    if (auto l = stylusLine0()) l->setHidden(true);
    if (auto l = stylusLine1()) l->setHidden(true);
    if (auto s = drawingSwitch()) s->startPulseAnimation();
    setHidden(false, true);
}

void TBSidebarAccessory::stopPendingStylusAnimation() {
    if (auto l = stylusTurnOnLabel()) l->setHidden(true);
    if (auto l = stylusLine0()) l->setHidden(false);
    if (auto l = stylusLine1()) l->setHidden(false);
    if (auto s = drawingSwitch()) s->stopPulseAnimation();
}

// ---- Mode views

void TBSidebarAccessory::showPairingModeView() {
    // Swaps the shortcut grid for the pairing view inside the draw-mode placeholder. The
    // placeholder, round buttons and drawing box take the move-zoom flag, the display switch stays
    // shown, and the top hairline is hidden only outside move-zoom mode.
    const bool m = isInMoveZoomMode_();
    loadModeView_(_pairingModeView, _buttonsModeView, drawModePlaceholderView(), m, m, m, m, false, !m, true);
}

void TBSidebarAccessory::hidePairingModeView() {
    const bool m = isInMoveZoomMode_();
    // Reverse swap. It uses the same flags except that the top hairline is always shown.
    loadModeView_(_buttonsModeView, _pairingModeView, drawModePlaceholderView(), m, m, m, m, false, false, true);
}

// A missing switch reads as 0, which is draw mode.
int64_t TBSidebarAccessory::modeSwitchState() const {
    auto s = modeSwitch();
    return s ? s->state() : 0;
}

void TBSidebarAccessory::setModeSwitchState(int64_t state, bool animate) {
    // Any non-zero state fades in the move-zoom view and fades out the draw placeholder, round
    // buttons and drawing box. Zero fades the move-zoom view out and shows all of them.
    if (auto s = modeSwitch()) s->setState(state, false);
    if (state != 0) {
        loadModeView_(_moveModeView, nullptr, moveZoomPlaceholderView(), true, true, true, true, false, false,
                      animate);
    } else {
        loadModeView_(nullptr, _moveModeView, moveZoomPlaceholderView(), false, false, false, false, false, false,
                      animate);
    }
    // Announced under the same key that valueForKey answers.
    didChangeValueForKey("modeSwitchState");
}

void TBSidebarAccessory::loadModeView_(const std::shared_ptr<pf::View>& newView,
                                       const std::shared_ptr<pf::View>& oldView,
                                       const std::shared_ptr<pf::View>& parent, bool drawPlaceholderHidden,
                                       bool settingsHidden, bool opzKeysHidden, bool drawingBoxHidden,
                                       bool displaySwitchHidden, bool hairlineTopHidden, bool animate) {
    // Centres the incoming view vertically in its parent before it is shown.
    if (newView && parent) {
        pf::Rect f = newView->frame();
        f.origin.y = (parent->bounds().size.height - f.size.height) / 2;
        newView->setFrame(f);
    }
    if (newView) {
        // The view starts fully transparent and visible, and is attached to parent only if it has
        // no superview yet. The change block then fades it to 1.
        newView->setAlpha(0);
        newView->setHidden(false);
        if (!newView->superview() && parent) parent->addSubview(newView);
    }
    auto alpha = [](bool hidden) { return hidden ? 0.0 : 1.0; };
    auto change = [=, this] {
        if (auto v = drawModePlaceholderView()) v->setAlpha(alpha(drawPlaceholderHidden));
        if (auto v = corvadogButton()) v->setAlpha(alpha(settingsHidden));
        if (auto v = opzKeysButton()) v->setAlpha(alpha(opzKeysHidden));
        // The share button follows the same flag as the opz keys button.
        if (auto v = shareButton()) v->setAlpha(alpha(opzKeysHidden));
        if (auto v = drawingBox()) v->setAlpha(alpha(drawingBoxHidden));
        if (auto v = displaySwitch()) v->setAlpha(alpha(displaySwitchHidden));
        if (oldView) oldView->setAlpha(0);
        if (newView) newView->setAlpha(1);
        // The top hairline is toggled only on the opaque background; updateBackgroundView_ hides
        // it under the translucent one.
        if (!_translucentBackground) {
            if (auto v = hairlineTopView()) v->setHidden(hairlineTopHidden);
        }
    };
    // A view brought back by a later change while this one faded it out is shown again: only a
    // view still faded out is hidden.
    auto done = [oldView](bool) {
        if (oldView && oldView->alpha() == 0) oldView->setHidden(true);
    };
    if (animate) {
        pf::Animation::animate(kModeViewAnimationDuration, 0, 0, change, done);
    } else {
        change();
        done(true);
    }
}

// ---- Apple Pencil variant

void TBSidebarAccessory::setApplePencilUI(bool on, bool animate) {
    // The flag is set first, so an animated or immediate setup both read the new value.
    _applePencilUI = on;
    if (animate) {
        pf::Animation::animate(kApplePencilAnimationDuration, [this] { applePencilUISetup_(); });
    } else {
        applePencilUISetup_();
    }
}

void TBSidebarAccessory::applePencilUISetup_() {
    auto s = drawingSwitch();
    auto box = drawingBox();
    if (_applePencilUI) {
        // Apple Pencil variant: the switch keeps its origin but takes kApplePencilSwitchHeight,
        // the box drops by kApplePencilBoxDrop, and the second label changes text. Both frames
        // start from the stored originals, so repeated calls never add up.
        pf::Rect f = _drawingSwitchOriginalFrame;
        f.size.height = kApplePencilSwitchHeight;
        if (s) s->setFrame(f);
        if (box) box->setFrame(_drawingBoxOriginalFrame.offsetBy(0, kApplePencilBoxDrop));
        if (s && s->bottomLabel()) s->bottomLabel()->setText(TBLocalizedString("sidebar/applePencil", ""));
    } else {
        if (s) s->setFrame(_drawingSwitchOriginalFrame);
        if (box) box->setFrame(_drawingBoxOriginalFrame);
        if (s && s->bottomLabel()) s->bottomLabel()->setText(TBLocalizedString("sidebar/stylus", ""));
    }
}

// ---- Translucent look

void TBSidebarAccessory::setTranslucentBackground(bool translucent) {
    // Translucency takes effect only on a device TBApplePencil reports as supported; elsewhere the
    // request becomes false.
    _translucentBackground = translucent && TBApplePencil::supportedDevice();
    const bool t = _translucentBackground;
    for (size_t i = 0; i < kButtonCount; ++i) {
        if (auto b = button(i)) b->setTranslucentBackground(t);
    }
    for (const auto& b : {corvadogButton(), opzKeysButton(), shareButton()}) {
        if (b) b->setTranslucentBackground(t);
    }
    for (const auto& s : {drawingSwitch(), displaySwitch(), modeSwitch()}) {
        if (s) s->setTranslucentBackground(t);
    }
    for (const auto& l : {drawingSectionLabel(), modeSectionLabel()}) {
        if (l) l->setTextColor(TBAppearance::sidebarActiveTextColor(t));
    }
    // Clearing the image defeats updateSignal_'s early return, so the icon and labels are
    // re-tinted for the new background.
    if (auto icon = signalImageView()) icon->setImage(nullptr);
    updateSignal_();
    updateBackgroundView_();
    didChangeValueForKey("translucentBackground");
}

void TBSidebarAccessory::updateBackgroundView_() {
    if (!isViewLoaded()) return;
    const auto& v = view();
    // The old background is removed before the new one is made, so only one stays under the
    // controls. Both hairlines are hidden in either look.
    if (_backgroundView) _backgroundView->removeFromSuperview();
    if (auto h = hairlineTopView()) h->setHidden(true);
    if (auto h = hairlineBottomView()) h->setHidden(true);
    if (_buttonsModeView) _buttonsModeView->setBackgroundColor(pf::Color::white(0.33, 0.1));
    _backgroundView = TBAppearance::snowBackgroundViewWithFrame(v->bounds(), _translucentBackground, nullptr);
    // If no background view comes back, the panel stays without one and _backgroundView is null.
    if (!_backgroundView) return;
    if (v->subviews().empty()) {
        v->addSubview(_backgroundView);
    } else {
        v->insertSubviewBelow(_backgroundView, v->subviews().front().get());
    }
}

// ---- Shortcut buttons

bool TBSidebarAccessory::buttonEnabled(size_t i) const {
    // Enabled means visible: disabling hides the button, and a missing button reads as disabled.
    auto b = button(i);
    return b && !b->isHidden();
}

void TBSidebarAccessory::setButtonEnabled(size_t i, bool enabled) {
    if (auto b = button(i)) b->setHidden(!enabled);
    // The notification key has the same "button<i>Enabled" form that buttonIndex parses.
    didChangeValueForKey("button" + std::to_string(i) + "Enabled");
}

std::string TBSidebarAccessory::buttonTitle(size_t i) const {
    auto b = button(i);
    // A missing button or an unset normal title both read as an empty string.
    return b ? b->titleForState(pf::ControlStateNormal).value_or("") : "";
}

void TBSidebarAccessory::setButtonTitle(size_t i, const std::string& title) {
    if (auto b = button(i)) b->setTitle(title, pf::ControlStateNormal);
    didChangeValueForKey("button" + std::to_string(i) + "Title");
}

void TBSidebarAccessory::setButtonTarget(size_t i, std::shared_ptr<pf::Object> target) {
    // Indices outside the button array are ignored without a message.
    if (i < kButtonCount) _buttonTargets[i] = std::move(target);
}

void TBSidebarAccessory::setButtonAction(size_t i, std::string action) {
    if (i < kButtonCount) _buttonActions[i] = std::move(action);
}

void TBSidebarAccessory::setDrawingSwitchTarget(std::shared_ptr<pf::Object> target) {
    // These four setters go straight to the switch, replacing whatever target or action
    // viewDidLoad installed.
    if (auto s = drawingSwitch()) s->setTarget(std::move(target));
}
void TBSidebarAccessory::setDrawingSwitchAction(std::string action) {
    if (auto s = drawingSwitch()) s->setAction(std::move(action));
}
void TBSidebarAccessory::setDisplaySwitchTarget(std::shared_ptr<pf::Object> target) {
    if (auto s = displaySwitch()) s->setTarget(std::move(target));
}
void TBSidebarAccessory::setDisplaySwitchAction(std::string action) {
    if (auto s = displaySwitch()) s->setAction(std::move(action));
}

// ---- Keys

namespace {
// "button3Enabled" -> 3 with suffix "Enabled"; -1 otherwise.
int buttonIndex(std::string_view key, std::string_view suffix) {
    // The key must be exactly "button", one digit and the suffix. For example, "button3Enabled"
    // has length 7 + 7 and digit '3', so it gives 3, while "button10Title" fails the length check
    // and gives -1. Only digits 0 through 7 are accepted.
    if (key.size() != 7 + suffix.size() || key.substr(0, 6) != "button" || key.substr(7) != suffix) return -1;
    const char c = key[6];
    return c >= '0' && c <= '7' ? c - '0' : -1;
}
}  // namespace

pf::Value TBSidebarAccessory::valueForKey(std::string_view key) const {
    // Keys not handled here fall through to the base class.
    if (key == "translucentBackground") return pf::Value(_translucentBackground);
    if (key == "modeSwitchState") return pf::Value(modeSwitchState());
    if (int i = buttonIndex(key, "Enabled"); i >= 0) return pf::Value(buttonEnabled(size_t(i)));
    if (int i = buttonIndex(key, "Title"); i >= 0) return pf::Value(buttonTitle(size_t(i)));
    return TBAccessoryController::valueForKey(key);
}

bool TBSidebarAccessory::setValueForKey(std::string_view key, const pf::Value& value) {
    if (key == "translucentBackground") {
        // A value of the wrong type is refused with false and nothing changes.
        if (!value.isNumber() && !value.isNull()) return false;
        setTranslucentBackground(value.asBool());
        return true;
    }
    if (key == "modeSwitchState") {
        if (!value.isNumber()) return false;
        // Not animated, since the animate argument is left at its default.
        setModeSwitchState(value.asInteger());
        return true;
    }
    if (int i = buttonIndex(key, "Enabled"); i >= 0) {
        if (!value.isNumber() && !value.isNull()) return false;
        // An unset preference leaves the button shown.
        setButtonEnabled(size_t(i), value.isNull() ? true : value.asBool());
        return true;
    }
    if (int i = buttonIndex(key, "Title"); i >= 0) {
        if (!value.isString() && !value.isNull()) return false;
        // A null title clears the button's title to an empty string.
        setButtonTitle(size_t(i), value.isString() ? value.asString() : std::string());
        return true;
    }
    return TBAccessoryController::setValueForKey(key, value);
}
