// Players that play for real, over GStreamer: each player's item is decoded by a playbin whose video
// ends in an app sink, muted, and its frames become the player's current frame on the main thread
// (a frame that arrives while the previous one is still on its way replaces it). The end of the
// stream is the item's end (Player::playToEnd), so a seek back to 0 from its notification loops the
// video. Items are files (a path or a file: address) or web addresses.
//
// What cannot be played (no such file, no GStreamer, a format without a decoder) leaves the
// player's views black and logs one error line that says why.
//
//     pf::GStreamerPlayer::install();   // at start-up: players made from now on play
#pragma once

#include <memory>
#include <string>

#include "Platform/Media/Player.h"

namespace pf {

class GStreamerPlayer {
public:
    static void install();
    static void uninstall();
    // A backend for the player (what install() gives every player).
    static std::unique_ptr<PlayerBackend> create(const std::shared_ptr<Player>& player);
    // The address GStreamer reads for an item's URL: a path becomes a file: address.
    static std::string uriFor(const std::string& url);
};

}  // namespace pf
