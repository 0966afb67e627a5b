// The FiftyThree stylus kit, as the FiftyThree pen and the application object use it: a shared pen
// manager (connection state, pen information, its pairing button), a touch classifier that names
// every touch with an id, gives its smoothed radius and later classifies it (pen, eraser or
// neither, possibly changing its mind), and an event dispatcher that must see every event of the
// application to do so.
//
// TBNullFiftyThreeKit never connects and never classifies; TBFakeFiftyThreeKit lets a test give
// touches their ids and radii and play state, battery and classification changes. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pen/Kits/TBKitSlot.h"

namespace pf {
class Event;
class Touch;
class View;
}  // namespace pf

// Classifications the kit gives a touch.
enum : int64_t {
    TBFiftyThreeClassificationUnknown = 0,
    TBFiftyThreeClassificationPending = 1,
    TBFiftyThreeClassificationPalm = 2,
    TBFiftyThreeClassificationFinger = 3,
    TBFiftyThreeClassificationPen = 4,
    TBFiftyThreeClassificationEraser = 5,
};

struct TBFiftyThreeClassificationChange {
    int64_t touchId = 0;
    int64_t newClassification = 0;
};

struct TBFiftyThreePenInformation {
    // 0 to 5 (the kit's steps from full to empty).
    int64_t batteryLevel = 0;
};

class TBFiftyThreePenManagerDelegate {
public:
    virtual ~TBFiftyThreePenManagerDelegate() = default;
    virtual void penManagerStateChanged(int64_t state) {}
    virtual void penInformationChanged() {}
};

class TBFiftyThreeTouchClassifierDelegate {
public:
    virtual ~TBFiftyThreeTouchClassifierDelegate() = default;
    virtual void classificationsChanged(const std::vector<TBFiftyThreeClassificationChange>& changes) {}
};

class TBFiftyThreePenManager {
public:
    virtual ~TBFiftyThreePenManager() = default;
    virtual void setDelegate(std::weak_ptr<TBFiftyThreePenManagerDelegate> delegate) = 0;
    virtual void shutdown() = 0;
    virtual std::optional<TBFiftyThreePenInformation> penInformation() const = 0;
    virtual std::shared_ptr<pf::View> pairingButtonWithStyle(int64_t style) = 0;
};

class TBFiftyThreeTouchClassifier {
public:
    virtual ~TBFiftyThreeTouchClassifier() = default;
    virtual void setDelegate(std::weak_ptr<TBFiftyThreeTouchClassifierDelegate> delegate) = 0;
    virtual int64_t idForTouch(const std::shared_ptr<pf::Touch>& touch) = 0;
    // The smoothed radius of the touch, or nullopt when the kit has none.
    virtual std::optional<float> smoothedRadiusForTouch(const std::shared_ptr<pf::Touch>& touch) const = 0;
};

class TBFiftyThreeEventDispatcher {
public:
    virtual ~TBFiftyThreeEventDispatcher() = default;
    virtual void sendEvent(const pf::Event& event) = 0;
};

class TBFiftyThreeKit {
public:
    virtual ~TBFiftyThreeKit() = default;
    virtual std::shared_ptr<TBFiftyThreePenManager> sharedPenManager() = 0;
    virtual std::shared_ptr<TBFiftyThreeTouchClassifier> touchClassifier() = 0;
    virtual std::shared_ptr<TBFiftyThreeEventDispatcher> sharedEventDispatcher() = 0;

    static std::shared_ptr<TBFiftyThreeKit> shared() { return TBKitSlot<TBFiftyThreeKit>::get(); }
    static std::shared_ptr<TBFiftyThreeKit> setShared(std::shared_ptr<TBFiftyThreeKit> kit) {
        return TBKitSlot<TBFiftyThreeKit>::set(std::move(kit));
    }
    static std::shared_ptr<TBFiftyThreeKit> makeNullKit();
};

class TBFakeFiftyThreeKit : public TBFiftyThreeKit,
                            public TBFiftyThreePenManager,
                            public TBFiftyThreeTouchClassifier,
                            public TBFiftyThreeEventDispatcher,
                            public std::enable_shared_from_this<TBFakeFiftyThreeKit> {
public:
    std::shared_ptr<TBFiftyThreePenManager> sharedPenManager() override;
    std::shared_ptr<TBFiftyThreeTouchClassifier> touchClassifier() override;
    std::shared_ptr<TBFiftyThreeEventDispatcher> sharedEventDispatcher() override;

    void setDelegate(std::weak_ptr<TBFiftyThreePenManagerDelegate> delegate) override;
    void shutdown() override;
    std::optional<TBFiftyThreePenInformation> penInformation() const override { return information; }
    std::shared_ptr<pf::View> pairingButtonWithStyle(int64_t style) override;
    void setDelegate(std::weak_ptr<TBFiftyThreeTouchClassifierDelegate> delegate) override;
    // The id given with setTouch, else the next one from firstId up (the same for the same touch).
    int64_t idForTouch(const std::shared_ptr<pf::Touch>& touch) override;
    std::optional<float> smoothedRadiusForTouch(const std::shared_ptr<pf::Touch>& touch) const override;
    void sendEvent(const pf::Event& event) override;

    // The script.
    void setTouch(const std::shared_ptr<pf::Touch>& touch, int64_t id, std::optional<float> radius);
    void changeState(int64_t state);
    void changeBattery(std::optional<int64_t> level);
    void classify(std::vector<TBFiftyThreeClassificationChange> changes);

    std::vector<std::string> calls;
    std::optional<TBFiftyThreePenInformation> information;
    // Ids handed out to touches not given one, in the order they are asked for.
    int64_t firstId = 1;
    // Radii by id, for touches not given one with setTouch; absent ids have no radius.
    std::map<int64_t, float> radiusForId;
    std::shared_ptr<pf::View> pairingButton;
    int dispatchedEvents = 0;
    int eventDispatcherFetches = 0;

private:
    std::weak_ptr<TBFiftyThreePenManagerDelegate> _managerDelegate;
    std::weak_ptr<TBFiftyThreeTouchClassifierDelegate> _classifierDelegate;
    std::map<const pf::Touch*, int64_t> _ids;
    std::map<const pf::Touch*, std::optional<float>> _radii;
    int64_t _handedOut = 0;
};
