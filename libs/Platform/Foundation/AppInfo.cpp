#include "Platform/Foundation/AppInfo.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>
#include <fstream>
#include <mutex>
#include <random>

#include "Platform/Foundation/OptionValues.h"

namespace pf {

std::optional<std::string> passwordDatabaseHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return std::string(found->pw_dir);
}

static std::function<std::optional<std::string>()>& passwordHomeLookup() {
    static std::function<std::optional<std::string>()> lookup = passwordDatabaseHome;
    return lookup;
}

void setPasswordHomeLookupForTesting(std::function<std::optional<std::string>()> lookup) {
    passwordHomeLookup() = lookup ? std::move(lookup) : std::function<std::optional<std::string>()>(passwordDatabaseHome);
}

namespace {

const char* kDefaultBundleIdentifier = "com.corvane.Vellumix";

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // XDG: a relative path is invalid and must be ignored.
    if (v && v[0] == '/') return v;
    return fallback;
}

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (auto entry = passwordHomeLookup()()) return *entry;
    // No home at all: a folder of this process's own (mode 0700, a name nobody could make
    // beforehand), never a fixed path in the shared temporary folder where another user could lay
    // a link. Nothing kept there outlives the run, so it goes at the end, and the person is told.
    static const std::string own = [] {
        std::error_code ec;
        std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        std::string pattern = (tmp / "vellumix-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return std::string();
        std::fprintf(stderr,
                     "vellumix: no home folder ($HOME is not set and the password database has none): "
                     "settings are kept in %s for this run only\n",
                     pattern.c_str());
        static std::string removeAtExit;
        removeAtExit = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return pattern;
    }();
    return own;
}

std::string executableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

std::string randomUuid() {
    std::random_device rd;
    uint8_t b[16];
    for (auto& x : b) x = static_cast<uint8_t>(rd());
    b[6] = (b[6] & 0x0F) | 0x40;  // version 4
    b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

bool looksLikeUuid(const std::string& s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// Reads the identifier kept in the data folder, or makes and keeps a new one. When it can't be
// kept the process still gets one, stable for its own life.
std::string loadVendorIdentifier(const std::string& folder, bool keep) {
    std::string path = folder + "/vendor-identifier";
    {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line) && looksLikeUuid(line)) return line;
    }
    std::string id = randomUuid();
    if (!keep) return id;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A name of this process's own, made here: never a file or a link that was there (the data
    // folder may be a person's, or shared).
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return id;
    std::string text = id + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // A folder that cannot be written at all was said at start; a full one is said here.
        const std::string why = std::strerror(errno);
        std::fprintf(stderr, "%s: cannot keep the device's identifier in %s: %s; it is new at every start\n",
                     program_invocation_short_name, printable(path).c_str(), why.c_str());
        ::unlink(tmp.c_str());
    }
    return id;
}

std::mutex& infoMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const AppInfo>& infoSlot() {
    static std::shared_ptr<const AppInfo> info;
    return info;
}

std::atomic<bool> gActive{false};

}  // namespace

const Value& AppInfo::infoValue(std::string_view key) const {
    if (const Value* v = localizedInfoDictionary.find(key)) return *v;
    return infoDictionary.get(key);
}

Value AppInfo::builtInInfoDictionary() {
    Value d = Value::dictionary();
    d.set("CFBundleIdentifier", kDefaultBundleIdentifier);
    d.set("CFBundleName", "Vellumix");
    d.set("CFBundleDisplayName", "Vellumix");
    d.set("CFBundleShortVersionString", VX_VERSION);
    d.set("CFBundleVersion", "1");
    return d;
}

