// Movie playback as a recorder: nothing is read or decoded. A player holds one item (a URL and a
// duration that tests give), plays and pauses, seeks, and acts at the item's end as told. Tests
// say when the item reaches its end (playToEnd): the player then takes its end action and the item
// posts kPlayerItemDidPlayToEndTimeNotification on the default centre, itself as the object. A
// player view controller shows a player (black, here) with its gravity and controls switch.
//
//     auto player = pf::Player::create(resources + "/bg-video.m4v");
//     player->setActionAtItemEnd(pf::Player::ActionAtItemEnd::None);
//     player->play();
//     player->playToEnd();   // still playing; an observer may seek the item back to 0
//
// Main thread, like the views that show them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Object.h"
#include "Platform/ViewController.h"

namespace pf {

inline constexpr const char* kPlayerItemDidPlayToEndTimeNotification = "PlayerItemDidPlayToEndTimeNotification";

class PlayerItem : public Object {
public:
    static std::shared_ptr<PlayerItem> create(std::string url, double duration = 0);
    const char* className() const override { return "PlayerItem"; }

    const std::string& url() const { return url_; }
    // Seconds; 0 while unknown.
    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds > 0 ? seconds : 0; }
    double currentTime() const { return time_; }
    // Held within the item (from 0, and up to the duration when known); every seek is recorded.
    void seekToTime(double seconds);
    const std::vector<double>& seeks() const { return seeks_; }

private:
    friend class Player;
    PlayerItem() = default;
    std::string url_;
    double duration_ = 0;
    double time_ = 0;
    std::vector<double> seeks_;
};

class Player : public Object {
public:
    // The platform's numbers.
    enum class ActionAtItemEnd { Advance = 0, Pause = 1, None = 2 };

    static std::shared_ptr<Player> create(std::string url);
    static std::shared_ptr<Player> create(std::shared_ptr<PlayerItem> item);
    const char* className() const override { return "Player"; }

    const std::shared_ptr<PlayerItem>& currentItem() const { return item_; }
    void play();
    void pause();
    // 1 while playing, 0 otherwise.
    double rate() const { return playing_ ? 1 : 0; }
    bool isPlaying() const { return playing_; }
    size_t playCount() const { return plays_; }
    size_t pauseCount() const { return pauses_; }
    void seekToTime(double seconds);
    // Advance (the default) and Pause stop at the end, there being nothing to advance to; None
    // plays on.
    ActionAtItemEnd actionAtItemEnd() const { return endAction_; }
    void setActionAtItemEnd(ActionAtItemEnd action) { endAction_ = action; }

    // The item reaches its end, as if it had played there: false (and nothing) unless playing.
    bool playToEnd();

private:
    Player() = default;
    std::shared_ptr<PlayerItem> item_;
    bool playing_ = false;
    size_t plays_ = 0;
    size_t pauses_ = 0;
    ActionAtItemEnd endAction_ = ActionAtItemEnd::Advance;
};

class PlayerViewController : public ViewController {
public:
    enum class VideoGravity { ResizeAspect, ResizeAspectFill, Resize };
    const char* className() const override { return "PlayerViewController"; }

    const std::shared_ptr<Player>& player() const { return player_; }
    void setPlayer(std::shared_ptr<Player> player) { player_ = std::move(player); }
    VideoGravity videoGravity() const { return gravity_; }
    void setVideoGravity(VideoGravity gravity) { gravity_ = gravity; }
    bool showsPlaybackControls() const { return controls_; }
    void setShowsPlaybackControls(bool on) { controls_ = on; }

    // A black view of the screen's size.
    void loadView() override;

private:
    std::shared_ptr<Player> player_;
    VideoGravity gravity_ = VideoGravity::ResizeAspect;
    bool controls_ = true;
};

}  // namespace pf
