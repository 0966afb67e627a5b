/*
 * Wraps one POSIX socket descriptor, stream or datagram, and gives it creation, options, binding,
 * listening, accepting, a connect bounded by a deadline, waits, raw sends and receives, and framed
 * messages. Every call that touches the descriptor holds a DescriptorUse, so close() from another
 * thread only shuts the descriptor down and leaves the real close to the last call still using it.
 * Addresses and the name sit under _mutex; the traffic counters are atomics updated by the send
 * and receive paths. Framed sends go through wrapMessage_, which adds the channel envelope and,
 * for datagrams, a packet sequence number, before sendWriteData. Framed receives either parse one
 * whole datagram or read a stream header and then its payload, and failures come back as TBError
 * values, most of them from errorWithSystemCode.
 */
#include "Connectivity/Socket/TBSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

// Domain of every TBError that errorWithCode makes, and so of every error this file reports.
constexpr const char* kDomain = "TBSocket";
// Every errno Linux defines is below this; those errors are made once.
constexpr int kSharedSystemErrors = 134;
// Longest idle time TCP_KEEPIDLE accepts.
constexpr int32_t kMaxKeepIdleSeconds = 32767;

// Numbers the default names socket_0, socket_1 and so on; atomic because sockets may be created on
// any thread.
std::atomic<int> gSocketCounter{0};

// Turns an errno into its text; a null answer from strerror_r becomes an empty string rather than
// a crash in the std::string constructor.
std::string systemText(int errnum) {
    char buffer[256];
    // The GNU form answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return text ? text : "";
}

using SteadyClock = std::chrono::steady_clock;

// Example: 2.5 gives now plus 2.5 s; -1 or NaN give now, a deadline already passed, so the next
// poll waits zero milliseconds. The cap of 1e8 seconds keeps the conversion and the addition
// within the steady clock's range.
SteadyClock::time_point deadlineAfter(double seconds) {
    // NaN, negative and absurd time-outs are brought into a range the clock can add.
    if (!(seconds > 0)) {
        seconds = 0;
    }
    seconds = std::min(seconds, 1.0e8);
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

// Whole milliseconds to the deadline, rounded up so that poll never returns early.
int millisecondsUntil(SteadyClock::time_point deadline) {
    // Example: 1.2 ms left becomes 2 ms after ceil, and 0 or less becomes 0. The result is capped
    // at INT_MAX because poll takes an int.
    auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) {
        return 0;
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

// Waits for the events until the deadline: > 0 ready (revents filled), 0 time-out, -1 failure
// (errno set). EINTR is not a failure.
int pollUntil(int fd, short events, SteadyClock::time_point deadline, short* revents) {
    // Loops so that neither a signal nor a time-out reported before the deadline ends the wait
    // early; only a real failure, readiness or the passed deadline returns.
    for (;;) {
        pollfd entry{fd, events, 0};
        int result = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result == 0 && SteadyClock::now() < deadline) {
            continue;
        }
        // revents is written only when poll reported readiness, so a caller's zero stays on
        // time-out and failure.
        if (result > 0 && revents) {
            *revents = entry.revents;
        }
        return result;
    }
}

// One engine per thread, seeded once from random_device, so draws need no lock.
std::mt19937& randomEngine() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}

// Uniform over 0..999, so draw1000() < p * 1000 holds with probability p: for p = 0.25 exactly the
// 250 values 0..249 pass.
uint32_t draw1000() {
    return std::uniform_int_distribution<uint32_t>(0, 999)(randomEngine());
}

// Resets *error to a default TBError, used where a failure has no system code to report.
void clearError(TBError* error) {
    TBSetError(error, TBError());
}

// Waits until a non-blocking socket whose buffer was full has room again: 0, or the wait's error.
int waitUntilWritable(int fd) {
    // Waits with no time-out. Any readiness, including an error or hang-up after close() shuts the
    // descriptor down, returns 0, and the next send then reports the real error; only a failing
    // poll gives its errno.
    pollfd entry{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    return ready < 0 ? errno : 0;
}

}  // namespace

// Holds the descriptor open for the duration of one call, so that close() from another thread
// cannot hand its number to a new socket while the call still uses it.
class TBSocket::DescriptorUse {
public:
    // Takes the descriptor and counts itself as a user under the same lock close() takes, so
    // close() either happens before (and _fd is -1) or sees the count and defers.
    explicit DescriptorUse(const TBSocket& socket) : _socket(socket) {
        std::lock_guard<std::mutex> guard(socket._descriptorMutex);
        _fd = socket._descriptor;
        if (_fd >= 0) {
            socket._descriptorUsers++;
        }
    }
    // Releases only when the constructor counted it, keeping _descriptorUsers balanced.
    ~DescriptorUse() {
        if (_fd >= 0) {
            _socket.releaseDescriptor_();
        }
    }
    DescriptorUse(const DescriptorUse&) = delete;
    DescriptorUse& operator=(const DescriptorUse&) = delete;

    int fd() const { return _fd; }
    // The socket was closed while the call ran.
    bool closed() const { return _socket.descriptor() != _fd; }

private:
    // A reference, so a DescriptorUse must end before the socket it watches is destroyed.
    const TBSocket& _socket;
    int _fd = -1;
};

// The last user to leave closes every descriptor close() deferred; while other users remain the
// descriptors stay open, so their numbers cannot be reused under a running call.
void TBSocket::releaseDescriptor_() const {
    std::lock_guard<std::mutex> guard(_descriptorMutex);
    if (--_descriptorUsers == 0) {
        for (int fd : _descriptorsToClose) {
            ::close(fd);
        }
        _descriptorsToClose.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Sockaddr helper

std::optional<TBSockaddr> TBSockaddr::fromNumericHost(int family, const std::string& host, uint16_t port) {
    // Takes numeric text only, with no name lookup; inet_pton answers 1 only for text valid in
    // that family. Families other than AF_INET and AF_INET6, and text that does not parse, give
    // nullopt. The port is stored in network byte order.
    TBSockaddr address;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
        if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1) {
            return std::nullopt;
        }
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        address.length = sizeof(sockaddr_in);
        return address;
    }
    if (family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) {
            return std::nullopt;
        }
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        address.length = sizeof(sockaddr_in6);
        return address;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Creation

TBSocket::TBSocket(int domain, int type) : _type(type), _domain(domain) {
    // Default name socket_N, with N taken from the process-wide counter.
    char name[32];
    snprintf(name, sizeof name, "socket_%d", gSocketCounter.fetch_add(1));
    _name = name;
}

// close() defers the real close when a call still holds the descriptor.
TBSocket::~TBSocket() {
    close();
}

// SOCK_CLOEXEC keeps the descriptor from being inherited across exec. If the object cannot be
// allocated, the descriptor is closed so it does not leak, and nullptr comes back as it does when
// socket() fails.
std::shared_ptr<TBSocket> TBSocket::socketWithDomain(int domain, int type) {
    int fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        TBLogError(TB_FUNC, "socket() failed err %d: %s", err, systemText(err).c_str());
        return nullptr;
    }
    std::shared_ptr<TBSocket> socket;
    try {
        socket = std::shared_ptr<TBSocket>(new TBSocket(domain, type));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return nullptr;
    }
    socket->setDescriptor(fd);
    return socket;
}

