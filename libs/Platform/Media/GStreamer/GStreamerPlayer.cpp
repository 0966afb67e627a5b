#include "Platform/Media/GStreamer/GStreamerPlayer.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/RunLoop.h"

namespace pf {

namespace {

// GStreamer keeps the registry of its plugins where $GST_REGISTRY says, else in the user's caches,
// and says nothing when it cannot write it there (a full disk): one line says so.
void tellRegistryNotKept() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const char* named = std::getenv("GST_REGISTRY");
    if (named && *named) {
        if (!fs::exists(named, ec)) {
            std::fprintf(stderr, "%s: cannot keep GStreamer's plugin registry %s: its plugins are looked over again at "
                                 "every start\n", program_invocation_short_name, named);
            logError("GStreamerPlayer", "GStreamer's plugin registry %s was not written", named);
        }
        return;
    }
    const fs::path folder = fs::path(g_get_user_cache_dir()) / "gstreamer-1.0";
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("registry.", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) return;
    }
    std::fprintf(stderr, "%s: cannot keep GStreamer's plugin registry in %s: its plugins are looked over again at "
                         "every start\n", program_invocation_short_name, folder.c_str());
    logError("GStreamerPlayer", "GStreamer's plugin registry was not written in %s", folder.c_str());
}

// Once for the process; empty when GStreamer is ready, else why not.
const std::string& gstreamerProblem() {
    static const std::string problem = [] {
        GError* error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error)) {
            tellRegistryNotKept();
            return std::string();
        }
        std::string why = error ? error->message : "GStreamer could not start";
        if (error) g_error_free(error);
        return why;
    }();
    return problem;
}

// playbin's flags: video only, so that nothing is heard.
constexpr guint kPlayVideoOnly = 1;

// What GStreamer's threads and the main thread share for one player.
struct Shared {
    std::weak_ptr<Player> player;
    std::string url;
    std::atomic<bool> failed{false};
    // The newest decoded frame on its way to the main thread.
    std::mutex mutex;
    std::shared_ptr<Image> next;
    double nextTime = 0;
    bool posted = false;
    // Pictures of frames no one holds any more, drawn into again: a frame's pixels then land in
    // memory already mapped, not in fresh memory at each frame.
    std::vector<std::shared_ptr<Image>> spares;

    // The one line that says why the video stays black.
    void fail(const std::string& why) {
        if (failed.exchange(true)) return;
        logError("GStreamerPlayer", "cannot play %s: %s", url.c_str(), why.c_str());
    }
};

constexpr size_t kSpareFrames = 3;

// A picture of width x height for the next frame: a spare one of that size, else a new one. It
// goes back to the spares when the last holder lets it go (while the player is there).
std::shared_ptr<Image> framePicture(const std::shared_ptr<Shared>& shared, int width, int height) {
    std::shared_ptr<Image> picture;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        auto& spares = shared->spares;
        auto fits = std::find_if(spares.begin(), spares.end(), [&](const std::shared_ptr<Image>& p) {
            return p->pixelWidth() == width && p->pixelHeight() == height;
        });
        if (fits != spares.end()) {
            picture = std::move(*fits);
            spares.erase(fits);
        }
    }
    if (!picture) picture = Image::create(width, height);
    if (!picture) return nullptr;
    std::weak_ptr<Shared> weak = shared;
    Image* raw = picture.get();
    return std::shared_ptr<Image>(raw, [weak, keep = std::move(picture)](Image*) mutable {
        if (auto s = weak.lock()) {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (s->spares.size() < kSpareFrames) s->spares.push_back(std::move(keep));
        }
    });
}

std::shared_ptr<Image> imageOf(const std::shared_ptr<Shared>& shared, GstSample* sample) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return nullptr;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return nullptr;
    const int width = GST_VIDEO_FRAME_WIDTH(&frame), height = GST_VIDEO_FRAME_HEIGHT(&frame);
    const auto* pixels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const size_t stride = size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    std::shared_ptr<Image> image;
    if (pixels && width > 0 && height > 0 && stride >= size_t(width) * 4) image = framePicture(shared, width, height);
    if (image)
        for (int y = 0; y < height; ++y)
            std::memcpy(image->mutableData() + size_t(y) * image->stride(), pixels + size_t(y) * stride, size_t(width) * 4);
    gst_video_frame_unmap(&frame);
    return image;
}

GstFlowReturn newSample(GstAppSink* sink, gpointer data) {
    auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    std::shared_ptr<Image> image = imageOf(shared, sample);
    gst_sample_unref(sample);
    if (!image) return GST_FLOW_OK;
    bool post = false;
    // A frame the main thread did not take in time goes once the lock is let go: the last holder of
    // a picture hands it back to the spares under that lock.
    std::shared_ptr<Image> skipped;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        skipped = std::exchange(shared->next, std::move(image));
        shared->nextTime = GST_CLOCK_TIME_IS_VALID(pts) ? double(pts) / GST_SECOND : 0;
        post = !shared->posted;
        shared->posted = true;
    }
    if (post) {
        std::weak_ptr<Shared> weak = shared;
        postToMain([weak] {
            auto s = weak.lock();
            if (!s) return;
            std::shared_ptr<Image> frame;
            double time = 0;
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                frame = std::move(s->next);
                time = s->nextTime;
                s->posted = false;
            }
            if (auto player = s->player.lock()) player->showFrame(std::move(frame), time);
        });
    }
    return GST_FLOW_OK;
}

