// The JaJa acoustic stylus as a gravity pen: its strokes come from the touches (a JaJa pen
// driver), its pressure and buttons from the stylus kit's control connection. The pen counts as
// connected after three strong signal values in a row, or on any button change.
//
// Every enabling starts a connection thread that waits a second, starts the kit's connection and,
// a second later, looks at how many signal values arrived meanwhile: more than 20 means the kit
// reports far too often ("crazy mode"), and from then on the pen needs 101 strong values in a row
// to connect. The waits run on pf::clock(), so tests drive them with a manual clock. The threads
// belong to the pen: disabling it stops them, destroying it wakes and joins them.
//
// The kit's callbacks may come on any thread; each one is moved to the main run loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Pen/Driver/TBGravityPen.h"
#include "Pen/Kits/TBJaJaKit.h"

class TBJaJaPen : public TBGravityPen, public TBJaJaConnectionDelegate {
public:
    // Strong values in a row that connect the pen (more than this many), normally and in crazy mode.
    static constexpr uint64_t kPressedToConnect = 2;
    static constexpr uint64_t kPressedToConnectCrazy = 100;
    static constexpr float kPressedThreshold = 0.4f;
    // More signal values than this within the connection thread's two seconds is crazy.
    static constexpr uint64_t kCrazySignalCount = 20;
    // The thread's two waits.
    static constexpr double kConnectionThreadWait = 1.0;

    explicit TBJaJaPen(std::shared_ptr<TBJaJaKit> kit = TBJaJaKit::shared());
    ~TBJaJaPen() override;

    const char* className() const override { return "TBJaJaPen"; }

    void setEnabled(bool enabled) override;

    const std::shared_ptr<TBJaJaConnection>& connection() const { return _connection; }
    uint64_t signalValueChangedCount() const { return _shared->signalValueChangedCount.load(); }
    bool crazyMode() const { return _crazyMode; }
    uint64_t pressedCount() const { return _pressedCount; }

    // Waits until every connection thread started so far has finished on its own (tests move the
    // clock past both waits first).
    void joinConnectionThreads();

    // The kit's callbacks, from any thread.
    void jajaControlError(const std::string& error) override;
    void jajaSignalLost() override;
    void jajaSignalRestored() override;
    void jajaSignalValueChanged(float value) override;
    void jajaFirstButtonChanged(bool pressed) override;
    void jajaSecondButtonChanged(bool pressed) override;

    // Name "[ Hex3 JaJa ]", crazy mode on; main thread.
    void crazyMode_();

protected:
    void init() override;

private:
    struct Waker;
    // What the connection threads share with the pen; they never hold the pen itself.
    struct Shared {
        std::atomic<uint64_t> signalValueChangedCount{0};
    };
    struct Runner {
        std::thread thread;
        std::shared_ptr<Waker> waker;
    };

    void start_();
    static void connectionThread_(std::shared_ptr<Shared> shared, std::shared_ptr<TBJaJaConnection> connection,
                                  std::weak_ptr<TBPen> pen, double startTime, std::shared_ptr<Waker> waker);
    static void connectionStart_(const std::shared_ptr<TBJaJaConnection>& connection);
    // Runs the task on the main run loop while the pen lives.
    void onMain_(std::function<void(TBJaJaPen&)> task);
    void signalValue_(float value);
    void button_(uint64_t index, bool pressed);

    std::shared_ptr<TBJaJaKit> _kit;
    std::shared_ptr<TBJaJaConnection> _connection;
    std::shared_ptr<Shared> _shared = std::make_shared<Shared>();
    std::vector<Runner> _threads;
    bool _crazyMode = false;
    uint64_t _pressedCount = 0;
};
