/*
 * Builds and drives the first-run pages. Each page class is registered with a layout builder under
 * its bare name and under its large and small variants. A builder lays out a white root with a
 * fixed-size stage, fills the stage with views and hands them to the page's weak outlets.
 * TBMiniStageView scales and centres that stage to fill the real screen. TBFirstRunPage wires
 * buttons to named actions and can run an animation before invoking a target-action pair, refusing
 * a second press while one is in flight. The geometry helpers are shared between pages, so each
 * page starts where the previous page's closing move left its views.
 */
#include "ClientBoardingUI/TBFirstRunPages.h"

#include <algorithm>
#include <cmath>

#include "ClientBoardingUI/TBMiniArtwork.h"
#include "ClientBoardingUI/TBViewAlpha.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Gesture.h"
#include "Platform/UI/Recorders.h"
#include "SharedUI/TBAppearance.h"

namespace {

// These suffixes are registered for every page; designFor only tests for the small one, so any
// other layout name gets the large design.
constexpr const char* kBigSuffix = "667x375";
constexpr const char* kSmallSuffix = "480x320";
// Texts the pages set back stay at 3:1 or more on their white.
constexpr double kDimmedTextAlpha = 0.6;

// The layouts' geometry. The large layouts are drawn for a 667-point-wide screen and the small
// ones for 480 to 568 points; both follow the real width where they centre things. On a screen
// larger than a phone's (a window) they are drawn on a phone's screen of their size, which the
// page's view scales to fit and centres.
struct Design {
    // Picks between the two sets of sizes and offsets the builders use.
    bool big;
    // The stage's size in points, which every builder lays out in.
    double w, h;
};

Design designFor(std::string_view layoutName) {
    // The small suffix is 7 characters, so a name counts as small only when something precedes it.
    // A name ending in kSmallSuffix is small; a bare class name or one ending in kBigSuffix is
    // large.
    const bool small = layoutName.size() > 7 && layoutName.substr(layoutName.size() - 7) == kSmallSuffix;
    // On a phone-sized screen stageSize returns the screen itself, so w and h follow the real
    // screen, and only larger screens get the fixed phone sizes.
    const pf::Size s = TBMiniStageView::stageSize(!small);
    return {!small, s.width, s.height};
}

// Where the hero's title dog head stands, and where the desktop-install page's dog head starts:
// the hero's closing slide carries the one onto the other.
pf::Rect heroDogHeadFrame(const Design& d) {
    // A large design 667 wide gives a 109-point square at (279, 48); a small one 568 wide gives a
    // 100-point square at (234, 23).
    return d.big ? pf::Rect{{d.w / 2 - 54.5, 48}, {109, 109}} : pf::Rect{{d.w / 2 - 50, 23}, {100, 100}};
}
// Where a frame stands after the hero's closing slide: up and to the left.
pf::Rect afterHeroClosingSlide(pf::Rect r) {
    const double longer = TBAppearance::maxScreenDimension();
    // This follows the screen's longer side, not the design. With a longer side of 667 a frame at
    // (279, 48) moves to (121, 31); with 568 only x moves, by 137.
    r.origin.x -= longer >= 666 ? 158.0 : 137.0;
    r.origin.y -= (longer >= 666 && longer <= 668) ? 17 : 0;
    return r;
}
// The install page's dog head starts exactly where the hero's slide leaves the title dog head, for
// example (121, 31) on a 667-point screen.
pf::Rect installDogHeadFrame(const Design& d) { return afterHeroClosingSlide(heroDogHeadFrame(d)); }
// The desktop-install page's next step: where its dog head goes and how far its desktop moves.
pf::Rect installNextDogHeadFrame() {
    // These are fixed positions that do not depend on the Design. With a longer side of 667, the
    // dog head moves from (121, 31) back to (279, 31) on the next step.
    return TBAppearance::maxScreenDimension() >= 666 ? pf::Rect{{279, 31}, {109, 109}}
                                                     : pf::Rect{{158, 23}, {100, 100}};
}
// The desktop moves left by this much on the install page's next step; the follow page subtracts
// it to start where that step ended.
double installNextMacShift() { return TBAppearance::maxScreenDimension() >= 666 ? 157 : 104; }
pf::Size macSize(const Design& d) { return d.big ? pf::Size{180, 112} : pf::Size{140, 88}; }
// The desktop picture starts to the right so that the next step brings it under the dog head.
pf::Rect installMacFrame(const Design& d) {
    const pf::Rect dog = installNextDogHeadFrame();
    const pf::Size m = macSize(d);
    // For the large design, the next dog head's centre is 279 + 54.5 = 333.5. Half the 180-point
    // desktop puts its left edge at 243.5, and the shift of 157 starts it at 400.5, y 160, so
    // moving it left 157 centres it under the dog head.
    return {{dog.origin.x + dog.size.width / 2 - m.width / 2 + installNextMacShift(), d.big ? 160.0 : 132.0}, m};
}

std::shared_ptr<pf::ImageView> makeDogHead(const pf::Rect& frame) {
    auto view = std::make_shared<pf::ImageView>(frame);
    view->setImage(TBMiniDogHeadImage());
    view->setContentMode(pf::ContentMode::ScaleToFill);
    return view;
}

std::shared_ptr<pf::Label> makeFirstRunLabel(const pf::Rect& frame, const std::string& text, double size,
                                             bool bold = false) {
    auto label = std::make_shared<pf::Label>(frame);
    label->setText(text);
    label->setFont(bold ? pf::Font::boldSystemFont(size) : pf::Font::systemFont(size));
    label->setTextColor(TBAppearance::activeTextColor());
    label->setTextAlignment(pf::TextAlignment::Center);
    // Zero lifts the line limit, so the text wraps within the label's frame.
    label->setNumberOfLines(0);
    return label;
}

std::shared_ptr<pf::Button> makeFirstRunButton(const pf::Rect& frame, const std::string& title) {
    auto button = std::make_shared<pf::Button>(frame);
    // The font follows the frame's height: the large hero button (44 high) gets 16, while the
    // small one (38) and the film's 36-point buttons get 14.
    button->titleLabel()->setFont(pf::Font::systemFont(frame.size.height >= 40 ? 16 : 14));
    button->setTitle(title, pf::ControlStateNormal);
    button->setTitleColor(TBAppearance::defaultRedColor(), pf::ControlStateNormal);
    return button;
}

// The desktop picture: a dark bezel around a pale screen, on a small stand.
std::shared_ptr<pf::View> makeMac(const pf::Rect& frame) {
    auto mac = std::make_shared<pf::View>(frame);
    const double w = frame.size.width, h = frame.size.height;
    // The bezel takes the top 84% of the height and the stand the rest. For 180x112 the bezel is
    // 180x94.08, the screen inside it is 168x82.08, and the stand is 43.2 wide at x 68.4, centred.
    auto bezel = std::make_shared<pf::View>(pf::Rect{{0, 0}, {w, h * 0.84}});
    bezel->setBackgroundColor(TBAppearance::defaultGrayColor());
    bezel->layer()->setCornerRadius(6);
    auto screen = std::make_shared<pf::View>(pf::Rect{{6, 6}, {w - 12, h * 0.84 - 12}});
    screen->setBackgroundColor(pf::Color::white(0.95, 1));
    bezel->addSubview(screen);
    auto stand = std::make_shared<pf::View>(pf::Rect{{w * 0.38, h * 0.84}, {w * 0.24, h * 0.16}});
    stand->setBackgroundColor(TBAppearance::defaultGrayColor().withAlpha(0.7));
    mac->addSubview(bezel);
    mac->addSubview(stand);
    // The inner pieces take no touches of their own.
    for (const auto& v : {bezel, screen, stand}) v->setUserInteractionEnabled(false);
    return mac;
}

// A page's white view and the stage its content is laid out on.
std::pair<std::shared_ptr<TBMiniStageView>, std::shared_ptr<pf::View>> whiteRoot(const Design& d) {
    // The root covers the landscape screen while the stage has the design's size; on a phone-sized
    // screen the two match and the stage is not scaled.
    auto root = std::make_shared<TBMiniStageView>(pf::Rect{{0, 0}, TBAppearance::landscapeScreenSize()},
                                                  pf::Size{d.w, d.h});
    root->setBackgroundColor(pf::Color::whiteColor());
    return {root, root->stage()};
}

void buildHero(pf::ViewController& owner) {
    auto* page = dynamic_cast<TBHeroViewController*>(&owner);
    // A builder only builds for its own page class; any other controller is left without a view
    // from it.
    if (!page) return;
    const Design d = designFor(owner.layoutName());
    auto [root, stage] = whiteRoot(d);
    // The opening dog head starts where the launch screen shows its logo.
    auto opening = makeDogHead({{d.w / 2 - 36, (d.h - 141) / 2}, {72, 72}});
    const pf::Rect dog = heroDogHeadFrame(d);
    auto titleDog = makeDogHead(dog);
    // For the large design this is 48 + 109 + 14 = 171, so the title spans y 171 to 227, Next sits
    // at 241 and the film button at 295.
    const double top = dog.origin.y + dog.size.height + (d.big ? 14 : 8);
    auto title = makeFirstRunLabel({{30, top}, {d.w - 60, d.big ? 56.0 : 44.0}},
                                   TBLocalizedString("firstRun/hero/title", "what the phone does for the desktop"),
                                   d.big ? 22 : 18, true);
    const double bw = d.big ? 220 : 190, bh = d.big ? 44 : 38;
    auto next = makeFirstRunButton({{(d.w - bw) / 2, top + (d.big ? 70 : 52)}, {bw, bh}},
                                   TBLocalizedString("firstRun/hero/next", "the hero page's next button"));
    auto video = makeFirstRunButton({{(d.w - bw) / 2, top + (d.big ? 124 : 98)}, {bw, 32}},
                                    TBLocalizedString("firstRun/hero/film", "plays the short film"));
    video->setImage(TBMiniPlayImage(), pf::ControlStateNormal);
    // The opening dog head is added last so that it lies above the title dog head it later covers
    // during the opening animation.
    for (const auto& v : std::vector<std::shared_ptr<pf::View>>{titleDog, title, next, video, opening})
        stage->addSubview(v);
    // The page locks each outlet before use, so outlets do not keep the views alive; the view tree
    // under root, set on the owner last, does.
    auto& o = page->outlets_();
    o.openingDogHeadImageView = opening;
    o.titleDogHeadImageView = titleDog;
    o.titleLabel = title;
    o.nextButton = next;
    o.videoButton = video;
    owner.setView(root);
}

void buildInstall(pf::ViewController& owner) {
    auto* page = dynamic_cast<TBOSXInstallViewController*>(&owner);
    if (!page) return;
    const Design d = designFor(owner.layoutName());
    auto [root, stage] = whiteRoot(d);
    const pf::Rect dogFrame = installDogHeadFrame(d);
    const pf::Rect macFrame = installMacFrame(d);
    auto dog = makeDogHead(dogFrame);
    auto mac = makeMac(macFrame);
    // The arrow starts 8 points right of the dog head. For the large design on a 667 screen that
    // is x 238, y 142, and its width runs to 8 points short of the desktop at 400.5, giving 154.5
    // and never less than 24.
    const double arrowX = dogFrame.origin.x + dogFrame.size.width + 8;
    // The arrow leads from under the dog head towards the desktop, above the texts.
    const double arrowY = dogFrame.origin.y + dogFrame.size.height + 2;
    auto arrow = std::make_shared<pf::ImageView>(
        pf::Rect{{arrowX, arrowY}, {std::max(24.0, macFrame.origin.x - arrowX - 8), d.big ? 24.0 : 18.0}});
    arrow->setImage(TBMiniArrowImage());
    // The same 0.4 that resetUI restores after the next step.
    arrow->setAlpha(0.4);
    auto macLabel = makeFirstRunLabel(
        {{macFrame.origin.x - 20, macFrame.origin.y + macFrame.size.height + 4}, {macFrame.size.width + 40, 20}},
        TBLocalizedString("firstRun/install/mac", "the desktop picture's caption"), 13);
    macLabel->setAlpha(kDimmedTextAlpha);
    // The texts take the room left of the desktop: 400.5 - 40 = 360.5 for the large design, and at
    // least 160.
    const double textWidth = std::max(160.0, macFrame.origin.x - 40);
    // The large design gives 31 + 109 + 36 = 176 as the top of the first line of instructions.
    const double textTop = dogFrame.origin.y + dogFrame.size.height + (d.big ? 36 : 26);
    auto center1 = makeFirstRunLabel({{20, textTop}, {textWidth, d.big ? 44.0 : 40.0}},
                                     TBLocalizedString("firstRun/install/instruction", "install the desktop app from"),
                                     d.big ? 16 : 14);
    center1->setAlpha(kDimmedTextAlpha);
    auto center2 = makeFirstRunLabel({{20, textTop + (d.big ? 46 : 40)}, {textWidth, 24}},
                                     TBLocalizedString("firstRun/install/address", "the download page, as shown"),
                                     d.big ? 17 : 15, true);
    center2->setTextColor(TBAppearance::defaultRedColor());
    // Both buttons sit on the stage's bottom edge. For a 375-high large stage that is y = 375 - 40
    // - 16 = 319, with 16 points from each side.
    const double bw = d.big ? 120 : 100, bh = d.big ? 40 : 34, by = d.h - bh - (d.big ? 16 : 10);
    auto back = makeFirstRunButton({{16, by}, {bw, bh}}, TBLocalizedString("boarding/back"));
    auto next = makeFirstRunButton({{d.w - bw - 16, by}, {bw, bh}}, TBLocalizedString("boarding/next"));
    // The dog head is added last so it stays above the arrow and the desktop while it moves on the
    // next step.
    for (const auto& v : std::vector<std::shared_ptr<pf::View>>{arrow, mac, macLabel, center1, center2, back, next, dog})
        stage->addSubview(v);
    auto& o = page->outlets_();
    o.dogHeadImageView = dog;
    o.arrowImageView = arrow;
    o.macView = mac;
    o.macLabel = macLabel;
    o.centerLabel1 = center1;
    o.centerLabel2 = center2;
    o.nextButton = next;
    o.backButton = back;
    owner.setView(root);
}

void buildFollow(pf::ViewController& owner) {
    auto* page = dynamic_cast<TBFollowViewController*>(&owner);
    if (!page) return;
    const Design d = designFor(owner.layoutName());
    auto [root, stage] = whiteRoot(d);
    // The same dog head and desktop as the desktop-install page after its next step, so the page
    // seems to only add its text and buttons.
    const pf::Rect dogFrame = installNextDogHeadFrame();
    // These frames are exactly the end state of the install page's next step: the dog head at its
    // next frame and the desktop already shifted left.
    pf::Rect macFrame = installMacFrame(d);
    macFrame.origin.x -= installNextMacShift();
    auto dog = makeDogHead(dogFrame);
    auto mac = makeMac(macFrame);
    auto text = makeFirstRunLabel({{30, macFrame.origin.y + macFrame.size.height + 6}, {d.w - 60, d.big ? 44.0 : 34.0}},
                                  TBLocalizedString("firstRun/follow/title", "follow the steps on the desktop"),
                                  d.big ? 16 : 14);
    const double bw = d.big ? 120 : 100, bh = d.big ? 40 : 34, by = d.h - bh - (d.big ? 16 : 10);
    auto back = makeFirstRunButton({{16, by}, {bw, bh}}, TBLocalizedString("boarding/back"));
    auto problems =
        makeFirstRunButton({{d.w - (d.big ? 236 : 196), by}, {d.big ? 220.0 : 184.0, bh}},
                           TBLocalizedString("firstRun/follow/problems", "opens the connection-problems page"));
    for (const auto& v : std::vector<std::shared_ptr<pf::View>>{mac, dog, text, back, problems}) stage->addSubview(v);
    page->outlets_().backButton = back;
    page->outlets_().problemsButton = problems;
    owner.setView(root);
}

void buildProblems(pf::ViewController& owner) {
    auto* page = dynamic_cast<TBProblemsViewController*>(&owner);
    if (!page) return;
    const Design d = designFor(owner.layoutName());
    auto [root, stage] = whiteRoot(d);
    auto title = makeFirstRunLabel({{30, d.big ? 28.0 : 16.0}, {d.w - 60, 30}},
                                   TBLocalizedString("firstRun/problems/title", "the connection-problems page's title"),
                                   d.big ? 22 : 18, true);
    auto support = makeFirstRunLabel(
        {{40, d.big ? 70.0 : 52.0}, {d.w - 80, d.big ? 170.0 : 140.0}},
        TBLocalizedString("firstRun/problems/support", "what to check when nothing connects"), d.big ? 15 : 13);
    support->setTextAlignment(pf::TextAlignment::Left);
    support->setAlpha(0.7);
    const double bw = d.big ? 240 : 200, okw = d.big ? 120 : 100, gap = 16, bh = d.big ? 40 : 34,
                 by = d.h - bh - (d.big ? 20 : 12);
    // The two buttons as one row centred on the page.
    const double left = std::round((d.w - bw - gap - okw) / 2);
    auto wifi = makeFirstRunButton({{left, by}, {bw, bh}}, TBLocalizedString("discovery/wifiManual"));
    auto ok = makeFirstRunButton({{left + bw + gap, by}, {okw, bh}}, TBLocalizedString("boarding/install/ok"));
    for (const auto& v : std::vector<std::shared_ptr<pf::View>>{title, support, wifi, ok}) stage->addSubview(v);
    owner.setReturnButton(ok);
    auto& o = page->outlets_();
    o.supportInfoLabel = support;
    o.okButton = ok;
    o.wifiButton = wifi;
    owner.setView(root);
}

void buildFilm(pf::ViewController& owner) {
    auto* page = dynamic_cast<TBWatchFilmViewController*>(&owner);
    if (!page) return;
    // The film page uses no Design or stage; it is laid out on the landscape screen and kept in
    // shape by autoresizing instead of scaling.
    const pf::Size s = TBAppearance::landscapeScreenSize();
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, s});
    root->setBackgroundColor(pf::Color::blackColor());
    auto web = std::make_shared<pf::WebView>(pf::Rect{{0, 0}, s});
    web->setBackgroundColor(pf::Color::blackColor());
    auto loading = makeFirstRunLabel({{s.width / 2 - 80, s.height / 2 - 20}, {160, 40}},
                                     TBLocalizedString("firstRun/film/loading", "while the film loads"), 15);
    auto close = makeFirstRunButton({{12, 12}, {90, 36}}, TBLocalizedString("firstRun/film/close", "closes the film"));
    auto browser = makeFirstRunButton({{s.width - 192, 12}, {180, 36}},
                                      TBLocalizedString("firstRun/film/browser", "opens the film in the browser"));
    // The film fills the page at any size, its buttons in the upper corners.
    web->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    loading->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin |
                                 pf::AutoresizingFlexibleTopMargin | pf::AutoresizingFlexibleBottomMargin);
    // Only the left margin is flexible, so the browser button keeps its 12-point right margin as
    // the width changes.
    browser->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin);
    for (const auto& v : std::vector<std::shared_ptr<pf::View>>{web, loading, close, browser}) root->addSubview(v);
    auto& o = page->outlets_();
    o.webView = web;
    o.loadingLabel = loading;
    o.closeButton = close;
    o.openInSafariButton = browser;
    owner.setView(root);
}

