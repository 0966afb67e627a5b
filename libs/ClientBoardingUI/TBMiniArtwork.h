// The phone onboarding's drawn pictures: the dog head (the product's mark on its red tile), the
// arrow from the dog head to the desktop, the film button's play sign and the shared picture.
// Drawn once, at 3x, and kept under their names so a bundle image of the same name takes their
// place.
#pragma once

#include <memory>

#include "Platform/UI/Image.h"

std::shared_ptr<const pf::Image> TBMiniDogHeadImage();
std::shared_ptr<const pf::Image> TBMiniArrowImage();
std::shared_ptr<const pf::Image> TBMiniPlayImage();
// What the share sheet shares when the bundle has no "social-sharing-image".
std::shared_ptr<const pf::Image> TBMiniSocialSharingImage();
