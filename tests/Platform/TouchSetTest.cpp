#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "Platform/UI/Touch.h"
#include "Platform/UI/TouchSet.h"

namespace {

using TouchPtr = std::shared_ptr<pf::Touch>;

std::vector<TouchPtr> makeTouches(size_t count) {
    std::vector<TouchPtr> touches;
    for (size_t i = 0; i < count; ++i) {
        touches.push_back(std::make_shared<pf::Touch>(pf::Touch::Type::Direct, pf::Touch::Sample{}, nullptr, 1));
    }
    return touches;
}

void expectSame(const pf::TouchSet& set, const std::set<TouchPtr>& reference) {
    ASSERT_EQ(set.size(), reference.size());
    EXPECT_TRUE(std::equal(set.begin(), set.end(), reference.begin(), reference.end()));
}

// Against the ordered set it stands in for, below, at and beyond the touches it holds inline.
TEST(TouchSet, BehavesAsAnOrderedSetOfTouches) {
    constexpr size_t kInline = pf::TouchSet::kInline;
    for (size_t count : {size_t{0}, size_t{1}, kInline - 1, kInline, kInline + 1, 3 * kInline}) {
        SCOPED_TRACE(count);
        const auto touches = makeTouches(count);
        std::vector<TouchPtr> order = touches;
        order.insert(order.end(), touches.begin(), touches.end());  // every touch twice
        std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(count)));

        pf::TouchSet set;
        std::set<TouchPtr> reference;
        for (const auto& t : order) {
            const bool added = reference.insert(t).second;
            const auto [at, inserted] = set.insert(t);
            EXPECT_EQ(inserted, added);
            EXPECT_EQ(*at, t);
        }
        expectSame(set, reference);

        // Every other touch leaves by key, the first by position; a second removal finds nothing.
        for (size_t i = 0; i < count; i += 2) {
            EXPECT_EQ(set.erase(touches[i]), 1u);
            EXPECT_EQ(set.erase(touches[i]), 0u);
            reference.erase(touches[i]);
        }
        if (!set.empty()) {
            reference.erase(reference.begin());
            const auto next = set.erase(set.begin());
            EXPECT_EQ(next, set.begin());
        }
        expectSame(set, reference);
        for (const auto& t : touches) {
            EXPECT_EQ(set.contains(t), reference.count(t) == 1);
            EXPECT_EQ(set.find(t) == set.end(), reference.count(t) == 0);
        }

        // Built whole, copied and compared.
        const pf::TouchSet whole(touches.rbegin(), touches.rend());
        expectSame(whole, std::set<TouchPtr>(touches.begin(), touches.end()));
        pf::TouchSet copy = whole;
        EXPECT_EQ(copy, whole);
        if (count > 0) {
            copy.erase(touches.back());
            EXPECT_FALSE(copy == whole);
        }
    }
}

// A touch that leaves a set, or a set that is cleared or moved from, is no longer held by it.
TEST(TouchSet, HoldsOnlyTheTouchesInIt) {
    for (size_t count : {size_t{2}, 2 * pf::TouchSet::kInline}) {
        SCOPED_TRACE(count);
        auto touches = makeTouches(count);
        pf::TouchSet set(touches.begin(), touches.end());
        touches.clear();
        // The last in order: no later element moves over its place when it leaves.
        const TouchPtr last = *set.rbegin();
        std::vector<std::weak_ptr<pf::Touch>> others(set.begin(), set.end() - 1);

        set.erase(last);
        EXPECT_EQ(last.use_count(), 1) << "still held by the set";

        pf::TouchSet moved = std::move(set);
        EXPECT_TRUE(set.empty());  // NOLINT(bugprone-use-after-move): a moved-from set is empty
        EXPECT_EQ(moved.size(), count - 1);
        moved.clear();
        EXPECT_TRUE(moved.empty());
        for (const auto& weak : others) EXPECT_TRUE(weak.expired());

        // Cleared, it fills again as before.
        moved.insert(last);
        EXPECT_EQ(moved.size(), 1u);
        EXPECT_TRUE(moved.contains(last));
    }
}

}  // namespace
