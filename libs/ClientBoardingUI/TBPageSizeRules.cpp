/*
 * Runs every rule only when the size differs from the last applied.
 */
#include "ClientBoardingUI/TBPageSizeRules.h"

void TBPageSizeRules::apply(pf::Size size) {
    if (_applied && size == *_applied) return;
    _applied = size;
    for (const auto& rule : _rules) rule(size);
}
