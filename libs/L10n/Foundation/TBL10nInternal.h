// Shared between the lookup and the developer half of this library only.
#pragma once

#include <memory>

#include "L10n/Foundation/TBStringsBundle.h"

// Makes an installed bundle the l10n bundle.
void TBL10nSetInstalledBundle_(std::shared_ptr<const TBStringsBundle> bundle);
