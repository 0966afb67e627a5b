// TBShellRootViewController: the window's root view controller as far as the shell needs one today.
//
// It keeps the boarding mode it was made in, the pending-pairing flag and the preferences service
// the delegate hands it, and shows the desktop's picture: while the workspace is visible the
// surface view controller is its child and the surface fills the window; otherwise the window is
// empty (the boarding screens will stand there).
//
// Seam: the root view controller with its boarding containers, discovery and first-run screens
// takes this class's place; it keeps these operations (initWithMode, setPendingParing,
// setPreferencesService, setWorkspaceViewController, setWorkspaceVisible) and the boarding mode.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/ViewController.h"
#include "Surface/TBSurfaceViewController.h"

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

    // What the workspace will show: for now the surface view controller itself.
    void setWorkspaceViewController(std::shared_ptr<TBSurfaceViewController> controller);
    const std::shared_ptr<TBSurfaceViewController>& workspaceViewController() const { return _workspace; }
    bool workspaceVisible() const { return _workspaceVisible; }
    void setWorkspaceVisible(bool visible);

    std::shared_ptr<pf::Object> wifiManualTarget() const { return _wifiManualTarget.lock(); }
    void setWifiManualTarget(const std::shared_ptr<pf::Object>& target) { _wifiManualTarget = target; }
    const std::string& wifiManualAction() const { return _wifiManualAction; }
    void setWifiManualAction(std::string action) { _wifiManualAction = std::move(action); }
    std::shared_ptr<pf::ViewController> wifiManualParentViewController() const { return nullptr; }

    void loadView() override;

private:
    explicit TBShellRootViewController(int64_t boardingMode) : _boardingMode(boardingMode) {}

    const int64_t _boardingMode;
    bool _pendingParing = false;
    bool _workspaceVisible = false;
    std::shared_ptr<TBPreferencesService> _preferencesService;
    std::shared_ptr<TBSurfaceViewController> _workspace;
    std::weak_ptr<pf::Object> _wifiManualTarget;
    std::string _wifiManualAction;
};
