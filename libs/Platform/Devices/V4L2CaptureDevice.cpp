/*
 * Drives a Video4Linux2 camera node. devices() lists character nodes named video* that offer
 * streaming capture, and open() fixes one of three pixel formats. startStreaming() maps the kernel
 * buffers and starts a thread that polls the node, converts each dequeued buffer into a
 * CameraFrame and hands it to the sink. stopStreaming() wakes that thread through an eventfd,
 * joins it and frees the buffers.
 */
#include "Platform/Devices/V4L2CaptureDevice.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Platform/Foundation/Threads.h"

namespace pf {
namespace {

// Retries ioctls interrupted by a signal, so EINTR never reaches callers as a failure.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The capabilities of the node's own function (not of the whole card).
uint32_t capabilitiesOf(const v4l2_capability& cap) {
    // When the card reports per-node capabilities those are used, so a node of a capturing card
    // that cannot itself capture is not listed.
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

}  // namespace

std::vector<std::shared_ptr<CaptureDevice>> V4L2CaptureDevice::devices(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code ec;
    // A missing or unreadable folder sets ec and yields no devices rather than throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) == 0) paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::shared_ptr<CaptureDevice>> out;
    for (const auto& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability cap{};
        const bool ok = xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 &&
                        (capabilitiesOf(cap) & V4L2_CAP_VIDEO_CAPTURE) && (capabilitiesOf(cap) & V4L2_CAP_STREAMING);
        ::close(fd);
        if (!ok) continue;
        // card is a fixed array that may lack a terminating zero, so strnlen bounds it; an empty
        // name falls back to the path.
        std::string card(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
        out.push_back(std::make_shared<V4L2CaptureDevice>(path, card.empty() ? path : card));
    }
    return out;
}

std::shared_ptr<CaptureDevice> V4L2CaptureDevice::firstDevice(const std::string& folder) {
    auto all = devices(folder);
    return all.empty() ? nullptr : all.front();
}

V4L2CaptureDevice::V4L2CaptureDevice(std::string path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}

V4L2CaptureDevice::~V4L2CaptureDevice() {
    stopStreaming();
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
}

bool V4L2CaptureDevice::open(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) return true;
    int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    // The first format of ours the device offers, at its current size.
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_FMT, &fmt) != 0) {
        error = path_ + ": cannot read the format: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    bool chosen = false;
    // Tries NV12, then YUYV, then GREY at the current size; a driver may answer S_FMT with a
    // different format, so the returned pixelformat is checked.
    for (uint32_t want : {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_GREY}) {
        v4l2_format f = fmt;
        f.fmt.pix.pixelformat = want;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        if (xioctl(fd, VIDIOC_S_FMT, &f) == 0 && f.fmt.pix.pixelformat == want) {
            fmt = f;
            chosen = true;
            break;
        }
    }
    // The 8192 bound matches convert's limit, so a size accepted here always passes convert's size
    // check.
    if (!chosen || fmt.fmt.pix.width == 0 || fmt.fmt.pix.height == 0 || fmt.fmt.pix.width > 8192 ||
        fmt.fmt.pix.height > 8192) {
        error = path_ + ": offers no picture format this program reads";
        ::close(fd);
        return false;
    }
    fd_ = fd;
    fourcc_ = fmt.fmt.pix.pixelformat;
    width_ = static_cast<int>(fmt.fmt.pix.width);
    height_ = static_cast<int>(fmt.fmt.pix.height);
    // bytesperline may be zero; convert uses the larger of it and the minimum row length.
    bytesPerLine_ = fmt.fmt.pix.bytesperline;
    return true;
}

bool V4L2CaptureDevice::startStreaming(FrameSink sink, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        error = path_ + ": not open";
        return false;
    }
    // A second start while streaming succeeds but keeps the first sink; the new one is dropped.
    if (thread_.joinable()) return true;
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) {
        error = path_ + ": no capture buffers: " + std::strerror(errno);
        return false;
    }
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        // A failure part-way breaks out; the count check below then catches the shortfall and
        // unmaps what was mapped.
        if (xioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) break;
        void* start = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
        if (start == MAP_FAILED) break;
        buffers_.push_back({start, buf.length});
        xioctl(fd_, VIDIOC_QBUF, &buf);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (buffers_.size() != req.count || xioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
        error = path_ + ": cannot start capturing: " + std::strerror(errno);
        releaseBuffers_();
        return false;
    }
    // The eventfd is what lets stopStreaming interrupt the thread's indefinite poll.
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this, sink = std::move(sink)] { capture_(sink); });
    return true;
}

void V4L2CaptureDevice::stopStreaming() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        uint64_t one = 1;
        // Writing to the eventfd wakes the poll; the thread handle is moved out under the lock so
        // a second stop returns at once, and the join happens unlocked.
        ssize_t w = ::write(wake_, &one, sizeof one);
        (void)w;
        thread = std::move(thread_);
    }
    // When the sink calls stopStreaming on the capture thread, joining would wait on itself, so
    // the thread is detached and exits on its next poll; this path skips the teardown below.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return;
    }
    thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // STREAMOFF comes after the join so no dequeue overlaps it, and it returns every buffer to the
    // driver before they are unmapped.
    xioctl(fd_, VIDIOC_STREAMOFF, &type);
    releaseBuffers_();
    ::close(wake_);
    wake_ = -1;
}

void V4L2CaptureDevice::releaseBuffers_() {
    for (auto& b : buffers_) ::munmap(b.start, b.length);
    buffers_.clear();
    v4l2_requestbuffers req{};
    req.count = 0;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // A count of zero frees the driver's buffers, so the next startStreaming can request fresh
    // ones.
    xioctl(fd_, VIDIOC_REQBUFS, &req);
}

