// Camera frames come from outside: their size, row lengths and planes need not agree. The input is
// a frame description followed by plane bytes:
//   width (2 bytes LE), height (2 bytes LE), luma bytes per row (2), chroma bytes per row (2),
//   luma length (2), brightness (1 byte, signed, in tenths), then the luma bytes, then the rest
//   as the chroma plane.
// The grid must never read outside the planes, and the decision and its histories must stay
// within their bounds whatever frames arrive.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../QuietLog.h"
#include "Pen/Camera/TBCameraFrameAnalysis.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 11;
    if (size < kHeader) return 0;
    TBCameraFrame frame;
    frame.width = le16(data);
    frame.height = le16(data + 2);
    frame.lumaBytesPerRow = le16(data + 4);
    frame.chromaBytesPerRow = le16(data + 6);
    size_t lumaLength = le16(data + 8);
    const double brightness = static_cast<int8_t>(data[10]) / 10.0;
    const uint8_t* rest = data + kHeader;
    size_t restSize = size - kHeader;
    if (lumaLength > restSize) lumaLength = restSize;
    // Exact-size copies, so the sanitizer sees any read past a plane.
    frame.luma.assign(rest, rest + lumaLength);
    frame.chroma.assign(rest + lumaLength, rest + restSize);
    frame.setBrightness(brightness);

    TBCameraFrameMeasures m;
    if (!TBMeasureCameraFrame(frame, m)) return 0;
    check(m.redness >= -128 && m.redness <= 127);
    check(m.texture >= 0 && m.texture <= 2 * 255 * 255);
    for (uint32_t v : m.vision) check(v <= 0xffffff);

    static TBCameraButtonDecision decision;
    const auto r = decision.addFrame(TBCameraFrameBrightness(frame), m.redness, m.texture, 48);
    check(r.threshold >= -7);
    check(decision.runningAverageQueue().size() <= 48 && decision.smoothingQueue().size() <= 48);
    check(decision.xScatterQueue().size() <= 48);
    return 0;
}
