// The phone edition's first-run pages: the opening hero page, the page asking the user to install
// the desktop application, the page asking them to follow its steps, the connection-problems page
// and the film page. A page knows nothing of the flow that strings them together: it reports each
// button through a target/action pair its owner sets, after the button's own animation where it
// has one. Durations are fixed (the fast-animation default does not apply to the phone).
//
//     auto hero = TBHeroViewController::create();           // the view is loaded at once
//     hero->setNextTarget(flow);
//     hero->setNextAction("__heroNextAction:");
//
// In the phone edition the four size-chosen pages load the layout named after the class with the
// screen's size suffix ("TBHeroViewController-667x375" or "-480x320"); the film page always loads
// the one named after its class. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/UI/ViewController.h"
#include "Platform/Web/WebView.h"

// The product's web site: the film, the film's page for a browser and the desktop download.
inline constexpr const char* TBMiniWebsiteURLString = "https://vellumix.app";
inline constexpr const char* TBMiniFilmPath = "/inappvideo/mini/index.html";
inline constexpr const char* TBMiniFilmBrowserPath = "/iphone/#modal-video";
inline constexpr const char* TBMiniDesktopDownloadPath = "/mini";

// A weak target and the name of the action it is sent.
struct TBTargetAction {
    std::weak_ptr<pf::Object> target;
    std::string action;
};

// The view of a page with a size-chosen layout: it fills whatever frame its owner gives it and
// shows the page's content on a stage of a phone's landscape screen, scaled to fit its bounds and
// centred. On a phone the stage is the screen itself; on a larger screen (the program's window)
// it is the phone screen the layout was drawn for, so the page reads as it does on the phone.
class TBMiniStageView : public pf::View {
public:
    // The longest shorter side a phone's screen has.
    static constexpr double kLargestPhoneSide = 414;
    // The stage of the large ("667x375") or the small ("480x320") layouts on this screen.
    static pf::Size stageSize(bool big);

    TBMiniStageView(const pf::Rect& frame, pf::Size stageSize);
    const char* className() const override { return "TBMiniStageView"; }
    // The page's content, in the layout's coordinates.
    const std::shared_ptr<pf::View>& stage() const { return _stage; }
    void layoutSubviews() override;

private:
    void placeStage_();
    std::shared_ptr<pf::View> _stage;
};

// What the pages share: the layout name by screen size and running a pair.
class TBFirstRunPage : public pf::ViewController {
public:
    // In the phone edition "<className>-667x375" (longer side from 666 points) or
    // "<className>-480x320" (from 480; below that an error line, and the small layout); in any
    // other edition `requested` unchanged.
    static std::string layoutNameForClass(const std::string& className, const std::string& requested = "");
    void loadView() override;

protected:
    using pf::ViewController::ViewController;
    // Sends the pair's action to its target with the sender (the page itself when there is
    // none); logs when the target is gone or lacks the action.
    void __invokeTarget(const TBTargetAction& pair, pf::Object* sender);
    // Registers one of the page's actions and points the button at it.
    void connect_(const std::shared_ptr<pf::Button>& button, const std::string& name,
                  std::function<void(pf::Object*)> action);
    // A page's leaving step: `changes` animate over `duration`, then the pair (one of this page's,
    // read when the step ends) runs with the sender, which is kept until then. One at a time: a
    // press while a leaving step runs is ignored.
    void animateAndInvoke_(double duration, std::function<void()> changes, const TBTargetAction& pair,
                           pf::Object* sender);
    // The back step: every subview of the page fades out, then the pair runs.
    void fadeOutAndInvoke_(double duration, const TBTargetAction& pair, pf::Object* sender);
    // Loads the view now, so the outlets are there when the page is made.
    template <class Page>
    static std::shared_ptr<Page> loaded_(std::shared_ptr<Page> page) {
        page->view();
        return page;
    }

private:
    bool _leaving = false;
};

class TBHeroViewController : public TBFirstRunPage {
public:
    static constexpr double kCloseStep = 0.75;
    static std::shared_ptr<TBHeroViewController> create() { return loaded_(std::make_shared<TBHeroViewController>()); }
    TBHeroViewController();
    const char* className() const override { return "TBHeroViewController"; }

    void setNextTarget(const std::shared_ptr<pf::Object>& t) { _next.target = t; }
    void setNextAction(std::string a) { _next.action = std::move(a); }
    void setVideoTarget(const std::shared_ptr<pf::Object>& t) { _video.target = t; }
    void setVideoAction(std::string a) { _video.action = std::move(a); }
    const TBTargetAction& nextPair() const { return _next; }
    const TBTargetAction& videoPair() const { return _video; }

    void viewDidLoad() override;
    void openAnimationKeyFrameZero();
    void openAnimationKeyFrameOne();
    void openAnimationKeyFrameTwo();
    void openAnimationKeyFrameCleanup();
    void nextButtonAction(pf::Object* sender);
    void videoButtonAction(pf::Object* sender);

    struct Outlets {
        std::weak_ptr<pf::ImageView> openingDogHeadImageView, titleDogHeadImageView;
        std::weak_ptr<pf::Label> titleLabel;
        std::weak_ptr<pf::Button> nextButton, videoButton;
    };
    const Outlets& outlets() const { return _o; }
    Outlets& outlets_() { return _o; }

private:
    Outlets _o;
    TBTargetAction _next, _video;
    pf::Rect _titleDogHeadFrame, _titleFrame, _nextFrame, _videoFrame;
};

