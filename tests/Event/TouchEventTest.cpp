/*
 * Unit tests for the touch-event classes: how events are built and timed, which class and type
 * each maker returns, pinch midpoints, the source-touch set, the per-touch pen flag, point
 * normalisation and description text. Fake touches from makeTouch give each touch a distinct live
 * address, and withoutAddresses masks the addresses that keyString and description print, so text
 * can be compared exactly. Time-dependent cases route time through a manual clock so that
 * timestamps are exact.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <cctype>
#include <string>

#include "Event/TBTouchEvent.h"
#include "Event/TBTouchPen.h"
#include "Platform/Foundation/Clock.h"

namespace {

// Stands in for the platform's touch: events only keep touches and tell them apart, so any live
// object with an address of its own will do.
std::shared_ptr<pf::Touch> makeTouch() {
    // Each call allocates its own array, so two touches never share an address while both are
    // alive.
    auto storage = std::make_shared<std::array<char, 16>>();
    // The aliasing constructor shares ownership of the array while pointing at its bytes, so the
    // fake touch lives as long as any copy of the returned pointer.
    return std::shared_ptr<pf::Touch>(storage, reinterpret_cast<pf::Touch*>(storage->data()));
}

bool isAddress(const std::string& text) {
    // At least one hex digit must follow "0x", so the empty key of a null touch fails here.
    if (text.size() < 3 || text.compare(0, 2, "0x") != 0) return false;
    for (size_t i = 2; i < text.size(); i++) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Every "0x<hex digits>" written as "0x?".
std::string withoutAddresses(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // Checking i + 2 < size first keeps text[i + 2] in range; a bare "0x" at the end is copied
        // unchanged.
        bool hexFollows = i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2]));
        if (text.compare(i, 2, "0x") == 0 && hexFollows) {
            out += "0x?";
            // All following hex digits are swallowed, so "touch:0x0>" becomes "touch:0x?>" and a
            // full pointer collapses the same way.
            for (i += 2; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]));) ++i;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Each case is a named lambda, so one test body can hold many small checks that need their own
// setup.
TEST(TouchEvent, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void()> check;
    } cases[] = {
        {"init before any pen: source pen type -1, timestamp on the time base",
         [] {
             // Starting the clock at timeBase + 5 makes an event built now report 5.0, because
             // timestamps are measured from the time base.
             auto clock = std::make_shared<pf::ManualClock>(TBTouchEvent::timeBase() + 5.0);
             pf::ClockOverride use(clock);
             TBTouchEvent event;
             EXPECT_EQ(event.sourcePenType(), -1);
             EXPECT_DOUBLE_EQ(event.timestamp(), 5.0);
             EXPECT_EQ(event.type(), 0u);
             EXPECT_EQ(event.tapCount(), 0u);
             EXPECT_TRUE(event.sourceTouches().empty());
             // Advancing by 2.5 to 7.5 shows that a later event reads the clock when it is built.
             clock->advance(2.5);
             EXPECT_DOUBLE_EQ(TBPenEvent().timestamp(), 7.5);
         }},
        {"init on the real clock: seconds since process start",
         [] {
             // The base is read at load, so a fresh test process has only just begun.
             double t = TBTouchEvent().timestamp();
             EXPECT_GE(t, 0.0);
             EXPECT_LT(t, 120.0);
         }},
        {"timestampFromSystemUptime of the base is 0, of an earlier uptime negative",
         [] {
             // EXPECT_EQ rather than a tolerance, since subtracting a value from itself gives
             // exactly 0.0.
             EXPECT_EQ(TBTouchEvent::timestampFromSystemUptime(TBTouchEvent::timeBase()), 0.0);
             EXPECT_DOUBLE_EQ(TBTouchEvent::timestampFromSystemUptime(TBTouchEvent::timeBase() - 3.0), -3.0);
         }},
        {"downEventAtLocation of TBPenEvent is a pen event with zero pressure and tilt",
         [] {
             auto event = TBPenEvent::downEventAtLocation({3, 4});
             std::shared_ptr<TBTouchEvent> base = event;
             EXPECT_NE(std::dynamic_pointer_cast<TBPenEvent>(base), nullptr);
             EXPECT_EQ(event->type(), TBTouchEventDownType);
             EXPECT_EQ(event->location(), (TBPoint{3, 4}));
             EXPECT_EQ(event->pressure(), 0.0);
             EXPECT_EQ(event->rawPressure(), 0.0);
             EXPECT_EQ(event->tilt(), (TBPoint{}));
             EXPECT_EQ(event->sourcePenType(), -1);
         }},
        {"endPinch is type 3 with both points and the location at (0, 0)",
         [] {
             auto event = TBPinchEvent::endPinch();
             EXPECT_EQ(event->type(), TBTouchEventUpType);
             EXPECT_EQ(event->pointA(), (TBPoint{}));
             EXPECT_EQ(event->pointB(), (TBPoint{}));
             EXPECT_EQ(event->location(), (TBPoint{}));
         }},
        {"keyString: the same for one touch, different for two live touches",
         [] {
             auto a = makeTouch(), b = makeTouch();
             EXPECT_EQ(TBTouchPen::keyString(a), TBTouchPen::keyString(a));
             EXPECT_NE(TBTouchPen::keyString(a), TBTouchPen::keyString(b));
             EXPECT_TRUE(isAddress(TBTouchPen::keyString(a)));
             EXPECT_EQ(TBTouchPen::keyString(nullptr), "");
         }},
        {"normalised: centre (0, 0), top-left (-1, 1), bottom-right (1, -1)",
         [] {
             // The two bounds share a size but not an origin, so the same expectations must hold
             // for both.
             for (TBRect bounds : {TBRectMake(0, 0, 200, 100), TBRectMake(50, 30, 200, 100)}) {
                 // The bounds' origin plays no part.
                 EXPECT_EQ(TBEventNormalizedPoint({100, 50}, bounds), (TBEventPoint{0, 0}));
                 // The three expected points fit x = 2·px/width − 1 and y = 1 − 2·py/height, so y
                 // points up: pixel row 0 maps to +1.
                 EXPECT_EQ(TBEventNormalizedPoint({0, 0}, bounds), (TBEventPoint{-1, 1}));
                 EXPECT_EQ(TBEventNormalizedPoint({200, 100}, bounds), (TBEventPoint{1, -1}));
             }
         }},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags any failure with the case name; EXPECT failures do not stop the later
        // cases.
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// The types are written as plain numbers: 1 down, 2 dragged, 3 up, the values the named constants
// take elsewhere in this file.
TEST(TouchEvent, MakersKeepTheirClassAndType) {
    struct Case {
        const char* name;
        std::shared_ptr<TBTouchEvent> event;
        const char* className;
        uint64_t type;
    } cases[] = {
        {"touch down", TBTouchEvent::downEventAtLocation({1, 2}), "TBTouchEvent", 1},
        {"touch dragged", TBTouchEvent::draggedEventAtLocation({1, 2}), "TBTouchEvent", 2},
        {"touch up", TBTouchEvent::upEventAtLocation({1, 2}), "TBTouchEvent", 3},
        {"pen dragged", TBPenEvent::draggedEventAtLocation({1, 2}), "TBPenEvent", 2},
        {"pen up", TBPenEvent::upEventAtLocation({1, 2}), "TBPenEvent", 3},
        {"pan down", TBPanEvent::downEventAtLocation({1, 2}), "TBPanEvent", 1},
        {"pan dragged", TBPanEvent::draggedEventAtLocation({1, 2}), "TBPanEvent", 2},
        {"pan up", TBPanEvent::upEventAtLocation({1, 2}), "TBPanEvent", 3},
        {"pinch down", TBPinchEvent::downEventAtLocation({1, 2}), "TBPinchEvent", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.event->className(), c.className);
        EXPECT_EQ(c.event->type(), c.type);
        EXPECT_EQ(c.event->location(), (TBPoint{1, 2}));
    }

    auto begin = TBPinchEvent::beginPinchWithPointA({0, 0}, {10, 20});
    EXPECT_EQ(begin->type(), TBTouchEventDownType);
    // The location is the midpoint of the two points: ((0 + 10) / 2, (0 + 20) / 2) = (5, 10).
    EXPECT_EQ(begin->location(), (TBPoint{5, 10}));
    EXPECT_EQ(begin->pointB(), (TBPoint{10, 20}));
    auto moved = TBPinchEvent::continuePinchWithPointA({2, 2}, {4, 6});
    EXPECT_EQ(moved->type(), TBTouchEventDraggedType);
    // The midpoint again: ((2 + 4) / 2, (2 + 6) / 2) = (3, 4).
    EXPECT_EQ(moved->location(), (TBPoint{3, 4}));
    // This maker leaves the type at 0, unlike the begin and continue makers.
    EXPECT_EQ(TBPinchEvent::pinchWithPointA_({2, 2}, {4, 6})->type(), 0u);
}

TEST(TouchEvent, SourceTouches) {
    auto a = makeTouch(), b = makeTouch();
    TBPanEvent event;
    EXPECT_EQ(event.sourceTouch(), nullptr);
    event.setSourceTouches({a, b});
    // With two touches in the set, the test accepts either one as the answer.
    auto any = event.sourceTouch();
    EXPECT_TRUE(any == a || any == b);
    // Setting a single touch replaces the whole set rather than adding to it.
    event.setSourceTouch(b);
    EXPECT_EQ(event.sourceTouches(), TBTouchEvent::TouchSet{b});
    // A null touch empties the set instead of storing a null entry.
    event.setSourceTouch(nullptr);
    EXPECT_TRUE(event.sourceTouches().empty());
}

TEST(TouchEvent, PenFlagStaysWithItsTouch) {
    auto a = makeTouch(), b = makeTouch();
    EXPECT_FALSE(TBTouchPen::isPen(a));
    // The flag is kept per touch, so setting it on a leaves b untouched.
    TBTouchPen::setPen(a, true);
    EXPECT_TRUE(TBTouchPen::isPen(a));
    EXPECT_FALSE(TBTouchPen::isPen(b));
    TBTouchPen::setPen(a, false);
    EXPECT_FALSE(TBTouchPen::isPen(a));
    EXPECT_FALSE(TBTouchPen::isPen(nullptr));
}

TEST(TouchEvent, Descriptions) {
    auto touch = TBTouchEvent::downEventAtLocation({10, 20.5});
    touch->setSourceTouches({makeTouch(), makeTouch()});
    // The type label is padded inside the brackets (" down  ", " moved ", " up    ") and the touch
    // count follows "touches#:".
    EXPECT_EQ(withoutAddresses(touch->description()), "<TBTouchEvent:0x? [ down  ] loc:{10, 20.5} touches#:2>");

    TBPanEvent pan;
    pan.setType(7);
    // A type outside the known values prints as "[unknown type]".
    EXPECT_EQ(withoutAddresses(pan.description()), "<TBPanEvent:0x? [unknown type] loc:{0, 0} touches#:0>");
    pan.setType(TBTouchEventDraggedType);
    EXPECT_EQ(withoutAddresses(pan.description()), "<TBPanEvent:0x? [ moved ] loc:{0, 0} touches#:0>");

    auto pen = TBPenEvent::upEventAtLocation({1, 2});
    pen->setPressure(0.5);
    // A pen description differs from the others: pressure with three decimals (0.5 as 0.500), the
    // bare location, and its touch instead of a count.
    EXPECT_EQ(withoutAddresses(pen->description()), "<TBPenEvent:0x? [ up    ]:0.500 {1, 2} touch:0x?>");
    // With no source touch, the pen writes "0x0", which withoutAddresses above would also turn
    // into "0x?".
    EXPECT_NE(pen->description().find("touch:0x0>"), std::string::npos);  // no source touch
    auto t = makeTouch();
    pen->setSourceTouch(t);
    // Once a touch is set, the description shows the same text keyString gives for that touch.
    EXPECT_NE(pen->description().find("touch:" + TBTouchPen::keyString(t) + ">"), std::string::npos);
}

}  // namespace
