#include "Connectivity/Socket/TBPeerOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBLog.h"

namespace {

// Fills the address and port of one end into the request's id (network order, as the kernel keeps
// them); false for a family other than IPv4 and IPv6.
bool fillEnd(const TBSockaddr& address, __be32* words, __be16* port) {
    if (address.family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
        words[0] = in->sin_addr.s_addr;
        *port = in->sin_port;
        return true;
    }
    if (address.family() == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
        std::memcpy(words, &in6->sin6_addr, sizeof in6->sin6_addr);
        *port = in6->sin6_port;
        return true;
    }
    return false;
}

// Closes the descriptor when it goes.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<uid_t> TBSocketOwnerOfConnection(const TBSockaddr& peer, const TBSockaddr& local) {
    if (peer.family() != local.family()) return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = static_cast<uint8_t>(peer.family());
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    // The peer's socket: its own end is the peer address, its other end ours. Without a cookie the
    // kernel looks the pair up exactly rather than listing every socket.
    if (!fillEnd(peer, query.request.id.idiag_src, &query.request.id.idiag_sport) ||
        !fillEnd(local, query.request.id.idiag_dst, &query.request.id.idiag_dport)) {
        return std::nullopt;
    }
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    Descriptor netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (netlink.fd < 0) {
        TBLogError(TB_FUNC, "sock_diag socket failed: %s", std::strerror(errno));
        return std::nullopt;
    }
    // The kernel answers at once; the limit only keeps a broken answer from holding the caller.
    timeval limit{1, 0};
    ::setsockopt(netlink.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(netlink.fd, &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof query)) {
        TBLogError(TB_FUNC, "sock_diag query failed: %s", std::strerror(errno));
        return std::nullopt;
    }

    alignas(nlmsghdr) char answer[8192];
    ssize_t received;
    do {
        received = ::recv(netlink.fd, answer, sizeof answer, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        TBLogError(TB_FUNC, "sock_diag answer failed: %s", std::strerror(errno));
        return std::nullopt;
    }
    size_t length = static_cast<size_t>(received);
    for (size_t offset = 0; offset + sizeof(nlmsghdr) <= length;) {
        const char* start = answer + offset;
        const auto* header = reinterpret_cast<const nlmsghdr*>(start);
        if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > length - offset) break;
        offset += NLMSG_ALIGN(header->nlmsg_len);
        if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_DONE) return std::nullopt;
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            continue;
        }
        const auto* found = reinterpret_cast<const inet_diag_msg*>(start + NLMSG_HDRLEN);
        // Only the very pair asked for counts.
        if (found->id.idiag_sport != query.request.id.idiag_sport || found->id.idiag_dport != query.request.id.idiag_dport) {
            continue;
        }
        return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
}

bool TBPeerIsOwnUser(const TBSocket& accepted) {
    const TBSockaddr peer = accepted.remoteAddress();
    // An accepted socket records only its peer; its own end is the kernel's to tell.
    TBSockaddr local = accepted.localAddress();
    if (!local.isSet()) {
        local.length = sizeof local.storage;
        if (::getsockname(accepted.descriptor(), local.address(), &local.length) != 0) local.length = 0;
    }
    const std::string who = TBStringFromSockaddr(peer.address(), peer.length).value_or("(null)");
    std::optional<uid_t> owner = TBSocketOwnerOfConnection(peer, local);
    if (!owner) {
        TBLogError(TB_FUNC, "connection from %s refused: its owner cannot be found", who.c_str());
        return false;
    }
    if (*owner == ::geteuid() || *owner == 0) return true;
    TBLogError(TB_FUNC, "connection from %s refused: it belongs to user %u, not this program's user %u", who.c_str(),
               static_cast<unsigned>(*owner), static_cast<unsigned>(::geteuid()));
    return false;
}
