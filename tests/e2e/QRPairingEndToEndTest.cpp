// A desktop's pairing code, shown to the camera, connects the tablet to it over Wi-Fi.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "AppHarness.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Camera.h"
#include "Platform/FakeCaptureDevice.h"
#include "Platform/Object.h"
#include "QRCode/ClientUI/TBWiFiManualConnectionUI.h"
#include "QRCodePicture/QRCodePicture.h"

namespace e2e {
namespace {

TEST(QRPairingEndToEnd, AScannedCodeConnectsToTheDesktopOverWifiWithItsSecret) {
    App& app = App::shared();
    ASSERT_FALSE(app.connected());
    auto camera = std::make_shared<pf::FakeCaptureDevice>("Fake Camera");
    auto previousDevice = pf::CaptureDevice::setProvider([camera](pf::CaptureDevicePosition) { return camera; });
    auto previousAuthorization = pf::CameraAuthorization::setProvider(
        std::make_shared<pf::ScriptedCameraAuthorization>(pf::AuthorizationStatus::Authorized));
    std::string console;
    std::mutex consoleMutex;
    auto previousSink = TBLogManager::setConsoleSink([&](std::string_view line) {
        std::lock_guard<std::mutex> guard(consoleMutex);
        console.append(line).append("\n");
    });
    TBLogManager::sharedManager()->setInfoLogEnabled(true);

    vxsim::SimOptions options;
    options.road = vxsim::Road::wifi;
    options.advertise = false;
    options.framesPerSecond = 30;
    vxsim::DesktopSimulator desk(options);
    desk.start();
    ASSERT_TRUE(pumpUntil([&] { return desk.stats().wifiPort != 0; }));
    auto net = TBConnectivity::netInterface();
    const uint16_t manualPort = net->manualConnectionPort();
    net->setManualConnectionPort(desk.stats().wifiPort);

    // The boarding screens' Wi-Fi action starts the flow; the camera is allowed, so the scanner
    // is its first page.
    ASSERT_TRUE(pf::sendAction(app.delegate->wifiManualTarget(), TBWiFiManualConnectionAction, nullptr));
    std::shared_ptr<pf::ViewController> parent = app.delegate->rootViewController()->wifiManualParentViewController();
    if (!parent) parent = app.delegate->rootViewController();
    auto* nav = dynamic_cast<pf::NavigationController*>(parent->presentedViewController());
    ASSERT_TRUE(nav);
    auto* scanner = dynamic_cast<TBQRCodeScannerViewController*>(nav->topViewController());
    ASSERT_TRUE(scanner);
    pumpFor(0.3);
    if (!camera->isStreaming()) scanner->viewDidAppear(false);
    ASSERT_TRUE(camera->isStreaming());

    const std::string secret = "Xw7-e2e-pairing-Kq";
    auto picture = vx::testing::makeQRCodePicture("Vellumix/2/desk/" + secret + "/127.0.0.1",
                                                  {.moduleSize = 4, .width = 480, .height = 360, .left = 80, .top = 40});
    ASSERT_TRUE(picture);
    // The reader drops frames while it is busy: show the code until it is taken.
    ASSERT_TRUE(pumpUntil([&] {
        camera->show(*picture);
        return !camera->isStreaming();
    }));
    EXPECT_TRUE(pumpUntil([&] { return app.connected() && desk.stats().linked; }));
    EXPECT_EQ(app.host()->transportType(), TBTransportTypeNet);
    EXPECT_TRUE(pumpUntil([&] { return parent->presentedViewController() == nullptr; })) << "the flow ended";

    TBLogManager::sharedManager()->setInfoLogEnabled(false);
    TBLogManager::setConsoleSink(previousSink);
    std::string log;
    if (auto path = TBLogManager::sharedManager()->logFilePath()) {
        std::ifstream file(*path);
        log.assign(std::istreambuf_iterator<char>(file), {});
    }
    {
        std::lock_guard<std::mutex> guard(consoleMutex);
        log += console;
    }
    EXPECT_NE(log.find("TBQRCodeStringReader"), std::string::npos) << "the lines were written";
    EXPECT_EQ(log.find(secret), std::string::npos) << "the secret is in a log line";

    desk.stop();
    EXPECT_TRUE(pumpUntil([&] { return !app.connected(); }));
    net->setManualConnectionPort(manualPort);
    pf::CameraAuthorization::setProvider(previousAuthorization);
    pf::CaptureDevice::setProvider(previousDevice);
}

}  // namespace
}  // namespace e2e
