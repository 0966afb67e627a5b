// pf::UserDefaults: the user's persistent settings, a dictionary of property-list values.
//
// Every change but those set aside for later (setDeferred, setLater, resetAllLater) is written
// through to disk at once (binary property list; temp file, fsync, rename, fsync of the folder), so
// a crash loses nothing that a setter has returned from and never leaves a half-written file in
// place. Observers of a key (Observable) hear every change of it, on the thread that made it.
//
// Secrets (pairing secrets and the like) live in a second file of their own, created with mode
// 0600 and never wider; they are kept apart from the settings: no observer, dictionary or
// description ever shows them.
//
//     auto& d = pf::UserDefaults::standard();   // <preferencesDirectory>/<bundle id>.plist
//     d.set("TBDidConnectFirstTimeDate-v2", pf::Value::date(pf::absoluteTimeNow()));
//     if (d.contains("TBDidConnectFirstTimeDate-v2")) ...
//     d.setSecret("TBPairedDeviceSecretKey", "12-345-6-789");
//
// Tests use their own store in a temporary folder (UserDefaults::open) or install one as the
// standard store with StandardOverride.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/Value.h"

namespace pf {

class Timer;

class UserDefaults : public Observable {
public:
    // The store of this application (made on first use from pf::appInfo()).
    static UserDefaults& standard();
    // Replaces the standard store; nullptr makes it again from pf::appInfo() on next use.
    static std::shared_ptr<UserDefaults> setStandard(std::shared_ptr<UserDefaults> defaults);
    // A store kept in `directory` as "<name>.plist" and "<name>.secrets.plist"; loads what is there.
    static std::shared_ptr<UserDefaults> open(std::string directory, std::string name);
    // Moves the stores kept in `from` (a folder settings were kept in before) into `to`, each one
    // that `to` does not hold yet, so that they are read from there on; secrets stay 0600. Returns
    // the names of the files moved; `error` says why one could not be.
    static std::vector<std::string> adoptStores(const std::string& from, const std::string& to, std::string* error);

    // What the bytes of a settings or secrets file hold, as loading judges them: a dictionary (no
    // bytes: an empty one), or nullopt when they are no store (`why` says what they are instead).
    static std::optional<Value> parseStore(const uint8_t* bytes, size_t size, std::string* why);

    class StandardOverride {
    public:
        explicit StandardOverride(std::shared_ptr<UserDefaults> d) : previous_(setStandard(std::move(d))) {}
        ~StandardOverride() { setStandard(previous_); }
        StandardOverride(const StandardOverride&) = delete;
        StandardOverride& operator=(const StandardOverride&) = delete;

    private:
        std::shared_ptr<UserDefaults> previous_;
    };

    // Settings. object() falls back to the registered defaults; null when neither has the key.
    Value object(std::string_view key) const;
    bool contains(std::string_view key) const;  // stored (not merely registered)
    std::optional<std::string> string(std::string_view key) const;
    bool boolean(std::string_view key) const;       // false when missing
    int64_t integer(std::string_view key) const;    // 0 when missing
    double real(std::string_view key) const;        // 0 when missing
    // Stores and writes through; a null value removes the key. False when the write failed (the
    // value is kept in memory and the next write tries again).
    bool set(std::string_view key, Value value);
    // Stores as set() does but leaves the write to the next set() or synchronize(): for changes
    // that come many at a time and may be lost in a crash (the sender has them). False when refused.
    bool setDeferred(std::string_view key, Value value);
    // Stores as setDeferred() does, from any thread, and has the store written from the main run
    // loop kWriteLaterInterval seconds after the first change that waits: however fast a sender
    // changes values, the file is written at most once in that time, with the latest of each. What
    // still waits when the program ends is written by its last synchronize().
    static constexpr double kWriteLaterInterval = 2.0;
    bool setLater(std::string_view key, Value value);
    // Has `write` run on main with the same coalesced write, before the settings are written: for a
    // file that goes with the settings (one a setting names), sent over and over. A later call
    // under the same name replaces the one that still waits, so the file is written at most once
    // in the interval, the newest winning. What still waits when the program ends runs in its last
    // writeWaiting().
    void writeLater(std::string name, std::function<void()> write);
    // Everything the coalesced write waits for, written now (on main): the writes given to
    // writeLater(), in the order they were first given, then the settings and secrets. The timer
    // of setLater() runs it; so does the program's end. True when both stores are current.
    bool writeWaiting(std::string* error = nullptr);
    bool remove(std::string_view key);
    // Fallback values that are never stored (the platform's registered domain).
    void registerDefaults(const Value& dictionary);
    // Every stored setting (no registered defaults, no secrets).
    Value dictionaryRepresentation() const;