void V4L2CaptureDevice::capture_(FrameSink sink) {
    setCurrentThreadName("pf.v4l2");
    const int fd = fd_, wake = wake_;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the eventfd ends the thread, checked before the camera so a stop wins over
        // pending frames.
        if (fds[1].revents) return;
        if (fds[0].revents & (POLLERR | POLLHUP)) return;  // unplugged
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_DQBUF, &buf) != 0) continue;
        auto frame = std::make_shared<CameraFrame>();
        // An out-of-range index, a buffer flagged as an error, or a failed conversion drops the
        // frame; bytesused is clamped to the mapped length.
        bool ok = buf.index < buffers_.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR) &&
                  convert(fourcc_, static_cast<const uint8_t*>(buffers_[buf.index].start),
                          std::min<size_t>(buf.bytesused, buffers_[buf.index].length), width_, height_, bytesPerLine_,
                          *frame);
        // The buffer is requeued before the sink runs, since the frame holds converted copies and
        // no longer needs the mapping.
        xioctl(fd, VIDIOC_QBUF, &buf);
        if (ok && sink) sink(std::move(frame));
    }
}

bool V4L2CaptureDevice::convert(uint32_t fourcc, const uint8_t* data, size_t length, int width, int height,
                                size_t bytesPerLine, CameraFrame& out) {
    if (!data || width <= 0 || height <= 0 || width > 8192 || height > 8192) return false;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // Chroma is subsampled two by two with odd sizes rounded up; e.g. a 5x3 frame has 3 chroma
    // pairs per row and 2 chroma rows.
    const size_t pairs = (w + 1) / 2, chromaRows = (h + 1) / 2;
    const size_t minLine = fourcc == V4L2_PIX_FMT_YUYV ? pairs * 4 : w;
    const size_t line = std::max(bytesPerLine, minLine);
    // Starts from a uniform frame at luma 16 and neutral chroma 128, so bytes not copied show as
    // black.
    out = CameraFrame::uniform(width, height, 16, 128, 128);
    auto lumaRow = [&](size_t y) { return out.luma.data() + y * out.lumaBytesPerRow; };
    auto chromaRow = [&](size_t y) { return out.chroma.data() + y * out.chromaBytesPerRow; };
    switch (fourcc) {
        case V4L2_PIX_FMT_GREY:
            // The last row needs only w bytes, not a full line; e.g. w=640, h=480 and line=640
            // need 640*479+640 = 307200 bytes.
            if (length < line * (h - 1) + w) return false;
            for (size_t y = 0; y < h; ++y) std::memcpy(lumaRow(y), data + y * line, w);
            return true;
        case V4L2_PIX_FMT_NV12: {
            // The chroma plane follows the luma plane's h lines; its rows are as long as the luma's.
            const size_t chromaBytes = pairs * 2;
            if (length < line * h + line * (chromaRows - 1) + chromaBytes) return false;
            for (size_t y = 0; y < h; ++y) std::memcpy(lumaRow(y), data + y * line, w);
            for (size_t y = 0; y < chromaRows; ++y) std::memcpy(chromaRow(y), data + line * h + y * line, chromaBytes);
            return true;
        }
        case V4L2_PIX_FMT_YUYV: {
            // Y0 U Y1 V per pair; the 4:2:0 chroma takes the even rows'.
            if (length < line * (h - 1) + minLine) return false;
            for (size_t y = 0; y < h; ++y) {
                const uint8_t* src = data + y * line;
                uint8_t* dst = lumaRow(y);
                for (size_t x = 0; x < w; ++x) dst[x] = src[x * 2];
                // Odd rows supply only luma, so each chroma row comes from the even row above it.
                if (y % 2) continue;
                uint8_t* c = chromaRow(y / 2);
                for (size_t p = 0; p < pairs; ++p) {
                    c[p * 2] = src[p * 4 + 1];
                    c[p * 2 + 1] = src[p * 4 + 3];
                }
            }
            return true;
        }
        default: return false;
    }
}

bool V4L2CaptureDevice::setFrameDurations(FrameDuration shortest, FrameDuration longest) {
    // Only longest is used; a non-positive value or timescale is refused before touching the
    // device.
    if (longest.value <= 0 || longest.timescale <= 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return false;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_G_PARM, &parm) != 0 || !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) return false;
    // The kernel keeps one period: the longest, so the rate never exceeds what was asked.
    parm.parm.capture.timeperframe.numerator = static_cast<uint32_t>(longest.value);
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(longest.timescale);
    if (xioctl(fd_, VIDIOC_S_PARM, &parm) != 0) return false;
    // Stores what the driver actually set, which may differ from the request; e.g. asking for 1/30
    // may come back as 1/25.
    longest_ = {parm.parm.capture.timeperframe.numerator, static_cast<int32_t>(parm.parm.capture.timeperframe.denominator)};
    return true;
}

FrameDuration V4L2CaptureDevice::longestFrameDuration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return longest_;
}

bool V4L2CaptureDevice::supportsLockedWhiteBalance() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return false;
    v4l2_queryctrl q{};
    q.id = V4L2_CID_AUTO_WHITE_BALANCE;
    return xioctl(fd_, VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED);
}

bool V4L2CaptureDevice::lockWhiteBalance() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return false;
    v4l2_control c{};
    c.id = V4L2_CID_AUTO_WHITE_BALANCE;
    c.value = 0;
    return xioctl(fd_, VIDIOC_S_CTRL, &c) == 0;
}

}  // namespace pf
