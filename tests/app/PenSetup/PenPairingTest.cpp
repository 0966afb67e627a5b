// The pen pairing step: what it stores through unpaired, pairing, paired and Done, the texts of
// each state, the steps of a pen without an on button, the support link, and the two Apple Pencil
// panels.
#include "PenSetupTesting.h"

#include <algorithm>

#include "Connectivity/Host/TBHost.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Recorders.h"

namespace pensetup_test {
namespace {

using Outlet = std::shared_ptr<pf::Button> (TBChoosePenViewController::*)() const;

// Helpers over PenSetupTest's fixtures (chooser, master pens, preferences, owner, navigation) that
// reach the pairing page and drive its pairing control.
class PenPairingTest : public PenSetupTest {
protected:
    // The pairing step for a stylus, reached through the chooser (Bluetooth on).
    std::shared_ptr<TBPenPairingViewController> pairStep(Outlet button) {
        // The chooser is opened only on the first call; later calls reuse it. EXPECT instead of
        // ASSERT lets this helper return the null page so the caller's own ASSERT ends the test.
        if (!chooser) openChooser();
        touch((chooser.get()->*button)());
        auto page = pairingOnTop();
        EXPECT_TRUE(page);
        return page;
    }
    // The pairing control is the view of the page's pairing button controller; this is null when
    // the page has no such controller (as on the Apple Pencil page) or its view is no control.
    static pf::Control* control(const TBPenPairingViewController& page) {
        return page.pairingButtonViewController()
                   ? dynamic_cast<pf::Control*>(page.pairingButtonViewController()->view().get())
                   : nullptr;
    }
    // A fatal ASSERT in this helper ends only the helper, not the test that called it. settle lets
    // what the touch starts run before the test looks.
    void holdDown(const TBPenPairingViewController& page) {
        ASSERT_TRUE(control(page));
        control(page)->sendActionsForControlEvents(pf::ControlEventTouchDown);
        settle();
    }
    void release(const TBPenPairingViewController& page) {
        ASSERT_TRUE(control(page));
        control(page)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        settle();
    }
    std::string label(const TBPenPairingViewController& page) { return page.connectionLabel()->text(); }
    // Keeps only the PairedPen events, in the order the recorder got them.
    std::vector<TBAnalyticsRecorder::Event> pairedPenEvents(const TBAnalyticsRecorder& recorder) const {
        auto all = recorder.events();
        std::vector<TBAnalyticsRecorder::Event> out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                     [](const auto& e) { return e.name == "PairedPen"; });
        return out;
    }
};

TEST_F(PenPairingTest, UnpairedPairingPairedAndDoneStoreThePenAndTrackIt) {
    auto pen = master->penForType(TBPenTypeWacom);
    pen->setName("Fineline 3");
    pen->setCompany("Wacom");
    pen->setNumberOfButtons(2);
    // Older values are stored first so that what the page later stores, and what it clears, can be
    // told apart.
    preferences->setPreferredPenModel("an older pen");
    preferences->setNumPenButtons(0);

    auto page = pairStep(&TBChoosePenViewController::wacomButton);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->preferenceService(), preferences);
    EXPECT_EQ(page->eventInputManager(), manager);
    EXPECT_EQ(page->delegate(), owner);
    // Unpaired.
    EXPECT_EQ(page->title(), TBLocalizedString("sidebar/stylusConnectInfo"));
    // Reaching the page resets the stored choice: the type is 0 and the model stored above is
    // gone.
    EXPECT_EQ(preferences->preferredPenType(), 0u);
    EXPECT_EQ(preferences->preferredPenModel(), std::nullopt);
    EXPECT_EQ(label(*page), TBLocalizedString("sidebar/pressTipHere"));
    ASSERT_TRUE(page->doneButton());
    EXPECT_EQ(page->doneButton()->systemItem(), pf::BarButtonItem::SystemItem::Done);
    EXPECT_FALSE(page->doneButton()->isEnabled());
    // No warning message is set on this pen, so its label stays at alpha 0.
    EXPECT_EQ(page->handednessSegmentedControl()->alpha(), 0);
    EXPECT_EQ(page->stylusSupportButton()->alpha(), 1);
    EXPECT_EQ(page->warningMessageLabel()->alpha(), 0);
    // The pen's own control sits in the middle of its place.
    auto pairing = std::dynamic_pointer_cast<TBPairingButtonViewController>(page->pairingButtonViewController());
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->pen(), pen);
    EXPECT_EQ(pairing->pairingUIStyle(), TBPairingUIStyleRegular);
    EXPECT_EQ(pairing->parentViewController(), page.get());
    EXPECT_EQ(pairing->view()->superview(), page->pairingPlaceholderView().get());
    const pf::Rect place = page->pairingPlaceholderView()->bounds();
    // The control sits at the centre of the placeholder's bounds: for bounds of w by h that is
    // (w/2, h/2).
    EXPECT_EQ(pairing->view()->center(), (pf::Point{place.size.width / 2, place.size.height / 2}));
    EXPECT_EQ(pairing->delegate().get(), static_cast<TBPairingButtonDelegate*>(page.get()));
    writeSnapshot("pen-pairing-unpaired");

    // Pairing: the choice is stored and the master pen follows it.
    holdDown(*page);
    EXPECT_EQ(label(*page), TBLocalizedString("sidebar/stylusHoldDown"));
    // Holding the control is what stores the chosen type; the test has not connected the pen yet.
    EXPECT_EQ(preferences->preferredPenType(), static_cast<uint64_t>(TBPenTypeWacom));
    EXPECT_EQ(master->preferredPen(), pen);
    EXPECT_FALSE(page->doneButton()->isEnabled());

    // Paired.
    pen->setConnectionState(TBPenConnectionStateConnected);
    settle();
    EXPECT_EQ(label(*page), TBLocalizedString("sidebar/stylusConnected"));
    // On connect the pen's own name and button count replace the "an older pen" and 0 stored
    // before.
    EXPECT_EQ(preferences->preferredPenModel(), std::optional<std::string>("Fineline 3"));
    EXPECT_EQ(preferences->numPenButtons(), 2u);
    EXPECT_EQ(page->handednessSegmentedControl()->alpha(), 1);
    EXPECT_EQ(page->stylusSupportButton()->alpha(), 0);
    EXPECT_EQ(page->warningMessageLabel()->alpha(), 0);
    // The latest animation on the handedness control's opacity lasts 0.3 s and, in the same
    // animation, also fades the support button.
    auto fade = pf::AnimationLog::lastChanging(*page->handednessSegmentedControl(), "opacity");
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration, 0.3);
    EXPECT_TRUE(fade->changed(*page->stylusSupportButton(), "opacity"));
    EXPECT_TRUE(page->doneButton()->isEnabled());
    // Nothing is reported to the owner until Done is pressed.
    EXPECT_TRUE(owner->reports.empty());
    writeSnapshot("pen-pairing-paired");
    {
        // The selected handedness segment shows filled with the tint.
        auto shot = pf::snapshotView(*page->view());
        const pf::Rect control = page->handednessSegmentedControl()->frame();
        // The pixel is taken 8 points in from the segmented control's right edge and 4 below its
        // top, inside its rightmost segment; it must show the tint's red 0, green 122 within 1,
        // blue 255.
        auto px = shot->pixelAt(static_cast<int>(control.maxX() - 8), static_cast<int>(control.minY() + 4));
        EXPECT_EQ(px.red, 0);
        EXPECT_NEAR(px.green, 122, 1);
        EXPECT_EQ(px.blue, 255);
    }

    // Done, left-handed.
    page->handednessSegmentedControl()->setSelectedSegmentIndex(0);
    page->doneButton()->press();
    // Done writes the handedness to the preferences and to the master alike.
    EXPECT_EQ(preferences->handedness(), static_cast<uint64_t>(TBHandednessLeft));
    EXPECT_EQ(master->handedness(), static_cast<uint64_t>(TBHandednessLeft));
    auto events = pairedPenEvents(*identified);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].attributes,
              pf::Value(pf::Value::Dictionary{{"name", "Fineline 3"}, {"company", "Wacom"}, {"handedness", 1}}));
    // The custom events client receives no PairedPen event for the same pairing.
    EXPECT_TRUE(pairedPenEvents(*customEvents).empty()) << "only the identified client tracks it";
    ASSERT_EQ(owner->reports.size(), 1u);
    EXPECT_EQ(owner->reports[0].what, "finish");
    EXPECT_EQ(owner->reports[0].sender, page.get());
    // The preferences keep what the page stored when the user goes back.
    navigation->popViewControllerAnimated(true);
    // One second of settling lets the animated pop finish before the preferences are checked.
    settle(1);
    EXPECT_EQ(preferences->preferredPenType(), static_cast<uint64_t>(TBPenTypeWacom));
}

