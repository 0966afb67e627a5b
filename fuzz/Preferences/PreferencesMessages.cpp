// The desktop's preference commands (channel 7). The input is one message: a type byte, then the
// payload. The decoded command is applied to the preferences service (its store kept in memory),
// whose bound object then holds what the typed getters made of every value; the workspace's own
// accessories (sidebar, ring, modifier-key pad) are bound as the workspace binds them, and the
// screen-selection overlay takes its mask opacity; then each stored value is read as a pressure
// curve, a keyboard shortcut and geometry. Whatever the desktop sends, the store stays a
// dictionary, commands keep their shape, every pressure stays finite, every view lies at finite
// numbers and the views drawn after the accessories still show.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "../QuickAllocator.h"
#include "../QuietLog.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/View.h"
#include "Preferences/Model/TBPropertyObject.h"
#include "Preferences/TBPreferencesService.h"
#include "WorkspaceUI/Accessory/TBAccessoryLayerController.h"
#include "WorkspaceUI/OpzKeys/TBOpzKeysAccessory.h"
#include "WorkspaceUI/Ring/TBRingAccessory.h"
#include "WorkspaceUI/ScreenSelection/TBScreenSelectionViewController.h"
#include "WorkspaceUI/Sidebar/TBSidebarAccessory.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Takes every kind the workspace binds.
class Bound : public TBPropertyObject {
public:
    Bound() {
        addBoolProperty("showStrokeLine", [this] { return flag; }, [this](bool v) { flag = v; });
        addDoubleProperty("strokeLineFadeInterval", [this] { return interval; }, [this](double v) { interval = v; });
        addIntegerProperty("preferredPenType", [this] { return type; }, [this](int64_t v) { type = v; });
        addStringProperty("button0Title", [this] { return title; }, [this](std::optional<std::string> v) { title = v; });
        addPlistableProperty<TBPressureCurve>("pressureCurve", [this] { return curve; },
                                              [this](std::shared_ptr<TBPressureCurve> v) { curve = v; });
        addPlistableProperty<TBKeyboardShortcut>("stylusButton0Shortcut", [this] { return shortcut; },
                                                 [this](std::shared_ptr<TBKeyboardShortcut> v) { shortcut = v; });
    }
    bool flag = false;
    double interval = 0;
    int64_t type = 0;
    std::optional<std::string> title;
    std::shared_ptr<TBPressureCurve> curve;
    std::shared_ptr<TBKeyboardShortcut> shortcut;
};

std::string gDirectory;
std::shared_ptr<pf::UserDefaults> gDefaults;
std::shared_ptr<TBPreferencesService> gService;
std::shared_ptr<Bound> gBound;

// The workspace's accessories in a window of the tablet's size, bound as the workspace binds them,
// and a marker view over them.
struct Workspace {
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {1024, 768}});
    std::shared_ptr<TBAccessoryLayerController> layer = TBAccessoryLayerController::create();
    std::shared_ptr<TBSidebarAccessory> sidebar = std::make_shared<TBSidebarAccessory>();
    std::shared_ptr<TBRingAccessory> ring = std::make_shared<TBRingAccessory>();
    std::shared_ptr<TBOpzKeysAccessory> keys = std::make_shared<TBOpzKeysAccessory>();
    std::shared_ptr<pf::View> canvas = std::make_shared<pf::View>(pf::Rect{{0, 0}, {1024, 768}});
    std::shared_ptr<pf::View> marker = std::make_shared<pf::View>(pf::Rect{{1000, 744}, {16, 16}});

    void add(const std::shared_ptr<TBAccessoryController>& accessory) {
        accessory->setCanvasView(canvas);
        layer->addChildViewController(accessory);
        layer->view()->addSubview(accessory->view());
        accessory->didMoveToParentViewController(layer.get());
    }
    void bind(TBPreferencesService& service) {
        window->addSubview(canvas);
        layer->view()->setFrame(window->bounds());
        window->addSubview(layer->view());
        add(keys);
        add(sidebar);
        add(ring);
        marker->setBackgroundColor(pf::Color::rgba(0, 1, 0));
        window->addSubview(marker);
        const pf::Value none = pf::Value::Dictionary{};
        service.addBind("optionsKeysPosition", keys, "position", none);
        service.addBind("optionsKeysHidden", keys, "hidden", none);
        service.addBind("ringCenterPoint", ring, "ringCenterPoint", none);
        service.addBind("sidebarHidden", sidebar, "hidden", none);
        service.addBind("sidebarPosition", sidebar, "position", none);
        service.addBind("useTranslucentSidebar", sidebar, "translucentBackground", none);
        service.addBind("useTranslucentSidebar", keys, "translucentButtonBackground", none);
    }
};

