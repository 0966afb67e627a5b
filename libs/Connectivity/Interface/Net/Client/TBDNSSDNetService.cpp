/*
 * Resolves DNS-SD instances to IPv4 addresses and tracks the instances a browse finds. Each
 * resolution and each search gets a serial number, kept in _resolution or _search. Every callback
 * carries the serial it was started with and returns once that field differs, so stop, finish or a
 * new start silences all earlier work. A resolution resolves the instance, queries A records for
 * the reply's host, gathers addresses in _pending, and finish_ publishes them to _addresses and
 * reports. Operations and timers are moved out under the lock and cancelled after it is released.
 */
#include "Connectivity/Interface/Net/Client/TBDNSSDNetService.h"

#include <algorithm>
#include <cstring>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

// Only the first length bytes of storage are compared, so bytes past the address length never make
// two equal addresses differ.
bool sameAddress(const TBSockaddr& a, const TBSockaddr& b) {
    return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

// Builds the dictionary shape that both netServiceDidNotResolve and netServiceBrowserDidNotSearch
// receive.
pf::Value errorDictFor(int64_t error) {
    pf::Value dict = pf::Value::dictionary();
    dict.set(kTBNetServicesErrorCodeKey, error);
    return dict;
}

}  // namespace

TBDNSSDNetService::TBDNSSDNetService(std::shared_ptr<TBDNSSD> dnssd, std::string name, std::string type,
                                     std::string domain)
    : _dnssd(std::move(dnssd)), _name(std::move(name)), _type(std::move(type)), _domain(std::move(domain)) {}

// Only the timer is cancelled here; the resolve and query operations are released through their
// owning pointers.
TBDNSSDNetService::~TBDNSSDNetService() {
    if (_timeoutTimer) _timeoutTimer->cancel();
}

void TBDNSSDNetService::setDelegate(std::weak_ptr<TBNetServiceDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_lock);
    _delegate = std::move(delegate);
}

void TBDNSSDNetService::resolveWithTimeout(double seconds) { start_(seconds, false); }

// The daemon answers a resolution at once from its cache, and asks the network only while the
// resolution stays open: a refresh waits for that answer.
void TBDNSSDNetService::refreshWithTimeout(double seconds) { start_(seconds, true); }

// stop zeroes _resolution first. After two starts _resolutions is 2, so callbacks carrying 1 are
// dropped. Host, port and _pending are reset, but _addresses keeps the last successful result
// until finish_ replaces it.
void TBDNSSDNetService::start_(double seconds, bool refresh) {
    stop();
    uint64_t resolution;
    {
        std::lock_guard<std::mutex> guard(_lock);
        resolution = ++_resolutions;
        _resolution = resolution;
        _refresh = refresh;
        _pending.clear();
        _hostName.clear();
        _port = 0;
    }
    std::weak_ptr<TBDNSSDNetService> weakSelf = weak_from_this();
    // The will-resolve notice is posted so it reaches the delegate on the delivery loop. It is
    // skipped when the resolution was stopped or replaced before the post runs.
    _dnssd->deliveryLoop().post([weakSelf, resolution] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::shared_ptr<TBNetServiceDelegate> delegate;
        {
            std::lock_guard<std::mutex> guard(self->_lock);
            if (self->_resolution != resolution) return;
            delegate = self->_delegate.lock();
        }
        if (delegate) delegate->netServiceWillResolve(*self);
    });
    // Resolving on every interface: the instance may have been seen on several.
    auto resolve = _dnssd->resolve(
        kTBDNSSDInterfaceAny, _name, _type, _domain,
        [weakSelf, resolution](const TBDNSSDResolveReply& reply) {
            if (auto self = weakSelf.lock()) self->resolved_(resolution, reply);
        },
        [weakSelf, resolution](int32_t error) {
            if (auto self = weakSelf.lock()) self->finish_(resolution, error);
        });
    // A negative time-out is clamped to 0, so it fires on the loop's next turn.
    auto timer = _dnssd->deliveryLoop().postAfter(std::max(seconds, 0.0), [weakSelf, resolution] {
        if (auto self = weakSelf.lock()) self->finish_(resolution, static_cast<int32_t>(kTBNetServicesTimeoutError));
    });
    // The operations were created outside the lock. If the serial changed meanwhile, the timer is
    // cancelled and resolve is simply released when it leaves scope.
    std::lock_guard<std::mutex> guard(_lock);
    if (_resolution != resolution) {
        // Stopped meanwhile (from another thread).
        timer->cancel();
        return;
    }
    _resolve = std::move(resolve);
    _timeoutTimer = std::move(timer);
}

