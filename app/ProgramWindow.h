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
// The view tree's other views (the screens shown while no desktop is connected, the workspace's
// accessories, alerts) lie over the surface's frames: drawn again when something in the tree
// changed, and sent to the window only when their picture did. While only the desktop's picture
// changes, the surface draws and shows just the changed parts, the views redrawn over those. While
// the surface is moved, scaled or translucent (moving the canvas, the phone's move and zoom), each of
// its frames is read back and drawn into the views' picture where and as the surface lies, and that
// picture is shown whole.
//
// Where the window's context may be current on another thread, the surface's frames, the views laid
// over them and the window's black are drawn on the surface's render thread: main makes the views'
// picture and hands it over, and only the thread that draws touches GL.
//
// Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Geometry.h"
#include "WindowOverlay.h"

class TBAppDelegate;
class TBSurfacePresentationTarget;
struct TBSurfaceMemoryFrame;
namespace pf {
class Layer;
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
    // How long after a change in the view tree its picture is drawn again (changes come in bursts),
    // and how often it is drawn while an animation runs.
    static constexpr double kOverlayDelay = 1.0 / 60;

    // The Qt application on the display, the main run loop inside its event loop, and the window,
    // shown. nullptr with the reason when no window system answers. `drawOffMain` off: the window
    // is drawn on main even where its context could be current on another thread.
    // `minimumSize` (points): the window system keeps the window at least this large. `scale`:
    // pixels per point, where not the screen's own (0).
    // `beforeStep` is told the name of each step of the opening just before it ("display
    // connection", "window creation", "GL context", "window shown"), for tests that look at the
    // opening from outside.
    static std::unique_ptr<ProgramWindow> open(pf::Size size, bool fullScreen, std::string* error,
                                               bool drawOffMain = true, pf::Size minimumSize = {},
                                               double scale = 0,
                                               const std::function<void(const char*)>& beforeStep = {});
    ~ProgramWindow();

    // Called when the window manager asks the window to close.
    void setCloseHandler(std::function<void()> closed) { _closed = std::move(closed); }
    // Called when the connection to the display (the X server, the Wayland compositor) is lost, on
    // whichever thread noticed it, with Qt's line saying so. Qt ends the process with status 1 right
    // after, from that thread and with the other threads running, unless the handler ends it first:
    // it should not return. Set before open, it hears of a display lost while the window opens too.
    // A thread that faults in the GL driver once the X server's connection has broken (a reply that
    // never came) stays where it is, and the handler is called on a thread of its own, with
    // `mainStopped` set where that thread is main: nothing posted to main runs then. One handler
    // for the process.
    static void setDisplayLostHandler(std::function<void(const std::string& why, bool mainStopped)> lost);
    // Called after the desktop was told of a new screen size (points) and scale.
    void setScreenHandler(std::function<void(pf::Size, double)> changed) { _screenChanged = std::move(changed); }

    // After boot: touches land in the delegate's window, the surface draws into this window.
    void attach(const std::shared_ptr<TBAppDelegate>& delegate);
    // Shows what there is now: the surface's next frame while it is in the window, else black; the
    // other views over either.
    void refresh();
    // Draws the views over the surface again now (they are drawn a moment after any change).
    void updateOverlay();

    pf::Size pointSize() const;
    double scale() const;
    uint64_t framesShown() const;
    // How often the views over the surface were drawn again, and how often their picture changed.
    uint64_t overlayDraws() const { return _overlayDraws; }
    uint64_t overlayPictures() const { return _overlayPictures; }
    // Where the views over the surface show anything (pixels, origin at the top left).
    std::optional<TBPixelRect> overlayBounds() const { return _overlay.bounds(); }
    pf::qt::QtScreenWindow& window() { return *_window; }

private:
    friend class WindowTarget;
    ProgramWindow() = default;
    static void layerChanged_(pf::Layer& layer, void* self);
    // After the surface's frame was drawn and read back, GL current on main (or into the image of a
    // window shown from memory): the whole tree instead of it.
    void composeFrame_(int32_t width, int32_t height, const TBSurfaceMemoryFrame* memory);
    // The views' newest picture over the whole window, on the thread that draws.
    void drawOverlayWhole_(int32_t width, int32_t height, const TBSurfaceMemoryFrame* memory);
    // Any thread, after the surface's frame was read back on the thread that draws: main makes the
    // whole tree's picture soon (once for any number of calls meanwhile) and has it shown.
    void composeLater_();
    // The tree drawn again a display frame from now, once for any number of calls meanwhile.
    void scheduleOverlay_();
    void resized_(pf::Size size, double scale);
    void announce_();

    std::unique_ptr<pf::qt::QtScreenWindow> _window;
    std::shared_ptr<TBSurfacePresentationTarget> _target;
    std::weak_ptr<TBAppDelegate> _delegate;
    std::shared_ptr<pf::Timer> _settle;
    std::function<void()> _closed;
    std::function<void(pf::Size, double)> _screenChanged;
    WindowOverlay _overlay;
    // The surface is not shown plain (moved, scaled, or translucent): its frames are
    // drawn into the views' picture, which the window shows whole. Set by main.
    std::atomic<bool> _composed{false};
    std::atomic<bool> _composeDue{false};
    // Lives as long as the window: work posted to main from the thread that draws checks it.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    bool _drawingOverlay = false;
    uint64_t _overlayDraws = 0;
    uint64_t _overlayPictures = 0;
    bool _watching = false;
    std::shared_ptr<pf::Timer> _overlayDue;
};

}  // namespace vx
