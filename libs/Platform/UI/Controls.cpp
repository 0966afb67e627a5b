/*
 * Implements the basic controls and what they draw on: a locked registry of font names, multi-line
 * text measuring, and the Control base that turns touches into control events and sends each
 * event's actions to a target or up the responder chain. Control's touch handlers call the
 * tracking hooks (beginTracking, continueTracking, endTracking, cancelTracking), which Switch,
 * Slider, SegmentedControl and TextField override to change their value or start editing before
 * events go out. Labels choose between a shrunken font, wrapping and truncation, and one shared
 * line-building path serves measuring and drawing alike. Every Button setter and state change runs
 * refresh_, which copies the title, colour and image for the current state into the button's label
 * and image view.
 */
#include "Platform/UI/Controls.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <map>
#include <set>

#include "Platform/UI/Graphics.h"
#include "Platform/UI/TextDrawing.h"
#include "Platform/UI/TextLayout.h"
#include "Platform/UI/Touch.h"

namespace pf {

// ---- Fonts and text ----

namespace {

// Guards the registry below; every Font function that reads or changes fontNames holds it for the
// whole access.
std::mutex gFontMutex;
// Each registered name with the pattern of the face that draws it ("" when registered by name alone).
std::map<std::string, std::string>& fontNames() {
    // A function-local static, built on the first call.
    static std::map<std::string, std::string> names;
    return names;
}

}  // namespace

// The two system names resolve without a lookup, even after removeRegisteredFonts; any other name
// resolves only while it is registered.
std::optional<Font> Font::named(const std::string& name, double size) {
    if (name == "System" || name == "System-Bold") return Font{name, size};
    std::lock_guard<std::mutex> lock(gFontMutex);
    if (!fontNames().count(name)) return std::nullopt;
    return Font{name, size};
}

// The name is the family with its spaces dropped, plus "-face" unless the face is empty or
// "Regular": family "My Font" with face "Bold" looks up "MyFont-Bold", and with face "Regular"
// looks up "MyFont".
std::optional<Font> Font::withFamily(const std::string& family, const std::string& face, double size) {
    std::string name;
    for (char c : family) {
        if (c != ' ') name += c;
    }
    if (!face.empty() && face != "Regular") name += "-" + face;
    return named(name, size);
}

void Font::registerFontName(const std::string& name) {
    std::lock_guard<std::mutex> lock(gFontMutex);
    // emplace keeps the pattern of a name that is already registered; registerFontFamily's
    // operator[] replaces it.
    fontNames().emplace(name, std::string());
}

void Font::registerFontFamily(const std::string& name, const std::string& pattern) {
    std::lock_guard<std::mutex> lock(gFontMutex);
    fontNames()[name] = pattern;
}

std::string Font::familyForFontNamed(const std::string& name) {
    std::lock_guard<std::mutex> lock(gFontMutex);
    auto it = fontNames().find(name);
    // Gives "" both for an unknown name and for a name registered without a pattern.
    return it == fontNames().end() ? std::string() : it->second;
}

void Font::removeRegisteredFonts() {
    std::lock_guard<std::mutex> lock(gFontMutex);
    fontNames().clear();
}

Size measureText(const std::string& text, const Font& font) {
    if (text.empty()) return {0, 0};
    double widest = 0;
    size_t lines = 0;
    size_t start = 0;
    // A trailing newline counts as one more, empty line: "a\n" first splits at index 1, then start
    // is 2, equal to the size, so an empty second line is measured and lines ends at 2.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        widest = std::max(widest, textAdvance(text.substr(start, end - start), font));
        ++lines;
        start = end + 1;
    }
    // The 1e-6 keeps float noise from adding a whole point: a widest advance of 10.0000001 rounds
    // up to 10, not 11.
    return {std::ceil(widest - 1e-6), std::ceil(double(lines) * textLineHeight(font))};
}

// ---- Control ----

void Control::addTarget(std::shared_ptr<Object> target, std::string action, uint32_t events) {
    // An entry with no action or no events would never fire, so none is stored.
    if (action.empty() || events == 0) return;
    for (auto& e : targets_) {
        // A target and action already listed gain the new event bits instead of a second entry.
        // Comparing hasTarget keeps a null target apart from a target that has since been
        // destroyed, since both lock to null.
        if (e.hasTarget == bool(target) && e.target.lock() == target && e.action == action) {
            e.events |= events;
            return;
        }
    }
    // hasTarget records whether a target was given at all; an entry without one is sent up the
    // responder chain when it fires.
    targets_.push_back({target, bool(target), std::move(action), events});
}

