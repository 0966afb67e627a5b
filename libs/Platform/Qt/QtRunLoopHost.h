// Runs a pf::RunLoop inside Qt's event loop on the same thread: one loop waits on the window
// system's connection, Qt's timers and the run loop's work together, with no polling.
//
// A wake-up from any thread posts one event to the host (further wake-ups before it is handled
// add nothing); handling it pumps what is due, a bounded number of items at a time so that input
// and painting keep their turn, and sets one precise Qt timer for the next due item.
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstddef>

#include "Platform/Foundation/RunLoop.h"

namespace pf::qt {

class QtRunLoopHost : public QObject, public RunLoopHost {
public:
    // Items run per pump before Qt's own events get a turn.
    static constexpr size_t kItemsPerPump = 64;

    QtRunLoopHost();
    ~QtRunLoopHost() override;

    void wake() override;
    void run(RunLoop& loop) override;

    // Pumps passed so far (for tests: a loop with nothing to do stays at rest).
    uint64_t pumpCount() const { return pumps_.load(); }

protected:
    void customEvent(QEvent* event) override;

private:
    void pump_();

    static const QEvent::Type kPumpEvent;
    RunLoop* loop_ = nullptr;
    QTimer timer_;
    std::atomic<bool> pending_{false};
    std::atomic<uint64_t> pumps_{0};
    bool stopped_ = false;
};

}  // namespace pf::qt
