// The environment of the gravity model: one root body, the world, whose children are the top-level
// bodies. The touch run time adds a body per touch, removes it when the touch ends and lets the
// world merge its children after every touch event; the pen touch drivers read the result.
//
// Sets of bodies come back as vectors ordered by generation, oldest first; where a query keeps the
// first of equals ("strictly heavier replaces") the oldest wins.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Pen/Gravity/TBBody.h"

class TBEnviroment {
public:
    using Bodies = std::vector<TBBody::Ptr>;

    // 2 to the power 64: the world carries any mass until the pen sets its own maximum.
    static constexpr double kWorldMaxMass = 18446744073709551616.0;

    TBEnviroment();
    TBEnviroment(const TBEnviroment&) = delete;
    TBEnviroment& operator=(const TBEnviroment&) = delete;

    const TBBody::Ptr& world() const { return _world; }
    // Changes with every addition and removal (not with merges).
    uint64_t generation() const { return _generation; }
    // Event time of the last addition or removal.
    double generationTimestamp() const { return _generationTimestamp; }

    double maxMass() const { return _world->maxMass(); }
    void setMaxMass(double maxMass) { _world->setMaxMass(maxMass); }
    double mergeForce() const { return _world->mergeForce(); }
    void setMergeForce(double mergeForce) { _world->setMergeForce(mergeForce); }
    double totalMass() const { return _world->mass(); }
    // The top-level bodies, oldest first.
    const TBBody::Children& bodies() const { return _world->children(); }

    void addBody(const TBBody::Ptr& body);
    // "aBody is nil" / "doesnt exist is nil" when there is nothing to remove.
    void removeBody(const TBBody::Ptr& body);
    TBBody::Ptr bodyWithIdentifier(std::string_view identifier) const;
    // Merges until stable; returns false.
    bool simulate();
    // Merge steps of every simulation so far.
    uint64_t mergeSteps() const { return _world->mergeSteps(); }
    std::string fingerprint() const;

    // The heaviest top-level body; nullptr when there is none heavier than 0.
    TBBody::Ptr largestBody() const;
    Bodies largestBodiesWithinSizeFactor(double factor) const;
    // The top-level body farthest from the given one (nullptr when none is farther than 0).
    TBBody::Ptr bodyFarthestAwayFromBody(const TBBody::Ptr& body) const;
    // Among the top-level bodies without children: the smallest x, resp. the greatest x.
    TBBody::Ptr leftmostSingleBody() const;
    TBBody::Ptr rightmostSingleBody() const;
    // Top-level bodies without children whose mass m has minMass <= m <= maxMass, oldest first.
    Bodies singleTouchBodiesBetweenMinMass(double minMass, double maxMass) const;

    static TBBody::Ptr leftmostBodyInSet(const Bodies& bodies);
    static TBBody::Ptr rightmostBodyInSet(const Bodies& bodies);
    static TBBody::Ptr bodyFarthestAwayFromBody(const TBBody::Ptr& body, const Bodies& sourceSet);

private:
    TBBody::Ptr _world;
    uint64_t _generation = 0;
    double _generationTimestamp = 0;
};
