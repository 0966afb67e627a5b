/*
 * Tests for the pen setup screen that TBMiniPenViewController builds from the "MiniPen" layout:
 * its table sections, the pairing row and its texts, battery and status details, the drawing-mode
 * control's warning tint, and the remove row. Each test calls open(), which makes every stylus
 * type a FakeStylus and prepares the master pen and its preferred pen before the screen is
 * instantiated and wired to the manager and the remove target. SetUp and TearDown set and clear
 * two process-wide hooks: the pairing-controller maker and the Apple Pencil support override. The
 * ManualClock override means time moves only when a test advances it.
 */
#include <gtest/gtest.h>

#include "../FakeStylus.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Pen/Finger/TBFingerPen.h"
#include "Pen/Master/TBMasterPen.h"
#include "Pen/Setup/TBMiniPenViewController.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

using FakeStylusPen = pentest::FakeStylus;

// Records every sender of "__removePenAction:", so a test can check that the remove row fired the
// action and which object sent it.
class RemoveTarget : public pf::Object {
public:
    RemoveTarget() {
        // The name registered here must match the string that open() passes to setRemovePenAction.
        registerAction("__removePenAction:", [this](pf::Object* sender) { senders.push_back(sender); });
    }
    std::vector<pf::Object*> senders;
};

class MiniPenTest : public ::testing::Test {
protected:
    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        // Forced on so the Apple Pencil types in the pairing-text cases can be made whatever the
        // host reports.
        TBApplePencil::overrideSupportedDevice(true);
        // With this maker, each pen answers with a TBPairingButtonViewController, which the tests
        // reach through pairingButtonViewController() and the pairing cell's accessory view.
        TBPen::setPairingViewControllerMaker([](TBPen& pen, uint64_t style) {
            return std::make_shared<TBPairingButtonViewController>(pen.shared_from_this(), style);
        });
        // Registered before open() instantiates "MiniPen", so that the layout can produce this
        // controller class.
        TBMiniPenViewController::registerInterface();
    }
    void TearDown() override {
        // The screen goes first, so its observers leave the pen before the hooks it used are
        // cleared; nullopt returns the override to the device's own answer.
        screen.reset();
        TBPen::setPairingViewControllerMaker(nullptr);
        TBApplePencil::overrideSupportedDevice(std::nullopt);
        pf::mainRunLoop().runUntilIdle();
    }

    // A master pen preferring `type`, the pen in `state`, then the screen loaded.
    void open(int64_t type, uint64_t source, uint64_t state, double battery = 0.8) {
        // The manager's master pen is reused, so a test that needs a fresh master must replace
        // `manager` before calling open().
        auto master = manager->masterPen();
        TBMasterPen::PenMakers makers = TBMasterPen::defaultPenMakers();
        // Every type except finger gets a FakeStylus maker; finger keeps the default maker. `t` is
        // captured by value so each maker builds its own type.
        for (int64_t t : TBMasterPen::penTypeOrder()) {
            if (t == TBPenTypeFinger) continue;
            makers[t] = [t] { return TBPen::create<FakeStylusPen>(t, TBMasterPen::penClassNameForType(t)); };
        }
        master->setPenMakers(makers);
        master->setView(view);
        master->setPreferredPenType(type);
        master->setEnabled(true);
        master->setInputSource(source);
        // The preferred pen must have the requested type. Name, battery and state are set before
        // the screen exists, so its first load reads them.
        pen = master->preferredPen();
        ASSERT_EQ(pen->type(), type);
        pen->setName("Sketch Pro");
        pen->setBatteryLevel(battery);
        pen->setConnectionState(state);

        screen = std::dynamic_pointer_cast<TBMiniPenViewController>(
            pf::InterfaceLayouts::instantiate("MiniPen", "MiniPen"));
        ASSERT_TRUE(screen);
        screen->setEventInputManager(manager);
        screen->setRemovePenTarget(target);
        screen->setRemovePenAction("__removePenAction:");
        table = screen->tableView();
        // The screen takes the master's preferred pen, the same object the test then drives.
        ASSERT_EQ(screen->pen(), pen);
    }
    std::string detail(size_t section, size_t row) const {
        // Returns "<no row>" for a missing cell, so a wrong row count fails as a readable mismatch
        // instead of a null dereference.
        auto cell = table->cellForRowAtIndexPath({section, row});
        return cell ? cell->detailTextLabel()->text() : "<no row>";
    }

    // The clock starts 1000 after TBTouchEvent::timeBase(); the override lasts as long as the
    // fixture.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>(TBTouchEvent::timeBase() + 1000);
    pf::ClockOverride useClock{clock};
    std::shared_ptr<pf::View> view = std::make_shared<pf::View>(pf::Rect{{0, 0}, {375, 667}});
    std::shared_ptr<TBEventInputManager> manager = TBEventInputManager::create();
    std::shared_ptr<RemoveTarget> target = std::make_shared<RemoveTarget>();
    std::shared_ptr<TBPen> pen;
    std::shared_ptr<TBMiniPenViewController> screen;
    std::shared_ptr<pf::TableView> table;
};

