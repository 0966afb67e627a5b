/*
 * Builds the pen-pairing step and the two Apple Pencil panels that can cover it, each from a
 * layout registered on its first loadView. The pairing page asks the master pen for the pen of the
 * chosen type and hosts that pen's pairing control as a child controller in a placeholder. It
 * moves the status line, support link, handedness control and Done button through the
 * willStartPairing_, didPair_, didCancel_ and didFail_ steps. The preferred pen type is reset to
 * TBPenTypeFinger when the view loads and set to the chosen type only when pairing starts. Done
 * stores the handedness, tracks the paired pen and reports the finish to the TBPenSetupDelegate.
 */
#include "PenSetup/TBPenPairingViewController.h"

#include <vector>

#include "Analytics/TBAnalyticsClient.h"
#include "Connectivity/Host/TBHost.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Pen/Master/TBMasterPen.h"
#include "Pen/SDK/TBSDKPen.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "SharedUI/TBAppearance.h"

namespace {

using pf::LayoutAttribute;
using pf::LayoutConstraint;

constexpr const char* kPairingLayout = "TBPenPairingViewController";
constexpr const char* kPairedLayout = "TBApplePencilPairedViewController";
constexpr const char* kUnsupportedLayout = "TBApplePencilUnsupportedViewController";
// These are the same 540 x 576 points as the chooser's pages, shared by all three layouts here.
constexpr pf::Size kPageSize{540, 576};

// By default the label is centred and one line tall; callers pass 3 or 0 lines for text that
// wraps.
std::shared_ptr<pf::Label> makeLabel(const std::string& text, const pf::Font& font, const pf::Color& color,
                                     pf::TextAlignment alignment = pf::TextAlignment::Center, int lines = 1) {
    auto label = std::make_shared<pf::Label>();
    label->setText(text);
    label->setFont(font);
    label->setTextColor(color);
    label->setTextAlignment(alignment);
    label->setNumberOfLines(lines);
    return label;
}

// Sizes a view and ties its centre and top to its container.
void placePairingView(pf::View& container, const std::shared_ptr<pf::View>& view, pf::Size size, double centerXOffset,
                      double top) {
    // Works the same way as the chooser's helper. For example, size {280, 36}, offset 0 and top
    // 420 give a 280 x 36 view centred on the container, 420 points below its top.
    auto self = container.sharedView();
    container.addSubview(view);
    container.addConstraints({LayoutConstraint::create(view, LayoutAttribute::Width, size.width),
                              LayoutConstraint::create(view, LayoutAttribute::Height, size.height),
                              LayoutConstraint::create(view, LayoutAttribute::CenterX, self, LayoutAttribute::CenterX,
                                                       1, centerXOffset),
                              LayoutConstraint::create(view, LayoutAttribute::Top, self, LayoutAttribute::Top, 1, top)});
}

// One numbered instruction step: the number in a circle and its text beside it.
std::shared_ptr<pf::View> makeStep(const std::string& number, const std::string& text,
                                   std::shared_ptr<pf::Label>* numberLabel = nullptr) {
    // Frames place the parts. The 32-point badge sits at y 19, which is (70 − 32) / 2, so it is
    // vertically centred, and a corner radius of 16 makes it a circle. The text starts at x 44, 12
    // points after the badge, and fills the remaining 176 of the 220 points. When numberLabel is
    // given, it receives the badge so the caller can hide it later.
    auto step = std::make_shared<pf::View>(pf::Rect{{0, 0}, {220, 70}});
    auto badge = makeLabel(number, pf::Font::boldSystemFont(17), pf::Color::whiteColor());
    badge->setFrame({{0, 19}, {32, 32}});
    badge->setBackgroundColor(TBChoosePenViewController::selectedStylusButtonColor());
    badge->layer()->setCornerRadius(16);
    step->addSubview(badge);
    auto label = makeLabel(text, pf::Font::systemFont(15), pf::Color::darkGrayColor(), pf::TextAlignment::Left, 3);
    label->setFrame({{44, 0}, {176, 70}});
    step->addSubview(label);
    if (numberLabel) *numberLabel = badge;
    return step;
}

// The pairing page: two numbered steps, the pairing control's place, the status line, the
// handedness choice, the support link and the pen's warning.
void buildPairing(pf::ViewController& owner) {
    auto* page = dynamic_cast<TBPenPairingViewController*>(&owner);
    if (!page) return;
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, kPageSize});
    root->setBackgroundColor(pf::Color::whiteColor());
    owner.setView(root);

    auto steps = std::make_shared<pf::View>();
    placePairingView(*root, steps, {480, 70}, 0, 24);
    auto stepOne = makeStep("1", TBLocalizedString("penPairing/stepOne", "first step: switch the pen on"));
    std::shared_ptr<pf::Label> stepTwoNumber;
    auto stepTwo = makeStep("2", TBLocalizedString("penPairing/stepTwo", "second step: hold the button"), &stepTwoNumber);
    steps->addSubview(stepOne);
    steps->addSubview(stepTwo);
    // Only left and top are constrained, so the steps keep their 220-point frames. Step one starts
    // at 10 and step two at 10 + 220 + 30 = 260, ending at 480, the container's width. viewDidLoad
    // removes step one for a pen without an on button and re-anchors step two.
    steps->addConstraints({
        LayoutConstraint::create(stepOne, LayoutAttribute::Left, steps, LayoutAttribute::Left, 1, 10),
        LayoutConstraint::create(stepOne, LayoutAttribute::Top, steps, LayoutAttribute::Top),
        LayoutConstraint::create(stepTwo, LayoutAttribute::Left, stepOne, LayoutAttribute::Right, 1, 30),
        LayoutConstraint::create(stepTwo, LayoutAttribute::Top, steps, LayoutAttribute::Top),
    });
    page->setStepsContainerView(steps);
    page->setStepOneContainerView(stepOne);
    page->setStepTwoContainerView(stepTwo);
    // Only step two's number is kept as an outlet, so it can be hidden when step one goes.
    page->setStepTwoLabel(stepTwoNumber);

    auto placeholder = std::make_shared<pf::View>();
    // A 200 x 200 slot running from top 110 to 310. The pen's pairing control is added into it and
    // centred by viewDidLayoutSubviews.
    placePairingView(*root, placeholder, {200, 200}, 0, 110);
    page->setPairingPlaceholderView(placeholder);

    // The text starts empty; setupUnpairedState_ and the pairing steps fill it in.
    auto connection = makeLabel("", pf::Font::systemFont(18), pf::Color::blackColor());
    placePairingView(*root, connection, {460, 28}, 0, 325);
    page->setConnectionLabel(connection);

    auto handedness = std::make_shared<pf::SegmentedControl>(
        std::vector<std::string>{TBLocalizedString("penPairing/leftHanded", "handedness segment: left"),
                                 TBLocalizedString("penPairing/rightHanded", "handedness segment: right")});
    // Index 1 is the right-handed segment, so done_ records right-handed unless the user picks
    // left.
    handedness->setSelectedSegmentIndex(1);
    placePairingView(*root, handedness, {280, 32}, 0, 370);
    page->setHandednessSegmentedControl(handedness);

    auto support = pf::Button::create(pf::Button::Type::System);
    support->setTitle(TBLocalizedString("penPairing/stylusSupport", "link to the stylus maker's support"),
                      pf::ControlStateNormal);
    support->addTarget(page->sharedAs<pf::Object>(), "stylusSupportAction:", pf::ControlEventTouchUpInside);
    placePairingView(*root, support, {280, 36}, 0, 420);
    page->setStylusSupportButton(support);

    // The label starts empty, and viewDidLoad hides it unless the chosen pen has a warning
    // message. Its bottom, 470 + 54 = 524, stays inside the 576-point page.
    auto warning = makeLabel("", pf::Font::systemFont(14), TBAppearance::defaultRedColor(), pf::TextAlignment::Center, 3);
    placePairingView(*root, warning, {440, 54}, 0, 470);
    page->setWarningMessageLabel(warning);
}

