// TBiPadUpsellViewController: the card the phone edition's workspace shows when it runs on a
// tablet; its button opens the page about the tablet edition. The workspace places it; it has no
// close button of its own. Loaded from the interface layout named after the class. Main thread.
#pragma once

#include <memory>

#include "Platform/UI/Controls.h"
#include "Platform/UI/ViewController.h"

// The page the card's button opens, on the maker's web site.
inline constexpr const char* TBiPadUpsellPagePath = "/inappresources/mini-to-ipad.html";

class TBiPadUpsellViewController : public pf::ViewController {
public:
    TBiPadUpsellViewController();
    const char* className() const override { return "TBiPadUpsellViewController"; }

    std::shared_ptr<pf::Button> goButton() const { return _goButton.lock(); }
    void setGoButton(const std::shared_ptr<pf::Button>& button) { _goButton = button; }

    void loadView() override;
    void viewDidLoad() override;
    void goButtonAction(pf::Object* sender);

private:
    std::weak_ptr<pf::Button> _goButton;
};
