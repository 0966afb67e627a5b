/*
 * Checks that a bundle identifier maps to an edition number only on an exact, case-sensitive
 * match, with any other text, including the empty string, giving 0. It also checks that
 * TBCurrentEdition reads the identifier from whichever application facts are in force.
 */
#include "CorvaKit/Utils/TBEdition.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/AppInfo.h"

namespace {

TEST(Edition, ForBundleIdentifier) {
    const struct {
        const char* identifier;
        TBEdition edition;
    } cases[] = {
        {"com.corvane.VellumixQuarto", 3},
        {"com.corvane.Vellumix", 1},
        {"com.corvane.Vellumix-Mini", 2},
        {"com.corvane.VellumixQuartoMac", 3},
        {"com.corvane.VellumixMac", 1},
        {"com.corvane.vellumix", 0},  // case-sensitive
        {"com.corvane.Vellumix.id3", 0},
        {"com.corvane.Vellumix ", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(TBEditionForBundleIdentifier(c.identifier), c.edition);
    }
}

TEST(Edition, CurrentEditionFollowsTheBundleIdentifier) {
    const struct {
        const char* identifier;
        TBEdition edition;
    } cases[] = {{"com.corvane.Vellumix-Mini", 2}, {"com.corvane.VellumixQuarto", 3}, {"org.example.tool", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        pf::AppInfo info = pf::AppInfo::forTesting(testing::TempDir());
        info.bundleIdentifier = c.identifier;
        // The info and its override are rebuilt on each pass, so each case's identifier is in
        // force only for its own TBCurrentEdition call and is dropped before the next.
        pf::AppInfoOverride facts(info);
        EXPECT_EQ(TBCurrentEdition(), c.edition);
    }
}

}  // namespace
