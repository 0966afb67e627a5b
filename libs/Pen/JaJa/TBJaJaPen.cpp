#include "Pen/JaJa/TBJaJaPen.h"

#include <condition_variable>
#include <functional>
#include <mutex>

#include "CorvaKit/Utils/TBLog.h"
#include "Pen/Driver/TBFingerPenDriver.h"
#include "Pen/SDK/TBSDKPen.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

// Where a connection thread waits: until a time on pf::clock(), or until the pen goes away. The
// deadline is absolute, so a clock that moves on while the thread is about to wait is no trouble.
struct TBJaJaPen::Waker {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    std::atomic<bool> finished{false};

    void stop() {
        std::lock_guard<std::mutex> guard(mutex);
        stopped = true;
        cv.notify_all();
    }

    // True when told to stop instead.
    bool waitUntil(double time) {
        // Every move of a manual clock wakes the wait; taking the mutex first means no move is
        // missed between looking at the clock and waiting.
        const uint64_t waiter = pf::addClockWaiter([this] {
            std::lock_guard<std::mutex> guard(mutex);
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopped && pf::monotonicNow() < time) {
            if (auto real = pf::currentClock()->realTimeFor(time)) {
                cv.wait_until(lock, *real);
            } else {
                cv.wait(lock);
            }
        }
        const bool result = stopped;
        lock.unlock();
        pf::removeClockWaiter(waiter);
        return result;
    }

    // Runs the step unless told to stop; a stop waits for a step under way, so once stop()
    // returns the step has either finished or will never run. True when stopped instead.
    bool runUnlessStopped(const std::function<void()>& step) {
        std::lock_guard<std::mutex> guard(mutex);
        if (stopped) return true;
        step();
        return false;
    }
};

TBJaJaPen::TBJaJaPen(std::shared_ptr<TBJaJaKit> kit) : _kit(std::move(kit)) {}

TBJaJaPen::~TBJaJaPen() {
    for (auto& runner : _threads) runner.waker->stop();
    joinConnectionThreads();
}

void TBJaJaPen::init() {
    TBGravityPen::init();
    setName("Hex3 JaJa");
    setCompany("Hex3");
    setSupportUrl(TBPenMakerSupportURL("/support/hex3"));
    setNumberOfButtons(2);
    setType_(TBPenTypeJaJa);
}

void TBJaJaPen::setEnabled(bool enabled) {
    if (enabled == isEnabled()) return;
    if (enabled) {
        if (!_connection && _kit) {
            _connection = _kit->makeConnection();
            if (_connection) {
                _connection->setDelegate(
                    std::static_pointer_cast<TBJaJaConnectionDelegate>(std::static_pointer_cast<TBJaJaPen>(shared_from_this())));
            }
        }
        setConnectionState(TBPenConnectionStateSearching);
        setPenTouchDriver(std::make_shared<TBJaJaPenDriver>());
        start_();
    } else {
        setConnectionState(TBPenConnectionStateDisabled);
        // The connection threads go with the pen: none may start the kit of a disabled pen. They
        // are stopped first, so a start under way is over before the kit is stopped.
        for (auto& runner : _threads) runner.waker->stop();
        if (_connection) _connection->stop();
    }
    TBGravityPen::setEnabled(enabled);
}

// ---- Connection thread ----

void TBJaJaPen::start_() {
    // Threads that have finished are let go; the others keep running next to the new one.
    for (auto it = _threads.begin(); it != _threads.end();) {
        if (it->waker->finished || !it->thread.joinable()) {
            if (it->thread.joinable()) it->thread.join();
            it = _threads.erase(it);
        } else {
            ++it;
        }
    }
    auto waker = std::make_shared<Waker>();
    std::thread thread(connectionThread_, _shared, _connection, weak_from_this(), pf::monotonicNow(), waker);
    _threads.push_back(Runner{std::move(thread), std::move(waker)});
}

void TBJaJaPen::connectionThread_(std::shared_ptr<Shared> shared, std::shared_ptr<TBJaJaConnection> connection,
                                  std::weak_ptr<TBPen> pen, double startTime, std::shared_ptr<Waker> waker) {
    pf::setCurrentThreadName("JaJaConnection");
    struct Finish {
        Waker& waker;
        ~Finish() { waker.finished = true; }
    } finish{*waker};
    shared->signalValueChangedCount = 0;
    if (waker->waitUntil(startTime + kConnectionThreadWait)) return;
    if (waker->runUnlessStopped([&] { connectionStart_(connection); })) return;
    if (waker->waitUntil(startTime + 2 * kConnectionThreadWait)) return;
    // The sequentially consistent load is the full barrier before the read.
    if (shared->signalValueChangedCount.load(std::memory_order_seq_cst) > kCrazySignalCount) {
        TBLogError(TB_FUNC, "JaJa is going crazy");
        pf::postToMain([pen] {
            if (auto p = std::static_pointer_cast<TBJaJaPen>(pen.lock())) p->crazyMode_();
        });
    }
}

void TBJaJaPen::joinConnectionThreads() {
    for (auto& runner : _threads) {
        if (runner.thread.joinable()) runner.thread.join();
    }
}

void TBJaJaPen::connectionStart_(const std::shared_ptr<TBJaJaConnection>& connection) {
    if (!connection) return;
    if (auto error = connection->start()) TBLogError(TB_FUNC, "_connection start err: %s", error->c_str());
}

void TBJaJaPen::crazyMode_() {
    setName("[ Hex3 JaJa ]");
    _crazyMode = true;
}

// ---- Kit callbacks ----

void TBJaJaPen::onMain_(std::function<void(TBJaJaPen&)> task) {
    // A callback still on its way when the pen was disabled is dropped: it would make a pen that
    // is off "connected" again, or press a button that nothing releases.
    pf::postToMain([weak = weak_from_this(), task = std::move(task)] {
        auto pen = std::static_pointer_cast<TBJaJaPen>(weak.lock());
        if (pen && pen->isEnabled()) task(*pen);
    });
}

void TBJaJaPen::jajaControlError(const std::string&) {
    TBLogError(TB_FUNC, "jajaControlError");
    // Like every other callback, the state changes on the main thread: observers of the
    // connection state run there.
    onMain_([](TBJaJaPen& pen) { pen.setConnectionState(TBPenConnectionStateDisconnected); });
}

void TBJaJaPen::jajaSignalLost() {
    onMain_([](TBJaJaPen& pen) { pen.setConnectionState(TBPenConnectionStateDisconnected); });
}

void TBJaJaPen::jajaSignalRestored() {
    onMain_([](TBJaJaPen&) {});
}

void TBJaJaPen::jajaSignalValueChanged(float value) {
    onMain_([value](TBJaJaPen& pen) { pen.signalValue_(value); });
}

void TBJaJaPen::jajaFirstButtonChanged(bool pressed) {
    onMain_([pressed](TBJaJaPen& pen) { pen.button_(1, pressed); });
}

void TBJaJaPen::jajaSecondButtonChanged(bool pressed) {
    onMain_([pressed](TBJaJaPen& pen) { pen.button_(0, pressed); });
}

void TBJaJaPen::signalValue_(float value) {
    _shared->signalValueChangedCount.fetch_add(1);
    if (connectionState() == TBPenConnectionStateConnected) {
        if (value < 0) {
            setPressure(0);
        } else if (value < 0.1f) {
            setPressure(static_cast<double>(0.1f));
        } else {
            setPressure(static_cast<double>(value));
        }
        return;
    }
    _pressedCount = value > kPressedThreshold ? _pressedCount + 1 : 0;
    if (_pressedCount > (_crazyMode ? kPressedToConnectCrazy : kPressedToConnect)) {
        setConnectionState(TBPenConnectionStateConnected);
    }
}

void TBJaJaPen::button_(uint64_t index, bool pressed) {
    if (connectionState() != TBPenConnectionStateConnected) setConnectionState(TBPenConnectionStateConnected);
    if (pressed) {
        buttonDown_(index);
    } else {
        buttonUp_(index);
    }
}
