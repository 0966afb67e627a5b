// The tablet application booted in-process against the simulated desktop on the cable: the boot's
// order and wiring, the mirrored screen, pen strokes acknowledged and drawn back into the video,
// a lost link and the reconnection, and the desktop's requests to the application delegate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <fstream>
#include <sstream>

#include "AppHarness.h"
#include "Analytics/TBAnalyticsClient.h"
#include "Event/InputManager/TBWorkspaceInput.h"
#include "Event/Stream/TBEventStream.h"
#include "Event/Stream/TBEventStruct.h"
#include "Connectivity/Host/TBConnectivityService.h"
#include "CorvaKit/Utils/TBLog.h"
#include "DesktopPeer/PeerDataTransfer.h"
#include "DesktopPeer/PeerRPC.h"
#include "TBVellumixWorkspace.h"
#include "Pen/App/TBPenApplication.h"
#include "Pen/Kits/TBKitSlot.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Recorders.h"
#include "PenTraceReplay.h"
#include "SharedUI/TBAppearance.h"
#include "SharedUI/TPAppearance.h"
#include "TouchTrace/TouchTrace.h"

namespace e2e {
namespace {

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Two strokes across the small test screen (384 x 256 points).
const char* kStrokes = R"(vxtrace 1
0.00 1 began 40 60 type=stylus f=2 fmax=4
0.02 1 moved 80 70 type=stylus f=2 fmax=4
0.04 1 moved 120 90 type=stylus f=2 fmax=4
0.06 1 moved 160 120 type=stylus f=2 fmax=4
0.08 1 moved 200 130 type=stylus f=2 fmax=4
0.10 1 ended 240 140 type=stylus f=2 fmax=4
0.30 1 began 300 200 type=stylus f=3 fmax=4
0.32 1 moved 320 180 type=stylus f=3 fmax=4
0.34 1 moved 340 150 type=stylus f=3 fmax=4
0.36 1 ended 350 120 type=stylus f=3 fmax=4
)";

// Links the desktop, waits for the workspace and for a still picture on the tablet that matches
// the desktop's own frame.
void linkAndMirror(CableDesktop& desk) {
    App& app = App::shared();
    // The tablet's bootstrap and set-up run through its main queue: every wait pumps it.
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    ASSERT_TRUE(pumpUntil([&] { return app.delegate->rootViewController()->workspaceVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().frames > 0; }));
    desk->setAnimating(false);
    ASSERT_TRUE(pumpUntil([&] { return desk->sentUpToDate(); }));
    const vxenc::Image sent = desk->picture();
    ASSERT_EQ(sent.width, static_cast<int>(kScreenWidth));
    ASSERT_EQ(sent.height, static_cast<int>(kScreenHeight));
    vxsim::PictureMatch decoded, shown;
    EXPECT_TRUE(pumpUntil([&] {
        decoded = vxsim::comparePictures(app.pixelBuffer(), sent);
        shown = vxsim::comparePictures(app.presented(), sent);
        return decoded.psnr >= 40 && shown.psnr >= 40;
    }))
        << "decoded: " << decoded.description() << "; shown: " << shown.description();
}

TEST(AppBoot, MakesEveryServiceInOrderOnItsChannelInItsRole) {
    App& app = App::shared();
    TBAppDelegate& d = *app.delegate;
    const std::vector<TBBootStep> expected = {
        {"TBHost", 0, TBPeerRoleClient},
        {"TBAnalyticsClientService", TBChannelAnalytics, TBPeerRoleClient},
        {"TBSurfaceViewController", 0, 0},
        {"TBStateService", TBChannelState, TBPeerRoleClient},
        {"TBPreferencesService", TBChannelPreferences, TBPeerRoleClient},
        {"TBEventService", TBChannelEvent, TBPeerRoleClient},
        {"TBSurfaceViewAdapter", 0, 0},
        {"TBVideoDecoderService", TBChannelVideo, TBPeerRoleClient},
        {"TBDataTransferService", TBChannelDataTransfer, TBPeerRoleClient},
        {"TBL10nService", TBChannelL10n, TBPeerRoleClient},
        {"TBRPCService", TBChannelRPC, TBPeerRoleServer},
        {"TBVellumixWorkspace", 0, 0},
        {"TBEventRenderingEngine", 0, 0},
    };
    EXPECT_EQ(d.bootSteps(), expected);
    EXPECT_TRUE(std::dynamic_pointer_cast<TBPenApplication>(TBPenApplication::sharedApplication()))
        << "the application object is of the principal class";

    // Launch made the theme images and fonts of the resources known before any screen asks.
    {
        std::vector<std::string> console;
        auto previous = TBLogManager::setConsoleSink([&](std::string_view line) { console.emplace_back(line); });
        for (const pf::Color& pattern :
             {TBAppearance::snowThemeUltrawhitePatternColor(), TBAppearance::snowThemeLightbluePatternColor(),
              TBAppearance::snowThemeNoisePatternColor(), TBAppearance::snowThemeBlackPatternColor()})
            EXPECT_TRUE(pattern.isPattern());
        for (const auto& font : {TPAppearance::fontGothamRoundedMedium(12), TPAppearance::fontOpenSansRegular(12),
                                 TPAppearance::fontOpenSansSemibold(12), TPAppearance::fontOpenSansItalic(12),
                                 TPAppearance::fontOpenSansBold(12)})
            EXPECT_TRUE(font.has_value());
        TBLogManager::setConsoleSink(previous);
        EXPECT_TRUE(console.empty()) << ::testing::PrintToString(console);
    }

    // The host is the process's, over the cable then Wi-Fi, and reports to the delegate.
    auto host = app.host();
    ASSERT_TRUE(host);
    EXPECT_EQ(host, TBConnectivity::client());
    ASSERT_EQ(host->interfaces().size(), 2u);
    EXPECT_EQ(host->interfaces()[0], TBConnectivity::wireInterface());
    EXPECT_EQ(host->interfaces()[1], TBConnectivity::netInterface());
    EXPECT_EQ(host->delegate(), app.delegate);

    // Each channel's delegate is the service made for it, in its role; the others are untouched
    // (10 is the host's own).
    struct Expected {
        uint8_t channel;
        std::shared_ptr<TBService> service;
        const char* className;
        int64_t role;
    };
    const Expected services[] = {
        {TBChannelAnalytics, d.analyticsService(), "TBAnalyticsClientService", TBPeerRoleClient},
        {TBChannelRPC, d.rpcService(), "TBRPCService", TBPeerRoleServer},
        {TBChannelEvent, d.eventService(), "TBEventService", TBPeerRoleClient},
        {TBChannelVideo, d.videoDecoderService(), "TBVideoDecoderService", TBPeerRoleClient},
        {TBChannelPreferences, d.preferencesService(), "TBPreferencesService", TBPeerRoleClient},
        {TBChannelDataTransfer, d.dataTransferService(), "TBDataTransferService", TBPeerRoleClient},
        {TBChannelState, d.stateService(), "TBStateService", TBPeerRoleClient},
        {TBChannelL10n, d.l10Service(), "TBL10nService", TBPeerRoleClient},
    };
    for (const Expected& e : services) {
        SCOPED_TRACE(e.className);
        ASSERT_TRUE(e.service);
        auto channel = host->channelForNumber(e.channel);
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->delegate().get(), static_cast<TBChannelDelegate*>(e.service.get()));
        EXPECT_EQ(e.service->channel(), channel);
        EXPECT_EQ(e.service->role(), e.role);
        EXPECT_STREQ(e.service->className(), e.className);
    }
    EXPECT_EQ(host->channelForNumber(TBChannelConnectivity)->delegate().get(),
              static_cast<TBChannelDelegate*>(host->connectivityService().get()));
    for (uint8_t unused : {1, 3, 12, 13}) EXPECT_FALSE(host->channelForNumber(unused)->delegate()) << int(unused);