TEST_F(PenPairingTest, DoneStoresHandednessByTheSelectedSegment) {
    struct Case {
        int segment;
        uint64_t handedness;
    } cases[] = {{0, TBHandednessLeft}, {1, TBHandednessRight}, {pf::SegmentedControl::kNoSegment, TBHandednessRight}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        // Each case first stores the opposite handedness, so the value seen afterwards must come
        // from Done.
        preferences->setHandedness(c.handedness == TBHandednessLeft ? TBHandednessRight : TBHandednessLeft);
        auto page = pairStep(&TBChoosePenViewController::hexButton);
        ASSERT_TRUE(page);
        // Connecting the pen of the hex button's type is what enables Done here.
        master->penForType(TBPenTypeJaJa)->setConnectionState(TBPenConnectionStateConnected);
        settle();
        page->handednessSegmentedControl()->setSelectedSegmentIndex(c.segment);
        page->doneButton()->press();
        EXPECT_EQ(preferences->handedness(), c.handedness);
        EXPECT_EQ(pairedPenEvents(*identified).back().attributes.get("handedness"),
                  pf::Value(static_cast<int64_t>(c.handedness)));
        // The pen is disconnected and the stack popped so the next case starts again from an
        // unpaired page.
        master->penForType(TBPenTypeJaJa)->setConnectionState(TBPenConnectionStateDisconnected);
        navigation->popToRootViewControllerAnimated(false);
        settle(1);
    }
}

