// The workspace's status and actions in the booted program against the simulated desktop: the
// sidebar shows the cable link; the desktop's request for pen setup opens the stylus chooser in
// the workspace, and the pen paired there reaches the desktop's preferences before the request
// completes; the support button and the shortcut note's preferences button call the desktop's
// application; a shortcut button reaches the desktop with its index.
#include <gtest/gtest.h>

#include <filesystem>

#include "AppHarness.h"
#include "DesktopPeer/PeerPreferences.h"
#include "DesktopPeer/PeerRPC.h"
#include "Pen/Kits/TBWacomKit.h"
#include "Pen/Master/TBMasterPen.h"
#include "PenSetup/TBChoosePenViewController.h"
#include "PenSetup/TBPenPairingViewController.h"
#include "Platform/UI/Alert.h"
#include "Platform/Devices/Bluetooth.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/Foundation/UserDefaults.h"
#include "TBVellumixWorkspace.h"

namespace e2e {
namespace {

// The desktop's calls of the tablet's exported object, as [uuid, name, operation, types, args...].
bool called(const vxpeer::PeerRPC& rpc, const std::string& operation, const std::string& argument = "") {
    for (const auto& invocation : rpc.invocations()) {
        if (invocation.at(1).asString() != TBVellumixWorkspace::kMacAppDelegateName) continue;
        if (invocation.at(2).asString() != operation) continue;
        if (argument.empty() || invocation.at(4).asString() == argument) return true;
    }
    return false;
}

TEST(WorkspaceStatusEndToEnd, PenSetupFromTheDesktopAndTheSidebarsCallsReachTheDesktop) {
    App& app = App::shared();
    auto kit = std::dynamic_pointer_cast<TBFakeWacomKit>(TBWacomKit::shared());
    if (!kit) GTEST_SKIP() << "the pens were made with another Wacom kit";
    auto radio = std::make_shared<pf::FakeBluetoothRadio>(pf::ManagerState::PoweredOn);
    auto previousRadio = pf::BluetoothRadio::setShared(radio);
    auto prefs = app.delegate->preferencesService();
    const uint64_t typeBefore = prefs->preferredPenType();
    const bool sidebarHiddenBefore = prefs->sidebarHidden();

    vxpeer::PeerRPC rpc;
    vxpeer::PeerPreferences desktop;
    vxsim::SimOptions options;
    options.attach = [&](vxpeer::DesktopPeer& peer) {
        rpc.attach(peer);
        desktop.attach(peer);
    };
    {
        CableDesktop desk(options);
        ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
        auto workspace = app.delegate->workspace();
        ASSERT_TRUE(workspace);
        auto root = app.delegate->rootViewController();
        ASSERT_TRUE(pumpUntil([&] { return root->workspaceVisible(); }));
        const auto& sidebar = workspace->sidebarAccessory();
        ASSERT_TRUE(sidebar);
        // The link is the cable: the sidebar says so.
        ASSERT_TRUE(pumpUntil([&] { return sidebar->signalType() == TBSidebarSignalTypeUSB; }));

        // The desktop asks for pen setup: the stylus chooser opens as the workspace modal, and the
        // call waits for it.
        const std::string call = rpc.call(TBAppDelegateRPCName, "setupPenWithCompletionBlock:", "v@:@?");
        ASSERT_FALSE(call.empty());
        std::shared_ptr<pf::NavigationController> navigation;
        ASSERT_TRUE(pumpUntil([&] {
            navigation = std::dynamic_pointer_cast<pf::NavigationController>(workspace->presentedModalVC());
            return navigation != nullptr;
        }));
        auto chooser = std::dynamic_pointer_cast<TBChoosePenViewController>(navigation->viewControllers().front());
        ASSERT_TRUE(chooser);
        pumpFor(0.5);
        EXPECT_FALSE(rpc.replyFor(call).has_value()) << "nothing is answered while pen setup is open";

        chooser->wacomButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        std::shared_ptr<TBPenPairingViewController> page;
        ASSERT_TRUE(pumpUntil([&] {
            page = std::dynamic_pointer_cast<TBPenPairingViewController>(navigation->viewControllers().back());
            return page != nullptr;
        }));
        auto* control = dynamic_cast<pf::Control*>(page->pairingButtonViewController()->view().get());
        ASSERT_NE(control, nullptr);
        control->sendActionsForControlEvents(pf::ControlEventTouchDown);
        const TBWacomDevice device{"Bamboo Stylus fineline", 1023, 2};
        kit->discover(device);
        kit->connect(device);
        ASSERT_TRUE(pumpUntil([&] { return page->doneButton()->isEnabled(); }));
        page->doneButton()->press();

        // The desktop has the pen type, then the completion of its call (no error).
        ASSERT_TRUE(pumpUntil([&] { return rpc.replyFor(call).has_value(); }));
        EXPECT_EQ(rpc.replyFor(call)->type, vxpeer::PeerRPC::kTypeCompletion);
        EXPECT_TRUE(pumpUntil([&] { return desktop.value("preferredPenType") == pf::Value(int64_t{TBPenTypeWacom}); }));
        ASSERT_TRUE(pumpUntil([&] { return !workspace->presentedModalVC(); }));
        // The stylus in the sidebar: connected, with its name.
        auto pen = app.delegate->inputManager()->masterPen()->preferredPen();
        ASSERT_TRUE(pen);
        EXPECT_EQ(pen->connectionState(), TBPenConnectionStateConnected);
        EXPECT_EQ(sidebar->stylusLine0()->text(), pen->name());
        EXPECT_EQ(sidebar->drawingSwitch()->state(), 1);
        std::error_code ec;
        const auto here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
        EXPECT_TRUE(pf::writeSnapshotPNG(*app.delegate->window(), (here / "workspace-e2e-stylus.png").string()));

        // The support button opens the pen's page on the desktop.
        workspace->__penSupportAction(nullptr);
        EXPECT_TRUE(pumpUntil([&] { return called(rpc, "launchUrl:", pen->supportUrl()); }))
            << ::testing::PrintToString(rpc.invocations());

        // A shortcut button reaches the desktop with its index; the one-time note opens the
        // desktop's preferences.
        pf::UserDefaults::standard().remove(TBVellumixWorkspace::kShortcutButtonInfoShownKey);
        const uint64_t before = desk->stats().records;
        workspace->__sideBarButtonAction(sidebar->button(5).get());
        ASSERT_TRUE(pumpUntil([&] { return desk->stats().records > before; }));
        EXPECT_EQ(desk->lastRecord().first, TBEventButton);
        ASSERT_EQ(desk->lastRecord().second.size(), kTBEventStructSize);
        EXPECT_EQ(desk->lastRecord().second[kTBEventButtonIndex], 5);
        auto* note = dynamic_cast<pf::AlertController*>(workspace->presentedViewController());
        ASSERT_NE(note, nullptr);
        note->pressActionWithTitle(TBLocalizedString("workspace/sidebarPhotoshopAlertMacPrefs"));
        EXPECT_TRUE(pumpUntil([&] { return called(rpc, "showMacPreferences"); }));
        EXPECT_TRUE(desktop.failures().empty()) << ::testing::PrintToString(desktop.failures());

        prefs->setPreferredPenType(typeBefore);
        pumpFor(0.1);
    }
    // Gone, the sidebar shows no link.
    auto workspace = app.delegate->workspace();
    workspace->__signalUpdate();
    EXPECT_EQ(workspace->sidebarAccessory()->signalType(), TBSidebarSignalTypeNone);

    kit->disconnect();
    prefs->setSidebarHidden(sidebarHiddenBefore);
    pf::BluetoothRadio::setShared(previousRadio);
    pumpFor(0.05);
}

}  // namespace
}  // namespace e2e
