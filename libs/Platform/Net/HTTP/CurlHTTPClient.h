// pf::HTTPClient over libcurl: the program's way to the network.
//
// One thread per client drives all its transfers. Peer and host name verification are always on
// (a server must show a certificate for the request's host from an authority the client trusts:
// the configuration's CA file, else the system's store); only http and https are spoken, also
// after a redirection, and an https address is never followed to plain http. Answers larger than
// the configured limit are refused, before their body is read when the server announces the
// length. A transfer ends at its request's deadline however steadily it trickles, and the client
// opens at most its configured number of connections at once (the other transfers wait).
//
//     pf::HTTPClient::setFactory(&pf::CurlHTTPClient::create);   // at start-up
#pragma once

#include <memory>

#include "Platform/Net/HTTPClient.h"

namespace pf {

class CurlHTTPClient {
public:
    static std::shared_ptr<HTTPClient> create(const HTTPClientConfiguration& configuration);
};

}  // namespace pf