TEST(MiniPenBatteryText, RoundsHalvesAwayAndHasNoneAtZero) {
    // batteryText takes a fraction and rounds to a whole percent with halves going up: 0.125 gives
    // 12.5 and then "13%", 0.004 gives 0.4 and then "0%". Zero and negative levels give "Not
    // Available".
    struct Case {
        double level;
        const char* text;
    } cases[] = {{0.8, "80%"}, {0.125, "13%"}, {1.0, "100%"}, {0.004, "0%"}, {0, "Not Available"},
                 {-1, "Not Available"}};
    for (const auto& c : cases) EXPECT_EQ(TBMiniPenViewController::batteryText(c.level), c.text) << c.level;
}

// While the pen is connected, section 1 is model, battery and status. A disconnect puts the
// pairing row on top, which moves battery to row 2 and status to row 3.
TEST_F(MiniPenTest, ConnectedPenHidesThePairingRowUntilItDisconnects) {
    open(TBPenTypeAdonit, TBInputSourceStylus, TBPenConnectionStateConnected);
    ASSERT_EQ(table->numberOfSections(), 3u);
    ASSERT_EQ(table->numberOfRowsInSection(1), 3u);
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 0}), screen->modelCell()) << "starts after the pairing row";
    EXPECT_EQ(detail(1, 0), "Sketch Pro");
    EXPECT_EQ(detail(1, 1), "80%");
    EXPECT_EQ(detail(1, 2), "Connected");
    EXPECT_FALSE(screen->drawingModeControl()->tintColor() == pf::Color::redColor());
    ASSERT_TRUE(screen->pairingButtonViewController());
    EXPECT_EQ(screen->pairingCell()->accessoryView(), screen->pairingButtonViewController()->view());

    // The rows follow changes to the pen without the test reloading the table.
    pen->setBatteryLevel(0.125);
    EXPECT_EQ(detail(1, 1), "13%");
    pen->setName("Sketch Mini");
    EXPECT_EQ(detail(1, 0), "Sketch Mini");

    // Disconnecting also turns the drawing-mode tint red, because a stylus is chosen but not
    // connected.
    pen->setConnectionState(TBPenConnectionStateDisconnected);
    EXPECT_FALSE(screen->shouldHidePairingView());
    ASSERT_EQ(table->numberOfRowsInSection(1), 4u);
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 0}), screen->pairingCell());
    EXPECT_EQ(detail(1, 2), "Not Available");
    EXPECT_EQ(detail(1, 3), "Disconnected");
    EXPECT_EQ(screen->pairingCell()->textLabel()->text(), TBLocalizedString("miniPen/defaultTitle"));
    EXPECT_TRUE(screen->pairingCell()->textLabel()->textColor() == pf::Color::redColor());
    EXPECT_EQ(detail(1, 0), TBLocalizedString("miniPen/defaultDetail"));
    EXPECT_TRUE(screen->drawingModeControl()->tintColor() == pf::Color::redColor())
        << "a stylus chosen but not connected";

    // Once shown the pairing row stays.
    pen->setConnectionState(TBPenConnectionStateConnected);
    // Still four rows after reconnecting, while the red tint clears.
    EXPECT_EQ(table->numberOfRowsInSection(1), 4u);
    EXPECT_FALSE(screen->drawingModeControl()->tintColor() == pf::Color::redColor());
}

