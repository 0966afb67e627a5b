// Who is at the other end of a TCP connection made on this machine: the owner of the peer's socket,
// as the kernel's socket table records it (sock_diag), found by the connection's address pair.
//
// The cable arrives on loopback, where any process of any user may connect; the desktop program
// runs as the same user as this one, so only that user (or root) may be the desktop.
#pragma once

#include <sys/types.h>

#include <optional>

class TBSocket;
struct TBSockaddr;

// The user owning the socket bound to `peer` and connected to `local` (both IPv4 or both IPv6,
// TCP); nullopt when the kernel knows no such socket or cannot be asked.
std::optional<uid_t> TBSocketOwnerOfConnection(const TBSockaddr& peer, const TBSockaddr& local);

// The accepted connection's peer runs as this process's effective user or as root. False, with
// one log line naming the peer and its user, for anyone else and for a peer that cannot be found.
bool TBPeerIsOwnUser(const TBSocket& accepted);
