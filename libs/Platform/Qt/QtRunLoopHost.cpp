#include "Platform/Qt/QtRunLoopHost.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>

namespace pf::qt {

const QEvent::Type QtRunLoopHost::kPumpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

QtRunLoopHost::QtRunLoopHost() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.callOnTimeout([this] { pump_(); });
}

QtRunLoopHost::~QtRunLoopHost() = default;

void QtRunLoopHost::wake() {
    // postEvent is safe from any thread and wakes Qt's dispatcher; one event stands for any number
    // of wake-ups.
    if (!pending_.exchange(true)) QCoreApplication::postEvent(this, new QEvent(kPumpEvent));
}

void QtRunLoopHost::customEvent(QEvent* event) {
    if (event->type() != kPumpEvent) return;
    pending_.store(false);
    pump_();
}

void QtRunLoopHost::run(RunLoop& loop) {
    if (loop.takeStop()) return;
    loop_ = &loop;
    stopped_ = false;
    pending_.store(false);
    wake();
    // Qt's dispatch waits on the window system, its timers and the posted wake-ups; the pump sets
    // stopped_ when it takes the run loop's stop.
    QEventLoop events;
    while (!stopped_) events.processEvents(QEventLoop::WaitForMoreEvents);
    timer_.stop();
    loop_ = nullptr;
}

void QtRunLoopHost::pump_() {
    if (!loop_ || stopped_) return;
    pumps_.fetch_add(1);
    for (size_t i = 0; i < kItemsPerPump; ++i) {
        if (loop_->takeStop()) {
            stopped_ = true;
            return;
        }
        if (!loop_->runOnce(std::chrono::milliseconds(0))) break;
    }
    if (loop_->takeStop()) {
        stopped_ = true;
        return;
    }
    const auto due = loop_->nextRealDueTime();
    if (!due) {
        timer_.stop();
        return;
    }
    const auto wait = *due - std::chrono::steady_clock::now();
    if (wait <= std::chrono::steady_clock::duration::zero()) {
        // More is due at once: after Qt's own events.
        timer_.stop();
        wake();
        return;
    }
    // Rounded up, so the timer never fires before the item is due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
    timer_.start(static_cast<int>(std::min<long long>(ms.count(), 24LL * 3600 * 1000)));
}

}  // namespace pf::qt
