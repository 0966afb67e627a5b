#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TextLayout.h"

namespace {

using Lines = std::vector<std::string>;

TEST(TextLayout, WrapsAtSpacesCutsLongWordsAndEndsCutTextWithAnEllipsis) {
    // At 10 points a character is 5 points wide and a line 12 points high.
    struct Case {
        const char* what;
        std::string text;
        double width;
        int lines;
        Lines want;
        pf::Size size;
    };
    const Case cases[] = {
        {"no width: no wrapping", "Vellumix needs its companion", 0, 0, {"Vellumix needs its companion"}, {140, 12}},
        {"fits", "Vellumix", 40, 0, {"Vellumix"}, {40, 12}},
        {"wraps at spaces", "Vellumix needs its companion", 60, 0, {"Vellumix", "needs its", "companion"}, {45, 36}},
        {"spaces at a break hang", "aa   bb", 10, 0, {"aa", "bb"}, {10, 24}},
        {"a long word is cut", "abcdefghijklmnop xy", 40, 0, {"abcdefgh", "ijklmnop", "xy"}, {40, 36}},
        {"new lines break", "ab\n\ncd", 100, 0, {"ab", "", "cd"}, {10, 36}},
        {"characters, not bytes", "\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9", 15, 0, {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, {15, 24}},
        {"line count: the last line shown ends in an ellipsis", "Vellumix needs its companion", 60, 2,
         {"Vellumix", "needs its\xE2\x80\xA6"}, {50, 24}},
        {"the ellipsis is cut to fit", "aaaa bbbbbbbbbbbb cc", 60, 2, {"aaaa", "bbbbbbbbbbb\xE2\x80\xA6"}, {60, 24}},
        {"enough lines: nothing cut", "Vellumix needs", 60, 2, {"Vellumix", "needs"}, {40, 24}},
        {"narrower than a character", "ab", 2, 0, {"a", "b"}, {5, 24}},
        {"empty", "", 60, 0, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto layout = pf::layoutText(c.text, pf::Font::systemFont(10), c.width, c.lines);
        EXPECT_EQ(layout.lines, c.want);
        EXPECT_EQ(layout.size, c.size);
    }
}

TEST(TextLayout, LabelsMeasureAndDrawTheirWrappedLines) {
    struct Case {
        int numberOfLines;
        pf::Size fit;
        pf::Size want;
    };
    // In 60 points (12 characters): "Open the", "companion on", "your", "computer".
    const std::string text = "Open the companion on your computer";
    const Case cases[] = {
        {1, {60, 200}, {175, 12}},  // one line never wraps
        {0, {60, 200}, {60, 48}},
        {0, {60, 0}, {60, 48}},     // no height limit
        {2, {60, 200}, {60, 24}},   // "companion o…"
        {0, {60, 30}, {60, 24}},    // the height holds two whole lines
        {0, {60, 5}, {45, 12}},     // at least one: "Open the…"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.numberOfLines) + " lines in " + pf::toString(c.fit));
        pf::Label label;
        label.setFont(pf::Font::systemFont(10));
        label.setText(text);
        label.setNumberOfLines(c.numberOfLines);
        EXPECT_EQ(label.sizeThatFits(c.fit), c.want);
    }

    // Drawn: one bar per line, in the highlighted colour while highlighted.
    auto label = std::make_shared<pf::Label>(pf::Rect{{0, 0}, {60, 48}});
    label->setFont(pf::Font::systemFont(10));
    label->setText(text);
    label->setNumberOfLines(0);
    label->setTextColor(pf::Color::blackColor());
    label->setHighlightedTextColor(pf::Color::redColor());
    auto plain = pf::snapshotView(*label);
    label->setHighlighted(true);
    EXPECT_EQ(label->currentTextColor(), pf::Color::redColor());
    auto lit = pf::snapshotView(*label);
    for (int y : {6, 18, 30, 42}) {  // the middle of each line
        SCOPED_TRACE(y);
        EXPECT_GT(plain->pixelAt(5, y).alpha, 0) << "ink on every line";
        EXPECT_EQ(plain->pixelAt(5, y).red, 0);
        EXPECT_EQ(lit->pixelAt(5, y).red, 255);
    }
    EXPECT_GT(plain->pixelAt(55, 18).alpha, 0) << "the second line is the widest";
    EXPECT_EQ(plain->pixelAt(55, 30).alpha, 0) << "the third is short";
    EXPECT_EQ(plain->pixelAt(5, 12).alpha, 0) << "a gap between the lines";
}

}  // namespace
