// The drawer's rate page: the application's version, the review question (the store's review page
// or the feedback mail) and links to the product's Twitter profile and Facebook page. It offers the
// drawer no chrome button. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/UI/ViewController.h"

class TBFeedViewController : public pf::ViewController {
public:
    static constexpr const char* kReviewTitle = "How is your Vellumix experience?";
    // The product's page in the store and its accounts on the two networks.
    static constexpr const char* kStoreIdentifier = "1048365721";
    static constexpr const char* kTwitterURL = "https://twitter.com/vellumixapp";
    static constexpr const char* kFacebookURL = "https://www.facebook.com/vellumixapp?_rdr";

    static std::shared_ptr<TBFeedViewController> create();
    const char* className() const override { return "TBFeedViewController"; }

    // The store's page for writing a review of the product.
    static std::string reviewURL();

    std::shared_ptr<pf::Label> versionLabel() const { return _versionLabel.lock(); }

    // The layout's actions.
    void reviewNow(pf::Object* sender);
    void followOnTwitterAction(pf::Object* sender);
    void likeOnFacebookAction(pf::Object* sender);

    void loadView() override;
    void viewDidLoad() override;
    static void registerInterfaceLayouts();
    void setVersionLabel_(std::shared_ptr<pf::Label> label) { _versionLabel = label; }

private:
    TBFeedViewController();
    std::weak_ptr<pf::Label> _versionLabel;
};
