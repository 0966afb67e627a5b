// The pens of this build, by pen type, each with its stylus kit in place.
#include "Pen/Adonit/TBAdonitPen.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Pen/FiftyThree/TBFiftyThreePen.h"
#include "Pen/Finger/TBFingerPen.h"
#include "Pen/JaJa/TBJaJaPen.h"
#include "Pen/Master/TBMasterPen.h"
#include "Pen/Pogo/TBPogoPen.h"
#include "Pen/Wacom/TBWacomPen.h"

// Builds a fresh table on each call; every entry is a lambda that creates a new pen only when
// invoked, so the table itself holds no pens.
TBMasterPen::PenMakers TBMasterPen::defaultPenMakers() {
    PenMakers makers;
    makers[TBPenTypeFinger] = [] { return TBPen::create<TBFingerPen>(); };
    // The Apple Pencil type is served by the Corva pencil, the pen the guard switches to, while
    // the raw type below gets the plain Apple Pencil pen.
    makers[TBPenTypeApplePencil] = [] { return TBPen::create<TBCorvaPencil>(); };
    makers[TBPenTypeApplePencilRaw] = [] { return TBPen::create<TBApplePencil>(); };
    makers[TBPenTypeAdonit] = [] { return TBPen::create<TBAdonitPen>(); };
    makers[TBPenTypeFiftyThree] = [] { return TBPen::create<TBFiftyThreePen>(); };
    makers[TBPenTypeJaJa] = [] { return TBPen::create<TBJaJaPen>(); };
    makers[TBPenTypePogo] = [] { return TBPen::create<TBPogoPen>(); };
    makers[TBPenTypeWacom] = [] { return TBPen::create<TBWacomPen>(); };
    return makers;
}
