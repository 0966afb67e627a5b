/*
 * Feeds TBL10nService messages from the desktop, either over a connected ServiceLink or handed
 * straight to streamDidReceiveMessage from another thread, as the link would. The fixture replaces
 * the service's alert and termination hooks with recorders. Several tests install a ManualClock,
 * so the quit delay and the deferred settings write happen only when the test advances time and
 * drains the main run loop. The checks cover settings and strings files changing as commanded, the
 * receive thread writing and installing nothing, one alert and one end after any number of
 * commands, and a full disk leaving earlier files in use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "../../Platform/OwnNamespaces.h"
#include "../Foundation/L10nFixture.h"
#include "ChannelTesting/ServiceLink.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "L10n/DevTool/TBL10nService.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/View.h"

namespace {

using l10n_test::L10nTest;
using l10n_test::readFile;
using l10n_test::writeFile;
namespace fs = std::filesystem;

// Adds a service factory with recording hooks, a bounded pump of the main run loop and message
// builders to L10nTest's file and console helpers.
class L10nServiceTest : public L10nTest {
protected:
    void SetUp() override {
        L10nTest::SetUp();
        // Gives TBLocalizedString("Hello") its untranslated value, which the tests read as no
        // received strings file being installed.
        writeStrings("en", "\"Hello\" = \"Hello\";\n");
        restart();
    }
    void TearDown() override {
        // Work the tests posted to main runs here, before the base fixture tears down.
        pf::mainRunLoop().runUntilIdle();
        L10nTest::TearDown();
    }

    // The hooks record; endings still pending after the test record into a box that outlives it.
    std::shared_ptr<TBL10nService> makeService(vxtest::ServiceLink& link) {
        auto service = TBService::clientServiceWithChannel<TBL10nService>(link.channel(TBChannelL10n));
        // The terminate hook holds its own copy of the shared pointer rather than reaching through
        // the fixture.
        auto box = terminations_;
        service->setHooks({
            .presentAlert =
                [this](const std::string& title, const std::string& message, std::function<void()> presented) {
                    {
                        std::lock_guard<std::mutex> guard(mutex_);
                        alerts_.push_back(title + "|" + message);
                    }
                    // Reports the alert as shown at once, with no view involved.
                    presented();
                },
            .terminate = [box] { box->push_back(pf::clock().now()); },
        });
        return service;
    }

    size_t alerts() {
        std::lock_guard<std::mutex> guard(mutex_);
        return alerts_.size();
    }
    // Runs the main run loop until `done` holds (bounded).
    static bool pumpUntil(const std::function<bool()>& done) {
        // Bounded by real time rather than pf::clock, so a ManualClock cannot stall it: 30 s of 5
        // ms slices, then false.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
            if (done()) return true;
        }
        return false;
    }

    // A strings-file message as the desktop sends it.
    static std::shared_ptr<TBReadData> stringsMessage(const std::string& text) {
        // The text is sent in the compressed form compressedWriteData produces.
        auto payload = TBWriteData::writeDataWithBytes(text.data(), text.size())->compressedWriteData();
        return TBReadData::readDataWithBytes(payload->bytes(), payload->length());
    }

    static vxpeer::Bytes bytes(const std::shared_ptr<TBWriteData>& payload) {
        // A null payload gives empty bytes.
        return payload ? vxpeer::Bytes(payload->bytes(), payload->bytes() + payload->length()) : vxpeer::Bytes{};
    }

    std::mutex mutex_;
    std::vector<std::string> alerts_;
    std::shared_ptr<std::vector<double>> terminations_ = std::make_shared<std::vector<double>>();
};

// Each command is carried out; the person is told once that the tablet will quit.
TEST_F(L10nServiceTest, EveryCommandFromTheDesktopIsCarriedOutAndTheEndAnnouncedOnce) {
    vxtest::ServiceLink link;
    auto service = makeService(link);
    TBError error;
    ASSERT_TRUE(link.connect(&error)) << error.description();

    std::string source = root() + "/desk.strings";
    writeFile(source, "\"Hello\" = \"Hallo vom Desktop\";\n");
    // Counts posts of the state-zero notification for the "state zero posted" row.
    std::atomic<int> stateZero{0};
    auto token = pf::NotificationCenter::defaultCenter().addObserver(TBL10nDevelopmentStateZeroResetNotification,
                                                                     nullptr, [&](const pf::Notification&) { ++stateZero; });
    auto& defaults = pf::UserDefaults::standard();
    defaults.set("SomeSetting", pf::Value(5));

    // A payload opening with a stated length of four bytes, least significant first, followed by
    // eight zero bytes.
    auto compressedOfLength = [](uint32_t stated) {
        vxpeer::Bytes b(4 + 8, 0);
        b[0] = stated & 0xff;
        b[1] = (stated >> 8) & 0xff;
        b[2] = (stated >> 16) & 0xff;
        b[3] = stated >> 24;
        return b;
    };

    // effect is polled by pumpUntil until it holds.
    struct Row {
        const char* what;
        uint8_t type;
        vxpeer::Bytes payload;
        std::function<bool()> effect;
    };
    // Rows run in order and lean on those before. The two refused payloads expect the file
    // installed two rows up to stay, and their "Failed to write to:" counts go 1, then 2. The
    // unknown type expects SomeSetting still gone after the user-defaults reset. For "off with 0",
    // asBool(true) makes a missing key fail, so only a stored false passes.
    std::vector<Row> rows = {
        {"double length on with 2", 1, {2}, [&] { return defaults.object(TBL10nDoubleLengthKey).asBool() == true; }},
        {"double length off with 0", 1, {0}, [&] { return defaults.object(TBL10nDoubleLengthKey).asBool(true) == false; }},
        {"X letters on", 2, {1}, [&] { return defaults.object(TBL10nXxxKey).asBool() == true; }},
        {"fast animations toggled", 3, {0}, [&] { return defaults.object(TBFastAnimationsKey).asBool() == true; }},
        {"strings file installed", 0, bytes(TBL10nService::stringsFilePayload(source)),
         [&] {
             return readFile(documents() + "/l10n.strings") == readFile(source) &&
                    TBLocalizedString("Hello") == "Hallo vom Desktop";
         }},
        {"oversized stated length refused, file kept", 0, compressedOfLength(kTBL10nMaxStringsFileLength + 1),
         [&] { return readFile(documents() + "/l10n.strings") == readFile(source) && countLines("Failed to write to:") == 1; }},
        {"damaged payload refused", 0, {0x20, 0, 0, 0, 0xff, 0xff}, [&] { return countLines("Failed to write to:") == 2; }},
        {"localisation reset", 4, {0},
         [&] { return !defaults.contains(TBL10nDoubleLengthKey) || !defaults.object(TBL10nDoubleLengthKey).asBool(); }},
        {"state zero posted", 5, {0}, [&] { return stateZero == 1; }},
        {"user defaults reset", 6, {0},
         [&] { return !defaults.contains("SomeSetting") && defaults.object(TBL10nIncludeL10nKey).asBool(); }},
        {"unknown type does nothing", 9, {1}, [&] { return !defaults.contains("SomeSetting"); }},
    };
    for (const auto& row : rows) {
        // Sent on the peer's stream part under the row's type byte.
        ASSERT_TRUE(link.peer().send(vxpeer::LinkPart::stream, TBChannelL10n, row.type, row.payload)) << row.what;
        EXPECT_TRUE(pumpUntil(row.effect)) << row.what;
    }
    pf::NotificationCenter::defaultCenter().removeObserver(token);
    std::lock_guard<std::mutex> guard(mutex_);
    // Eleven commands, one alert, with this exact text.
    EXPECT_EQ(alerts_, std::vector<std::string>{"Command received!|1. will quit in 2 secs\n2. then YOU WILL NEED TO RESTART"});
}

// A desktop that sends a command thousands of times: the person is told once, the end comes once,
// the receive thread never writes the settings file, and the last command's setting is in it when
// the application ends.
TEST_F(L10nServiceTest, ABurstOfCommandsIsToldOnceAndWrittenOnce) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    vxtest::ServiceLink link;  // never connected: the messages are handed over as the link would
    auto service = makeService(link);
    auto& defaults = pf::UserDefaults::standard();
    std::atomic<int> writes{0};
    // Counts settings writes and lets each go through, as the reread at the end relies on.
    defaults.setWriteHookForTesting([&](pf::UserDefaults::WriteStep) {
        ++writes;
        return true;
    });
    constexpr int kCommands = 5000;
    std::thread receiver([&] {
        for (int i = 0; i < kCommands; ++i) {
            // Even i turns it on and odd i off; 4999 is odd, so the last command turns it off.
            const uint8_t on = (i % 2) == 0;  // the last one turns it off
            service->streamDidReceiveMessage(TBReadData::readDataWithBytes(&on, 1), TBL10nMessageDoubleLength);
        }
    });
    receiver.join();
    EXPECT_EQ(writes.load(), 0) << "written on the receive thread";
    // The in-memory setting already follows the last command, though nothing has been written.
    EXPECT_FALSE(defaults.object(TBL10nDoubleLengthKey).asBool(true));
    // This drain shows the alert; the one after the quit delay brings the end and the single
    // write.
    pf::mainRunLoop().runUntilIdle();
    clock->advance(kTBL10nQuitDelay);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(alerts(), 1u);
    EXPECT_EQ(terminations_->size(), 1u);
    EXPECT_EQ(writes.load(), 1);
    defaults.setWriteHookForTesting(nullptr);
    // Reads the settings back from disk, so it is the stored value that gets checked.
    auto reread = pf::UserDefaults::open(root() + "/Preferences", "defaults");
    EXPECT_FALSE(reread->object(TBL10nDoubleLengthKey).asBool(true));
}

// A desktop that sends strings files and resets over and over, in any order: the receive thread
// writes nothing (no strings file, no settings, no file removed) and installs nothing, and the
// coalesced write on main leaves what the last of them asks for, with one write of the settings
// and the newest strings file written and installed once.
TEST_F(L10nServiceTest, StringsFilesAndResetsInABurstAreWrittenOnceFromMainAsTheLastAsks) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    vxtest::ServiceLink link;  // never connected: the messages are handed over as the link would
    auto service = makeService(link);
    TBLogManager::load();
    TBLogManager::sharedManager()->setInfoLogEnabled(true);
    // The info lines of the log, which count the strings files written and installed.
    auto logged = [&](const std::string& text) {
        const std::string log = readFile(root() + "/Caches/Vellumix/diagnostics/console.log");
        size_t lines = 0;
        for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at) ++lines;
        return lines;
    };
    auto& defaults = pf::UserDefaults::standard();
    const std::string received = documents() + "/" + kTBL10nReceivedStringsFileName;
    auto text = [](size_t n) { return "\"Hello\" = \"Hallo " + std::to_string(n) + "\";\n"; };
    // Short names for the message types in the patterns.
    enum Message : uint8_t { S = TBL10nMessageStringsFile, R = TBL10nMessageResetL10n, U = TBL10nMessageResetUserDefaults };
    // n numbers every message of a row across its repeats, and text(n) marks its strings file.
    // file therefore names the message whose text must be written: 299, the last of 300, or 2 in
    // S, U, S. A strings file followed by a reset is still written but not installed.
    const struct {
        const char* what;
        std::vector<Message> pattern;
        size_t times;
        std::optional<size_t> file;  // the message whose strings file is written
        bool installed, defaultsReset;
    } rows[] = {
        {"a burst of strings files", {S}, 300, 299, true, false},
        {"a burst of user-defaults resets", {U}, 1000, std::nullopt, false, true},
        {"a strings file, then a localisation reset", {S, R}, 1, 0, false, false},
        {"a localisation reset, then a strings file", {R, S}, 1, 1, true, false},
        {"a strings file, a user-defaults reset, a strings file", {S, U, S}, 1, 2, true, true},
        {"a strings file, then a user-defaults reset", {S, U}, 1, 0, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from the same state: a setting and a secret to lose, no strings path or
        // include key, and no received file.
        defaults.set("SomeSetting", pf::Value(5));
        defaults.remove(TBL10nDevStringsPathKey);
        defaults.remove(TBL10nIncludeL10nKey);
        ASSERT_TRUE(defaults.setSecret("TBSecretKey", pf::Value("1-2-3-4")));
        fs::remove(received);
        restart();
        // The log keeps earlier rows' lines, so only the growth is compared.
        const size_t writtenBefore = logged("strings are in"), installedBefore = logged("L10n pointing to");
        const std::string settingsBefore = readFile(defaults.path());
        std::atomic<int> writes{0};
        defaults.setWriteHookForTesting([&](pf::UserDefaults::WriteStep) {
            ++writes;
            return true;
        });
        std::thread receiver([&] {
            size_t n = 0;
            for (size_t i = 0; i < row.times; ++i) {
                for (Message m : row.pattern) {
                    const uint8_t one = 1;
                    service->streamDidReceiveMessage(m == S ? stringsMessage(text(n)) : TBReadData::readDataWithBytes(&one, 1), m);
                    ++n;
                }
            }
        });
        receiver.join();
        EXPECT_EQ(writes.load(), 0) << "written on the receive thread";
        // Byte for byte as before, with the secrets file still present: nothing reached disk while
        // the messages arrived.
        EXPECT_EQ(readFile(defaults.path()), settingsBefore);
        EXPECT_TRUE(fs::exists(defaults.secretsPath()));
        EXPECT_FALSE(fs::exists(received));
        EXPECT_EQ(TBLocalizedString("Hello"), "Hello") << "installed on the receive thread";

        // One interval of the deferred write brings all of the row's effects, in a single settings
        // write on main.
        clock->advance(pf::UserDefaults::kWriteLaterInterval);
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(writes.load(), 1);
        defaults.setWriteHookForTesting(nullptr);
        EXPECT_EQ(logged("strings are in") - writtenBefore, row.file ? 1u : 0u);
        EXPECT_EQ(logged("L10n pointing to") - installedBefore, row.installed ? 1u : 0u);
        if (row.file) EXPECT_EQ(readFile(received), text(*row.file));
        else EXPECT_FALSE(fs::exists(received));
        EXPECT_EQ(TBLocalizedString("Hello"), row.installed ? "Hallo " + std::to_string(*row.file) : "Hello");
        auto reread = pf::UserDefaults::open(root() + "/Preferences", "defaults");
        // The stored strings path names the received file only when it was installed.
        EXPECT_EQ(reread->string(TBL10nDevStringsPathKey), row.installed ? std::optional<std::string>(received) : std::nullopt);
        EXPECT_EQ(reread->contains("SomeSetting"), !row.defaultsReset);
        // A user-defaults reset also sets the include key and drops the secret.
        EXPECT_EQ(reread->boolean(TBL10nIncludeL10nKey), row.defaultsReset);
        EXPECT_EQ(reread->secret("TBSecretKey").isNull(), row.defaultsReset);
    }
}

// On a full disk a strings file that cannot be written, or installed, is one line with the reason,
// and the files received and installed before stay whole, with their texts in use.
TEST_F(L10nServiceTest, OnAFullDiskTheStringsFilesBeforeStayWholeAndInUse) {
    vxtest::ServiceLink link;
    auto service = makeService(link);
    const std::string received = documents() + "/" + kTBL10nReceivedStringsFileName;
    const std::string installed = TBL10nInstalledBundlePath() + "/" + TBL10nStringsFileName;
    const std::string before = "\"Hello\" = \"Hallo vorher\";\n";
    // 2000 extra lines make the second file too large to fit once the 1 MiB tmpfs is full.
    std::string after = "\"Hello\" = \"Hallo nachher\";\n";
    for (int i = 0; i < 2000; ++i) after += "\"key" + std::to_string(i) + "\" = \"value\";\n";
    // In the documents row the received file keeps the earlier text. In the bundle row the new
    // text is received, but copying it into the full folder fails, so the installed file keeps the
    // earlier text.
    const struct {
        const char* what;
        std::string full;  // the folder on the full disk
        const char* line;
        std::string receivedThen, kept;
    } rows[] = {
        {"the documents folder", documents(), "Failed to write to:", before, received},
        {"the installed bundle's folder", TBL10nTemporaryDirectory(), "Failed to copy string file err:", after, installed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The lambda's result is the outcome: each nonzero code names the check that failed, and
        // kNoNamespace means the tmpfs could not be mounted.
        const int failed = inChildWithItsOwnMounts([&] {
            fs::create_directories(row.full);
            if (::mount("tmpfs", row.full.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) return kNoNamespace;
            auto& defaults = pf::UserDefaults::standard();
            service->streamDidReceiveMessage(stringsMessage(before), TBL10nMessageStringsFile);
            // Flushes what the message left waiting, so the first file is in use before the disk
            // fills.
            defaults.writeWaiting();
            if (TBLocalizedString("Hello") != "Hallo vorher") return 1;
            {
                std::ofstream filler(row.full + "/filler", std::ios::binary);
                const std::string block(4096, 'x');
                // Up to 4 MiB in 4 KiB blocks, stopping at the first failed write or flush, which
                // more than fills the 1 MiB tmpfs.
                for (int i = 0; i < 1024 && filler.write(block.data(), std::streamsize(block.size())).flush(); ++i) {
                }
            }
            // Only the second file's lines are counted below.
            clearConsole();
            service->streamDidReceiveMessage(stringsMessage(after), TBL10nMessageStringsFile);
            defaults.writeWaiting();
            if (countLines(row.line) != 1 || countLines("No space left on device") != 1) return 2;
            if (readFile(installed) != before) return 3;
            if (readFile(received) != row.receivedThen) return 4;
            if (TBLocalizedString("Hello") != "Hallo vorher") return 5;
            // Nothing half-written beside them.
            for (const auto& entry : fs::recursive_directory_iterator(row.full))
                if (entry.is_regular_file() && entry.path() != row.full + "/filler" && entry.path() != row.kept) return 6;
            return 0;
        });
        if (failed == kNoNamespace) GTEST_SKIP() << "no user and mount namespace with a tmpfs can be made here";
        EXPECT_EQ(failed, 0) << console().size();
    }
}

TEST_F(L10nServiceTest, TheApplicationEndsOneAndAHalfSecondsAfterTheFirstAlert) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    vxtest::ServiceLink link;  // never connected: the hooks are called directly
    auto service = makeService(link);
    uint8_t on = 1;
    auto first = TBReadData::readDataWithBytes(&on, 1);
    auto second = TBReadData::readDataWithBytes(&on, 1);
    service->streamDidReceiveMessage(first, TBL10nMessageXxx);
    pf::mainRunLoop().runUntilIdle();
    double firstAlert = clock->now();
    clock->advance(0.5);
    // The second command comes 0.5 s after the first alert and must not move the end later.
    service->streamDidReceiveMessage(second, TBL10nMessageDoubleLength);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(pf::UserDefaults::standard().object(TBL10nXxxKey).asBool());
    EXPECT_TRUE(pf::UserDefaults::standard().object(TBL10nDoubleLengthKey).asBool());
    // 1.49 s after the first alert there is no end yet; 0.01 s more brings it, timed at the first
    // alert plus kTBL10nQuitDelay.
    clock->advance(0.99);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(terminations_->empty());
    clock->advance(0.01);
    pf::mainRunLoop().runUntilIdle();
    ASSERT_FALSE(terminations_->empty());
    EXPECT_DOUBLE_EQ(terminations_->front(), firstAlert + kTBL10nQuitDelay);
}

// The alert comes over whatever the key window's root shows (a sheet, the alert of a command
// before), or over nothing when there is no window: the end it announces comes every time.
TEST_F(L10nServiceTest, TheEndComesWhateverTheWindowShows) {
    enum class Shown { Nothing, Sheet, NoWindow };
    for (Shown shown : {Shown::Nothing, Shown::Sheet, Shown::NoWindow}) {
        SCOPED_TRACE(static_cast<int>(shown));
        auto clock = std::make_shared<pf::ManualClock>();
        pf::ClockOverride useClock(clock);
        std::shared_ptr<pf::Window> window;
        auto root = std::make_shared<pf::ViewController>();
        if (shown != Shown::NoWindow) {
            window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {1024, 768}});
            window->setRootViewController(root);
            window->makeKeyAndVisible();
        }
        // The sheet is made in every case but presented only in the Sheet case.
        auto sheet = pf::AlertController::create("Share On", std::nullopt, pf::AlertController::Style::ActionSheet);
        if (shown == Shown::Sheet) root->presentViewController(sheet, false);
        vxtest::ServiceLink link;  // never connected: the messages are handed over as the link would
        auto service = TBService::clientServiceWithChannel<TBL10nService>(link.channel(TBChannelL10n));
        auto ends = terminations_;
        // Only terminate is replaced, so the service presents its own alert in the window.
        service->setHooks({.terminate = [ends] { ends->push_back(pf::clock().now()); }});
        uint8_t on = 1;
        service->streamDidReceiveMessage(TBReadData::readDataWithBytes(&on, 1), TBL10nMessageXxx);
        // Up to 100 steps of 0.1 s, 10 s of clock time, stopping at the first end.
        for (int i = 0; i < 100 && terminations_->empty(); ++i) {
            clock->advance(0.1);
            pf::mainRunLoop().runUntilIdle();
        }
        EXPECT_EQ(terminations_->size(), 1u) << "the end came";
        if (window) {
            pf::ViewController* told = root->presentedViewController();
            while (told && told->presentedViewController()) told = told->presentedViewController();
            auto* alert = dynamic_cast<pf::AlertController*>(told);
            ASSERT_TRUE(alert) << "the alert shows";
            EXPECT_EQ(alert->alertTitle(), "Command received!");
            EXPECT_EQ(alert->view()->window(), window.get());
        }
        terminations_->clear();
        // Detaching the root and draining the loop keeps this window out of the next case.
        if (window) window->setRootViewController(nullptr);
        pf::mainRunLoop().runUntilIdle();
    }
}

// The link carries no empty message; a payload read empty still counts as a command.
TEST_F(L10nServiceTest, AnEmptyPayloadSwitchesOnAndAnEmptyStringsFileIsRefused) {
    vxtest::ServiceLink link;
    auto service = makeService(link);
    pf::UserDefaults::standard().set(TBL10nXxxKey, pf::Value(false));
    uint8_t none = 0;
    // The key was false; an empty payload still turns it on.
    service->streamDidReceiveMessage(TBReadData::readDataWithBytes(&none, 0), TBL10nMessageXxx);
    EXPECT_TRUE(pf::UserDefaults::standard().object(TBL10nXxxKey).asBool());
    service->streamDidReceiveMessage(TBReadData::readDataWithBytes(&none, 0), TBL10nMessageStringsFile);
    // Checked before the run loop runs, so the refusal is logged within the call itself.
    EXPECT_EQ(countLines("Failed to write to:"), 1u);
    pf::mainRunLoop().runUntilIdle();
    // Two commands, one alert.
    EXPECT_EQ(alerts(), 1u);
}

TEST_F(L10nServiceTest, DesktopHalfSendsNothingWhileDisconnected) {
    vxtest::ServiceLink link;
    auto service = makeService(link);
    TBLogManager::load();
    // Info lines on, so each refused send leaves a line in the console log.
    TBLogManager::sharedManager()->setInfoLogEnabled(true);
    service->sendDoubleLengthSetEnabled(true);
    service->sendStringsFile(root() + "/none.strings");
    std::string log = readFile(root() + "/Caches/Vellumix/diagnostics/console.log");
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("not connected", at)) != std::string::npos; ++at) ++lines;
    // One "not connected" line for each of the two sends.
    EXPECT_EQ(lines, 2u);

}

}  // namespace
