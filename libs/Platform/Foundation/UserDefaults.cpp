#include "Platform/Foundation/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/BinaryPlistCheck.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NamedFiles.h"
#include "Platform/Foundation/OptionValues.h"
#include "Platform/Foundation/RunLoop.h"

namespace pf {

namespace {

constexpr mode_t kFileMode = 0600;
const char* kTempMarker = ".tmp.";

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

void setDefaultsError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

bool makeDirectories(const std::string& dir, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        setDefaultsError(error, "cannot create " + dir + ": " + ec.message());
        return false;
    }
    return true;
}

bool syncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Temp file in the same folder, fsync, rename over the old file, fsync the folder. Until the
// rename the old file stays whole; after it the new one is.
// A name beside `path` that no other write of this process or another uses; a file left under it
// by a crash is removed when the store next opens.
std::string tempBeside(const std::string& path) {
    static std::atomic<uint64_t> counter{0};
    return path + kTempMarker + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

bool atomicWrite(const std::string& dir, const std::string& path, const std::vector<uint8_t>& bytes,
                 const std::function<bool(UserDefaults::WriteStep)>& hook, std::string* error) {
    if (!makeDirectories(dir, error)) return false;
    std::string tmp = tempBeside(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) {
        setDefaultsError(error, errnoText("cannot write " + path));
        return false;
    }
    bool ok = ::fchmod(fd, kFileMode) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (!ok) setDefaultsError(error, errnoText("cannot write " + path));
    if (::close(fd) != 0 && ok) {
        ok = false;
        setDefaultsError(error, errnoText("cannot write " + path));
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (hook && !hook(UserDefaults::WriteStep::TempWritten)) {
        setDefaultsError(error, "write interrupted before rename");
        return false;  // as a crash would leave it
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        setDefaultsError(error, errnoText("cannot write " + path));
        ::unlink(tmp.c_str());
        return false;
    }
    syncDirectory(dir);
    return true;
}

enum class ReadOutcome { Read, Unreadable, Corrupt };

// Absent file: empty dictionary. A file that cannot be opened or read is Unreadable (it may hold
// everything, for someone else); one that was read and is no dictionary is Corrupt.
ReadOutcome readDictionary(const std::string& path, bool secret, Value& out, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // No file there, nor a folder it could be in.
        if (errno == ENOENT || errno == ENOTDIR) {
            out = Value::dictionary();
            return ReadOutcome::Read;
        }
        setDefaultsError(error, errnoText("cannot open " + path));
        return ReadOutcome::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setDefaultsError(error, "not a readable settings file: " + path);
        return ReadOutcome::Unreadable;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxPlistInput) {
        ::close(fd);
        setDefaultsError(error, "corrupt settings file " + path + ": larger than any store written");
        return ReadOutcome::Corrupt;
    }
    // A secrets file someone made readable to others is narrowed back.
    if (secret && (st.st_mode & 077)) ::fchmod(fd, kFileMode);
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setDefaultsError(error, errnoText("cannot read " + path));
            ::close(fd);
            return ReadOutcome::Unreadable;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    std::string why;
    auto v = UserDefaults::parseStore(bytes.data(), bytes.size(), &why);
    if (!v) {
        setDefaultsError(error, "corrupt settings file " + path + ": " + why);
        return ReadOutcome::Corrupt;
    }
    out = std::move(*v);
    return ReadOutcome::Read;
}

// On stderr as well as in the log: the person must learn why their settings or pairing are
// missing, and the log is not where they look.
void tell(const char* function, const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, printable(line).c_str());
    std::fflush(stderr);
    logError(function, "%s", line.c_str());
}

// A store that does not parse moves aside under the first free name, "<file>.corrupt" first: a copy
// set aside by an earlier run is never replaced. Empty when moved, else why not.
std::string setAside(const std::string& path, std::string& aside) {
    for (int n = 1; n <= 100; ++n) {
        aside = path + ".corrupt" + (n == 1 ? std::string() : "-" + std::to_string(n));
        int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        // A file system that cannot rename without replacing: looked at first, then renamed.
        if (moved != 0 && errno == EINVAL) {
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) continue;
            moved = ::rename(path.c_str(), aside.c_str());
        }
        if (moved == 0) return {};
        if (errno != EEXIST) return std::strerror(errno);
    }
    return "too many copies set aside already";
}

// Temp files left by a crash in the middle of a write.
void removeStaleTemps(const std::string& dir, const std::string& path) {
    const std::string prefix = std::filesystem::path(path).filename().string() + kTempMarker;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) ::unlink(entry.path().c_str());
    }
}

