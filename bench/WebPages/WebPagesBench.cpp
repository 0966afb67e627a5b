// How long a costly web page holds the main thread: the page view made on main, then main's loop
// turned until the page's layout has come, the longest single turn kept. The pages are a page
// nested as deep as its bound allows, one with as many elements as its bound allows, one nested far
// past its bound (refused before parsing), and a page whose picture declares 8192 x 8192 pixels
// (refused from its header). The goal: main never held over 50 ms by a page. Drawing one screen
// of the page (main's share of every frame that shows it; a page of many elements is drawn on the
// layout thread in bands, which main copies) and the layout's own time (off main) are given beside
// it; the goal for the screen's draw is a frame (16 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Graphics.h"
#include "Platform/Web/HTML/HTMLPageView.h"
#include "Platform/Web/HTML/PagePicture.h"
#include "Platform/Web/PageLimits.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string repeat(const std::string& piece, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}

void page(benchmark::State& state, const char* name, const std::string& html) {
    pf::setLogSink([](pf::LogLevel, std::string_view, std::string_view) {});
    double longest = 0, layout = 0, drawn = 0;
    bool banded = false;
    auto screen = pf::GraphicsContext::createBitmap(768, 1024);
    for (auto _ : state) {
        const auto start = Clock::now();
        auto t = Clock::now();
        auto view = pf::HTMLPageView::create(html, "https://help.example.test/", 768, nullptr);
        longest = std::max(longest, msSince(t));
        while (view->isLayingOut()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            t = Clock::now();
            pf::mainRunLoop().runUntilIdle();
            longest = std::max(longest, msSince(t));
        }
        layout = msSince(start);
        banded = view->isDrawnInBands();
        // One screen of it drawn, as main does for the window: a page drawn in bands asks the
        // layout thread for those on screen first (main turns while they come), then copies them.
        t = Clock::now();
        view->drawRect(*screen, {{0, 0}, {768, 1024}});
        longest = std::max(longest, msSince(t));
        while (view->bandsPending() > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            t = Clock::now();
            pf::mainRunLoop().runUntilIdle();
            longest = std::max(longest, msSince(t));
        }
        t = Clock::now();
        view->drawRect(*screen, {{0, 0}, {768, 1024}});
        drawn = std::max(drawn, msSince(t));
        t = Clock::now();
        view.reset();
        longest = std::max(longest, msSince(t));
    }
    state.counters["main_longest_ms"] = longest;
    state.counters["layout_ms"] = layout;
    state.counters["draw_ms"] = drawn;
    std::printf("web page %s: main held at most %.2f ms (goal: 50 ms), one screen drawn on main in %.2f ms (goal: 16 "
                "ms%s), laid out in %.1f ms\n", name, longest, drawn, banded ? ", copied from bands drawn off main" : "", layout);
    pf::setLogSink(nullptr);
}

void deepAsAllowed(benchmark::State& state) {
    page(state, "nested as deep as allowed", repeat("<div>", pf::PageLimits::kMaxDepth) + "deep");
}
void manyAsAllowed(benchmark::State& state) {
    page(state, "with as many elements as allowed",
         repeat("<p><b>bold</b> and <i>two</i> words", pf::PageLimits::kMaxElements / 8));
}
void farTooDeep(benchmark::State& state) { page(state, "nested far past its bound", repeat("<div>", 10000)); }

void pictureBomb(benchmark::State& state) {
    // The header of an 8192 x 8192 picture: it is judged by that alone.
    const uint8_t head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                            0, 0, 0x20, 0, 0, 0, 0x20, 0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
    pf::setLogSink([](pf::LogLevel, std::string_view, std::string_view) {});
    double longest = 0;
    for (auto _ : state) {
        pf::PictureBudget budget;
        const auto t = Clock::now();
        benchmark::DoNotOptimize(pf::decodePagePicture(head, sizeof head, budget));
        longest = std::max(longest, msSince(t));
    }
    state.counters["refusal_ms"] = longest;
    std::printf("picture bomb of 8192 x 8192: refused in at most %.3f ms, off main\n", longest);
    pf::setLogSink(nullptr);
}

}  // namespace

BENCHMARK(deepAsAllowed)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(manyAsAllowed)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(farTooDeep)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(pictureBomb)->Iterations(100)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
