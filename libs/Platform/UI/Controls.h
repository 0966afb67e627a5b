// Controls and the small views of the screens: buttons, labels, image views, switches, sliders,
// segmented controls, text fields, activity indicators and blur views.
//
// A control keeps (target, action, events) triples, targets weakly, and calls them in the order
// added; a null target means the first object up the responder chain that has the action. A
// target without the action is logged ("target: … doesnt respond to …") and skipped. Touches
// drive the control as on the platform: down highlights and sends touch-down; a drag reports
// inside or outside against the bounds grown by kTrackingMargin; the lift sends touch-up-inside
// or touch-up-outside; a cancellation sends touch-cancel.
//
// Text is measured with the font it is drawn in (TextLayout.h): a line is as wide as its glyphs'
// advances and 1.2 em high, rounded up to whole points. Labels of more than one line wrap at word
// boundaries; a one-line label narrower than its text ends in "…". Text is drawn in the boxes that
// measure gives, as bars or as glyphs (TextDrawing.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/UI/View.h"

namespace pf {

enum ControlEvent : uint32_t {
    ControlEventTouchDown = 1u << 0,
    ControlEventTouchDownRepeat = 1u << 1,
    ControlEventTouchDragInside = 1u << 2,
    ControlEventTouchDragOutside = 1u << 3,
    ControlEventTouchDragEnter = 1u << 4,
    ControlEventTouchDragExit = 1u << 5,
    ControlEventTouchUpInside = 1u << 6,
    ControlEventTouchUpOutside = 1u << 7,
    ControlEventTouchCancel = 1u << 8,
    ControlEventValueChanged = 1u << 12,
    ControlEventPrimaryActionTriggered = 1u << 13,
    ControlEventEditingDidBegin = 1u << 16,
    ControlEventEditingChanged = 1u << 17,
    ControlEventEditingDidEnd = 1u << 18,
    ControlEventEditingDidEndOnExit = 1u << 19,
    ControlEventAllTouchEvents = 0x00000FFFu,
    ControlEventAllEditingEvents = 0x000F0000u,
    ControlEventAllEvents = 0xFFFFFFFFu,
};

enum ControlState : uint32_t {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1u << 0,
    ControlStateDisabled = 1u << 1,
    ControlStateSelected = 1u << 2,
};

enum class TextAlignment { Left, Center, Right, Natural };

// A font by name and size. Names are those the program registered (the font resources) plus
// "System" and "System-Bold", which always exist (the system's sans unless registered).
struct Font {
    std::string name = "System";
    double pointSize = 17;
    bool operator==(const Font&) const = default;

    static Font systemFont(double size) { return {"System", size}; }
    static Font boldSystemFont(double size) { return {"System-Bold", size}; }
    // nullopt when no font of that name is known.
    static std::optional<Font> named(const std::string& name, double size);
    // A family and a face, as "<family>-<face>" ("Helvetica Neue", "Light" → "HelveticaNeue-Light");
    // nullopt when unknown.
    static std::optional<Font> withFamily(const std::string& family, const std::string& face, double size);
    static void registerFontName(const std::string& name);
    // Registers the name with the fontconfig pattern of the face that draws it ("Open Sans:semibold").
    static void registerFontFamily(const std::string& name, const std::string& pattern);
    // The pattern registered with the name; "" for names registered alone and unregistered ones.
    static std::string familyForFontNamed(const std::string& name);
    static void removeRegisteredFonts();
};

// Text with runs of attributes over byte ranges.
struct AttributedText {
    struct Run {
        size_t start = 0;
        size_t length = 0;
        std::optional<Font> font;
        std::optional<Color> color;
        bool underline = false;
        bool operator==(const Run&) const = default;
    };
    std::string text;
    std::vector<Run> runs;
    bool operator==(const AttributedText&) const = default;
};

// The size of one or more lines of text ("\n" between them) in the font.
Size measureText(const std::string& text, const Font& font);

class Control : public View {
public:
    using View::View;
    const char* className() const override { return "Control"; }

    static constexpr double kTrackingMargin = 70;