    // The video writes into the adapter over the surface that the root view controller shows.
    ASSERT_TRUE(d.surfaceView());
    EXPECT_EQ(d.videoDecoderService()->destinationFrameBuffer(),
              std::static_pointer_cast<TBDestinationFrameBuffer>(d.surfaceViewAdapter()));
    EXPECT_EQ(d.surfaceViewAdapter()->surfaceView(), d.surfaceView());
    // The root view controller shows the workspace, whose canvas is that surface.
    EXPECT_EQ(d.rootViewController()->workspaceViewController(), d.workspace());
    ASSERT_TRUE(d.workspace());
    EXPECT_EQ(d.workspace()->surfaceViewController(), d.surfaceViewController());
    EXPECT_EQ(d.workspace()->canvasVC(), std::static_pointer_cast<pf::ViewController>(d.surfaceViewController()));
    EXPECT_EQ(d.rootViewController()->preferencesService(), d.preferencesService());
    EXPECT_EQ(d.window()->rootViewController(), d.rootViewController().get());

    // The input manager is the workspace's, over the surface view, with the workspace in its four
    // places, its master pen enabled.
    auto manager = d.inputManager();
    EXPECT_EQ(manager, d.workspace()->eventInputManager());
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager->masterPen());
    EXPECT_TRUE(manager->masterPen()->isEnabled());
    EXPECT_EQ(manager->masterPen()->controlDelegate(), std::static_pointer_cast<TBMasterPenControlDelegate>(d.workspace()));
    EXPECT_EQ(TBRejectedTouchDisplay::display(), std::static_pointer_cast<TBRejectedTouchDisplay>(d.workspace()));

    // The desktop's incoming events go to one action unit.
    EXPECT_EQ(d.renderingEngine()->eventService(), d.eventService());
    ASSERT_EQ(d.renderingEngine()->renderingUnits().size(), 1u);
    EXPECT_STREQ(d.renderingEngine()->renderingUnits()[0]->className(), "TBActionUnit");
}

