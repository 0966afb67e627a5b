/*
 * Runs the first step of pen setup: a touch on one of six stylus buttons selects it, and the
 * chosen pen type goes either straight to the pairing page or first through a Bluetooth check. The
 * check is a central manager kept in _bluetoothManager. Its state reports push either
 * TBEnableBluetoothViewController or TBPenPairingViewController, and when the pairing push's
 * transaction completes, any Enable Bluetooth page is taken out of the navigation stack. Cancel,
 * the recommended-styluses link and a host disconnect each set the preferred pen type to
 * TBPenTypeFinger before telling the TBPenSetupDelegate.
 */
#include "PenSetup/TBChoosePenViewController.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Connectivity/Host/TBHost.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/Driver/TBPen.h"
#include "Pen/SDK/TBSDKPen.h"
#include "PenSetup/TBPenPairingViewController.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/LayoutConstraint.h"

namespace {

using pf::LayoutAttribute;
using pf::LayoutConstraint;

// These equal the strings that the two classes' className() return.
constexpr const char* kChooserLayout = "TBChoosePenViewController";
constexpr const char* kEnableBluetoothLayout = "TBEnableBluetoothViewController";

// Places a view by its size and by its centre and top against the root view.
void placeChoosePenView(pf::View& root, const std::shared_ptr<pf::View>& view, pf::Size size, double centerXOffset,
                        double top) {
    // The size is fixed, and the centre and top are tied to the root with multiplier 1. For
    // example, offset -170 and top 90 put the view's centre 170 points left of the root's centre
    // and its top 90 points below the root's top.
    auto self = root.sharedView();
    root.addSubview(view);
    root.addConstraints({LayoutConstraint::create(view, LayoutAttribute::Width, size.width),
                         LayoutConstraint::create(view, LayoutAttribute::Height, size.height),
                         LayoutConstraint::create(view, LayoutAttribute::CenterX, self, LayoutAttribute::CenterX, 1,
                                                  centerXOffset),
                         LayoutConstraint::create(view, LayoutAttribute::Top, self, LayoutAttribute::Top, 1, top)});
}

// The chooser's layout: a heading, the six stylus buttons in two rows of three, and the bordered
// link to the recommended styluses below them.
void buildChooser(pf::ViewController& owner) {
    // For any other controller type it returns before setView, so nothing is built and no outlet
    // is set.
    auto* chooser = dynamic_cast<TBChoosePenViewController*>(&owner);
    if (!chooser) return;
    // The root is 540 x 576 points, and every view below is placed against it by constraints.
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {540, 576}});
    root->setBackgroundColor(pf::Color::whiteColor());
    owner.setView(root);

    auto heading = std::make_shared<pf::Label>();
    heading->setText(TBLocalizedString("choosePen/heading", "heading of the stylus chooser"));
    heading->setFont(pf::Font::systemFont(20));
    heading->setTextAlignment(pf::TextAlignment::Center);
    placeChoosePenView(*root, heading, {460, 30}, 0, 28);
    chooser->setTitleLabel(heading);

    // The buttons send their actions to the chooser itself, under the names its constructor
    // registered.
    auto target = chooser->sharedAs<pf::Object>();
    constexpr pf::Size kButton{150, 120};
    constexpr double kGap = 20;
    // Two rows of three, in reading order.
    auto stylusButton = [&](const char* title, int index) {
        auto button = pf::Button::create(pf::Button::Type::Custom);
        button->setTitle(std::string(title), pf::ControlStateNormal);
        button->setTitleColor(pf::Color::darkGrayColor(), pf::ControlStateNormal);
        button->setTitleColor(pf::Color::whiteColor(), pf::ControlStateSelected);
        button->setBackgroundColor(pf::Color::white(0.93));
        button->addTarget(target, "touchStylusButton:", pf::ControlEventTouchUpInside);
        // index % 3 gives columns 0..2, shifted to -1..1 so the middle column sits on the root's
        // centre, and index / 3 gives row 0 or 1. For index 4 (JaJa): column 0, row 1, so offset 0
        // and top 90 + 1 × (120 + 20) = 230. For index 2 (Wacom): offset 1 × (150 + 20) = 170, top
        // 90.
        const double column = index % 3 - 1;
        const double row = index / 3;
        placeChoosePenView(*root, button, kButton, column * (kButton.width + kGap), 90 + row * (kButton.height + kGap));
        return button;
    };
    // The index fixes each button's cell: Apple, Adonit and Wacom on the top row, FiftyThree, JaJa
    // and Pogo below. The outlets hold the buttons weakly.
    chooser->setAppleButton(stylusButton("Apple Pencil", 0));
    chooser->setAdonitButton(stylusButton("Adonit", 1));
    chooser->setWacomButton(stylusButton("Wacom", 2));
    chooser->setFiftyThreeButton(stylusButton("FiftyThree", 3));
    chooser->setHexButton(stylusButton("JaJa", 4));
    chooser->setPogoButton(stylusButton("Pogo", 5));

    auto learnMore = pf::Button::create(pf::Button::Type::System);
    learnMore->setTitle(TBLocalizedString("choosePen/recommendedStyluses", "link to the recommended styluses"),
                        pf::ControlStateNormal);
    learnMore->addTarget(target, "touchLearnMore:", pf::ControlEventTouchUpInside);
    // Top 390 leaves 40 points under the second row, which ends at 230 + 120 = 350.
    placeChoosePenView(*root, learnMore, {280, 40}, 0, 390);
    chooser->setRaccomandedStylusesButton(learnMore);
}

