// The desktop's screen at 2732 x 2048 shown in a real window (on an X server of the run's own, Xvfb)
// beside the tile decoder alone, measured in the same run on the same frames:
//   decode_fps          the decoder writing frames into memory (the headless rate)
//   window_fps          the same frames decoded into the surface and shown in the window: upload
//                       of the changed tiles into the texture, drawing what changed, showing it;
//                       one after the other on one thread, so the decoder's time is in it
//   window/decode       window_fps over decode_fps (goal: at least 0.9, the window costing at most a
//                       tenth of the decode rate)
//   main_ms             the main thread's time per frame: handing it over to the surface's render
//                       thread where the window's context may be current there (goal under 0.2 ms),
//                       else all of show_ms
//   show_ms             showing one frame alone, on the thread that draws: gl_ms + present_ms
//   gl_ms               the upload and the drawing, until GL has finished them (where the window
//                       shows frames from memory, as it does where GL draws in software: the copies
//                       into the texture's memory and the window's image, and the lines)
//   present_ms          handing the drawn pixels to the X server (a copy of the changed parts, or a
//                       swap)
//   upload_kpx, drawn_kpx, shown_kpx   thousands of pixels copied into the texture, drawn, and sent
//                       to the X server per frame
//   overlapped/decode   the rate when decoding (the receive thread) and showing (main) overlap, as
//                       they do in the program, 1 / max(decode, show), over decode_fps
// Headless (Headless/full, Headless/dirty10), the same frames go to a surface without a window, as
// in the program without a display: main_ms is the main thread's time per frame (handing the frame
// over to the surface's render thread; goal under 0.2 ms), render_ms the render thread's after the
// hand-over (the rest of the copy into the texture, the drawing into the surface's own frame
// buffer), readback_ms the read-back a snapshot asks for, which no frame pays for otherwise.
//
// Headless/stream60 and Window/stream60: full frames decoded at 60 a second on a thread of their
// own while main runs its loop, the surface showing them as the program does; shown_fps counts the
// frames shown a second (each once; goal at least 58 of 60), skipped_fps those never shown.
//
// The frames: a full frame (every tile new) and a frame with 10% of its area changed (a window of
// 864 x 648 moved in; its tiles arrive and are shown again at every frame).
//
// The window chooses how it shows frames as the program's does; VX_PRESENTER=gl or =memory forces
// either, to compare them on the same machine.
//
// Each benchmark runs five times unless --benchmark_repetitions says otherwise; the report gives
// the aggregates of the runs, of which the median is the figure to compare, and a last line per
// benchmark repeats the medians.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <string_view>
#include <vector>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "Codec/Decoder/TBDecoder.h"
#include "Codec/Decoder/TBMemoryFrameBuffer.h"
#include "Codec/Shared/TBCodecConfig.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Qt/QtGuiApp.h"
#include "Platform/Qt/QtScreenWindow.h"
#include "Surface/TBSurfaceGL.h"
#include "Surface/TBSurfacePresentation.h"
#include "Surface/TBSurfaceView.h"
#include "Surface/TBSurfaceViewAdapter.h"
#include "Support/BenchFigures.h"
#include "Support/BenchFrames.h"
#include "TileEncoder/TileEncoder.h"
#include "Xvfb/XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = vxbench::kFrameWidth, kHeight = vxbench::kFrameHeight;

std::vector<std::shared_ptr<TBReadData>> toMessages(const std::vector<std::vector<uint8_t>>& tiles) {
    std::vector<std::shared_ptr<TBReadData>> out;
    for (const auto& t : tiles) out.push_back(TBReadData::readDataWithBytes(t.data(), t.size()));
    return out;
}

const vxenc::TileEncoder& encoder() { return vxbench::frameEncoder(); }

const std::vector<std::shared_ptr<TBReadData>>& fullFrame() {
    static const auto batch = [] {
        std::string error;
        return toMessages(vxbench::fullFrameTiles(&error));
    }();
    return batch;
}

// A photo-like window over 10% of the screen.
const std::vector<std::shared_ptr<TBReadData>>& dirtyFrame() {
    static const auto batch = toMessages(vxbench::windowFrameTiles(700, 500, 864, 648));
    return batch;
}

