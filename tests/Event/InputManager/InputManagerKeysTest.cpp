// The input manager's keys, buttons, canvas selection and usage reports.
#include <gtest/gtest.h>

#include <functional>

#include "InputTesting.h"
#include "Preferences/Model/TBKeyboardShortcut.h"

namespace {

using namespace input_test;
using Types = std::vector<uint8_t>;

// Fixture whose helpers drive the manager through the master pen's finger pen, as one stroke or
// one pinch at a time.
class InputManagerKeys : public InputFixture {
protected:
    // Builds a pen-up at (10, 10) carrying the given source pen type. The pen-use tests rely on
    // that type, for example TBPenTypeAdonit, to get the "Stylus.Adonit" report.
    TBPenEventPtr up(int64_t sourceType = TBPenTypeFinger) {
        auto e = TBPenEvent::upEventAtLocation({10, 10});
        e->setSourcePenType(sourceType);
        return e;
    }
    // One down-drag followed by one up on the finger pen. Each call is one stroke in the count
    // that penCount reports.
    void stroke(int64_t sourceType = TBPenTypeFinger) {
        TBPen& pen = *master->fingerPen();
        manager->penDownDragged(pen, TBPenEvent::downEventAtLocation({10, 10}), {});
        manager->penUp(pen, up(sourceType));
    }
    // A pinch that begins and then ends on the finger pen, which counts as one gesture toward
    // gestureCount.
    void gesture() {
        TBPen& pen = *master->fingerPen();
        manager->pinchBegin(pen, TBPinchEvent::beginPinchWithPointA({0, 1}, {10, 10}));
        manager->pinchEnded(pen, TBPinchEvent::endPinch());
    }
};

// Each key call sends exactly one key record. For the four modifiers it also tells observers the
// new state, and only after the record has gone out.
TEST_F(InputManagerKeys, KeyRecordsAndTheStateSetAfterTheRecord) {
    // flags is the value expected at kTBEventKeyModifiers. code is 0xFFFF for a modifier and 49
    // for space. state is 0 on a press and 1 on a release. stateAfter is the boolean the observer
    // and valueForKey must show.
    struct Case {
        const char* name;
        std::function<void(TBEventInputManager&)> call;
        uint32_t flags;
        uint16_t code;
        uint32_t state;
        const char* stateKey;  // nullptr: no state
        bool stateAfter;
    } cases[] = {
        {"shift down", &TBEventInputManager::shiftKeyDown, 0x20000, 0xFFFF, 0, "shiftKeyState", true},
        {"shift up", &TBEventInputManager::shiftKeyUp, 0x20000, 0xFFFF, 1, "shiftKeyState", false},
        {"control down", &TBEventInputManager::controlKeyDown, 0x40000, 0xFFFF, 0, "controlKeyState", true},
        {"control up", &TBEventInputManager::controlKeyUp, 0x40000, 0xFFFF, 1, "controlKeyState", false},
        {"alt down", &TBEventInputManager::altKeyDown, 0x80000, 0xFFFF, 0, "altKeyState", true},
        {"alt up", &TBEventInputManager::altKeyUp, 0x80000, 0xFFFF, 1, "altKeyState", false},
        {"command down", &TBEventInputManager::commandKeyDown, 0x100000, 0xFFFF, 0, "commandKeyState", true},
        {"command up", &TBEventInputManager::commandKeyUp, 0x100000, 0xFFFF, 1, "commandKeyState", false},
        {"space down", &TBEventInputManager::spaceKeyDown, 0, 49, 0, nullptr, false},
        {"space up", &TBEventInputManager::spaceKeyUp, 0, 49, 1, nullptr, false},
    };
    // Records are numbered from 0 across all ten cases because one manager serves the whole loop,
    // so case n expects sequence n.
    uint32_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> told;
        size_t recordsWhenTold = 0;
        // The observer is registered with an empty key. It notes each key it is told and how many
        // records had been sent at that moment, so the order check below can tell whether the
        // notice came before or after the send.
        auto token = manager->addObserver("", [&](std::string_view key, const pf::Value& v) {
            told.emplace_back(key);
            recordsWhenTold = keeper->sent.size();
            // Checked inside the callback, so the value is the one passed with the notice and not
            // one read afterwards.
            EXPECT_EQ(v.asBool(), c.stateAfter);
        });
        // The std::function wraps a member-function pointer; calling it with the manager invokes
        // that member.
        c.call(*manager);
        // Removed before the next case so one case's notices cannot land in the next case's list.
        manager->removeObserver(token);
        // Exactly one record per call, numbered sequence.
        ASSERT_EQ(keeper->sent.size(), sequence + 1);
        // Comparing hex strings makes a failure print every byte. Expect starts from a zeroed
        // record, so a press, whose state is 0, matches only if no other field is set.
        EXPECT_EQ(hex(keeper->sent.back()), hex(Expect(TBEventKey, sequence)
                                                    .u32(kTBEventKeyModifiers, c.flags)
                                                    .u16(kTBEventKeyCode, c.code)
                                                    .u32(kTBEventKeyState, c.state).e));
        // Only the modifier keys keep an observable state; space keeps none.
        if (c.stateKey) {
            EXPECT_EQ(told, std::vector<std::string>{c.stateKey});
            // A count of sequence + 1 at notice time means this case's record was already in
            // keeper->sent.
            EXPECT_EQ(recordsWhenTold, sequence + 1u) << "the state follows the record";
            EXPECT_EQ(manager->valueForKey(c.stateKey).asBool(), c.stateAfter);
        } else {
            // Space must not notify observers at all.
            EXPECT_TRUE(told.empty());
        }
        sequence++;
    }
}