template <class T>
pf::Rect frameOf(const std::weak_ptr<T>& view) {
    auto v = view.lock();
    // A released view gives an empty rect.
    return v ? v->frame() : pf::Rect{};
}

template <class T>
void setFrame(const std::weak_ptr<T>& view, const pf::Rect& frame) {
    // A released view is skipped, so animation steps that name views gone from the page do
    // nothing.
    if (auto v = view.lock()) v->setFrame(frame);
}

// Every direct subview of the page's content to alpha 0.
void fadeSubviews(pf::View& root) {
    // Pages built by whiteRoot have a stage root, so the stage's children fade while the white
    // root and the stage stay. A plain root such as the film's fades its own children.
    auto* page = dynamic_cast<TBMiniStageView*>(&root);
    for (const auto& v : (page ? *page->stage() : root).subviews()) v->setAlpha(0);
}

}  // namespace

void TBRegisterFirstRunLayouts() {
    auto add = [](const std::string& name, const pf::InterfaceLayouts::Builder& builder) {
        // This is called on every loadView; the check keeps each name registered once and leaves a
        // layout registered elsewhere under that name in place.
        if (!pf::InterfaceLayouts::hasLayout(name)) pf::InterfaceLayouts::registerLayout(name, builder);
    };
    const std::pair<const char*, pf::InterfaceLayouts::Builder> pages[] = {
        {"TBHeroViewController", buildHero},
        {"TBOSXInstallViewController", buildInstall},
        {"TBFollowViewController", buildFollow},
        {"TBProblemsViewController", buildProblems},
    };
    for (const auto& [name, builder] : pages) {
        add(name, builder);
        // Each page gets the same builder under both variant names; the builder then picks its
        // sizes from the name through designFor.
        for (const char* suffix : {kBigSuffix, kSmallSuffix})
            add(pf::InterfaceLayouts::variantName(name, suffix), builder);
    }
    // The film page is registered under its bare name only.
    add("TBWatchFilmViewController", buildFilm);
}

