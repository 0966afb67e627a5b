// Desktops that come and go, many times over in one process: each is killed while connected, and
// what its session took (the setup screen's film and its player, the screens' views and timers,
// the link's descriptors and threads, memory) is given back once it has gone.
#include <dirent.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "AppHarness.h"
#include "ClientBoardingUI/TBBoardingSetupViewController.h"
#include "Platform/Media/GStreamer/GStreamerPlayer.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VX_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VX_SANITIZER_HEAP 1
#endif
#ifdef VX_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace e2e {
namespace {

size_t entriesOf(const char* folder) {
    size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

// What the process holds: descriptors (the listing's own one included), threads, heap bytes in use.
struct Held {
    size_t descriptors = 0;
    size_t threads = 0;
    size_t heap = 0;
};

Held held() {
    Held h;
    h.descriptors = entriesOf("/proc/self/fd");
    h.threads = entriesOf("/proc/self/task");
#ifdef VX_SANITIZER_HEAP
    h.heap = __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = ::mallinfo2();
    h.heap = m.uordblks + m.hblkhd;
#endif
    return h;
}

// The setup screen of the boarding container shown now (it plays the film), or nullptr.
std::shared_ptr<TBBoardingSetupViewController> setupScreen() {
    auto boarding = std::dynamic_pointer_cast<TBBoardingViewController_iPad>(
        App::shared().delegate->rootViewController()->boardingViewController());
    return boarding ? std::dynamic_pointer_cast<TBBoardingSetupViewController>(boarding->setupViewController()) : nullptr;
}

constexpr int kSessions = 30;
// Sessions whose readings stand for either end (the most descriptors and threads of the first
// ones, the least heap at either end).
constexpr size_t kWindow = 5;
// Heap a session may leave behind on average (caches that fill once, the log's buffers).
constexpr double kHeapPerSession = 64 * 1024;

TEST(Sessions, ThirtyDesktopsKilledInARowGiveBackWhatTheirSessionsTook) {
    // The setup screen's film plays as in the program.
    pf::GStreamerPlayer::install();
    App& app = App::shared();
    ASSERT_TRUE(pumpUntil([] { return setupScreen() != nullptr; })) << "no setup screen at boot";

    std::vector<Held> heldAfter;
    std::vector<std::weak_ptr<pf::Object>> gone;  // the screens and players of the sessions before
    for (int session = 0; session < kSessions; ++session) {
        std::weak_ptr<pf::Object> screen = setupScreen();
        std::weak_ptr<pf::Object> player;
        if (auto s = setupScreen(); s && s->moviePlayer()) player = s->moviePlayer()->player();
        {
            CableDesktop desk;
            ASSERT_TRUE(pumpUntil([&app] { return app.connected(); }, 30)) << "session " << session;
            // The workspace opens and the boarding container with its setup screen goes.
            ASSERT_TRUE(pumpUntil([&app] { return !app.delegate->rootViewController()->boardingViewController(); }, 30))
                << "session " << session;
        }  // the desktop is killed; the tablet sees it go
        gone.push_back(screen);
        gone.push_back(player);
        // A boarding container comes back with a setup screen of its own.
        ASSERT_TRUE(pumpUntil([] { return setupScreen() != nullptr; }, 30)) << "session " << session;
        ASSERT_TRUE(pumpUntil(
            [&gone] {
                return std::all_of(gone.begin(), gone.end(), [](const auto& w) { return w.expired(); });
            }))
            << "a screen or film player of an earlier session is still alive after session " << session;
        // What the tablet holds once the session has gone and the screens are back, the new film
        // ready to play (its pipeline's threads, descriptors and buffers made).
        EXPECT_TRUE(pumpUntil(
            [] {
                auto s = setupScreen();
                auto movie = s ? s->moviePlayer() : nullptr;
                return movie && movie->player() && movie->player()->currentItem()->duration() > 0;
            },
            30))
            << "the film of session " << session << " did not get ready";
        pumpFor(0.3);
        heldAfter.push_back(held());
    }
    // After the first sessions: a pool that starts its second thread a little later is no growth
    // a session.
    Held afterFirst;
    for (size_t i = 0; i < kWindow; ++i) {
        afterFirst.descriptors = std::max(afterFirst.descriptors, heldAfter[i].descriptors);
        afterFirst.threads = std::max(afterFirst.threads, heldAfter[i].threads);
    }
    // Threads and descriptors wind down as the last session's go.
    Held last = heldAfter.back();
    pumpUntil(
        [&] {
            last = held();
            return last.descriptors <= afterFirst.descriptors && last.threads <= afterFirst.threads;
        });
    // The heap in use moves with what is under way at the moment it is read: the least of a few
    // sessions' readings at either end.
    auto least = [&heldAfter](size_t from) {
        size_t heap = SIZE_MAX;
        for (size_t i = from; i < from + kWindow; ++i) heap = std::min(heap, heldAfter[i].heap);
        return heap;
    };
    const double perSession = (double(least(kSessions - kWindow)) - double(least(0))) / (kSessions - kWindow);
    std::printf("after the first sessions: %zu descriptors, %zu threads; after %d: %zu, %zu; heap %+.0f bytes a "
                "session\n",
                afterFirst.descriptors, afterFirst.threads, kSessions, last.descriptors, last.threads, perSession);
    EXPECT_LE(last.descriptors, afterFirst.descriptors);
    EXPECT_LE(last.threads, afterFirst.threads);
    EXPECT_LT(perSession, kHeapPerSession);
}

}  // namespace
}  // namespace e2e
