#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/BinaryPlistCheck.h"
#include "Platform/Foundation/UserDefaults.h"
#include "OwnNamespaces.h"
#include "TempDir.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `body` in a child process bound by file modes as a user is (root's override of them
// dropped) and answers its exit code: 0 when every check in it held, else the first that failed.
int inChildBoundByFileModes(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(100);
        const uint32_t dac = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        caps[0].effective &= ~dac;
        caps[0].permitted &= ~dac;
        if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(101);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class UserDefaultsTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string dir = tmp.path() + "/Preferences";
    std::shared_ptr<pf::UserDefaults> open() { return pf::UserDefaults::open(dir, "com.corvane.Vellumix"); }
};

TEST_F(UserDefaultsTest, ValuesSurviveAReopenAndAReload) {
    auto d = open();
    const std::pair<const char*, pf::Value> values[] = {
        {"TBDidConnectFirstTimeDate-v2", pf::Value::date(700000000)},
        {"TBAnalyticsDisabled", true},
        {"TBPreferencesService", pf::Value::Dictionary{{"handedness", 1}, {"showStrokeLine", true}}},
        {"addresses", pf::Value::Array{pf::Value("192.168.1.2"), pf::Value("10.0.0.2")}},
        {"minutes", 12.5},
    };
    for (const auto& [k, v] : values) EXPECT_TRUE(d->set(k, v));
    EXPECT_TRUE(d->remove("minutes"));

    auto again = open();
    for (const auto& [k, v] : values) {
        if (std::string(k) == "minutes")
            EXPECT_FALSE(again->contains(k));
        else
            EXPECT_EQ(again->object(k), v) << k;
    }
    EXPECT_TRUE(again->boolean("TBAnalyticsDisabled"));
    EXPECT_FALSE(again->boolean("TBAnalyticsDebugMode"));

    // reload() picks up what another store wrote to the same file, and tells observers.
    std::vector<std::string> changed;
    d->addObserver("", [&](std::string_view key, const pf::Value&) { changed.emplace_back(key); });
    again->set("TBAnalyticsDisabled", false);
    std::string error;
    ASSERT_TRUE(d->reload(&error)) << error;
    EXPECT_FALSE(d->boolean("TBAnalyticsDisabled"));
    EXPECT_EQ(changed, (std::vector<std::string>{"TBAnalyticsDisabled"}));
}

TEST_F(UserDefaultsTest, CrashBetweenWriteAndRenameLeavesTheOldFileWhole) {
    auto d = open();
    ASSERT_TRUE(d->set("TBSecretKey-unrelated", "old"));
    const std::string before = readAll(d->path());

    d->setWriteHookForTesting([](pf::UserDefaults::WriteStep) { return false; });  // "crash" here
    EXPECT_FALSE(d->set("TBSecretKey-unrelated", "new"));
    EXPECT_EQ(readAll(d->path()), before);

    // What a real crash leaves behind: the finished temp file and a truncated one.
    int temps = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".plist.tmp.") != std::string::npos) ++temps;
    EXPECT_EQ(temps, 1);
    std::ofstream(d->path() + ".tmp.99999.1", std::ios::binary) << "bplist00\x01\x02";

    auto restarted = open();
    EXPECT_EQ(restarted->object("TBSecretKey-unrelated"), pf::Value("old"));
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();

    // The store that failed still holds the value and writes it once writing works again.
    d->setWriteHookForTesting(nullptr);
    EXPECT_TRUE(d->synchronize());
    EXPECT_EQ(open()->object("TBSecretKey-unrelated"), pf::Value("new"));
}

TEST_F(UserDefaultsTest, CorruptFileIsSetAsideAndReloadRefusesIt) {
    auto d = open();
    d->set("k", 1);
    std::ofstream(d->path(), std::ios::binary | std::ios::trunc) << "bplist00 garbage that is not a plist";
    std::string error;
    EXPECT_FALSE(d->reload(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(d->object("k"), pf::Value(1));  // memory unchanged

    pf::LogCapture log;
    auto fresh = open();
    EXPECT_FALSE(fresh->contains("k"));
    EXPECT_TRUE(std::filesystem::exists(d->path() + ".corrupt"));
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find(".corrupt"), std::string::npos) << log.errors()[0];
}

// How many of the lines the program told on stderr (not the log's copies) hold `part`.
size_t linesHolding(const std::string& text, const std::string& part) {
    const std::string told = std::string(program_invocation_short_name) + ": ";
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        n += line.rfind(told, 0) == 0 && line.find(part) != std::string::npos;
        at = end + 1;
    }
    return n;
}

