// A web page's pictures: the size a PNG declares is judged before any of it is decoded, and every
// picture decoded is taken from its page's budget.
#include <gtest/gtest.h>

#include "Platform/Foundation/Log.h"
#include "Platform/Web/HTML/PagePicture.h"
#include "TestPNG.h"

namespace {

std::shared_ptr<pf::Image> decode(const std::string& png, pf::PictureBudget& budget) {
    return pf::decodePagePicture(reinterpret_cast<const uint8_t*>(png.data()), png.size(), budget);
}

TEST(PagePictureTest, PicturesAreJudgedByTheirHeaderAndTakenFromThePagesBudget) {
    pf::LogCapture log;
    pf::PictureBudget budget(1000, 600);
    const std::string fits = pngOf(30, 20, 1, 0, 0);
    auto red = decode(fits, budget);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->pixelWidth(), 30);
    EXPECT_EQ(red->pixelHeight(), 20);
    EXPECT_EQ(red->pixelAt(29, 19), (pf::Image::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(budget.left.load(), 400);

    const std::string small = pngOf(10, 10, 0, 0, 1);
    struct Case {
        const char* name;
        std::string png;
        const char* logged;  // nullptr: refused without a word (no picture at all)
    };
    const std::vector<Case> refused = {
        {"over the bound of one picture", pngOf(30, 21, 0, 1, 0), "over 600 pixels"},
        {"over what the page has left", pngOf(25, 20, 0, 1, 0), "would hold more than 1000"},
        {"a bomb, from its header alone", pngHead(1 << 15, 1 << 15), "32768x32768"},
        {"cut short", small.substr(0, small.size() / 2), nullptr},
        {"broken inside", small.substr(0, 40) + std::string(small.size() - 40, 'x'), nullptr},
        {"no PNG", "<html>not a picture</html>", nullptr},
        {"a header that declares nothing", pngHead(0, 5), nullptr},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const size_t linesBefore = log.errors().size();
        EXPECT_EQ(decode(c.png, budget), nullptr);
        EXPECT_EQ(budget.left.load(), 400) << "what a refused picture took is given back";
        EXPECT_EQ(log.errors().size(), linesBefore + (c.logged ? 1 : 0));
        if (c.logged) EXPECT_NE(log.errors().back().find(c.logged), std::string::npos);
    }

    // Transparency is kept, premultiplied as every image is drawn; the rest of the budget is usable.
    auto glass = decode(pngOf(20, 20, 0, 0, 1, 0.5), budget);
    ASSERT_NE(glass, nullptr);
    const pf::Image::Pixel p = glass->pixelAt(3, 3);
    EXPECT_NEAR(p.alpha, 128, 1);
    EXPECT_NEAR(p.blue, 255, 2);
    EXPECT_EQ(budget.left.load(), 0);
}

}  // namespace
