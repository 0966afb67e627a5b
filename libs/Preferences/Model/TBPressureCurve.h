// TBPressureCurve: the mapping from the pencil's force to the pressure sent to the desktop.
//
// A quadratic Bézier from (0, minimum) through the control point to (1, maximum), times a gain,
// clamped to the minimum and the maximum. It is the mirrored preference "pressureCurve", which the
// desktop may change; both pencil pens of the master pen hold one through a binding and call
// normalizedPressure() for every sample.
//
// Property-list form: {"v": 1, "gain", "controlPointX", "controlPointY", "minimumValue",
// "maximumValue": numbers}. Values come back from it in single precision.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/Foundation/Value.h"
#include "Preferences/Model/TBPlistable.h"

class TBPressureCurve : public TBPlistable {
public:
    static constexpr uint64_t kPlistVersion = 1;
    // Two curves are equal when every value differs by less than this.
    static constexpr double kEqualityTolerance = 0.0001;

    // Gain 1, control point (0, 0), minimum 0, maximum 1: passes 0 to 1 through unchanged.
    TBPressureCurve() = default;
    TBPressureCurve(double gain, double controlPointX, double controlPointY, double minimumValue,
                    double maximumValue)
        : _gain(gain),
          _controlPointX(controlPointX),
          _controlPointY(controlPointY),
          _minimumValue(minimumValue),
          _maximumValue(maximumValue) {}

    static std::shared_ptr<TBPressureCurve> passThroughPressureCurve();
    // Gain 1.239, control point (0.032, 0.435), minimum 0.04, maximum 1.
    static std::shared_ptr<TBPressureCurve> defaultPressureCurve();
    static std::shared_ptr<TBPressureCurve> pressureCurveWithGain(double gain, double controlPointX,
                                                                  double controlPointY, double minimumValue,
                                                                  double maximumValue);
    static pf::Value plistWithGain(double gain, double controlPointX, double controlPointY, double minimumValue,
                                   double maximumValue);

    double gain() const { return _gain; }
    void setGain(double v) { _gain = v; }
    double controlPointX() const { return _controlPointX; }
    void setControlPointX(double v) { _controlPointX = v; }
    double controlPointY() const { return _controlPointY; }
    void setControlPointY(double v) { _controlPointY = v; }
    double minimumValue() const { return _minimumValue; }
    void setMinimumValue(double v) { _minimumValue = v; }
    double maximumValue() const { return _maximumValue; }
    void setMaximumValue(double v) { _maximumValue = v; }

    // The pressure for a force normalised to 0..1. The control point's x is taken within 0..1; the
    // force only from 0 up: a force above 1 follows the curve beyond its end, never downwards,
    // until the maximum. The answer is a finite number between the minimum and the maximum for
    // every input (NaN and infinities included) and every curve of finite values (0 for a curve
    // whose bounds are not finite).
    double normalizedPressure(double input) const;
    // value < max ? value : max, then < min ? min : that; a NaN value gives max.
    static double boundValue(double value, double minValue, double maxValue);

    pf::Value plist() const override;
    // Refuses, logging the first fault and leaving the curve as it was: "plist is nil", "plist is not
    // a NSDictionary", "Unknown plistVersion: %ud", "<name> is nil", "<name> is not a finite number".
    // A form without "v" loads as version 0 after logging "version is nil".
    bool loadPlist(const pf::Value& plist) override;

    // Within kEqualityTolerance on each value.
    bool isEqual(const TBPressureCurve& other) const;
    bool operator==(const TBPressureCurve& other) const { return isEqual(other); }
    size_t hash() const;
    // "<gain:1.24 x:0.03 y:0.43 min:0.04 max:1.00>"
    std::string description() const;

private:
    double _gain = 1;
    double _controlPointX = 0;
    double _controlPointY = 0;
    double _minimumValue = 0;
    double _maximumValue = 1;
};
