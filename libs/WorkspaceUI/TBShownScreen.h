// TBShownScreen: what a step that comes later (a retry, a sheet's answer, a timer) was asked from,
// so that it acts only on that. It notes a view, the window it shows in and, when the view lies in
// the workspace, that showing of the workspace; it still holds while the view is in the same window
// and the workspace has neither started to close nor closed and opened again meanwhile.
//
//     TBShownScreen askedFrom(*page->view());
//     pf::postToMainAfter(delay, [askedFrom] {
//         if (!askedFrom.stillShown()) return;   // the screen it was for has gone
//         ...
//     });
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/UI/View.h"

class TBWorkspaceContainerViewController;

class TBShownScreen {
public:
    // Notes nothing: never still shown.
    TBShownScreen() = default;
    explicit TBShownScreen(pf::View& view);

    bool stillShown() const;

private:
    std::weak_ptr<pf::View> _view;
    std::weak_ptr<pf::View> _window;
    bool _inWorkspace = false;
    std::weak_ptr<TBWorkspaceContainerViewController> _container;
    uint64_t _showing = 0;
};