class Backend : public PlayerBackend {
public:
    explicit Backend(const std::shared_ptr<Player>& player) : shared_(std::make_shared<Shared>()) {
        shared_->player = player;
        shared_->url = player->currentItem()->url();
        build_();
    }

    ~Backend() override {
        if (!pipeline_) return;
        // Stops GStreamer's threads before what they call into goes.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(pipeline_);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline_);
    }

    void play() override { setState_(GST_STATE_PLAYING); }
    void pause() override { setState_(GST_STATE_PAUSED); }
    void seekToTime(double seconds) override {
        if (!pipeline_ || shared_->failed) return;
        gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                gint64(seconds * GST_SECOND));
    }

private:
    void build_() {
        if (const std::string& problem = gstreamerProblem(); !problem.empty()) {
            shared_->fail(problem);
            return;
        }
        const std::string uri = GStreamerPlayer::uriFor(shared_->url);
        if (uri.rfind("file://", 0) == 0) {
            GError* error = nullptr;
            gchar* path = g_filename_from_uri(uri.c_str(), nullptr, &error);
            std::error_code ec;
            const bool exists = path && std::filesystem::is_regular_file(path, ec);
            g_free(path);
            if (error) g_error_free(error);
            if (!exists) {
                shared_->fail("no such file");
                return;
            }
        }
        pipeline_ = gst_element_factory_make("playbin", nullptr);
        GError* error = nullptr;
        GstElement* sinkBin = gst_parse_bin_from_description("videoconvert ! appsink name=frames", TRUE, &error);
        if (!pipeline_ || !sinkBin) {
            shared_->fail(error ? error->message : "GStreamer's playbin is not installed");
            if (error) g_error_free(error);
            if (sinkBin) gst_object_unref(sinkBin);
            if (pipeline_) gst_object_unref(pipeline_);
            pipeline_ = nullptr;
            return;
        }
        gst_object_ref_sink(pipeline_);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(sinkBin), "frames");
        GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRA");
        g_object_set(sink, "caps", caps, "max-buffers", 1u, "drop", TRUE, "sync", TRUE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &newSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Shared>(shared_),
                                   [](gpointer p) { delete static_cast<std::shared_ptr<Shared>*>(p); });
        gst_object_unref(sink);
        g_object_set(pipeline_, "uri", uri.c_str(), "video-sink", sinkBin, "flags", kPlayVideoOnly, "mute", TRUE,
                     nullptr);

        GstBus* bus = gst_element_get_bus(pipeline_);
        gst_bus_set_sync_handler(bus, &onMessage, new std::shared_ptr<Shared>(shared_),
                                 [](gpointer p) { delete static_cast<std::shared_ptr<Shared>*>(p); });
        gst_object_unref(bus);
        // Prerolled, so that a seek before play lands and the first frame shows.
        setState_(GST_STATE_PAUSED);
    }

    void setState_(GstState state) {
        if (pipeline_ && !shared_->failed) gst_element_set_state(pipeline_, state);
    }

    void queryDuration_() {
        gint64 duration = 0;
        if (pipeline_ && gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) && duration > 0)
            if (auto player = shared_->player.lock()) player->itemDurationDidChange(double(duration) / GST_SECOND);
    }

    // On GStreamer's threads: everything is handed to the main thread or logged; nothing waits
    // on the bus. A message dropped here is this handler's to release: each holds its source, and
    // one kept would keep the whole pipeline (its bus's sockets, its decoders) past the player.
    static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
        handleMessage_(message, *static_cast<std::shared_ptr<Shared>*>(data));
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    static void handleMessage_(GstMessage* message, const std::shared_ptr<Shared>& shared) {
        std::weak_ptr<Shared> weak = shared;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            postToMain([weak] {
                auto s = weak.lock();
                if (auto player = s ? s->player.lock() : nullptr) player->playToEnd();
            });
            break;
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            shared->fail(error ? error->message : "the stream could not be decoded");
            if (error) g_error_free(error);
            break;
        }
        case GST_MESSAGE_DURATION_CHANGED:
        case GST_MESSAGE_ASYNC_DONE:
            postToMain([weak] {
                auto s = weak.lock();
                auto player = s ? s->player.lock() : nullptr;
                if (auto* backend = player ? dynamic_cast<Backend*>(player->backend()) : nullptr)
                    backend->queryDuration_();
            });
            break;
        default:
            break;
        }
    }

    std::shared_ptr<Shared> shared_;
    GstElement* pipeline_ = nullptr;
};

}  // namespace

std::string GStreamerPlayer::uriFor(const std::string& url) {
    if (url.find("://") != std::string::npos) return url;
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(url, ec).string();
    gchar* uri = g_filename_to_uri(ec ? url.c_str() : absolute.c_str(), nullptr, nullptr);
    std::string result = uri ? uri : "file://" + url;
    g_free(uri);
    return result;
}

std::unique_ptr<PlayerBackend> GStreamerPlayer::create(const std::shared_ptr<Player>& player) {
    if (!player || !player->currentItem()) return nullptr;
    return std::make_unique<Backend>(player);
}

void GStreamerPlayer::install() { Player::setBackendFactory(&GStreamerPlayer::create); }

void GStreamerPlayer::uninstall() { Player::setBackendFactory(nullptr); }

}  // namespace pf
