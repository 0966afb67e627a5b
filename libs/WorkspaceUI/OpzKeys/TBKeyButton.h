// One key of the modifier-key pad: a button with its title in the corner that faces the middle of
// the screen, an optional small label above it, and a hit area 8 points larger than the key on
// every side. Its `position` (the pad's corner) tells which side is the outer one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/Controls.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"

class TBKeyButton : public pf::Button {
public:
    static constexpr double kHitMargin = 8;
    static constexpr double kTitleMargin = 8;
    static constexpr double kMinorLabelTop = 12;
    static constexpr double kHighlightedAlpha = 0.5;

    explicit TBKeyButton(const pf::Rect& frame = {});
    const char* className() const override { return "TBKeyButton"; }

    bool centeredLabel() const { return _centeredLabel; }
    void setCenteredLabel(bool centered) {
        _centeredLabel = centered;
        setNeedsLayout();
    }
    TBPosition position() const { return _position; }
    void setPosition(TBPosition position);
    // Builds the small label at the top; the text is not kept apart from the label.
    void setMinorLabelText(const std::string& text);
    const std::shared_ptr<pf::Label>& minorLabel() const { return _minorLabel; }
    bool translucentBackground() const { return _translucentBackground; }
    void setTranslucentBackground(bool translucent);
    const std::shared_ptr<pf::View>& backgroundView() const { return _backgroundView; }
    const std::shared_ptr<pf::View>& overlayView() const { return _overlayView; }

    bool pointInside(pf::Point point, const pf::Event* event) const override;
    void layoutSubviews() override;
    void setHighlighted(bool highlighted) override;

private:
    bool _centeredLabel = false;
    TBPosition _position = TBPositionLeft;
    bool _translucentBackground = false;
    std::shared_ptr<pf::Label> _minorLabel;
    std::shared_ptr<pf::View> _backgroundView;
    std::shared_ptr<pf::View> _overlayView;
};
