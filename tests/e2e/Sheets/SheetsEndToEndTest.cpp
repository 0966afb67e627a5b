// The sheets of the booted program as a person meets them, against the simulated desktop: each is
// reached by touches on the screen, is drawn with its title and buttons (a picture of the screen is
// written beside the program), closes on its own button, and afterwards a touch reaches what lies
// under it again: the button that opened it, or a stroke on the desktop's picture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <optional>
#include <string>

#include "../../Platform/EnvOverride.h"
#include "../AppHarness.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "DesktopPeer/PeerPreferences.h"
#include "Event/InputManager/TBWorkspaceInput.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Controls.h"
#include "Platform/Services/DesktopServices.h"
#include "Platform/UI/Recorders.h"
#include "Platform/UI/SheetView.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TouchDispatcher.h"
#include "ReviewSystem/TBReviewSystem.h"
#include "ReviewSystem/TBReviewViewController.h"
#include "WorkspaceUI/Drawer/TBDrawerViewController.h"
#include "WorkspaceUI/Sidebar/TBSidebarAccessory.h"

namespace e2e {
namespace {

const bool gTabletBoot = [] {
    bootFacts().width = kTabletWidth;
    bootFacts().height = kTabletHeight;
    return true;
}();

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

pf::Point centreOnScreen(const pf::View& view) { return view.convertPointTo(view.bounds().center(), nullptr); }

pf::View* findView(pf::View& root, const std::function<bool(pf::View&)>& match) {
    if (root.isHidden()) return nullptr;
    if (match(root)) return &root;
    for (const auto& sub : root.subviews())
        if (auto* found = findView(*sub, match)) return found;
    return nullptr;
}

// The topmost button of that title on screen (later subviews lie above earlier ones).
pf::Button* findButton(pf::View& root, const std::string& title) {
    pf::Button* found = nullptr;
    std::function<void(pf::View&)> walk = [&](pf::View& v) {
        if (v.isHidden() || v.alpha() < 0.01) return;
        if (auto* b = dynamic_cast<pf::Button*>(&v); b && b->currentTitle() == title) found = b;
        for (const auto& sub : v.subviews()) walk(*sub);
    };
    walk(root);
    return found;
}

bool showsText(pf::View& root, const std::string& text) {
    return findView(root, [&](pf::View& v) {
        auto* l = dynamic_cast<pf::Label*>(&v);
        return l && l->text().find(text) != std::string::npos;
    });
}

// The sheet on screen, when one is.
pf::SheetBackdrop* sheetOnScreen(pf::View& window) {
    return static_cast<pf::SheetBackdrop*>(
        findView(window, [](pf::View& v) { return dynamic_cast<pf::SheetBackdrop*>(&v) != nullptr; }));
}

class Finger {
public:
    explicit Finger(std::shared_ptr<pf::View> window) : window_(std::move(window)) {}
    void tap(pf::Point at) {
        contact_ = {};
        contact_.id = ++id_;
        contact_.location = at;
        window_.dispatch({contact_});
        pumpFor(0.02);
        contact_.phase = pf::Touch::Phase::Ended;
        window_.dispatch({contact_});
        pumpFor(0.05);
    }
    void drag(pf::Point from, pf::Point by, int steps) {
        contact_ = {};
        contact_.id = ++id_;
        contact_.location = from;
        window_.dispatch({contact_});
        pumpFor(0.02);
        for (int i = 1; i <= steps; ++i) {
            contact_.phase = pf::Touch::Phase::Moved;
            contact_.location = {from.x + by.x * i / steps, from.y + by.y * i / steps};
            window_.dispatch({contact_});
            pumpFor(0.02);
        }
        contact_.phase = pf::Touch::Phase::Ended;
        window_.dispatch({contact_});
        pumpFor(0.05);
    }

private:
    pf::TouchDispatcher window_;
    pf::TouchDispatcher::Contact contact_;
    uint64_t id_ = 500;
};

std::string besideTheProgram(const std::string& name) {
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name).string();
}


// The desktop's programs as the program finds them on the PATH, faked: xdg-open and xdg-email write
// their arguments down; home, configuration and temporary folders are a scratch folder's, with a
// display named. The outbox is handed to them as the program does at start.
class DesktopPrograms {
public:
    DesktopPrograms() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vx-desktop-XXXXXX").string();
        root = ::mkdtemp(pattern.data()) ? pattern : std::string();
        for (const char* dir : {"/bin", "/records", "/home", "/config", "/tmp"}) std::filesystem::create_directories(root + dir);
        for (const char* name : {"xdg-open", "xdg-email"}) {
            const std::string path = root + "/bin/" + name;
            std::ofstream(path) << "#!/bin/sh\n"
                                   "out=\"" << root << "/records/" << name << ".$$\"\n"
                                   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.part\" && /bin/mv \"$out.part\" \"$out\"\n";
            ::chmod(path.c_str(), 0755);
        }
        env_.emplace_back("PATH", root + "/bin");
        env_.emplace_back("DISPLAY", ":99");
        env_.emplace_back("HOME", root + "/home");
        env_.emplace_back("XDG_CONFIG_HOME", root + "/config");
        env_.emplace_back("TMPDIR", root + "/tmp");
        pf::desktop::install();
    }
    ~DesktopPrograms() {
        env_.clear();
        pf::Outbox::shared().reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // Each run of the program so far, its arguments; waits until there are `expected` of them.
    std::vector<std::vector<std::string>> runsOf(const std::string& name, size_t expected) {
        std::vector<std::vector<std::string>> runs;
        pumpUntil([&] {
            runs.clear();
            for (const auto& e : std::filesystem::directory_iterator(root + "/records")) {
                const std::string file = e.path().filename().string();
                if (file.rfind(name + ".", 0) != 0 || file.find(".part") != std::string::npos) continue;
                std::ifstream in(e.path(), std::ios::binary);
                std::vector<std::string> args;
                for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
                runs.push_back(args);
            }
            return runs.size() >= expected;
        });
        return runs;
    }
    std::string root;

private:
    std::list<EnvOverride> env_;
};

class SheetsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        pf::Outbox::shared().reset();
        window = App::shared().delegate->window();
        finger = std::make_unique<Finger>(window);
    }
    void TearDown() override { pf::Outbox::shared().reset(); }

    // Waits for a sheet showing `text`, and writes the screen's picture.
    ::testing::AssertionResult sheetShows(const std::string& text, const std::string& picture) {
        if (!pumpUntil([&] { return sheetOnScreen(*window) && showsText(*sheetOnScreen(*window), text); }))
            return ::testing::AssertionFailure() << "no sheet showing \"" << text << "\"";
        pumpFor(0.4);  // its presentation done
        if (!pf::writeSnapshotPNG(*window, besideTheProgram(picture)))
            return ::testing::AssertionFailure() << "no picture " << picture;
        return ::testing::AssertionSuccess();
    }
    // Taps the sheet's button of that title and waits for the sheet to go.
    ::testing::AssertionResult closeWith(const std::string& title) {
        pf::SheetBackdrop* sheet = sheetOnScreen(*window);
        if (!sheet) return ::testing::AssertionFailure() << "no sheet";
        pf::Button* button = findButton(*sheet, title);
        if (!button) return ::testing::AssertionFailure() << "the sheet has no button \"" << title << "\"";
        finger->tap(centreOnScreen(*button));
        if (!pumpUntil([&] { return sheetOnScreen(*window) != sheet; }))
            return ::testing::AssertionFailure() << "the sheet stayed after \"" << title << "\"";
        pumpFor(0.5);  // its dismissal done: its presenter may present again
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult tapButton(const std::string& title) {
        pf::Button* button = findButton(*window, title);
        if (!button) return ::testing::AssertionFailure() << "no button \"" << title << "\" on screen";
        finger->tap(centreOnScreen(*button));
        return ::testing::AssertionSuccess();
    }

    // A desktop connected, the workspace on screen with its sidebar shown (the desktop's preference).
    void connectWithSidebar() {
        App& app = App::shared();
        vxsim::SimOptions options;
        options.attach = [this](vxpeer::DesktopPeer& peer) { desktopPreferences.attach(peer); };
        desk = std::make_unique<CableDesktop>(options);
        ASSERT_TRUE(pumpUntil([&] { return (*desk)->stats().linked && app.connected(); }));
        root = app.delegate->rootViewController();
        // Fully open: the boarding container that was on screen has gone. A desktop lost before
        // then brings that same container back (onboarding on a first start), not discovery.
        ASSERT_TRUE(pumpUntil([&] { return root->workspaceVisible() && !root->boardingViewController(); }));
        ASSERT_TRUE(pumpUntil([&] { return (*desk)->stats().frames > 0; }));
        workspace = app.delegate->workspace();
        sidebar = workspace->sidebarAccessory();
        ASSERT_TRUE(sidebar);
        ASSERT_TRUE(desktopPreferences.set("sidebarHidden", pf::Value(false)));
        ASSERT_TRUE(pumpUntil([&] { return !sidebar->hidden(); }));
        pumpFor(0.5);  // docked
    }

    std::shared_ptr<pf::Window> window;
    std::unique_ptr<Finger> finger;
    vxpeer::PeerPreferences desktopPreferences;
    std::unique_ptr<CableDesktop> desk;
    std::shared_ptr<TBRootViewController> root;
    std::shared_ptr<TBVellumixWorkspace> workspace;
    std::shared_ptr<TBSidebarAccessory> sidebar;
};

