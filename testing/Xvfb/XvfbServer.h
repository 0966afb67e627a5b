// A virtual X server for tests of the real window, on a display number the server picks itself
// (no two test programs collide), and the X tools that act on it as a person would.
//
// The server ends with its object and, should that never be destroyed (a test killed at its
// time-out, a crash, a server kept for the whole program), with the thread that started it: make
// it on a thread that lives as long as it is needed (the test's main thread). Each server keeps
// kOwnerVariable from the environment it starts in (the tests' launcher sets it to the build
// tree), so that a check after the tests can find any that is left (testing/Xvfb/check-none-left).
//
//     vxx::XvfbServer x(1280, 1024);
//     if (!x.running()) GTEST_SKIP() << x.error();   // no Xvfb here
//     setenv("DISPLAY", x.display().c_str(), 1);
//     vxx::runTool({"xdotool", "mousemove", "10", "10"}, x.display());
//     auto shot = vxx::screenshotWindow(x.display(), "Vellumix");   // through the X server
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "TileEncoder/TestImages.h"

namespace vxx {

class XvfbServer {
public:
    static constexpr const char* kOwnerVariable = "VX_XVFB_OWNER";

    // Starts Xvfb with one screen of the size (24-bit colour, no TCP) and waits up to 20 s for it
    // to say which display it took.
    XvfbServer(int width, int height);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return !display_.empty(); }
    // Takes the server away, as an ending session does: its clients lose their connection. The
    // display's name stays, for what the test still says of it.
    void stop();
    // ":N"; empty when it did not start.
    const std::string& display() const { return display_; }
    // Why it did not start.
    const std::string& error() const { return error_; }
    // The server's process; -1 when it did not start.
    pid_t pid() const { return running() ? pid_ : -1; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

// Runs an X tool on the display and waits for it (at most `seconds`); its standard output, or
// nullopt when it failed or could not run.
std::optional<std::string> runTool(const std::vector<std::string>& args, const std::string& display,
                                   double seconds = 20);
// Whether a program of that name is on the PATH.
bool haveTool(const std::string& name);

// The X window whose name is `name` (the first xdotool finds), as a decimal id; nullopt when none.
std::optional<std::string> findWindow(const std::string& display, const std::string& name);

// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW); false when
// the message could not be sent.
bool closeWindow(const std::string& display, const std::string& windowId);

// A picture of the window as the X server holds it (what xwd takes), in B, G, R, A; nullopt when it cannot be
// taken or read.
std::optional<vxenc::Image> screenshotWindow(const std::string& display, const std::string& windowId);

// Reads an xwd file of 24 or 32 bits per pixel (TrueColor); nullopt with the reason otherwise.
std::optional<vxenc::Image> readXwd(const std::vector<uint8_t>& bytes, std::string* error = nullptr);

}  // namespace vxx
