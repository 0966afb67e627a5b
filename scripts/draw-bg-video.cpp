// Draws the setup flow's background video and encodes it as VP8 in WebM: soft lights drifting over
// the theme's dark grey, one loop whose last frame leads back into the first. It is written under
// the name the setup flow looks the video up by (resources/images/bg-video.m4v): the player reads
// what the file holds, not its extension. Also writes the player tests' clip
// (testdata/video/loop.webm): half a second of a bar moving one step a frame.
// scripts/draw-bg-video builds and runs it.
#include <cairo.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

struct Clip {
    int width;
    int height;
    int fps;
    int frames;
    int bitrate;          // bits per second
    const char* quality;  // the encoder's quantizer bounds
    std::function<void(cairo_t*, int frame)> draw;
};

bool encode(const Clip& clip, const std::string& path) {
    GError* error = nullptr;
    const std::string description = "appsrc name=src format=time ! videoconvert ! vp8enc target-bitrate=" +
                                    std::to_string(clip.bitrate) +
                                    " keyframe-max-dist=" + std::to_string(clip.fps) + " " + clip.quality +
                                    " deadline=0 cpu-used=0 ! webmmux ! filesink location=\"" + path + "\"";
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::fprintf(stderr, "draw-bg-video: %s\n", error ? error->message : "no pipeline");
        if (error) g_error_free(error);
        return false;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                        clip.width, "height", G_TYPE_INT, clip.height, "framerate",
                                        GST_TYPE_FRACTION, clip.fps, 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(src), caps);
    gst_caps_unref(caps);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    for (int i = 0; i < clip.frames; ++i) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, clip.width, clip.height);
        cairo_t* cr = cairo_create(surface);
        clip.draw(cr, i);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const gsize size = gsize(stride) * clip.height;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
        gst_buffer_fill(buffer, 0, cairo_image_surface_get_data(surface), size);
        cairo_surface_destroy(surface);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(i, GST_SECOND, clip.fps);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, clip.fps);
        if (gst_app_src_push_buffer(GST_APP_SRC(src), buffer) != GST_FLOW_OK) break;
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);

    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (!ok && message) {
        GError* e = nullptr;
        gst_message_parse_error(message, &e, nullptr);
        std::fprintf(stderr, "draw-bg-video: %s: %s\n", path.c_str(), e ? e->message : "failed");
        if (e) g_error_free(e);
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// A soft light: a radial gradient from the colour at its centre to nothing at its edge.
void light(cairo_t* cr, double x, double y, double radius, double r, double g, double b, double a) {
    cairo_pattern_t* p = cairo_pattern_create_radial(x, y, 0, x, y, radius);
    cairo_pattern_add_color_stop_rgba(p, 0, r, g, b, a);
    cairo_pattern_add_color_stop_rgba(p, 1, r, g, b, 0);
    cairo_set_source(cr, p);
    cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

void drawBackground(cairo_t* cr, int frame, int frames, int width, int height) {
    cairo_set_source_rgb(cr, 0.17, 0.17, 0.18);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
    // Every path is periodic in the clip's length, so the loop has no seam.
    const double t = 2 * M_PI * frame / frames;
    const double w = width, h = height;
    light(cr, w * (0.30 + 0.15 * std::sin(t)), h * (0.40 + 0.12 * std::cos(t)), w * 0.45, 0.10, 0.22, 0.34, 0.55);
    light(cr, w * (0.70 + 0.12 * std::cos(t)), h * (0.60 + 0.15 * std::sin(2 * t)), w * 0.40, 0.22, 0.12, 0.30, 0.50);
    light(cr, w * (0.50 + 0.20 * std::sin(t + 2)), h * (0.25 + 0.10 * std::sin(t)), w * 0.30, 0.08, 0.26, 0.24, 0.45);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw-bg-video <resources/images> <testdata/video>\n");
        return 2;
    }
    gst_init(&argc, &argv);
    const Clip background{480, 360, 24, 120, 200000, "", [](cairo_t* cr, int frame) {
                              drawBackground(cr, frame, 120, 480, 360);
                          }};
    const Clip loop{64, 48, 24, 12, 400000, "min-quantizer=0 max-quantizer=8", [](cairo_t* cr, int frame) {
                        cairo_set_source_rgb(cr, 0, 0, 0);
                        cairo_paint(cr);
                        cairo_set_source_rgb(cr, 1, 1, 1);
                        cairo_rectangle(cr, 4 + frame * 4, 0, 8, 48);
                        cairo_fill(cr);
                    }};
    const bool ok = encode(background, std::string(argv[1]) + "/bg-video.m4v") &&
                    encode(loop, std::string(argv[2]) + "/loop.webm");
    return ok ? 0 : 1;
}