// The Enable Bluetooth page's layout: its explanation, centred.
void buildEnableBluetooth(pf::ViewController& owner) {
    auto* page = dynamic_cast<TBEnableBluetoothViewController*>(&owner);
    if (!page) return;
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {540, 576}});
    root->setBackgroundColor(pf::Color::whiteColor());
    owner.setView(root);

    auto heading = std::make_shared<pf::Label>();
    heading->setText(TBLocalizedString("enableBluetooth/heading", "heading of the Enable Bluetooth page"));
    heading->setFont(pf::Font::boldSystemFont(22));
    heading->setTextAlignment(pf::TextAlignment::Center);
    // The heading gets no outlet; only the explanation label is handed to the page.
    placeChoosePenView(*root, heading, {460, 30}, 0, 150);

    auto explanation = std::make_shared<pf::Label>();
    explanation->setText(TBLocalizedString("enableBluetooth/explanation", "why Bluetooth must be on"));
    explanation->setNumberOfLines(0);
    explanation->setTextAlignment(pf::TextAlignment::Center);
    explanation->setTextColor(pf::Color::darkGrayColor());
    placeChoosePenView(*root, explanation, {400, 90}, 0, 200);
    page->setExplanationLabel(explanation);
}

// Both pages' loadView call this, so whichever page loads first registers both layouts. Later
// calls leave the existing registrations as they are.
void registerLayouts() {
    if (!pf::InterfaceLayouts::hasLayout(kChooserLayout)) pf::InterfaceLayouts::registerLayout(kChooserLayout, buildChooser);
    if (!pf::InterfaceLayouts::hasLayout(kEnableBluetoothLayout))
        pf::InterfaceLayouts::registerLayout(kEnableBluetoothLayout, buildEnableBluetooth);
}

// This system never asks the platform to show its own Bluetooth alert: the pages explain it.
std::shared_ptr<pf::CentralManager> makeCentralManager(const std::shared_ptr<pf::CentralManagerDelegate>& delegate) {
    // Each call makes a fresh manager that reports to the given delegate. Callers keep it in their
    // _bluetoothManager field, and replacing that field is how an earlier check is given up.
    return pf::CentralManager::create(delegate, nullptr, {.showPowerAlert = false});
}

}  // namespace

// ---- TBEnableBluetoothViewController ----

TBEnableBluetoothViewController::TBEnableBluetoothViewController() = default;

// Registration comes before the base call, so the layout for this className() exists when the view
// is loaded.
void TBEnableBluetoothViewController::loadView() {
    registerLayouts();
    pf::ViewController::loadView();
}

void TBEnableBluetoothViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    setTitle("Enable Bluetooth");
}

void TBEnableBluetoothViewController::viewWillAppear(bool animated) {
    pf::ViewController::viewWillAppear(animated);
    // Each appearance replaces the previous appearance's manager in _bluetoothManager.
    _bluetoothManager = makeCentralManager(sharedAs<TBEnableBluetoothViewController>());
}

void TBEnableBluetoothViewController::centralManagerDidUpdateState(pf::CentralManager& central) {
    // Only a PoweredOn report matters and every other state is ignored. Unlike the chooser, it
    // does not check which manager reported. Without a delegate set, even PoweredOn reports
    // nothing.
    if (central.state() != pf::ManagerState::PoweredOn) return;
    if (auto d = delegate()) d->enableBluethoothViewControlDidEnable(*this);
}

// ---- TBChoosePenViewController ----

std::string TBChoosePenViewController::recommendedStylusesURL() { return TBPenMakerSupportURL(kRecommendedStylusesPath); }