// A shortcut button sends a button record with its index at kTBEventButtonIndex, one record per
// call.
TEST_F(InputManagerKeys, ShortcutButtonsSendTheirIndex) {
    manager->shortcutButton(3);
    manager->shortcutButton(7);
    ASSERT_EQ(keeper->sent.size(), 2u);
    // The first record has sequence 0, and all of its other bytes are zero.
    EXPECT_EQ(hex(keeper->sent[0]), hex(Expect(TBEventButton, 0).u8(kTBEventButtonIndex, 3).e));
    EXPECT_EQ(keeper->sent[1].u8At(kTBEventButtonIndex), 7);
}

// Shortcuts come from the preferences through the workspace's bindings; the buttons through the
// master pen.
TEST_F(InputManagerKeys, StylusButtonsHoldALoneModifierAndSendACombinationOnRelease) {
    // Button 0 is bound to the command key alone (key code, no flags). Button 1 is bound to key
    // code 1 with command and shift.
    preferences->setStylusButton0Shortcut(std::make_shared<TBKeyboardShortcut>(TBKeyCodeCommand, 0));
    preferences->setStylusButton1Shortcut(std::make_shared<TBKeyboardShortcut>(1, TBModifierFlagCommand | TBModifierFlagShift));
    // The binding has already handed both shortcuts to the manager before any press.
    ASSERT_NE(manager->stylusButton0Shortcut(), nullptr);
    ASSERT_NE(manager->stylusButton1Shortcut(), nullptr);
    TBPen& pen = *master->fingerPen();

    // A lone modifier acts on the press: a command key-down record is sent and commandKeyState
    // turns on. The release sends the key-up record.
    master->buttonDown(pen, 0);
    EXPECT_TRUE(manager->commandKeyState());
    master->buttonUp(pen, 0);
    EXPECT_FALSE(manager->commandKeyState());
    // A combination sends nothing on the press and one key-combo record on the release.
    master->buttonDown(pen, 1);
    EXPECT_EQ(keeper->sent.size(), 2u) << "a real key sends nothing on press";
    master->buttonUp(pen, 1);
    // Three records are sent: the command press (state 0), the command release (state 1), and the
    // combination. The combination's 0x120000 is command's 0x100000 plus shift's 0x20000.
    ASSERT_EQ(keeper->sent.size(), 3u);
    EXPECT_EQ(hex(keeper->sent[0]), hex(Expect(TBEventKey, 0).u32(kTBEventKeyModifiers, 0x100000).u16(kTBEventKeyCode, 0xFFFF).e));
    EXPECT_EQ(hex(keeper->sent[1]), hex(Expect(TBEventKey, 1)
                                           .u32(kTBEventKeyModifiers, 0x100000).u16(kTBEventKeyCode, 0xFFFF)
                                           .u32(kTBEventKeyState, 1).e));
    // The combination's 8 bytes: flags, key code, two zero bytes.
    EXPECT_EQ(hex(keeper->sent[2]), hex(Expect(TBEventKeyCombo, 2).u32(8, 0x120000).u16(12, 1).e));

    // Each modifier by its key code.
    const std::pair<uint16_t, uint32_t> modifiers[] = {
        {TBKeyCodeShift, 0x20000}, {TBKeyCodeOption, 0x80000}, {TBKeyCodeControl, 0x40000}};
    // Each modifier key code, used alone, yields a press/release pair carrying its flag. Option
    // gives 0x80000, the same flag that altKeyDown sends.
    for (auto [code, flags] : modifiers) {
        preferences->setStylusButton0Shortcut(std::make_shared<TBKeyboardShortcut>(code, 0));
        size_t before = keeper->sent.size();
        master->buttonDown(pen, 0);
        master->buttonUp(pen, 0);
        // Only the pair is sent, with no combination record.
        ASSERT_EQ(keeper->sent.size(), before + 2) << code;
        EXPECT_EQ(keeper->sent[before].u32At(kTBEventKeyModifiers), flags);
        // The second record of the pair is the release.
        EXPECT_EQ(keeper->sent[before + 1].u32At(kTBEventKeyState), 1u);
    }

    // Index 2, or a button without a shortcut, sends nothing.
    size_t before = keeper->sent.size();
    // Nothing is bound to index 2 in the preferences.
    master->buttonDown(pen, 2);
    master->buttonUp(pen, 2);
    // Clearing the shortcut in the preferences reaches the manager as null.
    preferences->setStylusButton1Shortcut(nullptr);
    EXPECT_EQ(manager->stylusButton1Shortcut(), nullptr);
    master->buttonDown(pen, 1);
    master->buttonUp(pen, 1);
    // None of the four button calls adds a record.
    EXPECT_EQ(keeper->sent.size(), before);
}

