// What the vellumix program hands to the desktop's own programs, driven through its window as a
// person does (taps through the X server): links reach the opener with their addresses, the support
// mail reaches the mail program with the log attached, a post opens the service's share page and
// keeps the picture in the user's Pictures folder, a drawer page served over HTTPS shows its text in
// the window and follows a tapped link, and the setup flow's background video moves. The opener and
// the mail program are stand-ins on the program's PATH that write down what they were given; home,
// configuration and temporary folders are the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <utility>
#include <optional>
#include <thread>

#include "DesktopPrograms.h"
#include "TestHTTPSServer.h"
#include "WindowWalker.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;

const std::string kOut = VX_TEST_OUTPUT_DIR;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// ---- Pictures of the window

int servicesLuminance(const uint8_t* p) { return (int(p[2]) * 299 + int(p[1]) * 587 + int(p[0]) * 114) / 1000; }

struct ServicesBox {
    int x = 0, y = 0, width = 0, height = 0;
    int midX() const { return x + width / 2; }
    int midY() const { return y + height / 2; }
};

size_t countPixels(const vxenc::Image& image, ServicesBox box, const std::function<bool(const uint8_t*)>& test) {
    size_t n = 0;
    for (int y = std::max(0, box.y); y < std::min(image.height, box.y + box.height); ++y)
        for (int x = std::max(0, box.x); x < std::min(image.width, box.x + box.width); ++x) n += test(image.at(x, y));
    return n;
}

size_t changedPixels(const vxenc::Image& a, const vxenc::Image& b, ServicesBox box) {
    if (a.width != b.width || a.height != b.height) return 0;
    return countPixels(a, box, [&](const uint8_t* p) {
        const size_t offset = size_t(p - a.pixels.data());
        const uint8_t* q = b.pixels.data() + offset;
        return std::abs(int(p[0]) - int(q[0])) + std::abs(int(p[1]) - int(q[1])) + std::abs(int(p[2]) - int(q[2])) > 24;
    });
}

// ---- The program in its window

class SystemServicesWindow : public ::testing::Test {
protected:
    // The program in a window of 1024 x 768 on an X server of its own, with the stand-ins on its
    // PATH as asked and `environment` added.
    void start(const vxx::XvfbServer& x, bool opener, bool mail, const std::vector<std::string>& options = {},
               std::vector<std::string> environment = {}) {
        programs = std::make_unique<DesktopPrograms>(scratch.path() + "/desktop", opener, mail);
        const auto own = programs->environment();
        environment.insert(environment.end(), own.begin(), own.end());
        round = std::make_unique<WindowRound>(x, "1024x768", options, environment);
        walk = std::make_unique<WindowWalker>(*round, "services");
    }
    // The program ends and starts again with the same folders, as a person starts it a second time.
    void restart() { round->restartTablet(); }
    // The desktop connected, the workspace open and its sidebar shown.
    void connectWithSidebar() {
        round->connect({"--still", "--preferences"});
        if (HasFatalFailure()) return;
        round->desktop->signal(SIGHUP);
        ASSERT_TRUE(round->desktop->waitForLine("the tablet's sidebar shows", 60)) << round->desktop->out();
    }
    // The window, once it has shown on the X server (before any desktop connects).
    void findWindow() { ASSERT_TRUE(round->waitForWindow()) << round->tablet->err(); }
    void stop() {
        if (round->desktop) {
            round->desktop->signal(SIGTERM);
            EXPECT_EQ(round->desktop->waitForExit(60), 0);
        }
        round->tablet->signal(SIGTERM);
        EXPECT_EQ(round->tablet->waitForExit(60), 0) << round->tablet->err();
    }

