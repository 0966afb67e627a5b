/*
 * Provides the two FiftyThree kits behind TBFiftyThreeKit::shared(). Each is one object serving as
 * kit, pen manager, touch classifier and event dispatcher, handed out through aliasing shared
 * pointers built from enable_shared_from_this, so it must be owned by a shared_ptr. The null kit
 * never reports information, radii or classifications. The fake kit records delegate and manager
 * calls, gives touches stable ids and scripted radii, and passes state, battery and classification
 * changes to its weakly held delegates.
 */
#include "Pen/Kits/TBFiftyThreeKit.h"

#include "Platform/UI/View.h"

namespace {

// No stylus on this platform: never connected, no radius, no classification.
class TBNullFiftyThreeKit : public TBFiftyThreeKit,
                            public TBFiftyThreePenManager,
                            public TBFiftyThreeTouchClassifier,
                            public TBFiftyThreeEventDispatcher,
                            public std::enable_shared_from_this<TBNullFiftyThreeKit> {
public:
    std::shared_ptr<TBFiftyThreePenManager> sharedPenManager() override {
        // Aliasing a pointer to the whole kit: the interface pointer shares the kit's ownership.
        return std::shared_ptr<TBFiftyThreePenManager>(shared_from_this(), this);
    }
    std::shared_ptr<TBFiftyThreeTouchClassifier> touchClassifier() override {
        return std::shared_ptr<TBFiftyThreeTouchClassifier>(shared_from_this(), this);
    }
    std::shared_ptr<TBFiftyThreeEventDispatcher> sharedEventDispatcher() override {
        return std::shared_ptr<TBFiftyThreeEventDispatcher>(shared_from_this(), this);
    }
    void setDelegate(std::weak_ptr<TBFiftyThreePenManagerDelegate>) override {}
    void shutdown() override {}
    std::optional<TBFiftyThreePenInformation> penInformation() const override { return std::nullopt; }
    std::shared_ptr<pf::View> pairingButtonWithStyle(int64_t) override {
        // A fresh 60 by 60 view on each call, whatever the style.
        return std::make_shared<pf::View>(pf::Rect{{0, 0}, {60, 60}});
    }
    void setDelegate(std::weak_ptr<TBFiftyThreeTouchClassifierDelegate>) override {}
    int64_t idForTouch(const std::shared_ptr<pf::Touch>& touch) override {
        // The touch's address serves as its id, so the same live touch always gets the same id.
        return static_cast<int64_t>(reinterpret_cast<uintptr_t>(touch.get()));
    }
    std::optional<float> smoothedRadiusForTouch(const std::shared_ptr<pf::Touch>&) const override {
        return std::nullopt;
    }
    void sendEvent(const pf::Event&) override {}
};

}  // namespace

std::shared_ptr<TBFiftyThreeKit> TBFiftyThreeKit::makeNullKit() { return std::make_shared<TBNullFiftyThreeKit>(); }

// ---- TBFakeFiftyThreeKit ----

std::shared_ptr<TBFiftyThreePenManager> TBFakeFiftyThreeKit::sharedPenManager() {
    return std::shared_ptr<TBFiftyThreePenManager>(shared_from_this(), this);
}

std::shared_ptr<TBFiftyThreeTouchClassifier> TBFakeFiftyThreeKit::touchClassifier() {
    return std::shared_ptr<TBFiftyThreeTouchClassifier>(shared_from_this(), this);
}

std::shared_ptr<TBFiftyThreeEventDispatcher> TBFakeFiftyThreeKit::sharedEventDispatcher() {
    ++eventDispatcherFetches;
    // Each fetch is counted, so a test can see how often the dispatcher was asked for.
    return std::shared_ptr<TBFiftyThreeEventDispatcher>(shared_from_this(), this);
}

void TBFakeFiftyThreeKit::setDelegate(std::weak_ptr<TBFiftyThreePenManagerDelegate> delegate) {
    calls.push_back("managerDelegate");
    _managerDelegate = std::move(delegate);
}

void TBFakeFiftyThreeKit::shutdown() { calls.push_back("shutdown"); }

std::shared_ptr<pf::View> TBFakeFiftyThreeKit::pairingButtonWithStyle(int64_t style) {
    calls.push_back("pairingButton " + std::to_string(style));
    // Made once, 44 by 44, and returned on every later call; a test may set pairingButton
    // beforehand to have its own view returned.
    if (!pairingButton) pairingButton = std::make_shared<pf::View>(pf::Rect{{0, 0}, {44, 44}});
    return pairingButton;
}

void TBFakeFiftyThreeKit::setDelegate(std::weak_ptr<TBFiftyThreeTouchClassifierDelegate> delegate) {
    calls.push_back("classifierDelegate");
    _classifierDelegate = std::move(delegate);
}

int64_t TBFakeFiftyThreeKit::idForTouch(const std::shared_ptr<pf::Touch>& touch) {
    auto it = _ids.find(touch.get());
    if (it != _ids.end()) return it->second;
    // Only new touches consume an id: with firstId 1, the first unknown touch gets 1 and the
    // second 2, while asking again for the first still returns 1.
    return _ids[touch.get()] = firstId + _handedOut++;
}

std::optional<float> TBFakeFiftyThreeKit::smoothedRadiusForTouch(const std::shared_ptr<pf::Touch>& touch) const {
    auto it = _radii.find(touch.get());
    // A radius given by setTouch wins, even when it is nullopt.
    if (it != _radii.end()) return it->second;
    auto id = _ids.find(touch.get());
    // Being const, this never hands out an id, so a touch that idForTouch has not yet seen has no
    // radius.
    if (id == _ids.end()) return std::nullopt;
    auto r = radiusForId.find(id->second);
    return r == radiusForId.end() ? std::nullopt : std::optional<float>(r->second);
}

void TBFakeFiftyThreeKit::sendEvent(const pf::Event&) { ++dispatchedEvents; }

void TBFakeFiftyThreeKit::setTouch(const std::shared_ptr<pf::Touch>& touch, int64_t id, std::optional<float> radius) {
    // Overwrites any id the touch was given before, including one already handed out.
    _ids[touch.get()] = id;
    _radii[touch.get()] = radius;
}

void TBFakeFiftyThreeKit::changeState(int64_t state) {
    if (auto d = _managerDelegate.lock()) d->penManagerStateChanged(state);
}

void TBFakeFiftyThreeKit::changeBattery(std::optional<int64_t> level) {
    // A nullopt level clears the pen information; the delegate is told either way.
    information = level ? std::optional<TBFiftyThreePenInformation>(TBFiftyThreePenInformation{*level}) : std::nullopt;
    if (auto d = _managerDelegate.lock()) d->penInformationChanged();
}

void TBFakeFiftyThreeKit::classify(std::vector<TBFiftyThreeClassificationChange> changes) {
    // The changes go to the classifier delegate only while it lives; otherwise they are dropped.
    if (auto d = _classifierDelegate.lock()) d->classificationsChanged(changes);
}
