// Channel-11 messages as the desktop may send them: the first byte is the type, the rest the
// payload. Commands run against a private documents folder and user defaults; the alert and the
// ending of the application are recorded, never carried out.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "CorvaKit/Data/TBReadData.h"
#include "L10n/DevTool/TBL10nService.h"
#include "Platform/AppInfo.h"
#include "Platform/RunLoop.h"
#include "Platform/UserDefaults.h"

namespace {

struct World {
    World() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vx-fuzz-l10n-XXXXXX").string();
        root = ::mkdtemp(pattern.data()) ? pattern : std::string("/nonexistent");
        facts = std::make_unique<pf::AppInfoOverride>(pf::AppInfo::forTesting(root));
        defaults = pf::UserDefaults::open(root + "/Preferences", "defaults");
        useDefaults = std::make_unique<pf::UserDefaults::StandardOverride>(defaults);
        service = TBService::clientServiceWithChannel<TBL10nService>(nullptr);
        service->setHooks({.presentAlert = [](auto&&, auto&&, auto presented) { presented(); }, .terminate = [] {}});
    }
    std::string root;
    std::unique_ptr<pf::AppInfoOverride> facts;
    std::shared_ptr<pf::UserDefaults> defaults;
    std::unique_ptr<pf::UserDefaults::StandardOverride> useDefaults;
    std::shared_ptr<TBL10nService> service;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World();
    if (size == 0) return 0;
    auto message = TBReadData::readDataWithBytes(data + 1, size - 1);
    if (!message) return 0;
    world->service->streamDidReceiveMessage(message, data[0]);
    pf::mainRunLoop().runUntilIdle();
    return 0;
}