TEST_F(SheetsEndToEnd, TheWorkspacesSheetsCloseAndTheNextStrokeLands) {
    App& app = App::shared();
    ASSERT_NO_FATAL_FAILURE(connectWithSidebar());
    TBWorkspaceInputControl(app.delegate->inputManager()->masterPen()).drawingSwitchChanged(false);  // the finger draws
    const double width = sidebar->view()->frame().size.width;
    const pf::Point onCanvas{(kTabletWidth - width) / 2 - 100, kTabletHeight / 2};
    auto strokeLands = [&] {
        const size_t before = (*desk)->desktop().strokeCount();
        finger->drag(onCanvas, {80, -40}, 6);
        return pumpUntil([&] { return (*desk)->desktop().strokeCount() == before + 1; });
    };
    ASSERT_TRUE(strokeLands());

    {
        SCOPED_TRACE("the shortcut buttons' one-time note");
        finger->tap(centreOnScreen(*sidebar->button(0)));
        ASSERT_TRUE(sheetShows(TBLocalizedString("workspace/sidebarPhotoshopAlertTitle"), "sheets-e2e-shortcut-note.png"));
        ASSERT_TRUE(closeWith(TBLocalizedString("workspace/sidebarPhotoshopAlertOK")));
        EXPECT_TRUE(strokeLands());
    }
    {
        SCOPED_TRACE("the share sheet and a service's compose sheet");
        finger->tap(centreOnScreen(*sidebar->shareButton()));
        ASSERT_TRUE(sheetShows("Share On", "sheets-e2e-share-on.png"));
        ASSERT_TRUE(closeWith("Facebook"));
        ASSERT_TRUE(sheetShows("Check out what I made", "sheets-e2e-share-compose.png"));
        ASSERT_TRUE(closeWith("Cancel"));
        EXPECT_TRUE(strokeLands());
        // A touch beside the share sheet closes it as its Cancel.
        finger->tap(centreOnScreen(*sidebar->shareButton()));
        ASSERT_TRUE(sheetShows("Share On", "sheets-e2e-share-on-again.png"));
        finger->tap({40, 40});
        EXPECT_TRUE(pumpUntil([&] { return !sheetOnScreen(*window); }));
        EXPECT_TRUE(strokeLands());
    }
    {
        SCOPED_TRACE("the feed page's rating and its feedback mail");
        finger->tap(centreOnScreen(*sidebar->corvadogButton()));
        ASSERT_TRUE(pumpUntil([&] { return workspace->drawerVC() != nullptr; }));
        auto drawer = workspace->drawerVC();
        pumpFor(0.5);
        drawer->selectItem(6);
        ASSERT_TRUE(pumpUntil([&] { return findButton(*window, "Rate Vellumix") != nullptr; }));
        ASSERT_TRUE(tapButton("Rate Vellumix"));
        ASSERT_TRUE(sheetShows("Great!", "sheets-e2e-rate.png"));
        ASSERT_TRUE(closeWith("Not Great"));
        ASSERT_TRUE(sheetShows(TBLocalizedString("contact/feedback/emailSubject"), "sheets-e2e-feedback-mail.png"));
        ASSERT_TRUE(closeWith("Cancel"));
        ASSERT_TRUE(tapButton("Rate Vellumix")) << "the page takes touches again";
        ASSERT_TRUE(sheetShows("Great!", "sheets-e2e-rate-again.png"));
        ASSERT_TRUE(closeWith("Cancel"));
        ASSERT_TRUE(drawer->backButton());
        finger->tap(centreOnScreen(*drawer->backButton()));
        ASSERT_TRUE(pumpUntil([&] { return workspace->drawerVC() == nullptr; }));
        pumpFor(0.5);
        EXPECT_TRUE(strokeLands());
    }
    {
        SCOPED_TRACE("the review sheet's contact mail");
        TBReviewSystem::sharedSystem()->promptReviewForViewController(root);
        auto thumb = std::dynamic_pointer_cast<TBThumbReviewViewController>(
            root->presentedViewController() ? root->presentedViewController()->sharedAs<pf::ViewController>() : nullptr);
        ASSERT_TRUE(thumb) << "the review sheet";
        pumpFor(0.5);
        ASSERT_TRUE(tapButton(TBLocalizedString("review/thumb/down")));
        ASSERT_TRUE(pumpUntil([&] { return findButton(*window, TBLocalizedString("review/bad/button")) != nullptr; }));
        pumpFor(0.5);
        ASSERT_TRUE(tapButton(TBLocalizedString("review/bad/button")));
        ASSERT_TRUE(sheetShows("Vellumix isn't working for me", "sheets-e2e-review-mail.png"));
        ASSERT_TRUE(closeWith("Cancel"));
        pumpFor(0.5);
        auto bad = thumb->pushedViewController();
        ASSERT_TRUE(bad && bad->closeButton());
        finger->tap(centreOnScreen(*bad->closeButton()));
        ASSERT_TRUE(pumpUntil([&] { return root->presentedViewController() == nullptr; }));
        pumpFor(0.5);
        EXPECT_TRUE(strokeLands());
    }
    ASSERT_TRUE(desktopPreferences.set("sidebarHidden", pf::Value(true)));
}

