/*
 * Creates a bitmap graphics context, refusing sizes that do not fit an int.
 */
#include "CorvaKit/Utils/TBBitmapContext.h"

#include <climits>

std::unique_ptr<pf::GraphicsContext> TBCreateBitmapContext(size_t width, size_t height) {
    if (width > size_t(INT_MAX) || height > size_t(INT_MAX)) return nullptr;
    return pf::GraphicsContext::createBitmap(int(width), int(height), 1);
}
