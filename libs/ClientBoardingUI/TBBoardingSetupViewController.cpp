/*
 * Runs the tablet's setup flow: a parent controller shows one page at a time, and the splash,
 * desktop-install and run-app pages animate themselves in and out. __navigateToViewController asks
 * the current page to animate off toward the target, then adds the target and asks it to animate
 * on. Only when that ends is the old page removed, and a move counter voids the steps of a
 * replaced move. Pages send Next and Back through a weak delegate, which accepts presses only from
 * the current or entering page. Logo places are constraint groups switched by set number, and size
 * rules re-derive constants and frames on each layout.
 */
#include "ClientBoardingUI/TBBoardingSetupViewController.h"

#include <algorithm>

#include "ClientBoardingUI/TBContact.h"
#include "ClientBoardingUI/TBViewAlpha.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"
#include "SharedUI/TBAppearance.h"

namespace {

// Only the key's presence is tested; any value under TBFastAnimations turns fast animations on.
bool fastSetupAnimations() { return pf::UserDefaults::standard().contains("TBFastAnimations"); }
// A duration, a tenth of it with fast animations.
double dur(double seconds) { return fastSetupAnimations() ? seconds / 10 : seconds; }

using Attr = pf::LayoutAttribute;

// Logo places, shared by the pages so the logo lands where the next page shows its own: centre
// height and side.
struct LogoPlace {
    // centerY is the logo centre's fraction of the page height; side is its width and its height
    // in points.
    double centerY, side;
};
// E.g. on a 768-point-high page the splash's on-screen logo centres at 230.4 and the install
// page's logo at 92.16.
constexpr LogoPlace kSplashOnScreen{0.30, 160};   // splash sets 1, 2; desktop-install set 0
constexpr LogoPlace kSplashInitial{0.50, 160};    // splash set 0
constexpr LogoPlace kInstallOnScreen{0.12, 96};   // desktop-install set 1; splash set 3; run-app set 1
constexpr LogoPlace kRunAppOnScreen{0.36, 96};    // run-app set 0; desktop-install set 2

// Adds the constraint to the holder, inactive unless asked otherwise; callers switch it on later
// through an outlet, or pass true for one that always applies.
std::shared_ptr<pf::LayoutConstraint> installed(const std::shared_ptr<pf::View>& holder,
                                                std::shared_ptr<pf::LayoutConstraint> c, bool active = false) {
    holder->addConstraint(c);
    c->setActive(active);
    return c;
}

// A height in the page, from its view's height.
using HeightRule = std::function<double(double height)>;

// E.g. fractionOf(0.5) on a 1024-point-high page gives 512.
HeightRule fractionOf(double fraction) {
    return [fraction](double h) { return h * fraction; };
}

// A centre-height constraint of `view` in `root`, placed by `rule` at every size.
std::shared_ptr<pf::LayoutConstraint> centreYByRule(TBPageSizeRules& rules, const std::shared_ptr<pf::View>& root,
                                                    const std::shared_ptr<pf::View>& view, HeightRule rule) {
    // Multiplier 0 with the rule's value as the constant places the view's centre at an absolute
    // height from the root's top, not relative to the root's centre. The constant starts at the
    // root's current height.
    auto c = installed(root, pf::LayoutConstraint::create(view, Attr::CenterY, root, Attr::CenterY, 0,
                                                          rule(root->bounds().size.height)));
    std::weak_ptr<pf::LayoutConstraint> weak = c;
    // The rule holds the constraint weakly, so it keeps no dropped constraint alive; each apply
    // re-derives the constant from the new height.
    rules.add([weak, rule](pf::Size size) {
        if (auto k = weak.lock()) k->setConstant(rule(size.height));
    });
    return c;
}

// A centre-height outlet for the logos (each of `logos` gets the same relation).
void logoY(TBPageSizeRules& rules, TBConstraintOutlet& outlet, const std::shared_ptr<pf::View>& root,
           const std::vector<std::shared_ptr<pf::View>>& logos, double fraction) {
    // The first logo's constraint becomes the outlet's main one and the others' go to companions,
    // so setActive moves every logo together while isActive reports the first.
    for (size_t i = 0; i < logos.size(); ++i) {
        auto c = centreYByRule(rules, root, logos[i], fractionOf(fraction));
        if (i == 0) outlet.constraint = c; else outlet.companions.push_back(c);
    }
}

// A side outlet: width, with the height following.
void logoSide(TBConstraintOutlet& outlet, const std::shared_ptr<pf::View>& root,
              const std::vector<std::shared_ptr<pf::View>>& logos, double side) {
    // Each logo gets a fixed width and a fixed height of `side`; the first width is the main
    // constraint, and every other constraint is a companion.
    for (size_t i = 0; i < logos.size(); ++i) {
        auto w = installed(root, pf::LayoutConstraint::create(logos[i], Attr::Width, side));
        auto h = installed(root, pf::LayoutConstraint::create(logos[i], Attr::Height, side));
        if (i == 0) outlet.constraint = w; else outlet.companions.push_back(w);
        outlet.companions.push_back(h);
    }
}

void centreX(const std::shared_ptr<pf::View>& root, const std::shared_ptr<pf::View>& view) {
    // Multiplier 1 and constant 0 put the view's centre on the root's, and it is always active.
    installed(root, pf::LayoutConstraint::create(view, Attr::CenterX, root, Attr::CenterX, 1, 0), true);
}

void itemY(TBPageSizeRules& rules, TBConstraintOutlet& outlet, const std::shared_ptr<pf::View>& root,
           const std::shared_ptr<pf::View>& view, HeightRule rule) {
    outlet.constraint = centreYByRule(rules, root, view, std::move(rule));
}

// A frame made from the page's size at every size.
void frameByRule(TBPageSizeRules& rules, const std::shared_ptr<pf::View>& view, std::function<pf::Rect(pf::Size)> rule,
                 pf::Size now) {
    // The frame is set now for the current size and again on each apply, so the view is placed
    // even before the first layout pass.
    view->setFrame(rule(now));
    std::weak_ptr<pf::View> weak = view;
    rules.add([weak, rule = std::move(rule)](pf::Size size) {
        if (auto v = weak.lock()) v->setFrame(rule(size));
    });
}

// Where the laptop pages' texts stand: at their share of the page's height, and on a short page
// each at least a little below the one above it; where the page shows the address too, all of them
// go up as far as needed to stay above Back and Next.
struct LaptopTexts {
    double title, description, instruction, url;
};
constexpr double kTitleHeight = 44, kDescriptionHeight = 48, kInstructionHeight = 30, kUrlHeight = 34, kTextGap = 4;
constexpr double kNavigationTop = 88;  // Back and Next: this far above the page's bottom
LaptopTexts laptopTexts(double h, bool withAddress) {
    LaptopTexts t;
    t.title = h * 0.60;
    // Each later text goes at its share of the height or just below the one above (that one's
    // height plus kTextGap), whichever is lower on the page.
    t.description = std::max(h * 0.67, t.title + kTitleHeight + kTextGap);
    t.instruction = std::max(h * 0.75, t.description + kDescriptionHeight + kTextGap);
    t.url = std::max(h * 0.80, t.instruction + kInstructionHeight + kTextGap);
    const double bottom = withAddress ? t.url + kUrlHeight : t.description + kDescriptionHeight;
    // above is how far the last text's bottom reaches past the line two gaps above Back and Next.
    // E.g. h 600 with the address: texts at 360, 408, 460 and 494, bottom 528 against 504, so all
    // four rise by 24.
    const double above = bottom - (h - kNavigationTop - 2 * kTextGap);
    if (above > 0) {
        t.title -= above;
        t.description -= above;
        t.instruction -= above;
        t.url -= above;
    }
    return t;
}

// The logo image is a template: a rounded square with the pen nib cut out, drawn in the view's
// tint, so the nib shows what lies behind it.
std::shared_ptr<pf::ImageView> makeLogo(const pf::Color& color, double side) {
    // The image view starts at side × side; on the pages, the outlets' width and height
    // constraints size it.
    auto logo = std::make_shared<pf::ImageView>(pf::Rect{{0, 0}, {side, side}});
    logo->setImage(pf::Image::named("boarding-logo"));
    TBAppearance::applyColor(color, logo.get());
    return logo;
}

std::shared_ptr<pf::Label> makeSetupLabel(const std::string& text, double size, bool bold, double width) {
    // The frame's height is 2.4 times the font size, e.g. 43.2 for 18 points, and zero lines lets
    // a long text wrap.
    auto label = std::make_shared<pf::Label>(pf::Rect{{0, 0}, {width, size * 2.4}});
    label->setText(text);
    label->setFont(bold ? pf::Font::boldSystemFont(size) : pf::Font::systemFont(size));
    label->setTextColor(pf::Color::whiteColor());
    label->setTextAlignment(pf::TextAlignment::Center);
    label->setNumberOfLines(0);
    return label;
}

// Forces a layout pass now; inside an animation block this animates the constraint changes made
// just before it.
void layout(pf::ViewController& page) { page.view()->layoutIfNeeded(); }

// An empty completion is simply skipped.
void call(const TBBoardingCompletion& completion, bool finished) {
    if (completion) completion(finished);
}

// Registers a page's action and points a button at it.
template <class Page>
void connect(Page& page, const std::shared_ptr<pf::Button>& button, const std::string& name,
             void (Page::*method)(pf::Object*)) {
    // The registered action holds the page weakly, so the action does not keep its page alive.
    std::weak_ptr<Page> weak = page.template sharedAs<Page>();
    page.registerAction(name, [weak, method](pf::Object* sender) {
        if (auto self = weak.lock()) ((*self).*method)(sender);
    });
    if (button) button->addTarget(page.shared_from_this(), name, pf::ControlEventTouchUpInside);
}

}  // namespace

