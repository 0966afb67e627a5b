/*
 * Works out the device model from the machine string. An ordered rule table gives the
 * TBDevicePlatform, and a small scanner splits the string into a family, major and minor
 * dictionary. TBDevice stores its platform string under a mutex and fills it lazily. platform(),
 * isIPad, analyticsInfoDictionary and description all read that stored string.
 * platformInfoDictionary and iPadPro read the machine's own string afresh. getSysInfoByName reads
 * "hw.machine" from uname and other names from /proc/sys.
 */
#include "CorvaKit/Utils/TBDevice.h"

#include <sys/utsname.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/AppInfo.h"

namespace {

// substr clamps to the string's length, so a string shorter than the prefix simply compares
// unequal.
bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool hasSuffix(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Tried in order; the first match wins.
struct PlatformRule {
    bool exact;
    const char* text;
    TBDevicePlatform platform;
};

// Order matters: specific prefixes come before the bare family names, which catch the rest. For
// example, "iPhone6,1" gives TBDevice_iPhone5S and "iPhone10,3" falls through to
// TBDevice_iPhone_Unknown.
constexpr PlatformRule kPlatformRules[] = {
    {true, "iFPGA", TBDevice_IFPGA},
    {true, "iPhone1,1", TBDevice_iPhone1},
    {true, "iPhone1,2", TBDevice_iPhone3G},
    {false, "iPhone2", TBDevice_iPhone3GS},
    {false, "iPhone3", TBDevice_iPhone4},
    {false, "iPhone4", TBDevice_iPhone4S},
    {false, "iPhone5", TBDevice_iPhone5},
    {false, "iPhone6", TBDevice_iPhone5S},
    {false, "iPod1", TBDevice_iPod1G},
    {false, "iPod2", TBDevice_iPod2G},
    {false, "iPod3", TBDevice_iPod3G},
    {false, "iPod4", TBDevice_iPod4G},
    {false, "iPod5", TBDevice_iPod5G},
    {false, "iPad1", TBDevice_iPad1},
    {false, "iPad2", TBDevice_iPad2},
    {false, "iPad3", TBDevice_iPad3},
    {false, "iPad4", TBDevice_iPad4},
    {false, "iPad6", TBDevice_iPadPro1},
    {false, "AppleTV2", TBDeviceAppleTV2},
    {false, "AppleTV3", TBDeviceAppleTV3},
    {false, "iPhone", TBDevice_iPhone_Unknown},
    {false, "iPod", TBDevice_iPod_Unknown},
    {false, "iPad", TBDevice_iPad_Unknown},
    {false, "AppleTV", TBDevice_AppleTV_Unknown},
};

// Indexed by the enum's value, so the entries must stay in enum order from 0 to 29.
constexpr const char* kPlatformNames[] = {
    "TBDeviceUnknown",
    "TBDeviceSimulator",
    "TBDevice_iPhoneSimulator",
    "TBDevice_iPadSimulator",
    "TBDevice_AppleTVSimulator",
    "TBDevice_iPhone1",
    "TBDevice_iPhone3G",
    "TBDevice_iPhone3GS",
    "TBDevice_iPhone4",
    "TBDevice_iPhone4S",
    "TBDevice_iPhone5",
    "TBDevice_iPhone5S",
    "TBDevice_iPod1G",
    "TBDevice_iPod2G",
    "TBDevice_iPod3G",
    "TBDevice_iPod4G",
    "TBDevice_iPod5G",
    "TBDevice_iPad1",
    "TBDevice_iPad2",
    "TBDevice_iPad3",
    "TBDevice_iPad4",
    "TBDevice_iPadPro1",
    "TBDeviceAppleTV2",
    "TBDeviceAppleTV3",
    "TBDeviceAppleTV4",
    "TBDevice_iPhone_Unknown",
    "TBDevice_iPod_Unknown",
    "TBDevice_iPad_Unknown",
    "TBDevice_AppleTV_Unknown",
    "TBDevice_IFPGA",
};

TBDevicePlatform platformOfString(const std::optional<std::string>& machine) {
    // A missing string gives TBDeviceUnknown without trying any rule.
    if (!machine) return TBDeviceUnknown;
    const std::string& s = *machine;
    for (const PlatformRule& rule : kPlatformRules) {
        if (rule.exact ? s == rule.text : hasPrefix(s, rule.text)) return rule.platform;
    }
    // Only strings that match no rule get here: one ending in "86" (such as "i386") or exactly
    // "x86_64" counts as the simulator.
    if (hasSuffix(s, "86") || s == "x86_64") return TBDeviceSimulator;
    return TBDeviceUnknown;
}

// A small scanner over a machine string that skips blanks before each scan, as the platform's
// string scanner does by default.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    // Everything up to the first decimal digit (or the end); false when that is nothing.
    bool scanUpToDigit(std::string* out) {
        skipBlanks();
        size_t start = pos_;
        while (pos_ < s_.size() && !isDigit(s_[pos_])) ++pos_;
        // Fails when the text after the blanks starts with a digit or is empty, so a string such
        // as "6,7" has no family.
        if (pos_ == start) return false;
        *out = std::string(s_.substr(start, pos_ - start));
        return true;
    }

    // An optionally signed decimal integer, clamped to the 64-bit range.
    bool scanInteger(int64_t* out) {
        skipBlanks();
        size_t p = pos_;
        bool negative = false;
        if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) {
            negative = s_[p] == '-';
            ++p;
        }
        // A lone sign with no digit after it fails, and pos_ has only moved past blanks.
        if (p >= s_.size() || !isDigit(s_[p])) return false;
        // Accumulate as a negative number so INT64_MIN fits.
        int64_t value = 0;
        bool overflow = false;
        for (; p < s_.size() && isDigit(s_[p]); ++p) {
            int digit = s_[p] - '0';
            // value is never positive, so value*10-digit stays in range exactly when value >=
            // (INT64_MIN+digit)/10. Division truncates toward zero, which here is the ceiling, so
            // the test is exact.
            if (!overflow && (value < (INT64_MIN + digit) / 10)) overflow = true;
            if (!overflow) value = value * 10 - digit;
        }
        if (overflow) {
            value = negative ? INT64_MIN : INT64_MAX;
        } else if (!negative) {
            // Accumulating "9223372036854775808" reaches INT64_MIN exactly. Without a minus sign
            // it cannot be negated, so it clamps to INT64_MAX.
            value = value == INT64_MIN ? INT64_MAX : -value;
        }
        // The sign and digits are consumed only on success; a failed scan leaves pos_ after the
        // skipped blanks.
        pos_ = p;
        *out = value;
        return true;
    }

