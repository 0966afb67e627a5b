/*
 * Root view controller of the shell's window. initWithMode creates it with its boarding mode and
 * loads its black, screen-sized view at once; the workspace, once set, is a child filling that
 * view whenever it is marked visible. Swapping workspaces detaches the old one first and gives the
 * new one the same visibility, so workspace and visibility may be set in either order.
 */
#include "TBShellRootViewController.h"

#include "Platform/View.h"

std::shared_ptr<TBShellRootViewController> TBShellRootViewController::initWithMode(int64_t boardingMode) {
    std::shared_ptr<TBShellRootViewController> controller(new TBShellRootViewController(boardingMode));
    controller->view();  // made at once, as the boarding containers will be
    return controller;
}

void TBShellRootViewController::loadView() {
    auto root = std::make_shared<pf::View>(pf::Screen::bounds());
    root->setBackgroundColor(pf::Color::rgba(0, 0, 0, 1));
    setView(root);
}

void TBShellRootViewController::setWorkspaceViewController(std::shared_ptr<TBVellumixWorkspace> controller) {
    // Setting the same workspace again does nothing, so it is not detached and re-added.
    if (_workspace == controller) return;
    const bool visible = _workspaceVisible;
    setWorkspaceVisible(false);
    _workspace = std::move(controller);
    setWorkspaceVisible(visible);
}

void TBShellRootViewController::setWorkspaceVisible(bool visible) {
    _workspaceVisible = visible;
    if (!_workspace) return;
    const bool shown = _workspace->parentViewController() == this;
    if (visible && !shown) {
        addChildViewController(_workspace);
        const auto& workspace = _workspace->view();
        workspace->setFrame(view()->bounds());
        view()->addSubview(workspace);
        _workspace->didMoveToParentViewController(this);
    } else if (!visible && shown) {
        _workspace->willMoveToParentViewController(nullptr);
        _workspace->view()->removeFromSuperview();
        _workspace->removeFromParentViewController();
    }
}
