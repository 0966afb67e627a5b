/*
 * Notes a view, its window and, inside a visible workspace, the container and its
 * visibility-change count, so stillShown can tell whether that same showing lasts.
 */
#include "WorkspaceUI/TBShownScreen.h"

#include "WorkspaceUI/TBWorkspaceContainerViewController.h"

TBShownScreen::TBShownScreen(pf::View& view) : _view(view.sharedView()) {
    if (pf::Window* window = view.window()) _window = window->sharedView();
    if (auto* container = TBWorkspaceContainerViewController::containing(view)) {
        // A workspace already closing shows nothing a later step could act on.
        if (container->visible()) {
            _inWorkspace = true;
            _container = container->sharedAs<TBWorkspaceContainerViewController>();
            _showing = container->visibilityChanges();
        } else {
            // Dropping the window makes stillShown false from the start.
            _window.reset();
        }
    }
}

bool TBShownScreen::stillShown() const {
    auto view = _view.lock();
    auto window = _window.lock();
    if (!view || !window || view->window() != window.get()) return false;
    if (!_inWorkspace) return true;
    auto container = _container.lock();
    // A count that has moved means the workspace was hidden and shown again since.
    return container && container->visible() && container->visibilityChanges() == _showing;
}
