// The desktop-application help card: a small notification card that slides in at the top right of
// the workspace, names the desktop application the pen is used in and offers help for it. "Later"
// slides it away; "Learn" turns it into the taller help browser. Its height follows its texts.
// Main thread only.
//
//     auto card = TBMacAppHelpAlert::create();
//     card->setDelegate(workspace);
//     card->setAppName("Sketcher", "com.example.sketcher");
//     workspace->addNotificationViewController(card);
//     card->animateIn();
#pragma once

#include <memory>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/ViewController.h"
#include "SharedUI/TBWeakDelegate.h"
#include "WorkspaceUI/MacAppHelp/TBMacAppHelpBrowser.h"

class TBMacAppHelpAlert;

class TBMacAppHelpAlertDelegate {
public:
    virtual ~TBMacAppHelpAlertDelegate() = default;
    virtual void macAppInfoVCDidSelectLater(TBMacAppHelpAlert& card, pf::Object* sender) = 0;
    virtual void macAppInfoVCDidSelectLearn(TBMacAppHelpAlert& card, pf::Object* sender) = 0;
};

class TBMacAppHelpAlert : public pf::ViewController, public TBWeakDelegate<TBMacAppHelpAlertDelegate> {
public:
    static constexpr double kInDuration = 0.5;
    static constexpr double kSheenDelay = 0.3;
    static constexpr double kSheenDuration = 0.4;
    static constexpr double kOutDuration = 0.5;
    static constexpr double kBrowserFadeDuration = 0.25;
    static constexpr double kBrowserGrowDuration = 0.5;
    static constexpr double kOffscreenGap = 50;
    static constexpr double kLabelGap = 2;
    static constexpr double kBottomPadding = 16;
    static constexpr double kMeasureHeight = 200;

    struct Outlets {
        std::shared_ptr<pf::ImageView> highlightImageView;
        std::shared_ptr<pf::Label> titleLabel;
        std::shared_ptr<pf::Label> messageLabel;
        std::shared_ptr<pf::View> bottomLineView;
        std::shared_ptr<pf::ImageView> imageView;
        std::shared_ptr<pf::Button> laterButton;
        std::shared_ptr<pf::Button> learnButton;
    };

    static std::shared_ptr<TBMacAppHelpAlert> create();
    const char* className() const override { return "TBMacAppHelpAlert"; }

    // The shared style of the card and the browser.
    static pf::Size margin() { return {20, 20}; }
    static void setHelpViewShadow(pf::View& view);
    static std::shared_ptr<pf::GradientLayer> setHelpGradientBackgroundForView(pf::View& view);
    static void setHelpBorderToLayer(pf::Layer& layer);

    // The title and message name the application.
    void setAppName(const std::string& appName, const std::string& bundleIdentifier);
    void setTitle(const std::string& title, const std::string& message);
    void animateIn();
    void reloadWebView();

    const std::string& appName() const { return _appName; }
    const std::string& appBundleIdentifier() const { return _appBundleIdentifier; }
    const std::string& titleString() const { return _titleString; }
    const std::string& messageString() const { return _messageString; }
    double footerHeight() const { return _footerHeight; }
    const std::shared_ptr<TBMacAppHelpBrowser>& browserVC() const { return _browserVC; }
    const std::shared_ptr<pf::GradientLayer>& bgGradientLayer() const { return _bgGradientLayer; }
    const Outlets& outlets() const { return _o; }

    // The layout's buttons.
    void laterAction(pf::Object* sender);
    void learnAction(pf::Object* sender);

    void loadView() override;
    void viewDidLoad() override;
    void didMoveToParentViewController(pf::ViewController* parent) override;
    static void registerInterfaceLayouts();
    void setOutlets_(Outlets outlets) { _o = std::move(outlets); }

private:
    TBMacAppHelpAlert();
    void setupButton_(pf::Button& button);
    void setup_();
    void reposition_();
    void closeBrowser_();

    Outlets _o;
    pf::Rect _titleLabelSourceFrame, _messageLabelSourceFrame, _bottomLineViewSourceFrame, _imageViewSourceFrame;
    std::shared_ptr<pf::GradientLayer> _bgGradientLayer;
    double _footerHeight = 0;
    std::string _titleString, _messageString;
    std::shared_ptr<TBMacAppHelpBrowser> _browserVC;
    std::string _appName, _appBundleIdentifier;
};
