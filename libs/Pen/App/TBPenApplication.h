// The application object of the process. Two stylus kits need to see every event of the
// application, not only the touches of one view, to tell their styluses from fingers: after the
// normal dispatch (the base class's, to the recognisers and views), while the matching pen asks for
// it, each event also goes to the FiftyThree kit's event dispatcher, the Adonit kit's touch-type
// identifier, or both. The kits' objects are fetched on first use only, from the kits given here or
// else the process's shared kits.
//
// Process entry makes the one application object and installs it with setSharedApplication; from
// then on every touch event of the platform's dispatch passes through sendEvent. The pens switch the
// forwarding through the class operations. Main thread only.
#pragma once

#include <memory>

#include "Pen/Kits/TBAdonitKit.h"
#include "Pen/Kits/TBFiftyThreeKit.h"
#include "Platform/UI/Application.h"

namespace pf {
class Event;
}

class TBPenApplication : public pf::Application {
public:
    // Without kits, the process's shared kits, taken when first needed.
    explicit TBPenApplication(std::shared_ptr<TBFiftyThreeKit> fiftyThreeKit = nullptr,
                              std::shared_ptr<TBAdonitKit> adonitKit = nullptr);
    const char* className() const override { return "TBPenApplication"; }

    // The process's application object (nullptr until process entry installs it).
    static std::shared_ptr<pf::Application> sharedApplication();
    static void setSharedApplication(std::shared_ptr<pf::Application> application);

    // On the shared application object, which must be a TBPenApplication (asserted; otherwise
    // nothing happens).
    static void setFiftyThreeSDKEnabled(bool enabled);
    static void setAdonitSDKEnabled(bool enabled);

    bool fiftyThreeSDKEnabled() const { return _fiftyThreeSDKEnabled; }
    void setFiftyThreeSDKEnabledFlag(bool enabled) { _fiftyThreeSDKEnabled = enabled; }
    bool adonitSDKEnabled() const { return _adonitSDKEnabled; }
    void setAdonitSDKEnabledFlag(bool enabled) { _adonitSDKEnabled = enabled; }

    // Dispatches the event the normal way first, then hands it to the kits that asked for it.
    void sendEvent(const pf::Event& event) override;

private:
    std::shared_ptr<TBFiftyThreeKit> _fiftyThreeKit;
    std::shared_ptr<TBAdonitKit> _adonitKit;
    std::shared_ptr<TBFiftyThreeEventDispatcher> _fiftyThreeDispatcher;
    std::shared_ptr<TBJotTouchTypeIdentifier> _adonitTouchTypeIdentifier;
    bool _fiftyThreeSDKEnabled = false;
    bool _adonitSDKEnabled = false;
};