// The main constraint is held weakly and may be gone; the companions are held strongly and always
// switch.
void TBConstraintOutlet::setActive(bool on) const {
    if (auto c = constraint.lock()) c->setActive(on);
    for (const auto& c : companions) c->setActive(on);
}

// Only the main constraint decides; a missing one reads as inactive.
bool TBConstraintOutlet::isActive() const {
    auto c = constraint.lock();
    return c && c->isActive();
}

// ---- Splash page

TBBoardingSplashViewController::TBBoardingSplashViewController(
    std::weak_ptr<TBBoardingSetupChildViewControllerDelegate> delegate)
    : _delegate(std::move(delegate)) {}

// Removes the become-active observer that viewDidLoad registered.
TBBoardingSplashViewController::~TBBoardingSplashViewController() {
    if (_observer) pf::NotificationCenter::defaultCenter().removeObserver(_observer);
}

void TBBoardingSplashViewController::loadView() {
    // Built at the screen's size; the size rules adapt constants and frames when the real bounds
    // differ.
    const pf::Size size = pf::Screen::bounds().size;
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    // Two logos in one place, red and white, share every placement, so the animations can
    // cross-fade them.
    auto red = makeLogo(TBAppearance::defaultRedColor(), 160);
    auto white = makeLogo(pf::Color::whiteColor(), 160);
    auto title = makeSetupLabel(TBLocalizedString("boarding/splash/title", "the splash page's title"), 34, true, 600);
    auto text =
        makeSetupLabel(TBLocalizedString("boarding/splash/description", "what the product does"), 18, false, 560);
    text->setFrame({{(size.width - 560) / 2, 0}, {560, 60}});
    auto setup = std::make_shared<pf::Button>(pf::Rect{{0, 0}, {220, 48}});
    setup->setTitle(TBLocalizedString("boarding/splash/setup", "start the setup"), pf::ControlStateNormal);
    for (const auto& v : std::vector<std::shared_ptr<pf::View>>{red, white, title, text, setup}) root->addSubview(v);
    for (const auto& v : std::vector<std::shared_ptr<pf::View>>{red, white, title, text, setup}) centreX(root, v);
    // The description follows the title wherever it is, so that the two never cover each other.
    installed(root, pf::LayoutConstraint::create(text, Attr::Top, title, Attr::Bottom, 1, 0), true);

    auto& o = _o;
    const std::vector<std::shared_ptr<pf::View>> logos{red, white};
    // Three centre-height groups and two side groups are made, all inactive;
    // __setActiveConstraints picks among them for each step.
    logoY(_rules, o.initialLogoYConstraint, root, logos, kSplashInitial.centerY);
    logoY(_rules, o.onScreenLogoYConstraint, root, logos, kSplashOnScreen.centerY);
    logoY(_rules, o.osXInstallLogoYConstraint, root, logos, kInstallOnScreen.centerY);
    logoSide(o.onScreenLogoWidthConstraint, root, logos, kSplashOnScreen.side);
    logoSide(o.osxInstallLogoWidthConstraint, root, logos, kInstallOnScreen.side);
    // The title's line lies under the logo, however short the screen.
    const double titleBelowLogo = title->font().pointSize * 0.6 + 4;
    const auto underLogo = [titleBelowLogo](const LogoPlace& logo, double atLeast) -> HeightRule {
        // E.g. the initial place on a 768-point page is max(476.16, 384 + 80 + 24.4 = 488.4) =
        // 488.4, so the title sits just under the logo.
        return [=](double h) { return std::max(h * atLeast, h * logo.centerY + logo.side / 2 + titleBelowLogo); };
    };
    itemY(_rules, o.initialTitleLabelYConstraint, root, title, underLogo(kSplashInitial, 0.62));
    itemY(_rules, o.onScreenTitleLabelYConstraint, root, title, underLogo(kSplashOnScreen, 0.50));
    itemY(_rules, o.initialSetupButtonYConstraint, root, setup, fractionOf(0.86));
    itemY(_rules, o.onScreenSetupButtonYConstraint, root, setup, fractionOf(0.76));
    o.redLogoView = red;
    o.whiteLogoView = white;
    o.titleLabel = title;
    o.descriptionLabel = text;
    o.setupButton = setup;
    setView(root);
    // The setup button reaches setupButtonPressed through an action that holds the page weakly.
    connect(*this, setup, "setupButtonPressed:", &TBBoardingSplashViewController::setupButtonPressed);
}

void TBBoardingSplashViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    // Appearances are applied here, after loadView has filled the weak outlets.
    TBAppearance::applyBoardingDarkFilledButtonAppearance(_o.setupButton.lock().get());
    TBAppearance::applyColor(pf::Color::whiteColor(), _o.whiteLogoView.lock().get());
    TBAppearance::applyColor(TBAppearance::defaultRedColor(), _o.redLogoView.lock().get());
    std::weak_ptr<TBBoardingSplashViewController> weak = sharedAs<TBBoardingSplashViewController>();
    // The observer holds the page weakly, and the destructor removes it.
    _observer = pf::NotificationCenter::defaultCenter().addObserver(
        pf::kApplicationDidBecomeActiveNotification, nullptr, [weak](const pf::Notification&) {
            if (auto self = weak.lock()) self->applicationDidBecomeActive();
        });
}

void TBBoardingSplashViewController::viewWillLayoutSubviews() {
    pf::ViewController::viewWillLayoutSubviews();
    // Re-applies every size rule before the subviews are laid out, so constraint constants and
    // frames follow the page's current height.
    _rules.apply(view()->bounds().size);
}

void TBBoardingSplashViewController::applicationDidBecomeActive() {
    // The video resumes on return to the app only while this page is loaded and in a window.
    if (isViewLoaded() && view()->window())
        if (auto d = delegate()) d->playVideo();
}

void TBBoardingSplashViewController::setupButtonPressed(pf::Object*) {
    if (auto d = delegate()) d->nextPressed(this);
}

void TBBoardingSplashViewController::__setActiveConstraints(unsigned set) {
    // Sets run from 0 to 3; any other number is ignored.
    if (set > 3) return;
    auto& o = _o;
    struct Row {
        const TBConstraintOutlet* outlet;
        bool on[4];
    };
    // Each row gives its outlet's state in sets 0–3: 0 is the first entrance's centred logo, 1 the
    // logo step with the button still low, 2 the page at rest, 3 the logo in the install page's
    // place. In each set exactly one logo-height group and one logo-side group are on.
    const Row rows[] = {
        {&o.initialLogoYConstraint, {1, 0, 0, 0}},        {&o.initialTitleLabelYConstraint, {1, 0, 0, 0}},
        {&o.initialSetupButtonYConstraint, {1, 1, 0, 0}}, {&o.onScreenLogoWidthConstraint, {1, 1, 1, 0}},
        {&o.onScreenLogoYConstraint, {0, 1, 1, 0}},       {&o.onScreenTitleLabelYConstraint, {0, 1, 1, 0}},
        {&o.onScreenSetupButtonYConstraint, {0, 0, 1, 0}}, {&o.osXInstallLogoYConstraint, {0, 0, 0, 1}},
        {&o.osxInstallLogoWidthConstraint, {0, 0, 0, 1}},
    };
    for (const Row& row : rows) row.outlet->setActive(row.on[set]);
}

void TBBoardingSplashViewController::animateOnScreenFromViewController(pf::ViewController* from,
                                                                       TBBoardingCompletion completion) {
    auto d = delegate();
    // On either entrance the texts and the button start hidden.
    setViewAlpha(_o.titleLabel, 0);
    setViewAlpha(_o.descriptionLabel, 0);
    setViewAlpha(_o.setupButton, 0);
    if (d) d->playVideo();
    // from is the page being left; null means no page came before.
    if (from) {
        // The back entrance: the logo is in place at once, the texts fade in as the blur fades out.
        setViewAlpha(_o.whiteLogoView, 0);
        // Set 2 is laid out without animation, so the logo is at rest before anything fades.
        __setActiveConstraints(2);
        pf::Animation::performWithoutAnimation([this] { layout(*this); });
        // The delegate is reached through a weak copy, so a released parent is simply not asked to
        // unblur.
        std::weak_ptr<TBBoardingSetupChildViewControllerDelegate> weakDelegate = _delegate;
        pf::Animation::animate(
            dur(1.0), 0, 0,
            [this, weakDelegate] {
                setViewAlpha(_o.titleLabel, 1);
                setViewAlpha(_o.descriptionLabel, 1);
                setViewAlpha(_o.setupButton, 1);
                if (auto dd = weakDelegate.lock()) dd->unblurBackground();
            },
            completion);
        return;
    }
    // The first entrance: a red page with the white logo, then the opening sequence.
    setViewAlpha(_o.whiteLogoView, 1);
    setViewAlpha(_o.redLogoView, 0);
    view()->setBackgroundColor(TBAppearance::defaultRedColor());
    // Laid out as loaded, then again after set 0 is switched on, both outside any animation, so
    // the sequence starts from set 0's places.
    layout(*this);
    __setActiveConstraints(0);
    layout(*this);
    std::weak_ptr<TBBoardingSplashViewController> weak = sharedAs<TBBoardingSplashViewController>();
    // The sequence waits dur(1.0); the weak reference makes it do nothing if the page has gone.
    pf::postToMainAfter(dur(1.0), [weak, completion] {
        auto self = weak.lock();
        if (!self) return;
        auto& o = self->_o;
        auto page = self->view();
        // The steps are staged by delays from one start: the fill clears over 3 s, the white logo
        // goes at 0.5 s, the red one comes at 1.2 s, the title at 2.3 s and the description at 3.0
        // s. The delays are plain seconds, while the durations go through dur.
        pf::Animation::animate(dur(3.0), 0, 0, [page] { page->setBackgroundColor(pf::Color::clearColor()); });
        pf::Animation::animate(dur(1.0), 0.5, 0, [&o] { setViewAlpha(o.whiteLogoView, 0); });
        pf::Animation::animate(dur(1.0), 1.2, 0, [&o] { setViewAlpha(o.redLogoView, 1); });
        pf::Animation::animate(dur(1.5), 2.3, 0, [&o] { setViewAlpha(o.titleLabel, 1); });
        pf::Animation::animate(
            dur(1.5), 3.0, 0, [&o] { setViewAlpha(o.descriptionLabel, 1); },
            [weak, completion](bool) {
                auto s = weak.lock();
                if (!s) return;
                // The logo step: logo and title to their places, then the setup button.
                s->__setActiveConstraints(1);
                pf::Animation::animate(dur(1.0), 0.2, 0, [s] { layout(*s); });
                s->__setActiveConstraints(2);
                pf::Animation::animate(
                    dur(1.0), 0.4, 0,
                    [s] {
                        setViewAlpha(s->_o.setupButton, 1);
                        layout(*s);
                    },
                    completion);
            });
    });
}