TBChoosePenViewController::TBChoosePenViewController() {
    // The action names match what the layout's buttons and the Cancel bar item send. The lambdas
    // capture this, so each is registered on the page it calls into.
    registerAction("touchStylusButton:", [this](pf::Object* sender) { touchStylusButton(sender); });
    registerAction("touchLearnMore:", [this](pf::Object* sender) { touchLearnMore(sender); });
    registerAction("__cancel", [this](pf::Object*) { cancel_(); });
    // Removed with the page (the scoped observer), so `this` never outlives it.
    auto& center = pf::NotificationCenter::defaultCenter();
    _disconnectObservation = pf::ScopedObserver(
        center, center.addObserver(TBHostDidDisconnectNotification, nullptr, [this](const pf::Notification&) {
            hostDidDisconnect();
        }));
}

TBChoosePenViewController::~TBChoosePenViewController() = default;

// Registration comes before the base call, so the layout for this className() is in place when the
// view is loaded.
void TBChoosePenViewController::loadView() {
    registerLayouts();
    pf::ViewController::loadView();
}

void TBChoosePenViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    // The Cancel item sends "__cancel" to this page, which is the action the constructor
    // registered for cancel_().
    navigationItem().leftBarButtonItem = std::make_shared<pf::BarButtonItem>(
        pf::BarButtonItem::SystemItem::Cancel, sharedAs<pf::Object>(), "__cancel");

    _selectedButtonColor = selectedStylusButtonColor();
    // A missing outlet is skipped, so a layout that lacks some buttons still loads.
    for (const auto& button : {appleButton(), adonitButton(), wacomButton(), fiftyThreeButton(), hexButton(), pogoButton()})
        if (button) button->layer()->setCornerRadius(kStylusButtonCornerRadius);
    if (auto learnMore = raccomandedStylusesButton()) {
        learnMore->layer()->setBorderWidth(1);
        // The border takes the title's colour so it matches the link text.
        learnMore->layer()->setBorderColor(learnMore->currentTitleColor());
        learnMore->layer()->setCornerRadius(kLearnMoreCornerRadius);
    }
    // buildChooser gives all six buttons the same background, so the Wacom button's colour stands
    // for all of them. touchStylusButton and viewWillAppear restore it on deselection. Without a
    // Wacom button, _buttonColor keeps its default.
    if (auto wacom = wacomButton()) _buttonColor = wacom->backgroundColor();

    setTitle(TBLocalizedString("sidebar/stylusSelectTitle", "title of the stylus chooser"));
    // What the next page's back button shows; it only goes back.
    navigationItem().backBarButtonItem = std::make_shared<pf::BarButtonItem>(
        TBLocalizedString("sidebar/stylusSelectBack", "back button to the stylus chooser"),
        pf::BarButtonItem::Style::Plain, nullptr, "");
}

void TBChoosePenViewController::viewWillAppear(bool animated) {
    pf::ViewController::viewWillAppear(animated);
    // Removes the highlight from the stylus chosen earlier, for example when the user returns from
    // the pairing or Enable Bluetooth page.
    if (_currentlySelected) {
        _currentlySelected->setBackgroundColor(_buttonColor);
        _currentlySelected->setSelected(false);
    }
    _currentlySelected.reset();
    // Nothing is chosen now: the last check's radio reports have nothing to move on to.
    _bluetoothManager.reset();
}

int64_t TBChoosePenViewController::selectedPenType() const {
    // This order puts the JaJa (hexButton) before FiftyThree, unlike the layout. touchStylusButton
    // selects one button at a time, so normally only one entry matches. With nothing selected, or
    // every outlet gone, the result is TBPenTypeFinger.
    const std::pair<std::shared_ptr<pf::Button>, int64_t> order[] = {
        {appleButton(), TBPenTypeApplePencil}, {adonitButton(), TBPenTypeAdonit},
        {wacomButton(), TBPenTypeWacom},       {hexButton(), TBPenTypeJaJa},
        {fiftyThreeButton(), TBPenTypeFiftyThree}, {pogoButton(), TBPenTypePogo},
    };
    for (const auto& [button, type] : order)
        if (button && button->isSelected()) return type;
    return TBPenTypeFinger;
}

void TBChoosePenViewController::touchStylusButton(pf::Object* sender) {
    if (_currentlySelected) {
        _currentlySelected->setBackgroundColor(_buttonColor);
        _currentlySelected->setSelected(false);
    }
    // A sender that is not a button still clears the old selection. _currentlySelected then
    // becomes null, selectedPenType() gives TBPenTypeFinger, and the Bluetooth check runs.
    auto* touched = dynamic_cast<pf::Button*>(sender);
    auto button = touched ? touched->sharedAs<pf::Button>() : nullptr;
    if (button) {
        button->setBackgroundColor(_selectedButtonColor);
        button->setSelected(true);
    }
    // Touching Pogo, for example: the old button gets _buttonColor back, Pogo gets
    // _selectedButtonColor, selectedPenType() gives TBPenTypePogo, and a Bluetooth check starts.
    // Touching the JaJa goes straight to pairing.
    _currentlySelected = button;
    // The JaJa talks to the tablet through the screen, not over Bluetooth.
    if (selectedPenType() == TBPenTypeJaJa)
        showPairing_();
    else
        checkForBluetooth_();
}