std::shared_ptr<TBSocket> TBSocket::streamSocketWithDomain(int domain) {
    return socketWithDomain(domain, SOCK_STREAM);
}

std::shared_ptr<TBSocket> TBSocket::dgramSocketWithDomain(int domain) {
    return socketWithDomain(domain, SOCK_DGRAM);
}

// IPv4 stream socket; dgramSocketIPv4 below is its datagram twin.
std::shared_ptr<TBSocket> TBSocket::streamSocketIPv4() {
    return socketWithDomain(AF_INET, SOCK_STREAM);
}

std::shared_ptr<TBSocket> TBSocket::dgramSocketIPv4() {
    return socketWithDomain(AF_INET, SOCK_DGRAM);
}

// Linux has no per-socket SIGPIPE switch; every send passes MSG_NOSIGNAL instead.
void TBSocket::setDescriptor(int descriptor) {
    // Replaces the descriptor without closing the one it held.
    std::lock_guard<std::mutex> guard(_descriptorMutex);
    _descriptor = descriptor;
}

int TBSocket::descriptor() const {
    std::lock_guard<std::mutex> guard(_descriptorMutex);
    return _descriptor;
}

// Repeated calls are harmless: the second sees -1 and returns. With no call in progress the
// descriptor is closed at once under the lock.
void TBSocket::close() {
    std::lock_guard<std::mutex> guard(_descriptorMutex);
    int fd = _descriptor;
    _descriptor = -1;
    if (fd < 0) {
        return;
    }
    if (_descriptorUsers == 0) {
        ::close(fd);
        return;
    }
    // Wakes the calls blocked on it (receive, wait, accept, a send waiting for room); the last of
    // them closes it.
    ::shutdown(fd, SHUT_RDWR);
    // Deferred: releaseDescriptor_ closes it when the last DescriptorUse ends.
    _descriptorsToClose.push_back(fd);
}

// The name, addresses and other _mutex fields are copied out under the lock so readers on other
// threads see whole values.
std::string TBSocket::name() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _name;
}

void TBSocket::setName(std::string name) {
    std::lock_guard<std::mutex> guard(_mutex);
    _name = std::move(name);
}

TBSockaddr TBSocket::localAddress() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _localSockaddr;
}

TBSockaddr TBSocket::remoteAddress() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _remoteSockaddr;
}

// Reads the address recorded by bindToSockaddr, so it is 0 before a bind; families other than IPv4
// and IPv6 also give 0 and are logged.
uint16_t TBSocket::localPort() const {
    TBSockaddr local = localAddress();
    if (local.family() == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&local.storage)->sin_port);
    }
    if (local.family() == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&local.storage)->sin6_port);
    }
    TBLogError(TB_FUNC, "Unknown protocol/family");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Errors

TBError TBSocket::errorWithCode(int64_t code, const std::string& text) {
    // Every error this file makes carries kDomain, so callers can tell socket errors apart by
    // domain and code.
    return TBError::errorWithText(kDomain, code, text);
}

namespace {

// Codes other than ETIMEDOUT are the errno itself; the text is always the system's text for the
// errno.
TBError makeSystemError(int errnum) {
    // The callers above know the connection time-out as code 60.
    int64_t code = errnum == ETIMEDOUT ? kTBSocketTimedOutErrorCode : errnum;
    return TBSocket::errorWithCode(code, systemText(errnum));
}

}  // namespace

// The first call builds one error per errno below kSharedSystemErrors, once, under call_once;
// later calls copy from the table. Negative or larger values are built on each call.
TBError TBSocket::errorWithSystemCode(int errnum) {
    // Never destroyed: a receive thread still running at exit may report an error.
    static std::once_flag once;
    static TBError* shared = new TBError[kSharedSystemErrors];
    std::call_once(once, [] {
        for (int i = 0; i < kSharedSystemErrors; i++) {
            shared[i] = makeSystemError(i);
        }
    });
    if (errnum >= 0 && errnum < kSharedSystemErrors) {
        return shared[errnum];
    }
    return makeSystemError(errnum);
}

TBError TBSocket::shutdownError() {
    // Built once on first use and never destroyed, like the shared table above.
    static const TBError* error = new TBError(errorWithCode(kTBSocketShutdownErrorCode, systemText(ESHUTDOWN)));
    return *error;
}

// ---------------------------------------------------------------------------------------------
// Options

bool TBSocket::setSocketOption_(int level, int option, int32_t value) {
    // Every boolean and numeric option below goes through here as an int; a closed socket logs and
    // fails without calling setsockopt.
    DescriptorUse use(*this);
    if (use.fd() < 0) {
        TBLogError(TB_FUNC, "_descriptor is invalid");
        return false;
    }
    int v = value;
    if (::setsockopt(use.fd(), level, option, &v, sizeof v) != 0) {
        int err = errno;
        TBLogError(TB_FUNC, "Error setting socket opz:%d=%d errno %d: %s ", option, value, err, systemText(err).c_str());
        return false;
    }
    return true;
}

// Linux doubles the value given to SO_SNDBUF and SO_RCVBUF for its own bookkeeping, so reading the
// option back shows twice this size.
bool TBSocket::setSocketSendBufferSize(int32_t size) {
    return setSocketOption_(SOL_SOCKET, SO_SNDBUF, size);
}

bool TBSocket::setSocketReceiveBufferSize(int32_t size) {
    return setSocketOption_(SOL_SOCKET, SO_RCVBUF, size);
}

bool TBSocket::setCanReuseAddress(int32_t value) {
    return setSocketOption_(SOL_SOCKET, SO_REUSEADDR, value);
}

bool TBSocket::setNoDelay(bool enabled) {
    return setSocketOption_(IPPROTO_TCP, TCP_NODELAY, enabled ? 1 : 0);
}

bool TBSocket::setUnsentLowWater(int32_t bytes) {
    // With this set, poll reports the socket writable only while fewer than this many bytes are
    // still unsent, which is what waitForSendRoom waits for.
    return setSocketOption_(IPPROTO_TCP, TCP_NOTSENT_LOWAT, bytes);
}

