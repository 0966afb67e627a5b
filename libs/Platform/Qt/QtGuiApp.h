// The process's Qt GUI application and the main run loop run from Qt's event dispatch.
//
//     if (pf::qt::displayConfigured()) {
//         std::string error;
//         if (pf::qt::startGuiApplication(&error)) pf::qt::hostMainRunLoop();
//     }
//     ... pf::mainRunLoop().run();        // Qt's event loop now, with the run loop's work in it
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

class QGuiApplication;
struct xcb_connection_t;

namespace pf::qt {

// Whether the environment names a display to open windows on ($WAYLAND_DISPLAY or $DISPLAY).
bool displayConfigured();

// Makes the process's QGuiApplication once, on Wayland when a Wayland display is named, else on
// X11 (the user's QT_QPA_PLATFORM wins). nullptr, with the reason, when no window system answers:
// the process then has no Qt application and can go on without a window.
QGuiApplication* startGuiApplication(std::string* error);
// The application made by startGuiApplication, or nullptr.
QGuiApplication* guiApplication();

// Why the application's connection to the X server broke (xcb's code, the server gone away or
// unreachable), 0 while it holds or where the application is not on X11. Safe in a signal handler:
// the GL driver, which shares the connection, may fault on a reply that never came.
int displayConnectionError();

// A connection of its own to the X server that $DISPLAY names, for a tool that waits until that
// server goes away (a test that takes the display away while the program is held at a step).
class DisplayWatch {
public:
    // nullptr when no X server answers there.
    static std::unique_ptr<DisplayWatch> open();
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;
    // Whether the server went away since open (it does not wait).
    bool gone();

private:
    explicit DisplayWatch(xcb_connection_t* connection) : connection_(connection) {}
    xcb_connection_t* connection_;
};

// Windows made from now on have `scale` device pixels per point on the application's primary
// screen, whatever scale that screen has of its own (QT_SCALE_FACTOR likewise set aside). After
// startGuiApplication, before any window is made.
void setWindowScale(double scale);

// From now on pf::mainRunLoop() runs inside Qt's event loop: its tasks and timers are pumped from
// Qt's dispatch, which waits on the window system's connection and the loop's wake-ups together.
void hostMainRunLoop();

}  // namespace pf::qt
