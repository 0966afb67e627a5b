/*
 * Provides the null Pogo kit, whose managers never claim a touch for the pen, and the test fakes.
 * TBFakePogoKit makes a new TBFakePogoManager on each makeManager call, seeds it with the kit's
 * current pen touches and stylus pressure, and keeps every manager so later setPenTouch and
 * setStylusPressure calls reach all of them. Its callback methods go only to the delegate of the
 * newest manager and do nothing before any manager exists. Managers record view registrations and
 * pressure responses as strings in calls for tests to compare.
 */
#include "Pen/Kits/TBPogoKit.h"

#include "Platform/UI/Touch.h"

namespace {

class TBNullPogoManager : public TBPogoManager {
public:
    void registerView(const std::shared_ptr<pf::View>&) override {}
    void deregisterView(const std::shared_ptr<pf::View>&) override {}
    bool isPenTouch(const std::shared_ptr<pf::Touch>&) const override { return false; }
    std::optional<TBPogoPenEvent> penEventForTouch(const std::shared_ptr<pf::Touch>&) const override {
        return std::nullopt;
    }
    void setPressureResponse(const TBPogoKitPen&, int64_t) override {}
};

// No stylus on this platform: no touch is ever the pen's and nothing connects.
class TBNullPogoKit : public TBPogoKit {
public:
    std::shared_ptr<TBPogoManager> makeManager(std::weak_ptr<TBPogoManagerDelegate>) override {
        return std::make_shared<TBNullPogoManager>();
    }
};

}  // namespace

std::shared_ptr<TBPogoKit> TBPogoKit::makeNullKit() { return std::make_shared<TBNullPogoKit>(); }

// ---- Fakes ----

void TBFakePogoManager::registerView(const std::shared_ptr<pf::View>&) { calls.push_back("registerView"); }
void TBFakePogoManager::deregisterView(const std::shared_ptr<pf::View>&) { calls.push_back("deregisterView"); }

bool TBFakePogoManager::isPenTouch(const std::shared_ptr<pf::Touch>& touch) const {
    // A touch counts as the pen's exactly when penEventForTouch has an event for it, so the two
    // answers never disagree.
    return penEventForTouch(touch).has_value();
}

std::optional<TBPogoPenEvent> TBFakePogoManager::penEventForTouch(const std::shared_ptr<pf::Touch>& touch) const {
    // Keyed by raw pointer. An explicitly marked touch wins over stylusPressure: a stylus touch
    // marked 0.3 reports 0.3 even with stylusPressure set to 0.8.
    auto it = penTouches.find(touch.get());
    if (it != penTouches.end()) return TBPogoPenEvent{it->second};
    // The null check comes before type(), so a null touch matches only through the map.
    if (stylusPressure && touch && touch->type() == pf::Touch::Type::Stylus) return TBPogoPenEvent{*stylusPressure};
    return std::nullopt;
}

void TBFakePogoManager::setPressureResponse(const TBPogoKitPen& pen, int64_t response) {
    calls.push_back("pressureResponse " + std::to_string(response));
    // Keyed by pen identifier, so a later response for the same pen replaces the stored one, while
    // calls keeps both.
    pressureResponses[pen.identifier] = response;
}

std::shared_ptr<TBPogoManager> TBFakePogoKit::makeManager(std::weak_ptr<TBPogoManagerDelegate> delegate) {
    auto manager = std::make_shared<TBFakePogoManager>();
    manager->delegateRef = std::move(delegate);
    // These are copies taken at creation; later changes reach the manager through setPenTouch and
    // setStylusPressure.
    manager->penTouches = _penTouches;
    manager->stylusPressure = _stylusPressure;
    managers.push_back(manager);
    return manager;
}

void TBFakePogoKit::setPenTouch(const std::shared_ptr<pf::Touch>& touch, float pressure) {
    // The kit's own map is updated as well, so managers made later also get the mark.
    _penTouches[touch.get()] = pressure;
    for (auto& m : managers) m->penTouches[touch.get()] = pressure;
}

void TBFakePogoKit::setStylusPressure(std::optional<float> pressure) {
    _stylusPressure = pressure;
    for (auto& m : managers) m->stylusPressure = pressure;
}

// The return leaves the enclosing void method when no manager exists yet. The delegate is locked
// on each call and skipped if it has expired.
#define TB_POGO_CALL(call)                                        \
    do {                                                          \
        if (managers.empty()) return;                             \
        if (auto d = managers.back()->delegate()) d->call;        \
    } while (0)

void TBFakePogoKit::tipDown(float pressure) { TB_POGO_CALL(pogoTipDown(TBPogoPenEvent{pressure})); }
void TBFakePogoKit::pressureChangedWithoutMoving(float pressure) {
    TB_POGO_CALL(pogoPressureChangedWithoutMoving(TBPogoPenEvent{pressure}));
}
void TBFakePogoKit::buttonDown(uint64_t button) { TB_POGO_CALL(pogoButtonDown(button)); }
void TBFakePogoKit::buttonUp(uint64_t button) { TB_POGO_CALL(pogoButtonUp(button)); }
void TBFakePogoKit::willConnectPen() { TB_POGO_CALL(pogoWillConnectPen()); }
void TBFakePogoKit::didConnectPen(uint64_t identifier) { TB_POGO_CALL(pogoDidConnectPen(TBPogoKitPen{identifier})); }
void TBFakePogoKit::didDisconnectPen() { TB_POGO_CALL(pogoDidDisconnectPen()); }

#undef TB_POGO_CALL
