/*
 * Checks the tb::sheepdog collection helpers on vectors and sets: filtering, mapping with optional
 * results dropped, folding, the two quantifiers, extremes, stable sorting, reversal, deduplication
 * and three ways of splitting a sequence into groups. Each test builds small literal inputs and
 * compares whole results, so the expected values also record the order of results and how ties are
 * broken. Tagged elements compare by key alone, which lets the tie tests see which of several
 * equal elements survives.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CorvaKit/Utils/TBSheepdog.h"

namespace {

using namespace tb::sheepdog;
using Strings = std::vector<std::string>;

// Equal by key, told apart by tag: shows which of several equal elements an operation keeps.
struct Tagged {
    int key;
    char tag;
    bool operator<(const Tagged& o) const { return key < o.key; }
};

TEST(Sheepdog, FilterMapReduce) {
    std::vector<int> v{1, 2, 3, 4, 5};
    EXPECT_EQ(filter(v, [](int x) { return x % 2 == 1; }), (std::vector<int>{1, 3, 5}));
    // A set given to filter comes back as a set, so the result's container follows the input's.
    EXPECT_EQ(filter(std::set<int>{1, 2, 3}, [](int x) { return x > 1; }), (std::set<int>{2, 3}));

    EXPECT_EQ(map(v, [](int x) { return std::to_string(x * 10); }), (Strings{"10", "20", "30", "40", "50"}));
    // Nil results are left out, so a transform that answers none for all gives nothing.
    auto evens = map(v, [](int x) -> std::optional<int> { return x % 2 ? std::nullopt : std::optional(x); });
    EXPECT_EQ(evens, (std::vector<int>{2, 4}));
    EXPECT_TRUE(map(v, [](int) -> std::optional<std::string> { return std::nullopt; }).empty());
    // Mapping a set into a set merges equal results: 1 and 3 both map to 1, so three inputs give
    // two elements.
    EXPECT_EQ(map(std::set<int>{1, 2, 3}, [](int x) { return x % 2; }), (std::set<int>{0, 1}));

    EXPECT_EQ(reduce(v, 0, [](int acc, int x) { return acc + x; }), 15);
    // An empty input returns the initial value untouched, here 7.
    EXPECT_EQ(reduce(std::vector<int>{}, 7, [](int acc, int x) { return acc + x; }), 7);
    // The set is walked in ascending order, so the fold grows the seed as "s", then "s1", then
    // "s12".
    EXPECT_EQ(reduce(std::set<int>{1, 2}, std::string("s"), [](std::string acc, int x) { return acc + std::to_string(x); }),
              "s12");
}

TEST(Sheepdog, AnyAndEvery) {
    std::vector<int> v{1, 2, 3};
    EXPECT_TRUE(any(v, [](int x) { return x == 2; }));
    EXPECT_FALSE(any(v, [](int x) { return x == 4; }));
    // On an empty range any is false whatever the predicate says.
    EXPECT_FALSE(any(std::vector<int>{}, [](int) { return true; }));
    EXPECT_TRUE(every(v, [](int x) { return x > 0; }));
    EXPECT_FALSE(every(v, [](int x) { return x > 1; }));
    // On an empty range every is true, even with a predicate that rejects everything.
    EXPECT_TRUE(every(std::vector<int>{}, [](int) { return false; }));
    EXPECT_TRUE(every(std::set<int>{2, 4}, [](int x) { return x % 2 == 0; }));
}

TEST(Sheepdog, MaxKeepsTheLastOfEqualMaximaAndMinTheFirstOfEqualMinima) {
    auto top = max(std::vector<Tagged>{{1, 'a'}, {3, 'b'}, {3, 'c'}});
    ASSERT_TRUE(top);
    // Two elements share the top key 3, and the later one, tagged c, is returned.
    EXPECT_EQ(top->tag, 'c');
    auto bottom = min(std::vector<Tagged>{{2, 'a'}, {1, 'b'}, {1, 'c'}});
    ASSERT_TRUE(bottom);
    // Two elements share the lowest key 1, and the earlier one, tagged b, is returned.
    EXPECT_EQ(bottom->tag, 'b');
    // An empty container yields an empty optional rather than a value.
    EXPECT_FALSE(max(std::vector<int>{}));
    EXPECT_FALSE(min(std::set<int>{}));
    EXPECT_EQ(max(std::set<int>{4, 9, 2}), 9);
    EXPECT_EQ(min(std::set<int>{4, 9, 2}), 2);
}

TEST(Sheepdog, SortReverseDistinct) {
    // Stable: equal keys keep their order.
    auto sorted = sort(std::vector<Tagged>{{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}});
    std::string tags;
    for (auto& t : sorted) tags += t.tag;
    // The key-1 elements come first in their input order (b, d), then the key-2 elements in theirs
    // (a, c), giving bdac.
    EXPECT_EQ(tags, "bdac");

    // The odd, even, one-element and empty inputs cover a middle element that stays in place and
    // the case with nothing to swap.
    EXPECT_EQ(reverse(Strings{"a", "b", "c"}), (Strings{"c", "b", "a"}));
    EXPECT_EQ(reverse(Strings{"a", "b", "c", "d"}), (Strings{"d", "c", "b", "a"}));
    EXPECT_EQ(reverse(Strings{"a"}), (Strings{"a"}));
    EXPECT_EQ(reverse(Strings{}), (Strings{}));

    // Duplicates are dropped and the result comes out ascending, not in first-seen order:
    // 3,1,3,2,1 gives 1,2,3.
    EXPECT_EQ(distinct(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{1, 2, 3}));
}

TEST(Sheepdog, Partitions) {
    Strings letters{"a", "b", "c", "d", "e"};
    // Five elements in pieces of 2 give two full pieces and a last piece holding the single
    // remainder.
    EXPECT_EQ(partition(letters, 2), (std::vector<Strings>{{"a", "b"}, {"c", "d"}, {"e"}}));
    EXPECT_EQ(partition(letters, 5), (std::vector<Strings>{letters}));
    // A size at or above the length gives one piece holding everything.
    EXPECT_EQ(partition(letters, 9), (std::vector<Strings>{letters}));
    EXPECT_EQ(partition(letters, 1).size(), 5u);
    // A size of zero is not an error: it also returns the whole input as one piece.
    EXPECT_EQ(partition(letters, 0), (std::vector<Strings>{letters}));
    // An empty input gives no pieces at all, not one empty piece.
    EXPECT_TRUE(partition(Strings{}, 2).empty());

    auto identity = [](int x) { return x; };
    // A new run starts whenever the key differs from the previous element's, so the trailing 1
    // forms its own run instead of joining the first.
    EXPECT_EQ(partitionBy(std::vector<int>{1, 1, 2, 1}, identity), (std::vector<std::vector<int>>{{1, 1}, {2}, {1}}));
    EXPECT_TRUE(partitionBy(std::vector<int>{}, identity).empty());

    // Each group keeps its elements in input order, so apricot comes after avocado.
    auto groups = groupBy(Strings{"apple", "avocado", "banana", "apricot"}, [](const std::string& s) { return s[0]; });
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups['a'], (Strings{"apple", "avocado", "apricot"}));
    EXPECT_EQ(groups['b'], (Strings{"banana"}));
}

}  // namespace
