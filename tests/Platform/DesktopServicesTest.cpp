// The desktop's own programs behind the outbox, with fakes of xdg-open and xdg-email on the PATH
// that write down their arguments, and the home, configuration and temporary folders pointed at a
// scratch folder: links reach the opener as they are (and only the kinds it opens, only with a
// display), mail reaches the mail program with its log attached as a file, and a post opens the
// service's share page and saves the picture in the Pictures folder the user-dirs file names,
// which an alert then tells.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/UI/Alert.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Services/DesktopServices.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TouchDispatcher.h"
#include "EnvOverride.h"
#include "OwnNamespaces.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// The user-dirs file is read once a process, so each look at it runs in a process of its own: the
// test program again, started with this variable, prints the folder and ends before any test.
constexpr const char* kPicturesFolderProbe = "VX_PICTURES_FOLDER_PROBE";
const bool picturesFolderProbe = [] {
    if (!std::getenv(kPicturesFolderProbe)) return false;
    std::printf("%s", pf::desktop::picturesFolder().c_str());
    std::fflush(stdout);
    std::_Exit(0);
}();

// The Pictures folder as a program started now with this environment finds it.
std::string picturesFolderOfANewProcess() {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EnvOverride probe{kPicturesFolderProbe, "1"};
    FILE* child = ::popen(("'" + self + "'").c_str(), "r");
    if (!child) return "(no child)";
    std::string out;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;) out.append(buffer, n);
    ::pclose(child);
    return out;
}

// Keeps every result the composer reports, in order.
struct RecordedMailResults : pf::MailComposeDelegate {
    void didFinishWithResult(pf::MailComposeViewController&, Result r, const std::string*) override { results.push_back(r); }
    std::vector<Result> results;
};

class DesktopServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        fs::create_directories(bin);
        fs::create_directories(records);
        fs::create_directories(scratch.path() + "/tmp");
        pf::Outbox::shared().reset();
    }
    void TearDown() override {
        pf::Outbox::shared().reset();
        for (const auto& alert : pf::AlertView::visibleAlerts()) alert->pressButton(0);
    }
    // A program of that name on the PATH that writes its arguments down and ends.
    void fake(const std::string& name, int exitCode = 0) {
        const std::string path = bin + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n"
                               "out=\"" << records << "/" << name << ".$$\"\n"
                               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.part\" && /bin/mv \"$out.part\" \"$out\"\n"
                               "exit " << exitCode << "\n";
        ::chmod(path.c_str(), 0755);
    }
    // Main's queue run until the condition holds (a mail's answer comes from xdg-email's end).
    static bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The picture posted with the text from twitter's share sheet, shown over a window of its own;
    // the window, where an alert tells what became of the post.
    static std::shared_ptr<pf::Window> postFromTheShareSheet(const std::string& text, std::shared_ptr<pf::Image> picture) {
        auto clock = std::make_shared<pf::ManualClock>();
        pf::ClockOverride use{clock};
        auto window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {1024, 768}});
        auto root = std::make_shared<pf::ViewController>();
        root->view()->setBackgroundColor(pf::Color::white(0.9));
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        auto sheet = pf::ComposeViewController::composeViewControllerForServiceType("twitter");
        sheet->setInitialText(text);
        sheet->addImage(picture);
        root->presentViewController(sheet, false);
        clock->advance(1);
        pf::mainRunLoop().runUntilIdle();
        sheet->finish(pf::ComposeViewController::Result::Done);
        clock->advance(1);
        pf::mainRunLoop().runUntilIdle();
        return window;
    }
    std::vector<fs::path> mailFolders() {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(scratch.path() + "/tmp"))
            if (e.path().filename().string().rfind(pf::desktop::kMailFolderPrefix, 0) == 0) found.push_back(e.path());
        return found;
    }
    // The arguments of each run of the fake, once as many runs as expected have written them.
    std::vector<std::vector<std::string>> runsOf(const std::string& name, size_t expected) {
        std::vector<std::vector<std::string>> runs;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            runs.clear();
            for (const auto& entry : fs::directory_iterator(records)) {
                const std::string file = entry.path().filename().string();
                if (file.rfind(name + ".", 0) != 0 || file.find(".part") != std::string::npos) continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::vector<std::string> args;
                std::string arg;
                while (std::getline(in, arg, '\0')) args.push_back(arg);
                runs.push_back(args);
            }
            if (runs.size() >= expected || std::chrono::steady_clock::now() > deadline) return runs;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    TempDir scratch;
    std::string bin = scratch.path() + "/bin";
    std::string records = scratch.path() + "/records";
    EnvOverride path{"PATH", bin};  // the fakes alone: never the machine's own programs
    EnvOverride display{"DISPLAY", ":99"};
    EnvOverride wayland{"WAYLAND_DISPLAY", std::nullopt};
    EnvOverride home{"HOME", scratch.path() + "/home"};
    EnvOverride config{"XDG_CONFIG_HOME", scratch.path() + "/config"};
    EnvOverride tmp{"TMPDIR", scratch.path() + "/tmp"};
};

