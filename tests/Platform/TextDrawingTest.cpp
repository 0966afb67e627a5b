// Text drawn as glyphs: in the boxes the measure gives, filling them (measured and drawn in one
// face), in the text's colours, and shaped like letters rather than bars.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TextDrawing.h"
#include "Platform/UI/TextLayout.h"

namespace {

using pf::Color;
using pf::Rect;
using Pixel = pf::Image::Pixel;

constexpr double kScale = 2;

struct GlyphsWhileAlive {
    GlyphsWhileAlive() { pf::setTextDrawing(pf::TextDrawing::Glyphs); }
    ~GlyphsWhileAlive() { pf::setTextDrawing(pf::TextDrawing::Bars); }
};

bool near(const Pixel& p, const Color& c, int tolerance) {
    return std::abs(p.red - int(c.red * 255 + 0.5)) <= tolerance && std::abs(p.green - int(c.green * 255 + 0.5)) <= tolerance &&
           std::abs(p.blue - int(c.blue * 255 + 0.5)) <= tolerance;
}

// Pixel rectangle of a box in points, grown by one pixel for the antialiased edge.
struct PixelBox {
    int x0, y0, x1, y1;  // x1, y1 past the end
    explicit PixelBox(const Rect& r)
        : x0(int(std::floor(r.origin.x * kScale)) - 1),
          y0(int(std::floor(r.origin.y * kScale)) - 1),
          x1(int(std::ceil(r.maxX() * kScale)) + 1),
          y1(int(std::ceil(r.maxY() * kScale)) + 1) {}
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

struct Case {
    const char* what;
    std::string picture;
    std::string text;
    pf::Font font;
    pf::TextAlignment alignment;
    int lines;
    pf::Size size;
    std::vector<pf::AttributedText::Run> runs;
    size_t lineCount;            // the lines shown, at least
    std::vector<Color> colours;  // the colours of the ink, left to right
};

const Color kInk = Color::rgba(0.1, 0.3, 0.8);

std::vector<Case> cases() {
    const pf::Font regular = pf::Font::systemFont(20), bold = pf::Font::boldSystemFont(20);
    pf::Font::registerFontFamily("Rounded-Test", "Quicksand Medium");
    const pf::Font rounded{"Rounded-Test", 20};
    using A = pf::TextAlignment;
    return {
        {"left", "left", "Hello world", regular, A::Left, 1, {200, 60}, {}, 1, {kInk}},
        {"centred", "centred", "Hello world", regular, A::Center, 1, {200, 60}, {}, 1, {kInk}},
        {"right", "right", "Hello world", regular, A::Right, 1, {200, 60}, {}, 1, {kInk}},
        {"bold", "bold", "Bold Title", bold, A::Natural, 1, {200, 60}, {}, 1, {kInk}},
        {"a registered family", "registered-font", "Rounded text", rounded, A::Center, 1, {200, 60}, {}, 1, {kInk}},
        {"narrow letters", "narrow", "illicit lilies fill it", regular, A::Center, 1, {200, 60}, {}, 1, {kInk}},
        {"wide letters", "wide", "WWWWMMMM", bold, A::Center, 1, {200, 60}, {}, 1, {kInk}},
        {"wrapped", "wrapped", "Pack my box with jugs", regular, A::Center, 0, {120, 80}, {}, 2, {kInk}},
        {"cut with an ellipsis", "ellipsis", "Sphinx of black quartz judge my vow", regular, A::Left, 2, {120, 48}, {}, 2,
         {kInk}},
        {"runs in their colours and fonts", "runs", "red blue", regular, A::Left, 1, {200, 60},
         {{0, 3, bold, Color::redColor(), false}, {4, 4, std::nullopt, Color::blueColor(), true}}, 1,
         {Color::redColor(), Color::blueColor()}},
        {"runs across a wrap", "runs-wrapped", "green green blue blue", regular, A::Left, 0, {120, 48},
         {{0, 11, std::nullopt, Color::greenColor(), false}, {12, 9, std::nullopt, Color::blueColor(), false}}, 2,
         {Color::greenColor(), Color::blueColor()}},
        {"malformed UTF-8 drawn with stand-ins", "malformed", "caf\xC3 ok\xFF", regular, A::Left, 1, {200, 60}, {}, 1,
         {kInk}},
    };
}

// Where the label puts each line: the lines of the layout, each as wide as its text in the font,
// placed by the alignment, the block centred vertically.
std::vector<Rect> lineBoxes(const Case& c) {
    const pf::TextLines layout = pf::layoutText(c.text, c.font, c.lines == 1 ? 0 : c.size.width,
                                                c.lines == 1 ? 0 : int(c.size.height / pf::textLineHeight(c.font)));
    std::vector<Rect> boxes;
    double y = (c.size.height - layout.size.height) / 2;
    for (const std::string& line : layout.lines) {
        const double w = std::ceil(pf::textAdvance(line, c.font));
        double x = 0;
        if (c.alignment == pf::TextAlignment::Center) x = (c.size.width - w) / 2;
        if (c.alignment == pf::TextAlignment::Right) x = c.size.width - w;
        boxes.push_back({{x, y}, {w, pf::textLineHeight(c.font)}});
        y += pf::textLineHeight(c.font);
    }
    return boxes;
}

TEST(TextDrawing, BarsUnlessTheProgramAsksForGlyphs) { EXPECT_EQ(pf::textDrawing(), pf::TextDrawing::Bars); }

// Every case: ink only inside the lines' boxes, in the text's colours (in the order of the runs),
// in every box; inside a box, letters (a row through them goes in and out of ink many times), not
// a bar, that reach from one end of the box to the other: measured as wide as they are drawn.
TEST(TextDrawing, GlyphsSitInTheirLineBoxesInTheTextColours) {
    GlyphsWhileAlive glyphs;
    std::filesystem::create_directories(VX_SNAPSHOT_DIR);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        auto label = std::make_shared<pf::Label>(Rect{{0, 0}, c.size});
        if (c.runs.empty()) {
            label->setText(c.text);
        } else {
            label->setAttributedText({c.text, c.runs});
        }
        label->setFont(c.font);
        label->setTextColor(kInk);
        label->setTextAlignment(c.alignment);
        label->setNumberOfLines(c.lines);
        auto image = pf::snapshotView(*label, kScale);
        ASSERT_NE(image, nullptr);
        image->writePNG(std::string(VX_SNAPSHOT_DIR) + "/text-glyphs-" + c.picture + ".png");

        const std::vector<Rect> measured = lineBoxes(c);
        ASSERT_GE(measured.size(), c.lineCount);
        // Glyphs taller than capitals and descenders (the stand-in's diamond) may reach a little
        // past the line's height, never past its ends.
        std::vector<PixelBox> boxes;
        for (const Rect& r : measured) boxes.emplace_back(r.insetBy(0, -0.1 * c.font.pointSize));
        std::vector<int> inkLeft(c.colours.size(), 1 << 20), inkRight(c.colours.size(), -1);
        std::vector<int> boxInkLeft(boxes.size(), 1 << 20), boxInkRight(boxes.size(), -1);
        std::vector<int> boxInkTop(boxes.size(), 1 << 20), boxInkBottom(boxes.size(), -1);
        int strays = 0, offColour = 0;
        for (int y = 0; y < image->pixelHeight(); ++y) {
            for (int x = 0; x < image->pixelWidth(); ++x) {
                const Pixel p = image->pixelAt(x, y);
                if (p.alpha == 0) continue;
                auto in = std::find_if(boxes.begin(), boxes.end(), [&](const PixelBox& b) { return b.contains(x, y); });
                if (in == boxes.end()) {
                    ++strays;
                    continue;
                }
                const size_t b = size_t(in - boxes.begin());
                if (p.alpha < 128) continue;
                boxInkLeft[b] = std::min(boxInkLeft[b], x);
                boxInkRight[b] = std::max(boxInkRight[b], x);
                boxInkTop[b] = std::min(boxInkTop[b], y);
                boxInkBottom[b] = std::max(boxInkBottom[b], y);
                auto colour = std::find_if(c.colours.begin(), c.colours.end(),
                                           [&](const Color& k) { return near(p, k, 12); });
                if (colour == c.colours.end()) {
                    ++offColour;
                    continue;
                }
                // Lines read left to right, then down: rank a pixel by its line first.
                const int key = int(b) * 100000 + x;
                const size_t k = size_t(colour - c.colours.begin());
                inkLeft[k] = std::min(inkLeft[k], key);
                inkRight[k] = std::max(inkRight[k], key);
            }
        }
        EXPECT_EQ(strays, 0) << "ink outside the lines' boxes";
        EXPECT_EQ(offColour, 0) << "ink in another colour than the text's";
        for (size_t k = 0; k < c.colours.size(); ++k) {
            EXPECT_GE(inkRight[k], 0) << "no ink in " << c.colours[k];
            if (k > 0) {
                EXPECT_LT(inkRight[k - 1], inkLeft[k] + 2) << "runs out of order";
            }
        }
        for (size_t b = 0; b < boxes.size(); ++b) {
            SCOPED_TRACE("line " + std::to_string(b));
            ASSERT_GE(boxInkBottom[b], 0) << "no ink in the line";
            const int row = (boxInkTop[b] + boxInkBottom[b]) / 2;
            int changes = 0, covered = 0, bare = 0;
            bool was = false;
            for (int x = boxes[b].x0; x < boxes[b].x1; ++x) {
                const bool ink = image->pixelAt(x, row).alpha >= 128;
                covered += ink;
                bare += image->pixelAt(x, row).alpha < 32;
                changes += ink != was;
                was = ink;
            }
            EXPECT_GE(changes, 6) << "a bar, not letters";
            EXPECT_GT(covered, 0);
            EXPECT_GT(bare, 4);
            if (c.runs.empty()) {
                // Side bearings and the box's rounding up leave a little bare at the ends.
                const double width = double(boxes[b].x1 - boxes[b].x0 - 2);
                EXPECT_GT(double(boxInkRight[b] - boxInkLeft[b]), width - 0.4 * c.font.pointSize * kScale)
                    << "the letters do not fill the box they were measured in";
            }
        }
    }
    pf::Font::removeRegisteredFonts();
}

// The same title is wider in its font than the segment: it is cut to the segment, less the
// margin, white on the selected one and in the tint on the other.
TEST(TextDrawing, SegmentTitlesStayInTheirSegments) {
    GlyphsWhileAlive glyphs;
    auto control = std::make_shared<pf::SegmentedControl>(std::vector<std::string>{std::string(24, 'W'), std::string(24, 'W')},
                                                          Rect{{0, 0}, {300, 30}});
    control->setTintColor(Color::rgba(0, 0.5, 0));
    control->setSelectedSegmentIndex(0);
    auto image = pf::snapshotView(*control, kScale);
    ASSERT_NE(image, nullptr);
    image->writePNG(std::string(VX_SNAPSHOT_DIR) + "/text-glyphs-segments.png");
    // Inside each segment, away from the outline: white ink in the first, tint ink in the second,
    // none in the margins.
    struct Segment {
        int x0, x1;
        Color ink;
    };
    for (const Segment& s : {Segment{0, 300, Color::whiteColor()}, Segment{300, 600, Color::rgba(0, 0.5, 0)}}) {
        int inMargin = 0, ink = 0, wrong = 0;
        for (int y = 8; y < 52; ++y) {
            for (int x = s.x0 + 4; x < s.x1 - 4; ++x) {
                const Pixel p = image->pixelAt(x, y);
                const bool filled = s.x0 == 0;
                if (filled ? near(p, Color::rgba(0, 0.5, 0), 12) : p.alpha == 0) continue;
                if (x < s.x0 + 7 || x >= s.x1 - 7) ++inMargin;
                if (near(p, s.ink, 12) && p.alpha >= 128) {
                    ++ink;
                } else if (!filled && p.alpha >= 128) {
                    ++wrong;  // on the fill, edges blend white and the tint
                }
            }
        }
        EXPECT_EQ(inMargin, 0) << "a title over its segment's margin";
        EXPECT_GT(ink, 100);
        EXPECT_EQ(wrong, 0);
    }
}

// A field shows its placeholder in grey until it has text, then the text in its colour, from its
// left edge.
TEST(TextDrawing, TextFieldsShowTheirTextOrElseTheirPlaceholder) {
    GlyphsWhileAlive glyphs;
    auto field = std::make_shared<pf::TextField>(Rect{{0, 0}, {100, 30}});
    field->setFont(pf::Font::systemFont(15));
    field->setTextColor(kInk);
    field->setPlaceholder("you@example.com");
    struct Step {
        const char* text;
        Color ink;
    };
    for (const Step& step : {Step{"", Color::white(0.7)}, Step{"someone.with.a.long.name@example.com", kInk}}) {
        SCOPED_TRACE(step.text);
        field->setText(step.text);
        auto image = pf::snapshotView(*field, kScale);
        ASSERT_NE(image, nullptr);
        int ink = 0, wrong = 0, left = image->pixelWidth();
        for (int y = 0; y < image->pixelHeight(); ++y) {
            for (int x = 0; x < image->pixelWidth(); ++x) {
                const Pixel p = image->pixelAt(x, y);
                if (p.alpha < 128) continue;
                (near(p, step.ink, 12) ? ink : wrong) += 1;
                left = std::min(left, x);
            }
        }
        EXPECT_GT(ink, 100);
        EXPECT_EQ(wrong, 0);
        EXPECT_LT(left, 6);
    }
    pf::snapshotView(*field, kScale)->writePNG(std::string(VX_SNAPSHOT_DIR) + "/text-glyphs-field.png");
}

}  // namespace

