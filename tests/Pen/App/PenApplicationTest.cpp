/*
 * Tests TBPenApplication, which passes touch events on to the FiftyThree and Adonit kits only
 * while each kit's class-wide flag is on. It does so after the normal view dispatch, and it
 * fetches each kit's object lazily the first time. The fixture puts a view into a window, installs
 * the application as the shared one so the static flag setters reach it, and drives touches
 * through a scripted manual clock. The view records each kit's event count at every phase it sees,
 * which shows the order of view and kit dispatch.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "Pen/App/TBPenApplication.h"
#include "Pen/Kits/TBKitSlot.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Touch.h"
#include "Platform/UI/TouchDispatcher.h"

namespace {

// A view that writes down, at each touch phase it sees, what each kit had seen by then.
class KitWatchingView : public pf::View {
public:
    // The seen callback is read at each touch phase, so each entry in dispatched is a snapshot
    // taken while the view handles the event.
    KitWatchingView(pf::Rect frame, std::function<std::string()> seen) : pf::View(frame), seen_(std::move(seen)) {}
    void touchesBegan(const pf::TouchSet&, const pf::Event*) override { dispatched.push_back(seen_()); }
    void touchesEnded(const pf::TouchSet&, const pf::Event*) override { dispatched.push_back(seen_()); }
    std::vector<std::string> dispatched;

private:
    std::function<std::string()> seen_;
};

class PenApplicationTest : public ::testing::Test {
protected:
    // Pending main-loop work is drained before the view is attached, and the application is made
    // shared so the static flag setters act on this fixture's instance.
    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        window->addSubview(view);
        TBPenApplication::setSharedApplication(app);
    }
    // The shared application is cleared and the loop drained so no test leaves its application or
    // queued work to the next.
    void TearDown() override {
        TBPenApplication::setSharedApplication(nullptr);
        pf::mainRunLoop().runUntilIdle();
    }
    // One touch down then up: two touch events.
    void tap() { script.tap({50, 50}); }

    // The fake kits are handed to the application's constructor; their counters show what it
    // fetched and forwarded.
    std::shared_ptr<TBFakeFiftyThreeKit> fiftyThree = std::make_shared<TBFakeFiftyThreeKit>();
    std::shared_ptr<TBFakeAdonitKit> adonit = std::make_shared<TBFakeAdonitKit>();
    std::shared_ptr<TBPenApplication> app = std::make_shared<TBPenApplication>(fiftyThree, adonit);
    // While the ClockOverride member lives, the manual clock replaces the process clock, so touch
    // timestamps come only from the script.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use{clock};
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {200, 200}});
    // Formats the counts as "dispatched/classified". For example, "1/0" means FiftyThree had
    // received one event and Adonit none.
    std::shared_ptr<KitWatchingView> view = std::make_shared<KitWatchingView>(pf::Rect{{0, 0}, {200, 200}}, [this] {
        return std::to_string(fiftyThree->dispatchedEvents) + "/" + std::to_string(adonit->classifiedEvents);
    });
    pf::TouchScript script{window, clock};
};

// With no flag set, neither kit object is fetched at all, and the view sees both events with zero
// counts.
TEST_F(PenApplicationTest, WithBothFlagsOffTheKitsAreNotEvenFetched) {
    tap();
    EXPECT_EQ(view->dispatched, (std::vector<std::string>{"0/0", "0/0"}));
    EXPECT_EQ(fiftyThree->eventDispatcherFetches, 0);
    EXPECT_EQ(adonit->touchTypeIdentifierFetches, 0);
    EXPECT_TRUE(adonit->calls.empty());
}

// The first tap, with only FiftyThree on, gives the view "0/0" at its down and "1/0" at its up,
// because the kit receives each event after the view. Turning Adonit on then makes the next down
// show "2/0" in the view before both kits count it.
TEST_F(PenApplicationTest, AFlagSendsEveryLaterEventToItsKitAfterTheNormalDispatch) {
    TBPenApplication::setFiftyThreeSDKEnabled(true);
    EXPECT_TRUE(app->fiftyThreeSDKEnabled());
    tap();
    EXPECT_EQ(fiftyThree->dispatchedEvents, 2);
    EXPECT_EQ(adonit->classifiedEvents, 0);

    TBPenApplication::setAdonitSDKEnabled(true);
    const uint64_t touch = script.down({50, 50});
    EXPECT_EQ(adonit->classifiedEvents, 1);
    EXPECT_EQ(fiftyThree->dispatchedEvents, 3);
    // The kits see each event only after the views did.
    EXPECT_EQ(view->dispatched, (std::vector<std::string>{"0/0", "1/0", "2/0"}));
    // Their objects are fetched once.
    EXPECT_EQ(fiftyThree->eventDispatcherFetches, 1);
    EXPECT_EQ(adonit->touchTypeIdentifierFetches, 1);

    // Turning both flags off stops forwarding at once: the up that follows leaves both counters
    // unchanged.
    TBPenApplication::setFiftyThreeSDKEnabled(false);
    TBPenApplication::setAdonitSDKEnabled(false);
    script.up(touch);
    EXPECT_EQ(fiftyThree->dispatchedEvents, 3);
    EXPECT_EQ(adonit->classifiedEvents, 1);
}

// Made without kits, as process entry makes it, it takes the process's shared kits when a flag
// first asks for them.
TEST_F(PenApplicationTest, WithoutKitsTheProcesssSharedKitsSeeTheEvents) {
    // The TBKitOverride objects replace the process's shared kits for this scope. The application
    // built without kits takes them when the flags first ask, so these fakes count the events
    // instead of the fixture's.
    auto sharedFiftyThree = std::make_shared<TBFakeFiftyThreeKit>();
    TBKitOverride<TBFiftyThreeKit> useFiftyThree(sharedFiftyThree);
    auto sharedAdonit = std::make_shared<TBFakeAdonitKit>();
    TBKitOverride<TBAdonitKit> useAdonit(sharedAdonit);
    TBPenApplication::setSharedApplication(std::make_shared<TBPenApplication>());
    TBPenApplication::setFiftyThreeSDKEnabled(true);
    TBPenApplication::setAdonitSDKEnabled(true);
    tap();
    EXPECT_EQ(sharedFiftyThree->dispatchedEvents, 2);
    EXPECT_EQ(sharedAdonit->classifiedEvents, 2);
    EXPECT_EQ(view->dispatched.size(), 2u);
}

// When the shared application is not a TBPenApplication, the static setter only logs one console
// line, and the fixture's own application keeps its flag off.
TEST_F(PenApplicationTest, TheClassOperationsNeedAPenApplication) {
    TBPenApplication::setSharedApplication(std::make_shared<pf::Application>());
    utils_test::LogCapture log;
    TBPenApplication::setAdonitSDKEnabled(true);
    ASSERT_EQ(log.console().size(), 1u);
    EXPECT_NE(log.console()[0].find("penApp is not TBPenApplication"), std::string::npos);
    EXPECT_FALSE(app->adonitSDKEnabled());
}

}  // namespace