// The standard store, its lock and the stores it replaced are never destroyed: threads that
// outlive main (a session still bootstrapping) may still read settings and secrets.
std::mutex& standardMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::shared_ptr<UserDefaults>& standardSlot() {
    static auto* d = new std::shared_ptr<UserDefaults>;
    return *d;
}

// A store's name is one file name in its folder, with room for the suffixes and a temp file's:
// never a path that leads elsewhere.
constexpr size_t kMaxStoreNameLength = 200;

bool isStoreName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxStoreNameLength && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::optional<Value> UserDefaults::parseStore(const uint8_t* bytes, size_t size, std::string* why) {
    if (size == 0) return Value::dictionary();
    std::string reason;
    auto v = Value::parse(bytes, size, &reason);
    if (v && v->isDictionary()) return v;
    setDefaultsError(why, v ? "not a dictionary" : reason);
    return std::nullopt;
}

UserDefaults::UserDefaults(std::string directory, std::string name)
    : directory_(std::move(directory)),
      path_(isStoreName(name) ? directory_ + "/" + name + ".plist" : std::string()),
      secretsPath_(isStoreName(name) ? directory_ + "/" + name + ".secrets.plist" : std::string()) {}

UserDefaults::~UserDefaults() = default;

std::shared_ptr<UserDefaults> UserDefaults::open(std::string directory, std::string name) {
    std::shared_ptr<UserDefaults> d(new UserDefaults(std::move(directory), name));
    d->self_ = d;
    if (d->path_.empty()) {
        // Kept in memory alone: nothing is read from or written to a path such a name would make.
        d->settingsLocked_ = d->secretsLocked_ = true;
        tell(__func__, "no settings file can be named '" + name.substr(0, 64) + (name.size() > 64 ? "...'" : "'") +
                           "; settings and pairings last only until the program ends");
        return d;
    }
    // A folder that is not there to be written, or cannot be, was said by whoever gave it (the
    // program, at start): a failed write is told only when it is news.
    d->folderUnwritable_ = ::access(d->directory_.c_str(), W_OK | X_OK) != 0;
    removeStaleTemps(d->directory_, d->path_);
    removeStaleTemps(d->directory_, d->secretsPath_);
    // A file that can't be parsed is kept aside, not overwritten by the next write. One that can't
    // be read at all (another user's, say) is left as it is and never written over by this run.
    for (bool secret : {false, true}) {
        const std::string& p = secret ? d->secretsPath_ : d->path_;
        Value v;
        std::string why;
        switch (readDictionary(p, secret, v, &why)) {
            case ReadOutcome::Read:
                (secret ? d->secrets_ : d->settings_) = std::move(v);
                break;
            case ReadOutcome::Corrupt: {
                std::string aside;
                if (std::string failed = setAside(p, aside); failed.empty()) {
                    tell(__func__, why + "; it is set aside as " + aside + ", and the program starts without it");
                } else {
                    // Not moved: then it is not written over either.
                    (secret ? d->secretsLocked_ : d->settingsLocked_) = true;
                    tell(__func__, why + "; it cannot be set aside (" + failed +
                                       "), so it is left as it is, and changes last only until the program ends");
                }
                break;
            }
            case ReadOutcome::Unreadable:
                (secret ? d->secretsLocked_ : d->settingsLocked_) = true;
                tell(__func__, why + "; it is left as it is, and changes last only until the program ends");
                break;
        }
    }
    return d;
}

std::vector<std::string> UserDefaults::adoptStores(const std::string& from, const std::string& to, std::string* error) {
    namespace fs = std::filesystem;
    std::vector<std::string> moved;
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return moved;
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        const std::string name = entry.path().filename().string();
        // The stores themselves, not a temporary file a crash left.
        if (!entry.is_regular_file(ec) || name.size() < 6 || name.compare(name.size() - 6, 6, ".plist") != 0 ||
            name.find(kTempMarker) != std::string::npos)
            continue;
        const fs::path target = fs::path(to) / name;
        if (fs::exists(target, ec)) continue;
        if (!makeDirectories(to, error)) return moved;
        fs::rename(entry.path(), target, ec);
        std::string why = ec ? ec.message() : std::string();
        if (ec) {
            // Another file system: a copy (with the file's own mode) beside the target, renamed to
            // it once whole, then the old one goes. A copy that fails (a full disk) leaves no target
            // that a later start would take for the store, and the old one stays to be adopted then.
            ec.clear();
            why = copyWholeFile(entry.path().string(), target.string());
            if (why.empty()) fs::remove(entry.path(), ec);
            if (ec) why = ec.message();
        }
        if (!why.empty()) {
            setDefaultsError(error, "cannot move " + entry.path().string() + " to " + to + ": " + why);
            continue;
        }
        moved.push_back(name);
    }
    return moved;
}

