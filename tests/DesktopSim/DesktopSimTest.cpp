// The simulated desktop's picture and the check that compares what the tablet shows with it: the
// acceptance of the demo rests on that check telling a picture with the strokes from one without.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "DesktopSim/DesktopPicture.h"
#include "DesktopSim/PictureCheck.h"

namespace {

using vxsim::DesktopPicture;

bool isStroke(const uint8_t* p) {
    return p[0] == DesktopPicture::kStroke[0] && p[1] == DesktopPicture::kStroke[1] && p[2] == DesktopPicture::kStroke[2];
}

size_t strokePixels(const vxenc::Image& image) {
    size_t n = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) n += isStroke(image.at(x, y));
    return n;
}

TEST(DesktopPicture, StrokesLandWhereTheEventRecordsSayAndOnlyThereInTheirColour) {
    DesktopPicture desktop(3);
    const vxenc::Image plain = desktop.render(400, 300, 1.0);
    EXPECT_EQ(strokePixels(plain), 0u) << "nothing but a stroke has the strokes' colour";

    // Event coordinates: -1 to 1 with y up; (-0.5, 0.5) is a quarter in from the top left.
    desktop.penDown(-0.5f, 0.5f, 1);
    desktop.penDragged(0.0f, 0.5f, 1);
    desktop.penUp(0.0f, 0.5f, 1);
    const vxenc::Image drawn = desktop.render(400, 300, 1.0);
    EXPECT_TRUE(isStroke(drawn.at(100, 75)));
    EXPECT_TRUE(isStroke(drawn.at(150, 75)));
    EXPECT_FALSE(isStroke(drawn.at(150, 225))) << "y points up in event coordinates";
    EXPECT_EQ(desktop.strokeCount(), 1u);

    // Kept in event coordinates: the same stroke at another frame size.
    const vxenc::Image larger = desktop.render(800, 600, 1.0);
    EXPECT_TRUE(isStroke(larger.at(200, 150)));

    // A drag whose down went missing still draws.
    desktop.penDragged(0.5f, -0.5f, 1);
    desktop.penDragged(0.6f, -0.5f, 1);
    EXPECT_TRUE(isStroke(desktop.render(400, 300, 1.0).at(310, 225)));
    EXPECT_EQ(desktop.strokeCount(), 2u);
}

TEST(PictureCheck, TellsAPictureWithTheStrokesFromOneWithout) {
    DesktopPicture desktop(5);
    desktop.penDown(-0.8f, 0.0f, 1);
    for (int i = 1; i <= 16; ++i) desktop.penDragged(-0.8f + 0.1f * i, 0.3f * ((i % 2) ? 1 : -1), 1);
    desktop.penUp(0.8f, 0.0f, 1);
    const vxenc::Image withStrokes = desktop.render(320, 240, 2.0);
    const vxenc::Image without = DesktopPicture(5).render(320, 240, 2.0);

    vxsim::PictureMatch same = vxsim::comparePictures(withStrokes, withStrokes);
    EXPECT_TRUE(same.matches(30, 0.9));
    EXPECT_GT(same.strokePixels, 0u);

    // A little loss everywhere, as the codec leaves: still the same picture.
    vxenc::Image lossy = withStrokes;
    for (size_t i = 0; i < lossy.pixels.size(); ++i)
        if (i % 4 != 3) lossy.pixels[i] = static_cast<uint8_t>(std::clamp(int(lossy.pixels[i]) + int(i % 7) - 3, 0, 255));
    EXPECT_TRUE(vxsim::comparePictures(lossy, withStrokes).matches(30, 0.9));

    // The desktop's picture without the strokes is not what the tablet must show.
    vxsim::PictureMatch missing = vxsim::comparePictures(without, withStrokes);
    EXPECT_FALSE(missing.matches(30, 0.9)) << missing.description();
    EXPECT_EQ(missing.strokePixelsShown, 0u);
    // Nor is a picture of another size.
    EXPECT_FALSE(vxsim::comparePictures(desktop.render(320, 200, 2.0), withStrokes).matches(0, 0));
}

TEST(PictureCheck, PNGFilesKeepThePixels) {
    const std::string path = (std::filesystem::temp_directory_path() / ("vx-desktop-sim-" + std::to_string(::getpid()) + ".png")).string();
    const vxenc::Image image = DesktopPicture(9).render(130, 70, 4.5);
    ASSERT_TRUE(vxsim::writePNG(image, path));
    auto back = vxsim::readPNG(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, image.width);
    ASSERT_EQ(back->height, image.height);
    EXPECT_EQ(back->pixels, image.pixels);
    EXPECT_FALSE(vxsim::readPNG(path)) << "a missing file reads as nothing";
}

}  // namespace
