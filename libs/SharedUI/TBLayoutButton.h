// The buttons that interface layouts build: made at their frame, placed in their view, and sending
// their action to the layout's owner when a touch ends inside them.
#pragma once

#include <memory>

#include "Platform/UI/Controls.h"
#include "Platform/UI/View.h"

template <class Button = pf::Button>
std::shared_ptr<Button> TBAddLayoutButton(pf::View& parent, const pf::Rect& frame, pf::Object& owner,
                                          const char* action) {
    auto button = std::make_shared<Button>(frame);
    button->addTarget(owner.sharedAs<pf::Object>(), action, pf::ControlEventTouchUpInside);
    parent.addSubview(button);
    return button;
}
