// Process entry and the application loop.
//
//     int main(int argc, char** argv) {
//         TBRecordLaunchTime();                        // first of all
//         auto delegate = TBAppDelegate::create();
//         return TBApplicationMain(delegate, pf::Value());
//     }
//
// TBApplicationMain starts localisation, installs the application object (TBPenApplication, which
// hands every event to the stylus kits that ask for it), makes the pairing button every pen's
// default pairing control, loads the appearance's images and fonts
// from the resources, launches the delegate, makes the application active (the cable listener
// starts, the last desktop is retried) and runs the main run loop until terminate() is called; then
// the application resigns and the code given to terminate() is returned.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "Platform/Foundation/Value.h"

class TBAppDelegate;

// Stores the current absolute time as the launch time; the entry function calls it first.
void TBRecordLaunchTime();
// Seconds since the launch time, both read from the absolute clock.
double TBSecondsSinceLaunch();

class TBApplication {
public:
    static TBApplication& sharedApplication();

    // Launch, activation, the main run loop until terminate(); main thread. Returns the code.
    int run(const std::shared_ptr<TBAppDelegate>& delegate, const pf::Value& launchOptions);
    // Launch, with the activation posted to follow boot, without running the loop (tests pump it).
    void launch(const std::shared_ptr<TBAppDelegate>& delegate, const pf::Value& launchOptions);
    // Ends run() with the code: the application resigns and the loop stops. From any thread;
    // the first call's code counts.
    void terminate(int code);
    bool isRunning() const { return _running.load(); }

    // Asked before each step of the start ("launch", "boot", "activate"): false once the program
    // was asked to end, and then the step and the rest of the start are left out (nothing listens
    // or browses, no desktop is reached), while the loop runs on until terminate(). Set before
    // run(); main thread.
    void setStartCheck(std::function<bool(const char* step)> check) { _startCheck = std::move(check); }
    bool startGoesOn(const char* step) const { return !_startCheck || _startCheck(step); }

private:
    std::atomic<bool> _running{false};
    std::atomic<bool> _terminating{false};
    std::atomic<int> _code{0};
    std::weak_ptr<TBAppDelegate> _delegate;
    std::function<bool(const char*)> _startCheck;
};

// Steps 2 and 3 of process entry: localisation with its developer modes enabled, then the loop.
int TBApplicationMain(const std::shared_ptr<TBAppDelegate>& delegate, const pf::Value& launchOptions);
