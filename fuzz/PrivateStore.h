// For fuzz targets whose code keeps files: application facts, user defaults and secrets in a
// temporary folder of their own for the whole run, never the user's, removed when the run ends.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ScratchFolder.h"

#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/UserDefaults.h"

namespace vxfuzz {

struct PrivateStore {
    // Where the user defaults go: to their file, or nowhere (their folder is a file, so each write
    // fails at once and the store lives in memory alone) for a target whose inputs each change a
    // setting, so that no input waits for the disk.
    enum class Defaults { onDisk, inMemory };

    explicit PrivateStore(Defaults where = Defaults::onDisk) {
        root = scratchFolder("store");
        facts = std::make_unique<pf::AppInfoOverride>(pf::AppInfo::forTesting(root));
        std::string folder = root + "/Preferences";
        if (where == Defaults::inMemory) {
            folder = root + "/blocker";
            if (FILE* blocker = std::fopen(folder.c_str(), "w")) std::fclose(blocker);
            folder += "/Preferences";
        }
        defaults = pf::UserDefaults::open(folder, "defaults");
        useDefaults = std::make_unique<pf::UserDefaults::StandardOverride>(defaults);
    }
    std::string root;
    std::unique_ptr<pf::AppInfoOverride> facts;
    std::shared_ptr<pf::UserDefaults> defaults;
    std::unique_ptr<pf::UserDefaults::StandardOverride> useDefaults;
};

}  // namespace vxfuzz
