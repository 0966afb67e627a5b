#include "Connectivity/Interface/Net/DNSSD/TBSystemDNSSD.h"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <utility>
#include <vector>

#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBStepWatch.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

namespace {

std::string text(const char* s) { return s ? std::string(s) : std::string(); }
// A start the daemon takes longer than this to answer is named in the log.
constexpr double kTBDNSSDStartBound = 5.0;
// How long the owner's end waits for the thread. The library's first call on a bus that accepted
// the connection and then never answers waits with no limit of its own (until the bus answers or
// goes): past this the thread is left to end by itself, and the owner goes on.
constexpr double kTBDNSSDEndBound = 5.0;
// The library takes no domain as "the default domains".
const char* optional(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

struct TBSystemDNSSD::Op : TBDNSSDRequest, std::enable_shared_from_this<TBSystemDNSSD::Op> {
    using Kind = TBDNSSDKind;
    explicit Op(TBDNSSDRequest request) : TBDNSSDRequest(std::move(request)) {}

    std::shared_ptr<pf::RunLoop> loop;
    // Set by the caller's cancel; checked on the loop before every report.
    std::atomic<bool> cancelled{false};

    // The thread's alone.
    DNSServiceRef ref = nullptr;
    bool failed = false;

    // Posts a report; it runs only while the caller has not cancelled.
    void deliver(std::function<void(Op&)> call) {
        auto self = shared_from_this();
        loop->post([self, call = std::move(call)] {
            if (!self->cancelled.load()) call(*self);
        });
    }
    // Reports the error that ends the operation; the thread lets the reference go afterwards.
    void fail(int32_t code) {
        if (failed) return;
        failed = true;
        deliver([code](Op& op) {
            if (op.error) op.error(code);
        });
    }
};

struct TBSystemDNSSD::Core {
    std::mutex lock;  // the three fields below
    std::deque<std::shared_ptr<Op>> toStart;
    std::deque<std::shared_ptr<Op>> toEnd;
    bool stopping = false;

    int wakeFd = -1;
    std::thread thread;
    std::atomic<size_t> openCount{0};
    std::vector<std::shared_ptr<Op>> open;  // the thread's alone
    // Set under `lock` as the thread leaves.
    bool ended = false;
    std::condition_variable endedChanged;

    // The thread holds the core too: one left waiting in the library after its owner went closes
    // the descriptor when it ends.
    ~Core() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void wake() {
        uint64_t one = 1;
        ssize_t written = ::write(wakeFd, &one, sizeof(one));
        (void)written;  // a full counter still wakes the thread
    }
    void run();
    void open_(const std::shared_ptr<Op>& op);
    void close_(const std::shared_ptr<Op>& op);
};

namespace {

using Op = TBSystemDNSSD::Op;

void DNSSD_API browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                           const char* name, const char* type, const char* domain, void* context) {
    auto* op = static_cast<Op*>(context);
    if (error != kDNSServiceErr_NoError) return op->fail(error);
    TBDNSSDBrowseReply reply;
    reply.added = (flags & kDNSServiceFlagsAdd) != 0;
    reply.moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;
    reply.interfaceIndex = interfaceIndex;
    reply.name = text(name);
    reply.type = text(type);
    reply.domain = text(domain);
    op->deliver([reply](Op& o) {
        if (o.browseReply) o.browseReply(reply);
    });
}

void DNSSD_API resolveReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                            const char* fullName, const char* hostTarget, uint16_t port, uint16_t txtLength,
                            const unsigned char* txtRecord, void* context) {
    auto* op = static_cast<Op*>(context);
    if (error != kDNSServiceErr_NoError) return op->fail(error);
    TBDNSSDResolveReply reply;
    reply.moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;
    reply.interfaceIndex = interfaceIndex;
    reply.fullName = text(fullName);
    reply.hostTarget = text(hostTarget);
    reply.port = ntohs(port);
    if (txtRecord) reply.txtRecord.assign(txtRecord, txtRecord + txtLength);
    op->deliver([reply](Op& o) {
        if (o.resolveReply) o.resolveReply(reply);
    });
}

void DNSSD_API recordReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                           const char* fullName, uint16_t rrtype, uint16_t rrclass, uint16_t length, const void* data,
                           uint32_t ttl, void* context) {
    auto* op = static_cast<Op*>(context);
    if (error != kDNSServiceErr_NoError) return op->fail(error);
    TBDNSSDRecordReply reply;
    reply.added = (flags & kDNSServiceFlagsAdd) != 0;
    reply.moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;
    reply.interfaceIndex = interfaceIndex;
    reply.fullName = text(fullName);
    reply.rrtype = rrtype;
    reply.rrclass = rrclass;
    if (data) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        reply.rdata.assign(bytes, bytes + length);
    }
    reply.ttl = ttl;
    op->deliver([reply](Op& o) {
        if (o.recordReply) o.recordReply(reply);
    });
}