class TBOSXInstallViewController : public TBFirstRunPage {
public:
    static constexpr double kNextDuration = 0.45, kBackDuration = 0.5;
    static std::shared_ptr<TBOSXInstallViewController> create() {
        return loaded_(std::make_shared<TBOSXInstallViewController>());
    }
    TBOSXInstallViewController();
    const char* className() const override { return "TBOSXInstallViewController"; }

    bool doNotAnimateNext() const { return _doNotAnimateNext; }
    void setDoNotAnimateNext(bool on) { _doNotAnimateNext = on; }
    void setNextTarget(const std::shared_ptr<pf::Object>& t) { _next.target = t; }
    void setNextAction(std::string a) { _next.action = std::move(a); }
    void setBackTarget(const std::shared_ptr<pf::Object>& t) { _back.target = t; }
    void setBackAction(std::string a) { _back.action = std::move(a); }
    const TBTargetAction& nextPair() const { return _next; }
    const TBTargetAction& backPair() const { return _back; }

    void viewDidLoad() override;
    void nextButtonAction(pf::Object* sender);
    void backButtonAction(pf::Object* sender);
    void resetUI();
    void __tapOnLink(pf::Object* sender);
    // The desktop download page's address, shown in the alert.
    static std::string downloadURLString();

    struct Outlets {
        std::weak_ptr<pf::ImageView> dogHeadImageView, arrowImageView;
        std::weak_ptr<pf::View> macView;
        std::weak_ptr<pf::Label> macLabel, centerLabel1, centerLabel2;
        std::weak_ptr<pf::Button> nextButton, backButton;
    };
    const Outlets& outlets() const { return _o; }
    Outlets& outlets_() { return _o; }

private:
    Outlets _o;
    bool _doNotAnimateNext = false;
    TBTargetAction _next, _back;
    pf::Rect _macFrame, _dogHeadFrame;
};

class TBFollowViewController : public TBFirstRunPage {
public:
    static constexpr double kBackDuration = 0.5;
    static std::shared_ptr<TBFollowViewController> create() {
        return loaded_(std::make_shared<TBFollowViewController>());
    }
    TBFollowViewController();
    const char* className() const override { return "TBFollowViewController"; }

    void setBackTarget(const std::shared_ptr<pf::Object>& t) { _back.target = t; }
    void setBackAction(std::string a) { _back.action = std::move(a); }
    void setProblemsTarget(const std::shared_ptr<pf::Object>& t) { _problems.target = t; }
    void setProblemsAction(std::string a) { _problems.action = std::move(a); }
    const TBTargetAction& backPair() const { return _back; }
    const TBTargetAction& problemsPair() const { return _problems; }

    void viewDidLoad() override;
    void backAction(pf::Object* sender);
    void problemsAction(pf::Object* sender);

    struct Outlets {
        std::weak_ptr<pf::Button> backButton, problemsButton;
    };
    const Outlets& outlets() const { return _o; }
    Outlets& outlets_() { return _o; }

private:
    Outlets _o;
    TBTargetAction _back, _problems;
};

class TBProblemsViewController : public TBFirstRunPage {
public:
    static std::shared_ptr<TBProblemsViewController> create() {
        return loaded_(std::make_shared<TBProblemsViewController>());
    }
    TBProblemsViewController();
    const char* className() const override { return "TBProblemsViewController"; }

    void setOkTarget(const std::shared_ptr<pf::Object>& t) { _ok.target = t; }
    void setOkAction(std::string a) { _ok.action = std::move(a); }
    void setWifiTarget(const std::shared_ptr<pf::Object>& t) { _wifi.target = t; }
    void setWifiAction(std::string a) { _wifi.action = std::move(a); }
    const TBTargetAction& okPair() const { return _ok; }
    const TBTargetAction& wifiPair() const { return _wifi; }

    void viewDidLoad() override;
    void okButtonAction(pf::Object* sender);
    void wifiButtonAction(pf::Object* sender);
    bool performEscape() override;

    struct Outlets {
        std::weak_ptr<pf::Label> supportInfoLabel;
        std::weak_ptr<pf::Button> okButton, wifiButton;
    };
    const Outlets& outlets() const { return _o; }
    Outlets& outlets_() { return _o; }

private:
    Outlets _o;
    TBTargetAction _ok, _wifi;
};

class TBWatchFilmViewController : public TBFirstRunPage, public pf::WebViewDelegate {
public:
    TBWatchFilmViewController() = default;
    const char* className() const override { return "TBWatchFilmViewController"; }

    void setCloseTarget(const std::shared_ptr<pf::Object>& t) { _close.target = t; }
    void setCloseAction(std::string a) { _close.action = std::move(a); }
    const TBTargetAction& closePair() const { return _close; }

    void viewDidLoad() override;
    void closeButtonAction(pf::Object* sender);
    void openInSafariButtonAction(pf::Object* sender);
    // Escape closes the film as its Close does.
    bool performEscape() override;
    void webViewDidFinishLoad(pf::WebView& webView) override;
    void didFailLoadWithError(pf::WebView& webView, const pf::WebError& error) override;
    // The code of a load that a newer one replaced.
    static constexpr int64_t kCancelledLoad = -999;

    struct Outlets {
        std::weak_ptr<pf::Button> closeButton, openInSafariButton;
        std::weak_ptr<pf::WebView> webView;
        std::weak_ptr<pf::Label> loadingLabel;
    };
    const Outlets& outlets() const { return _o; }
    Outlets& outlets_() { return _o; }

private:
    Outlets _o;
    TBTargetAction _close;
};

// Registers the pages' layouts under their names (all sizes); done on first use.
void TBRegisterFirstRunLayouts();