TEST_F(SheetsEndToEnd, TheDiscoveryScreensHelpMailAndItsNoMailAlertCloseAndGiveTheButtonBack) {
    App& app = App::shared();
    // Once a desktop has been connected, a lost desktop brings the discovery screen.
    ASSERT_NO_FATAL_FAILURE(connectWithSidebar());
    desk.reset();
    ASSERT_TRUE(pumpUntil([&] { return !app.connected(); }));
    const std::string help = TBLocalizedString("discovery/help");
    const std::string supportAddress = TBLocalizedString("discovery/supportEmail");
    ASSERT_TRUE(pumpUntil([&] { return findButton(*window, help) != nullptr; })) << "the discovery screen's help";

    // The workspace's picture leaves over the screen as it comes in: the button takes touches after.
    ASSERT_TRUE(pumpUntil([&] {
        pf::Button* b = findButton(*window, help);
        return b && window->hitTest(centreOnScreen(*b), nullptr) == b;
    }));
    // Pressed once it shows the address; pressed again it writes to support.
    ASSERT_TRUE(tapButton(help));
    ASSERT_TRUE(pumpUntil([&] { return findButton(*window, supportAddress) != nullptr; }));
    ASSERT_TRUE(tapButton(supportAddress));
    ASSERT_TRUE(sheetShows(TBLocalizedString("contact/support/emailSubject"), "sheets-e2e-support-mail.png"));
    EXPECT_TRUE(showsText(*window, "logs.txt")) << "the log goes with it";
    ASSERT_TRUE(closeWith("Cancel"));

    // Without mail, the same button shows the alert with the address to copy.
    pf::Outbox::shared().setCanSendMail(false);
    pumpFor(0.4);
    ASSERT_TRUE(tapButton(supportAddress)) << "the button takes touches again";
    ASSERT_TRUE(sheetShows(TBLocalizedString("contact/support/alertTitle"), "sheets-e2e-no-mail-alert.png"));
    ASSERT_TRUE(closeWith(TBLocalizedString("contact/copyEmail")));
    EXPECT_EQ(pf::Pasteboard::general().string(), TBLocalizedString("contact/email"));
    pumpFor(0.4);
    ASSERT_TRUE(tapButton(supportAddress));
    ASSERT_TRUE(sheetShows(TBLocalizedString("contact/support/alertTitle"), "sheets-e2e-no-mail-alert-again.png"));
    ASSERT_TRUE(closeWith(TBLocalizedString("contact/ok")));

    // With a mail program, Send hands the mail to it, the log attached from a file.
    DesktopPrograms programs;
    ASSERT_TRUE(pf::MailComposeViewController::canSendMail());
    ASSERT_TRUE(tapButton(supportAddress));
    ASSERT_TRUE(sheetShows(TBLocalizedString("contact/support/emailSubject"), "sheets-e2e-support-mail-again.png"));
    ASSERT_TRUE(closeWith("Send"));
    auto runs = programs.runsOf("xdg-email", 1);
    ASSERT_EQ(runs.size(), 1u);
    const auto& args = runs[0];
    auto after = [&](const std::string& option) {
        auto it = std::find(args.begin(), args.end(), option);
        return it != args.end() && it + 1 != args.end() ? *(it + 1) : std::string();
    };
    EXPECT_EQ(after("--subject"), TBLocalizedString("contact/support/emailSubject"));
    EXPECT_EQ(args.back(), TBLocalizedString("contact/email"));
    const std::filesystem::path log = after("--attach");
    EXPECT_EQ(log.filename(), "logs.txt");
    EXPECT_GT(std::filesystem::file_size(log), 0u) << "the log's tail";
}