TEST_F(PenPairingTest, APenWithoutNameOrMakerIsTrackedWithEmptyTexts) {
    auto pen = master->penForType(TBPenTypeAdonit);
    pen->setName("");
    pen->setCompany("");
    auto page = pairStep(&TBChoosePenViewController::adonitButton);
    ASSERT_TRUE(page);
    pen->setConnectionState(TBPenConnectionStateConnected);
    settle();
    page->doneButton()->press();

    // And a page that has no pen at all (no input manager).
    auto bare = std::make_shared<TBPenPairingViewController>();
    // This page is built by hand: with no pen to connect, Done is enabled directly so it can be
    // pressed.
    bare->setDelegate(owner);
    bare->setChosenPenType(TBPenTypeAdonit);
    bare->view();
    bare->doneButton()->setEnabled(true);
    bare->doneButton()->press();

    auto events = pairedPenEvents(*identified);
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        // Checked as strings first so a missing key fails here instead of comparing an absent
        // value to "".
        ASSERT_TRUE(e.attributes.get("name").isString());
        ASSERT_TRUE(e.attributes.get("company").isString());
        EXPECT_EQ(e.attributes.get("name").asString(), "");
        EXPECT_EQ(e.attributes.get("company").asString(), "");
        EXPECT_EQ(e.attributes.get("handedness"), pf::Value(static_cast<int64_t>(TBHandednessRight)));
    }
    // One finish report per press of Done, from either page.
    EXPECT_EQ(owner->reports.size(), 2u);
}

