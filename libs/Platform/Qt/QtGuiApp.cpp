#include "Platform/Qt/QtGuiApp.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QtGui/private/qhighdpiscaling_p.h>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "Platform/Foundation/Resources.h"
#include "Platform/Qt/QtRunLoopHost.h"

namespace pf::qt {

namespace {

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// QGuiApplication keeps references to these for its whole life.
int gArgc = 1;
char gProgramName[] = "vellumix";
char gPlatformOption[] = "-platform";
std::string gPlatforms;
char* gArgv[] = {gProgramName, nullptr, nullptr, nullptr};
QGuiApplication* gApplication = nullptr;
// The application's X server connection, read in signal handlers.
std::atomic<xcb_connection_t*> gConnection{nullptr};

}  // namespace

bool displayConfigured() { return named("WAYLAND_DISPLAY") || named("DISPLAY"); }

QGuiApplication* guiApplication() { return gApplication; }

QGuiApplication* startGuiApplication(std::string* error) {
    if (gApplication) return gApplication;
    const bool wayland = named("WAYLAND_DISPLAY"), x11 = named("DISPLAY");
    if (!wayland && !x11 && !named("QT_QPA_PLATFORM")) {
        if (error) *error = "no display (neither WAYLAND_DISPLAY nor DISPLAY is set)";
        return nullptr;
    }
    if (!named("QT_QPA_PLATFORM")) {
        // The window systems the environment names, Wayland first; "offscreen" last, so that a
        // display nobody answers on is a plain answer here rather than the end of the process.
        std::string platforms;
        if (wayland) platforms += "wayland;";
        if (x11) platforms += "xcb;";
        platforms += "offscreen";
        // Given as an argument, not put in the environment: other threads (the system bus's)
        // may be reading the environment by now.
        gPlatforms = platforms;
        gArgv[1] = gPlatformOption;
        gArgv[2] = gPlatforms.data();
        gArgc = 3;
    }
    // On X11 Qt's GLX integration stays: its buffer swaps go through shared memory where EGL's
    // software path sends every frame over the socket (some 20 times slower at 2732 x 2048).
    auto application = std::make_unique<QGuiApplication>(gArgc, gArgv);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        if (error) {
            std::string where;
            if (wayland) where += std::string("WAYLAND_DISPLAY=") + std::getenv("WAYLAND_DISPLAY");
            if (x11) where += std::string(where.empty() ? "" : ", ") + "DISPLAY=" + std::getenv("DISPLAY");
            *error = "no window system answered (" + where + ")";
        }
        return nullptr;
    }
#if QT_CONFIG(xcb)
    if (auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>())
        gConnection.store(x11->connection());
#endif
    // The program decides when it ends, not the last window closing.
    application->setQuitOnLastWindowClosed(false);
    // The window's class (X11) and application id (Wayland) are what the desktop entry names, so
    // that the desktop's menus and task bars know the window for the program's; it shows the
    // program's icon from the icon theme or, where the prefix is not among the theme's folders,
    // from its one copy: the installed icon theme's folder, or the build's.
    QGuiApplication::setApplicationName(QStringLiteral("vellumix"));
    QGuiApplication::setDesktopFileName(QStringLiteral(VX_DESKTOP_ID));
    QIcon icon = QIcon::fromTheme(QStringLiteral("vellumix"));
    if (const std::string theme = iconThemeDirectory(); icon.isNull() && !theme.empty()) {
        const QDir icons(QString::fromStdString(theme));
        for (const QString& size : icons.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            icon.addFile(icons.filePath(size + QStringLiteral("/apps/vellumix.png")));
    }
    if (!icon.isNull()) QGuiApplication::setWindowIcon(icon);
    gApplication = application.release();
    return gApplication;
}

int displayConnectionError() {
    xcb_connection_t* connection = gConnection.load();
    // A plain read of the connection's flag, which xcb sets before any call on it fails.
    return connection ? xcb_connection_has_error(connection) : 0;
}

std::unique_ptr<DisplayWatch> DisplayWatch::open() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<DisplayWatch>(new DisplayWatch(connection));
}

DisplayWatch::~DisplayWatch() { xcb_disconnect(connection_); }

bool DisplayWatch::gone() {
    // Reading what the server sent finds the end of the stream once it has gone.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    return xcb_connection_has_error(connection_) != 0;
}

void setWindowScale(double scale) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !(scale > 0)) return;
    // A screen's ratio is Qt's factor for all screens times the screen's own. The factor is
    // replaced, not multiplied: where the environment had set one, the first guess is off by it and
    // the second, from the ratio the first gave, is right.
    double factor = scale / screen->devicePixelRatio();
    QHighDpiScaling::setGlobalFactor(factor);
    QHighDpiScaling::setGlobalFactor(factor * scale / screen->devicePixelRatio());
}

void hostMainRunLoop() {
    static std::shared_ptr<QtRunLoopHost> host = std::make_shared<QtRunLoopHost>();
    mainRunLoop().setHost(host);
}

}  // namespace pf::qt
