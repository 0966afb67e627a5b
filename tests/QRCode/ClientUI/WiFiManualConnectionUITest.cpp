/*
 * Drives the manual Wi-Fi connection flow with a fake camera and scripted camera permission. It
 * covers the first page (permission or scanner), the help page, the alerts for bad or newer codes,
 * and the connecting and error pages after a valid scan. The fixture presents the flow as a form
 * sheet over a plain root controller. It keeps every reader the flow asks to connect with, the
 * reply function it hands over, and every completion result. Tests press buttons, feed scanned
 * strings straight to the flow's scanner callback, post the host-connected notice and advance
 * time, then check that the flow completes once and lets itself go.
 */
#include "QRCode/ClientUI/TBWiFiManualConnectionUI.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Connectivity/Host/TBHost.h"
#include "CorvaKit/Utils/TBAppInfo.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Snapshot.h"
#include "ScannerTesting.h"

namespace {

class WiFiManualConnectionUITest : public scannertest::CameraTest {
protected:
    void SetUp() override {
        CameraTest::SetUp();
        parent_ = std::make_shared<pf::ViewController>();
        window_->setRootViewController(parent_);
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        // A flow still running is ended by cancelling its scanner, so no sheet outlives the test.
        // When no scanner exists yet, for example on the permission page, a spare scanner is
        // passed in its place.
        if (flow_ && !flow_->hasExited()) flow_->QRCodeScannerDidCancel(*scannerOrNew());
        flow_.reset();
        CameraTest::TearDown();
    }
    TBQRCodeScannerViewController* scannerOrNew() {
        // A function-local static: one spare scanner, shared by every test in the process and
        // created on first use.
        static auto spare = std::make_shared<TBQRCodeScannerViewController>();
        return flow_->scannerVC() ? flow_->scannerVC().get() : spare.get();
    }
    void run() {
        // The connect callback keeps a copy of the reader and the reply function, so the test
        // decides when, and how, the connection attempt answers.
        flow_ = TBWiFiManualConnectionUI::runOverViewController(
            parent_,
            [this](const TBQRCodeStringReader& reader, std::function<void(bool)> reply) {
                readers_.push_back(reader);
                reply_ = std::move(reply);
            },
            [this](bool success) { completions_.push_back(success); });
        // Runs the loop so the sheet and its first page are in place before the test looks.
        pf::mainRunLoop().runUntilIdle();
    }
    void scan(const std::string& text) {
        // Calls the scanner callback directly instead of showing a picture to the camera. It
        // dereferences scannerVC(), so the camera must already be authorised.
        flow_->QRCodeScannerScannedString(*flow_->scannerVC(), text);
        pf::mainRunLoop().runUntilIdle();
    }
    // The page on top of the flow's navigation stack right now.
    pf::ViewController* top() const { return flow_->masterNavController()->topViewController(); }

