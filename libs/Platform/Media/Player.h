// Movie playback. A player holds one item (a URL and its duration), plays and pauses, seeks, and
// acts at the item's end as told: when the item reaches its end (playToEnd) the player takes its
// end action and the item posts kPlayerItemDidPlayToEndTimeNotification on the default centre,
// itself as the object. A player view controller shows a player's frames in its black view with
// its gravity and controls switch.
//
// What reads and decodes the item is a backend that the program installs (setBackendFactory);
// without one a player only records what it is asked, and tests say when the item ends.
//
//     auto player = pf::Player::create(resources + "/bg-video.m4v");
//     player->setActionAtItemEnd(pf::Player::ActionAtItemEnd::None);
//     player->play();
//     player->playToEnd();   // still playing; an observer may seek the item back to 0
//
// Main thread, like the views that show them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Image.h"
#include "Platform/Foundation/Object.h"
#include "Platform/UI/ViewController.h"

namespace pf {

class Player;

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
    std::weak_ptr<Player> player_;
    std::string url_;
    double duration_ = 0;
    double time_ = 0;
    std::vector<double> seeks_;
};

// Plays a player's item for real. Made for each player; tells the player what it shows through
// showFrame, itemDurationDidChange and playToEnd, on the main thread.
class PlayerBackend {
public:
    virtual ~PlayerBackend() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seekToTime(double seconds) = 0;
};

class PlayerView;

class Player : public Object {
public:
    using BackendFactory = std::function<std::unique_ptr<PlayerBackend>(const std::shared_ptr<Player>& player)>;
    // Installs the backend every player made from now on gets; answers the one it replaces.
    static BackendFactory setBackendFactory(BackendFactory factory);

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

    // The newest frame shown (nullptr before any) and how many were shown.
    const std::shared_ptr<const Image>& currentFrame() const { return frame_; }
    size_t framesShown() const { return framesShown_; }
    // A frame of the item at `time` seconds: it becomes the current frame and the views showing
    // the player draw it.
    void showFrame(std::shared_ptr<const Image> frame, double time);
    void itemDurationDidChange(double seconds);
    PlayerBackend* backend() const { return backend_.get(); }

private:
    friend class PlayerItem;
    friend class PlayerView;
    Player() = default;
    std::shared_ptr<PlayerItem> item_;
    std::unique_ptr<PlayerBackend> backend_;
    std::shared_ptr<const Image> frame_;
    size_t framesShown_ = 0;
    std::vector<std::weak_ptr<PlayerView>> views_;
    bool playing_ = false;
    size_t plays_ = 0;
    size_t pauses_ = 0;
    ActionAtItemEnd endAction_ = ActionAtItemEnd::Advance;
};

enum class PlayerVideoGravity { ResizeAspect, ResizeAspectFill, Resize };

// Black, with the player's current frame drawn over it as the gravity places it.
class PlayerView : public View {
public:
    using View::View;
    const char* className() const override { return "PlayerView"; }
    const std::shared_ptr<Player>& player() const { return player_; }
    void setPlayer(std::shared_ptr<Player> player);
    PlayerVideoGravity videoGravity() const { return gravity_; }
    void setVideoGravity(PlayerVideoGravity gravity);
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    std::shared_ptr<Player> player_;
    PlayerVideoGravity gravity_ = PlayerVideoGravity::ResizeAspect;
};

class PlayerViewController : public ViewController {
public:
    using VideoGravity = PlayerVideoGravity;
    const char* className() const override { return "PlayerViewController"; }

    const std::shared_ptr<Player>& player() const { return player_; }
    void setPlayer(std::shared_ptr<Player> player);
    VideoGravity videoGravity() const { return gravity_; }
    void setVideoGravity(VideoGravity gravity);
    bool showsPlaybackControls() const { return controls_; }
    void setShowsPlaybackControls(bool on) { controls_ = on; }

    // A player view of the screen's size.
    void loadView() override;

private:
    std::shared_ptr<Player> player_;
    VideoGravity gravity_ = VideoGravity::ResizeAspect;
    bool controls_ = true;
};

}  // namespace pf