// The desktop may change a button's shortcut while the button is held: the release undoes what
// the press did, so no modifier stays down on the desktop.
TEST_F(InputManagerKeys, AStylusButtonReleasesWhatItPressedThoughItsShortcutChanged) {
    TBPen& pen = *master->fingerPen();
    // The shortcut changes mid-press to another modifier, then to a combination, then to no
    // shortcut.
    const std::shared_ptr<TBKeyboardShortcut> changes[] = {
        std::make_shared<TBKeyboardShortcut>(TBKeyCodeShift, 0),
        std::make_shared<TBKeyboardShortcut>(1, TBModifierFlagShift),
        nullptr,
    };
    for (const auto& change : changes) {
        // The trace label is the new key code, or -1 when the shortcut is cleared.
        SCOPED_TRACE(change ? change->keyComboStruct().keyCode : -1);
        // Every round starts from command, so each press does the same thing.
        preferences->setStylusButton0Shortcut(std::make_shared<TBKeyboardShortcut>(TBKeyCodeCommand, 0));
        const size_t before = keeper->sent.size();
        master->buttonDown(pen, 0);
        ASSERT_TRUE(manager->commandKeyState());
        // Changed while the button is still down.
        preferences->setStylusButton0Shortcut(change);
        // The release undoes the command press regardless of the shortcut now bound.
        master->buttonUp(pen, 0);
        EXPECT_FALSE(manager->commandKeyState());
        EXPECT_FALSE(manager->shiftKeyState());
        // Only the command press and its release are sent: no shift record and no combination
        // record.
        ASSERT_EQ(keeper->sent.size(), before + 2);
        EXPECT_EQ(keeper->sent[before + 1].type(), TBEventKey);
        EXPECT_EQ(keeper->sent[before + 1].u32At(kTBEventKeyModifiers), TBModifierFlagCommand);
        EXPECT_EQ(keeper->sent[before + 1].u32At(kTBEventKeyState), 1u);
    }
    // The shortcut set meanwhile is the one the next press takes.
    preferences->setStylusButton0Shortcut(std::make_shared<TBKeyboardShortcut>(TBKeyCodeCommand, 0));
    // Command is pressed, then shift is bound while the button is held.
    master->buttonDown(pen, 0);
    preferences->setStylusButton0Shortcut(std::make_shared<TBKeyboardShortcut>(TBKeyCodeShift, 0));
    master->buttonUp(pen, 0);
    // The next press takes shift, the shortcut bound during the previous hold.
    master->buttonDown(pen, 0);
    EXPECT_TRUE(manager->shiftKeyState());
    master->buttonUp(pen, 0);
    EXPECT_FALSE(manager->shiftKeyState());
}

