// What the input code adds to the platform's touch: a key that names the touch for its whole life
// (the gravity bodies, the touch run time and the finger feedback file touches under it) and a pen
// flag kept with the touch.
#pragma once

#include <memory>
#include <string>

namespace pf {
class Touch;
}

struct TBTouchPen {
    // The touch's address as "0x…": the same text on every request, and no two live touches share
    // one. Empty for no touch.
    static std::string keyString(const pf::Touch* touch);
    static std::string keyString(const std::shared_ptr<pf::Touch>& touch) { return keyString(touch.get()); }

    // The flag lives as long as the touch; unset (or no touch) reads false.
    static bool isPen(const std::shared_ptr<pf::Touch>& touch);
    static void setPen(const std::shared_ptr<pf::Touch>& touch, bool pen);
};
