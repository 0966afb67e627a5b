#include "Event/TBTouchPen.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

// Keyed by the touch's ownership, not its address, so a flag never passes to a later touch that
// happens to reuse the memory of a gone one.
struct PenFlags {
    std::mutex lock;
    std::map<std::weak_ptr<pf::Touch>, bool, std::owner_less<std::weak_ptr<pf::Touch>>> flags;
};

PenFlags& penFlags() {
    static PenFlags* flags = new PenFlags;  // never destroyed: touches may outlive static teardown
    return *flags;
}

}  // namespace

std::string TBTouchPen::keyString(const pf::Touch* touch) {
    if (!touch) return "";
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(touch));
    return text;
}

bool TBTouchPen::isPen(const std::shared_ptr<pf::Touch>& touch) {
    if (!touch) return false;
    PenFlags& f = penFlags();
    std::lock_guard<std::mutex> guard(f.lock);
    auto it = f.flags.find(touch);
    return it != f.flags.end() && it->second;
}

void TBTouchPen::setPen(const std::shared_ptr<pf::Touch>& touch, bool pen) {
    if (!touch) return;
    PenFlags& f = penFlags();
    std::lock_guard<std::mutex> guard(f.lock);
    for (auto it = f.flags.begin(); it != f.flags.end();) {
        it = it->first.expired() ? f.flags.erase(it) : std::next(it);
    }
    f.flags[touch] = pen;
}
