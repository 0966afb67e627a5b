// TBSocket over loopback (127.0.0.1 and ::1, ports chosen by the system). The peer side of each
// exchange uses plain system calls and bytes written out by hand, so that a framing mistake made
// the same way on both sides still shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::steady_clock;

// Console lines written while it lives (from any thread), without their line ends.
class Lines {
public:
    // Clears the shared log manager and installs a console sink, keeping both previous values for
    // the destructor. The sink can run on any thread, so it takes the mutex. It strips every
    // trailing newline, so "x\n\n" is stored as "x". Exact comparisons in the tests rely on that.
    Lines() {
        previousManager_ = TBLogManager::setSharedManager(nullptr);
        previous_ = TBLogManager::setConsoleSink([this](std::string_view line) {
            std::string text(line);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(text);
        });
    }
    // Puts the sink back first, then the manager, the reverse of the constructor's order.
    // Instances created and destroyed in nested scopes therefore unwind to what was there before
    // each one.
    ~Lines() {
        TBLogManager::setConsoleSink(previous_);
        TBLogManager::setSharedManager(previousManager_);
    }
    // Returns a copy taken under the lock, so callers can iterate while another thread is still
    // appending.
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    // Whole-line equality after newline trimming, not a substring test. It scans a fresh copy from
    // all().
    bool has(const std::string& line) const {
        for (const auto& l : all()) {
            if (l == line) return true;
        }
        return false;
    }

private:
    std::shared_ptr<TBLogManager> previousManager_;
    TBLogManager::ConsoleSink previous_;
    // Mutable so that the const readers all() and has() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Builds the prefix the socket's own log lines start with. For example,
// errorLine("connectToSockaddr", "invalid descriptor") gives "**** TBSocket::connectToSockaddr
// invalid descriptor".
std::string errorLine(const std::string& function, const std::string& text) {
    return "**** TBSocket::" + function + " " + text;
}

// Dereferences the optional without a check, relying on the two loopback literals always parsing.
// A port of 0 lets the system pick one at bind.
TBSockaddr loopbackOf(int family, uint16_t port) {
    return *TBSockaddr::fromNumericHost(family, family == AF_INET ? "127.0.0.1" : "::1", port);
}

// Reads the port straight out of the storage, in network byte order, and converts it with ntohs.
// Any family other than AF_INET is read as IPv6.
uint16_t portOf(const TBSockaddr& address) {
    return address.family() == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port)
                                       : ntohs(reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port);
}

// Binds to loopback port 0 so the system chooses a free port, which localPort() then reports. A
// failed bind is only recorded by EXPECT_TRUE, so the socket is still returned and the test
// carries on.
std::shared_ptr<TBSocket> boundSocket(int family, int type) {
    auto socket = TBSocket::socketWithDomain(family, type);
    TBSockaddr any = loopbackOf(family, 0);
    EXPECT_TRUE(socket->bindToSockaddr(any.address(), any.length, nullptr));
    return socket;
}

// The backlog defaults to 8. One test passes 0 to get a queue that fills after a single pending
// connection.
std::shared_ptr<TBSocket> listener(int family, int backlog = 8) {
    auto socket = boundSocket(family, SOCK_STREAM);
    EXPECT_TRUE(socket->listenWithQueueCapacity(backlog, nullptr));
    return socket;
}

// The listener is kept alongside the two ends so it stays open for as long as the pair is used.
struct StreamPair {
    std::shared_ptr<TBSocket> listener, client, server;
};

// `prepare` runs on the listener and the client before they connect (buffer sizes).
StreamPair streamPair(int family, const std::function<void(TBSocket&)>& prepare = {}) {
    // `prepare` runs on the listener before bind and on the client before connect. Options such as
    // buffer sizes then apply from the handshake on, and the accepted server end takes them from
    // the listener.
    StreamPair pair;
    pair.listener = TBSocket::streamSocketWithDomain(family);
    if (prepare) prepare(*pair.listener);
    TBSockaddr any = loopbackOf(family, 0);
    EXPECT_TRUE(pair.listener->bindToSockaddr(any.address(), any.length, nullptr));
    EXPECT_TRUE(pair.listener->listenWithQueueCapacity(8, nullptr));
    pair.client = TBSocket::streamSocketWithDomain(family);
    if (prepare) prepare(*pair.client);
    TBError error;
    // Connects to whatever port the system gave the listener. The error description is streamed
    // only when the expectation fails.
    EXPECT_TRUE(pair.client->connectToSockaddr(loopbackOf(family, pair.listener->localPort()), 5.0, &error))
        << error.description();
    // The server end may be null if accept fails; EXPECT_NE records that but the pair is still
    // returned.
    pair.server = pair.listener->acceptWithTimeout(5.0, &error);
    EXPECT_NE(pair.server, nullptr) << error.description();
    return pair;
}

// Two datagram sockets, each connected to the other.
struct DgramPair {
    std::shared_ptr<TBSocket> a, b;
};

// Both ends are bound before either connects, so each knows the other's port. Being connected lets
// plain send and recv work without addresses, and each end accepts datagrams only from its
// partner.
DgramPair dgramPair(int family) {
    DgramPair pair{boundSocket(family, SOCK_DGRAM), boundSocket(family, SOCK_DGRAM)};
    EXPECT_TRUE(pair.a->connectToSockaddr(loopbackOf(family, pair.b->localPort()), 1.0, nullptr));
    EXPECT_TRUE(pair.b->connectToSockaddr(loopbackOf(family, pair.a->localPort()), 1.0, nullptr));
    return pair;
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of SIGPIPE ending the test process. The ASSERT returns only from this
// helper.
void rawSend(int fd, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << strerror(errno);
        sent += static_cast<size_t>(n);
    }
}

