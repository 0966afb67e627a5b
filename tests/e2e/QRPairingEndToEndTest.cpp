// A desktop's pairing code, shown to the camera, connects the tablet to it over Wi-Fi.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "AppHarness.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Devices/Camera.h"
#include "Platform/Devices/FakeCaptureDevice.h"
#include "Platform/Foundation/Object.h"
#include "Connectivity/API/Internal/TBAccessControl.h"
#include "Connectivity/Host/TBConnectivityService.h"
#include "Connectivity/Interface/Net/Client/TBNetServiceBrowser.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "QRCode/ClientUI/TBQRCodeStringReader.h"
#include "QRCode/ClientUI/TBWiFiManualConnectionUI.h"
#include "QRCodePicture/QRCodePicture.h"

namespace e2e {
namespace {

// After a Wi-Fi desktop of an earlier test went away, the tablet keeps trying its address at the
// manual connection port for a while; pointed at this test's desktop, those tries would show it an
// older secret. A last desktop without addresses ends them.
void forgetTheLastWifiDesktop() {
    auto& defaults = pf::UserDefaults::standard();
    pf::Value info = pf::Value::dictionary();
    info.set("ipv4", pf::Value::dictionary());
    defaults.set(kTBConnectivityServerInterfacesInfoKey, info);
    defaults.set(kTBConnectivityServerInterfacesDateKey, pf::Value::date(pf::absoluteTimeNow()));
    App::shared().host()->restorePreviousSessionIfNeeded();
    defaults.remove(kTBConnectivityServerInterfacesInfoKey);
    defaults.remove(kTBConnectivityServerInterfacesDateKey);
}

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

    // The desktop whose code is scanned; its user would refuse a tablet that does not show the
    // code's secret, so the link comes only with that secret.
    const std::string secret = "Xw7-e2e-pairing-Kq";
    vxsim::SimOptions options;
    options.road = vxsim::Road::wifi;
    options.advertise = false;
    options.framesPerSecond = 30;
    options.name = "desk";
    options.secret = secret;
    options.pairing = vxpeer::PairingAnswer::refuse;
    vxsim::DesktopSimulator desk(options);
    desk.start();
    ASSERT_TRUE(pumpUntil([&] { return desk.stats().wifiPort != 0; }));
    forgetTheLastWifiDesktop();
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
    EXPECT_EQ(desk.stats().lastTabletHello.get("Secret"), pf::Value(secret)) << "the tablet showed the scanned secret";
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

// What a scan leaves (the secret kept with the code's desktop name) goes over Bonjour only to the
// desktop of that name: a desktop found under another name is not shown the secret, and its user,
// who does not know this tablet, refuses it; the desktop of the code is shown it and links.
TEST(QRPairingEndToEnd, TheScannedSecretGoesOverBonjourOnlyToTheDesktopThatIssuedIt) {
    App& app = App::shared();
    ASSERT_FALSE(app.connected());
    const std::string secret = "Pq3-bonjour-pairing-Zt";
    std::optional<bool> reply;
    app.delegate->__wifiManualConnect(TBQRCodeStringReader("Vellumix/2/desk/" + secret + "/"),
                                      [&](bool ok) { reply = ok; });
    ASSERT_EQ(reply, false) << "a code without addresses only stores its secret";
    auto net = TBConnectivity::netInterface();
    auto browser = std::make_shared<TBScriptedNetServiceBrowser>();

    struct Case {
        const char* foundAs;
        bool shown;
    };
    for (const Case& c : {Case{"Other-Desk", false}, Case{"desk", true}}) {
        SCOPED_TRACE(c.foundAs);
        vxsim::SimOptions options;
        options.road = vxsim::Road::wifi;
        options.advertise = false;
        options.framesPerSecond = 30;
        options.name = c.foundAs;
        options.secret = secret;  // it would take the secret if it were shown it
        options.pairing = vxpeer::PairingAnswer::refuse;
        vxsim::DesktopSimulator desk(options);
        desk.start();
        ASSERT_TRUE(pumpUntil([&] { return desk.stats().wifiPort != 0; }));
        ASSERT_TRUE(pumpUntil([&] { return net->isEnabled(); }));
        const auto earlierAlert = app.delegate->paringFailureAlertView();
        // Found by Bonjour under its name, as the browser reports it.
        auto service = std::make_shared<TBScriptedNetService>(c.foundAs, "_Vellumix._tcp", "local.");
        service->scriptResolution(
            std::vector<TBSockaddr>{*TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", desk.stats().wifiPort)});
        net->netServiceBrowserDidFindService(*browser, service, false);

        ASSERT_TRUE(pumpUntil([&] { return !desk.stats().lastTabletHello.isNull(); })) << "the tablet reached the desktop";
        EXPECT_EQ(desk.stats().lastTabletHello.contains("Secret"), c.shown);
        std::shared_ptr<pf::AlertView> alert;
        if (c.shown) {
            EXPECT_EQ(desk.stats().lastTabletHello.get("Secret"), pf::Value(secret));
            EXPECT_TRUE(pumpUntil([&] { return app.connected() && desk.stats().linked; }));
        } else {
            // Refused: the tablet says so and holds its Wi-Fi until the user retries.
            EXPECT_TRUE(pumpUntil([&] {
                alert = app.delegate->paringFailureAlertView();
                return alert && alert != earlierAlert;
            }));
            EXPECT_FALSE(app.connected());
            EXPECT_EQ(TBAccessControl::sharedAccessControl()->remoteHostSecret(), secret) << "the refusal kept it";
        }
        desk.stop();
        EXPECT_TRUE(pumpUntil([&] { return !app.connected(); }));
        if (alert && alert != earlierAlert) app.delegate->alertViewClickedButtonAtIndex(*alert, 0);  // retry
    }
}

}  // namespace
}  // namespace e2e
