// TBShellWorkspace: the part of the main workspace the input system needs, until the workspace
// itself exists.
//
// Seam: the main workspace (TBVellumixWorkspace) takes this class's place. It implements the same
// four interfaces (TBInputWorkspace) and is set up at boot the same way, with the event,
// preferences and state services and the surface view:
//
//     auto workspace = TBShellWorkspace::create();
//     auto manager = TBWorkspaceInput::setUp(workspace, {events, preferences, state, surfaceView});
//
// The shell has no screens of its own, so what the input system asks of it ends here: rejected
// touches are counted (no markers are drawn), a desktop application used with the pen is counted
// and never asked about again, the automatic switch to the pencil is only counted (there is no
// sidebar to update), and there is no canvas snapshot to restore after a move or a pinch. Each is
// written to the log. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Event/InputManager/TBWorkspaceInput.h"
#include "Platform/View.h"

class TBShellWorkspace : public TBInputWorkspace {
public:
    static std::shared_ptr<TBShellWorkspace> create() { return std::make_shared<TBShellWorkspace>(); }

    void showRejectedTouchesInView(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view) override;
    bool eventInputManagerDidUsePenWithApp(TBEventInputManager& manager, const std::string& appName,
                                           const std::string& bundleIdentifier) override;
    void masterPenDidAutomaticallySelectApplePencil(TBMasterPen& masterPen,
                                                   const std::shared_ptr<TBPen>& corvaPencil) override;

    uint64_t rejectedTouches() const { return _rejectedTouches; }
    uint64_t penUsesInApps() const { return _penUsesInApps; }
    uint64_t automaticPencilSelections() const { return _automaticPencilSelections; }
    uint64_t canvasRestores() const { return _canvasRestores; }

protected:
    void restoreLiveCanvas() override;

private:
    uint64_t _rejectedTouches = 0;
    uint64_t _penUsesInApps = 0;
    uint64_t _automaticPencilSelections = 0;
    uint64_t _canvasRestores = 0;
};
