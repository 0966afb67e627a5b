/*
 * Starts a private Xvfb as a child process, learns the display it chose through a pipe passed with
 * -displayfd, and ends it with SIGTERM, then SIGKILL, when the object is destroyed or stop() is
 * called. The free functions act on a display by name: runTool forks an X client with DISPLAY set
 * and collects its standard output through a temporary file, and findWindow uses it to run
 * xdotool. closeWindow and screenshotWindow speak to the server directly over XCB. Pixels from
 * GetImage and from xwd files both go through decodePixels, which turns 24- or 32-bit TrueColor
 * pixels into B, G, R, A images with alpha 0xFF.
 */
#include "Xvfb/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

// The child's environment is copied from here before the fork and handed to execvpe.
extern char** environ;

namespace vxx {

namespace {

// Reads what the fd gives until the line ends, EOF or the time is up.
std::string readLine(int fd, double seconds) {
    // Returns whatever arrived, which may be partial or run past the newline, so callers cut at
    // the first '\n'. A poll time-out or error, EOF or a read error ends the loop with the text so
    // far.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (text.find('\n') == std::string::npos) {
        // The time left is worked out again on each pass, so many short reads together never wait
        // longer than `seconds`; less than 1 ms left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// A pid of 0 or less does nothing, so this can be called after stop() or a failed start. The child
// gets about 2 s (200 checks, 10 ms apart) to end on SIGTERM before SIGKILL, and the final
// blocking waitpid reaps it either way.
void stopChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Read four bytes as one value in a fixed byte order, whatever the host's; readXwd reads the xwd
// header with be32.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// The number of zero bits below the mask's lowest set bit, e.g. 0x00FF0000 gives 16; a zero mask
// gives 0, so its channel decodes as 0.
int shiftOf(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

// Empty PATH entries are skipped, and an unset PATH falls back to "/usr/bin:/bin"; a hit only
// needs execute permission.
bool haveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

XvfbServer::XvfbServer(int width, int height) {
    if (!haveTool("Xvfb")) {
        error_ = "Xvfb is not installed (scripts/install-deps installs it)";
        return;
    }
    // The write end goes to Xvfb as -displayfd, where it writes the display number it took,
    // followed by a newline; the read end stays here.
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    // For 1280 by 1024 this is "1280x1024x24".
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    // Everything the child needs is made before the fork: between fork and exec it may not
    // allocate (another thread may hold the allocator's lock).
    const char* const argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                                "-noreset", "+extension", "XInputExtension", nullptr};
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    // Taken before the fork so the child can tell at the check below whether the test ended before
    // PR_SET_PDEATHSIG took effect; its parent id then differs.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        // The server's standard input, output and errors all go to /dev/null.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Its own process group: a signal to the test does not reach it first.
        ::setpgid(0, 0);
        // It ends with the test that started it, also when that test is killed (a time-out) or
        // crashes and no destructor runs.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(0);  // the test went before the line above
        // A signal mask outlives exec; a SIGTERM blocked by the forking thread would otherwise
        // keep the server alive against stopChild and the parent-death signal.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvpe("Xvfb", const_cast<char* const*>(argv), env.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // Failure to fork is seen only here, after the parent has closed its copy of the write end.
    if (pid_ < 0) {
        ::close(fds[0]);
        error_ = std::strerror(errno);
        return;
    }
    // With no other writer left, an Xvfb that dies before writing gives EOF at once instead of a
    // 20 s wait.
    const std::string line = readLine(fds[0], 20);
    ::close(fds[0]);
    // Only the digits before the first newline count; an empty, partial or non-numeric answer
    // stops the child and leaves display_ empty, so running() is false and pid() is -1.
    const std::string number = line.substr(0, line.find('\n'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        stopChild(pid_);
        pid_ = -1;
        error_ = "Xvfb did not start (no display number came back)";
        return;
    }
    // "99" becomes ":99"; a non-empty display_ is what running() reports.
    display_ = ":" + number;
}

XvfbServer::~XvfbServer() { stopChild(pid_); }

// pid_ becomes -1 so the destructor sends no signal to a process id that is no longer this
// server's, while display_ keeps its name.
void XvfbServer::stop() {
    stopChild(pid_);
    pid_ = -1;
}

// Output goes to a temporary file, not a pipe, so a tool writing megabytes cannot fill a pipe
// while the parent only polls waitpid. The tool gets /dev/null for input and errors and DISPLAY
// set in its own process only; a failed exec exits 127 and gives nullopt.
std::optional<std::string> runTool(const std::vector<std::string>& args, const std::string& display, double seconds) {
    if (args.empty()) return std::nullopt;
    char pattern[] = "/tmp/vx-xtool-XXXXXX";
    const int out = ::mkstemp(pattern);
    if (out < 0) return std::nullopt;
    const std::string outPath = pattern;
    const pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(null, 2);
        ::setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    std::optional<std::string> result;
    if (pid > 0) {
        // Polled every 5 ms; a tool still running at the deadline is killed and reaped and gives
        // nullopt, and only an exit status of 0 reads the output.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        bool ended = false;
        while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            // In one read: a window's picture is megabytes.
            std::ifstream in(outPath, std::ios::binary | std::ios::ate);
            // tellg after opening at the end gives the size; a failed tellg (-1) is clamped to 0,
            // so a tool that prints nothing gives an empty string, not nullopt.
            std::string bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
            in.seekg(0);
            if (in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) result = std::move(bytes);
        }
    }
    // Reached after every fork outcome, so the temporary file is removed each time; the error_code
    // overload keeps a failed removal from throwing.
    std::error_code ec;
    std::filesystem::remove(outPath, ec);
    return result;
}

std::optional<std::string> findWindow(const std::string& display, const std::string& name) {
    // Shown windows only: Qt's own helper windows are never mapped.
    auto found = runTool({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, display);
    if (!found || found->empty()) return std::nullopt;
    // The pattern is anchored with ^ and $ so only the whole name matches; of several windows only
    // the first line of xdotool's output is used, and it must be all digits.
    std::string first = found->substr(0, found->find('\n'));
    if (first.empty() || first.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return first;
}

bool closeWindow(const std::string& display, const std::string& windowId) {
    // A fresh connection each call. windowId must be a decimal id, as findWindow returns it, since
    // std::stoul below parses it.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return false;
    }
    auto atom = [connection](const char* name) -> xcb_atom_t {
        // only_if_exists is 0, so the server creates the atom when it is missing.
        auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS"), deleteWindow = atom("WM_DELETE_WINDOW");
    bool sent = false;
    if (protocols != XCB_ATOM_NONE && deleteWindow != XCB_ATOM_NONE) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = static_cast<xcb_window_t>(std::stoul(windowId));
        message.type = protocols;
        message.data.data32[0] = deleteWindow;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // Sent to the window itself with an empty event mask, which X delivers to the client that
        // made the window; the checked request makes sent false when the server rejects it, for
        // example for an unknown window id.
        auto cookie = xcb_send_event_checked(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                                             reinterpret_cast<const char*>(&message));
        xcb_generic_error_t* error = xcb_request_check(connection, cookie);
        sent = error == nullptr;
        std::free(error);
    }
    xcb_disconnect(connection);
    return sent;
}

namespace {

// Pixels of 24 or 32 bits, `byteOrder` 0 for the least significant byte first, as B, G, R, A.
vxenc::Image decodePixels(const uint8_t* pixels, uint32_t width, uint32_t height, uint64_t bytesPerLine,
                          uint32_t bytesPer, uint32_t byteOrder, uint32_t redMask, uint32_t greenMask,
                          uint32_t blueMask) {
    // Each pixel is read as a 3- or 4-byte integer in the given byte order, then each channel is
    // masked and shifted down: with a red mask of 0x00FF0000, 0x00123456 gives R 0x12, G 0x34, B
    // 0x56. Rows start bytesPerLine apart, so row padding is skipped; the caller ensures the
    // buffer holds bytesPerLine * height bytes.
    vxenc::Image image(static_cast<int>(width), static_cast<int>(height));
    const int rs = shiftOf(redMask), gs = shiftOf(greenMask), bs = shiftOf(blueMask);
    for (uint32_t y = 0; y < height; ++y) {
        // The offset is computed in 64 bits so y * bytesPerLine cannot wrap.
        const uint8_t* row = pixels + uint64_t(y) * bytesPerLine;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * bytesPer;
            uint32_t v;
            if (bytesPer == 4)
                v = byteOrder == 0 ? le32(p) : be32(p);
            else
                v = byteOrder == 0 ? (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                                   : (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            uint8_t* d = image.at(static_cast<int>(x), static_cast<int>(y));
            d[0] = static_cast<uint8_t>((v & blueMask) >> bs);
            d[1] = static_cast<uint8_t>((v & greenMask) >> gs);
            d[2] = static_cast<uint8_t>((v & redMask) >> rs);
            d[3] = 0xFF;
        }
    }
    return image;
}

}  // namespace

std::optional<vxenc::Image> screenshotWindow(const std::string& display, const std::string& windowId) {
    // Straight from the server (GetImage of the window, as xwd asks for it), with no process and
    // no file between: the window tests take pictures many times a second while they wait.
    if (windowId.empty() || windowId.size() > 10 || windowId.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // Up to ten digits and the UINT32_MAX check keep the id within an X window id's 32 bits.
    const unsigned long id = std::stoul(windowId);
    if (id > UINT32_MAX) return std::nullopt;
    const auto window = static_cast<xcb_window_t>(id);
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return std::nullopt;
    }
    std::optional<vxenc::Image> result;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    xcb_get_image_reply_t* reply = nullptr;
    // A missing or zero-sized window skips GetImage; otherwise the whole window is asked for from
    // 0,0 with every plane (~0u).
    if (geometry && geometry->width > 0 && geometry->height > 0)
        reply = xcb_get_image_reply(connection,
                                    xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                  geometry->width, geometry->height, ~0u),
                                    nullptr);
    if (reply) {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        // The pixel size and row padding of the image's depth, and the colour masks of its visual.
        uint32_t bitsPerPixel = 0, pad = 0;
        // The server's pixmap format for the image's depth gives bits per pixel and the row
        // padding in bits; no match leaves both 0, which the check below rejects.
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == reply->depth) {
                bitsPerPixel = f.data->bits_per_pixel;
                pad = f.data->scanline_pad;
            }
        const xcb_visualtype_t* visual = nullptr;
        // The visual is looked for across every screen and depth; the break leaves the innermost
        // loop and `!visual` ends the outer two.
        for (auto sc = xcb_setup_roots_iterator(setup); sc.rem && !visual; xcb_screen_next(&sc))
            for (auto d = xcb_screen_allowed_depths_iterator(sc.data); d.rem && !visual; xcb_depth_next(&d))
                for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                    if (v.data->visual_id == reply->visual) {
                        visual = v.data;
                        break;
                    }
        const uint32_t width = geometry->width, height = geometry->height;
        if (visual && (bitsPerPixel == 32 || bitsPerPixel == 24) && pad >= 8 && pad % 8 == 0) {
            const uint64_t padBits = pad;
            // Row bits rounded up to the padding, then bytes: width 101 at 24 bits with 32-bit
            // padding gives 2424 bits, rounded to 2432, so 304 bytes a row instead of 303.
            const uint64_t bytesPerLine = (uint64_t(width) * bitsPerPixel + padBits - 1) / padBits * padBits / 8;
            // A reply shorter than the rows it should hold gives nullopt rather than reading past
            // its data.
            if (uint64_t(xcb_get_image_data_length(reply)) >= bytesPerLine * height)
                result = decodePixels(xcb_get_image_data(reply), width, height, bytesPerLine, bitsPerPixel / 8,
                                      setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? 0 : 1,
                                      visual->red_mask, visual->green_mask, visual->blue_mask);
        }
    }
    // Both replies are malloc'd by XCB and freed here; free on a null pointer does nothing.
    std::free(reply);
    std::free(geometry);
    xcb_disconnect(connection);
    return result;
}

std::optional<vxenc::Image> readXwd(const std::vector<uint8_t>& bytes, std::string* error) {
    auto fail = [error](const char* why) -> std::optional<vxenc::Image> {
        if (error) *error = why;
        return std::nullopt;
    };
    // Header fields are big-endian at fixed offsets; only version 7 ZPixmap files of 24 or 32 bits
    // per pixel, at most 16384 pixels a side, are read.
    if (bytes.size() < 100) return fail("too short for an xwd header");
    const uint8_t* h = bytes.data();
    const uint32_t headerSize = be32(h), version = be32(h + 4), format = be32(h + 8);
    const uint32_t width = be32(h + 16), height = be32(h + 20), byteOrder = be32(h + 28);
    const uint32_t bitsPerPixel = be32(h + 44), bytesPerLine = be32(h + 48);
    const uint32_t redMask = be32(h + 56), greenMask = be32(h + 60), blueMask = be32(h + 64);
    const uint32_t colours = be32(h + 76);
    if (version != 7 || format != 2) return fail("not a ZPixmap xwd file of version 7");
    if (bitsPerPixel != 32 && bitsPerPixel != 24) return fail("only 24 and 32 bits per pixel are read");
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return fail("bad size");
    // Pixels start after the header and 12 bytes for each colour entry, computed in 64 bits so
    // large header fields cannot wrap the bounds check below.
    const uint64_t start = uint64_t(headerSize) + uint64_t(colours) * 12;
    const uint64_t bytesPer = bitsPerPixel / 8;
    // Each row must hold width whole pixels and every row must lie inside the file; the header's
    // byte order goes straight to decodePixels, where 0 means least significant byte first.
    if (uint64_t(bytesPerLine) < width * bytesPer || start + uint64_t(bytesPerLine) * height > bytes.size())
        return fail("truncated pixels");
    return decodePixels(bytes.data() + start, width, height, bytesPerLine, uint32_t(bytesPer), byteOrder, redMask,
                        greenMask, blueMask);
}

}  // namespace vxx