// This builder has no type check; it sets no outlets, so any controller can take this layout.
void buildPaired(pf::ViewController& owner) {
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, kPageSize});
    root->setBackgroundColor(TBApplePencilPairedViewController::panelColor());
    owner.setView(root);
    placePairingView(*root,
                     makeLabel(TBLocalizedString("applePencilPaired/title", "title of the paired pencil panel"),
                               pf::Font::boldSystemFont(24), pf::Color::blackColor()),
                     {460, 32}, 0, 90);
    placePairingView(*root,
                     makeLabel(TBLocalizedString("applePencilPaired/message", "text of the paired pencil panel"),
                               pf::Font::systemFont(16), pf::Color::darkGrayColor(), pf::TextAlignment::Center, 0),
                     {420, 80}, 0, 140);
}

// The guard is needed because this builder hands the title and button to the panel's outlets.
void buildUnsupported(pf::ViewController& owner) {
    auto* panel = dynamic_cast<TBApplePencilUnsupportedViewController*>(&owner);
    if (!panel) return;
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, kPageSize});
    root->setBackgroundColor(pf::Color::whiteColor());
    owner.setView(root);
    auto title = makeLabel(TBLocalizedString("applePencilUnsupported/title", "title of the unsupported pencil panel"),
                           pf::Font::boldSystemFont(24), pf::Color::blackColor());
    placePairingView(*root, title, {460, 32}, 0, 90);
    panel->setTitleLabel(title);
    placePairingView(*root,
                     makeLabel(TBLocalizedString("applePencilUnsupported/message", "why the pencil cannot be used"),
                               pf::Font::systemFont(16), pf::Color::darkGrayColor(), pf::TextAlignment::Center, 0),
                     {420, 80}, 0, 140);
    auto learnMore = pf::Button::create(pf::Button::Type::System);
    learnMore->setTitle(TBLocalizedString("applePencilUnsupported/learnMore", "link to the pairing problems page"),
                        pf::ControlStateNormal);
    learnMore->addTarget(panel->sharedAs<pf::Object>(), "learnMoreAction:", pf::ControlEventTouchUpInside);
    placePairingView(*root, learnMore, {220, 40}, 0, 250);
    panel->setLearnMoreButton(learnMore);
}