void TBBoardingSplashViewController::animateOffScreenToViewController(pf::ViewController* to,
                                                                      TBBoardingCompletion completion) {
    std::weak_ptr<TBBoardingSplashViewController> weak = sharedAs<TBBoardingSplashViewController>();
    // Only a move to the install page moves the logo (set 3); other targets leave it where it is.
    const bool toInstall = dynamic_cast<TBBoardingMacInstallViewController*>(to) != nullptr;
    pf::Animation::animate(
        dur(1.0), 0, 0,
        [this] {
            setViewAlpha(_o.titleLabel, 0);
            setViewAlpha(_o.descriptionLabel, 0);
            setViewAlpha(_o.setupButton, 0);
            // The parent's dimming layer fades in while the texts fade out.
            if (auto d = delegate()) d->blurBackground();
        },
        [weak, toInstall, completion](bool finished) {
            auto self = weak.lock();
            // An interrupted fade leaves the completion uncalled, so the parent's entering step
            // does not run for this move.
            if (!finished || !self) return;
            // The video pauses once the page's texts are gone.
            if (auto d = self->delegate()) d->pauseVideo();
            if (toInstall) self->__setActiveConstraints(3);
            // The layout animates set 3 when it was chosen, and its end hands over to the parent's
            // entering step.
            pf::Animation::animate(dur(1.0), 0, 0, [self] { layout(*self); }, completion);
        });
}

// ---- Laptop pages

TBBoardingLaptopViewController::TBBoardingLaptopViewController(
    std::weak_ptr<TBBoardingSetupChildViewControllerDelegate> delegate)
    : _delegate(std::move(delegate)) {}

void TBBoardingLaptopViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    TBAppearance::applyBoardingDarkFilledButtonAppearance(_l.backButton.lock().get());
    TBAppearance::applyBoardingDarkFilledButtonAppearance(_l.nextButton.lock().get());
}

void TBBoardingLaptopViewController::viewWillLayoutSubviews() {
    pf::ViewController::viewWillLayoutSubviews();
    // As on the splash page, the frames and constants come from _rules before each layout.
    _rules.apply(view()->bounds().size);
}

// Both concrete laptop pages override the two moves; these base versions only log.
void TBBoardingLaptopViewController::animateOnScreenFromViewController(pf::ViewController*, TBBoardingCompletion) {
    TBLog(TB_FUNC, "Abstract");
}

void TBBoardingLaptopViewController::animateOffScreenToViewController(pf::ViewController*, TBBoardingCompletion) {
    TBLog(TB_FUNC, "Abstract");
}

void TBBoardingLaptopViewController::__setNavigationControlsHidden(bool hidden) {
    // Only alpha changes, so the call fades the buttons when made inside an animation block.
    setViewAlpha(_l.nextButton, hidden ? 0 : 1);
    setViewAlpha(_l.backButton, hidden ? 0 : 1);
}

void TBBoardingLaptopViewController::backButtonPressed(pf::Object*) {
    if (auto d = delegate()) d->backPressed(this);
}

void TBBoardingLaptopViewController::nextButtonPressed(pf::Object*) {
    if (auto d = delegate()) d->nextPressed(this);
}

// `more` runs after setView, with the shared outlets filled, so a subclass can read them and add
// its views; Back and Next are connected after it.
void TBBoardingLaptopViewController::buildLaptopLayout_(
    const std::function<void(const std::shared_ptr<pf::View>& root)>& more, bool withAddress) {
    const pf::Size size = pf::Screen::bounds().size;
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    auto laptop = std::make_shared<pf::ImageView>(pf::Rect{{0, 0}, {360, 230}});
    // On screens shorter than the tablet's 768 points the picture shrinks and keeps below the logo's
    // place above it and above the title below it.
    frameByRule(
        _rules, laptop,
        [withAddress](pf::Size s) {
            // k scales the 360 × 230 picture and is 1 at 768 points or more. E.g. h 600 with the
            // address: k is 0.78125, top is max(122.25, 72 + 48 + 8) = 128, and the title at 336
            // allows (336 − 4 − 128) / 230 ≈ 0.887, so the picture is 281.25 × 179.69.
            double k = std::min(1.0, s.height / 768);
            const double top = std::max(s.height * 0.36 - 120 * k,
                                        s.height * kInstallOnScreen.centerY + kInstallOnScreen.side / 2 + 8);
            // Clamped at 0, so a page too short for any picture gives it zero size rather than a
            // negative one.
            k = std::max(0.0, std::min(k, (laptopTexts(s.height, withAddress).title - kTextGap - top) / 230));
            return pf::Rect{{(s.width - 360 * k) / 2, top}, {360 * k, 230 * k}};
        },
        size);
    laptop->setImage(pf::Image::named("boarding-laptop"));
    laptop->layer()->setBorderColor(pf::Color::whiteColor());
    laptop->layer()->setBorderWidth(4);
    laptop->layer()->setCornerRadius(12);
    root->addSubview(laptop);
    auto logo = makeLogo(pf::Color::whiteColor(), 96);
    root->addSubview(logo);
    // Here the logo gets only its horizontal centre; its height and size come from the subclass's
    // outlets in `more`.
    centreX(root, logo);
    // The text starts empty; each subclass sets it in `more`.
    auto title = makeSetupLabel("", 30, true, 600);
    frameByRule(
        _rules, title,
        [withAddress](pf::Size s) {
            return pf::Rect{{(s.width - 600) / 2, laptopTexts(s.height, withAddress).title}, {600, kTitleHeight}};
        },
        size);
    auto text = makeSetupLabel("", 18, false, 560);
    frameByRule(
        _rules, text,
        [withAddress](pf::Size s) {
            return pf::Rect{{(s.width - 560) / 2, laptopTexts(s.height, withAddress).description},
                            {560, kDescriptionHeight}};
        },
        size);
    auto back = std::make_shared<pf::Button>(pf::Rect{{0, 0}, {140, 48}});
    // Back and Next sit kNavigationTop above the bottom, the line that laptopTexts keeps the texts
    // above.
    frameByRule(_rules, back, [](pf::Size s) { return pf::Rect{{40, s.height - kNavigationTop}, {140, 48}}; }, size);
    back->setTitle(TBLocalizedString("boarding/back", "back"), pf::ControlStateNormal);
    auto next = std::make_shared<pf::Button>(pf::Rect{{0, 0}, {140, 48}});
    frameByRule(_rules, next, [](pf::Size s) { return pf::Rect{{s.width - 180, s.height - kNavigationTop}, {140, 48}}; },
                size);
    next->setTitle(TBLocalizedString("boarding/next", "next"), pf::ControlStateNormal);
    // Added after the picture and the logo, so the texts and buttons draw above them.
    for (const auto& v : std::vector<std::shared_ptr<pf::View>>{title, text, back, next}) root->addSubview(v);
    _l.titleLabel = title;
    _l.descriptionLabel = text;
    _l.laptopImageView = laptop;
    _l.laptopLogoView = logo;
    _l.backButton = back;
    _l.nextButton = next;
    setView(root);
    more(root);
    // The explicit template argument is there because the actions are the base's, so the weak
    // pointer is taken as TBBoardingLaptopViewController.
    connect<TBBoardingLaptopViewController>(*this, back, "backButtonPressed:",
                                            &TBBoardingLaptopViewController::backButtonPressed);
    connect<TBBoardingLaptopViewController>(*this, next, "nextButtonPressed:",
                                            &TBBoardingLaptopViewController::nextButtonPressed);
}