void Control::removeTarget(const Object* target, const std::string& action, uint32_t events) {
    for (auto& e : targets_) {
        // A null target matches every entry, and an empty action matches every action.
        if (target && e.target.lock().get() != target) continue;
        if (!action.empty() && e.action != action) continue;
        // Only the given event bits are cleared: an entry for TouchDown|TouchUpInside that loses
        // TouchDown stays, with TouchUpInside. Entries left with no events are dropped just below.
        e.events &= ~events;
    }
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](const Entry& e) { return e.events == 0; }),
                   targets_.end());
}

std::vector<std::string> Control::actionsForTarget(const Object* target, uint32_t events) const {
    std::vector<std::string> out;
    for (const auto& e : targets_) {
        // An entry is listed when it shares any of the asked event bits and its target is exactly
        // the one given.
        if ((e.events & events) && e.target.lock().get() == target) out.push_back(e.action);
    }
    return out;
}

void Control::sendActionsForControlEvents(uint32_t events) {
    // Holds the control while its actions run, because an action may release the control's last
    // owner.
    auto keep = weak_from_this().lock();
    // Iterates over a copy, so an action that adds or removes targets does not disturb this loop.
    auto entries = targets_;
    for (const auto& e : entries) {
        if (!(e.events & events)) continue;
        if (e.hasTarget) {
            auto target = e.target.lock();
            // A target that went away is forgotten, as a weak reference would be.
            if (target) sendAction(target.get(), e.action, this);
            continue;
        }
        // With no target, the first responder from this control upward that answers the action
        // receives it. If none does, sendAction is called with nullptr.
        Object* found = nullptr;
        for (Responder* r = this; r; r = r->nextResponder()) {
            if (r->respondsToAction(e.action)) {
                found = r;
                break;
            }
        }
        sendAction(found, e.action, this);
    }
}

uint32_t Control::state() const {
    // Each state is a bit, so a highlighted, selected control reports both bits on top of Normal.
    uint32_t s = ControlStateNormal;
    if (highlighted_) s |= ControlStateHighlighted;
    if (!enabled_) s |= ControlStateDisabled;
    if (selected_) s |= ControlStateSelected;
    return s;
}

bool Control::trackingInside_(const Touch& touch) const {
    // The area is the bounds grown by kTrackingMargin on every side, so a finger drifting a little
    // past the edge still counts as inside.
    Rect area = bounds().insetBy(-kTrackingMargin, -kTrackingMargin);
    return area.contains(touch.locationInView(this));
}

View* Control::hitTest(Point point, const Event* event) {
    // A disabled control takes no touches; the view below gets them.
    if (!enabled_) return nullptr;
    return View::hitTest(point, event);
}

void Control::touchesBegan(const TouchSet& touches, const Event* event) {
    if (!enabled_ || touches.empty()) return;
    // Only the first touch of the set drives the control.
    const Touch& touch = **touches.begin();
    // Whether tracking continues is up to the subclass: once beginTracking or continueTracking
    // returns false, continueTracking is not called again for this touch.
    tracking_ = beginTracking(touch, event);
    touchInside_ = true;
    setHighlighted(true);
    uint32_t events = ControlEventTouchDown;
    // A second tap in quick succession adds TouchDownRepeat to TouchDown.
    if (touch.tapCount() > 1) events |= ControlEventTouchDownRepeat;
    sendActionsForControlEvents(events);
}

void Control::touchesMoved(const TouchSet& touches, const Event* event) {
    if (!enabled_ || touches.empty()) return;
    const Touch& touch = **touches.begin();
    bool inside = trackingInside_(touch);
    bool was = touchInside_;
    touchInside_ = inside;
    setHighlighted(inside);
    if (tracking_) tracking_ = continueTracking(touch, event);
    // Enter and Exit are added only on a crossing: a touch that was inside and is now outside
    // sends DragOutside|DragExit, and one that stays outside sends just DragOutside.
    uint32_t events = inside ? ControlEventTouchDragInside : ControlEventTouchDragOutside;
    if (inside && !was) events |= ControlEventTouchDragEnter;
    if (!inside && was) events |= ControlEventTouchDragExit;
    sendActionsForControlEvents(events);
}

void Control::touchesEnded(const TouchSet& touches, const Event* event) {
    if (touches.empty()) return;
    const Touch& touch = **touches.begin();
    bool inside = trackingInside_(touch);
    touchInside_ = inside;
    bool wasTracking = tracking_;
    // Tracking and highlight are reset before the enabled check, so a control disabled mid-touch
    // is not left highlighted, though it then sends no events.
    tracking_ = false;
    setHighlighted(false);
    if (!enabled_) return;
    if (wasTracking) endTracking(touch, event);
    uint32_t events = inside ? ControlEventTouchUpInside : ControlEventTouchUpOutside;
    // A lift inside sends TouchUpInside together with PrimaryActionTriggered; a lift outside sends
    // only TouchUpOutside.
    if (inside) events |= ControlEventPrimaryActionTriggered;
    sendActionsForControlEvents(events);
}

