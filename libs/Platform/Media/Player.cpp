/*
 * Keeps player, item and view state and forwards play, pause and seek to a backend when one was
 * made at creation; the backend reports back through showFrame, itemDurationDidChange and
 * playToEnd. An item links back to its player only weakly, so a seek on the item still reaches the
 * backend without the item keeping its player alive. Views add themselves to their player's list
 * when given it, and each shown frame asks every live one to redraw.
 */
#include "Platform/Media/Player.h"

#include <algorithm>

#include "Platform/UI/Graphics.h"
#include "Platform/Foundation/Notifications.h"

namespace pf {

namespace {
// A function-local static, so the factory exists on first use whatever the order of start-up; it
// stays empty until setBackendFactory installs one.
Player::BackendFactory& backendFactory() {
    static Player::BackendFactory factory;
    return factory;
}
}  // namespace

Player::BackendFactory Player::setBackendFactory(BackendFactory factory) {
    // The old factory is moved out before the new one goes in, so the caller gets the replaced one
    // back. Players made earlier keep the backend they were given.
    BackendFactory previous = std::move(backendFactory());
    backendFactory() = std::move(factory);
    return previous;
}

std::shared_ptr<PlayerItem> PlayerItem::create(std::string url, double duration) {
    auto item = std::shared_ptr<PlayerItem>(new PlayerItem());
    item->url_ = std::move(url);
    item->setDuration(duration);
    return item;
}

void PlayerItem::seekToTime(double seconds) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // becomes 0; -3 and NaN both land on 0.
    if (!(seconds >= 0)) seconds = 0;  // also NaN
    // With a known duration of 10, a seek to 12 becomes 10; with a duration of 0 (unknown) only
    // the lower bound holds. The clamped value is what gets recorded and passed to the backend.
    if (duration_ > 0) seconds = std::min(seconds, duration_);
    time_ = seconds;
    seeks_.push_back(seconds);
    if (auto player = player_.lock(); player && player->backend_) player->backend_->seekToTime(seconds);
}

std::shared_ptr<Player> Player::create(std::string url) { return create(PlayerItem::create(std::move(url))); }

std::shared_ptr<Player> Player::create(std::shared_ptr<PlayerItem> item) {
    auto player = std::shared_ptr<Player>(new Player());
    player->item_ = std::move(item);
    if (player->item_) player->item_->player_ = player;
    // With no factory or no item there is no backend, and play, pause and seek only update flags,
    // counters and the item.
    if (backendFactory() && player->item_) player->backend_ = backendFactory()(player);
    return player;
}

void Player::play() {
    ++plays_;
    playing_ = true;
    if (backend_) backend_->play();
}

void Player::pause() {
    ++pauses_;
    playing_ = false;
    if (backend_) backend_->pause();
}

void Player::showFrame(std::shared_ptr<const Image> frame, double time) {
    if (!frame) return;
    frame_ = std::move(frame);
    ++framesShown_;
    // The frame's time is clamped the way seeks are: at 12.5 in a 10-second item the time becomes
    // 10, and a negative time becomes 0.
    if (item_) item_->time_ = item_->duration_ > 0 ? std::clamp(time, 0.0, item_->duration_) : std::max(0.0, time);
    // Views that are gone are pruned here, on each frame, rather than when they are destroyed.
    std::erase_if(views_, [](const std::weak_ptr<PlayerView>& v) { return v.expired(); });
    for (const auto& weak : views_)
        if (auto v = weak.lock()) v->setNeedsDisplay();
}

void Player::itemDurationDidChange(double seconds) {
    if (item_) item_->setDuration(seconds);
}

void Player::seekToTime(double seconds) {
    if (item_) item_->seekToTime(seconds);
}

bool Player::playToEnd() {
    if (!playing_ || !item_) return false;
    // Keeps the player and its item alive until this returns, even if an observer of the
    // notification lets go of its last reference.
    auto keep = sharedAs<Player>();
    auto item = item_;
    item->time_ = item->duration_;
    // Only None keeps playing_ set, so an observer can seek back to 0 and the video loops; Advance
    // and Pause both stop and pause the backend.
    if (endAction_ != ActionAtItemEnd::None) {
        playing_ = false;
        if (backend_) backend_->pause();
    }
    NotificationCenter::defaultCenter().post(kPlayerItemDidPlayToEndTimeNotification, item);
    return true;
}

void PlayerView::setPlayer(std::shared_ptr<Player> player) {
    // Setting the same player again does nothing, so the view is not added twice to that player's
    // list.
    if (player == player_) return;
    player_ = std::move(player);
    if (player_) player_->views_.push_back(sharedAs<PlayerView>());
    setNeedsDisplay();
}

void PlayerView::setVideoGravity(PlayerVideoGravity gravity) {
    gravity_ = gravity;
    setNeedsDisplay();
}

void PlayerView::drawRect(GraphicsContext& context, const Rect& rect) {
    const std::shared_ptr<const Image> frame = player_ ? player_->currentFrame() : nullptr;
    const Rect b = bounds();
    if (!frame || frame->size().width <= 0 || frame->size().height <= 0 || b.size.width <= 0 || b.size.height <= 0)
        return;
    Rect placed = b;
    // Worked example: bounds 400×300, frame 1920×1080 give sx ≈ 0.208 and sy ≈ 0.278. Aspect takes
    // the smaller, 400×225 at y 37.5; aspect fill takes the larger, about 533×300 at x ≈ -66.7,
    // and the clip cuts off the overhang.
    if (gravity_ != PlayerVideoGravity::Resize) {
        const double sx = b.size.width / frame->size().width;
        const double sy = b.size.height / frame->size().height;
        const double s = gravity_ == PlayerVideoGravity::ResizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
        const Size size{frame->size().width * s, frame->size().height * s};
        placed = {{b.origin.x + (b.size.width - size.width) / 2, b.origin.y + (b.size.height - size.height) / 2}, size};
    }
    // Save and restore keep the clip from reaching whatever is drawn after this view.
    context.save();
    context.clipToRect(b);
    context.drawImage(*frame, placed);
    context.restore();
}

void PlayerViewController::setPlayer(std::shared_ptr<Player> player) {
    player_ = std::move(player);
    // Only a loaded view is updated now; otherwise loadView passes player_ on when it makes the
    // view.
    if (auto v = std::dynamic_pointer_cast<PlayerView>(isViewLoaded() ? view() : nullptr)) v->setPlayer(player_);
}

void PlayerViewController::setVideoGravity(VideoGravity gravity) {
    gravity_ = gravity;
    if (auto v = std::dynamic_pointer_cast<PlayerView>(isViewLoaded() ? view() : nullptr)) v->setVideoGravity(gravity);
}

void PlayerViewController::loadView() {
    // The view covers the screen with black behind the frame, so bars around the video, and a
    // player with no frame yet, show black.
    auto v = std::make_shared<PlayerView>(Rect{{0, 0}, Screen::bounds().size});
    v->setBackgroundColor(Color::blackColor());
    v->setPlayer(player_);
    v->setVideoGravity(gravity_);
    setView(v);
}

}  // namespace pf
