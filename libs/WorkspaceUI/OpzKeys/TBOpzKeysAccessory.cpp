/*
 * Builds and runs the draggable modifier-key pad. buildPad is registered under a regular and a
 * Mini layout name and creates five TBKeyButtons arranged for the bottom-left corner. viewDidLoad
 * records those frames in _loadedFrames, adds the grip image to the shift key and installs the pan
 * recognizer. setKeysPresentationPosition_ rebuilds the key frames from _loadedFrames for the
 * other corners. keysDragged_ moves the pad, previews the corner it comes near and commits that
 * corner through setPosition when the drag ends.
 */
#include "WorkspaceUI/OpzKeys/TBOpzKeysAccessory.h"

#include <algorithm>

#include "CorvaKit/Utils/TBGeometry.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Image.h"
#include "SharedUI/TBAppearance.h"

namespace {

constexpr const char* kLayoutName = "TBOpzKeysAccessory";
constexpr double kHandleWidth = 5;
constexpr double kHandleHeight = 22;
// The gap between the grip and the end of the shift key.
constexpr double kHandleInset = 4;

// The interface file: the pad arranged for the bottom-left corner, shift above the long row of
// control, option, command and space.
struct PadMetrics {
    double margin;
    double keyHeight;
    double keyWidth;   // control, option, command
    double wideWidth;  // shift, space
    double fontSize;
};

// The view is sized for three small keys, one wide key and five margins across, and for two rows
// and three margins down. It is set before the cast check, so any owner gets a view.
void buildPad(pf::ViewController& owner, const PadMetrics& m) {
    auto* pad = dynamic_cast<TBOpzKeysAccessory*>(&owner);
    const double width = m.margin * 5 + m.keyWidth * 3 + m.wideWidth;
    const double height = m.margin * 3 + m.keyHeight * 2;
    auto view = std::make_shared<TBOpzKeysView>(pf::Rect{{0, 0}, {width, height}});
    owner.setView(view);
    if (!pad) return;

    auto key = [&](const char* title, double x, double y, double w) {
        auto k = std::make_shared<TBKeyButton>(pf::Rect{{x, y}, {w, m.keyHeight}});
        k->setTitle(std::string(title), pf::ControlStateNormal);
        k->titleLabel()->setFont(pf::Font::systemFont(m.fontSize));
        view->addSubview(k);
        return k;
    };
    // Top of the second row; shift fills the first row alone at x = margin.
    const double row = m.margin * 2 + m.keyHeight;
    double x = m.margin;
    auto shift = key("shift", m.margin, m.margin, m.wideWidth);
    auto control = key("ctrl", x, row, m.keyWidth);
    x += m.keyWidth + m.margin;
    auto option = key("option", x, row, m.keyWidth);
    x += m.keyWidth + m.margin;
    auto command = key("cmd", x, row, m.keyWidth);
    x += m.keyWidth + m.margin;
    // Space's right edge lands one margin short of the view width: 4m + 3k + w + m is the width
    // computed above.
    auto space = key("space", x, row, m.wideWidth);

    // keys_ reads the keys back from these outlets in this same order, which is also the order of
    // _loadedFrames.
    pad->setShiftKeyButton(shift);
    pad->setControlKeyButton(control);
    pad->setOptionKeyButton(option);
    pad->setCommandKeyButton(command);
    pad->setSpaceKeyButton(space);
}

}  // namespace

// ---- TBOpzKeysView

TBOpzKeysView::TBOpzKeysView(const pf::Rect& frame) : pf::View(frame) { setBackgroundColor(pf::Color::clearColor()); }

// Only visible, hit-testable subviews count, so touches in the gaps between keys fall through to
// what lies underneath. Each key's own pointInside adds its 8-point margin.
bool TBOpzKeysView::pointInside(pf::Point point, const pf::Event* event) const {
    for (const auto& sub : subviews()) {
        if (sub->isHidden() || sub->alpha() < pf::View::kMinimumHitAlpha) continue;
        if (sub->pointInside(sub->convertPointFrom(point, this), event)) return true;
    }
    return false;
}

// ---- TBOpzKeysAccessory

