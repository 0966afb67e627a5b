/*
 * Provides two TBJaJaKit implementations: a null kit from makeNullKit whose connections do
 * nothing, and a fake that is both kit and connection for tests. The fake keeps its delegate,
 * start error and call counts under one mutex. start() raises the count and wakes waitForStarts,
 * so a test can wait for starts made on another thread. Each stylus method copies the delegate
 * under the lock and then calls it unlocked, on the caller's thread.
 */
#include "Pen/Kits/TBJaJaKit.h"

namespace {

// No stylus on this platform: listening starts and hears nothing.
class TBNullJaJaConnection : public TBJaJaConnection {
public:
    void setDelegate(std::weak_ptr<TBJaJaConnectionDelegate>) override {}
    // nullopt means no error, so starting always succeeds.
    std::optional<std::string> start() override { return std::nullopt; }
    void stop() override {}
};

class TBNullJaJaKit : public TBJaJaKit {
public:
    std::shared_ptr<TBJaJaConnection> makeConnection() override { return std::make_shared<TBNullJaJaConnection>(); }
};

}  // namespace

std::shared_ptr<TBJaJaKit> TBJaJaKit::makeNullKit() { return std::make_shared<TBNullJaJaKit>(); }

// ---- TBFakeJaJaKit ----

std::shared_ptr<TBJaJaConnection> TBFakeJaJaKit::makeConnection() {
    std::lock_guard<std::mutex> guard(_mutex);
    ++_connections;
    // Aliasing constructor: the pointer shares ownership of the whole fake but points at its
    // connection base, so every connection is this one object. The fake must itself be owned by a
    // shared_ptr, or shared_from_this throws std::bad_weak_ptr.
    return std::shared_ptr<TBJaJaConnection>(shared_from_this(), this);
}

void TBFakeJaJaKit::setDelegate(std::weak_ptr<TBJaJaConnectionDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_mutex);
    _delegate = std::move(delegate);
}

std::optional<std::string> TBFakeJaJaKit::start() {
    std::lock_guard<std::mutex> guard(_mutex);
    ++_starts;
    // The notify comes after the count is raised under the lock, so a woken waiter sees the new
    // count.
    _cv.notify_all();
    return _startError;
}

void TBFakeJaJaKit::stop() {
    std::lock_guard<std::mutex> guard(_mutex);
    ++_stops;
}

bool TBFakeJaJaKit::waitForStarts(int count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate covers spurious wakeups. The result is false when the limit passes first, e.g.
    // count 2 after a single start.
    return _cv.wait_for(lock, limit, [&] { return _starts >= count; });
}

int TBFakeJaJaKit::connectionsMade() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _connections;
}

int TBFakeJaJaKit::starts() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _starts;
}

int TBFakeJaJaKit::stops() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _stops;
}

void TBFakeJaJaKit::setStartError(std::optional<std::string> error) {
    std::lock_guard<std::mutex> guard(_mutex);
    _startError = std::move(error);
}

std::shared_ptr<TBJaJaConnectionDelegate> TBFakeJaJaKit::delegate_() const {
    std::lock_guard<std::mutex> guard(_mutex);
    // The lock covers only the copy of the weak pointer. The returned strong reference keeps the
    // delegate alive through the callback, which runs unlocked so it may call back into the fake.
    return _delegate.lock();
}

void TBFakeJaJaKit::error(const std::string& text) {
    // Does nothing when no delegate was set or it has been destroyed.
    if (auto d = delegate_()) d->jajaControlError(text);
}
void TBFakeJaJaKit::signalLost() {
    if (auto d = delegate_()) d->jajaSignalLost();
}
void TBFakeJaJaKit::signalRestored() {
    if (auto d = delegate_()) d->jajaSignalRestored();
}
void TBFakeJaJaKit::signalValue(float value) {
    if (auto d = delegate_()) d->jajaSignalValueChanged(value);
}
void TBFakeJaJaKit::firstButton(bool pressed) {
    if (auto d = delegate_()) d->jajaFirstButtonChanged(pressed);
}
void TBFakeJaJaKit::secondButton(bool pressed) {
    if (auto d = delegate_()) d->jajaSecondButtonChanged(pressed);
}
