// A fixture for the localisation: application facts, user defaults and l10n resources in a
// temporary folder, console and crash-reporter lines caught, and the process-wide l10n state fresh.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CorvaKit/Utils/TBLogManager.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/CrashReporter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "../../Platform/TempDir.h"

namespace l10n_test {

namespace fs = std::filesystem;

using ::TempDir;

inline void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class L10nTest : public ::testing::Test {
protected:
    // SetUp points the app facts and the standard user defaults at the temporary folder before any
    // l10n call can read them. It then swaps in a fresh crash recorder and a console sink, and
    // keeps each previous manager, reporter and sink so TearDown can put them back.
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        facts_ = std::make_unique<pf::AppInfoOverride>(pf::AppInfo::forTesting(dir_.path()));
        defaults_ = pf::UserDefaults::open(dir_.path() + "/Preferences", "defaults");
        useDefaults_ = std::make_unique<pf::UserDefaults::StandardOverride>(defaults_);
        previousManager_ = TBLogManager::setSharedManager(nullptr);
        recorder_ = std::make_shared<pf::CrashRecorder>();
        previousReporter_ = pf::setCrashReporter(recorder_);
        // Lines are appended under lock_ because lookups can log from several threads at once, as
        // the threaded test does.
        previousSink_ = TBLogManager::setConsoleSink([this](std::string_view line) {
            std::lock_guard<std::mutex> guard(lock_);
            console_.emplace_back(line);
        });
        languages_ = {"en"};
        // No TBL10nInit here, so subclasses can write their strings files first and then call
        // restart themselves.
        restart(false);
    }

    // l10n state is reset first, then the sink, log manager and crash reporter that SetUp replaced
    // are restored, and the overrides are dropped last, so the next test starts with the previous
    // facts and defaults.
    void TearDown() override {
        TBL10nResetForTesting();
        TBLogManager::setConsoleSink(previousSink_);
        TBLogManager::setSharedManager(previousManager_);
        pf::setCrashReporter(previousReporter_);
        useDefaults_.reset();
        facts_.reset();
    }

    // A new start of the program: process-wide state forgotten, user defaults and files kept.
    void restart(bool init = true) {
        // The order matters: state is cleared, then the main bundle is pointed at the temporary
        // resources and the saved languages are reapplied. Init runs only when asked for.
        TBL10nResetForTesting();
        TBL10nSetMainBundlePath(resources());
        TBL10nSetUserLanguages(languages_);
        if (init) TBL10nInit(true);
    }
    void setLanguages(std::vector<std::string> languages) {
        // The list is kept so that a later restart applies the same languages again.
        languages_ = std::move(languages);
        TBL10nSetUserLanguages(languages_);
    }

    std::string resources() const { return dir_.path() + "/resources"; }
    std::string documents() const { return pf::appInfo()->documentsDirectory; }
    std::string root() const { return dir_.path(); }
    void writeStrings(const std::string& language, const std::string& text) {
        // For example, "de" goes to <root>/resources/de.lproj/Localizable.strings, and writeFile
        // creates the .lproj folder if it is missing.
        writeFile(resources() + "/" + language + ".lproj/Localizable.strings", text);
    }

    std::vector<std::string> console() const {
        std::lock_guard<std::mutex> guard(lock_);
        // A copy is returned under the lock, so callers can loop over it while other threads go on
        // logging.
        return console_;
    }
    void clearConsole() {
        std::lock_guard<std::mutex> guard(lock_);
        console_.clear();
    }
    // Console lines that contain the text.
    size_t countLines(const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : console())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    // Error lines ("**** <function> <text>") on the console.
    std::vector<std::string> errorLines() const {
        std::vector<std::string> out;
        for (const std::string& line : console())
            if (line.rfind("**** ", 0) == 0) out.push_back(line);
        return out;
    }

    // Protected so tests can read and set stored keys directly and check what the l10n calls
    // saved.
    std::shared_ptr<pf::UserDefaults> defaults_;

private:
    TempDir dir_;
    std::unique_ptr<pf::AppInfoOverride> facts_;
    std::unique_ptr<pf::UserDefaults::StandardOverride> useDefaults_;
    std::shared_ptr<TBLogManager> previousManager_;
    std::shared_ptr<pf::CrashRecorder> recorder_;
    std::shared_ptr<pf::CrashReporter> previousReporter_;
    TBLogManager::ConsoleSink previousSink_;
    std::vector<std::string> languages_;
    // Mutable so the const accessors console() and countLines() can still take the lock.
    mutable std::mutex lock_;
    std::vector<std::string> console_;
};

}  // namespace l10n_test
