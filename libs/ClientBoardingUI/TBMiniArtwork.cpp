/*
 * Draws the phone edition's artwork in code. Each image function paints into a bitmap at three
 * times its point size and caches the result under a name, so later calls return the cached image.
 * The social-sharing picture reuses the cached dog head.
 */
#include "ClientBoardingUI/TBMiniArtwork.h"

#include <functional>

#include "Platform/UI/Graphics.h"
#include "Platform/UI/Path.h"
#include "SharedUI/TBAppearance.h"

namespace {

constexpr double kScale = 3;

// Returns the image already registered under the name if there is one, and otherwise draws it.
// When no bitmap can be made, nullptr is returned and nothing is cached, so the next call tries
// again.
std::shared_ptr<const pf::Image> drawn(const char* name, pf::Size size,
                                       const std::function<void(pf::GraphicsContext&)>& draw) {
    if (auto image = pf::Image::named(name)) return image;
    // Pixel size is the point size times kScale, truncated to whole pixels: the 60x20 arrow
    // becomes 180x60 pixels.
    auto context = pf::GraphicsContext::createBitmap(int(size.width * kScale), int(size.height * kScale), kScale);
    if (!context) return nullptr;
    draw(*context);
    std::shared_ptr<const pf::Image> image = context->makeImage();
    pf::Image::registerNamed(name, image);
    return image;
}

}  // namespace

std::shared_ptr<const pf::Image> TBMiniDogHeadImage() {
    // Paints in a 100x100 point space: a red rounded square, white shapes on it, then red and grey
    // shapes on top, each fill covering what is under it.
    return drawn("mini-dog-head", {100, 100}, [](pf::GraphicsContext& g) {
        g.setFillColor(TBAppearance::defaultRedColor());
        g.fillPath(pf::Path::roundedRect({{0, 0}, {100, 100}}, 22));
        g.setFillColor(pf::Color::whiteColor());
        // Ears, then the head over them.
        pf::Path ears;
        ears.moveTo({22, 18});
        ears.lineTo({44, 34});
        ears.lineTo({26, 50});
        ears.close();
        ears.moveTo({78, 18});
        ears.lineTo({56, 34});
        ears.lineTo({74, 50});
        ears.close();
        g.fillPath(ears);
        g.fillPath(pf::Path::ellipse({{24, 28}, {52, 50}}));
        g.fillPath(pf::Path::ellipse({{36, 56}, {28, 28}}));
        g.setFillColor(TBAppearance::defaultRedColor());
        g.fillPath(pf::Path::ellipse({{37, 44}, {7, 8}}));
        g.fillPath(pf::Path::ellipse({{56, 44}, {7, 8}}));
        g.setFillColor(TBAppearance::defaultGrayColor());
        g.fillPath(pf::Path::ellipse({{44, 60}, {12, 9}}));
    });
}

std::shared_ptr<const pf::Image> TBMiniArrowImage() {
    return drawn("mini-arrow", {60, 20}, [](pf::GraphicsContext& g) {
        g.setFillColor(TBAppearance::defaultGrayColor());
        pf::Path arrow;
        // Traces a shaft 4 points thick (y 8 to 12) from x 0 to 46, then a head from x 46 to the
        // tip at (60, 10).
        arrow.moveTo({0, 8});
        arrow.lineTo({46, 8});
        arrow.lineTo({46, 2});
        arrow.lineTo({60, 10});
        arrow.lineTo({46, 18});
        arrow.lineTo({46, 12});
        arrow.lineTo({0, 12});
        arrow.close();
        g.fillPath(arrow);
    });
}

std::shared_ptr<const pf::Image> TBMiniPlayImage() {
    return drawn("mini-play", {20, 20}, [](pf::GraphicsContext& g) {
        g.setFillColor(TBAppearance::defaultRedColor());
        pf::Path play;
        play.moveTo({5, 3});
        play.lineTo({17, 10});
        play.lineTo({5, 17});
        play.close();
        g.fillPath(play);
    });
}

std::shared_ptr<const pf::Image> TBMiniSocialSharingImage() {
    // The shared picture: the dog head on the theme's red, wide like a link preview.
    return drawn("social-sharing-image", {400, 210}, [](pf::GraphicsContext& g) {
        g.setFillColor(TBAppearance::defaultRedColor());
        g.fillRect({{0, 0}, {400, 210}});
        // A 35%-opaque white plate, centred horizontally (130 + 140 / 2 = 200), sits behind the
        // dog head.
        g.setFillColor(pf::Color::white(1, 0.35));
        g.fillPath(pf::Path::roundedRect({{130, 35}, {140, 140}}, 30));
        // The 100-point dog head is drawn at 120x120, 10 points inside the plate on each side. If
        // the head cannot be made, the plate alone remains.
        if (auto dog = TBMiniDogHeadImage()) g.drawImage(*dog, {{140, 45}, {120, 120}});
    });
}
