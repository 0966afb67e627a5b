/*
 * Tests the shared appearance layer: edition and screen-size detection from app facts, colour
 * blending and the theme's constant colours and radii, and loading images and fonts from a
 * resource directory with the console lines it logs on failure. It also checks the layered
 * background views, styling applied down a view tree, and a phone boarding button's pressed look
 * under scripted touches. Process-wide state is swapped for one scope through AppInfoOverride,
 * ClockOverride and the Resources guard, and each undoes its change on exit. ConsoleCapture
 * collects logged lines so the tests can count error messages by substring.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../CorvaKit/Utils/LogCapture.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TextLayout.h"
#include "Platform/UI/TouchDispatcher.h"
#include "SharedUI/TBAppearance.h"
#include "SharedUI/TBAppearanceResources.h"
#include "SharedUI/TBColorBlending.h"
#include "SharedUI/TPAppearance.h"

namespace {

using pf::Color;
using pf::Rect;

// Compares each of the four components within eps and prints both colours on failure, since
// blended values rarely match exactly in floating point.
void expectColor(const Color& got, const Color& want, double eps = 1e-9) {
    EXPECT_NEAR(got.red, want.red, eps) << got << " vs " << want;
    EXPECT_NEAR(got.green, want.green, eps) << got << " vs " << want;
    EXPECT_NEAR(got.blue, want.blue, eps) << got << " vs " << want;
    EXPECT_NEAR(got.alpha, want.alpha, eps) << got << " vs " << want;
}

using utils_test::ConsoleCapture;

// Builds test app facts with only the bundle identifier and screen size set; the default 1024×768
// is the landscape tablet size most tests assume.
pf::AppInfo facts(const std::string& bundle, double w = 1024, double h = 768) {
    pf::AppInfo info = pf::AppInfo::forTesting("/nonexistent");
    info.bundleIdentifier = bundle;
    info.screenWidth = w;
    info.screenHeight = h;
    return info;
}

// The phone edition needs a "-Mini" segment in the identifier: it holds with or without a ".beta"
// suffix, but fails when "Mini" is joined without the hyphen and when the identifier is empty.
TEST(TBAppearance, PhoneEditionComesFromTheBundleIdentifier) {
    struct Case {
        const char* bundle;
        bool mini;
    };
    for (Case c : {Case{"com.corvane.Vellumix-Mini", true}, Case{"com.corvane.Vellumix", false},
                   Case{"com.corvane.VellumixMini", false}, Case{"com.corvane.Vellumix-Mini.beta", true},
                   Case{"", false}}) {
        pf::AppInfoOverride use(facts(c.bundle));
        EXPECT_EQ(TBAppearance::VellumixMini(), c.mini) << c.bundle;
    }
}

// Orientation does not matter, because only the longer side counts. 1024 is not enough, while
// 1024.5 already is, so the test is strictly greater than 1024. The landscape size always puts the
// longer side first.
TEST(TBAppearance, ProIsDecidedByTheLongerScreenSide) {
    struct Case {
        double w, h;
        bool pro;
    };
    for (Case c : {Case{1024, 768, false}, Case{768, 1024, false}, Case{1366, 1024, true}, Case{1024, 1366, true},
                   Case{1024.5, 700, true}}) {
        pf::AppInfoOverride use(facts("com.corvane.Vellumix", c.w, c.h));
        EXPECT_EQ(TBAppearance::iPadPro(), c.pro) << c.w << "x" << c.h;
        EXPECT_EQ(TBAppearance::maxScreenDimension(), std::max(c.w, c.h));
        EXPECT_EQ(TBAppearance::landscapeScreenSize(), (pf::Size{std::max(c.w, c.h), std::min(c.w, c.h)}));
        EXPECT_EQ(TPAppearance::landscapeScreenSize(), TBAppearance::landscapeScreenSize());
    }
    pf::AppInfoOverride use(facts("com.corvane.Vellumix"));
    EXPECT_TRUE(TBAppearance::iPad()) << "the test device is a tablet";
    EXPECT_FALSE(TBAppearance::iPhone());
}

// Blending moves each component, alpha included, from a towards b by the fraction. At 0.25, red is
// 0.2 + 0.25 × 0.8 = 0.4 and alpha is 0.8 + 0.25 × (0.4 − 0.8) = 0.7. Black counts as opaque, so
// at 0.5 the colour components halve while alpha rises to 0.8 + 0.5 × 0.2 = 0.9.
TEST(TBAppearance, BlendingMixesEveryComponentAlphaIncluded) {
    Color a = Color::rgba(0.2, 0.4, 0.6, 0.8);
    Color b = Color::rgba(1, 0, 0.5, 0.4);
    expectColor(blendedColorWithFraction(a, 0, b), a);
    expectColor(blendedColorWithFraction(a, 1, b), b);
    expectColor(blendedColorWithFraction(a, 0.25, b), Color::rgba(0.4, 0.3, 0.575, 0.7));
    expectColor(blendWithBlackWithFraction(a, 0.5), Color::rgba(0.1, 0.2, 0.3, 0.9));
    // The expected value is written as 0.9 × c + 0.1 for each colour component.
    expectColor(TBAppearance::sidebarBackgroundActiveColor(),
                Color::rgba(0.388 * 0.9 + 0.1, 0.418 * 0.9 + 0.1, 0.438 * 0.9 + 0.1, 0.982));
    expectColor(TBAppearance::sidebarBackgroundErrorColor(), Color::rgba(0.604, 0.1125, 0.12, 1));
}

// The two appearance classes keep separate palettes: their reds differ in green and blue, and
// their default corner radii are 4 and 8.
TEST(TBAppearance, ThemeColoursAndSizes) {
    struct Case {
        const char* name;
        Color got, want;
    };
    const Case cases[] = {
        {"default red", TBAppearance::defaultRedColor(), Color::rgba(235 / 255.0, 0, 72 / 255.0, 1)},
        {"default grey", TBAppearance::defaultGrayColor(), Color::rgba(53 / 255.0, 51 / 255.0, 49 / 255.0, 1)},
        {"dark grey", TBAppearance::defaultDarkGrayColor(), Color::rgba(40 / 255.0, 38 / 255.0, 36 / 255.0, 1)},
        {"review red", TPAppearance::defaultRedColor(), Color::rgba(235 / 255.0, 12 / 255.0, 80 / 255.0, 1)},
        {"sidebar = accessory", TBAppearance::sidebarBackgroundColor(), TBAppearance::accessoryBackgroundColor()},
        {"disabled text", TBAppearance::sidebarDisableTextColor(true), TBAppearance::activeTextColor().withAlpha(0.85)},
        {"active text either way", TBAppearance::sidebarActiveTextColor(false), TBAppearance::activeTextColor()},
        {"ring", TBAppearance::ringHighlightedColor(), Color::white(2.0 / 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectColor(c.got, c.want);
    }
    double h, s, v;
    // Pairing green is checked in hue, saturation and brightness, with hue as a fraction of a full
    // turn (124/360).
    TBAppearance::pairingGreenSuccessColor().getHSB(h, s, v);
    EXPECT_NEAR(h, 124.0 / 360, 1e-9);
    EXPECT_NEAR(s, 0.79, 1e-9);
    EXPECT_NEAR(v, 0.76, 1e-9);
    EXPECT_EQ(TBAppearance::defaultCornerRadius(), 4);
    EXPECT_EQ(TBAppearance::boardingCornerRadius(), 4);
    EXPECT_EQ(TPAppearance::defaultCornerRadius(), 8);
}

// Every missing resource gives an empty result and exactly one console line: a clear pattern
// colour for an image, nullopt for a font. Once the image and font are registered they resolve and
// the image line count stays at one. The registries are process-wide, so they are emptied again at
// the end.
TEST(TBAppearance, MissingResourcesAreReportedAndLeaveNothing) {
    ConsoleCapture console;
    pf::Image::removeAllNamed();
    Color missing = TBAppearance::snowThemeNoisePatternColor();
    EXPECT_EQ(missing.alpha, 0);
    EXPECT_EQ(console.count("image missing"), 1u);
    EXPECT_EQ(TPAppearance::fontOpenSansBold(14), std::nullopt);
    EXPECT_EQ(console.count("font is nil"), 1u);

    auto noise = pf::Image::create(2, 2);
    pf::Image::registerNamed("snow-theme-noise-color", noise);
    pf::Font::registerFontName("OpenSans-Bold");
    EXPECT_EQ(TBAppearance::snowThemeNoisePatternColor().pattern, noise);
    EXPECT_EQ(TPAppearance::fontOpenSansBold(14), (pf::Font{"OpenSans-Bold", 14}));
    EXPECT_EQ(console.count("image missing"), 1u);
    pf::Image::removeAllNamed();
    pf::Font::removeRegisteredFonts();
}

// Resources loaded for one test, and forgotten after it.
class Resources {
public:
    explicit Resources(const std::string& folder) { TBAppearanceSetResourceDirectory(folder); }
    // Undoes everything the folder may have registered, namely the directory, named images and
    // fonts, so that later tests start empty.
    ~Resources() {
        TBAppearanceSetResourceDirectory(std::nullopt);
        pf::Image::setResourceDirectory("");
        pf::Image::removeAllNamed();
        pf::Font::removeRegisteredFonts();
    }
};

TEST(TBAppearance, EveryThemeImageAndFontResolvesFromTheProgramsResources) {
    ConsoleCapture console;
    Resources use(std::string(VX_SOURCE_ROOT) + "/resources");
    // Loads the program's real resource folder from the source tree, and prints whatever was
    // logged if loading fails.
    ASSERT_TRUE(TBAppearanceLoadResources()) << ::testing::PrintToString(console.lines);

    struct ImageCase {
        const char* name;
        std::function<Color()> colour;
    };
    const ImageCase images[] = {
        {"snow-theme-ultrawhite", TBAppearance::snowThemeUltrawhitePatternColor},
        {"snow-theme-lightblue", TBAppearance::snowThemeLightbluePatternColor},
        {"snow-theme-noise-color", TBAppearance::snowThemeNoisePatternColor},
        {"snow-theme-black", TBAppearance::snowThemeBlackPatternColor},
    };
    // Each pattern colour must wrap an image of the same name that is not empty and has an opaque
    // first pixel.
    for (const ImageCase& c : images) {
        SCOPED_TRACE(c.name);
        Color colour = c.colour();
        ASSERT_TRUE(colour.isPattern());
        EXPECT_EQ(colour.pattern->name(), c.name);
        EXPECT_GT(colour.pattern->pixelWidth(), 0);
        EXPECT_EQ(colour.pattern->pixelAt(0, 0).alpha, 255) << "a tile covers what it fills";
    }

    struct FontCase {
        const char* name;
        std::function<std::optional<pf::Font>(double)> font;
    };
    const FontCase fonts[] = {
        {"GothamRounded-Medium", TPAppearance::fontGothamRoundedMedium},
        {"OpenSans", TPAppearance::fontOpenSansRegular},
        {"OpenSans-Semibold", TPAppearance::fontOpenSansSemibold},
        {"OpenSans-Italic", TPAppearance::fontOpenSansItalic},
        {"OpenSans-Bold", TPAppearance::fontOpenSansBold},
    };
    // Each font resolves at the requested size, and its mapped family must be installed on the
    // machine running the tests.
    for (const FontCase& c : fonts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.font(15), (pf::Font{c.name, 15}));
        const std::string family = pf::Font::familyForFontNamed(c.name);
        EXPECT_EQ(pf::fontFamilyInstalled(family), true) << family;
    }

    // The operations that ask for images on their own way.
    Rect frame{{0, 0}, {160, 120}};
    // These calls fetch images by their own route, so the missing-line counts below also cover
    // them.
    auto translucent = TBAppearance::snowBackgroundViewWithFrame(frame, true, nullptr);
    auto legacy = TBAppearance::snowBackgroundViewWithFrame(frame, false, nullptr);
    auto bordered = std::make_shared<pf::View>(frame);
    TBAppearance::applyLightBorderToView(bordered.get());
    EXPECT_TRUE(bordered->layer()->borderColor().isPattern());

    EXPECT_EQ(console.count("image missing"), 0u);
    EXPECT_EQ(console.count("font is nil"), 0u);
    EXPECT_TRUE(console.lines.empty()) << ::testing::PrintToString(console.lines);

    // The two backgrounds side by side, beside the test program, to look at.
    auto sheet = std::make_shared<pf::View>(Rect{{0, 0}, {320, 120}});
    legacy->setFrame({{160, 0}, frame.size});
    sheet->addSubview(translucent);
    sheet->addSubview(legacy);
    std::error_code ec;
    // The picture is written next to the test executable, whose path is found through the Linux
    // /proc link.
    auto here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    ASSERT_TRUE(pf::writeSnapshotPNG(*sheet, (here / "appearance-backgrounds.png").string()));
    auto shot = pf::snapshotView(*sheet);
    ASSERT_TRUE(shot);
    // x = 80 and x = 240 are the centres of the two 160-wide halves, sampled at half the 120-point
    // height.
    for (int x : {80, 240}) {
        pf::Image::Pixel p = shot->pixelAt(x, 60);
        EXPECT_GT(p.alpha, 100) << x << ": the backgrounds show their pattern";
    }
}

TEST(TBAppearance, ResourcesThatCannotBeFoundAreErrorLinesAndLeaveTheirNamesUnknown) {
    // Creates a unique scratch directory with fonts but no images. Its font map holds a family
    // with a style suffix, an uninstalled family, an empty string and an integer.
    std::string pattern = (std::filesystem::temp_directory_path() / "vx-appearance-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "fonts");
    {
        std::ofstream map(root / "fonts" / "Fonts.plist");
        map << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>OpenSans</key><string>Open Sans:semibold</string>"
               "<key>OpenSans-Italic</key><string>No Such Family Anywhere</string>"
               "<key>OpenSans-Bold</key><string></string>"
               "<key>OpenSans-Semibold</key><integer>3</integer>"
               "</dict></plist>";
    }

    ConsoleCapture console;
    {
        Resources use(root.string());
        EXPECT_FALSE(TBAppearanceLoadResources());
        // The missing images folder makes loading fail with one "Theme images folder" line, while
        // the fonts are still processed.
        EXPECT_EQ(console.count("Theme images folder"), 1u);
        struct Case {
            const char* name;
            const char* family;  // registered with the name; nullptr: unknown
            const char* line;    // the error line that names it
        };
        // A family with a style suffix is registered silently. An uninstalled family is still
        // registered but logs a line. An empty or non-string family leaves the name unregistered
        // and logs a "has no family in" line.
        for (Case c : {Case{"OpenSans", "Open Sans:semibold", nullptr},
                       Case{"OpenSans-Italic", "No Such Family Anywhere",
                            "Font OpenSans-Italic: family No Such Family Anywhere is not installed; drawn in the system's sans"},
                       Case{"OpenSans-Bold", nullptr, "Font OpenSans-Bold has no family in "},
                       Case{"OpenSans-Semibold", nullptr, "Font OpenSans-Semibold has no family in "}}) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(pf::Font::named(c.name, 12).has_value(), c.family != nullptr);
            if (c.family) EXPECT_EQ(pf::Font::familyForFontNamed(c.name), c.family);
            if (c.line) EXPECT_EQ(console.count(c.line), 1u);
        }
        EXPECT_EQ(TPAppearance::fontOpenSansBold(14), std::nullopt);
        EXPECT_EQ(console.count("font is nil"), 1u);

        // Without the map file, loading fails again and logs a "Font map" line.
        std::filesystem::remove(root / "fonts" / "Fonts.plist");
        EXPECT_FALSE(TBAppearanceLoadResources());
        EXPECT_EQ(console.count("Font map"), 1u);
    }
    // Removal uses an error code, so a failed cleanup does not throw out of the test.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// Each background is a container with three subviews, none of which take touches. The bottom one
// is handed out through the optional out-pointer. For "legacy", the middle view takes the
// container's own frame instead of origin-zero bounds.
TEST(TBAppearance, BackgroundsAreLayeredAsDrawnAndTakeNoTouches) {
    ConsoleCapture quiet;  // the theme images are not installed here
    Rect frame{{10, 20}, {300, 200}};
    struct Case {
        const char* name;
        std::function<std::shared_ptr<pf::View>(std::shared_ptr<pf::View>*)> make;
        std::vector<double> alphas;
        size_t blurAt;  // index of the blur view, or 9 for none
        bool fourthUsesFrame;
    };
    const Case cases[] = {
        {"translucent", [&](auto* o) { return TBAppearance::snowBackgroundViewWithFrame(frame, true, o); },
         {0.3, 1, 0.05}, 1, false},
        {"legacy", [&](auto* o) { return TBAppearance::snowBackgroundViewWithFrame(frame, false, o); },
         {0.4, 0.9, 0.05}, 9, true},
        {"review", [&](auto* o) { return TPAppearance::translucentBackgroundViewWithFrame(frame, o); },
         {0.85, 1, 0.05}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<pf::View> overlay;
        auto container = c.make(&overlay);
        EXPECT_EQ(container->frame(), frame);
        EXPECT_FALSE(container->isUserInteractionEnabled());
        ASSERT_EQ(container->subviews().size(), 3u);
        EXPECT_EQ(overlay, container->subviews()[0]) << "the bottom view is handed out";
        for (size_t i = 0; i < 3; ++i) {
            auto& v = container->subviews()[i];
            EXPECT_EQ(v->alpha(), c.alphas[i]) << i;
            EXPECT_FALSE(v->isUserInteractionEnabled()) << i;
            EXPECT_EQ(dynamic_cast<pf::VisualEffectView*>(v.get()) != nullptr, i == c.blurAt) << i;
            Rect expected = (i == 1 && c.fourthUsesFrame) ? frame : Rect{{0, 0}, frame.size};
            EXPECT_EQ(v->frame(), expected) << i;
        }
        // Interaction is disabled on the container, so a point inside it still hits nothing.
        EXPECT_EQ(container->hitTest({50, 50}, nullptr), nullptr);
    }
    // Without an out-reference nothing is handed out, and nothing breaks.
    EXPECT_NE(TBAppearance::snowBackgroundViewWithFrame(frame, true, nullptr), nullptr);
}

// Label colouring descends through plain views but stops at a label, so a label inside a label
// keeps its black. Image-view styling likewise does not descend into controls.
TEST(TBAppearance, StylingReachesTheRightViews) {
    auto root = std::make_shared<pf::View>();
    auto plain = std::make_shared<pf::View>();
    auto nested = std::make_shared<pf::Label>();
    auto outer = std::make_shared<pf::Label>();
    auto inLabel = std::make_shared<pf::Label>();  // a label inside a label is not reached
    auto button = pf::Button::create(pf::Button::Type::Custom);
    auto icon = std::make_shared<pf::ImageView>(pf::Image::create(2, 2));
    auto iconInButton = std::make_shared<pf::ImageView>(pf::Image::create(2, 2));
    root->addSubview(plain);
    plain->addSubview(nested);
    root->addSubview(outer);
    outer->addSubview(inLabel);
    root->addSubview(button);
    plain->addSubview(icon);
    button->addSubview(iconInButton);
    button->setImage(pf::Image::create(3, 3), pf::ControlStateNormal);

    TBAppearance::applyLabelColor(Color::redColor(), root.get());
    EXPECT_EQ(nested->textColor(), Color::redColor());
    EXPECT_EQ(outer->textColor(), Color::redColor());
    EXPECT_EQ(inLabel->textColor(), Color::blackColor());
    // Applied to a label directly, the colour changes only that label and leaves the earlier red
    // elsewhere.
    TBAppearance::applyLabelColor(Color::greenColor(), outer.get());
    EXPECT_EQ(outer->textColor(), Color::greenColor());
    EXPECT_EQ(nested->textColor(), Color::redColor());

    TBAppearance::applyButtonColor(Color::blueColor(), root.get());
    EXPECT_TRUE(button->imageForState(pf::ControlStateNormal)->isTemplate());
    EXPECT_EQ(button->tintColor(), Color::blueColor());

    TBAppearance::applyImageViewAppearanceToView(root.get());
    EXPECT_TRUE(icon->image()->isTemplate());
    EXPECT_EQ(icon->tintColor(), TBAppearance::activeTextColor());
    EXPECT_FALSE(iconInButton->image()->isTemplate()) << "controls are not descended into";

    pf::AppInfoOverride use(facts("com.corvane.Vellumix"));  // screen scale 2
    ConsoleCapture quiet;
    TBAppearance::applyLightBorderToView(plain.get());
    // At screen scale 2, a border width of 0.5 points is a single pixel.
    EXPECT_EQ(plain->layer()->borderWidth(), 0.5);
    EXPECT_EQ(plain->layer()->borderColor().alpha, 0.75);

    auto underlined = pf::Button::create(pf::Button::Type::Custom);
    underlined->setTitle("Learn more", pf::ControlStateNormal);
    TBAppearance::applyBoardingUnderlinedButtonAppearance(underlined.get());
    ASSERT_TRUE(underlined->titleLabel()->attributedText().has_value());
    const auto& runs = underlined->titleLabel()->attributedText()->runs;
    // The underline is one run that spans the whole title.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].underline);
    EXPECT_EQ(runs[0].length, std::string("Learn more").size());

    auto dark = pf::Button::create(pf::Button::Type::Custom);
    TBAppearance::applyBoardingDarkFilledButtonAppearance(dark.get());
    EXPECT_EQ(dark->backgroundColor(), TBAppearance::defaultGrayColor());
    EXPECT_EQ(dark->layer()->borderColor(), Color::clearColor());
    EXPECT_EQ(dark->layer()->borderWidth(), 1);
    EXPECT_EQ(dark->titleColorForState(pf::ControlStateNormal), Color::whiteColor());
    EXPECT_EQ(dark->layer()->cornerRadius(), 4);
}

TEST(TBAppearance, PhoneBoardingButtonLightensWhilePressed) {
    // Drains work left by earlier tests before the manual clock is installed.
    pf::mainRunLoop().runUntilIdle();
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    auto window = std::make_shared<pf::Window>(Rect{{0, 0}, {667, 375}});
    auto button = pf::Button::create(pf::Button::Type::Custom, {{100, 100}, {200, 50}});
    button->setTitle("Next", pf::ControlStateNormal);
    window->addSubview(button);
    // The pressed and released looks swap a light grey fill and light red accents for a clear fill
    // and the default red.
    TBAppearance::applyMiniBoardingButtonAppearance(button.get());
    EXPECT_EQ(button->titleColorForState(pf::ControlStateHighlighted), TBAppearance::lightRedColor());
    pf::TouchScript script(window, clock);

    auto pressed = [&] {
        EXPECT_EQ(button->backgroundColor(), Color::white(0.93, 1));
        EXPECT_EQ(button->layer()->borderColor(), TBAppearance::lightRedColor());
        EXPECT_EQ(button->tintColor(), TBAppearance::lightRedColor());
    };
    auto released = [&] {
        EXPECT_EQ(button->backgroundColor(), Color::clearColor());
        EXPECT_EQ(button->layer()->borderColor(), TBAppearance::defaultRedColor());
        EXPECT_EQ(button->tintColor(), TBAppearance::defaultRedColor());
    };
    struct Ending {
        const char* name;
        std::function<void(uint64_t)> end;
    };
    const Ending endings[] = {
        {"released inside", [&](uint64_t id) { script.up(id); }},
        {"released outside", [&](uint64_t id) {
             script.move(id, {600, 300});
             script.up(id);
         }},
        {"cancelled", [&](uint64_t id) { script.cancel(id); }},
    };
    // The point (150,125) lies inside the 200×50 button at (100,100). Each ending, whether
    // released inside, moved to (600,300) and released outside, or cancelled, must restore the
    // released look.
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        uint64_t id = script.down({150, 125});
        pressed();
        e.end(id);
        released();
    }
    pf::mainRunLoop().runUntilIdle();
}

}  // namespace