// For a plain resolution the first reply wins and the resolve is cancelled. A reply that slips in
// afterwards finds _query set and returns. With a refresh, each reply replaces host and port and
// clears _pending. It also cancels the earlier query, so addresses of an older host stop counting.
void TBDNSSDNetService::resolved_(uint64_t resolution, const TBDNSSDResolveReply& reply) {
    std::unique_ptr<TBDNSSDOperation> resolve;
    std::unique_ptr<TBDNSSDOperation> earlierQuery;
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Only the first answer counts, or with a refresh the newest, whose host is queried anew.
        if (_resolution != resolution || (_query && !_refresh)) return;
        _hostName = reply.hostTarget;
        _port = reply.port;
        _pending.clear();
        earlierQuery = std::move(_query);
        if (!_refresh) resolve = std::move(_resolve);
    }
    if (earlierQuery) earlierQuery->cancel();
    if (resolve) resolve->cancel();
    std::weak_ptr<TBDNSSDNetService> weakSelf = weak_from_this();
    // The query asks only for A records, on the interface the reply arrived on, so only IPv4
    // addresses are gathered.
    auto query = _dnssd->queryRecord(
        reply.interfaceIndex, reply.hostTarget, kTBDNSSDTypeA,
        [weakSelf, resolution](const TBDNSSDRecordReply& record) {
            if (auto self = weakSelf.lock()) self->recordArrived_(resolution, record);
        },
        [weakSelf, resolution](int32_t error) {
            if (auto self = weakSelf.lock()) self->finish_(resolution, error);
        });
    std::lock_guard<std::mutex> guard(_lock);
    // If the resolution ended meanwhile, the new query is released here instead of stored.
    if (_resolution == resolution) _query = std::move(query);
}

// An added record joins _pending at most once and a removed one leaves it. Each address gets
// _port. For example, two A records arriving with moreComing true, then false, finish with two
// addresses. A batch that leaves _pending empty keeps waiting for more records or the time-out.
void TBDNSSDNetService::recordArrived_(uint64_t resolution, const TBDNSSDRecordReply& record) {
    bool complete;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_resolution != resolution) return;
        if (auto address = TBDNSSDAddressFromRecord(record, _port)) {
            auto known = std::find_if(_pending.begin(), _pending.end(),
                                      [&](const TBSockaddr& a) { return sameAddress(a, *address); });
            if (record.added && known == _pending.end()) _pending.push_back(*address);
            if (!record.added && known != _pending.end()) _pending.erase(known);
        } else {
            TBLog(TB_FUNC, "ignored a record of type %u with %zu bytes for %s", record.rrtype, record.rdata.size(),
                  record.fullName.c_str());
        }
        // The first batch that leaves an address ends the resolution (a refresh runs its time).
        complete = !_refresh && !record.moreComing && !_pending.empty();
    }
    if (complete) finish_(resolution, std::nullopt);
}

// The serial check makes this run once per resolution: whichever of completion, error or time-out
// comes first wins. Resetting _resolution makes the others return.
void TBDNSSDNetService::finish_(uint64_t resolution, std::optional<int32_t> error) {
    std::unique_ptr<TBDNSSDOperation> resolve;
    std::unique_ptr<TBDNSSDOperation> query;
    std::shared_ptr<pf::Timer> timer;
    std::shared_ptr<TBNetServiceDelegate> delegate;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_resolution != resolution) return;
        _resolution = 0;
        // A refresh whose time is up ends with the newest answer it had.
        if (_refresh && error == static_cast<int32_t>(kTBNetServicesTimeoutError) && !_pending.empty())
            error.reset();
        resolve = std::move(_resolve);
        query = std::move(_query);
        timer = std::move(_timeoutTimer);
        // Only success replaces _addresses, so after a failure addresses() still returns the
        // previous result.
        if (!error) _addresses = _pending;
        delegate = _delegate.lock();
    }
    if (resolve) resolve->cancel();
    if (query) query->cancel();
    if (timer) timer->cancel();
    if (!delegate) return;
    if (error) {
        delegate->netServiceDidNotResolve(*this, errorDictFor(*error));
    } else {
        delegate->netServiceDidResolveAddress(*this);
    }
}