// ---- Desktop-install page

void TBBoardingMacInstallViewController::loadView() {
    // withAddress is true because this page shows the instruction and the address, so all its
    // texts are placed to keep the address above Back and Next.
    buildLaptopLayout_([this](const std::shared_ptr<pf::View>& root) {
        const pf::Size size = root->bounds().size;
        _l.titleLabel.lock()->setText(TBLocalizedString("boarding/install/title", "install the desktop app"));
        _l.descriptionLabel.lock()->setText(
            TBLocalizedString("boarding/install/description", "why the desktop app is needed"));
        auto instruction =
            makeSetupLabel(TBLocalizedString("boarding/install/instruction", "where to get it"), 18, false, 560);
        frameByRule(
            _rules, instruction,
            [](pf::Size s) {
                return pf::Rect{{(s.width - 560) / 2, laptopTexts(s.height, true).instruction}, {560, kInstructionHeight}};
            },
            size);
        auto url = makeSetupLabel(TBLocalizedString("boarding/install/url", "the download address"), 22, true, 560);
        frameByRule(
            _rules, url,
            [](pf::Size s) { return pf::Rect{{(s.width - 560) / 2, laptopTexts(s.height, true).url}, {560, kUrlHeight}}; },
            size);
        auto ok = std::make_shared<pf::Button>(pf::Rect{{0, 0}, {160, 48}});
        // OK takes the navigation buttons' line, s.height − 88, and stays hidden until
        // configureForModalDisplay.
        frameByRule(_rules, ok, [](pf::Size s) { return pf::Rect{{(s.width - 160) / 2, s.height - 88}, {160, 48}}; },
                    size);
        ok->setTitle(TBLocalizedString("boarding/install/ok", "close"), pf::ControlStateNormal);
        ok->setHidden(true);
        root->addSubview(instruction);
        root->addSubview(url);
        root->addSubview(ok);
        auto logo = _l.laptopLogoView.lock();
        const std::vector<std::shared_ptr<pf::View>> logos{logo};
        // Three logo places: 0 is the splash's, 1 this page's and 2 the run-app page's, each with
        // a height group and a side group.
        logoY(_rules, _o.splashLogoYConstraint, root, logos, kSplashOnScreen.centerY);
        logoSide(_o.splashLogoWidthConstraint, root, logos, kSplashOnScreen.side);
        logoY(_rules, _o.onScreenLogoYConstraint, root, logos, kInstallOnScreen.centerY);
        logoSide(_o.onScreenLogoWidthConstraint, root, logos, kInstallOnScreen.side);
        logoY(_rules, _o.centerLogoYConstraint, root, logos, kRunAppOnScreen.centerY);
        logoSide(_o.centerLogoWidthConstraint, root, logos, kRunAppOnScreen.side);
        _o.laptopInstructionLabel = instruction;
        _o.laptopUrlLabel = url;
        _o.okButton = ok;
        __setActiveConstraints(1);  // the layout's own place for the logo
        connect<TBBoardingMacInstallViewController>(*this, ok, "okButtonPressed:",
                                                    &TBBoardingMacInstallViewController::okButtonPressed);
    }, true);
}

void TBBoardingMacInstallViewController::viewDidLoad() {
    TBBoardingLaptopViewController::viewDidLoad();
    // The base applies the Back and Next appearance first.
    TBAppearance::applyBoardingDarkFilledButtonAppearance(_o.okButton.lock().get());
}

void TBBoardingMacInstallViewController::configureForModalDisplay() {
    // Used when the page is shown on its own as a sheet, outside the flow's moves.
    view()->setBackgroundColor(pf::Color::whiteColor());
    // On white, the page's light texts and pictures take dark colours.
    const pf::Color ink = TBAppearance::defaultDarkGrayColor();
    for (const auto& label : {_l.titleLabel.lock(), _l.descriptionLabel.lock(), _o.laptopInstructionLabel.lock(),
                              _o.laptopUrlLabel.lock()})
        if (label) label->setTextColor(ink);
    if (auto laptop = _l.laptopImageView.lock()) laptop->layer()->setBorderColor(ink);
    TBAppearance::applyColor(TBAppearance::defaultRedColor(), _l.laptopLogoView.lock().get());
    // As a sheet its OK is its one button, the Return key's.
    if (auto ok = _o.okButton.lock()) {
        ok->setHidden(false);
        setReturnButton(ok);
    }
    // Back and Next are hidden outright, so the sheet shows only OK.
    if (auto back = _l.backButton.lock()) back->setHidden(true);
    if (auto next = _l.nextButton.lock()) next->setHidden(true);
}

void TBBoardingMacInstallViewController::okButtonPressed(pf::Object*) {
    // OK always takes the sheet away, whether or not a presenter is left to do it.
    if (presentingViewController())
        dismissViewControllerAnimated(true);
    else
        view()->removeFromSuperview();
}

bool TBBoardingMacInstallViewController::performEscape() {
    auto ok = _o.okButton.lock();
    // Escape acts as OK only while OK shows, that is after configureForModalDisplay; otherwise it
    // returns false.
    if (!ok || ok->isHidden()) return false;
    okButtonPressed(ok.get());
    return true;
}

void TBBoardingMacInstallViewController::__setActiveConstraints(unsigned set) {
    // Sets 0 to 2 are the splash's, this page's and the run-app page's logo places, and others are
    // ignored. Exactly one height-and-side pair is on in each set.
    if (set > 2) return;
    _o.splashLogoYConstraint.setActive(set == 0);
    _o.splashLogoWidthConstraint.setActive(set == 0);
    _o.onScreenLogoYConstraint.setActive(set == 1);
    _o.onScreenLogoWidthConstraint.setActive(set == 1);
    _o.centerLogoYConstraint.setActive(set == 2);
    _o.centerLogoWidthConstraint.setActive(set == 2);
}

