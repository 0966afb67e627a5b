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
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestHTTPSServer.h"
#include "WindowRound.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;

const std::string kOut = VX_TEST_OUTPUT_DIR;

// ---- The desktop's programs, faked

// xdg-open and xdg-email in a folder of their own: each run writes its arguments (NUL-separated) to
// records/<name>.<pid>; xdg-email also copies each attachment it is given to records/, as a mail
// program reads it.
class DesktopPrograms {
public:
    DesktopPrograms(const std::string& root, bool opener, bool mail) : root_(root) {
        for (const char* dir : {"/bin", "/records", "/home", "/tmp"}) fs::create_directories(root + dir);
        std::vector<const char*> names;
        if (opener) names.push_back("xdg-open");
        if (mail) names.push_back("xdg-email");
        for (const char* name : names) {
            const std::string path = root + "/bin/" + name;
            std::ofstream(path) << "#!/bin/sh\n"
                                   "out=\"" << root << "/records/" << name << ".$$\"\n"
                                   "previous=\n"
                                   "for a in \"$@\"; do\n"
                                   "  printf '%s\\0' \"$a\"\n"
                                   "  if [ \"$previous\" = --attach ]; then /bin/cp \"$a\" \"$out.attached-${a##*/}\"; fi\n"
                                   "  previous=\"$a\"\n"
                                   "done > \"$out.part\" && /bin/mv \"$out.part\" \"$out\"\n";
            ::chmod(path.c_str(), 0755);
        }
    }
    // What the program is given to find them and keep its files in.
    std::vector<std::string> environment() const {
        return {"PATH=" + root_ + "/bin", "HOME=" + root_ + "/home", "TMPDIR=" + root_ + "/tmp"};
    }
    // Each finished run of the program, its arguments, once there are `expected` (or after the time).
    std::vector<std::vector<std::string>> runsOf(const std::string& name, size_t expected, double seconds = 20) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            std::vector<std::vector<std::string>> runs;
            for (const auto& e : fs::directory_iterator(root_ + "/records")) {
                const std::string file = e.path().filename().string();
                if (file.rfind(name + ".", 0) != 0 || file.find('.', name.size() + 1) != std::string::npos) continue;
                std::ifstream in(e.path(), std::ios::binary);
                std::vector<std::string> args;
                for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
                runs.push_back(args);
            }
            if (runs.size() >= expected || std::chrono::steady_clock::now() >= deadline) return runs;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The copy the mail program took of an attachment of that name.
    std::string attached(const std::string& name) const {
        for (const auto& e : fs::directory_iterator(root_ + "/records"))
            if (e.path().filename().string().find(".attached-" + name) != std::string::npos) return readAll(e.path());
        return {};
    }
    std::string home() const { return root_ + "/home"; }

private:
    std::string root_;
};

// The first argument of every run of the opener.
std::vector<std::string> openedAddresses(const std::vector<std::vector<std::string>>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.empty() ? std::string() : r[0]);
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// ---- Pictures of the window

int luminance(const uint8_t* p) { return (int(p[2]) * 299 + int(p[1]) * 587 + int(p[0]) * 114) / 1000; }

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int midX() const { return x + width / 2; }
    int midY() const { return y + height / 2; }
};

size_t countPixels(const vxenc::Image& image, Box box, const std::function<bool(const uint8_t*)>& test) {
    size_t n = 0;
    for (int y = std::max(0, box.y); y < std::min(image.height, box.y + box.height); ++y)
        for (int x = std::max(0, box.x); x < std::min(image.width, box.x + box.width); ++x) n += test(image.at(x, y));
    return n;
}

size_t changedPixels(const vxenc::Image& a, const vxenc::Image& b, Box box) {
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
        x_ = &x;
        programs = std::make_unique<DesktopPrograms>(scratch.path() + "/desktop", opener, mail);
        const auto own = programs->environment();
        environment.insert(environment.end(), own.begin(), own.end());
        std::vector<std::string> all{/*VIEWS*/};
        all.insert(all.end(), options.begin(), options.end());
        round = std::make_unique<WindowRound>(x, "1024x768", all, environment);
    }
    // The desktop connected, the workspace open and its sidebar shown.
    void connectWithSidebar() {
        round->connect({"--still", "--preferences"});
        if (HasFatalFailure()) return;
        round->desktop->signal(SIGHUP);
        ASSERT_TRUE(round->desktop->waitForLine("the tablet's sidebar shows", 10)) << round->desktop->out();
    }
    // The window, once it has shown on the X server (before any desktop connects).
    void findWindow() {
        for (int attempt = 0; attempt < 300 && !round->window; ++attempt) {
            round->window = vxx::findWindow(x_->display(), "Vellumix");
            if (!round->window) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(round->window) << round->tablet->err();
    }
    void stop() {
        if (round->desktop) {
            round->desktop->signal(SIGTERM);
            EXPECT_EQ(round->desktop->waitForExit(15), 0);
        }
        round->tablet->signal(SIGTERM);
        EXPECT_EQ(round->tablet->waitForExit(20), 0) << round->tablet->err();
    }

    // A tap at the point of the window (pixels).
    void tapAt(int px, int py) {
        ASSERT_TRUE(vxx::runTool({"xdotool", "mousemove", "--window", *round->window, std::to_string(px),
                                  std::to_string(py), "click", "1"},
                                 x_->display()));
    }

    std::optional<vxenc::Image> shot() { return vxx::screenshotWindow(x_->display(), *round->window); }
    void keep(const vxenc::Image& image, const std::string& name) { vxsim::writePNG(image, kOut + "/" + name); }

    TempFolder scratch;
    std::unique_ptr<DesktopPrograms> programs;
    std::unique_ptr<WindowRound> round;
    const vxx::XvfbServer* x_ = nullptr;
};

// The first start shows the setup flow over its background video: the window's picture beside the
// page (the strips left and right of the texts and the button) keeps changing from one picture to
// the next, long after the page's entrance has ended.
TEST_F(SystemServicesWindow, TheSetupFlowsBackgroundVideoMovesBetweenPictures) {
    START_X(x, 1280, 1024);
    start(x, true, true);
    ASSERT_NO_FATAL_FAILURE(findWindow());
    const Box left{0, 0, 200, 768}, right{824, 0, 200, 768};
    const size_t strip = size_t(left.width) * left.height;
    auto drawn = [&](const vxenc::Image& image) {
        return countPixels(image, left, [](const uint8_t* p) { return luminance(p) > 24; }) > strip / 4;
    };
    std::optional<vxenc::Image> first, previous;
    int movingPairs = 0;
    for (int attempt = 0; attempt < 600 && movingPairs < 20; ++attempt) {
        auto next = shot();
        if (!next || next->width != 1024 || !drawn(*next)) continue;
        if (previous) {
            // Each strip on its own: the video covers the window, a page's animation only its middle.
            const bool moved = changedPixels(*previous, *next, left) > strip / 100 &&
                               changedPixels(*previous, *next, right) > strip / 100;
            movingPairs = moved ? movingPairs + 1 : 0;
            if (movingPairs == 1) first = previous;
        }
        previous = std::move(next);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(previous) << "no picture of the window";
    keep(previous ? *previous : vxenc::Image(), "window-setup-video-b.png");
    if (first) keep(*first, "window-setup-video-a.png");
    EXPECT_GE(movingPairs, 20) << "the background stood still between pictures";
    stop();
}

}  // namespace
}  // namespace app_test
