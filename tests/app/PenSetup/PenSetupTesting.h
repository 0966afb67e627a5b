// What the pen setup tests share: a master pen with fake styluses (the real pencil pens), an offline
// preferences service bound to it as the workspace binds it, a radio the test switches, analytics
// recorders, a manual clock, and the stylus chooser at the root of a navigation controller in a
// form-sheet-sized window.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "../../Pen/FakeStylus.h"
#include "Analytics/TBAnalyticsClient.h"
#include "Connectivity/API/TBService.h"
#include "Event/InputManager/TBEventInputManager.h"
#include "Event/TBTouchEvent.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Pen/Master/TBMasterPen.h"
#include "Pen/UI/TBPairingButtonViewController.h"
#include "PenSetup/TBChoosePenViewController.h"
#include "PenSetup/TBPenPairingViewController.h"
#include "Platform/Devices/Bluetooth.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Containers.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Preferences/TBPreferencesService.h"

namespace pensetup_test {

// A stylus of a given type whose details the test sets.
using pentest::FakeStylus;

// The owner of pen setup, as the workspace is: records what it was told.
class RecordingOwner : public TBPenSetupDelegate {
public:
    struct Report {
        std::string what;  // "cancel", "finish", "link"
        pf::ViewController* sender = nullptr;
        std::string link;
    };
    void penSetupDidCancel(pf::ViewController& sender) override { reports.push_back({"cancel", &sender, {}}); }
    void penSetupDidFinish(pf::ViewController& sender) override { reports.push_back({"finish", &sender, {}}); }
    void penSetupDidTouchLink(pf::ViewController& sender, const std::string& link) override {
        reports.push_back({"link", &sender, link});
    }
    std::vector<Report> reports;
};

inline std::string snapshotPath(const std::string& name) {
    std::filesystem::create_directories(VX_SNAPSHOT_DIR);
    return std::string(VX_SNAPSHOT_DIR) + "/" + name + ".png";
}

class PenSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        TBApplePencil::overrideSupportedDevice(true);
        TBPairingButtonViewController::installAsPenDefault();
        previousRadio = pf::BluetoothRadio::setShared(radio);
        TBSetAnalyticsClients(customEvents, identified);

        preferences = TBService::serviceWithChannel<TBPreferencesService>(nullptr, TBPeerRoleClient);
        master = manager->masterPen();
        TBMasterPen::PenMakers makers = TBMasterPen::defaultPenMakers();
        for (int64_t t : {TBPenTypeAdonit, TBPenTypeWacom, TBPenTypeJaJa, TBPenTypeFiftyThree, TBPenTypePogo})
            makers[t] = [t] { return TBPen::create<FakeStylus>(t, TBMasterPen::penClassNameForType(t)); };
        master->setPenMakers(makers);
        master->setView(surface);
        // As the workspace binds them: the master pen follows the stored choice.
        preferences->addBind("preferredPenType", master, pf::Value::Dictionary{});
        preferences->addBind("handedness", master, pf::Value::Dictionary{});
        master->setEnabled(true);
        master->setInputSource(TBInputSourceStylus);
    }
    void TearDown() override {
        window.reset();
        navigation.reset();
        chooser.reset();
        if (preferences && master) {
            preferences->removeBind("preferredPenType", master.get());
            preferences->removeBind("handedness", master.get());
        }
        pf::mainRunLoop().runUntilIdle();
        TBPen::setPairingViewControllerMaker(nullptr);
        TBApplePencil::overrideSupportedDevice(std::nullopt);
        pf::BluetoothRadio::setShared(previousRadio);
        TBSetAnalyticsClients(nullptr, nullptr);
        TBL10nSetMainBundlePath(std::nullopt);
    }

    // The chooser shown as pen setup shows it.
    void openChooser() {
        chooser = std::make_shared<TBChoosePenViewController>();
        chooser->setDelegate(owner);
        chooser->setPreferenceService(preferences);
        chooser->setEventInputManager(manager);
        navigation = std::make_shared<pf::NavigationController>(chooser);
        window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, pf::ViewController::kFormSheetSize});
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        settle();
    }
    // Runs what is due now, lets the push transactions finish, and lays the window out.
    void settle(double seconds = 0) {
        pf::mainRunLoop().runUntilIdle();
        if (seconds > 0) {
            clock->advance(seconds);
            pf::mainRunLoop().runUntilIdle();
        }
        if (window) window->layoutIfNeeded();
        if (navigation && navigation->topViewController()) navigation->topViewController()->view()->layoutIfNeeded();
    }
    void touch(const std::shared_ptr<pf::Button>& button) {
        ASSERT_TRUE(button);
        button->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        settle();
    }
    // Class names of the pages on the stack, bottom first.
    std::vector<std::string> stack() const {
        std::vector<std::string> names;
        for (const auto& page : navigation->viewControllers()) names.emplace_back(page->className());
        return names;
    }
    std::shared_ptr<TBPenPairingViewController> pairingOnTop() const {
        return navigation->viewControllers().empty()
                   ? nullptr
                   : std::dynamic_pointer_cast<TBPenPairingViewController>(navigation->viewControllers().back());
    }
    void writeSnapshot(const std::string& name) {
        settle();
        ASSERT_TRUE(pf::writeSnapshotPNG(*navigation->view(), snapshotPath(name)));
    }

    utils_test::LogCapture log;
    utils_test::TempDir defaultsDir;
    pf::UserDefaults::StandardOverride defaults{pf::UserDefaults::open(defaultsDir.path(), "pen-setup")};
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>(TBTouchEvent::timeBase() + 1000);
    pf::ClockOverride useClock{clock};
    std::shared_ptr<pf::FakeBluetoothRadio> radio = std::make_shared<pf::FakeBluetoothRadio>(pf::ManagerState::PoweredOn);
    std::shared_ptr<pf::BluetoothRadio> previousRadio;
    std::shared_ptr<TBAnalyticsRecorder> customEvents = std::make_shared<TBAnalyticsRecorder>();
    std::shared_ptr<TBAnalyticsRecorder> identified = std::make_shared<TBAnalyticsRecorder>();
    std::shared_ptr<pf::View> surface = std::make_shared<pf::View>(pf::Rect{{0, 0}, {1024, 768}});
    std::shared_ptr<TBEventInputManager> manager = TBEventInputManager::create();
    std::shared_ptr<TBMasterPen> master;
    std::shared_ptr<TBPreferencesService> preferences;
    std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
    std::shared_ptr<TBChoosePenViewController> chooser;
    std::shared_ptr<pf::NavigationController> navigation;
    std::shared_ptr<pf::Window> window;
};

}  // namespace pensetup_test