// ---- Shared

pf::Size TBMiniStageView::stageSize(bool big) {
    const pf::Size screen = TBAppearance::landscapeScreenSize();
    // When the screen's height is within kLargestPhoneSide the stage is the screen itself;
    // otherwise it gets a fixed phone size, 667x375 or 568x320.
    if (screen.height <= kLargestPhoneSide) return screen;
    return big ? pf::Size{667, 375} : pf::Size{568, 320};
}

TBMiniStageView::TBMiniStageView(const pf::Rect& frame, pf::Size stageSize)
    : pf::View(frame), _stage(std::make_shared<pf::View>(pf::Rect{{0, 0}, stageSize})) {
    addSubview(_stage);
    placeStage_();
}

void TBMiniStageView::layoutSubviews() {
    pf::View::layoutSubviews();
    placeStage_();
}

void TBMiniStageView::placeStage_() {
    const pf::Size room = bounds().size, stage = _stage->bounds().size;
    // With any zero side the scale cannot be computed; before the view has a size nothing happens,
    // and layoutSubviews places the stage once it has one.
    if (!(stage.width > 0 && stage.height > 0 && room.width > 0 && room.height > 0)) return;
    // For a 1024x768 room and a 667x375 stage the scale is min(1.535, 2.048) = 1.535. Scaling by
    // transform keeps the stage's bounds at the design size, so the frames the builders set stay
    // valid.
    const double scale = std::min(room.width / stage.width, room.height / stage.height);
    _stage->setCenter({room.width / 2, room.height / 2});
    // A scale within 1e-9 of 1 uses the identity transform, so phone-sized screens are drawn
    // unscaled.
    _stage->setTransform(std::abs(scale - 1) < 1e-9 ? pf::AffineTransform::identity()
                                                    : pf::AffineTransform::scale(scale, scale));
}

