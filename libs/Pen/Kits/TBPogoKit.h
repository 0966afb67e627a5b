// The Pogo stylus kit, as the Pogo pen uses it: a manager (made anew at every enabling, with the
// pen as delegate) that watches a view's touches, tells which touch is the pen's, gives a pen
// event with a 32-bit pressure for it, and reports the tip, pressure, buttons and connection.
//
// TBNullPogoKit never sees a pen; TBFakePogoKit lets a test mark touches as the pen's, set their
// pressure and play the callbacks. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pen/Kits/TBKitSlot.h"

namespace pf {
class Touch;
class View;
}  // namespace pf

// The kit's idea of a stylus.
struct TBPogoKitPen {
    uint64_t identifier = 0;
};

// What the kit says about a pen touch, or carries with a callback.
struct TBPogoPenEvent {
    float pressure = 0;
};

class TBPogoManagerDelegate {
public:
    virtual ~TBPogoManagerDelegate() = default;
    virtual void pogoTipDown(const TBPogoPenEvent& event) {}
    virtual void pogoPressureChangedWithoutMoving(const TBPogoPenEvent& event) {}
    virtual void pogoButtonDown(uint64_t button) {}
    virtual void pogoButtonUp(uint64_t button) {}
    virtual void pogoWillConnectPen() {}
    virtual void pogoDidConnectPen(const TBPogoKitPen& pen) {}
    virtual void pogoDidDisconnectPen() {}
};

class TBPogoManager {
public:
    virtual ~TBPogoManager() = default;
    virtual void registerView(const std::shared_ptr<pf::View>& view) = 0;
    virtual void deregisterView(const std::shared_ptr<pf::View>& view) = 0;
    virtual bool isPenTouch(const std::shared_ptr<pf::Touch>& touch) const = 0;
    // The pen event for a pen touch; nullopt when the kit has none.
    virtual std::optional<TBPogoPenEvent> penEventForTouch(const std::shared_ptr<pf::Touch>& touch) const = 0;
    virtual void setPressureResponse(const TBPogoKitPen& pen, int64_t response) = 0;
};

class TBPogoKit {
public:
    virtual ~TBPogoKit() = default;
    virtual std::shared_ptr<TBPogoManager> makeManager(std::weak_ptr<TBPogoManagerDelegate> delegate) = 0;

    static std::shared_ptr<TBPogoKit> shared() { return TBKitSlot<TBPogoKit>::get(); }
    static std::shared_ptr<TBPogoKit> setShared(std::shared_ptr<TBPogoKit> kit) {
        return TBKitSlot<TBPogoKit>::set(std::move(kit));
    }
    static std::shared_ptr<TBPogoKit> makeNullKit();
};

class TBFakePogoManager : public TBPogoManager {
public:
    void registerView(const std::shared_ptr<pf::View>& view) override;
    void deregisterView(const std::shared_ptr<pf::View>& view) override;
    bool isPenTouch(const std::shared_ptr<pf::Touch>& touch) const override;
    std::optional<TBPogoPenEvent> penEventForTouch(const std::shared_ptr<pf::Touch>& touch) const override;
    void setPressureResponse(const TBPogoKitPen& pen, int64_t response) override;

    std::shared_ptr<TBPogoManagerDelegate> delegate() const { return delegateRef.lock(); }

    std::weak_ptr<TBPogoManagerDelegate> delegateRef;
    std::vector<std::string> calls;
    // The pen's touches by pressure; any other touch is a finger, unless stylusPressure is set:
    // then every stylus touch is the pen's, with that pressure.
    std::map<const pf::Touch*, float> penTouches;
    std::optional<float> stylusPressure;
    std::map<uint64_t, int64_t> pressureResponses;
};

class TBFakePogoKit : public TBPogoKit {
public:
    std::shared_ptr<TBPogoManager> makeManager(std::weak_ptr<TBPogoManagerDelegate> delegate) override;

    // The managers made so far, oldest first.
    std::vector<std::shared_ptr<TBFakePogoManager>> managers;
    const std::shared_ptr<TBFakePogoManager>& manager() const { return managers.back(); }

    // Marks the touch as the pen's with a pressure, on every manager made so far and later.
    void setPenTouch(const std::shared_ptr<pf::Touch>& touch, float pressure);
    // Every stylus touch is the pen's, with this pressure (nullopt: none is), on every manager.
    void setStylusPressure(std::optional<float> pressure);

    // Callbacks of the newest manager.
    void tipDown(float pressure);
    void pressureChangedWithoutMoving(float pressure);
    void buttonDown(uint64_t button);
    void buttonUp(uint64_t button);
    void willConnectPen();
    void didConnectPen(uint64_t identifier);
    void didDisconnectPen();

private:
    std::map<const pf::Touch*, float> _penTouches;
    std::optional<float> _stylusPressure;
};