// A store that does not parse may hold the person's settings or pairing: a line on stderr says
// where it went, and a copy set aside by an earlier start is kept beside it.
TEST_F(UserDefaultsTest, ACorruptStoreIsSetAsideWithALineSayingWhereAndEarlierCopiesStay) {
    for (bool secret : {false, true}) {
        SCOPED_TRACE(secret ? "secrets" : "settings");
        TempDir folder;
        dir = folder.path() + "/Preferences";
        std::filesystem::create_directories(dir);
        const std::string path = secret ? open()->secretsPath() : open()->path();
        for (const char* garbage : {"bplist00 first", "bplist00 second"}) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << garbage;
            ::testing::internal::CaptureStderr();
            auto d = open();
            const std::string said = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ((secret ? d->secret("k") : d->object("k")), pf::Value());
            const std::string aside = path + (garbage[9] == 'f' ? ".corrupt" : ".corrupt-2");
            EXPECT_EQ(linesHolding(said, path + ": "), 1u) << said;
            EXPECT_EQ(linesHolding(said, "set aside as " + aside + ","), 1u) << said;
            EXPECT_EQ(readAll(aside), garbage);
        }
        EXPECT_EQ(readAll(path + ".corrupt"), "bplist00 first");
    }
}

// A write that fails (a full disk fails them all) is one line on stderr with the reason, for each
// file, until a write of it gets through; the store keeps what changed and writes it then.
TEST_F(UserDefaultsTest, AFailedWriteIsOneLineWithTheReasonUntilAWriteGetsThrough) {
    auto d = open();
    ASSERT_TRUE(d->set("k", 1));
    auto block = [&] {
        std::filesystem::rename(dir, dir + ".aside");
        std::ofstream(dir) << "a file where the folder was";
    };
    auto unblock = [&] {
        std::filesystem::remove(dir);
        std::filesystem::rename(dir + ".aside", dir);
    };
    block();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(d->set("k", 2));
    EXPECT_FALSE(d->set("k", 3));
    EXPECT_FALSE(d->setSecret("s", "12-345-6-789"));
    EXPECT_FALSE(d->synchronize());
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesHolding(said, ""), 2u) << said;
    EXPECT_EQ(linesHolding(said, "cannot create " + dir + ": Not a directory"), 2u) << said;
    EXPECT_EQ(linesHolding(said, "what changed is kept in memory"), 2u) << said;

    unblock();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(d->synchronize());
    block();
    EXPECT_FALSE(d->set("k", 4));
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesHolding(said, "cannot create " + dir + ": "), 1u) << said;
    unblock();
    EXPECT_TRUE(d->synchronize());
    EXPECT_EQ(open()->object("k"), pf::Value(4));
    EXPECT_EQ(open()->secret("s"), pf::Value("12-345-6-789"));
}

// A store this run cannot open (left 0000 or another user's by an earlier run) may hold the
// person's settings or pairing: it keeps its name and bytes, and changes stay in memory.
TEST_F(UserDefaultsTest, AStoreThatCannotBeReadIsLeftAsItIs) {
    for (bool secret : {false, true}) {
        SCOPED_TRACE(secret ? "secrets" : "settings");
        TempDir folder;
        dir = folder.path() + "/Preferences";
        {
            auto d = open();
            ASSERT_TRUE(d->set("kept", 7));
            ASSERT_TRUE(d->setSecret("TBPairedDeviceSecretKey", "12-345-6-789"));
        }
        const std::string path = secret ? open()->secretsPath() : open()->path();
        const std::string before = readAll(path);
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);

        const int failed = inChildBoundByFileModes([&] {
            pf::LogCapture log;
            auto d = open();
            if (log.errors().size() != 1 || !log.contains(path)) return 1;
            if ((secret ? d->secret("TBPairedDeviceSecretKey") : d->object("kept")) != pf::Value()) return 2;
            // The other store was read as usual.
            if ((secret ? d->object("kept") : d->secret("TBPairedDeviceSecretKey")) == pf::Value()) return 3;
            const bool wrote = secret ? d->setSecret("TBPairedDeviceSecretKey", "new") : d->set("kept", 8);
            if (wrote) return 4;
            if ((secret ? d->secret("TBPairedDeviceSecretKey") : d->object("kept")) == pf::Value()) return 5;
            if (d->synchronize()) return 6;
            return 0;
        });
        EXPECT_EQ(failed, 0);

        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0u);
        ::chmod(path.c_str(), 0600);
        EXPECT_EQ(readAll(path), before);
        EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
    }
}

