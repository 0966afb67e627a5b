// The test program's one Qt application: on an X server of its own (Xvfb) when there is one, so
// that the program's own window can open, else on Qt's offscreen platform.
#pragma once

#include <QGuiApplication>

#include <cstdlib>
#include <string>

#include "Platform/Qt/QtGuiApp.h"
#include "Xvfb/XvfbServer.h"

namespace window_test {

// The X server, started once for the test program; not running where Xvfb is missing.
inline const vxx::XvfbServer& xServer() {
    static vxx::XvfbServer* server = new vxx::XvfbServer(1600, 1200);  // lives as long as the program
    return *server;
}

inline QGuiApplication& qtApplication() {
    static QGuiApplication* app = [] {
        if (xServer().running()) {
            ::setenv("DISPLAY", xServer().display().c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            std::string error;
            if (QGuiApplication* own = pf::qt::startGuiApplication(&error)) return own;
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "test_Window";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

// Whether windows here are real X windows (the program's window opens only on those).
inline bool onX() { return qtApplication().platformName() == QLatin1String("xcb"); }

}  // namespace window_test