void Control::touchesCancelled(const TouchSet&, const Event* event) {
    bool wasTracking = tracking_;
    tracking_ = false;
    touchInside_ = false;
    setHighlighted(false);
    // The cancel hook runs only when the subclass was still tracking, matching endTracking above.
    if (wasTracking) cancelTracking(event);
    if (enabled_) sendActionsForControlEvents(ControlEventTouchCancel);
}

// ---- Label ----

void Label::setText(std::string text) {
    text_ = std::move(text);
    // Plain text drops any attributed text, so drawing and fitting use the plain string alone.
    attributed_.reset();
    setNeedsDisplay();
}

void Label::setAttributedText(AttributedText text) {
    // text_ mirrors the attributed string so that text(), measuring and fitting see the same
    // characters.
    text_ = text.text;
    attributed_ = std::move(text);
    setNeedsDisplay();
}

namespace {

// The lines a label shows in a box: wrapped at its width, no more than its number of lines nor
// than fit its height. A label of one line keeps its text as it is, breaking only at "\n".
TextLines labelLines(const std::string& text, const Font& font, int numberOfLines, Size box) {
    if (numberOfLines == 1) return layoutText(text, font, 0, 0);
    int lines = numberOfLines;
    double lineHeight = textLineHeight(font);
    if (box.height > 0 && lineHeight > 0) {
        // How many lines the height holds, at least one; the 1e-9 keeps an exact multiple from
        // flooring one short. A 60-point box with 20-point lines holds 3, so a label of 0 lines
        // gets 3 and one of 2 lines keeps 2. A box of no height leaves the label's own count.
        int fit = std::max(1, int(std::floor(box.height / lineHeight + 1e-9)));
        lines = lines <= 0 ? fit : std::min(lines, fit);
    }
    return layoutText(text, font, box.width, lines);
}

// The lines a label draws in its box at its fitted font: one line too wide wraps where the label
// may shrink its text, and otherwise ends in "…" at the label's edge.
TextLines drawnLabelLines(const std::string& text, const Font& font, int numberOfLines, bool wrapsWhenTooWide, Size box) {
    // A single-line label is laid out without a box, so its natural width can be compared with the
    // box below.
    TextLines lines = labelLines(text, font, numberOfLines, numberOfLines == 1 ? Size{} : box);
    if (numberOfLines == 1 && lines.size.width > box.width) {
        if (wrapsWhenTooWide) {
            // The wrapped retry passes 0 lines, so it takes as many lines as the height holds.
            lines = labelLines(text, font, 0, box);
        } else {
            for (std::string& line : lines.lines) line = truncatedLine(line, font, box.width);
            lines.size.width = box.width;
        }
    }
    return lines;
}

}  // namespace

// Measures at the label's own font, not at the shrunken font fittedFont might pick.
Size Label::sizeThatFits(Size size) const { return labelLines(text_, font_, lines_, size).size; }

Font Label::fittedFont() const {
    const double width = bounds().size.width;
    // Shrinking applies only to a single line of plain, non-empty text with a positive minimum
    // scale.
    if (lines_ != 1 || attributed_ || minimumScale_ <= 0 || text_.empty()) return font_;
    const double wanted = measureText(text_, font_).width;
    if (wanted <= width || wanted <= 0) return font_;
    // Half points, from the width's share down, so that the text keeps the largest size that fits.
    const double floor = font_.pointSize * std::min(1.0, minimumScale_);
    Font f = font_;
    // The first guess scales the size by the width's share, floored to a half point and never
    // below the minimum. At 17 points, wanting 200 with 150 available and a 0.5 minimum scale, the
    // floor is 8.5 and 17 × 0.75 = 12.75 becomes 12.5; the loop then drops half a point at a time
    // while the text is still too wide.
    f.pointSize = std::max(floor, std::floor(font_.pointSize * std::max(0.0, width / wanted) * 2) / 2);
    while (f.pointSize - 0.5 >= floor && measureText(text_, f).width > width) f.pointSize -= 0.5;
    return f;
}

bool Label::showsWholeText() const {
    const Size box = bounds().size;
    // A multi-line label shows everything when its text, wrapped without a line limit, fits the
    // height, within half a point.
    if (lines_ != 1) return labelLines(text_, font_, 0, {box.width, 0}).size.height <= box.height + 0.5;
    const Font f = fittedFont();
    const Size one = measureText(text_, f);
    if (one.width <= box.width + 0.5) return one.height <= box.height + 0.5;
    // A single line too wide even at the fitted font counts as whole only when drawing would wrap
    // it (shrinking allowed, plain text) and the wrapped lines fit the height; this matches the
    // choice drawnLabelLines makes.
    return minimumScale_ > 0 && !attributed_ &&
           labelLines(text_, f, 0, {box.width, 0}).size.height <= box.height + 0.5;
}

