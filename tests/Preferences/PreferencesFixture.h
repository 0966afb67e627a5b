// A fresh user-defaults store and the program's English texts for each test, the console caught,
// and the main run loop pumped by hand (the test's thread is the main thread).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "L10n/Foundation/TBL10n.h"
#include "Model/LogLines.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Preferences/TBPreferencesService.h"

namespace prefs_test {

// Every key announced by an observable, in order.
class Announcements {
public:
    explicit Announcements(pf::Observable& object) : object_(object) {
        token_ = object.addObserver("", [this](std::string_view key, const pf::Value& now) {
            keys.emplace_back(key);
            values[std::string(key)] = now;
        });
    }
    ~Announcements() { object_.removeObserver(token_); }
    std::vector<std::string> keys;
    std::map<std::string, pf::Value> values;

private:
    pf::Observable& object_;
    pf::Observable::Token token_ = 0;
};

class PreferencesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string base = (std::filesystem::temp_directory_path() / "prefs-test-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(base.data()));
        dir_ = base;
        defaults_ = pf::UserDefaults::open(dir_, "defaults");
        useDefaults_ = std::make_unique<pf::UserDefaults::StandardOverride>(defaults_);
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        TBL10nSetUserLanguages(std::vector<std::string>{"en"});
        pump([] { return false; }, 0);  // nothing left over from an earlier test
    }
    void TearDown() override {
        pump([] { return false; }, 0);
        TBL10nSetUserLanguages(std::nullopt);
        TBL10nSetMainBundlePath(std::nullopt);
        useDefaults_.reset();
        defaults_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Runs the main loop until the condition holds or the (real) time is up; answers the condition.
    static bool pump(const std::function<bool()>& condition, double seconds = 60.0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            pf::mainRunLoop().runUntilIdle();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
        }
    }

    // A preferences service on no channel: stores and announces, sends nothing.
    static std::shared_ptr<TBPreferencesService> offlineService(int64_t role = TBPeerRoleClient) {
        return TBService::serviceWithChannel<TBPreferencesService>(nullptr, role);
    }

    // The stored dictionary as the user defaults hold it.
    pf::Value stored() const { return defaults_->object("TBPreferencesService"); }

    LogLines log_;
    std::string dir_;
    std::shared_ptr<pf::UserDefaults> defaults_;
    std::unique_ptr<pf::UserDefaults::StandardOverride> useDefaults_;
};

}  // namespace prefs_test
