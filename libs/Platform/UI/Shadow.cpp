/*
 * Blurs an 8-bit alpha plane with three box passes whose widths come from sigma, each pass run
 * along every row and then down every column, and uses that blur to paint shadows with Cairo.
 * paintShadow draws the caller's shape into an A8 mask the size of the image target, blurs the
 * mask, and paints the colour through it at a device-pixel offset.
 */
#include "Platform/UI/Shadow.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pf {

namespace {

// Widths of three box blurs whose succession approximates a Gaussian of `sigma`.
void boxSizes(double sigma, int (&sizes)[3]) {
    // For sigma 2: ideal is sqrt(17), about 4.12, so lower is 3 and upper 5, and m rounds 1.5 to
    // 2, giving the widths 3, 3 and 5.
    const int n = 3;
    double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    int upper = lower + 2;
    double m = std::round((12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4 * lower - 4));
    for (int i = 0; i < n; ++i) sizes[i] = i < m ? lower : upper;
}

// One box pass of radius r along a line of `count` samples, from consecutive `src` into `dst`,
// whose samples are `step` apart.
void boxLine(const uint8_t* src, uint8_t* dst, int count, size_t step, int r) {
    const double scale = 1.0 / (2 * r + 1);
    // A running sum over the window [i - r, i + r], with samples outside the line counting as
    // zero. src must not overlap dst, or samples already written would re-enter the window.
    long sum = 0;
    auto at = [&](int i) -> int { return i < 0 || i >= count ? 0 : src[i]; };
    for (int i = -r; i <= r; ++i) sum += at(i);
    for (int i = 0; i < count; ++i) {
        dst[size_t(i) * step] = uint8_t(std::lround(double(sum) * scale));
        sum += at(i + r + 1) - at(i - r);
    }
}

}  // namespace

void blurAlpha(uint8_t* pixels, int width, int height, size_t stride, double sigma) {
    // The negated test also turns away a NaN sigma. At very small sigma every width is 1, so all
    // three radius-0 passes are skipped below.
    if (!pixels || width <= 0 || height <= 0 || !(sigma > 0.1)) return;
    int sizes[3];
    boxSizes(sigma, sizes);
    std::vector<uint8_t> scratch(std::max(width, height));
    for (int size : sizes) {
        int r = (size - 1) / 2;
        if (r <= 0) continue;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = pixels + size_t(y) * stride;
            std::copy(row, row + width, scratch.begin());
            boxLine(scratch.data(), row, width, 1, r);
        }
        for (int x = 0; x < width; ++x) {
            for (int y = 0; y < height; ++y) scratch[size_t(y)] = pixels[size_t(y) * stride + size_t(x)];
            boxLine(scratch.data(), pixels + x, height, stride, r);
        }
    }
}

void paintShadow(cairo_t* cr, cairo_pattern_t* shape, double sigma, double dx, double dy, const Color& color) {
    if (!cr || !shape || color.alpha <= 0) return;
    cairo_surface_t* target = cairo_get_target(cr);
    // Only an image target has pixels of a known size for the mask; any other target gets no
    // shadow at all.
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return;
    int w = cairo_image_surface_get_width(target);
    int h = cairo_image_surface_get_height(target);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(mask);
        return;
    }
    // The shape's alpha, placed in device pixels as the caller drew it.
    cairo_t* m = cairo_create(mask);
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    cairo_set_matrix(m, &ctm);
    cairo_set_source(m, shape);
    cairo_paint(m);
    cairo_destroy(m);
    // Flush before touching the pixels directly and mark them dirty afterwards, so Cairo uses the
    // blurred data.
    cairo_surface_flush(mask);
    blurAlpha(cairo_image_surface_get_data(mask), w, h, size_t(cairo_image_surface_get_stride(mask)), sigma);
    cairo_surface_mark_dirty(mask);

    cairo_save(cr);
    // Under the identity matrix the mask's placement and (dx, dy) are taken in device pixels.
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_mask_surface(cr, mask, dx, dy);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

}  // namespace pf
