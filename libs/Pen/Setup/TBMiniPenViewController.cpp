/*
 * Settings screen for the preferred pen: a static grouped table with a drawing-mode control, the
 * pen's pairing, model, battery and status rows, and a remove-pen row. The layout builder
 * registered under the interface name creates the cells and hands them to the screen, which later
 * fills in their details. The control switches the master pen's input source between finger and
 * stylus, and the pen and remove sections appear or vanish to match. Observers on the pen and
 * master pen call penStateDidChange, which refreshes every row and the control. When the pen is
 * already connected at load, the pairing row is hidden by shifting index paths within the pen
 * section.
 */
#include "Pen/Setup/TBMiniPenViewController.h"

#include <cmath>
#include <cstdio>

#include "L10n/Foundation/TBL10n.h"
#include "Pen/Master/TBMasterPen.h"

namespace {

// One name serves as layout key, storyboard key and the table controller's interface name.
constexpr const char* kInterfaceName = "MiniPen";

std::shared_ptr<pf::TableViewCell> valueCell(const std::string& title) {
    // The Value1 style shows the title on the left and the detail, filled in later by setDetail,
    // on the right.
    auto cell = std::make_shared<pf::TableViewCell>(pf::TableViewCell::Style::Value1);
    cell->textLabel()->setText(title);
    return cell;
}

// The interface file: the drawing-mode control; the pen's pairing, model, battery and status
// rows; the remove-pen row.
void buildInterface(pf::ViewController& owner) {
    auto* screen = dynamic_cast<TBMiniPenViewController*>(&owner);
    // The layout applies only to this screen. Any other owner is left untouched.
    if (!screen) return;
    owner.setView(std::make_shared<pf::TableView>(pf::Rect{{0, 0}, pf::Screen::bounds().size},
                                                  pf::TableView::Style::Grouped));

    auto modeCell = std::make_shared<pf::TableViewCell>();
    auto control = std::make_shared<pf::SegmentedControl>(std::vector<std::string>{
        TBLocalizedString("miniPen/finger", "drawing mode segment: finger"),
        TBLocalizedString("miniPen/stylus", "drawing mode segment: stylus")});
    // The action name matches the one the constructor registers, which is how a segment change
    // reaches toggleDrawingMode.
    control->addTarget(screen->sharedAs<pf::Object>(), "toggleDrawingMode:", pf::ControlEventValueChanged);
    modeCell->setAccessoryView(control);
    modeCell->textLabel()->setText(TBLocalizedString("miniPen/drawingMode", "drawing mode row"));

    auto pairing = std::make_shared<pf::TableViewCell>(pf::TableViewCell::Style::Subtitle);
    auto model = valueCell(TBLocalizedString("miniPen/model", "pen model row"));
    auto battery = valueCell(TBLocalizedString("miniPen/battery", "pen battery row"));
    auto status = valueCell(TBLocalizedString("miniPen/status", "pen connection row"));
    auto remove = std::make_shared<pf::TableViewCell>();
    remove->textLabel()->setText(TBLocalizedString("miniPen/removePen", "row that removes the pen"));
    remove->textLabel()->setTextColor(pf::Color::redColor());

    // The pairing row is given a height of 88. The cells are also stored on the screen, because
    // the static table alone gives no handle to update their text later.
    screen->setStaticSections({{{modeCell}}, {{pairing, 88}, {model}, {battery}, {status}}, {{remove}}});
    screen->setDrawingModeControl(control);
    screen->setPairingCell(pairing);
    screen->setModelCell(model);
    screen->setBatteryCell(battery);
    screen->setStatusCell(status);
}

void setDetail(const std::shared_ptr<pf::TableViewCell>& cell, const std::string& text) {
    // Rows whose cell was never built are skipped.
    if (cell) cell->detailTextLabel()->setText(text);
}

}  // namespace

