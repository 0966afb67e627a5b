// The files the program reads at start from the user's folders, which anyone with access to them
// may have written: the settings and secrets stores (as loaded, as adopted from the folder they
// were kept in before, and as read again), and the device's identifier. The input is split at its
// first two "\n--\n" lines into the settings file, the secrets file and the identifier file.
// Whatever the files hold, the stores stay dictionaries, a write after loading keeps the secrets
// file private and readable again, and the identifier is a UUID.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "../QuietLog.h"
#include "../ScratchFolder.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/UserDefaults.h"

namespace {

namespace fs = std::filesystem;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

std::string gRoot;

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The part of `input` before the next separator; `input` keeps what follows it.
std::string_view take(std::string_view& input) {
    static constexpr std::string_view kSeparator = "\n--\n";
    const size_t at = input.find(kSeparator);
    std::string_view part = input.substr(0, at);
    input = at == std::string_view::npos ? std::string_view() : input.substr(at + kSeparator.size());
    return part;
}

bool looksLikeUuid(const std::string& s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (s[i] == '-')) return false;
    }
    return true;
}

void exercise(pf::UserDefaults& d) {
    const pf::Value all = d.dictionaryRepresentation();
    check(all.isDictionary());
    // Every key read as each kind the program asks for.
    for (const auto& [key, value] : all.asDictionary()) {
        (void)d.string(key);
        (void)d.integer(key);
        (void)d.real(key);
        (void)d.boolean(key);
    }
    (void)d.secretString("TBPairedDeviceSecretKey");
    (void)d.secret("TBPairedDeviceSecretKey");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    gRoot = vxfuzz::scratchFolder("stores");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view settings = take(input);
    const std::string_view secrets = take(input);
    const std::string_view identifier = input;

    const std::string before = gRoot + "/before", now = gRoot + "/now", facts = gRoot + "/facts";
    std::error_code ec;
    for (const auto& folder : {before, now, facts}) {
        fs::remove_all(folder, ec);
        fs::create_directories(folder, ec);
    }
    // Kept where an older version kept them, then moved where they are read now.
    writeFile(before + "/defaults.plist", settings);
    writeFile(before + "/defaults.secrets.plist", secrets);
    std::string error;
    (void)pf::UserDefaults::adoptStores(before, now, &error);
    {
        auto d = pf::UserDefaults::open(now, "defaults");
        check(d != nullptr);
        exercise(*d);
        (void)d->reload(nullptr);
        exercise(*d);
        // A write after loading whatever was there: the secrets file is private and reads again.
        if (d->setSecret("TBPairedDeviceSecretKey", pf::Value("12-345-6-789")) && d->set("k", pf::Value(1))) {
            struct stat st {};
            if (::stat(d->secretsPath().c_str(), &st) == 0) check((st.st_mode & 077) == 0);
            auto again = pf::UserDefaults::open(now, "defaults");
            check(again->secretString("TBPairedDeviceSecretKey") == std::optional<std::string>("12-345-6-789"));
            check(again->integer("k") == 1);
        }
    }
    // The device's identifier, kept in the data folder.
    writeFile(facts + "/vendor-identifier", identifier);
    const pf::AppInfo info = pf::AppInfo::makeDefault(facts);
    check(looksLikeUuid(info.vendorIdentifier));
    return 0;
}
