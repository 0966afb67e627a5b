// Pen setup in the booted application against the simulated desktop: a stylus chosen and paired
// through the pen stack (the Wacom kit's fake) reaches the desktop's copy of the preferences, and a
// lost desktop ends pen setup while the chooser shows.
#include <gtest/gtest.h>

#include "AppHarness.h"
#include "DesktopPeer/PeerPreferences.h"
#include "Pen/Kits/TBWacomKit.h"
#include "Pen/Master/TBMasterPen.h"
#include "Pen/UI/TBPairingButtonViewController.h"
#include "PenSetup/TBChoosePenViewController.h"
#include "PenSetup/TBPenPairingViewController.h"
#include "Platform/Devices/Bluetooth.h"
#include "Platform/UI/Containers.h"

namespace e2e {
namespace {

// The process's Wacom kit is the fake from the start: pens take their kit when the boot makes them.
const std::shared_ptr<TBFakeWacomKit> gWacomKit = [] {
    auto kit = std::make_shared<TBFakeWacomKit>();
    TBWacomKit::setShared(kit);
    return kit;
}();

class Owner : public TBPenSetupDelegate {
public:
    void penSetupDidCancel(pf::ViewController&) override { ++cancels; }
    void penSetupDidFinish(pf::ViewController&) override { ++finishes; }
    void penSetupDidTouchLink(pf::ViewController&, const std::string&) override {}
    int cancels = 0;
    int finishes = 0;
};

// Pen setup as the workspace shows it, in a window of its own.
struct PenSetupScreens {
    explicit PenSetupScreens(const std::shared_ptr<Owner>& owner) {
        App& app = App::shared();
        chooser->setDelegate(owner);
        chooser->setPreferenceService(app.delegate->preferencesService());
        chooser->setEventInputManager(app.delegate->inputManager());
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        pumpFor(0.05);
    }
    std::shared_ptr<TBPenPairingViewController> pairing() const {
        return std::dynamic_pointer_cast<TBPenPairingViewController>(navigation->viewControllers().back());
    }
    std::shared_ptr<TBChoosePenViewController> chooser = std::make_shared<TBChoosePenViewController>();
    std::shared_ptr<pf::NavigationController> navigation = std::make_shared<pf::NavigationController>(chooser);
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, pf::ViewController::kFormSheetSize});
};

TEST(PenSetupEndToEnd, APairedStylusAndTheHandednessReachTheDesktopAndALostDesktopEndsTheChooser) {
    App& app = App::shared();
    auto radio = std::make_shared<pf::FakeBluetoothRadio>(pf::ManagerState::PoweredOn);
    auto previousRadio = pf::BluetoothRadio::setShared(radio);
    // The launch made the pairing button every pen's default control.
    auto prefs = app.delegate->preferencesService();
    const uint64_t typeBefore = prefs->preferredPenType();
    const uint64_t handednessBefore = prefs->handedness();
    // The desktop's preferences replace the tablet's when it connects: what the later tests expect
    // of the workspace is put back afterwards.
    const bool sidebarHiddenBefore = prefs->sidebarHidden();

    vxpeer::PeerPreferences desktop;
    vxsim::SimOptions options;
    options.attach = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); };
    {
        CableDesktop desk(options);
        ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
        auto owner = std::make_shared<Owner>();
        {
            PenSetupScreens screens(owner);
            screens.chooser->wacomButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
            ASSERT_TRUE(pumpUntil([&] { return screens.pairing() != nullptr; }));
            auto page = screens.pairing();
            auto* control = dynamic_cast<pf::Control*>(page->pairingButtonViewController()->view().get());
            ASSERT_NE(control, nullptr);

            // The user holds the button while the stylus wakes up: the kit finds and connects it.
            control->sendActionsForControlEvents(pf::ControlEventTouchDown);
            auto master = app.delegate->inputManager()->masterPen();
            ASSERT_EQ(master->preferredPenType(), TBPenTypeWacom) << "the master pen follows the stored choice";
            const TBWacomDevice device{"Bamboo Stylus fineline", 1023, 2};
            gWacomKit->discover(device);
            gWacomKit->connect(device);
            ASSERT_TRUE(pumpUntil([&] { return page->doneButton()->isEnabled(); }));
            EXPECT_EQ(page->connectionLabel()->text(), TBLocalizedString("sidebar/stylusConnected"));

            page->handednessSegmentedControl()->setSelectedSegmentIndex(0);
            page->doneButton()->press();
            EXPECT_EQ(owner->finishes, 1);
            EXPECT_TRUE(pumpUntil([&] {
                return desktop.value("preferredPenType") == pf::Value(int64_t{TBPenTypeWacom}) &&
                       desktop.value("handedness") == pf::Value(int64_t{TBHandednessLeft});
            })) << ::testing::PrintToString(desktop.store().get("preferredPenType"));
            EXPECT_TRUE(desktop.failures().empty()) << ::testing::PrintToString(desktop.failures());

            auto identified = std::dynamic_pointer_cast<TBAnalyticsRecorder>(TBAnalyticsClients()[1]);
            ASSERT_TRUE(identified);
            const auto events = identified->events();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().name, "PairedPen");
            EXPECT_EQ(events.back().attributes.get("name").asString(), "Bamboo Fineline");
            EXPECT_EQ(events.back().attributes.get("handedness"), pf::Value(int64_t{TBHandednessLeft}));
        }

        // The chooser is showing when the desktop goes: pen setup ends, the finger preferred.
        PenSetupScreens screens(owner);
        desk->dropLink();
        ASSERT_TRUE(pumpUntil([&] { return !app.connected(); }));
        EXPECT_EQ(owner->cancels, 1);
        EXPECT_EQ(prefs->preferredPenType(), 0u);
    }

    gWacomKit->disconnect();
    prefs->setPreferredPenType(typeBefore);
    prefs->setHandedness(handednessBefore);
    prefs->setSidebarHidden(sidebarHiddenBefore);
    pf::BluetoothRadio::setShared(previousRadio);
    pumpFor(0.05);
}

}  // namespace
}  // namespace e2e
