// Sharing the desktop's picture: the service sheet, the posts it leads to, and the watermark's
// place and size in the picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../CorvaKit/Utils/LogCapture.h"
#include "Platform/UI/Alert.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/SheetView.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/View.h"
#include "WorkspaceUI/TBSharingController.h"

namespace {

// Every test picture is filled with this one colour, and changedBox counts a pixel as watermark
// only where it differs clearly from it.
const pf::Color kPictureColor = pf::Color::rgba(0.2, 0.3, 0.6, 1);

// The fixture is a 1024 by 768 window whose root is a plain presenter. It holds a 44 by 40 view at
// (10, 300) that stands in for the share button. A manual clock is installed while the fixture
// lives, so only settle moves time forward.
class SharingTest : public ::testing::Test {
protected:
    // The resource directory is set first so that named images such as the watermark can be found.
    // The outbox is emptied so that the post counts checked later come only from this test.
    void SetUp() override {
        pf::Image::setResourceDirectory(std::string(VX_SOURCE_ROOT) + "/resources/images");
        pf::Outbox::shared().reset();
        window->setRootViewController(presenter);
        window->makeKeyAndVisible();
        button->setFrame({{10, 300}, {44, 40}});
        presenter->view()->addSubview(button);
    }
    // Clearing the root and then running the loop lets pending presentations finish. Only after
    // that are the outbox, the named-image cache and the resource directory reset, so no post or
    // image carries into the next test.
    void TearDown() override {
        window->setRootViewController(nullptr);
        pf::mainRunLoop().runUntilIdle();
        pf::Outbox::shared().reset();
        pf::Image::removeAllNamed();
        pf::Image::setResourceDirectory("");
    }
    // The controller presents from the fixture's presenter and is anchored to the button view. A
    // null image is allowed, and the tests use it for a post with no picture.
    std::shared_ptr<TBSharingController> make(std::shared_ptr<const pf::Image> image) {
        auto sharing = std::make_shared<TBSharingController>();
        sharing->setSourceViewController(presenter);
        sharing->setSourceView(button);
        sharing->setImage(std::move(image));
        return sharing;
    }
    // The box of pixels that differ from the picture's colour, within the bottom-right 500 by 200.
    static pf::Rect changedBox(const pf::Image& image) {
        // The reference pixel is taken from a 1 by 1 image of the same colour, so its channel
        // values are rounded the same way as those of the pixels compared against it.
        const pf::Image::Pixel plain = pf::Image::filled(kPictureColor, 1, 1)->pixelAt(0, 0);
        // The minimums start at the image size and the maximums at -1, so the first changed pixel
        // sets all four bounds. If maxX is still -1 after the scan, no pixel changed.
        int minX = image.pixelWidth(), minY = image.pixelHeight(), maxX = -1, maxY = -1;
        // Only the bottom 200 rows and the rightmost 500 columns are scanned. The smallest picture
        // used here, 1024 by 1536, is larger than this window.
        for (int y = image.pixelHeight() - 200; y < image.pixelHeight(); ++y)
            for (int x = image.pixelWidth() - 500; x < image.pixelWidth(); ++x) {
                const auto p = image.pixelAt(x, y);
                // The three channel differences are summed, and the pixel counts only when the sum
                // reaches 12. For example, differences of 3, 4 and 4 sum to 11 and are skipped.
                if (std::abs(p.red - plain.red) + std::abs(p.green - plain.green) + std::abs(p.blue - plain.blue) < 12)
                    continue;
                minX = std::min(minX, x), minY = std::min(minY, y), maxX = std::max(maxX, x), maxY = std::max(maxY, y);
            }
        // An empty rect means nothing in the window changed.
        if (maxX < 0) return {};
        // The bounds are inclusive, hence the +1: a single changed pixel at (1500, 1300) gives a 1
        // by 1 box at that point.
        return {{double(minX), double(minY)}, {double(maxX - minX + 1), double(maxY - minY + 1)}};
    }

    // Half a second on the manual clock plus an idle run lets timed steps, such as a sheet
    // leaving, complete. Tests call it more than once when one presentation has to follow another.
    void settle() {
        clock->advance(0.5);
        pf::mainRunLoop().runUntilIdle();
    }

