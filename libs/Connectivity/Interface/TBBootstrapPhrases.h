// The two fixed sentences of the session bootstrap. Both ends of the link hold the same texts and
// compare them whole, so they live here once and the desktop's side reads them from here too.
#pragma once

#include <string_view>

// Sent by both ends on the primary connection as the last bootstrap message.
inline constexpr std::string_view kTBHandshakePhrase =
    "Both ends checked their versions, paired and set up the sockets, so the link is now ready.";
// Sent by the tablet on the cable's secondary connection once the desktop has opened it.
inline constexpr std::string_view kTBWireHelloPhrase = "Vellumix tablet here, saying hello by cable.";

static_assert(kTBHandshakePhrase.size() == 90, "the handshake phrase is 90 characters long");
static_assert(kTBWireHelloPhrase.size() == 44, "the cable hello phrase is 44 characters long");
