// What the platform's own sheets are made of: alerts, action sheets, and the mail, share and
// activity sheets. Each is a card (title, message or content, buttons) held by a backdrop that
// covers its presenter's window, so the sheet is always drawn and always answers: the card's
// buttons close it, and an action sheet shown beside its anchor also closes on a touch outside.
// The backdrop places the card again whenever its own size changes (the window was resized).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/UI/View.h"

namespace pf {

class SheetBackdrop : public View {
public:
    // Centre: in the middle (alerts, compose sheets). Anchored: clear of the anchor's rectangle,
    // on its right where the card fits, else on its left, else above or below, the sides its
    // arrow may take first (action sheets pointing at a button). Bottom: along the bottom edge (an
    // action sheet with nothing to point at). Each keeps a margin from the window's edges.
    enum class Placement { Centre, Anchored, Bottom };

    SheetBackdrop(std::shared_ptr<View> card, Placement placement, Color wash);
    const char* className() const override { return "SheetBackdrop"; }

    const std::shared_ptr<View>& card() const { return card_; }
    // Puts another card in the place of the one shown (the sheet's content changed).
    void setCard(std::shared_ptr<View> card);
    // The view and the rectangle (in its coordinates) an anchored card points at, and the
    // directions (PopoverArrowDirection bits) its arrow may point in, which choose its side first.
    void setAnchor(const std::shared_ptr<View>& view, const Rect& rect, unsigned arrows = 0xFu);
    // What a touch outside the card does; without it such touches only stop here.
    void setOutsideTap(std::function<void()> tap) { outsideTap_ = std::move(tap); }

    void layoutSubviews() override;
    // Escape is a touch outside the card where such a touch closes the sheet; elsewhere the sheet
    // keeps both keys from what lies beneath, as it keeps touches.
    bool escapeKeyPressed() override;
    bool returnKeyPressed() override { return true; }
    void touchesBegan(const TouchSet& touches, const Event* event) override {}
    void touchesMoved(const TouchSet& touches, const Event* event) override {}
    void touchesEnded(const TouchSet& touches, const Event* event) override;
    void touchesCancelled(const TouchSet& touches, const Event* event) override {}

protected:
    void didMoveToSuperview() override { layoutSubviews(); }

private:
    std::shared_ptr<View> card_;
    Placement placement_;
    std::weak_ptr<View> anchorView_;
    Rect anchorRect_;
    unsigned arrows_ = 0xFu;
    std::function<void()> outsideTap_;
};

struct SheetButton {
    enum class Kind { Default, Cancel, Destructive };
    std::string title;
    Kind kind = Kind::Default;
    bool enabled = true;
};

// A card `width` points wide: the title (bold), the message, then the buttons, two side by side
// when there are exactly two (an alert's) and each title fits its half, else one under the other.
// Escape presses the first cancel button; Return the one default button, or the only button. A button's tag is its index;
// the press sends `action` to `target`.
std::shared_ptr<View> makeAlertCard(const std::optional<std::string>& title, const std::optional<std::string>& message,
                                    const std::vector<SheetButton>& buttons, double width,
                                    const std::shared_ptr<Object>& target, const std::string& action);

// A compose sheet's card of `size`: a header bar with a left button (tag 0), the title and a right
// button (tag 1) that send `action` to `target`, and below it `content`, which fills the rest.
// Escape presses the left button.
std::shared_ptr<View> makeComposeCard(Size size, const std::string& left, const std::string& title,
                                      const std::string& right, const std::shared_ptr<Object>& target,
                                      const std::string& action, std::shared_ptr<View> content);

// The size of a compose card in a presenter of `host` size: 540 by 620 points where that fits,
// else the presenter's size less a margin.
Size composeCardSize(Size host);

// A label of wrapping text for a sheet's content, `width` wide and as tall as its text.
std::shared_ptr<Label> makeSheetText(const std::string& text, double width, const Font& font, const Color& color);

}  // namespace pf