void DNSSD_API registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                             const char* type, const char* domain, void* context) {
    auto* op = static_cast<Op*>(context);
    if (error != kDNSServiceErr_NoError) return op->fail(error);
    TBDNSSDRegisterReply reply{text(name), text(type), text(domain)};
    op->deliver([reply](Op& o) {
        if (o.registerReply) o.registerReply(reply);
    });
}

}  // namespace

void TBSystemDNSSD::Core::open_(const std::shared_ptr<Op>& op) {
    DNSServiceErrorType error = kDNSServiceErr_NoError;
    DNSServiceRef ref = nullptr;
    void* context = op.get();
    // The compatibility library asks the daemon over the system bus before it answers, each call
    // with the bus's own limit (25 s): a slow or absent daemon is named in the log meanwhile. This
    // thread alone waits; the callers' loops go on.
    static const char* const kKinds[] = {"browse", "resolve", "query", "registration"};
    TBStepWatch watch(std::string("DNS-SD: the daemon's answer to the start of a ") +
                          kKinds[static_cast<int>(op->kind) % 4] + " of " + (op->type.empty() ? op->name : op->type),
                      kTBDNSSDStartBound);
    switch (op->kind) {
        case Op::Kind::browse:
            error = DNSServiceBrowse(&ref, 0, op->interfaceIndex, op->type.c_str(), optional(op->domain), browseReply,
                                     context);
            break;
        case Op::Kind::resolve:
            error = DNSServiceResolve(&ref, 0, op->interfaceIndex, op->name.c_str(), op->type.c_str(),
                                      op->domain.c_str(), resolveReply, context);
            break;
        case Op::Kind::query:
            error = DNSServiceQueryRecord(&ref, 0, op->interfaceIndex, op->name.c_str(), op->rrtype, kDNSServiceClass_IN,
                                          recordReply, context);
            break;
        case Op::Kind::registration:
            if (op->txtRecord.size() > UINT16_MAX) {
                error = kDNSServiceErr_BadParam;
                break;
            }
            error = DNSServiceRegister(&ref, 0, op->interfaceIndex, optional(op->name), op->type.c_str(),
                                       optional(op->domain), nullptr, htons(op->port),
                                       static_cast<uint16_t>(op->txtRecord.size()),
                                       op->txtRecord.empty() ? nullptr : op->txtRecord.data(), registerReply, context);
            break;
    }
    if (error != kDNSServiceErr_NoError || !ref) {
        // The owner hears of it through the error handler and logs what it makes of it.
        TBLog(TB_FUNC, "DNS-SD refused %s: %d", op->type.empty() ? op->name.c_str() : op->type.c_str(),
              static_cast<int>(error));
        op->fail(error != kDNSServiceErr_NoError ? error : kDNSServiceErr_Unknown);
        return;
    }
    op->ref = ref;
    open.push_back(op);
    openCount.store(open.size());
}

void TBSystemDNSSD::Core::close_(const std::shared_ptr<Op>& op) {
    for (auto it = open.begin(); it != open.end(); ++it) {
        if (*it == op) {
            DNSServiceRefDeallocate(op->ref);
            op->ref = nullptr;
            open.erase(it);
            break;
        }
    }
    openCount.store(open.size());
}