// The program's window target, timing its two halves: until GL has drawn, and the hand-over. Drawn
// on the surface's render thread where the window's context may be current there, as the program's.
class WindowTarget : public TBSurfacePresentationTarget {
public:
    explicit WindowTarget(pf::qt::QtScreenWindow* w)
        : _w(w),
          _context(TBGLContext::wrap([w] { return w->makeCurrent(); }, [w] { return w->isCurrent(); },
                                     [w] { w->doneCurrent(); })) {}
    std::shared_ptr<TBGLContext> context() override { return _context; }
    bool drawnFromAnyThread() override { return _w->drawnFromAnyThread(); }
    void setDrawingThread(std::function<void(std::function<void()>)> post) override {
        _w->setDrawingThread(std::move(post));
    }
    bool beginFrame(GLuint& fb, int32_t& width, int32_t& height) override {
        unsigned f = 0;
        if (!_w->beginFrame(f, width, height)) return false;
        fb = f;
        return true;
    }
    bool presentsFromMemory() override { return _w->presentsFromMemory(); }
    bool beginMemoryFrame(TBSurfaceMemoryFrame& frame) override {
        pf::qt::QtScreenWindow::MemoryFrame image;
        if (!_w->beginMemoryFrame(image)) return false;
        frame = {image.pixels, image.stride, image.width, image.height};
        return true;
    }
    bool keepsFrame() override { return _w->keepsFrame(); }
    void endFrame(const std::vector<TBPixelRect>* changed) override {
        // The software rasteriser draws when flushed: finishing here puts the drawing in gl_ms
        // (the hand-over would wait for it anyway).
        if (!_w->presentsFromMemory()) glFinish();
        const auto drawn = Clock::now();
        if (changed) {
            _parts.clear();
            for (const auto& r : *changed) _parts.push_back({r.x, r.y, r.width, r.height});
        }
        _w->endFrame(changed ? &_parts : nullptr);
        present += std::chrono::duration<double>(Clock::now() - drawn).count();
    }
    void releaseContext() override { _w->doneCurrent(); }

    double present = 0;  // seconds in endFrame's hand-over

private:
    pf::qt::QtScreenWindow* _w;
    std::shared_ptr<TBGLContext> _context;
    std::vector<pf::qt::QtScreenWindow::PixelRect> _parts;
};

// A surface without a window, made once for the headless runs; it goes (with its GL context)
// before the window's stage is made.
struct HeadlessStage {
    std::shared_ptr<pf::Window> root;
    std::shared_ptr<TBSurfaceView> surface;
    std::shared_ptr<TBSurfaceViewAdapter> adapter;

    static std::unique_ptr<HeadlessStage>& instance() {
        static auto* stage = new std::unique_ptr<HeadlessStage>();
        return *stage;
    }
    static HeadlessStage* shared() {
        if (!instance()) instance().reset(new HeadlessStage());
        return instance()->surface ? instance().get() : nullptr;
    }
    static void shutDown() {
        if (!instance()) return;
        if (instance()->surface) instance()->surface->removeFromSuperview();
        pf::mainRunLoop().runUntilIdle();
        instance().reset();
    }

private:
    HeadlessStage() {
        TBSurfaceSetShaderDirectory(std::string(VX_SOURCE_ROOT) + "/resources/shaders");
        pf::AppInfo facts = *pf::appInfo();
        facts.screenWidth = kWidth;
        facts.screenHeight = kHeight;
        facts.screenScale = 1;
        pf::setAppInfo(std::make_shared<const pf::AppInfo>(facts));
        pf::setApplicationActive(true);
        root = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {kWidth, kHeight}});
        surface = TBSurfaceView::create({{0, 0}, {kWidth, kHeight}});
        if (!surface) return;
        root->addSubview(surface);
        adapter = std::make_shared<TBSurfaceViewAdapter>(surface);
        surface->setPixelSurfaceSize(TBSizeMake(kWidth, kHeight));
    }
};

// The X server, the window and the surface in it, made once for the run.
struct Stage {
    std::unique_ptr<vxx::XvfbServer> x;
    std::unique_ptr<pf::qt::QtScreenWindow> window;
    std::shared_ptr<pf::Window> root;
    std::shared_ptr<TBSurfaceView> surface;
    std::shared_ptr<TBSurfaceViewAdapter> adapter;
    std::shared_ptr<WindowTarget> target;
    std::string error;

