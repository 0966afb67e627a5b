// Where a controller shown as a popover points (action sheets and activity sheets on a tablet):
// a view, a rectangle in that view's coordinates, and the directions its arrow may take. Recorded
// for tests; nothing is drawn.
#pragma once

#include <memory>

#include "Platform/Foundation/Geometry.h"

namespace pf {

class View;

// The platform's bits.
enum PopoverArrowDirection : unsigned {
    PopoverArrowDirectionUp = 1u << 0,
    PopoverArrowDirectionDown = 1u << 1,
    PopoverArrowDirectionLeft = 1u << 2,
    PopoverArrowDirectionRight = 1u << 3,
    PopoverArrowDirectionAny = 0xFu,
};

class PopoverPresentation {
public:
    // Held weakly.
    std::shared_ptr<View> sourceView() const { return sourceView_.lock(); }
    void setSourceView(const std::shared_ptr<View>& view) { sourceView_ = view; }
    const Rect& sourceRect() const { return sourceRect_; }
    void setSourceRect(const Rect& rect) { sourceRect_ = rect; }
    unsigned permittedArrowDirections() const { return arrows_; }
    void setPermittedArrowDirections(unsigned directions) { arrows_ = directions; }

private:
    std::weak_ptr<View> sourceView_;
    Rect sourceRect_;
    unsigned arrows_ = PopoverArrowDirectionAny;
};

}  // namespace pf
