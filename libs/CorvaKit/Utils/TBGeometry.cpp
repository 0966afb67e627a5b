/*
 * Pure helpers over the view layer's point, size and rectangle types, plus their text forms.
 * Writing turns each number into its shortest exact text and nests pairs in braces. Reading runs a
 * GeometryScanner that checks every position against the end of the text and gives the zero value
 * on the first mismatch.
 */
#include "CorvaKit/Utils/TBGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

bool TBRectContainsPoint(const TBRect& r, TBPoint p) {
    return r.origin.x <= p.x && p.x < TBRectGetMaxX(r) && r.origin.y <= p.y && p.y < TBRectGetMaxY(r);
}

double TBPointDistance(TBPoint a, TBPoint b) {
    double dx = a.x - b.x;
    double dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

TBPoint TBPointMidpoint(TBPoint a, TBPoint b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }
TBPoint TBPointSubtract(TBPoint a, TBPoint b) { return {a.x - b.x, a.y - b.y}; }
TBPoint TBPointAdd(TBPoint a, TBPoint b) { return {a.x + b.x, a.y + b.y}; }

TBRect TBRectCeil(const TBRect& r) {
    return {{std::ceil(r.origin.x), std::ceil(r.origin.y)}, {std::ceil(r.size.width), std::ceil(r.size.height)}};
}

TBPoint TBRectCenter(const TBRect& r) {
    return {r.origin.x + r.size.width * 0.5, r.origin.y + r.size.height * 0.5};
}

TBPoint TBRectTopLeft(const TBRect& r) { return r.origin; }
TBPoint TBRectTopRight(const TBRect& r) { return {TBRectGetMaxX(r), r.origin.y}; }
TBPoint TBRectBottomLeft(const TBRect& r) { return {r.origin.x, TBRectGetMaxY(r)}; }
TBPoint TBRectBottomRight(const TBRect& r) { return {TBRectGetMaxX(r), TBRectGetMaxY(r)}; }

TBRect TBRectOutset(const TBRect& r, double dx, double dy) {
    return {{r.origin.x - dx, r.origin.y - dy}, {r.size.width + 2 * dx, r.size.height + 2 * dy}};
}

// For r = {0, 0, 10, 10} and p = (15, 5), the nearest corners are about 7.07 away and the centre
// is 10 away, so the result is 7.07 although the edge is 5 away.
double TBDistanceFromPointToRect(const TBRect& r, TBPoint p) {
    if (TBRectContainsPoint(r, p)) return 0;
    return std::min({TBPointDistance(p, TBRectTopLeft(r)), TBPointDistance(p, TBRectTopRight(r)),
                     TBPointDistance(p, TBRectBottomLeft(r)), TBPointDistance(p, TBRectBottomRight(r)),
                     TBPointDistance(p, TBRectCenter(r))});
}

// The right and bottom edges are checked first. With bounds {0, 0, 100, 100}, a width-10 rect at x
// = 95 moves to 90, and a width-120 one at x = 0 moves to -20.
TBRect TBRectKeepInsideRect(const TBRect& r, const TBRect& b) {
    TBRect out = r;
    out.origin.x = TBRectGetMaxX(r) > TBRectGetMaxX(b) ? TBRectGetMaxX(b) - r.size.width : std::max(r.origin.x, b.origin.x);
    out.origin.y = TBRectGetMaxY(r) > TBRectGetMaxY(b) ? TBRectGetMaxY(b) - r.size.height : std::max(r.origin.y, b.origin.y);
    return out;
}

TBRect TBRectKeepInsideRectWithMargin(const TBRect& r, const TBRect& b, double dx, double dy) {
    return TBRectKeepInsideRect(r, TBRectOutset(b, dx, dy));
}

// With size 200 x 100 and p = (150, 25): x = (150 - 100) / 100 = 0.5, and y = (100 - 25 - 50) / 50
// = 0.5, so y is flipped to point upwards.
TBPoint TBNormalizedPointInSize(TBPoint p, const TBRect& r) {
    double w = r.size.width;
    double h = r.size.height;
    return {(p.x - w / 2) / (w / 2), (h - p.y - h / 2) / (h / 2)};
}

// ---- Text forms

namespace {

// std::to_chars with no format gives the shortest text that reads back to the same double, which
// fits well within 64 bytes.
std::string number(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string pair(double a, double b) { return "{" + number(a) + ", " + number(b) + "}"; }

// A cursor over text from the peer: every read checks what is left.
class GeometryScanner {
public:
    explicit GeometryScanner(std::string_view text) : text_(text) {}

    bool expect(char c) {
        skipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    std::optional<double> number() {
        skipBlanks();
        // std::from_chars refuses a leading '+', so it is stepped over here. On failure pos_ stays
        // where the blanks ended.
        if (pos_ < text_.size() && text_[pos_] == '+') ++pos_;
        double v = 0;
        auto res = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), v);
        if (res.ec != std::errc()) return std::nullopt;
        pos_ = static_cast<size_t>(res.ptr - text_.data());
        return v;
    }

    // Only the braced pair itself is read; text after the closing brace is not looked at, so "{1,
    // 2}x" still reads as (1, 2).
    std::optional<std::pair<double, double>> pair() {
        if (!expect('{')) return std::nullopt;
        auto a = number();
        if (!a || !expect(',')) return std::nullopt;
        auto b = number();
        if (!b || !expect('}')) return std::nullopt;
        return std::pair{*a, *b};
    }

private:
    void skipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

std::string TBStringFromPoint(TBPoint p) { return pair(p.x, p.y); }
std::string TBStringFromSize(TBSize s) { return pair(s.width, s.height); }
std::string TBStringFromRect(const TBRect& r) {
    return "{" + TBStringFromPoint(r.origin) + ", " + TBStringFromSize(r.size) + "}";
}

// Unreadable text gives (0, 0), which a caller cannot tell apart from a real origin.
TBPoint TBPointFromString(std::string_view text) {
    auto p = GeometryScanner(text).pair();
    return p ? TBPoint{p->first, p->second} : TBPoint{};
}

TBSize TBSizeFromString(std::string_view text) {
    auto p = GeometryScanner(text).pair();
    return p ? TBSize{p->first, p->second} : TBSize{};
}

// The outer braces are read here around two scanner pairs. Any failure returns the zero rect,
// never a partly read one.
TBRect TBRectFromString(std::string_view text) {
    GeometryScanner s(text);
    if (!s.expect('{')) return {};
    auto origin = s.pair();
    if (!origin || !s.expect(',')) return {};
    auto size = s.pair();
    if (!size || !s.expect('}')) return {};
    return {{origin->first, origin->second}, {size->first, size->second}};
}