    static Stage& shared() {
        if (!instance()) instance().reset(new Stage());
        return *instance();
    }
    // The window, then the X server, go before the program ends.
    static void shutDown() {
        if (!instance()) return;
        if (instance()->surface) instance()->surface->setPresentationTarget(nullptr);
        instance()->surface.reset();
        instance()->window.reset();
        instance()->x.reset();
    }

private:
    static std::unique_ptr<Stage>& instance() {
        static auto* stage = new std::unique_ptr<Stage>();
        return *stage;
    }
    Stage() {
        HeadlessStage::shutDown();
        x = std::make_unique<vxx::XvfbServer>(kWidth + 64, kHeight + 64);
        if (!x->running()) {
            error = x->error();
            return;
        }
        ::setenv("DISPLAY", x->display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-session-bus", 1);
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        TBSurfaceSetShaderDirectory(std::string(VX_SOURCE_ROOT) + "/resources/shaders");
        pf::AppInfo facts = *pf::appInfo();
        facts.screenWidth = kWidth;
        facts.screenHeight = kHeight;
        facts.screenScale = 1;
        pf::setAppInfo(std::make_shared<const pf::AppInfo>(facts));
        if (!pf::qt::startGuiApplication(&error)) return;
        window = std::make_unique<pf::qt::QtScreenWindow>(
            pf::qt::QtScreenWindow::Options{{kWidth, kHeight}, false, "Vellumix"});
        window->present();
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!window->isExposed() && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!window->isExposed()) {
            error = "the window never showed";
            return;
        }
        root = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {kWidth, kHeight}});
        surface = TBSurfaceView::create({{0, 0}, {kWidth, kHeight}});
        if (!surface) {
            error = "no OpenGL ES 2";
            return;
        }
        root->addSubview(surface);
        pf::setApplicationActive(true);
        target = std::make_shared<WindowTarget>(window.get());
        surface->setPresentationTarget(target);
        adapter = std::make_shared<TBSurfaceViewAdapter>(surface);
        adapter->setPixelSize(TBSizeMake(kWidth, kHeight));
    }
};

void windowBench(benchmark::State& state, bool dirty) {
    Stage& stage = Stage::shared();
    if (!stage.error.empty()) {
        state.SkipWithError(stage.error.c_str());
        return;
    }
    {
        TBCodecConfig config(encoder().codecConfig());
        TBCodecSetQTables(&config);
    }
    const auto& batch = dirty ? dirtyFrame() : fullFrame();
    const auto format = TBFrameFormat::formatWithPixelSize(kWidth, kHeight);
    auto memory = std::make_shared<TBMemoryFrameBuffer>();
    memory->setPixelSize(TBSizeMake(kWidth, kHeight));
    auto headless = TBDecoder::decoderWithFrameFormat(format, 0);
    headless->setDestinationFrameBuffer(memory);
    auto shown = TBDecoder::decoderWithFrameFormat(format, 0);
    shown->setDestinationFrameBuffer(stage.adapter);
    // The key frame the changed ones apply to, shown.
    headless->pushTiles(fullFrame());
    shown->pushTiles(fullFrame());
    stage.surface->display();

    double decode = 0, window = 0, show = 0, gl = 0, main = 0;
    uint64_t uploaded = 0, drawn = 0;
    const uint64_t framesBefore = stage.window->framesShown();
    const uint64_t pixelsBefore = stage.window->pixelsShown();
    stage.target->present = 0;
    for (auto _ : state) {
        const double presentBefore = stage.target->present;
        const auto t0 = Clock::now();
        headless->pushTiles(batch);
        const auto t1 = Clock::now();
        shown->pushTiles(batch);
        const auto t2 = Clock::now();
        stage.surface->display();
        const auto t3 = Clock::now();
        // The render thread's part, where it draws.
        stage.surface->finishRendering();
        const auto t4 = Clock::now();
        // The window system's own events (expose, the swap's completion) keep flowing.
        QCoreApplication::processEvents();
        const double present = stage.target->present - presentBefore;
        decode += std::chrono::duration<double>(t1 - t0).count();
        window += std::chrono::duration<double>(t4 - t1).count();
        main += std::chrono::duration<double>(t3 - t2).count();
        show += std::chrono::duration<double>(t4 - t2).count();
        gl += std::chrono::duration<double>(t4 - t2).count() - present;
        uploaded += stage.surface->lastFrameStats().uploadedPixels;
        drawn += stage.surface->lastFrameStats().drawnPixels;
        state.SetIterationTime(std::chrono::duration<double>(t4 - t1).count());
    }
    const double it = static_cast<double>(state.iterations());
    const double shownFrames = static_cast<double>(stage.window->framesShown() - framesBefore);
    const double shownPixels = static_cast<double>(stage.window->pixelsShown() - pixelsBefore);
    state.counters["tiles"] = static_cast<double>(batch.size());
    state.counters["decode_fps"] = it / decode;
    state.counters["window_fps"] = shownFrames / window;
    state.counters["window/decode"] = (shownFrames / window) / (it / decode);
    state.counters["main_ms"] = main / it * 1e3;
    state.counters["show_ms"] = show / it * 1e3;
    state.counters["gl_ms"] = gl / it * 1e3;
    state.counters["present_ms"] = (show - gl) / it * 1e3;
    state.counters["upload_kpx"] = static_cast<double>(uploaded) / it / 1e3;
    state.counters["drawn_kpx"] = static_cast<double>(drawn) / it / 1e3;
    state.counters["shown_kpx"] = shownPixels / it / 1e3;
    state.counters["overlapped/decode"] = std::min(1.0, (decode / it) / std::max(decode / it, show / it));
}

