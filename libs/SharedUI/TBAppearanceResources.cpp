/*
 * Keeps an optional folder override behind a mutex and falls back to the platform's resource
 * folder. Loading checks the images folder under that root, reads the font map there and registers
 * each mapped font. An override takes effect only for loads made after it is set.
 */
#include "SharedUI/TBAppearanceResources.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/TextLayout.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Foundation/Resources.h"

namespace fs = std::filesystem;

namespace {

struct Directory {
    std::mutex mutex;
    std::optional<std::string> configured;
};

Directory& directory() {
    // Allocated once and never deleted, so the mutex stays usable even while statics are destroyed
    // at exit.
    static Directory* d = new Directory;
    return *d;
}

}  // namespace

void TBAppearanceSetResourceDirectory(std::optional<std::string> dir) {
    Directory& d = directory();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.configured = std::move(dir);
}

std::string TBAppearanceResourceDirectory() {
    Directory& d = directory();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // The lock is released before the platform is asked for its default folder.
        if (d.configured) return *d.configured;
    }
    return pf::resourceDirectory();
}

bool TBAppearanceLoadResources() {
    const fs::path root = TBAppearanceResourceDirectory();
    bool complete = true;

    std::error_code ec;
    const fs::path images = root / "images";
    if (fs::is_directory(images, ec)) {
        pf::Image::setResourceDirectory(images.string());
    } else {
        TBLogError(TB_FUNC, "Theme images folder %s is missing", images.c_str());
        // A missing images folder makes the result false, but loading goes on to the fonts.
        complete = false;
    }

    const fs::path fonts = root / "fonts";
    const fs::path mapPath = fonts / "Fonts.plist";
    std::string why;
    std::optional<pf::Value> map = pf::Value::fromFile(mapPath.string(), &why);
    if (!map || !map->isDictionary()) {
        TBLogError(TB_FUNC, "Font map %s could not be read: %s", mapPath.c_str(), why.c_str());
        // An unreadable or non-dictionary map ends loading at once with false; no font is
        // registered.
        return false;
    }
    for (const auto& [name, family] : map->asDictionary()) {
        const std::optional<bool> installed =
            family.isString() ? pf::fontFamilyInstalled(family.asString()) : std::nullopt;
        // A family that is not a string, or whose lookup gives no answer, is skipped and makes the
        // result false.
        if (!installed) {
            TBLogError(TB_FUNC, "Font %s has no family in %s", name.c_str(), mapPath.c_str());
            complete = false;
            continue;
        }
        if (!*installed) {
            TBLogError(TB_FUNC, "Font %s: family %s is not installed; drawn in the system's sans", name.c_str(),
                       family.asString().c_str());
        }
        // Registration also happens when the family is not installed.
        pf::Font::registerFontFamily(name, family.asString());
    }
    return complete;
}
