/*
 * Keeps one process-wide radio that passes its state changes to registered observers, and central
 * managers that subscribe to it and hand each state to their delegate on a queue. A radio subclass
 * calls publish, which copies the observers under mutex_ and runs them outside it while holding
 * publishMutex_. removeObserver then takes publishMutex_ to wait for a report running on another
 * thread. CentralManager::create subscribes before reading the current state and posts each state
 * to its queue through weak references. On that queue, report_ drops repeats after the first
 * report.
 */
#include "Platform/Devices/Bluetooth.h"

#include <vector>

namespace pf {

namespace {

// Installed by shared() when nothing has been set; it never publishes, so its managers get only
// the one Unsupported report posted by create.
class UnsupportedRadio final : public BluetoothRadio {
public:
    ManagerState state() const override { return ManagerState::Unsupported; }
};

std::mutex gRadioMutex;
// A function-local static, so the slot is built on first use; shared and setShared touch it only
// under gRadioMutex.
std::shared_ptr<BluetoothRadio>& radioSlot() {
    static std::shared_ptr<BluetoothRadio> radio;
    return radio;
}

}  // namespace

uint64_t BluetoothRadio::addObserver(Observer observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tokens start at 1 and only grow, so 0, the manager's default token_, never names an
    // observer.
    const uint64_t token = nextToken_++;
    observers_[token] = std::move(observer);
    return token;
}

void BluetoothRadio::removeObserver(uint64_t token) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observers_.erase(token);
    }
    // Wait out a report under way on another thread: it may hold a copy of this observer.
    if (publishingThread_.load() != std::this_thread::get_id()) std::lock_guard<std::mutex> wait(publishMutex_);
}

void BluetoothRadio::publish(ManagerState state) {
    std::lock_guard<std::mutex> publishing(publishMutex_);
    // Recorded so that removeObserver, called from inside an observer on this thread, skips taking
    // publishMutex_, which this thread already holds and would deadlock on.
    publishingThread_.store(std::this_thread::get_id());
    {
        std::vector<Observer> observers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A copy, so observers run without mutex_ held and may add or remove observers
            // meanwhile.
            for (auto& [token, o] : observers_) observers.push_back(o);
        }
        for (auto& o : observers) o(state);
    }
    publishingThread_.store(std::thread::id());
}

std::shared_ptr<BluetoothRadio> BluetoothRadio::shared() {
    std::lock_guard<std::mutex> lock(gRadioMutex);
    if (!radioSlot()) radioSlot() = std::make_shared<UnsupportedRadio>();
    return radioSlot();
}

std::shared_ptr<BluetoothRadio> BluetoothRadio::setShared(std::shared_ptr<BluetoothRadio> radio) {
    std::lock_guard<std::mutex> lock(gRadioMutex);
    auto previous = std::move(radioSlot());
    radioSlot() = std::move(radio);
    return previous;
}

void FakeBluetoothRadio::setState(ManagerState state) {
    // exchange stores and compares in one step: setting the current state again publishes nothing.
    if (state_.exchange(state) == state) return;
    publish(state);
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<CentralManager> CentralManager::create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                       std::shared_ptr<Queue> queue, CentralManagerOptions options) {
    std::shared_ptr<CentralManager> manager(new CentralManager(std::move(delegate), std::move(queue), options));
    std::weak_ptr<CentralManager> weak = manager;
    manager->radio_ = BluetoothRadio::shared();
    // Watch first, then report the state as it is: a change in between is reported after it.
    manager->token_ = manager->radio_->addObserver([weak](ManagerState s) {
        // Only a weak reference: the radio holds this observer, so a strong one would keep the
        // manager alive; once the manager is gone, reports are dropped.
        if (auto m = weak.lock()) m->post_(s);
    });
    // A radio that does not know yet reports when it learns.
    if (const ManagerState now = manager->radio_->state(); now != ManagerState::Unknown) manager->post_(now);
    return manager;
}

CentralManager::CentralManager(std::weak_ptr<CentralManagerDelegate> delegate, std::shared_ptr<Queue> queue,
                               CentralManagerOptions options)
    : delegate_(std::move(delegate)), queue_(std::move(queue)), options_(options) {}

CentralManager::~CentralManager() {
    if (radio_) radio_->removeObserver(token_);
}

void CentralManager::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

void CentralManager::post_(ManagerState state) {
    std::weak_ptr<CentralManager> weak = weak_from_this();
    // The task holds the manager weakly, so a report still queued when the manager is released
    // does nothing.
    auto task = [weak, state] {
        if (auto self = weak.lock()) self->report_(state);
    };
    if (queue_)
        queue_->async(std::move(task));
    else
        Queue::main().async(std::move(task));
}

void CentralManager::report_(ManagerState state) {
    std::shared_ptr<CentralManagerDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first report always comes; after it, only changes.
        if (reported_ && state_.load() == state) return;
        reported_ = true;
        state_.store(state);
        // Locked under mutex_ but called outside it, so the delegate may call setDelegate without
        // deadlocking.
        delegate = delegate_.lock();
    }
    if (delegate) delegate->centralManagerDidUpdateState(*this);
}

}  // namespace pf
