/*
 * Builds the tablet-edition upsell card in code and registers that builder as the interface layout
 * named after the class, so the base view controller loads the card from it. loadView registers
 * the builder the first time it is needed, viewDidLoad styles the view and button the builder
 * made, and the button's touch reaches goButtonAction through the action name the constructor
 * registers.
 */
#include "ClientBoardingUI/TBiPadUpsellViewController.h"

#include "CorvaKit/Utils/TBAppInfo.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Recorders.h"
#include "SharedUI/TBAppearance.h"

namespace {

constexpr const char* kUpsellLayoutName = "TBiPadUpsellViewController";

// The card: a title, two lines of text and the go button, 360 x 200 points.
void buildUpsellLayout(pf::ViewController& owner) {
    // Builds nothing unless the owner is this card, so no view is set then.
    auto* card = dynamic_cast<TBiPadUpsellViewController*>(&owner);
    if (!card) return;
    auto view = std::make_shared<pf::View>(pf::Rect{{0, 0}, {360, 200}});
    auto title = std::make_shared<pf::Label>(pf::Rect{{20, 18}, {320, 28}});
    title->setText(TBLocalizedString("upsell/title", "title of the card about the tablet edition"));
    title->setTextColor(pf::Color::whiteColor());
    title->setFont(pf::Font::boldSystemFont(20));
    view->addSubview(title);
    auto text = std::make_shared<pf::Label>(pf::Rect{{20, 54}, {320, 60}});
    text->setText(TBLocalizedString("upsell/message", "text of the card about the tablet edition"));
    text->setTextColor(pf::Color::white(1, 0.8));
    text->setNumberOfLines(0);
    view->addSubview(text);
    auto go = std::make_shared<pf::Button>(pf::Rect{{20, 136}, {320, 44}});
    go->setTitle(TBLocalizedString("upsell/go", "button that opens the page about the tablet edition"),
                 pf::ControlStateNormal);
    go->setTitleColor(pf::Color::whiteColor(), pf::ControlStateNormal);
    // The action name must match the one registered in the constructor, or the touch reaches
    // nothing.
    go->addTarget(card->sharedAs<pf::Object>(), "goButtonAction:", pf::ControlEventTouchUpInside);
    view->addSubview(go);
    owner.setView(view);
    card->setGoButton(go);
}

}  // namespace

TBiPadUpsellViewController::TBiPadUpsellViewController() {
    // Binds the action name used by the layout's button to this method.
    registerAction("goButtonAction:", [this](pf::Object* sender) { goButtonAction(sender); });
}

void TBiPadUpsellViewController::loadView() {
    // The first card registers the builder and later cards reuse it; the base loadView must come
    // after.
    if (!pf::InterfaceLayouts::hasLayout(kUpsellLayoutName))
        pf::InterfaceLayouts::registerLayout(kUpsellLayoutName, buildUpsellLayout);
    pf::ViewController::loadView();
}

void TBiPadUpsellViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    const auto& card = view();
    card->setBackgroundColor(TBAppearance::defaultDarkGrayColor().withAlpha(0.95));
    card->layer()->setBorderColor(TBAppearance::defaultRedColor());
    card->layer()->setBorderWidth(2);
    card->layer()->setCornerRadius(8);
    // The button is held weakly, so this lock can come back empty and the styling is skipped.
    if (auto go = goButton()) {
        go->setBackgroundColor(TBAppearance::defaultRedColor());
        go->layer()->setCornerRadius(6);
    }
}

void TBiPadUpsellViewController::goButtonAction(pf::Object*) {
    pf::openURL(std::string(TBAppDefaultWebsiteURLString) + TBiPadUpsellPagePath);
}
