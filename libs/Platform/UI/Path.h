// A vector outline for shape layers and bitmap contexts: lines, cubic curves, rectangles,
// ellipses and rounded rectangles, in the coordinates of whatever draws it.
#pragma once

#include <vector>

#include "Platform/Foundation/Geometry.h"

namespace pf {

// Corners of a rectangle, the platform's bits.
enum RectCorner : unsigned {
    RectCornerTopLeft = 1u << 0,
    RectCornerTopRight = 1u << 1,
    RectCornerBottomLeft = 1u << 2,
    RectCornerBottomRight = 1u << 3,
    RectCornerAllCorners = ~0u,
};

class Path {
public:
    enum class Op { Move, Line, Curve, Close, Rect, Ellipse, RoundedRect };
    struct Element {
        Op op;
        Point p[3];     // Move/Line: p[0]; Curve: control 1, control 2, end
        Rect rect;      // Rect, Ellipse, RoundedRect
        double radius;  // RoundedRect
    };

    static Path rect(const Rect& r);
    // The ellipse inscribed in the rectangle.
    static Path ellipse(const Rect& r);
    static Path roundedRect(const Rect& r, double radius);
    // Only the chosen corners rounded, each by an elliptical quarter of the radii (held to half the
    // rectangle), the others square; drawn clockwise from the top-left, of lines and curves.
    static Path roundedRect(const Rect& r, unsigned corners, Size radii);

    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point control1, Point control2, Point end);
    void close();
    void addRect(const Rect& r);
    void addEllipse(const Rect& r);
    void addRoundedRect(const Rect& r, double radius);

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }
    // Of every point and shape the path holds (control points included).
    Rect bounds() const;
    bool operator==(const Path&) const;

private:
    std::vector<Element> elements_;
};

}  // namespace pf