UserDefaults& UserDefaults::standard() {
    std::lock_guard<std::mutex> lock(standardMutex());
    auto& slot = standardSlot();
    if (!slot) {
        auto info = appInfo();
        std::string name = info->bundleIdentifier.empty() ? "Vellumix" : info->bundleIdentifier;
        slot = open(info->preferencesDirectory.empty() ? info->applicationDataDirectory + "/Preferences"
                                                       : info->preferencesDirectory,
                    name);
    }
    return *slot;
}

std::shared_ptr<UserDefaults> UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard<std::mutex> lock(standardMutex());
    auto previous = standardSlot();
    // standard() hands out references; a replaced store is kept so none of them dangles.
    static auto* retired = new std::vector<std::shared_ptr<UserDefaults>>;
    if (previous) retired->push_back(previous);
    standardSlot() = std::move(defaults);
    return previous;
}

Value UserDefaults::object(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const Value* v = settings_.find(key)) return *v;
    return registered_.get(key);
}

bool UserDefaults::contains(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.contains(key);
}

std::optional<std::string> UserDefaults::string(std::string_view key) const { return object(key).string(); }
bool UserDefaults::boolean(std::string_view key) const { return object(key).asBool(); }
int64_t UserDefaults::integer(std::string_view key) const { return object(key).asInteger(); }
double UserDefaults::real(std::string_view key) const { return object(key).asReal(); }

bool UserDefaults::set(std::string_view key, Value value) { return store(key, std::move(value), true); }

bool UserDefaults::setDeferred(std::string_view key, Value value) { return store(key, std::move(value), false); }

bool UserDefaults::setLater(std::string_view key, Value value) {
    if (!store(key, std::move(value), false)) return false;
    std::lock_guard<std::mutex> lock(laterMutex_);
    scheduleLaterLocked();
    return true;
}

void UserDefaults::writeLater(std::string name, std::function<void()> write) {
    std::lock_guard<std::mutex> lock(laterMutex_);
    auto waiting = std::find_if(laterWrites_.begin(), laterWrites_.end(), [&](const auto& w) { return w.first == name; });
    if (waiting != laterWrites_.end()) waiting->second = std::move(write);
    else laterWrites_.emplace_back(std::move(name), std::move(write));
    scheduleLaterLocked();
}

void UserDefaults::scheduleLaterLocked() {
    if (laterTimer_ && laterTimer_->isValid()) return;
    laterTimer_ = mainRunLoop().postAfter(kWriteLaterInterval, [weak = self_] {
        if (auto self = weak.lock()) self->writeWaiting();
    });
}

bool UserDefaults::writeWaiting(std::string* error) {
    std::vector<std::pair<std::string, std::function<void()>>> writes;
    {
        std::lock_guard<std::mutex> lock(laterMutex_);
        if (laterTimer_) laterTimer_->cancel();
        laterTimer_.reset();
        writes.swap(laterWrites_);
    }
    // What they set is written below with the rest; what comes meanwhile arms the next write.
    for (auto& [name, write] : writes) write();
    return synchronize(error);
}

bool UserDefaults::store(std::string_view key, Value value, bool write) {
    bool ok = true;
    bool changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // What the file could not be read back with is not written: it would cost every setting.
        Value previous = settings_.get(key);
        settings_.set(key, value);
        std::string why;
        if (!checkValueBounds(settings_, PlistBounds{}, &why)) {
            settings_.set(key, std::move(previous));
            logError("set", "refused to store %.*s: the settings would not read back (%s)", static_cast<int>(key.size()),
                     key.data(), why.c_str());
            return false;
        }
        changed = !value.isNull() || !previous.isNull();
        settingsDirty_ = true;
        if (write) ok = writeLocked(false, nullptr);
    }
    if (changed) didChangeValueForKey(key);
    return ok;
}

bool UserDefaults::remove(std::string_view key) { return set(key, Value()); }

void UserDefaults::registerDefaults(const Value& dictionary) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [k, v] : dictionary.asDictionary()) registered_.set(k, v);
}

