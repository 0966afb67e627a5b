// TBSocket: one socket descriptor of the link layer (TCP stream, UDP datagram, or a listener).
//
// Creates the descriptor, sets the options the link uses, binds, listens, accepts, connects with a
// time-out, waits for readability, sends and receives raw bytes while counting them, and frames
// single messages for the session bootstrap, which talks one message at a time before the run
// times take the socket over.
//
// Threads: the run time's receive thread receives while the transmitter's thread sends; counters
// and time stamps are atomic, name and addresses are guarded. close() may be called from any thread
// and wakes a thread blocked in a receive, a wait or an accept on this socket: that call then fails
// and the descriptor is released once the last such call has returned, so its number is never
// reused under a running call.
//
// Sends never raise SIGPIPE and a stream send always finishes: bytes the kernel did not take at
// once are sent as soon as it has room again, so a framed message is never cut on the wire.
//
// Errors have the domain "TBSocket". System errors carry the symbolic errno (EAGAIN, ECONNRESET,
// ...) as their code and strerror's text under "err", except ETIMEDOUT, which is reported as
// kTBSocketTimedOutErrorCode. The socket's own codes are below.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Connectivity/Socket/TBError.h"

class TBReadData;
class TBWriteData;

// 1001: "invalid socket type" (connect on a socket that is neither stream nor datagram),
//       "message is nil" (framed send of nothing).
inline constexpr int64_t kTBSocketInvalidArgumentErrorCode = 1001;
// 1002: "invalid descriptor" (connect without a descriptor), "message has an envelope already"
//       (framed send of a message that cannot be framed).
inline constexpr int64_t kTBSocketInvalidDescriptorErrorCode = 1002;
// 1003: "already connected" (second connect), "sendSize != sentLength" (a send that failed after
//       part of the bytes had gone out).
inline constexpr int64_t kTBSocketAlreadyConnectedErrorCode = 1003;
// 2001: "invalid packet size" (a received datagram of 8 bytes or fewer, or one too long to keep).
inline constexpr int64_t kTBSocketInvalidPacketSizeErrorCode = 2001;
// 61: "stream is down" (the peer closed the stream while a message was being read).
inline constexpr int64_t kTBSocketStreamDownErrorCode = 61;
// 58: the peer closed a stream that the receive session reads (text: strerror(ESHUTDOWN)).
inline constexpr int64_t kTBSocketShutdownErrorCode = 58;
// 60: the system's connection time-out (ETIMEDOUT, text: strerror(ETIMEDOUT)).
inline constexpr int64_t kTBSocketTimedOutErrorCode = 60;
// 10001: "timeout" (connect and wait time-outs).
inline constexpr int64_t TBSocketTimeoutErrorCode = 10001;

// Longest payload of a framed stream message.
inline constexpr uint64_t kTBSocketMaxStreamPayloadLength = 65535;
// Longest datagram a socket frames or receives itself, and the payload that fits in it behind the
// sequence number and the message header.
inline constexpr uint64_t kTBSocketMaxDatagramLength = 4096;
inline constexpr uint64_t kTBSocketMaxDatagramPayloadLength = 4096 - 8;
// Datagrams of this many bytes or fewer are refused.
inline constexpr uint64_t kTBSocketMinDatagramLength = 8;

// A socket address with its length (Linux addresses carry none).
struct TBSockaddr {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* address() { return reinterpret_cast<sockaddr*>(&storage); }
    bool isSet() const { return length != 0; }
    int family() const { return length != 0 ? storage.ss_family : AF_UNSPEC; }

    // 127.0.0.1:port style helpers for callers that build addresses; nullopt for a text that is
    // no numeric address of the family.
    static std::optional<TBSockaddr> fromNumericHost(int family, const std::string& host, uint16_t port);
};

// The test aid's loss and delay draw (runSimulation).
struct TBSocketSimulation {
    float lossProbability = 0;
    float delayProbability = 0;
    double maxDelay = 0;  // seconds
};

