/*
 * Tests pf::ViewController: lazy view loading from registered layouts, child containment and
 * appearance callbacks, views refilling a resized window, Return and Escape key routing, and modal
 * presentation. Presentation is covered both with the built-in timed transition and with a custom
 * animator, followed by storyboards and bar button items. Page appends "name event" entries to a
 * vector owned by the fixture, so each test can compare the exact order of callbacks. Time only
 * moves when a test calls clock->advance, because the fixture installs a ManualClock. Timed work
 * then runs when the test drains the main run loop with runUntilIdle.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/ViewController.h"

namespace {

using pf::Rect;

// Writes its life cycle into a shared log.
class Page : public pf::ViewController {
public:
    // The nib is passed to the base; the empty default makes the view load from the layout
    // registered under className(), while "TBTestPage-Mini" selects the Mini variant in the first
    // test. log may be null, and then note records nothing.
    Page(std::string name, std::vector<std::string>* log, std::string nib = "")
        : pf::ViewController(std::move(nib)), name_(std::move(name)), log_(log) {}
    // Every Page reports this one class name, so a layout registered as "TBTestPage" serves all
    // Pages built without a nib.
    const char* className() const override { return "TBTestPage"; }
    void viewDidLoad() override {
        view()->setBackgroundColor(pf::Color::whiteColor());  // something to show when presented
        note("didLoad");
    }
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }
    // A null parent is logged as "willMove nil" so that detaching a child can be told apart from
    // attaching it in the compared logs.
    void willMoveToParentViewController(pf::ViewController* p) override { note(p ? "willMove" : "willMove nil"); }
    void didMoveToParentViewController(pf::ViewController* p) override { note(p ? "didMove" : "didMove nil"); }
    // Only the "TBTestPage" layout fills this; it stays null for Pages loaded from any other
    // layout.
    std::shared_ptr<pf::Label> titleLabel;  // an outlet

private:
    // Each entry is the name, a space and the event, e.g. "child didLoad", which is the form the
    // expected vectors spell out.
    void note(const std::string& what) {
        if (log_) log_->push_back(name_ + " " + what);
    }
    std::string name_;
    // Not owned: it points at the fixture's log, which must outlive the Page, or it is null.
    std::vector<std::string>* log_;
};

class ViewControllerTest : public ::testing::Test {
protected:
    // Draining before the test starts keeps work queued by an earlier test from running inside
    // this one.
    void SetUp() override { pf::mainRunLoop().runUntilIdle(); }
    // Registrations made through InterfaceLayouts are cleared, then the run loop is drained so
    // work queued by this test finishes before the next test starts.
    void TearDown() override {
        pf::InterfaceLayouts::removeAll();
        pf::mainRunLoop().runUntilIdle();
    }
    // The override holds the manual clock for the test's life, so transitions complete only when
    // the test advances it.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use{clock};
    // Before the window: a controller the window still holds writes here as it goes.
    std::vector<std::string> log;
    // The 1024x768 frame is what later expectations are measured against, e.g. a 540x620 form
    // sheet centred at ((1024-540)/2, (768-620)/2) = (242, 74).
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>(Rect{{0, 0}, {1024, 768}});
};

TEST_F(ViewControllerTest, ViewLoadsOnceOnFirstUseFromTheLayoutOfItsName) {
    // The layout builds the owner's view and outlet itself, through setView and a cast to Page, so
    // it only suits Pages.
    pf::InterfaceLayouts::registerLayout("TBTestPage", [](pf::ViewController& owner) {
        auto view = std::make_shared<pf::View>(Rect{{0, 0}, {320, 200}});
        auto label = std::make_shared<pf::Label>(Rect{{10, 10}, {100, 20}});
        label->setText("regular");
        view->addSubview(label);
        owner.setView(view);
        static_cast<Page&>(owner).titleLabel = label;
    });
    // The variant is registered under variantName("TBTestPage", "Mini"), and a Page whose nib is
    // "TBTestPage-Mini" loads it, so the two names must agree.
    pf::InterfaceLayouts::registerLayout(pf::InterfaceLayouts::variantName("TBTestPage", "Mini"),
                                         [](pf::ViewController& owner) {
                                             owner.setView(std::make_shared<pf::View>(Rect{{0, 0}, {160, 100}}));
                                         });
    auto page = std::make_shared<Page>("page", &log);
    // Nothing is loaded until view() is first called; the next line's call triggers the load.
    EXPECT_FALSE(page->isViewLoaded());
    EXPECT_EQ(page->view()->bounds().size, (pf::Size{320, 200}));
    EXPECT_EQ(page->titleLabel->text(), "regular");
    // A second access must not load again: the log holds exactly one didLoad.
    page->view();
    EXPECT_EQ(log, (std::vector<std::string>{"page didLoad"}));

    auto mini = std::make_shared<Page>("mini", nullptr, "TBTestPage-Mini");
    EXPECT_EQ(mini->view()->bounds().size, (pf::Size{160, 100}));
    // The Mini layout sets no label, so the outlet stays null.
    EXPECT_EQ(mini->titleLabel, nullptr);

    // The AppInfo override lasts for the rest of the test and reports a 1366x1024 screen.
    pf::AppInfo info = pf::AppInfo::forTesting("/nonexistent");
    info.screenWidth = 1366;
    info.screenHeight = 1024;
    pf::AppInfoOverride screen(info);
    // No layout is registered under the plain controller's class name, so its view falls back to
    // the screen size.
    auto plain = std::make_shared<pf::ViewController>();
    EXPECT_EQ(plain->view()->bounds().size, (pf::Size{1366, 1024})) << "no layout: a plain view of the screen";

    struct Side {
        double longer;
        const char* suffix;
    };
    // The cases pin the boundary of phoneSizeSuffix: a longer side of 666 or more (up to 736)
    // gives "667x375", and 665 down to 480 gives "480x320".
    for (Side s : {Side{736, "667x375"}, Side{667, "667x375"}, Side{666, "667x375"}, Side{665, "480x320"},
                   Side{568, "480x320"}, Side{480, "480x320"}}) {
        EXPECT_EQ(pf::InterfaceLayouts::phoneSizeSuffix(s.longer), s.suffix) << s.longer;
    }
}

TEST_F(ViewControllerTest, ContainmentAndAppearanceFollowTheView) {
    auto parent = std::make_shared<Page>("parent", &log);
    auto child = std::make_shared<Page>("child", &log);
    // The parent's didLoad, willAppear and didAppear are logged here, before any child work, as
    // the expected log's first three entries show.
    window->setRootViewController(parent);
    // addChildViewController sends willMove(parent) on its own, but didMove is left to the caller.
    parent->addChildViewController(child);
    // Calling child->view() loads the child, and putting that view into the parent's view inside
    // the window makes it appear, giving didLoad, willAppear and didAppear in that order.
    parent->view()->addSubview(child->view());
    child->didMoveToParentViewController(parent.get());
    EXPECT_EQ(child->parentViewController(), parent.get());
    EXPECT_EQ(log, (std::vector<std::string>{"parent didLoad", "parent willAppear", "parent didAppear", "child willMove",
                                             "child didLoad", "child willAppear", "child didAppear", "child didMove"}));
    // Responder chain: a controller's view passes to its controller, and the controller passes to
    // the superview of its view, which here is the parent's view.
    EXPECT_EQ(child->view()->nextResponder(), child.get());
    EXPECT_EQ(child->nextResponder(), parent->view().get());

    log.clear();
    // Detaching mirrors attaching: the caller sends willMove(nil), removing the view brings the
    // disappear pair, and removeFromParentViewController sends didMove(nil).
    child->willMoveToParentViewController(nullptr);
    child->view()->removeFromSuperview();
    child->removeFromParentViewController();
    EXPECT_EQ(log, (std::vector<std::string>{"child willMove nil", "child willDisappear", "child didDisappear",
                                             "child didMove nil"}));
    EXPECT_TRUE(parent->childViewControllers().empty());
}

// The window grows and shrinks back: the controllers' views that filled it (a child put in place
// without a mask, one inside it, a presented page) fill it at each size; a smaller view and a
// sheet keep their own sizes.
TEST_F(ViewControllerTest, ViewsThatFilledTheWindowFillItAgainAfterAResize) {
    auto root = std::make_shared<Page>("root", nullptr);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    auto child = std::make_shared<Page>("child", nullptr);
    auto inner = std::make_shared<Page>("inner", nullptr);
    auto small = std::make_shared<Page>("small", nullptr);
    root->addChildViewController(child);
    // The child is given the window's full frame with no autoresizing mask; it must still track
    // the window, so the refill rests on having filled it, not on the mask.
    child->view()->setFrame({{0, 0}, {1024, 768}});
    child->view()->setAutoresizingMask(pf::AutoresizingNone);
    root->view()->addSubview(child->view());
    inner->view()->setFrame({{0, 0}, {1024, 768}});
    inner->view()->setAutoresizingMask(pf::AutoresizingNone);
    child->view()->addSubview(inner->view());
    // The small view covers only part of the window, so it must keep its frame through both
    // resizes.
    small->view()->setFrame({{10, 10}, {200, 100}});
    small->view()->setAutoresizingMask(pf::AutoresizingNone);
    root->view()->addSubview(small->view());
    auto sheet = std::make_shared<Page>("sheet", nullptr);
    // The form sheet is presented without animation; advancing the clock and draining the loop
    // settles any queued work before its frame is recorded.
    sheet->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
    root->presentViewController(sheet, false);
    clock->advance(1);
    pf::mainRunLoop().runUntilIdle();
    const Rect sheetFrame = sheet->view()->frame();
    // One size is larger and one smaller than the original 1024x768, so both growing and shrinking
    // are checked.
    for (pf::Size size : {pf::Size{1280, 900}, pf::Size{800, 700}}) {
        SCOPED_TRACE(size.width);
        window->setFrame({{0, 0}, size});
        window->layoutIfNeeded();
        // Converting to a null view gives window coordinates, so each filling view must cover
        // exactly {0, 0} and the new size.
        for (auto* page : {root.get(), child.get(), inner.get()})
            EXPECT_EQ(page->view()->convertRectTo(page->view()->bounds(), nullptr), (Rect{{0, 0}, size}))
                << page->view()->className();
        EXPECT_EQ(small->view()->frame(), (Rect{{10, 10}, {200, 100}}));
        EXPECT_EQ(sheet->view()->frame().size, sheetFrame.size);
    }
    // Dismissing here keeps the presentation from outliving the test.
    root->dismissViewControllerAnimated(false);
}

// Return presses the button a screen names as its one way on, as a tap would, only while a person
// could tap it: the topmost screen that has one takes the key, and a screen whose button does not
// show (hidden, faded out, dimmed, taking no touches, or not on that screen) leaves it to the next.
TEST_F(ViewControllerTest, ReturnPressesTheButtonTheScreenNamesWhileItCouldBeTapped) {
    // Counts each "ok:" action sent to it by a button's touch-up-inside target.
    struct Presses : pf::Object {
        Presses() { registerAction("ok:", [this](pf::Object*) { ++count; }); }
        int count = 0;
    };
    struct Case {
        const char* name;
        std::function<void(pf::View& screen, pf::View& box, pf::Button& ok)> change;
        bool pressed;
    };
    // Each case changes one thing after the page is built; pressed says whether the page's own
    // button should take Return.
    const Case cases[] = {
        {"shown", [](pf::View&, pf::View&, pf::Button&) {}, true},
        {"hidden", [](pf::View&, pf::View&, pf::Button& ok) { ok.setHidden(true); }, false},
        {"disabled", [](pf::View&, pf::View&, pf::Button& ok) { ok.setEnabled(false); }, false},
        {"in a box faded out", [](pf::View&, pf::View& box, pf::Button&) { box.setAlpha(0); }, false},
        {"in a box taking no touches",
         [](pf::View&, pf::View& box, pf::Button&) { box.setUserInteractionEnabled(false); }, false},
        {"on a screen taking no touches",
         [](pf::View& screen, pf::View&, pf::Button&) { screen.setUserInteractionEnabled(false); }, false},
        {"moved off its screen",
         [](pf::View& screen, pf::View&, pf::Button& ok) { screen.superview()->addSubview(ok.sharedView()); }, false},
    };
    auto root = std::make_shared<Page>("root", nullptr);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // "under" stays tappable in every case, so whenever the page's button cannot be tapped, Return
    // must fall through to underOK and raise beneath's count.
    auto beneath = std::make_shared<Presses>();
    auto under = std::make_shared<Page>("under", nullptr);
    auto underOK = pf::Button::create(pf::Button::Type::System, {{0, 0}, {80, 40}});
    underOK->addTarget(beneath, "ok:", pf::ControlEventTouchUpInside);
    under->view()->addSubview(underOK);
    under->setReturnButton(underOK);
    root->view()->addSubview(under->view());
    // Asked of root itself, which names no return button, performReturn is false even though
    // under's view lies inside root's view.
    EXPECT_FALSE(root->performReturn()) << "a screen that names none";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto presses = std::make_shared<Presses>();
        beneath->count = 0;
        auto page = std::make_shared<Page>("page", nullptr);
        auto box = std::make_shared<pf::View>(Rect{{0, 0}, {200, 100}});
        auto ok = pf::Button::create(pf::Button::Type::System, {{10, 10}, {80, 40}});
        ok->addTarget(presses, "ok:", pf::ControlEventTouchUpInside);
        box->addSubview(ok);
        page->view()->addSubview(box);
        page->setReturnButton(ok);
        // The page is added after under, so it lies above under and is asked first.
        root->view()->addSubview(page->view());
        c.change(*page->view(), *box, *ok);
        // This is true in every case, because either the page's button or under's takes the key.
        EXPECT_TRUE(window->performReturn());
        EXPECT_EQ(presses->count, c.pressed ? 1 : 0);
        EXPECT_EQ(beneath->count, c.pressed ? 0 : 1) << "the screen beneath";
        page->view()->removeFromSuperview();
        // The "moved off its screen" case reparents ok onto root's view, so removing the page's
        // view alone would leave ok behind for the next case.
        ok->removeFromSuperview();
    }
}

// A view whose screen is half way through a move hears of a key before its subviews are offered
// it: the move it ends there decides what takes the key. A view above that takes the key leaves
// those beneath untold, and a hidden one is told nothing.
TEST_F(ViewControllerTest, AKeyTellsEachViewItComesToBeforeItsSubviewsAreOfferedIt) {
    // keyWillLand logs the view's name and runs settle at most once, since std::exchange clears
    // settle before calling it. The key handlers count and return true only when takes is set.
    struct Screen : pf::View {
        using pf::View::View;
        std::vector<std::string>* told = nullptr;
        std::string name;
        std::function<void()> settle;   // the move ended as a key comes
        bool takes = false;             // takes Escape and Return
        int taken = 0;
        void keyWillLand() override {
            told->push_back(name);
            if (settle) std::exchange(settle, nullptr)();
        }
        bool escapeKeyPressed() override { return takes && ++taken; }
        bool returnKeyPressed() override { return takes && ++taken; }
    };
    std::vector<std::string> told;
    auto make = [&](const std::string& name, bool takes) {
        auto v = std::make_shared<Screen>(Rect{{0, 0}, {100, 100}});
        v->told = &told;
        v->name = name;
        v->takes = takes;
        return v;
    };
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Return");
        told.clear();
        auto beneath = make("beneath", true), screen = make("screen", true), leaving = make("leaving", true),
             hidden = make("hidden", true);
        // hidden is added last, so it is topmost, yet it must be told nothing.
        hidden->setHidden(true);
        window->addSubview(beneath);
        window->addSubview(screen);
        window->addSubview(hidden);
        // A screen coming in whose last step, still due, takes away what it replaces (which would
        // take the key) and makes it take the key itself.
        screen->takes = false;
        screen->addSubview(leaving);
        screen->settle = [&] {
            leaving->removeFromSuperview();
            screen->takes = true;
        };
        EXPECT_TRUE(escape ? window->performEscape() : window->performReturn());
        EXPECT_EQ(screen->taken, 1);
        EXPECT_EQ(leaving->taken, 0) << "asked though its move took it away";
        EXPECT_EQ(beneath->taken, 0);
        // Only screen is told: hidden is skipped, leaving was removed before it was offered the
        // key, and beneath lies below a view that took it.
        EXPECT_EQ(told, (std::vector<std::string>{"screen"}));
        for (const auto& v : {beneath, screen, hidden}) v->removeFromSuperview();
    }
}

TEST_F(ViewControllerTest, OnePresentationAtATimeCompletingOnTheClock) {
    auto root = std::make_shared<Page>("root", &log);
    window->setRootViewController(root);
    auto sheet = std::make_shared<Page>("sheet", &log);
    sheet->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
    bool presented = false;
    // The root's load and appearance entries are dropped so the dismissal check below sees only
    // the sheet's entries.
    log.clear();
    // The presentation state and the sheet's view in the window are in place at once, but the
    // completion waits for the clock to pass kTransitionDuration and the loop to drain.
    root->presentViewController(sheet, true, [&] { presented = true; });
    EXPECT_EQ(root->presentedViewController(), sheet.get());
    EXPECT_EQ(sheet->presentingViewController(), root.get());
    EXPECT_EQ(sheet->view()->window(), window.get());
    EXPECT_EQ(sheet->view()->frame(), (Rect{{242, 74}, {540, 620}})) << "a form sheet is centred";
    EXPECT_FALSE(presented);
    clock->advance(pf::ViewController::kTransitionDuration);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(presented);

    // A second presentation is refused while one is shown.
    pf::LogCapture errors;
    auto other = std::make_shared<Page>("other", &log);
    root->presentViewController(other, false);
    EXPECT_EQ(root->presentedViewController(), sheet.get());
    EXPECT_EQ(errors.errors().size(), 1u);

    // The presented controller dismisses itself through its presenter.
    bool dismissed = false;
    log.clear();
    // Called on the presented controller, the dismissal goes through its presenter: the view
    // leaves and both disappear callbacks run at once, while the completion stays tied to the
    // clock.
    sheet->dismissViewControllerAnimated(true, [&] { dismissed = true; });
    EXPECT_EQ(sheet->view()->window(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"sheet willDisappear", "sheet didDisappear"}));
    // Draining alone does not complete the dismissal; the transition's time must also pass.
    pf::mainRunLoop().runUntilIdle();
    EXPECT_FALSE(dismissed);
    clock->advance(pf::ViewController::kTransitionDuration);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(sheet->presentingViewController(), nullptr);

    // Once the dismissal has completed, the refused controller can be presented, here without
    // animation.
    root->presentViewController(other, false);
    EXPECT_EQ(root->presentedViewController(), other.get());
}

// A sheet that has left the screen no longer stands in the way: presenting another while its
// dismissal is still due ends that dismissal first (its completion once), then presents.
TEST_F(ViewControllerTest, APresentationWhileTheLastOneIsLeavingEndsThatOneFirst) {
    auto root = std::make_shared<Page>("root", &log);
    window->setRootViewController(root);
    auto sheet = std::make_shared<Page>("sheet", &log);
    // The sheet is presented without animation, so it is fully shown before its animated dismissal
    // starts.
    root->presentViewController(sheet, false);
    pf::mainRunLoop().runUntilIdle();
    int dismissed = 0;
    sheet->dismissViewControllerAnimated(true, [&] { ++dismissed; });
    ASSERT_EQ(sheet->view()->window(), nullptr);

    pf::LogCapture errors;
    auto other = std::make_shared<Page>("other", &log);
    // Presenting over the pending dismissal first completes it (one completion call, no error) and
    // then presents the new controller.
    root->presentViewController(other, true);
    EXPECT_EQ(root->presentedViewController(), other.get());
    EXPECT_EQ(other->view()->window(), window.get());
    EXPECT_EQ(sheet->presentingViewController(), nullptr);
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(errors.errors().empty());
    // The dismissal's own time passes without touching the new presentation.
    clock->advance(pf::ViewController::kTransitionDuration);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(root->presentedViewController(), other.get());
    EXPECT_EQ(other->presentingViewController(), root.get());
}

TEST_F(ViewControllerTest, CustomAnimatorDecidesWhenThePresentationIsComplete) {
    // Slide is both the delegate and the animator, handing itself back through a weak self so that
    // it does not own itself.
    class Slide : public pf::AnimatedTransitioning, public pf::TransitioningDelegate {
    public:
        pf::TransitionContext* pending = nullptr;
        // The reported 0.5 seconds does not decide completion: only a call to completeTransition
        // does, as advancing the clock by 10 shows.
        double transitionDuration(pf::TransitionContext&) override { return 0.5; }
        void animateTransition(pf::TransitionContext& ctx) override {
            // On presentation the To view has no superview yet, so it gets its final frame and
            // joins the container; on dismissal the From view is removed.
            if (auto* to = ctx.viewForKey(pf::TransitionContext::Key::To); to && to->superview() == nullptr) {
                to->setFrame(ctx.finalFrameForViewController(ctx.viewControllerForKey(pf::TransitionContext::Key::To)));
                ctx.containerView()->addSubview(to->sharedView());
            } else if (auto* from = ctx.viewForKey(pf::TransitionContext::Key::From)) {
                from->removeFromSuperview();
            }
            pending = &ctx;
            // held keeps a strong reference to the latest context, which the test reuses after the
            // presenter is gone.
            held = ctx.shared_from_this();
        }
        std::shared_ptr<pf::AnimatedTransitioning> animationControllerForPresentedController(
            pf::ViewController&, pf::ViewController&, pf::ViewController&) override {
            return self.lock();
        }
        std::shared_ptr<pf::AnimatedTransitioning> animationControllerForDismissedController(
            pf::ViewController&) override {
            return self.lock();
        }
        std::weak_ptr<Slide> self;
        std::shared_ptr<pf::TransitionContext> held;
    };
    auto slide = std::make_shared<Slide>();
    slide->self = slide;
    auto root = std::make_shared<Page>("root", nullptr);
    window->setRootViewController(root);
    auto sheet = std::make_shared<Page>("sheet", nullptr);
    sheet->setTransitioningDelegate(slide);
    int done = 0;
    root->presentViewController(sheet, true, [&] { ++done; });
    EXPECT_EQ(sheet->view()->superview(), window.get());
    clock->advance(10);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(done, 0) << "waits for the animator";
    // The completion runs during the completeTransition call itself.
    slide->pending->completeTransition(true);
    EXPECT_EQ(done, 1);
    root->dismissViewControllerAnimated(true, [&] { ++done; });
    EXPECT_EQ(sheet->view()->superview(), nullptr);
    slide->pending->completeTransition(true);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // A presenter released while the animator still runs its dismissal: the dismissal completes
    // then, once, not when the animator comes to its end afterwards.
    auto presenter = std::make_shared<Page>("presenter", nullptr);
    root->view()->addSubview(presenter->view());
    presenter->presentViewController(sheet, true);
    slide->pending->completeTransition(true);
    presenter->dismissViewControllerAnimated(true, [&] { ++done; });
    // The dismissal's context is copied now, before the presenter goes, so it can be completed
    // afterwards.
    auto dismissal = slide->held;
    presenter->view()->removeFromSuperview();
    // Releasing the last reference to the presenter completes the pending dismissal at once and
    // clears the sheet's presenter.
    presenter.reset();
    EXPECT_EQ(done, 3) << "completed as its presenter went";
    EXPECT_EQ(sheet->presentingViewController(), nullptr);
    // Finishing the animation later must not call the completion a second time.
    dismissal->completeTransition(true);
    EXPECT_EQ(done, 3);
}

TEST_F(ViewControllerTest, StoryboardsMakeTheirControllersAndBarButtonsSendActions) {
    // Registers a factory under storyboard "MiniPen" with identifier "MiniPen"; the factory
    // captures the fixture's log.
    pf::InterfaceLayouts::registerStoryboard("MiniPen", "MiniPen",
                                             [this] { return std::make_shared<Page>("pen", &log); });
    EXPECT_NE(pf::InterfaceLayouts::instantiate("MiniPen", "MiniPen"), nullptr);
    // An unknown identifier in a registered storyboard, or an unregistered storyboard, yields
    // null.
    EXPECT_EQ(pf::InterfaceLayouts::instantiate("MiniPen", "Other"), nullptr);
    EXPECT_EQ(pf::InterfaceLayouts::instantiate("LaunchScreen"), nullptr);

    class Owner : public pf::Object {
    public:
        int done = 0;
        Owner() { registerAction("__mini_penDone:", [this](pf::Object*) { ++done; }); }
    };
    auto owner = std::make_shared<Owner>();
    // The Done item sends "__mini_penDone:" to owner when pressed; a disabled item's press sends
    // nothing.
    auto item = std::make_shared<pf::BarButtonItem>(pf::BarButtonItem::SystemItem::Done, owner, "__mini_penDone:");
    item->press();
    EXPECT_EQ(owner->done, 1);
    item->setEnabled(false);
    item->press();
    EXPECT_EQ(owner->done, 1);
}

}  // namespace