void TBOpzKeysAccessory::registerInterfaceLayouts() {
    // Both registrations are guarded, so repeated loads register each layout once.
    if (!pf::InterfaceLayouts::hasLayout(kLayoutName)) {
        pf::InterfaceLayouts::registerLayout(kLayoutName, [](pf::ViewController& owner) {
            // Regular pad: keys 56 high, small keys 64 and wide keys 136 wide, a 14-point font.
            buildPad(owner, {kKeyMargin, 56, 64, 136, 14});
        });
    }
    const std::string mini = pf::InterfaceLayouts::variantName(kLayoutName, "Mini");
    if (!pf::InterfaceLayouts::hasLayout(mini)) {
        pf::InterfaceLayouts::registerLayout(mini, [](pf::ViewController& owner) {
            // Mini pad: the same height, narrower keys (48 and 96) and a 12-point font.
            buildPad(owner, {kMiniKeyMargin, 56, 48, 96, 12});
        });
    }
}

// On the phone the Mini layout replaces whatever name was passed in.
TBOpzKeysAccessory::TBOpzKeysAccessory(std::string nibName)
    : TBAccessoryController(TBAppearance::VellumixMini() ? pf::InterfaceLayouts::variantName(kLayoutName, "Mini")
                                                         : std::move(nibName)) {
    setCollisionPriority(kCollisionPriority);
    setPosition(kInitialPosition);
    // The pan recognizer targets this selector; senders of any other type are ignored.
    registerAction("__keysDragged:", [this](pf::Object* sender) {
        if (auto* pan = dynamic_cast<pf::PanGestureRecognizer*>(sender)) keysDragged_(*pan);
    });
    // Nothing sends these; an interface file may connect them.
    registerAction("shiftButtonAction:", [](pf::Object*) {});
    registerAction("controlButtonAction:", [](pf::Object*) {});
    registerAction("__shiftDown:", [](pf::Object*) { TBLog(TB_FUNC, "shift down"); });
    registerAction("__shiftUp:", [](pf::Object*) { TBLog(TB_FUNC, "shift up"); });
}

void TBOpzKeysAccessory::loadView() {
    registerInterfaceLayouts();
    TBAccessoryController::loadView();
}

void TBOpzKeysAccessory::viewDidLoad() {
    TBAccessoryController::viewDidLoad();
    auto shift = shiftKeyButton();

    auto handleImage = pf::Image::named("sidebar-handle");
    _handleView = std::make_shared<pf::ImageView>(
        handleImage ? handleImage->withRenderingMode(pf::Image::RenderingMode::AlwaysTemplate) : nullptr);
    const double shiftHeight = shift ? shift->bounds().size.height : 0;
    // The grip is centred on the shift key's height: for a 56-high key, y = (56 - 22) / 2 = 17.
    _handleView->setFrame({{kHandleInset, (shiftHeight - kHandleHeight) / 2}, {kHandleWidth, kHandleHeight}});
    _handleView->setTintColor(TBAppearance::activeTextColor());
    _handleView->setAlpha(0.5);
    _handleView->setUserInteractionEnabled(false);
    if (shift) shift->addSubview(_handleView);

    if (auto space = spaceKeyButton()) {
        space->setCenteredLabel(true);
        space->setTitleColor(pf::Color::white(0.33, 1), pf::ControlStateNormal);
    }
    if (auto option = optionKeyButton()) {
        option->setMinorLabelText(TBLocalizedString("opzKeys/alt", "option key's label"));
    }

    const auto keys = keys_();
    // These bottom-left frames are what every later arrangement starts from; a missing key records
    // an empty rect.
    for (size_t i = 0; i < keys.size(); ++i) _loadedFrames[i] = keys[i] ? keys[i]->frame() : pf::Rect{};

    if (auto command = commandKeyButton()) command->setImage(pf::Image::named("command.png"), pf::ControlStateNormal);

    TBLog(TB_FUNC, "_shiftKeyButton: %s", shift ? shift->description().c_str() : "(null)");
    TBLog(TB_FUNC, "_shiftOriginalFrame: %s", TBStringFromRect(_loadedFrames[Shift]).c_str());

    // The recognizer neither delays nor cancels touches, so the keys still get their presses while
    // the pad is dragged.
    _dragRecognizer = std::make_shared<pf::PanGestureRecognizer>();
    _dragRecognizer->addTarget(sharedAs<pf::Object>(), "__keysDragged:");
    _dragRecognizer->setDelegate(sharedAs<TBOpzKeysAccessory>());
    _dragRecognizer->setDelaysTouchesBegan(false);
    _dragRecognizer->setDelaysTouchesEnded(false);
    _dragRecognizer->setCancelsTouchesInView(false);
    view()->addGestureRecognizer(_dragRecognizer);
}

