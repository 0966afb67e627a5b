// Connected socket pairs on 127.0.0.1 with ports the system picks, so that every test has its own
// and tests run in parallel.
//
// A link has the two shapes of a connection: on Wi-Fi the primary TCP connection and a UDP socket,
// on the cable two TCP connections. Each end gets its two sockets already connected, as a session
// would hand them to its super socket.
//
//     TBError error;
//     auto link = vxpeer::makeLoopbackLink(vxpeer::LinkShape::wifi, &error);
//     // link->tablet.stream <-> link->desktop.stream, link->tablet.second <-> link->desktop.second
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "Connectivity/Socket/TBError.h"

class TBSocket;

namespace vxpeer {

enum class LinkShape { wifi, cable };
const char* linkShapeName(LinkShape shape);

struct LinkSockets {
    std::shared_ptr<TBSocket> stream;  // the primary TCP connection
    std::shared_ptr<TBSocket> second;  // UDP on Wi-Fi, a second TCP connection on the cable
};

struct LoopbackLink {
    LinkSockets tablet;
    LinkSockets desktop;
};

using SocketPair = std::pair<std::shared_ptr<TBSocket>, std::shared_ptr<TBSocket>>;

// A TCP connection: first is the connecting end, second the accepted one.
std::optional<SocketPair> makeStreamPair(TBError* error);
// Two UDP sockets bound to 127.0.0.1 and connected to each other.
std::optional<SocketPair> makeDgramPair(TBError* error);
std::optional<LoopbackLink> makeLoopbackLink(LinkShape shape, TBError* error);

// A socket bound to 127.0.0.1 at the port (0: the system picks); listening when it is a stream.
std::shared_ptr<TBSocket> makeLoopbackListener(int type, uint16_t port, TBError* error);

// A loopback port where nothing listened a moment ago, for a listener that starts later or for a
// connect that must be refused. Outside the range the system takes connections' own ends from
// (and the ports port 0 binds to): a connect of another program cannot take it meanwhile, nor can
// a connect to it meet itself (where the range leaves no room, one the system picks; 0 when
// none could be had).
uint16_t freeLoopbackPort();

}  // namespace vxpeer