// A store's name is one file name in its folder: a name that would lead out of it, or make no file
// name at all, keeps its settings in memory alone and writes nothing anywhere.
TEST_F(UserDefaultsTest, ANameThatIsNoFileNameIsKeptInMemoryAlone) {
    const std::string inside = tmp.path() + "/a/b/Preferences";
    for (const std::string& name : {std::string("../../../escape"), std::string("x/y"), std::string(".."),
                                    std::string(), std::string(100000, 'x')}) {
        SCOPED_TRACE(name.substr(0, 20));
        pf::LogCapture log;
        auto d = pf::UserDefaults::open(inside, name);
        EXPECT_EQ(log.errors().size(), 1u);
        EXPECT_FALSE(d->set("kept", 7));
        EXPECT_FALSE(d->setSecret("TBPairedDeviceSecretKey", "12-345-6-789"));
        EXPECT_EQ(d->object("kept"), pf::Value(7)) << "it lasts while the program runs";
        EXPECT_FALSE(d->synchronize());
        EXPECT_FALSE(d->reload());
        d->resetAll();
        EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(tmp.path()),
                                std::filesystem::recursive_directory_iterator()),
                  0)
            << "nothing is written anywhere";
    }
}

// What the store takes it can read back at the next start; what it could not is refused whole,
// leaving the rest of the settings as they were.
TEST_F(UserDefaultsTest, ValuesTheFileCouldNotReadBackAreRefused) {
    auto nested = [](int levels) {
        pf::Value v = 1;
        for (int i = 0; i < levels; ++i) v = pf::Value(pf::Value::Array{v});
        return v;
    };
    const pf::Value wide(std::string(pf::kMaxExpandedBytes, 'x'));

    auto d = open();
    ASSERT_TRUE(d->set("kept", 7));
    // The settings are level 0 and their values level 1.
    ASSERT_TRUE(d->set("deepest", nested(pf::kMaxValueDepth - 1)));
    pf::LogCapture log;
    EXPECT_FALSE(d->set("deeper", nested(pf::kMaxValueDepth)));
    EXPECT_FALSE(d->set("kept", wide));
    EXPECT_EQ(log.errors().size(), 2u);

    auto again = open();
    EXPECT_EQ(again->object("kept"), pf::Value(7));
    EXPECT_EQ(again->object("deepest"), nested(pf::kMaxValueDepth - 1));
    EXPECT_FALSE(again->contains("deeper"));
    EXPECT_FALSE(std::filesystem::exists(d->path() + ".corrupt"));
}

