// What a person sees of the tablet's screens in the vellumix program's window, through the X
// server, at the window sizes a person uses and full screen: the sidebar's stylus lines read
// against the panel as it shows over the desktop's picture; on the settings page a tapped switch
// and a dragged slider are drawn anew at once; the discovery screen's star and the review sheet's
// close button are glyphs, not empty boxes; the screens' pictures are written for a person
// to look at; the panel that tells how to connect fades its texts in as they go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ProgramOptions.h"
#include "WindowRound.h"

namespace app_test {
namespace {

struct Box {
    int x0, y0, x1, y1;
};

// Relative luminance of a pixel (B, G, R) from 0 to 1.
double luminance(const uint8_t* p) {
    auto linear = [](uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(p[2]) + 0.7152 * linear(p[1]) + 0.0722 * linear(p[0]);
}

// The contrast between the commonest colour of the box (the ground the text stands on) and the
// pixel that differs from it most (the text's ink where it is fullest), as a person sees it.
double inkContrast(const vxenc::Image& image, Box b) {
    std::map<uint32_t, int> counts;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            const uint8_t* p = image.at(x, y);
            ++counts[p[0] | p[1] << 8 | p[2] << 16];
        }
    if (counts.empty()) return 0;
    const uint32_t ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const uint8_t g[3] = {uint8_t(ground), uint8_t(ground >> 8), uint8_t(ground >> 16)};
    const double lg = luminance(g);
    double most = 1;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            const double l = luminance(image.at(x, y));
            most = std::max(most, (std::max(l, lg) + 0.05) / (std::min(l, lg) + 0.05));
        }
    return most;
}

bool differs(const uint8_t* a, const uint8_t* b, int by) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > by;
}

// Where a glyph drawn on a plain ground lies in the box: the pixels that differ from the box's top
// left pixel. nullopt when none does.
std::optional<Box> inkBox(const vxenc::Image& image, Box b) {
    const uint8_t* ground = image.at(b.x0, b.y0);
    std::optional<Box> ink;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            if (!differs(image.at(x, y), ground, 90)) continue;
            if (!ink) ink = Box{x, y, x + 1, y + 1};
            ink->x0 = std::min(ink->x0, x), ink->y0 = std::min(ink->y0, y);
            ink->x1 = std::max(ink->x1, x + 1), ink->y1 = std::max(ink->y1, y + 1);
        }
    return ink;
}

// A glyph and not the empty box drawn for a character the font lacks: ink at its middle (a star
// and a cross are full there, the box is hollow).
bool glyphAt(const vxenc::Image& image, Box b, std::string* why) {
    auto ink = inkBox(image, b);
    if (!ink) {
        *why = "nothing drawn";
        return false;
    }
    const int cx = (ink->x0 + ink->x1) / 2, cy = (ink->y0 + ink->y1) / 2;
    const uint8_t* ground = image.at(b.x0, b.y0);
    for (int y = cy - 1; y <= cy; ++y)
        for (int x = cx - 1; x <= cx; ++x)
            if (differs(image.at(x, y), ground, 90)) return true;
    *why = "hollow at its middle, " + std::to_string(ink->x1 - ink->x0) + "x" + std::to_string(ink->y1 - ink->y0) +
           " pixels at " + std::to_string(ink->x0) + "," + std::to_string(ink->y0);
    return false;
}