class TBSocket : public std::enable_shared_from_this<TBSocket> {
public:
    // socket(domain, type, 0). nullptr after the line "socket() failed err %d: %s".
    static std::shared_ptr<TBSocket> socketWithDomain(int domain, int type);
    static std::shared_ptr<TBSocket> streamSocketWithDomain(int domain);
    static std::shared_ptr<TBSocket> dgramSocketWithDomain(int domain);
    static std::shared_ptr<TBSocket> streamSocketIPv4();
    static std::shared_ptr<TBSocket> dgramSocketIPv4();

    TBSocket(const TBSocket&) = delete;
    TBSocket& operator=(const TBSocket&) = delete;
    // Closes.
    ~TBSocket();

    // Records the descriptor (the previous one, if any, is left alone).
    void setDescriptor(int descriptor);
    // -1 when there is none or it was closed.
    int descriptor() const;
    int type() const { return _type.load(); }
    void setType(int type) { _type.store(type); }
    int domain() const { return _domain.load(); }
    void setDomain(int domain) { _domain.store(domain); }
    // "socket_<n>" from a process-wide counter until the owner renames it.
    std::string name() const;
    void setName(std::string name);

    uint64_t numberOfPacketsSent() const { return _numberOfPacketsSent.load(); }
    uint64_t numberOfPacketsReceived() const { return _numberOfPacketsReceived.load(); }
    uint64_t totalBytesSent() const { return _totalBytesSent.load(); }
    void setTotalBytesSent(uint64_t value) { _totalBytesSent.store(value); }
    uint64_t totalBytesReceived() const { return _totalBytesReceived.load(); }
    void setTotalBytesReceived(uint64_t value) { _totalBytesReceived.store(value); }
    // Seconds since 2001-01-01 (pf::absoluteTimeNow()) of the last successful send and receive.
    double lastSendTimestamp() const { return _lastSendTimestamp.load(); }
    void setLastSendTimestamp(double value) { _lastSendTimestamp.store(value); }
    double lastRecvTimestamp() const { return _lastRecvTimestamp.load(); }
    void setLastRecvTimestamp(double value) { _lastRecvTimestamp.store(value); }

    // The bound address (read back after bind) and the peer's address (after connect or accept);
    // length 0 while there is none.
    TBSockaddr localAddress() const;
    TBSockaddr remoteAddress() const;
    bool isConnected() const { return remoteAddress().isSet(); }
    // Port of the bound address; 0 after the line "Unknown protocol/family" when it is not IP.
    uint16_t localPort() const;
    // The counter of the datagrams this socket frames itself; the first packet carries 1.
    uint32_t packetSequenceNumber() const { return _packetSequenceNumber.load(); }

    // Shuts the descriptor down (waking any thread blocked on it) and closes it; -1 from then on.
    void close();

    // Options (socket level unless said). Each logs its failure and answers false.
    bool setSocketSendBufferSize(int32_t size);
    bool setSocketReceiveBufferSize(int32_t size);
    bool setCanReuseAddress(int32_t value);
    // TCP_NODELAY: small writes leave at once instead of waiting for the peer to acknowledge what
    // is in flight (with the peer's delayed acknowledgement, up to 40 ms on Linux).
    bool setNoDelay(bool enabled);
    // TCP_NOTSENT_LOWAT: the socket counts as writable (waitForSendRoom) only while fewer bytes
    // than this wait unsent in it, so that a sender keeps its backlog where it can still choose
    // what goes first.
    bool setUnsentLowWater(int32_t bytes);
    // Waits up to `seconds` for the socket to be writable; true when it is, or when the wait
    // cannot tell (closed, failed: the send that follows reports it), false when the time passed.
    bool waitForSendRoom(double seconds) const;
    // A service class (700 interactive video, 800 voice, ...) set as its DSCP code point in the IP
    // header (IP_TOS, IPV6_TCLASS). An unknown class logs and answers false.
    bool setTrafficClass(int32_t trafficClass);
    // SO_KEEPALIVE, then idle time TCP_KEEPIDLE = seconds (kept within 1 to 32,767, what Linux
    // accepts), TCP_KEEPINTVL 1, TCP_KEEPCNT 3; stops at the first failure with its error.
    bool setKeepAlive(bool enabled, int32_t seconds, TBError* error);
    // Status flags (F_GETFL), -1 on failure.
    int fcntlFlags() const;
    bool fcntlSetFlags(int flags, TBError* error);
    // Sets the status flags to O_NONBLOCK alone.
    bool fcntlSetNonBlockFlagWithError(TBError* error);
    // Bytes waiting to be read (FIONREAD), -1 on failure.
    int ioctlRecvLengthAvailableWithError(TBError* error) const;

