// The tablet application booted in this process, once, as the program boots it: the application
// facts, settings and log in a temporary folder, the cable interface on a free loopback port and a
// Wi-Fi interface whose browser finds nothing, then launch, boot and activation on the main run
// loop, which the tests pump. The process's host is made once, so every test of the program shares
// this one boot; each test brings its own simulated desktop and lets it go again.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Analytics/TBAnalyticsClient.h"
#include "Connectivity/Host/TBConnectivity.h"
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"
#include "Connectivity/Interface/Net/Client/TBNetServiceBrowser.h"
#include "Connectivity/Interface/Net/Client/TBReachability.h"
#include "Connectivity/Interface/Wire/Client/TBWireClientInterface.h"
#include "Connectivity/Socket/TBSocket.h"
#include "DesktopPeer/LoopbackLink.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "DesktopSim/DesktopSimulator.h"
#include "DesktopSim/PictureCheck.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"
#include "SharedUI/TBAppearanceResources.h"
#include "Surface/TBSurfaceGL.h"
#include "TBAppDelegate.h"
#include "TBAppLaunch.h"
#include "TBAppMeter.h"
#include "../Platform/KeptFolder.h"

namespace e2e {

// The tablet's screen in the tests: small, so every frame is quick to draw in software.
inline constexpr double kScreenWidth = 384;
inline constexpr double kScreenHeight = 256;

// The tablets' own screens (points, landscape), for a test program that needs the real layout
// (the sidebar is as tall as the screen, and most of its controls lie below the small one): it
// boots with one through BootFacts.
inline constexpr double kTabletWidth = 1024, kTabletHeight = 768;            // the smaller tablets
inline constexpr double kLargeTabletWidth = 1366, kLargeTabletHeight = 1024;  // the larger ones

// The edition and screen the boot takes: a test program of the phone edition changes them before
// its first App::shared() (at load).
struct BootFacts {
    std::string bundleIdentifier;  // empty: the facts' default (the tablet edition)
    std::string model;             // empty: the facts' default
    double width = kScreenWidth;
    double height = kScreenHeight;
};
inline BootFacts& bootFacts() {
    static BootFacts facts;
    return facts;
}

inline bool pumpUntil(const std::function<bool()>& condition, double seconds = 60.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
    }
    return true;
}

// Pumps for a while, whatever happens.
inline void pumpFor(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
}