    utils_test::LogCapture log;
    // The clock must be declared before useClock, because members are built in declaration order
    // and useClock is built from it.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>(1000);
    pf::ClockOverride useClock{clock};
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {1024, 768}});
    std::shared_ptr<pf::ViewController> presenter = std::make_shared<pf::ViewController>();
    // Because SetUp gives this view a 44 by 40 frame, the popover's source rect is expected to be
    // {0, 0} by {44, 40}.
    std::shared_ptr<pf::View> button = std::make_shared<pf::View>();
};

// Each case pairs a picture size with the expected watermark scale. The margin from the right and
// bottom edges is 20 pixels scaled by that same factor.
TEST_F(SharingTest, TheWatermarkSitsInTheBottomRightCornerAtFullOrHalfSize) {
    auto watermark = pf::Image::named(TBSharingController::kWatermarkResource);
    ASSERT_TRUE(watermark);
    const double ww = watermark->size().width, wh = watermark->size().height;
    struct Case {
        int w, h;
        double scale;
        const char* snapshot;
    } cases[] = {
        {2048, 1536, 1.0, "shared-picture-2048x1536.png"},
        {2048, 1024, 0.5, "shared-picture-2048x1024.png"},
        {1024, 1536, 0.5, nullptr},
        {1025, 1025, 1.0, nullptr},
    };
    for (const Case& c : cases) {
        auto picture = pf::Image::filled(kPictureColor, c.w, c.h);
        // The stamped copy keeps the source picture's pixel size, which the next two checks
        // confirm.
        auto stamped = TBSharingController::__addWatermarkToImage(picture);
        ASSERT_TRUE(stamped);
        EXPECT_EQ(stamped->pixelWidth(), c.w);
        EXPECT_EQ(stamped->pixelHeight(), c.h);
        const pf::Rect box = changedBox(*stamped);
        // For example, 2048 by 1024 at half scale gives a margin of 10, so the box's right edge is
        // expected near 2038 and its bottom edge near 1014.
        const double margin = 20 * c.scale;
        // The pill's soft edges may reach a pixel further.
        EXPECT_NEAR(box.maxX(), c.w - margin, 1) << c.w << "x" << c.h;
        EXPECT_NEAR(box.maxY(), c.h - margin, 1) << c.w << "x" << c.h;
        EXPECT_NEAR(box.size.width, ww * c.scale, 2) << c.w << "x" << c.h;
        EXPECT_NEAR(box.size.height, wh * c.scale, 2) << c.w << "x" << c.h;
        // Pixel (10, 10) is far from the bottom-right corner, so it must match the source picture
        // exactly.
        EXPECT_EQ(stamped->pixelAt(10, 10), picture->pixelAt(10, 10)) << "the picture itself is unchanged";
        if (c.snapshot) {
            auto view = std::make_shared<pf::ImageView>(stamped);
            view->setFrame({{0, 0}, {double(c.w), double(c.h)}});
            // The snapshot is written into the directory of the running test executable, found by
            // resolving /proc/self/exe.
            EXPECT_TRUE(pf::writeSnapshotPNG(
                *view, (std::filesystem::read_symlink("/proc/self/exe").parent_path() / c.snapshot).string(), 0.25));
        }
    }
    // No picture, no watermarked picture.
    EXPECT_FALSE(TBSharingController::__addWatermarkToImage(nullptr));
}

TEST_F(SharingTest, WithoutTheWatermarkThePictureIsPostedAsItIs) {
    // With the resources pointing at a missing directory and the named-image cache emptied, the
    // watermark cannot load. The checks then compare pointers, so the very same image object must
    // be the one posted.
    pf::Image::setResourceDirectory("/nonexistent");
    pf::Image::removeAllNamed();
    auto picture = pf::Image::filled(kPictureColor, 2048, 1536);
    auto sharing = make(picture);
    EXPECT_EQ(sharing->watermarkedImage(), picture);
    // Calling the service directly skips the service sheet, so the compose sheet is present
    // without any settle.
    sharing->__shareOnTwitter();
    auto* compose = dynamic_cast<pf::ComposeViewController*>(presenter->presentedViewController());
    ASSERT_NE(compose, nullptr);
    ASSERT_EQ(compose->post().images.size(), 1u);
    EXPECT_EQ(compose->post().images[0], picture);
}