    void addTarget(std::shared_ptr<Object> target, std::string action, uint32_t events);
    // A null target or an empty action matches every one; the events given are taken off.
    void removeTarget(const Object* target, const std::string& action, uint32_t events);
    // Actions registered for the target and one of the events.
    std::vector<std::string> actionsForTarget(const Object* target, uint32_t events) const;
    size_t targetCount() const { return targets_.size(); }
    void sendActionsForControlEvents(uint32_t events);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { mark_(enabled_, enabled); }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected) { mark_(selected_, selected); }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted) { mark_(highlighted_, highlighted); }
    uint32_t state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    void touchesBegan(const TouchSet& touches, const Event* event) override;
    void touchesMoved(const TouchSet& touches, const Event* event) override;
    void touchesEnded(const TouchSet& touches, const Event* event) override;
    void touchesCancelled(const TouchSet& touches, const Event* event) override;
    View* hitTest(Point point, const Event* event) override;

protected:
    // Tracking hooks: return false from begin/continue to stop tracking.
    virtual bool beginTracking(const Touch& touch, const Event* event) { return true; }
    virtual bool continueTracking(const Touch& touch, const Event* event) { return true; }
    virtual void endTracking(const Touch& touch, const Event* event) {}
    virtual void cancelTracking(const Event* event) {}

private:
    struct Entry {
        std::weak_ptr<Object> target;
        bool hasTarget = false;
        std::string action;
        uint32_t events = 0;
    };
    bool trackingInside_(const Touch& touch) const;
    std::vector<Entry> targets_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool touchInside_ = false;
};

class Label : public View {
public:
    // Labels take no touches unless told to, as on the platform.
    explicit Label(const Rect& frame = {}) : View(frame) { setUserInteractionEnabled(false); }
    const char* className() const override { return "Label"; }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    // Plain text with runs; setting it replaces the text, setText drops the runs.
    const std::optional<AttributedText>& attributedText() const { return attributed_; }
    void setAttributedText(AttributedText text);
    const Font& font() const { return font_; }
    void setFont(const Font& font) { mark_(font_, font); }
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& c) { mark_(textColor_, c); }
    // The colour while highlighted (a selected table row); the text colour when unset.
    const std::optional<Color>& highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<Color> c) { mark_(highlightedTextColor_, std::move(c)); }
    // What is drawn now.
    const Color& currentTextColor() const;
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { mark_(alignment_, a); }
    // 0: as many as needed. Labels of one line never wrap; others wrap at their width.
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int n) { mark_(lines_, n); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) { mark_(highlighted_, h); }
    // A one-line label whose text is wider than it draws the text smaller, down to this share of
    // the font's size; wider still, the text wraps into the lines its height holds, the last ending
    // in "…". 0 (the default): the line is only cut, ending in "…".
    double minimumScaleFactor() const { return minimumScale_; }
    void setMinimumScaleFactor(double factor) { mark_(minimumScale_, factor); }
    // The font the text is drawn in at the label's width: the font, or the smaller one it fits in.
    Font fittedFont() const;
    // Whether the whole text shows: on one line, or wrapped in the lines the label holds.
    bool showsWholeText() const;
    // The size of the text as drawn in the label: its lines at the fitted font, a line cut with "…"
    // as wide as the label (a word wider than a wrapping label stays wider).
    Size drawnTextSize() const;

    // The text's size within a width (when it wraps) and a height (whole lines only; 0: no limit).
    Size sizeThatFits(Size size) const override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    double minimumScale_ = 0;
    std::string text_;
    std::optional<AttributedText> attributed_;
    Font font_;
    Color textColor_ = Color::blackColor();
    std::optional<Color> highlightedTextColor_;
    TextAlignment alignment_ = TextAlignment::Natural;
    int lines_ = 1;
    bool highlighted_ = false;
};

class ImageView : public View {
public:
    explicit ImageView(const Rect& frame = {});
    explicit ImageView(std::shared_ptr<const Image> image);
    const char* className() const override { return "ImageView"; }

    const std::shared_ptr<const Image>& image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image) { mark_(image_, std::move(image)); }
    const std::shared_ptr<const Image>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::shared_ptr<const Image> image) { mark_(highlightedImage_, std::move(image)); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) { mark_(highlighted_, h); }
    // The image drawn now: highlighted when set and highlighted; a template shows in the tint.
    std::shared_ptr<const Image> displayedImage() const;

    Size sizeThatFits(Size size) const override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    std::shared_ptr<const Image> image_;
    std::shared_ptr<const Image> highlightedImage_;
    bool highlighted_ = false;
    // The template last drawn in its tint, kept while neither changes: the views are drawn again at
    // each frame of an animation or a video under them.
    std::shared_ptr<const Image> tintedFrom_;
    Color tintedIn_;
    std::shared_ptr<const Image> tinted_;
};

