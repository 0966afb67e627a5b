// Camera buffers come from a device driver: their length need not agree with the format. The
// input is a description followed by the buffer's bytes:
//   format (1 byte: 0 grey, 1 NV12, 2 YUYV), width (1), height (1), bytes per line (2 bytes LE).
// A buffer either becomes a whole frame or is refused, and the QR reader and the preview read
// only what the planes hold, also when handed the raw bytes with sizes that do not fit them.
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>

#include "Platform/Devices/QRCode/MetadataOutput.h"
#include "Platform/Devices/V4L2CaptureDevice.h"

namespace {
void check(bool condition) {
    if (!condition) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 5;
    if (size < kHeader) return 0;
    static const uint32_t formats[] = {V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV};
    const uint32_t fourcc = formats[data[0] % 3];
    const int width = data[1], height = data[2];
    const size_t bytesPerLine = static_cast<size_t>(data[3] | (data[4] << 8));
    const uint8_t* buffer = data + kHeader;
    const size_t length = size - kHeader;

    pf::CameraFrame frame;
    if (pf::V4L2CaptureDevice::convert(fourcc, buffer, length, width, height, bytesPerLine, frame)) {
        check(frame.planesAreWhole());
        check(frame.toImage() != nullptr);
        (void)pf::MetadataOutput::readQRCodes(frame.luma.data(), frame.luma.size(), frame.width, frame.height,
                                              frame.lumaBytesPerRow);
    }
    (void)pf::MetadataOutput::readQRCodes(buffer, length, width, height, bytesPerLine);
    return 0;
}