    // Binds the wildcard address of the socket's family at the port (0: the system picks).
    bool bindToLocalPort(uint16_t port, TBError* error);
    bool bindToSockaddr(const sockaddr* address, socklen_t length, TBError* error);
    bool listenWithQueueCapacity(int backlog, TBError* error);
    // The accepted connection as a socket of the same domain and type, its peer in remoteAddress.
    std::shared_ptr<TBSocket> acceptWithError(TBError* error);
    std::shared_ptr<TBSocket> acceptWithTimeout(double seconds, TBError* error);

    // Connects without blocking longer than the time-out: TBSocketTimeoutErrorCode when it runs out.
    // The status flags are the caller's again afterwards, whatever the outcome. A datagram socket
    // connects at once.
    bool connectToSockaddr(const sockaddr* address, socklen_t length, double timeout, TBError* error);
    bool connectToSockaddr(const TBSockaddr& address, double timeout, TBError* error) {
        return connectToSockaddr(address.address(), address.length, timeout, error);
    }
    // The other socket's peer at another port.
    bool connectToSameHostOfSocket(const std::shared_ptr<TBSocket>& other, uint16_t port, double timeout,
                                   TBError* error);
    // The wildcard address of the family at the port.
    bool connectToLocalPort(uint16_t port, double timeout, TBError* error);

    // True when the descriptor is readable (or has a pending error or end of stream) within the
    // time-out; TBSocketTimeoutErrorCode otherwise.
    bool selectReadWithTimeout(double seconds, TBError* error);

    // Raw output: the whole buffer (a stream send waits for room as long as it takes). Answers
    // the length, or -1 with the system error; bytes that went out before a failure still count
    // in the totals.
    ssize_t send(const void* bytes, uint64_t length, TBError* error);
    // One receive call (EINTR retried), the system's answer; -1 with the system error.
    ssize_t recv(void* bytes, uint64_t length, int flags, TBError* error);
    // Receives until the buffer is full; a call that answers 0 or -1 ends it with that answer.
    // The flags and untilFull arguments are not used. A length of 0 answers 0 at once, which is
    // no end of stream: the caller asks for nothing then.
    ssize_t recv(void* bytes, uint64_t length, int flags, bool untilFull, TBError* error);
    // Sends the buffer's bytes, marks it consumed whatever happens and records the bytes sent in
    // its sentLength (low 16 bits).
    bool sendWriteData(const std::shared_ptr<TBWriteData>& data, TBError* error);
    // Datagrams in order, each (non-null) buffer one datagram, handed to the system many at a time (fewer
    // calls than datagrams; what goes on the wire is what sendWriteData of each in turn would
    // send). Each buffer tried is marked consumed and gets its sentLength. Answers how many of the
    // first buffers went out; when that is fewer than count, the next one failed with *error and
    // the ones after it were not tried.
    uint64_t sendDatagrams(const std::shared_ptr<TBWriteData>* datagrams, uint64_t count, TBError* error);