TEST_F(DesktopServicesTest, LinksReachTheOpenerAsTheyAreAndOnlyWhereItCanOpenThem) {
    fake("xdg-open");
    pf::desktop::install();
    const std::string link = "https://example.com/help?topic=pen&x=a b";
    EXPECT_TRUE(pf::openURL(link));
    EXPECT_TRUE(pf::openURL("mailto:support@example.com"));
    EXPECT_FALSE(pf::openURL("itms-apps://store/app/1")) << "nothing here opens a store address";
    EXPECT_FALSE(pf::openURL("no scheme at all"));
    auto runs = runsOf("xdg-open", 2);
    ASSERT_EQ(runs.size(), 2u);
    std::vector<std::string> opened{runs[0].at(0), runs[1].at(0)};
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{link, "mailto:support@example.com"}));
    EXPECT_EQ(runs[0].size(), 1u) << "the address is the one argument";

    {
        EnvOverride noDisplay{"DISPLAY", std::nullopt};
        EXPECT_FALSE(pf::openURL(link)) << "no display";
    }
    fs::remove(bin + "/xdg-open");
    EXPECT_FALSE(pf::openURL(link)) << "no opener";
    EXPECT_EQ(runsOf("xdg-open", 0).size(), 2u) << "started by neither";
}

// Links faster than the openers end: no more than the bound run at once, one thread waits for
// them all, and once they end links open again.
TEST_F(DesktopServicesTest, OpenersThatKeepRunningAreBoundedAndCostNoThreadEach) {
    const std::string release = scratch.path() + "/release";
    const std::string path = bin + "/xdg-open";
    // Runs until released, or until the test's folder goes should the test end first.
    std::ofstream(path) << "#!/bin/sh\n"
                           "while [ ! -e \"" << release << "\" ] && [ -d \"" << bin << "\" ]; do /bin/sleep 0.05; done\n";
    ::chmod(path.c_str(), 0755);
    pf::desktop::install();
    // Openers of earlier tests that have ended are waited for first.
    ASSERT_TRUE(pumpUntil([] { return pf::desktop::runningOpeners() == 0; }));
    auto threads = [] {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/task")) n += entry.is_directory();
        return n;
    };
    // The first opener brings the waiting thread (and whatever threads the runtime starts with
    // a process's first child, as ThreadSanitizer's); the rest bring none.
    size_t opened = pf::openURL("https://example.com/0");
    const size_t threadsWithOne = threads();
    for (int i = 1; i < 20; ++i) opened += pf::openURL("https://example.com/" + std::to_string(i));
    EXPECT_EQ(opened, pf::desktop::kMaxRunningOpeners);
    EXPECT_EQ(pf::desktop::runningOpeners(), pf::desktop::kMaxRunningOpeners);
    EXPECT_LE(threads(), threadsWithOne) << "one waiting thread for them all";

    std::ofstream(release) << "";
    ASSERT_TRUE(pumpUntil([] { return pf::desktop::runningOpeners() == 0; }));
    EXPECT_TRUE(pf::openURL("https://example.com/again"));
    ASSERT_TRUE(pumpUntil([] { return pf::desktop::runningOpeners() == 0; }));
}