class Button : public Control {
public:
    // How much smaller than its font a title too wide for the button may be drawn before it wraps.
    static constexpr double kTitleMinimumScale = 0.75;

    enum class Type { Custom, System };
    explicit Button(const Rect& frame = {}, Type type = Type::Custom);
    static std::shared_ptr<Button> create(Type type, const Rect& frame = {});
    const char* className() const override { return "Button"; }

    Type buttonType() const { return type_; }

    // Per-state values; a state without its own value shows the normal one.
    void setTitle(std::optional<std::string> title, uint32_t state);
    std::optional<std::string> titleForState(uint32_t state) const;
    void setTitleColor(std::optional<Color> color, uint32_t state);
    std::optional<Color> titleColorForState(uint32_t state) const;
    void setImage(std::shared_ptr<const Image> image, uint32_t state);
    std::shared_ptr<const Image> imageForState(uint32_t state) const;
    void setAttributedTitle(std::optional<AttributedText> title, uint32_t state);
    std::optional<AttributedText> attributedTitleForState(uint32_t state) const;

    std::string currentTitle() const;
    Color currentTitleColor() const;
    std::shared_ptr<const Image> currentImage() const;

    // Made with the button; they show the current state's values.
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

    void setEnabled(bool enabled) override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;

private:
    void refresh_();
    template <class T>
    struct PerState {
        std::vector<std::pair<uint32_t, T>> values;
        std::optional<T> get(uint32_t state) const;
        void set(uint32_t state, std::optional<T> value);
    };
    Type type_;
    PerState<std::string> titles_;
    PerState<Color> titleColors_;
    PerState<std::shared_ptr<const Image>> images_;
    PerState<AttributedText> attributedTitles_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
};

// On or off; a tap toggles it and sends value-changed.
class Switch : public Control {
public:
    explicit Switch(const Rect& frame = {});
    const char* className() const override { return "Switch"; }
    bool isOn() const { return on_; }
    // No event is sent: only the user's tap sends one.
    void setOn(bool on, bool animated = false) { mark_(on_, on); }
    const std::optional<Color>& onTintColor() const { return onTint_; }
    void setOnTintColor(std::optional<Color> c) { mark_(onTint_, std::move(c)); }
    void drawRect(GraphicsContext& context, const Rect& rect) override;

protected:
    void endTracking(const Touch& touch, const Event* event) override;

private:
    bool on_ = false;
    std::optional<Color> onTint_;
};

// A value between a minimum and a maximum; dragging moves it with the touch's x.
class Slider : public Control {
public:
    explicit Slider(const Rect& frame = {});
    const char* className() const override { return "Slider"; }
    double value() const { return value_; }
    // Clamped to the range; sends nothing.
    void setValue(double value, bool animated = false);
    double minimumValue() const { return min_; }
    void setMinimumValue(double v);
    double maximumValue() const { return max_; }
    void setMaximumValue(double v);
    // Continuous sliders send value-changed on every move, others only at the lift.
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool on) { continuous_ = on; }
    void drawRect(GraphicsContext& context, const Rect& rect) override;

protected:
    bool beginTracking(const Touch& touch, const Event* event) override;
    bool continueTracking(const Touch& touch, const Event* event) override;
    void endTracking(const Touch& touch, const Event* event) override;

private:
    void follow_(const Touch& touch);
    double value_ = 0;
    double min_ = 0;
    double max_ = 1;
    bool continuous_ = true;
};

