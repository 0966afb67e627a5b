// The application object of the process. Two stylus kits need to see every event of the
// application, not only the touches of one view, to tell their styluses from fingers: after the
// normal dispatch, while the matching pen asks for it, each event also goes to the FiftyThree kit's
// event dispatcher, the Adonit kit's touch-type identifier, or both. The kits' objects are fetched
// on first use only.
//
// Process entry makes the one application object and installs it with setSharedApplication; the
// pens switch the forwarding through the class operations. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "Pen/Kits/TBAdonitKit.h"
#include "Pen/Kits/TBFiftyThreeKit.h"
#include "Platform/Application.h"

namespace pf {
class Event;
}

class TBPenApplication : public pf::Application {
public:
    // The normal dispatch of an event to the views and recognisers.
    using Dispatch = std::function<void(const pf::Event& event)>;

    explicit TBPenApplication(Dispatch dispatch = {}, std::shared_ptr<TBFiftyThreeKit> fiftyThreeKit = TBFiftyThreeKit::shared(),
                              std::shared_ptr<TBAdonitKit> adonitKit = TBAdonitKit::shared());
    const char* className() const override { return "TBPenApplication"; }

    // The process's application object (nullptr until process entry installs it).
    static std::shared_ptr<pf::Object> sharedApplication();
    static void setSharedApplication(std::shared_ptr<pf::Object> application);

    // On the shared application object, which must be a TBPenApplication (asserted; otherwise
    // nothing happens).
    static void setFiftyThreeSDKEnabled(bool enabled);
    static void setAdonitSDKEnabled(bool enabled);

    bool fiftyThreeSDKEnabled() const { return _fiftyThreeSDKEnabled; }
    void setFiftyThreeSDKEnabledFlag(bool enabled) { _fiftyThreeSDKEnabled = enabled; }
    bool adonitSDKEnabled() const { return _adonitSDKEnabled; }
    void setAdonitSDKEnabledFlag(bool enabled) { _adonitSDKEnabled = enabled; }

    // Dispatches the event the normal way first, then hands it to the kits that asked for it.
    virtual void sendEvent(const pf::Event& event);

private:
    Dispatch _dispatch;
    std::shared_ptr<TBFiftyThreeKit> _fiftyThreeKit;
    std::shared_ptr<TBAdonitKit> _adonitKit;
    std::shared_ptr<TBFiftyThreeEventDispatcher> _fiftyThreeDispatcher;
    std::shared_ptr<TBJotTouchTypeIdentifier> _adonitTouchTypeIdentifier;
    bool _fiftyThreeSDKEnabled = false;
    bool _adonitSDKEnabled = false;
};
