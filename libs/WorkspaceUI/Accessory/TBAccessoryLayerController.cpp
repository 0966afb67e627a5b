#include "WorkspaceUI/Accessory/TBAccessoryLayerController.h"