TEST_F(PenPairingTest, CancelledAndFailedPairingsAndThePensThatChangeTheTexts) {
    // Pogo: once chosen, waiting replaces "press the tip".
    auto pogo = pairStep(&TBChoosePenViewController::pogoButton);
    ASSERT_TRUE(pogo);
    EXPECT_EQ(label(*pogo), TBLocalizedString("sidebar/pressTipHere"));
    holdDown(*pogo);
    EXPECT_EQ(label(*pogo), TBLocalizedString("sidebar/stylusHoldDown"));
    // On the Pogo page, releasing the control leaves the waiting text, and Done stays disabled.
    release(*pogo);
    EXPECT_EQ(label(*pogo), TBLocalizedString("sidebar/stylusWaiting"));
    EXPECT_FALSE(pogo->doneButton()->isEnabled());
    navigation->popToRootViewControllerAnimated(false);
    settle(1);

    // FiftyThree: a second hold, with the master pen already on it, keeps the label.
    auto fiftyThree = pairStep(&TBChoosePenViewController::fiftyThreeButton);
    ASSERT_TRUE(fiftyThree);
    holdDown(*fiftyThree);
    EXPECT_EQ(label(*fiftyThree), TBLocalizedString("sidebar/stylusHoldDown"));
    release(*fiftyThree);
    // On the FiftyThree page, releasing goes back to "press the tip" instead of waiting.
    EXPECT_EQ(label(*fiftyThree), TBLocalizedString("sidebar/pressTipHere"));
    holdDown(*fiftyThree);
    EXPECT_EQ(label(*fiftyThree), TBLocalizedString("sidebar/pressTipHere"));

    // A failed pairing (the hold times out) shows the support link again.
    fiftyThree->stylusSupportButton()->setAlpha(0);
    // Settling a tenth of a second past kPairingTimeout lets the hold time out and the pairing
    // fail.
    settle(TBPairingButtonViewController::kPairingTimeout + 0.1);
    EXPECT_EQ(fiftyThree->stylusSupportButton()->alpha(), 1);
    auto fade = pf::AnimationLog::lastChanging(*fiftyThree->stylusSupportButton(), "opacity");
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration, 0.3);
    EXPECT_FALSE(fiftyThree->doneButton()->isEnabled());
}

// The pairing step stays with the workspace while no desktop is linked, but a lost desktop takes
// down the failed pairing's alert, which lies over everything, and ends a hold under way, whose
// alert would otherwise come over the discovery screen.
TEST_F(PenPairingTest, ALostDesktopTakesDownTheFailedPairingsAlertAndEndsAHold) {
    // Alerts are the process's: those earlier tests left are answered first.
    for (auto& left : pf::AlertView::visibleAlerts()) left->pressButton(0);
    // The first run waits past the timeout so the failed pairing's alert is up; the second settles
    // only 2 seconds, leaving the hold under way with no alert.
    for (bool failed : {true, false}) {
        SCOPED_TRACE(failed ? "alert up" : "hold under way");
        auto page = pairStep(&TBChoosePenViewController::wacomButton);
        ASSERT_TRUE(page);
        holdDown(*page);
        settle(failed ? TBPairingButtonViewController::kPairingTimeout + 0.1 : 2);
        ASSERT_EQ(pf::AlertView::visibleAlerts().size(), failed ? 1u : 0u);
        const auto alert = failed ? pf::AlertView::visibleAlerts().front() : nullptr;
        if (alert) {
            ASSERT_EQ(alert->title(), TBLocalizedString("penSetup/failedToConnect/title"));
            ASSERT_EQ(alert->window(), window.get());
        }

        // The host's disconnect notification is posted directly, and 10 seconds of settling let
        // the alert's dismissal and the page's reaction finish.
        pf::NotificationCenter::defaultCenter().post(TBHostDidDisconnectNotification);
        settle(10);
        EXPECT_TRUE(pf::AlertView::visibleAlerts().empty());
        if (alert) {
            // The dismissed alert is detached from the window, not just left hidden.
            EXPECT_EQ(alert->window(), nullptr);
        }
        EXPECT_EQ(pairingOnTop(), page) << "the page itself stays";
        auto pairing = std::dynamic_pointer_cast<TBPairingButtonViewController>(page->pairingButtonViewController());
        ASSERT_TRUE(pairing);
        // No pairing timer remains: the hold was ended, so no timeout can put up an alert later.
        EXPECT_EQ(pairing->pairingTimer(), nullptr);
        navigation->popToRootViewControllerAnimated(false);
        settle(1);
    }
}

TEST_F(PenPairingTest, APenWithoutAnOnButtonShowsOnlyStepTwoAtTheLeft) {
    for (bool hasOnButton : {true, false}) {
        SCOPED_TRACE(hasOnButton);
        master->penForType(TBPenTypeAdonit)->setHasOnButton(hasOnButton);
        auto page = pairStep(&TBChoosePenViewController::adonitButton);
        ASSERT_TRUE(page);
        auto steps = page->stepsContainerView();
        auto stepTwo = page->stepTwoContainerView();
        // Step one is in the steps container only for a pen with an on button; without one it is
        // absent or elsewhere.
        EXPECT_EQ(page->stepOneContainerView() != nullptr && page->stepOneContainerView()->superview() == steps.get(),
                  hasOnButton);
        EXPECT_EQ(page->stepTwoLabel()->isHidden(), !hasOnButton);
        // With both steps, step two starts right of step one's frame; alone it moves to x 0.
        if (hasOnButton)
            EXPECT_GT(stepTwo->frame().origin.x, page->stepOneContainerView()->frame().maxX());
        else
            EXPECT_EQ(stepTwo->frame().origin.x, 0);
        // The layout of either variant writes nothing to the console.
        EXPECT_TRUE(log.console().empty()) << ::testing::PrintToString(log.console());
        if (!hasOnButton) writeSnapshot("pen-pairing-one-step");
        navigation->popToRootViewControllerAnimated(false);
        settle(1);
    }
}