std::string TBFirstRunPage::layoutNameForClass(const std::string& className, const std::string& requested) {
    // Outside the Mini appearance the requested layout name is used unchanged.
    if (!TBAppearance::VellumixMini()) return requested;
    const double longer = TBAppearance::maxScreenDimension();
    // This only logs; the small variant is still chosen below.
    if (longer < 480) TBLogError(TB_FUNC, "shouldnot be getting here");
    // Below 480 points the small layouts are the nearest there are.
    return pf::InterfaceLayouts::variantName(className, pf::InterfaceLayouts::phoneSizeSuffix(longer));
}

void TBFirstRunPage::loadView() {
    // The layouts must exist before the base class looks one up while loading the view.
    TBRegisterFirstRunLayouts();
    pf::ViewController::loadView();
    // Framed by its owner, the page follows the owner's size.
    if (isViewLoaded()) view()->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
}

void TBFirstRunPage::__invokeTarget(const TBTargetAction& pair, pf::Object* sender) {
    auto target = pair.target.lock();
    // The target is weak. When it is gone or lacks the action, only an error is logged.
    if (target && target->respondsToAction(pair.action)) {
        // A null sender is replaced by the page, so the target always receives an object.
        target->performAction(pair.action, sender ? sender : this);
        return;
    }
    TBLogError(TB_FUNC, "target: %s doesnt respond to %s", target ? target->description().c_str() : "(null)",
               pair.action.c_str());
}

