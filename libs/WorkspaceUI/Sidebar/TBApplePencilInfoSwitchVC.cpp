/*
 * Builds the note's bubble in code under the panel's layout name, and turns it for the sidebar's
 * side when the view loads. The original left-facing image is kept, and a mirrored copy is made
 * once and cached for a right-hand sidebar, with the text's frame mirrored too. While the panel
 * has a parent, a tap recogniser sits on the parent's view. It is replaced on every parent change
 * and removed on destruction. The animation helpers set an invisible, shrunken and offset start
 * state, spring back to identity, and fade out.
 */
#include "WorkspaceUI/Sidebar/TBApplePencilInfoSwitchVC.h"

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Image.h"

namespace {

// The same key is used for registration and the base constructor's layout.
constexpr const char* kPencilInfoLayoutName = "TBApplePencilInfoSwitchVC";
constexpr const char* kBackgroundImageName = "applepencil-switch-info";
// The text sits in the bubble, clear of the nib that points at the switch (on the left).
constexpr double kTextInsetLeft = 34;
constexpr double kTextInsetRight = 14;
constexpr double kTextInsetY = 10;

// The interface file: the background bubble and its text.
void buildPanel(pf::ViewController& owner) {
    using Panel = TBApplePencilInfoSwitchVC;
    // The clear background leaves only the bubble image visible.
    auto view = std::make_shared<pf::View>(pf::Rect{{0, 0}, {Panel::kWidth, Panel::kHeight}});
    view->setBackgroundColor(pf::Color::clearColor());
    owner.setView(view);
    auto background = std::make_shared<pf::ImageView>(pf::Image::named(kBackgroundImageName));
    background->setFrame(view->bounds());
    view->addSubview(background);
    // The text box is (34, 10), 232 × 76: 280 − 34 − 14 wide and 96 − 20 high.
    auto text = std::make_shared<pf::Label>(pf::Rect{
        {kTextInsetLeft, kTextInsetY},
        {Panel::kWidth - kTextInsetLeft - kTextInsetRight, Panel::kHeight - 2 * kTextInsetY}});
    text->setText(TBLocalizedString("sidebar/applePencilSwitchInfo"));
    text->setFont(pf::Font::systemFont(14));
    text->setTextColor(pf::Color::white(1, 1));
    text->setNumberOfLines(0);
    view->addSubview(text);
    // The outlets are filled only for this class; other owners just get the view.
    if (auto* panel = dynamic_cast<Panel*>(&owner)) {
        panel->setBgImageView(background);
        panel->setTextLabel(text);
    }
}

}  // namespace

void TBApplePencilInfoSwitchVC::registerInterfaceLayouts() {
    if (!pf::InterfaceLayouts::hasLayout(kPencilInfoLayoutName))
        pf::InterfaceLayouts::registerLayout(kPencilInfoLayoutName, buildPanel);
}

TBApplePencilInfoSwitchVC::TBApplePencilInfoSwitchVC() : pf::ViewController(kPencilInfoLayoutName) {
    // This name must match the action given to the recogniser in didMoveToParentViewController.
    registerAction("__tapOnParentView:", [this](pf::Object* sender) { __tapOnParentView(sender); });
}

// Leaves the parent's view with none of the panel's recognisers.
TBApplePencilInfoSwitchVC::~TBApplePencilInfoSwitchVC() { removeParentTap_(); }

void TBApplePencilInfoSwitchVC::loadView() {
    registerInterfaceLayouts();
    pf::ViewController::loadView();
}

void TBApplePencilInfoSwitchVC::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    auto background = bgImageView();
    // Without the layout's image view, the bubble and text stay as the layout drew them.
    if (!background) return;
    // The left-facing original, which is the source for both orientations.
    _bgImage = background->image();
    if (_position == TBPositionRight) {
        background->setImage(__rightBgImage());
        // The text keeps clear of the nib, now on the right.
        if (auto text = textLabel()) {
            pf::Rect f = text->frame();
            // Mirrors the frame horizontally: x 34 and width 232 give maxX 266, so the new x is
            // 280 − 266 = 14, and the two insets swap.
            f.origin.x = view()->bounds().size.width - f.maxX();
            text->setFrame(f);
        }
    } else if (_position == TBPositionLeft) {
        background->setImage(__leftBgImage());
    }
}

std::shared_ptr<const pf::Image> TBApplePencilInfoSwitchVC::__rightBgImage() {
    // Mirrored once; later calls return the cached copy, or null when there is no original.
    if (!_rightBgImage && _bgImage) _rightBgImage = _bgImage->mirroredHorizontally();
    return _rightBgImage;
}

void TBApplePencilInfoSwitchVC::didMoveToParentViewController(pf::ViewController* parent) {
    pf::ViewController::didMoveToParentViewController(parent);
    // Whatever parent it had, its recogniser goes with the panel: none is left on a view the panel
    // no longer belongs to.
    removeParentTap_();
    if (!parent || !parent->view()) return;
    _parentTap = std::make_shared<pf::TapGestureRecognizer>(sharedAs<pf::Object>(), "__tapOnParentView:");
    parent->view()->addGestureRecognizer(_parentTap);
    // Held weakly so that removal can find the view later without keeping it alive.
    _parentTapView = parent->view();
}

void TBApplePencilInfoSwitchVC::removeParentTap_() {
    if (!_parentTap) return;
    // If the view is already gone, only the references are dropped.
    if (auto view = _parentTapView.lock()) view->removeGestureRecognizer(_parentTap.get());
    _parentTap.reset();
    _parentTapView.reset();
}

void TBApplePencilInfoSwitchVC::__tapOnParentView(pf::Object*) { TBLog(TB_FUNC, "%s", ""); }

void TBApplePencilInfoSwitchVC::animationZero() {
    const auto& v = view();
    v->setAlpha(0);
    // A right-hand sidebar gives +300; left or none gives −300.
    const double offset = _position == TBPositionRight ? kStartOffset : -kStartOffset;
    // Scaled about its centre, then moved: the dot lies the whole offset away.
    v->setTransform(pf::AffineTransform::concat(pf::AffineTransform::scale(kStartScale, kStartScale),
                                                pf::AffineTransform::translation(offset, 0)));
}

void TBApplePencilInfoSwitchVC::animateIn(pf::AnimationCompletion completion) {
    auto v = view();
    // The spring starts after 0.33 s and runs 0.4 s with damping 0.75. Touches still pass during
    // the animation.
    pf::Animation::animateSpring(
        kInDuration, kInDelay, kInDamping, kInVelocity, pf::AnimationOptionAllowUserInteraction,
        [v] {
            v->setAlpha(1);
            v->setTransform(pf::AffineTransform::identity());
        },
        std::move(completion));
}

void TBApplePencilInfoSwitchVC::animateOut(pf::AnimationCompletion completion) {
    auto v = view();
    // Only the alpha fades; the view stays in place for the workspace to remove.
    pf::Animation::animate(kOutDuration, 0, pf::AnimationOptionAllowUserInteraction, [v] { v->setAlpha(0); },
                           std::move(completion));
}