Size Label::drawnTextSize() const {
    if (text_.empty()) return {};
    // Passes the same wrap condition as drawRect, so the reported size is the size drawn.
    return drawnLabelLines(text_, fittedFont(), lines_, minimumScale_ > 0 && !attributed_, bounds().size).size;
}

const Color& Label::currentTextColor() const {
    // The highlighted colour applies only when one was set; otherwise a highlighted label keeps
    // its normal colour.
    return highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
}

void Label::drawRect(GraphicsContext& ctx, const Rect&) {
    const Color& color = currentTextColor();
    if (text_.empty() || color.alpha <= 0) return;
    const Rect& b = bounds();
    const Font font = fittedFont();
    const TextLines lines = drawnLabelLines(text_, font, lines_, minimumScale_ > 0 && !attributed_, b.size);
    drawTextLines(ctx, lines, b, font, color, alignment_, attributed_ ? &*attributed_ : nullptr);
}

// ---- ImageView ----

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(std::shared_ptr<const Image> image) : View(Rect{}), image_(std::move(image)) {
    setUserInteractionEnabled(false);
    // An image view made from an image starts at the origin with the image's own size.
    if (image_) setFrame({{0, 0}, image_->size()});
}

std::shared_ptr<const Image> ImageView::displayedImage() const {
    return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

namespace {

Rect fitted(const Rect& b, Size image, ContentMode mode) {
    // An image with no area fills the bounds whatever the mode.
    if (image.width <= 0 || image.height <= 0) return b;
    switch (mode) {
        case ContentMode::ScaleToFill: return b;
        case ContentMode::Center:
            return {{b.midX() - image.width / 2, b.midY() - image.height / 2}, image};
        case ContentMode::ScaleAspectFit:
        case ContentMode::ScaleAspectFill: {
            double sx = b.size.width / image.width, sy = b.size.height / image.height;
            // Fit takes the smaller scale and fill the larger one: an image 50 by 50 in bounds 100
            // by 50 fits at scale 1, as 50 by 50 centred at x 25, and fills at scale 2, as 100 by
            // 100 reaching 25 points past the top and bottom.
            double s = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            Size sz{image.width * s, image.height * s};
            return {{b.midX() - sz.width / 2, b.midY() - sz.height / 2}, sz};
        }
    }
    return b;
}

}  // namespace

void ImageView::drawRect(GraphicsContext& ctx, const Rect&) {
    auto image = displayedImage();
    if (!image) return;
    std::shared_ptr<const Image> drawn = image;
    if (image->isTemplate()) {
        const Color tint = tintColor();
        // The tinted copy is cached and made again only when the image, the tint or the cached
        // copy changes or is missing.
        if (tintedFrom_ != image || !(tintedIn_ == tint) || !tinted_) {
            tinted_ = image->tinted(tint);
            tintedFrom_ = image;
            tintedIn_ = tint;
        }
        drawn = tinted_;
    }
    // Placement uses the untinted image's size; nothing is drawn when tinting gave no image.
    if (drawn) ctx.drawImage(*drawn, fitted(bounds(), image->size(), contentMode()));
}

// ---- Button ----

template <class T>
std::optional<T> Button::PerState<T>::get(uint32_t state) const {
    // An exact match for the state wins; otherwise any state other than Normal falls back to the
    // Normal value, so highlighted|selected with only Normal set uses Normal.
    for (const auto& [s, v] : values) {
        if (s == state) return v;
    }
    if (state != ControlStateNormal) {
        for (const auto& [s, v] : values) {
            if (s == ControlStateNormal) return v;
        }
    }
    return std::nullopt;
}

template <class T>
void Button::PerState<T>::set(uint32_t state, std::optional<T> value) {
    // At most one value is kept per state: the old one is removed first, and a nullopt value just
    // removes it.
    values.erase(std::remove_if(values.begin(), values.end(), [&](const auto& e) { return e.first == state; }),
                 values.end());
    if (value) values.emplace_back(state, std::move(*value));
}

Button::Button(const Rect& frame, Type type)
    : Control(frame), type_(type), titleLabel_(std::make_shared<Label>()), imageView_(std::make_shared<ImageView>()) {
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setUserInteractionEnabled(false);
    titleLabel_->setMinimumScaleFactor(kTitleMinimumScale);
    // A system button starts with the default tint as its normal title colour; other types fall
    // back to white in currentTitleColor.
    if (type_ == Type::System) titleColors_.set(ControlStateNormal, defaultTintColor());
    refresh_();
}

std::shared_ptr<Button> Button::create(Type type, const Rect& frame) { return std::make_shared<Button>(frame, type); }

void Button::setTitle(std::optional<std::string> title, uint32_t state) {
    titles_.set(state, std::move(title));
    refresh_();
}
std::optional<std::string> Button::titleForState(uint32_t state) const { return titles_.get(state); }

void Button::setTitleColor(std::optional<Color> color, uint32_t state) {
    titleColors_.set(state, std::move(color));
    refresh_();
}
std::optional<Color> Button::titleColorForState(uint32_t state) const { return titleColors_.get(state); }

void Button::setImage(std::shared_ptr<const Image> image, uint32_t state) {
    images_.set(state, image ? std::optional<std::shared_ptr<const Image>>(std::move(image)) : std::nullopt);
    refresh_();
}
std::shared_ptr<const Image> Button::imageForState(uint32_t state) const {
    auto v = images_.get(state);
    return v ? *v : nullptr;
}

void Button::setAttributedTitle(std::optional<AttributedText> title, uint32_t state) {
    attributedTitles_.set(state, std::move(title));
    refresh_();
}
std::optional<AttributedText> Button::attributedTitleForState(uint32_t state) const {
    return attributedTitles_.get(state);
}

std::string Button::currentTitle() const {
    // An attributed title for the state wins over a plain one, as in refresh_.
    if (auto a = attributedTitles_.get(state())) return a->text;
    return titles_.get(state()).value_or("");
}

Color Button::currentTitleColor() const { return titleColors_.get(state()).value_or(Color::whiteColor()); }

std::shared_ptr<const Image> Button::currentImage() const { return imageForState(state()); }

void Button::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    // Each state setter runs refresh_ so the label and image view follow the new state.
    refresh_();
}
void Button::setSelected(bool selected) {
    Control::setSelected(selected);
    refresh_();
}
void Button::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    refresh_();
}

