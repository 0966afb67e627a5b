// The vellumix program around the application delegate: the command line's settings, the one-line
// messages a person reads, the signals, snapshots of the mirrored screen, what is measured, and a
// clean end.
//
//     int main(int argc, char** argv) {
//         TBRecordLaunchTime();
//         vx::openClosedStandardDescriptors();       // before any file is opened
//         vx::blockProgramSignals();                 // before any thread starts (the program
//                                                    // does both before any initialiser)
//         return vx::programMain(argc, argv);
//     }
//
// Messages go to stdout as "vellumix: ..." lines, errors to stderr; the log file keeps the rest
// (-v shows it on stderr). Main thread, apart from the signal watcher, which only posts to main.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Connectivity/Interface/Net/DNSSD/TBMDNSDaemonWatch.h"
#include "Platform/Foundation/Notifications.h"
#include "ProgramOptions.h"

class TBAppDelegate;
class TBEventRoundTripMeter;
namespace pf {
class Timer;
}

namespace vx {

class PenTraceReplay;
class ProgramWindow;

// Opens /dev/null on each of descriptors 0-2 that is closed, so that no file the program opens
// later takes the place of stdin, stdout or stderr.
void openClosedStandardDescriptors();

// Blocks SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2 in the calling thread and every thread it
// starts later (the program's watcher takes them with sigwait), and ignores SIGPIPE.
void blockProgramSignals();

// From here until the process ends, SIGINT, SIGTERM and SIGHUP are taken by a handler of their
// own in place of the watcher, with the same meaning: the first the program takes lets the end go
// on, a second ends the process at once with 128 + its number.
void keepInterruptsToTheEnd();

// The log's console lines (stderr) written before the command line is read (and the log file's
// banner, written once the folders are set) are held back; releasing them shows or drops them and decides
// whether later ones are shown.
void holdEarlyConsoleLines();
void releaseEarlyConsoleLines(bool show);

int programMain(int argc, char** argv);

// What a person is told when the mDNS daemon's state changes from `before` (none: the first state
// known) to `now`: that Wi-Fi discovery is unavailable and why, or that it is back; nothing while
// it runs from the start or nothing changed. `problem` says which of the two it is.
std::optional<std::string> discoveryNotice(std::optional<TBMDNSDaemonState> before, TBMDNSDaemonState now,
                                           bool* problem = nullptr);

class Program {
public:
    explicit Program(ProgramOptions options);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Sets up the process (facts, folders, log, interfaces) and runs the application until a signal
    // or an error ends it. Returns the exit code.
    int run();

    // Main thread.
    void snapshot();
    void writeStats();
    // The views on screen, into the --views-file (when given).
    void writeViews();
    // Writes the end's snapshot and stats, takes the link down and ends the loop with the code.
    void quit(int code);

private:
    bool configure_();
    // Opens the window when the options and the display call for one; false when --window was
    // asked for and none can be had.
    bool openWindow_();
    bool headlessScreenFits_();
    void didBoot_(TBAppDelegate& delegate);
    void didBecomeActive_();
    void hostDidConnect_();
    void hostDidDisconnect_();
    void poll_();
    std::string otherRoads_() const;  // how else the desktop may still come, for the notices
    void startReplay_();
    void replayDone_();
    void startSignalWatcher_();
    void stopSignalWatcher_();
    // Before each step of the start: whether it goes on (no end was asked for). Main thread.
    bool startGoesOn_(const char* step);
    // Whether an end was asked for; an interrupt the watcher has not taken yet is taken here.
    // Main thread.
    bool endAsked_();
    // SIGINT, SIGTERM, and SIGHUP unless a trace plays (it plays again then).
    bool isInterrupt_(int signal) const;
    // An interrupt taken, under _endAskedMutex: the first lets the start go no further, a second
    // ends the process at once. Then, without the lock, endTaken_ has the program end.
    void takeInterrupt_(int signal);
    void endTaken_();
    // The window's display went away: the program ends at once, on whichever thread heard of it,
    // before Qt ends the process from that thread with the others running; with main stopped (it
    // faulted in the GL driver), on this thread without waiting for main. Never returns.
    [[noreturn]] void displayLost_(const std::string& why, bool mainStopped);
    // What an end keeps (the stats, the settings waiting to be written), then the end: on main, or
    // on the thread that heard of it when main does not come to it. Once, whichever comes first.
    [[noreturn]] void endWithoutTheDisplay_();
    std::string snapshotDirectory_() const;
    double connectedSeconds_() const;

    ProgramOptions _options;
    std::shared_ptr<TBAppDelegate> _delegate;
    std::shared_ptr<TBEventRoundTripMeter> _roundTrips;
    std::shared_ptr<PenTraceReplay> _replay;
    std::unique_ptr<ProgramWindow> _window;
    std::shared_ptr<pf::Timer> _pollTimer;
    std::shared_ptr<pf::Timer> _shutdownTimer;
    std::shared_ptr<pf::Timer> _releaseTimer;  // gives back what a gone session's threads freed
    std::unique_ptr<TBMDNSDaemonWatch> _mdnsWatch;
    std::optional<TBMDNSDaemonState> _mdnsState;
    std::vector<pf::ScopedObserver> _observers;

    uint16_t _cablePort = 0;
    bool _quitting = false;
    bool _connected = false;
    std::string _transport;
    std::optional<double> _firstConnectAfterLaunch;  // seconds since launch
    std::string _connectWhere;                       // the address --connect gave, with its port
    double _connectAskedAt = 0;                      // monotonic, when its first session began
    bool _toldSlowFirstLink = false;
    bool _toldAttemptsSpent = false;  // the given address's attempts in a row are spent, and that was said
    double _connectedSince = 0;                      // monotonic, while connected
    double _connectedBefore = 0;                     // seconds connected in earlier sessions
    bool _replayStarted = false;
    bool _replayReported = false;
    double _replayDoneAt = 0;
    bool _mirroringReported = false;     // this connection's desktop has shown a frame
    uint64_t _framePassesAtConnect = 0;  // the adapter's frame passes when this connection began
    bool _statsWriteReported = false;  // a failed write of the stats file was told
    bool _viewsWriteReported = false;
    int _snapshots = 0;  // the number of the latest snapshot's name
    // The status a failed start ends with.
    int _startFailure = kExitCannotStart;
    std::string _lastSnapshot;

    std::thread _signalWatcher;
    std::atomic<bool> _stopWatcher{false};
    std::atomic<bool> _endAsked{false};
    std::atomic<bool> _startOver{false};  // the activation said what listens and browses
    std::mutex _endAskedMutex;
    std::condition_variable _endAskedChanged;
};

}  // namespace vx
