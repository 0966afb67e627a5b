// Points, sizes, rectangles and affine transforms of the view layer, in points, y growing down.
//
// Transforms follow the platform's row-vector convention: a point (x, y) maps to
// (a·x + c·y + tx, b·x + d·y + ty), and concat(t1, t2) applies t1 first, then t2. The modifying
// forms apply their own step first and the receiver after it, so
//     t.translated(dx, dy).scaled(s, s)
// scales a point, then translates it, then applies t — the order the canvas pinch relies on.
#pragma once

#include <iosfwd>
#include <string>

namespace pf {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;

    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    Point center() const { return {midX(), midY()}; }
    // A rectangle with a negative width or height counts from its other edge.
    Rect standardized() const;
    bool isEmpty() const { return size.width == 0 || size.height == 0; }
    // Half-open: the origin is inside, the right and bottom edges are not.
    bool contains(Point p) const;
    bool intersects(const Rect& other) const;
    // The empty rectangle at the origin when they do not meet.
    Rect intersection(const Rect& other) const;
    Rect unionWith(const Rect& other) const;
    // Grown by dx, dy on every side (negative shrinks).
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;
};

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
double distance(Point a, Point b);

struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    bool operator==(const AffineTransform&) const = default;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double radians);
    // t1 first, then t2.
    static AffineTransform concat(const AffineTransform& t1, const AffineTransform& t2);

    bool isIdentity() const { return *this == AffineTransform(); }
    AffineTransform translated(double dx, double dy) const { return concat(translation(dx, dy), *this); }
    AffineTransform scaled(double sx, double sy) const { return concat(scale(sx, sy), *this); }
    AffineTransform rotated(double radians) const { return concat(rotation(radians), *this); }
    // The receiver itself when it cannot be inverted.
    AffineTransform inverted() const;
    bool isInvertible() const { return a * d - b * c != 0; }

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    Size apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // The smallest rectangle holding the four transformed corners.
    Rect apply(const Rect& r) const;
};

// "{x, y}", "{w, h}", "{{x, y}, {w, h}}" for logs and test failures.
std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);
std::ostream& operator<<(std::ostream& os, const Point& p);
std::ostream& operator<<(std::ostream& os, const Size& s);
std::ostream& operator<<(std::ostream& os, const Rect& r);
std::ostream& operator<<(std::ostream& os, const AffineTransform& t);

}  // namespace pf