// Each case opens the sheet, checks its layout, picks a service and finishes the compose sheet
// with Done, which adds one post to the outbox. Only the Facebook post is expected to carry the
// address.
TEST_F(SharingTest, TheSheetOffersTheServicesByTheButtonAndEachPostCarriesItsOwn) {
    auto picture = pf::Image::filled(kPictureColor, 2048, 1536);
    struct Case {
        const char* choice;
        const char* service;
        bool withPicture;
        std::string text;
        bool withAddress;
    } cases[] = {
        {"Facebook", "facebook", true, TBSharingController::facebookText(), true},
        {"Twitter", "twitter", true, TBSharingController::twitterText(), false},
        {"Twitter", "twitter", false, TBSharingController::twitterText(), false},
    };
    for (const Case& c : cases) {
        // The only strong reference the test holds goes out of scope inside the block. If kept is
        // still alive afterwards, something else, the sheet, is holding the controller.
        std::weak_ptr<TBSharingController> kept;
        {
            auto sharing = make(c.withPicture ? picture : nullptr);
            kept = sharing;
            sharing->share();
        }
        auto* sheet = dynamic_cast<pf::AlertController*>(presenter->presentedViewController());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->alertTitle(), "Share On");
        EXPECT_EQ(sheet->message(), "");
        EXPECT_EQ(sheet->preferredStyle(), pf::AlertController::Style::ActionSheet);
        EXPECT_EQ(sheet->actionTitles(), (std::vector<std::string>{"Facebook", "Twitter", "Cancel"}));
        EXPECT_EQ(sheet->actions()[2]->style(), pf::AlertAction::Style::Cancel);
        const auto& popover = sheet->popoverPresentationController();
        EXPECT_EQ(popover.sourceView(), button);
        EXPECT_EQ(popover.sourceRect(), (pf::Rect{{0, 0}, {44, 40}})) << "the whole button, which it stands beside";
        auto* card = static_cast<pf::SheetBackdrop*>(sheet->view().get())->card().get();
        // The card and the button are both converted into window coordinates before the overlap
        // test, because they sit in different view trees.
        EXPECT_FALSE(card->convertRectTo(card->bounds(), nullptr).intersects(button->convertRectTo(button->bounds(), nullptr)));
        EXPECT_EQ(popover.permittedArrowDirections(), pf::PopoverArrowDirectionLeft | pf::PopoverArrowDirectionRight);
        EXPECT_FALSE(kept.expired()) << "the sheet's actions hold the controller";

        ASSERT_TRUE(sheet->pressActionWithTitle(c.choice));
        settle();  // the compose sheet follows once the service sheet has gone
        auto* compose = dynamic_cast<pf::ComposeViewController*>(presenter->presentedViewController());
        ASSERT_NE(compose, nullptr) << c.choice;
        EXPECT_EQ(compose->serviceType(), c.service);
        EXPECT_EQ(compose->post().text, c.text);
        EXPECT_EQ(compose->post().images.size(), c.withPicture ? 1u : 0u);
        if (c.withPicture) {
            // This is a pointer comparison: the watermarked picture is a new image object, not the
            // one passed in.
            EXPECT_NE(compose->post().images[0], picture) << "the watermarked copy";
        }
        EXPECT_EQ(compose->post().urls.empty(), !c.withAddress);
        compose->finish(pf::ComposeViewController::Result::Done);
        settle();
    }
    // Each of the three cases adds one post, and they are counted across the loop. The first post
    // is the Facebook one.
    ASSERT_EQ(pf::Outbox::shared().posts().size(), 3u);
    EXPECT_EQ(pf::Outbox::shared().posts()[0].urls, std::vector<std::string>{"https://www.corvane.com"});
}

