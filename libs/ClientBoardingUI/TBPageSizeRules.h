// What a boarding screen lays out again whenever its view changes size.
//
//     TBPageSizeRules rules;                                   // a member of the page
//     rules.add([weak](pf::Size s) { ... frame or constant from s ... });
//     void viewWillLayoutSubviews() override { rules.apply(view()->bounds().size); }
//
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "Platform/Foundation/Geometry.h"

// What a page lays out again whenever its view changes size: constraint constants and frames made
// from the view's bounds. Applied from the page's layout hook, once per size.
class TBPageSizeRules {
public:
    void add(std::function<void(pf::Size)> rule) { _rules.push_back(std::move(rule)); }
    void apply(pf::Size size);

private:
    std::vector<std::function<void(pf::Size)>> _rules;
    std::optional<pf::Size> _applied;
};
