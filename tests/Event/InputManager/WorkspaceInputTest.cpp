// What the workspace does to the input system: the set-up with its bindings, and the switching of
// the master pen between its sources and between live and idle.
#include <gtest/gtest.h>

#include "InputTesting.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Preferences/Model/TBPressureCurve.h"

namespace {

using namespace input_test;

class WorkspaceInput : public InputFixture {
protected:
    void configurePreferences() override {
        preferences->setPreferredPenType(TBPenTypeJaJa);
        preferences->setHandedness(TBHandednessLeft);
        preferences->setFingerPenDownDelayTimeInterval(0.12);
        preferences->setStrokeLineFadeInterval(0.3);
        preferences->setStylusButton0Shortcut(std::make_shared<TBKeyboardShortcut>(TBKeyCodeShift, 0));
        preferences->setPressureCurve(TBPressureCurve::pressureCurveWithGain(1.5, 0.2, 0.4, 0.05, 1));
    }
};

TEST_F(WorkspaceInput, SetUpHandsTheStoredValuesOverAndTakesChangesBack) {
    // The input manager, in the order it relies on.
    EXPECT_EQ(manager->eventService(), eventService);
    EXPECT_EQ(manager->inputSurfaceView(), surface);
    EXPECT_EQ(manager->stateService(), stateService);
    EXPECT_EQ(manager->delegate(), workspace);
    EXPECT_EQ(master->controlDelegate(), workspace);
    EXPECT_EQ(TBRejectedTouchDisplay::display(), workspace);
    ASSERT_TRUE(master->isEnabled());
    EXPECT_EQ(master->view(), surface);

    // Stored values arrived through the setters, the pen type before the pens existed.
    EXPECT_TRUE(manager->showStrokeLine());
    EXPECT_EQ(manager->strokeLineFadeInterval(), 0.3);
    ASSERT_NE(manager->stylusButton0Shortcut(), nullptr);
    EXPECT_EQ(manager->stylusButton0Shortcut()->keyComboStruct().keyCode, TBKeyCodeShift);
    EXPECT_EQ(master->preferredPenType(), TBPenTypeJaJa);
    EXPECT_EQ(master->preferredPenClass(), "TBJaJaPen");
    EXPECT_EQ(master->handedness(), TBHandednessLeft);
    EXPECT_EQ(master->fingerPen()->handedness(), TBHandednessLeft);
    EXPECT_EQ(master->fingerPenDownDelayTimeInterval(), 0.12);
    EXPECT_EQ(master->fingerPen()->fingerPenDownDelayTimeInterval(), 0.12);

    // Changes on the objects flow back into the preferences.
    manager->setStrokeLineFadeInterval(0.5);
    master->setPreferredPenType(TBPenTypeWacom);
    master->setFingerPenDownDelayTimeInterval(0.2);
    EXPECT_EQ(preferences->strokeLineFadeInterval(), 0.5);
    EXPECT_EQ(preferences->preferredPenType(), uint64_t(TBPenTypeWacom));
    EXPECT_EQ(preferences->fingerPenDownDelayTimeInterval(), 0.2);
    // And the desktop's changes reach them.
    preferences->setHandedness(TBHandednessRight);
    EXPECT_EQ(master->fingerPen()->handedness(), TBHandednessRight);

    // The manager watches the pen records; the workspace the two canvas records that end a move.
    EXPECT_EQ(eventService->outgoingCenter()->observersForEventType(TBEventPenDownType).size(), 2u);  // with the test's
    manager->selectionDidMoveWithOffset({1, 1});
    manager->selectionDidPinchToPoint({1, 1}, 1);
    manager->selectionMovingWithOffset({1, 1});
    acknowledge(3);
    EXPECT_EQ(workspace->restores, 0);
    clock->advance(0.25);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(workspace->restores, 2);

    // The pressure curve, bound to both Apple Pencil pens once they exist.
    for (auto pen : {master->corvaPencil(), master->applePencil()}) {
        auto pencil = std::dynamic_pointer_cast<TBApplePencil>(pen);
        ASSERT_NE(pencil, nullptr);
        ASSERT_NE(pencil->pressureCurve(), nullptr);
        EXPECT_EQ(pencil->pressureCurve()->gain(), 1.5);
    }

    // Tearing down leaves no binding behind.
    EXPECT_EQ(preferences->bindingCount(), 9u);
    TBWorkspaceInput::tearDown(*preferences, manager);
    EXPECT_EQ(preferences->bindingCount(), 0u);
    preferences->setStrokeLineFadeInterval(0.9);
    EXPECT_EQ(manager->strokeLineFadeInterval(), 0.5);
}

TEST_F(WorkspaceInput, InputSourceAndIdleControl) {
    TBWorkspaceInputControl control(master);
    // Pen setup finished with a stylus preferred: the stylus draws.
    control.penSetupDidFinish();
    EXPECT_EQ(master->inputSource(), TBInputSourceStylus);
    // The drawing switch.
    EXPECT_FALSE(control.drawingSwitchChanged(false));
    EXPECT_EQ(master->inputSource(), TBInputSourceFinger);
    EXPECT_FALSE(control.drawingSwitchChanged(true));
    EXPECT_EQ(master->inputSource(), TBInputSourceStylus);

    // Modes: idle while the ring is held, in a move session and in move mode; live in draw mode.
    struct Step {
        uint64_t mode;
        bool idle;
    } steps[] = {{TBWorkspaceModeRingHeld, true}, {TBWorkspaceModeDraw, false}, {TBWorkspaceModeMoveSession, true},
                 {TBWorkspaceModeMove, true},     {TBWorkspaceModeDraw, false}};
    for (const Step& s : steps) {
        control.workspaceModeChanged(s.mode);
        EXPECT_EQ(master->isIdle(), s.idle) << s.mode;
        // The stylus source keeps the finger idle (unless the finger pen stands in for an absent pen).
        EXPECT_EQ(master->fingerPen()->isIdle(), s.idle || master->preferredPen() != master->fingerPen());
    }
    control.moveAndZoomScreenChanged(true);
    EXPECT_TRUE(master->isIdle());
    control.moveAndZoomScreenChanged(false);
    EXPECT_FALSE(master->isIdle());

    // Removing the pen: the finger pen preferred again, and the finger draws.
    control.removePen(*preferences);
    EXPECT_EQ(preferences->preferredPenType(), 0u);
    EXPECT_EQ(master->preferredPenType(), TBPenTypeFinger);
    EXPECT_EQ(master->inputSource(), TBInputSourceFinger);
    EXPECT_FALSE(master->fingerPen()->isIdle());

    // With the finger pen preferred, the switch asks for pen setup and the source still follows it.
    EXPECT_TRUE(control.drawingSwitchChanged(true));
    EXPECT_EQ(master->inputSource(), TBInputSourceStylus);
    control.penSetupDidFinish();
    EXPECT_EQ(master->inputSource(), TBInputSourceFinger);

    // A pen type the tablet does not know (from the desktop's preferences) leaves the finger pen
    // preferred: pen setup's end lets the finger draw, or nothing could.
    master->setPreferredPenType(42);
    EXPECT_TRUE(control.drawingSwitchChanged(true));
    control.penSetupDidFinish();
    EXPECT_EQ(master->inputSource(), TBInputSourceFinger);
}

// The switch asks for pen setup exactly when the preferred pen is the finger pen: also for an
// Apple Pencil type on a device that has none (it falls back to the finger pen), never for a
// stylus of its own.
TEST_F(WorkspaceInput, TheDrawingSwitchAsksForPenSetupWhenNoStylusIsConfigured) {
    struct Case {
        uint64_t type;
        bool pencilDevice;
        bool needsSetup;
    } cases[] = {{TBPenTypeFinger, true, true},
                 {TBPenTypeApplePencil, false, true},
                 {TBPenTypeApplePencil, true, false},
                 {TBPenTypeJaJa, false, false}};
    TBWorkspaceInputControl control(master);
    for (const Case& c : cases) {
        TBApplePencil::overrideSupportedDevice(c.pencilDevice);
        master->setPreferredPenType(c.type);
        for (bool on : {true, false}) {
            EXPECT_EQ(control.drawingSwitchChanged(on), c.needsSetup) << c.type << " " << c.pencilDevice;
            EXPECT_EQ(master->inputSource(), on ? TBInputSourceStylus : TBInputSourceFinger) << c.type;
        }
    }
    TBApplePencil::overrideSupportedDevice(std::nullopt);
}

}  // namespace
