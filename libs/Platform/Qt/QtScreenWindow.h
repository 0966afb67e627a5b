// The device's screen as a window of the window system: a QWindow with an OpenGL ES 2 context that
// the surface draws into, whose pen, touch and mouse events become touches of the view tree.
//
//     pf::qt::QtScreenWindow window({.size = {1024, 768}, .fullScreen = false});
//     window.setRoot(delegate->window());            // touches land in this view tree
//     window.setHandlers({.resized = ..., .closed = ..., .exposed = ...});
//     window.show();
//     if (window.beginFrame(fb, w, h)) { ...draw into fb... window.endFrame(); }
//
// Pen (tablet) events become stylus touches, touch points finger touches with their contact
// radius, the left mouse button one finger (mouse events that the window system made up from a
// pen or a touch are left out), the wheel, the middle button and a touchpad's gestures two fingers
// (QtInput.h); all at the events' own times. Each event is one dispatch to the
// view tree's touch dispatcher. Closing the window (the window manager's close button) does not
// close it: it tells the `closed` handler, and the program ends as it chooses.
//
// Where the window system can copy part of the back buffer to the window (GLX_MESA_copy_sub_buffer),
// frames are shown that way instead of by swapping: the back buffer then keeps the frame, the next
// frame draws only what changed, and only that crosses to the X server. Elsewhere every frame is
// drawn whole and swapped.
//
// Where the GL driver draws in software (no graphics processor: GL_RENDERER names llvmpipe or
// softpipe), a texture upload and a quad cost a frame's worth of time for what is a copy: the
// window then shows frames from memory instead (presentsFromMemory), an image the X server shares
// with the process, which the drawing thread writes and sends in the changed rectangles only.
// VX_PRESENTER=gl or =memory in the environment (or Options::presenter) forces either way.
//
// Where the window system lets a context be current on a thread other than the one that made it
// (drawnFromAnyThread), the frames are drawn on the thread that draws them (the surface's render
// thread), and main only hands them over: the window's size and whether it is on screen are kept
// by main from its events and read there before each frame. showBlack then goes to the thread set
// with setDrawingThread. Elsewhere everything happens on main.
//
// Main thread only, except the drawing calls (makeCurrent to endFrame) on the one thread that draws.
#pragma once

#include <QWindow>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Qt/QtInput.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/UI/View.h"

class QOpenGLContext;

namespace pf::qt {

class X11SharedImage;

class QtScreenWindow : public QWindow {
public:
    struct Options {
        Size size{1024, 768};  // points, when not full screen
        bool fullScreen = false;
        std::string title = "Vellumix";
        // Show frames in parts where the window system can (off: every frame swapped whole).
        bool showParts = true;
        // Draw on another thread than main where the window system allows it (off: on main).
        bool drawOffMain = true;
        // Points; the window system's size hints keep the window at least this large (0: any).
        Size minimumSize{0, 0};
        // How frames reach the window (see above); Automatic heeds VX_PRESENTER, then the GL driver.
        enum class Presenter { Automatic, GL, Memory };
        Presenter presenter = Presenter::Automatic;
        // Told the name of each step of the window's making just before it ("GL context"), for
        // tests that look at the making from outside (nullptr: nobody).
        std::function<void(const char* step)> beforeStep;
    };
    // The way chosen: the option unless Automatic, then the environment's VX_PRESENTER ("gl",
    // "memory"; nullptr or anything else: not set), then memory where `renderer` (GL_RENDERER) is a
    // software rasteriser's.
    static Options::Presenter choosePresenter(Options::Presenter asked, const char* environment, const char* renderer);
    struct Handlers {
        // The size in points and the scale (pixels per point) changed.
        std::function<void(Size size, double scale)> resized;
        // The window manager asked the window to close.
        std::function<void()> closed;
        // The window (again) shows on screen and wants its picture.
        std::function<void()> exposed;
        // The Escape key was pressed: a person asks to leave what is shown.
        std::function<void()> escape;
        // Return or the keypad's Enter: a person presses the default button of what is shown.
        std::function<void()> enter;
    };

    explicit QtScreenWindow(Options options);
    ~QtScreenWindow() override;

    // The view tree the touches land in (nullptr: touches go nowhere).
    void setRoot(std::shared_ptr<View> root);
    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }
    // Shows the window as the options say.
    void present();

    // Size in points and scale as the window has them now.
    Size pointSize() const;
    double scale() const;

