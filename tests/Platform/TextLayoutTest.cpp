#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TextLayout.h"

namespace {

using Lines = std::vector<std::string>;

const pf::Font kFont = pf::Font::systemFont(10);

double advance(const std::string& s) { return pf::textAdvance(s, kFont); }

// A line is as wide as its glyphs: narrow letters make a narrow line, and the same count of wide
// ones a wide line; what measures text (labels, buttons) gives the same widths.
TEST(TextLayout, LinesAreAsWideAsTheirGlyphs) {
    const double narrow = advance("iiiiiiii"), wide = advance("MMMMMMMM");
    EXPECT_GT(narrow, 0);
    EXPECT_GT(wide, narrow * 2) << "every character measured alike";
    EXPECT_NEAR(advance("ab") + advance("cd"), advance("abcd"), 0.5) << "advances add up along a line";
    EXPECT_DOUBLE_EQ(pf::textAdvance("Vellumix", pf::Font::systemFont(20)), 2 * advance("Vellumix"))
        << "unhinted: the same at every size";
    EXPECT_EQ(pf::measureText("iiiiiiii\nMM", kFont), (pf::Size{std::ceil(narrow), 24}));
    pf::Label label;
    label.setFont(kFont);
    label.setText("iiiiiiii");
    EXPECT_EQ(label.sizeThatFits({}), (pf::Size{std::ceil(narrow), 12}));
    auto button = std::make_shared<pf::Button>();
    button->setTitle("MMMMMMMM", pf::ControlStateNormal);
    button->titleLabel()->setFont(kFont);
    EXPECT_EQ(button->sizeThatFits({}).width, std::ceil(wide));
}

// Lines break where the script allows, at the widths the glyphs have; a word wider than the line
// breaks between characters; "\n" always breaks; a cut text ends in an ellipsis within the width.
TEST(TextLayout, WrapsAtWordBoundariesOfAnyScriptAndEndsCutTextWithAnEllipsis) {
    struct Case {
        const char* what;
        std::string text;
        std::string widthOf;  // the width: this text's advance (none: no wrapping)
        int lines;
        Lines want;  // empty: see the checks below
    };
    const Case cases[] = {
        {"no width: no wrapping", "Vellumix needs its companion", "", 0, {"Vellumix needs its companion"}},
        {"fits", "Vellumix", "Vellumix", 0, {"Vellumix"}},
        {"wraps at spaces", "aaa bbb ccc", "aaa bbb", 0, {"aaa bbb", "ccc"}},
        {"spaces at a break hang", "aa   aa", "aa", 0, {"aa", "aa"}},
        {"after a hyphen", "well-well", "well-", 0, {"well-", "well"}},
        {"at a zero-width space", "alpha\u200Balpha", "alpha\u200B", 0, {"alpha\u200B", "alpha"}},
        {"between ideographs", "\u6F22\u5B57\u6F22\u5B57", "\u6F22\u5B57", 0, {"\u6F22\u5B57", "\u6F22\u5B57"}},
        {"not at a no-break space", "10\u00A0km 10\u00A0km", "10\u00A0km", 0, {"10\u00A0km", "10\u00A0km"}},
        {"a long word is cut", "abcdefghabcdefgh xy", "abcdefgh", 0, {"abcdefgh", "abcdefgh", "xy"}},
        {"new lines break", "ab\n\ncd", "abcdef", 0, {"ab", "", "cd"}},
        {"characters, not bytes", "\u00E9t\u00E9 \u00E9t\u00E9", "\u00E9t\u00E9", 0, {"\u00E9t\u00E9", "\u00E9t\u00E9"}},
        {"enough lines: nothing cut", "aaa aaa", "aaa", 2, {"aaa", "aaa"}},
        {"line count: the last line shown ends in an ellipsis", "aaa bbb ccc ddd", "aaa bbb", 1, {}},
        {"the ellipsis is cut to fit", "aaaa bbbbbbbbbbbb cc", "aaaaaa", 2, {}},
        {"narrower than a character", "ab", ".", 0, {"a", "b"}},
        {"empty", "", "aaa", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double width = c.widthOf.empty() ? 0 : advance(c.widthOf);
        auto layout = pf::layoutText(c.text, kFont, width, c.lines);
        double widest = 0;
        for (const auto& line : layout.lines) widest = std::max(widest, advance(line));
        EXPECT_EQ(layout.size, (pf::Size{std::ceil(widest), 12.0 * double(layout.lines.size())}));
        if (!c.want.empty() || c.text.empty()) {
            EXPECT_EQ(layout.lines, c.want);
            continue;
        }
        // Cut: as many lines as allowed, the last ending in the ellipsis, every one within the width,
        // and the text read through them a beginning of the whole.
        ASSERT_EQ(layout.lines.size(), size_t(c.lines));
        const std::string& last = layout.lines.back();
        ASSERT_GE(last.size(), 3u);
        EXPECT_EQ(last.substr(last.size() - 3), "\xE2\x80\xA6");
        EXPECT_GT(last.size(), 3u) << "something of the line kept";
        for (const auto& line : layout.lines) EXPECT_LE(advance(line), width) << line;
        std::string read;
        for (const auto& line : layout.lines) read += (read.empty() ? "" : " ") + line;
        read.resize(read.size() - 3);
        EXPECT_EQ(c.text.rfind(read, 0), 0u) << read;
    }
}

TEST(TextLayout, LabelsMeasureAndDrawTheirWrappedLines) {
    struct Case {
        int numberOfLines;
        pf::Size fit;
        size_t lines;  // how many lines the size holds
    };
    // Four words of one width: in the width of two, two lines of two.
    const std::string text = "Open Open Open Open";
    const double two = std::ceil(advance("Open Open"));
    const Case cases[] = {
        {1, {two, 200}, 1},  // one line never wraps
        {0, {two, 200}, 2},
        {0, {two, 0}, 2},    // no height limit
        {1, {two, 5}, 1},
        {0, {two, 13}, 1},   // the height holds one whole line: "Open Open…" cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.numberOfLines) + " lines in " + pf::toString(c.fit));
        pf::Label label;
        label.setFont(kFont);
        label.setText(text);
        label.setNumberOfLines(c.numberOfLines);
        const pf::Size size = label.sizeThatFits(c.fit);
        EXPECT_EQ(size.height, 12.0 * double(c.lines));
        if (c.numberOfLines == 1) {
            EXPECT_EQ(size.width, std::ceil(advance(text)));
        } else if (c.lines == 2) {
            EXPECT_EQ(size.width, two);
        } else {
            EXPECT_LE(size.width, two) << "cut to fit";
        }
    }

    // Drawn: one bar per line, in the highlighted colour while highlighted.
    auto label = std::make_shared<pf::Label>(pf::Rect{{0, 0}, {two, 24}});
    label->setFont(kFont);
    label->setText("Open Open Open");
    label->setNumberOfLines(0);
    label->setTextColor(pf::Color::blackColor());
    label->setHighlightedTextColor(pf::Color::redColor());
    auto plain = pf::snapshotView(*label);
    label->setHighlighted(true);
    EXPECT_EQ(label->currentTextColor(), pf::Color::redColor());
    auto lit = pf::snapshotView(*label);
    for (int y : {6, 18}) {  // the middle of each line
        SCOPED_TRACE(y);
        EXPECT_GT(plain->pixelAt(2, y).alpha, 0) << "ink on every line";
        EXPECT_EQ(plain->pixelAt(2, y).red, 0);
        EXPECT_EQ(lit->pixelAt(2, y).red, 255);
    }
    EXPECT_GT(plain->pixelAt(int(two) - 2, 6).alpha, 0) << "the first line is the widest";
    EXPECT_EQ(plain->pixelAt(int(two) - 2, 18).alpha, 0) << "the second is short";
    EXPECT_EQ(plain->pixelAt(2, 12).alpha, 0) << "a gap between the lines";
}

// A label of one line narrower than its text shows what fits and "…" up to its edge, never past it.
TEST(TextLayout, OneLineLabelsNarrowerThanTheirTextEndInAnEllipsisAtTheirEdge) {
    auto sheet = std::make_shared<pf::View>(pf::Rect{{0, 0}, {200, 20}});
    auto label = std::make_shared<pf::Label>(pf::Rect{{0, 0}, {60, 20}});
    label->setFont(kFont);
    label->setText("Connect with a QR Code");
    label->setTextColor(pf::Color::blackColor());
    label->setClipsToBounds(false);
    sheet->addSubview(label);
    auto image = pf::snapshotView(*sheet);
    ASSERT_NE(image, nullptr);
    int right = -1;
    for (int x = 0; x < 200; ++x) {
        if (image->pixelAt(x, 10).alpha > 0) right = x;
    }
    EXPECT_GT(right, 40) << "the label shows what fits";
    EXPECT_LT(right, 60) << "the text runs past the label's edge";
    EXPECT_EQ(pf::truncatedLine("Connect", kFont, 1000), "Connect");
    const std::string cut = pf::truncatedLine("Connect with a QR Code", kFont, 60);
    EXPECT_LE(advance(cut), 60);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
}

}  // namespace