    std::shared_ptr<pf::ViewController> parent_;
    std::shared_ptr<TBWiFiManualConnectionUI> flow_;
    // Each reader passed to the connect callback, in order. A run that works passes at most one.
    std::vector<TBQRCodeStringReader> readers_;
    // The last reply function received; calling it answers the pending connection attempt.
    std::function<void(bool)> reply_;
    // Each completion result, in order. A flow that ends once adds exactly one entry.
    std::vector<bool> completions_;
};

// A well-formed version 2 code with a host name, a secret and two addresses, for the tests that
// need a scan to pass.
const std::string kGood = "Vellumix/2/Studio-Desk/k3y-Zq9/192.168.1.20/10.0.0.2";

TEST_F(WiFiManualConnectionUITest, FirstPageFollowsTheCameraAuthorisation) {
    struct Case {
        pf::AuthorizationStatus status;
        bool permissionPage, settingsShown, allowShown;
        const char* picture;
    };
    // Not-determined offers Allow. Denied and restricted show the settings hint instead.
    // Authorised skips the permission page. Only the first two rows take a snapshot.
    const Case cases[] = {
        {pf::AuthorizationStatus::NotDetermined, true, false, true, "wifi-manual-permission-ask.png"},
        {pf::AuthorizationStatus::Denied, true, true, false, "wifi-manual-permission-denied.png"},
        {pf::AuthorizationStatus::Restricted, true, true, false, nullptr},
        {pf::AuthorizationStatus::Authorized, false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        authorization_->setStatus(c.status);
        // Each row runs a new flow; the previous one ended at the cancel below.
        run();
        EXPECT_EQ(parent_->presentedViewController(), flow_->masterNavController().get());
        EXPECT_EQ(flow_->masterNavController()->modalPresentationStyle(), pf::ViewController::PresentationStyle::FormSheet);
        EXPECT_TRUE(flow_->masterNavController()->isNavigationBarHidden());
        if (c.permissionPage) {
            auto page = flow_->cameraPermissionVC();
            ASSERT_EQ(top(), page.get());
            EXPECT_EQ(!page->goToSettingsLabel()->isHidden(), c.settingsShown);
            EXPECT_EQ(!page->allowButton()->isHidden(), c.allowShown);
            if (c.picture) {
                ASSERT_TRUE(pf::writeSnapshotPNG(*page->view(), snapshotPath(c.picture)));
            }
        } else {
            EXPECT_FALSE(flow_->cameraPermissionVC());
            EXPECT_EQ(top(), flow_->scannerVC().get());
        }
        // Cancelling from a throwaway permission controller ends the flow whatever page it shows,
        // even the scanner in the authorised row. It reports false once.
        flow_->cameraAccessViewControllerDidCancel(*std::make_shared<TBCameraPermissionViewController>());
        EXPECT_EQ(completions_, std::vector<bool>{false});
        // Cleared so the next row again expects exactly one false.
        completions_.clear();
        advance(1);  // the sheet's dismissal
    }
}

TEST_F(WiFiManualConnectionUITest, AllowingTheCameraLeadsToTheScanner) {
    authorization_->setStatus(pf::AuthorizationStatus::NotDetermined);
    // The scripted answer the permission request gets when Allow asks.
    authorization_->setAnswer(true);
    run();
    flow_->cameraPermissionVC()->allowButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // The permission answer comes from another thread, so the main loop is pumped until the
    // scanner exists. pumpUntil gives up after its iteration limit instead of hanging.
    ASSERT_TRUE(pumpUntil([&] { return flow_->scannerVC() != nullptr; }));
    EXPECT_EQ(top(), flow_->scannerVC().get());
    // Allow asks for permission exactly once.
    EXPECT_EQ(authorization_->requestCount(), 1);

    // Can't find it: the help page, whose OK goes back to the scanner.
    flow_->scannerVC()->cantFinditButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // The cast checks the type of the pushed page; null means another page is on top.
    auto* help = dynamic_cast<TBCantFindItViewController*>(top());
    ASSERT_TRUE(help);
    ASSERT_TRUE(pf::writeSnapshotPNG(*help->view(), snapshotPath("wifi-manual-cant-find-it.png")));
    help->okButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(top(), flow_->scannerVC().get());
}

// The help page lays itself out for the size it is given, again at each new size: its OK lies
// within it where it is tall enough, and where it is not the page scrolls as far as OK. Its Back
// and the Escape key leave it as OK does.
TEST_F(WiFiManualConnectionUITest, TheHelpPageFitsEverySizeScrollsToItsButtonAndIsLeftByBackOrEscape) {
    authorization_->setStatus(pf::AuthorizationStatus::Authorized);
    run();
    ASSERT_TRUE(flow_->scannerVC());
    // Presses "Can't find it" and returns the help page now on top, or null if the top page is of
    // another type.
    auto openHelp = [&]() -> TBCantFindItViewController* {
        flow_->scannerVC()->cantFinditButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        pf::mainRunLoop().runUntilIdle();
        return dynamic_cast<TBCantFindItViewController*>(top());
    };
    auto* help = openHelp();
    ASSERT_TRUE(help);
    // Portrait, landscape, a large window and one page under 400 points high. The last is the only
    // size whose content must overflow and scroll.
    for (pf::Size size : {pf::Size{540, 620}, pf::Size{640, 540}, pf::Size{1280, 720}, pf::Size{640, 300}}) {
        SCOPED_TRACE(pf::toString(size));
        // Sets the frame and lays out at each size in turn, since the page must lay itself out
        // again for every new size, not just the first.
        help->view()->setFrame({{0, 0}, size});
        help->view()->layoutIfNeeded();
        auto ok = help->okButton();
        ASSERT_TRUE(ok);
        // OK must sit directly inside a scroll view; anywhere else the cast gives null.
        auto* scroller = dynamic_cast<pf::ScrollView*>(ok->superview());
        ASSERT_TRUE(scroller) << "the page's content does not scroll";
        scroller->layoutIfNeeded();
        // Scrolled as far as it goes, OK lies whole within the page, across its middle.
        const pf::Size content = scroller->contentSize();
        // Scrolls to the bottom: the offset is content height minus visible height, floored at
        // zero. For example, content 500 high in a 300-high page gives an offset of 200; content
        // shorter than the page stays at 0.
        scroller->setContentOffset({0, std::max(0.0, content.height - scroller->bounds().size.height)});
        // OK's bounds in the page's coordinates, so the checks below can compare them with the
        // page size.
        const pf::Rect r = ok->convertRectTo(ok->bounds(), help->view().get());
        EXPECT_TRUE(r.minX() >= 0 && r.minY() >= 0 && r.maxX() <= size.width && r.maxY() <= size.height)
            << "OK at " << pf::toString(r);
        // Centred across the page to within one point.
        EXPECT_NEAR(r.midX(), size.width / 2, 1);
        // The content is taller than the page exactly when the page is under 400 high.
        EXPECT_EQ(content.height > size.height, size.height < 400) << "content " << pf::toString(content);
        // Scrolled back to the top so the next size starts unscrolled.
        scroller->setContentOffset({0, 0});
    }
    // Back at its top left, over what scrolls.
    std::shared_ptr<pf::Button> back;
    // Back is searched among the page's own subviews, not inside the scroll view, so it stays put
    // while the content scrolls.
    for (const auto& v : help->view()->subviews())
        if (auto b = std::dynamic_pointer_cast<pf::Button>(v); b && b->currentTitle() == "Back") back = b;
    ASSERT_TRUE(back) << "no Back on the help page";
    back->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(top(), flow_->scannerVC().get());
    ASSERT_TRUE(openHelp());
    // performEscape returns true when something handled the key.
    EXPECT_TRUE(window_->performEscape());
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(top(), flow_->scannerVC().get()) << "Escape did not leave the help page";
    // Return (and the keypad's Enter, the same key to the window) presses its OK.
    ASSERT_TRUE(openHelp());
    EXPECT_TRUE(window_->performReturn());
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(top(), flow_->scannerVC().get()) << "Return did not leave the help page";
}

TEST_F(WiFiManualConnectionUITest, BadCodesShowTheirAlertAndKeepTheScanner) {
    run();
    struct Case {
        const char* text;
        std::string title, message;
    };
    // A three-field code is invalid. Version 3 is newer, and its alert names the app and its
    // website.
    const Case cases[] = {
        {"Vellumix/2/desk", TBLocalizedString("qrCode/invalidTitle"), TBLocalizedString("qrCode/invalidBody")},
        {"Vellumix/3/desk/s/1.1.1.1", TBManualWiFiFormat(TBLocalizedString("qrCode/updateTitle"), {TBAppName()}),
         TBManualWiFiFormat(TBLocalizedString("qrCode/updateBody"), {TBAppName(), TBAppWebsiteURLString()})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each alert is presented by the scanner itself, not pushed onto the navigation stack.
        scan(c.text);
        auto* alert = dynamic_cast<pf::AlertController*>(flow_->scannerVC()->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alertTitle(), c.title);
        EXPECT_EQ(alert->message(), c.message);
        EXPECT_EQ(alert->actionTitles(), std::vector<std::string>{TBLocalizedString("qrCode/ok")});
        // Presses the only action, OK.
        EXPECT_TRUE(alert->pressAction(0));
        advance(1);  // the alert's dismissal
        EXPECT_EQ(top(), flow_->scannerVC().get());
        // No bad code reaches the connect callback.
        EXPECT_TRUE(readers_.empty());
    }
    // The cases above build the expected body with the same call, so they would still match if the
    // website were left out of the text. This checks that it appears.
    EXPECT_NE(TBManualWiFiFormat(TBLocalizedString("qrCode/updateBody"), {TBAppName(), TBAppWebsiteURLString()})
                  .find(TBAppWebsiteURLString()),
              std::string::npos);
}

TEST_F(WiFiManualConnectionUITest, AValidCodeConnectsOnceAndTheReplyDecidesThePage) {
    struct Case {
        const char* what;
        double replyAfter;  // seconds; negative: no reply
        bool connected;
        const char* topPage;  // after the reply
        std::vector<bool> completions;
    };
    // Replies at 0.2 and 0.8 seconds are meant to fall on either side of
    // TBWiFiManualConnectingPageDelay. Whether the connecting page shows is still worked out from
    // the constant below.
    const Case cases[] = {
        {"quick YES: no connecting page, done", 0.2, true, nullptr, {true}},
        {"quick NO: the error page right over the scanner", 0.2, false, "TBManualWiFiErrorViewController", {}},
        {"slow YES: done", 0.8, true, nullptr, {true}},
        {"slow NO: the error page over the connecting page", 0.8, false, "TBManualWiFiErrorViewController", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        readers_.clear();
        completions_.clear();
        run();
        scan(kGood);
        // The second scan of the same valid code must not call connect again.
        scan(kGood);  // a second valid code is ignored
        ASSERT_EQ(readers_.size(), 1u);
        EXPECT_EQ(readers_[0].accessSecret(), "k3y-Zq9");
        EXPECT_EQ(readers_[0].addresses(), (std::vector<std::string>{"192.168.1.20", "10.0.0.2"}));
        advance(c.replyAfter);
        // For example, with a delay below 0.8, a reply after 0.8 s finds the connecting page on
        // top, while one after 0.2 s does not.
        const bool connectingShown = c.replyAfter > TBWiFiManualConnectingPageDelay;
        EXPECT_EQ(dynamic_cast<TBConnectingViewController*>(top()) != nullptr, connectingShown);
        if (connectingShown && c.connected) {
            ASSERT_TRUE(pf::writeSnapshotPNG(*top()->view(), snapshotPath("wifi-manual-connecting.png")));
        }
        // A YES ends the flow with true. A NO leaves it open on the error page, with no completion
        // yet.
        reply_(c.connected);
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(completions_, c.completions);
        if (c.topPage) {
            ASSERT_STREQ(top()->className(), c.topPage);
            auto& nav = flow_->masterNavController()->viewControllers();
            // The stack is scanner and error (2 pages), or scanner, connecting and error (3
            // pages).
            EXPECT_EQ(nav.size(), connectingShown ? 3u : 2u);
            if (connectingShown) {
                ASSERT_TRUE(pf::writeSnapshotPNG(*top()->view(), snapshotPath("wifi-manual-error.png")));
            }
            // Waits past the connecting-page delay: a timer still pending after a quick NO must
            // not push over the error page.
            advance(1);
            EXPECT_STREQ(top()->className(), c.topPage) << "the late timer pushes nothing";
            auto* error = dynamic_cast<TBManualWiFiErrorViewController*>(top());
            EXPECT_EQ(error->hostnameString(), "Studio-Desk");
            // Its one OK ends the flow, pressed or by the Return key.
            if (connectingShown)
                EXPECT_TRUE(window_->performReturn());
            else
                error->okButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
            // Either way of pressing OK ends the flow with false, once.
            EXPECT_EQ(completions_, std::vector<bool>{false});
        } else {
            // After a YES the flow has ended; a later timer must not push the connecting page onto
            // the closing sheet.
            advance(1);
            EXPECT_EQ(dynamic_cast<TBConnectingViewController*>(top()) != nullptr, connectingShown)
                << "nothing pushed after the end";
        }
        EXPECT_TRUE(flow_->hasExited());
        advance(1);  // the sheet's dismissal
        // The sheet is gone from the parent after its dismissal.
        EXPECT_EQ(parent_->presentedViewController(), nullptr);
    }
}

TEST_F(WiFiManualConnectionUITest, TheFlowEndsOnceWhateverComesAfter) {
    run();
    scan(kGood);
    // The host-connected notice ends the flow with false, even while a connection attempt is still
    // waiting for its reply.
    pf::NotificationCenter::defaultCenter().post(TBHostDidConnectNotification);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(completions_, std::vector<bool>{false}) << "the desktop connected by other means";
    // A late reply, another notice and the delayed push do nothing more.
    reply_(true);
    pf::NotificationCenter::defaultCenter().post(TBHostDidConnectNotification);
    advance(1);
    EXPECT_EQ(completions_, std::vector<bool>{false});
    EXPECT_EQ(parent_->presentedViewController(), nullptr);
    // Released once its sheet is gone.
    std::weak_ptr<TBWiFiManualConnectionUI> weak = flow_;
    flow_.reset();
    reply_ = nullptr;
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(weak.expired());
}

// A second flow asked for while one runs (a double tap) cannot show its sheet over the first;
// when the desktop connects both end, and neither is kept: the second's dismissal, of a sheet not
// its own that is already on its way out, never reports back.
TEST_F(WiFiManualConnectionUITest, AFlowWhoseSheetCouldNotShowIsLetGoWhenItEnds) {
    run();
    // The second flow is held only weakly, so nothing in the test keeps it alive.
    std::weak_ptr<TBWiFiManualConnectionUI> second = TBWiFiManualConnectionUI::runOverViewController(
        parent_, [](const TBQRCodeStringReader&, std::function<void(bool)>) {},
        [this](bool success) { completions_.push_back(success); });
    pf::mainRunLoop().runUntilIdle();
    // The first flow's sheet is still the one presented; the second never replaced it.
    ASSERT_EQ(parent_->presentedViewController(), flow_->masterNavController().get());
    ASSERT_FALSE(second.expired()) << "a running flow keeps itself";
    pf::NotificationCenter::defaultCenter().post(TBHostDidConnectNotification);
    pf::mainRunLoop().runUntilIdle();
    advance(1);
    // Both flows end with false, once each.
    EXPECT_EQ(completions_, (std::vector<bool>{false, false}));
    EXPECT_EQ(parent_->presentedViewController(), nullptr);
    EXPECT_TRUE(second.expired()) << "the ended flow is kept by a dismissal that never reports back";
    std::weak_ptr<TBWiFiManualConnectionUI> first = flow_;
    flow_.reset();
    EXPECT_TRUE(first.expired());
}

// The flow's sheet taken down with its screen, and another sheet shown by the same presenter: the
// flow's late end (the desktop connected) takes only its own sheet, which is gone already.
TEST_F(WiFiManualConnectionUITest, ALateEndLeavesWhatThePresenterShowsNow) {
    run();
    // Takes the flow's sheet down from outside, then presents another controller from the same
    // parent.
    parent_->dismissViewControllerAnimated(false);
    auto other = std::make_shared<pf::ViewController>();
    other->view()->setBackgroundColor(pf::Color::whiteColor());
    parent_->presentViewController(other, false);
    pf::mainRunLoop().runUntilIdle();
    pf::NotificationCenter::defaultCenter().post(TBHostDidConnectNotification);
    pf::mainRunLoop().runUntilIdle();
    advance(1);
    EXPECT_EQ(completions_, std::vector<bool>{false});
    // The flow's late end must leave the other controller presented.
    EXPECT_EQ(parent_->presentedViewController(), other.get());
    parent_->dismissViewControllerAnimated(false);
}

TEST_F(WiFiManualConnectionUITest, TheScannedSecretReachesNoLogLine) {
    // root_ comes from the shared screen fixture.
    const std::string path = root_ + "/console.log";
    auto manager = std::make_shared<TBLogManager>(path);
    auto previous = TBLogManager::setSharedManager(manager);
    manager->setInfoLogEnabled(true);
    std::string console;
    auto previousSink = TBLogManager::setConsoleSink([&](std::string_view line) { console.append(line).append("\n"); });
    run();
    scan(kGood);
    // A NO reply also drives the error path, so its log lines are included.
    reply_(false);
    pf::mainRunLoop().runUntilIdle();
    manager->setInfoLogEnabled(false);
    TBLogManager::setConsoleSink(previousSink);
    TBLogManager::setSharedManager(previous);
    manager.reset();
    std::ifstream file(path);
    const std::string log = console + std::string(std::istreambuf_iterator<char>(file), {});
    // The scan and the reader were logged, so the secret's absence on the last line means
    // something.
    EXPECT_NE(log.find("scannedString"), std::string::npos) << log;
    EXPECT_NE(log.find("reader: <TBQRCodeStringReader"), std::string::npos) << log;
    EXPECT_EQ(log.find("k3y-Zq9"), std::string::npos) << log;
}

}  // namespace
