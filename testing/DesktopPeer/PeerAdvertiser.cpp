/*
 * Registers the desktop's DNS-SD service and lets tests wait for the answer. The constructor
 * starts the registration at once. Its two callbacks write the confirmed name or the error into a
 * shared State and wake waiters on its condition variable; waitUntilRegistered reads that State.
 * The callbacks hold only a weak pointer to State, so answers that arrive after the advertiser is
 * gone are dropped. remove() cancels the operation, and the destructor removes, releases the
 * DNS-SD and only then stops the private thread.
 */
#include "DesktopPeer/PeerAdvertiser.h"

#include <chrono>

#include "Connectivity/Interface/Net/DNSSD/TBDNSSD.h"
#include "Connectivity/Interface/Net/DNSSD/TBSystemDNSSD.h"
#include "Platform/Foundation/RunLoop.h"

namespace vxpeer {

// Example: offset 0 gives "_<base>._tcp", while offset 3 inserts "-id3" before "._tcp".
std::string desktopServiceType(uint16_t portOffset) {
    std::string name = "Vellumix";
    if (portOffset != 0) name += "-id" + std::to_string(portOffset);
    return "_" + name + "._tcp";
}

PeerAdvertiser::PeerAdvertiser(uint16_t port, uint16_t portOffset, std::string name, std::shared_ptr<TBDNSSD> dnssd)
    : _port(port), _type(desktopServiceType(portOffset)), _dnssd(std::move(dnssd)) {
    // With no DNS-SD given, a private run-loop thread is started first, and the system DNS-SD
    // delivers its answers on that thread's loop.
    if (!_dnssd) {
        _thread = pf::RunLoopThread::start("PeerAdvertiser");
        _dnssd = std::make_shared<TBSystemDNSSD>(_thread->runLoopPtr());
    }
    std::weak_ptr<State> weakState = _state;
    auto registration = _dnssd->registerService(
        name, _type, "", port, {},
        [weakState](const TBDNSSDRegisterReply& reply) {
            auto state = weakState.lock();
            if (!state) return;
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                state->registeredName = reply.name;
            }
            state->changed.notify_all();
        },
        [weakState](int32_t error) {
            auto state = weakState.lock();
            if (!state) return;
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                state->failure = error;
            }
            state->changed.notify_all();
        });
    // Stored under _opLock, the same lock remove() takes the operation under, and cancelled
    // outside it.
    std::lock_guard<std::mutex> guard(_opLock);
    _registration = std::move(registration);
}

// The registration is cancelled while the DNS-SD still exists, and the thread stops only after the
// DNS-SD that posts to its loop is released.
PeerAdvertiser::~PeerAdvertiser() {
    remove();
    _dnssd.reset();
    if (_thread) _thread->stop();
}

bool PeerAdvertiser::waitUntilRegistered(double seconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    pf::RunLoop& loop = _dnssd->deliveryLoop();
    std::unique_lock<std::mutex> lock(_state->mutex);
    // Loops until a name or a failure is recorded; a spurious wake-up or a finished pump round
    // only rechecks the deadline and the state.
    while (_state->registeredName.empty() && !_state->failure) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // On the delivery loop's own thread, a condition-variable wait would block the loop that
        // runs the callbacks, so the lock is dropped and the loop runs for up to 10 ms per round.
        if (loop.isCurrent()) {
            lock.unlock();
            loop.runOnce(std::chrono::milliseconds(10));
            lock.lock();
        } else {
            _state->changed.wait_until(lock, deadline);
        }
    }
    // A failure wins even if a name was also recorded.
    return !_state->failure;
}

std::string PeerAdvertiser::registeredName() const {
    std::lock_guard<std::mutex> guard(_state->mutex);
    return _state->registeredName;
}

std::optional<int32_t> PeerAdvertiser::failure() const {
    std::lock_guard<std::mutex> guard(_state->mutex);
    return _state->failure;
}

void PeerAdvertiser::remove() {
    std::unique_ptr<TBDNSSDOperation> registration;
    {
        std::lock_guard<std::mutex> guard(_opLock);
        registration = std::move(_registration);
    }
    if (registration) registration->cancel();
}

}  // namespace vxpeer