// With the finger source only section 0 (the drawing-mode control) shows. Segment 1 selects the
// stylus and reveals the pen's two sections.
TEST_F(MiniPenTest, DrawingModeSwitchesSectionsAndTheInputSource) {
    open(TBPenTypeWacom, TBInputSourceFinger, TBPenConnectionStateDisconnected);
    EXPECT_EQ(table->numberOfSections(), 1u);
    auto control = screen->drawingModeControl();
    EXPECT_EQ(control->selectedSegmentIndex(), 0);
    EXPECT_FALSE(control->tintColor() == pf::Color::redColor()) << "finger chosen: no warning";

    control->setSelectedSegmentIndex(1);
    // The test sends ValueChanged itself, as a tap would, after setting the segment.
    control->sendActionsForControlEvents(pf::ControlEventValueChanged);
    EXPECT_EQ(manager->masterPen()->inputSource(), TBInputSourceStylus);
    ASSERT_EQ(table->numberOfSections(), 3u);
    EXPECT_EQ(table->numberOfRowsInSection(1), 4u);
    EXPECT_TRUE(control->tintColor() == pf::Color::redColor());

    control->setSelectedSegmentIndex(0);
    control->sendActionsForControlEvents(pf::ControlEventValueChanged);
    EXPECT_EQ(manager->masterPen()->inputSource(), TBInputSourceFinger);
    EXPECT_EQ(table->numberOfSections(), 1u);

    // A change of source elsewhere moves the control and shows or hides the pen's sections.
    manager->masterPen()->setInputSource(TBInputSourceStylus);
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    EXPECT_EQ(table->numberOfSections(), 3u);
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 0}), screen->pairingCell());
    manager->masterPen()->setInputSource(TBInputSourceFinger);
    EXPECT_EQ(control->selectedSegmentIndex(), 0);
    EXPECT_EQ(table->numberOfSections(), 1u);
}

// The screen is presented from a host, so the test can check that it is dismissed after the remove
// action.
TEST_F(MiniPenTest, RemoveRowCallsTheTargetAndCloses) {
    open(TBPenTypeJaJa, TBInputSourceStylus, TBPenConnectionStateConnected);
    auto host = std::make_shared<pf::ViewController>();
    host->presentViewController(screen, false);
    pf::mainRunLoop().runUntilIdle();
    ASSERT_EQ(host->presentedViewController(), screen.get());

    // Section 1 row 0 is the model row here, because the pen is connected; selecting it must not
    // reach the target.
    screen->didSelectRowAtIndexPath(*table, {1, 0});
    EXPECT_TRUE(target->senders.empty()) << "only the remove section acts";
    screen->didSelectRowAtIndexPath(*table, {2, 0});
    ASSERT_EQ(target->senders.size(), 1u);
    EXPECT_EQ(target->senders[0], screen.get());
    // The close is checked only after the clock moves and the loop runs, not right after the
    // selection.
    clock->advance(1);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(host->presentedViewController(), nullptr);
}