// Stops early on end of stream or error and shrinks the vector to what arrived. Callers compare
// sizes to catch a short read.
Bytes rawRecv(int fd, size_t length) {
    Bytes bytes(length);
    size_t got = 0;
    while (got < length) {
        ssize_t n = ::recv(fd, bytes.data() + got, length - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// An empty message gives an empty vector without touching bytes(), which may have nothing behind
// it when the length is zero.
Bytes payloadOf(const std::shared_ptr<TBReadData>& message) {
    return message->length() ? Bytes(message->bytes(), message->bytes() + message->length()) : Bytes();
}

// Elapsed wall time in seconds as a double, measured on the steady clock so clock changes do not
// affect it.
double secondsSince(steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// --- Functions ---------------------------------------------------------------------------------

TEST(SocketFunctions, CleanHostName) {
    // Every ".local" is removed, not only a trailing one, so "a.localb.local" becomes "ab". The
    // cap is 64 characters, not 64 bytes: 70 two-byte characters come back as 64 of them, 128
    // bytes. A null input gives "Unknown Host".
    std::string seventy(70, 'x');
    std::string seventyAccents;
    for (int i = 0; i < 70; i++) seventyAccents += "\xC3\xA9";  // é
    std::string sixtyFourAccents;
    for (int i = 0; i < 64; i++) sixtyFourAccents += "\xC3\xA9";
    struct Case {
        const char* name;
        const char* input;
        std::string expected;
    } cases[] = {
        {"suffix", "Office-iPad.local", "Office-iPad"},
        {"every .local", "a.localb.local", "ab"},
        {"70 characters", seventy.c_str(), std::string(64, 'x')},
        {"64 characters of two bytes each", seventyAccents.c_str(), sixtyFourAccents},
        {"null", nullptr, "Unknown Host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TBCleanHostName(c.input), c.expected);
    }
    // The machine's own name must come back already cleaned, with no ".local" left in it.
    auto host = TBHostName();
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->find(".local"), std::string::npos);
}

// An IPv6 address is printed without inner brackets, so fe80::1 port 80 reads "[fe80::1:80]". A
// local socket prints its path bare. A family it does not know prints its number. An IPv4 address
// cut to 8 bytes gives no string.
TEST(SocketFunctions, StringFromSockaddr) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    strcpy(local.sun_path, "/run/peer.sock");
    sockaddr other{};
    other.sa_family = AF_X25;
    TBSockaddr v4 = *TBSockaddr::fromNumericHost(AF_INET, "192.168.1.5", 44555);
    TBSockaddr v6 = *TBSockaddr::fromNumericHost(AF_INET6, "fe80::1", 80);
    struct Case {
        const char* name;
        const sockaddr* address;
        socklen_t length;
        std::optional<std::string> expected;
    } cases[] = {
        {"IPv4", v4.address(), v4.length, "[192.168.1.5:44555]"},
        {"IPv6", v6.address(), v6.length, "[fe80::1:80]"},
        {"local", reinterpret_cast<sockaddr*>(&local), sizeof local, "/run/peer.sock"},
        {"other family", &other, sizeof other, "[Unknown sa_family:" + std::to_string(AF_X25) + "]"},
        {"IPv4 cut short", v4.address(), 8, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop so each case counts only the lines its own call wrote.
        Lines lines;
        EXPECT_EQ(TBStringFromSockaddr(c.address, c.length), c.expected);
        if (!c.expected) {
            // rfind with position 0 is a starts-with test. The text after the colon comes from
            // getnameinfo and is not fixed.
            ASSERT_EQ(lines.all().size(), 1u);
            EXPECT_EQ(lines.all()[0].rfind("**** TBStringFromSockaddr Failed to getnameinfo: ", 0), 0u);
        }
    }
    // Known types print their names. Any other value prints as "socktype(N)"; for example, 5 gives
    // "socktype(5)".
    EXPECT_EQ(TBSocketTypeName(SOCK_STREAM), "STREAM");
    EXPECT_EQ(TBSocketTypeName(SOCK_DGRAM), "DGRAM");
    EXPECT_EQ(TBSocketTypeName(5), "socktype(5)");
}

// Socket names come from a counter shared by the whole process. The test therefore reads the first
// number, because earlier tests have already created sockets, and checks only that the next socket
// gets the next number.
TEST(SocketFunctions, NamesAndDescriptions) {
    auto first = TBSocket::streamSocketIPv4();
    auto second = TBSocket::dgramSocketIPv4();
    // Parses the digits after the "socket_" prefix.
    int n = std::stoi(first->name().substr(strlen("socket_")));
    EXPECT_EQ(first->name(), "socket_" + std::to_string(n));
    EXPECT_EQ(second->name(), "socket_" + std::to_string(n + 1));

    StreamPair pair;
    pair.listener = listener(AF_INET);
    // The client binds first so that both of its addresses show.
    pair.client = boundSocket(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(pair.client->connectToSockaddr(loopbackOf(AF_INET, pair.listener->localPort()), 5.0, nullptr));
    pair.server = pair.listener->acceptWithTimeout(5.0, nullptr);
    ASSERT_NE(pair.server, nullptr);
    // A custom name shows in description() in parentheses after the remote address.
    pair.client->setName("net-stream");
    // Both addresses come from real ports, since the client was bound and the listener's port was
    // chosen by the system.
    std::string local = "[127.0.0.1:" + std::to_string(pair.client->localPort()) + "]";
    std::string remote = "[127.0.0.1:" + std::to_string(pair.listener->localPort()) + "]";
    EXPECT_EQ(pair.client->shortDescription(), "(STREAM " + local + "<--->" + remote + ")");
    // 32 bytes is enough for any %p text of a 64-bit pointer; the result must match how
    // description() prints the object's address.
    char address[32];
    snprintf(address, sizeof address, "%p", static_cast<void*>(pair.client.get()));
    EXPECT_EQ(pair.client->description(), "<TBSocket:" + std::string(address) + " local: " + local + " connected to:" +
                                              remote + " (net-stream) STREAM:" +
                                              std::to_string(pair.client->descriptor()) + ">");
    // A datagram socket that is neither bound nor connected describes itself as "(DGRAM-)".
    EXPECT_EQ(second->shortDescription(), "(DGRAM-)");
    // An accepted socket knows its peer.
    EXPECT_EQ(portOf(pair.server->remoteAddress()), pair.client->localPort());
}

// For ECONNRESET the same shared object comes back each time, while code 500 gives distinct
// objects, so sharing does not hold for every code. ETIMEDOUT is given the socket's own time-out
// code but keeps the system's text.
TEST(SocketErrors, SystemErrorsAreSharedAndTimeOutKeepsItsCode) {
    TBError reset = TBSocket::errorWithSystemCode(ECONNRESET);
    EXPECT_TRUE(reset.isSameObject(TBSocket::errorWithSystemCode(ECONNRESET)));
    EXPECT_EQ(reset.domain(), "TBSocket");
    EXPECT_EQ(reset.code(), ECONNRESET);
    EXPECT_EQ(reset.text(), strerror(ECONNRESET));
    TBError timedOut = TBSocket::errorWithSystemCode(ETIMEDOUT);
    EXPECT_EQ(timedOut.code(), kTBSocketTimedOutErrorCode);
    EXPECT_EQ(timedOut.text(), strerror(ETIMEDOUT));
    EXPECT_EQ(TBSocket::shutdownError().code(), 58);
    EXPECT_EQ(TBSocket::shutdownError().text(), strerror(ESHUTDOWN));
    EXPECT_FALSE(TBSocket::errorWithSystemCode(500).isSameObject(TBSocket::errorWithSystemCode(500)));
    // A default TBError has no object behind it; it describes itself as "(null)" and tests as
    // false elsewhere.
    EXPECT_EQ(TBError().description(), "(null)");
    EXPECT_EQ(TBSocket::errorWithCode(61, "stream is down").description(),
              "Error Domain=TBSocket Code=61 \"stream is down\"");
}

// --- Connecting -------------------------------------------------------------------------------

class SocketConnect : public ::testing::TestWithParam<int> {};

// Each outcome (time-out, refusal, success) is tried from a blocking and from a non-blocking
// start. Whatever connect does to the flags while it waits, they must be back as they were when it
// returns.
TEST_P(SocketConnect, OutcomesRestoreTheStatusFlags) {
    int family = GetParam();
    // A listener whose queue holds one connection and already has it: further handshakes get no
    // answer, so a connect can only run out of time, without leaving loopback.
    auto full = listener(family, 0);
    // The filler's connection is never accepted, so it stays in the backlog-0 queue. It must
    // complete before the time-out case runs, or that case could take the only slot.
    auto filler = TBSocket::streamSocketWithDomain(family);
    ASSERT_TRUE(filler->connectToSockaddr(loopbackOf(family, full->localPort()), 5.0, nullptr));
    // Bound but not listening, so the system answers a handshake with a reset and connect sees
    // ECONNREFUSED at once.
    auto refusing = boundSocket(family, SOCK_STREAM);  // bound, not listening
    auto open = listener(family);

    // For the success case, code 0 and an empty line mean no error and no log output are expected.
    struct Case {
        const char* name;
        uint16_t port;
        double timeout;
        bool connected;
        int64_t code;
        std::string line;
    } cases[] = {
        {"nobody answers", full->localPort(), 2.0, false, TBSocketTimeoutErrorCode, "Connection to server timeout"},
        {"refused", refusing->localPort(), 2.0, false, ECONNREFUSED, "connect() Connection Refused"},
        {"accepted", open->localPort(), 2.0, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // F_SETFL ignores the access-mode bits, so O_RDWR alone clears O_NONBLOCK, giving a truly
        // blocking start.
        for (int flags : {O_RDWR, O_RDWR | O_NONBLOCK}) {
            auto socket = TBSocket::streamSocketWithDomain(family);
            ASSERT_EQ(fcntl(socket->descriptor(), F_SETFL, flags), 0);
            int before = socket->fcntlFlags();
            // Created after the socket so only the connect's own log lines are captured.
            Lines lines;
            TBError error;
            auto start = steady_clock::now();
            bool connected = socket->connectToSockaddr(loopbackOf(family, c.port), c.timeout, &error);
            double elapsed = secondsSince(start);
            EXPECT_EQ(connected, c.connected);
            EXPECT_EQ(socket->fcntlFlags(), before);
            EXPECT_EQ(socket->isConnected(), c.connected);
            // A successful connect must leave the error empty and log nothing.
            if (c.connected) {
                EXPECT_FALSE(error);
                EXPECT_TRUE(lines.all().empty());
                continue;
            }
            EXPECT_EQ(error.code(), c.code);
            // Exactly one line per failed attempt, with the wording fixed per outcome.
            EXPECT_EQ(lines.all(), (std::vector<std::string>{errorLine("connectToSockaddr", c.line)}));
            // Only the time-out case is timed. The lower bound allows 10 ms slack. The upper bound
            // lets a 2 s time-out take up to 22 s on a slow machine.
            if (c.code == TBSocketTimeoutErrorCode) {
                EXPECT_EQ(error.text(), "timeout");
                // Gives up at the time-out, not before and not much later.
                EXPECT_GE(elapsed, c.timeout - 0.01);
                EXPECT_LT(elapsed, c.timeout + 20.0);
            }
        }
    }
}

// A second connect on an already connected stream must fail at once with its own code and text,
// well inside the 5 s it was given, instead of waiting or reconnecting.
TEST_P(SocketConnect, SecondConnectAndSameHostConnect) {
    int family = GetParam();
    auto pair = streamPair(family);
    Lines lines;
    TBError error;
    auto start = steady_clock::now();
    EXPECT_FALSE(pair.client->connectToSockaddr(loopbackOf(family, pair.listener->localPort()), 5.0, &error));
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(error.code(), kTBSocketAlreadyConnectedErrorCode);
    EXPECT_EQ(error.text(), "already connected");
    EXPECT_EQ(lines.all(), (std::vector<std::string>{errorLine("connectToSockaddr", "socket already connected")}));

    // The datagram socket goes to the stream peer's host at the port it names.
    auto peerDgram = boundSocket(family, SOCK_DGRAM);
    auto dgram = TBSocket::dgramSocketWithDomain(family);
    // Takes the host from the stream client and the port from the argument. With loopback on both
    // sides, the remote address becomes loopback at peerDgram's port.
    ASSERT_TRUE(dgram->connectToSameHostOfSocket(pair.client, peerDgram->localPort(), 5.0, &error));
    EXPECT_EQ(portOf(dgram->remoteAddress()), peerDgram->localPort());
    // The IPv6 form again has no inner brackets: "[::1:port]".
    EXPECT_EQ(TBStringFromSockaddr(dgram->remoteAddress().address(), dgram->remoteAddress().length),
              (family == AF_INET ? "[127.0.0.1:" : "[::1:") + std::to_string(peerDgram->localPort()) + "]");
}

// A stream whose own end is the port it calls meets itself when nobody holds that port (an
// unbound socket may be given it as its own end when the port lies in the ephemeral range): it is
// refused, as nobody answered, and the port is free again for the one meant to listen there.
TEST_P(SocketConnect, AStreamThatMeetsItselfIsRefusedAndLeavesThePortFree) {
    // The socket holds its port, then calls that same port on loopback. The test expects the first
    // attempt to be logged as meeting itself, a later attempt to be refused, and the whole call to
    // fail with ECONNREFUSED.
    int family = GetParam();
    auto socket = boundSocket(family, SOCK_STREAM);
    const uint16_t port = socket->localPort();
    // A port of 0 would mean the bind failed and the rest would test nothing.
    ASSERT_NE(port, 0);
    Lines lines;
    TBError error;
    EXPECT_FALSE(socket->connectToSockaddr(loopbackOf(family, port), 5.0, &error));
    EXPECT_EQ(error.code(), ECONNREFUSED);
    EXPECT_FALSE(socket->isConnected());
    // Let go, it tries again from a port of the system's choosing, where nobody answers.
    const std::vector<std::string> said = lines.all();
    // At least two lines. Only the first and last are fixed, so anything logged between the
    // self-meeting and the refusal is allowed.
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(said.front(), errorLine("connectToSockaddr", "connect() met itself: its own end is the end it called"));
    EXPECT_EQ(said.back(), errorLine("connectToSockaddr", "connect() Connection Refused"));
    socket->close();
    // A fresh socket without the address-reuse option. Binding and listening on the old port
    // succeed only if nothing still holds it.
    auto taker = TBSocket::streamSocketWithDomain(family);
    TBSockaddr at = loopbackOf(family, port);
    EXPECT_TRUE(taker->bindToSockaddr(at.address(), at.length, nullptr));
    EXPECT_TRUE(taker->listenWithQueueCapacity(1, nullptr));
}

// The name generator turns the two address families into the readable suffixes IPv4 and IPv6 in
// test names.
INSTANTIATE_TEST_SUITE_P(Loopback, SocketConnect, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return info.param == AF_INET ? "IPv4" : "IPv6"; });

// --- The socket's own error codes ---------------------------------------------------------------

TEST(SocketErrors, OwnCodesOfRefusedCalls) {
    // Each call returns the success flag of the refused operation and fills the error passed in.
    struct Case {
        const char* name;
        std::function<bool(TBError*)> call;
        int64_t code;
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"connect on a socket that is neither stream nor datagram",
         [](TBError* error) {
             // A local sequenced-packet socket: the socket-type check comes first, so the IPv4
             // target address, unusable by this family anyway, is never reached.
             auto socket = TBSocket::socketWithDomain(AF_UNIX, SOCK_SEQPACKET);
             return socket->connectToSockaddr(loopbackOf(AF_INET, 9), 1.0, error);
         },
         kTBSocketInvalidArgumentErrorCode, "invalid socket type",
         errorLine("connectToSockaddr", "Needs to specify either SOCK_DGRAM or SOCK_STREAM for socketType")},
        {"framed send of nothing",
         [](TBError* error) { return TBSocket::streamSocketIPv4()->sendMessage(nullptr, error); },
         kTBSocketInvalidArgumentErrorCode, "message is nil", errorLine("wrapMessage_", "message is nil")},
        {"connect after close",
         [](TBError* error) {
             auto socket = TBSocket::streamSocketIPv4();
             socket->close();
             // close() leaves the descriptor at -1, which the following connect reports as an
             // invalid descriptor.
             EXPECT_EQ(socket->descriptor(), -1);
             return socket->connectToSockaddr(loopbackOf(AF_INET, 9), 1.0, error);
         },
         kTBSocketInvalidDescriptorErrorCode, "invalid descriptor",
         errorLine("connectToSockaddr", "invalid descriptor")},
        {"framed send of a message already sent",
         [](TBError* error) {
             auto message = TBWriteData::writeDataWithBytes("\x01", 1);
             // Marking the message consumed makes it look as if it has already been sent, so the
             // framed send refuses to wrap it a second time.
             message->markAsConsumed();
             return TBSocket::streamSocketIPv4()->sendMessage(message, 2, 1, error);
         },
         kTBSocketInvalidDescriptorErrorCode, "message has an envelope already",
         errorLine("wrapMessage_", "message has an envelope already")},
    };
    // Each case checks the error's domain, code and text, and that its line appears among whatever
    // else was logged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lines lines;
        TBError error;
        EXPECT_FALSE(c.call(&error));
        EXPECT_EQ(error.domain(), "TBSocket");
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.text(), c.text);
        // has() rather than an exact list, because these calls may log more than the one line
        // checked.
        EXPECT_TRUE(lines.has(c.line)) << c.line;
    }
}

// Each wait gets 0.2 s with nothing to receive or accept. Each must end with the time-out code,
// after at least 0.19 s, and log nothing.
TEST(SocketErrors, WaitsRunOutOfTime) {
    auto pair = streamPair(AF_INET);
    auto idle = listener(AF_INET);
    struct Case {
        const char* name;
        std::function<bool(TBError*)> call;
    } cases[] = {
        {"message", [&](TBError* e) { return pair.client->recvMessageWithError(e, 0.2) != nullptr; }},
        {"accept", [&](TBError* e) { return idle->acceptWithTimeout(0.2, e) != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lines lines;
        TBError error;
        auto start = steady_clock::now();
        EXPECT_FALSE(c.call(&error));
        EXPECT_GE(secondsSince(start), 0.19);
        EXPECT_EQ(error.code(), TBSocketTimeoutErrorCode);
        EXPECT_EQ(error.text(), "timeout");
        EXPECT_TRUE(lines.all().empty());
    }
    // Preset to a non-empty error so the test can see that waiting on a closed socket clears it
    // instead of leaving the old value or setting a new one.
    TBError error = TBSocket::errorWithCode(1, "stale");
    Lines lines;
    auto closed = TBSocket::streamSocketIPv4();
    closed->close();
    EXPECT_FALSE(closed->selectReadWithTimeout(0.2, &error));
    EXPECT_FALSE(error);  // no error object
}

// --- Streams ------------------------------------------------------------------------------------

TEST(SocketStream, MessagesFromHandWrittenBytes) {
    // A stream header is 4 bytes: channel, type, then the payload length as 16 bits with the low
    // byte first. So 05 02 03 00 means channel 5, type 2, 3 payload bytes. The three messages
    // arrive in one write and must be split apart.
    auto pair = streamPair(AF_INET);
    // Channel 5 type 2 with 3 bytes; an empty message of channel 7; channel 13 type 255 with 1 byte.
    rawSend(pair.server->descriptor(), {0x05, 0x02, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x07, 0x01, 0x00, 0x00, 0x0D,
                                        0xFF, 0x01, 0x00, 0xEE});
    struct Expected {
        uint8_t channel, type;
        Bytes payload;
    } expected[] = {{5, 2, {0xAA, 0xBB, 0xCC}}, {7, 1, {}}, {13, 255, {0xEE}}};
    for (const auto& e : expected) {
        TBError error;
        auto message = pair.client->recvMessageWithError(&error, 5.0);
        ASSERT_NE(message, nullptr) << error.description();
        EXPECT_EQ(message->messageInfo().channel, e.channel);
        EXPECT_EQ(message->messageInfo().type, e.type);
        // The test expects payloadHeaderLength to equal the payload's length for each message.
        EXPECT_EQ(message->messageInfo().payloadHeaderLength, e.payload.size());
        // Stream frames carry no sequence number, so every message reads 0.
        EXPECT_EQ(message->packetInfo().sequenceNumber, 0u);
        EXPECT_EQ(payloadOf(message), e.payload);
    }
    // 16 = (4+3) + (4+0) + (4+1): the count includes the headers.
    EXPECT_EQ(pair.client->totalBytesReceived(), 16u);
}

TEST(SocketStream, PeerClosingMidMessageIsStreamDown) {
    const Bytes cases[] = {
        {},
        {0x05, 0x02},                          // 2 of the 4 header bytes
        {0x05, 0x02, 0x0A, 0x00, 1, 2, 3},     // 3 of 10 payload bytes
    };
    // Each case needs a fresh pair, because the connection is over once the server closes.
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        auto pair = streamPair(AF_INET);
        if (!bytes.empty()) rawSend(pair.server->descriptor(), bytes);
        // Closing after the partial bytes makes the client read them and then hit end of stream
        // inside a header, inside a payload, or before any byte.
        pair.server->close();
        TBError error;
        EXPECT_EQ(pair.client->recvMessageWithError(&error, 5.0), nullptr);
        EXPECT_EQ(error.code(), kTBSocketStreamDownErrorCode);
        EXPECT_EQ(error.text(), "stream is down");
    }
}

// The length field is 16 bits, so 65535 payload bytes is the largest frame.
TEST(SocketStream, PayloadLimit) {
    auto pair = streamPair(AF_INET6);
    // The reader runs concurrently because 65539 bytes exceed what the socket buffers hold, so the
    // blocking send would otherwise stall.
    std::future<Bytes> received = std::async(std::launch::async, [&] { return rawRecv(pair.server->descriptor(), 4 + 65535); });
    auto largest = TBWriteData::writeDataWithLength(65535);
    memset(largest->bytes(), 0x3C, 65535);
    TBError error;
    bool sent = pair.client->sendMessage(largest, 6, 1, &error);
    // Closing on failure gives the reader end of stream, so received.get() returns instead of
    // waiting forever.
    if (!sent) pair.client->close();  // so that the reader ends
    ASSERT_TRUE(sent) << error.description();
    Bytes wire = received.get();
    ASSERT_EQ(wire.size(), 4u + 65535);
    // Header 06 01 FF FF is channel 6, type 1, length 65535, followed by the first payload byte
    // 0x3C.
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 5), (Bytes{0x06, 0x01, 0xFF, 0xFF, 0x3C}));
    EXPECT_TRUE(largest->isConsumed());
    // The expected value is 65539 cast to 16 bits, which is 3.
    EXPECT_EQ(largest->packetInfo().sentLength, static_cast<uint16_t>(65539));

    Lines lines;
    // One byte over the limit. The send must return false, clear the preset error, leave no header
    // attached, log one line, and put nothing on the wire.
    auto tooLong = TBWriteData::writeDataWithLength(65536);
    error = TBSocket::errorWithCode(1, "stale");
    EXPECT_FALSE(pair.client->sendMessage(tooLong, 6, 1, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(tooLong->headerLength(), 0u);
    EXPECT_EQ(lines.all(), (std::vector<std::string>{errorLine("wrapMessage_", "stream of length 65536 beyond max length 65535")}));
    // Zero bytes waiting at the server confirms that the refused message sent no header either.
    EXPECT_EQ(pair.server->ioctlRecvLengthAvailableWithError(nullptr), 0);
}

TEST(SocketStream, SendThatCannotGoOutAtOnceIsFinished) {
    // 4096-byte buffers on both ends, applied before the connection exists, keep each kernel write
    // small.
    auto pair = streamPair(AF_INET, [](TBSocket& socket) {
        socket.setSocketSendBufferSize(4096);
        socket.setSocketReceiveBufferSize(4096);
    });
    // Without blocking, the kernel takes only a few kilobytes per call: the rest has to wait for
    // the reader.
    ASSERT_TRUE(pair.client->fcntlSetNonBlockFlagWithError(nullptr));
    auto message = TBWriteData::writeDataWithLength(65535);
    // The index times 7, truncated to a byte, so misplaced chunks show. For example, byte 37 holds
    // 259 mod 256 = 3.
    for (int i = 0; i < 65535; i++) message->bytes()[i] = static_cast<uint8_t>(i * 7);
    // The expected wire is built by hand: channel 4, type 3, length FF FF, then every payload
    // byte.
    Bytes expected = {0x04, 0x03, 0xFF, 0xFF};
    expected.insert(expected.end(), message->bytes(), message->bytes() + 65535);

    std::future<Bytes> received =
        std::async(std::launch::async, [&] { return rawRecv(pair.server->descriptor(), expected.size()); });
    TBError error;
    bool sent = pair.client->sendMessage(message, 4, 3, &error);
    if (!sent) pair.client->close();  // so that the reader ends
    EXPECT_TRUE(sent) << error.description();
    EXPECT_EQ(received.get(), expected);
    // More than one packet counted shows the send went out in several writes and the code resumed
    // after each partial one.
    EXPECT_GT(pair.client->numberOfPacketsSent(), 1u);  // it did go out in parts
    // The byte counter includes the 4 header bytes: 65539 in all.
    EXPECT_EQ(pair.client->totalBytesSent(), expected.size());
}

TEST(SocketStream, SendCutByTheConnectionGoingIsReported) {
    auto pair = streamPair(AF_INET, [](TBSocket& socket) {
        socket.setSocketSendBufferSize(4096);
        socket.setSocketReceiveBufferSize(4096);
    });
    // 4 << 20 is 4194304 bytes, far more than the 4096-byte buffers hold, so the sender is still
    // inside its send when the reset comes.
    auto big = TBWriteData::writeDataWithLength(4 << 20);
    memset(big->bytes(), 0, 4 << 20);
    Lines lines;
    TBError error;
    // The send runs on another thread because it blocks until the connection goes.
    std::future<bool> sent = std::async(std::launch::async, [&] { return pair.client->sendWriteData(big, &error); });
    // Once bytes have arrived the sender is inside its send; the peer then resets the connection.
    pollfd entry{pair.server->descriptor(), POLLIN, 0};
    // Waits up to 10 s for the first bytes. On failure the client is closed so the blocked send
    // ends, because the async future's destructor would otherwise wait for it.
    if (poll(&entry, 1, 10000) != 1) {
        pair.client->close();
        FAIL() << "nothing arrived";
    }
    // Linger on with a zero timeout makes close send a reset instead of an orderly end.
    linger hard{1, 0};
    ASSERT_EQ(setsockopt(pair.server->descriptor(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    pair.server->close();
    // Up to 20 s for the send to notice the reset; the client is closed on the way out for the
    // same reason as above.
    if (sent.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        pair.client->close();
        FAIL() << "the send did not end with the connection";
    }
    EXPECT_FALSE(sent.get());
    EXPECT_EQ(error.code(), kTBSocketAlreadyConnectedErrorCode);
    EXPECT_EQ(error.text(), "sendSize != sentLength");
    EXPECT_TRUE(lines.has(errorLine("sendWriteData", "sendSize != sentLength")));
    EXPECT_TRUE(big->isConsumed());
    EXPECT_GT(pair.client->totalBytesSent(), 0u);
    // The 16-bit sentLength must equal the byte counter truncated to 16 bits, since only part of
    // the data went out.
    EXPECT_EQ(big->packetInfo().sentLength, static_cast<uint16_t>(pair.client->totalBytesSent()));

    // Nothing went out at all: the system's error.
    auto after = TBWriteData::writeDataWithBytes("\x01", 1);
    // Now the send fails at the first write, so the system's own error is reported: EPIPE or
    // ECONNRESET, depending on when the reset was seen.
    EXPECT_FALSE(pair.client->sendWriteData(after, &error));
    EXPECT_TRUE(error.code() == EPIPE || error.code() == ECONNRESET) << error.description();
}

// --- Datagrams ----------------------------------------------------------------------------------

TEST(SocketDgram, ReceivedDatagramSizes) {
    // A datagram header is 8 bytes: sequence number (4 bytes, only the first non-zero here),
    // channel, type, and a 16-bit payload length with the low byte first. So nine is sequence 7,
    // channel 2, type 1, length 1, payload AB.
    Bytes nine{0x07, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x00, 0xAB};
    // 8 header bytes plus 4088 payload bytes give 4096, the largest datagram accepted.
    Bytes whole{0x08, 0x00, 0x00, 0x00, 0x06, 0x03, 0xF8, 0x0F};  // 4088 = 0x0FF8 payload bytes
    whole.resize(4096, 0x42);
    // One byte more than whole: 4097 bytes, which must be refused.
    Bytes tooLong = whole;
    tooLong.push_back(0x42);
    struct Case {
        const char* name;
        Bytes datagram;
        int64_t code;  // 0: a message
        uint16_t payloadLength;
    } cases[] = {
        {"8 bytes", {0x07, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00}, kTBSocketInvalidPacketSizeErrorCode, 0},
        {"empty", {}, kTBSocketInvalidPacketSizeErrorCode, 0},
        {"9 bytes", nine, 0, 1},
        {"4096 bytes", whole, 0, 4088},
        {"4097 bytes", tooLong, kTBSocketInvalidPacketSizeErrorCode, 0},
    };
    // The cases run in order on one pair per family, so a refused datagram must be consumed and
    // not left behind to be read by the next case.
    for (int family : {AF_INET, AF_INET6}) {
        auto pair = dgramPair(family);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Sent raw, so the receiver's own checks are what is tested. The full length must
            // leave in one datagram.
            ASSERT_EQ(::send(pair.b->descriptor(), c.datagram.data(), c.datagram.size(), 0),
                      static_cast<ssize_t>(c.datagram.size()));
            Lines lines;
            TBError error;
            auto message = pair.a->recvMessageWithError(&error, 5.0);
            // An 8-byte header with nothing after it is refused like an empty datagram or a
            // 4097-byte one. So a datagram needs 9 to 4096 bytes, and each refusal logs exactly
            // one line.
            if (c.code) {
                EXPECT_EQ(message, nullptr);
                EXPECT_EQ(error.code(), c.code);
                EXPECT_EQ(error.text(), "invalid packet size");
                EXPECT_EQ(lines.all(), (std::vector<std::string>{errorLine("dgramRecvMessageWithError_", "invalid packet size")}));
                continue;
            }
            ASSERT_NE(message, nullptr) << error.description();
            // The sequence number comes from the first byte here, since the other three are zero.
            EXPECT_EQ(message->packetInfo().sequenceNumber, c.datagram[0]);
            // recvLen counts the whole datagram, header included, while length() counts only the
            // payload.
            EXPECT_EQ(message->recvLen(), c.datagram.size());
            EXPECT_EQ(message->messageInfo().channel, c.datagram[4]);
            EXPECT_EQ(message->messageInfo().type, c.datagram[5]);
            EXPECT_EQ(message->length(), c.payloadLength);
            EXPECT_EQ(payloadOf(message), Bytes(c.datagram.begin() + 8, c.datagram.end()));
            // A datagram holding one message has no next one.
            EXPECT_EQ(message->nextMessage(), nullptr);
        }
    }
}

TEST(SocketDgram, DatagramOfSeveralMessages) {
    auto pair = dgramPair(AF_INET);
    // Datagram header with sequence 42, channel 5, type 2, one byte 11. Then a 4-byte stream-style
    // header 09 01 02 00 (channel 9, type 1, two bytes) with payload 22 33: 15 bytes in all.
    Bytes datagram{0x2A, 0x00, 0x00, 0x00, 0x05, 0x02, 0x01, 0x00, 0x11, 0x09, 0x01, 0x02, 0x00, 0x22, 0x33};
    ASSERT_EQ(::send(pair.b->descriptor(), datagram.data(), datagram.size(), 0), 15);
    auto first = pair.a->recvMessageWithError(nullptr, 5.0);
    ASSERT_NE(first, nullptr);
    auto second = first->nextMessage();
    // Dropping the first message checks that the second alone keeps the shared receive buffer
    // alive.
    first.reset();  // the second keeps the datagram alive
    ASSERT_NE(second, nullptr);
    // A later message in the datagram carries the datagram's sequence number, 42.
    EXPECT_EQ(second->packetInfo().sequenceNumber, 42u);
    EXPECT_EQ(second->messageInfo().channel, 9);
    EXPECT_EQ(payloadOf(second), (Bytes{0x22, 0x33}));
}

TEST(SocketDgram, FramedDatagramLimits) {
    auto pair = dgramPair(AF_INET);
    // The largest framed payload, which with its 8-byte header fills a 4096-byte datagram.
    auto largest = TBWriteData::writeDataWithLength(kTBSocketMaxDatagramPayloadLength);
    memset(largest->bytes(), 0x61, kTBSocketMaxDatagramPayloadLength);
    auto next = TBWriteData::writeDataWithBytes("\x7F", 1);
    TBError error;
    ASSERT_TRUE(pair.a->sendMessage(largest, 6, 2, &error)) << error.description();
    // Without channel and type, the wire shows both as 0.
    ASSERT_TRUE(pair.a->sendMessage(next, &error));
    // 5000 bytes is larger than any datagram sent here, so a too-long datagram would show in the
    // returned size instead of being cut.
    Bytes wire(5000);
    ASSERT_EQ(::recv(pair.b->descriptor(), wire.data(), wire.size(), 0), 4096);
    // Sequence numbers start at 1, and the length F8 0F is 4088.
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 9), (Bytes{0x01, 0x00, 0x00, 0x00, 0x06, 0x02, 0xF8, 0x0F, 0x61}));
    ASSERT_EQ(::recv(pair.b->descriptor(), wire.data(), wire.size(), 0), 9);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 9), (Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x7F}));
    // Two datagrams sent, so the counter stands at 2.
    EXPECT_EQ(pair.a->packetSequenceNumber(), 2u);

    // One more byte would make the datagram longer than a receiver reads.
    Lines lines;
    // 4089 payload bytes would make a 4097-byte datagram. The send returns false, clears the
    // error, logs one line, and does not use up a sequence number.
    auto tooLong = TBWriteData::writeDataWithLength(kTBSocketMaxDatagramPayloadLength + 1);
    EXPECT_FALSE(pair.a->sendMessage(tooLong, 6, 2, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(lines.all(), (std::vector<std::string>{errorLine("wrapMessage_", "dgram of length 4089 beyond max length 4088")}));
    EXPECT_EQ(pair.a->packetSequenceNumber(), 2u);

    // A packet of framed messages takes the socket's next number.
    auto packet = TBWriteData::writeDataWithBytes("\x03\x04\x00\x00", 4);
    ASSERT_TRUE(pair.a->sendPacket(packet, &error));
    ASSERT_EQ(::recv(pair.b->descriptor(), wire.data(), wire.size(), 0), 8);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), (Bytes{0x03, 0x00, 0x00, 0x00, 0x03, 0x04, 0x00, 0x00}));
}