Value UserDefaults::dictionaryRepresentation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

bool UserDefaults::writeLocked(bool secrets, std::string* error) {
    bool& dirty = secrets ? secretsDirty_ : settingsDirty_;
    if (!dirty) return true;
    const Value& dict = secrets ? secrets_ : settings_;
    // A reset removes the file, one that could not be read as well; a file that can't be removed
    // is written over with what the store holds now.
    if (bool& resetWaiting = secrets ? secretsResetWaiting_ : settingsResetWaiting_; resetWaiting) {
        resetWaiting = false;
        if (::unlink((secrets ? secretsPath_ : path_).c_str()) == 0 || errno == ENOENT) {
            (secrets ? secretsLocked_ : settingsLocked_) = false;
            syncDirectory(directory_);
            if (dict.size() == 0) {
                dirty = false;
                return true;
            }
        }
    }
    if (secrets ? secretsLocked_ : settingsLocked_) {
        setDefaultsError(error, "not written over a store that could not be read: " + (secrets ? secretsPath_ : path_));
        return false;
    }
    bool& failing = secrets ? secretsWriteFailing_ : settingsWriteFailing_;
    std::string why;
    if (!atomicWrite(directory_, secrets ? secretsPath_ : path_, dict.toBinary(), hook_, &why)) {
        // A full disk fails every write: one line until a write gets through again.
        if (!failing && !folderUnwritable_)
            tell("write", why + "; what changed is kept in memory, written once the file can be, and lost if the program "
                                "ends first");
        failing = true;
        setDefaultsError(error, why);
        return false;
    }
    failing = folderUnwritable_ = false;
    dirty = false;
    return true;
}

bool UserDefaults::synchronize(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool settingsOk = writeLocked(false, error);
    bool secretsOk = writeLocked(true, settingsOk ? error : nullptr);
    return settingsOk && secretsOk;
}

bool UserDefaults::reload(std::string* error) {
    Value before;
    Value after;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (path_.empty()) {
            setDefaultsError(error, "no settings file: the store's name was refused");
            return false;
        }
        Value settings, secrets;
        if (readDictionary(path_, false, settings, error) != ReadOutcome::Read) return false;
        if (readDictionary(secretsPath_, true, secrets, error) != ReadOutcome::Read) return false;
        before = std::move(settings_);
        settings_ = std::move(settings);
        secrets_ = std::move(secrets);
        settingsDirty_ = secretsDirty_ = false;
        settingsLocked_ = secretsLocked_ = false;
        settingsResetWaiting_ = secretsResetWaiting_ = false;
        after = settings_;
    }
    notifyChanges(before, after);
    return true;
}

void UserDefaults::notifyChanges(const Value& before, const Value& after) {
    for (const auto& [k, v] : before.asDictionary())
        if (after.get(k) != v) didChangeValueForKey(k);
    for (const auto& [k, v] : after.asDictionary())
        if (!before.contains(k)) didChangeValueForKey(k);
}

Value UserDefaults::secret(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return secrets_.get(key);
}

std::optional<std::string> UserDefaults::secretString(std::string_view key) const { return secret(key).string(); }

bool UserDefaults::setSecret(std::string_view key, Value value, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    secrets_.set(key, std::move(value));
    secretsDirty_ = true;
    return writeLocked(true, error);
}

bool UserDefaults::setSecrets(const Value& changes, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [k, v] : changes.asDictionary()) secrets_.set(k, v);
    secretsDirty_ = true;
    return writeLocked(true, error);
}

bool UserDefaults::removeSecret(std::string_view key) { return setSecret(key, Value()); }

bool UserDefaults::resetAll() { return reset(true); }

void UserDefaults::resetAllLater() {
    reset(false);
    std::lock_guard<std::mutex> lock(laterMutex_);
    scheduleLaterLocked();
}

bool UserDefaults::reset(bool write) {
    Value before;
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        before = std::move(settings_);
        settings_ = Value::dictionary();
        secrets_ = Value::dictionary();
        // A store kept in memory alone has no files.
        settingsDirty_ = secretsDirty_ = settingsResetWaiting_ = secretsResetWaiting_ = !path_.empty();
        if (write) {
            const bool settingsOk = writeLocked(false, nullptr);
            ok = writeLocked(true, nullptr) && settingsOk;
        }
    }
    notifyChanges(before, Value::dictionary());
    return ok;
}

void UserDefaults::setWriteHookForTesting(std::function<bool(WriteStep)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

}  // namespace pf
