// Process entry of the vellumix program.
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Web/HTML/HTMLPageView.h"
#include "Platform/Net/HTTP/CurlHTTPClient.h"
#include "Platform/Media/GStreamer/GStreamerPlayer.h"
#include "Platform/Devices/SystemBus/SystemBus.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/UI/TextDrawing.h"
#include "Platform/Web/WebPageFetcher.h"
#include "Program.h"
#include "Surface/TBSurfaceView.h"
#include "TBAppLaunch.h"

// In a sanitizer build: the status the program ends with should the leak check's own tracer fail.
extern "C" __attribute__((weak)) void vx_end_status(int status);

namespace {
// Lines logged before the command line says whether they are wanted (-v) wait for it. This file's
// initialisers run before the libraries' on this platform's linker (first object first); where
// they do not, such a line simply shows.
[[maybe_unused]] const bool gEarlyLinesHeld = (vx::holdEarlyConsoleLines(), true);

std::vector<std::string> commaSeparated(const char* text) {
    std::vector<std::string> parts;
    std::string part;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c != ',') {
            part += *c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// The network's clients. The tests keep what the program fetches on loopback: the window's tests
// serve the maker's hosts from a server of their own there, the others send every host to a port
// that refuses. VX_TEST_HTTPS_CONNECT_TO sends hosts there ("HOST:PORT:ADDRESS:PORT", comma-separated;
// an empty HOST or PORT stands for any) and VX_TEST_HTTPS_CA_FILE is the authority that vouches for
// the server. Certificates are checked as ever.
pf::HTTPClient::Factory networkClients() {
    const char* ca = std::getenv("VX_TEST_HTTPS_CA_FILE");
    const std::string caFile = ca ? ca : "";
    const std::vector<std::string> connectTo = commaSeparated(std::getenv("VX_TEST_HTTPS_CONNECT_TO"));
    if (caFile.empty() && connectTo.empty()) return &pf::CurlHTTPClient::create;
    return [caFile, connectTo](const pf::HTTPClientConfiguration& asked) {
        pf::HTTPClientConfiguration c = asked;
        if (c.caFile.empty()) c.caFile = caFile;
        c.connectTo.insert(c.connectTo.end(), connectTo.begin(), connectTo.end());
        return pf::CurlHTTPClient::create(c);
    };
}
}  // namespace

// The standard descriptors are made whole, and the program's signals are blocked (and SIGPIPE
// ignored), before anything of the program's runs:
// the loader calls these functions before any initialiser, its libraries' or its own, and those
// take a good part of a second in some builds. A signal that came meanwhile ended the program
// (SIGUSR1 while it started); now it waits for the watcher. Every thread started later inherits
// the mask and leaves the signals to the watcher.
extern "C" void vx_block_signals_first(int, char**, char**) {
    vx::openClosedStandardDescriptors();
    vx::blockProgramSignals();
}
__attribute__((used, section(".preinit_array"))) static void (*const gBlockSignalsFirst)(int, char**, char**) =
    &vx_block_signals_first;

int main(int argc, char** argv) {
    // The launch time is the first thing the process knows.
    TBRecordLaunchTime();
    // This thread takes the pen and sends its records to the desktop: it wakes before the video's
    // long work rather than after its slice.
    pf::setCurrentThreadInteractive();
    // The DNS-SD compatibility library warns on stderr at its first use otherwise.
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    // The machine's own facilities where the platform layer has a stand-in: the network, the
    // Bluetooth radio (BlueZ) and the Wi-Fi network (NetworkManager) on the system bus.
    pf::HTTPClient::setFactory(networkClients());
    // Web views fetch their pages through that client and draw them, their images fetched by the
    // same client.
    pf::WebPageFetcher::install();
    pf::HTMLPageView::install();
    // Videos play (the setup flow's background).
    pf::GStreamerPlayer::install();
    // People look at what this program draws, in its window and in its snapshots: text in its
    // fonts, not the bars the tests' pictures use.
    pf::setTextDrawing(pf::TextDrawing::Glyphs);
    pf::BluetoothRadio::setShared(pf::BlueZRadio::create());
    pf::setWiFiNetworkNameProvider(pf::networkManagerWiFiNameProvider());
    const int code = vx::programMain(argc, argv);
    // No surface draws any more while the process ends: a render thread still compiling its
    // shaders would run into the GL driver's statics as they go.
    TBSurfaceView::stopAllRenderThreads();
    // The web views' client ends here, while the TLS library still stands: kept until the
    // statics go, its thread would close its connections after the library's own exit handler
    // has taken it down, and what the library makes again then is never freed.
    pf::WebPageFetcher::uninstall();
    if (vx_end_status) vx_end_status(code);
    return code;
}
