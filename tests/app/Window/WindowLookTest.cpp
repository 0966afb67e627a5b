// What a person sees of the tablet's screens in the vellumix program's window, through the X
// server, at the window sizes a person uses and full screen, in the tablet and the phone edition:
// the sidebar's stylus lines read against the panel as it shows over the desktop's picture; on the
// settings page a tapped switch and a dragged slider are drawn anew at once; the discovery screen's
// star and the review sheet's close button are glyphs, not empty boxes; the panel that tells how to
// connect comes in and shows its title; move and zoom shows the desktop's picture (dimmed on the
// tablet, in the selection frame on the phone) and again after each change of the part shown; the
// phone's modifier keys' titles read. Each screen's picture is written for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProgramOptions.h"
#include "WindowSizes.h"

namespace app_test {
namespace {

struct LookBox {
    int x0, y0, x1, y1;
};

// Mean of |shown - k * frame| over B, G and R of the pixels in the box.
double meanDifference(const vxenc::Image& shown, const vxenc::Image& frame, double k, LookBox b) {
    double sum = 0;
    size_t count = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
            for (int c = 0; c < 3; ++c, ++count) sum += std::abs(double(shown.at(x, y)[c]) - k * frame.at(x, y)[c]);
    return count ? sum / double(count) : 1e9;
}

// The largest of B, G and R over the box.
int brightest(const vxenc::Image& shown, LookBox b) {
    int most = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) most = std::max({most, int(shown.at(x, y)[0]), int(shown.at(x, y)[1]),
                                                             int(shown.at(x, y)[2])});
    return most;
}

// Relative luminance of a pixel (B, G, R) from 0 to 1.
double lookLuminance(const uint8_t* p) {
    auto linear = [](uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(p[2]) + 0.7152 * linear(p[1]) + 0.0722 * linear(p[0]);
}

// The contrast between the commonest colour of the box (the ground the text stands on) and the
// pixel that differs from it most (the text's ink where it is fullest), as a person sees it.
double inkContrast(const vxenc::Image& image, LookBox b) {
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
    const double lg = lookLuminance(g);
    double most = 1;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            const double l = lookLuminance(image.at(x, y));
            most = std::max(most, (std::max(l, lg) + 0.05) / (std::min(l, lg) + 0.05));
        }
    return most;
}

bool differs(const uint8_t* a, const uint8_t* b, int by) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > by;
}

// Where a glyph drawn on a plain ground lies in the box: the pixels that differ from the box's top
// left pixel. nullopt when none does.
std::optional<LookBox> inkBox(const vxenc::Image& image, LookBox b) {
    const uint8_t* ground = image.at(b.x0, b.y0);
    std::optional<LookBox> ink;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            if (!differs(image.at(x, y), ground, 90)) continue;
            if (!ink) ink = LookBox{x, y, x + 1, y + 1};
            ink->x0 = std::min(ink->x0, x), ink->y0 = std::min(ink->y0, y);
            ink->x1 = std::max(ink->x1, x + 1), ink->y1 = std::max(ink->y1, y + 1);
        }
    return ink;
}