// A temporary folder for a boot's files (facts, settings, log), its name beginning with `prefix`;
// empty when none could be made.
inline std::string makeBootFolder(const std::string& prefix) {
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// The application facts of a boot in `root`: the tests' facts with the edition and screen asked for.
inline pf::AppInfo bootAppInfo(const std::string& root, const BootFacts& boot) {
    pf::AppInfo facts = pf::AppInfo::forTesting(root);
    if (!boot.bundleIdentifier.empty()) facts.bundleIdentifier = boot.bundleIdentifier;
    if (!boot.model.empty()) facts.model = boot.model;
    facts.screenWidth = boot.width;
    facts.screenHeight = boot.height;
    return facts;
}

// The log (quiet on the console), the texts, the shaders and the appearance's resources, from the
// source tree.
inline void loadBootResources() {
    TBLogManager::load();
    TBLogManager::setConsoleSink([](std::string_view) {});
    TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
    TBSurfaceSetShaderDirectory(std::string(VX_SOURCE_ROOT) + "/resources/shaders");
    TBAppearanceSetResourceDirectory(std::string(VX_SOURCE_ROOT) + "/resources");
}

// Launches the application as the program does, with analytics clients that keep every event,
// which the tests read back; the boot itself runs on the main run loop, which the test pumps.
inline std::shared_ptr<TBAppDelegate> launchApp(std::optional<TBAppDelegate::Hooks> hooks = std::nullopt) {
    TBSetAnalyticsClients(std::make_shared<TBAnalyticsRecorder>(), std::make_shared<TBAnalyticsRecorder>());
    TBRecordLaunchTime();
    TBL10nInit(true);
    auto delegate = TBAppDelegate::create();
    if (hooks) delegate->setHooks(std::move(*hooks));
    TBApplication::sharedApplication().launch(delegate, pf::Value());
    return delegate;
}

// Everything the boot left behind that a test looks at.
class App {
public:
    static App& shared() {
        static App* app = new App();  // lives for the process, as the application does
        return *app;
    }

    std::shared_ptr<TBAppDelegate> delegate;
    std::shared_ptr<TBEventRoundTripMeter> roundTrips = std::make_shared<TBEventRoundTripMeter>();
    uint16_t cablePort = 0;
    std::string root;
    std::vector<std::string> darwinNotifications() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return darwin_;
    }

    std::shared_ptr<TBHost> host() const { return delegate->client(); }
    bool connected() const { return host() && host()->isConnected(); }

    // What the tablet shows: the frame as decoded, and as last drawn on screen.
    vxenc::Image pixelBuffer() const {
        auto view = delegate->surfaceView();
        vxenc::Image image;
        if (!view || !view->lockPixelBuffer()) return image;
        const TBSize size = delegate->surfaceViewAdapter()->pixelSize();
        image = vxenc::Image(static_cast<int>(size.width), static_cast<int>(size.height));
        for (int y = 0; y < image.height && y < view->pixelBufferHeight(); ++y)
            std::memcpy(image.at(0, y), view->pixelBufferBaseAddress() + y * view->pixelBufferRowSize(),
                        static_cast<size_t>(std::min<int>(image.width, view->pixelBufferWidth())) * 4);
        view->unlockPixelBuffer();
        return image;
    }
    vxenc::Image presented() const {
        auto view = delegate->surfaceView();
        vxenc::Image image;
        auto shown = view ? view->presentedImage() : nullptr;
        if (!shown) return image;
        image = vxenc::Image(shown->pixelWidth(), shown->pixelHeight());
        for (int y = 0; y < image.height; ++y) {
            std::memcpy(image.at(0, y), shown->data() + y * shown->stride(), static_cast<size_t>(image.width) * 4);
            for (int x = 0; x < image.width; ++x) image.at(x, y)[3] = 0xFF;  // opaque
        }
        return image;
    }

private:
    App() {
        root = makeBootFolder("vx-e2e");

        pf::AppInfo facts = bootAppInfo(root, bootFacts());
        facts.screenScale = 1;
        pf::setAppInfo(std::make_shared<const pf::AppInfo>(facts));
        pf::UserDefaults::setStandard(pf::UserDefaults::open(root + "/Preferences", "defaults"));
        loadBootResources();
        TBSetDarwinNotificationSink([this](const std::string& name) {
            std::lock_guard<std::mutex> guard(mutex_);
            darwin_.push_back(name);
            return true;
        });

        cablePort = vxpeer::freeLoopbackPort();
        const uint16_t port = cablePort;
        TBConnectivity::setFactories({
            .wire = [port] { return TBWireClientInterface::createWithPort(port); },
            .net = [] {
                return TBNetClientInterface::createWithServiceName(
                    "Vellumix", "", kTBNetProtocolIPv4, std::make_shared<TBScriptedNetServiceBrowser>(),
                    [] { return std::make_shared<TBScriptedReachability>(true); });
            },
        });

        TBAppDelegate::Hooks hooks;
        hooks.didBoot = [this](TBAppDelegate& d) {
            const uint8_t types[] = {1, 2, 3, 4, 5, 6};
            d.eventService()->addObserverForOutgoingEventTypes(roundTrips, types, 6);
        };
        delegate = launchApp(std::move(hooks));
        EXPECT_TRUE(pumpUntil([this] {
            return delegate->booted() && pf::isApplicationActive() && TBConnectivity::wireInterface() &&
                   TBConnectivity::wireInterface()->isListening();
        })) << "the application did not boot and listen (booted " << delegate->booted() << ", active "
            << pf::isApplicationActive() << ", cable interface "
            << (TBConnectivity::wireInterface() ? (TBConnectivity::wireInterface()->isListening() ? "listening" : "not listening")
                                                : "none")
            << " on port " << cablePort << ")";
        // On the small screen the ring's own place (60 points in, half-way down) lies under the
        // tests' strokes and the modifier-key pad: it is kept in the screen's top-right corner.
        delegate->preferencesService()->setRingCenterPoint({facts.screenWidth - 40, 40});
    }

    mutable std::mutex mutex_;
    std::vector<std::string> darwin_;
};

// Takes the link down at the end of the test program, so no thread of it outlives the program.
class AppEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        App& app = App::shared();
        if (auto host = app.host()) host->disconnect();
        pumpUntil([&app] { return !app.connected(); });
        pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillResignActiveNotification);
        pf::setApplicationActive(false);
        pumpFor(0.2);
        // A failed test of the program leaves the boot's folder and prints the end of its log.
        vxtest::endTestFolder(app.root, ::testing::UnitTest::GetInstance()->Failed());
    }
};

// A simulated desktop on the tablet's cable port, stopped (and the tablet back to disconnected)
// at the end of the test.
class CableDesktop {
public:
    explicit CableDesktop(vxsim::SimOptions options = {}) {
        options.road = vxsim::Road::cable;
        options.cablePort = App::shared().cablePort;
        options.framesPerSecond = 30;
        options.retryInterval = 0.1;
        desktop = std::make_unique<vxsim::DesktopSimulator>(options);
        desktop->start();
    }
    ~CableDesktop() {
        desktop->stop();
        EXPECT_TRUE(pumpUntil([] { return !App::shared().connected(); })) << "the tablet did not see the desktop go";
        pumpFor(0.1);
    }
    vxsim::DesktopSimulator* operator->() { return desktop.get(); }
    std::unique_ptr<vxsim::DesktopSimulator> desktop;
};

}  // namespace e2e
