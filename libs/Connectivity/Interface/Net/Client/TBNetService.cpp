/*
 * Splits a service's resolved addresses by family and provides TBScriptedNetService, a service
 * whose resolution answer is set in advance. resolveWithTimeout copies the scripted answer and
 * posts will-resolve, then the answer, to the delegate on the main queue. A silent script instead
 * arms a timer that reports a timeout error after the given seconds. Each resolution gets a
 * number, and a posted report runs only while its number is still current, so stop or a newer
 * resolution silences an older one's reports. Counts of resolutions and stops, and the last
 * timeout, are kept for inspection.
 */
#include "Connectivity/Interface/Net/Client/TBNetService.h"

#include "CorvaKit/Utils/TBLog.h"

std::vector<TBSockaddr> TBNetServiceIPv4Addresses(const TBNetService& service) {
    std::vector<TBSockaddr> found;
    if (auto all = service.addresses()) {
        for (const TBSockaddr& address : *all) {
            // Families are told apart by length: a sockaddr_in is 16 bytes and a sockaddr_in6 is
            // 28, so anything longer than 16 counts as IPv6.
            if (address.length <= 16) found.push_back(address);
        }
    }
    return found;
}

std::vector<TBSockaddr> TBNetServiceIPv6Addresses(const TBNetService& service) {
    std::vector<TBSockaddr> found;
    if (auto all = service.addresses()) {
        for (const TBSockaddr& address : *all) {
            if (address.length > 16) found.push_back(address);
        }
    }
    return found;
}

std::vector<TBSockaddr> TBNetServiceAddressesForProtocol(const TBNetService& service, int64_t protocol) {
    switch (protocol) {
        case kTBNetProtocolIPv4: return TBNetServiceIPv4Addresses(service);
        case kTBNetProtocolIPv6: return TBNetServiceIPv6Addresses(service);
        case kTBNetProtocolAny: break;
        default: TBLogError(TB_FUNC, "proto unknown: %d", static_cast<int>(protocol)); break;
    }
    // Any protocol, and an unknown one after it is logged, returns every address; a service with
    // no list gives an empty vector.
    return service.addresses().value_or(std::vector<TBSockaddr>());
}

// ---------------------------------------------------------------------------------------------

TBScriptedNetService::TBScriptedNetService(std::string name, std::string type, std::string domain)
    : _name(std::move(name)), _type(std::move(type)), _domain(std::move(domain)) {}

TBScriptedNetService::~TBScriptedNetService() {
    // Cancels a pending timeout; its callback holds the service only weakly, so it is not what
    // keeps the service alive.
    if (_timeoutTimer) _timeoutTimer->cancel();
}

// A script applies only to later resolutions, because resolveWithTimeout copies it when it starts.
void TBScriptedNetService::scriptResolution(std::optional<std::vector<TBSockaddr>> addresses) {
    std::lock_guard<std::mutex> guard(_lock);
    _answer = Answer::resolve;
    _scriptedAddresses = std::move(addresses);
}

void TBScriptedNetService::scriptFailure(pf::Value errorDict) {
    std::lock_guard<std::mutex> guard(_lock);
    _answer = Answer::fail;
    _scriptedError = std::move(errorDict);
}

void TBScriptedNetService::scriptSilence() {
    std::lock_guard<std::mutex> guard(_lock);
    _answer = Answer::silence;
}

void TBScriptedNetService::setDelegate(std::weak_ptr<TBNetServiceDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_lock);
    _delegate = std::move(delegate);
}