    // The desktop goes, if one is there; the discovery screen offers help, straight away or at the
    // end of the setup pages: "Need Help?" shows the support address, and a tap on that writes to
    // support.
    // Asks for the support mail on the discovery screen until what it opens is there (the mail
    // window's `nextText` button, or the alert without a mail program).
    void askForSupport(const std::string& nextText) {
        if (round->desktop) {
            round->desktop->signal(SIGTERM);
            EXPECT_EQ(round->desktop->waitForExit(60), 0);
            round->desktop.reset();
        }
        // The first start's setup flow comes over the discovery screen a moment after it shows:
        // whichever is there is walked until the support address shows.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!walk->findTouchable("TBDiscoveryHelpButton", "support@corvane.com", 0)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no support address\n" << walk->describe();
            if (walk->findTouchable("Button", "Set Up", 0)) {
                ASSERT_TRUE(walk->tapUntil("Button", "Set Up", "Label", "Install the Desktop App"));
                ASSERT_TRUE(walk->tapUntil("Button", "Next", "Label", "Open the Desktop App"));
                ASSERT_TRUE(walk->gone("", "Install the Desktop App", 20));
                ASSERT_TRUE(walk->tapUntil("Button", "Next", "TBDiscoveryHelpButton", "Need Help?"));
            } else if (auto help = walk->findTouchable("TBDiscoveryHelpButton", "Need Help?", 0)) {
                ASSERT_TRUE(round->click(*help));
                walk->findTouchable("TBDiscoveryHelpButton", "support@corvane.com", 5);
            }
        }
        ASSERT_TRUE(walk->tapUntil("TBDiscoveryHelpButton", "support@corvane.com", "Button", nextText));
    }

    std::optional<vxenc::Image> shot() { return round->screenshot(); }
    void keep(const vxenc::Image& image, const std::string& name) { vxsim::writePNG(image, kOut + "/" + name); }

    // The maker's blog and its file host served from loopback over HTTPS, every other host sent to a
    // port that refuses: nothing the program fetches leaves the machine. What the program needs to
    // be told of them.
    std::vector<std::string> servedHosts() {
        blog = std::make_unique<TestHTTPSServer>(authority.issue("blog.corvane.com"));
        files = std::make_unique<TestHTTPSServer>(authority.issue("files.corvane.com"));
        return {"VX_TEST_HTTPS_CA_FILE=" + authority.writePEM(scratch.path()),
                "VX_TEST_HTTPS_CONNECT_TO=blog.corvane.com:443:127.0.0.1:" + std::to_string(blog->port()) +
                    ",files.corvane.com:443:127.0.0.1:" + std::to_string(files->port()) + ",::127.0.0.1:" +
                    std::to_string(nowhere.port())};
    }
    // Whether the blog has been asked for the path (with its query).
    bool blogServed(const std::string& path, double seconds = 20) { return served(*blog, path, seconds); }
    static bool served(const TestHTTPSServer& server, const std::string& path, double seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            for (const auto& r : server.requests())
                if (r.path == path) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    TempFolder scratch;
    TestCertificateAuthority authority{"Vellumix Window Test Authority"};
    RefusingPort nowhere;
    std::unique_ptr<TestHTTPSServer> blog, files;
    std::unique_ptr<DesktopPrograms> programs;
    std::unique_ptr<WindowRound> round;
    std::unique_ptr<WindowWalker> walk;
};

