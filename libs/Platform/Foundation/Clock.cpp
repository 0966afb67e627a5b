#include "Platform/Foundation/Clock.h"

#include <map>
#include <utility>

namespace pf {

namespace {

// The slot, its lock and the system clock are never destroyed: threads that outlive main (a run
// time's receive thread, the pulse thread) may still read the time while static objects are torn
// down.
std::mutex& clockMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

const std::shared_ptr<Clock>& systemClock() {
    static auto* c = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *c;
}

std::shared_ptr<Clock>& clockSlot() {
    static auto* c = new std::shared_ptr<Clock>(systemClock());
    return *c;
}

// What pf::clock() hands out. Each call holds the installed clock only while it runs, so a
// replaced clock goes as soon as its last reader is done.
class InstalledClock final : public Clock {
public:
    double now() const override { return currentClock()->now(); }
    double absoluteTime() const override { return currentClock()->absoluteTime(); }
    std::optional<std::chrono::steady_clock::time_point> realTimeFor(double t) const override {
        return currentClock()->realTimeFor(t);
    }
};

struct Waiters {
    std::mutex mutex;
    uint64_t next = 1;
    std::map<uint64_t, std::function<void()>> callbacks;
};

Waiters& waiters() {
    static Waiters* w = new Waiters;  // outlives every static run loop
    return *w;
}

}  // namespace

double SystemClock::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double SystemClock::absoluteTime() const {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
           kAbsoluteTimeSince1970;
}

std::optional<std::chrono::steady_clock::time_point> SystemClock::realTimeFor(double t) const {
    // Far deadlines (idle waits) are capped so the conversion cannot overflow.
    double capped = std::min(t, now() + 86400.0 * 365);
    auto d = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(capped));
    return std::chrono::steady_clock::time_point(d);
}

ManualClock::ManualClock(double start, double absoluteStart) : now_(start), absolute_(absoluteStart) {}

double ManualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

double ManualClock::absoluteTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return absolute_;
}

void ManualClock::advance(double seconds) {
    if (!(seconds > 0)) return;  // monotonic: never backwards
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += seconds;
        absolute_ += seconds;
    }
    clockDidAdvance();
}

void ManualClock::setAbsoluteTime(double secondsSince2001) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        absolute_ = secondsSince2001;
    }
    clockDidAdvance();
}

Clock& clock() {
    static auto* installed = new InstalledClock;
    return *installed;
}

std::shared_ptr<Clock> currentClock() {
    std::lock_guard<std::mutex> lock(clockMutex());
    return clockSlot();
}

std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> c) {
    std::shared_ptr<Clock> previous;
    {
        std::lock_guard<std::mutex> lock(clockMutex());
        previous = std::exchange(clockSlot(), c ? std::move(c) : systemClock());
    }
    clockDidAdvance();  // waiters recompute their deadlines on the new clock
    return previous;
}

double absoluteTimeNow() { return currentClock()->absoluteTime(); }

void clockDidAdvance() {
    Waiters& w = waiters();
    std::lock_guard<std::mutex> lock(w.mutex);
    for (auto& [token, wake] : w.callbacks) wake();
}

uint64_t addClockWaiter(std::function<void()> wake) {
    Waiters& w = waiters();
    std::lock_guard<std::mutex> lock(w.mutex);
    uint64_t token = w.next++;
    w.callbacks.emplace(token, std::move(wake));
    return token;
}

void removeClockWaiter(uint64_t token) {
    Waiters& w = waiters();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.callbacks.erase(token);
}

}  // namespace pf