    // ---- Drawing
    // Whether the GL context could be made (the window has none otherwise and shows nothing).
    bool hasContext() const { return context_ != nullptr; }
    // Whether the context may be made current on a thread other than main (one at a time).
    bool drawnFromAnyThread() const { return offMain_; }
    // Main thread: where showBlack draws from now on; `post` runs a function on the thread that
    // draws (a newer one replaces one still waiting). nullptr: on main.
    void setDrawingThread(std::function<void(std::function<void()>)> post) { post_ = std::move(post); }
    // Times the context was made current on main, for tests (no GL on main while another thread draws).
    uint64_t mainThreadGLUses() const { return mainGLUses_.load(); }
    // Makes the window's context current with the window as its drawable.
    bool makeCurrent();
    bool isCurrent() const;
    // The window's context stops being current on this thread.
    void doneCurrent();
    // For a frame: the context current, the frame buffer to draw into and its size in pixels.
    // False while the window is not on screen.
    bool beginFrame(unsigned& framebuffer, int32_t& width, int32_t& height);
    // Whether frames are shown from memory (see above): beginMemoryFrame, then endFrame.
    bool presentsFromMemory() const { return image_ != nullptr; }
    // The GL driver's name for itself (GL_RENDERER), as read when the window was made.
    const std::string& renderer() const { return renderer_; }
    // The image shown from memory: rows of `stride` bytes of B, G, R, x pixels, top row first.
    struct MemoryFrame {
        uint8_t* pixels = nullptr;
        size_t stride = 0;
        int32_t width = 0, height = 0;
    };
    // For a frame shown from memory: the image to write (kept from the last frame where
    // keepsFrame says so). False while the window is not on screen.
    bool beginMemoryFrame(MemoryFrame& frame);
    // Whether the back buffer still holds the last frame shown through endFrame (and nothing else
    // drew since, nor did the size change): only what changed then needs drawing.
    bool keepsFrame() const { return (showsParts_ || image_) && kept_; }
    // Whether frames can be shown in parts (see above).
    bool showsParts() const { return showsParts_; }
    // A pixel rectangle of the drawable, origin at the bottom left.
    struct PixelRect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // Shows the frame drawn since beginFrame: only the rectangles given, where frames are shown in
    // parts and the window has kept what it showed; otherwise all of it.
    void endFrame(const std::vector<PixelRect>* changed = nullptr);
    // Fills the window with black (no frame to show yet), and draws `over` (given the drawable's
    // size in pixels, and the context current, or the image when frames are shown from memory)
    // over it when given; on the drawing thread when one is set (main returns at once), else now.
    using Over = std::function<void(int32_t width, int32_t height, const MemoryFrame* memory)>;
    void showBlack(Over over = {});
    // Frames shown so far; any thread.
    uint64_t framesShown() const { return framesShown_.load(); }
    // Pixels sent to the window system by the frames so far; any thread.
    uint64_t pixelsShown() const { return pixelsShown_.load(); }

    // Touches of the view tree down now, for tests.
    size_t liveTouchCount() const { return dispatcher_ ? dispatcher_->liveTouchCount() : 0; }

protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void touchEvent(QTouchEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The wheel's fingers lift now, if they are down.
    void endWheel_();
    void dispatch_(const std::vector<TouchDispatcher::Contact>& contacts, uint64_t eventMilliseconds);
    void cancelAll_(uint64_t eventMilliseconds);
    void findCopySubBuffer_();
    void drawBlack_(const Over& over);
    // The drawing thread: what main saw of the window since the last frame.
    void takeGeometry_();
    // Main, once: the image frames are shown from (none where the window system has no such image).
    void openImage_();
    // Main: the drawable's size and whether the window shows, for the thread that draws.
    void noteGeometry_();

    using CopySubBuffer = void (*)(void* display, unsigned long drawable, int x, int y, int width, int height);
    CopySubBuffer copySubBuffer_ = nullptr;
    void* display_ = nullptr;
    bool showsParts_ = false;
    bool offMain_ = false;
    unsigned long windowId_ = 0;
    std::function<void(std::function<void()>)> post_;
    // The back buffer holds the last frame shown (the drawing thread's).
    bool kept_ = false;
    // The window system lost (part of) the window's picture: the next frame shows all of it (the
    // drawing thread's).
    bool showAll_ = true;
    // Set by main, taken by the next frame: the window was exposed again, or resized.
    std::atomic<bool> exposedAgain_{false};
    std::atomic<bool> resizedSince_{false};
    // The size of the frame under way, taken at its beginFrame.
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    std::atomic<uint64_t> pixelsShown_{0};
    std::atomic<uint64_t> mainGLUses_{0};
    // Set by main from the window's events, read before each frame.
    std::atomic<int> pixelWidth_{0};
    std::atomic<int> pixelHeight_{0};
    std::atomic<bool> exposed_{false};
    // The back buffer's size: the window's when the context was first made current with it, and
    // at each frame since (a size that differs is taken with a swap); 0 before.
    std::atomic<int> backWidth_{0};
    std::atomic<int> backHeight_{0};

    // Frames from memory: the image the X server shows (the drawing thread's once made).
    std::unique_ptr<X11SharedImage> image_;
    std::string renderer_;

    Options options_;
    Handlers handlers_;
    QOpenGLContext* context_ = nullptr;
    std::unique_ptr<TouchDispatcher> dispatcher_;
    EventTimeBase timeBase_;
    // Contacts down now, with where they were, to cancel them when the window loses them.
    std::map<uint64_t, TouchDispatcher::Contact> down_;
    // The two fingers the wheel, the middle button and a touchpad's gestures make.
    TwoFingers fingers_;
    bool middleDown_ = false;
    Point middleAt_;
    std::shared_ptr<Timer> wheelEnd_;
    uint64_t lastWheelMs_ = 0;
    std::atomic<uint64_t> framesShown_{0};
    Size lastSize_;
    double lastScale_ = 0;
};

}  // namespace pf::qt
