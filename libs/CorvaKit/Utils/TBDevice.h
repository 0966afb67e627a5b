// Which device model this is, from the kernel's machine string ("iPad6,7").
//
// The machine string of this process comes from the application facts (pf::appInfo()->machine),
// so tests can set it; when those have none it is read from the kernel ("hw.machine", which on
// Linux is uname's machine field).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Foundation/Value.h"

class TBReadData;
class TBWriteData;

// Model families; the numbers are fixed (callers compare and may store them).
enum TBDevicePlatform : int32_t {
    TBDeviceUnknown = 0,
    TBDeviceSimulator = 1,
    TBDevice_iPhoneSimulator = 2,
    TBDevice_iPadSimulator = 3,
    TBDevice_AppleTVSimulator = 4,
    TBDevice_iPhone1 = 5,
    TBDevice_iPhone3G = 6,
    TBDevice_iPhone3GS = 7,
    TBDevice_iPhone4 = 8,
    TBDevice_iPhone4S = 9,
    TBDevice_iPhone5 = 10,
    TBDevice_iPhone5S = 11,
    TBDevice_iPod1G = 12,
    TBDevice_iPod2G = 13,
    TBDevice_iPod3G = 14,
    TBDevice_iPod4G = 15,
    TBDevice_iPod5G = 16,
    TBDevice_iPad1 = 17,
    TBDevice_iPad2 = 18,
    TBDevice_iPad3 = 19,
    TBDevice_iPad4 = 20,
    TBDevice_iPadPro1 = 21,
    TBDeviceAppleTV2 = 22,
    TBDeviceAppleTV3 = 23,
    TBDeviceAppleTV4 = 24,
    TBDevice_iPhone_Unknown = 25,
    TBDevice_iPod_Unknown = 26,
    TBDevice_iPad_Unknown = 27,
    TBDevice_AppleTV_Unknown = 28,
    TBDevice_IFPGA = 29,
};

// Keys of the platform-info dictionary.
inline constexpr const char* TBDeviceFamilyKey = "TBDeviceFamily";
inline constexpr const char* TBDeviceMajorVersionKey = "TBDeviceMajorVersion";
inline constexpr const char* TBDeviceMinorVersionKey = "TBDeviceMinorVersion";

class TBDevice {
public:
    // The device of this process, made on first use; its platform string is the machine's own.
    static std::shared_ptr<TBDevice> sharedDevice();

    // A device whose platform string is read from the machine on first use.
    TBDevice() = default;
    // A device describing the given machine string.
    explicit TBDevice(std::string platformString);

    // The value of a kernel variable, or nullopt when there is none. "hw.machine" is uname's
    // machine field; other names are looked up under /proc/sys ("kernel.hostname").
    static std::optional<std::string> getSysInfoByName(const char* name);

    // The stored string; when none was given, the machine's, read once and kept.
    std::optional<std::string> platformString() const;
    // Platform info of the machine's own string (read afresh, not the stored one); null when the
    // string cannot be parsed.
    pf::Value platformInfoDictionary() const;
    TBDevicePlatform platform() const;
    bool isIPad() const;
    // Whether the machine is a professional-size tablet or something that is no phone; computed
    // once per process from the shared device.
    static bool iPadPro();
    // The rules behind iPadPro() for given platform info (null info counts as unreadable).
    static bool iPadProForPlatformInfo(const pf::Value& platformInfo);
    pf::Value analyticsInfoDictionary() const;

    // The platform string as a property-list payload, and a device from such a payload (nullptr
    // when it holds no text). Kept in TBDevicePayload.cpp: only programs that call these need the
    // buffer library, which itself builds on this one.
    std::shared_ptr<TBWriteData> writeData() const;
    static std::shared_ptr<TBDevice> initWithReadData(const std::shared_ptr<TBReadData>& readData);

    // "<TBDevice:0x... iPad6,7 (TBDevice_iPadPro1)>"
    std::string description() const;

private:
    // The machine's string: the application facts' machine, else the kernel's "hw.machine".
    static std::optional<std::string> _platformString();

    mutable std::mutex lock_;
    mutable std::optional<std::string> platformString_;
};

// Name of a platform value; "TBDevice-Unknown(<value>)" outside the known range.
std::string TBDeviceString(int32_t platform);

// Family, major and minor version of a machine string ("iPad6,7" -> {"iPad", 6, 7}); "x86_64..."
// gives the family alone. Null, after an error line, when a part cannot be scanned. nullopt stands
// for a missing string and is reported as an assertion failure.
pf::Value TBDictionaryPlatformInfoFromString(const std::optional<std::string>& machineString);