void TBFirstRunPage::connect_(const std::shared_ptr<pf::Button>& button, const std::string& name,
                              std::function<void(pf::Object*)> action) {
    // The action is registered even without a button, so the name can still be reached by other
    // means.
    registerAction(name, std::move(action));
    if (button) button->addTarget(shared_from_this(), name, pf::ControlEventTouchUpInside);
}

void TBFirstRunPage::animateAndInvoke_(double duration, std::function<void()> changes, const TBTargetAction& pair,
                                      pf::Object* sender) {
    // Next and Back pressed within one step would both run, leaving two pages' worth of moves.
    if (_leaving) return;
    // The flag is cleared only in the completion, so every press until then is ignored.
    _leaving = true;
    // A weak page lets the page go during the animation; the completion then does nothing.
    std::weak_ptr<TBFirstRunPage> weak = sharedAs<TBFirstRunPage>();
    // The sender is held until the completion so that the pair receives it.
    std::shared_ptr<pf::Object> keep = sender ? sender->weak_from_this().lock() : nullptr;
    const TBTargetAction* live = &pair;  // the page's own: valid while the page is
    // The pair runs even when the step is cut short: it is the press's own action, and the page
    // stays faded without it.
    pf::Animation::animate(duration, std::move(changes), [weak, keep, live](bool) {
        auto self = weak.lock();
        // The completion ignores whether the animation finished.
        if (!self) return;
        self->_leaving = false;
        self->__invokeTarget(*live, keep.get());
    });
}

void TBFirstRunPage::fadeOutAndInvoke_(double duration, const TBTargetAction& pair, pf::Object* sender) {
    auto root = view();
    // The root is captured so the changes fade the view that was current when the press came.
    animateAndInvoke_(duration, [root] { fadeSubviews(*root); }, pair, sender);
}

