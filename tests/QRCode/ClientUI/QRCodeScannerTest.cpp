/*
 * Drives the QR scanner page with the fake camera and camera authorization from the CameraTest
 * fixture. appear() installs the page as the window's root with a Recorder delegate and pumps the
 * main loop, so the page's capture session exists before a test reads it. Tests show code pictures
 * to the camera and pump until the metadata reader has counted frames or the delegate has heard a
 * string. They then check the crosshair colour and whether the session and camera still run, and
 * snapshot the view to PNG. Other tests cover denied camera access, Cancel and Escape, the
 * can't-find-it target and action, and rotation of the preview.
 */
#include "QRCode/ClientUI/TBQRCodeScannerViewController.h"

#include <gtest/gtest.h>

#include "Platform/Devices/DeviceOrientation.h"
#include "Platform/UI/Snapshot.h"
#include "ScannerTesting.h"
#include "SharedUI/TBAppearance.h"

namespace {

// Keeps each scanned string in order and counts cancels, so a test can check that exactly one
// string arrived.
struct Recorder : TBQRCodeScannerDelegate {
    std::vector<std::string> strings;
    int cancels = 0;
    void QRCodeScannerScannedString(TBQRCodeScannerViewController&, const std::string& s) override { strings.push_back(s); }
    void QRCodeScannerDidCancel(TBQRCodeScannerViewController&) override { ++cancels; }
};

struct CantFind : pf::Object {
    int presses = 0;
    // Registers the action name the can't-find test gives the page; each call counts one press.
    CantFind() { registerAction("__cantFindIt:", [this](pf::Object*) { ++presses; }); }
};

class QRCodeScannerTest : public scannertest::CameraTest {
protected:
    std::shared_ptr<TBQRCodeScannerViewController> appear() {
        auto scanner = std::make_shared<TBQRCodeScannerViewController>();
        scanner->setDelegate(recorder_);
        window_->setRootViewController(scanner);
        window_->makeKeyAndVisible();
        pf::mainRunLoop().runUntilIdle();
        return scanner;
    }
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(QRCodeScannerTest, IgnoresCodesWithoutTheHeaderAndStopsOnTheFirstGoodOne) {
    auto scanner = appear();
    ASSERT_TRUE(scanner->captureSession());
    ASSERT_TRUE(camera_->isStreaming());
    const auto grey = TBAppearance::defaultGrayColor();
    EXPECT_EQ(scanner->crosshairView()->layer()->borderColor(), grey);
    EXPECT_EQ(scanner->crosshairView()->layer()->borderWidth(), 10);

    // Foreign codes, and the header in other letter case: read, logged, ignored.
    const char* foreign[] = {"https://example.com/pair", "vellumix/2/desk/s/127.0.0.1", "xVellumix/2/d/s/1.1.1.1"};
    // read counts the pictures shown so far. Waiting until framesRead reaches it makes sure this
    // picture, not an earlier one, was read before anything is checked.
    int read = 0;
    for (const char* text : foreign) {
        SCOPED_TRACE(text);
        show(text);
        ++read;
        ASSERT_TRUE(pumpUntil([&] { return scanner->metadataOutput()->framesRead() >= read; }));
        pf::mainRunLoop().runUntilIdle();
        EXPECT_TRUE(scanner->captureSession()) << "the camera keeps running";
        EXPECT_EQ(scanner->crosshairView()->layer()->borderColor(), grey);
    }
    ASSERT_TRUE(pf::writeSnapshotPNG(*scanner->view(), snapshotPath("qr-scanner-running.png")));

    // A text with the header reaches the delegate, malformed or not: judging it is not the page's job.
    const std::string good = "Vellumix/malformed";
    // The text after the header is not checked here; the header alone decides acceptance.
    show(good);
    ASSERT_TRUE(pumpUntil([&] { return !recorder_->strings.empty(); }));
    EXPECT_EQ(recorder_->strings, std::vector<std::string>{good}) << "only the code with the header";
    EXPECT_EQ(scanner->crosshairView()->layer()->borderColor(), pf::Color::greenColor());
    EXPECT_FALSE(scanner->captureSession());
    EXPECT_FALSE(camera_->isStreaming()) << "the camera stops after an accepted text";
    // Nothing streams any more, so another picture cannot even be shown and no second string can
    // follow.
    EXPECT_FALSE(camera_->show(*vx::testing::makeQRCodePicture(good)));
    ASSERT_TRUE(pf::writeSnapshotPNG(*scanner->view(), snapshotPath("qr-scanner-accepted.png")));
}

TEST_F(QRCodeScannerTest, EachAppearanceReplacesTheCameraSessionAndItsPicture) {
    auto scanner = appear();
    auto first = scanner->captureSession();
    ASSERT_TRUE(first && first->isRunning());
    // Calling viewDidAppear again plays a second appearance without leaving the window.
    scanner->viewDidAppear(false);
    auto second = scanner->captureSession();
    ASSERT_TRUE(second && second->isRunning());
    EXPECT_NE(first, second);
    EXPECT_FALSE(first->isRunning()) << "the earlier session is stopped";
    // The old preview layer is removed, so only the new session's picture remains in the
    // container.
    EXPECT_EQ(scanner->cameraContainerView()->layer()->sublayers().size(), 1u) << "one camera picture";
    // Frames now reach the new session's reader only, and one code reaches the delegate once.
    show("Vellumix/2/desk/s/127.0.0.1");
    ASSERT_TRUE(pumpUntil([&] { return !recorder_->strings.empty(); }));
    // Only one string arrives, although two sessions existed, because the stopped session's reader
    // gets no frames.
    EXPECT_EQ(recorder_->strings.size(), 1u);
}

TEST_F(QRCodeScannerTest, WithoutCameraAccessShowsNothingAndCancelStillWorks) {
    // Access is denied before the page appears, so no session is ever started.
    authorization_->setStatus(pf::AuthorizationStatus::Denied);
    auto scanner = appear();
    EXPECT_FALSE(scanner->captureSession());
    EXPECT_FALSE(camera_->isStreaming());
    EXPECT_TRUE(scanner->cameraContainerView()->layer()->sublayers().empty());
    // Cancel is fired through its control events, as a tap would fire it.
    scanner->cancelButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(recorder_->cancels, 1);
    // Escape cancels as Cancel does.
    EXPECT_TRUE(window_->performEscape());
    EXPECT_EQ(recorder_->cancels, 2);
    EXPECT_TRUE(recorder_->strings.empty());
    ASSERT_TRUE(pf::writeSnapshotPNG(*scanner->view(), snapshotPath("qr-scanner-no-camera.png")));
}

TEST_F(QRCodeScannerTest, CantFindItGoesToItsTargetOrOnlyLogs) {
    authorization_->setStatus(pf::AuthorizationStatus::Denied);
    auto scanner = appear();
    // No target: logged, nothing else.
    scanner->cantFinditButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    auto target = std::make_shared<CantFind>();
    scanner->setCantFindItTarget(target);
    scanner->setCantFindItAction("__cantFindIt:");
    scanner->cantFinditButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(target->presses, 1);
    // The target never registered this action name, so it is not called and the count stays at 1.
    scanner->setCantFindItAction("__missing:");
    scanner->cantFinditButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(target->presses, 1);
}

TEST_F(QRCodeScannerTest, RotatingReorientsAndReframesThePicture) {
    pf::setDeviceOrientation(pf::DeviceOrientation::Portrait);
    auto scanner = appear();
    ASSERT_TRUE(scanner->videoPreviewLayer());
    EXPECT_EQ(scanner->videoPreviewLayer()->videoOrientation(), pf::VideoOrientation::Portrait);
    pf::setDeviceOrientation(pf::DeviceOrientation::LandscapeRight);
    // The container is resized before the transition so the preview layer's new frame can be
    // compared with its bounds.
    scanner->cameraContainerView()->setFrame({{0, 0}, {620, 540}});
    pf::TransitionCoordinator coordinator({620, 540}, 0);
    scanner->viewWillTransitionToSize({620, 540}, coordinator);
    // Both sides are cast to int because they are different enum types. Equality means the video
    // orientation took the device orientation's value.
    EXPECT_EQ(static_cast<int>(scanner->videoPreviewLayer()->videoOrientation()),
              static_cast<int>(pf::DeviceOrientation::LandscapeRight));
    EXPECT_EQ(scanner->videoPreviewLayer()->frame(), scanner->cameraContainerView()->bounds());
    pf::setDeviceOrientation(pf::DeviceOrientation::LandscapeLeft);
}

}  // namespace