void TBScriptedNetService::report(uint64_t resolution, bool finishes,
                                  std::function<void(TBNetServiceDelegate&, TBNetService&)> call,
                                  std::optional<std::vector<TBSockaddr>> resolved) {
    auto self = shared_from_this();
    // The report is posted with a strong reference, so the service lives until the report has run.
    pf::postToMain([self, resolution, finishes, call = std::move(call), resolved = std::move(resolved)] {
        std::shared_ptr<TBNetServiceDelegate> delegate;
        {
            std::lock_guard<std::mutex> guard(self->_lock);
            if (self->_resolution != resolution) return;  // stopped meanwhile
            if (resolved) self->_addresses = resolved;
            if (finishes) {
                // A finishing report ends the resolution: isResolving turns false and the timeout
                // timer is cancelled, so each resolution is answered once.
                self->_resolution = 0;
                if (self->_timeoutTimer) self->_timeoutTimer->cancel();
                self->_timeoutTimer = nullptr;
            }
            delegate = self->_delegate.lock();
        }
        // The delegate is called outside the lock, so it can call back into the service, for
        // example addresses().
        if (delegate) call(*delegate, *self);
    });
}

void TBScriptedNetService::resolveWithTimeout(double seconds) {
    Answer answer;
    pf::Value error;
    std::optional<std::vector<TBSockaddr>> addresses;
    uint64_t resolution;
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Example: a second resolve made before the first one's reports run sets _resolution to 2,
        // so the reports tagged 1 return early.
        resolution = ++_resolutions;
        _resolution = resolution;
        _lastTimeout = seconds;
        answer = _answer;
        error = _scriptedError;
        addresses = _scriptedAddresses;
    }
    // Posted before the answer on the same main queue, so the delegate hears will-resolve first.
    report(resolution, false, [](TBNetServiceDelegate& d, TBNetService& s) { d.netServiceWillResolve(s); });
    switch (answer) {
        case Answer::resolve:
            // A resolution without an address list keeps whatever list there was.
            report(resolution, true, [](TBNetServiceDelegate& d, TBNetService& s) { d.netServiceDidResolveAddress(s); },
                   addresses);
            break;
        case Answer::fail:
            report(resolution, true, [error](TBNetServiceDelegate& d, TBNetService& s) { d.netServiceDidNotResolve(s, error); });
            break;
        case Answer::silence: {
            std::weak_ptr<TBScriptedNetService> weakSelf = shared_from_this();
            // The timer holds the service weakly and reports under the same resolution number, so
            // a stop or a newer resolve before it fires leaves it reporting nothing.
            auto timer = pf::mainRunLoop().postAfter(seconds, [weakSelf, resolution] {
                auto self = weakSelf.lock();
                if (!self) return;
                pf::Value timeout = pf::Value::dictionary();
                timeout.set(kTBNetServicesErrorCodeKey, kTBNetServicesTimeoutError);
                self->report(resolution, true, [timeout](TBNetServiceDelegate& d, TBNetService& s) {
                    d.netServiceDidNotResolve(s, timeout);
                });
            });
            // Stored after the timer is armed; stop and a finishing report cancel it through this
            // field.
            std::lock_guard<std::mutex> guard(_lock);
            _timeoutTimer = timer;
            break;
        }
    }
}

void TBScriptedNetService::stop() {
    std::shared_ptr<pf::Timer> timer;
    {
        std::lock_guard<std::mutex> guard(_lock);
        ++_stopCount;
        // Setting the number to 0 drops every report still queued for the current resolution.
        _resolution = 0;
        timer = std::move(_timeoutTimer);
        _timeoutTimer = nullptr;
    }
    // Cancelled outside the lock.
    if (timer) timer->cancel();
}

std::optional<std::vector<TBSockaddr>> TBScriptedNetService::addresses() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _addresses;
}

int TBScriptedNetService::resolveCount() const {
    std::lock_guard<std::mutex> guard(_lock);
    // Counts every resolveWithTimeout call, whether or not it was stopped later.
    return static_cast<int>(_resolutions);
}

int TBScriptedNetService::stopCount() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _stopCount;
}

double TBScriptedNetService::lastTimeout() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _lastTimeout;
}

bool TBScriptedNetService::isResolving() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _resolution != 0;
}