TEST(AppEndToEnd, MirrorsTheDesktopAndItsStrokesComeBackAcknowledged) {
    App& app = App::shared();
    CableDesktop desk;
    linkAndMirror(desk);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(app.delegate->surfaceView()->idle());

    // The pencil's touches land in the window and go through the pen stack: one record a touch.
    auto trace = vxtest::parseTouchTrace(kStrokes);
    ASSERT_TRUE(trace);
    const size_t touches = vx::touchEventCount(*trace);
    const auto before = app.roundTrips->summary();
    const uint64_t recordsBefore = desk->stats().records;
    const size_t strokesBefore = desk->desktop().strokeCount();
    auto replay = vx::PenTraceReplay::start(app.delegate->window(), *trace);
    ASSERT_TRUE(pumpUntil([&] { return replay->finished(); }));
    EXPECT_EQ(replay->dispatched(), touches);

    // Every record reaches the desktop and is acknowledged back.
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().records == recordsBefore + touches; }));
    ASSERT_TRUE(pumpUntil([&] {
        auto now = app.roundTrips->summary();
        return now.sent == before.sent + touches && now.acknowledged == now.sent;
    }));
    EXPECT_EQ(app.delegate->eventService()->sourceStream()->length(), 0);
    EXPECT_EQ(desk->desktop().strokeCount(), strokesBefore + 2);

    // The desktop drew them; they come back in the video, where the tablet shows them.
    ASSERT_TRUE(pumpUntil([&] { return desk->sentUpToDate(); }));
    const vxenc::Image withStrokes = desk->picture();
    vxsim::PictureMatch shown;
    EXPECT_TRUE(pumpUntil([&] {
        shown = vxsim::comparePictures(app.presented(), withStrokes);
        return shown.strokePixels > 0 && shown.matches(40, 0.95);
    }))
        << shown.description();
}

// The program's touches, replayed or dispatched into its window, pass through its application
// object on their way to the views: a stylus kit that asks for every event sees each of them, and
// the pen stack still turns them into records for the desktop.
TEST(AppEndToEnd, EveryTouchOfTheProgramGoesThroughItsApplicationObject) {
    App& app = App::shared();
    CableDesktop desk;
    linkAndMirror(desk);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(std::dynamic_pointer_cast<TBPenApplication>(TBPenApplication::sharedApplication()));
    auto kit = std::make_shared<TBFakeFiftyThreeKit>();
    TBKitOverride<TBFiftyThreeKit> useKit(kit);
    TBPenApplication::setFiftyThreeSDKEnabled(true);

    auto trace = vxtest::parseTouchTrace(kStrokes);
    ASSERT_TRUE(trace);
    const size_t touches = vx::touchEventCount(*trace);
    const uint64_t recordsBefore = desk->stats().records;
    auto replay = vx::PenTraceReplay::start(app.delegate->window(), *trace);
    ASSERT_TRUE(pumpUntil([&] { return replay->finished(); }));
    EXPECT_EQ(kit->dispatchedEvents, static_cast<int>(touches));
    EXPECT_TRUE(pumpUntil([&] { return desk->stats().records > recordsBefore; }));

    // Touches in the window from anywhere else in the program take the same road.
    pf::TouchDispatcher window(app.delegate->window());
    pf::TouchDispatcher::Contact contact;
    contact.id = 1;
    contact.location = {100, 100};
    window.dispatch({contact});
    contact.phase = pf::Touch::Phase::Ended;
    window.dispatch({contact});
    EXPECT_EQ(kit->dispatchedEvents, static_cast<int>(touches) + 2);

    TBPenApplication::setFiftyThreeSDKEnabled(false);
    pumpFor(0.2);
}

// Every record that leaves as the tablet sends it.
class SentRecords : public TBEventOutgoingFlowObserving {
public:
    void eventServiceWillSendEvent(TBEventService&, const TBEventStruct* e) override { sent.push_back(*e); }
    void eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct*) override {}
    std::vector<TBEventStruct> sent;
};