// Segments side by side; a tap selects the segment under it and sends value-changed.
class SegmentedControl : public Control {
public:
    static constexpr int kNoSegment = -1;
    explicit SegmentedControl(std::vector<std::string> titles = {}, const Rect& frame = {});
    const char* className() const override { return "SegmentedControl"; }
    size_t numberOfSegments() const { return titles_.size(); }
    std::string titleForSegment(size_t index) const;
    void setTitle(std::string title, size_t index);
    void insertSegment(std::string title, size_t index);
    void removeAllSegments();
    int selectedSegmentIndex() const { return selected_; }
    // Sends nothing; out-of-range values select no segment.
    void setSelectedSegmentIndex(int index);
    void drawRect(GraphicsContext& context, const Rect& rect) override;
    // Equal segments, each as wide as the widest title needs; a control made with titles and no
    // frame takes this size.
    Size sizeThatFits(Size size) const override;

protected:
    void endTracking(const Touch& touch, const Event* event) override;

private:
    std::vector<std::string> titles_;
    int selected_ = kNoSegment;
};

// The keyboard's notices, posted on the default centre with the field as object. userInfo:
// "frameEnd" (the keyboard's rectangle in screen points, as "{{x, y}, {w, h}}") and
// "animationDuration" (seconds).
inline constexpr const char* kKeyboardWillShowNotification = "KeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "KeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "KeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "KeyboardDidHideNotification";

class TextField;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField& field) { return true; }
    virtual void textFieldDidBeginEditing(TextField& field) {}
    virtual bool textFieldShouldEndEditing(TextField& field) { return true; }
    virtual void textFieldDidEndEditing(TextField& field) {}
    // Byte range of the current text and what replaces it.
    virtual bool shouldChangeCharactersInRange(TextField& field, size_t start, size_t length,
                                               const std::string& replacement) {
        return true;
    }
    virtual bool textFieldShouldReturn(TextField& field) { return true; }
};

// Editing makes the field the first responder and shows the keyboard; typing is simulated with
// insertText / deleteBackward / pressReturn.
class TextField : public Control {
public:
    explicit TextField(const Rect& frame = {});
    const char* className() const override { return "TextField"; }

    const std::string& text() const { return text_; }
    // Sends nothing, as on the platform.
    void setText(std::string text) { mark_(text_, std::move(text)); }
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string p) { mark_(placeholder_, std::move(p)); }
    const Font& font() const { return font_; }
    void setFont(const Font& f) { mark_(font_, f); }
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& c) { mark_(textColor_, c); }
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::shared_ptr<TextFieldDelegate> d) { delegate_ = d; }
    bool isEditing() const { return isFirstResponder(); }

    // The user typing at the end of the text (sends editing-changed when the delegate agrees).
    void insertText(const std::string& text);
    void deleteBackward();
    // The return key: asks the delegate, sends editing-did-end-on-exit.
    void pressReturn();

    bool canBecomeFirstResponder() const override;
    bool canResignFirstResponder() const override;
    // The text, or the placeholder in grey while there is none, on one line from the left edge,
    // centred in the height and cut at the bounds.
    void drawRect(GraphicsContext& context, const Rect& rect) override;

    // The keyboard's rectangle when shown (bottom of the screen).
    static Rect keyboardFrame();
    static constexpr double kKeyboardAnimationDuration = 0.25;

protected:
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;
    void endTracking(const Touch& touch, const Event* event) override;

private:
    void postKeyboard_(const char* name);
    std::string text_;
    std::string placeholder_;
    Font font_;
    Color textColor_ = Color::blackColor();
    std::weak_ptr<TextFieldDelegate> delegate_;
};

// Ends editing in the view or below it; `force` resigns even when the field would refuse.
bool endEditing(View& view, bool force);

class ActivityIndicatorView : public View {
public:
    enum class Style { White, Gray, WhiteLarge };
    explicit ActivityIndicatorView(Style style = Style::White);
    const char* className() const override { return "ActivityIndicatorView"; }
    Style style() const { return style_; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool on);
    const Color& color() const { return color_; }
    void setColor(const Color& c) { mark_(color_, c); }

private:
    Style style_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
    Color color_ = Color::whiteColor();
};

// A view that blurs what lies behind it (drawn as a translucent wash in snapshots).
class VisualEffectView : public View {
public:
    enum class BlurStyle { ExtraLight, Light, Dark };
    explicit VisualEffectView(BlurStyle style, const Rect& frame = {});
    const char* className() const override { return "VisualEffectView"; }
    BlurStyle blurStyle() const { return style_; }
    // Where content goes.
    const std::shared_ptr<View>& contentView() const { return content_; }
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    BlurStyle style_;
    std::shared_ptr<View> content_;
};

}  // namespace pf
