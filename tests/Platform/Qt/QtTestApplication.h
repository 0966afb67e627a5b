// One QGuiApplication for the test program, on Qt's offscreen platform.
#pragma once

#include <QGuiApplication>

#include <cstdlib>

namespace qt_test {

inline QGuiApplication& application() {
    static QGuiApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "test_Platform_Qt";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

}  // namespace qt_test
