// From touch to record at the desktop: traces replayed into the surface view go through the pens,
// the master pen, the input manager and the event service, over loopback to the simulated
// desktop, which must take exactly the records written here, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "ChannelTesting/ServiceLink.h"
#include "DesktopPeer/PeerEvents.h"
#include "InputTesting.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Pen/Pogo/TBPogoPen.h"
#include "Preferences/Model/TBKeyboardShortcut.h"
#include "Preferences/Model/TBPressureCurve.h"

namespace {

using namespace input_test;

// The whole input stack on a link to the simulated desktop. The link runs on the real clock; the
// traces on a manual clock installed once the link stands (the pens' timers need it), which the
// pump moves along with real time while it waits for the desktop.
class InputEndToEnd : public ::testing::TestWithParam<vxpeer::LinkShape> {
protected:
    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        TBApplePencil::overrideSupportedDevice(true);
        surface = TBSurfaceView::create({{0, 0}, {1000, 500}});
        if (!surface) GTEST_SKIP() << "no GLES 2 context here";
        surface->setMultipleTouchEnabled(true);

        vxtest::ServiceLinkOptions options;
        options.shape = GetParam();
        options.setUp = [this](vxpeer::DesktopPeer& peer) { desktop = vxpeer::PeerEvents::attach(peer); };
        link = std::make_unique<vxtest::ServiceLink>(options);
        eventService = TBService::clientServiceWithChannel<TBEventService>(link->channel(TBChannelEvent));
        TBError error;
        ASSERT_TRUE(link->connect(&error)) << error.description();

        stateService = TBService::serviceWithChannel<TBStateService>(nullptr, TBPeerRoleClient);
        preferences = TBService::serviceWithChannel<TBPreferencesService>(nullptr, TBPeerRoleClient);
        preferences->setStylusButton0Shortcut(std::make_shared<TBKeyboardShortcut>(TBKeyCodeOption, 0));
        preferences->setStylusButton1Shortcut(std::make_shared<TBKeyboardShortcut>(6, TBModifierFlagCommand));
        // Twice the force over its maximum (the control point on the diagonal makes the curve a line).
        preferences->setPressureCurve(TBPressureCurve::pressureCurveWithGain(2, 0.5, 0.5, 0, 1));
        manager = TBWorkspaceInput::setUp(workspace, {eventService, preferences, stateService, surface});

        clock = std::make_shared<pf::ManualClock>(pf::SystemClock().now(), pf::SystemClock().absoluteTime());
        useClock = std::make_unique<pf::ClockOverride>(clock);
    }
    void TearDown() override {
        useClock.reset();
        if (manager) TBWorkspaceInput::tearDown(*preferences, manager);
        manager.reset();
        desktop.reset();
        if (link) link->disconnect();
        pf::mainRunLoop().runUntilIdle();
        TBRejectedTouchDisplay::setDisplay(nullptr);
        TBApplePencil::overrideSupportedDevice(std::nullopt);
    }

    // Pumps the main loop, the manual clock keeping up with real time, until `done` holds.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 60) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            clock->advance(0.001);
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(1));
        }
        return done();
    }
    // Until the desktop holds `count` records.
    bool waitForRecords(size_t count, double seconds = 60) {
        return pumpUntil([&] { return desktop->recordCount() >= count; }, seconds);
    }

    void play(const std::string& text) {
        vxtest::TraceError error;
        auto trace = vxtest::parseTouchTrace(text, &error);
        ASSERT_TRUE(trace) << error.line << ": " << error.message;
        vxtest::TouchTracePlayer(surface, clock, *trace).playAll();
    }

    // The desktop's records from `first` on, as hex, beside the expected ones.
    void expectRecords(size_t first, const std::vector<TBEventStruct>& expected) {
        ASSERT_TRUE(waitForRecords(first + expected.size()));
        auto taken = desktop->records();
        ASSERT_EQ(taken.size(), first + expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            TBEventStruct got;
            std::copy(taken[first + i].bytes.begin(), taken[first + i].bytes.end(), got.bytes);
            EXPECT_EQ(hex(got), hex(expected[i])) << "record " << first + i;
        }
        EXPECT_TRUE(desktop->failures().empty());
    }

    utils_test::LogCapture log;
    utils_test::TempDir defaultsDir;
    pf::UserDefaults::StandardOverride defaults{pf::UserDefaults::open(defaultsDir.path(), "input")};
    std::shared_ptr<TBSurfaceView> surface;
    std::unique_ptr<vxtest::ServiceLink> link;
    std::shared_ptr<vxpeer::PeerEvents> desktop;
    std::shared_ptr<TBEventService> eventService;
    std::shared_ptr<TBStateService> stateService;
    std::shared_ptr<TBPreferencesService> preferences;
    std::shared_ptr<TestWorkspace> workspace = std::make_shared<TestWorkspace>();
    std::shared_ptr<TBEventInputManager> manager;
    std::shared_ptr<pf::ManualClock> clock;
    std::unique_ptr<pf::ClockOverride> useClock;
};

