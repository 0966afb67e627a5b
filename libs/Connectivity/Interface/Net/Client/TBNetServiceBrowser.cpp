/*
 * Implements the scripted browser that tests drive. advertise and withdraw edit a list of services
 * and, when a search runs and the type matches, post found or removed reports;
 * searchForServicesOfType starts a numbered search and replays the matching part of the list.
 * Every report goes through post, which queues a task on the main run loop carrying the number of
 * the search it belongs to, so stop or a newer search drops reports still queued. All state sits
 * under one mutex, which the queued task takes only to check the search and fetch the delegate.
 */
#include "Connectivity/Interface/Net/Client/TBNetServiceBrowser.h"

#include <algorithm>

#include "Platform/Foundation/RunLoop.h"

namespace {

// Lets "_Vellumix._tcp." match "_Vellumix._tcp"; only one final dot is dropped, and an empty
// string stays empty.
std::string withoutTrailingDot(const std::string& text) {
    return !text.empty() && text.back() == '.' ? text.substr(0, text.size() - 1) : text;
}

}  // namespace

pf::Value TBScriptedNetServiceBrowser::errorDict(int64_t error) {
    pf::Value dict = pf::Value::dictionary();
    dict.set(kTBNetServicesErrorCodeKey, error);
    return dict;
}

void TBScriptedNetServiceBrowser::post(uint64_t search, Report report, std::shared_ptr<TBNetService> service,
                                       pf::Value errorDict) {
    // The task keeps the browser alive until it runs; the delegate is called after the lock is
    // released, so it may call back into the browser.
    auto self = shared_from_this();
    pf::postToMain([self, search, report, service = std::move(service), errorDict = std::move(errorDict)] {
        std::shared_ptr<TBNetServiceBrowserDelegate> delegate;
        {
            std::lock_guard<std::mutex> guard(self->_lock);
            if (self->_search != search) return;  // that search has ended
            // A failure ends its search, so reports still queued for it are dropped and
            // isSearching turns false.
            if (report == Report::failed) self->_search = 0;
            delegate = self->_delegate.lock();
        }
        if (!delegate) return;
        switch (report) {
            case Report::found: delegate->netServiceBrowserDidFindService(*self, service, false); break;
            case Report::removed: delegate->netServiceBrowserDidRemoveService(*self, service, false); break;
            case Report::failed: delegate->netServiceBrowserDidNotSearch(*self, errorDict); break;
        }
    });
}

void TBScriptedNetServiceBrowser::advertise(std::shared_ptr<TBNetService> service) {
    if (!service) return;
    std::lock_guard<std::mutex> guard(_lock);
    for (const auto& known : _advertised) {
        // A service equal by name, type and domain is kept once; advertising it again posts
        // nothing.
        if (known->isEqual(*service)) return;
    }
    _advertised.push_back(service);
    if (_search != 0 && withoutTrailingDot(service->type()) == withoutTrailingDot(_type)) {
        post(_search, Report::found, service);
    }
}

void TBScriptedNetServiceBrowser::withdraw(const std::shared_ptr<TBNetService>& service) {
    if (!service) return;
    std::lock_guard<std::mutex> guard(_lock);
    auto found = std::find_if(_advertised.begin(), _advertised.end(),
                              [&](const std::shared_ptr<TBNetService>& known) { return known->isEqual(*service); });
    if (found == _advertised.end()) return;
    // The stored object is reported, not the argument, so the removal carries the same object as
    // the finding.
    auto known = *found;
    _advertised.erase(found);
    if (_search != 0 && withoutTrailingDot(known->type()) == withoutTrailingDot(_type)) {
        post(_search, Report::removed, known);
    }
}

void TBScriptedNetServiceBrowser::failSearch(pf::Value errorDict) {
    std::lock_guard<std::mutex> guard(_lock);
    if (_search != 0) post(_search, Report::failed, nullptr, std::move(errorDict));
}

void TBScriptedNetServiceBrowser::scriptRefusal(std::optional<pf::Value> errorDict) {
    std::lock_guard<std::mutex> guard(_lock);
    _refusal = std::move(errorDict);
}

int TBScriptedNetServiceBrowser::searchCount() const {
    std::lock_guard<std::mutex> guard(_lock);
    return static_cast<int>(_searches);
}

int TBScriptedNetServiceBrowser::stopCount() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _stopCount;
}

std::string TBScriptedNetServiceBrowser::lastType() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _type;
}

std::string TBScriptedNetServiceBrowser::lastDomain() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _domain;
}

void TBScriptedNetServiceBrowser::setDelegate(std::weak_ptr<TBNetServiceBrowserDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_lock);
    _delegate = std::move(delegate);
}

void TBScriptedNetServiceBrowser::searchForServicesOfType(const std::string& type, const std::string& domain) {
    std::lock_guard<std::mutex> guard(_lock);
    // Each search gets a fresh number, refused ones included, so searchCount counts them and
    // reports queued for an earlier search no longer match.
    _search = ++_searches;
    _type = type;
    _domain = domain;
    if (_refusal) {
        post(_search, Report::failed, nullptr, *_refusal);
        return;
    }
    for (const auto& service : _advertised) {
        if (withoutTrailingDot(service->type()) == withoutTrailingDot(type)) post(_search, Report::found, service);
    }
}

void TBScriptedNetServiceBrowser::stop() {
    std::lock_guard<std::mutex> guard(_lock);
    // Counted even when no search runs.
    ++_stopCount;
    _search = 0;
}

bool TBScriptedNetServiceBrowser::isSearching() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _search != 0;
}
