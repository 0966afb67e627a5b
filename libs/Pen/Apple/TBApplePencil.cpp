/*
 * Turns the platform's stylus touches into pen events. The raw run-time phases track one stroke
 * through _stylusDownTouch: began picks a stylus touch, moved forwards that touch's coalesced
 * samples, and ended or cancelled sends the up. Each step goes through the virtual stylusTouch
 * methods, which TBCorvaPencil overrides to hold back signature strokes with a small state
 * counter. Device support is worked out once per process unless a test override, guarded by a
 * mutex, is set.
 */
#include "Pen/Apple/TBApplePencil.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include "CorvaKit/Utils/TBDevice.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Touch.h"

namespace {

std::string lowercased(std::string text) {
    // Casting to unsigned char first keeps tolower defined for bytes above 127, which would be
    // negative as a plain char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}

std::optional<bool>& supportedOverride() {
    static std::optional<bool> value;
    return value;
}

}  // namespace

// ---- Device support ----

bool TBApplePencil::supportedDeviceForPlatformInfo(const pf::Value& info) {
    // The platform's touches always offer a precise location, so only the model decides.
    if (!info.isDictionary()) {
        // A non-dictionary, null included, counts as supported, so the pencil stays usable when
        // the info can't be read.
        TBLogError(TB_FUNC, "Failed to read TBDevice -platformInfoDictionary ");
        return true;
    }
    // Example: family "iPad" with major 3 gives false and with major 6 gives true. "iPhone" gives
    // false, and any other family gives true without looking at the version.
    const std::string family = lowercased(info.get(TBDeviceFamilyKey).asString());
    if (family == "iphone" || family == "ipod") return false;
    if (family != "ipad") return true;
    const int64_t major = info.get(TBDeviceMajorVersionKey).asInteger();
    return !(major >= 1 && major <= 5);
}

bool TBApplePencil::supportedDevice() {
    {
        std::lock_guard<std::mutex> guard(overrideMutex());
        // The override is read again on every call, so tests can set it and clear it at will.
        if (supportedOverride()) return *supportedOverride();
    }
    // The device's own answer is worked out on the first call that has no override, then kept. The
    // language makes this one-time initialisation thread-safe.
    static const bool supported = supportedDeviceForPlatformInfo(TBDevice::sharedDevice()->platformInfoDictionary());
    return supported;
}

void TBApplePencil::overrideSupportedDevice(std::optional<bool> supported) {
    std::lock_guard<std::mutex> guard(overrideMutex());
    supportedOverride() = supported;
}

// ---- Life cycle ----

void TBApplePencil::init() {
    TBSDKPen::init();
    // Name and company both get the same fixed text here. TBCorvaPencil replaces them with
    // localized strings and sets its own type.
    setName("Apple Pencil");
    setCompany("Apple Pencil");
    setSupportUrl(TBPenMakerSupportURL("/support/apple"));
    setHasOnButton(false);
    setNumberOfButtons(0);
    setType_(TBPenTypeApplePencilRaw);
}

void TBApplePencil::setEnabled(bool enabled) {
    // On an unsupported device this returns before the base call, so the enabled flag and
    // connection state stay as they were.
    if (!supportedDevice()) {
        TBLogError(TB_FUNC, "Device doesnt support Apple Pencil");
        return;
    }
    TBSDKPen::setEnabled(enabled);
    setConnectionState(enabled ? TBPenConnectionStateConnected : TBPenConnectionStateNone);
    // Dropping the tracked touch abandons a stroke in progress without relaying an up. Later
    // phases of that touch no longer match and are ignored.
    _stylusDownTouch.reset();
}

void TBApplePencil::setIdle(bool idle) {
    TBSDKPen::setIdle(idle);
    _stylusDownTouch.reset();
}

void TBApplePencil::setPressureCurve(std::shared_ptr<TBPressureCurve> curve) {
    _pressureCurve = std::move(curve);
    didChangeValueForKey("pressureCurve");
}

pf::Value TBApplePencil::valueForKey(std::string_view key) const {
    if (key == "pressureCurve") return _pressureCurve ? _pressureCurve->plist() : pf::Value();
    return TBSDKPen::valueForKey(key);
}

bool TBApplePencil::setValueForKey(std::string_view key, const pf::Value& value) {
    if (key != "pressureCurve") return TBSDKPen::setValueForKey(key, value);
    if (value.isNull()) {
        setPressureCurve(nullptr);
        return true;
    }
    auto curve = std::make_shared<TBPressureCurve>();
    // A plist that fails to load returns false and keeps the current curve.
    if (!curve->loadPlist(value)) return false;
    setPressureCurve(std::move(curve));
    return true;
}

// ---- Touches to events ----

std::shared_ptr<pf::Touch> TBApplePencil::stylusTouchFromTouches(const pf::TouchSet& touches) {
    for (const auto& touch : touches) {
        // Null entries are skipped. With several stylus touches, the set's iteration order decides
        // which one is taken.
        if (touch && touch->type() == pf::Touch::Type::Stylus) return touch;
    }
    return nullptr;
}

TBPenEventPtr TBApplePencil::penEventFromStylusTouch(const std::shared_ptr<pf::Touch>& touch, uint64_t type) const {
    const auto view = this->view();
    auto event = std::make_shared<TBPenEvent>();
    event->setType(type);
    event->setLocation(touch->preciseLocationInView(view.get()));
    // Coalesced samples carry no altitude of their own: the stroke's touch gives it.
    const double altitude = _stylusDownTouch ? _stylusDownTouch->altitudeAngle() : touch->altitudeAngle();
    const TBPoint azimuth = touch->azimuthUnitVectorInView(view.get());
    // Tilt is the azimuth unit vector scaled by the cosine of the altitude, with y negated.
    // Upright (altitude π/2) gives (0, 0); flat (altitude 0) gives the full unit vector.
    event->setTilt({std::cos(altitude) * azimuth.x, -(std::cos(altitude) * azimuth.y)});
    const double maximum = touch->maximumPossibleForce();
    if (maximum > 0) {
        const double force = touch->force();
        // Dividing by the sine raises the pressure of a leaning pen. Force 2 of maximum 4 held
        // upright gives 0.5; at altitude π/6 (sine 0.5) it gives 1.0.
        double p = force / maximum / std::sin(altitude);
        // A flat pen (sine 0) pressing at all is at full pressure; not pressing (0 / 0) or leaning
        // the wrong way is none. Without this a NaN would reach the desktop.
        if (std::isnan(p) || p < 0) p = 0;
        if (_pressureCurve) p = _pressureCurve->normalizedPressure(p);
        // Finite values are clamped to 0..1. An infinite ratio from a flat, pressing pen becomes
        // 1, and a NaN coming out of the curve fails both tests and becomes 0.
        event->setPressure(std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : (p > 0 ? 1.0 : 0.0));
        event->setRawPressure(force);
    } else {
        // Without a force maximum, the sample is treated as full pressure and no raw pressure is
        // set.
        event->setPressure(1);
        TBLogError(TB_FUNC, "maximumPossibleForce is 0");
    }
    return event;
}

void TBApplePencil::stylusTouchDown(const std::shared_ptr<pf::Touch>& touch, const Touches& moved) {
    auto down = penEventFromStylusTouch(touch, TBTouchEventDownType);
    // Eraser drags are relayed one at a time, while a writing stroke relays its down together with
    // all its drags in one call.
    if (touch->isEraser()) {
        // The pen's other end: an eraser stroke.
        eraserDown_(down);
        for (const auto& m : moved) eraserDragged_(penEventFromStylusTouch(m, TBTouchEventDraggedType));
        return;
    }
    TBPenEvents dragged;
    for (const auto& m : moved) dragged.push_back(penEventFromStylusTouch(m, TBTouchEventDraggedType));
    penDown_(down, dragged);
}

void TBApplePencil::stylusTouchesMoved(const Touches& touches) {
    // The first touch alone decides whether the whole batch belongs to an eraser stroke.
    if (!touches.empty() && touches.front() && touches.front()->isEraser()) {
        for (const auto& t : touches) eraserDragged_(penEventFromStylusTouch(t, TBTouchEventDraggedType));
        return;
    }
    TBPenEvents events;
    for (const auto& t : touches) events.push_back(penEventFromStylusTouch(t, TBTouchEventDraggedType));
    penDragged_(events);
}

void TBApplePencil::stylusTouchUp(const std::shared_ptr<pf::Touch>& touch) {
    auto up = penEventFromStylusTouch(touch, TBTouchEventUpType);
    up->setPressure(0);
    if (touch->isEraser()) {
        eraserUp_(up);
        return;
    }
    penUp_(up);
}

// ---- Raw phases ----

void TBApplePencil::touchRunTimeTouchesBeganWithEvent(TBTouchRunTime*, const pf::TouchSet& touches,
                                                      const pf::Event*) {
    // A second stylus touch while one is down is ignored, and its later phases fail the match on
    // _stylusDownTouch too.
    if (_stylusDownTouch) {
        TBLogError(TB_FUNC, "pen is down already");
        return;
    }
    auto stylus = stylusTouchFromTouches(touches);
    if (!stylus) return;
    // The touch is stored before the down is relayed, so penEventFromStylusTouch already takes the
    // altitude from it.
    _stylusDownTouch = stylus;
    stylusTouchDown(stylus, {});
}

void TBApplePencil::touchRunTimeTouchesMovedWithEvent(TBTouchRunTime*, const pf::TouchSet& touches,
                                                      const pf::Event* event) {
    if (!_stylusDownTouch || !touches.count(_stylusDownTouch)) return;
    // With an event, every coalesced sample of the tracked touch becomes a drag. Without one (the
    // master pen's guard), the touch itself is the only sample.
    stylusTouchesMoved(event ? event->coalescedTouchesForTouch(_stylusDownTouch) : Touches(&_stylusDownTouch, 1));
}

void TBApplePencil::touchRunTimeTouchesEndedWithEvent(TBTouchRunTime*, const pf::TouchSet& touches, const pf::Event*) {
    endTouches_(touches);
}

void TBApplePencil::touchRunTimeTouchesCancelledWithEvent(TBTouchRunTime*, const pf::TouchSet& touches,
                                                          const pf::Event*) {
    endTouches_(touches);
}

void TBApplePencil::endTouches_(const pf::TouchSet& touches) {
    if (!_stylusDownTouch || !touches.count(_stylusDownTouch)) return;
    // The copy keeps the touch alive and the argument valid even if handling the up resets
    // _stylusDownTouch. Resetting only afterwards lets the up still take its altitude from the
    // stroke's touch.
    auto touch = _stylusDownTouch;
    stylusTouchUp(touch);
    _stylusDownTouch.reset();
}

// ---- TBCorvaPencil ----

void TBCorvaPencil::init() {
    TBApplePencil::init();
    setName(TBLocalizedString("applePencil/name", "name of the pen chosen for the tablet's own pencil"));
    setCompany(TBLocalizedString("applePencil/company", "maker shown for the tablet's own pencil"));
    setType_(TBPenTypeApplePencil);
}

void TBCorvaPencil::setEnabled(bool enabled) {
    TBApplePencil::setEnabled(enabled);
    // Enabling, disabling and idling all forget a half-counted signature, in step with the base
    // dropping its tracked touch.
    _signatureState = SignatureNone;
}

void TBCorvaPencil::setIdle(bool idle) {
    TBApplePencil::setIdle(idle);
    _signatureState = SignatureNone;
}

void TBCorvaPencil::stylusTouchDown(const std::shared_ptr<pf::Touch>& touch, const Touches&) {
    // The test is exact equality. Any other force relays the down at once, and its drags argument
    // is always passed empty here.
    _signatureState = touch->force() == kSignatureForce ? SignatureSeen : SignatureNone;
    if (_signatureState == SignatureNone) {
        TBLogError(TB_FUNC, "Signature doesnt match is: %f", touch->force());
        TBApplePencil::stylusTouchDown(touch, {});
    }
    // With the signature the down is held back until the countdown has passed.
}

void TBCorvaPencil::stylusTouchesMoved(const Touches& touches) {
    if (_signatureState == SignatureNone || _signatureState == SignatureReplayed) {
        TBApplePencil::stylusTouchesMoved(touches);
        return;
    }
    // Countdown example: in state 1, signature samples are dropped. The first sample with another
    // force moves the state to 2 and is dropped, and the next three move it to 3, 4 and 5 and are
    // dropped too. From the fifth non-signature sample on, every remaining touch of the batch is
    // kept.
    std::vector<std::shared_ptr<pf::Touch>> kept;
    for (const auto& touch : touches) {
        switch (_signatureState) {
            case SignatureSeen:
                if (touch->force() != kSignatureForce) _signatureState = 2;
                break;
            case 2:
            case 3:
            case 4: ++_signatureState; break;
            case 5:
                if (kept.empty()) kept.reserve(touches.size());
                kept.push_back(touch);
                break;
            default: TBLogError(TB_FUNC, "We should never get here!"); break;
        }
    }
    if (!kept.empty()) beginWithPenDownWithTouches_(kept);
}

void TBCorvaPencil::beginWithPenDownWithTouches_(const Touches& touches) {
    if (touches.empty()) return;
    // The base is called explicitly, because this class's own stylusTouchDown would test the
    // signature again; after this, moves and the up pass through unchanged.
    TBApplePencil::stylusTouchDown(touches.front(), Touches(touches.begin() + 1, touches.end()));
    _signatureState = SignatureReplayed;
}

void TBCorvaPencil::stylusTouchUp(const std::shared_ptr<pf::Touch>& touch) {
    if (_signatureState == SignatureReplayed) {
        TBApplePencil::stylusTouchUp(touch);
        return;
    }
    if (_signatureState == SignatureNone) {
        TBLogError(TB_FUNC, "stroke with invalid signature");
        TBApplePencil::stylusTouchUp(touch);
        return;
    }
    // The stroke ended before the countdown: a tap without pressure where it lifted.
    auto down = penEventFromStylusTouch(touch, TBTouchEventDownType);
    down->setPressure(0);
    // States 1 to 5 have relayed nothing yet, so a down is made from the lifting touch before the
    // up, keeping the pair balanced.
    penDown_(down, {});
    auto up = penEventFromStylusTouch(touch, TBTouchEventUpType);
    up->setPressure(0);
    penUp_(up);
}