    // One or more punctuation characters.
    bool scanPunctuation() {
        skipBlanks();
        size_t start = pos_;
        while (pos_ < s_.size() && isPunctuation(s_[pos_])) ++pos_;
        return pos_ > start;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    // The punctuation class of ASCII (symbols such as '+', '$', '|' are not punctuation).
    static bool isPunctuation(char c) {
        return c != '\0' && std::string_view("!\"#%&'()*,-./:;?@[\\]_{}").find(c) != std::string_view::npos;
    }
    void skipBlanks() {
        while (pos_ < s_.size() && isBlank(s_[pos_])) ++pos_;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace

std::string TBDeviceString(int32_t platform) {
    // Values outside the table's range, negative ones included, get a generated name instead of an
    // out-of-bounds read.
    if (platform >= 0 && platform < static_cast<int32_t>(std::size(kPlatformNames))) return kPlatformNames[platform];
    return "TBDevice-Unknown(" + std::to_string(platform) + ")";
}

pf::Value TBDictionaryPlatformInfoFromString(const std::optional<std::string>& machineString) {
    TBAssert(machineString.has_value(), "machineString is nil");
    // A missing string is logged as "(null)" and scanned as empty, so it fails at the family step.
    const char* shown = machineString ? machineString->c_str() : "(null)";
    std::string_view s = machineString ? std::string_view(*machineString) : std::string_view();

    pf::Value info = pf::Value::dictionary();
    // A string starting with "x86_64" gives the family alone, with no version keys.
    if (hasPrefix(s, "x86_64")) {
        info.set(TBDeviceFamilyKey, "x86_64");
        return info;
    }
    Scanner scanner(s);
    std::string family;
    // "iPad6,7" scans to family "iPad", major 6, punctuation ",", minor 7.
    if (!scanner.scanUpToDigit(&family)) {
        TBLogError(TB_FUNC, "failed to scan TBDeviceFamilyKey for `%s`", shown);
        // Any failed step discards the partial dictionary and returns a null value.
        return pf::Value();
    }
    info.set(TBDeviceFamilyKey, family);
    int64_t major = 0;
    if (!scanner.scanInteger(&major)) {
        TBLogError(TB_FUNC, "Failed to scan TBDeviceMajorVersionKey for `%s`", shown);
        return pf::Value();
    }
    info.set(TBDeviceMajorVersionKey, major);
    if (!scanner.scanPunctuation()) {
        TBLogError(TB_FUNC, "failed to scan [punctuationCharacterSet] for `%s`", shown);
        return pf::Value();
    }
    int64_t minor = 0;
    if (!scanner.scanInteger(&minor)) {
        TBLogError(TB_FUNC, "Failed to scan TBDeviceMinorVersionKey for `%s`", shown);
        return pf::Value();
    }
    info.set(TBDeviceMinorVersionKey, minor);
    return info;
}

std::shared_ptr<TBDevice> TBDevice::sharedDevice() {
    // A function-local static is initialised once, even when threads race on the first call.
    static const std::shared_ptr<TBDevice> device = std::make_shared<TBDevice>();
    return device;
}

TBDevice::TBDevice(std::string platformString) : platformString_(std::move(platformString)) {}

std::optional<std::string> TBDevice::getSysInfoByName(const char* name) {
    // A null or empty name gives nullopt before any lookup.
    if (!name || !*name) return std::nullopt;
    std::string_view n(name);
    if (n == "hw.machine") {
        struct utsname u {};
        if (uname(&u) != 0) return std::nullopt;
        return std::string(u.machine);
    }
    // Other names map to their /proc/sys file; refuse anything that could leave that tree.
    if (n.find('/') != std::string_view::npos || n.find("..") != std::string_view::npos) return std::nullopt;
    std::string path = "/proc/sys/";
    // Dots become slashes, so "kernel.hostname" reads /proc/sys/kernel/hostname.
    for (char c : n) path += c == '.' ? '/' : c;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\0')) value.pop_back();
    return value;
}

std::optional<std::string> TBDevice::_platformString() {
    std::shared_ptr<const pf::AppInfo> facts = pf::appInfo();
    // A machine set in the application facts wins over the kernel's value.
    if (facts && !facts->machine.empty()) return facts->machine;
    return getSysInfoByName("hw.machine");
}

std::optional<std::string> TBDevice::platformString() const {
    std::lock_guard<std::mutex> guard(lock_);
    // A nullopt result is not stored, so a failed read is tried again on the next call.
    if (!platformString_) platformString_ = _platformString();
    return platformString_;
}

// This reads the machine's string, not the stored one, so a device built from a given string still
// reports the machine's info.
pf::Value TBDevice::platformInfoDictionary() const { return TBDictionaryPlatformInfoFromString(_platformString()); }

TBDevicePlatform TBDevice::platform() const { return platformOfString(platformString()); }

bool TBDevice::isIPad() const {
    std::optional<std::string> s = platformString();
    // A match anywhere in the string counts, not only at the start.
    return s && s->find("iPad") != std::string::npos;
}

namespace {
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}
}  // namespace

bool TBDevice::iPadProForPlatformInfo(const pf::Value& platformInfo) {
    if (!platformInfo.isDictionary()) {
        TBLogError(TB_FUNC, "Failed to read TBDevice -platformInfoDictionary ");
        // Info that cannot be read counts as a professional tablet.
        return true;
    }
    const std::string& family = platformInfo.get(TBDeviceFamilyKey).asString();
    if (equalsIgnoringCase(family, "iphone") || equalsIgnoringCase(family, "ipod")) return false;
    // Families other than phones, pods and tablets, "x86_64" among them, give true.
    if (!equalsIgnoringCase(family, "ipad")) return true;
    int64_t major = platformInfo.get(TBDeviceMajorVersionKey).asInteger();
    // Tablet majors 1 to 5 give false and all others give true: "iPad4,1" gives false, "iPad6,7"
    // gives true, and a missing major gives true if asInteger returns 0 for it.
    return !(major >= 1 && major <= 5);
}

bool TBDevice::iPadPro() {
    // The answer is computed on the first call and kept for the rest of the process.
    static const bool answer = iPadProForPlatformInfo(sharedDevice()->platformInfoDictionary());
    return answer;
}

pf::Value TBDevice::analyticsInfoDictionary() const {
    pf::Value info = pf::Value::dictionary();
    // The "platform" key is left out when there is no string, while "iPad" is always set.
    if (std::optional<std::string> s = platformString()) info.set("platform", *s);
    info.set("iPad", isIPad());
    return info;
}

std::string TBDevice::description() const {
    std::optional<std::string> s = platformString();
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<TBDevice:" + std::string(address) + " " + (s ? *s : std::string("(null)")) + " (" +
           TBDeviceString(platform()) + ")>";
}