TEST_F(SheetsEndToEnd, TheWorkspacesLinksAndPostsReachTheDesktopsProgramsAndThePictureIsSaved) {
    DesktopPrograms programs;
    ASSERT_NO_FATAL_FAILURE(connectWithSidebar());

    // A post: the service's share page opens and the picture is saved where the user keeps pictures.
    finger->tap(centreOnScreen(*sidebar->shareButton()));
    ASSERT_TRUE(sheetShows("Share On", "sheets-e2e-share-on-programs.png"));
    ASSERT_TRUE(closeWith("Twitter"));
    ASSERT_TRUE(sheetShows("Check out what I made", "sheets-e2e-share-compose-twitter.png"));
    ASSERT_TRUE(closeWith("Post"));
    auto opened = programs.runsOf("xdg-open", 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].at(0).rfind("https://twitter.com/intent/tweet?text=Check%20out%20what%20I%20made%20with%20", 0), 0u)
        << opened[0].at(0);
    std::vector<std::filesystem::path> saved;
    for (const auto& e : std::filesystem::directory_iterator(programs.root + "/home/Pictures")) saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].extension(), ".png");
    // Where it went is said, in an alert that its OK takes away.
    ASSERT_TRUE(pumpUntil([&] { return showsText(*window, saved[0].string()); }));
    pumpFor(0.3);
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, besideTheProgram("sheets-e2e-picture-saved.png")));
    ASSERT_TRUE(tapButton("OK"));
    EXPECT_FALSE(showsText(*window, saved[0].string()));

    // The feed page's links: the profile opens; the store's review page does not (nothing here opens it).
    finger->tap(centreOnScreen(*sidebar->corvadogButton()));
    ASSERT_TRUE(pumpUntil([&] { return workspace->drawerVC() != nullptr; }));
    auto drawer = workspace->drawerVC();
    pumpFor(0.5);
    drawer->selectItem(6);
    ASSERT_TRUE(pumpUntil([&] { return findButton(*window, "Follow us on Twitter") != nullptr; }));
    ASSERT_TRUE(tapButton("Follow us on Twitter"));
    opened = programs.runsOf("xdg-open", 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].at(0) == "https://twitter.com/vellumixapp" || opened[1].at(0) == "https://twitter.com/vellumixapp");
    pf::Outbox::shared().reset();
    pf::desktop::install();
    ASSERT_TRUE(tapButton("Rate Vellumix"));
    ASSERT_TRUE(sheetShows("Great!", "sheets-e2e-rate-programs.png"));
    ASSERT_TRUE(closeWith("Great!"));
    ASSERT_EQ(pf::Outbox::shared().openedURLs().size(), 1u) << "asked for";
    EXPECT_EQ(programs.runsOf("xdg-open", 0).size(), 2u) << "but not opened";
    finger->tap(centreOnScreen(*drawer->backButton()));
    ASSERT_TRUE(pumpUntil([&] { return workspace->drawerVC() == nullptr; }));
    ASSERT_TRUE(desktopPreferences.set("sidebarHidden", pf::Value(true)));
}

}  // namespace
}  // namespace e2e
