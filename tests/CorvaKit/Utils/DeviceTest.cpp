/*
 * Checks how TBDevice reads machine strings: the platform enum and its name, the iPad test, the
 * dictionary of family and version numbers parsed from a string, the iPad Pro rule built on that
 * dictionary, and where a device gets its machine string. Errors are checked through ErrorLines,
 * which swaps in a recording crash reporter for its lifetime so the lines each call writes can be
 * read back. Tests that need a given machine install app facts through factsWithMachine and
 * AppInfoOverride, and one test compares against uname for the kernel fallback.
 */
#include "CorvaKit/Utils/TBDevice.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/CrashReporter.h"

namespace {

// Error lines also reach the crash reporter's custom log, which a recorder keeps for us.
class ErrorLines {
public:
    // recorder_ is declared before previous_, so it is built first and already exists when it is
    // handed to setCrashReporter; the reporter that was installed before is kept so it can be put
    // back.
    ErrorLines() : recorder_(std::make_shared<pf::CrashRecorder>()), previous_(pf::setCrashReporter(recorder_)) {}
    // Putting the old reporter back ends the capture, so each ErrorLines sees only the lines
    // written during its own life.
    ~ErrorLines() { pf::setCrashReporter(previous_); }
    std::vector<std::string> lines() const { return recorder_->lines(); }
    bool contains(const std::string& text) const {
        for (const std::string& line : recorder_->lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::shared_ptr<pf::CrashRecorder> recorder_;
    std::shared_ptr<pf::CrashReporter> previous_;
};

// Facts rooted at gtest's temp directory with only the machine string changed; a TBDevice built
// without a string reads its machine from these facts.
pf::AppInfo factsWithMachine(const std::string& machine) {
    pf::AppInfo info = pf::AppInfo::forTesting(testing::TempDir());
    info.machine = machine;
    return info;
}

struct PlatformCase {
    const char* machine;
    TBDevicePlatform platform;
    const char* name;
    // The cases show that isIPad only asks whether the string contains iPad, whatever platform the
    // string maps to.
    bool isIPad;
};

// The cases pin down the mapping rules: iFPGA and the simulator strings must match exactly, an
// unlisted model falls to its family's _Unknown value, an unknown family falls to TBDeviceUnknown,
// and matching is case-sensitive. iPad1 is a prefix rule, so iPad11,3 starts with iPad1 and maps
// to TBDevice_iPad1.
TEST(Device, PlatformOfMachineString) {
    const PlatformCase cases[] = {
        {"iFPGA", TBDevice_IFPGA, "TBDevice_IFPGA", false},
        {"iPhone1,1", TBDevice_iPhone1, "TBDevice_iPhone1", false},
        {"iPhone1,2", TBDevice_iPhone3G, "TBDevice_iPhone3G", false},
        {"iPhone1,3", TBDevice_iPhone_Unknown, "TBDevice_iPhone_Unknown", false},
        {"iPhone2,1", TBDevice_iPhone3GS, "TBDevice_iPhone3GS", false},
        {"iPhone3,3", TBDevice_iPhone4, "TBDevice_iPhone4", false},
        {"iPhone4,1", TBDevice_iPhone4S, "TBDevice_iPhone4S", false},
        {"iPhone5,2", TBDevice_iPhone5, "TBDevice_iPhone5", false},
        {"iPhone6,1", TBDevice_iPhone5S, "TBDevice_iPhone5S", false},
        {"iPhone9,1", TBDevice_iPhone_Unknown, "TBDevice_iPhone_Unknown", false},
        {"iPod1,1", TBDevice_iPod1G, "TBDevice_iPod1G", false},
        {"iPod2,1", TBDevice_iPod2G, "TBDevice_iPod2G", false},
        {"iPod3,1", TBDevice_iPod3G, "TBDevice_iPod3G", false},
        {"iPod4,1", TBDevice_iPod4G, "TBDevice_iPod4G", false},
        {"iPod5,1", TBDevice_iPod5G, "TBDevice_iPod5G", false},
        {"iPod7,1", TBDevice_iPod_Unknown, "TBDevice_iPod_Unknown", false},
        {"iPad1,1", TBDevice_iPad1, "TBDevice_iPad1", true},
        {"iPad11,3", TBDevice_iPad1, "TBDevice_iPad1", true},  // prefix rule: later two-digit models too
        {"iPad2,5", TBDevice_iPad2, "TBDevice_iPad2", true},
        {"iPad3,4", TBDevice_iPad3, "TBDevice_iPad3", true},
        {"iPad4,7", TBDevice_iPad4, "TBDevice_iPad4", true},
        {"iPad5,3", TBDevice_iPad_Unknown, "TBDevice_iPad_Unknown", true},
        {"iPad6,7", TBDevice_iPadPro1, "TBDevice_iPadPro1", true},
        {"iPad7,1", TBDevice_iPad_Unknown, "TBDevice_iPad_Unknown", true},
        {"AppleTV2,1", TBDeviceAppleTV2, "TBDeviceAppleTV2", false},
        {"AppleTV3,2", TBDeviceAppleTV3, "TBDeviceAppleTV3", false},
        {"AppleTV5,3", TBDevice_AppleTV_Unknown, "TBDevice_AppleTV_Unknown", false},
        {"x86_64", TBDeviceSimulator, "TBDeviceSimulator", false},
        {"i386", TBDeviceSimulator, "TBDeviceSimulator", false},
        {"x86_64h", TBDeviceUnknown, "TBDeviceUnknown", false},
        {"aarch64", TBDeviceUnknown, "TBDeviceUnknown", false},
        {"ipad6,7", TBDeviceUnknown, "TBDeviceUnknown", false},  // case-sensitive
        {"iFPGA2", TBDeviceUnknown, "TBDeviceUnknown", false},   // exact rule
        {"", TBDeviceUnknown, "TBDeviceUnknown", false},
        {"Watch-iPad", TBDeviceUnknown, "TBDeviceUnknown", true},  // contains, yet no prefix
    };
    for (const PlatformCase& c : cases) {
        SCOPED_TRACE(c.machine);
        TBDevice device(c.machine);
        EXPECT_EQ(device.platform(), c.platform);
        // Each platform's name is the enum constant's own spelling.
        EXPECT_EQ(TBDeviceString(device.platform()), c.name);
        EXPECT_EQ(device.isIPad(), c.isIPad);
    }
}

// These numbers have names even though no machine string in the table above reaches them, while
// numbers outside the named set, here 30 and -1, are printed into TBDevice-Unknown(n).
TEST(Device, NamesOutsideTheRules) {
    EXPECT_EQ(TBDeviceString(2), "TBDevice_iPhoneSimulator");
    EXPECT_EQ(TBDeviceString(3), "TBDevice_iPadSimulator");
    EXPECT_EQ(TBDeviceString(4), "TBDevice_AppleTVSimulator");
    EXPECT_EQ(TBDeviceString(24), "TBDeviceAppleTV4");
    EXPECT_EQ(TBDeviceString(30), "TBDevice-Unknown(30)");
    EXPECT_EQ(TBDeviceString(-1), "TBDevice-Unknown(-1)");
}

struct InfoCase {
    std::optional<std::string> machine;
    const char* family;  // nullptr: no info
    std::optional<int64_t> major;
    std::optional<int64_t> minor;
    const char* errorLine;  // nullptr: none
};

// The parse reads a family, a major number, one punctuation character and a minor number, in that
// order, and each step has its own error line. The failing cases show where it stops: iPad6 has no
// punctuation, a minus counts as punctuation but a plus does not, and anything after the minor
// number, as in iPad6,7,1, is ignored. x86_64 and x86_64h give only a family of x86_64, while i386
// fails.
TEST(Device, PlatformInfoFromString) {
    const InfoCase cases[] = {
        {"iPad6,7", "iPad", 6, 7, nullptr},
        {"iPhone10,3", "iPhone", 10, 3, nullptr},
        {"AppleTV5,3", "AppleTV", 5, 3, nullptr},
        {" iPad 6 , 7", "iPad ", 6, 7, nullptr},  // blanks skipped before each part
        {"iPad6-7", "iPad", 6, 7, nullptr},
        {"iPad6,7,1", "iPad", 6, 7, nullptr},
        {"x86_64", "x86_64", std::nullopt, std::nullopt, nullptr},
        {"x86_64h", "x86_64", std::nullopt, std::nullopt, nullptr},
        {"", nullptr, {}, {}, "failed to scan TBDeviceFamilyKey for ``"},
        {"6,7", nullptr, {}, {}, "failed to scan TBDeviceFamilyKey for `6,7`"},
        {"iPad", nullptr, {}, {}, "Failed to scan TBDeviceMajorVersionKey for `iPad`"},
        {"iPad6", nullptr, {}, {}, "failed to scan [punctuationCharacterSet] for `iPad6`"},
        {"iPad6+7", nullptr, {}, {}, "failed to scan [punctuationCharacterSet] for `iPad6+7`"},
        {"iPad6,", nullptr, {}, {}, "Failed to scan TBDeviceMinorVersionKey for `iPad6,`"},
        {"i386", nullptr, {}, {}, "failed to scan [punctuationCharacterSet] for `i386`"},
        {std::nullopt, nullptr, {}, {}, "failed to scan TBDeviceFamilyKey for `(null)`"},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.machine.value_or("(null)"));
        // A fresh recorder for each case, so the last line is this case's own error.
        ErrorLines errors;
        pf::Value info = TBDictionaryPlatformInfoFromString(c.machine);
        if (!c.family) {
            EXPECT_TRUE(info.isNull()) << info.description();
            ASSERT_FALSE(errors.lines().empty());
            // Only the last line is checked, because a missing string also writes an assertion
            // line before it.
            EXPECT_NE(errors.lines().back().find(c.errorLine), std::string::npos) << errors.lines().back();
            EXPECT_NE(errors.lines().back().find("TBDictionaryPlatformInfoFromString"), std::string::npos);
            continue;
        }
        EXPECT_TRUE(errors.lines().empty());
        // Version keys are present only when they were parsed, so for the x86_64 cases the
        // expected dictionary holds the family alone.
        pf::Value expected = pf::Value::dictionary();
        expected.set("TBDeviceFamily", c.family);
        if (c.major) expected.set("TBDeviceMajorVersion", *c.major);
        if (c.minor) expected.set("TBDeviceMinorVersion", *c.minor);
        EXPECT_EQ(info, expected) << info.description();
    }
}

TEST(Device, MissingMachineStringIsAnAssertion) {
    ErrorLines errors;
    TBDictionaryPlatformInfoFromString(std::nullopt);
    std::vector<std::string> lines = errors.lines();
    // Two lines: the assertion on the missing string, then the family-scan failure that the table
    // case above expects last.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Assertion failure:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("machineString is nil"), std::string::npos) << lines[0];
}

TEST(Device, HugeVersionNumbersClamp) {
    // Numbers too large for int64 saturate instead of wrapping: the major clamps to INT64_MAX, and
    // the negative minor, read after the comma and a skipped blank, clamps to INT64_MIN.
    pf::Value info = TBDictionaryPlatformInfoFromString("iPad99999999999999999999, -99999999999999999999");
    EXPECT_EQ(info.get("TBDeviceMajorVersion").asInteger(), INT64_MAX);
    EXPECT_EQ(info.get("TBDeviceMinorVersion").asInteger(), INT64_MIN);
}

// The cases show what counts as a Pro: the iPad1, iPad2 and iPad5 strings and the iPhone and iPod
// families are not Pros, even when spelled in capitals, while iPad0, iPad6 and above, the
// simulator and Apple TV count as Pros.
TEST(Device, IPadProRules) {
    const struct {
        const char* machine;
        bool pro;
    } cases[] = {
        {"iPad6,7", true},   {"iPad6,3", true},    {"iPad13,4", true}, {"iPad0,1", true},
        {"iPad1,1", false},  {"iPad5,3", false},   {"IPAD2,1", false}, {"iPhone9,1", false},
        {"iPod7,1", false},  {"IPHONE10,3", false}, {"x86_64", true},  {"AppleTV5,3", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        EXPECT_EQ(TBDevice::iPadProForPlatformInfo(TBDictionaryPlatformInfoFromString(c.machine)), c.pro);
    }
    // Unreadable info counts as a Pro, with an error line.
    ErrorLines errors;
    // A bare iPad fails at the major number, so the info is null, and the rule answers true while
    // logging that the info could not be read.
    EXPECT_TRUE(TBDevice::iPadProForPlatformInfo(TBDictionaryPlatformInfoFromString("iPad")));
    EXPECT_TRUE(errors.contains("Failed to read TBDevice -platformInfoDictionary "));
}

TEST(Device, MachineStringComesFromTheFacts) {
    pf::AppInfoOverride facts(factsWithMachine("iPad5,3"));
    // Built without a string, the device takes its machine from the installed facts.
    TBDevice own;
    EXPECT_EQ(own.platformString(), "iPad5,3");
    EXPECT_EQ(own.platform(), TBDevice_iPad_Unknown);

    // Platform info always describes the machine, not a string given at creation.
    TBDevice other("iPhone9,1");
    EXPECT_EQ(other.platformString(), "iPhone9,1");
    // The info shows the facts' iPad5,3, not the iPhone9,1 passed in.
    EXPECT_EQ(other.platformInfoDictionary().get("TBDeviceFamily").asString(), "iPad");
    EXPECT_EQ(other.platformInfoDictionary().get("TBDeviceMajorVersion").asInteger(), 5);

    // Read once and kept.
    pf::AppInfoOverride later(factsWithMachine("iPhone9,1"));
    // Installing new facts later does not change a device that has already read its string.
    EXPECT_EQ(own.platformString(), "iPad5,3");
}

TEST(Device, KernelMachineStringWhenTheFactsHaveNone) {
    struct utsname u {};
    ASSERT_EQ(uname(&u), 0);
    // hw.machine reads the same as uname's machine field, while an unknown name, a malformed name,
    // an empty name and null all give no value.
    EXPECT_EQ(TBDevice::getSysInfoByName("hw.machine"), std::string(u.machine));
    EXPECT_EQ(TBDevice::getSysInfoByName("no.such.variable"), std::nullopt);
    EXPECT_EQ(TBDevice::getSysInfoByName("..kernel.hostname"), std::nullopt);
    EXPECT_EQ(TBDevice::getSysInfoByName(""), std::nullopt);
    EXPECT_EQ(TBDevice::getSysInfoByName(nullptr), std::nullopt);

    // An empty machine in the facts counts as none, so the device falls back to the kernel's
    // value.
    pf::AppInfoOverride facts(factsWithMachine(""));
    EXPECT_EQ(TBDevice().platformString(), std::string(u.machine));
}

TEST(Device, DescriptionAndAnalytics) {
    TBDevice device("iPad6,7");
    char address[32];
    // description embeds the object's address as %p prints it, so the test formats the same
    // pointer to compare against.
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(&device));
    // The format is the address, then the machine string, then the platform name in parentheses.
    EXPECT_EQ(device.description(), "<TBDevice:" + std::string(address) + " iPad6,7 (TBDevice_iPadPro1)>");
    pf::Value expected = pf::Value::dictionary();
    expected.set("platform", "iPad6,7");
    expected.set("iPad", true);
    // The analytics dictionary holds just the raw machine string and the iPad flag.
    EXPECT_EQ(device.analyticsInfoDictionary(), expected);
}

}  // namespace