struct Case {
    const char* name;
    int screenWidth, screenHeight;
    std::string size;
    bool fullScreen;
    int width, height;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WindowLook : public ::testing::TestWithParam<Case> {
protected:
    std::string picture(const std::string& what) const {
        return std::string(VX_TEST_OUTPUT_DIR) + "/window-look-" + what + "-" + GetParam().name + ".png";
    }
};

TEST_P(WindowLook, SidebarSettingsDiscoveryAndReviewSheet) {
    const Case& c = GetParam();
    START_X(x, c.screenWidth, c.screenHeight);
    std::vector<std::string> options;
    if (c.fullScreen) options.push_back("--fullscreen");
    // The drawer's web pages reach for the web through a proxy on loopback that is not there.
    WindowRound round(x, c.size, options, {"ALL_PROXY=http://127.0.0.1:9", "all_proxy=http://127.0.0.1:9"});
    round.connect({"--still", "--preferences"});
    if (HasFatalFailure()) return;
    const int W = c.width, H = c.height;
    ASSERT_TRUE(round.desktop->waitForLine(
        "the tablet's screen: " + std::to_string(W) + "x" + std::to_string(H) + " pixels", 15))
        << round.desktop->out();
    const std::string& id = *round.window;
    auto click = [&](int px, int py) {
        return vxx::runTool({"xdotool", "mousemove", "--window", id, std::to_string(px), std::to_string(py), "click",
                             "1"},
                            x.display())
            .has_value();
    };
    auto shot = [&]() -> std::optional<vxenc::Image> {
        auto image = vxx::screenshotWindow(x.display(), id);
        if (image && (image->width != W || image->height != H)) return std::nullopt;
        return image;
    };
    // The window once `ready` holds for it and it stands still (two pictures alike in a row), in
    // `still` when given (the discovery screen's radio signal never stands still).
    auto settled = [&](const std::function<bool(const vxenc::Image&)>& ready, const std::string& name,
                       std::optional<Box> still = std::nullopt) {
        auto alike = [&](const vxenc::Image& a, const vxenc::Image& b) {
            if (!still) return a.pixels == b.pixels;
            for (int y = still->y0; y < still->y1; ++y)
                if (!std::equal(a.at(still->x0, y), a.at(still->x1, y), b.at(still->x0, y))) return false;
            return true;
        };
        std::optional<vxenc::Image> last, now;
        for (int attempt = 0; attempt < 60; ++attempt) {
            now = shot();
            if (now && ready(*now) && last && alike(*last, *now)) break;
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        if (now) vxsim::writePNG(*now, picture(name));
        return now;
    };

    // ---- The sidebar, over the desktop's picture: its stylus lines read at 3:1 or more.
    round.desktop->signal(SIGHUP);
    ASSERT_TRUE(round.desktop->waitForLine("the tablet's sidebar shows", 10)) << round.desktop->out();
    // Its drawer button carries the red badge, at the bottom of the sidebar.
    std::optional<Box> badge;
    auto sidebar = settled(
        [&](const vxenc::Image& image) {
            badge = std::nullopt;
            for (int y = H / 2; y < H; ++y)
                for (int px = 0; px < 112; ++px) {
                    const uint8_t* p = image.at(px, y);
                    if (p[2] > 200 && p[1] < 60 && p[0] < 60) {
                        if (!badge) badge = Box{px, y, px + 1, y + 1};
                        badge->x0 = std::min(badge->x0, px), badge->x1 = std::max(badge->x1, px + 1);
                        badge->y1 = std::max(badge->y1, y + 1);
                    }
                }
            return badge.has_value();
        },
        "sidebar");
    ASSERT_TRUE(sidebar && badge) << "no sidebar with its drawer button";
    // The two stylus lines, "No stylus" and "Turn on to choose one", below the drawing switch;
    // the sidebar's rows close up on a lower window.
    const int linesTop = H < 768 ? 133 : 140;
    EXPECT_GE(inkContrast(*sidebar, {8, linesTop, 104, linesTop + 32}), 3.0) << "the stylus lines read too faintly";

    // ---- The settings page: a tapped switch and a dragged slider are drawn anew at once.
    ASSERT_TRUE(click((badge->x0 + badge->x1) / 2 - 19, badge->y1 + 6));
    const int dx = (W - 860) / 2, dy = (H - 600) / 2;  // the drawer, in the middle
    auto isBlue = [](const uint8_t* p) { return p[0] > 180 && p[2] < 80; };
    auto isGreen = [](const uint8_t* p) { return p[1] > 170 && p[2] < 130 && p[0] < 150; };
    auto count = [](const vxenc::Image& image, Box b, const std::function<bool(const uint8_t*)>& is) {
        int n = 0;
        for (int y = b.y0; y < b.y1; ++y)
            for (int px = b.x0; px < b.x1; ++px) n += is(image.at(px, y));
        return n;
    };
    // The drawer opens on another page the first time: its settings row, at the top left.
    static const uint8_t white[3] = {255, 255, 255};
    auto drawer = settled([&](const vxenc::Image& image) { return !differs(image.at(dx + 430, dy + 500), white, 30); },
                          "drawer");
    ASSERT_TRUE(drawer) << "no drawer";
    ASSERT_TRUE(click(dx + 83, dy + 111));
    const Box hideCursor{dx + 745, dy + 340, dx + 805, dy + 372};
    const Box fadeTrack{dx + 520, dy + 262, dx + 620, dy + 268};
    const Box fadeLabel{dx + 740, dy + 255, dx + 815, dy + 277};
    // The stroke-line switch is on (green), the cursor switch off.
    auto settings = settled([&](const vxenc::Image& image) {
        return count(image, {dx + 745, dy + 190, dx + 805, dy + 222}, isGreen) > 100 && count(image, hideCursor, isGreen) == 0;
    },
                            "settings");
    ASSERT_TRUE(settings && count(*settings, hideCursor, isGreen) == 0) << "no settings page";
    EXPECT_LT(count(*settings, fadeTrack, isBlue), 40) << "the fade slider starts near its low end";

    ASSERT_TRUE(click(dx + 857 - 82, dy + 439 - 84));
    ASSERT_TRUE(vxx::runTool({"xdotool", "mousemove", "--window", id, std::to_string(dx + 507), std::to_string(dy + 265),
                              "mousedown", "1"},
                             x.display()));
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE(vxx::runTool({"xdotool", "mousemove", "--window", id, std::to_string(dx + 507 + 16 * i),
                                  std::to_string(dy + 265)},
                                 x.display()));
    ASSERT_TRUE(vxx::runTool({"xdotool", "mouseup", "1"}, x.display()));
    auto changed = settled(
        [&](const vxenc::Image& image) {
            return count(image, hideCursor, isGreen) > 100 && count(image, fadeTrack, isBlue) > 150;
        },
        "settings-changed");
    ASSERT_TRUE(changed);
    EXPECT_GT(count(*changed, hideCursor, isGreen), 100) << "the tapped switch keeps its old picture";
    EXPECT_GT(count(*changed, fadeTrack, isBlue), 150) << "the dragged slider keeps its old picture";
    int labelChanged = 0;
    for (int y = fadeLabel.y0; y < fadeLabel.y1; ++y)
        for (int px = fadeLabel.x0; px < fadeLabel.x1; ++px)
            labelChanged += differs(changed->at(px, y), settings->at(px, y), 90);
    EXPECT_GT(labelChanged, 10) << "the fade time's text keeps its old picture";
    // Back, at the drawer's top left.
    ASSERT_TRUE(click(dx + 66, dy + 26));

    // ---- The discovery screen, once the desktop has gone: its star, at the bottom right.
    round.desktop->signal(SIGTERM);
    EXPECT_EQ(round.desktop->waitForExit(15), 0);
    const Box starArea{W - 90, H - 80, W, H};
    auto red = [](const uint8_t* p) { return p[2] > 200 && p[1] < 40; };
    // (The radio signal about the icon in the middle moves all the time.)
    const Box lowerThird{0, H * 2 / 3, W, H};
    auto discovery = settled(
        [&](const vxenc::Image& image) { return red(image.at(W / 2, H / 8)) && inkBox(image, starArea); }, "discovery",
        lowerThird);
    ASSERT_TRUE(discovery) << "no discovery screen";
    std::string why;
    EXPECT_TRUE(glyphAt(*discovery, starArea, &why)) << "the star: " << why;

    // The star shows the review sheet; its close button at its top right.
    const auto star = inkBox(*discovery, starArea);
    ASSERT_TRUE(star);
    ASSERT_TRUE(click((star->x0 + star->x1) / 2, (star->y0 + star->y1) / 2));
    // The sheet: the dark panel in the middle.
    auto isSheet = [](const uint8_t* p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; };
    auto review = settled([&](const vxenc::Image& image) { return isSheet(image.at(W / 2, H / 2)); }, "review",
                          Box{W / 4, H / 4, W * 3 / 4, H * 3 / 4});
    ASSERT_TRUE(review && isSheet(review->at(W / 2, H / 2))) << "no review sheet";
    int right = W / 2, top = H / 2;
    while (right + 1 < W && isSheet(review->at(right + 1, H / 2))) ++right;
    while (top > 0 && isSheet(review->at(right - 8, top - 1))) --top;
    const Box closeArea{right - 50, top + 4, right - 4, top + 44};
    EXPECT_TRUE(glyphAt(*review, closeArea, &why)) << "the close button: " << why;
    const auto cross = inkBox(*review, closeArea);
    ASSERT_TRUE(cross);
    ASSERT_TRUE(click((cross->x0 + cross->x1) / 2, (cross->y0 + cross->y1) / 2));

    // "How to Connect", below the title: the panel with the two ways comes in, its texts fading in
    // one after another over seconds. The window draws the fades as they go: its title, white at
    // the end, shows grey on the way (the grey pixels at the top of the right half, the red of
    // the screen and the panel's dark grey aside).
    auto onScreen = settled([&](const vxenc::Image& image) { return !isSheet(image.at(W / 2, H / 2)); }, "discovery-again",
                            lowerThird);
    ASSERT_TRUE(onScreen);
    auto titleLevel = [&](const vxenc::Image& image) {
        int most = 0;
        for (int y = 30; y < std::min(H, 110); ++y)
            for (int px = W / 2; px < W - 20; ++px) {
                const uint8_t* p = image.at(px, y);
                if (std::abs(p[0] - p[1]) < 16 && std::abs(p[1] - p[2]) < 16) most = std::max(most, int(p[1]));
            }
        return most;
    };
    ASSERT_TRUE(click(W / 2, H / 2 + 141));
    std::vector<int> levels;
    for (int attempt = 0; attempt < 150 && (levels.empty() || levels.back() < 250); ++attempt)
        if (auto image = shot()) levels.push_back(titleLevel(*image));
    ASSERT_FALSE(levels.empty());
    EXPECT_GE(levels.back(), 250) << "the panel's title is not shown";
    EXPECT_TRUE(std::any_of(levels.begin(), levels.end(), [](int l) { return l > 70 && l < 225; }))
        << "the title came in without fading";
    settled([&](const vxenc::Image& image) { return titleLevel(image) >= 250; }, "how-to-connect",
            Box{W / 2, 0, W, H});

    round.tablet->signal(SIGTERM);
    EXPECT_EQ(round.tablet->waitForExit(20), vx::kExitOK) << round.tablet->err();
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowLook,
                         ::testing::Values(Case{"1024x768", 1280, 1024, "1024x768", false, 1024, 768},
                                           Case{"1280x720", 1600, 900, "1280x720", false, 1280, 720},
                                           Case{"1920x1080", 1920, 1080, "1024x768", true, 1920, 1080}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace app_test
