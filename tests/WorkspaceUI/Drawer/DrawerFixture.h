// What the drawer's tests share: a tablet screen, a manual clock, the program's English texts, a
// scratch user-defaults store with a preferences service on no channel, the console caught, the
// system browser's recorder emptied, and pictures written beside the test program.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../Preferences/Model/LogLines.h"
#include "../WorkspaceFixture.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Preferences/TBPreferencesService.h"

namespace drawer_test {

// The four settings the workspace binds to the settings page.
inline const std::vector<std::string>& settingsKeys() {
    static const std::vector<std::string> keys{"showStrokeLine", "strokeLineFadeInterval", "hideCursorWhileDrawing",
                                               "fingerPenDownDelayTimeInterval"};
    return keys;
}

// Receives one action by name and keeps what it was called with.
struct ActionTarget : pf::Object {
    explicit ActionTarget(std::string action, std::function<void()> then = {}) {
        registerAction(std::move(action), [this, then](pf::Object* sender) {
            senders.push_back(sender);
            if (then) then();
        });
    }
    std::vector<pf::Object*> senders;
};

class DrawerFixture : public wstest::ScreenFixture {
protected:
    void SetUp() override {
        wstest::ScreenFixture::SetUp();
        std::string base = (std::filesystem::temp_directory_path() / "drawer-test-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(base.data()));
        dir_ = base;
        defaults_ = pf::UserDefaults::open(dir_, "defaults");
        useDefaults_ = std::make_unique<pf::UserDefaults::StandardOverride>(defaults_);
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        TBL10nSetUserLanguages(std::vector<std::string>{"en"});
        pf::Outbox::shared().reset();
        prefs = TBService::serviceWithChannel<TBPreferencesService>(nullptr, TBPeerRoleClient);
    }
    void TearDown() override {
        wstest::ScreenFixture::TearDown();
        pf::Outbox::shared().reset();
        prefs.reset();
        TBL10nSetUserLanguages(std::nullopt);
        TBL10nSetMainBundlePath(std::nullopt);
        useDefaults_.reset();
        defaults_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Trace lines (TBLog) go to the log file only: a log manager of the test's own, writing into
    // the scratch folder, with the info level on. The log lines' destructor takes it away.
    void enableInfoLog() {
        auto manager = std::make_shared<TBLogManager>(dir_ + "/console.log");
        manager->setInfoLogEnabled(true);
        TBLogManager::setSharedManager(manager);
    }
    // The log file's text so far.
    std::string logFileText() const {
        std::ifstream in(dir_ + "/console.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // How many times the text is in the log file.
    size_t logFileCount(const std::string& text) const {
        const std::string all = logFileText();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    // Shows the controller's view alone in the window, at the drawer's size.
    void showInWindow(pf::ViewController& controller, pf::Size size) {
        controller.view()->setFrame({{82, 84}, size});
        window->addSubview(controller.view());
        window->layoutIfNeeded();
    }

    prefs_test::LogLines log;
    std::shared_ptr<TBPreferencesService> prefs;
    std::string dir_;
    std::shared_ptr<pf::UserDefaults> defaults_;
    std::unique_ptr<pf::UserDefaults::StandardOverride> useDefaults_;
};

}  // namespace drawer_test
