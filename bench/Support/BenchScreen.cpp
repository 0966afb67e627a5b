/*
 * Builds the display-less screen step by step, stopping at the first failure with error_ set so
 * that later members stay empty, and helps a benchmark connect while the main loop turns and then
 * send tiles without dropping any.
 */
#include "Support/BenchScreen.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Platform/Foundation/RunLoop.h"
#include "Surface/TBSurfaceGL.h"
#include "TileEncoder/TileMessages.h"

namespace vxbench {

BenchScreen::BenchScreen(const Options& options) {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer of `dir` itself becomes the
    // folder's name.
    std::string dir = (std::filesystem::temp_directory_path() / (std::string(options.folder) + "-XXXXXX")).string();
    if (!::mkdtemp(dir.data())) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = dir;
    defaults_.emplace(pf::UserDefaults::open(dir_, "bench"));
    pf::AppInfo facts = *pf::appInfo();
    facts.screenWidth = options.width;
    facts.screenHeight = options.height;
    facts.screenScale = 1;
    facts_.emplace(facts);

    // Without its programs a draw is only a clear, and the main thread's share of the video would
    // be left out.
    TBSurfaceSetShaderDirectory(options.shaderDirectory);
    surface_ = TBSurfaceView::create({{0, 0}, {double(options.width), double(options.height)}});
    if (!surface_) {
        error_ = "no GLES 2 context";
        return;
    }
    pf::setApplicationActive(true);  // as the running program is: the surface draws
    window_ = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {double(options.width), double(options.height)}});
    if (options.present) window_->addSubview(surface_);
}

void BenchScreen::close() {
    window_.reset();
    pf::setApplicationActive(false);
    // The error_code overload keeps remove_all from throwing; a failed removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool connectWithVideo(vxtest::ServiceLink& link, const std::function<bool()>& videoStarted, const PumpUntil& pumpUntil) {
    std::atomic<bool> connected{false}, connectDone{false};
    // Captures by reference: the join below runs before the atomics go out of scope, even when
    // pumpUntil gives up after 20 seconds.
    std::thread connecting([&] {
        connected.store(link.connect());
        connectDone.store(true);
    });
    pumpUntil([&] { return connectDone.load(); }, 20);
    connecting.join();
    return connected.load() && pumpUntil(videoStarted, 10);
}

bool sendTileWaitingForRoom(vxpeer::DesktopPeer& peer, const std::vector<uint8_t>& tile, std::chrono::milliseconds patience) {
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    // A failed send is followed by one runTime on the same part, whose false ends the wait, then a
    // 1 ms sleep; the deadline is checked only after a failed send.
    while (!peer.send(vxpeer::LinkPart::second, vxenc::kVideoChannel, vxenc::kTileMessageType, tile)) {
        if (!peer.runTime(vxpeer::LinkPart::second) || std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vxbench
