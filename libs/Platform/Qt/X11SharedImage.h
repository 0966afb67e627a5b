// A picture in memory shown in an X window: an image in memory shared with the X server (MIT-SHM),
// or one sent over the connection where the server offers no shared memory (a display across the
// network). Its pixels are 32 bits, B, G, R and an unused byte in memory, as the surface's are.
//
//     auto image = X11SharedImage::open(toolkitDisplay, windowId);   // nullptr: not such a window
//     image->resize(w, h);                                  // true: made again, nothing in it
//     ... write image->pixels() (rows of image->stride() bytes) ...
//     image->put(x, y, w, h);                               // origin at the top left
//     image->sync();                                        // the server has taken them
//
// It keeps a connection of its own to the X server, used only by the one thread that draws (the
// toolkit's connection stays the main thread's). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pf::qt {

class X11SharedImage {
public:
    // For the window of the display connection `sameServerAs` (an Xlib Display; the image opens
    // its own to the same server). nullptr (with the reason in `why`) when the server cannot be
    // reached or the window's pixels are not 32-bit B, G, R, x.
    static std::unique_ptr<X11SharedImage> open(void* sameServerAs, unsigned long window, std::string* why = nullptr);
    ~X11SharedImage();
    X11SharedImage(const X11SharedImage&) = delete;
    X11SharedImage& operator=(const X11SharedImage&) = delete;

    // Makes the image width x height pixels unless it is that already; true when it was made
    // again (its pixels are then undefined). False from pixels() == nullptr: no memory for it.
    bool resize(int width, int height);
    uint8_t* pixels() const;
    size_t stride() const;
    int width() const { return width_; }
    int height() const { return height_; }
    // Whether the server reads the pixels from shared memory (rather than over the connection).
    bool shared() const { return shared_; }

    // Sends the rectangle (clipped to the image) to the window, at the same place.
    void put(int x, int y, int width, int height);
    // Waits until the server has done with what was put: the pixels may be written again.
    void sync();

private:
    X11SharedImage() = default;
    void free_();

    struct X;
    std::unique_ptr<X> x_;
    int width_ = 0;
    int height_ = 0;
    bool shared_ = false;
};

}  // namespace pf::qt