// The compose sheet waits for the service sheet to leave, and is for the screen the share was
// started from: a presenter that leaves the window meanwhile gets nothing, and one that something
// above it now covers gets the sheet only once that has gone.
TEST_F(SharingTest, TheComposeSheetComesOnlyOverTheScreenItWasAskedFrom) {
    // In each case Twitter is pressed, the controller is released, and then one of three changes
    // happens before time moves on.
    enum class Then { LeavesTheWindow, AnotherScreenTakesTheWindow, CoveredFromAbove };
    struct Case {
        const char* name;
        Then then;
    } cases[] = {{"leaves-the-window", Then::LeavesTheWindow},
                 {"another-screen", Then::AnotherScreenTakesTheWindow},
                 {"covered-from-above", Then::CoveredFromAbove}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The presenter lies in a screen that holds it, as the workspace lies in its container.
        auto holder = std::make_shared<pf::ViewController>();
        auto child = std::make_shared<pf::ViewController>();
        window->setRootViewController(holder);
        holder->addChildViewController(child);
        holder->view()->addSubview(child->view());
        child->didMoveToParentViewController(holder.get());
        auto sharing = std::make_shared<TBSharingController>();
        sharing->setSourceViewController(child);
        sharing->share();
        auto* sheet = dynamic_cast<pf::AlertController*>(child->presentedViewController());
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->pressActionWithTitle("Twitter"));
        // The reference is dropped right after the press, so the compose sheet that follows cannot
        // depend on the test keeping the controller alive.
        sharing.reset();
        auto other = std::make_shared<pf::ViewController>();
        // Both the cover and the other screen are made in every case, but only one case uses each.
        // other's presented controller is still checked in every case and must be null.
        auto cover = pf::AlertController::create("Elsewhere", "", pf::AlertController::Style::Alert);
        cover->addAction(pf::AlertAction::create("OK", pf::AlertAction::Style::Cancel));
        switch (c.then) {
        case Then::LeavesTheWindow:
            child->view()->removeFromSuperview();
            break;
        case Then::AnotherScreenTakesTheWindow:
            window->setRootViewController(other);
            break;
        case Then::CoveredFromAbove:
            holder->presentViewController(cover, false);
            break;
        }
        settle();
        EXPECT_EQ(child->presentedViewController(), nullptr);
        EXPECT_EQ(other->presentedViewController(), nullptr);
        if (c.then == Then::CoveredFromAbove) {
            EXPECT_EQ(holder->presentedViewController(), cover.get()) << "the cover stays on top";
            ASSERT_TRUE(cover->pressActionWithTitle("OK"));
            // Two settles give the cover's dismissal and then the compose sheet's arrival each a
            // step of the clock.
            settle();
            settle();
            auto* compose = dynamic_cast<pf::ComposeViewController*>(child->presentedViewController());
            ASSERT_NE(compose, nullptr) << "once the cover has gone";
            // Finishing with Cancelled is what keeps the outbox empty for the check that follows.
            compose->finish(pf::ComposeViewController::Result::Cancelled);
        }
        // Three more settles give any late presentation time to appear before the test asserts
        // that none did.
        settle();
        settle();
        settle();
        EXPECT_EQ(child->presentedViewController(), nullptr);
        EXPECT_TRUE(pf::Outbox::shared().posts().empty());
        // Clearing the root gives the next case's holder an empty window to be placed in.
        window->setRootViewController(nullptr);
        pf::mainRunLoop().runUntilIdle();
    }
}

// Pressing Cancel must dismiss the sheet and release the controller, since the test holds only a
// weak reference to it.
TEST_F(SharingTest, CancelOrAMissingServicePostsNothingAndLetsTheControllerGo) {
    std::weak_ptr<TBSharingController> kept;
    {
        auto sharing = make(pf::Image::filled(kPictureColor, 64, 64));
        kept = sharing;
        sharing->share();
    }
    auto* sheet = dynamic_cast<pf::AlertController*>(presenter->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->pressActionWithTitle("Cancel"));
    settle();
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_TRUE(kept.expired());

    // With only Facebook listed as available, Twitter is missing, so sharing there presents
    // nothing and posts nothing.
    pf::Outbox::shared().setAvailableServices({"facebook"});
    auto sharing = make(nullptr);
    sharing->__shareOnTwitter();
    settle();
    EXPECT_EQ(presenter->presentedViewController(), nullptr) << "no Twitter here: no sheet";
    EXPECT_TRUE(pf::Outbox::shared().posts().empty());
}

}  // namespace
