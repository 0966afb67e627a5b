#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "Pen/App/TBPenApplication.h"
#include "Platform/Touch.h"

namespace {

class PenApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { TBPenApplication::setSharedApplication(app); }
    void TearDown() override { TBPenApplication::setSharedApplication(nullptr); }

    std::shared_ptr<TBFakeFiftyThreeKit> fiftyThree = std::make_shared<TBFakeFiftyThreeKit>();
    std::shared_ptr<TBFakeAdonitKit> adonit = std::make_shared<TBFakeAdonitKit>();
    // What each kit had seen when the normal dispatch ran.
    std::vector<std::string> dispatched;
    std::shared_ptr<TBPenApplication> app = std::make_shared<TBPenApplication>(
        [this](const pf::Event&) {
            dispatched.push_back(std::to_string(fiftyThree->dispatchedEvents) + "/" +
                                 std::to_string(adonit->classifiedEvents));
        },
        fiftyThree, adonit);
    pf::Event event;
};

TEST_F(PenApplicationTest, WithBothFlagsOffTheKitsAreNotEvenFetched) {
    app->sendEvent(event);
    app->sendEvent(event);
    EXPECT_EQ(dispatched, (std::vector<std::string>{"0/0", "0/0"}));
    EXPECT_EQ(fiftyThree->eventDispatcherFetches, 0);
    EXPECT_EQ(adonit->touchTypeIdentifierFetches, 0);
    EXPECT_TRUE(adonit->calls.empty());
}

TEST_F(PenApplicationTest, AFlagSendsEveryLaterEventToItsKitAfterTheNormalDispatch) {
    TBPenApplication::setFiftyThreeSDKEnabled(true);
    EXPECT_TRUE(app->fiftyThreeSDKEnabled());
    app->sendEvent(event);
    app->sendEvent(event);
    EXPECT_EQ(fiftyThree->dispatchedEvents, 2);
    EXPECT_EQ(adonit->classifiedEvents, 0);

    TBPenApplication::setAdonitSDKEnabled(true);
    app->sendEvent(event);
    EXPECT_EQ(adonit->classifiedEvents, 1);
    EXPECT_EQ(fiftyThree->dispatchedEvents, 3);
    // The kits see each event only after the views did.
    EXPECT_EQ(dispatched, (std::vector<std::string>{"0/0", "1/0", "2/0"}));
    // Their objects are fetched once.
    EXPECT_EQ(fiftyThree->eventDispatcherFetches, 1);
    EXPECT_EQ(adonit->touchTypeIdentifierFetches, 1);

    TBPenApplication::setFiftyThreeSDKEnabled(false);
    TBPenApplication::setAdonitSDKEnabled(false);
    app->sendEvent(event);
    EXPECT_EQ(fiftyThree->dispatchedEvents, 3);
    EXPECT_EQ(adonit->classifiedEvents, 1);
}

TEST_F(PenApplicationTest, TheClassOperationsNeedAPenApplication) {
    auto other = std::make_shared<pf::View>();
    TBPenApplication::setSharedApplication(other);
    utils_test::LogCapture log;
    TBPenApplication::setAdonitSDKEnabled(true);
    ASSERT_EQ(log.console().size(), 1u);
    EXPECT_NE(log.console()[0].find("penApp is not TBPenApplication"), std::string::npos);
    EXPECT_FALSE(app->adonitSDKEnabled());
}

}  // namespace