void Button::refresh_() {
    if (auto a = attributedTitles_.get(state())) {
        titleLabel_->setAttributedText(*a);
    } else {
        titleLabel_->setText(titles_.get(state()).value_or(""));
    }
    titleLabel_->setTextColor(currentTitleColor());
    imageView_->setImage(currentImage());
    // The label and image view join the button once they have something to show.
    if (!titleLabel_->text().empty() && titleLabel_->superview() != this) addSubview(titleLabel_);
    // The image view goes in at index 0, below the label, so a title is drawn over the image.
    if (imageView_->image() && imageView_->superview() != this) insertSubview(imageView_, 0);
    setNeedsLayout();
}

Size Button::sizeThatFits(Size) const {
    Size t = measureText(titleLabel_->text(), titleLabel_->font());
    Size i = imageView_->image() ? imageView_->image()->size() : Size{};
    // The title sits beside the image, so widths add and the taller of the two sets the height.
    return {t.width + i.width, std::max(t.height, i.height)};
}

void Button::layoutSubviews() {
    const Rect& b = bounds();
    Size t = measureText(titleLabel_->text(), titleLabel_->font());
    Size i = imageView_->image() ? imageView_->image()->size() : Size{};
    // A title wider than the room beside the image stays within the button: the label takes the
    // room and the button's height, and draws its text smaller or wrapped there.
    const double room = std::max(0.0, b.size.width - i.width);
    if (t.width > room) t = {room, std::max(t.height, b.size.height)};
    // Title and image are centred together: with bounds 100 wide, a 20-point image and a 50-point
    // title, x is 50 − 35 = 15, the image at 15 and the title at 35. A 120-point title next to
    // that image is cut to the 80-point room and starts at x 0.
    double x = b.midX() - (t.width + i.width) / 2;
    imageView_->setFrame({{x, b.midY() - i.height / 2}, i});
    titleLabel_->setFrame({{x + i.width, b.midY() - t.height / 2}, t});
}

// ---- Switch ----

Switch::Switch(const Rect& frame) : Control(frame.size.width > 0 ? frame : Rect{frame.origin, {51, 31}}) {}

void Switch::drawRect(GraphicsContext& ctx, const Rect&) {
    // A rounded track, tinted when on and greyed when off, with the knob at the chosen end.
    const Rect& b = bounds();
    // A radius of half the height makes the track a pill.
    const double r = b.size.height / 2;
    Color track = on_ ? onTint_.value_or(Color::rgba(0.3, 0.85, 0.39)) : Color::white(0.88);
    if (!isEnabled()) track = track.withAlpha(track.alpha * 0.5);
    ctx.setFillColor(track);
    ctx.fillPath(Path::roundedRect(b, r));
    const double inset = 2;
    const double knob = b.size.height - 2 * inset;
    // The knob is the height less 2 each side: a 51 by 31 switch has a 27-point knob at x 2 when
    // off and 51 − 2 − 27 = 22 when on.
    const double x = on_ ? b.origin.x + b.size.width - inset - knob : b.origin.x + inset;
    ctx.setFillColor(Color::whiteColor());
    ctx.fillPath(Path::ellipse({{x, b.origin.y + inset}, {knob, knob}}));
}