// A finger stroke replayed into the window comes out of the pen stack as pen down, drags and up,
// numbered on from the records before it, and the desktop takes exactly those and draws them.
TEST(AppEndToEnd, AFingerTraceReachesTheDesktopAsThePenStacksRecords) {
    App& app = App::shared();
    CableDesktop desk;
    linkAndMirror(desk);
    if (HasFatalFailure()) return;
    auto manager = app.delegate->inputManager();
    ASSERT_TRUE(manager);
    // The drawing switch off: the finger draws.
    TBWorkspaceInputControl(manager->masterPen()).drawingSwitchChanged(false);
    ASSERT_EQ(manager->masterPen()->inputSource(), uint64_t(TBInputSourceFinger));

    auto events = app.delegate->eventService();
    auto keeper = std::make_shared<SentRecords>();
    const uint8_t penTypes[] = {TBEventPenDownType, TBEventPenDraggedType, TBEventStokeEnd};
    events->addObserverForOutgoingEventTypes(keeper, penTypes, 3);
    auto trace = vxtest::parseTouchTrace(R"(vxtrace 1
0     1 began 60 60 r=5
0.016 1 moved 100 60 r=5
0.033 1 moved 150 80 r=5
0.050 1 moved 200 120 r=5
0.066 1 moved 240 140 r=5
0.1   1 ended 240 140 r=5
)");
    ASSERT_TRUE(trace);
    const uint64_t recordsBefore = desk->stats().records;
    const size_t strokesBefore = desk->desktop().strokeCount();
    auto replay = vx::PenTraceReplay::start(app.delegate->window(), *trace);
    ASSERT_TRUE(pumpUntil([&] { return replay->finished(); }));
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().records >= recordsBefore + keeper->sent.size() && !keeper->sent.empty(); }));
    events->removeObserverForOutgoingEventTypes(keeper, penTypes, 3);

    const auto& sent = keeper->sent;
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front().type(), TBEventPenDownType);
    EXPECT_EQ(sent.back().type(), TBEventStokeEnd);
    for (size_t i = 1; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i].type(), TBEventPenDraggedType) << "record " << i;
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].sequenceNumber(), sent[0].sequenceNumber() + i) << "record " << i;
    // Where the finger went down and came up, normalised about the screen's centre, y up.
    EXPECT_FLOAT_EQ(sent.front().floatAt(kTBEventPenX), static_cast<float>((60 - kScreenWidth / 2) / (kScreenWidth / 2)));
    EXPECT_FLOAT_EQ(sent.front().floatAt(kTBEventPenY), static_cast<float>((kScreenHeight / 2 - 60) / (kScreenHeight / 2)));
    EXPECT_FLOAT_EQ(sent.back().floatAt(kTBEventPenX), static_cast<float>((240 - kScreenWidth / 2) / (kScreenWidth / 2)));

    // The desktop took those records and no others, as one stroke.
    EXPECT_TRUE(pumpUntil([&] { return desk->stats().acknowledgements > 0 && desk->desktop().strokeCount() == strokesBefore + 1; }));
    pumpFor(0.2);
    EXPECT_EQ(desk->stats().records, recordsBefore + sent.size());
    EXPECT_EQ(desk->desktop().strokeCount(), strokesBefore + 1);
}

// The workspace's own records reach the desktop: the modifier-key pad's keys as key records, and a
// move of the canvas as selection records, after whose acknowledgement the live picture returns.
TEST(AppEndToEnd, ThePadsKeysAndACanvasMoveReachTheDesktopAsTheirRecords) {
    App& app = App::shared();
    std::mutex mutex;
    std::vector<vxpeer::PeerRecord> taken;
    vxsim::SimOptions options;
    options.recordObserver = [&](const vxpeer::PeerRecord& r) {
        std::lock_guard<std::mutex> guard(mutex);
        taken.push_back(r);
    };
    CableDesktop desk(options);
    linkAndMirror(desk);
    if (HasFatalFailure()) return;
    auto workspace = app.delegate->workspace();
    ASSERT_TRUE(workspace);
    auto takenOfType = [&](uint8_t type) {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<vxpeer::PeerRecord> out;
        for (const auto& r : taken)
            if (r.type == type) out.push_back(r);
        return out;
    };
    auto u32 = [](const vxpeer::PeerRecord& r, size_t at) {
        return uint32_t(r.bytes[at]) | uint32_t(r.bytes[at + 1]) << 8 | uint32_t(r.bytes[at + 2]) << 16 |
               uint32_t(r.bytes[at + 3]) << 24;
    };

    // The pad starts hidden; shown, its shift key goes down and up on the desktop.
    app.delegate->preferencesService()->setOptionsKeysHidden(false);
    pumpFor(0.5);
    auto shift = workspace->opzKeysAccessory()->shiftKeyButton();
    ASSERT_TRUE(shift);
    const pf::Rect b = shift->bounds();
    pf::TouchDispatcher window(app.delegate->window());
    pf::TouchDispatcher::Contact contact;
    contact.id = 7;
    contact.location = shift->convertPointTo({b.midX(), b.midY()}, nullptr);
    window.dispatch({contact});
    contact.phase = pf::Touch::Phase::Ended;
    window.dispatch({contact});
    ASSERT_TRUE(pumpUntil([&] { return takenOfType(TBEventKey).size() >= 2; }));
    {
        const auto keys = takenOfType(TBEventKey);
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(u32(keys[0], kTBEventKeyModifiers), 0x20000u);
        EXPECT_EQ(u32(keys[0], kTBEventKeyState), kTBEventKeyStateDown);
        EXPECT_EQ(u32(keys[1], kTBEventKeyModifiers), 0x20000u);
        EXPECT_EQ(u32(keys[1], kTBEventKeyState), kTBEventKeyStateUp);
    }
    app.delegate->preferencesService()->setOptionsKeysHidden(true);

    // In move mode a drag across the picture moves the desktop's view; the picture stays frozen
    // until the desktop took the last record and comes back live after it.
    workspace->setMode(TBVellumixWorkspaceMoveMode);
    auto surface = app.delegate->surfaceView();
    contact = {};
    contact.id = 8;
    contact.location = {150, 140};
    window.dispatch({contact});
    contact.phase = pf::Touch::Phase::Moved;
    for (int i = 1; i <= 6; i++) {
        contact.location = {150.0 + 10 * i, 140.0 - 5 * i};
        pumpFor(0.02);
        window.dispatch({contact});
    }
    contact.phase = pf::Touch::Phase::Ended;
    window.dispatch({contact});
    EXPECT_TRUE(surface->idle());
    ASSERT_TRUE(pumpUntil([&] { return !takenOfType(TBEventSelectionDidMove).empty(); }));
    EXPECT_EQ(takenOfType(TBEventSelectionWillMove).size(), 1u);
    EXPECT_FALSE(takenOfType(TBEventSelectionMoving).empty());
    EXPECT_TRUE(pumpUntil([&] { return !surface->idle(); })) << "the live picture came back";
    workspace->setMode(TBVellumixWorkspaceDrawMode);
}

