/*
 * Tests the transaction helper's animation wrappers and the bitmap-context factory. Each fixture
 * test installs a manual clock and drains the main run loop, so delayed blocks and completions run
 * only when the test moves time or drains the loop. The transaction tests record what each block
 * saw into a vector and compare it before and after those steps. The bitmap test checks a made
 * context's size and that zero or oversized requests give null.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CorvaKit/Utils/TBBitmapContext.h"
#include "CorvaKit/Utils/TBTransactionHelper.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

class TransactionHelper : public ::testing::Test {
protected:
    // Draining before and after keeps work queued by one test from running inside the next.
    void SetUp() override { pf::mainRunLoop().runUntilIdle(); }
    void TearDown() override { pf::mainRunLoop().runUntilIdle(); }
    // Moves the manual clock by dt seconds, then runs whatever became due, so delayed blocks and
    // completions fire only at points the test picks.
    void step(double dt) {
        clock->advance(dt);
        pf::mainRunLoop().runUntilIdle();
    }
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    // Installs this clock for the fixture's lifetime; it must follow clock, because members are
    // built in declaration order.
    pf::ClockOverride use{clock};
};

TEST_F(TransactionHelper, ZeroDurationTurnsActionsOffAndStillCompletes) {
    std::vector<std::string> seen;
    TBTransactionHelper::animateWithDuration(
        0,
        [&] { seen.push_back(pf::Transaction::disableActions() ? "no actions" : "actions"); },
        [&](bool finished) { seen.push_back(finished ? "done YES" : "done NO"); });
    // The animation block runs at once with actions disabled, but the completion waits for the run
    // loop, so only one entry exists yet.
    EXPECT_EQ(seen, (std::vector<std::string>{"no actions"}));
    // Depth 0 shows the helper committed the transaction it opened.
    EXPECT_EQ(pf::Transaction::depth(), 0u);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"no actions", "done YES"}));
}

TEST_F(TransactionHelper, DurationAndDelayDecideWhenThingsHappen) {
    std::vector<std::string> seen;
    TBTransactionHelper::animateWithDuration(0.33, [&] {
        seen.push_back("ran " + std::to_string(pf::Transaction::animationDuration()).substr(0, 4));
    }, [&](bool) { seen.push_back("faded"); });
    TBTransactionHelper::animateWithDuration(0.25, 0.15, [&] { seen.push_back("delayed"); }, nullptr);
    TBTransactionHelper::animateWithDuration(0.1, nullptr, nullptr);  // nothing to run, nothing to call
    // Only the undelayed block has run; it saw 0.33, cut to four characters of its std::to_string
    // form ("0.330000" gives "0.33").
    EXPECT_EQ(seen, (std::vector<std::string>{"ran 0.33"}));
    // At 0.15 s the second call's delay has passed; at 0.35 s the first call's 0.33 s duration is
    // over and its completion fires.
    step(0.15);
    EXPECT_EQ(seen, (std::vector<std::string>{"ran 0.33", "delayed"}));
    step(0.2);
    EXPECT_EQ(seen, (std::vector<std::string>{"ran 0.33", "delayed", "faded"}));

    // beginNoActions leaves a transaction open with actions off, so the test commits it itself to
    // return to depth 0.
    TBTransactionHelper::beginNoActions();
    EXPECT_TRUE(pf::Transaction::disableActions());
    pf::Transaction::commit();
    EXPECT_EQ(pf::Transaction::depth(), 0u);
}

TEST(BitmapContext, MadeAtTheSizeAskedOrRefused) {
    auto ctx = TBCreateBitmapContext(300, 200);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->pixelWidth(), 300);
    EXPECT_EQ(ctx->pixelHeight(), 200);
    // 300 pixels at 4 bytes each is 1200; rows may be padded, so only a lower bound is checked.
    EXPECT_GE(ctx->bytesPerRow(), 1200u);
    EXPECT_EQ(TBCreateBitmapContext(0, 200), nullptr);
    EXPECT_EQ(TBCreateBitmapContext(size_t(1) << 40, 1), nullptr);
    EXPECT_EQ(TBCreateBitmapContext(40000, 40000), nullptr);
}

}  // namespace
