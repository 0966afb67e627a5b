/*
 * Implements the input system's workspace callbacks for the shell by counting each call in its own
 * counter and writing it to the log; nothing is shown on screen.
 */
#include "TBShellWorkspace.h"

#include "CorvaKit/Utils/TBLog.h"

void TBShellWorkspace::showRejectedTouchesInView(const pf::TouchSet& touches, const std::shared_ptr<pf::View>&) {
    // The counter grows by the number of touches, not by calls: one call with a set of three
    // touches adds three.
    _rejectedTouches += touches.size();
    TBLog(TB_FUNC, "%zu touches rejected", touches.size());
}

bool TBShellWorkspace::eventInputManagerDidUsePenWithApp(TBEventInputManager&, const std::string& appName,
                                                         const std::string& bundleIdentifier) {
    ++_penUsesInApps;
    TBLog(TB_FUNC, "the pen was used in %s (%s)", appName.c_str(), bundleIdentifier.c_str());
    // Nothing to show for it here: dealt with.
    return true;
}

void TBShellWorkspace::masterPenDidAutomaticallySelectApplePencil(TBMasterPen&, const std::shared_ptr<TBPen>&) {
    ++_automaticPencilSelections;
    TBLog(TB_FUNC, "the pencil was selected automatically");
}

void TBShellWorkspace::restoreLiveCanvas() { ++_canvasRestores; }