// Unlike finish_, this tells the delegate nothing; a resolution in flight ends silently.
void TBDNSSDNetService::stop() {
    std::unique_ptr<TBDNSSDOperation> resolve;
    std::unique_ptr<TBDNSSDOperation> query;
    std::shared_ptr<pf::Timer> timer;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _resolution = 0;
        resolve = std::move(_resolve);
        query = std::move(_query);
        timer = std::move(_timeoutTimer);
    }
    if (resolve) resolve->cancel();
    if (query) query->cancel();
    if (timer) timer->cancel();
}

// Returns nullopt until the first resolution succeeds.
std::optional<std::vector<TBSockaddr>> TBDNSSDNetService::addresses() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _addresses;
}

std::string TBDNSSDNetService::hostName() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _hostName;
}

uint16_t TBDNSSDNetService::port() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _port;
}

// ---------------------------------------------------------------------------------------------

TBDNSSDNetServiceBrowser::TBDNSSDNetServiceBrowser(std::shared_ptr<TBDNSSD> dnssd) : _dnssd(std::move(dnssd)) {}

TBDNSSDNetServiceBrowser::~TBDNSSDNetServiceBrowser() = default;

void TBDNSSDNetServiceBrowser::setDelegate(std::weak_ptr<TBNetServiceBrowserDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_lock);
    _delegate = std::move(delegate);
}

// stop clears _found without removal reports, so services from an earlier search are dropped
// silently before the new search starts.
void TBDNSSDNetServiceBrowser::searchForServicesOfType(const std::string& type, const std::string& domain) {
    stop();
    uint64_t search;
    {
        std::lock_guard<std::mutex> guard(_lock);
        search = ++_searches;
        _search = search;
    }
    std::weak_ptr<TBDNSSDNetServiceBrowser> weakSelf = weak_from_this();
    auto browse = _dnssd->browse(
        type, domain,
        [weakSelf, search](const TBDNSSDBrowseReply& reply) {
            if (auto self = weakSelf.lock()) self->browseReply_(search, reply);
        },
        [weakSelf, search](int32_t error) {
            if (auto self = weakSelf.lock()) self->browseFailed_(search, error);
        });
    std::lock_guard<std::mutex> guard(_lock);
    if (_search == search) _browse = std::move(browse);
}

// Suppose one desktop is seen on interfaces 4 and 7. The first add creates the service and reports
// it; the second only records 7. Removing 4 keeps the service, and removing 7 erases it and
// reports removal with the same service object. A removal for an unknown instance is ignored.
void TBDNSSDNetServiceBrowser::browseReply_(uint64_t search, const TBDNSSDBrowseReply& reply) {
    std::shared_ptr<TBNetService> service;
    std::shared_ptr<TBNetServiceBrowserDelegate> delegate;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_search != search) return;
        Key key{reply.name, reply.type, reply.domain};
        if (reply.added) {
            auto [it, isNew] = _found.try_emplace(key);
            it->second.interfaces.insert(reply.interfaceIndex);
            if (!isNew) return;  // the same desktop on one more interface
            it->second.service = std::make_shared<TBDNSSDNetService>(_dnssd, reply.name, reply.type, reply.domain);
            service = it->second.service;
        } else {
            auto it = _found.find(key);
            if (it == _found.end()) return;
            it->second.interfaces.erase(reply.interfaceIndex);
            if (!it->second.interfaces.empty()) return;  // still seen elsewhere
            service = it->second.service;
            _found.erase(it);
        }
        delegate = _delegate.lock();
    }
    if (!delegate) return;
    if (reply.added) {
        delegate->netServiceBrowserDidFindService(*this, service, reply.moreComing);
    } else {
        delegate->netServiceBrowserDidRemoveService(*this, service, reply.moreComing);
    }
}

// A failure ends the search and forgets found services without removal reports. The browse
// operation is destroyed before the delegate hears of the error.
void TBDNSSDNetServiceBrowser::browseFailed_(uint64_t search, int32_t error) {
    std::unique_ptr<TBDNSSDOperation> browse;
    std::shared_ptr<TBNetServiceBrowserDelegate> delegate;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_search != search) return;
        _search = 0;
        _found.clear();
        browse = std::move(_browse);
        delegate = _delegate.lock();
    }
    browse.reset();
    if (delegate) delegate->netServiceBrowserDidNotSearch(*this, errorDictFor(error));
}

// The browse operation is released when this scope ends, outside the lock. The delegate is not
// told.
void TBDNSSDNetServiceBrowser::stop() {
    std::unique_ptr<TBDNSSDOperation> browse;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _search = 0;
        _found.clear();
        browse = std::move(_browse);
    }
}

// True from a search's start until stop or a browse failure.
bool TBDNSSDNetServiceBrowser::isSearching() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _search != 0;
}
