// The workspace's part in the input system, declared here for the workspace to implement and use.
//
// The input manager and the master pen call up into the workspace in four places: the markers of
// rejected touches, the delegate asked about pen use in a desktop application, the control
// delegate told after an automatic switch to the Apple Pencil, and the observer of the canvas
// records that end a move or a pinch. TBInputWorkspace gathers them:
//
//     class Workspace : public TBInputWorkspace { ... };    // implements the four
//     auto manager = TBWorkspaceInput::setUp(workspace, {eventService, preferences, state, surfaceView});
//     TBWorkspaceInputControl control(manager->masterPen());
//     control.workspaceModeChanged(TBWorkspaceModeMove);    // the master pen goes idle
//     ...
//     TBWorkspaceInput::tearDown(*preferences, manager);    // before the manager goes
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Event/InputManager/TBEventInputManager.h"
#include "Event/Service/TBWorkspaceEventObserver.h"
#include "Pen/Master/TBMasterPen.h"
#include "Platform/UI/Touch.h"

namespace pf {
class View;
}

class TBEventService;
class TBPreferencesService;
class TBStateService;
class TBSurfaceView;

// Flashes a fading marker at each rejected touch. The workspace installs its marker display once;
// the input manager shows rejected touches through the class operation, which does nothing while
// no display is installed.
class TBRejectedTouchDisplay {
public:
    virtual ~TBRejectedTouchDisplay() = default;
    virtual void showRejectedTouchesInView(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view) = 0;

    static void showRejectedTouches(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view);
    // Kept weakly; nullptr removes it.
    static void setDisplay(const std::shared_ptr<TBRejectedTouchDisplay>& display);
    static std::shared_ptr<TBRejectedTouchDisplay> display();
};

// Everything the input system calls of the workspace.
class TBInputWorkspace : public TBWorkspaceEventObserver,
                         public TBEventInputManagerDelegate,
                         public TBMasterPenControlDelegate,
                         public TBRejectedTouchDisplay {};

// The services the workspace is given at boot, as far as input needs them.
struct TBWorkspaceInputServices {
    std::shared_ptr<TBEventService> eventService;
    std::shared_ptr<TBPreferencesService> preferencesService;
    std::shared_ptr<TBStateService> stateService;
    std::shared_ptr<TBSurfaceView> surfaceView;
};

class TBWorkspaceInput {
public:
    // Preference keys bound to the input manager's and the master pen's properties of the same
    // names, in the order they are bound.
    struct Binding {
        const char* key;
        bool onMasterPen;  // else on the input manager
    };
    static constexpr Binding kBindings[] = {
        {"showStrokeLine", false},   {"strokeLineFadeInterval", false}, {"preferredPenType", true},
        {"handedness", true},        {"fingerPenDownDelayTimeInterval", true},
        {"stylusButton0Shortcut", false}, {"stylusButton1Shortcut", false},
    };
    static constexpr const char* kPressureCurveKey = "pressureCurve";

    // The one input manager of the process, set up in the order it relies on, before any pen input:
    // the event service, the surface view, the state service and the workspace as delegate; the
    // preference bindings (the stored values arrive through the setters, the preferred pen type
    // before the master pen is enabled); the workspace as outgoing observer of the selection-move
    // and selection-pinch records; start (the master pen is enabled and makes its pens); the
    // pressure curve bound to the two Apple Pencil pens. The workspace also becomes the master
    // pen's control delegate and the rejected-touch display.
    static std::shared_ptr<TBEventInputManager> setUp(const std::shared_ptr<TBInputWorkspace>& workspace,
                                                      const TBWorkspaceInputServices& services);
    // Removes the bindings setUp made.
    static void tearDown(TBPreferencesService& preferences, const std::shared_ptr<TBEventInputManager>& manager);
};

// Workspace modes: 0 draw, 1 ring held, 2 one move session, 3 move mode.
enum : uint64_t {
    TBWorkspaceModeDraw = 0,
    TBWorkspaceModeRingHeld = 1,
    TBWorkspaceModeMoveSession = 2,
    TBWorkspaceModeMove = 3,
};

// The workspace's switching of the master pen between its sources and between live and idle.
class TBWorkspaceInputControl {
public:
    explicit TBWorkspaceInputControl(std::shared_ptr<TBMasterPen> masterPen) : _masterPen(std::move(masterPen)) {}

    // Pen setup finished: the stylus when a pen other than the finger is preferred, else the finger.
    void penSetupDidFinish();
    // The sidebar's drawing switch: on draws with the stylus, off with the finger. Answers YES when
    // no stylus is configured (the preferred pen is the finger pen), so that the workspace opens pen
    // setup; the source follows the switch either way.
    bool drawingSwitchChanged(bool on);
    // Idle in modes 1 to 3, live again in draw mode 0.
    void workspaceModeChanged(uint64_t mode);
    // The phone edition's move-and-zoom screen: idle while it is shown.
    void moveAndZoomScreenChanged(bool shown);
    // The pen setup table's remove-pen action: no preferred pen, the finger draws.
    void removePen(TBPreferencesService& preferences);

private:
    std::shared_ptr<TBMasterPen> _masterPen;
};
