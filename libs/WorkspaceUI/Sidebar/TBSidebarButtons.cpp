/*
 * Builds the sidebar's small controls: clear shortcut buttons, round state buttons with a hidden
 * red badge, the drawing box and the container that lets touches through. Both button kinds use
 * their own background color as the highlight and clear it again when touches are cancelled. Their
 * tint follows the flag passed to setTranslucentBackground.
 */
#include "WorkspaceUI/Sidebar/TBSidebarButtons.h"

#include <cmath>

#include "Platform/UI/Image.h"
#include "SharedUI/TBAppearance.h"

namespace {
constexpr double kHighlightAlpha = 0.7;
}

// ---- TBSidebarButton

TBSidebarButton::TBSidebarButton(const pf::Rect& frame) : pf::Button(frame) {
    setBackgroundColor(pf::Color::clearColor());
    // _translucentBackground is still false here, so a new button starts with the opaque sidebar's
    // text color until setTranslucentBackground is called.
    setTintColor(TBAppearance::sidebarActiveTextColor(_translucentBackground));
    // The title is drawn in the tint, as a system button's is.
    setTitleColor(tintColor(), pf::ControlStateNormal);
}

void TBSidebarButton::setHighlighted(bool highlighted) {
    // Pressed shows white at 0.7 alpha and released goes fully clear, so nothing else marks the
    // highlight.
    setBackgroundColor(highlighted ? pf::Color::white(1.0, kHighlightAlpha) : pf::Color::clearColor());
}

void TBSidebarButton::touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) {
    pf::Button::touchesCancelled(touches, event);
    // Runs after the base cancel handling so a cancelled press never leaves the white background
    // behind.
    setHighlighted(false);
}

void TBSidebarButton::setTranslucentBackground(bool translucent) {
    _translucentBackground = translucent;
    setTintColor(TBAppearance::sidebarActiveTextColor(translucent));
    // The title color was copied from the tint once, so it has to be set again whenever the tint
    // changes.
    setTitleColor(tintColor(), pf::ControlStateNormal);
}

// ---- TBSidebarStateButton

TBSidebarStateButton::TBSidebarStateButton(const pf::Rect& frame) : pf::Button(frame) {
    setBackgroundColor(pf::Color::clearColor());
    if (auto image = imageForState(pf::ControlStateNormal)) {
        // Turns any image the button already has into a template, so it is drawn in the tint
        // color.
        setImage(image->withRenderingMode(pf::Image::RenderingMode::AlwaysTemplate), pf::ControlStateNormal);
    }
    setTintColor(TBAppearance::activeTextColor());

    // The badge dot and its label are built once and hidden at the end; setBadgeVisible only
    // toggles both layers.
    _badgeLayer = std::make_shared<pf::Layer>();
    _badgeLayer->setFrame(kBadgeFrame);
    _badgeLayer->setCornerRadius(kBadgeFrame.size.width / 2);
    _badgeLayer->setBackgroundColor(pf::Color::redColor());
    layer()->addSublayer(_badgeLayer);

    _badgeLabel = std::make_shared<pf::Label>(kBadgeLabelFrame);
    _badgeLabel->setText("1");
    _badgeLabel->setFont(pf::Font::systemFont(12));
    _badgeLabel->setTextColor(pf::Color::whiteColor());
    layer()->addSublayer(_badgeLabel->layer());

    _badgeLayer->setHidden(true);
    _badgeLabel->layer()->setHidden(true);

    setBackgroundColor(pf::Color::clearColor());
    // Half the width gives a circle as long as the frame is square, matching the round hit test in
    // pointInside.
    layer()->setCornerRadius(bounds().size.width / 2);
    setTintColor(TBAppearance::sidebarActiveTextColor(_translucentBackground));
    setHighlighted(false);
}

void TBSidebarStateButton::setHighlighted(bool highlighted) {
    // When idle the button shows a faint disc (gray 0.33 at 0.1 alpha), so its round shape stays
    // visible.
    setBackgroundColor(highlighted ? pf::Color::white(1.0, kHighlightAlpha) : pf::Color::white(0.33, 0.1));
}

void TBSidebarStateButton::touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) {
    pf::Button::touchesCancelled(touches, event);
    setHighlighted(false);
}

void TBSidebarStateButton::setBadgeVisible(bool visible) {
    _badgeVisible = visible;
    _badgeLayer->setHidden(!visible);
    _badgeLabel->layer()->setHidden(!visible);
}

bool TBSidebarStateButton::pointInside(pf::Point point, const pf::Event*) const {
    const pf::Point c = bounds().center();
    // For 50 by 50 bounds the center is (25, 25); the corner (0, 0) lies about 35.4 away, more
    // than the radius of 25, so it misses.
    return std::hypot(point.x - c.x, point.y - c.y) <= bounds().size.width / 2;
}

void TBSidebarStateButton::setTranslucentBackground(bool translucent) {
    _translucentBackground = translucent;
    setTintColor(TBAppearance::sidebarActiveTextColor(translucent));
}

// ---- TBSidebarBoxView

TBSidebarBoxView::TBSidebarBoxView(const pf::Rect& frame) : pf::View(frame) {
    setBackgroundColor(pf::Color::white(0.5, 0.2));
    layer()->setCornerRadius(12);
}

// ---- TBSidebarContainerView

bool TBSidebarContainerView::pointInside(pf::Point point, const pf::Event* event) const {
    for (const auto& sub : subviews()) {
        if (sub->isHidden() || sub->alpha() < pf::View::kMinimumHitAlpha) continue;
        // Each subview tests the point in its own coordinates, so the container itself never
        // claims empty space.
        if (sub->pointInside(sub->convertPointFrom(point, this), event)) return true;
    }
    return false;
}
