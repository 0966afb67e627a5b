// Players over GStreamer: the frames of a real file reach the player's view, the item's end comes
// round and a seek back to the start loops the video; what cannot be played leaves the view black
// and says why in one line.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "../TempDir.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Media/GStreamer/GStreamerPlayer.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"

namespace {

// Only a player that never gets there waits this long.
constexpr auto kLiveness = std::chrono::seconds(60);

bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kLiveness;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
    return done();
}

// The left edge of the test clip's white bar in a frame (-1 when there is none).
int barLeft(const pf::Image& frame) {
    for (int x = 0; x < frame.pixelWidth(); ++x)
        if (frame.pixelAt(x, frame.pixelHeight() / 2).red > 128) return x;
    return -1;
}

std::string snapshotPath(const std::string& name) {
    std::filesystem::create_directories(VX_SNAPSHOT_DIR);
    return std::string(VX_SNAPSHOT_DIR) + "/" + name + ".png";
}

size_t entriesOf(const char* folder) {
    size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

class GStreamerPlayerTest : public ::testing::Test {
protected:
    GStreamerPlayerTest() { pf::GStreamerPlayer::install(); }
    ~GStreamerPlayerTest() override {
        pf::GStreamerPlayer::uninstall();
        pf::mainRunLoop().runUntilIdle();
    }

    // A player view controller showing the player as the setup flow does, `size` points.
    std::shared_ptr<pf::PlayerViewController> show(const std::shared_ptr<pf::Player>& player, pf::Size size) {
        auto movie = std::make_shared<pf::PlayerViewController>();
        movie->setVideoGravity(pf::PlayerViewController::VideoGravity::ResizeAspectFill);
        movie->setPlayer(player);
        movie->view()->setFrame({{0, 0}, size});
        return movie;
    }
};

TEST_F(GStreamerPlayerTest, FramesAdvanceAndTheItemsEndLoopsBackToTheStart) {
    auto player = pf::Player::create(std::string(VX_VECTORS_DIR) + "/video/loop.webm");
    ASSERT_NE(player->backend(), nullptr);
    player->setActionAtItemEnd(pf::Player::ActionAtItemEnd::None);
    auto item = player->currentItem();
    int ends = 0;
    auto& nc = pf::NotificationCenter::defaultCenter();
    pf::ScopedObserver loop(nc, nc.addObserver(pf::kPlayerItemDidPlayToEndTimeNotification, item.get(),
                                               [&](const pf::Notification& n) {
                                                   ++ends;
                                                   std::static_pointer_cast<pf::PlayerItem>(n.object)->seekToTime(0);
                                               }));
    auto movie = show(player, {64, 48});
    pf::LogCapture log;
    player->play();

    // Every frame shown, with its time and where the bar stood, until the second pass is under way.
    struct Shown {
        double time;
        int bar;
        int endsBefore;
    };
    std::vector<Shown> shown;
    size_t seen = 0;
    // The second frame is held on to all along (as a view still drawing it would): the pictures of
    // later frames are drawn into those of earlier ones no one holds, never into this one.
    std::shared_ptr<const pf::Image> held;
    int heldBar = -1;
    std::set<const pf::Image*> pictures;
    ASSERT_TRUE(pumpUntil([&] {
        if (player->framesShown() != seen && player->currentFrame()) {
            seen = player->framesShown();
            shown.push_back({item->currentTime(), barLeft(*player->currentFrame()), ends});
            pictures.insert(player->currentFrame().get());
            if (shown.size() == 2) {
                held = player->currentFrame();
                heldBar = shown.back().bar;
            }
        }
        return ends >= 1 && !shown.empty() && shown.back().endsBefore >= 1 && shown.back().time > 0.1;
    })) << "frames: " << shown.size() << ", ends: " << ends;
    EXPECT_TRUE(log.errors().empty());
    EXPECT_NEAR(item->duration(), 0.5, 0.05);
    EXPECT_TRUE(player->isPlaying()) << "the end did not stop it";

    // The first pass: later frames, the bar further right.
    std::vector<Shown> first, second;
    for (const Shown& s : shown) (s.endsBefore == 0 ? first : second).push_back(s);
    ASSERT_GE(first.size(), 3u);
    for (size_t i = 1; i < first.size(); ++i) {
        EXPECT_GT(first[i].time, first[i - 1].time);
        EXPECT_GT(first[i].bar, first[i - 1].bar);
    }
    // The second pass starts over: back near the start, then on again.
    ASSERT_GE(second.size(), 2u);
    EXPECT_LT(second.front().time, first.back().time);
    EXPECT_LT(second.front().bar, first.back().bar);
    EXPECT_GT(second.back().bar, second.front().bar);
    ASSERT_TRUE(held);
    EXPECT_EQ(barLeft(*held), heldBar) << "a frame still held was drawn over";
    EXPECT_LT(pictures.size(), shown.size()) << "every frame came in a new picture";

    // The view draws the frame, the bar where the frame has it.
    auto picture = pf::snapshotView(*movie->view());
    ASSERT_NE(picture, nullptr);
    pf::snapshotView(*movie->view(), 4)->writePNG(snapshotPath("loop-clip"));
    EXPECT_EQ(barLeft(*picture), barLeft(*player->currentFrame()));
    EXPECT_LT(picture->pixelAt(0, 24).red, 40) << "black beside the bar";
}

TEST_F(GStreamerPlayerTest, TheSetupFlowsBackgroundMovesBetweenTwoPictures) {
    auto player = pf::Player::create(std::string(VX_SOURCE_ROOT) + "/resources/images/bg-video.m4v");
    auto movie = show(player, {512, 384});
    pf::LogCapture log;
    player->play();
    ASSERT_TRUE(pumpUntil([&] { return player->framesShown() >= 1; })) << (log.errors().empty() ? "" : log.errors()[0]);
    auto earlier = pf::snapshotView(*movie->view());
    const double earlierTime = player->currentItem()->currentTime();
    ASSERT_TRUE(pumpUntil([&] { return player->currentItem()->currentTime() > earlierTime + 0.5; }));
    auto later = pf::snapshotView(*movie->view());
    ASSERT_TRUE(earlier && later);
    earlier->writePNG(snapshotPath("bg-video-earlier"));
    later->writePNG(snapshotPath("bg-video-later"));
    int differing = 0;
    for (int y = 0; y < 384; y += 8)
        for (int x = 0; x < 512; x += 8)
            if (!(earlier->pixelAt(x, y) == later->pixelAt(x, y))) ++differing;
    EXPECT_GT(differing, 50) << "the lights moved";
    EXPECT_GT(later->pixelAt(256, 192).red, 0) << "not the black of no video";
    EXPECT_TRUE(log.errors().empty());
}

// A player that goes gives back what its pipeline took: the setup screen makes one for each time
// it is shown, prerolled and perhaps played, and drops it when it goes.
TEST_F(GStreamerPlayerTest, APlayerThatGoesGivesBackItsDescriptorsAndThreads) {
    const std::string film = std::string(VX_SOURCE_ROOT) + "/resources/images/bg-video.m4v";
    auto round = [&](bool play) {
        auto player = pf::Player::create(film);
        auto movie = show(player, {64, 48});
        if (play) player->play();
        // Prerolled (its duration known), or playing.
        ASSERT_TRUE(pumpUntil([&] { return play ? player->framesShown() >= 1 : player->currentItem()->duration() > 0; }));
        player->pause();
    };
    size_t descriptors = 0, threads = 0;
    for (int i = 0; i < 6; ++i) {
        round(i % 2 == 1);
        if (HasFatalFailure()) return;
        pf::mainRunLoop().runUntilIdle();
        if (i == 0) {
            descriptors = entriesOf("/proc/self/fd");
            threads = entriesOf("/proc/self/task");
        }
    }
    // Threads that were told to end may take a moment to leave the list.
    EXPECT_TRUE(pumpUntil([&] {
        return entriesOf("/proc/self/fd") <= descriptors && entriesOf("/proc/self/task") <= threads;
    })) << entriesOf("/proc/self/fd") << " descriptors (" << descriptors << " after the first), "
        << entriesOf("/proc/self/task") << " threads (" << threads << ")";
}

TEST_F(GStreamerPlayerTest, WithoutAVideoTheViewStaysBlackAndOneLineSaysWhy) {
    TempDir folder;
    const std::string junk = folder.path() + "/bg-video.m4v";
    std::ofstream(junk) << std::string(4096, 'x');
    struct Case {
        const char* name;
        std::string path;
        const char* why;
    };
    const Case cases[] = {
        {"no file", folder.path() + "/missing.m4v", "no such file"},
        {"no decoder for what the file holds", junk, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pf::LogCapture log;
        auto player = pf::Player::create(c.path);
        auto movie = show(player, {64, 48});
        player->play();
        ASSERT_TRUE(pumpUntil([&] { return !log.errors().empty(); }));
        player->seekToTime(0);
        player->play();
        for (int i = 0; i < 20; ++i) pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
        ASSERT_EQ(log.errors().size(), 1u);
        EXPECT_NE(log.errors()[0].find(c.path), std::string::npos) << log.errors()[0];
        EXPECT_NE(log.errors()[0].find(c.why), std::string::npos) << log.errors()[0];
        EXPECT_EQ(player->framesShown(), 0u);
        auto picture = pf::snapshotView(*movie->view());
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->pixelAt(32, 24), (pf::Image::Pixel{0, 0, 0, 255}));
    }
}

}  // namespace