void TBSystemDNSSD::Core::run() {
    pf::setCurrentThreadName("DNSSD");
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Op>> polled;
    for (;;) {
        std::deque<std::shared_ptr<Op>> starting;
        std::deque<std::shared_ptr<Op>> ending;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stopping) break;
            starting.swap(toStart);
            ending.swap(toEnd);
        }
        for (const auto& op : starting) {
            if (!op->cancelled.load()) open_(op);
        }
        for (const auto& op : ending) close_(op);

        fds.assign(1, pollfd{wakeFd, POLLIN, 0});
        polled.assign(1, nullptr);
        for (const auto& op : open) {
            int fd = DNSServiceRefSockFD(op->ref);
            if (fd < 0) continue;
            fds.push_back(pollfd{fd, POLLIN, 0});
            polled.push_back(op);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            TBLogError(TB_FUNC, "poll failed: %s", std::strerror(errno));
            break;
        }
        if (fds[0].revents != 0) {
            uint64_t count = 0;
            ssize_t got = ::read(wakeFd, &count, sizeof(count));
            (void)got;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            const auto& op = polled[i];
            if (fds[i].revents == 0 || op->cancelled.load()) continue;
            DNSServiceErrorType error = DNSServiceProcessResult(op->ref);
            if (error != kDNSServiceErr_NoError) op->fail(error);
            // An error ends the operation: the daemon sends nothing more for it.
            if (op->failed) close_(op);
        }
    }
    while (!open.empty()) close_(open.back());
    {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
    }
    endedChanged.notify_all();
}

// ---------------------------------------------------------------------------------------------

namespace {

class SystemHandle : public TBDNSSDOperation {
public:
    SystemHandle(std::shared_ptr<Op> op, std::weak_ptr<TBSystemDNSSD::Core> core)
        : _op(std::move(op)), _core(std::move(core)) {}
    ~SystemHandle() override { cancel(); }

    void cancel() override {
        if (_op->cancelled.exchange(true)) return;
        auto core = _core.lock();
        if (!core) return;
        {
            std::lock_guard<std::mutex> guard(core->lock);
            core->toEnd.push_back(_op);
        }
        core->wake();
    }

private:
    const std::shared_ptr<Op> _op;
    const std::weak_ptr<TBSystemDNSSD::Core> _core;
};

}  // namespace

TBSystemDNSSD::TBSystemDNSSD(std::shared_ptr<pf::RunLoop> deliveryLoop)
    : _loop(deliveryLoop ? std::move(deliveryLoop) : pf::mainRunLoop().shared_from_this()),
      _core(std::make_shared<Core>()) {
    _core->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_core->wakeFd < 0) TBLogError(TB_FUNC, "eventfd failed: %s", std::strerror(errno));
}

TBSystemDNSSD::~TBSystemDNSSD() {
    std::unique_lock<std::mutex> lock(_core->lock);
    _core->stopping = true;
    if (!_core->thread.joinable()) return;
    _core->wake();
    const auto bound = std::chrono::duration<double>(kTBDNSSDEndBound);
    if (_core->endedChanged.wait_for(lock, bound, [this] { return _core->ended; })) {
        lock.unlock();
        _core->thread.join();
        return;
    }
    // Still inside the library, waiting on the bus: it ends by itself once the bus answers or goes.
    TBLogError(TB_FUNC, "DNS-SD: the daemon's thread still waits on the system bus after %g s; it is left to end on its own",
               kTBDNSSDEndBound);
    _core->thread.detach();
}

pf::RunLoop& TBSystemDNSSD::deliveryLoop() const { return *_loop; }

size_t TBSystemDNSSD::openCount() const { return _core->openCount.load(); }

std::unique_ptr<TBDNSSDOperation> TBSystemDNSSD::start(TBDNSSDRequest request) {
    auto op = std::make_shared<Op>(std::move(request));
    op->loop = _loop;
    auto handle = std::make_unique<SystemHandle>(op, _core);
    if (_core->wakeFd < 0) {
        op->fail(kDNSServiceErr_Unknown);
        return handle;
    }
    {
        std::lock_guard<std::mutex> guard(_core->lock);
        _core->toStart.push_back(op);
        if (!_core->thread.joinable() && !_core->stopping)
            _core->thread = std::thread([core = _core] { core->run(); });
    }
    _core->wake();
    return handle;
}