// Datagrams handed over many at a time leave as sending each in turn would send them, and a
// datagram the system refuses stops the run there, reported with its own error.
TEST(SocketDgram, DatagramsSentTogether) {
    constexpr size_t kRefused = 70000;  // longer than any UDP datagram
    struct Case {
        const char* name;
        std::vector<size_t> lengths;
        bool closed;
        uint64_t answer;  // datagrams that went out
        int code;         // error of the next one
    } cases[] = {
        {"more than one system call takes", std::vector<size_t>(100, 0), false, 100, 0},
        {"a refused datagram stops the run", {20, 30, kRefused, 40}, false, 2, EMSGSIZE},
        {"refused first", {kRefused, 40}, false, 0, EMSGSIZE},
        {"closed socket", {20, 30}, true, 0, EBADF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = dgramPair(AF_INET);
        std::vector<std::shared_ptr<TBWriteData>> datagrams;
        for (size_t i = 0; i < c.lengths.size(); i++) {
            // A length of 0 in a case means a generated length, 9 + (i*37) % 600. For example, i =
            // 17 gives 9 + 29 = 38 bytes, so the 100 datagrams vary in size.
            size_t length = c.lengths[i] ? c.lengths[i] : 9 + (i * 37) % 600;
            auto data = TBWriteData::writeDataWithLength(length);
            // Bytes depend on both the datagram's index and the position, so a datagram received
            // out of order or mixed up does not match.
            for (size_t b = 0; b < length; b++) data->bytes()[b] = static_cast<uint8_t>(i + b);
            datagrams.push_back(data);
        }
        // Closing before the call makes the first datagram fail with EBADF, so none go out.
        if (c.closed) pair.a->close();
        TBError error;
        // Returns how many datagrams went out; the error belongs to the first one that did not.
        uint64_t sent = pair.a->sendDatagrams(datagrams.data(), datagrams.size(), &error);
        EXPECT_EQ(sent, c.answer);
        // When all went out, the error stays empty and its code reads 0.
        EXPECT_EQ(error.code(), c.code) << error.description();
        uint64_t bytes = 0;
        // The datagrams must arrive in the order given. A buffer of kRefused bytes is larger than
        // any datagram that can arrive, so none is cut.
        for (uint64_t i = 0; i < sent; i++) {
            SCOPED_TRACE(i);
            Bytes wire(kRefused);
            ssize_t n = ::recv(pair.b->descriptor(), wire.data(), wire.size(), 0);
            ASSERT_EQ(n, static_cast<ssize_t>(datagrams[i]->length()));
            EXPECT_EQ(Bytes(wire.begin(), wire.begin() + n), Bytes(datagrams[i]->bytes(), datagrams[i]->bytes() + n));
            EXPECT_TRUE(datagrams[i]->isConsumed());
            EXPECT_EQ(datagrams[i]->packetInfo().sentLength, n);
            bytes += static_cast<uint64_t>(n);
        }
        // Both counters cover only the datagrams that went out.
        EXPECT_EQ(pair.a->numberOfPacketsSent(), sent);
        EXPECT_EQ(pair.a->totalBytesSent(), bytes);
        if (sent < datagrams.size()) {
            // The failed one is spent; the ones after it were never tried and can be sent again.
            EXPECT_TRUE(datagrams[sent]->isConsumed());
            EXPECT_EQ(datagrams[sent]->packetInfo().sentLength, 0);
            for (size_t i = sent + 1; i < datagrams.size(); i++) EXPECT_FALSE(datagrams[i]->isConsumed());
        }
        // In both refusal cases exactly one datagram follows the refused one, so it is sent again
        // and a single recv checks it.
        if (!c.closed && sent + 1 < datagrams.size()) {
            EXPECT_EQ(pair.a->sendDatagrams(datagrams.data() + sent + 1, datagrams.size() - sent - 1, &error),
                      datagrams.size() - sent - 1);
            Bytes wire(kRefused);
            EXPECT_EQ(::recv(pair.b->descriptor(), wire.data(), wire.size(), 0),
                      static_cast<ssize_t>(datagrams.back()->length()));
        }
    }
}

TEST(SocketDgram, RefusedPortIsAPassingError) {
    // On a connected datagram socket, a datagram to a closed port comes back as ECONNREFUSED on a
    // later receive.
    auto pair = dgramPair(AF_INET);
    uint16_t port = pair.b->localPort();
    pair.b->close();
    // The send itself succeeds; the refusal only arrives afterwards.
    ASSERT_TRUE(pair.a->sendMessage(TBWriteData::writeDataWithBytes("\x01", 1), nullptr));
    TBError error;
    EXPECT_EQ(pair.a->recvMessageWithError(&error, 5.0), nullptr);
    EXPECT_EQ(error.code(), ECONNREFUSED);
    // The socket goes on: a new peer at the same port gets through.
    auto again = TBSocket::dgramSocketIPv4();
    TBSockaddr at = loopbackOf(AF_INET, port);
    // A new socket bound to the old port and connected back shows that the earlier error did not
    // stop the socket from working.
    ASSERT_TRUE(again->bindToSockaddr(at.address(), at.length, nullptr));
    ASSERT_TRUE(again->connectToSockaddr(loopbackOf(AF_INET, pair.a->localPort()), 1.0, nullptr));
    ASSERT_TRUE(again->sendMessage(TBWriteData::writeDataWithBytes("\x05", 1), 3, 1, nullptr));
    auto message = pair.a->recvMessageWithError(&error, 5.0);
    ASSERT_NE(message, nullptr) << error.description();
    EXPECT_EQ(payloadOf(message), Bytes{0x05});
}

// --- Close, options, counters -------------------------------------------------------------------

// True once the thread sleeps in the kernel (its state in /proc reads S), within a bound.
bool waitUntilSleeping(pid_t tid) {
    // The thread's state is the letter two characters after the last ')' in its stat line; the
    // last one is used because the thread name can itself contain parentheses. Polls for up to 10
    // s, yielding between reads.
    auto start = steady_clock::now();
    while (secondsSince(start) < 10.0) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t paren = text.rfind(')');
        if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

// Each case blocks one call on a socket in another thread, waits until that thread sleeps in the
// kernel, then closes the socket from this thread. The call must return false within 10 s, and the
// descriptor must be released.
TEST(SocketClose, WakesEveryCallBlockedOnTheSocket) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<TBSocket>(StreamPair&, DgramPair&)> socket;
        std::function<bool(TBSocket&)> call;
    } cases[] = {
        {"stream message", [](StreamPair& s, DgramPair&) { return s.client; },
         [](TBSocket& s) { return s.recvMessageWithError(nullptr) != nullptr; }},
        {"datagram message", [](StreamPair&, DgramPair& d) { return d.a; },
         [](TBSocket& s) { return s.recvMessageWithError(nullptr) != nullptr; }},
        {"wait", [](StreamPair& s, DgramPair&) { return s.client; },
         [](TBSocket& s) { return s.selectReadWithTimeout(600.0, nullptr); }},
        {"accept", [](StreamPair& s, DgramPair&) { return s.listener; },
         [](TBSocket& s) { return s.acceptWithError(nullptr) != nullptr; }},
        {"send waiting for room", [](StreamPair& s, DgramPair&) { return s.client; },
         [](TBSocket& s) {
             // 16 MiB with nobody reading fills both buffers, so the send blocks waiting for room.
             std::vector<uint8_t> lots(16 << 20);
             return s.send(lots.data(), lots.size(), nullptr) >= 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lines lines;
        auto stream = streamPair(AF_INET);
        auto dgram = dgramPair(AF_INET);
        auto socket = c.socket(stream, dgram);
        int fd = socket->descriptor();
        // The thread id and the promise live in shared pointers captured by value, so a detached
        // thread never touches this loop's stack.
        auto tid = std::make_shared<std::atomic<pid_t>>(0);
        auto done = std::make_shared<std::promise<bool>>();
        std::future<bool> result = done->get_future();
        // The socket's shared pointer is captured too, keeping the object alive until the call
        // returns, even though the close frees its descriptor.
        std::thread caller([tid, done, socket, call = c.call] {
            *tid = gettid();
            done->set_value(call(*socket));
        });
        while (*tid == 0) std::this_thread::yield();
        // Without this wait, the close could come before the call starts, and the test would check
        // an ordinary call on a closed socket instead of the wake-up.
        EXPECT_TRUE(waitUntilSleeping(*tid));
        socket->close();
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            caller.detach();  // still blocked: the fault under test; the process ends anyway
            FAIL() << "close did not wake the call";
        }
        // Joined only when the result is ready; the stuck case has already detached the thread.
        caller.join();
        EXPECT_FALSE(result.get());
        // Released once the woken call was over.
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        EXPECT_EQ(socket->descriptor(), -1);
        // Closing is the orderly way to end a listener: its woken accept is no error.
        for (const auto& line : lines.all())
            EXPECT_EQ(line.find("accept() :"), std::string::npos) << line;
    }
}

// Turning keep-alive off still sets the idle time, interval and count. An idle time of 1000000 is
// brought down to 32767, the largest Linux accepts. The interval is set to 1 and the count to 3.
TEST(SocketOptions, KeepAliveAndTrafficClass) {
    auto stream = TBSocket::streamSocketIPv4();
    TBError error;
    // Keep-alive off with an idle time Linux would refuse: kept within what it takes.
    ASSERT_TRUE(stream->setKeepAlive(false, 1000000, &error)) << error.description();
    // Returns -1 when getsockopt fails, since value is then left as it was.
    auto option = [](int fd, int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        getsockopt(fd, level, name, &value, &size);
        return value;
    };
    int fd = stream->descriptor();
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 32767);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
    // Turning keep-alive on sets the idle time as given: 30 stays 30.
    ASSERT_TRUE(stream->setKeepAlive(true, 30, &error));
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);

    {
        Lines lines;
        auto dgram = TBSocket::dgramSocketIPv4();
        // A datagram socket refuses the TCP options, so the call fails with a system code and one
        // log line.
        EXPECT_FALSE(dgram->setKeepAlive(true, 30, &error));
        EXPECT_NE(error.code(), 0);
        ASSERT_EQ(lines.all().size(), 1u);
        // Starts-with only: the system's error text after "err: " is not fixed.
        EXPECT_EQ(lines.all()[0].rfind(errorLine("setKeepAlive", "setsockopt IPPROTO_TCP, TCP_KEEPALIVE err: "), 0), 0u);
    }

    // Interactive video is DSCP AF41.
    EXPECT_TRUE(stream->setTrafficClass(700));
    EXPECT_EQ(option(fd, IPPROTO_IP, IP_TOS), 0x88);
    auto v6 = TBSocket::dgramSocketWithDomain(AF_INET6);
    EXPECT_TRUE(v6->setTrafficClass(700));
    EXPECT_EQ(option(v6->descriptor(), IPPROTO_IPV6, IPV6_TCLASS), 0x88);
    Lines lines;
    // A value without a mapping is refused and logged, and nothing is set.
    EXPECT_FALSE(stream->setTrafficClass(123));
    EXPECT_EQ(lines.all(), (std::vector<std::string>{errorLine("setTrafficClass", "setsockopt(SO_TRAFFIC_CLASS) failed, unknown traffic class")}));

    // Address reuse set through the wrapper must show as 1 at the socket level.
    ASSERT_TRUE(stream->setCanReuseAddress(1));
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    stream->close();
    // After close, option setters fail and the flag query returns -1.
    EXPECT_FALSE(stream->setSocketSendBufferSize(2072576));
    EXPECT_EQ(stream->fcntlFlags(), -1);
}

