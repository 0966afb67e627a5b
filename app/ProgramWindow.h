// The program's window: the desktop's screen shown in a real window of the machine's window system,
// and the pen, the fingers and the mouse on that window as the tablet's touches.
//
//     std::string error;
//     auto window = vx::ProgramWindow::open({1024, 768}, false, &error);   // nullptr: no display
//     ... after boot:
//     window->attach(delegate);   // touches into the view tree, frames into the window
//
// The window's size in points and its scale are the tablet's screen: open() writes them into the
// application facts before anything is made at the screen's size, and a resize writes them again,
// lays the view tree out at the new size and, once the resizing has settled, tells the desktop,
// which answers with a new video set-up at that size.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Geometry.h"

class TBAppDelegate;
class TBSurfacePresentationTarget;
namespace pf {
class Timer;
namespace qt {
class QtScreenWindow;
}
}  // namespace pf

namespace vx {

class ProgramWindow {
public:
    // How long the size must stay still before the desktop hears of it.
    static constexpr double kResizeSettleTime = 0.25;

    // The Qt application on the display, the main run loop inside its event loop, and the window,
    // shown. nullptr with the reason when no window system answers.
    static std::unique_ptr<ProgramWindow> open(pf::Size size, bool fullScreen, std::string* error);
    ~ProgramWindow();

    // Called when the window manager asks the window to close.
    void setCloseHandler(std::function<void()> closed) { _closed = std::move(closed); }
    // Called after the desktop was told of a new screen size (points) and scale.
    void setScreenHandler(std::function<void(pf::Size, double)> changed) { _screenChanged = std::move(changed); }

    // After boot: touches land in the delegate's window, the surface draws into this window.
    void attach(const std::shared_ptr<TBAppDelegate>& delegate);
    // Shows what there is now: the surface's next frame while it is in the window, else black.
    void refresh();

    pf::Size pointSize() const;
    double scale() const;
    uint64_t framesShown() const;
    pf::qt::QtScreenWindow& window() { return *_window; }

private:
    ProgramWindow() = default;
    void resized_(pf::Size size, double scale);
    void announce_();

    std::unique_ptr<pf::qt::QtScreenWindow> _window;
    std::shared_ptr<TBSurfacePresentationTarget> _target;
    std::weak_ptr<TBAppDelegate> _delegate;
    std::shared_ptr<pf::Timer> _settle;
    std::function<void()> _closed;
    std::function<void(pf::Size, double)> _screenChanged;
};

}  // namespace vx