void Switch::endTracking(const Touch& touch, const Event*) {
    // The switch flips only when the touch lifts inside, and ValueChanged follows only then.
    if (!isTouchInside()) return;
    mark_(on_, !on_);
    sendActionsForControlEvents(ControlEventValueChanged);
}

// ---- Slider ----

Slider::Slider(const Rect& frame) : Control(frame) {}

void Slider::drawRect(GraphicsContext& ctx, const Rect&) {
    // A thin track, tinted up to the value, and a round thumb at the value.
    const Rect& b = bounds();
    // The thumb is at most 28 points wide, and the usable run excludes it so the thumb stays
    // within the bounds. A 228 by 30 slider has a 28-point thumb and a 200-point run; a value of 5
    // in 0 to 10 puts the thumb at x 100, and the tint runs to the thumb's centre.
    const double thumb = std::min(b.size.height, 28.0);
    const double usable = std::max(0.0, b.size.width - thumb);
    // An empty range (maximum not above minimum) puts the thumb at the start.
    const double f = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
    const double x = b.origin.x + usable * std::clamp(f, 0.0, 1.0);
    const double midY = b.origin.y + b.size.height / 2;
    const double alpha = isEnabled() ? 1.0 : 0.5;
    ctx.setFillColor(Color::white(0.8, alpha));
    ctx.fillRect({{b.origin.x, midY - 1}, {b.size.width, 2}});
    ctx.setFillColor(tintColor().withAlpha(alpha));
    ctx.fillRect({{b.origin.x, midY - 1}, {x + thumb / 2 - b.origin.x, 2}});
    ctx.setFillColor(Color::white(0.75, alpha));
    // A ring half a point larger is drawn behind the white thumb as its outline.
    ctx.fillPath(Path::ellipse({{x - 0.5, midY - thumb / 2 - 0.5}, {thumb + 1, thumb + 1}}));
    ctx.setFillColor(Color::white(1, alpha));
    ctx.fillPath(Path::ellipse({{x, midY - thumb / 2}, {thumb, thumb}}));
}

// The upper bound is never below the lower, which std::clamp requires.
void Slider::setValue(double value, bool) { mark_(value_, std::clamp(value, min_, std::max(min_, max_))); }

void Slider::setMinimumValue(double v) {
    min_ = v;
    // Raising the minimum past the maximum drags the maximum along, and the value is clamped again
    // into the new range.
    if (max_ < min_) max_ = min_;
    setValue(value_);
}

void Slider::setMaximumValue(double v) {
    max_ = v;
    if (min_ > max_) min_ = max_;
    setValue(value_);
}

void Slider::follow_(const Touch& touch) {
    double w = bounds().size.width;
    // The finger's share of the full width, held to 0 through 1: on a 200-point slider over 0 to
    // 10, a touch at x 50 gives 0.25 and a value of 2.5.
    double f = w > 0 ? std::clamp((touch.locationInView(this).x - bounds().origin.x) / w, 0.0, 1.0) : 0;
    setValue(min_ + (max_ - min_) * f);
}

bool Slider::beginTracking(const Touch& touch, const Event*) {
    follow_(touch);
    // While dragging, ValueChanged goes out only for a continuous slider; endTracking always sends
    // it.
    if (continuous_) sendActionsForControlEvents(ControlEventValueChanged);
    return true;
}

bool Slider::continueTracking(const Touch& touch, const Event*) {
    follow_(touch);
    if (continuous_) sendActionsForControlEvents(ControlEventValueChanged);
    return true;
}

void Slider::endTracking(const Touch& touch, const Event*) {
    follow_(touch);
    sendActionsForControlEvents(ControlEventValueChanged);
}

// ---- SegmentedControl ----

namespace {
constexpr double kSegmentHeight = 29;
constexpr double kSegmentMargin = 12;  // each side of a segment's title
constexpr double kSegmentMinimumWidth = 44;
Font segmentTitleFont() { return Font::systemFont(13); }
}  // namespace

SegmentedControl::SegmentedControl(std::vector<std::string> titles, const Rect& frame)
    : Control(frame), titles_(std::move(titles)) {
    // A control made with no size but with titles sizes itself to fit them.
    if (frame.size.width <= 0 && frame.size.height <= 0 && !titles_.empty()) setFrame({frame.origin, sizeThatFits({})});
}

Size SegmentedControl::sizeThatFits(Size) const {
    if (titles_.empty()) return {0, kSegmentHeight};
    const Font font = segmentTitleFont();
    double widest = 0;
    for (const auto& title : titles_) widest = std::max(widest, std::ceil(textAdvance(title, font)));
    // All segments share one width: the widest title plus a 12-point margin each side, at least
    // 44. Titles 30 and 60 wide give 84-point segments, 168 by 29 in all.
    const double segment = std::max(kSegmentMinimumWidth, widest + 2 * kSegmentMargin);
    return {segment * double(titles_.size()), kSegmentHeight};
}