void TBBoardingMacInstallViewController::animateOnScreenFromViewController(pf::ViewController* from,
                                                                           TBBoardingCompletion completion) {
    // The run-app page is also a laptop page, so fromLaptop is true for it. From the splash the
    // picture and logo start hidden and fade in; from a laptop page the picture stays shown.
    const bool fromSplash = dynamic_cast<TBBoardingSplashViewController*>(from) != nullptr;
    const bool fromLaptop = dynamic_cast<TBBoardingLaptopViewController*>(from) != nullptr;
    setViewAlpha(_l.titleLabel, 0);
    setViewAlpha(_l.descriptionLabel, 0);
    setViewAlpha(_o.laptopInstructionLabel, 0);
    setViewAlpha(_o.laptopUrlLabel, 0);
    hideNavigationControls();
    setViewAlpha(_l.laptopLogoView, fromSplash ? 0 : 1);
    setViewAlpha(_l.laptopImageView, fromLaptop ? 1 : 0);
    // Set 1 is laid out at once, without animation, so the logo is in this page's place before the
    // fade starts.
    __setActiveConstraints(1);
    pf::Animation::performWithoutAnimation([this] { layout(*this); });
    pf::Animation::animate(
        dur(1.0), 0, 0,
        [this] {
            setViewAlpha(_l.laptopImageView, 1);
            setViewAlpha(_l.laptopLogoView, 1);
            // The logo turns white as it fades in; the way off toward a page that is not a laptop
            // page turns it red.
            TBAppearance::applyColor(pf::Color::whiteColor(), _l.laptopLogoView.lock().get());
            setViewAlpha(_l.titleLabel, 1);
            setViewAlpha(_l.descriptionLabel, 1);
            setViewAlpha(_o.laptopInstructionLabel, 1);
            setViewAlpha(_o.laptopUrlLabel, 1);
            displayNavigationControls();
        },
        completion);
}

void TBBoardingMacInstallViewController::animateOffScreenToViewController(pf::ViewController* to,
                                                                          TBBoardingCompletion completion) {
    const bool toRunApp = dynamic_cast<TBBoardingRunAppViewController*>(to) != nullptr;
    const bool toSplash = dynamic_cast<TBBoardingSplashViewController*>(to) != nullptr;
    const bool toLaptop = dynamic_cast<TBBoardingLaptopViewController*>(to) != nullptr;
    // Toward the run-app page both the fade and the logo's move take 1 s; toward any other page
    // each takes 0.5 s.
    const double d = dur(toRunApp ? 1.0 : 0.5);
    std::weak_ptr<TBBoardingMacInstallViewController> weak = sharedAs<TBBoardingMacInstallViewController>();
    pf::Animation::animate(
        d, 0, 0,
        [this, toLaptop] {
            setViewAlpha(_l.titleLabel, 0);
            setViewAlpha(_l.descriptionLabel, 0);
            setViewAlpha(_o.laptopInstructionLabel, 0);
            setViewAlpha(_o.laptopUrlLabel, 0);
            hideNavigationControls();
            // The run-app page counts as a laptop page, so toward it the picture stays and the
            // logo keeps its white.
            if (!toLaptop) {
                setViewAlpha(_l.laptopImageView, 0);
                TBAppearance::applyColor(TBAppearance::defaultRedColor(), _l.laptopLogoView.lock().get());
            }
        },
        [weak, d, toSplash, toRunApp, completion](bool finished) {
            auto self = weak.lock();
            if (!finished || !self) return;
            // Toward the splash or the run-app page the logo moves to that page's place (set 0 or
            // 2) before completion; otherwise completion runs at once with true.
            if (toSplash || toRunApp) {
                self->__setActiveConstraints(toSplash ? 0 : 2);
                pf::Animation::animate(d, 0, 0, [self] { layout(*self); }, completion);
                return;
            }
            call(completion, true);
        });
}

// ---- Run-app page

void TBBoardingRunAppViewController::loadView() {
    // Called with the builder's default for withAddress, since this page shows no address.
    buildLaptopLayout_([this](const std::shared_ptr<pf::View>& root) {
        _l.titleLabel.lock()->setText(TBLocalizedString("boarding/runApp/title", "start the desktop app"));
        _l.descriptionLabel.lock()->setText(
            TBLocalizedString("boarding/runApp/description", "what happens when it runs"));
        auto logo = _l.laptopLogoView.lock();
        auto radio = std::make_shared<TBRadioSignalView>(pf::Rect{{0, 0}, {200, 200}});
        // The radio view goes below the logo so its signal draws behind it, and its centre follows
        // the logo's wherever the logo's active group puts it.
        root->insertSubviewBelow(radio, logo.get());
        centreX(root, radio);
        installed(root, pf::LayoutConstraint::create(radio, Attr::CenterY, logo, Attr::CenterY, 1, 0), true);
        const std::vector<std::shared_ptr<pf::View>> logos{logo};
        // Two logo places: 0 is this page's own, 1 the install page's.
        logoY(_rules, _o.onScreenLogoYConstraint, root, logos, kRunAppOnScreen.centerY);
        logoSide(_o.onScreenLogoWidthConstraint, root, logos, kRunAppOnScreen.side);
        logoY(_rules, _o.osxInstallLogoYConstraint, root, logos, kInstallOnScreen.centerY);
        logoSide(_o.osxInstallLogoWidthConstraint, root, logos, kInstallOnScreen.side);
        _o.radioSignalView = radio;
        __setActiveConstraints(0);  // the layout's own place for the logo
    });
}

void TBBoardingRunAppViewController::viewDidLoad() {
    TBBoardingLaptopViewController::viewDidLoad();
    if (auto radio = _o.radioSignalView.lock()) radio->setSignalColor(pf::Color::whiteColor());
}

void TBBoardingRunAppViewController::__setActiveConstraints(unsigned set) {
    // Only sets 0 and 1 are valid, and exactly one pair is on.
    if (set > 1) return;
    _o.osxInstallLogoYConstraint.setActive(set == 1);
    _o.osxInstallLogoWidthConstraint.setActive(set == 1);
    _o.onScreenLogoYConstraint.setActive(set == 0);
    _o.onScreenLogoWidthConstraint.setActive(set == 0);
}

void TBBoardingRunAppViewController::animateOnScreenFromViewController(pf::ViewController* from,
                                                                       TBBoardingCompletion completion) {
    auto radio = _o.radioSignalView.lock();
    // A null from comes from transitionBackOnScreen or from a move with no page before. The page
    // is already shown, so only the signal restarts and the completion is not called.
    if (!from) {
        if (radio) radio->startAnimation();
        return;
    }
    setViewAlpha(_l.titleLabel, 0);
    setViewAlpha(_l.descriptionLabel, 0);
    hideNavigationControls();
    __setActiveConstraints(0);
    pf::Animation::performWithoutAnimation([this] { layout(*this); });
    std::weak_ptr<TBBoardingRunAppViewController> weak = sharedAs<TBBoardingRunAppViewController>();
    pf::Animation::animate(
        dur(1.0), 0, 0,
        [this] {
            setViewAlpha(_l.titleLabel, 1);
            setViewAlpha(_l.descriptionLabel, 1);
            // The radio's alpha is restored here because the way off fades it to 0.
            setViewAlpha(_o.radioSignalView, 1);
            displayNavigationControls();
        },
        [weak, completion](bool finished) {
            // The signal starts whether or not the fade finished, and the completion gets the real
            // flag.
            if (auto self = weak.lock())
                if (auto r = self->_o.radioSignalView.lock()) r->startAnimation();
            call(completion, finished);
        });
}