TEST_F(PenPairingTest, ThePensWarningShowsUntilItIsPaired) {
    auto pen = master->penForType(TBPenTypeWacom);
    pen->setWarningMessage("Charge the pen before pairing it.");
    auto page = pairStep(&TBChoosePenViewController::wacomButton);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->warningMessageLabel()->text(), "Charge the pen before pairing it.");
    // The pen's warning shows at full opacity before pairing and fades to 0 once the pen connects.
    EXPECT_EQ(page->warningMessageLabel()->alpha(), 1);
    pen->setConnectionState(TBPenConnectionStateConnected);
    settle();
    EXPECT_EQ(page->warningMessageLabel()->alpha(), 0);
}

TEST_F(PenPairingTest, TheSupportLinkGoesToTheOwnerAndLeavesTheFingerAsPreferredPen) {
    master->penForType(TBPenTypeWacom)->setSupportUrl("https://vellumix.app/support/wacom");
    auto page = pairStep(&TBChoosePenViewController::wacomButton);
    ASSERT_TRUE(page);
    holdDown(*page);
    ASSERT_EQ(preferences->preferredPenType(), static_cast<uint64_t>(TBPenTypeWacom));
    // The support link is reported to the owner as "link" with the pen's URL, and the preferred
    // type stored by the hold goes back to 0.
    page->stylusSupportButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    ASSERT_EQ(owner->reports.size(), 1u);
    EXPECT_EQ(owner->reports[0].what, "link");
    EXPECT_EQ(owner->reports[0].sender, page.get());
    EXPECT_EQ(owner->reports[0].link, "https://vellumix.app/support/wacom");
    EXPECT_EQ(preferences->preferredPenType(), 0u);
}

TEST_F(PenPairingTest, ThePencilOnASupportedDeviceIsPairedAtOnce) {
    auto page = pairStep(&TBChoosePenViewController::appleButton);
    ASSERT_TRUE(page);
    // On a supported device the Apple button leads straight to a paired page: Done is enabled,
    // there is no pairing control, and the pencil is stored as the preferred pen and model.
    EXPECT_EQ(page->chosenPenType(), TBPenTypeApplePencil);
    EXPECT_EQ(page->title(), TBLocalizedString("sidebar/applePencil"));
    EXPECT_TRUE(page->doneButton()->isEnabled());
    EXPECT_EQ(page->pairingButtonViewController(), nullptr);
    EXPECT_TRUE(page->pairingPlaceholderView()->subviews().empty());
    EXPECT_EQ(label(*page), TBLocalizedString("sidebar/stylusConnected"));
    EXPECT_EQ(preferences->preferredPenType(), static_cast<uint64_t>(TBPenTypeApplePencil));
    EXPECT_EQ(master->preferredPen(), master->corvaPencil());
    EXPECT_EQ(preferences->preferredPenModel(), std::optional<std::string>(master->corvaPencil()->name()));
    auto panel = std::dynamic_pointer_cast<TBApplePencilPairedViewController>(page->applePencilVC());
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->view()->superview(), page->view().get());
    // The paired panel covers the page's whole bounds.
    EXPECT_EQ(panel->view()->frame(), page->view()->bounds());
    writeSnapshot("apple-pencil-paired");
    auto shot = pf::snapshotView(*page->view());
    // Sampled 20 points in from the page's bottom-left corner; the colour must match within 1 on
    // each channel.
    auto px = shot->pixelAt(20, static_cast<int>(page->view()->bounds().size.height) - 20);
    EXPECT_NEAR(px.red, 253, 1);
    EXPECT_NEAR(px.green, 239, 1);
    EXPECT_NEAR(px.blue, 198, 1);

    page->doneButton()->press();
    ASSERT_EQ(owner->reports.size(), 1u);
    EXPECT_EQ(owner->reports[0].what, "finish");
}

