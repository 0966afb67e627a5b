// The accessory setting (AccessoryFixture) with what the workspace's own accessories read besides:
// the tablet edition's application facts, user defaults in a scratch folder, the theme's images
// and the English texts, a device that takes Apple Pencil, and a preferences service with no link.
// A test that binds preferences to its accessory removes those binds before this TearDown.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AccessoryFixture.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Value.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Preferences/TBPreferencesService.h"

namespace accessory_test {

class ThemedAccessoryFixture : public AccessoryFixture {
protected:
    void SetUp() override {
        AccessoryFixture::SetUp();
        useFacts("com.corvane.Vellumix");
        std::string base = (std::filesystem::temp_directory_path() / "accessory-test-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(base.data()));
        dir_ = base;
        defaults_ = pf::UserDefaults::open(dir_, "defaults");
        useDefaults_ = std::make_unique<pf::UserDefaults::StandardOverride>(defaults_);
        pf::Image::setResourceDirectory(std::string(VX_SOURCE_ROOT) + "/resources/images");
        // The theme's fonts, as the program registers them: texts are measured in them.
        std::string why;
        auto fonts = pf::Value::fromFile(std::string(VX_SOURCE_ROOT) + "/resources/fonts/Fonts.plist", &why);
        ASSERT_TRUE(fonts && fonts->isDictionary()) << why;
        for (const auto& [name, family] : fonts->asDictionary()) pf::Font::registerFontFamily(name, family.asString());
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        TBL10nSetUserLanguages(std::vector<std::string>{"en"});
        TBApplePencil::overrideSupportedDevice(true);
        prefs = TBService::serviceWithChannel<TBPreferencesService>(nullptr, TBPeerRoleClient);
    }
    void TearDown() override {
        AccessoryFixture::TearDown();
        TBApplePencil::overrideSupportedDevice(std::nullopt);
        TBL10nSetUserLanguages(std::nullopt);
        TBL10nSetMainBundlePath(std::nullopt);
        pf::Image::setResourceDirectory("");
        pf::Image::removeAllNamed();
        pf::Font::removeRegisteredFonts();
        useDefaults_.reset();
        defaults_.reset();
        useFacts_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The application facts of the edition the bundle identifier names.
    void useFacts(const std::string& bundleIdentifier) {
        useFacts_.reset();
        pf::AppInfo info = pf::AppInfo::forTesting("/nonexistent");
        info.bundleIdentifier = bundleIdentifier;
        useFacts_ = std::make_unique<pf::AppInfoOverride>(info);
    }

    std::shared_ptr<TBPreferencesService> prefs;

private:
    std::string dir_;
    std::shared_ptr<pf::UserDefaults> defaults_;
    std::unique_ptr<pf::UserDefaults::StandardOverride> useDefaults_;
    std::unique_ptr<pf::AppInfoOverride> useFacts_;
};

}  // namespace accessory_test