void TBBoardingRunAppViewController::animateOffScreenToViewController(pf::ViewController* to,
                                                                      TBBoardingCompletion completion) {
    // Any call stops the signal. A null target, as in nextPressed at the end of the setup, needs
    // no animation and no completion.
    if (auto radio = _o.radioSignalView.lock()) radio->stopAnimation();
    if (!to) return;
    const bool toInstall = dynamic_cast<TBBoardingMacInstallViewController*>(to) != nullptr;
    std::weak_ptr<TBBoardingRunAppViewController> weak = sharedAs<TBBoardingRunAppViewController>();
    pf::Animation::animate(
        dur(0.5), 0, 0,
        [this] {
            setViewAlpha(_l.titleLabel, 0);
            setViewAlpha(_l.descriptionLabel, 0);
            setViewAlpha(_o.radioSignalView, 0);
            hideNavigationControls();
        },
        [weak, toInstall, completion](bool finished) {
            auto self = weak.lock();
            if (!finished || !self) return;
            // Only the install page needs the logo moved (set 1); any other target gets its
            // completion at once.
            if (!toInstall) {
                call(completion, true);
                return;
            }
            self->__setActiveConstraints(1);
            pf::Animation::animate(dur(0.5), 0, 0, [self] { layout(*self); }, completion);
        });
}

// ---- The flow

TBBoardingSetupViewController::TBBoardingSetupViewController(std::weak_ptr<TBBoardingSetupViewControllerDelegate> delegate)
    : _delegate(std::move(delegate)) {}

TBBoardingSetupViewController::~TBBoardingSetupViewController() {
    if (_endObserver) pf::NotificationCenter::defaultCenter().removeObserver(_endObserver);
}

// Upcasts the shared self to the child-delegate interface and hands it out weakly, so no page
// keeps the parent alive.
std::weak_ptr<TBBoardingSetupChildViewControllerDelegate> TBBoardingSetupViewController::selfAsChildDelegate_() {
    std::shared_ptr<TBBoardingSetupChildViewControllerDelegate> self = sharedAs<TBBoardingSetupViewController>();
    return self;
}

void TBBoardingSetupViewController::loadView() {
    const pf::Size size = pf::Screen::bounds().size;
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    root->setBackgroundColor(pf::Color::blackColor());
    auto blur = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    // The dimming layer is dark grey at 85% under alpha 0, switched by blurBackground and
    // unblurBackground.
    blur->setBackgroundColor(TBAppearance::defaultDarkGrayColor().withAlpha(0.85));
    blur->setAlpha(0);
    blur->setUserInteractionEnabled(false);
    blur->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    root->addSubview(blur);
    _blurView = blur;
    setView(root);
}

void TBBoardingSetupViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    const std::string url = pf::Image::resourceDirectory() + "/bg-video.m4v";
    auto player = pf::Player::create(url);
    auto movie = std::make_shared<pf::PlayerViewController>();
    movie->view()->setTranslatesAutoresizingMaskIntoConstraints(false);
    movie->setVideoGravity(pf::PlayerViewController::VideoGravity::ResizeAspectFill);
    movie->setPlayer(player);
    movie->setShowsPlaybackControls(false);
    addChildViewController(movie);
    // Inserted under the dimming layer, so the layer covers the video and the pages, added later,
    // sit above both.
    view()->insertSubviewBelow(movie->view(), blurView().get());
    movie->didMoveToParentViewController(this);
    _moviePlayer = movie;
    const std::map<std::string, std::shared_ptr<pf::View>> views{{"moviePlayer", movie->view()}};
    // The two visual formats pin the player's view to all four edges of the root.
    view()->addConstraints(pf::LayoutConstraint::constraintsWithVisualFormat("V:|[moviePlayer]|", views));
    view()->addConstraints(pf::LayoutConstraint::constraintsWithVisualFormat("H:|[moviePlayer]|", views));
    // The player takes no action at the end; the observer below seeks the item back to its start.
    player->setActionAtItemEnd(pf::Player::ActionAtItemEnd::None);
    std::weak_ptr<pf::PlayerItem> item = player->currentItem();
    std::weak_ptr<TBBoardingSetupViewController> weak = sharedAs<TBBoardingSetupViewController>();
    // Observes only this player's current item. The controller and the item are both held weakly,
    // and the destructor removes the observer.
    _endObserver = pf::NotificationCenter::defaultCenter().addObserver(
        pf::kPlayerItemDidPlayToEndTimeNotification, player->currentItem().get(),
        [weak, item](const pf::Notification&) {
            auto self = weak.lock();
            auto i = item.lock();
            if (self && i) self->playerItemDidReachEnd(i.get());
        });
}

void TBBoardingSetupViewController::playerItemDidReachEnd(pf::PlayerItem* item) {
    // A null item is ignored.
    if (item) item->seekToTime(0);
}

void TBBoardingSetupViewController::startBoardingSetup() {
    // A new splash page is made each time, replacing any kept one. With no current page the move
    // goes straight to the entering step.
    _splash = std::make_shared<TBBoardingSplashViewController>(selfAsChildDelegate_());
    __navigateToViewController(_splash);
}

void TBBoardingSetupViewController::startMacSetup() {
    // The background is dimmed at once, since this route skips the splash, whose exit is what dims
    // it on the usual path.
    blurBackground();
    _macInstall = std::make_shared<TBBoardingMacInstallViewController>(selfAsChildDelegate_());
    __navigateToViewController(_macInstall);
}

void TBBoardingSetupViewController::transitionBackOnScreen() {
    // Restarts the run-app page's signal without any move; nothing happens if that page was never
    // made.
    if (_runApp) _runApp->animateOnScreenFromViewController(nullptr, nullptr);
}

void TBBoardingSetupViewController::playVideo() {
    if (auto movie = moviePlayer())
        if (movie->player()) movie->player()->play();
}

void TBBoardingSetupViewController::pauseVideo() {
    if (auto movie = moviePlayer())
        if (movie->player()) movie->player()->pause();
}

void TBBoardingSetupViewController::blurBackground() {
    // The alpha is set directly, so when called inside a page's animation block the change
    // animates with it.
    if (auto blur = blurView()) blur->setAlpha(1);
}

