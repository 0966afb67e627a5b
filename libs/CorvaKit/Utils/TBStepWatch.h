// A step of a start that waits on something outside the caller's hands (a daemon on the system bus,
// the network, the desktop, another thread): when it takes longer than its bound, the log says so
// while it still waits (from a watcher thread, so a step that never returns is named too) and
// again when it ends. A step within its bound says nothing.
#pragma once

#include <memory>
#include <string>

class TBStepWatch {
public:
    // Starts watching `what` ("boot: the client host"), said in the log once it passes `bound` seconds.
    TBStepWatch(std::string what, double bound);
    ~TBStepWatch();  // ends the step
    TBStepWatch(const TBStepWatch&) = delete;
    TBStepWatch& operator=(const TBStepWatch&) = delete;

    // Ends the step watched and starts watching the next one, with the same bound.
    void next(std::string what);
    // Ends the step; nothing more is said of it.
    void end();
    // Seconds the current step has taken so far (or took, once ended).
    double elapsed() const;
    // Whether the current step has passed its bound.
    bool overran() const;

    struct Step;

private:
    std::shared_ptr<Step> step_;
    double bound_;
};
