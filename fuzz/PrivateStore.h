// For fuzz targets whose code keeps files: application facts, user defaults and secrets in a
// temporary folder of their own for the whole run, never the user's, removed when the run ends.
#pragma once

#include <memory>
#include <string>

#include "ScratchFolder.h"

#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/UserDefaults.h"

namespace vxfuzz {

struct PrivateStore {
    PrivateStore() {
        root = scratchFolder("store");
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