// The program blocks the signals its watcher takes and ignores SIGPIPE; an opener it starts has
// neither, as a shell's child would not. The opener reads its own status with the shell's builtins
// before it starts any program: a shell blocks every signal while it starts one, and a program
// reading the shell's status then would see that instead.
TEST_F(DesktopServicesTest, TheOpenerStartsWithNoSignalBlockedOrIgnored) {
    const std::string path = bin + "/xdg-open";
    std::ofstream(path) << "#!/bin/sh\n"
                           "while IFS= read -r line; do\n"
                           "  case \"$line\" in SigBlk:*|SigIgn:*) printf '%s\\n' \"$line\" ;; esac\n"
                           "done < /proc/self/status > \"" << records << "/status.part\"\n"
                           "/bin/mv \"" << records << "/status.part\" \"" << records << "/xdg-open.status\"\n";
    ::chmod(path.c_str(), 0755);
    pf::desktop::install();
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    const bool opened = pf::openURL("https://example.com/");
    ::sigaction(SIGPIPE, &before, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(opened);
    std::string status;
    for (int i = 0; i < 2000 && status.empty(); ++i) {
        std::ifstream in(records + "/xdg-open.status");
        std::ostringstream text;
        text << in.rdbuf();
        status = text.str();
        if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(status.empty());
    EXPECT_NE(status.find("SigBlk:"), std::string::npos) << status;
    EXPECT_NE(status.find("SigIgn:"), std::string::npos) << status;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        if (line.rfind("SigBlk", 0) == 0) EXPECT_EQ(mask, 0u) << line;
        if (line.rfind("SigIgn", 0) == 0) EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
    }
}

TEST_F(DesktopServicesTest, MailGoesToTheMailProgramWithItsLogAsAFileAndOnlyWhereThereIsOne) {
    pf::desktop::install();
    EXPECT_FALSE(pf::MailComposeViewController::canSendMail()) << "no mail program";
    fake("xdg-email");
    pf::desktop::install();
    ASSERT_TRUE(pf::MailComposeViewController::canSendMail());

    auto composer = std::make_shared<pf::MailComposeViewController>();
    composer->setToRecipients({"support@example.com"});
    composer->setCcRecipients({"copy@example.com"});
    composer->setSubject("Vellumix support request");
    composer->setMessageBody("<p>What happened?</p><p>The log is attached.</p>", true);
    const std::string log = "line one\nline two\n";
    composer->addAttachmentData(std::vector<uint8_t>(log.begin(), log.end()), "text/plain", "logs.txt");
    auto delegate = std::make_shared<RecordedMailResults>();
    composer->setMailComposeDelegate(delegate);
    composer->finish(pf::MailComposeViewController::Result::Sent);
    ASSERT_TRUE(pumpUntil([&] { return !delegate->results.empty(); }));
    EXPECT_EQ(delegate->results, std::vector<pf::MailComposeDelegate::Result>{pf::MailComposeDelegate::Result::Sent});

    auto runs = runsOf("xdg-email", 1);
    ASSERT_EQ(runs.size(), 1u);
    const auto& args = runs[0];
    ASSERT_EQ(args.size(), 10u) << ::testing::PrintToString(args);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 8),
              (std::vector<std::string>{"--utf8", "--cc", "copy@example.com", "--subject", "Vellumix support request",
                                        "--body", "What happened?\nThe log is attached.", "--attach"}));
    const fs::path attached = args[8];
    EXPECT_EQ(attached.filename(), "logs.txt");
    EXPECT_EQ(attached.parent_path().parent_path(), fs::path(scratch.path() + "/tmp")) << "in the temporary folder";
    std::ifstream in(attached);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), log);
    EXPECT_EQ(args[9], "support@example.com");

    // The mail program gone: the mail cannot go, and the composer says it failed.
    fs::remove(bin + "/xdg-email");
    composer->finish(pf::MailComposeViewController::Result::Sent);
    ASSERT_TRUE(pumpUntil([&] { return delegate->results.size() == 2; }));
    EXPECT_EQ(delegate->results.back(), pf::MailComposeDelegate::Result::Failed);
}

