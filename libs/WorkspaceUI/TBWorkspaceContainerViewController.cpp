/*
 * Hosts the workspace as a child and opens or closes it by masking the view to a horizontal band
 * centred vertically, driven by a repeating main-run-loop timer. setVisible sets the direction and
 * starts the timer if none runs; each __tick grows or shrinks _openWidth through setOpenWidth,
 * which lays out the mask via __setupUI and reports progress; __stopTimer ends it and hides a
 * closed view. The mask exists only after viewDidLoad, so __setupUI does nothing before then.
 */
#include "WorkspaceUI/TBWorkspaceContainerViewController.h"

#include <algorithm>

#include "Platform/UI/Animation.h"
#include "Platform/UI/View.h"

TBWorkspaceContainerViewController::~TBWorkspaceContainerViewController() {
    // The timer's block holds only a weak pointer, but cancelling stops further ticks once the
    // container is gone.
    if (_animationTimer) _animationTimer->cancel();
}

void TBWorkspaceContainerViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    const auto& v = view();
    // Shows only where the workspace does not cover the view.
    v->setBackgroundColor(pf::Color::rgba(1, 0.5, 0, 1));
    _maskLayer = std::make_shared<pf::Layer>();
    _maskLayer->setFrame(v->layer()->bounds());
    // A mask shows only where it is opaque, so the colour is black.
    _maskLayer->setBackgroundColor(pf::Color::blackColor());
    // Hidden until the first setVisible.
    v->setHidden(true);
    _totLingeringCount = kLingeringTicks;
    __setupUI();
}

void TBWorkspaceContainerViewController::setWorkspace(const std::shared_ptr<pf::ViewController>& workspace) {
    // A null workspace is stored, and nothing is added to the view.
    _workspace = workspace;
    if (!workspace) return;
    addChildViewController(workspace);
    workspace->view()->setFrame(view()->bounds());
    workspace->view()->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    view()->addSubview(workspace->view());
    workspace->didMoveToParentViewController(this);
}

void TBWorkspaceContainerViewController::viewDidLayoutSubviews() {
    pf::ViewController::viewDidLayoutSubviews();
    if (!_maskLayer) return;
    const pf::Rect bounds = view()->layer()->bounds();
    pf::Rect mask = _maskLayer->frame();
    mask.size.width = bounds.size.width;
    pf::Transaction::begin();
    // Without this the mask's frame change would animate implicitly and lag behind the new size.
    pf::Transaction::setDisableActions(true);
    _maskLayer->setFrame(mask);
    pf::Transaction::commit();
    // Grown taller than it was when it finished opening: still all of it shows.
    if (!_animationTimer && _visible) _openWidth = std::max(_openWidth, bounds.size.height);
    __setupUI();
}

double TBWorkspaceContainerViewController::openProgress() {
    const double height = view()->bounds().size.height;
    // An unlaid view counts as fully open, which avoids dividing by zero.
    if (height <= 0) return 1;
    return std::min(_openWidth / height, 1.0);
}

void TBWorkspaceContainerViewController::setOpenWidth(double openWidth) {
    _openWidth = openWidth;
    __setupUI();
    const double progress = openProgress();
    // _prevOpenProgress is reset to -1 in setVisible, so the first value of each animation is
    // always reported.
    if (progress != _prevOpenProgress) {
        if (auto delegate = _delegate.lock()) delegate->workspaceContainerOpenProgress(*this, progress);
    }
    _prevOpenProgress = progress;
}

void TBWorkspaceContainerViewController::__setupUI() {
    const auto& layer = view()->layer();
    if (!_maskLayer) return;
    pf::Transaction::begin();
    pf::Transaction::setDisableActions(true);
    const double H = layer->bounds().size.height;
    const pf::Rect current = _maskLayer->frame();
    // Centred band: with H 768 and _openWidth 100 the band runs from y 334 to 434.
    _maskLayer->setFrame({{current.origin.x, H / 2 - _openWidth / 2}, {current.size.width, _openWidth}});
    // Once the band covers the whole height the mask is dropped, so the workspace draws unmasked.
    if (_openWidth >= H) {
        if (layer->mask()) layer->setMask(nullptr);
    } else if (!layer->mask()) {
        layer->setMask(_maskLayer);
    }
    pf::Transaction::commit();
}

TBWorkspaceContainerViewController* TBWorkspaceContainerViewController::containing(const pf::View& view) {
    for (const pf::View* v = &view; v; v = v->superview())
        if (auto* container = dynamic_cast<TBWorkspaceContainerViewController*>(v->viewController())) return container;
    return nullptr;
}

void TBWorkspaceContainerViewController::setVisible(bool visible) {
    if (visible != _visible) ++_visibilityChanges;
    _visible = visible;
    _prevOpenProgress = -1;
    _direction = visible ? 1 : -1;
    // Restarting the count means that reopening during a close holds the current band for the
    // lingering ticks before doubling resumes.
    _lingeringCount = 0;
    // A workspace that closes takes no touch: its band, however much of it is left, shows a screen
    // that is going, and the one coming in below takes what the person does from the moment it shows.
    view()->setUserInteractionEnabled(visible);
    if (auto delegate = _delegate.lock()) delegate->workspaceContainerWillAnimateToVisible(*this, visible);
    // A running timer just picks up the new _direction on its next tick.
    if (_animationTimer) return;
    view()->setHidden(false);
    std::weak_ptr<TBWorkspaceContainerViewController> weak = sharedAs<TBWorkspaceContainerViewController>();
    _animationTimer = pf::mainRunLoop().addTimer(kTickInterval, true, [weak](pf::Timer&) {
        if (auto container = weak.lock()) container->__tick();
    });
}

void TBWorkspaceContainerViewController::__tick() {
    if (_direction > 0) {
        if (_openWidth <= 1) setOpenWidth(1);
        // Post-increment: doubling starts on the seventh tick. For a 768-point view the band
        // reaches 1024 on tick 16, about half a second.
        if (_lingeringCount++ > _totLingeringCount) setOpenWidth(_openWidth * 2);
        if (_openWidth >= view()->bounds().size.height) {
            __stopTimer();
            if (auto delegate = _delegate.lock()) delegate->workspaceContainerDidAnimateToVisible(*this, true);
        }
    } else {
        // From 768 points the band drops under one point after 70 ticks, about 2.3 seconds.
        setOpenWidth(_openWidth / kCloseDivisor);
        if (_openWidth < 1) {
            __stopTimer();
            if (auto delegate = _delegate.lock()) delegate->workspaceContainerDidAnimateToVisible(*this, false);
        }
    }
}

void TBWorkspaceContainerViewController::__stopTimer() {
    if (_animationTimer) _animationTimer->cancel();
    _animationTimer = nullptr;
    if (!_visible) view()->setHidden(true);
}