void TBBoardingSetupViewController::unblurBackground() {
    if (auto blur = blurView()) blur->setAlpha(0);
}

void TBBoardingSetupViewController::nextPressed(pf::ViewController* page) {
    // Every press first passes takesPressFrom_. The pressing page's type then picks the next page,
    // which is made on first use and kept for Back.
    if (!takesPressFrom_(page)) return;
    if (dynamic_cast<TBBoardingSplashViewController*>(page)) {
        if (!_macInstall) _macInstall = std::make_shared<TBBoardingMacInstallViewController>(selfAsChildDelegate_());
        __navigateToViewController(_macInstall);
    } else if (dynamic_cast<TBBoardingMacInstallViewController*>(page)) {
        if (!_runApp) _runApp = std::make_shared<TBBoardingRunAppViewController>(selfAsChildDelegate_());
        __navigateToViewController(_runApp);
    } else if (dynamic_cast<TBBoardingRunAppViewController*>(page)) {
        // On the last page, Next only stops its signal (null target, no completion) and tells the
        // delegate the setup is complete; no move is made.
        if (_runApp) _runApp->animateOffScreenToViewController(nullptr, nullptr);
        if (auto d = delegate()) d->setupComplete();
    }
}

void TBBoardingSetupViewController::backPressed(pf::ViewController* page) {
    if (!takesPressFrom_(page)) return;
    if (dynamic_cast<TBBoardingMacInstallViewController*>(page)) {
        // Back reuses a kept page; if none exists, the press does nothing.
        if (_splash) __navigateToViewController(_splash);
    } else if (dynamic_cast<TBBoardingRunAppViewController*>(page)) {
        if (_macInstall) __navigateToViewController(_macInstall);
    }
}

void TBBoardingSetupViewController::manualWifiConnectionPressed(pf::ViewController*) {
    auto target = wifiManualTarget();
    // The action name is looked up on the target at press time; without a target or a handler, the
    // press is only logged.
    if (target && target->respondsToAction(_wifiManualAction)) {
        target->performAction(_wifiManualAction, this);
        return;
    }
    TBLogError(TB_FUNC, "target: %s doesnt respond to %s", target ? target->description().c_str() : "(null)",
               _wifiManualAction.c_str());
}

void TBBoardingSetupViewController::supportPressed(pf::ViewController*) {
    // With no shared contact the press does nothing.
    if (auto contact = TBContact::sharedContact()) contact->showSupport();
}

// A page's buttons count while it is the current page, and from the moment it starts coming on
// screen: a person taps what they see, and its buttons show from then on. A press on the page still
// coming in ends its move at once (the page it replaces goes and it becomes current), so that what
// the press starts leaves from it and not from the page before. The page it replaces, still under
// it, takes no presses.
bool TBBoardingSetupViewController::takesPressFrom_(pf::ViewController* page) {
    // E.g. while the install page comes in over the splash, a Next on the install page ends that
    // move at once (splash removed, install current) and then passes. A press from the splash in
    // that time fails both tests.
    if (page && page == _enteringViewController.lock().get()) __finishMove_();
    // While the current page is only leaving, before any entering step, the entering pointer is
    // empty and its presses still pass. Once an entering page is set, the page it replaces is
    // refused.
    if (page && page == currentViewController().get() && _enteringViewController.expired()) return true;
    TBLog(TB_FUNC, "a page pressed while it is not the current one: ignored");
    return false;
}

// The leaving step of the move under way: the page it replaces goes and the page that came on
// screen becomes current. Nothing when no page is coming in (that move has ended already).
void TBBoardingSetupViewController::__finishMove_() {
    // A target already released leaves nothing to finish.
    auto target = _enteringViewController.lock();
    if (!target) return;
    auto replaced = _replacedViewController.lock();
    _enteringViewController.reset();
    _replacedViewController.reset();
    // Navigating to the page that is already current makes replaced and target the same, and it is
    // then kept rather than removed.
    if (replaced != target) __removeViewController(replaced);
    // The current page changes only here, at the end of a move, so during the move
    // currentViewController still returns the old page.
    _currentViewController = target;
}

void TBBoardingSetupViewController::__navigateToViewController(const std::shared_ptr<pf::ViewController>& target) {
    if (!target) return;
    std::weak_ptr<TBBoardingSetupViewController> weak = sharedAs<TBBoardingSetupViewController>();
    auto current = currentViewController();
    // from is handed to the target only so it can test the old page's type.
    pf::ViewController* from = current.get();
    // Each move has its number: the steps of one that a newer move has replaced do nothing.
    const uint64_t move = ++_move;
    // The leaving step: the old page goes and the target becomes current, whatever the flag.
    auto leaving = [weak, move](bool) {
        // Finishes only if this is still the latest move. The flag is ignored, so even an
        // interrupted entrance ends with the target current.
        auto self = weak.lock();
        if (self && self->_move == move) self->__finishMove_();
    };
    // The entering step: only after a finished exit.
    auto entering = [weak, target, from, leaving, move](bool finished) {
        auto self = weak.lock();
        // E.g. Back pressed while a Next's exit is still running starts a newer move. The Next
        // move's entering step then sees _move changed and stops, so only the Back's target comes
        // in.
        if (!finished || !self || self->_move != move) return;
        self->__addViewController(target);
        // Recorded just before the entrance; current is still the old page, since only
        // __finishMove_ changes it.
        self->_replacedViewController = self->currentViewController();
        self->_enteringViewController = target;
        // A target that is not a boarding page never calls leaving, so its move stays open until a
        // press from it finishes the move in takesPressFrom_.
        if (auto page = dynamic_cast<TBBoardingViewControllerProtocol*>(target.get()))
            page->animateOnScreenFromViewController(from, leaving);
    };
    if (auto page = dynamic_cast<TBBoardingViewControllerProtocol*>(current.get())) {
        // The entering step runs from the old page's exit completion; if the exit never calls it,
        // the target is not added for this move.
        page->animateOffScreenToViewController(target.get(), entering);
    } else {
        // With no current page, or one that is not a boarding page, the target enters at once.
        entering(true);
    }
}

void TBBoardingSetupViewController::__addViewController(const std::shared_ptr<pf::ViewController>& page) {
    if (!page) return;
    // The page fills the parent's bounds and follows its size. Added last, it lies above the
    // video, the dimming layer and any page still leaving.
    page->view()->setFrame(view()->bounds());
    page->view()->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    addChildViewController(page);
    view()->addSubview(page->view());
    page->didMoveToParentViewController(this);
}

void TBBoardingSetupViewController::__removeViewController(const std::shared_ptr<pf::ViewController>& page) {
    if (!page) return;
    // The steps mirror __addViewController in reverse: notify, take the view out, then leave the
    // parent.
    page->willMoveToParentViewController(nullptr);
    page->view()->removeFromSuperview();
    page->removeFromParentViewController();
}