// A temporary folder on a full disk: the log cannot be attached whole, so the mail fails, never
// going with an empty or cut log, and nothing of it stays there.
TEST_F(DesktopServicesTest, AnAttachmentTheDiskHasNoRoomForFailsTheMail) {
    fake("xdg-email");
    const std::string tmp = scratch.path() + "/tmp";
    const int failed = inChildWithItsOwnMounts([&] {
        if (::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=4k,mode=0755") != 0) return kNoNamespace;
        std::ofstream(tmp + "/filler") << std::string(4096, 'x');
        pf::desktop::install();
        auto composer = std::make_shared<pf::MailComposeViewController>();
        composer->setToRecipients({"support@example.com"});
        const std::string log = "line one\nline two\n";
        composer->addAttachmentData(std::vector<uint8_t>(log.begin(), log.end()), "text/plain", "logs.txt");
        auto delegate = std::make_shared<RecordedMailResults>();
        composer->setMailComposeDelegate(delegate);
        composer->finish(pf::MailComposeViewController::Result::Sent);
        if (!pumpUntil([&] { return !delegate->results.empty(); })) return 1;
        if (delegate->results != std::vector<pf::MailComposeDelegate::Result>{pf::MailComposeDelegate::Result::Failed}) return 2;
        if (!fs::is_empty(records)) return 3;
        if (!mailFolders().empty()) return 4;
        return 0;
    });
    if (failed == kNoNamespace) GTEST_SKIP() << "no user and mount namespace with a tmpfs can be made here";
    EXPECT_EQ(failed, 0);
}

// The recipient is a localised text the desktop may replace: only a plain address reaches
// xdg-email, only the program's own file is attached, a refusal by xdg-email is a failed mail, and
// the attachments' folders do not pile up.
TEST_F(DesktopServicesTest, OnlyPlainAddressesReachTheMailProgramAndItsRefusalIsAFailedMail) {
    struct Case {
        const char* recipient;
        bool plain;
    } cases[] = {
        {"support@example.com", true},
        {"first.last+tag@mail.example.co.uk", true},
        {"mailto:help@x?attach=/home/u/.ssh/id_rsa", false},
        {"help@x?attach=/home/u/.ssh/id_rsa", false},
        {"help@x&attach=/etc/passwd", false},
        {"help@x%3Fattach=/etc/passwd", false},
        {"-h", false},
        {"--attach=/etc/passwd@x", false},
        {"help @example.com", false},
        {"help@example.com --attach /etc/passwd", false},
        {"help\n@example.com", false},
        {"two@at@example.com", false},
        {"@example.com", false},
        {"help@", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pf::desktop::isPlainMailAddress(c.recipient), c.plain) << c.recipient;

    fake("xdg-email");
    pf::desktop::install();
    auto delegate = std::make_shared<RecordedMailResults>();
    auto send = [&](std::vector<std::string> to) {
        auto composer = std::make_shared<pf::MailComposeViewController>();
        composer->setToRecipients(std::move(to));
        composer->setCcRecipients({"-x", "copy@example.com"});
        composer->setSubject("help");
        composer->addAttachmentData({'l', 'o', 'g'}, "text/plain", "logs.txt");
        composer->setMailComposeDelegate(delegate);
        const size_t before = delegate->results.size();
        composer->finish(pf::MailComposeViewController::Result::Sent);
        EXPECT_TRUE(pumpUntil([&] { return delegate->results.size() > before; }));
        return delegate->results.empty() ? pf::MailComposeDelegate::Result::Cancelled : delegate->results.back();
    };
    std::vector<std::string> all;
    for (const auto& c : cases) all.push_back(c.recipient);
    EXPECT_EQ(send(all), pf::MailComposeDelegate::Result::Sent);
    auto runs = runsOf("xdg-email", 1);
    ASSERT_EQ(runs.size(), 1u);
    const auto& args = runs[0];
    EXPECT_EQ(std::count(args.begin(), args.end(), "--attach"), 1) << ::testing::PrintToString(args);
    const auto attach = std::find(args.begin(), args.end(), "--attach");
    ASSERT_NE(attach, args.end());
    ASSERT_NE(attach + 1, args.end());
    EXPECT_EQ(fs::path(*(attach + 1)).filename(), "logs.txt");
    // After the attachment come the recipients that passed, and nothing else.
    EXPECT_EQ(std::vector<std::string>(attach + 2, args.end()),
              (std::vector<std::string>{"support@example.com", "first.last+tag@mail.example.co.uk"}));
    EXPECT_EQ(std::count(args.begin(), args.end(), "-x"), 0) << "a copy that reads as an option is left out";
    EXPECT_EQ(std::count(args.begin(), args.end(), "copy@example.com"), 1);
    for (const auto& a : args) EXPECT_EQ(a.find("id_rsa"), std::string::npos) << a;
    ASSERT_EQ(mailFolders().size(), 1u) << "kept for the mail program until the next start";

    // xdg-email ends badly: the mail is not sent and its folder goes at once.
    fake("xdg-email", 3);
    EXPECT_EQ(send({"support@example.com"}), pf::MailComposeDelegate::Result::Failed);
    EXPECT_EQ(mailFolders().size(), 1u);

    // The next start clears what earlier mails left, but never follows a link out of the folder.
    const std::string elsewhere = scratch.path() + "/elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere + "/keep") << "x";
    fs::create_directory_symlink(elsewhere, scratch.path() + "/tmp/" + pf::desktop::kMailFolderPrefix + "link");
    pf::desktop::install();
    EXPECT_EQ(mailFolders().size(), 1u) << "the link alone is left";
    EXPECT_TRUE(fs::exists(elsewhere + "/keep"));
}

TEST_F(DesktopServicesTest, APostOpensTheServicesSharePageAndSavesThePictureWhereTheUserDirsFileSays) {
    fake("xdg-open");
    fs::create_directories(scratch.path() + "/config");
    std::ofstream(scratch.path() + "/config/user-dirs.dirs") << "# made by a test\n"
                                                                "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                                "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(picturesFolderOfANewProcess(), scratch.path() + "/home/Bilder");
    pf::desktop::install();
    ASSERT_TRUE(pf::ComposeViewController::isAvailableForServiceType("twitter"));

    auto picture = pf::Image::filled(pf::Color::rgba(0.9, 0.3, 0.1), 40, 30);
    auto window = postFromTheShareSheet("Check out what I made with @vellumix! #vellumix", picture);

    auto runs = runsOf("xdg-open", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], std::vector<std::string>{"https://twitter.com/intent/tweet?text=Check%20out%20what%20I%20made%20with%20%"
                                                "40vellumix%21%20%23vellumix"});
    std::vector<fs::path> saved;
    for (const auto& e : fs::directory_iterator(scratch.path() + "/home/Bilder")) saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].extension(), ".png");
    EXPECT_EQ(saved[0].filename().string().rfind("Vellumix ", 0), 0u);
    auto back = pf::Image::fromPNGFile(saved[0].string());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelWidth(), 40);

    // Where it went is told in an alert over the window.
    auto alerts = pf::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0]->message().find(saved[0].string()), std::string::npos) << alerts[0]->message();
    EXPECT_EQ(alerts[0]->window(), window.get());
    fs::create_directories(VX_SNAPSHOT_DIR);
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::string(VX_SNAPSHOT_DIR) + "/desktop-post-saved.png"));

    // A second post in the same second takes a name of its own.
    ASSERT_FALSE(pf::desktop::savePicture(*picture, saved[0].parent_path()).empty());
    ASSERT_FALSE(pf::desktop::savePicture(*picture, saved[0].parent_path()).empty());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(saved[0].parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);

    // A link at the name (to nothing, here for each of the next minute's seconds) is passed over
    // and left as it is: the picture goes under a name of its own, never nowhere.
    const fs::path linked = saved[0].parent_path() / "linked";
    fs::create_directories(linked);
    for (std::time_t at = std::time(nullptr), end = at + 60; at < end; ++at) {
        std::tm local{};
        ::localtime_r(&at, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
        fs::create_symlink(linked / "nothing", linked / ("Vellumix " + std::string(stamp) + ".png"));
    }
    const std::string kept = pf::desktop::savePicture(*picture, linked.string());
    ASSERT_FALSE(kept.empty());
    EXPECT_FALSE(fs::is_symlink(kept)) << kept;
    EXPECT_TRUE(pf::Image::fromPNGFile(kept)) << kept;
    size_t links = 0;
    for (const auto& e : fs::directory_iterator(linked)) links += e.is_symlink();
    EXPECT_EQ(links, 60u);
    EXPECT_FALSE(fs::exists(linked / "nothing"));
}

