// TBWorkspaceContainerViewController: holds the workspace inside the root view controller and
// opens and closes it with a masking band through the middle of the screen.
//
// Opening: the band lingers one point high for six ticks of a 30 Hz timer, then doubles its height
// every tick until it covers the view, when the mask goes and the workspace shows whole. Closing:
// the band is divided by 1.1 every tick until it is under one point, when the view hides. The
// delegate hears the progress (only when it changed; the first value of each animation always)
// and the start and end of each animation. setVisible during an animation only turns it.
//
//     auto container = TBWorkspaceContainerViewController::create();
//     container->setDelegate(rootViewController);
//     container->setWorkspace(workspace);
//     container->setVisible(true);
//
// Main thread only; the timer runs on the main run loop.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/UI/Layer.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/ViewController.h"

class TBWorkspaceContainerViewController;

class TBWorkspaceContainerDelegate {
public:
    virtual ~TBWorkspaceContainerDelegate() = default;
    // From 0 to 1.
    virtual void workspaceContainerOpenProgress(TBWorkspaceContainerViewController& container, double progress) = 0;
    virtual void workspaceContainerWillAnimateToVisible(TBWorkspaceContainerViewController& container, bool visible) = 0;
    virtual void workspaceContainerDidAnimateToVisible(TBWorkspaceContainerViewController& container, bool visible) = 0;
};

class TBWorkspaceContainerViewController : public pf::ViewController {
public:
    static constexpr double kTickInterval = 1.0 / 30;
    static constexpr int64_t kLingeringTicks = 5;
    static constexpr double kCloseDivisor = 1.1;

    static std::shared_ptr<TBWorkspaceContainerViewController> create() {
        return std::shared_ptr<TBWorkspaceContainerViewController>(new TBWorkspaceContainerViewController());
    }
    ~TBWorkspaceContainerViewController() override;
    const char* className() const override { return "TBWorkspaceContainerViewController"; }

    std::shared_ptr<TBWorkspaceContainerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<TBWorkspaceContainerDelegate>& delegate) { _delegate = delegate; }

    const std::shared_ptr<pf::ViewController>& workspace() const { return _workspace; }
    // Makes the workspace a child filling the container's view.
    void setWorkspace(const std::shared_ptr<pf::ViewController>& workspace);

    bool visible() const { return _visible; }
    // Starts the opening (true) or closing (false) animation; while it closes, it takes no touch.
    void setVisible(bool visible);
    // Counts the turns between open and closed: the same number while visible is the same showing
    // of the workspace, even across a close that was turned back before it ended.
    uint64_t visibilityChanges() const { return _visibilityChanges; }
    // The container whose view holds `view`, if any.
    static TBWorkspaceContainerViewController* containing(const pf::View& view);

    // Height of the visible band in points.
    double openWidth() const { return _openWidth; }
    void setOpenWidth(double openWidth);
    // min(openWidth / view height, 1).
    double openProgress();

    bool isAnimating() const { return _animationTimer != nullptr; }
    const std::shared_ptr<pf::Layer>& maskLayer() const { return _maskLayer; }

    void viewDidLoad() override;
    // A new size: the workspace fills the view, and an open workspace stays open all the way.
    void viewDidLayoutSubviews() override;

private:
    TBWorkspaceContainerViewController() = default;
    void __setupUI();
    void __tick();
    void __stopTimer();

    std::shared_ptr<pf::Layer> _maskLayer;
    std::shared_ptr<pf::ViewController> _workspace;
    std::shared_ptr<pf::Timer> _animationTimer;
    double _direction = 0;
    int64_t _lingeringCount = 0;
    int64_t _totLingeringCount = 0;
    double _prevOpenProgress = -1;
    bool _visible = false;
    uint64_t _visibilityChanges = 0;
    std::weak_ptr<TBWorkspaceContainerDelegate> _delegate;
    double _openWidth = 0;
};
