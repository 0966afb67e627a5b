/*
 * Checks the media player's model of playback: what it does when its item reaches the end, how it
 * holds seeks within the item, how a PlayerViewController lays out and keeps its settings, and
 * what a pluggable backend is told. The end of an item is reached by calling playToEnd, and
 * observers of kPlayerItemDidPlayToEndTimeNotification on the default NotificationCenter have run
 * by the time it returns. Backends come from a process-wide factory that one test swaps in and
 * then restores. Frames shown through the player are drawn into a snapshot of the controller's
 * view, placed according to its video gravity.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/UI/LayoutConstraint.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Media/Player.h"
#include "Platform/UI/Snapshot.h"

namespace {

using End = pf::Player::ActionAtItemEnd;

TEST(Player, ActsAtTheItemsEndAsToldAndTellsObservers) {
    struct Case {
        End action;
        bool playsOn;
    };
    // Only End::None leaves the player running after the item ends; Advance with a single item and
    // Pause both stop it.
    const Case cases[] = {{End::Advance, false}, {End::Pause, false}, {End::None, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        auto player = pf::Player::create("/bundle/bg-video.m4v");
        auto item = player->currentItem();
        ASSERT_NE(item, nullptr);
        item->setDuration(12.5);
        player->setActionAtItemEnd(c.action);
        // The setup flow's loop: back to the start whenever the item ends.
        std::vector<double> timesAtEnd;
        auto& nc = pf::NotificationCenter::defaultCenter();
        // The observer is registered for this item only, so it hears only this case's item; it
        // records the item's time when the item ends (12.5, its duration) and then seeks it back
        // to 0.
        pf::ScopedObserver loop(nc, nc.addObserver(pf::kPlayerItemDidPlayToEndTimeNotification, item.get(),
                                                   [&](const pf::Notification& n) {
                                                       auto ended = std::static_pointer_cast<pf::PlayerItem>(n.object);
                                                       timesAtEnd.push_back(ended->currentTime());
                                                       ended->seekToTime(0);
                                                   }));
        // playToEnd answers whether playback reached the end; a player that is not yet playing
        // reaches none and posts nothing.
        EXPECT_FALSE(player->playToEnd()) << "nothing plays yet";
        EXPECT_TRUE(timesAtEnd.empty());
        player->play();
        EXPECT_EQ(player->rate(), 1);
        EXPECT_TRUE(player->playToEnd());
        EXPECT_EQ(timesAtEnd, (std::vector<double>{12.5}));
        EXPECT_EQ(item->currentTime(), 0) << "sought back to the start";
        // The observer's seek has already put the item back at 0; with None the player still
        // plays, so a second playToEnd ends the item again, while after Advance or Pause the
        // second call returns false.
        EXPECT_EQ(player->isPlaying(), c.playsOn);
        EXPECT_EQ(player->playToEnd(), c.playsOn) << "a loop goes on";
        player->pause();
        EXPECT_EQ(player->rate(), 0);
        // The counts are of play() and pause() calls only: with End::Pause the stop at the item's
        // end is not counted, or pauseCount would be 2.
        EXPECT_EQ(player->playCount(), 1u);
        EXPECT_EQ(player->pauseCount(), 1u);
    }

    auto item = pf::PlayerItem::create("clip", 10);
    auto player = pf::Player::create(item);
    // Seeks are held between 0 and the item's 10-second duration: 4 stays, -1 becomes 0 and 25
    // becomes 10.
    for (double t : {4.0, -1.0, 25.0}) player->seekToTime(t);
    EXPECT_EQ(item->seeks(), (std::vector<double>{4, 0, 10})) << "held within the item";
}

TEST(Player, PlayerViewControllerKeepsItsPlayerGravityAndControls) {
    auto container = std::make_shared<pf::View>(pf::Rect{{0, 0}, {1024, 768}});
    auto blur = std::make_shared<pf::View>(pf::Rect{{0, 0}, {1024, 768}});
    container->addSubview(blur);
    auto movie = std::make_shared<pf::PlayerViewController>();
    EXPECT_TRUE(movie->showsPlaybackControls());
    movie->setPlayer(pf::Player::create("bg-video.m4v"));
    movie->setVideoGravity(pf::PlayerViewController::VideoGravity::ResizeAspectFill);
    movie->setShowsPlaybackControls(false);
    movie->view()->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Inserting below the blur makes the movie's view the container's first subview, which is
    // checked below.
    container->insertSubviewBelow(movie->view(), blur.get());
    // Pinning the view to both pairs of edges makes its laid-out frame equal the container's
    // bounds; autoresizing constraints were turned off first, so only these place it.
    for (const char* format : {"V:|[moviePlayer]|", "H:|[moviePlayer]|"}) {
        container->addConstraints(pf::LayoutConstraint::constraintsWithVisualFormat(format, {{"moviePlayer", movie->view()}}));
    }
    container->layoutIfNeeded();
    EXPECT_EQ(movie->view()->frame(), container->bounds());
    EXPECT_EQ(container->subviews().front(), movie->view()) << "below the blur";
    EXPECT_EQ(movie->view()->backgroundColor(), pf::Color::blackColor());
    EXPECT_EQ(movie->videoGravity(), pf::PlayerViewController::VideoGravity::ResizeAspectFill);
    EXPECT_FALSE(movie->showsPlaybackControls());
    EXPECT_EQ(movie->player()->currentItem()->url(), "bg-video.m4v");
}

// A backend that records what the player asks of it.
struct RecordingBackend : pf::PlayerBackend {
    // Not owned: it points at the test's vector, which is declared before the player and so
    // outlives the backend's calls.
    std::vector<std::string>* calls;
    explicit RecordingBackend(std::vector<std::string>* c) : calls(c) {}
    void play() override { calls->push_back("play"); }
    void pause() override { calls->push_back("pause"); }
    // Seconds are cut to a whole number, so a seek to 2.0 is recorded as "seek 2".
    void seekToTime(double seconds) override { calls->push_back("seek " + std::to_string(int(seconds))); }
};

TEST(Player, ABackendHearsWhatThePlayerAndItsItemAreAskedAndItsFramesAreShown) {
    std::vector<std::string> calls;
    // Weak, so the test adds no reference of its own; it only confirms that the factory was handed
    // the very player that create() returns.
    std::weak_ptr<pf::Player> made;
    auto previous = pf::Player::setBackendFactory([&](const std::shared_ptr<pf::Player>& player) {
        made = player;
        return std::make_unique<RecordingBackend>(&calls);
    });
    auto player = pf::Player::create("bg-video.m4v");
    EXPECT_EQ(made.lock(), player);
    player->setActionAtItemEnd(End::Pause);
    player->play();
    // Trace of the expected record: play() gives "play"; the item's own seek to 2 reaches the
    // backend as "seek 2"; the player's seek to 9 is held to the 5-second duration set here,
    // giving "seek 5"; and the Pause end action gives "pause".
    player->itemDurationDidChange(5);
    player->currentItem()->seekToTime(2);  // the setup flow seeks the item, not the player
    player->seekToTime(9);
    EXPECT_TRUE(player->playToEnd());
    EXPECT_EQ(calls, (std::vector<std::string>{"play", "seek 2", "seek 5", "pause"}));
    // The previous factory is put back so that players made after this test do not record into a
    // vector that no longer exists.
    pf::Player::setBackendFactory(previous);

    // A wide frame in a square view: the gravity places it.
    auto frame = pf::Image::filled(pf::Color::whiteColor(), 40, 20);
    // Showing a frame also moves the item's current time to that frame's time, 1.5.
    player->showFrame(frame, 1.5);
    EXPECT_EQ(player->framesShown(), 1u);
    EXPECT_EQ(player->currentItem()->currentTime(), 1.5);
    struct Case {
        pf::PlayerVideoGravity gravity;
        bool topCovered;  // 10 points from the top, in the middle
    };
    // Worked geometry for the 40x20 frame in a 100x100 view: ResizeAspect scales it to 100x50,
    // centred on rows 25 to 75, so the pixel 10 from the top shows the black background.
    // ResizeAspectFill scales it to 200x100 and Resize stretches it to 100x100, and both of these
    // cover that pixel.
    for (const Case& c : {Case{pf::PlayerVideoGravity::ResizeAspect, false}, Case{pf::PlayerVideoGravity::ResizeAspectFill, true},
                          Case{pf::PlayerVideoGravity::Resize, true}}) {
        SCOPED_TRACE(int(c.gravity));
        auto movie = std::make_shared<pf::PlayerViewController>();
        movie->setVideoGravity(c.gravity);
        movie->setPlayer(player);
        movie->view()->setFrame({{0, 0}, {100, 100}});
        auto picture = pf::snapshotView(*movie->view());
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->pixelAt(50, 50).red, 255) << "the frame in the middle";
        EXPECT_EQ(picture->pixelAt(50, 10).red, c.topCovered ? 255 : 0);
    }
}

}  // namespace