// For each pen type, the pairing row's title and detail keys are checked, then the hint and
// delegate texts. The hint is absent only for FiftyThree.
TEST_F(MiniPenTest, PairingRowTextsFollowThePen) {
    struct Case {
        int64_t type;
        const char* title;
        const char* detail;
        bool holdDownHint;
    } cases[] = {
        {TBPenTypeAdonit, "miniPen/defaultTitle", "miniPen/defaultDetail", true},
        {TBPenTypePogo, "miniPen/defaultTitle", "miniPen/pogoUnpairedDetail", true},
        {TBPenTypeApplePencil, "miniPen/applePencilUnpairedTitle", "miniPen/applePencilUnpairedDetail", true},
        {TBPenTypeApplePencilRaw, "miniPen/applePencilUnpairedTitle", "miniPen/applePencilUnpairedDetail", true},
        {TBPenTypeFiftyThree, "miniPen/defaultTitle", "miniPen/defaultDetail", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // A new manager gives each case a fresh master pen, so pens from earlier cases play no
        // part.
        manager = TBEventInputManager::create();
        open(c.type, TBInputSourceStylus, TBPenConnectionStateDisconnected);
        auto cell = screen->pairingCell();
        auto& button = *screen->pairingButtonViewController();
        EXPECT_EQ(cell->textLabel()->text(), TBLocalizedString(c.title));
        EXPECT_EQ(cell->detailTextLabel()->text(), TBLocalizedString(c.detail));

        screen->pairingButtonWillStartPairing(button);
        EXPECT_EQ(cell->detailTextLabel()->text(), c.holdDownHint ? "Hold down..." : TBLocalizedString(c.detail));
        // The pen looking for the stylus meanwhile leaves the hint alone.
        pen->setConnectionState(TBPenConnectionStateConnecting);
        EXPECT_EQ(cell->detailTextLabel()->text(), c.holdDownHint ? "Hold down..." : TBLocalizedString(c.detail));
        // The status row still says "Disconnected" while connecting.
        EXPECT_EQ(detail(1, 3), "Disconnected");
        // Connected is paired, however the control ends: a later loss shows the unpaired texts.
        pen->setConnectionState(TBPenConnectionStateConnected);
        pen->setConnectionState(TBPenConnectionStateDisconnected);
        EXPECT_EQ(cell->detailTextLabel()->text(), TBLocalizedString(c.detail));

        // didPair shows "Connected" in black with an empty detail; didFail restores the unpaired
        // title in red; didCancel after a pair restores the unpaired detail.
        screen->pairingButtonDidPair(button);
        EXPECT_EQ(cell->textLabel()->text(), "Connected");
        EXPECT_TRUE(cell->textLabel()->textColor() == pf::Color::blackColor());
        EXPECT_EQ(cell->detailTextLabel()->text(), "");

        screen->pairingButtonDidFailToPair(button);
        EXPECT_EQ(cell->textLabel()->text(), TBLocalizedString(c.title));
        EXPECT_TRUE(cell->textLabel()->textColor() == pf::Color::redColor());
        screen->pairingButtonDidPair(button);
        screen->pairingButtonDidCancel(button);
        EXPECT_EQ(cell->detailTextLabel()->text(), TBLocalizedString(c.detail));
        // The screen is dropped before the next case's open() replaces it and the pen.
        screen.reset();
    }
}

TEST_F(MiniPenTest, StopsWatchingWhenItGoes) {
    open(TBPenTypeAdonit, TBInputSourceStylus, TBPenConnectionStateConnected);
    // Counts are taken after open(), so the difference is only what the screen and its pairing
    // controller added.
    const size_t penObservers = pen->observerCount();
    const size_t masterObservers = manager->masterPen()->observerCount();
    screen.reset();
    table.reset();
    // Its three (the pairing control it held watches the pen too and goes with it).
    EXPECT_LE(pen->observerCount(), penObservers - 3);
    // The master pen loses exactly one observer, while the pen loses at least three, since the
    // pairing control held by the screen goes too.
    EXPECT_EQ(manager->masterPen()->observerCount(), masterObservers - 1);
    pen->setConnectionState(TBPenConnectionStateDisconnected);  // nothing left to tell
}

}  // namespace
