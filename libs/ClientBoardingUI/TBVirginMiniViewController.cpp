/*
 * Runs the phone's first-run flow as pages stacked over one view: the hero, install, follow and
 * problems pages, and the film. Each page calls back by action name. viewDidLoad registers those
 * names once, bound through a weak reference, so an action does nothing once this controller is
 * gone. Forward steps add a page's view on top and fade it in. Backward steps fade it out and
 * remove it in the completion, clearing the member only if it still holds that page.
 */
#include "ClientBoardingUI/TBVirginMiniViewController.h"

#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/UI/Animation.h"
#include "SharedUI/TBAppearance.h"

// Requires the controller to be owned by a shared_ptr, as do the shared_from_this calls below.
std::weak_ptr<TBVirginMiniViewController> TBVirginMiniViewController::weakSelf_() {
    return sharedAs<TBVirginMiniViewController>();
}

void TBVirginMiniViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    // The pages take the flow's bounds, which follow its owner's size.
    view()->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    // Guarded so a second viewDidLoad does not register the names again.
    if (!_actionsRegistered) {
        _actionsRegistered = true;
        auto weak = weakSelf_();
        // Captures this only to call registerAction while binding; each registered lambda holds
        // the weak reference and calls through the pointer-to-member.
        auto bind = [this, weak](const char* name, void (TBVirginMiniViewController::*method)(pf::Object*)) {
            registerAction(name, [weak, method](pf::Object* sender) {
                if (auto self = weak.lock()) ((*self).*method)(sender);
            });
        };
        bind("__heroNextAction:", &TBVirginMiniViewController::__heroNextAction);
        bind("__watchFilm:", &TBVirginMiniViewController::__watchFilm);
        bind("__closeFilm:", &TBVirginMiniViewController::__closeFilm);
        bind("__osXNextAction:", &TBVirginMiniViewController::__osXNextAction);
        bind("__osXBackAction:", &TBVirginMiniViewController::__osXBackAction);
        bind("__followBackAction:", &TBVirginMiniViewController::__followBackAction);
        bind("__followProblemsAction:", &TBVirginMiniViewController::__followProblemsAction);
        bind("__followOkAction:", &TBVirginMiniViewController::__followOkAction);
    }
    __initHero();
}

void TBVirginMiniViewController::viewWillAppear(bool animated) {
    pf::ViewController::viewWillAppear(animated);
    // Refits the hero to the current bounds, which may differ from those at load time.
    if (_hero) _hero->view()->setFrame(view()->bounds());
}

// Each page gets the current bounds as its frame and is added last, so the newest page lies on
// top.
void TBVirginMiniViewController::addPageView_(pf::ViewController& page) {
    page.view()->setFrame(view()->bounds());
    view()->addSubview(page.view());
}

// Keyframe zero runs at once, keyframe one after d/2 over d, then keyframe two after another d/2
// over d/2, then cleanup. With d = 1, keyframe one runs from 0.5 s to 1.5 s and keyframe two from
// 2.0 s to 2.5 s. Without a hero, completion gets false at once; otherwise only the last stage's
// flag reaches it.
void TBVirginMiniViewController::animateOpenWithDuration(double d, std::function<void(bool finished)> completion) {
    // Copied so the animation keeps this hero page even if _hero is replaced meanwhile.
    auto hero = _hero;
    if (!hero) {
        if (completion) completion(false);
        return;
    }
    hero->openAnimationKeyFrameZero();
    pf::Animation::animate(
        d, d / 2, 0, [hero] { hero->openAnimationKeyFrameOne(); },
        [hero, d, completion = std::move(completion)](bool) mutable {
            pf::Animation::animate(
                d / 2, d / 2, 0, [hero] { hero->openAnimationKeyFrameTwo(); },
                [hero, completion = std::move(completion)](bool finished) {
                    hero->openAnimationKeyFrameCleanup();
                    if (completion) completion(finished);
                });
        });
}

void TBVirginMiniViewController::openAnimationKeyFrameZero() {
    if (_hero) _hero->openAnimationKeyFrameZero();
}

void TBVirginMiniViewController::openAnimationKeyFrameOne() {
    if (_hero) _hero->openAnimationKeyFrameOne();
}

void TBVirginMiniViewController::__initHero() {
    auto self = shared_from_this();
    _hero = TBHeroViewController::create();
    _hero->setNextTarget(self);
    _hero->setNextAction("__heroNextAction:");
    _hero->setVideoTarget(self);
    _hero->setVideoAction("__watchFilm:");
    addPageView_(*_hero);
}

// The install page starts transparent over the hero and fades in; the hero's view leaves only
// after the fade ends.
void TBVirginMiniViewController::__heroNextAction(pf::Object*) {
    auto self = shared_from_this();
    auto install = TBOSXInstallViewController::create();
    install->setNextTarget(self);
    install->setNextAction("__osXNextAction:");
    install->setBackTarget(self);
    install->setBackAction("__osXBackAction:");
    install->view()->setFrame(view()->bounds());
    install->view()->setAlpha(0);
    view()->addSubview(install->view());
    _install = install;
    auto installView = install->view();
    auto weak = weakSelf_();
    auto hero = _hero;
    pf::Animation::animate(
        kInstallFadeIn, [installView] { installView->setAlpha(1); },
        [weak, hero](bool) {
            auto self = weak.lock();
            // The hero's view is removed even if this controller is gone.
            if (hero) hero->view()->removeFromSuperview();
            // Only the hero page this step replaced goes; a newer one stays.
            if (self && self->_hero == hero) self->_hero.reset();
        });
}