TEST(AppEndToEnd, ALostLinkHidesAndResetsTheSurfaceAndTheDesktopIsMirroredAgainOnReconnect) {
    App& app = App::shared();
    CableDesktop desk;
    linkAndMirror(desk);
    if (HasFatalFailure()) return;
    auto count = [&app](const std::string& name) {
        auto all = app.darwinNotifications();
        return std::count(all.begin(), all.end(), name);
    };
    const auto connects = count(TBDarwinHostDidConnectNotification);
    const auto disconnects = count(TBDarwinHostDidDisconnectNotification);
    const uint64_t sessions = desk->stats().sessions;

    desk->dropLink();
    ASSERT_TRUE(pumpUntil([&] { return !app.connected(); }));
    EXPECT_FALSE(app.delegate->rootViewController()->workspaceVisible());
    EXPECT_TRUE(app.delegate->surfaceView()->idle());
    EXPECT_FALSE(app.delegate->idleTimerDisabled());
    const vxenc::Image black = app.pixelBuffer();
    EXPECT_TRUE(std::all_of(black.pixels.begin(), black.pixels.end(), [](uint8_t b) { return b == 0; }))
        << "the surface was not reset for the next session";
    EXPECT_EQ(count(TBDarwinHostDidDisconnectNotification), disconnects + 1);

    // The desktop comes back by itself; the tablet mirrors it again.
    desk->setAnimating(true);
    ASSERT_TRUE(pumpUntil([&] { return app.connected() && desk->stats().sessions == sessions + 1; }));
    linkAndMirror(desk);
    if (HasFatalFailure()) return;
    EXPECT_EQ(count(TBDarwinHostDidConnectNotification), connects + 1);
    EXPECT_TRUE(app.delegate->idleTimerDisabled());

    // The first connection of the installation was told once; every connection is told.
    auto events = TBAnalyticsClients()[0];
    auto recorder = std::dynamic_pointer_cast<TBAnalyticsRecorder>(events);
    ASSERT_TRUE(recorder);
    size_t first = 0, every = 0;
    for (const auto& e : recorder->events()) {
        first += e.name == "First Connect";
        every += e.name == "Connect";
        if (e.name == "Connect") {
            EXPECT_EQ(e.attributes.get("type").asString(), "USB");
        }
    }
    EXPECT_EQ(first, 1u);
    EXPECT_GE(every, 2u);
    EXPECT_TRUE(pf::UserDefaults::standard().contains(TBDidConnectFirstTimeDateKey));
}

// The in-app banner shows while no desktop is linked; a desktop that connects takes it down, and
// the workspace takes the touches where its strip was.
TEST(AppEndToEnd, AConnectingDesktopTakesTheBannerDown) {
    App& app = App::shared();
    ASSERT_TRUE(pumpUntil([&] { return !app.connected(); }));
    auto root = app.delegate->rootViewController();
    app.delegate->__showVepoBanner();
    auto banner = root->topViewController();
    ASSERT_TRUE(banner);
    pumpFor(0.6);
    ASSERT_EQ(banner->view()->window(), app.delegate->window().get());

    CableDesktop desk;
    linkAndMirror(desk);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(pumpUntil([&] { return !banner->view()->superview() && !root->topViewController(); }))
        << "the banner outlived the desktop's arrival";
    const pf::View* workspace = root->workspaceViewController()->view().get();
    bool inWorkspace = false;
    for (pf::View* v = app.delegate->window()->hitTest({kScreenWidth / 2, 40}, nullptr); v && !inWorkspace;
         v = v->superview())
        inWorkspace = v == workspace;
    EXPECT_TRUE(inWorkspace) << "the banner's strip still takes the touches";
}

