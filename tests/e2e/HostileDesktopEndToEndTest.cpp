// A desktop that sends every preference the screens read, and the calls it may make of the tablet,
// with values no desktop should send: afterwards the program still mirrors the desktop, draws its
// views, takes strokes, and its settings file still reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "AppHarness.h"
#include "CorvaKit/Utils/TBGeometry.h"
#include "DesktopPeer/PeerPreferences.h"
#include "DesktopPeer/PeerRPC.h"
#include "PenTraceReplay.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Snapshot.h"
#include "TBVellumixWorkspace.h"
#include "TouchTrace/TouchTrace.h"

namespace e2e {
namespace {

using pf::Value;

// Every key the workspace and the shell read or bind.
std::vector<std::string> screenKeys() {
    std::vector<std::string> keys = {
        "registeredEmailString",   "showManualWiFiInDiscoveryScreen", "showStrokeLine",
        "strokeLineFadeInterval",  "preferredPenType",                "preferredPenModel",
        "numPenButtons",           "handedness",                      "pressureCurve",
        "fingerPenDownDelayTimeInterval", "hideCursorWhileDrawing",   "stylusButton0Shortcut",
        "stylusButton1Shortcut",   "sidebarHidden",                   "optionsKeysHidden",
        "useTranslucentSidebar",   "sidebarPosition",                 "optionsKeysPosition",
        "ringCenterPoint",         "screenSelectionMaskAlphaValue",
    };
    for (int i = 0; i < 8; ++i) {
        keys.push_back("button" + std::to_string(i) + "Enabled");
        keys.push_back("button" + std::to_string(i) + "Title");
    }
    return keys;
}

// Values no desktop should send: numbers that are none or far out of range, other kinds, texts
// that are empty, huge, not UTF-8 or hold a NUL, geometry that does not parse or parses to no
// number, and a deep value.
std::vector<Value> badValues() {
    const double inf = std::numeric_limits<double>::infinity();
    Value deep = Value(1);
    for (int i = 0; i < 40; ++i) deep = Value(Value::Array{deep});
    return {
        Value(std::nan("")), Value(inf), Value(-inf), Value(1e308), Value(-1e308), Value(-1e-308),
        Value(std::numeric_limits<int64_t>::max()), Value(std::numeric_limits<int64_t>::min()), Value(-1),
        Value(std::numeric_limits<uint64_t>::max()), Value(true),
        Value(""), Value(std::string(1 << 20, 'w')), Value("\xff\xfe\xc3"), Value(std::string("a\0b", 3)),
        Value("{nan, nan}"), Value("{inf, -inf}"), Value("{1e999, 5}"), Value("{-1e308, 1e308}"), Value("{1, 2, 3}"),
        Value("{{0, 0}, {nan, 10}}"), Value("{{1e308, 1e308}, {1e308, 1e308}}"), Value("{"), Value("}{"), Value("nan"),
        Value::dictionary(), Value(Value::Dictionary{{"nu", "ll"}}), Value(Value::Array{Value(1), Value("2")}),
        Value::data("\x00\xff", 2), Value::date(-1e12), deep,
    };
}

const char* kStroke = R"(vxtrace 1
0.00 1 began 40 60 type=stylus f=2 fmax=4
0.02 1 moved 80 70 type=stylus f=2 fmax=4
0.04 1 moved 120 90 type=stylus f=2 fmax=4
0.06 1 ended 160 120 type=stylus f=2 fmax=4
)";

TEST(HostileDesktopEndToEnd, BadValuesForEveryPreferenceAndCallLeaveTheProgramWhole) {
    App& app = App::shared();
    vxpeer::PeerPreferences prefs;
    vxpeer::PeerRPC rpc;
    vxsim::SimOptions options;
    options.attach = [&](vxpeer::DesktopPeer& peer) {
        prefs.attach(peer);
        rpc.attach(peer);
    };
    const TBPoint ringPlace = app.delegate->preferencesService()->ringCenterPoint();
    CableDesktop desk(options);
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    auto root = app.delegate->rootViewController();
    ASSERT_TRUE(pumpUntil([&] { return root->workspaceVisible(); }));
    auto workspace = app.delegate->workspace();
    ASSERT_TRUE(workspace);

    // Every key, every value, the main loop running between keys; then the whole store at once.
    const std::vector<std::string> keys = screenKeys();
    const std::vector<Value> values = badValues();
    for (const std::string& key : keys) {
        for (const Value& value : values) ASSERT_TRUE(prefs.set(key, value)) << key;
        pf::mainRunLoop().runUntilIdle();
    }
    ASSERT_TRUE(prefs.sendInit());

    // The calls the desktop may make, with the same values as their arguments, and invocations
    // whose parts are of the wrong kinds: each one that names a call is answered by its identifier
    // (but for those too large for any payload, which cannot be read at all).
    auto readable = [](const Value& v) { return !(v.isString() && v.asString().size() > 60000); };
    std::vector<std::string> answered;
    for (const Value& value : values) {
        rpc.call(TBAppDelegateRPCName, "launchUrl:", "v@:@", {value});
        const std::string pen = rpc.call(TBAppDelegateRPCName, "setupPenWithCompletionBlock:", "v@:@?", {value});
        if (readable(value)) answered.push_back(pen);
    }
    for (const Value& value : values) {
        for (int part = 1; part <= 3; ++part) {
            const std::string uuid = vxpeer::PeerRPC::makeUUID();
            Value::Array invocation{uuid, TBAppDelegateRPCName, "launchUrl:", "v@:@", "https://example.com"};
            invocation[part] = value;
            ASSERT_TRUE(rpc.sendPayload(vxpeer::PeerRPC::kTypeInvocation, Value(invocation)));
            if (readable(value)) answered.push_back(uuid);
        }
    }
    EXPECT_TRUE(pumpUntil([&] {
        for (const std::string& uuid : answered)
            if (!rpc.replyFor(uuid)) return false;
        return true;
    })) << "a call was left without an answer";
    EXPECT_FALSE(workspace->presentedModalVC()) << "no call with a wrong argument opened pen setup";

    // Everything the desktop sent has been taken once a last change is.
    ASSERT_TRUE(prefs.set("hostileMarker", 1));
    ASSERT_TRUE(pumpUntil([&] { return app.delegate->preferencesService()->objectForKey("hostileMarker") == Value(1); }));
    pumpFor(0.5);  // the animations the changes started

    // The views lie at numbers, and what is drawn over all of them still shows.
    auto window = app.delegate->window();
    EXPECT_TRUE(pf::layerTreePlacedFinitely(*window->layer()));
    auto sentinel = std::make_shared<pf::View>(pf::Rect{{kScreenWidth - 12, kScreenHeight - 12}, {10, 10}});
    sentinel->setBackgroundColor(pf::Color::rgba(0, 1, 0));
    window->addSubview(sentinel);
    std::error_code ec;
    const auto here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    const std::string png = (here / "hostile-desktop-after.png").string();
    ASSERT_TRUE(pf::writeSnapshotPNG(*window, png));
    auto shot = pf::Image::fromPNGFile(png);
    ASSERT_TRUE(shot);
    const auto mark = shot->pixelAt(static_cast<int>(kScreenWidth) - 7, static_cast<int>(kScreenHeight) - 7);
    EXPECT_GT(mark.green, 200);
    EXPECT_LT(mark.red, 50);
    sentinel->removeFromSuperview();

    // The desktop's picture is still mirrored.
    desk->setAnimating(false);
    ASSERT_TRUE(pumpUntil([&] { return desk->sentUpToDate(); }));
    const vxenc::Image sent = desk->picture();
    vxsim::PictureMatch shown;
    EXPECT_TRUE(pumpUntil([&] {
        shown = vxsim::comparePictures(app.presented(), sent);
        return shown.psnr >= 40;
    })) << shown.description();

    // The settings file still reads back as the next start would read it, with the desktop's last
    // change once its coalesced write has come.
    std::shared_ptr<pf::UserDefaults> reopened;
    EXPECT_TRUE(pumpUntil([&] {
        reopened = pf::UserDefaults::open(app.root + "/Preferences", "defaults");
        return reopened->object("TBPreferencesService").get("hostileMarker") == Value(1);
    }));
    EXPECT_FALSE(std::filesystem::exists(reopened->path() + ".corrupt"));

    // With the preferences back as they were (the sidebar aside, the ring in its corner: what the
    // desktop sent may well have put them under the stroke), a stroke reaches the desktop and is
    // acknowledged.
    for (const std::string& key : keys) prefs.remove(key);
    prefs.remove("hostileMarker");
    ASSERT_TRUE(pumpUntil([&] {
        return app.delegate->preferencesService()->objectForKey("hostileMarker").isNull();
    }));
    app.delegate->preferencesService()->setRingCenterPoint(ringPlace);
    pumpFor(0.5);
    auto trace = vxtest::parseTouchTrace(kStroke);
    ASSERT_TRUE(trace);
    const size_t strokes = desk->desktop().strokeCount();
    const auto before = app.roundTrips->summary();
    auto replay = vx::PenTraceReplay::start(window, *trace);
    ASSERT_TRUE(pumpUntil([&] { return replay->finished(); }));
    EXPECT_TRUE(pumpUntil([&] {
        auto now = app.roundTrips->summary();
        return desk->desktop().strokeCount() == strokes + 1 && now.sent > before.sent && now.acknowledged == now.sent;
    })) << "the stroke was not acknowledged: " << desk->desktop().strokeCount() - strokes << " stroke(s), "
        << app.roundTrips->summary().sent - before.sent << " record(s) sent";
}

// A desktop asking for pen setup again and again: one pen setup stays shown, every earlier call is
// answered, and the last one when the person leaves it.
TEST(HostileDesktopEndToEnd, PenSetupAskedForInABurstStaysOneModal) {
    App& app = App::shared();
    vxpeer::PeerRPC rpc;
    vxsim::SimOptions options;
    options.attach = [&](vxpeer::DesktopPeer& peer) { rpc.attach(peer); };
    CableDesktop desk(options);
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    auto root = app.delegate->rootViewController();
    ASSERT_TRUE(pumpUntil([&] { return root->workspaceVisible(); }));
    auto workspace = app.delegate->workspace();
    ASSERT_TRUE(workspace);

    const std::string first = rpc.call(TBAppDelegateRPCName, "setupPenWithCompletionBlock:", "v@:@?");
    std::shared_ptr<pf::ViewController> shown;
    ASSERT_TRUE(pumpUntil([&] { return (shown = workspace->presentedModalVC()) != nullptr; }));
    const auto dark = workspace->darkModalView();
    std::vector<std::string> calls{first};
    for (int i = 0; i < 60; ++i) calls.push_back(rpc.call(TBAppDelegateRPCName, "setupPenWithCompletionBlock:", "v@:@?"));
    EXPECT_TRUE(pumpUntil([&] {
        for (size_t i = 0; i + 1 < calls.size(); ++i)
            if (!rpc.replyFor(calls[i])) return false;
        return true;
    })) << "an earlier call was left without an answer";
    pumpFor(0.5);
    EXPECT_EQ(workspace->presentedModalVC(), shown);
    EXPECT_EQ(workspace->darkModalView(), dark);
    EXPECT_FALSE(rpc.replyFor(calls.back())) << "the pen setup shown is the last call's";

    workspace->penSetupDidCancel(*shown);
    EXPECT_TRUE(pumpUntil([&] { return rpc.replyFor(calls.back()).has_value(); }));
    EXPECT_TRUE(pumpUntil([&] { return !workspace->presentedModalVC(); }));
}

}  // namespace
}  // namespace e2e