void TBMiniPenViewController::registerInterface() {
    // Each registration happens only when missing, so repeated calls leave existing ones in place.
    if (!pf::InterfaceLayouts::hasLayout(kInterfaceName)) pf::InterfaceLayouts::registerLayout(kInterfaceName, buildInterface);
    if (!pf::InterfaceLayouts::hasStoryboard(kInterfaceName)) {
        pf::InterfaceLayouts::registerStoryboard(kInterfaceName, kInterfaceName, [] {
            return std::static_pointer_cast<pf::ViewController>(std::make_shared<TBMiniPenViewController>());
        });
    }
}

TBMiniPenViewController::TBMiniPenViewController() : pf::TableViewController(kInterfaceName) {
    registerAction("toggleDrawingMode:", [this](pf::Object* sender) { toggleDrawingMode(sender); });
}

// Removing the observers here keeps the pens, which outlive the screen, from holding tokens for
// it.
TBMiniPenViewController::~TBMiniPenViewController() { stopObserving(); }

void TBMiniPenViewController::loadView() {
    // The layout is registered here too, so a screen made directly, without registerInterface, can
    // still build its table.
    if (!pf::InterfaceLayouts::hasLayout(kInterfaceName)) pf::InterfaceLayouts::registerLayout(kInterfaceName, buildInterface);
    pf::TableViewController::loadView();
}

std::shared_ptr<TBMasterPen> TBMiniPenViewController::masterPen() const {
    // Without an event input manager there is no master pen, and the input source below defaults
    // to finger.
    return _eventInputManager ? _eventInputManager->masterPen() : nullptr;
}

uint64_t TBMiniPenViewController::inputSource() const {
    auto master = masterPen();
    return master ? master->inputSource() : TBInputSourceFinger;
}

bool TBMiniPenViewController::penConnected() const {
    return _pen && _pen->connectionState() == TBPenConnectionStateConnected;
}

void TBMiniPenViewController::viewDidLoad() {
    pf::TableViewController::viewDidLoad();
    auto master = masterPen();
    _pen = master ? master->preferredPen() : nullptr;

    // Watchers hold the screen weakly: the pens outlive it.
    std::weak_ptr<TBMiniPenViewController> weak = sharedAs<TBMiniPenViewController>();
    auto watch = [weak](std::string_view key, const pf::Value&) {
        if (auto self = weak.lock()) self->observeValueForKeyPath(key);
    };
    if (_pen) {
        // The observed pen is kept apart from _pen, so stopObserving removes tokens from the same
        // object they were added to.
        _observedPen = _pen;
        for (const char* key : {"connectionState", "batteryLevel", "name"})
            _penTokens.push_back(_pen->addObserver(key, watch));
    }
    if (master) {
        _observedMasterPen = master;
        _masterPenToken = master->addObserver("inputSource", watch);
    }

    // The flag must be set before the reload below, so row counts and index mapping already leave
    // the pairing row out.
    _shouldHidePairingView = penConnected();
    auto pairing = _pen ? _pen->pairingViewControllerWithStyle(TBPairingUIStylePhone) : nullptr;
    // Only a pairing controller of the button kind is embedded. Otherwise the pairing row has no
    // accessory.
    if (auto button = std::dynamic_pointer_cast<TBPairingButtonViewController>(pairing)) {
        _pairingButtonViewController = button;
        button->setDelegate(sharedAs<TBMiniPenViewController>());
        addChildViewController(button);
        if (auto cell = pairingCell()) cell->setAccessoryView(button->view());
    }
    // The base filled the table before the pairing row's fate was known.
    if (auto table = tableView()) table->reloadData();
    // Fills the detail texts and the control from the current pen and input source.
    penStateDidChange();
}

void TBMiniPenViewController::stopObserving() {
    // The tokens are dropped even if no pen is held, so a second call finds nothing left to
    // remove.
    if (_observedPen)
        for (auto token : _penTokens) _observedPen->removeObserver(token);
    _penTokens.clear();
    _observedPen.reset();
    // A token of 0 means the master pen was never observed.
    if (_observedMasterPen && _masterPenToken) _observedMasterPen->removeObserver(_masterPenToken);
    _masterPenToken = 0;
    _observedMasterPen.reset();
}