// Each page registers its actions with a weak self, so the buttons it owns do not keep it alive.
#define TB_PAGE_ACTION(Page, button, name, method)                                  \
    connect_(button, name, [weak = std::weak_ptr<Page>(sharedAs<Page>())](pf::Object* s) { \
        if (auto self = weak.lock()) self->method(s);                              \
    })

// ---- Hero

TBHeroViewController::TBHeroViewController() : TBFirstRunPage(layoutNameForClass("TBHeroViewController")) {}

void TBHeroViewController::viewDidLoad() {
    TBFirstRunPage::viewDidLoad();
    // Actions are connected after the base viewDidLoad, once the builder has filled the outlets.
    TB_PAGE_ACTION(TBHeroViewController, _o.nextButton.lock(), "nextButtonAction:", nextButtonAction);
    TB_PAGE_ACTION(TBHeroViewController, _o.videoButton.lock(), "videoButtonAction:", videoButtonAction);
    TBAppearance::applyMiniBoardingButtonAppearance(_o.nextButton.lock().get());
    TBAssert(_o.titleDogHeadImageView.lock(), "_titleDogHeadImageView is nil");
    TBAssert(_o.titleLabel.lock(), "_titleLabel is nil");
    TBAssert(_o.nextButton.lock(), "_nextButton is nil");
    // Everything starts hidden; the opening key frames reveal it.
    setViewAlpha(_o.titleDogHeadImageView, 0);
    setViewAlpha(_o.titleLabel, 0);
    setViewAlpha(_o.nextButton, 0);
    setViewAlpha(_o.videoButton, 0);
    if (auto video = _o.videoButton.lock()) {
        TBAppearance::applyMiniBoardingButtonAppearance(video.get());
        // Mirrored as a whole, with its title and image mirrored back: the text reads normally
        // and the image stands on the other side of it.
        const auto mirror = pf::AffineTransform::scale(-1, 1);
        video->setTransform(mirror);
        video->titleLabel()->setTransform(mirror);
        video->imageView()->setTransform(mirror);
        // The film button shows no border, unlike Next.
        video->layer()->setBorderWidth(0);
    }
}

void TBHeroViewController::openAnimationKeyFrameZero() {
    // In the coordinates of the view the opening dog head lies in (the page's content).
    if (auto dog = _o.titleDogHeadImageView.lock()) {
        auto opening = _o.openingDogHeadImageView.lock();
        // The frame is taken in the coordinates of the opening dog head's superview, normally the
        // stage, or in the page's root when it has none.
        pf::View* into = opening && opening->superview() ? opening->superview() : view().get();
        // Both dog heads normally sit on the stage, so the conversion usually leaves the frame as
        // it is.
        _titleDogHeadFrame = dog->superview() ? dog->superview()->convertRectTo(dog->frame(), into) : dog->frame();
    }
    setViewAlpha(_o.titleDogHeadImageView, 0);
    setViewAlpha(_o.titleLabel, 0);
    setViewAlpha(_o.nextButton, 0);
    setViewAlpha(_o.videoButton, 0);
}

void TBHeroViewController::openAnimationKeyFrameOne() {
    // The opening dog head moves onto the title dog head's place; Zero must run first to record
    // that frame.
    setFrame(_o.openingDogHeadImageView, _titleDogHeadFrame);
    _titleFrame = frameOf(_o.titleLabel);
    _nextFrame = frameOf(_o.nextButton);
    _videoFrame = frameOf(_o.videoButton);
    // Each view is saved at its laid-out frame and raised, so Two can slide it back down while it
    // fades in.
    auto raised = [](pf::Rect r, double by) {
        r.origin.y -= by;
        return r;
    };
    setFrame(_o.titleLabel, raised(_titleFrame, 8));
    setFrame(_o.nextButton, raised(_nextFrame, 32));
    // Each view rises by a different amount: Next on the large design goes from y 241 to 209 here
    // and back in Two.
    setFrame(_o.videoButton, raised(_videoFrame, 16));
}

void TBHeroViewController::openAnimationKeyFrameTwo() {
    setFrame(_o.titleLabel, _titleFrame);
    setFrame(_o.nextButton, _nextFrame);
    setFrame(_o.videoButton, _videoFrame);
    // The title ends at the dimmed alpha while both buttons end fully opaque.
    setViewAlpha(_o.titleLabel, kDimmedTextAlpha);
    setViewAlpha(_o.nextButton, 1);
    setViewAlpha(_o.videoButton, 1);
}

void TBHeroViewController::openAnimationKeyFrameCleanup() {
    // The title dog head has the same frame, so swapping the opening dog head for it shows no
    // jump.
    if (auto opening = _o.openingDogHeadImageView.lock()) opening->removeFromSuperview();
    setViewAlpha(_o.titleDogHeadImageView, 1);
}