void TBChoosePenViewController::checkForBluetooth_() {
    // The answer comes back through centralManagerDidUpdateState. Replacing the field makes any
    // earlier manager's later reports fail the identity check there.
    _bluetoothManager = makeCentralManager(sharedAs<TBChoosePenViewController>());
}

void TBChoosePenViewController::centralManagerDidUpdateState(pf::CentralManager& central) {
    // Reports from any manager but the current one are dropped, including every report after
    // viewWillAppear cleared the field.
    if (&central != _bluetoothManager.get()) return;  // a check given up
    // PoweredOn moves straight to pairing, and any other state shows the Enable Bluetooth page.
    // The manager stays current meanwhile, so a later PoweredOn while that page is up still pushes
    // pairing.
    if (central.state() == pf::ManagerState::PoweredOn)
        showPairing_();
    else
        showEnableBluetooth_();
}

// Called when an Enable Bluetooth page reports the radio on; it follows the same path as a
// PoweredOn report.
void TBChoosePenViewController::enableBluethoothViewControlDidEnable(TBEnableBluetoothViewController&) { showPairing_(); }

void TBChoosePenViewController::showEnableBluetooth_() {
    auto* navigation = navigationController();
    // Without a navigation controller there is nothing to push onto, and nothing else happens.
    if (!navigation) return;
    // The radio going from one state but on to another keeps the page shown: a second one would
    // take a second back (or Escape) to leave, and stay behind the pairing step.
    if (dynamic_cast<TBEnableBluetoothViewController*>(navigation->topViewController())) return;
    navigation->pushViewController(std::make_shared<TBEnableBluetoothViewController>(), true);
}

void TBChoosePenViewController::showPairing_() {
    // The pairing page gets the chooser's services and the pen type chosen now. _delegate is
    // locked here, so a delegate that is already gone is passed as null.
    auto pairing = std::make_shared<TBPenPairingViewController>();
    pairing->setPreferenceService(_preferenceService);
    pairing->setDelegate(_delegate.lock());
    pairing->setEventInputManager(_eventInputManager);
    pairing->setChosenPenType(selectedPenType());

    std::weak_ptr<TBChoosePenViewController> weak = sharedAs<TBChoosePenViewController>();
    // The push runs inside a transaction whose completion removes the Enable Bluetooth page, so
    // that page is dropped only after the pairing push and back from pairing returns to the
    // chooser. The block holds the chooser weakly, so a chooser that is gone by then is skipped.
    // With no navigation controller, the transaction commits with nothing in it and the removal
    // returns at once.
    pf::Transaction::begin();
    pf::Transaction::setCompletionBlock([weak] {
        if (auto self = weak.lock()) self->removeEnableBluetoothViewController_();
    });
    if (auto* navigation = navigationController()) navigation->pushViewController(pairing, true);
    pf::Transaction::commit();
}

void TBChoosePenViewController::removeEnableBluetoothViewController_() {
    auto* navigation = navigationController();
    if (!navigation) return;
    auto pages = navigation->viewControllers();
    // Only the first Enable Bluetooth page in the stack is removed. showEnableBluetooth_ pushes
    // one only when none is on top.
    auto enable = std::find_if(pages.begin(), pages.end(), [](const std::shared_ptr<pf::ViewController>& page) {
        return dynamic_cast<TBEnableBluetoothViewController*>(page.get()) != nullptr;
    });
    if (enable == pages.end()) return;
    pages.erase(enable);
    // No animation is needed, because the removed page lies under the pairing page and nothing
    // visible changes.
    navigation->setViewControllers(std::move(pages), false);
}

void TBChoosePenViewController::touchLearnMore(pf::Object*) {
    // Following the link ends setup the way Cancel does: the preferred pen type goes back to
    // TBPenTypeFinger before the delegate is told.
    if (_preferenceService) _preferenceService->setPreferredPenType(TBPenTypeFinger);
    if (auto d = _delegate.lock()) d->penSetupDidTouchLink(*this, recommendedStylusesURL());
}

void TBChoosePenViewController::cancel_() {
    // A missing preference service or delegate skips only its own step; the other step still runs.
    if (_preferenceService) _preferenceService->setPreferredPenType(TBPenTypeFinger);
    if (auto d = _delegate.lock()) d->penSetupDidCancel(*this);
}

void TBChoosePenViewController::hostDidDisconnect() {
    // isViewLoaded is checked first, so view() is read only once the view exists. A loaded view
    // that has no superview does not cancel.
    if (isViewLoaded() && view()->superview()) cancel_();
}