    // Single framed messages. On a stream socket the payload may be up to 65,535 bytes; on a
    // datagram socket up to 4,088, and the message goes out as a packet of its own. Too long a
    // payload is refused without an error object.
    bool sendMessage(const std::shared_ptr<TBWriteData>& message, TBError* error);
    bool sendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type, TBError* error);
    // Write data holding framed messages, finalised as a packet with the socket's own counter.
    bool sendPacket(const std::shared_ptr<TBWriteData>& packet, TBError* error);
    // Test aid: frames the message, then drops it, sends it later on the main run loop or sends
    // it now, by the simulation's draws.
    bool runSimulation(const TBSocketSimulation* simulation, const std::shared_ptr<TBWriteData>& message,
                       uint8_t channel, uint8_t type, TBError* error);
    // One message, whole within the time-out (TBSocketTimeoutErrorCode when it runs out, even
    // after part of it came: the stream is then cut inside a message and of no further use).
    std::shared_ptr<TBReadData> recvMessageWithError(TBError* error, double timeout);
    // On a datagram socket: the first message of one datagram (the reader owns the datagram and
    // carries its sequence number; the others follow with nextMessage). On a stream socket: one
    // whole message, its payload in a block of its own.
    std::shared_ptr<TBReadData> recvMessageWithError(TBError* error);

    // "<TBSocket:0x… local: [a:p] connected to:[b:q] (name) STREAM:5>"
    std::string description() const;
    // "(STREAM [a:p]<--->[b:q])"
    std::string shortDescription() const;

    // Errors of the domain "TBSocket". System errors 0 to 133 are made once and shared.
    static TBError errorWithCode(int64_t code, const std::string& text);
    static TBError errorWithSystemCode(int errnum);
    // Code 58 with the system's text for a shut-down connection.
    static TBError shutdownError();

protected:
    TBSocket(int domain, int type);

    bool setSocketOption_(int level, int option, int32_t value);
    // The wildcard address of the family at the port.
    bool fillLocalAddr_(TBSockaddr* address, uint16_t port) const;
    bool wrapMessage_(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type, TBError* error);
    std::shared_ptr<TBReadData> dgramRecvMessageWithError_(TBError* error);
    // Without a deadline it waits as long as the peer takes.
    std::shared_ptr<TBReadData> streamRecvMessageWithError_(
        TBError* error, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // Receives until the buffer is full, as recv(..., untilFull) does, but by the deadline when there
    // is one.
    ssize_t recvFullBy_(void* bytes, uint64_t length, std::optional<std::chrono::steady_clock::time_point> deadline,
                        TBError* error);

private:
    class DescriptorUse;
    friend class DescriptorUse;

    // Sends until everything went out or a call fails; answers the bytes sent and, on failure,
    // the errno.
    uint64_t sendAll_(int fd, const uint8_t* bytes, uint64_t length, int* failure);
    void releaseDescriptor_() const;

    mutable std::mutex _mutex;  // name and addresses
    TBSockaddr _localSockaddr;
    TBSockaddr _remoteSockaddr;
    std::string _name;

    mutable std::mutex _descriptorMutex;  // descriptor and its users
    int _descriptor = -1;
    mutable int _descriptorUsers = 0;
    mutable std::vector<int> _descriptorsToClose;

    std::atomic<uint32_t> _packetSequenceNumber{0};
    std::atomic<int> _type{0};
    std::atomic<int> _domain{0};
    std::atomic<uint64_t> _numberOfPacketsSent{0};
    std::atomic<uint64_t> _numberOfPacketsReceived{0};
    std::atomic<uint64_t> _totalBytesSent{0};
    std::atomic<uint64_t> _totalBytesReceived{0};
    std::atomic<double> _lastSendTimestamp{0};
    std::atomic<double> _lastRecvTimestamp{0};
};

// The host name (gethostname) through TBCleanHostName; nullopt after an error line.
std::optional<std::string> TBHostName();
// "Unknown Host" for null; otherwise without any ".local" and cut to its first 64 characters.
std::string TBCleanHostName(const char* name);
// The path of a local address; "[host:port]" for IPv4 and IPv6 (numeric); nullopt after an error
// line when the address cannot be printed; "[Unknown sa_family:%d]" for any other family.
std::optional<std::string> TBStringFromSockaddr(const sockaddr* address, socklen_t length);
// "STREAM", "DGRAM" or "socktype(%d)".
std::string TBSocketTypeName(int type);