// The first builder registered for a name stays; later calls with the same name do nothing.
void registerLayout(const char* name, pf::InterfaceLayouts::Builder builder) {
    if (!pf::InterfaceLayouts::hasLayout(name)) pf::InterfaceLayouts::registerLayout(name, std::move(builder));
}

}  // namespace

// ---- Apple Pencil panels ----

void TBApplePencilPairedViewController::loadView() {
    registerLayout(kPairedLayout, buildPaired);
    pf::ViewController::loadView();
}

std::string TBApplePencilUnsupportedViewController::pairingErrorURL() { return TBPenMakerSupportURL(kPairingErrorPath); }

TBApplePencilUnsupportedViewController::TBApplePencilUnsupportedViewController() {
    registerAction("learnMoreAction:", [this](pf::Object* sender) { learnMoreAction(sender); });
}

void TBApplePencilUnsupportedViewController::loadView() {
    registerLayout(kUnsupportedLayout, buildUnsupported);
    pf::ViewController::loadView();
}

void TBApplePencilUnsupportedViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    // With VellumixMini, the title the layout set is replaced by a different localized string.
    if (TBAppearance::VellumixMini()) {
        if (auto title = titleLabel()) title->setText(TBLocalizedString("pencilUnsupported/title", "title of the panel"));
    }
    if (auto button = learnMoreButton()) {
        button->layer()->setBorderWidth(1);
        // The border follows the button's tint colour, matching the link text.
        button->layer()->setBorderColor(button->tintColor());
        button->layer()->setCornerRadius(kLearnMoreCornerRadius);
    }
}

void TBApplePencilUnsupportedViewController::learnMoreAction(pf::Object*) {
    // The address is built when the delay fires, not when the button is touched.
    pf::mainRunLoop().postAfter(kOpenDelay, [] { pf::openURL(pairingErrorURL()); });
}

// ---- TBPenPairingViewController ----

TBPenPairingViewController::TBPenPairingViewController() {
    // These are the names sent by the layout's support button and by the Done bar item built in
    // viewDidLoad.
    registerAction("stylusSupportAction:", [this](pf::Object* sender) { stylusSupportAction(sender); });
    registerAction("__done", [this](pf::Object*) { done_(); });
    // The page stays with the workspace while no desktop is linked, but what its pairing attempt
    // shows over everything must not stay over the discovery screen. Removed with the page (the
    // scoped observer), so `this` never outlives it.
    auto& center = pf::NotificationCenter::defaultCenter();
    _disconnectObservation = pf::ScopedObserver(
        center, center.addObserver(TBHostDidDisconnectNotification, nullptr, [this](const pf::Notification&) {
            // Only a control of type TBPairingButtonViewController can have its attempt ended. Any
            // other pairing control, or no control at all, is left as it is.
            if (auto button = std::dynamic_pointer_cast<TBPairingButtonViewController>(_pairingButtonViewController))
                button->endPairingAttempt();
        }));
}

void TBPenPairingViewController::loadView() {
    registerLayout(kPairingLayout, buildPairing);
    pf::ViewController::loadView();
}

std::shared_ptr<TBMasterPen> TBPenPairingViewController::masterPen_() const {
    // Returns null without an input manager; every caller then skips its pen-dependent steps.
    return _eventInputManager ? _eventInputManager->masterPen() : nullptr;
}

void TBPenPairingViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    setTitle(TBLocalizedString("sidebar/stylusConnectInfo", "title of the pen pairing step"));
    if (_preferenceService) {
        // Until pairing starts, the stored choice is no pen: willStartPairing_ later sets the
        // chosen type and didPair_ the model. Leaving before that keeps TBPenTypeFinger.
        _preferenceService->setPreferredPenType(TBPenTypeFinger);
        _preferenceService->setPreferredPenModel(std::nullopt);
    }

    auto master = masterPen_();
    // This is the pen of the type chosen on the previous page. It is null when the master pen has
    // none for that type, and then no warning, pairing control or step change follows.
    auto pen = master ? master->penForType(_chosenPenType) : nullptr;
    TBLog(TB_FUNC, "pen: %s pen.connectionState:%d", pen ? pen->className() : "(null)",
          pen ? static_cast<int>(pen->connectionState()) : 0);

    if (auto warning = warningMessageLabel()) {
        warning->setAlpha(0);
        if (pen && !pen->warningMessage().empty()) {
            warning->setText(pen->warningMessage());
            warning->setAlpha(1);
        }
    }

    const uint64_t style = TBAppearance::VellumixMini() ? TBPairingUIStylePhone : TBPairingUIStyleRegular;
    // The pen supplies its own pairing control in the style for the current appearance. Only a
    // TBPairingButtonViewController gets this page as its delegate.
    _pairingButtonViewController = pen ? pen->pairingViewControllerWithStyle(style) : nullptr;
    if (_pairingButtonViewController) {
        if (auto button = std::dynamic_pointer_cast<TBPairingButtonViewController>(_pairingButtonViewController))
            button->setDelegate(sharedAs<TBPenPairingViewController>());
        // addChildViewController comes before didMoveToParentViewController. Without a
        // placeholder, the child is still added but its view is not shown.
        addChildViewController(_pairingButtonViewController);
        _pairingButtonViewController->didMoveToParentViewController(this);
        if (auto placeholder = pairingPlaceholderView()) placeholder->addSubview(_pairingButtonViewController->view());
    }

    // The handedness choice stays invisible until didPair_ fades it in.
    if (auto handedness = handednessSegmentedControl()) handedness->setAlpha(0);

    auto done = std::make_shared<pf::BarButtonItem>(pf::BarButtonItem::SystemItem::Done, sharedAs<pf::Object>(), "__done");
    // Done stays disabled until didPair_ enables it.
    done->setEnabled(false);
    navigationItem().rightBarButtonItem = done;

    setupUnpairedState_();

    // A pen without an on button skips step one. Step one is removed, step two is pinned to the
    // container's left edge at 0, and its number is hidden so the one remaining step shows no "2".
    if (pen && !pen->hasOnButton()) {
        auto steps = stepsContainerView();
        auto stepTwo = stepTwoContainerView();
        if (auto stepOne = stepOneContainerView()) stepOne->removeFromSuperview();
        if (steps && stepTwo)
            steps->addConstraint(
                LayoutConstraint::create(stepTwo, LayoutAttribute::Left, steps, LayoutAttribute::Left, 1, 0));
        if (auto label = stepTwoLabel()) label->setHidden(true);
    }

    // Asks for a layout pass now that the step views have changed.
    view()->setNeedsLayout();

    if (_chosenPenType == TBPenTypeApplePencil) {
        setTitle(TBLocalizedString("sidebar/applePencil", "title of the pairing step for the pencil"));
        // On a supported device there is nothing to pair, so the start and pair steps run at once
        // with no control. The preferred type becomes the pencil and Done is enabled.
        if (TBCorvaPencil::supportedDevice()) {
            // Nothing to pair: the pencil counts as paired at once.
            willStartPairing_(nullptr);
            didPair_(nullptr);
            _applePencilVC = std::make_shared<TBApplePencilPairedViewController>();
        } else {
            _applePencilVC = std::make_shared<TBApplePencilUnsupportedViewController>();
        }
        // The panel covers the whole page and resizes with it, hiding the steps beneath. It is
        // added only as a subview, not as a child controller.
        const auto& panel = _applePencilVC->view();
        panel->setFrame(view()->bounds());
        panel->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
        view()->addSubview(panel);
    }
}

void TBPenPairingViewController::viewDidLayoutSubviews() {
    pf::ViewController::viewDidLayoutSubviews();
    auto placeholder = pairingPlaceholderView();
    // There is nothing to centre until the placeholder and the control's loaded view both exist.
    if (!placeholder || !_pairingButtonViewController || !_pairingButtonViewController->isViewLoaded()) return;
    const pf::Rect b = placeholder->bounds();
    // Centres the control in the placeholder's own coordinates; with the 200 x 200 slot, the
    // centre is (100, 100).
    _pairingButtonViewController->view()->setCenter({b.size.width / 2, b.size.height / 2});
}