// Example: 0.25 s becomes a 250 ms poll; the time-out is clamped to between zero and one hour.
// Only a time-out gives false: readiness, a poll failure and a closed socket all give true.
bool TBSocket::waitForSendRoom(double seconds) const {
    DescriptorUse use(*this);
    if (use.fd() < 0) return true;
    pollfd entry{use.fd(), POLLOUT, 0};
    const int timeout = static_cast<int>(std::clamp(seconds * 1000.0, 0.0, 3600000.0));
    int ready;
    do {
        ready = ::poll(&entry, 1, timeout);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

namespace {

// Service classes and the DSCP code point each stands for.
struct TrafficClass {
    int32_t serviceClass;
    int dscp;
};
// Searched by serviceClass in setTrafficClass; an unlisted class is refused rather than mapped to
// best effort.
constexpr TrafficClass kTrafficClasses[] = {
    {0, 0},      // best effort
    {100, 8},    // background system: CS1
    {200, 8},    // background: CS1
    {300, 18},   // responsive data: AF21
    {400, 16},   // operations: CS2
    {500, 26},   // multimedia streaming: AF31
    {600, 32},   // responsive multimedia: CS4
    {700, 34},   // interactive video: AF41
    {800, 46},   // interactive voice: EF
    {900, 48},   // network control: CS6
};

}  // namespace

// DSCP occupies the upper six bits of the IPv4 TOS byte and of the IPv6 traffic class, hence the
// shift: 46 becomes 184. err starts at EBADF so a closed socket reports that, and other families
// report EAFNOSUPPORT.
bool TBSocket::setTrafficClass(int32_t trafficClass) {
    const TrafficClass* found = nullptr;
    for (const auto& entry : kTrafficClasses) {
        if (entry.serviceClass == trafficClass) {
            found = &entry;
        }
    }
    if (!found) {
        TBLogError(TB_FUNC, "setsockopt(SO_TRAFFIC_CLASS) failed, %s", "unknown traffic class");
        return false;
    }
    DescriptorUse use(*this);
    int tos = found->dscp << 2;
    int result;
    int err = EBADF;
    if (use.fd() < 0) {
        result = -1;
    } else if (domain() == AF_INET) {
        result = ::setsockopt(use.fd(), IPPROTO_IP, IP_TOS, &tos, sizeof tos);
        err = errno;
    } else if (domain() == AF_INET6) {
        result = ::setsockopt(use.fd(), IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
        err = errno;
    } else {
        result = -1;
        err = EAFNOSUPPORT;
    }
    if (result != 0) {
        TBLogError(TB_FUNC, "setsockopt(SO_TRAFFIC_CLASS) failed, %s", systemText(err).c_str());
        return false;
    }
    return true;
}

bool TBSocket::setKeepAlive(bool enabled, int32_t seconds, TBError* error) {
    // The function name is captured here because __PRETTY_FUNCTION__ inside the lambda would name
    // the lambda. The && chain stops at the first option that fails, leaving the later ones unset,
    // and the idle time, interval and count are set even when keep-alive is being turned off.
    const std::string function = ::tb::functionName(__PRETTY_FUNCTION__);
    DescriptorUse use(*this);
    auto set = [&](int level, int option, int value, const char* line) {
        int err = EBADF;
        if (use.fd() >= 0) {
            if (::setsockopt(use.fd(), level, option, &value, sizeof value) == 0) {
                return true;
            }
            err = errno;
        }
        TBError failure = errorWithSystemCode(err);
        TBLogError(function.c_str(), line, failure.description().c_str());
        TBSetError(error, failure);
        return false;
    };
    // Linux refuses idle times above 32,767 s (the session asks for 1,000,000 with keep-alive off).
    int idle = std::clamp<int32_t>(seconds, 1, kMaxKeepIdleSeconds);
    // Example: 1,000,000 becomes 32,767 and 0 becomes 1. With probes one second apart and three of
    // them, a silent peer is given up about idle + 3 seconds after the last traffic.
    return set(SOL_SOCKET, SO_KEEPALIVE, enabled ? 1 : 0, "setsockopt SOL_SOCKET,  SO_KEEPALIVE, err: %s") &&
           set(IPPROTO_TCP, TCP_KEEPIDLE, idle, "setsockopt IPPROTO_TCP, TCP_KEEPALIVE err: %s") &&
           set(IPPROTO_TCP, TCP_KEEPINTVL, 1, "setsockopt IPPROTO_TCP, TCP_KEEPINTVL err: %s") &&
           set(IPPROTO_TCP, TCP_KEEPCNT, 3, "setsockopt IPPROTO_TCP, TCP_KEEPCNT err: %s");
}

// -1 both for a closed socket and for a failing fcntl.
int TBSocket::fcntlFlags() const {
    DescriptorUse use(*this);
    if (use.fd() < 0) {
        return -1;
    }
    return ::fcntl(use.fd(), F_GETFL);
}

// F_SETFL replaces the whole file status flag word with flags.
bool TBSocket::fcntlSetFlags(int flags, TBError* error) {
    DescriptorUse use(*this);
    if (use.fd() < 0 || ::fcntl(use.fd(), F_SETFL, flags) != 0) {
        TBError failure = errorWithSystemCode(use.fd() < 0 ? EBADF : errno);
        TBLogError(TB_FUNC, "fcntl failed to set flags: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    return true;
}

// The status flag word becomes exactly O_NONBLOCK.
bool TBSocket::fcntlSetNonBlockFlagWithError(TBError* error) {
    DescriptorUse use(*this);
    if (use.fd() < 0 || ::fcntl(use.fd(), F_SETFL, O_NONBLOCK) != 0) {
        TBError failure = errorWithSystemCode(use.fd() < 0 ? EBADF : errno);
        TBLogError(TB_FUNC, "fcntl failed to set O_NONBLOCK: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    return true;
}

// FIONREAD gives the bytes waiting to be read; on a Linux datagram socket it is the size of the
// next datagram. -1 on failure, with *error set.
int TBSocket::ioctlRecvLengthAvailableWithError(TBError* error) const {
    DescriptorUse use(*this);
    int available = 0;
    if (use.fd() < 0 || ::ioctl(use.fd(), FIONREAD, &available) != 0) {
        TBError failure = errorWithSystemCode(use.fd() < 0 ? EBADF : errno);
        TBLogError(TB_FUNC, "ioctl failed to set flags: %s", failure.description().c_str());
        TBSetError(error, failure);
        return -1;
    }
    return available;
}

// ---------------------------------------------------------------------------------------------
// Binding, listening, accepting

bool TBSocket::fillLocalAddr_(TBSockaddr* address, uint16_t port) const {
    *address = TBSockaddr();
    if (domain() == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address->storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        address->length = sizeof(sockaddr_in);
        return true;
    }
    if (domain() == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address->storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_any;
        address->length = sizeof(sockaddr_in6);
        return true;
    }
    TBLogError(TB_FUNC, "Unknown domain: %d", domain());
    return false;
}

// An unknown domain fails with a cleared error, as no system call was made.
bool TBSocket::bindToLocalPort(uint16_t port, TBError* error) {
    TBSockaddr address;
    if (!fillLocalAddr_(&address, port)) {
        TBLogError(TB_FUNC, "fillLocalAddr failed");
        clearError(error);
        return false;
    }
    return bindToSockaddr(address.address(), address.length, error);
}

// getsockname after bind records the address the kernel really assigned, so a bind to port 0
// leaves the chosen port for localPort and the descriptions.
bool TBSocket::bindToSockaddr(const sockaddr* address, socklen_t length, TBError* error) {
    DescriptorUse use(*this);
    if (use.fd() < 0 || ::bind(use.fd(), address, length) != 0) {
        TBError failure = errorWithSystemCode(use.fd() < 0 ? EBADF : errno);
        TBLogError(TB_FUNC, "bind failed: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    TBSockaddr local;
    local.length = sizeof local.storage;
    if (::getsockname(use.fd(), local.address(), &local.length) != 0) {
        TBError failure = errorWithSystemCode(errno);
        TBLogError(TB_FUNC, "getsockname failed: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    // The lock is taken only for the store, after both system calls.
    std::lock_guard<std::mutex> guard(_mutex);
    _localSockaddr = local;
    return true;
}

// backlog is passed to listen as it is.
bool TBSocket::listenWithQueueCapacity(int backlog, TBError* error) {
    DescriptorUse use(*this);
    if (use.fd() < 0 || ::listen(use.fd(), backlog) != 0) {
        TBError failure = errorWithSystemCode(use.fd() < 0 ? EBADF : errno);
        TBLogError(TB_FUNC, "listen failed: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    return true;
}

// accept4 is retried on EINTR. close() shuts a listener down, which wakes a blocked accept with an
// error; that case is reported as EBADF and not logged. SOCK_CLOEXEC is set on the new descriptor,
// as in socketWithDomain.
std::shared_ptr<TBSocket> TBSocket::acceptWithError(TBError* error) {
    DescriptorUse use(*this);
    TBSockaddr peer;
    int fd = -1;
    int err = EBADF;
    if (use.fd() >= 0) {
        do {
            peer.length = sizeof peer.storage;
            fd = ::accept4(use.fd(), peer.address(), &peer.length, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        err = errno;
        if (fd < 0 && use.closed()) {
            err = EBADF;
        }
    }
    if (fd < 0) {
        TBError failure = errorWithSystemCode(err);
        // A listener closed under its own accept is ending in order: its owner says so if it must.
        const bool closedHere = use.fd() < 0 || use.closed();
        if (!closedHere) TBLogError(TB_FUNC, "accept() : %s", failure.description().c_str());
        TBSetError(error, failure);
        return nullptr;
    }
    std::shared_ptr<TBSocket> socket;
    try {
        // The accepted socket takes the listener's domain and type; its local address is not
        // recorded, only the peer's.
        socket = std::shared_ptr<TBSocket>(new TBSocket(domain(), type()));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return nullptr;
    }
    socket->setDescriptor(fd);
    // Stored without _mutex: no other thread can see the new socket yet.
    socket->_remoteSockaddr = peer;
    return socket;
}

std::shared_ptr<TBSocket> TBSocket::acceptWithTimeout(double seconds, TBError* error) {
    // A listener is readable when a connection is waiting, so the accept that follows finds one
    // ready.
    if (!selectReadWithTimeout(seconds, error)) {
        return nullptr;
    }
    return acceptWithError(error);
}

// ---------------------------------------------------------------------------------------------
// Connecting

namespace {

// Tries of a connect that met itself before it is refused.
constexpr int kSelfConnectAttempts = 3;

// Whether the connected descriptor's own end is the end it called.
bool connectedToItself(int fd) {
    // Compares the local and peer ends as family, port and address; any failure to read either
    // end, or differing lengths or families, counts as not connected to itself.
    sockaddr_storage own{}, peer{};
    socklen_t ownLength = sizeof own, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    if (ownLength != peerLength || own.ss_family != peer.ss_family) return false;
    if (own.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(own);
        const auto& b = reinterpret_cast<const sockaddr_in&>(peer);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (own.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(own);
        const auto& b = reinterpret_cast<const sockaddr_in6&>(peer);
        return a.sin6_port == b.sin6_port && std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
    }
    return false;
}

}  // namespace

// Switches the descriptor to non-blocking so the connect can be bounded by the deadline, and puts
// the saved flags back on every path after that switch. A socket already connected, or of a type
// other than stream or datagram, is refused before anything changes.
bool TBSocket::connectToSockaddr(const sockaddr* address, socklen_t length, double timeout, TBError* error) {
    int socketType = type();
    if (socketType != SOCK_STREAM && socketType != SOCK_DGRAM) {
        TBLogError(TB_FUNC, "Needs to specify either SOCK_DGRAM or SOCK_STREAM for socketType");
        TBSetError(error, errorWithCode(kTBSocketInvalidArgumentErrorCode, "invalid socket type"));
        return false;
    }
    DescriptorUse use(*this);
    int fd = use.fd();
    if (fd < 0) {
        TBLogError(TB_FUNC, "invalid descriptor");
        TBSetError(error, errorWithCode(kTBSocketInvalidDescriptorErrorCode, "invalid descriptor"));
        return false;
    }
    if (isConnected()) {
        TBLogError(TB_FUNC, "socket already connected");
        TBSetError(error, errorWithCode(kTBSocketAlreadyConnectedErrorCode, "already connected"));
        return false;
    }

    int savedFlags = ::fcntl(fd, F_GETFL);
    if (savedFlags < 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        TBLogError(TB_FUNC, "Failed to set NON BLOCK");
        clearError(error);
        return false;
    }

    bool timedOut = false;
    int err = 0;
    // One deadline for all attempts, so retries after meeting itself do not extend the wait.
    const auto deadline = deadlineAfter(timeout);
    for (int attempt = 1;; ++attempt) {
        timedOut = false;
        err = 0;
        // Checked here so that the memcpy into _remoteSockaddr after success never copies more
        // than the storage holds.
        if (!address || length == 0 || length > sizeof(sockaddr_storage)) {
            err = EINVAL;
        } else if (::connect(fd, address, length) != 0) {
            err = errno;
        }
        // EINPROGRESS is the usual answer of a non-blocking stream connect, EALREADY means an
        // earlier attempt is still running, and after EINTR the connect goes on in the background.
        // Each waits for writability and then reads SO_ERROR, which is 0 on success or the
        // connection's own error.
        if (err == EINPROGRESS || err == EALREADY || err == EINTR) {
            short revents = 0;
            int ready = pollUntil(fd, POLLOUT, deadline, &revents);
            if (ready == 0) {
                timedOut = true;
            } else if (ready < 0) {
                err = errno;
            } else {
                socklen_t size = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) {
                    err = errno;
                }
            }
            // A close() during the wait shows up as EBADF, not as a time-out or the error the
            // shutdown caused.
            if (use.closed()) {
                timedOut = false;
                err = EBADF;
            }
        }
        // EISCONN means an earlier, interrupted attempt has already completed, which counts as
        // success.
        if (err == EISCONN) {
            err = 0;
        }
        // A stream to a port of this machine that nobody holds may be given that very port as
        // its own end and meet itself: it would hold the port it was meant to reach. It is let go
        // at once and tried again from another port; one that keeps meeting itself (its port is
        // bound to the one it calls) is refused, as nobody answered.
        if (timedOut || err != 0 || socketType != SOCK_STREAM || !connectedToItself(fd)) break;
        TBLogError(TB_FUNC, "connect() met itself: its own end is the end it called");
        // A connect to an AF_UNSPEC address dissolves the association, so the next attempt gets a
        // fresh local port; on the third meeting the call fails as ECONNREFUSED. Datagram sockets
        // leave the loop before this, as their connect only sets a default peer.
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        (void)::connect(fd, &unspecified, sizeof unspecified);
        if (attempt == kSelfConnectAttempts) {
            err = ECONNREFUSED;
            break;
        }
    }

    // A time-out uses TBSocketTimeoutErrorCode, not the system's ETIMEDOUT code.
    if (timedOut) {
        TBLogError(TB_FUNC, "Connection to server timeout");
        TBSetError(error, errorWithCode(TBSocketTimeoutErrorCode, "timeout"));
    } else if (err != 0) {
        switch (err) {
            case EINVAL: TBLogError(TB_FUNC, "connect(): Invalid argument"); break;
            case EAFNOSUPPORT: TBLogError(TB_FUNC, "connect() EAFNOSUPPORT"); break;
            case ENETUNREACH: TBLogError(TB_FUNC, "connect() Network is unreachable"); break;
            case ECONNREFUSED: TBLogError(TB_FUNC, "connect() Connection Refused"); break;
            case EHOSTDOWN: TBLogError(TB_FUNC, "connect(): Host is down"); break;
            default: TBLogError(TB_FUNC, "connect() errno: %d", err); break;
        }
        TBSetError(error, errorWithSystemCode(err));
    }

    // A failure to restore the saved flags fails the call whatever the connect's outcome was.
    if (::fcntl(fd, F_SETFL, savedFlags) != 0) {
        TBLogError(TB_FUNC, "fcntl failed to restore blockingOpz");
        return false;
    }
    if (timedOut || err != 0) {
        return false;
    }
    // The remote address is recorded only on success, from the caller's address and length.
    std::lock_guard<std::mutex> guard(_mutex);
    memcpy(&_remoteSockaddr.storage, address, length);
    _remoteSockaddr.length = length;
    return true;
}

// Copies the other socket's peer address and swaps in the new port, leaving other families'
// addresses as they are; with no other socket an unset address is passed on.
bool TBSocket::connectToSameHostOfSocket(const std::shared_ptr<TBSocket>& other, uint16_t port, double timeout,
                                         TBError* error) {
    TBSockaddr address = other ? other->remoteAddress() : TBSockaddr();
    if (address.family() == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
    } else if (address.family() == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
    }
    TBError failure;
    if (!connectToSockaddr(address, timeout, &failure)) {
        TBLogError(TB_FUNC, "connect failed: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    return true;
}

// Connects to the given port on this machine through the wildcard address of the socket's own
// family.
bool TBSocket::connectToLocalPort(uint16_t port, double timeout, TBError* error) {
    TBSockaddr address;
    if (!fillLocalAddr_(&address, port)) {
        TBLogError(TB_FUNC, "fillLocalAddr failed");
        clearError(error);
        return false;
    }
    return connectToSockaddr(address, timeout, error);
}

// ---------------------------------------------------------------------------------------------
// Waiting

bool TBSocket::selectReadWithTimeout(double seconds, TBError* error) {
    // A closed socket fails with a cleared error. POLLNVAL and a close() during the wait both turn
    // into EBADF; POLLHUP and POLLERR count as readable, so the receive that follows reports them.
    // A time-out sets TBSocketTimeoutErrorCode and is not logged.
    DescriptorUse use(*this);
    if (use.fd() < 0) {
        TBLogError(TB_FUNC, "_descriptor is invalid");
        clearError(error);
        return false;
    }
    short revents = 0;
    int ready = pollUntil(use.fd(), POLLIN, deadlineAfter(seconds), &revents);
    int err = errno;
    if (ready > 0 && (revents & POLLNVAL)) {
        ready = -1;
        err = EBADF;
    }
    if (use.closed()) {
        ready = -1;
        err = EBADF;
    }
    if (ready == 0) {
        TBSetError(error, errorWithCode(TBSocketTimeoutErrorCode, "timeout"));
        return false;
    }
    if (ready < 0) {
        TBError failure = errorWithSystemCode(err);
        TBLogError(TB_FUNC, "select() error: %s", failure.description().c_str());
        TBSetError(error, failure);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Raw input and output

uint64_t TBSocket::sendAll_(int fd, const uint8_t* bytes, uint64_t length, int* failure) {
    *failure = 0;
    // Counts one sent packet per successful send call, not per message: 3000 bytes that go out as
    // 2000 and then 1000 count twice. A zero-byte send with bytes left becomes EIO instead of
    // looping forever. On failure the bytes already sent are still returned.
    uint64_t sent = 0;
    // At least one call, so that an empty datagram still goes out.
    do {
        ssize_t n = ::send(fd, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            if (n == 0 && length > sent) {
                *failure = EIO;
                break;
            }
            sent += static_cast<uint64_t>(n);
            _numberOfPacketsSent.fetch_add(1);
            _totalBytesSent.fetch_add(static_cast<uint64_t>(n));
            _lastSendTimestamp.store(pf::absoluteTimeNow());
            continue;
        }
        int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // A non-blocking socket with a full buffer: the rest goes once there is room, so a
            // message is never left half on the wire.
            if (int waited = waitUntilWritable(fd)) {
                *failure = waited;
                break;
            }
            continue;
        }
        *failure = err;
        break;
    } while (sent < length);
    return sent;
}

// Returns the full length on success and -1 otherwise, including when only part went out.
ssize_t TBSocket::send(const void* bytes, uint64_t length, TBError* error) {
    DescriptorUse use(*this);
    int failure = EBADF;
    if (use.fd() >= 0) {
        sendAll_(use.fd(), static_cast<const uint8_t*>(bytes), length, &failure);
    }
    if (failure != 0) {
        TBSetError(error, errorWithSystemCode(failure));
        return -1;
    }
    return static_cast<ssize_t>(length);
}

// A datagram of length zero is a real message and is counted, while a stream's zero is its end and
// is not. With MSG_TRUNC n can exceed the buffer; only the stored bytes are counted, so a
// 2000-byte datagram into 1500 bytes adds 1500.
ssize_t TBSocket::recv(void* bytes, uint64_t length, int flags, TBError* error) {
    DescriptorUse use(*this);
    ssize_t n = -1;
    int err = EBADF;
    if (use.fd() >= 0) {
        do {
            n = ::recv(use.fd(), bytes, static_cast<size_t>(length), flags);
        } while (n < 0 && errno == EINTR);
        err = errno;
        // A receive woken by close() reads as the end of the stream; it is a failure.
        if (n <= 0 && use.closed()) {
            n = -1;
            err = EBADF;
        }
    }
    if (n < 0) {
        TBSetError(error, errorWithSystemCode(err));
        return -1;
    }
    if (n > 0 || type() != SOCK_STREAM) {
        _numberOfPacketsReceived.fetch_add(1);
        _totalBytesReceived.fetch_add(std::min<uint64_t>(static_cast<uint64_t>(n), length));
        _lastRecvTimestamp.store(pf::absoluteTimeNow());
    }
    return n;
}

// Keeps receiving, with no flags, until length bytes have arrived. A 0 or -1 from any receive is
// returned as is, whatever was already read.
ssize_t TBSocket::recv(void* bytes, uint64_t length, int flags, bool untilFull, TBError* error) {
    uint64_t received = 0;
    while (received < length) {
        ssize_t n = recv(static_cast<uint8_t*>(bytes) + received, length - received, 0, error);
        if (n <= 0) {
            return n;
        }
        received += static_cast<uint64_t>(n);
    }
    return static_cast<ssize_t>(received);
}

// The message is marked consumed before the send, and sentLength records the bytes that went out,
// cut to 16 bits. Failure with nothing sent reports the system error; a partial send reports the
// stream as cut inside a message.
bool TBSocket::sendWriteData(const std::shared_ptr<TBWriteData>& data, TBError* error) {
    if (!data) {
        TBLogError(TB_FUNC, "message is nil");
        TBSetError(error, errorWithCode(kTBSocketInvalidArgumentErrorCode, "message is nil"));
        return false;
    }
    const uint8_t* bytes = data->bytes();
    uint64_t length = data->length();
    data->markAsConsumed();

    DescriptorUse use(*this);
    int failure = EBADF;
    uint64_t sent = 0;
    if (use.fd() >= 0) {
        sent = sendAll_(use.fd(), bytes, length, &failure);
    }
    data->packetInfo().sentLength = static_cast<uint16_t>(sent);
    if (failure != 0 && sent == 0) {
        TBSetError(error, errorWithSystemCode(failure));
        return false;
    }
    if (sent != length) {
        // Part of it went out before the failure: the stream is cut inside a message.
        TBLogError(TB_FUNC, "sendSize != sentLength");
        TBSetError(error, errorWithCode(kTBSocketAlreadyConnectedErrorCode, "sendSize != sentLength"));
        return false;
    }
    return true;
}

// Sends in batches of up to 64 through sendmmsg, one iovec each and no destination, so the socket
// must be connected. sendmmsg may send fewer than it was given; the next batch starts at the first
// unsent datagram, so 100 datagrams go as 64 and 36, or as 40, 60 if the first call stops at 40.
// Returns how many went out.
uint64_t TBSocket::sendDatagrams(const std::shared_ptr<TBWriteData>* datagrams, uint64_t count, TBError* error) {
    // Datagrams per system call: enough to spread the call's own cost thin.
    constexpr uint64_t kChunk = 64;
    DescriptorUse use(*this);
    const int fd = use.fd();
    uint64_t done = 0;
    int failure = 0;
    while (done < count && failure == 0) {
        if (fd < 0) {
            failure = EBADF;
            break;
        }
        mmsghdr headers[kChunk];
        iovec vectors[kChunk];
        const auto n = static_cast<unsigned>(std::min(kChunk, count - done));
        for (unsigned i = 0; i < n; i++) {
            const auto& data = datagrams[done + i];
            vectors[i].iov_base = const_cast<uint8_t*>(data->bytes());
            vectors[i].iov_len = static_cast<size_t>(data->length());
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        // EINTR retries the same batch; on a full buffer the batch is retried once there is room,
        // and a failing wait ends the loop.
        int sent = ::sendmmsg(fd, headers, n, MSG_NOSIGNAL);
        if (sent < 0) {
            int err = errno;
            if (err == EINTR) {
                continue;
            }
            if (err == EAGAIN || err == EWOULDBLOCK) {
                // A non-blocking socket with a full buffer: the rest goes once there is room.
                failure = waitUntilWritable(fd);
                continue;
            }
            failure = err;
            break;
        }
        uint64_t bytes = 0;
        for (int i = 0; i < sent; i++) {
            const auto& data = datagrams[done];
            data->markAsConsumed();
            data->packetInfo().sentLength = static_cast<uint16_t>(headers[i].msg_len);
            bytes += headers[i].msg_len;
            if (headers[i].msg_len != data->length()) {
                // Never for a datagram; reported as sendWriteData reports it.
                _numberOfPacketsSent.fetch_add(static_cast<uint64_t>(i) + 1);
                _totalBytesSent.fetch_add(bytes);
                _lastSendTimestamp.store(pf::absoluteTimeNow());
                TBLogError(TB_FUNC, "sendSize != sentLength");
                TBSetError(error, errorWithCode(kTBSocketAlreadyConnectedErrorCode, "sendSize != sentLength"));
                return done;
            }
            done++;
        }
        // Counters are updated once per batch rather than per datagram.
        if (sent > 0) {
            _numberOfPacketsSent.fetch_add(static_cast<uint64_t>(sent));
            _totalBytesSent.fetch_add(bytes);
            _lastSendTimestamp.store(pf::absoluteTimeNow());
        }
    }
    // The first datagram not sent is marked consumed with sentLength 0 and the error is set; those
    // after it are left as they were.
    if (done < count) {
        datagrams[done]->markAsConsumed();
        datagrams[done]->packetInfo().sentLength = 0;
        TBSetError(error, errorWithSystemCode(failure != 0 ? failure : EIO));
    }
    return done;
}

// ---------------------------------------------------------------------------------------------
// Single framed messages

bool TBSocket::wrapMessage_(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type,
                            TBError* error) {
    // Checks the payload against the maximum for the socket's type, then adds the envelope, then
    // for a datagram the packet sequence number. An unknown type is logged and still wrapped. A
    // message that already has an envelope is refused, so the same message cannot be wrapped
    // twice.
    if (!message) {
        TBLogError(TB_FUNC, "message is nil");
        TBSetError(error, errorWithCode(kTBSocketInvalidArgumentErrorCode, "message is nil"));
        return false;
    }
    uint64_t length = message->length();
    int socketType = this->type();
    if (socketType == SOCK_STREAM) {
        if (length > kTBSocketMaxStreamPayloadLength) {
            TBLogError(TB_FUNC, "stream of length %llu beyond max length %llu", static_cast<unsigned long long>(length),
                       static_cast<unsigned long long>(kTBSocketMaxStreamPayloadLength));
            clearError(error);
            return false;
        }
    } else if (socketType == SOCK_DGRAM) {
        // The whole datagram, sequence number and header included, must fit what a receiver reads.
        if (length > kTBSocketMaxDatagramPayloadLength) {
            TBLogError(TB_FUNC, "dgram of length %llu beyond max length %llu", static_cast<unsigned long long>(length),
                       static_cast<unsigned long long>(kTBSocketMaxDatagramPayloadLength));
            clearError(error);
            return false;
        }
    } else {
        TBLogError(TB_FUNC, "Unknown _type");
    }
    if (!message->makeMessageForChannel(channel, type)) {
        TBLogError(TB_FUNC, "message has an envelope already");
        TBSetError(error, errorWithCode(kTBSocketInvalidDescriptorErrorCode, "message has an envelope already"));
        return false;
    }
    if (socketType == SOCK_DGRAM && !message->makePacket(_packetSequenceNumber)) {
        TBLogError(TB_FUNC, "failed to make packet");
        clearError(error);
        return false;
    }
    return true;
}

bool TBSocket::sendMessage(const std::shared_ptr<TBWriteData>& message, TBError* error) {
    // Channel 0 and type 0.
    return sendMessage(message, 0, 0, error);
}

bool TBSocket::sendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type,
                           TBError* error) {
    return wrapMessage_(message, channel, type, error) && sendWriteData(message, error);
}

bool TBSocket::sendPacket(const std::shared_ptr<TBWriteData>& packet, TBError* error) {
    // The length is checked after makePacket, so it includes what makePacket added to the packet.
    if (!packet || !packet->makePacket(_packetSequenceNumber)) {
        TBLogError(TB_FUNC, "failed to make packet");
        clearError(error);
        return false;
    }
    if (type() == SOCK_DGRAM && packet->length() > kTBSocketMaxDatagramLength) {
        TBLogError(TB_FUNC, "dgram of length %llu beyond max length %llu", static_cast<unsigned long long>(packet->length()),
                   static_cast<unsigned long long>(kTBSocketMaxDatagramLength));
        clearError(error);
        return false;
    }
    return sendWriteData(packet, error);
}

bool TBSocket::runSimulation(const TBSocketSimulation* simulation, const std::shared_ptr<TBWriteData>& message,
                             uint8_t channel, uint8_t type, TBError* error) {
    // Wrapped first, so a message dropped by the simulation has still been given its envelope and,
    // on a datagram socket, its packet. Example: with lossProbability 0.1 the draws 0..99 drop it,
    // one time in ten.
    if (!wrapMessage_(message, channel, type, error)) {
        return false;
    }
    TBSocketSimulation odds = simulation ? *simulation : TBSocketSimulation();
    if (draw1000() < odds.lossProbability * 1000) {
        return true;
    }
    // The delay is drawn every time; with maxDelay 0.2 a draw of 500 gives 0.1 s.
    double delay = odds.maxDelay * (draw1000() / 1000.0);
    if (draw1000() < odds.delayProbability * 1000) {
        // The delayed send runs on the main run loop; it holds the message strongly but the socket
        // weakly, so a socket gone by then sends nothing. Its error is dropped, and this call
        // already reported success.
        std::weak_ptr<TBSocket> weakSelf = weak_from_this();
        pf::postToMainAfter(delay, [weakSelf, message] {
            if (auto self = weakSelf.lock()) {
                self->sendWriteData(message, nullptr);
            }
        });
        return true;
    }
    return sendWriteData(message, error);
}

std::shared_ptr<TBReadData> TBSocket::recvMessageWithError(TBError* error, double timeout) {
    // Taken before the readable wait so the header and the payload share one deadline with it.
    const auto deadline = deadlineAfter(timeout);
    if (!selectReadWithTimeout(timeout, error)) {
        return nullptr;
    }
    // A datagram arrives whole, so one readable wait and one receive need no deadline.
    if (type() == SOCK_DGRAM) {
        return dgramRecvMessageWithError_(error);
    }
    // The whole message by the deadline: a peer that sends a header and then stalls must not hold
    // the caller beyond it.
    return streamRecvMessageWithError_(error, deadline);
}

// With no time-out, the stream receive blocks until the message is whole or the stream fails.
std::shared_ptr<TBReadData> TBSocket::recvMessageWithError(TBError* error) {
    if (type() == SOCK_DGRAM) {
        return dgramRecvMessageWithError_(error);
    }
    return streamRecvMessageWithError_(error);
}

std::shared_ptr<TBReadData> TBSocket::dgramRecvMessageWithError_(TBError* error) {
    // One block of the largest datagram size per receive; the reader takes it when it is made, and
    // the failures before that free it here.
    void* block = malloc(kTBSocketMaxDatagramLength);
    if (!block) {
        TBLogError(TB_FUNC, "malloc failed, this is bad");
        clearError(error);
        return nullptr;
    }
    // MSG_TRUNC answers the datagram's real length, so a longer one is seen rather than cut.
    ssize_t n = recv(block, kTBSocketMaxDatagramLength, MSG_TRUNC, error);
    if (n < 0) {
        free(block);
        return nullptr;
    }
    // A datagram no longer than the minimum, its length included, is refused, and so is one longer
    // than the buffer, which MSG_TRUNC exposes.
    if (static_cast<uint64_t>(n) <= kTBSocketMinDatagramLength || static_cast<uint64_t>(n) > kTBSocketMaxDatagramLength) {
        free(block);
        TBLogError(TB_FUNC, "invalid packet size");
        TBSetError(error, errorWithCode(kTBSocketInvalidPacketSizeErrorCode, "invalid packet size"));
        return nullptr;
    }
    auto reader = TBReadData::readDataWithBytesNoCopy(block, static_cast<uint64_t>(n), true);
    if (!reader) {
        clearError(error);
        return nullptr;
    }
    reader->setRecvLen(static_cast<uint16_t>(n));
    // Parse failures are logged but the reader is still returned, so callers must check its parsed
    // state.
    if (!reader->parsePacket()) {
        TBLogError(TB_FUNC, "parsePacket failed");
    } else if (!reader->parseMessage()) {
        TBLogError(TB_FUNC, "parseMessage failed");
    }
    return reader;
}

ssize_t TBSocket::recvFullBy_(void* bytes, uint64_t length, std::optional<std::chrono::steady_clock::time_point> deadline,
                              TBError* error) {
    // With no deadline this is the plain blocking loop.
    if (!deadline) {
        return recv(bytes, length, 0, true, error);
    }
    uint64_t received = 0;
    while (received < length) {
        // Each receive only after the socket is readable, so none of them blocks past the deadline;
        // bytes already there are still taken once it has passed.
        double left = std::chrono::duration<double>(*deadline - SteadyClock::now()).count();
        // Once the deadline has passed the wait is zero: bytes already buffered are read,
        // otherwise the call fails as a time-out.
        if (!selectReadWithTimeout(std::max(left, 0.0), error)) {
            return -1;
        }
        ssize_t n = recv(static_cast<uint8_t*>(bytes) + received, length - received, 0, error);
        if (n <= 0) {
            return n;
        }
        received += static_cast<uint64_t>(n);
    }
    return static_cast<ssize_t>(received);
}

std::shared_ptr<TBReadData> TBSocket::streamRecvMessageWithError_(TBError* error,
                                                                  std::optional<std::chrono::steady_clock::time_point> deadline) {
    uint8_t header[TBMessageHeaderLength];
    // Zero from the header read is the end of the stream, reported as stream down; a negative
    // answer already set *error.
    ssize_t n = recvFullBy_(header, sizeof header, deadline, error);
    if (n == 0) {
        TBSetError(error, errorWithCode(kTBSocketStreamDownErrorCode, "stream is down"));
        return nullptr;
    }
    if (n < 0) {
        return nullptr;
    }
    uint8_t channel = header[0];
    uint8_t type = header[1];
    // Channel in byte 0, type in byte 1, payload length little-endian in bytes 2 and 3: 0x10, 0x02
    // give 0x0210, 528 bytes. The largest payload is therefore 65535.
    uint64_t length = static_cast<uint64_t>(header[2] | header[3] << 8);
    // An empty payload is a message of its own; there is nothing to read for it, and a read of
    // nothing must not pass for the end of the stream.
    if (length == 0) {
        auto message = TBReadData::messageWithBytesNoCopy(nullptr, 0, false, 0, channel, type);
        if (!message) {
            clearError(error);
        }
        return message;
    }
    // Exactly the announced length; the message takes the block on success, and the failures
    // before that free it here.
    void* block = malloc(length);
    if (!block) {
        TBLogError(TB_FUNC, "malloc failed, this is bad");
        clearError(error);
        return nullptr;
    }
    n = recvFullBy_(block, length, deadline, error);
    // A stream that ends inside a payload is reported as stream down, like one that ends before a
    // header.
    if (n <= 0) {
        free(block);
        if (n == 0) {
            TBSetError(error, errorWithCode(kTBSocketStreamDownErrorCode, "stream is down"));
        }
        return nullptr;
    }
    auto message = TBReadData::messageWithBytesNoCopy(block, length, true, 0, channel, type);
    if (!message) {
        clearError(error);
    }
    return message;
}

// ---------------------------------------------------------------------------------------------
// Descriptions

namespace {

std::string addressText(const TBSockaddr& address) {
    // An address that cannot be turned into text shows as "(null)".
    return TBStringFromSockaddr(address.address(), address.length).value_or("(null)");
}

}  // namespace

// Example shape: "<TBSocket:0x... local: [host:port] connected to:[host:port] (socket_3)
// STREAM:7>", with each address part present only when that address is set and the name only when
// non-empty.
std::string TBSocket::description() const {
    char head[64];
    snprintf(head, sizeof head, "<%s:%p", "TBSocket", static_cast<const void*>(this));
    std::string text = head;
    TBSockaddr local = localAddress();
    TBSockaddr remote = remoteAddress();
    if (local.isSet()) {
        text += " local: " + addressText(local);
    }
    if (remote.isSet()) {
        text += " connected to:" + addressText(remote);
    }
    std::string label = name();
    if (!label.empty()) {
        text += " (" + label + ")";
    }
    text += " " + TBSocketTypeName(type()) + ":" + std::to_string(descriptor()) + ">";
    return text;
}

// With both ends set the result reads "(STREAM [A]<--->[B])"; with only the local end, "(STREAM
// [A]<--)".
std::string TBSocket::shortDescription() const {
    std::string text = "(" + TBSocketTypeName(type());
    TBSockaddr local = localAddress();
    TBSockaddr remote = remoteAddress();
    if (local.isSet()) {
        text += " " + addressText(local) + "<-";
    }
    text += "-";
    if (remote.isSet()) {
        text += "->" + addressText(remote);
    }
    return text + ")";
}

// ---------------------------------------------------------------------------------------------
// Functions

std::optional<std::string> TBHostName() {
    char name[256];
    // One byte is kept back and set to zero below, since gethostname need not terminate a name it
    // cut.
    if (gethostname(name, sizeof name - 1) != 0) {
        int err = errno;
        TBLogError("TBHostName", "gethostname: (%d) %s", err, systemText(err).c_str());
        return std::nullopt;
    }
    name[sizeof name - 1] = '\0';
    return TBCleanHostName(name);
}

// A null name gives "Unknown Host". Every ".local" is removed wherever it appears, not only at the
// end.
std::string TBCleanHostName(const char* name) {
    if (!name) {
        return "Unknown Host";
    }
    std::string text = name;
    static const std::string kLocal = ".local";
    for (size_t at; (at = text.find(kLocal)) != std::string::npos;) {
        text.erase(at, kLocal.size());
    }
    // 64 characters, not bytes: a cut never splits a UTF-8 sequence.
    size_t characters = 0;
    // A byte whose top two bits are not 10 starts a UTF-8 character; the text is cut before the
    // 65th such byte, so 70 ASCII characters become 64.
    for (size_t i = 0; i < text.size(); i++) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (characters == 64) {
                text.resize(i);
                break;
            }
            characters++;
        }
    }
    return text;
}

std::optional<std::string> TBStringFromSockaddr(const sockaddr* address, socklen_t length) {
    // Too short to hold a family, the address reads as family 0.
    if (!address || length < static_cast<socklen_t>(sizeof(sa_family_t))) {
        return "[Unknown sa_family:0]";
    }
    int family = address->sa_family;
    if (family == AF_UNIX) {
        const auto* un = reinterpret_cast<const sockaddr_un*>(address);
        // A Unix path is read up to its terminator but never past the given length or the path
        // field; an unnamed socket gives an empty string.
        size_t room = std::min<size_t>(length - offsetof(sockaddr_un, sun_path), sizeof un->sun_path);
        if (length <= static_cast<socklen_t>(offsetof(sockaddr_un, sun_path))) {
            room = 0;
        }
        return std::string(un->sun_path, strnlen(un->sun_path, room));
    }
    if (family == AF_INET || family == AF_INET6) {
        // Room for the longest IPv6 text plus a scope such as "%" and an interface name. The
        // result reads "[host:port]"; a failing getnameinfo is logged and gives nullopt.
        char host[INET6_ADDRSTRLEN + IF_NAMESIZE + 1];
        int result = getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (result != 0) {
            TBLogError(TB_FUNC, "Failed to getnameinfo: %s", gai_strerror(result));
            return std::nullopt;
        }
        uint16_t port = family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port)
                                          : ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
        return "[" + std::string(host) + ":" + std::to_string(port) + "]";
    }
    return "[Unknown sa_family:" + std::to_string(family) + "]";
}

// Types other than stream and datagram read as "socktype(N)".
std::string TBSocketTypeName(int type) {
    if (type == SOCK_STREAM) {
        return "STREAM";
    }
    if (type == SOCK_DGRAM) {
        return "DGRAM";
    }
    return "socktype(" + std::to_string(type) + ")";
}
