// A web page's pictures come from whoever serves the page: the PNG header judged, the picture
// decoded within its budget. The bounds are smaller than a page's so that a run tries many inputs.
#include <cstddef>
#include <cstdint>

#include "../QuietLog.h"
#include "Platform/Web/HTML/PagePicture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pf::PictureBudget budget(int64_t(1) << 18, int64_t(1) << 16);
    auto image = pf::decodePagePicture(data, size, budget);
    if (image) (void)image->pixelAt(image->pixelWidth() - 1, image->pixelHeight() - 1);
    return 0;
}