// The desktop of the last session on Wi-Fi, as the connectivity service remembers it, at a
// simulated desktop's port; forgotten again at the end.
class LastWifiDesktop {
public:
    explicit LastWifiDesktop(uint16_t port) : _manualPort(TBConnectivity::netInterface()->manualConnectionPort()) {
        TBConnectivity::netInterface()->setManualConnectionPort(port);
        pf::Value info = pf::Value::dictionary();
        pf::Value ipv4 = pf::Value::dictionary();
        ipv4.set("en0", "127.0.0.1");
        info.set("ipv4", ipv4);
        auto& defaults = pf::UserDefaults::standard();
        defaults.set(kTBConnectivityServerInterfacesInfoKey, info);
        defaults.set(kTBConnectivityServerInterfacesDateKey, pf::Value::date(pf::absoluteTimeNow()));
    }
    ~LastWifiDesktop() {
        auto& defaults = pf::UserDefaults::standard();
        defaults.remove(kTBConnectivityServerInterfacesInfoKey);
        defaults.remove(kTBConnectivityServerInterfacesDateKey);
        TBConnectivity::netInterface()->setManualConnectionPort(_manualPort);
    }

private:
    const uint16_t _manualPort;
};

TEST(AppEndToEnd, BecomingActiveWithoutALinkReachesTheLastDesktopOverWifi) {
    App& app = App::shared();
    ASSERT_FALSE(app.connected());
    vxsim::SimOptions options;
    options.road = vxsim::Road::wifi;
    options.advertise = false;
    options.framesPerSecond = 30;
    vxsim::DesktopSimulator desk(options);
    desk.start();
    ASSERT_TRUE(pumpUntil([&] { return desk.stats().wifiPort != 0; }));
    LastWifiDesktop last(desk.stats().wifiPort);

    app.delegate->applicationDidBecomeActive();
    EXPECT_TRUE(pumpUntil([&] { return app.connected() && desk.stats().linked; }));
    EXPECT_EQ(app.host()->transportType(), TBTransportTypeNet);
    EXPECT_TRUE(pumpUntil([&] { return desk.stats().frames > 0 && app.delegate->surfaceViewAdapter()->frames() > 0; }));

    // Becoming active again while connected changes nothing.
    const uint64_t sessions = desk.stats().sessions;
    app.delegate->applicationDidBecomeActive();
    pumpFor(0.3);
    EXPECT_TRUE(app.connected());
    EXPECT_EQ(desk.stats().sessions, sessions);

    desk.stop();
    EXPECT_TRUE(pumpUntil([&] { return !app.connected(); }));
}

// A fifth of the datagrams lost both ways on the Wi-Fi road while the desktop's picture moves: once
// the loss ends and the desktop holds still, the tablet shows the desktop's frame again, as the
// desktop answers the tablet's loss reports.
TEST(AppEndToEnd, AfterLossOnTheWifiRoadTheTabletShowsTheDesktopsFrameAgain) {
    App& app = App::shared();
    ASSERT_FALSE(app.connected());
    std::atomic<bool> lossy{false};
    std::atomic<vxpeer::DatagramRelay*> relay{nullptr};
    vxsim::SimOptions options;
    options.road = vxsim::Road::wifi;
    options.advertise = false;
    vxpeer::DesktopPeer* linkPeer = nullptr;  // on the simulator's thread only
    options.attach = [&](vxpeer::DesktopPeer& peer) { linkPeer = &peer; };
    options.whileLinked = [&] {
        vxpeer::DatagramRelay* r = linkPeer ? linkPeer->datagramRelay() : nullptr;
        if (!r) return;
        vxpeer::DatagramFaults faults;
        faults.drop.probability = lossy.load() ? 0.2 : 0;
        if (r->faults(vxpeer::Direction::toTablet).drop.probability != faults.drop.probability) {
            r->setFaults(vxpeer::Direction::toTablet, faults);
            r->setFaults(vxpeer::Direction::toDesktop, faults);
        }
        relay.store(r);
    };
    vxsim::DesktopSimulator desk(options);
    desk.start();
    ASSERT_TRUE(pumpUntil([&] { return desk.stats().wifiPort != 0; }));
    LastWifiDesktop last(desk.stats().wifiPort);
    app.delegate->applicationDidBecomeActive();
    ASSERT_TRUE(pumpUntil([&] { return app.connected() && desk.stats().linked; }));
    ASSERT_TRUE(pumpUntil([&] { return relay.load() && desk.stats().frames > 0 && app.delegate->surfaceViewAdapter()->frames() > 0; }));

    // The picture moves while a fifth of the datagrams go missing, until many tiles were lost.
    lossy.store(true);
    EXPECT_TRUE(pumpUntil([&] {
        return relay.load()->packetsWith(vxpeer::Direction::toTablet, vxpeer::Fault::dropped).size() >= 40 &&
               desk.stats().video.lostTiles >= 20;
    }, 60));
    lossy.store(false);
    ASSERT_TRUE(pumpUntil([&] { return relay.load()->faults(vxpeer::Direction::toTablet).drop.probability == 0; }));
    const auto lossEnded = std::chrono::steady_clock::now();
    desk.setAnimating(false);
    ASSERT_TRUE(pumpUntil([&] { return desk.sentUpToDate(); }));
    const vxenc::Image still = desk.picture();
    vxsim::PictureMatch decoded;
    EXPECT_TRUE(pumpUntil([&] {
        decoded = vxsim::comparePictures(app.pixelBuffer(), still);
        return decoded.sameSize && decoded.psnr >= 45;
    }))
        << decoded.description();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lossEnded).count();
    RecordProperty("seconds_to_the_desktops_frame", std::to_string(seconds));
    EXPECT_TRUE(app.connected());
    EXPECT_EQ(desk.stats().sessions, 1u);

    desk.stop();
    EXPECT_TRUE(pumpUntil([&] { return !app.connected(); }));
}