// This runs in two steps of kCloseStep each: first the texts and buttons fade, then the dog head
// slides. The next pair runs only after the slide.
void TBHeroViewController::nextButtonAction(pf::Object* sender) {
    std::weak_ptr<TBHeroViewController> weak = sharedAs<TBHeroViewController>();
    // The sender is kept for the pair, which runs when both steps are over.
    std::shared_ptr<pf::Object> keep = sender ? sender->weak_from_this().lock() : nullptr;
    pf::Animation::animate(
        kCloseStep,
        [this] {
            setViewAlpha(_o.titleLabel, 0);
            setViewAlpha(_o.nextButton, 0);
            setViewAlpha(_o.videoButton, 0);
        },
        [weak, keep](bool) {
            auto self = weak.lock();
            if (!self) return;
            auto* page = self.get();
            self->animateAndInvoke_(
                kCloseStep,
                [page] {
                    // The slide takes the dog head to where the install page's dog head starts; on
                    // a 667 screen that is from (279, 48) to (121, 31).
                    setFrame(page->_o.titleDogHeadImageView,
                             afterHeroClosingSlide(frameOf(page->_o.titleDogHeadImageView)));
                },
                self->_next, keep.get());
        });
}

// The film pair runs at once, without an animation.
void TBHeroViewController::videoButtonAction(pf::Object* sender) { __invokeTarget(_video, sender); }

// ---- Desktop install

TBOSXInstallViewController::TBOSXInstallViewController()
    : TBFirstRunPage(layoutNameForClass("TBOSXInstallViewController")) {}

std::string TBOSXInstallViewController::downloadURLString() {
    return std::string(TBMiniWebsiteURLString) + TBMiniDesktopDownloadPath;
}

void TBOSXInstallViewController::viewDidLoad() {
    TBFirstRunPage::viewDidLoad();
    TB_PAGE_ACTION(TBOSXInstallViewController, _o.nextButton.lock(), "nextButtonAction:", nextButtonAction);
    TB_PAGE_ACTION(TBOSXInstallViewController, _o.backButton.lock(), "backButtonAction:", backButtonAction);
    TBAppearance::applyMiniBoardingButtonAppearance(_o.backButton.lock().get());
    TBAppearance::applyMiniBoardingButtonAppearance(_o.nextButton.lock().get());
    if (auto link = _o.centerLabel2.lock()) {
        // The registered name must match the one the tap recognizer sends below.
        registerAction("__tapOnLink:", [weak = std::weak_ptr<TBOSXInstallViewController>(
                                            sharedAs<TBOSXInstallViewController>())](pf::Object* s) {
            if (auto self = weak.lock()) self->__tapOnLink(s);
        });
        link->addGestureRecognizer(std::make_shared<pf::TapGestureRecognizer>(shared_from_this(), "__tapOnLink:"));
        // The label's interaction is enabled so that the tap recognizer receives touches.
        link->setUserInteractionEnabled(true);
    }
}

void TBOSXInstallViewController::nextButtonAction(pf::Object* sender) {
    // When _doNotAnimateNext is set, the next pair runs at once, with no animation.
    if (_doNotAnimateNext) {
        __invokeTarget(_next, sender);
        return;
    }
    animateAndInvoke_(
        kNextDuration,
        [this] {
            // These frames are saved when the changes run, before anything moves, so resetUI can
            // put the views back.
            _macFrame = frameOf(_o.macView);
            _dogHeadFrame = frameOf(_o.dogHeadImageView);
            setViewAlpha(_o.arrowImageView, 0);
            // The dog head and the shifted desktop end exactly where the follow page lays them
            // out. Back is not faded because the follow page has its own Back in the same place.
            setFrame(_o.dogHeadImageView, installNextDogHeadFrame());
            pf::Rect mac = _macFrame;
            mac.origin.x -= installNextMacShift();
            setFrame(_o.macView, mac);
            setViewAlpha(_o.macLabel, 0);
            setViewAlpha(_o.centerLabel1, 0);
            setViewAlpha(_o.centerLabel2, 0);
            setViewAlpha(_o.nextButton, 0);
        },
        _next, sender);
}

void TBOSXInstallViewController::backButtonAction(pf::Object* sender) {
    // Every stage child fades, Back included, before the back pair runs.
    fadeOutAndInvoke_(kBackDuration, _back, sender);
}

void TBOSXInstallViewController::resetUI() {
    // This undoes the next step's changes using the frames saved when that step ran.
    setViewAlpha(_o.arrowImageView, 0.4);
    setFrame(_o.dogHeadImageView, _dogHeadFrame);
    setFrame(_o.macView, _macFrame);
    setViewAlpha(_o.macLabel, kDimmedTextAlpha);
    setViewAlpha(_o.centerLabel1, kDimmedTextAlpha);
    setViewAlpha(_o.centerLabel2, 1);
    setViewAlpha(_o.nextButton, 1);
}

void TBOSXInstallViewController::__tapOnLink(pf::Object*) {
    auto alert = pf::AlertController::create(
        "Go to your Mac",
        "You need to visit\n" + downloadURLString() + "\non your Mac in order to complete the install process",
        pf::AlertController::Style::Alert);
    // OK only dismisses the alert.
    alert->addAction(pf::AlertAction::create("OK", pf::AlertAction::Style::Default, [](pf::AlertAction&) {}));
    presentViewController(alert, true);
}

// ---- Follow

TBFollowViewController::TBFollowViewController() : TBFirstRunPage(layoutNameForClass("TBFollowViewController")) {}