AppInfo AppInfo::makeDefault(const std::optional<std::string>& dataDirectory, const AppInfoKeeping& keeping) {
    AppInfo info;
    std::string exeDir = executableDirectory();
    if (!exeDir.empty()) {
        if (auto v = Value::fromFile(exeDir + "/Info.plist"); v && v->isDictionary()) info.infoDictionary = *v;
        if (auto v = Value::fromFile(exeDir + "/InfoPlist.plist"); v && v->isDictionary())
            info.localizedInfoDictionary = *v;
    }
    if (info.infoDictionary.isNull()) info.infoDictionary = builtInInfoDictionary();
    info.bundleIdentifier = info.infoDictionary.get("CFBundleIdentifier").asString();

    if (dataDirectory) {
        info.applicationDataDirectory = *dataDirectory;
        info.cachesDirectory = *dataDirectory + "/Caches";
        info.stateDirectory = info.cachesDirectory;
        info.preferencesDirectory = *dataDirectory + "/Preferences";
    } else {
        const std::string home = homeDirectory();
        info.cachesDirectory = envOr("XDG_CACHE_HOME", home + "/.cache");
        info.stateDirectory = envOr("XDG_STATE_HOME", home + "/.local/state");
        info.applicationDataDirectory = envOr("XDG_DATA_HOME", home + "/.local/share") + "/" + keeping.folderName;
        info.preferencesDirectory = envOr("XDG_CONFIG_HOME", home + "/.config") + "/" + keeping.folderName + "/Preferences";
        if (keeping.folderName != "Vellumix") {
            // Another program's log and caches: in folders of its own name, never in the tablet's.
            info.cachesDirectory += "/" + keeping.folderName;
            info.stateDirectory += "/" + keeping.folderName;
        }
    }
    info.documentsDirectory = info.applicationDataDirectory + "/Documents";

    struct utsname u {};
    if (::uname(&u) == 0) {
        info.machine = u.machine;
        info.systemName = u.sysname;
        info.systemVersion = u.release;
    }
    info.model = "Linux";
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0) info.hostName = host;
    info.vendorIdentifier = loadVendorIdentifier(info.applicationDataDirectory, keeping.keepsVendorIdentifier);
    return info;
}

AppInfo AppInfo::forTesting(const std::string& root) {
    AppInfo info;
    info.infoDictionary = builtInInfoDictionary();
    info.bundleIdentifier = kDefaultBundleIdentifier;
    info.cachesDirectory = root + "/Caches";
    info.applicationDataDirectory = root + "/Data/Vellumix";
    info.documentsDirectory = info.applicationDataDirectory + "/Documents";
    info.preferencesDirectory = info.applicationDataDirectory + "/Preferences";
    info.stateDirectory = info.cachesDirectory;
    info.model = "iPad";
    info.machine = "iPad6,7";
    info.systemName = "Linux";
    info.systemVersion = "6.1.0";
    info.hostName = "test-host";
    info.vendorIdentifier = "00000000-0000-4000-8000-000000000001";
    return info;
}

void settleUserFolderEnvironment() {
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
        const char* v = std::getenv(name);
        if (v && v[0] != '/') ::unsetenv(name);
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return;
    if (const std::string own = homeDirectory(); !own.empty()) ::setenv("HOME", own.c_str(), 1);
}

std::shared_ptr<const AppInfo> appInfo() {
    std::lock_guard<std::mutex> lock(infoMutex());
    auto& slot = infoSlot();
    // Until the program sets its own facts (its command line read), nothing is made on disk: a
    // program asked only for its version or help leaves no file behind.
    if (!slot) slot = std::make_shared<const AppInfo>(AppInfo::makeDefault(std::nullopt, {.keepsVendorIdentifier = false}));
    return slot;
}

std::shared_ptr<const AppInfo> setAppInfo(std::shared_ptr<const AppInfo> info) {
    std::lock_guard<std::mutex> lock(infoMutex());
    auto previous = infoSlot();
    infoSlot() = std::move(info);
    return previous;
}

bool isApplicationActive() { return gActive.load(); }
void setApplicationActive(bool active) { gActive.store(active); }

}  // namespace pf