TEST_F(UserDefaultsTest, SecretsLiveInTheirOwnFileWithMode0600) {
    const mode_t oldMask = ::umask(0);  // the widest the process could ask for
    auto d = open();
    ASSERT_TRUE(d->setSecret("TBPairedDeviceSecretKey", "12-345-6-789"));
    ASSERT_TRUE(d->set("visible", 1));
    ::umask(oldMask);

    struct stat st {};
    ASSERT_EQ(::stat(d->secretsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Kept out of the settings file, the dictionary and the observers.
    EXPECT_EQ(readAll(d->path()).find("12-345-6-789"), std::string::npos);
    EXPECT_FALSE(d->dictionaryRepresentation().contains("TBPairedDeviceSecretKey"));
    EXPECT_TRUE(d->object("TBPairedDeviceSecretKey").isNull());
    EXPECT_EQ(open()->secretString("TBPairedDeviceSecretKey"), "12-345-6-789");

    // A secrets file made readable by others is narrowed when read.
    ::chmod(d->secretsPath().c_str(), 0644);
    ASSERT_TRUE(open());
    ASSERT_EQ(::stat(d->secretsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserDefaultsTest, ChangeNoticesRegisteredDefaultsAndResetAll) {
    auto d = open();
    std::vector<std::string> notices;
    d->addObserver("handedness", [&](std::string_view, const pf::Value& v) { notices.push_back(v.description()); });
    d->registerDefaults(pf::Value::Dictionary{{"handedness", 0}, {"strokeLineFadeInterval", 0.5}});
    EXPECT_EQ(d->object("strokeLineFadeInterval"), pf::Value(0.5));
    EXPECT_FALSE(d->contains("strokeLineFadeInterval"));
    d->set("handedness", 1);
    d->remove("handedness");  // back to the registered value
    d->remove("handedness");  // nothing there: no notice
    EXPECT_EQ(notices, (std::vector<std::string>{"1", "0"}));

    d->set("handedness", 1);
    d->setSecret("TBSecretKey", "1-2-3-4");
    EXPECT_TRUE(d->resetAll());
    EXPECT_EQ(notices.back(), "0");
    EXPECT_TRUE(d->secret("TBSecretKey").isNull());
    auto reopened = open();
    EXPECT_FALSE(reopened->contains("handedness"));
    EXPECT_TRUE(reopened->secret("TBSecretKey").isNull());
}

// What waits for the coalesced write: a reset clears memory at once and leaves the files until
// then, a secret stored meanwhile is written and kept, and the files given to write are written
// first (what they set goes with the settings), the newest of each name in its first place.
TEST_F(UserDefaultsTest, AResetAndFilesWaitForTheCoalescedWriteAndTheNewestOfEachIsWritten) {
    auto d = open();
    d->set("handedness", 1);
    d->setSecret("TBSecretKey", "1-2-3-4");
    const std::string settingsBefore = readAll(d->path());
    std::vector<std::string> written;
    d->writeLater("strings", [&] { written.push_back("older strings"); });
    d->resetAllLater();
    d->writeLater("other", [&] {
        written.push_back("other");
        d->setLater("setByTheFile", 1);
    });
    d->writeLater("strings", [&] { written.push_back("newest strings"); });
    EXPECT_FALSE(d->contains("handedness"));
    EXPECT_TRUE(d->secret("TBSecretKey").isNull());
    EXPECT_EQ(readAll(d->path()), settingsBefore);
    EXPECT_TRUE(std::filesystem::exists(d->secretsPath()));
    ASSERT_TRUE(d->setSecret("TBPairedDeviceSecretKey", "5-6-7-8"));

    EXPECT_TRUE(d->writeWaiting());
    EXPECT_EQ(written, (std::vector<std::string>{"newest strings", "other"}));
    auto reopened = open();
    EXPECT_FALSE(reopened->contains("handedness"));
    EXPECT_EQ(reopened->integer("setByTheFile"), 1);
    EXPECT_TRUE(reopened->secret("TBSecretKey").isNull());
    EXPECT_EQ(reopened->secretString("TBPairedDeviceSecretKey"), std::optional<std::string>("5-6-7-8"));
}

TEST_F(UserDefaultsTest, StandardStoreFollowsAppInfo) {
    pf::AppInfoOverride info(pf::AppInfo::forTesting(tmp.path()));
    pf::UserDefaults::setStandard(nullptr);
    pf::UserDefaults::standard().set("k", "v");
    EXPECT_EQ(pf::UserDefaults::standard().path(),
              tmp.path() + "/Data/Vellumix/Preferences/com.corvane.Vellumix.plist");
    EXPECT_TRUE(std::filesystem::exists(pf::UserDefaults::standard().path()));
    pf::UserDefaults::setStandard(nullptr);
}

// The files a person's folders may hold at start, on their own road: kept where an older version
// kept them and adopted from there, loaded, read again, written after loading and loaded again,
// with the device's identifier beside them. Whatever they hold, the stores are dictionaries (a
// file that is no store is set aside), a write after loading keeps the secrets private and
// readable, and the identifier is a UUID (a bad one is replaced).
TEST_F(UserDefaultsTest, WhateverTheFilesAtStartHoldTheStoresAreAdoptedReadAndWritten) {
    auto binary = [](const pf::Value& v) {
        const auto bytes = v.toBinary();
        return std::string(bytes.begin(), bytes.end());
    };
    const pf::Value settings = pf::Value::Dictionary{{"name", "showStrokeLine"}, {"x", 1.5}};
    const pf::Value secrets = pf::Value::Dictionary{{"TBPairedDeviceSecretKey", "1-2-3-4"}};
    const std::string uuid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    struct Row {
        const char* what;
        std::string settings, secrets, identifier;
        bool settingsKept, secretsKept, identifierKept;
    } rows[] = {
        {"good files", binary(settings), binary(secrets), uuid + "\n", true, true, true},
        {"garbage", std::string("bplist00\0\xff", 10), "garbage", "garbage", false, false, false},
        {"as text, and empty secrets", settings.toXml(), "", uuid, true, true, true},
        {"no dictionaries", binary(pf::Value::Array{1, 2}), binary(pf::Value("text")), "", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir folder;
        const std::string before = folder.path() + "/before", now = folder.path() + "/now", facts = folder.path() + "/facts";
        std::filesystem::create_directories(before);
        std::filesystem::create_directories(facts);
        std::ofstream(before + "/defaults.plist", std::ios::binary) << row.settings;
        std::ofstream(before + "/defaults.secrets.plist", std::ios::binary) << row.secrets;
        std::ofstream(facts + "/vendor-identifier", std::ios::binary) << row.identifier;

        std::string error;
        EXPECT_EQ(pf::UserDefaults::adoptStores(before, now, &error).size(), 2u) << error;
        {
            pf::LogCapture quiet;
            auto d = pf::UserDefaults::open(now, "defaults");
            for (int pass = 0; pass < 2; ++pass) {
                EXPECT_TRUE(d->dictionaryRepresentation().isDictionary());
                EXPECT_EQ(d->object("name"), row.settingsKept ? pf::Value("showStrokeLine") : pf::Value());
                EXPECT_EQ(d->secretString("TBPairedDeviceSecretKey"),
                          row.secretsKept && !row.secrets.empty() ? std::optional<std::string>("1-2-3-4") : std::nullopt);
                EXPECT_TRUE(d->reload(nullptr));
            }
            EXPECT_EQ(std::filesystem::exists(now + "/defaults.plist.corrupt"), !row.settingsKept);
            EXPECT_EQ(std::filesystem::exists(now + "/defaults.secrets.plist.corrupt"), !row.secretsKept);
            ASSERT_TRUE(d->setSecret("TBPairedDeviceSecretKey", pf::Value("12-345-6-789")));
            ASSERT_TRUE(d->set("k", pf::Value(1)));
        }
        struct stat st {};
        ASSERT_EQ(::stat((now + "/defaults.secrets.plist").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
        auto again = pf::UserDefaults::open(now, "defaults");
        EXPECT_EQ(again->secretString("TBPairedDeviceSecretKey"), std::optional<std::string>("12-345-6-789"));
        EXPECT_EQ(again->integer("k"), 1);

        const std::string identifier = pf::AppInfo::makeDefault(facts).vendorIdentifier;
        EXPECT_EQ(identifier.size(), 36u);
        EXPECT_EQ(identifier == uuid, row.identifierKept) << identifier;
    }
}

// Stores kept on another file system are copied over; a copy that fails there (the disk is full)
// leaves nothing at the target that a later start would take for the store, and the old store
// stays whole where it was, to be adopted by the start after the disk has room again.
TEST_F(UserDefaultsTest, AStoreWhoseCopyFailsStaysWhereItWasAndIsAdoptedLater) {
    const std::string before = tmp.path() + "/before", now = tmp.path() + "/now";
    std::filesystem::create_directories(before);
    std::filesystem::create_directories(now);
    // Larger than the one page the target's file system has room for.
    const pf::Value settings = pf::Value::Dictionary{{"big", std::string(64 * 1024, 'x')}};
    const auto bytes = settings.toBinary();
    const std::string stored(bytes.begin(), bytes.end());
    std::ofstream(before + "/defaults.plist", std::ios::binary) << stored;

    const int failed = inChildWithItsOwnMounts([&] {
        if (::mount("tmpfs", now.c_str(), "tmpfs", 0, "size=4k,mode=0755") != 0) return kNoNamespace;
        std::string error;
        if (!pf::UserDefaults::adoptStores(before, now, &error).empty()) return 1;
        if (error.find(before + "/defaults.plist") == std::string::npos) return 2;
        // Not the store, nor a temporary file of the copy.
        if (!std::filesystem::is_empty(now)) return 3;
        if (readAll(before + "/defaults.plist") != stored) return 4;

        if (::mount(nullptr, now.c_str(), nullptr, MS_REMOUNT, "size=1m,mode=0755") != 0) return 5;
        error.clear();
        if (pf::UserDefaults::adoptStores(before, now, &error) != std::vector<std::string>{"defaults.plist"}) return 6;
        if (!error.empty()) return 7;
        if (std::filesystem::exists(before + "/defaults.plist")) return 8;
        pf::LogCapture log;
        if (!(pf::UserDefaults::open(now, "defaults")->dictionaryRepresentation() == settings) || !log.errors().empty()) return 9;
        return 0;
    });
    if (failed == kNoNamespace) GTEST_SKIP() << "no user and mount namespace with a tmpfs can be made here";
    EXPECT_EQ(failed, 0);
}

}  // namespace
