// Points, sizes and rectangles in points, and the small pure functions the input, pen and interface
// code share. A rectangle is an origin and a size with y growing downwards, as on the screen.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Foundation/Geometry.h"

// The view layer's own types, so that points from touches and views need no conversion.
using TBPoint = pf::Point;
using TBSize = pf::Size;
using TBRect = pf::Rect;

inline TBPoint TBPointMake(double x, double y) { return {x, y}; }
inline TBSize TBSizeMake(double width, double height) { return {width, height}; }
inline TBRect TBRectMake(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

inline double TBRectGetMinX(const TBRect& r) { return r.origin.x; }
inline double TBRectGetMinY(const TBRect& r) { return r.origin.y; }
inline double TBRectGetMaxX(const TBRect& r) { return r.origin.x + r.size.width; }
inline double TBRectGetMaxY(const TBRect& r) { return r.origin.y + r.size.height; }
// Half-open: the origin is inside, the right and bottom edges are not.
bool TBRectContainsPoint(const TBRect& r, TBPoint p);

double TBPointDistance(TBPoint a, TBPoint b);
TBPoint TBPointMidpoint(TBPoint a, TBPoint b);
TBPoint TBPointSubtract(TBPoint a, TBPoint b);
TBPoint TBPointAdd(TBPoint a, TBPoint b);

TBRect TBRectCeil(const TBRect& r);
TBPoint TBRectCenter(const TBRect& r);
TBPoint TBRectTopLeft(const TBRect& r);
TBPoint TBRectTopRight(const TBRect& r);
TBPoint TBRectBottomLeft(const TBRect& r);
TBPoint TBRectBottomRight(const TBRect& r);
// Grows the rectangle by dx, dy on every side; negative values shrink it.
TBRect TBRectOutset(const TBRect& r, double dx, double dy);

// A nearness measure, not the true distance: 0 inside, else the least distance to the four corners
// and the centre, so a point beside the middle of a long edge measures to a corner or the centre.
double TBDistanceFromPointToRect(const TBRect& r, TBPoint p);

// Moves r, keeping its size, so that it lies inside bounds; one larger than bounds is aligned to
// the right or bottom edge.
TBRect TBRectKeepInsideRect(const TBRect& r, const TBRect& bounds);
// As above against bounds grown by dx, dy: a positive margin lets r stand out by that much, a
// negative one keeps it that far inside.
TBRect TBRectKeepInsideRectWithMargin(const TBRect& r, const TBRect& bounds, double dx, double dy);

// The point relative to the centre of the area of r's size, x to the right and y upwards, so that
// the area spans -1 to 1 on both axes. Only r's size is used.
TBPoint TBNormalizedPointInSize(TBPoint p, const TBRect& r);

// Text forms "{x, y}", "{w, h}" and "{{x, y}, {w, h}}", as the desktop writes and reads them in
// the mirrored preferences. Numbers are written in their shortest form that reads back exactly.
// Reading is lenient about blanks; missing or unreadable text gives the zero value.
std::string TBStringFromPoint(TBPoint p);
std::string TBStringFromSize(TBSize s);
std::string TBStringFromRect(const TBRect& r);
TBPoint TBPointFromString(std::string_view text);
TBSize TBSizeFromString(std::string_view text);
TBRect TBRectFromString(std::string_view text);
