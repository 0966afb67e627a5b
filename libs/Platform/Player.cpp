/*
 * Items clamp and log every seek, and players count plays and pauses. playToEnd moves the item's
 * time to its duration, applies the end action, then posts the end notification with the item as
 * its object, so an observer can seek it back.
 */
#include "Platform/Player.h"

#include <algorithm>

#include "Platform/Notifications.h"

namespace pf {

std::shared_ptr<PlayerItem> PlayerItem::create(std::string url, double duration) {
    auto item = std::shared_ptr<PlayerItem>(new PlayerItem());
    item->url_ = std::move(url);
    item->setDuration(duration);
    return item;
}

void PlayerItem::seekToTime(double seconds) {
    if (!(seconds >= 0)) seconds = 0;  // also NaN
    // With duration 0 (unknown) only the lower bound holds: a seek to 90 stays 90 on an unknown
    // item and becomes 30 on a 30-second item.
    if (duration_ > 0) seconds = std::min(seconds, duration_);
    time_ = seconds;
    seeks_.push_back(seconds);
}

std::shared_ptr<Player> Player::create(std::string url) { return create(PlayerItem::create(std::move(url))); }

std::shared_ptr<Player> Player::create(std::shared_ptr<PlayerItem> item) {
    auto player = std::shared_ptr<Player>(new Player());
    player->item_ = std::move(item);
    return player;
}

void Player::play() {
    ++plays_;
    playing_ = true;
}

void Player::pause() {
    ++pauses_;
    playing_ = false;
}

void Player::seekToTime(double seconds) {
    if (item_) item_->seekToTime(seconds);
}

bool Player::playToEnd() {
    if (!playing_ || !item_) return false;
    auto keep = sharedAs<Player>();
    auto item = item_;
    item->time_ = item->duration_;
    // Changed before the post, so observers already see the player stopped, or still playing under
    // None.
    if (endAction_ != ActionAtItemEnd::None) playing_ = false;
    NotificationCenter::defaultCenter().post(kPlayerItemDidPlayToEndTimeNotification, item);
    return true;
}

void PlayerViewController::loadView() {
    auto v = std::make_shared<View>(Rect{{0, 0}, Screen::bounds().size});
    v->setBackgroundColor(Color::blackColor());
    setView(v);
}

}  // namespace pf