// Record expectations: pen records at view points of the 1000 x 500 view.
TBEventStruct pen(uint8_t type, uint32_t sequence, double x, double y, float pressure, uint8_t taps,
                  float tiltX = 0, float tiltY = 0) {
    return Expect(type, sequence)
        .f(kTBEventPenX, static_cast<float>((x - 500) / 500))
        .f(kTBEventPenY, static_cast<float>((250 - y) / 250))
        .f(kTBEventPenPressure, pressure)
        .f(kTBEventPenTiltX, tiltX)
        .f(kTBEventPenTiltY, tiltY)
        .u8(kTBEventPenTapCount, taps)
        .e;
}

TEST_P(InputEndToEnd, AFingerTraceArrivesAsItsRecords) {
    // A stroke past 80 points of travel, then a double tap: two quick taps on the same spot.
    play(R"(vxtrace 1
0      1 began 100 100 r=5
0.008  1 moved 140 100 r=5 c=110,100;120,100;130,100
0.016  1 moved 190 100 r=5 c=150,100;160,100;170,100
0.06   1 moved 200 120 r=5
0.1    1 ended 200 120 r=5
0.5    2 began 300 300 r=5
0.52   2 ended 300 300 r=5
0.7    3 began 302 300 r=5
0.72   3 ended 302 300 r=5
)");
    expectRecords(0, {
                         pen(1, 0, 100, 100, 1, 1),
                         pen(2, 1, 110, 100, 1, 0),
                         pen(2, 2, 120, 100, 1, 0),
                         pen(2, 3, 130, 100, 1, 0),
                         pen(2, 4, 140, 100, 1, 0),
                         pen(2, 5, 150, 100, 1, 0),
                         pen(2, 6, 160, 100, 1, 0),
                         pen(2, 7, 170, 100, 1, 0),
                         pen(2, 8, 190, 100, 1, 0),
                         pen(2, 9, 200, 120, 1, 0),
                         pen(3, 10, 200, 120, 1, 1),
                         pen(1, 11, 300, 300, 1, 1),
                         pen(3, 12, 300, 300, 1, 1),
                         pen(1, 13, 302, 300, 1, 2),
                         pen(3, 14, 302, 300, 1, 2),
                     });
}

// The pencil while the finger is selected: the guard hands the stroke to the Corva pencil from its
// first touch. Pressure is twice force over maximum (capped at 1) for an upright pen; a flat pen
// presses fully and tilts by the azimuth; a second tap at the same spot is a double tap.
TEST_P(InputEndToEnd, APencilTraceArrivesAsItsRecords) {
    play(R"(vxtrace 1
0      1 began 200 200 type=stylus f=1 fmax=4 az=0.5
0.004  1 moved 204 200 type=stylus f=1.5 fmax=4 az=0.5 c=202,200
0.008  1 moved 208 202 type=stylus f=2 fmax=4 az=0.5
0.012  1 ended 208 202 type=stylus f=2 fmax=4 az=0.5
0.2    2 began 210 202 type=stylus f=0.5 fmax=4 alt=0 az=0.5
0.21   2 ended 210 202 type=stylus f=0.5 fmax=4 alt=0 az=0.5
)");
    // Tilt: (cos a x ux, -(cos a x uy)) with (ux, uy) = (cos az, sin az).
    const float uprightX = static_cast<float>(std::cos(M_PI / 2) * std::cos(0.5));
    const float uprightY = static_cast<float>(-(std::cos(M_PI / 2) * std::sin(0.5)));
    const float flatX = static_cast<float>(std::cos(0.5));
    const float flatY = static_cast<float>(-std::sin(0.5));
    expectRecords(0, {
                         pen(1, 0, 200, 200, 0.5f, 1, uprightX, uprightY),
                         pen(2, 1, 202, 200, 0.75f, 0, uprightX, uprightY),
                         pen(2, 2, 204, 200, 0.75f, 0, uprightX, uprightY),
                         pen(2, 3, 208, 202, 1, 0, uprightX, uprightY),
                         pen(3, 4, 208, 202, 0, 1, uprightX, uprightY),
                         pen(1, 5, 210, 202, 1, 2, flatX, flatY),
                         pen(3, 6, 210, 202, 0, 2, flatX, flatY),
                     });
    auto master = manager->masterPen();
    EXPECT_EQ(master->inputSource(), TBInputSourceStylus);
    EXPECT_EQ(preferences->preferredPenType(), uint64_t(TBPenTypeApplePencil));
    ASSERT_EQ(workspace->autoSelected.size(), 1u);
    EXPECT_EQ(workspace->autoSelected[0], master->corvaPencil());
}