std::array<std::shared_ptr<TBKeyButton>, TBOpzKeysAccessory::KeyCount> TBOpzKeysAccessory::keys_() const {
    return {shiftKeyButton(), controlKeyButton(), optionKeyButton(), commandKeyButton(), spaceKeyButton()};
}

bool TBOpzKeysAccessory::shouldReceiveTouch(pf::GestureRecognizer& recognizer, pf::Touch&) {
    // Touches are accepted only while the recognizer is still Possible; once it has begun, new
    // touches are refused.
    return recognizer.state() == pf::GestureRecognizer::State::Possible;
}

void TBOpzKeysAccessory::setTranslucentButtonBackground(bool translucent) {
    // The flag is forced off on devices without pencil support; the keys and observers see the
    // stored value.
    _translucentButtonBackground = translucent && TBApplePencil::supportedDevice();
    for (const auto& key : keys_()) {
        if (key) key->setTranslucentBackground(_translucentButtonBackground);
    }
    // Observers are told after every call, even when the value is unchanged.
    didChangeValueForKey("translucentButtonBackground");
}

double TBOpzKeysAccessory::distanceFromTouch(const pf::Touch& touch) {
    const auto& subviews = view()->subviews();
    if (subviews.empty()) return kNoSubviewDistance;
    double least = kNoSubviewDistance;
    // Every subview is measured, hidden ones included; the result is capped at kNoSubviewDistance.
    for (const auto& sub : subviews) least = std::min(least, TBViewDistanceFromTouch::distanceFromTouch(*sub, touch));
    return least;
}

pf::Rect TBOpzKeysAccessory::repositionInFrame(const pf::Rect& frame, bool move) {
    const pf::Size size = view()->frame().size;
    const TBPosition p = position();
    double x = frame.minX();
    double y = frame.minY();
    if ((p & TBPositionRight) && !(p & TBPositionLeft)) x = frame.minX() + frame.size.width - size.width;
    if ((p & TBPositionBottom) && !(p & TBPositionTop)) y = frame.minY() + frame.size.height - size.height;
    if (hidden()) {
        // Out of the free frame, upwards from a top corner, else downwards.
        if (p & TBPositionTop) {
            y -= frame.size.height;
        } else if (p & TBPositionBottom) {
            y += frame.size.height;
        }
    }
    if (move) {
        // Keys are rearranged without animation before the frame moves, so the docked pad shows
        // the layout of its corner.
        setKeysPresentationPosition_(p, false);
        view()->setFrame({{x, y}, size});
    }
    // The pad takes no room: nothing is pushed aside by it.
    return {};
}

void TBOpzKeysAccessory::setKeysPresentationPosition_(TBPosition position, bool animate) {
    const bool mini = TBAppearance::VellumixMini();
    // The phone pad always sits at a bottom corner.
    if (mini && (position & TBPositionTop)) position = (position & ~TBPositionTop) | TBPositionBottom;
    // The early return means the repeated calls during a drag animate only when the previewed
    // corner changes.
    if (position == _presentationPosition) return;
    _presentationPosition = position;

    const double W = view()->bounds().size.width;
    const double m = mini ? kMiniKeyMargin : kKeyMargin;
    // Only Top and Right change these loaded bottom-left frames.
    std::array<pf::Rect, KeyCount> f = _loadedFrames;
    pf::Rect handle = _handleView ? _handleView->frame() : pf::Rect{};

    if (position & TBPositionTop) {
        // Top moves the long row up to y = m and puts shift below it.
        for (KeyIndex k : {Control, Option, Command, Space}) f[k].origin.y = m;
        f[Shift].origin.y = m + f[Control].size.height + m;
    }
    if (position & TBPositionRight) {
        // Right lays out the long row from the right edge inwards, control outermost, and
        // right-aligns shift, mirroring the bottom-left layout.
        f[Shift].origin.x = W - f[Shift].size.width - m;
        f[Control].origin.x = W - f[Control].size.width - m;
        f[Option].origin.x = f[Control].origin.x - f[Option].size.width - m;
        f[Command].origin.x = f[Option].origin.x - f[Command].size.width - m;
        f[Space].origin.x = f[Command].origin.x - f[Space].size.width - m;
    }
    // The grip sits at the end of the shift key that faces the middle of the screen.
    handle.origin.x =
        (position & TBPositionLeft) ? f[Shift].size.width - handle.size.width - kHandleInset : kHandleInset;

    // The frames and the position are captured by value, so an animation runs with what was
    // computed here.
    auto apply = [this, f, handle, position] {
        const auto keys = keys_();
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i]) keys[i]->setFrame(f[i]);
        }
        if (_handleView) _handleView->setFrame(handle);
        // Positions go to every TBKeyButton among the view's subviews, not only the five outlets,
        // so each lays out its title for the new corner.
        for (const auto& sub : view()->subviews()) {
            if (auto* key = dynamic_cast<TBKeyButton*>(sub.get())) key->setPosition(position);
        }
    };
    if (animate) {
        pf::Animation::animate(kArrangeAnimationDuration, apply);
    } else {
        apply();
    }
}