// Characters the screens' font lacks (the star and the cross of two buttons) are drawn in a font
// of the machine's that has them, not as its empty box: the middle of the ink is ink.
TEST(TextDrawing, CharactersTheFontLacksComeFromAFontThatHasThem) {
    GlyphsWhileAlive glyphs;
    for (const char* text : {"\u2605", "\u2715"}) {
        SCOPED_TRACE(text);
        auto label = std::make_shared<pf::Label>(Rect{{0, 0}, {40, 40}});
        label->setFont(pf::Font::systemFont(30));
        label->setTextAlignment(pf::TextAlignment::Center);
        label->setText(text);
        auto image = pf::snapshotView(*label, kScale);
        ASSERT_NE(image, nullptr);
        image->writePNG(std::string(VX_SNAPSHOT_DIR) + "/text-glyphs-fallback-" + (text[2] == '\x85' ? "star" : "cross") +
                        ".png");
        int x0 = image->pixelWidth(), y0 = image->pixelHeight(), x1 = -1, y1 = -1;
        for (int y = 0; y < image->pixelHeight(); ++y)
            for (int x = 0; x < image->pixelWidth(); ++x)
                if (image->pixelAt(x, y).alpha >= 128) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        ASSERT_GT(x1, x0) << "no ink";
        int middle = 0;
        for (int y = (y0 + y1) / 2 - 2; y <= (y0 + y1) / 2 + 2; ++y)
            for (int x = (x0 + x1) / 2 - 2; x <= (x0 + x1) / 2 + 2; ++x) middle += image->pixelAt(x, y).alpha >= 128;
        EXPECT_GE(middle, 20) << "the middle of the glyph is empty: the font's box for a missing character";
    }
}
