/*
 * An in-process DNS-SD whose network is a script: advertised instances in `_advertised` and
 * per-host A records in `_hosts`, both guarded by `_lock`. `start` logs every request in
 * `_started`, either refuses it from `_failNext` or keeps it in `_running` and answers it at once
 * from the scripted network. The scripting calls change the network and push the difference to the
 * running operations they concern. Every answer goes through `post_` as its own task on the
 * delivery loop, where it is dropped once its operation is cancelled or has failed. A `Handle`
 * ends its operation through `cancel_`.
 */
#include "Connectivity/Interface/Net/DNSSD/TBScriptedDNSSD.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "Platform/Foundation/RunLoop.h"

namespace {

// "local" and "local." name the same domain; no domain means the default one.
std::string normalDomain(const std::string& domain) {
    // For example, "" and "local." both give "local.", and "local" gives "local.".
    if (domain.empty()) return "local.";
    return domain.back() == '.' ? domain : domain + ".";
}

std::string normalType(const std::string& type) {
    // Drops one trailing dot, so "_x._tcp." and "_x._tcp" compare equal; answers add the dot back.
    return !type.empty() && type.back() == '.' ? type.substr(0, type.size() - 1) : type;
}

bool sameService(const TBScriptedDNSSD::Advertisement& ad, const std::string& name, const std::string& type,
                 const std::string& domain) {
    // Names compare exactly, while types and domains compare after normalising. The interface is
    // not part of this test; callers that need it check it themselves.
    return ad.name == name && normalType(ad.type) == normalType(type) && normalDomain(ad.domain) == normalDomain(domain);
}

bool onInterface(uint32_t asked, uint32_t interfaceIndex) {
    return asked == kTBDNSSDInterfaceAny || asked == interfaceIndex;
}

}  // namespace

struct TBScriptedDNSSD::Op : TBDNSSDRequest {
    explicit Op(TBDNSSDRequest request) : TBDNSSDRequest(std::move(request)) {}
    uint64_t id = 0;

    // Set by the handle's cancel, or on the loop by an error posted with `ends`; from then on
    // `post_` drops every report for this operation.
    std::atomic<bool> cancelled{false};
    // Under the owner's lock.
    bool answered = false;                // a resolution has had its answer
    // What `answerQuery_` compares against to work out removals and additions.
    std::vector<std::string> addresses;   // a query's host records reported so far
    // The instance a registration put on the network, which `unregister_` takes back off.
    std::optional<Advertisement> registered;
};

class TBScriptedDNSSD::Handle : public TBDNSSDOperation {
public:
    Handle(std::weak_ptr<TBScriptedDNSSD> owner, std::shared_ptr<Op> op) : _owner(std::move(owner)), _op(std::move(op)) {}
    ~Handle() override { cancel(); }
    void cancel() override {
        // The exchange makes sure `cancel_` runs at most once, whether it comes from `cancel` or
        // from the destructor. Once an error has ended the operation, this returns here.
        if (_op->cancelled.exchange(true)) return;
        // If the scripted DNS-SD is already gone, there is nothing left to take back.
        if (auto owner = _owner.lock()) owner->cancel_(_op->id);
    }

private:
    const std::weak_ptr<TBScriptedDNSSD> _owner;
    const std::shared_ptr<Op> _op;
};

TBScriptedDNSSD::TBScriptedDNSSD(std::shared_ptr<pf::RunLoop> deliveryLoop)
    : _loop(deliveryLoop ? std::move(deliveryLoop) : pf::mainRunLoop().shared_from_this()) {}

TBScriptedDNSSD::~TBScriptedDNSSD() = default;

pf::RunLoop& TBScriptedDNSSD::deliveryLoop() const { return *_loop; }

// `ends` marks the error that ends an operation. It is set before the call, so reports posted
// after it are dropped, and a later cancel by the caller does nothing.
void TBScriptedDNSSD::post_(const std::shared_ptr<Op>& op, std::function<void()> call, bool ends) {
    _loop->post([op, call = std::move(call), ends] {
        if (op->cancelled.load()) return;
        if (ends) op->cancelled.store(true);
        call();
    });
}

void TBScriptedDNSSD::answerBrowse_(const std::shared_ptr<Op>& op, const Advertisement& ad, bool added, bool moreComing) {
    TBDNSSDBrowseReply reply;
    reply.added = added;
    reply.moreComing = moreComing;
    reply.interfaceIndex = ad.interfaceIndex;
    reply.name = ad.name;
    // For example, an advertised "_Vellumix._tcp" is reported as "_Vellumix._tcp." in the "local."
    // domain.
    reply.type = normalType(ad.type) + ".";
    reply.domain = normalDomain(ad.domain);
    post_(op, [op, reply] { if (op->browseReply) op->browseReply(reply); }, false);
}