TEST(SocketCounters, BytesAndTimesOfEachDirection) {
    // The socket's timestamps read the second value, 700000000.0, and advance(2.5) moves them to
    // 700000002.5. The override is in force for the rest of the test.
    auto clock = std::make_shared<pf::ManualClock>(1000.0, 700000000.0);
    pf::ClockOverride use(clock);
    auto pair = streamPair(AF_INET);
    ASSERT_TRUE(pair.client->sendMessage(TBWriteData::writeDataWithBytes("abc", 3), 2, 1, nullptr));
    // 7 bytes = 4-byte stream header plus "abc", counted as one packet.
    EXPECT_EQ(pair.client->totalBytesSent(), 7u);
    EXPECT_EQ(pair.client->numberOfPacketsSent(), 1u);
    EXPECT_EQ(pair.client->lastSendTimestamp(), 700000000.0);
    clock->advance(2.5);
    ASSERT_NE(pair.server->recvMessageWithError(nullptr, 5.0), nullptr);
    EXPECT_EQ(pair.server->totalBytesReceived(), 7u);
    EXPECT_EQ(pair.server->lastRecvTimestamp(), 700000002.5);
    // Each direction is kept apart: the server sent nothing and the client received nothing.
    EXPECT_EQ(pair.server->lastSendTimestamp(), 0.0);
    EXPECT_EQ(pair.client->totalBytesReceived(), 0u);
}

