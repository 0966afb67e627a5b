// The small views the sidebar is made of: the eight shortcut buttons, the round state buttons
// (drawer, modifier-key pad, sharing) that can wear a red badge, the rounded box behind the
// drawing section, and the container of the shortcut buttons that lets touches through between
// them. Main thread only.
#pragma once

#include <memory>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"

// A shortcut button: clear, with a white background as its only highlight.
class TBSidebarButton : public pf::Button {
public:
    explicit TBSidebarButton(const pf::Rect& frame = {});
    const char* className() const override { return "TBSidebarButton"; }

    bool translucentBackground() const { return _translucentBackground; }
    void setTranslucentBackground(bool translucent);

    // The background is the highlight; the button's own highlight look never shows.
    void setHighlighted(bool highlighted) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) override;

private:
    bool _translucentBackground = false;
};

// A round button that takes touches only within its inscribed circle and shows a faint disc.
class TBSidebarStateButton : public pf::Button {
public:
    static constexpr pf::Rect kBadgeFrame{{38, 4}, {14, 14}};
    static constexpr pf::Rect kBadgeLabelFrame{{42, -9}, {40, 40}};

    explicit TBSidebarStateButton(const pf::Rect& frame = {});
    const char* className() const override { return "TBSidebarStateButton"; }

    bool translucentBackground() const { return _translucentBackground; }
    void setTranslucentBackground(bool translucent);
    bool badgeVisible() const { return _badgeVisible; }
    void setBadgeVisible(bool visible);
    const std::shared_ptr<pf::Layer>& badgeLayer() const { return _badgeLayer; }
    const std::shared_ptr<pf::Label>& badgeLabel() const { return _badgeLabel; }

    void setHighlighted(bool highlighted) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) override;
    bool pointInside(pf::Point point, const pf::Event* event) const override;

private:
    bool _translucentBackground = false;
    bool _badgeVisible = false;
    std::shared_ptr<pf::Layer> _badgeLayer;
    std::shared_ptr<pf::Label> _badgeLabel;
};

// The rounded box behind the drawing section.
class TBSidebarBoxView : public pf::View {
public:
    explicit TBSidebarBoxView(const pf::Rect& frame = {});
    const char* className() const override { return "TBSidebarBoxView"; }
};

// Inside only where a shown subview (alpha at least 0.01) says so; elsewhere touches go through.
class TBSidebarContainerView : public pf::View {
public:
    using pf::View::View;
    const char* className() const override { return "TBSidebarContainerView"; }
    bool pointInside(pf::Point point, const pf::Event* event) const override;
};