// Selection and move-and-zoom calls send records 13 through 27. Points are measured from the
// view's centre in half-sizes with y pointing up, so (250, 375) gives ((250-500)/500,
// (250-375)/250) = (-0.5, -0.5). Offsets are divided by the full size without flipping, so (-500,
// 250) gives (-0.5, 0.5). x and y go at byte offsets 8 and 12, and the scale at 24.
TEST_F(InputManagerKeys, SelectionRecordsInViewFractions) {
    // The view is 1000 x 500; (750, 125) is (0.5, 0.5) in record coordinates.
    struct Case {
        // record holds the expected bytes with sequence 0; the loop fills in the sequence number.
        std::function<void(TBEventInputManager&)> call;
        Expect record;
    } cases[] = {
        {[](auto& m) { m.selectionWillMove(); }, Expect(13)},
        {[](auto& m) { m.selectionMovingWithOffset({100, 50}); }, Expect(14).f(8, 0.1f).f(12, 0.1f)},
        {[](auto& m) { m.selectionDidMoveWithOffset({-500, 250}); }, Expect(15).f(8, -0.5f).f(12, 0.5f)},
        {[](auto& m) { m.selectionDidCancelMove(); }, Expect(16)},
        {[](auto& m) { m.selectionWillPinchFromPoint({750, 125}); }, Expect(17).f(8, 0.5f).f(12, 0.5f)},
        {[](auto& m) { m.selectionPinchingToPoint({750, 125}, 1.5); }, Expect(18).f(8, 0.5f).f(12, 0.5f).f(24, 1.5f)},
        {[](auto& m) { m.selectionDidPinchToPoint({250, 375}, 2); }, Expect(19).f(8, -0.5f).f(12, -0.5f).f(24, 2)},
        {[](auto& m) { m.selectionDidCancelPinch(); }, Expect(20)},
        {[](auto& m) { m.selectionFullscreen(); }, Expect(21)},
        {[](auto& m) { m.selectionZoom100WithCenter({500, 250}, 1); }, Expect(22).f(24, 1)},
        {[](auto& m) { m.selectionZoomInWithCenter({1000, 0}); }, Expect(23).f(8, 1).f(12, 1)},
        {[](auto& m) { m.selectionZoomOutWithCenter({0, 500}); }, Expect(24).f(8, -1).f(12, -1)},
        {[](auto& m) { m.enterMoveAndZoom(); }, Expect(25)},
        {[](auto& m) { m.exitMoveAndZoom(); }, Expect(26)},
        {[](auto& m) { m.moveAndZoom100(); }, Expect(27)},
    };
    uint32_t sequence = 0;
    for (Case& c : cases) {
        c.call(*manager);
        // The expected sequence is set before the comparison. After the increment, sequence equals
        // the number of records the manager should have sent.
        c.record.e.setSequenceNumber(sequence++);
        ASSERT_EQ(keeper->sent.size(), sequence);
        EXPECT_EQ(hex(keeper->sent.back()), hex(c.record.e)) << int(c.record.e.type());
    }
}

