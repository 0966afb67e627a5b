/*
 * Builds vector paths as an ordered list of elements: moves, lines, cubic curves, closes, and
 * whole rectangles, ellipses or rounded rectangles. Shapes are stored as single elements with
 * standardized rects, which lets animation blend them by rect. The factories, bounds and
 * element-wise equality all work on that list.
 */
#include "Platform/UI/Path.h"

#include <algorithm>

namespace pf {

Path Path::rect(const Rect& r) {
    Path p;
    p.addRect(r);
    return p;
}

Path Path::ellipse(const Rect& r) {
    Path p;
    p.addEllipse(r);
    return p;
}

Path Path::roundedRect(const Rect& r, double radius) {
    Path p;
    p.addRoundedRect(r, radius);
    return p;
}

// Each radius is clamped to half the side; a 100 × 40 rect with 30 × 30 radii uses 30 × 20. The
// outline runs top, right, bottom, left, and a corner not in the mask, or with a zero radius,
// stays square.
Path Path::roundedRect(const Rect& rect, unsigned corners, Size radii) {
    // The control points of a quarter ellipse by cubic curves.
    constexpr double k = 0.5522847498307936;
    Rect r = rect.standardized();
    double rx = std::clamp(radii.width, 0.0, r.size.width / 2);
    double ry = std::clamp(radii.height, 0.0, r.size.height / 2);
    double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    auto round = [&](unsigned corner) { return (corners & corner) && rx > 0 && ry > 0; };
    Path p;
    if (round(RectCornerTopLeft)) {
        p.moveTo({x0 + rx, y0});
    } else {
        p.moveTo({x0, y0});
    }
    if (round(RectCornerTopRight)) {
        p.lineTo({x1 - rx, y0});
        p.curveTo({x1 - rx + k * rx, y0}, {x1, y0 + ry - k * ry}, {x1, y0 + ry});
    } else {
        p.lineTo({x1, y0});
    }
    if (round(RectCornerBottomRight)) {
        p.lineTo({x1, y1 - ry});
        p.curveTo({x1, y1 - ry + k * ry}, {x1 - rx + k * rx, y1}, {x1 - rx, y1});
    } else {
        p.lineTo({x1, y1});
    }
    if (round(RectCornerBottomLeft)) {
        p.lineTo({x0 + rx, y1});
        p.curveTo({x0 + rx - k * rx, y1}, {x0, y1 - ry + k * ry}, {x0, y1 - ry});
    } else {
        p.lineTo({x0, y1});
    }
    // A square top-left corner needs no last edge, because close draws the straight line back to
    // the start.
    if (round(RectCornerTopLeft)) {
        p.lineTo({x0, y0 + ry});
        p.curveTo({x0, y0 + ry - k * ry}, {x0 + rx - k * rx, y0}, {x0 + rx, y0});
    }
    p.close();
    return p;
}

// Unused point, rect and radius slots are default-filled, because operator== compares all of them.
void Path::moveTo(Point p) { elements_.push_back({Op::Move, {p, {}, {}}, {}, 0}); }
void Path::lineTo(Point p) { elements_.push_back({Op::Line, {p, {}, {}}, {}, 0}); }
void Path::curveTo(Point c1, Point c2, Point end) { elements_.push_back({Op::Curve, {c1, c2, end}, {}, 0}); }
void Path::close() { elements_.push_back({Op::Close, {}, {}, 0}); }
void Path::addRect(const Rect& r) { elements_.push_back({Op::Rect, {}, r.standardized(), 0}); }
void Path::addEllipse(const Rect& r) { elements_.push_back({Op::Ellipse, {}, r.standardized(), 0}); }
void Path::addRoundedRect(const Rect& r, double radius) {
    // A negative radius is stored as 0.
    elements_.push_back({Op::RoundedRect, {}, r.standardized(), radius < 0 ? 0 : radius});
}

// Curves count by their control points, so the box may be larger than the drawn curve. Shapes
// count by their rects. An empty path gives a zero rect at the origin.
Rect Path::bounds() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    auto add = [&](Point p) {
        // The first point seeds all four extremes, so the starting zeros never widen the box.
        if (!any) {
            x0 = x1 = p.x;
            y0 = y1 = p.y;
            any = true;
        }
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    };
    for (const Element& e : elements_) {
        switch (e.op) {
            case Op::Move:
            case Op::Line: add(e.p[0]); break;
            case Op::Curve:
                for (const Point& p : e.p) add(p);
                break;
            case Op::Close: break;
            default:
                add(e.rect.origin);
                add({e.rect.maxX(), e.rect.maxY()});
                break;
        }
    }
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

// Elements are compared one by one with exact equality, including unused slots, so paths drawn by
// different steps differ.
bool Path::operator==(const Path& o) const {
    if (elements_.size() != o.elements_.size()) return false;
    for (size_t i = 0; i < elements_.size(); ++i) {
        const Element& a = elements_[i];
        const Element& b = o.elements_[i];
        if (a.op != b.op || a.rect != b.rect || a.radius != b.radius) return false;
        for (int k = 0; k < 3; ++k) {
            if (a.p[k] != b.p[k]) return false;
        }
    }
    return true;
}

}  // namespace pf
