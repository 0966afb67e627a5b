#include "DesktopPeer/LoopbackLink.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include "Connectivity/Socket/TBSocket.h"

namespace vxpeer {

namespace {
// Seconds that each connect and accept while building a pair may take.
constexpr double kLinkConnectTimeout = 5.0;

std::optional<TBSockaddr> loopbackAddress(uint16_t port) {
    return TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port);
}
}  // namespace

const char* linkShapeName(LinkShape shape) { return shape == LinkShape::wifi ? "wifi" : "cable"; }

// TCP sockets get address reuse and a listen queue of 4; UDP sockets are only bound. When the
// socket or the address cannot be made, the error is EINVAL.
std::shared_ptr<TBSocket> makeLoopbackListener(int type, uint16_t port, TBError* error) {
    auto socket = TBSocket::socketWithDomain(AF_INET, type);
    auto address = loopbackAddress(port);
    if (!socket || !address) {
        TBSetError(error, TBSocket::errorWithSystemCode(EINVAL));
        return nullptr;
    }
    if (type == SOCK_STREAM) socket->setCanReuseAddress(1);
    if (!socket->bindToSockaddr(address->address(), address->length, error)) return nullptr;
    if (type == SOCK_STREAM && !socket->listenWithQueueCapacity(4, error)) return nullptr;
    return socket;
}

uint16_t freeLoopbackPort() {
    unsigned low = 32768, high = 60999;
    // An unreadable file or a reversed range falls back to 32768–60999.
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); !(range >> low >> high) || low > high) {
        low = 32768;
        high = 60999;
    }
    // Above the ports services commonly keep, below or above the ephemeral range; drawn at random,
    // so that tests running side by side seldom try the same one.
    constexpr unsigned kLowest = 10000;
    std::vector<std::pair<unsigned, unsigned>> spans;
    // With 32768–60999 the spans are 10000–32767 (22768 ports) and 61000–65535 (4536 ports), so
    // count is 27304. The low span is used only when the range starts above 11000.
    if (low > kLowest + 1000) spans.emplace_back(kLowest, low - 1);
    if (high < 65535) spans.emplace_back(high + 1, 65535);
    unsigned count = 0;
    for (const auto& [first, last] : spans) count += last - first + 1;
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}());
    // At most 1000 random draws; with no spans (count 0) none is tried.
    for (int attempt = 0; attempt < 1000 && count > 0; ++attempt) {
        unsigned pick = 0;
        {
            std::lock_guard<std::mutex> guard(mutex);
            // The generator is static and shared, so draws from concurrent callers are serialized.
            pick = std::uniform_int_distribution<unsigned>(0, count - 1)(random);
        }
        unsigned port = 0;
        // Maps the pick across the spans: with the spans above, pick 22768 passes the first span,
        // becomes 0 and gives port 61000.
        for (const auto& [first, last] : spans) {
            if (pick <= last - first) {
                port = first + pick;
                break;
            }
            pick -= last - first + 1;
        }
        TBError error;
        // A port counts as free once a listener binds it; the listener is closed at once.
        if (auto socket = makeLoopbackListener(SOCK_STREAM, static_cast<uint16_t>(port), &error)) {
            socket->close();
            return static_cast<uint16_t>(port);
        }
    }
    // A range that leaves no room: one the system picks.
    TBError error;
    // Port 0 lets the system choose, and the result is 0 when even that fails.
    auto socket = makeLoopbackListener(SOCK_STREAM, 0, &error);
    const uint16_t port = socket ? socket->localPort() : 0;
    if (socket) socket->close();
    return port;
}

std::optional<SocketPair> makeStreamPair(TBError* error) {
    auto listener = makeLoopbackListener(SOCK_STREAM, 0, error);
    if (!listener) return std::nullopt;
    auto client = TBSocket::streamSocketWithDomain(AF_INET);
    auto address = loopbackAddress(listener->localPort());
    // The connect can finish before accept runs because the listener's queue holds the connection.
    if (!client || !address || !client->connectToSockaddr(*address, kLinkConnectTimeout, error)) return std::nullopt;
    auto accepted = listener->acceptWithTimeout(kLinkConnectTimeout, error);
    if (!accepted) return std::nullopt;
    // Both ends stand for one side's own socket: small messages leave at once, as on a cable.
    client->setNoDelay(true);
    accepted->setNoDelay(true);
    return SocketPair{client, accepted};
}

std::optional<SocketPair> makeDgramPair(TBError* error) {
    // Both ends are bound to ports the system picks and then connected to each other, so each one
    // exchanges datagrams only with the other.
    auto a = makeLoopbackListener(SOCK_DGRAM, 0, error);
    auto b = a ? makeLoopbackListener(SOCK_DGRAM, 0, error) : nullptr;
    if (!a || !b) return std::nullopt;
    auto toB = loopbackAddress(b->localPort());
    auto toA = loopbackAddress(a->localPort());
    if (!a->connectToSockaddr(*toB, kLinkConnectTimeout, error) ||
        !b->connectToSockaddr(*toA, kLinkConnectTimeout, error)) {
        return std::nullopt;
    }
    return SocketPair{a, b};
}

std::optional<LoopbackLink> makeLoopbackLink(LinkShape shape, TBError* error) {
    auto stream = makeStreamPair(error);
    if (!stream) return std::nullopt;
    auto second = shape == LinkShape::wifi ? makeDgramPair(error) : makeStreamPair(error);
    if (!second) return std::nullopt;
    LoopbackLink link;
    link.tablet = {stream->first, second->first};
    link.desktop = {stream->second, second->second};
    link.tablet.stream->setName("tablet-stream");
    link.tablet.second->setName(shape == LinkShape::wifi ? "tablet-dgram" : "tablet-stream2");
    link.desktop.stream->setName("desktop-stream");
    link.desktop.second->setName(shape == LinkShape::wifi ? "desktop-dgram" : "desktop-stream2");
    return link;
}

}  // namespace vxpeer