void TBOpzKeysAccessory::keysDragged_(pf::PanGestureRecognizer& recognizer) {
    const auto& v = view();
    // The location is taken in the superview, so it doesn't shift as the pad itself moves.
    const pf::Point location = recognizer.locationInView(v->superview());
    switch (recognizer.state()) {
        case pf::GestureRecognizer::State::Began:
            _dragStartPoint = location;
            _dragStartFrame = v->frame();
            // The visible frame is frozen at the start, so the clamp and the corners stay fixed
            // during the drag.
            _dragStartVisibleFrame = visibleFrame();
            break;
        case pf::GestureRecognizer::State::Changed: {
            // The start frame plus the finger's total travel: start at (10, 700) and a move of
            // (+30, -50) gives (40, 650).
            pf::Rect frame = _dragStartFrame.offsetBy(location.x - _dragStartPoint.x, location.y - _dragStartPoint.y);
            // Clamped against the frozen visible frame, with kDragOutset on both axes.
            frame = TBRectKeepInsideRectWithMargin(frame, _dragStartVisibleFrame, kDragOutset, kDragOutset);
            v->setFrame(frame);

            const double reach = TBAppearance::VellumixMini() ? kMiniDockingReach : kDockingReach;
            const pf::Rect& free = _dragStartVisibleFrame;
            const struct {
                TBPoint corner;
                TBPosition position;
            } corners[] = {
                {TBRectTopRight(free), TBPositionTop | TBPositionRight},
                {TBRectTopLeft(free), TBPositionTop | TBPositionLeft},
                {TBRectBottomLeft(free), TBPositionBottom | TBPositionLeft},
                {TBRectBottomRight(free), TBPositionBottom | TBPositionRight},
            };
            // Without a corner in reach the current position stays; otherwise the first corner in
            // list order within reach wins.
            TBPosition arranged = position();
            for (const auto& c : corners) {
                if (TBDistanceFromPointToRect(frame, c.corner) < reach) {
                    arranged = c.position;
                    break;
                }
            }
            setKeysPresentationPosition_(arranged, true);
            break;
        }
        case pf::GestureRecognizer::State::Ended:
            // Commits the previewed corner as the real position inside an animation.
            pf::Animation::animate(kDropAnimationDuration, [this] { setPosition(_presentationPosition); });
            break;
        case pf::GestureRecognizer::State::Cancelled:
        case pf::GestureRecognizer::State::Failed:
            // Cancel or failure restores the committed arrangement and the frame the drag started
            // from.
            pf::Animation::animate(kCancelAnimationDuration, [this] {
                setKeysPresentationPosition_(position(), false);
                view()->setFrame(_dragStartFrame);
            });
            break;
        default:
            break;
    }
}

pf::Value TBOpzKeysAccessory::valueForKey(std::string_view key) const {
    // The flag is readable by key; any other key goes to the base.
    if (key == "translucentButtonBackground") return pf::Value(_translucentButtonBackground);
    return TBAccessoryController::valueForKey(key);
}

bool TBOpzKeysAccessory::setValueForKey(std::string_view key, const pf::Value& value) {
    if (key == "translucentButtonBackground") {
        // Only numbers and null are accepted; anything else returns false and changes nothing.
        if (!value.isNumber() && !value.isNull()) return false;
        setTranslucentButtonBackground(value.asBool());
        return true;
    }
    return TBAccessoryController::setValueForKey(key, value);
}
