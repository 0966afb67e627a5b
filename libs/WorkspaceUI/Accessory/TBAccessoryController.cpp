#include "WorkspaceUI/Accessory/TBAccessoryController.h"
