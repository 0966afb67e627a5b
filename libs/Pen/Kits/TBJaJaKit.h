// The JaJa stylus kit, as the JaJa pen uses it: a control connection that listens for the
// stylus and reports its signal (a 32-bit value per change), signal loss and return, its two
// buttons and errors. Its callbacks may come from any thread; the pen moves them to the main
// run loop.
//
// TBNullJaJaKit starts and stops without error and never reports anything; TBFakeJaJaKit lets a
// test play the callbacks and see the starts (which come from the pen's connection thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Pen/Kits/TBKitSlot.h"

class TBJaJaConnectionDelegate {
public:
    virtual ~TBJaJaConnectionDelegate() = default;
    virtual void jajaControlError(const std::string& error) {}
    virtual void jajaSignalLost() {}
    virtual void jajaSignalRestored() {}
    virtual void jajaSignalValueChanged(float value) {}
    virtual void jajaFirstButtonChanged(bool pressed) {}
    virtual void jajaSecondButtonChanged(bool pressed) {}
};

class TBJaJaConnection {
public:
    virtual ~TBJaJaConnection() = default;
    virtual void setDelegate(std::weak_ptr<TBJaJaConnectionDelegate> delegate) = 0;
    // Starts listening; the error's text when that fails. From any thread.
    virtual std::optional<std::string> start() = 0;
    virtual void stop() = 0;
};

class TBJaJaKit {
public:
    virtual ~TBJaJaKit() = default;
    virtual std::shared_ptr<TBJaJaConnection> makeConnection() = 0;

    static std::shared_ptr<TBJaJaKit> shared() { return TBKitSlot<TBJaJaKit>::get(); }
    static std::shared_ptr<TBJaJaKit> setShared(std::shared_ptr<TBJaJaKit> kit) {
        return TBKitSlot<TBJaJaKit>::set(std::move(kit));
    }
    static std::shared_ptr<TBJaJaKit> makeNullKit();
};

// One fake serves as kit and connection. Thread-safe.
class TBFakeJaJaKit : public TBJaJaKit,
                      public TBJaJaConnection,
                      public std::enable_shared_from_this<TBFakeJaJaKit> {
public:
    std::shared_ptr<TBJaJaConnection> makeConnection() override;
    void setDelegate(std::weak_ptr<TBJaJaConnectionDelegate> delegate) override;
    std::optional<std::string> start() override;
    void stop() override;

    // Waits (real time, for liveness) until start() was called at least `count` times.
    bool waitForStarts(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    int connectionsMade() const;
    int starts() const;
    int stops() const;
    // What start() answers from now on.
    void setStartError(std::optional<std::string> error);

    // The stylus: each calls the delegate on the calling thread, as the kit would on its own.
    void error(const std::string& text);
    void signalLost();
    void signalRestored();
    void signalValue(float value);
    void firstButton(bool pressed);
    void secondButton(bool pressed);

private:
    std::shared_ptr<TBJaJaConnectionDelegate> delegate_() const;
    mutable std::mutex _mutex;
    std::condition_variable _cv;
    std::weak_ptr<TBJaJaConnectionDelegate> _delegate;
    std::optional<std::string> _startError;
    int _connections = 0;
    int _starts = 0;
    int _stops = 0;
};