// Finger input chosen, a palm resting: the pencil's stroke switches to the pencil and outlasts the
// palm; the desktop gets its up, and takes the next stroke.
TEST_P(InputEndToEnd, APencilStrokeOutlastingARestingPalmEndsAtTheDesktop) {
    play(R"(vxtrace 1
0      1 began 500 400 r=60
0.10   2 began 200 200 type=stylus f=1 fmax=4
0.11   2 moved 210 200 type=stylus f=1 fmax=4
0.12   1 ended 500 400 r=60
0.13   2 moved 220 200 type=stylus f=1 fmax=4
0.14   2 ended 220 200 type=stylus f=1 fmax=4
0.50   3 began 300 300 type=stylus f=1 fmax=4
0.51   3 moved 310 300 type=stylus f=1 fmax=4
0.52   3 ended 310 300 type=stylus f=1 fmax=4
)");
    ASSERT_TRUE(waitForRecords(7));
    std::vector<uint8_t> types;
    for (const auto& record : desktop->records()) types.push_back(record.type);
    EXPECT_EQ(types, (std::vector<uint8_t>{1, 2, 2, 3, 1, 2, 3}));
    EXPECT_TRUE(desktop->failures().empty());
}

// The link goes mid-stroke and comes back while the pen is still down: the old line is completed,
// the rest of the stroke draws a line of its own that the new desktop's acknowledgements colour,
// and no acknowledgement of the new connection looks for a point of the old one.
TEST_P(InputEndToEnd, APreviewLineEndsWithItsLinkAndTheStrokeGoesOnInANewOne) {
    ASSERT_TRUE(manager->showStrokeLine());
    manager->setStrokeLineFadeInterval(1e6);  // nothing fades away while the test looks
    vxtest::TraceError error;
    auto trace = vxtest::parseTouchTrace(R"(vxtrace 1
0      1 began 200 200 type=stylus f=1 fmax=4
0.01   1 moved 210 200 type=stylus f=1 fmax=4
0.02   1 moved 220 200 type=stylus f=1 fmax=4
0.03   1 moved 230 200 type=stylus f=1 fmax=4
0.04   1 moved 240 200 type=stylus f=1 fmax=4
0.05   1 ended 240 200 type=stylus f=1 fmax=4
0.50   2 began 300 300 type=stylus f=1 fmax=4
0.51   2 moved 310 300 type=stylus f=1 fmax=4
0.52   2 ended 310 300 type=stylus f=1 fmax=4
)",
                                         &error);
    ASSERT_TRUE(trace) << error.line << ": " << error.message;
    vxtest::TouchTracePlayer player(surface, clock, *trace);
    player.playUntil(0.015);
    ASSERT_TRUE(waitForRecords(2));
    ASSERT_EQ(surface->lines().size(), 1u);
    auto old = surface->lines()[0];

    link->disconnect();
    desktop.reset();          // its peer goes at the next connect
    player.playUntil(0.025);  // a drag while the link is down
    EXPECT_TRUE(old->isCompleted());
    EXPECT_EQ(manager->currentLine(), nullptr);
    TBError linkError;
    ASSERT_TRUE(link->connect(&linkError)) << linkError.description();
    log.clearConsole();
    // The lines the strokes draw, as each touch leaves them: a completed line whose alphas stand
    // still between two fading ticks (the manual clock stands still while the test pumps) leaves
    // the view, so the view's list at the end says nothing of them.
    std::vector<std::shared_ptr<TBSurfaceLine>> lines;
    for (double t : {0.03, 0.04, 0.05, 0.50, 0.51, 0.52}) {
        player.playUntil(t + 0.001);
        if (auto line = manager->currentLine(); line && (lines.empty() || lines.back() != line)) lines.push_back(line);
    }
    player.playAll();

    // The new desktop: the rest of the held stroke (two drags and its up), then the next stroke.
    ASSERT_TRUE(waitForRecords(6));
    std::vector<uint8_t> types;
    for (const auto& record : desktop->records()) types.push_back(record.type);
    EXPECT_EQ(types, (std::vector<uint8_t>{2, 2, 3, 1, 2, 3}));
    // The rest of the held stroke and the next stroke: a line each, none of them the old one.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_NE(line, old);
        EXPECT_EQ(line->numberOfPoints(), 3);
    }
    // Every point drawn on the new connection is acknowledged.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& line : lines) {
            for (int64_t i = 0; i < line->numberOfPoints(); i++)
                if (!(line->pointAtIndex(i)->timestamp > 0)) return false;
        }
        return true;
    }));
    EXPECT_FALSE(consoleHas(log, "No line point found"));
}