TEST(SocketSimulation, DropsDelaysOrSends) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use(clock);
    // Drains anything already queued, so the runs below act only on this test's own tasks.
    pf::mainRunLoop().runUntilIdle();
    auto pair = dgramPair(AF_INET);
    // A zero time-out turns the wait into a poll: true means nothing has arrived.
    auto nothingWaiting = [&] { return !pair.b->selectReadWithTimeout(0, nullptr); };

    // By the cases below: the first field at 1 drops the message, the second at 1 delays it by the
    // third's seconds, and both at 0 send at once whatever the third holds.
    TBSocketSimulation lose{1.0f, 0.0f, 0.0};
    EXPECT_TRUE(pair.a->runSimulation(&lose, TBWriteData::writeDataWithBytes("\x01", 1), 2, 1, nullptr));
    EXPECT_TRUE(nothingWaiting());

    TBSocketSimulation delay{0.0f, 1.0f, 1.0};
    EXPECT_TRUE(pair.a->runSimulation(&delay, TBWriteData::writeDataWithBytes("\x02", 1), 2, 1, nullptr));
    // The first run lets the delayed send settle on the run loop. Only after the clock moves by
    // the 1.0 s delay does the second run send it.
    pf::mainRunLoop().runUntilIdle();
    clock->advance(1.0);
    pf::mainRunLoop().runUntilIdle();
    auto delayed = pair.b->recvMessageWithError(nullptr, 5.0);
    ASSERT_NE(delayed, nullptr);
    EXPECT_EQ(payloadOf(delayed), Bytes{0x02});

    TBSocketSimulation straight{0.0f, 0.0f, 1.0};
    EXPECT_TRUE(pair.a->runSimulation(&straight, TBWriteData::writeDataWithBytes("\x03", 1), 2, 1, nullptr));
    auto now = pair.b->recvMessageWithError(nullptr, 5.0);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(payloadOf(now), Bytes{0x03});
    // The dropped message took 1 and the delayed one 2, so this one is 3.
    EXPECT_EQ(now->packetInfo().sequenceNumber, 3u);  // the dropped one used its number
}

}  // namespace
