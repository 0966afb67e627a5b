// For fuzz targets whose code keeps files: application facts, user defaults and secrets in a
// temporary folder of their own for the whole run, never the user's.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/UserDefaults.h"

namespace vxfuzz {

struct PrivateStore {
    PrivateStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vx-fuzz-XXXXXX").string();
        root = ::mkdtemp(pattern.data()) ? pattern : std::string("/nonexistent");
        facts = std::make_unique<pf::AppInfoOverride>(pf::AppInfo::forTesting(root));
        defaults = pf::UserDefaults::open(root + "/Preferences", "defaults");
        useDefaults = std::make_unique<pf::UserDefaults::StandardOverride>(defaults);
    }
    std::string root;
    std::unique_ptr<pf::AppInfoOverride> facts;
    std::shared_ptr<pf::UserDefaults> defaults;
    std::unique_ptr<pf::UserDefaults::StandardOverride> useDefaults;
};

}  // namespace vxfuzz