// The same frames into a surface without a window: the main thread's share per frame.
void headlessBench(benchmark::State& state, bool dirty) {
    HeadlessStage* stage = HeadlessStage::shared();
    if (!stage) {
        state.SkipWithError("no OpenGL ES 2");
        return;
    }
    {
        TBCodecConfig config(encoder().codecConfig());
        TBCodecSetQTables(&config);
    }
    auto& surface = stage->surface;
    auto decoder = TBDecoder::decoderWithFrameFormat(TBFrameFormat::formatWithPixelSize(kWidth, kHeight), 0);
    decoder->setDestinationFrameBuffer(stage->adapter);
    decoder->pushTiles(fullFrame());
    surface->display();
    const auto& batch = dirty ? dirtyFrame() : fullFrame();
    surface->finishRendering();
    double main = 0, render = 0;
    for (auto _ : state) {
        decoder->pushTiles(batch);
        const auto t0 = Clock::now();
        surface->display();
        const auto t1 = Clock::now();
        // The render thread's part: the rest of the copy and the draw, after the hand-over.
        surface->finishRendering();
        const auto t2 = Clock::now();
        const double took = std::chrono::duration<double>(t1 - t0).count();
        main += took;
        render += std::chrono::duration<double>(t2 - t1).count();
        // The frame's whole time paces the runs (main's alone would ask for thousands of frames).
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["main_ms"] = main / it * 1e3;
    state.counters["render_ms"] = render / it * 1e3;
    state.counters["upload_kpx"] = static_cast<double>(surface->lastFrameStats().uploadedPixels) / 1e3;
    state.counters["drawn_kpx"] = static_cast<double>(surface->lastFrameStats().drawnPixels) / 1e3;
    // A read-back after the frame is drawn (the driver's read path was set up by an earlier one).
    surface->presentedImage();
    decoder->pushTiles(batch);
    surface->display();
    surface->finishRendering();
    const auto r0 = Clock::now();
    const bool read = surface->presentedImage() != nullptr;
    state.counters["readback_ms"] = read ? std::chrono::duration<double>(Clock::now() - r0).count() * 1e3 : 0;
}

// Full frames decoded at 60 a second on a thread of their own, as the receive thread does, while
// main runs its loop (the display link's ticks, the window system's events), for a few seconds:
// how many of them the surface showed a second (each frame counted once, by the content version a
// draw showed; goal at least 58), and how many it skipped.
void streamBench(benchmark::State& state, bool windowed) {
    std::shared_ptr<TBSurfaceView> surface;
    std::shared_ptr<TBSurfaceViewAdapter> adapter;
    if (windowed) {
        Stage& stage = Stage::shared();
        if (!stage.error.empty()) {
            state.SkipWithError(stage.error.c_str());
            return;
        }
        surface = stage.surface;
        adapter = stage.adapter;
    } else {
        HeadlessStage* stage = HeadlessStage::shared();
        if (!stage) {
            state.SkipWithError("no OpenGL ES 2");
            return;
        }
        surface = stage->surface;
        adapter = stage->adapter;
    }
    {
        TBCodecConfig config(encoder().codecConfig());
        TBCodecSetQTables(&config);
    }
    auto decoder = TBDecoder::decoderWithFrameFormat(TBFrameFormat::formatWithPixelSize(kWidth, kHeight), 0);
    decoder->setDestinationFrameBuffer(adapter);
    std::mutex mutex;
    std::set<uint64_t> versions;  // the content versions draws showed
    surface->setDrawObserver([&](uint64_t version) {
        std::lock_guard<std::mutex> guard(mutex);
        versions.insert(version);
    });
    constexpr double kSeconds = 3, kRate = 60;
    double shownRate = 0, sentRate = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            versions.clear();
        }
        std::atomic<bool> running{true};
        std::atomic<uint64_t> sent{0};
        const auto start = Clock::now();
        std::thread desktop([&] {
            const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / kRate));
            auto next = Clock::now();
            while (running.load()) {
                decoder->pushTiles(fullFrame());
                adapter->setNeedsDisplay();  // the frame's last tile asks for it
                sent.fetch_add(1);
                next += period;
                if (next < Clock::now() - period) next = Clock::now();  // fallen behind: no burst
                std::this_thread::sleep_until(next);
            }
        });
        while (Clock::now() - start < std::chrono::duration<double>(kSeconds)) {
            const bool worked = pf::mainRunLoop().runOnce(std::chrono::milliseconds(0));
            if (windowed) QCoreApplication::processEvents();
            if (!worked) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        running.store(false);
        desktop.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        surface->finishRendering();
        std::lock_guard<std::mutex> guard(mutex);
        shownRate = static_cast<double>(versions.size()) / seconds;
        sentRate = static_cast<double>(sent.load()) / seconds;
        state.SetIterationTime(seconds);
    }
    surface->setDrawObserver(nullptr);
    state.counters["shown_fps"] = shownRate;
    state.counters["sent_fps"] = sentRate;
    state.counters["skipped_fps"] = std::max(0.0, sentRate - shownRate);
}

}  // namespace

