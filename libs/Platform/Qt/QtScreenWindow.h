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
// pen or a touch are left out); all at the events' own times. Each event is one dispatch to the
// view tree's touch dispatcher. Closing the window (the window manager's close button) does not
// close it: it tells the `closed` handler, and the program ends as it chooses.
//
// Main thread only.
#pragma once

#include <QWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/Geometry.h"
#include "Platform/Qt/QtInput.h"
#include "Platform/TouchDispatcher.h"
#include "Platform/View.h"

class QOpenGLContext;

namespace pf::qt {

class QtScreenWindow : public QWindow {
public:
    struct Options {
        Size size{1024, 768};  // points, when not full screen
        bool fullScreen = false;
        std::string title = "Vellumix";
    };
    struct Handlers {
        // The size in points and the scale (pixels per point) changed.
        std::function<void(Size size, double scale)> resized;
        // The window manager asked the window to close.
        std::function<void()> closed;
        // The window (again) shows on screen and wants its picture.
        std::function<void()> exposed;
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
    // Makes the window's context current with the window as its drawable.
    bool makeCurrent();
    bool isCurrent() const;
    // The window's context stops being current on this thread.
    void doneCurrent();
    // For a frame: the context current, the frame buffer to draw into and its size in pixels.
    // False while the window is not on screen.
    bool beginFrame(unsigned& framebuffer, int32_t& width, int32_t& height);
    // Shows the frame drawn since beginFrame.
    void endFrame();
    // Fills the window with black (nothing to show yet).
    void showBlack();
    // Frames shown so far.
    uint64_t framesShown() const { return framesShown_; }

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

private:
    void dispatch_(const std::vector<TouchDispatcher::Contact>& contacts, uint64_t eventMilliseconds);
    void cancelAll_(uint64_t eventMilliseconds);

    Options options_;
    Handlers handlers_;
    QOpenGLContext* context_ = nullptr;
    std::unique_ptr<TouchDispatcher> dispatcher_;
    EventTimeBase timeBase_;
    // Contacts down now, with where they were, to cancel them when the window loses them.
    std::map<uint64_t, TouchDispatcher::Contact> down_;
    uint64_t framesShown_ = 0;
    Size lastSize_;
    double lastScale_ = 0;
};

}  // namespace pf::qt
