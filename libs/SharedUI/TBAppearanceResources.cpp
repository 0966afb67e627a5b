#include "SharedUI/TBAppearanceResources.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Foundation/Resources.h"

namespace fs = std::filesystem;

namespace {

struct Directory {
    std::mutex mutex;
    std::optional<std::string> configured;
};

Directory& directory() {
    static Directory* d = new Directory;
    return *d;
}

// The signatures that open a font file: TrueType, OpenType, old Mac TrueType, a collection.
bool isFontFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, 4> head{};
    if (!in.read(head.data(), head.size())) return false;
    for (const char* magic : {"\x00\x01\x00\x00", "OTTO", "true", "ttcf"}) {
        if (std::memcmp(head.data(), magic, 4) == 0) return true;
    }
    return false;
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
        complete = false;
    }

    const fs::path fonts = root / "fonts";
    const fs::path mapPath = fonts / "Fonts.plist";
    std::string why;
    std::optional<pf::Value> map = pf::Value::fromFile(mapPath.string(), &why);
    if (!map || !map->isDictionary()) {
        TBLogError(TB_FUNC, "Font map %s could not be read: %s", mapPath.c_str(), why.c_str());
        return false;
    }
    for (const auto& [name, file] : map->asDictionary()) {
        if (!file.isString() || file.asString().empty()) {
            TBLogError(TB_FUNC, "Font %s has no file in %s", name.c_str(), mapPath.c_str());
            complete = false;
            continue;
        }
        const fs::path path = fonts / file.asString();  // an absolute file replaces the folder
        if (!fs::is_regular_file(path, ec) || !isFontFile(path)) {
            TBLogError(TB_FUNC, "Font %s: no font file at %s", name.c_str(), path.c_str());
            complete = false;
            continue;
        }
        pf::Font::registerFontFile(name, path.string());
    }
    return complete;
}