std::string SegmentedControl::titleForSegment(size_t index) const {
    return index < titles_.size() ? titles_[index] : std::string();
}

void SegmentedControl::setTitle(std::string title, size_t index) {
    if (index < titles_.size()) mark_(titles_[index], std::move(title));
}

void SegmentedControl::insertSegment(std::string title, size_t index) {
    index = std::min(index, titles_.size());
    titles_.insert(titles_.begin() + std::ptrdiff_t(index), std::move(title));
    // A segment inserted at or before the selected one shifts the selection so the same title
    // stays selected.
    if (selected_ >= int(index)) ++selected_;
    setNeedsDisplay();
}

void SegmentedControl::removeAllSegments() {
    titles_.clear();
    mark_(selected_, kNoSegment);
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    // An index outside the segments clears the selection to kNoSegment.
    mark_(selected_, index >= 0 && size_t(index) < titles_.size() ? index : kNoSegment);
}

void SegmentedControl::drawRect(GraphicsContext& ctx, const Rect&) {
    // The platform's plain look: a tinted outline split into equal segments, the selected one
    // filled; titles white on the fill, each in its segment less a margin.
    const Rect& b = bounds();
    if (titles_.empty() || b.size.width <= 0 || b.size.height <= 0) return;
    const Color tint = tintColor();
    // Segments split the bounds evenly, whatever their titles' widths.
    const double w = b.size.width / double(titles_.size());
    const Font font = segmentTitleFont();
    for (size_t i = 0; i < titles_.size(); ++i) {
        const Rect segment{{b.origin.x + w * double(i), b.origin.y}, {w, b.size.height}};
        if (int(i) == selected_) {
            ctx.setFillColor(tint);
            ctx.fillRect(segment);
        }
        // A title is cut to its segment less 8 points, so it ends in "…" rather than spilling
        // over.
        const std::string title = truncatedLine(titles_[i], font, std::max(0.0, w - 8));
        const double tw = std::ceil(textAdvance(title, font));
        const Color ink = int(i) == selected_ ? Color::whiteColor() : tint;
        // The line's box puts the middle of its bar (0.3 to 1 em down) on the segment's middle.
        drawTextLine(ctx, {{title, font, ink, false}},
                     {{segment.midX() - tw / 2, segment.midY() - font.pointSize * 0.65}, {tw, textLineHeight(font)}},
                     font, ink, TextAlignment::Center);
    }
    ctx.setStrokeColor(tint);
    ctx.setLineWidth(1);
    ctx.strokePath(Path::roundedRect(b.insetBy(0.5, 0.5), 4));
    for (size_t i = 1; i < titles_.size(); ++i) {
        ctx.setFillColor(tint);
        ctx.fillRect({{b.origin.x + w * double(i) - 0.5, b.origin.y}, {1, b.size.height}});
    }
}

void SegmentedControl::endTracking(const Touch& touch, const Event*) {
    if (titles_.empty() || !isTouchInside()) return;
    double w = bounds().size.width;
    Point p = touch.locationInView(this);
    if (w <= 0 || !bounds().contains(p)) return;
    // The segment is the touch's share of the width times the count, held to the last segment: in
    // a 168-point control with 2 segments, x 100 gives 1.19, so segment 1.
    int index = int(std::clamp((p.x - bounds().origin.x) / w * double(titles_.size()), 0.0, double(titles_.size() - 1)));
    // Lifting on the segment already selected sends nothing.
    if (index == selected_) return;
    mark_(selected_, index);
    sendActionsForControlEvents(ControlEventValueChanged);
}

// ---- TextField ----

TextField::TextField(const Rect& frame) : Control(frame) {}

bool TextField::canBecomeFirstResponder() const {
    if (!isEnabled()) return false;
    auto d = delegate();
    // With no delegate, editing may begin; a delegate may refuse. The cast is needed because the
    // delegate takes a non-const field.
    return !d || d->textFieldShouldBeginEditing(const_cast<TextField&>(*this));
}

bool TextField::canResignFirstResponder() const {
    auto d = delegate();
    return !d || d->textFieldShouldEndEditing(const_cast<TextField&>(*this));
}

void TextField::drawRect(GraphicsContext& ctx, const Rect&) {
    const bool placeholder = text_.empty();
    const std::string& shown = placeholder ? placeholder_ : text_;
    const Color color = placeholder ? Color::white(0.7) : textColor_;
    if (shown.empty() || color.alpha <= 0) return;
    ctx.save();
    ctx.clipToRect(bounds());
    // One line, clipped to the field; the placeholder is grey and shows only while the text is
    // empty.
    drawTextLines(ctx, layoutText(shown, font_, 0, 1), bounds(), font_, color, TextAlignment::Left);
    ctx.restore();
}