// Strokes are counted per frontmost application. Every fifth one is reported, and from the sixth a
// one-second pen-up timer asks the workspace delegate about the application.
TEST_F(InputManagerKeys, PenUseIsReportedEveryFifthStrokeAndTheDelegateToldOnce) {
    // The frontmost application reaches the manager through the state service.
    setFrontmostApp("com.example.paint", "Paint");
    // Four strokes give only the once-per-type report.
    for (int i = 1; i <= 4; i++) stroke(TBPenTypeAdonit);
    EXPECT_EQ(analyticsNames(), std::vector<std::string>{"Stylus.Adonit"});  // once per pen type
    // The fifth stroke reports "MacApp.Stylus" with the bundle id and the pen type's name.
    stroke(TBPenTypeAdonit);
    ASSERT_EQ(analyticsNames(), (std::vector<std::string>{"Stylus.Adonit", "MacApp.Stylus"}));
    EXPECT_EQ(analytics->events()[1].attributes,
              pf::Value(pf::Value::Dictionary{{"bundle-id", "com.example.paint"}, {"type", "Adonit"}}));
    // The timer is not started at the fifth stroke.
    EXPECT_FALSE(manager->tellDelegateTimerPending());

    // The sixth starts the one-second timer; a pen down within it cancels it.
    stroke();
    // The sixth stroke started the timer.
    EXPECT_TRUE(manager->tellDelegateTimerPending());
    // A pen down half a second in cancels the pending timer.
    clock->advance(0.5);
    manager->penDownDragged(*master->fingerPen(), TBPenEvent::downEventAtLocation({1, 1}), {});
    EXPECT_FALSE(manager->tellDelegateTimerPending());
    // A full second later, no call has reached the workspace.
    clock->advance(1);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(workspace->appUses.empty());

    // The seventh: a second with the pen up tells the delegate, which answers YES: never again.
    manager->penUp(*master->fingerPen(), up());
    clock->advance(1);
    pf::mainRunLoop().runUntilIdle();
    ASSERT_EQ(workspace->appUses.size(), 1u);
    EXPECT_EQ(workspace->appUses[0].name, "Paint");
    EXPECT_EQ(workspace->appUses[0].bundleIdentifier, "com.example.paint");
    // With the answer YES, strokes 8 through 12 start no timer. The tenth stroke brings a second
    // "MacApp.Stylus", after the fifth: 5 and 10 of 12.
    for (int i = 0; i < 5; i++) stroke();
    EXPECT_FALSE(manager->tellDelegateTimerPending());
    EXPECT_EQ(manager->penCount(), 12u);
    auto names = analyticsNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "MacApp.Stylus"), 2);

    // Another application starts the count again.
    setFrontmostApp("com.example.draw", "Draw");
    // A new frontmost application restarts the count at this stroke.
    stroke();
    EXPECT_EQ(manager->penCount(), 1u);
    workspace->answer = false;
    // Strokes 2 through 7 in "Draw" start the timer. After a second the workspace is asked (the
    // second use) and answers NO.
    for (int i = 0; i < 6; i++) stroke();
    clock->advance(1);
    pf::mainRunLoop().runUntilIdle();
    // Answered NO: asked again after the next run of strokes.
    stroke();
    // The eighth stroke's timer asks again, giving the third use.
    clock->advance(1);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(workspace->appUses.size(), 3u);
    EXPECT_EQ(workspace->appUses[2].bundleIdentifier, "com.example.draw");
}

// The timer does nothing if the frontmost application changed before it fired.
TEST_F(InputManagerKeys, TheFrontmostApplicationMustStillBeTheSameWhenTheTimerFires) {
    setFrontmostApp("com.example.paint");
    // Six strokes bring the timer on.
    for (int i = 0; i < 6; i++) stroke();
    ASSERT_TRUE(manager->tellDelegateTimerPending());
    setFrontmostApp("com.example.other");
    clock->advance(1);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(workspace->appUses.empty());
}

// Gestures are reported on every third one in a row, with the bundle id. Changing the application
// restarts the count: two gestures in "Draw" leave it at 2 with no new report.
TEST_F(InputManagerKeys, GesturesAreReportedEveryThirdInARow) {
    setFrontmostApp("com.example.paint");
    gesture();
    gesture();
    EXPECT_TRUE(analyticsNames().empty());
    gesture();
    ASSERT_EQ(analyticsNames(), std::vector<std::string>{"MacApp.Gesture"});
    EXPECT_EQ(analytics->events()[0].attributes, pf::Value(pf::Value::Dictionary{{"bundle-id", "com.example.paint"}}));
    setFrontmostApp("com.example.draw");
    gesture();
    gesture();
    EXPECT_EQ(manager->gestureCount(), 2u);
    EXPECT_EQ(analyticsNames().size(), 1u);
}

// With no frontmost application yet, only the per-type report appears, the count stays at 1, and
// no timer starts.
TEST_F(InputManagerKeys, WithoutTheDesktopsApplicationNothingIsCounted) {
    // No frontmost application known yet.
    for (int i = 0; i < 7; i++) stroke();
    for (int i = 0; i < 3; i++) gesture();
    EXPECT_EQ(analyticsNames(), std::vector<std::string>{"Stylus.Finger"});
    EXPECT_EQ(manager->penCount(), 1u);
    EXPECT_FALSE(manager->tellDelegateTimerPending());

    // No state service: the assertion, and still no count.
    manager->setStateService(nullptr);
    // Without a state service, the stroke logs the "_stateService is nil" assertion and the count
    // is unchanged.
    stroke();
    EXPECT_TRUE(consoleHas(log, "_stateService is nil"));
    EXPECT_EQ(manager->penCount(), 1u);
}

}  // namespace