// The follow page fades in over the install page, which stays underneath; once the fade ends,
// resetUI is called on the install page.
void TBVirginMiniViewController::__osXNextAction(pf::Object*) {
    auto self = shared_from_this();
    auto follow = TBFollowViewController::create();
    follow->setBackTarget(self);
    follow->setBackAction("__followBackAction:");
    follow->setProblemsTarget(self);
    follow->setProblemsAction("__followProblemsAction:");
    addPageView_(*follow);
    follow->view()->setAlpha(0);
    _follow = follow;
    auto followView = follow->view();
    auto weak = weakSelf_();
    pf::Animation::animate(
        kFollowFadeIn, [followView] { followView->setAlpha(1); },
        [weak](bool) {
            if (auto self = weak.lock())
                if (self->_install) self->_install->resetUI();
        });
}

// With no follow page nothing happens; otherwise the page fades out and the install page beneath
// shows again.
void TBVirginMiniViewController::__followBackAction(pf::Object*) {
    auto follow = _follow;
    if (!follow) return;
    auto followView = follow->view();
    auto weak = weakSelf_();
    pf::Animation::animate(
        kFollowFadeOut, [followView] { followView->setAlpha(0); },
        [weak, follow](bool) {
            follow->view()->removeFromSuperview();
            if (auto self = weak.lock())
                if (self->_follow == follow) self->_follow.reset();
        });
}

// The install page goes at once, without a fade. A new hero page is built on top; its dog head
// fades from 0 to 1, and the open animation is started from inside the same animation block with
// the same duration.
void TBVirginMiniViewController::__osXBackAction(pf::Object*) {
    if (_install) {
        _install->view()->removeFromSuperview();
        _install.reset();
    }
    __initHero();
    auto hero = _hero;
    // Locked once and held strongly through the animation; a hero without that outlet gets no
    // fade.
    auto opening = hero->outlets().openingDogHeadImageView.lock();
    if (opening) opening->setAlpha(0);
    auto weak = weakSelf_();
    pf::Animation::animate(kBackReplay, [weak, opening] {
        if (opening) opening->setAlpha(1);
        if (auto self = weak.lock()) self->animateOpenWithDuration(kBackReplay, nullptr);
    });
}

// The problems page starts offset by kProblemsDrop on the y axis and transparent, then moves into
// place and fades in over the follow page.
void TBVirginMiniViewController::__followProblemsAction(pf::Object*) {
    auto self = shared_from_this();
    auto problems = TBProblemsViewController::create();
    problems->setOkTarget(self);
    problems->setOkAction("__followOkAction:");
    // The Wi-Fi pair as it is now; an unset one leaves the button with an empty pair.
    problems->setWifiTarget(_wifiManualTarget.lock());
    problems->setWifiAction(_wifiManualAction);
    auto problemsView = problems->view();
    problemsView->setFrame(view()->bounds());
    problemsView->setAlpha(0);
    problemsView->setTransform(pf::AffineTransform::translation(0, kProblemsDrop));
    view()->addSubview(problemsView);
    _problems = problems;
    pf::Animation::animate(kProblemsFade, [problemsView] {
        problemsView->setAlpha(1);
        problemsView->setTransform(pf::AffineTransform::identity());
    });
}

// Reverses the entry, fading out while moving back to the same offset, then removes the view.
void TBVirginMiniViewController::__followOkAction(pf::Object*) {
    auto problems = _problems;
    if (!problems) return;
    auto problemsView = problems->view();
    auto weak = weakSelf_();
    pf::Animation::animate(
        kProblemsFade,
        [problemsView] {
            problemsView->setAlpha(0);
            problemsView->setTransform(pf::AffineTransform::translation(0, kProblemsDrop));
        },
        [weak, problems](bool) {
            problems->view()->removeFromSuperview();
            if (auto self = weak.lock())
                if (self->_problems == problems) self->_problems.reset();
        });
}

// The film page starts at kFilmScale, transparent and with a red border, then grows to full size;
// the border turns clear once the growth ends.
void TBVirginMiniViewController::__watchFilm(pf::Object*) {
    TBLogManager::writeToConsole("__watchFilm");
    auto film = std::make_shared<TBWatchFilmViewController>();
    addPageView_(*film);
    film->setCloseTarget(shared_from_this());
    film->setCloseAction("__closeFilm:");
    auto filmView = film->view();
    filmView->layer()->setBorderWidth(kFilmBorderWidth);
    filmView->layer()->setBorderColor(TBAppearance::defaultRedColor());
    filmView->setTransform(pf::AffineTransform::scale(kFilmScale, kFilmScale));
    filmView->setAlpha(0);
    _film = film;
    pf::Animation::animate(
        kFilmDuration,
        [filmView] {
            filmView->setTransform(pf::AffineTransform::identity());
            filmView->setAlpha(1);
        },
        [filmView](bool) { filmView->layer()->setBorderColor(pf::Color::clearColor()); });
}

void TBVirginMiniViewController::__closeFilm(pf::Object*) {
    TBLogManager::writeToConsole("__closeFilm:");
    auto film = _film;
    if (!film) return;
    auto filmView = film->view();
    auto weak = weakSelf_();
    pf::Animation::animate(
        kFilmDuration,
        [filmView] {
            filmView->setTransform(pf::AffineTransform::scale(kFilmScale, kFilmScale));
            filmView->setAlpha(0);
        },
        [weak, film](bool) {
            film->view()->removeFromSuperview();
            // Clears _film only if no newer film replaced it during the animation.
            if (auto self = weak.lock())
                if (self->_film == film) self->_film.reset();
        });
}