TEST_F(PenPairingTest, ThePencilElsewhereShowsTheUnsupportedPanelAndItsLink) {
    // The device is marked unsupported, and the outbox reset so only this test's opened links are
    // seen.
    TBApplePencil::overrideSupportedDevice(false);
    pf::Outbox::shared().reset();
    auto page = pairStep(&TBChoosePenViewController::appleButton);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->doneButton()->isEnabled());
    EXPECT_EQ(label(*page), TBLocalizedString("sidebar/pressTipHere"));
    auto panel = std::dynamic_pointer_cast<TBApplePencilUnsupportedViewController>(page->applePencilVC());
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->view()->superview(), page->view().get());
    EXPECT_EQ(panel->titleLabel()->text(), TBLocalizedString("applePencilUnsupported/title")) << "the tablet keeps the layout's";
    auto learnMore = panel->learnMoreButton();
    // The learn-more button is drawn as an outline in its tint colour: border 1, corner radius 5.
    EXPECT_EQ(learnMore->layer()->borderWidth(), 1);
    EXPECT_EQ(learnMore->layer()->borderColor(), learnMore->tintColor());
    EXPECT_EQ(learnMore->layer()->cornerRadius(), 5);
    writeSnapshot("apple-pencil-unsupported");

    learnMore->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // Running the main loop alone opens nothing; only after settling a tenth of a second is the
    // link opened.
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(pf::Outbox::shared().openedURLs().empty()) << "a moment later";
    settle(0.1);
    EXPECT_EQ(pf::Outbox::shared().openedURLs(),
              std::vector<std::string>{"https://vellumix.app/ipad-pro/pairing-error"});
    EXPECT_TRUE(owner->reports.empty()) << "opened outside, not through the owner";
}

TEST_F(PenPairingTest, ThePhoneEditionUsesThePhoneControlAndTitle) {
    pf::AppInfo facts = *pf::appInfo();
    // A different bundle identifier makes the app take itself for the phone edition, which picks
    // the phone pairing style and the panel's other title text.
    facts.bundleIdentifier = "com.corvane.Vellumix-Mini";
    pf::AppInfoOverride phone(facts);
    auto page = pairStep(&TBChoosePenViewController::wacomButton);
    ASSERT_TRUE(page);
    auto pairing = std::dynamic_pointer_cast<TBPairingButtonViewController>(page->pairingButtonViewController());
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->pairingUIStyle(), TBPairingUIStylePhone);

    auto panel = std::make_shared<TBApplePencilUnsupportedViewController>();
    panel->view();
    EXPECT_EQ(panel->titleLabel()->text(), TBLocalizedString("pencilUnsupported/title"));
}

// The Enable Bluetooth page tells its delegate, when it has one, that the radio came on.
class EnableListener : public TBEnableBluetoothViewControllerDelegate {
public:
    // Records each page that reports the radio on, in order.
    void enableBluethoothViewControlDidEnable(TBEnableBluetoothViewController& page) override { pages.push_back(&page); }
    std::vector<TBEnableBluetoothViewController*> pages;
};

TEST_F(PenPairingTest, TheEnablePageTellsItsDelegateOnceBluetoothIsOn) {
    // The radio is off while the page is pushed so that turning it on afterwards is the only event
    // the delegate can see.
    radio->setState(pf::ManagerState::PoweredOff);
    openChooser();
    auto page = std::make_shared<TBEnableBluetoothViewController>();
    auto listener = std::make_shared<EnableListener>();
    page->setDelegate(listener);
    navigation->pushViewController(page, false);
    settle();
    EXPECT_TRUE(listener->pages.empty());
    radio->setState(pf::ManagerState::PoweredOn);
    settle();
    ASSERT_EQ(listener->pages.size(), 1u);
    EXPECT_EQ(listener->pages[0], page.get());

    // The chooser as its delegate goes on to the pairing step.
    chooser->enableBluethoothViewControlDidEnable(*page);
    settle(1);
    EXPECT_TRUE(pairingOnTop());
    const auto pages = stack();
    EXPECT_EQ(std::count(pages.begin(), pages.end(), "TBEnableBluetoothViewController"), 0);
}

}  // namespace
}  // namespace pensetup_test