Rect TextField::keyboardFrame() {
    Rect screen = Screen::bounds();
    // The keyboard takes the bottom 40% of the screen, rounded: on an 800-point screen it is 320
    // points high at y 480.
    double h = std::round(screen.size.height * 0.4);
    return {{0, screen.size.height - h}, {screen.size.width, h}};
}

void TextField::postKeyboard_(const char* name) {
    Value info = Value::dictionary();
    // Observers get the keyboard's final frame as a string and the animation duration.
    info.set("frameEnd", toString(keyboardFrame()));
    info.set("animationDuration", kKeyboardAnimationDuration);
    NotificationCenter::defaultCenter().post(name, sharedAs<TextField>(), info);
}

void TextField::didBecomeFirstResponder() {
    // Order: the will-show notice, the delegate, EditingDidBegin, then the did-show notice.
    postKeyboard_(kKeyboardWillShowNotification);
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(ControlEventEditingDidBegin);
    postKeyboard_(kKeyboardDidShowNotification);
}

void TextField::didResignFirstResponder() {
    postKeyboard_(kKeyboardWillHideNotification);
    if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(ControlEventEditingDidEnd);
    postKeyboard_(kKeyboardDidHideNotification);
}

void TextField::endTracking(const Touch&, const Event*) {
    if (isTouchInside()) becomeFirstResponder();
}

void TextField::insertText(const std::string& text) {
    if (!isEditing()) return;
    // Text is only appended, so the replaced range starts at the current end and is empty.
    if (auto d = delegate(); d && !d->shouldChangeCharactersInRange(*this, text_.size(), 0, text)) return;
    text_ += text;
    setNeedsDisplay();
    sendActionsForControlEvents(ControlEventEditingChanged);
}

void TextField::deleteBackward() {
    if (!isEditing() || text_.empty()) return;
    // One code point back.
    size_t start = text_.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
    if (auto d = delegate(); d && !d->shouldChangeCharactersInRange(*this, start, text_.size() - start, "")) return;
    text_.erase(start);
    setNeedsDisplay();
    sendActionsForControlEvents(ControlEventEditingChanged);
}

void TextField::pressReturn() {
    if (!isEditing()) return;
    auto d = delegate();
    // A delegate returning false stops EditingDidEndOnExit; the field does not resign here either
    // way.
    if (d && !d->textFieldShouldReturn(*this)) return;
    sendActionsForControlEvents(ControlEventEditingDidEndOnExit);
}

bool endEditing(View& view, bool force) {
    Responder* current = Responder::currentFirstResponder();
    auto* v = dynamic_cast<View*>(current);
    // Nothing to end when no view is first responder or it lies outside this view's subtree.
    if (!v || !v->isDescendantOf(&view)) return true;
    if (v->resignFirstResponder()) return true;
    if (!force) return false;
    // Forced: the field gives up the keyboard whatever its delegate says.
    auto* field = dynamic_cast<TextField*>(v);
    auto delegate = field ? field->delegate() : nullptr;
    // The delegate is taken away for the retry so textFieldShouldEndEditing is not asked, then put
    // back whether or not the field resigned. A first responder that is not a text field is simply
    // asked again.
    if (field) field->setDelegate(nullptr);
    bool ok = v->resignFirstResponder();
    if (field) field->setDelegate(delegate);
    return ok;
}

// ---- ActivityIndicatorView ----

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : View(Rect{{0, 0}, style == Style::WhiteLarge ? Size{37, 37} : Size{20, 20}}), style_(style) {
    // Only the Gray style changes the colour; the others keep the default.
    if (style == Style::Gray) color_ = Color::grayColor();
    // The indicator stays hidden until startAnimating.
    setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool on) {
    hidesWhenStopped_ = on;
    // Turning hidesWhenStopped on or off while stopped hides or shows the indicator at once.
    if (!animating_) setHidden(on);
}

// ---- VisualEffectView ----

VisualEffectView::VisualEffectView(BlurStyle style, const Rect& frame)
    : View(frame), style_(style), content_(std::make_shared<View>(Rect{{0, 0}, frame.size})) {
    // The content view fills the effect view and follows its size, so subviews added to it sit on
    // the frost.
    content_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    addSubview(content_);
}

void VisualEffectView::drawRect(GraphicsContext& ctx, const Rect&) {
    // A blur leaves nothing of what lies behind it to read; what is below cannot be blurred here,
    // so the frost is drawn whole, and texts on it stand on it alone.
    switch (style_) {
        case BlurStyle::ExtraLight: ctx.setFillColor(Color::white(0.97)); break;
        case BlurStyle::Light: ctx.setFillColor(Color::white(0.92)); break;
        case BlurStyle::Dark: ctx.setFillColor(Color::white(0.11)); break;
    }
    ctx.fillRect(bounds());
}

}  // namespace pf
