/*
 * Rect edges, intersection, union, insets and offsets, affine transform algebra, and text forms
 * for logs. Every edge query goes through minX/minY/maxX/maxY, which accept a negative size, so
 * intersection, union and insetBy all work on standardized edges. Transforms compose as row
 * vectors: concat(t1, t2) is the product t1·t2, and a point passes through t1 first. apply(Rect)
 * maps all four corners and boxes them. Point, Size and Rect print through %g, while a transform
 * prints with the stream's own number format.
 */
#include "Platform/Foundation/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace pf {

double Rect::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rect::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rect::maxY() const { return std::max(origin.y, origin.y + size.height); }

Rect Rect::standardized() const { return {{minX(), minY()}, {maxX() - minX(), maxY() - minY()}}; }

bool Rect::contains(Point p) const {
    // An empty rectangle contains nothing, not even its own origin.
    return !isEmpty() && minX() <= p.x && p.x < maxX() && minY() <= p.y && p.y < maxY();
}

bool Rect::intersects(const Rect& o) const { return !intersection(o).isEmpty(); }

Rect Rect::intersection(const Rect& o) const {
    double x0 = std::max(minX(), o.minX());
    double y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX());
    double y1 = std::min(maxY(), o.maxY());
    // Edges that only touch (x1 == x0) count as not meeting, so the result is a default Rect.
    if (x1 <= x0 || y1 <= y0) return {};
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

Rect Rect::unionWith(const Rect& o) const {
    // An empty rectangle adds nothing, wherever it sits: an empty one at {100, 100} united with
    // {{0, 0}, {1, 1}} gives {{0, 0}, {1, 1}}.
    if (isEmpty()) return o.standardized();
    if (o.isEmpty()) return standardized();
    double x0 = std::min(minX(), o.minX());
    double y0 = std::min(minY(), o.minY());
    double x1 = std::max(maxX(), o.maxX());
    double y1 = std::max(maxY(), o.maxY());
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

Rect Rect::insetBy(double dx, double dy) const {
    Rect s = standardized();
    // Positive values move every edge inward: {{0, 0}, {10, 10}} inset by 2, 2 gives {{2, 2}, {6,
    // 6}}. An inset larger than half the size leaves a negative size that is not standardized
    // again.
    return {{s.origin.x + dx, s.origin.y + dy}, {s.size.width - 2 * dx, s.size.height - 2 * dy}};
}

// The size is kept as it is, negative or not.
Rect Rect::offsetBy(double dx, double dy) const { return {{origin.x + dx, origin.y + dy}, size}; }

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

AffineTransform AffineTransform::rotation(double r) {
    double cs = std::cos(r);
    double sn = std::sin(r);
    // With row vectors, (1, 0) maps to (cs, sn), so pi/2 takes (1, 0) to (0, 1).
    return {cs, sn, -sn, cs, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& t1, const AffineTransform& t2) {
    // translation(5, 0) followed by scale(2, 2) gives tx 10: the translation is scaled too.
    return {t1.a * t2.a + t1.b * t2.c,
            t1.a * t2.b + t1.b * t2.d,
            t1.c * t2.a + t1.d * t2.c,
            t1.c * t2.b + t1.d * t2.d,
            t1.tx * t2.a + t1.ty * t2.c + t2.tx,
            t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

AffineTransform AffineTransform::inverted() const {
    double det = a * d - b * c;
    // Only an exactly zero determinant counts as singular.
    if (det == 0) return *this;
    AffineTransform r{d / det, -b / det, -c / det, a / det, 0, 0};
    // The inverse translation is minus t times the inverted matrix: translation(3, 4) inverts to
    // tx -3, ty -4.
    r.tx = -(tx * r.a + ty * r.c);
    r.ty = -(tx * r.b + ty * r.d);
    return r;
}

Rect AffineTransform::apply(const Rect& r) const {
    // A rotation can carry any corner to an extreme, so all four corners are mapped before taking
    // their bounds.
    Rect s = r.standardized();
    Point corners[4] = {apply(s.origin), apply(Point{s.maxX(), s.minY()}), apply(Point{s.minX(), s.maxY()}),
                        apply(Point{s.maxX(), s.maxY()})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

// %g keeps six significant digits and drops trailing zeros: 2.0 prints "2", and 1234567 prints
// "1.23457e+06".
static std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string toString(Point p) { return "{" + number(p.x) + ", " + number(p.y) + "}"; }
std::string toString(Size s) { return "{" + number(s.width) + ", " + number(s.height) + "}"; }
std::string toString(const Rect& r) { return "{" + toString(r.origin) + ", " + toString(r.size) + "}"; }

std::ostream& operator<<(std::ostream& os, const Point& p) { return os << toString(p); }
std::ostream& operator<<(std::ostream& os, const Size& s) { return os << toString(s); }
std::ostream& operator<<(std::ostream& os, const Rect& r) { return os << toString(r); }
std::ostream& operator<<(std::ostream& os, const AffineTransform& t) {
    return os << "[" << t.a << ", " << t.b << ", " << t.c << ", " << t.d << ", " << t.tx << ", " << t.ty << "]";
}

}  // namespace pf
