// TBShellRootViewController: the window's root view controller as far as the shell needs one today.
//
// It keeps the boarding mode it was made in, the pending-pairing flag and the preferences service
// the delegate hands it, and shows the main workspace: while the workspace is visible it is its
// child and fills the window; otherwise the window is empty (the boarding screens will stand there).
//
// Seam: the root view controller with its boarding containers, discovery and first-run screens
// takes this class's place; it keeps these operations (initWithMode, setPendingParing,
// setPreferencesService, setWorkspaceViewController, setWorkspaceVisible) and the boarding mode.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/ViewController.h"
#include "TBVellumixWorkspace.h"

class TBPreferencesService;

class TBShellRootViewController : public pf::ViewController {
public:
    static std::shared_ptr<TBShellRootViewController> initWithMode(int64_t boardingMode);
    const char* className() const override { return "TBShellRootViewController"; }

    int64_t boardingMode() const { return _boardingMode; }
    bool pendingParing() const { return _pendingParing; }
    void setPendingParing(bool pending) { _pendingParing = pending; }
    const std::shared_ptr<TBPreferencesService>& preferencesService() const { return _preferencesService; }
    void setPreferencesService(std::shared_ptr<TBPreferencesService> service) { _preferencesService = std::move(service); }

    // The main workspace, shown while visible.
    void setWorkspaceViewController(std::shared_ptr<TBVellumixWorkspace> controller);
    const std::shared_ptr<TBVellumixWorkspace>& workspaceViewController() const { return _workspace; }
    bool workspaceVisible() const { return _workspaceVisible; }
    void setWorkspaceVisible(bool visible);

    void loadView() override;

private:
    explicit TBShellRootViewController(int64_t boardingMode) : _boardingMode(boardingMode) {}

    const int64_t _boardingMode;
    bool _pendingParing = false;
    bool _workspaceVisible = false;
    std::shared_ptr<TBPreferencesService> _preferencesService;
    std::shared_ptr<TBVellumixWorkspace> _workspace;
};