size_t TBMiniPenViewController::numberOfSectionsInTableView(pf::TableView& tableView) {
    // In finger mode only the drawing-mode section shows. The pen and remove sections come from
    // the base count.
    if (inputSource() == TBInputSourceFinger) return 1;
    return pf::TableViewController::numberOfSectionsInTableView(tableView);
}

size_t TBMiniPenViewController::numberOfRowsInSection(pf::TableView& tableView, size_t section) {
    const size_t rows = pf::TableViewController::numberOfRowsInSection(tableView, section);
    // The rows > 0 guard keeps the unsigned count from wrapping below zero.
    if (section == kPenSection && _shouldHidePairingView && rows > 0) return rows - 1;
    return rows;
}

pf::IndexPath TBMiniPenViewController::staticIndexPath(const pf::IndexPath& indexPath) const {
    pf::IndexPath p = indexPath;
    // For example, with the pairing row hidden, visible row 0 of the pen section maps to static
    // row 1, the model row.
    if (p.section == kPenSection && _shouldHidePairingView) p.row += 1;
    return p;
}

std::shared_ptr<pf::TableViewCell> TBMiniPenViewController::cellForRowAtIndexPath(pf::TableView& tableView,
                                                                                  const pf::IndexPath& indexPath) {
    return pf::TableViewController::cellForRowAtIndexPath(tableView, staticIndexPath(indexPath));
}

double TBMiniPenViewController::heightForRowAtIndexPath(pf::TableView& tableView, const pf::IndexPath& indexPath) {
    return pf::TableViewController::heightForRowAtIndexPath(tableView, staticIndexPath(indexPath));
}

void TBMiniPenViewController::didSelectRowAtIndexPath(pf::TableView&, const pf::IndexPath& indexPath) {
    if (indexPath.section != kRemovePenSection) return;
    // The remove action goes to whatever target and action were set, with this screen as sender.
    // The screen then closes. Rows in other sections do nothing.
    pf::sendAction(_removePenTarget, _removePenAction, this);
    dismissViewControllerAnimated(true);
}

void TBMiniPenViewController::toggleDrawingMode(pf::Object*) {
    auto table = tableView();
    auto control = drawingModeControl();
    auto master = masterPen();
    if (!table || !control || !master) return;
    // Segment 0 is finger and any other segment is stylus.
    const bool stylus = control->selectedSegmentIndex() != 0;
    table->beginUpdates();
    // Changing the input source fires the observer synchronously into penStateDidChange. The flag
    // stops it from reloading the table in the middle of the batch, when the section count already
    // differs from what the table shows.
    _togglingDrawingMode = true;
    master->setInputSource(stylus ? TBInputSourceStylus : TBInputSourceFinger);
    _togglingDrawingMode = false;
    // Both sections are inserted or deleted inside the same update block as the source change, so
    // the table animates once.
    if (stylus)
        table->insertSections({kPenSection, kRemovePenSection}, pf::TableView::RowAnimation::Fade);
    else
        table->deleteSections({kPenSection, kRemovePenSection}, pf::TableView::RowAnimation::Fade);
    table->endUpdates();
}

void TBMiniPenViewController::observeValueForKeyPath(std::string_view keyPath) {
    // All four keys lead to the same full refresh. Other keys are ignored.
    if (keyPath == "connectionState" || keyPath == "batteryLevel" || keyPath == "inputSource" || keyPath == "name")
        penStateDidChange();
}

std::string TBMiniPenViewController::batteryText(double batteryLevel) {
    // The test catches 0, negative values and NaN alike.
    if (!(batteryLevel > 0)) return "Not Available";
    char text[32];
    // A level of 0.456 gives 45.6, which rounds to 46 and shows as "46%". A level of 1.0 shows as
    // "100%".
    std::snprintf(text, sizeof text, "%d%%",
                  static_cast<int>(std::lround(static_cast<float>(batteryLevel * 100))));
    return text;
}