    // Writes the settings and secrets if a previous write failed; true when both files are current.
    bool synchronize(std::string* error = nullptr);
    // Reads both files again, replacing what is in memory; observers hear of keys that changed.
    // False (memory unchanged) when a file exists but can't be read or parsed.
    bool reload(std::string* error = nullptr);

    // Secrets.
    Value secret(std::string_view key) const;
    std::optional<std::string> secretString(std::string_view key) const;
    // False when the write failed; `error` says why.
    bool setSecret(std::string_view key, Value value, std::string* error = nullptr);  // null removes
    // Several secrets that belong together (key to value, null removes) in one write: the file
    // holds either all of them or none, and memory never holds part of them.
    bool setSecrets(const Value& changes, std::string* error = nullptr);
    bool removeSecret(std::string_view key);

    // Clears settings and secrets, in memory and on disk.
    bool resetAll();
    // Clears them in memory at once, as resetAll() does; the files go with the coalesced write
    // (setLater), or with any write of the store before it, which then holds only what came after.
    void resetAllLater();

    // Observable: valueForKey is object(key); setValueForKey is set(key, value).
    Value valueForKey(std::string_view key) const override { return object(key); }
    bool setValueForKey(std::string_view key, const Value& value) override { return set(key, value); }

    const std::string& path() const { return path_; }
    const std::string& secretsPath() const { return secretsPath_; }

    // Testing: called at each step of a file write; answering false at TempWritten stops the write
    // there as a crash would (the temp file stays, nothing is renamed).
    enum class WriteStep { TempWritten };
    void setWriteHookForTesting(std::function<bool(WriteStep)> hook);

    ~UserDefaults() override;

private:
    UserDefaults(std::string directory, std::string name);
    bool writeLocked(bool secrets, std::string* error);
    bool store(std::string_view key, Value value, bool write);
    bool reset(bool write);
    // Arms the coalesced write unless it is armed. laterMutex_ held.
    void scheduleLaterLocked();
    bool loadLocked(std::string* error, Value& settings, Value& secrets);
    void notifyChanges(const Value& before, const Value& after);

    const std::string directory_;
    const std::string path_;
    const std::string secretsPath_;
    mutable std::mutex mutex_;
    Value settings_ = Value::dictionary();
    Value secrets_ = Value::dictionary();
    Value registered_ = Value::dictionary();
    bool settingsDirty_ = false;
    bool secretsDirty_ = false;
    // The file was there but could not be read: it is not written over.
    bool settingsLocked_ = false;
    bool secretsLocked_ = false;
    // The last write of the file failed (and was said).
    bool settingsWriteFailing_ = false;
    bool secretsWriteFailing_ = false;
    // A reset waits to remove the file (with its next write).
    bool settingsResetWaiting_ = false;
    bool secretsResetWaiting_ = false;
    // The folder could not be written when the store was opened, and no write has got through.
    bool folderUnwritable_ = false;
    std::function<bool(WriteStep)> hook_;
    // The write setLater() scheduled on main, and the store it belongs to (which it must not keep);
    // the writes of files that wait for it, by name.
    std::weak_ptr<UserDefaults> self_;
    std::mutex laterMutex_;
    std::shared_ptr<Timer> laterTimer_;
    std::vector<std::pair<std::string, std::function<void()>>> laterWrites_;
};

}  // namespace pf
