// Clearing the whole model between tests (no test framework needed, for the fuzz targets too).
#ifndef TARSEL_TESTS_MODELOBJECTSFORTESTS_H
#define TARSEL_TESTS_MODELOBJECTSFORTESTS_H

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/powder/PowderPattern.h"

namespace tarsel_test
{

/// Deletes every top-level object of the global registries (newest first).
inline void DeleteAllModelObjects()
{
   using namespace Delmora;
   while (gOptimizationObjRegistry.GetCount() > 0)
      delete &gOptimizationObjRegistry.GetObj(gOptimizationObjRegistry.GetCount() - 1);
   while (gPowderPatternRegistry.GetCount() > 0)
      delete &gPowderPatternRegistry.GetObj(gPowderPatternRegistry.GetCount() - 1);
   while (gPowderPatternComponentRegistry.GetCount() > 0)
      delete &gPowderPatternComponentRegistry.GetObj(gPowderPatternComponentRegistry.GetCount() - 1);
   while (gDiffractionDataSingleCrystalRegistry.GetCount() > 0)
      delete &gDiffractionDataSingleCrystalRegistry.GetObj(gDiffractionDataSingleCrystalRegistry.GetCount() - 1);
   while (gCrystalRegistry.GetCount() > 0) delete &gCrystalRegistry.GetObj(gCrystalRegistry.GetCount() - 1);
}

} // namespace tarsel_test

#endif
