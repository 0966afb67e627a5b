/*
 * Keeps the top-level bodies as children of one root body and answers queries over them. Adding
 * and removing go through the root, and each one bumps the generation counter and stamps the event
 * time; merging is left to the root's gravity step. The queries walk the children oldest first,
 * and where they keep a maximum they replace it only on a strictly better value, so among ties the
 * oldest body wins.
 */
#include "Pen/Gravity/TBEnviroment.h"

#include <limits>

#include "CorvaKit/Utils/TBLog.h"
#include "Event/TBTouchEvent.h"

// The root gets the huge mass cap so that totalMass, which is the root's capped mass, is not
// clipped at a single body's default maximum.
TBEnviroment::TBEnviroment() : _world(TBBody::bodyWithMass(0, {0, 0}, "__WORLD__")) {
    _world->setMaxMass(kWorldMaxMass);
}

void TBEnviroment::addBody(const TBBody::Ptr& body) {
    _world->addChild(body);
    ++_generation;
    _generationTimestamp = TBTouchEvent::currentTimestamp();
}

void TBEnviroment::removeBody(const TBBody::Ptr& body) {
    // A null body stops here with the assertion. An unknown identifier is only reported, and the
    // removal and the generation bump still go ahead.
    if (!TBAssert(body != nullptr, "aBody is nil")) return;
    TBAssert(_world->bodyWithIdentifier(body->identifier()) != nullptr, "doesnt exist is nil");
    _world->removeBody(body);
    ++_generation;
    _generationTimestamp = TBTouchEvent::currentTimestamp();
}

TBBody::Ptr TBEnviroment::bodyWithIdentifier(std::string_view identifier) const {
    return _world->bodyWithIdentifier(identifier);
}

bool TBEnviroment::simulate() { return _world->simulateGravity(); }

std::string TBEnviroment::fingerprint() const { return _world->fingerprint(); }

TBBody::Ptr TBEnviroment::largestBody() const {
    TBBody::Ptr best;
    // Starting at 0 means a body of zero mass is never chosen, so with only massless bodies the
    // result is null.
    double bestMass = 0;
    for (const auto& body : bodies()) {
        const double mass = body->mass();
        if (mass > bestMass) {
            best = body;
            bestMass = mass;
        }
    }
    return best;
}

TBEnviroment::Bodies TBEnviroment::largestBodiesWithinSizeFactor(double factor) const {
    Bodies out;
    auto largest = largestBody();
    // Example: a largest mass of 400 and a factor of 0.5 give a limit of 200, so bodies of 200 and
    // up are kept, the largest included. With no largest body the limit is 0 and every body of
    // non-negative mass passes.
    const double limit = largest ? largest->mass() * factor : 0;
    for (const auto& body : bodies()) {
        if (body->mass() >= limit) out.push_back(body);
    }
    return out;
}

TBBody::Ptr TBEnviroment::bodyFarthestAwayFromBody(const TBBody::Ptr& body) const {
    return bodyFarthestAwayFromBody(body, bodies());
}

TBBody::Ptr TBEnviroment::leftmostSingleBody() const {
    TBBody::Ptr best;
    for (const auto& body : bodies()) {
        if (!body->children().empty()) continue;
        // On equal x the earlier, older body is kept, because only a strictly smaller x replaces
        // it.
        if (!best || body->location().x < best->location().x) best = body;
    }
    return best;
}

TBBody::Ptr TBEnviroment::rightmostSingleBody() const {
    TBBody::Ptr best;
    double bestX = -std::numeric_limits<double>::infinity();
    for (const auto& body : bodies()) {
        if (!body->children().empty()) continue;
        const double x = body->location().x;
        if (!best || x > bestX) {
            best = body;
            bestX = x;
        }
    }
    return best;
}

TBEnviroment::Bodies TBEnviroment::singleTouchBodiesBetweenMinMass(double minMass, double maxMass) const {
    Bodies out;
    for (const auto& body : bodies()) {
        if (!body->children().empty()) continue;
        const double mass = body->mass();
        if (minMass <= mass && mass <= maxMass) out.push_back(body);
    }
    return out;
}

// These work on any set the caller passes and give null for an empty set; on equal x the first
// body in the set is kept.
TBBody::Ptr TBEnviroment::leftmostBodyInSet(const Bodies& set) {
    TBBody::Ptr best;
    for (const auto& body : set) {
        if (!best || body->location().x < best->location().x) best = body;
    }
    return best;
}

TBBody::Ptr TBEnviroment::rightmostBodyInSet(const Bodies& set) {
    TBBody::Ptr best;
    for (const auto& body : set) {
        if (!best || body->location().x > best->location().x) best = body;
    }
    return best;
}

TBBody::Ptr TBEnviroment::bodyFarthestAwayFromBody(const TBBody::Ptr& body, const Bodies& sourceSet) {
    TBBody::Ptr best;
    // Starting at 0 means a body at the same point as the given one is never returned. The given
    // body itself is skipped by pointer identity.
    double bestDistance = 0;
    if (!body) return best;
    for (const auto& other : sourceSet) {
        if (other == body) continue;
        const double distance = body->distanceToBody(*other);
        if (distance > bestDistance) {
            best = other;
            bestDistance = distance;
        }
    }
    return best;
}