void TBMiniPenViewController::penStateDidChange() {
    setDetail(modelCell(), _pen ? _pen->name() : std::string());
    setDetail(batteryCell(), batteryText(_pen ? _pen->batteryLevel() : 0));
    if (penConnected()) {
        // The pen was earlier found connected, so any pairing flow in progress is over.
        _pairing = false;  // a pen that connects has paired, whatever the control said
        setDetail(statusCell(), "Connected");
    } else {
        setDetail(statusCell(), "Disconnected");
        // A disconnected pen shows no battery, whatever level it last reported.
        setDetail(batteryCell(), "Not Available");
        // During pairing the row keeps its prompt, so the unpaired text does not overwrite it.
        if (!_pairing) setupUnpairedState();
        if (_shouldHidePairingView) {
            // A pen that disconnects after loading connected brings the pairing row back.
            _shouldHidePairingView = false;
            if (auto table = tableView()) table->reloadData();
        }
    }
    // An input source changed elsewhere (the sidebar, pen setup) shows or hides the pen's sections.
    if (auto table = tableView(); table && !_togglingDrawingMode &&
                                  table->numberOfSections() != numberOfSectionsInTableView(*table)) {
        table->reloadData();
    }
    const bool stylus = inputSource() != TBInputSourceFinger;
    if (auto control = drawingModeControl()) {
        control->setSelectedSegmentIndex(stylus ? 1 : 0);
        // A stylus chosen but not connected.
        if (stylus && !penConnected())
            control->setTintColor(pf::Color::redColor());
        else
            control->setTintColor(std::nullopt);
    }
}

void TBMiniPenViewController::setupUnpairedState() {
    std::string title = TBLocalizedString("miniPen/defaultTitle", "pairing row title");
    std::string detail = TBLocalizedString("miniPen/defaultDetail", "pairing row detail");
    auto master = masterPen();
    // Both pencil types get their own title and detail. With a preferred pen of the Pogo type,
    // only the detail changes.
    if (_pen && (_pen->type() == TBPenTypeApplePencilRaw || _pen->type() == TBPenTypeApplePencil)) {
        title = TBLocalizedString("miniPen/applePencilUnpairedTitle", "pairing row title, Apple Pencil");
        detail = TBLocalizedString("miniPen/applePencilUnpairedDetail", "pairing row detail, Apple Pencil");
    } else if (master && master->preferredPenType() == TBPenTypePogo) {
        detail = TBLocalizedString("miniPen/pogoUnpairedDetail", "pairing row detail, Pogo");
    }
    if (auto cell = pairingCell()) {
        cell->textLabel()->setText(title);
        // The unpaired title is red. A successful pair turns it back to black.
        cell->textLabel()->setTextColor(pf::Color::redColor());
        cell->detailTextLabel()->setText(detail);
    }
}

void TBMiniPenViewController::pairingButtonDidPair(TBPairingButtonViewController&) {
    _pairing = false;
    if (auto cell = pairingCell()) {
        cell->textLabel()->setText("Connected");
        cell->textLabel()->setTextColor(pf::Color::blackColor());
        cell->detailTextLabel()->setText("");
    }
}

void TBMiniPenViewController::pairingButtonWillStartPairing(TBPairingButtonViewController&) {
    _pairing = true;
    auto master = masterPen();
    // For this preferred pen type the row keeps its text; every other type shows the hold-down
    // prompt.
    if (master && master->preferredPenType() == TBPenTypeFiftyThree) return;
    setDetail(pairingCell(), "Hold down...");
}

void TBMiniPenViewController::pairingButtonDidCancel(TBPairingButtonViewController&) {
    _pairing = false;
    // Cancelling and failing both clear the pairing flag and restore the unpaired text.
    setupUnpairedState();
}

void TBMiniPenViewController::pairingButtonDidFailToPair(TBPairingButtonViewController&) {
    _pairing = false;
    setupUnpairedState();
}
