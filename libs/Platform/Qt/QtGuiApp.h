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

#include <string>

class QGuiApplication;

namespace pf::qt {

// Whether the environment names a display to open windows on ($WAYLAND_DISPLAY or $DISPLAY).
bool displayConfigured();

// Makes the process's QGuiApplication once, on Wayland when a Wayland display is named, else on
// X11 (the user's QT_QPA_PLATFORM wins). nullptr, with the reason, when no window system answers:
// the process then has no Qt application and can go on without a window.
QGuiApplication* startGuiApplication(std::string* error);
// The application made by startGuiApplication, or nullptr.
QGuiApplication* guiApplication();

// Windows made from now on have `scale` device pixels per point on the application's primary
// screen, whatever scale that screen has of its own (QT_SCALE_FACTOR likewise set aside). After
// startGuiApplication, before any window is made.
void setWindowScale(double scale);

// From now on pf::mainRunLoop() runs inside Qt's event loop: its tasks and timers are pumped from
// Qt's dispatch, which waits on the window system's connection and the loop's wake-ups together.
void hostMainRunLoop();

}  // namespace pf::qt
