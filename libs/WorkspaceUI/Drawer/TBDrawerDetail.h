// What a page of the drawer may offer the drawer's chrome button. Both are optional: a page without
// a label hides the button, a page without an action ignores it.
#pragma once

#include <optional>
#include <string>

namespace pf {
class Object;
}

class TBDrawerDetail {
public:
    virtual ~TBDrawerDetail() = default;
    // The chrome button's title for this page; nothing hides the button.
    virtual std::optional<std::string> chromeButtonLabelText() { return std::nullopt; }
    virtual bool respondsToChromeButtonAction() const { return false; }
    virtual void chromeButtonAction(pf::Object* /*sender*/) {}
};
