/*
 * Builds the cards that sheets show and the full-window backdrop that holds and places them.
 * makeAlertCard and makeComposeCard lay out text, buttons and content on a rounded SheetCard. They
 * wire each button to the caller's target and action and record which buttons Escape and Return
 * press. SheetBackdrop stretches with its superview. In layoutSubviews it centres the card, sets
 * it at the bottom, or sets it beside an anchor rectangle, then keeps it inside the window's
 * margins. Touches and keys that reach the backdrop stop there; a touch outside the card, or
 * Escape, calls the outside-tap handler where one is set.
 */
#include "Platform/UI/SheetView.h"

#include <algorithm>
#include <cmath>

#include "Platform/UI/Popover.h"
#include "Platform/UI/Touch.h"

namespace pf {

namespace {

constexpr double kCardCornerRadius = 13;
constexpr double kButtonHeight = 44;
constexpr double kTextInset = 16;
constexpr double kAnchorGap = 10;
constexpr double kEdgeMargin = 10;
constexpr double kHeaderHeight = 44;
constexpr double kButtonTitleInset = 8;

Color separatorColor() { return Color::white(0.8); }

Font buttonFont(SheetButton::Kind kind) {
    return kind == SheetButton::Kind::Cancel ? Font::boldSystemFont(17) : Font::systemFont(17);
}

std::shared_ptr<View> hairline(const Rect& frame) {
    auto line = std::make_shared<View>(frame);
    line->setBackgroundColor(separatorColor());
    line->setUserInteractionEnabled(false);
    return line;
}

// Destructive titles are red and others the default tint; any disabled title is light gray. The
// tag lets one action handler tell the buttons apart.
std::shared_ptr<Button> sheetButton(const SheetButton& spec, const Rect& frame, int64_t tag,
                                    const std::shared_ptr<Object>& target, const std::string& action) {
    auto button = Button::create(Button::Type::System, frame);
    button->setTitle(spec.title, ControlStateNormal);
    const Color tint = View::defaultTintColor();
    button->setTitleColor(spec.kind == SheetButton::Kind::Destructive ? Color::redColor() : tint, ControlStateNormal);
    button->setTitleColor(Color::lightGrayColor(), ControlStateDisabled);
    button->titleLabel()->setFont(buttonFont(spec.kind));
    button->setEnabled(spec.enabled);
    button->setTag(tag);
    button->addTarget(target, action, ControlEventTouchUpInside);
    return button;
}

// A card answers Escape with its cancel button and Return with its default one, as a press would.
class SheetCard : public View {
public:
    using View::View;
    const char* className() const override { return "SheetCard"; }
    // These references are weak, so they never keep a button alive; once a button is gone, press
    // finds nothing.
    std::weak_ptr<Button> escapeButton;
    std::weak_ptr<Button> returnButton;
    bool escapeKeyPressed() override { return press(escapeButton.lock()); }
    bool returnKeyPressed() override { return press(returnButton.lock()); }

private:
    // Returns false without pressing when the button is gone, disabled or hidden, so the key is
    // reported as not handled.
    static bool press(const std::shared_ptr<Button>& button) {
        if (!button || !button->isEnabled() || button->isHidden()) return false;
        button->sendActionsForControlEvents(ControlEventTouchUpInside);
        return true;
    }
};

std::shared_ptr<SheetCard> makeCard(Size size) {
    auto card = std::make_shared<SheetCard>(Rect{{0, 0}, size});
    card->setBackgroundColor(Color::white(0.97));
    card->layer()->setCornerRadius(kCardCornerRadius);
    card->setClipsToBounds(true);
    return card;
}

}  // namespace

SheetBackdrop::SheetBackdrop(std::shared_ptr<View> card, Placement placement, Color wash)
    : View(Rect{{0, 0}, card ? card->bounds().size : Size{}}), card_(std::move(card)), placement_(placement) {
    setBackgroundColor(wash);
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    if (card_) addSubview(card_);
}

void SheetBackdrop::setCard(std::shared_ptr<View> card) {
    if (card_) card_->removeFromSuperview();
    card_ = std::move(card);
    if (card_) addSubview(card_);
    // Lays out at once, so the new card is placed by the same rules as the one it replaces.
    layoutSubviews();
}

void SheetBackdrop::setAnchor(const std::shared_ptr<View>& view, const Rect& rect, unsigned arrows) {
    anchorView_ = view;
    anchorRect_ = rect;
    arrows_ = arrows;
    setNeedsLayout();
}

namespace {

// A card's edge along one axis: `at` kept kEdgeMargin inside [lo, hi] where the card has that
// room, centred where it has less, from `lo` where it is longer than all of it.
double keepInside(double at, double length, double lo, double hi) {
    // For lo 0, hi 320 and length 200, at is clamped to [10, 110]. With hi 205 the card sits at
    // floor(5 / 2) = 2. With length 400 it starts at 0, so its leading edge shows.
    if (hi - lo >= length + 2 * kEdgeMargin) return std::clamp(at, lo + kEdgeMargin, hi - kEdgeMargin - length);
    if (hi - lo >= length) return lo + std::floor((hi - lo - length) / 2);
    return lo;
}

}  // namespace

void SheetBackdrop::layoutSubviews() {
    if (!card_) return;
    const Rect b = bounds();
    const Size s = card_->bounds().size;
    Point origin{b.midX() - s.width / 2, b.midY() - s.height / 2};
    auto anchor = anchorView_.lock();
    // An anchored sheet whose anchor view no longer exists falls back to the bottom placement.
    if (placement_ == Placement::Bottom || (placement_ == Placement::Anchored && !anchor)) {
        origin = {b.midX() - s.width / 2, b.maxY() - s.height - kEdgeMargin};
    } else if (placement_ == Placement::Anchored) {
        // Both views hang in one tree (the window's) when the sheet shows; else the centre stands.
        // As a popover: on the side its arrow may point from where the card has room, with the
        // window's margin kept; any side with room where the permitted ones have none; over the
        // middle of the window only when no side has room.
        const Rect a = anchor->convertRectTo(anchorRect_, this);
        // Each side needs the gap to the anchor plus the margin at the window's far edge.
        const double inner = kEdgeMargin + kAnchorGap;
        // Side placements centre the card on the anchor along the other axis, so that axis must
        // also fit the card with margins. The clamp below then slides the card within them.
        const bool tallEnough = s.height + 2 * kEdgeMargin <= b.size.height;
        const bool wideEnough = s.width + 2 * kEdgeMargin <= b.size.width;
        struct Side {
            unsigned arrow;  // the arrow that points from the card at the anchor
            bool room;
            Point at;
        } sides[] = {
            {PopoverArrowDirectionLeft, tallEnough && a.maxX() + inner + s.width <= b.maxX(),
             {a.maxX() + kAnchorGap, a.midY() - s.height / 2}},
            {PopoverArrowDirectionRight, tallEnough && a.minX() - inner - s.width >= b.minX(),
             {a.minX() - kAnchorGap - s.width, a.midY() - s.height / 2}},
            {PopoverArrowDirectionDown, wideEnough && a.minY() - inner - s.height >= b.minY(),
             {a.midX() - s.width / 2, a.minY() - kAnchorGap - s.height}},
            {PopoverArrowDirectionUp, wideEnough && a.maxY() + inner + s.height <= b.maxY(),
             {a.midX() - s.width / 2, a.maxY() + kAnchorGap}},
        };
        // Example: anchor (300, 10, 40, 30) in a 400 by 600 backdrop, card 200 by 150. The right
        // side fails, since 340 + 20 + 200 > 400. The left has room, since 300 - 20 - 200 = 80 >=
        // 0. If its arrow is permitted, the card goes at (90, -50) and keepInside moves y to 10.
        const Side* chosen = nullptr;
        for (const Side& side : sides)
            if (!chosen && side.room && (arrows_ & side.arrow)) chosen = &side;
        // When no permitted side has room, the first side with room in the table's order is taken.
        // When no side has room, the centred origin stays.
        for (const Side& side : sides)
            if (!chosen && side.room) chosen = &side;
        if (chosen) origin = chosen->at;
    }
    // Always wholly inside, a margin from the window's edges where it fits: every button and
    // corner shows.
    origin.x = keepInside(origin.x, s.width, b.minX(), b.maxX());
    origin.y = keepInside(origin.y, s.height, b.minY(), b.maxY());
    card_->setFrame({origin, s});
}

bool SheetBackdrop::escapeKeyPressed() {
    // A sheet that holds every touch holds the keys too: what lies beneath does not hear them.
    if (!outsideTap_) return true;
    // Holds the backdrop for the call, in case the handler removes it and drops the last other
    // reference.
    auto keep = sharedView();
    outsideTap_();
    return true;
}

void SheetBackdrop::touchesEnded(const TouchSet& touches, const Event*) {
    if (!outsideTap_ || touches.empty() || !card_) return;
    // Only the first touch counts. It and the card's frame are both in the backdrop's coordinates,
    // so a touch on the card does nothing here.
    const Point at = (*touches.begin())->locationInView(this);
    if (card_->frame().contains(at)) return;
    auto keep = sharedView();
    outsideTap_();
}

std::shared_ptr<View> makeAlertCard(const std::optional<std::string>& title, const std::optional<std::string>& message,
                                    const std::vector<SheetButton>& buttons, double width,
                                    const std::shared_ptr<Object>& target, const std::string& action) {
    const double textWidth = width - 2 * kTextInset;
    // There are 20 points above the title, 4 between title and message, and 20 under the text;
    // with no text the buttons start at the top.
    double y = 20;
    std::vector<std::shared_ptr<View>> texts;
    if (title && !title->empty()) {
        auto label = makeSheetText(*title, textWidth, Font::boldSystemFont(17), Color::blackColor());
        label->setFrame({{kTextInset, y}, label->bounds().size});
        y = label->frame().maxY() + 4;
        texts.push_back(label);
    }
    if (message && !message->empty()) {
        auto label = makeSheetText(*message, textWidth, Font::systemFont(13), Color::darkGrayColor());
        label->setFrame({{kTextInset, y}, label->bounds().size});
        y = label->frame().maxY();
        texts.push_back(label);
    }
    y = texts.empty() ? 0 : y + 20;

    // Two buttons side by side only while each title has its half; else one under the other, each
    // as wide as the card.
    auto titleFits = [&](const SheetButton& b) {
        // For a 270-point card, each title may be at most 270 / 2 - 16 = 119 points wide in its
        // button's font.
        return measureText(b.title, buttonFont(b.kind)).width <= width / 2 - 2 * kButtonTitleInset;
    };
    const bool sideBySide = buttons.size() == 2 && std::all_of(buttons.begin(), buttons.end(), titleFits);
    const size_t rows = sideBySide ? 1 : buttons.size();
    // Text ending at 80 puts the buttons at 100; three stacked buttons then make the card 100 + 3
    // × 44 = 232 tall.
    auto card = makeCard({width, y + rows * kButtonHeight});
    for (auto& t : texts) card->addSubview(t);
    // Return presses the one default button, or the only button there is.
    const auto defaults = std::count_if(buttons.begin(), buttons.end(),
                                        [](const SheetButton& b) { return b.kind == SheetButton::Kind::Default; });
    for (size_t i = 0; i < buttons.size(); ++i) {
        Rect frame = sideBySide ? Rect{{i * width / 2, y}, {width / 2, kButtonHeight}}
                                : Rect{{0, y + i * kButtonHeight}, {width, kButtonHeight}};
        // A vertical hairline goes between side-by-side buttons. Otherwise a full-width one goes
        // above each button, except the first when no text lies above it.
        if (sideBySide && i > 0) card->addSubview(hairline({frame.origin, {0.5, kButtonHeight}}));
        else if (i > 0 || !texts.empty()) card->addSubview(hairline({{0, frame.minY()}, {width, 0.5}}));
        auto button = sheetButton(buttons[i], frame, int64_t(i), target, action);
        // Only the first cancel button answers Escape; later ones find the slot taken.
        if (buttons[i].kind == SheetButton::Kind::Cancel && !card->escapeButton.lock()) card->escapeButton = button;
        // With more than one default button Return presses none, unless the card holds a single
        // button.
        if ((buttons[i].kind == SheetButton::Kind::Default && defaults == 1) || buttons.size() == 1)
            card->returnButton = button;
        card->addSubview(button);
    }
    return card;
}

std::shared_ptr<View> makeComposeCard(Size size, const std::string& left, const std::string& title,
                                      const std::string& right, const std::shared_ptr<Object>& target,
                                      const std::string& action, std::shared_ptr<View> content) {
    auto card = makeCard(size);
    card->setBackgroundColor(Color::whiteColor());
    auto header = std::make_shared<View>(Rect{{0, 0}, {size.width, kHeaderHeight}});
    header->setBackgroundColor(Color::white(0.97));
    // The heading leaves 100 points on each side for the 90-point buttons at x 8 and at width -
    // 98.
    auto heading = std::make_shared<Label>(Rect{{100, 0}, {size.width - 200, kHeaderHeight}});
    heading->setText(title);
    heading->setFont(Font::boldSystemFont(17));
    heading->setTextAlignment(TextAlignment::Center);
    header->addSubview(heading);
    // The kinds given here choose the fonts: the left title is regular, and the right one is bold
    // as a cancel button's.
    auto leftButton = sheetButton({left, SheetButton::Kind::Default}, {{8, 0}, {90, kHeaderHeight}}, 0, target, action);
    // The left button closes the sheet unsent: Escape's.
    card->escapeButton = leftButton;
    header->addSubview(leftButton);
    header->addSubview(
        sheetButton({right, SheetButton::Kind::Cancel}, {{size.width - 98, 0}, {90, kHeaderHeight}}, 1, target, action));
    header->addSubview(hairline({{0, kHeaderHeight - 0.5}, {size.width, 0.5}}));
    card->addSubview(header);
    if (content) {
        // Content takes everything below the header and is clipped to it.
        content->setFrame({{0, kHeaderHeight}, {size.width, size.height - kHeaderHeight}});
        content->setClipsToBounds(true);
        card->addSubview(content);
    }
    return card;
}

Size composeCardSize(Size host) {
    const Size wanted{540, 620};
    // For a 500 by 700 host this gives min(540, 480) by min(620, 680), that is 480 by 620. A side
    // under 20 points gives 0, never a negative size.
    return {std::min(wanted.width, std::max(0.0, host.width - 2 * kEdgeMargin)),
            std::min(wanted.height, std::max(0.0, host.height - 2 * kEdgeMargin))};
}

std::shared_ptr<Label> makeSheetText(const std::string& text, double width, const Font& font, const Color& color) {
    auto label = std::make_shared<Label>();
    label->setText(text);
    label->setFont(font);
    label->setTextColor(color);
    label->setNumberOfLines(0);
    label->setTextAlignment(TextAlignment::Center);
    // Measured at the fixed width with no height limit. The frame keeps the whole width so centred
    // lines centre across the text column, and the height is rounded up to whole points.
    const Size fits = label->sizeThatFits({width, 0});
    label->setFrame({{0, 0}, {width, std::ceil(fits.height)}});
    return label;
}

}  // namespace pf