void TBScriptedDNSSD::answerResolve_(const std::shared_ptr<Op>& op) {
    // While silent, this returns without setting `answered`, so `setSilent(kind, false)` can still
    // answer later.
    if (op->answered || _silent[Kind::resolve]) return;
    for (const auto& ad : _advertised) {
        // Only the first matching instance answers.
        if (!sameService(ad, op->name, op->type, op->domain) || !onInterface(op->interfaceIndex, ad.interfaceIndex)) continue;
        op->answered = true;
        TBDNSSDResolveReply reply;
        reply.interfaceIndex = ad.interfaceIndex;
        // For example, "Studio-Desk", "_Vellumix._tcp" and "local" give
        // "Studio-Desk._Vellumix._tcp.local.".
        reply.fullName = ad.name + "." + normalType(ad.type) + "." + normalDomain(ad.domain);
        reply.hostTarget = ad.hostTarget;
        reply.port = ad.port;
        reply.txtRecord = ad.txtRecord;
        post_(op, [op, reply] { if (op->resolveReply) op->resolveReply(reply); }, false);
        return;
    }
}

void TBScriptedDNSSD::answerQuery_(const std::shared_ptr<Op>& op) {
    // Only A queries are answered from host records; other record types hear only what
    // `deliverRecord` hands them. While silent, `addresses` stays as it is, so the next call
    // catches up on everything that changed.
    if (_silent[Kind::query] || op->rrtype != kTBDNSSDTypeA) return;
    std::vector<HostRecord> now;
    if (auto it = _hosts.find(op->name); it != _hosts.end()) {
        for (const auto& record : it->second) {
            if (onInterface(op->interfaceIndex, record.interfaceIndex)) now.push_back(record);
        }
    }
    std::vector<TBDNSSDRecordReply> replies;
    auto make = [&](const HostRecord& record, bool added) {
        TBDNSSDRecordReply reply;
        reply.added = added;
        reply.interfaceIndex = record.interfaceIndex;
        reply.fullName = op->name;
        reply.rrtype = kTBDNSSDTypeA;
        reply.rrclass = kTBDNSSDClassIN;
        reply.ttl = 120;
        in_addr address{};
        // An address that does not parse gives a reply with empty rdata.
        if (inet_pton(AF_INET, record.address.c_str(), &address) == 1) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
            reply.rdata.assign(bytes, bytes + sizeof(address));
        }
        replies.push_back(std::move(reply));
    };
    // What went away, then what is new, against what this query has already heard.
    std::vector<std::string> kept;
    for (const auto& old : op->addresses) {
        bool still = std::any_of(now.begin(), now.end(), [&](const HostRecord& r) { return r.address == old; });
        if (still) {
            kept.push_back(old);
        } else {
            // A removal carries the query's interface, or 1 when the query asked for any
            // interface.
            make({old, op->interfaceIndex == kTBDNSSDInterfaceAny ? 1 : op->interfaceIndex}, false);
        }
    }
    for (const auto& record : now) {
        // Skips addresses already heard, and also repeats within `now`, so each address is added
        // once.
        if (std::find(kept.begin(), kept.end(), record.address) != kept.end()) continue;
        make(record, true);
        kept.push_back(record.address);
    }
    op->addresses = kept;
    // For example, if the query had heard {a, b} and the host now has {b, c}, it gets "a removed"
    // with moreComing set, then "c added" without it. When nothing changed, nothing is posted.
    for (size_t i = 0; i < replies.size(); ++i) {
        replies[i].moreComing = i + 1 < replies.size();
        auto reply = replies[i];
        post_(op, [op, reply] { if (op->recordReply) op->recordReply(reply); }, false);
    }
}