std::shared_ptr<Workspace> gWorkspace;

void checkCurve(const TBPressureCurve& curve) {
    for (double x : {0.0, 0.25, 0.5, 1.0, -1.0, 2.0, std::numeric_limits<double>::quiet_NaN()})
        check(std::isfinite(curve.normalizedPressure(x)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    std::string dir = (std::filesystem::temp_directory_path() / "prefs-fuzz-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    gDirectory = dir;
    std::atexit([] {
        // The service and its store go first: a store ended later writes what it holds, into a
        // folder made anew where the blocker was.
        gService.reset();
        gBound.reset();
        pf::UserDefaults::setStandard(nullptr);
        gDefaults.reset();
        std::error_code ec;
        std::filesystem::remove_all(gDirectory, ec);
    });
    // The store's folder is a file, so its writes fail at once and it lives in memory alone: no
    // input waits for the disk.
    const std::string blocker = dir + "/blocker";
    if (FILE* f = std::fopen(blocker.c_str(), "w")) std::fclose(f);
    gDefaults = pf::UserDefaults::open(blocker + "/store", "defaults");
    pf::UserDefaults::setStandard(gDefaults);
    gService = TBService::clientServiceWithChannel<TBPreferencesService>(nullptr);
    gBound = std::make_shared<Bound>();
    for (const char* key : {"showStrokeLine", "strokeLineFadeInterval", "preferredPenType", "button0Title",
                            "pressureCurve", "stylusButton0Shortcut"})
        gService->addBind(key, gBound, pf::Value::Dictionary{});
    gWorkspace = std::make_shared<Workspace>();
    gWorkspace->bind(*gService);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto message = TBReadData::readDataWithBytes(data + 1, size - 1);
    if (!message) return 0;
    std::optional<TBUserDefaultsCommand> command = TBUserDefaultsReadCommand(*message, data[0]);
    if (!command) return 0;
    if (command->type == TBUserDefaultsMessageRemove) {
        check(command->payload.isArray());
        for (const pf::Value& key : command->payload.asArray()) check(key.isString());
    } else {
        check(command->payload.isDictionary());
    }

    // A fresh store of one stored value of each bound kind, so every input starts alike.
    gDefaults->set("TBPreferencesService",
                   pf::Value(pf::Value::Dictionary{{"preferredPenType", 3}, {"pressureCurve", TBPressureCurve().plist()}}));
    gService->applyCommand(*command);
    const pf::Value store = gService->dictionaryRepresentation();
    check(store.isDictionary());
    if (gBound->curve) checkCurve(*gBound->curve);

    // What the workspace's accessories made of it: laid out at numbers, and drawn without losing
    // what lies over them (a small picture: a quarter of the points).
    gWorkspace->layer->repositionAllAccessories();
    auto overlay = std::make_shared<TBScreenSelectionViewController>();
    overlay->setScreenSelectionMaskAlphaValue(gService->screenSelectionMaskAlphaValue());
    const double alpha = overlay->screenSelectionMaskAlphaValue();
    check(alpha >= 0 && alpha <= 1);
    check(pf::layerTreePlacedFinitely(*gWorkspace->window->layer()));
    auto picture = pf::snapshotView(*gWorkspace->window, 0.25);
    check(picture != nullptr);
    const pf::Image::Pixel marker = picture->pixelAt(252, 188);
    check(marker.green > 200 && marker.red < 50);

    for (const auto& [key, value] : store.asDictionary()) {
        (void)gService->valueForKey(key);
        TBPressureCurve curve;
        if (curve.loadPlist(value)) checkCurve(curve);
        TBKeyboardShortcut shortcut;
        if (shortcut.loadPlist(value)) (void)shortcut.isOnlyModifierKey();
        if (value.isString()) {
            (void)TBRectFromString(value.asString());
            (void)TBPointFromString(value.asString());
        }
    }
    return 0;
}