// The Wi-Fi road towards the desktop goes quiet while the pen sends a stroke of 300 records, each in
// a window of every record not yet acknowledged: the desktop's first book after it names well over
// a thousand of the tablet's messages and segments lost. The tablet is told of every one, the
// newest window among them, and sends that again: the desktop takes the whole stroke and
// acknowledges it, with no later record of the pen to carry it.
TEST(AppEndToEnd, AfterAStrokeSentIntoSilenceEveryRecordReachesTheDesktop) {
    App& app = App::shared();
    ASSERT_FALSE(app.connected());
    std::atomic<vxpeer::DatagramRelay*> relay{nullptr};
    vxsim::SimOptions options;
    options.road = vxsim::Road::wifi;
    options.advertise = false;
    options.animate = false;
    vxpeer::DesktopPeer* linkPeer = nullptr;  // on the simulator's thread only
    options.attach = [&](vxpeer::DesktopPeer& peer) { linkPeer = &peer; };
    options.whileLinked = [&] { relay.store(linkPeer ? linkPeer->datagramRelay() : nullptr); };
    vxsim::DesktopSimulator desk(options);
    desk.start();
    ASSERT_TRUE(pumpUntil([&] { return desk.stats().wifiPort != 0; }));
    LastWifiDesktop last(desk.stats().wifiPort);
    app.delegate->applicationDidBecomeActive();
    ASSERT_TRUE(pumpUntil([&] { return app.connected() && desk.stats().linked && relay.load(); }));

    const uint64_t before = desk.stats().records;
    relay.load()->withhold(vxpeer::Direction::toDesktop, UINT64_MAX);
    auto events = app.delegate->eventService();
    constexpr uint32_t kRecords = 300;
    for (uint32_t i = 0; i < kRecords; i++) {
        TBEventStruct e = TBEventStream::event();
        e.setType(i == 0 ? TBEventPenDownType : i + 1 == kRecords ? TBEventStokeEnd : TBEventPenDraggedType);
        e.setFloatAt(kTBEventPenX, -0.5f + static_cast<float>(i) / kRecords);
        e.setFloatAt(kTBEventPenY, 0.1f);
        e.setFloatAt(kTBEventPenPressure, 1.0f);
        ASSERT_TRUE(events->sendEvent(&e));
    }
    ASSERT_TRUE(pumpUntil([&] { return app.host()->dgramRunTime()->queuedMessageCount() == 0; }));
    relay.load()->withhold(vxpeer::Direction::toDesktop, 0);
    EXPECT_TRUE(pumpUntil([&] { return desk.stats().records == before + kRecords && events->sourceStream()->length() == 0; }))
        << desk.stats().records - before << " records taken, " << events->sourceStream()->length() << " not acknowledged";
    EXPECT_TRUE(app.connected());
    EXPECT_EQ(desk.stats().sessions, 1u);

    desk.stop();
    EXPECT_TRUE(pumpUntil([&] { return !app.connected(); }));
}

// The cable's streams carry no proof of who wrote their bytes: one message on a channel past the
// last, written into the desktop's stream as a forged segment would, ends the session, and the
// tablet is linked again as soon as the desktop comes back.
TEST(AppEndToEnd, AMessageOnAChannelPastTheLastEndsTheSessionAndTheTabletLinksAgain) {
    App& app = App::shared();
    std::atomic<bool> inject{false};
    std::atomic<bool> injected{false};
    vxpeer::DesktopPeer* linkPeer = nullptr;  // on the simulator's thread only
    vxsim::SimOptions options;
    options.attach = [&](vxpeer::DesktopPeer& peer) { linkPeer = &peer; };
    options.whileLinked = [&] {
        vxpeer::StreamRelay* relay = linkPeer ? linkPeer->streamRelay(vxpeer::LinkPart::stream) : nullptr;
        if (relay && inject.exchange(false)) {
            relay->inject(vxpeer::Direction::toTablet, {0xC8, 0x00, 0x01, 0x00, 0x00});
            injected.store(true);
        }
    };
    CableDesktop desk(options);
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    const uint64_t sessions = desk->stats().sessions;
    inject.store(true);
    ASSERT_TRUE(pumpUntil([&] { return injected.load(); }));
    EXPECT_TRUE(pumpUntil([&] { return !app.connected(); }));
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_TRUE(pumpUntil([&] { return desk->stats().sessions > sessions && desk->stats().linked && app.connected(); }));
    RecordProperty("seconds_to_link_again",
                   std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count()));
}