std::unique_ptr<TBDNSSDOperation> TBScriptedDNSSD::start(TBDNSSDRequest request) {
    auto op = std::make_shared<Op>(std::move(request));
    // The handle is made before the lock is taken: its destructor locks `_lock` through `cancel_`.
    auto handle = std::make_unique<Handle>(weak_from_this(), op);
    std::lock_guard<std::mutex> guard(_lock);
    // Ids start at 1, and each path below pushes exactly one `Started`, so `_started[id - 1]` is
    // this operation's entry.
    op->id = _nextId++;
    Started started;
    started.kind = op->kind;
    started.interfaceIndex = op->interfaceIndex;
    started.name = op->name;
    started.type = op->type;
    started.domain = op->domain;
    started.rrtype = op->rrtype;
    started.port = op->port;
    if (auto failure = _failNext.find(op->kind); failure != _failNext.end()) {
        int32_t error = failure->second;
        // A scripted failure is used up by one start. The request is still logged, but as not
        // running, and it never enters `_running`.
        _failNext.erase(failure);
        _started.push_back(started);
        post_(op, [op, error] { if (op->error) op->error(error); }, true);
        return handle;
    }
    started.running = true;
    _started.push_back(started);
    _running[op->id] = op;

    switch (op->kind) {
        case Kind::browse: {
            // The matches are collected first so that every reply except the last carries
            // moreComing.
            std::vector<const Advertisement*> matching;
            for (const auto& ad : _advertised) {
                if (normalType(ad.type) == normalType(op->type) && normalDomain(ad.domain) == normalDomain(op->domain)) {
                    matching.push_back(&ad);
                }
            }
            for (size_t i = 0; i < matching.size(); ++i) answerBrowse_(op, *matching[i], true, i + 1 < matching.size());
            break;
        }
        case Kind::resolve: answerResolve_(op); break;
        case Kind::query: answerQuery_(op); break;
        case Kind::registration: {
            Advertisement ad;
            // An empty name stands for `_machineName`. The instance keeps the default interface
            // and host target of `Advertisement`.
            ad.name = op->name.empty() ? _machineName : op->name;
            ad.type = op->type;
            ad.domain = normalDomain(op->domain);
            ad.port = op->port;
            ad.txtRecord = op->txtRecord;
            // A taken name gets a number, as the daemon renames on a conflict.
            std::string base = ad.name;
            // The conflict test ignores the interface. For example, with "Desk" and "Desk #2" both
            // taken, the new name is "Desk #3".
            for (int n = 2; std::any_of(_advertised.begin(), _advertised.end(),
                                        [&](const Advertisement& a) { return sameService(a, ad.name, ad.type, ad.domain); });
                 ++n) {
                ad.name = base + " #" + std::to_string(n);
            }
            op->registered = ad;
            TBDNSSDRegisterReply reply{ad.name, normalType(ad.type) + ".", ad.domain};
            // The register reply is posted before browses hear of the instance, so on the loop it
            // comes first.
            post_(op, [op, reply] { if (op->registerReply) op->registerReply(reply); }, false);
            _advertised.push_back(ad);
            for (const auto& [id, other] : _running) {
                if (other->kind == Kind::browse && normalType(other->type) == normalType(ad.type) &&
                    normalDomain(other->domain) == ad.domain) {
                    answerBrowse_(other, ad, true, false);
                }
                // Resolutions that have not been answered yet can be answered by the new instance.
                if (other->kind == Kind::resolve) answerResolve_(other);
            }
            break;
        }
    }
    return handle;
}

void TBScriptedDNSSD::cancel_(uint64_t id) {
    std::lock_guard<std::mutex> guard(_lock);
    auto it = _running.find(id);
    // An operation that `failRunning` has already removed is not in `_running`, so there is
    // nothing left to do.
    if (it == _running.end()) return;
    auto op = it->second;
    _running.erase(it);
    _started[id - 1].running = false;
    unregister_(op);
}

void TBScriptedDNSSD::unregister_(const std::shared_ptr<Op>& op) {
    if (!op->registered) return;
    // Clearing `registered` makes a second call a no-op.
    const Advertisement ad = *std::exchange(op->registered, std::nullopt);
    auto found = std::find_if(_advertised.begin(), _advertised.end(), [&](const Advertisement& a) {
        return sameService(a, ad.name, ad.type, ad.domain) && a.interfaceIndex == ad.interfaceIndex;
    });
    if (found != _advertised.end()) _advertised.erase(found);
    // Browses hear of the removal; resolutions that were already answered are not told.
    for (const auto& [otherId, other] : _running) {
        if (other->kind == Kind::browse && normalType(other->type) == normalType(ad.type) &&
            normalDomain(other->domain) == ad.domain) {
            answerBrowse_(other, ad, false, false);
        }
    }
}

void TBScriptedDNSSD::advertise(Advertisement advertisement) {
    std::lock_guard<std::mutex> guard(_lock);
    auto found = std::find_if(_advertised.begin(), _advertised.end(), [&](const Advertisement& a) {
        return sameService(a, advertisement.name, advertisement.type, advertisement.domain) &&
               a.interfaceIndex == advertisement.interfaceIndex;
    });
    bool isNew = found == _advertised.end();
    if (isNew) {
        _advertised.push_back(advertisement);
    } else {
        *found = advertisement;
    }
    for (const auto& [id, op] : _running) {
        // A replaced instance is not announced to browses a second time; only a new one is.
        if (op->kind == Kind::browse && isNew && normalType(op->type) == normalType(advertisement.type) &&
            normalDomain(op->domain) == normalDomain(advertisement.domain)) {
            answerBrowse_(op, advertisement, true, false);
        }
        if (op->kind != Kind::resolve) continue;
        // A running resolution hears the changed record, as the daemon's do.
        if (!isNew && sameService(advertisement, op->name, op->type, op->domain)) op->answered = false;
        answerResolve_(op);
    }
}