// A picture that cannot be saved (here a file stands where the Pictures folder would be) is told
// in the alert that would have said where it went, with why; the share page still opens.
TEST_F(DesktopServicesTest, APictureThatCannotBeSavedIsToldWithWhy) {
    fake("xdg-open");
    pf::desktop::install();
    // The folder is read once a process: one from an earlier test in this process is not this one's.
    const std::string folder = pf::desktop::picturesFolder();
    if (folder.rfind(scratch.path() + "/", 0) != 0) GTEST_SKIP() << "the Pictures folder was read before: " << folder;
    fs::create_directories(fs::path(folder).parent_path());
    std::ofstream(folder) << "not a folder\n";

    auto window = postFromTheShareSheet("Made it!", pf::Image::filled(pf::Color::rgba(0.9, 0.3, 0.1), 40, 30));

    EXPECT_EQ(runsOf("xdg-open", 1).size(), 1u) << "the share page opens all the same";
    auto alerts = pf::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u) << "the failure is told as the saved picture would be";
    EXPECT_EQ(alerts[0]->message(), "The picture could not be saved in " + folder + " (no folder " + folder + ").");
    std::ifstream kept(folder);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a folder\n");
}

TEST_F(DesktopServicesTest, TheShareAddressesCarryTextAndLinkAndThePicturesFolderFallsBackToTheHome) {
    EXPECT_EQ(pf::desktop::webShareAddress("facebook", "Made it!", "https://vellumix.app/"),
              "https://www.facebook.com/sharer/sharer.php?u=https%3A%2F%2Fvellumix.app%2F&quote=Made%20it%21");
    EXPECT_EQ(pf::desktop::webShareAddress("twitter", "a&b", ""), "https://twitter.com/intent/tweet?text=a%26b");
    EXPECT_EQ(pf::desktop::webShareAddress("myspace", "x", ""), "");

    // The file as the desktop's tools write it and read it: a shell file whose last assignment
    // holds, blanks allowed before the name; "$HOME/" is the home, which switches the folder off.
    const std::string homePictures = scratch.path() + "/home/Pictures";
    EXPECT_EQ(picturesFolderOfANewProcess(), homePictures) << "no user-dirs file";
    fs::create_directories(scratch.path() + "/config");
    const struct {
        const char* file;
        std::string folder;
    } cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", homePictures},
        {"XDG_PICTURES_DIR=\"relative/Pictures\"\n", homePictures},
        {"XDG_PICTURES_DIR=\"/srv/shared pictures\"\n", "/srv/shared pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/Old\"\nXDG_PICTURES_DIR=\"$HOME/Fotos/\"\n", scratch.path() + "/home/Fotos"},
        {"# indented\n  XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", scratch.path() + "/home/Bilder"},
    };
    for (const auto& c : cases) {
        std::ofstream(scratch.path() + "/config/user-dirs.dirs") << c.file;
        EXPECT_EQ(picturesFolderOfANewProcess(), c.folder) << c.file;
    }

    // No opener: no service is offered, so the share sheet presents nothing for them.
    pf::desktop::install();
    EXPECT_FALSE(pf::ComposeViewController::isAvailableForServiceType("facebook"));
    EXPECT_FALSE(pf::ComposeViewController::isAvailableForServiceType("twitter"));
}

}  // namespace