void TBPenPairingViewController::setupUnpairedState_() {
    auto master = masterPen_();
    // The text follows the master pen's preferred type, not _chosenPenType: a Pogo gets the
    // waiting text and every other pen gets the press-the-tip text.
    const bool pogo = master && master->preferredPenType() == TBPenTypePogo;
    if (auto label = connectionLabel())
        label->setText(pogo ? TBLocalizedString("sidebar/stylusWaiting", "status while the pen is awaited")
                            : TBLocalizedString("sidebar/pressTipHere", "status: press the pen's tip"));
}

void TBPenPairingViewController::willStartPairing_(TBPairingButtonViewController*) {
    auto master = masterPen_();
    // A FiftyThree keeps the status text it already has; every other pen shows the hold-down text.
    const bool fiftyThree = master && master->preferredPenType() == TBPenTypeFiftyThree;
    if (!fiftyThree) {
        if (auto label = connectionLabel())
            label->setText(TBLocalizedString("sidebar/stylusHoldDown", "status while the button is held"));
    }
    // The chosen type is stored when pairing starts, not when it ends. didCancel_ does not reset
    // it.
    if (_preferenceService) _preferenceService->setPreferredPenType(static_cast<uint64_t>(_chosenPenType));
}

void TBPenPairingViewController::didPair_(TBPairingButtonViewController*) {
    if (auto label = connectionLabel())
        label->setText(TBLocalizedString("sidebar/stylusConnected", "status once the pen is connected"));
    auto master = masterPen_();
    // The model and button count come from the master's preferred pen, not from the pen of
    // _chosenPenType. With no such pen, they stay unchanged.
    auto pen = master ? master->preferredPen() : nullptr;
    if (_preferenceService && pen) {
        _preferenceService->setPreferredPenModel(pen->name());
        _preferenceService->setNumPenButtons(pen->numberOfButtons());
    }
    auto support = stylusSupportButton();
    auto warning = warningMessageLabel();
    auto handedness = handednessSegmentedControl();
    // Fades out the support link and warning and fades in the handedness choice. The views are
    // read before the animation, and any missing one is skipped.
    pf::Animation::animate(kFadeDuration, [&] {
        if (support) support->setAlpha(0);
        if (warning) warning->setAlpha(0);
        if (handedness) handedness->setAlpha(1);
    });
    if (auto done = doneButton()) done->setEnabled(true);
}

// Returns to the waiting text; the preferred type set at the start stays.
void TBPenPairingViewController::didCancel_(TBPairingButtonViewController*) { setupUnpairedState_(); }

// Fades the support link in after a failed attempt, whatever its alpha was before.
void TBPenPairingViewController::didFail_(TBPairingButtonViewController*) {
    auto support = stylusSupportButton();
    pf::Animation::animate(kFadeDuration, [&] {
        if (support) support->setAlpha(1);
    });
}

void TBPenPairingViewController::stylusSupportAction(pf::Object*) {
    auto master = masterPen_();
    auto pen = master ? master->penForType(_chosenPenType) : nullptr;
    // A delegate hears of the link even without a pen, in which case the address is empty. The
    // preferred type is reset after the delegate is told.
    if (auto d = _delegate.lock()) d->penSetupDidTouchLink(*this, pen ? pen->supportUrl() : std::string());
    if (_preferenceService) _preferenceService->setPreferredPenType(TBPenTypeFinger);
}

void TBPenPairingViewController::done_() {
    auto master = masterPen_();
    auto pen = master ? master->preferredPen() : nullptr;
    auto control = handednessSegmentedControl();
    // Segment 0 means left; segment 1, no selection, or no control all give right.
    const uint64_t handedness = control && control->selectedSegmentIndex() == 0 ? TBHandednessLeft : TBHandednessRight;
    if (_preferenceService) _preferenceService->setHandedness(handedness);
    // A pen without a name or maker is still tracked, with empty texts for them.
    pf::Value properties = pf::Value::Dictionary{
        {"name", pen ? pen->name() : std::string()},
        {"company", pen ? pen->company() : std::string()},
        {"handedness", static_cast<int64_t>(handedness)},
    };
    // Only the analytics client at index 1 receives the event, and only when that entry is
    // non-null. The finish is reported after this either way.
    if (auto identified = TBAnalyticsClients()[1]) identified->trackEvent(kPairedPenEvent, properties);
    if (auto d = _delegate.lock()) d->penSetupDidFinish(*this);
}