TEST_P(InputEndToEnd, KeysButtonsAndSelectionArriveWithTheirValues) {
    manager->shiftKeyDown();
    manager->spaceKeyUp();
    manager->shortcutButton(5);
    manager->selectionMovingWithOffset({100, 50});
    manager->selectionPinchingToPoint({750, 125}, 2.5);
    // Stylus button 0 is option alone: down and up records; button 1 is command-6: one record on
    // release.
    TBPen& fingerPen = *manager->masterPen()->fingerPen();
    manager->masterPen()->buttonDown(fingerPen, 0);
    manager->masterPen()->buttonUp(fingerPen, 0);
    manager->masterPen()->buttonDown(fingerPen, 1);
    manager->masterPen()->buttonUp(fingerPen, 1);
    expectRecords(0, {
                         Expect(30, 0).u32(8, 0x20000).u16(12, 0xFFFF).u32(16, 0).e,
                         Expect(30, 1).u32(8, 0).u16(12, 49).u32(16, 1).e,
                         Expect(28, 2).u8(8, 5).e,
                         Expect(14, 3).f(8, 0.1f).f(12, 0.1f).e,
                         Expect(18, 4).f(8, 0.5f).f(12, 0.5f).f(24, 2.5f).e,
                         Expect(30, 5).u32(8, 0x80000).u16(12, 0xFFFF).u32(16, 0).e,
                         Expect(30, 6).u32(8, 0x80000).u16(12, 0xFFFF).u32(16, 1).e,
                         Expect(31, 7).u32(8, 0x100000).u16(12, 6).e,
                     });
    EXPECT_TRUE(manager->shiftKeyState());
    EXPECT_FALSE(manager->altKeyState());
}

// A Pogo button set to shift alone, held while the workspace idles the master pen for its move
// mode and let go there: the desktop sees shift come up when the pen goes idle, the state follows,
// and the next press and release after drawing resumes go through.
TEST_P(InputEndToEnd, AButtonHeldWhileThePenIdlesComesUpAtTheDesktop) {
    preferences->setStylusButton0Shortcut(std::make_shared<TBKeyboardShortcut>(TBKeyCodeShift, 0));
    preferences->setPreferredPenType(TBPenTypePogo);
    auto master = manager->masterPen();
    TBWorkspaceInputControl control(master);
    ASSERT_FALSE(control.drawingSwitchChanged(true));
    auto pogo = std::dynamic_pointer_cast<TBPogoPen>(master->preferredPen());
    ASSERT_TRUE(pogo);

    pogo->pogoButtonDown(0);
    EXPECT_TRUE(manager->shiftKeyState());
    control.workspaceModeChanged(TBWorkspaceModeMove);
    EXPECT_FALSE(manager->shiftKeyState());
    pogo->pogoButtonUp(0);
    control.workspaceModeChanged(TBWorkspaceModeDraw);
    pogo->pogoButtonDown(0);
    EXPECT_TRUE(manager->shiftKeyState());
    pogo->pogoButtonUp(0);
    EXPECT_FALSE(manager->shiftKeyState());

    const TBEventStruct shiftDown = Expect(30).u32(8, 0x20000).u16(12, 0xFFFF).u32(16, 0).e;
    const TBEventStruct shiftUp = Expect(30).u32(8, 0x20000).u16(12, 0xFFFF).u32(16, 1).e;
    auto numbered = [](TBEventStruct e, uint32_t sequence) {
        e.setSequenceNumber(sequence);
        return e;
    };
    expectRecords(0, {numbered(shiftDown, 0), numbered(shiftUp, 1), numbered(shiftDown, 2), numbered(shiftUp, 3)});
    EXPECT_FALSE(consoleHas(log, "doesnt match"));
    EXPECT_FALSE(consoleHas(log, "in use already"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, InputEndToEnd, testing::Values(vxpeer::LinkShape::wifi, vxpeer::LinkShape::cable),
                         [](const testing::TestParamInfo<vxpeer::LinkShape>& info) {
                             return info.param == vxpeer::LinkShape::wifi ? "WiFi" : "Cable";
                         });

}  // namespace