void TBFollowViewController::viewDidLoad() {
    TBFirstRunPage::viewDidLoad();
    TB_PAGE_ACTION(TBFollowViewController, _o.backButton.lock(), "backAction:", backAction);
    TB_PAGE_ACTION(TBFollowViewController, _o.problemsButton.lock(), "problemsAction:", problemsAction);
    TBAppearance::applyMiniBoardingButtonAppearance(_o.backButton.lock().get());
    if (auto problems = _o.problemsButton.lock()) {
        TBAppearance::applyMiniBoardingButtonAppearance(problems.get());
        // The problems button shows no border, unlike Back.
        problems->layer()->setBorderWidth(0);
    }
}

// The page fades out fully before the back pair runs.
void TBFollowViewController::backAction(pf::Object* sender) { fadeOutAndInvoke_(kBackDuration, _back, sender); }

void TBFollowViewController::problemsAction(pf::Object* sender) { __invokeTarget(_problems, sender); }

// ---- Problems

TBProblemsViewController::TBProblemsViewController()
    : TBFirstRunPage(layoutNameForClass("TBProblemsViewController")) {}

void TBProblemsViewController::viewDidLoad() {
    TBFirstRunPage::viewDidLoad();
    TB_PAGE_ACTION(TBProblemsViewController, _o.okButton.lock(), "okButtonAction:", okButtonAction);
    TB_PAGE_ACTION(TBProblemsViewController, _o.wifiButton.lock(), "wifiButtonAction:", wifiButtonAction);
    TBAppearance::applyMiniBoardingButtonAppearance(_o.wifiButton.lock().get());
    TBAppearance::applyMiniBoardingButtonAppearance(_o.okButton.lock().get());
}

void TBProblemsViewController::okButtonAction(pf::Object* sender) { __invokeTarget(_ok, sender); }

// OK is the page's way back and its default button: Escape, Return and Enter press it.
bool TBProblemsViewController::performEscape() {
    // A released OK button gives a null sender, which __invokeTarget replaces with the page.
    okButtonAction(_o.okButton.lock().get());
    return true;
}
void TBProblemsViewController::wifiButtonAction(pf::Object* sender) { __invokeTarget(_wifi, sender); }

// ---- Film

void TBWatchFilmViewController::viewDidLoad() {
    TBFirstRunPage::viewDidLoad();
    TB_PAGE_ACTION(TBWatchFilmViewController, _o.closeButton.lock(), "closeButtonAction:", closeButtonAction);
    TB_PAGE_ACTION(TBWatchFilmViewController, _o.openInSafariButton.lock(), "openInSafariButtonAction:",
                   openInSafariButtonAction);
    if (auto web = _o.webView.lock()) {
        // The page itself is the web view's delegate and receives the load and failure calls
        // below.
        web->setDelegate(std::shared_ptr<pf::WebViewDelegate>(sharedAs<TBWatchFilmViewController>()));
        // The film starts loading as soon as the view loads.
        web->loadRequest(pf::URLRequest(std::string(TBMiniWebsiteURLString) + TBMiniFilmPath));
    }
    if (auto close = _o.closeButton.lock()) {
        TBAppearance::applyMiniBoardingButtonAppearance(close.get());
        close->layer()->setBorderWidth(0);
    }
    if (auto loading = _o.loadingLabel.lock()) {
        loading->setBackgroundColor(pf::Color::whiteColor());
        // The loading label is white and rounded so it stands out on the black page.
        loading->layer()->setCornerRadius(16);
    }
    if (auto browser = _o.openInSafariButton.lock()) browser->setTintColor(TBAppearance::defaultRedColor());
}

void TBWatchFilmViewController::closeButtonAction(pf::Object*) {
    // The close pair receives the page, not the button; taking the web view away ends the film.
    __invokeTarget(_close, this);
    // The web view leaves the page after the close pair has run.
    if (auto web = _o.webView.lock()) web->removeFromSuperview();
}

bool TBWatchFilmViewController::performEscape() {
    // No button is passed; the close pair gets the page anyway.
    closeButtonAction(nullptr);
    return true;
}

void TBWatchFilmViewController::openInSafariButtonAction(pf::Object*) {
    // The browser opens a different path than the one the web view loads.
    pf::openURL(std::string(TBMiniWebsiteURLString) + TBMiniFilmBrowserPath);
}

void TBWatchFilmViewController::webViewDidFinishLoad(pf::WebView&) {
    // Once the film has loaded, the loading label is hidden.
    if (auto loading = _o.loadingLabel.lock()) loading->setHidden(true);
}

void TBWatchFilmViewController::didFailLoadWithError(pf::WebView&, const pf::WebError& error) {
    TBLogError(TB_FUNC, "error: %s", error.description.c_str());
    // A load replaced by a newer one is no failure of the film.
    if (error.code == kCancelledLoad) return;
    // The film will not come: the label says why instead of waiting for ever, wrapped in the
    // page's middle; Close stays the way back.
    auto loading = _o.loadingLabel.lock();
    if (!loading || !isViewLoaded()) return;
    const pf::Rect page = view()->bounds();
    // The width is the page's width minus 40, at most 480 and never below 0: 667 wide gives 480,
    // 320 wide gives 280.
    const double width = std::max(0.0, std::min(page.size.width - 40, 480.0));
    loading->setNumberOfLines(0);
    loading->setText(error.description);
    // The label is centred on the page's middle and 80 points tall, so a long description wraps
    // inside it.
    loading->setFrame({{page.midX() - width / 2, page.midY() - 40}, {width, 80}});
    loading->setHidden(false);
}
