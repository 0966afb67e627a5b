// The theme images the screens ask for by name are among the program's images, at the size of the
// views that show them, and hold a drawing (some pixels opaque, some clear), not a blank or a
// filled square.
#include <gtest/gtest.h>

#include <string>

#include "Event/InputManager/TBEventInputManager.h"
#include "Platform/UI/Image.h"

namespace {

// The program's images for the test's time, whatever way it ends.
struct ProgramImages {
    ProgramImages() { pf::Image::setResourceDirectory(std::string(VX_SOURCE_ROOT) + "/resources/images"); }
    ~ProgramImages() { pf::Image::setResourceDirectory(previous); }
    const std::string previous = pf::Image::resourceDirectory();
};

TEST(ThemeImages, TheImagesTheScreensAskForAreDrawingsAtTheirViewsSize) {
    const ProgramImages images;
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {
        // The tablet setup pages and the discovery screen.
        {"boarding-logo", 160, 160},
        {"boarding-laptop", 360, 230},
        {"discovery-wifi", 64, 64},
        {"discovery-wifi-off", 64, 64},
        {"discovery-usb", 64, 64},
        // The QR-code connection's pages.
        {"wifi", 96, 96},
        {"usb", 96, 96},
        // The two-finger gestures' cursors.
        {TBEventInputManager::kMoveCursorImageName, 40, 40},
        {TBEventInputManager::kZoomInCursorImageName, 40, 40},
        {TBEventInputManager::kZoomOutCursorImageName, 40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = pf::Image::named(c.name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), c.width);
        EXPECT_EQ(image->pixelHeight(), c.height);
        int opaque = 0, clear = 0;
        for (int y = 0; y < image->pixelHeight(); ++y) {
            for (int x = 0; x < image->pixelWidth(); ++x) {
                const uint8_t alpha = image->pixelAt(x, y).alpha;
                opaque += alpha == 255;
                clear += alpha == 0;
            }
        }
        EXPECT_GT(opaque, c.width * c.height / 50);
        EXPECT_GT(clear, c.width * c.height / 10);
    }
}

}  // namespace
