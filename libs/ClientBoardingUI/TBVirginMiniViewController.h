// The phone edition's first-run flow: the hero page with its opening animation, the film laid over
// it on demand, then the desktop-install page and the follow page, from which the problems page
// can be called up. It has no end of its own: it stays on the follow page until a desktop connects
// and the root view controller takes the boarding away.
//
//     auto flow = std::make_shared<TBVirginMiniViewController>();
//     flow->setWifiManualTarget(container);  flow->setWifiManualAction("__wifiManualConnection:");
//     parent->addSubview(flow->view());
//     flow->openAnimationKeyFrameZero();
//     flow->animateOpenWithDuration(0.75, [](bool) {});
//
// The pages' views are laid on top of the flow's own view, each framed to its bounds (no view
// controller containment). Durations are fixed. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ClientBoardingUI/TBFirstRunPages.h"

class TBVirginMiniViewController : public pf::ViewController {
public:
    static constexpr double kInstallFadeIn = 0.75;
    static constexpr double kFollowFadeIn = 0.5, kFollowFadeOut = 0.75;
    static constexpr double kBackReplay = 0.5;
    static constexpr double kProblemsFade = 0.15, kProblemsDrop = 50;
    static constexpr double kFilmDuration = 0.33, kFilmScale = 0.33, kFilmBorderWidth = 2;

    TBVirginMiniViewController() = default;
    const char* className() const override { return "TBVirginMiniViewController"; }

    std::shared_ptr<pf::Object> wifiManualTarget() const { return _wifiManualTarget.lock(); }
    void setWifiManualTarget(const std::shared_ptr<pf::Object>& target) { _wifiManualTarget = target; }
    const std::string& wifiManualAction() const { return _wifiManualAction; }
    void setWifiManualAction(std::string action) { _wifiManualAction = std::move(action); }

    // The pages while they are part of the flow, else empty.
    const std::shared_ptr<TBHeroViewController>& heroPage() const { return _hero; }
    const std::shared_ptr<TBWatchFilmViewController>& filmPage() const { return _film; }
    const std::shared_ptr<TBOSXInstallViewController>& installPage() const { return _install; }
    const std::shared_ptr<TBFollowViewController>& followPage() const { return _follow; }
    const std::shared_ptr<TBProblemsViewController>& problemsPage() const { return _problems; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The hero's opening: key frame Zero at once, One over d after d/2, Two over d/2 after d/2,
    // then Cleanup and the completion with the last animation's flag.
    void animateOpenWithDuration(double duration, std::function<void(bool finished)> completion);
    void openAnimationKeyFrameZero();
    void openAnimationKeyFrameOne();

    void __initHero();
    void __heroNextAction(pf::Object* sender);
    void __osXNextAction(pf::Object* sender);
    void __osXBackAction(pf::Object* sender);
    void __followBackAction(pf::Object* sender);
    void __followProblemsAction(pf::Object* sender);
    void __followOkAction(pf::Object* sender);
    void __watchFilm(pf::Object* sender);
    void __closeFilm(pf::Object* sender);

private:
    std::weak_ptr<TBVirginMiniViewController> weakSelf_();
    void addPageView_(pf::ViewController& page);

    std::shared_ptr<TBHeroViewController> _hero;
    std::shared_ptr<TBWatchFilmViewController> _film;
    std::shared_ptr<TBOSXInstallViewController> _install;
    std::shared_ptr<TBFollowViewController> _follow;
    std::shared_ptr<TBProblemsViewController> _problems;
    std::weak_ptr<pf::Object> _wifiManualTarget;
    std::string _wifiManualAction;
    bool _actionsRegistered = false;
};
