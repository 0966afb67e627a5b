/*
 * Keeps a picture in an XImage and copies rectangles of it into one X window, over a connection of
 * its own to the server that the given Display talks to. The image sits in an MIT-SHM segment when
 * the server attaches one, or else in ordinary memory sent over the connection. open checks the
 * window's visual and the pixel layout of a trial image. After that, resize rebuilds the image,
 * free_ undoes either kind, put sends a clipped rectangle, and sync waits for the server.
 */
#include "Platform/Qt/X11SharedImage.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>

namespace pf::qt {

// display is this object's own connection, which the destructor closes; segment is filled only
// while a shared image exists.
struct X11SharedImage::X {
    Display* display = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    // Set when the server answers the MIT-SHM version query, and cleared for good once an attach
    // is refused, so later resizes go straight to plain images.
    bool canShare = false;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
};

namespace {

// Set while an attach is tried: the server's refusal comes as an error, which must not end the
// process (the default handler's way).
bool attachRefused = false;
// Any X error while the handler is in place counts as a refusal; returning 0 lets Xlib carry on.
int noteRefusal(Display*, XErrorEvent*) {
    attachRefused = true;
    return 0;
}

}  // namespace

// Each early return destroys made, so its destructor closes the display and any GC already
// created; fail stores the reason and yields nullptr.
std::unique_ptr<X11SharedImage> X11SharedImage::open(void* sameServerAs, unsigned long window, std::string* why) {
    const auto fail = [why](const char* reason) {
        if (why) *why = reason;
        return nullptr;
    };
    std::unique_ptr<X11SharedImage> made(new X11SharedImage());
    made->x_ = std::make_unique<X>();
    X& x = *made->x_;
    // A second connection opened by the same display string keeps this object's requests apart
    // from the toolkit's; a null sameServerAs fails here.
    x.display = sameServerAs ? XOpenDisplay(DisplayString(static_cast<Display*>(sameServerAs))) : nullptr;
    if (!x.display) return fail("the X display cannot be opened");
    XWindowAttributes attributes{};
    if (!window || !XGetWindowAttributes(x.display, window, &attributes) || !attributes.visual)
        return fail("the window is not on that display");
    x.window = window;
    x.visual = attributes.visual;
    x.depth = attributes.depth;
    // B, G, R in the low three bytes: the surface's pixels go as they are.
    if ((x.depth != 24 && x.depth != 32) || x.visual->red_mask != 0xFF0000 || x.visual->green_mask != 0xFF00 ||
        x.visual->blue_mask != 0xFF)
        return fail("the window's pixels are not 32-bit B, G, R");
    // A GC with no values set, used only for putting images.
    x.gc = XCreateGC(x.display, window, 0, nullptr);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    x.canShare = XShmQueryVersion(x.display, &major, &minor, &pixmaps);
    // The 1x1 image only reveals the layout Xlib chose: a depth that passes the mask check must
    // still give 32 bits per pixel, LSBFirst, for bytes to run B, G, R, x.
    if (!made->resize(1, 1)) return fail("no image can be made for the window");
    if (made->x_->image->bits_per_pixel != 32 || made->x_->image->byte_order != LSBFirst)
        return fail("the window's images are not 32-bit B, G, R, x in memory");
    return made;
}

X11SharedImage::~X11SharedImage() {
    if (!x_) return;
    free_();
    if (x_->display) {
        if (x_->gc) XFreeGC(x_->display, x_->gc);
        XCloseDisplay(x_->display);
    }
}

// Shared case: XShmDetach plus XSync so the server lets go before shmdt unmaps the memory; sizes
// go to 0 so resize's same-size test cannot match afterwards.
void X11SharedImage::free_() {
    X& x = *x_;
    if (!x.image) return;
    if (shared_) {
        XShmDetach(x.display, &x.segment);
        XSync(x.display, False);
        // The memory came from shmat, so XDestroyImage must not free it.
        x.image->data = nullptr;
        XDestroyImage(x.image);
        shmdt(x.segment.shmaddr);
        x.segment = {};
    } else {
        XDestroyImage(x.image);  // frees the pixels too
    }
    x.image = nullptr;
    shared_ = false;
    width_ = height_ = 0;
}

bool X11SharedImage::resize(int width, int height) {
    // Example: resize(640, 480) twice in a row rebuilds once; the second call returns false.
    if (width == width_ && height == height_ && x_->image) return false;
    free_();
    X& x = *x_;
    // Sizes below 1 become 1, so resize(0, 0) makes a 1x1 image and width_ becomes 1.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (x.canShare) {
        // With null data, Xlib only works out bytes_per_line; the segment is bytes_per_line *
        // height, e.g. 400 * 100 = 40000 bytes for a 100x100 image at 32 bits.
        XImage* image = XShmCreateImage(x.display, x.visual, static_cast<unsigned>(x.depth), ZPixmap, nullptr,
                                        &x.segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
        const int id = image ? shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height),
                                      IPC_CREAT | 0600)
                             : -1;
        // shmat signals failure with (void*)-1; the same value stands for "no segment" when shmget
        // failed.
        void* memory = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
        if (memory != reinterpret_cast<void*>(-1)) {
            x.segment.shmid = id;
            x.segment.shmaddr = image->data = static_cast<char*>(memory);
            x.segment.readOnly = False;
            attachRefused = false;
            // XSync makes the server answer the attach before the old handler returns, so a
            // refusal lands in noteRefusal.
            XErrorHandler previous = XSetErrorHandler(noteRefusal);
            XShmAttach(x.display, &x.segment);
            XSync(x.display, False);
            XSetErrorHandler(previous);
            // Marked for removal now: it goes once both sides have let it go, however the process ends.
            shmctl(id, IPC_RMID, nullptr);
            if (!attachRefused) {
                x.image = image;
                shared_ = true;
                width_ = width;
                height_ = height;
                return true;
            }
            shmdt(memory);
        } else if (id >= 0) {
            shmctl(id, IPC_RMID, nullptr);
        }
        // The image was made around the segment; its data is cleared so XDestroyImage frees only
        // the struct.
        if (image) {
            image->data = nullptr;
            XDestroyImage(image);
        }
        x.segment = {};
        // The server cannot reach this process's memory (another machine's): over the connection.
        x.canShare = false;
    }
    // bytes_per_line 0 lets Xlib compute it from the 32-bit pad; calloc zeroes the pixels, and
    // free_ frees them with the image.
    XImage* image = XCreateImage(x.display, x.visual, static_cast<unsigned>(x.depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (!image) return true;
    image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line), static_cast<size_t>(height)));
    if (!image->data) {
        XDestroyImage(image);
        return true;
    }
    x.image = image;
    width_ = width;
    height_ = height;
    return true;
}

uint8_t* X11SharedImage::pixels() const {
    return x_->image ? reinterpret_cast<uint8_t*>(x_->image->data) : nullptr;
}

size_t X11SharedImage::stride() const { return x_->image ? static_cast<size_t>(x_->image->bytes_per_line) : 0; }

void X11SharedImage::put(int x, int y, int width, int height) {
    X& s = *x_;
    if (!s.image) return;
    // Example: put(-10, 5, 50, 50) on a 20x20 image gives x0 0, y0 5, x1 20, y1 20, so a 20x15
    // rectangle is sent from (0, 5).
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + width, width_), y1 = std::min(y + height, height_);
    if (x1 <= x0 || y1 <= y0) return;
    const auto w = static_cast<unsigned>(x1 - x0), h = static_cast<unsigned>(y1 - y0);
    // No completion event is asked for; sync is how the caller learns the server is done reading.
    if (shared_)
        XShmPutImage(s.display, s.window, s.gc, s.image, x0, y0, x0, y0, w, h, False);
    else
        XPutImage(s.display, s.window, s.gc, s.image, x0, y0, x0, y0, w, h);
}

void X11SharedImage::sync() {
    if (x_->display) XSync(x_->display, False);
}

}  // namespace pf::qt
