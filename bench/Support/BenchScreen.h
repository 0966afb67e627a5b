// The tablet's screen as the program builds it without a display, for the benchmarks that stream
// desktop frames to it: the settings in a temporary folder, the screen's facts at the frames' size
// (scale 1), the surface view drawing with its own programs, in a window unless the benchmark
// leaves it out, and the application active so that the surface draws; and the link to the
// simulated desktop, connected while the main loop turns, with the desktop's way of sending a tile.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChannelTesting/ServiceLink.h"
#include "DesktopPeer/DesktopPeer.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/View.h"
#include "Surface/TBSurfaceView.h"

namespace vxbench {

class BenchScreen {
public:
    struct Options {
        const char* folder;           // how the temporary folder's name begins
        int width, height;            // the screen's, in points and pixels
        std::string shaderDirectory;  // the surface's programs
        bool present = true;          // in the window, so that the surface presents
    };
    explicit BenchScreen(const Options& options);
    BenchScreen(const BenchScreen&) = delete;
    BenchScreen& operator=(const BenchScreen&) = delete;

    // Why the screen could not be made ("no temporary folder", "no GLES 2 context"); null when it was.
    const char* error() const { return error_; }
    const std::shared_ptr<TBSurfaceView>& surface() const { return surface_; }

    // Takes the window away, the application out of the active state and the temporary folder off
    // the disk; the settings and the facts stay in place until the screen goes.
    void close();

private:
    const char* error_ = nullptr;
    std::string dir_;
    std::optional<pf::UserDefaults::StandardOverride> defaults_;
    std::optional<pf::AppInfoOverride> facts_;
    std::shared_ptr<TBSurfaceView> surface_;
    std::shared_ptr<pf::Window> window_;
};

// Turns the main loop until the condition holds or the seconds have passed; false when they did.
using PumpUntil = std::function<bool(const std::function<bool()>& condition, double seconds)>;

// Connects the link on a thread of its own while `pumpUntil` turns the main loop (the connection's
// set-up waits for the main thread: the surface takes its size there), then waits for the
// desktop's video to start. False when the link or the video did not come.
bool connectWithVideo(vxtest::ServiceLink& link, const std::function<bool()>& videoStarted, const PumpUntil& pumpUntil);

// Sends one tile on the video channel as the desktop's sender does when its queue is full: it waits
// for room rather than leaving out a tile its frame needs (on a busy machine the thread that
// empties the queue can be held back for several frames). False when the link is gone or no room
// came within `patience`.
bool sendTileWaitingForRoom(vxpeer::DesktopPeer& peer, const std::vector<uint8_t>& tile,
                            std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace vxbench