// A glyph and not the empty box drawn for a character the font lacks: ink at its middle (a star
// and a cross are full there, the box is hollow).
bool glyphAt(const vxenc::Image& image, LookBox b, std::string* why) {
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

// A straight drag's path: `steps` moves of (dx, dy) pixels from the point.
std::vector<PixelPoint> straight(PixelPoint from, double dx, double dy, int steps) {
    std::vector<PixelPoint> path;
    for (int i = 0; i <= steps; ++i) path.push_back({from.x + dx * i, from.y + dy * i});
    return path;
}

class WindowLook : public ::testing::TestWithParam<Case> {
protected:
    // The tablet in its window as the case says, with `options` of the test's own, and the desktop
    // connected to it, told the window's size.
    void open(const vxx::XvfbServer& x, std::vector<std::string> options, const std::vector<std::string>& desktopOptions,
              const std::vector<std::string>& environment = {}) {
        const Case& c = GetParam();
        if (c.fullScreen) options.push_back("--fullscreen");
        round = std::make_unique<WindowRound>(x, c.size, options, environment);
        round->connect(desktopOptions);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(round->desktop->waitForLine(
            "the tablet's screen: " + std::to_string(c.width) + "x" + std::to_string(c.height) + " pixels", 60))
            << round->desktop->out();
    }
    std::unique_ptr<WindowRound> round;

    std::string picture(const std::string& what) const {
        return std::string(VX_TEST_OUTPUT_DIR) + "/window-look-" + what + "-" + GetParam().name + ".png";
    }
};

TEST_P(WindowLook, SidebarSettingsDiscoveryAndReviewSheet) {
    const Case& c = GetParam();
    START_X(x, c.screenWidth, c.screenHeight);
    // The drawer's web pages reach for the web: a port of loopback that refuses (ChildProcess).
    open(x, {}, {"--still", "--preferences"});
    if (HasFatalFailure()) return;
    WindowRound& round = *this->round;
    const int W = c.width, H = c.height;
    const std::string& id = *round.window;
    auto click = [&](int px, int py) { return round.clickAt(px, py); };
    auto shot = [&]() -> std::optional<vxenc::Image> {
        auto image = vxx::screenshotWindow(x.display(), id);
        if (image && (image->width != W || image->height != H)) return std::nullopt;
        return image;
    };
    // The window once `ready` holds for it and it stands still (two pictures alike in a row), in
    // `still` when given (the discovery screen's radio signal never stands still).
    auto settled = [&](const std::function<bool(const vxenc::Image&)>& ready, const std::string& name,
                       std::optional<LookBox> still = std::nullopt, double seconds = 60) {
        auto alike = [&](const vxenc::Image& a, const vxenc::Image& b) {
            if (!still) return a.pixels == b.pixels;
            for (int y = still->y0; y < still->y1; ++y)
                if (!std::equal(a.at(still->x0, y), a.at(still->x1, y), b.at(still->x0, y))) return false;
            return true;
        };
        std::optional<vxenc::Image> last, now;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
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
    ASSERT_TRUE(round.desktop->waitForLine("the tablet's sidebar shows", 60)) << round.desktop->out();
    // Its drawer button carries the red badge, at the bottom of the sidebar.
    std::optional<LookBox> badge;
    auto sidebar = settled(
        [&](const vxenc::Image& image) {
            badge = std::nullopt;
            for (int y = H / 2; y < H; ++y)
                for (int px = 0; px < 112; ++px) {
                    const uint8_t* p = image.at(px, y);
                    if (p[2] > 200 && p[1] < 60 && p[0] < 60) {
                        if (!badge) badge = LookBox{px, y, px + 1, y + 1};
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
    auto count = [](const vxenc::Image& image, LookBox b, const std::function<bool(const uint8_t*)>& is) {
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
    const LookBox hideCursor{dx + 745, dy + 340, dx + 805, dy + 372};
    const LookBox fadeTrack{dx + 520, dy + 262, dx + 620, dy + 268};
    const LookBox fadeLabel{dx + 740, dy + 255, dx + 815, dy + 277};
    // The stroke-line switch is on (green), the cursor switch off. A press on the settings row that
    // the drawer let pass while it still came in is made again (the row pressed on its own page
    // keeps it).
    auto settingsShown = [&](const vxenc::Image& image) {
        return count(image, {dx + 745, dy + 190, dx + 805, dy + 222}, isGreen) > 100 && count(image, hideCursor, isGreen) == 0;
    };
    std::optional<vxenc::Image> settings;
    for (int press = 0; press < 4 && !(settings && settingsShown(*settings)); ++press) {
        ASSERT_TRUE(click(dx + 83, dy + 111));
        settings = settled(settingsShown, "settings", std::nullopt, 10);
    }
    ASSERT_TRUE(settings && settingsShown(*settings)) << "no settings page";
    EXPECT_LT(count(*settings, fadeTrack, isBlue), 40) << "the fade slider starts near its low end";

    ASSERT_TRUE(click(dx + 857 - 82, dy + 439 - 84));
    ASSERT_TRUE(round.drag(straight({dx + 507.0, dy + 265.0}, 16, 0, 8)));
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
    EXPECT_EQ(round.desktop->waitForExit(60), 0);
    const LookBox starArea{W - 90, H - 80, W, H};
    auto red = [](const uint8_t* p) { return p[2] > 200 && p[1] < 40; };
    // (The radio signal about the icon above the middle moves all the time; what lies below it
    // stands still once the screen has come in.)
    const LookBox belowTheIcon{0, H / 2 + 20, W, H};
    auto discovery = settled(
        [&](const vxenc::Image& image) { return red(image.at(W / 2, H / 8)) && inkBox(image, starArea); }, "discovery",
        belowTheIcon);
    ASSERT_TRUE(discovery) << "no discovery screen";
    std::string why;
    EXPECT_TRUE(glyphAt(*discovery, starArea, &why)) << "the star: " << why;

    // The star shows the review sheet; its close button at its top right.
    const auto star = inkBox(*discovery, starArea);
    ASSERT_TRUE(star);
    // The sheet: the dark panel in the middle. A press the screen let pass while it still came in
    // is made again, but only while the program shows no sheet: a second press while a sheet
    // comes in would land beside it and send it away.
    auto isSheet = [](const uint8_t* p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; };
    auto sheetShown = [&] {
        const auto button = findView(round.views(), "", "Love it");
        return button && button->x >= 0 && button->y >= 0 && button->x + button->width <= W &&
               button->y + button->height <= H;
    };
    bool sheetUp = false;
    for (int press = 0; press < 6 && !sheetUp; ++press) {
        ASSERT_TRUE(click((star->x0 + star->x1) / 2, (star->y0 + star->y1) / 2));
        for (int attempt = 0; attempt < 25 && !sheetUp; ++attempt) {
            sheetUp = sheetShown();
            if (!sheetUp) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ASSERT_TRUE(sheetUp) << "no review sheet";
    auto review = settled([&](const vxenc::Image& image) { return isSheet(image.at(W / 2, H / 2)); }, "review",
                          LookBox{W / 4, H / 4, W * 3 / 4, H * 3 / 4});
    ASSERT_TRUE(review && isSheet(review->at(W / 2, H / 2))) << "no review sheet";
    int right = W / 2, top = H / 2;
    while (right + 1 < W && isSheet(review->at(right + 1, H / 2))) ++right;
    while (top > 0 && isSheet(review->at(right - 8, top - 1))) --top;
    const LookBox closeArea{right - 50, top + 4, right - 4, top + 44};
    EXPECT_TRUE(glyphAt(*review, closeArea, &why)) << "the close button: " << why;
    const auto cross = inkBox(*review, closeArea);
    ASSERT_TRUE(cross);
    ASSERT_TRUE(click((cross->x0 + cross->x1) / 2, (cross->y0 + cross->y1) / 2));

    // "How to Connect", below the title: the panel with the two ways comes in, its texts fading in
    // one after another over seconds, and its title ends white. A picture of its title on the way
    // (grey: the red of the screen and the panel's dark grey aside) is kept when one was caught;
    // how many are caught depends on how fast pictures are taken, so none is required.
    auto onScreen = settled([&](const vxenc::Image& image) { return !isSheet(image.at(W / 2, H / 2)); }, "discovery-again",
                            belowTheIcon);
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
    int level = 0;
    for (int press = 0; press < 3 && level < 250; ++press) {
        ASSERT_TRUE(click(W / 2, H / 2 + 141));
        // The texts fade in over seconds: pictures for up to 15 s after each press, however fast
        // they come.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (level < 250 && std::chrono::steady_clock::now() < until) {
            auto image = shot();
            if (image) {
                level = titleLevel(*image);
                if (level > 70 && level < 225) vxsim::writePNG(*image, picture("how-to-connect-fading"));
            }
            if (level < 250) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_GE(level, 250) << "the panel's title is not shown";
    settled([&](const vxenc::Image& image) { return titleLevel(image) >= 250; }, "how-to-connect",
            LookBox{W / 2, 0, W, H});

    round.tablet->signal(SIGTERM);
    EXPECT_EQ(round.tablet->waitForExit(60), vx::kExitOK) << round.tablet->err();
}

// How many changes of the shown part the desktop has heard (its stats, written at each frame the
// round takes).
int selectionsHeard(WindowRound& round) {
    round.shotAndFrame();
    return std::stoi("0" + keyValue(readAll(round.dir.path() + "/desktop-stats.txt"), "selections"));
}

// The desktop's count of changes once an action's have all come: unchanged for a second (or after
// half a minute). Where the machine is busy a drag's or the wheel's events may come apart and end
// the move more than once, so an action adds one change or more.
int settledSelections(WindowRound& round) {
    int heard = selectionsHeard(round);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (auto quiet = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - quiet < std::chrono::seconds(1) && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = selectionsHeard(round);
        if (now != heard) quiet = std::chrono::steady_clock::now();
        heard = now;
    }
    return heard;
}

// The desktop's count once it has passed `before` (or after a hundred looks).
int selectionsPast(WindowRound& round, int before) {
    int heard = before;
    for (int attempt = 0; attempt < 100 && heard <= before; ++attempt) heard = selectionsHeard(round);
    return heard;
}

// Mean of |shown - (k * frame + c)| over B, G and R of the pixels in the box: how far the window is
// from the desktop's frame dimmed to k over a backdrop of level c.
double dimmedDifference(const vxenc::Image& shown, const vxenc::Image& frame, double k, double c, LookBox b) {
    double sum = 0;
    size_t count = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
            for (int i = 0; i < 3; ++i, ++count)
                sum += std::abs(double(shown.at(x, y)[i]) - (k * frame.at(x, y)[i] + c));
    return count ? sum / double(count) : 0;
}

// Turning move and zoom on with the sidebar's switch shows the desktop's picture dimmed over the
// checkerboard in the window; a drag, the wheel, 100% and Fit change the desktop's selection, after
// each the dimmed picture is the desktop's again, and back in draw mode the picture is the
// desktop's, the desktop having sent it whole after each change.
TEST_P(WindowLook, MoveModeShowsTheDimmedPictureAndTheDesktopsPictureAfterEachChange) {
    const Case& c = GetParam();
    START_X(x, c.screenWidth, c.screenHeight);
    open(x, {}, {"--preferences"});
    if (HasFatalFailure()) return;
    WindowRound& round = *this->round;
    const int W = c.width, H = c.height;
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLine("stands still", 60));
    vxsim::PictureMatch shown = round.compareWithDesktop("window-look-draw-mode-" + std::string(c.name) + ".png", false);
    ASSERT_TRUE(shown.matches(30, 0.9)) << shown.description();
    round.desktop->signal(SIGHUP);
    ASSERT_TRUE(round.desktop->waitForLine("the tablet's sidebar shows", 60)) << round.desktop->out();
    // The sidebar's mode switch, found where the program says its lower label lies.
    std::optional<ViewLine> modeSwitch;
    for (int attempt = 0; attempt < 50 && !modeSwitch; ++attempt) {
        modeSwitch = findView(round.views(), "Label", "Move & Zoom");
        if (modeSwitch && (modeSwitch->x < 0 || modeSwitch->x + modeSwitch->width > 112)) modeSwitch.reset();
        if (!modeSwitch) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(modeSwitch) << "no sidebar with its mode switch";
    ASSERT_TRUE(round.click(*modeSwitch));

    // The middle of the window: the desktop's picture at 0.66 over the light checkerboard.
    const LookBox middle{W * 3 / 10, H * 26 / 100, W * 88 / 100, H * 78 / 100};
    auto showsDimmed = [&](const std::string& name, const std::string& why) {
        double dimmed = 1e9;
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto pair = round.shotAndFrame();
            if (!pair) continue;
            dimmed = dimmedDifference(pair->first, pair->second, 0.66, 0.34 * 215, middle);
            if (dimmed < 16 || attempt == 49) {
                vxsim::writePNG(pair->first, picture(name));
                if (dimmed < 16) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_LT(dimmed, 16) << "not the dimmed desktop picture " << why;
    };
    showsDimmed("move-mode", "in move mode");
    // A drag on the picture moves the desktop's selection; the desktop hears the move end.
    const int cx = W / 2, cy = H / 2;
    int before = settledSelections(round);
    ASSERT_TRUE(round.drag(straight({double(cx), double(cy)}, 10, 5, 10)));
    EXPECT_GT(selectionsPast(round, before), before) << "the desktop did not hear the move end";
    showsDimmed("move-mode-moved", "after a move");
    // The wheel alone pans as two fingers moving together do: the desktop hears that move end too.
    before = settledSelections(round);
    ASSERT_TRUE(vxx::runTool({"xdotool", "mousemove", "--window", *round.window, std::to_string(cx), std::to_string(cy),
                              "click", "--repeat", "3", "4"},
                             x.display()));
    EXPECT_GT(selectionsPast(round, before), before) << "the desktop did not hear the wheel's move";
    showsDimmed("move-mode-wheel", "after the wheel");

    // The zoom bar's 100% and Fit, at the top middle: the desktop hears each, and the dimmed
    // picture comes back after each, not the frozen canvas's black.
    const auto views = round.views();
    for (const char* zoom : {"100%", "Fit"}) {
        const auto button = findView(views, "", zoom);
        ASSERT_TRUE(button) << zoom;
        before = settledSelections(round);
        ASSERT_TRUE(round.click(*button));
        EXPECT_GT(selectionsPast(round, before), before) << "the desktop did not hear " << zoom;
        showsDimmed(std::string("move-mode-") + (zoom[0] == 'F' ? "fit" : "100"), std::string("after ") + zoom);
    }

    // Back in draw mode, without the sidebar: the desktop's picture, not black. The sidebar is
    // hidden only once the program has left move and zoom (its zoom bar gone): the desktop's word
    // could otherwise reach the program before the click and take the switch from under it.
    ASSERT_TRUE(round.click(*modeSwitch));
    bool zoomBarGone = false;
    for (int attempt = 0; attempt < 150 && !zoomBarGone; ++attempt) {
        const auto bar = findView(round.views(), "", "100%");
        zoomBarGone = !bar || bar->y + bar->height <= 0 || bar->y >= H;
        if (!zoomBarGone) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(zoomBarGone) << "move and zoom stays on after its switch was clicked";
    round.desktop->signal(SIGHUP);
    ASSERT_TRUE(round.desktop->waitForLine("the tablet's sidebar is hidden", 60)) << round.desktop->out();
    shown = round.compareWithDesktop("window-look-after-move-" + std::string(c.name) + ".png", false);
    EXPECT_TRUE(shown.matches(30, 0.9)) << shown.description();

    round.endBoth();
}

// The veil around the selection frame lets this much of the picture through (the factory default).
constexpr double kVeilShows = 1 - 0.7;

// The phone edition's move and zoom: the menu's selection button shows the desktop's picture inside
// the selection frame and the veil's dimmed picture around it (no checkerboard, no full-sized tiles
// beside the frame while the desktop changes); after a drag of the picture, the wheel with and
// without ctrl, a drag with the middle button and the 100% button the picture inside the frame is the desktop's again, not the black of the frozen canvas;
// back in draw mode the window is the desktop's frame; and the modifier keys' titles read.
TEST_P(WindowLook, PhoneMoveAndZoomShowsThePictureInTheFrameAndTheDesktopsPictureAfterEachChange) {
    const Case& c = GetParam();
    auto phonePicture = [this](const std::string& what) { return picture("phone-" + what); };
    START_X(x, c.screenWidth, c.screenHeight);
    open(x, {"--edition", "mini"}, {});
    if (HasFatalFailure()) return;
    WindowRound& round = *this->round;
    const int W = c.width, H = c.height;
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLine("stands still", 60));
    // In draw mode the window is the desktop's frame, the menu at the top right left out.
    auto showsDesktop = [&](const std::string& name) {
        vxsim::PictureMatch match;
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto pair = round.shotAndFrame();
            if (!pair) continue;
            vxenc::Image compared = pair->first;
            for (int y = 0; y < std::min(H, 64); ++y)
                for (int px = std::max(0, W - 170); px < W; ++px) std::copy_n(pair->second.at(px, y), 4, compared.at(px, y));
            match = vxsim::comparePictures(compared, pair->second);
            const bool agree = match.matches(30, 0.9);
            if (agree || attempt == 49) vxsim::writePNG(pair->first, phonePicture(name));
            if (agree) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return match;
    };
    vxsim::PictureMatch shown = showsDesktop("draw");
    ASSERT_TRUE(shown.matches(30, 0.9)) << shown.description();
    auto click = [&](int px, int py) { return round.clickAt(px, py); };
    // How many changes of the shown part the desktop has heard of (entering, moves, 100%, leaving).

    // The selection frame: 0.66 of the window each way about its middle, rounded up; the veil's
    // bands left and right of it, clear of its border.
    const double k = 0.66;
    const int sx = int(std::ceil((W - W * k) / 2)), sy = int(std::ceil((H - H * k) / 2));
    const int sw = int(std::ceil(W * k)), sh = int(std::ceil(H * k));
    const LookBox inside{sx + 3, sy + 3, sx + sw - 3, sy + sh - 3};
    const std::vector<LookBox> veil{{0, sy + 3, sx - 3, sy + sh - 3}, {sx + sw + 3, sy + 3, W, sy + sh - 3}};
    // Whether the window shows the desktop's frame inside the selection and the frame dimmed by
    // the veil beside it, once the desktop sends its picture shrunk into the selection (beside it
    // its frame is its dark surround alone: a busy desktop may still be sending a full-sized frame
    // it began before it heard of the change); the picture is written when `name` is given.
    constexpr int kSurroundAtMost = 60;  // the desktop's dark surround, brightest channel
    auto showsFramed = [&](const std::string& name, const std::string& why) {
        double in = 1e9, out = 1e9;
        int desktopBeside = 255;
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto pair = round.shotAndFrame();
            if (!pair) continue;
            in = meanDifference(pair->first, pair->second, 1, inside);
            out = 0;
            desktopBeside = 0;
            for (const LookBox& b : veil) {
                out = std::max(out, meanDifference(pair->first, pair->second, kVeilShows, b));
                desktopBeside = std::max(desktopBeside, brightest(pair->second, b));
            }
            const bool good = desktopBeside < kSurroundAtMost && in < 6 && out < 6;
            if ((good || attempt == 49) && !name.empty()) vxsim::writePNG(pair->first, phonePicture(name));
            if (good) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << why << ": inside the frame the window is " << in << " from the desktop's frame, beside it "
                      << out << " from the frame under the veil; the desktop's frame beside the selection is "
                      << (desktopBeside < kSurroundAtMost ? "its surround" : "its picture (it never shrank it)");
    };

    // The menu's selection button, at the top right: move and zoom.
    ASSERT_TRUE(click(W - 78, 24));
    showsFramed("move-and-zoom", "move and zoom");
    EXPECT_GE(selectionsPast(round, 0), 1) << "the desktop did not hear move and zoom";

    // While the desktop's picture changes, what changes shows inside the frame, never full sized
    // beside it: there the veil darkens the desktop's dark surround alone.
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLine("the picture moves again", 60));
    // The picture written is the shot with the lightest band (the last of the lightest).
    int lightest = 0;
    for (int shot = 0; shot < 8; ++shot) {
        auto pair = round.shotAndFrame();
        if (!pair) continue;
        int light = 0;
        for (const LookBox& b : veil) light = std::max(light, brightest(pair->first, b));
        if (light >= lightest) vxsim::writePNG(pair->first, phonePicture("move-and-zoom-moving"));
        lightest = std::max(lightest, light);
    }
    EXPECT_LT(lightest, 40) << "the picture drew beside the selection frame; the desktop heard records of types "
                            << keyValue(readAll(round.dir.path() + "/desktop-stats.txt"), "record_types");
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLineCount("stands still", 2, 60));

    // A drag of the picture: the desktop hears the move end, and the picture in the frame is its
    // own again, not the frozen canvas's black.
    const int cx = sx + sw / 2, cy = sy + sh / 2;
    int before = settledSelections(round);
    ASSERT_TRUE(round.drag(straight({double(cx), double(cy)}, 10, 5, 10)));
    EXPECT_GT(selectionsPast(round, before), before) << "the desktop did not hear the move end";
    showsFramed("move-and-zoom-moved", "after a move");

    // The mouse's wheel with ctrl pinches the picture about the pointer as two fingers do: the
    // desktop hears the change end.
    before = settledSelections(round);
    ASSERT_TRUE(vxx::runTool({"xdotool", "mousemove", "--window", *round.window, std::to_string(cx), std::to_string(cy),
                              "keydown", "ctrl", "click", "--repeat", "3", "4", "keyup", "ctrl"},
                             x.display()));
    EXPECT_GT(selectionsPast(round, before), before) << "the desktop did not hear the wheel's zoom";
    showsFramed("move-and-zoom-ctrl-wheel", "after the wheel with ctrl");

    // The wheel alone and a drag with the middle button pan the picture as two fingers moving
    // together do: the desktop hears each move end.
    before = settledSelections(round);
    ASSERT_TRUE(vxx::runTool({"xdotool", "mousemove", "--window", *round.window, std::to_string(cx), std::to_string(cy),
                              "click", "--repeat", "3", "5"},
                             x.display()));
    EXPECT_GT(selectionsPast(round, before), before) << "the desktop did not hear the wheel's move";
    showsFramed("move-and-zoom-wheel", "after the wheel");
    std::vector<std::string> middleDrag{"xdotool", "mousemove", "--window", *round.window, std::to_string(cx),
                                        std::to_string(cy), "mousedown", "2"};
    for (int step = 1; step <= 8; ++step)
        for (const std::string& word : {std::string("mousemove"), std::string("--window"), *round.window,
                                        std::to_string(cx - 10 * step), std::to_string(cy - 5 * step)})
            middleDrag.push_back(word);
    middleDrag.insert(middleDrag.end(), {"mouseup", "2"});
    before = settledSelections(round);
    ASSERT_TRUE(vxx::runTool(middleDrag, x.display()));
    EXPECT_GT(selectionsPast(round, before), before) << "the desktop did not hear the middle button's move";
    showsFramed("move-and-zoom-middle-drag", "after a drag with the middle button");

    // 100%, at the top right: the same.
    before = settledSelections(round);
    ASSERT_TRUE(click(W - 56, 30));
    EXPECT_GT(selectionsPast(round, before), before) << "the desktop did not hear 100%";
    showsFramed("move-and-zoom-100", "after 100%");

    // Back, at the top left: draw mode shows the desktop's frame on the whole window.
    before = settledSelections(round);
    ASSERT_TRUE(click(56, 30));
    EXPECT_GT(selectionsPast(round, before), before) << "the desktop did not hear the end of move and zoom";
    shown = showsDesktop("after-move-and-zoom");
    EXPECT_TRUE(shown.matches(30, 0.9)) << shown.description();

    // The menu's modifier-keys button, at the top right: the pad at the bottom left, its keys'
    // titles at 3:1 or more on their keys (control, option with alt, and space).
    ASSERT_TRUE(click(W - 30, 24));
    const std::vector<LookBox> keys{{9, H - 59, 51, H - 9}, {63, H - 59, 105, H - 9}, {171, H - 59, 261, H - 9}};
    double faintest = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto pair = round.shotAndFrame();
        if (!pair) continue;
        faintest = 1e9;
        for (const LookBox& b : keys) faintest = std::min(faintest, inkContrast(pair->first, b));
        if (faintest >= 3 || attempt == 49) {
            vxsim::writePNG(pair->first, phonePicture("keys"));
            if (faintest >= 3) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GE(faintest, 3.0) << "a modifier key's title reads too faintly";

    round.endBoth();
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowLook,
                         ::testing::Values(Case{"1024x768", 1280, 1024, "1024x768", false, 1024, 768},
                                           Case{"1280x720", 1600, 900, "1280x720", false, 1280, 720},
                                           Case{"1920x1080", 1920, 1080, "1024x768", true, 1920, 1080}),
                         windowCaseName<Case>);

}  // namespace
}  // namespace app_test