int main(int argc, char** argv) {
    if (!vxbench::takeProcessorsFlag(argc, argv)) return 2;
    // Headless first: its context is gone before the window's is made.
    benchmark::RegisterBenchmark("Headless/full", headlessBench, false)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Headless/dirty10", headlessBench, true)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Headless/stream60", streamBench, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Window/full", windowBench, false)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Window/dirty10", windowBench, true)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Window/stream60", streamBench, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    // Several runs by default, reported by their aggregates; the command line may ask otherwise.
    std::vector<char*> args(argv, argv + argc);
    int count = vxbench::addDefaultFlags(
        args, {{"--benchmark_repetitions=5"},
               {"--benchmark_report_aggregates_only=true", {"--benchmark_display_aggregates_only"}}});
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    vxbench::MedianReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                             : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, f] : reporter.figures()) {
        const auto c = [&f](const char* counter) { return f.counter(counter); };
        if (name.find("/stream60") != std::string::npos) {
            std::printf("%s, %s of %lld runs: full frames sent at %.1f a second, shown %.1f a second (goal at least 58 "
                        "of 60), %.1f a second skipped\n",
                        name.c_str(), f.median ? "median" : "one", static_cast<long long>(f.runs), c("sent_fps"),
                        c("shown_fps"), c("skipped_fps"));
            continue;
        }
        if (name.rfind("Headless/", 0) == 0) {
            std::printf("%s, %s of %lld runs: main thread %.3f ms a frame (goal under 0.2 ms), the render thread %.2f ms "
                        "after the hand-over (%.0f kpx uploaded, %.0f drawn); a snapshot's read-back %.2f ms\n",
                        name.c_str(), f.median ? "median" : "one", static_cast<long long>(f.runs), c("main_ms"),
                        c("render_ms"), c("upload_kpx"), c("drawn_kpx"), c("readback_ms"));
            continue;
        }
        std::printf("%s, %s of %lld runs: main thread %.3f ms a frame (goal under 0.2 ms); window %.1f frames/s beside "
                    "decode %.1f frames/s, ratio %.3f (overlapped %.3f); showing a frame %.2f ms = GL %.2f ms + "
                    "hand-over %.2f ms; %.0f kpx uploaded, %.0f drawn, %.0f shown\n",
                    name.c_str(), f.median ? "median" : "one", static_cast<long long>(f.runs), c("main_ms"),
                    c("window_fps"), c("decode_fps"), c("window/decode"), c("overlapped/decode"), c("show_ms"),
                    c("gl_ms"), c("present_ms"), c("upload_kpx"), c("drawn_kpx"), c("shown_kpx"));
    }
    HeadlessStage::shutDown();
    Stage::shutDown();
    benchmark::Shutdown();
    return 0;
}