TEST(AppEndToEnd, TheDesktopPullsTheLogTailAndCallsTheExportedDelegate) {
    App& app = App::shared();
    vxpeer::PeerRPC rpc;
    vxpeer::PeerDataTransfer transfer;
    vxsim::SimOptions options;
    options.attach = [&](vxpeer::DesktopPeer& peer) {
        rpc.attach(peer);
        transfer.attach(peer);
    };
    CableDesktop desk(options);
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));

    // The log tail, named as the desktop asks for it.
    TBLogAlways("a line the desktop will read");
    ASSERT_TRUE(transfer.request(TBAppLogDataIdentifier));
    ASSERT_TRUE(pumpUntil([&] { return transfer.pulled().finished; }));
    auto pulled = transfer.pulled();
    EXPECT_FALSE(pulled.notFound);
    const std::string tail(pulled.data.begin(), pulled.data.end());
    EXPECT_NE(tail.find("a line the desktop will read"), std::string::npos);
    EXPECT_LE(pulled.data.size(), TBAppLogTailMaxLength);
    ASSERT_TRUE(transfer.request("other.log"));
    ASSERT_TRUE(pumpUntil([&] { return transfer.pulled().finished; }));
    EXPECT_TRUE(transfer.pulled().notFound);

    // The delegate is exported as "iOSAppDelegate": the desktop opens a page and asks for pen
    // setup, which opens in the workspace; cancelled there, the call completes without an error.
    pf::Outbox::shared().reset();
    rpc.call(TBAppDelegateRPCName, "launchUrl:", "v@:@", {"https://example.com/help"});
    const std::string pen = rpc.call(TBAppDelegateRPCName, "setupPenWithCompletionBlock:", "v@:@?");
    ASSERT_FALSE(pen.empty());
    auto workspace = app.delegate->workspace();
    ASSERT_TRUE(workspace);
    ASSERT_TRUE(pumpUntil([&] { return workspace->presentedModalVC() != nullptr; }));
    EXPECT_FALSE(rpc.replyFor(pen).has_value());
    workspace->penSetupDidCancel(*workspace->presentedModalVC());
    ASSERT_TRUE(pumpUntil([&] { return rpc.replyFor(pen).has_value(); }));
    EXPECT_EQ(rpc.replyFor(pen)->type, vxpeer::PeerRPC::kTypeCompletion);
    ASSERT_TRUE(pumpUntil([] { return !pf::Outbox::shared().openedURLs().empty(); }));
    EXPECT_EQ(pf::Outbox::shared().openedURLs(), std::vector<std::string>{"https://example.com/help"});
}

// The watch's requests while the desktop is linked: the state says connected, a button press by
// its low 8 bits reaches the desktop as that button, anything else is greeted.
TEST(AppEndToEnd, TheWatchLoadsTheStateAndPressesAShortcutButtonOnTheDesktop) {
    App& app = App::shared();
    CableDesktop desk;
    linkAndMirror(desk);
    if (HasFatalFailure()) return;

    std::vector<pf::Value> replies;
    auto reply = [&](const pf::Value& v) { replies.push_back(v); };
    pf::Value load = pf::Value::dictionary();
    load.set(TBWatchCommandKey, TBWatchLoadPrefsCommand);
    app.delegate->applicationHandleWatchKitExtensionRequest(load, reply);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].get("c"), pf::Value(true));
    EXPECT_EQ(replies[0].get("b").size(), 8u);
    EXPECT_EQ(replies[0].get("t").size(), 8u);

    const uint64_t before = desk->stats().records;
    pf::Value press = pf::Value::dictionary();
    press.set(TBWatchCommandKey, TBWatchButtonActionCommand);
    press.set(TBWatchButtonActionCommand, 259);
    std::vector<std::string> console;
    auto previous = TBLogManager::setConsoleSink([&](std::string_view line) { console.emplace_back(line); });
    app.delegate->applicationHandleWatchKitExtensionRequest(press, reply);
    const bool arrived = pumpUntil([&] { return desk->stats().records > before; });
    TBLogManager::setConsoleSink(previous);
    ASSERT_TRUE(arrived) << ::testing::PrintToString(console);
    const auto record = desk->lastRecord();
    EXPECT_EQ(record.first, TBEventButton);
    ASSERT_EQ(record.second.size(), kTBEventStructSize);
    EXPECT_EQ(record.second[kTBEventButtonIndex], 3);

    pf::Value other = pf::Value::dictionary();
    other.set(TBWatchCommandKey, "Ping");
    replies.clear();
    app.delegate->applicationHandleWatchKitExtensionRequest(other, reply);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].get("yo").asString(), "YO");
    pumpFor(0.2);
    EXPECT_EQ(desk->stats().records, before + 1) << "only the button press went to the desktop";
}

}  // namespace
}  // namespace e2e