void TBScriptedDNSSD::withdraw(const std::string& name, const std::string& type, const std::string& domain,
                               uint32_t interfaceIndex) {
    std::lock_guard<std::mutex> guard(_lock);
    auto found = std::find_if(_advertised.begin(), _advertised.end(), [&](const Advertisement& a) {
        return sameService(a, name, type, domain) && a.interfaceIndex == interfaceIndex;
    });
    // An instance that is not advertised with exactly this name, type, domain and interface leaves
    // everything unchanged.
    if (found == _advertised.end()) return;
    Advertisement ad = *found;
    _advertised.erase(found);
    for (const auto& [id, op] : _running) {
        if (op->kind == Kind::browse && normalType(op->type) == normalType(ad.type) &&
            normalDomain(op->domain) == normalDomain(ad.domain)) {
            answerBrowse_(op, ad, false, false);
        }
    }
}

void TBScriptedDNSSD::setHostRecords(const std::string& hostTarget, std::vector<std::string> ipv4,
                                     uint32_t interfaceIndex) {
    std::lock_guard<std::mutex> guard(_lock);
    auto& records = _hosts[hostTarget];
    // Only the records on this interface are replaced; an empty list clears them, and records on
    // other interfaces stay.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const HostRecord& r) { return r.interfaceIndex == interfaceIndex; }),
                  records.end());
    for (auto& address : ipv4) records.push_back({std::move(address), interfaceIndex});
    for (const auto& [id, op] : _running) {
        // Host names must match exactly here, with no normalising.
        if (op->kind == Kind::query && op->name == hostTarget) answerQuery_(op);
    }
}

void TBScriptedDNSSD::deliverRecord(const TBDNSSDRecordReply& record) {
    std::lock_guard<std::mutex> guard(_lock);
    for (const auto& [id, op] : _running) {
        // This skips silence, the record type and the diff in `answerQuery_`, and leaves
        // `addresses` as it is.
        if (op->kind != Kind::query || op->name != record.fullName) continue;
        auto target = op;
        post_(target, [target, record] { if (target->recordReply) target->recordReply(record); }, false);
    }
}

void TBScriptedDNSSD::failNext(Kind kind, int32_t error) {
    std::lock_guard<std::mutex> guard(_lock);
    // A second call for the same kind replaces the first error before it is used.
    _failNext[kind] = error;
}

void TBScriptedDNSSD::failRunning(Kind kind, int32_t error) {
    std::lock_guard<std::mutex> guard(_lock);
    for (auto it = _running.begin(); it != _running.end();) {
        auto op = it->second;
        if (op->kind != kind) {
            ++it;
            continue;
        }
        _started[op->id - 1].running = false;
        // The operation is erased before `unregister_` runs, so a registration is not told about
        // its own withdrawal; browses hear of the removal before the error is delivered.
        it = _running.erase(it);
        unregister_(op);
        post_(op, [op, error] { if (op->error) op->error(error); }, true);
    }
}

void TBScriptedDNSSD::setSilent(Kind kind, bool silent) {
    std::lock_guard<std::mutex> guard(_lock);
    _silent[kind] = silent;
    // Silencing affects only later answers, and anything already posted is still delivered.
    // Unsilencing replays only running resolutions or queries of this kind.
    if (silent) return;
    for (const auto& [id, op] : _running) {
        if (op->kind == kind && kind == Kind::resolve) answerResolve_(op);
        if (op->kind == kind && kind == Kind::query) answerQuery_(op);
    }
}

void TBScriptedDNSSD::setMachineName(std::string name) {
    std::lock_guard<std::mutex> guard(_lock);
    _machineName = std::move(name);
}

std::vector<TBScriptedDNSSD::Started> TBScriptedDNSSD::started() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _started;
}

int TBScriptedDNSSD::runningCount(Kind kind) const {
    std::lock_guard<std::mutex> guard(_lock);
    int n = 0;
    // Counts only operations still in `_running`, not ones that were refused or have ended.
    for (const auto& [id, op] : _running) n += op->kind == kind;
    return n;
}