// The first start shows the setup flow over its background video: the window's picture beside the
// page (the strips left and right of the texts and the button) changes, and changes again, once the
// page's entrance, which fades a red page away over everything, is over. The video drifts slowly:
// each picture is compared with the last one that differed, not with the one just before.
TEST_F(SystemServicesWindow, TheSetupFlowsBackgroundVideoMovesBetweenPictures) {
    START_X(x, 1280, 1024);
    start(x, true, true);
    ASSERT_NO_FATAL_FAILURE(findWindow());
    const ServicesBox left{0, 0, 200, 768}, right{824, 0, 200, 768};
    const size_t strip = size_t(left.width) * left.height;
    // The video's picture: not black, and bluish, past the entrance's red (what is left of the red
    // then changes a pixel by less than a change counts below).
    auto video = [&](const vxenc::Image& image) {
        size_t lit = 0, red = 0, blue = 0;
        countPixels(image, left, [&](const uint8_t* p) {
            lit += servicesLuminance(p) > 24;
            red += p[2];
            blue += p[0];
            return false;
        });
        return lit > strip / 4 && red + 4 * strip <= blue;  // blue above red by 4 on average
    };
    std::vector<vxenc::Image> distinct;  // pictures, each changed from the one before
    for (int attempt = 0; attempt < 1200 && distinct.size() < 6; ++attempt) {
        auto next = shot();
        if (!next || next->width != 1024 || !video(*next)) continue;
        // Each strip on its own: the video covers the window, a page's animation only its middle.
        if (distinct.empty() || (changedPixels(distinct.back(), *next, left) > strip / 100 &&
                                 changedPixels(distinct.back(), *next, right) > strip / 100))
            distinct.push_back(std::move(*next));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(distinct.empty()) << "no picture of the video";
    keep(distinct.front(), "window-setup-video-a.png");
    keep(distinct.back(), "window-setup-video-b.png");
    EXPECT_EQ(distinct.size(), 6u) << "the background stood still";
    stop();
}

// The alert that says where a post's picture went, as the window changes size: centred over the
// whole window at each size, the window dimmed around it, and answered by its button after.
TEST_F(SystemServicesWindow, APostsAlertStaysCentredAndDimsTheWindowAsItChangesSize) {
    START_X(x, 1280, 1024);
    start(x, true, true, {}, servedHosts());
    ASSERT_NO_FATAL_FAILURE(connectWithSidebar());
    ASSERT_TRUE(walk->tapUntil("TBSidebarStateButton", "sidebar-share.png", "Button", "Twitter"));
    ASSERT_TRUE(walk->tapUntil("Button", "Twitter", "Button", "Post"));
    ASSERT_TRUE(walk->tap("Button", "Post"));
    ASSERT_TRUE(walk->find("Button", "OK"));
    for (const auto& [w, h] : {std::pair{800, 600}, std::pair{1024, 768}}) {
        SCOPED_TRACE(w);
        ASSERT_TRUE(walk->resize(w, h));
        auto card = walk->find("AlertView");
        ASSERT_TRUE(card) << walk->describe();
        EXPECT_NEAR(card->x + card->width / 2.0, w / 2.0, 2) << walk->describe();
        EXPECT_NEAR(card->y + card->height / 2.0, h / 2.0, 2) << walk->describe();
        // Dimmed beside the card: darker than the desktop's own frame of the same moment.
        std::optional<std::pair<vxenc::Image, vxenc::Image>> both;
        for (int attempt = 0; attempt < 50 && !both; ++attempt) {
            both = round->shotAndFrame();
            if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(both) << "no picture of the window beside the desktop's frame at " << w << "x" << h;
        const vxenc::Image& shown = both->first;
        const vxenc::Image& frame = both->second;
        keep(shown, "window-services-alert-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
        const ServicesBox beside{w * 3 / 4, h * 3 / 4, w / 4 - 10, h / 4 - 10};
        size_t lit = 0, dimmed = 0;
        countPixels(shown, beside, [&](const uint8_t* p) {
            const uint8_t* q = frame.pixels.data() + size_t(p - shown.pixels.data());
            if (servicesLuminance(q) < 40) return false;
            ++lit;
            dimmed += servicesLuminance(p) * 4 < servicesLuminance(q) * 3;
            return false;
        });
        ASSERT_GT(lit, size_t(beside.width) * beside.height / 4) << "the desktop's picture is dark there";
        EXPECT_GT(dimmed, lit * 9 / 10) << "not dimmed beside the alert";
    }
    ASSERT_TRUE(walk->tap("Button", "OK"));
    EXPECT_TRUE(walk->gone("AlertView", "", 20));
    stop();
}

// The drawer's first page, as the blog serves it: a heading, then a link to another of its pages and
// one to the community forum, each a block of known place and height (pixels at scale 1).
const char* const kGettingStartedPage =
    "<html><body style='margin:0;background:#ffffff;font-family:sans-serif'>"
    "<div style='height:120px;font-size:44px;color:#000000'>Welcome aboard</div>"
    "<a href='/support?inapp' style='display:block;height:100px;background:#000000;color:#ffffff;font-size:30px'>"
    "Support</a>"
    "<div style='height:60px'></div>"
    "<a href='https://community.corvane.com/t/pens' style='display:block;height:100px;background:#cc0000;"
    "color:#ffffff;font-size:30px'>Forum</a>"
    "</body></html>";
// The page the first one links to: a black block across its top.
const char* const kSupportPage =
    "<html><body style='margin:0;background:#ffffff'><div style='height:300px;background:#000000'></div>"
    "<p style='font-size:30px'>Support</p></body></html>";

// Connected, with the sidebar: the share button's post opens the service's share page and keeps the
// picture in the user's Pictures folder; the drawer's page comes from the blog over HTTPS and shows
// its text in the window's picture, a tapped link to another of the blog's pages loads it in place
// and one to the forum goes to the opener, as do "Open in Browser" and the feed page's social links.
// (The join-us page, with its "Privacy Policy", has no row in the drawer's list: no tap reaches it.)
TEST_F(SystemServicesWindow, TheWorkspacesLinksPostsAndDrawerPagesReachTheDesktopsPrograms) {
    START_X(x, 1280, 1024);
    start(x, true, true, {}, servedHosts());
    blog->route("/getting-started?inapp", {200, kGettingStartedPage, {{"Content-Type", "text/html"}}, false, false});
    blog->route("/support?inapp", {200, kSupportPage, {{"Content-Type", "text/html"}}, false, false});
    ASSERT_NO_FATAL_FAILURE(connectWithSidebar());
    size_t opened = 0;
    std::vector<std::string> seen;
    auto nextOpened = [&]() -> std::string {
        auto runs = programs->runsOf("xdg-open", ++opened);
        if (runs.size() < opened) return "(the opener did not run)";
        // The newest run: the one whose address was not seen before.
        for (const auto& a : openedAddresses(runs))
            if (!contains(seen, a)) {
                seen.push_back(a);
                return a;
            }
        return "(the same address again)";
    };

    {
        SCOPED_TRACE("a post");
        ASSERT_TRUE(walk->tapUntil("TBSidebarStateButton", "sidebar-share.png", "Button", "Twitter"));
        ASSERT_TRUE(walk->tapUntil("Button", "Twitter", "Button", "Post"));
        if (auto s = shot()) keep(*s, "window-services-compose.png");
        ASSERT_TRUE(walk->tap("Button", "Post"));
        const std::string address = nextOpened();
        EXPECT_EQ(address.rfind("https://twitter.com/intent/tweet?text=Check%20out%20what%20I%20made%20with%20", 0), 0u)
            << address;
        // The window says where the picture went, once it is written.
        ASSERT_TRUE(walk->find("Button", "OK"));
        std::vector<fs::path> saved;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(programs->home() + "/Pictures", ec)) saved.push_back(e.path());
        ASSERT_EQ(saved.size(), 1u) << "one picture in the Pictures folder";
        EXPECT_EQ(saved[0].extension(), ".png");
        EXPECT_TRUE(walk->mentions(saved[0].string()));
        auto picture = vxsim::readPNG(saved[0].string());
        ASSERT_TRUE(picture) << "a PNG file";
        EXPECT_EQ(picture->width, 1024);
        if (auto s = shot()) keep(*s, "window-services-picture-saved.png");
        ASSERT_TRUE(walk->tap("Button", "OK"));
    }
    {
        SCOPED_TRACE("the drawer's page from the blog");
        ASSERT_TRUE(walk->gone("", "OK", 20));
        ASSERT_TRUE(walk->tapUntil("TBSidebarStateButton", "sidebar-corvadog.png", "Button", "Open in Browser"));
        ASSERT_TRUE(blogServed("/getting-started?inapp"));
        auto web = walk->find("WebView", "");
        ASSERT_TRUE(web);
        // The heading's text is drawn dark on the page's white, once the drawer has come to rest
        // (two pictures alike): dark pixels within its block, white around them.
        const ServicesBox heading{web->x, web->y, std::min(web->width, 600), 110};
        const size_t area = size_t(heading.width) * heading.height;
        std::optional<vxenc::Image> page, previous;
        size_t dark = 0, light = 0;
        auto settled = [&] { return dark >= 400 && light >= area * 3 / 4; };
        for (int attempt = 0; attempt < 100 && !settled(); ++attempt) {
            previous = std::move(page);
            page = shot();
            if (!page || !previous || changedPixels(*page, *previous, heading) > 0) continue;
            dark = countPixels(*page, heading, [](const uint8_t* p) { return servicesLuminance(p) < 60; });
            light = countPixels(*page, heading, [](const uint8_t* p) { return servicesLuminance(p) > 240; });
            if (!settled()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(page);
        keep(*page, "window-services-drawer-page.png");
        EXPECT_GE(dark, 400u) << "the heading's text";
        EXPECT_GE(light, area * 3 / 4) << "the page's white";

        ASSERT_TRUE(walk->tap("Button", "Open in Browser"));
        EXPECT_EQ(nextOpened(), "https://blog.corvane.com/getting-started");

        // The forum's link leaves for the browser and the page stays.
        ASSERT_TRUE(round->clickAt(web->x + 200, web->y + 330));
        EXPECT_EQ(nextOpened(), "https://community.corvane.com/t/pens");
        // The blog's own link loads in place.
        ASSERT_TRUE(round->clickAt(web->x + 200, web->y + 170));
        ASSERT_TRUE(blogServed("/support?inapp")) << "the link was not followed";
        const ServicesBox top{web->x, web->y, std::min(web->width, 600), 280};
        size_t black = 0;
        for (int attempt = 0; attempt < 100 && black < size_t(top.width) * top.height * 9 / 10; ++attempt) {
            page = shot();
            if (page) black = countPixels(*page, top, [](const uint8_t* p) { return servicesLuminance(p) < 20; });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(page);
        keep(*page, "window-services-drawer-page-followed.png");
        EXPECT_GE(black, size_t(top.width) * top.height * 9 / 10) << "the followed page is not shown";
    }
    {
        SCOPED_TRACE("the feed page's links");
        ASSERT_TRUE(walk->tapUntil("Label", "Rate Vellumix", "Button", "Follow us on Twitter"));
        ASSERT_TRUE(walk->tap("Button", "Follow us on Twitter"));
        EXPECT_EQ(nextOpened(), "https://twitter.com/vellumixapp");
        ASSERT_TRUE(walk->tap("Button", "Like us on Facebook"));
        EXPECT_EQ(nextOpened(), "https://www.facebook.com/vellumixapp?_rdr");
        if (auto s = shot()) keep(*s, "window-services-feed-page.png");
    }
    stop();
}

// The support mail: "Send" hands it to the mail program with its subject, the support address and
// the end of the program's log attached as "logs.txt", a file the mail program can read.
TEST_F(SystemServicesWindow, TheDiscoveryScreensSupportMailReachesTheMailProgramWithTheLog) {
    START_X(x, 1280, 1024);
    start(x, true, true);
    ASSERT_NO_FATAL_FAILURE(findWindow());
    ASSERT_NO_FATAL_FAILURE(askForSupport("Send"));
    EXPECT_TRUE(walk->mentions("Vellumix support request"));
    EXPECT_TRUE(walk->mentions("logs.txt")) << "the attachment is shown";
    if (auto s = shot()) keep(*s, "window-services-support-mail.png");
    ASSERT_TRUE(walk->tap("Button", "Send"));

    auto runs = programs->runsOf("xdg-email", 1);
    ASSERT_EQ(runs.size(), 1u) << "the mail program did not run";
    const auto& args = runs[0];
    auto after = [&](const std::string& option) {
        auto it = std::find(args.begin(), args.end(), option);
        return it != args.end() && it + 1 != args.end() ? *(it + 1) : std::string();
    };
    EXPECT_EQ(after("--subject"), "Vellumix support request");
    EXPECT_EQ(args.back(), "support@corvane.com");
    EXPECT_EQ(fs::path(after("--attach")).filename(), "logs.txt");
    const std::string log = programs->attached("logs.txt");
    EXPECT_NE(log.find("Version: 1.0"), std::string::npos) << "the log's tail, as the mail program read it:\n"
                                                             << log.substr(0, 2000);
    // The sheet has gone and the screen takes touches: the help is there again.
    EXPECT_TRUE(walk->find("TBDiscoveryHelpButton", "support@corvane.com"));
    stop();
}

// The in-app banner, for a user who has connected before: its configuration and its page come from
// the maker's file host, and a tap on the opened banner's link to the outside reaches the opener with
// the address behind the banner's prefix.
TEST_F(SystemServicesWindow, TheBannersLinkReachesTheOpener) {
    START_X(x, 1280, 1024);
    start(x, true, true, {}, servedHosts());
    files->route("/vellumix/inapp/config.plist",
                 TestHTTPSServer::Route::text(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">"
                                                   "<dict><key>show</key><true/></dict></plist>"));
    files->route("/vellumix/inapp/index.html",
                 {200,
                  "<html><body style='margin:0;background:#ffffff'><a href='vellumix://goto&https://www.corvane.com/news'"
                  " style='display:block;height:400px;background:#000000;color:#ffffff;font-size:30px'>News</a>"
                  "</body></html>",
                  {{"Content-Type", "text/html"}},
                  false,
                  false});
    round->connect({"--still"});  // the first connection, which the program remembers
    ASSERT_FALSE(HasFatalFailure());
    round->desktop->signal(SIGTERM);
    EXPECT_EQ(round->desktop->waitForExit(60), 0);
    round->desktop.reset();
    ASSERT_NO_FATAL_FAILURE(restart());

    // The banner opens on a tap and shows its page.
    ASSERT_TRUE(walk->tapUntil("Label", "Tap to find out more.", "WebView", ""));
    ASSERT_TRUE(served(*files, "/vellumix/inapp/index.html")) << "the banner's page was not asked for";
    auto web = walk->find("WebView", "");
    ASSERT_TRUE(web);
    // The page is drawn: its link's black across the banner's middle.
    const ServicesBox middle{web->x + 10, web->y + web->height / 2 - 5, std::max(1, web->width - 20), 10};
    std::optional<vxenc::Image> banner;
    size_t black = 0;
    for (int attempt = 0; attempt < 100 && black < size_t(middle.width) * middle.height * 9 / 10; ++attempt) {
        banner = shot();
        if (banner) black = countPixels(*banner, middle, [](const uint8_t* p) { return servicesLuminance(p) < 20; });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(banner);
    keep(*banner, "window-services-banner.png");
    ASSERT_GE(black, size_t(middle.width) * middle.height * 9 / 10) << "the banner's page is not drawn";
    ASSERT_TRUE(round->clickAt(web->x + web->width / 2, web->y + web->height / 2));
    auto runs = programs->runsOf("xdg-open", 1);
    ASSERT_EQ(runs.size(), 1u) << "the opener did not run";
    EXPECT_EQ(openedAddresses(runs), std::vector<std::string>{"https://www.corvane.com/news"});
    stop();
}

// Without the desktop's opener and mail program on the PATH: a tapped link opens nothing and the
// log says why, the screen staying as it was; the sharing services are not offered, so choosing one
// presents nothing; the support mail shows the alert that offers the address to copy instead.
TEST_F(SystemServicesWindow, WithoutTheDesktopsProgramsLinksOpenNothingAndMailOffersTheAddress) {
    START_X(x, 1280, 1024);
    start(x, false, false, {}, servedHosts());
    blog->route("/getting-started?inapp", {200, kGettingStartedPage, {{"Content-Type", "text/html"}}, false, false});
    ASSERT_NO_FATAL_FAILURE(connectWithSidebar());
    const std::string logFile = round->dir.path() + "/tablet/Caches/Vellumix/diagnostics/console.log";
    auto logSays = [&](const std::string& text) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (readAll(logFile).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };

    ASSERT_TRUE(walk->tapUntil("TBSidebarStateButton", "sidebar-share.png", "Button", "Twitter"));
    ASSERT_TRUE(walk->tap("Button", "Twitter"));
    // The share sheet goes and presents nothing: the share button opens it again (once the sheet
    // has gone; a tap while it leaves is lost).
    ASSERT_TRUE(walk->gone("", "Share On", 20));
    ASSERT_TRUE(walk->tapUntil("TBSidebarStateButton", "sidebar-share.png", "Button", "Twitter"));
    EXPECT_FALSE(walk->mentions("Check out what I made"));
    ASSERT_TRUE(walk->tap("Button", "Cancel"));

    ASSERT_TRUE(walk->gone("", "Share On", 20));
    ASSERT_TRUE(walk->tapUntil("TBSidebarStateButton", "sidebar-corvadog.png", "Button", "Open in Browser"));
    ASSERT_TRUE(blogServed("/getting-started?inapp"));
    ASSERT_TRUE(walk->tap("Button", "Open in Browser"));
    EXPECT_TRUE(logSays("no xdg-open to open https://blog.corvane.com/getting-started with"));
    EXPECT_TRUE(walk->find("Button", "Open in Browser")) << "the page stays";
    if (auto s = shot()) keep(*s, "window-services-no-opener.png");
    ASSERT_TRUE(walk->tap("Button", "Back"));

    ASSERT_NO_FATAL_FAILURE(askForSupport("Copy Address"));
    EXPECT_TRUE(walk->mentions("No Mail Account"));
    if (auto s = shot()) keep(*s, "window-services-no-mail.png");
    ASSERT_TRUE(walk->tap("Button", "OK"));
    EXPECT_TRUE(walk->find("TBDiscoveryHelpButton", "support@corvane.com"));
    stop();
}

// The pixels the window draws are bounded with the scale it really has, the screen's: a window of
// 2560x1440 points on a screen of scale 1 is taken, a full screen beyond the bound is refused with
// one line, at start.
TEST(WindowScreenBound, TheWindowsOwnScaleBoundsItsPixels) {
    {
        START_X(x, 2600, 1500);
        WindowRound round(x, "2560x1440");
        EXPECT_TRUE(round.tablet->waitForLine("in a window of 2560x1440 points at scale 1.00", 60))
            << round.tablet->out() << round.tablet->err();
        round.tablet->signal(SIGTERM);
        EXPECT_EQ(round.tablet->waitForExit(30), vx::kExitOK);
    }
    START_X(x, 4200, 2400);
    WindowRound round(x, "1024x768", {"--fullscreen"});
    EXPECT_EQ(round.tablet->waitForExit(60), vx::kExitUsage) << round.tablet->out();
    EXPECT_NE(round.tablet->err().find("screen too large: 4200x2400 pixels at scale 1.00"), std::string::npos)
        << round.tablet->err();
}

}  // namespace
}  // namespace app_test
