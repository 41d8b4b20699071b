// The process-wide registries and the registration of an object tree.
#include "Delmora/core/ObjRegistry.h"

#include <set>

#include "Delmora/core/RefinableObj.h"

namespace Delmora
{

// Global registries, in their order of construction (torn down in reverse).
// gRefinableObjRegistry and gTopRefinableObjRegistry are defined with RefinableObj.
ObjRegistry<Crystal> gCrystalRegistry("List of all Crystals");
ObjRegistry<DiffractionDataSingleCrystal>
   gDiffractionDataSingleCrystalRegistry("Global DiffractionDataSingleCrystal Registry");
ObjRegistry<OptimizationObj> gOptimizationObjRegistry("List of all Optimization objects");
ObjRegistry<PowderPatternComponent>
   gPowderPatternComponentRegistry("List of all PowderPattern Components");
ObjRegistry<PowderPattern> gPowderPatternRegistry("List of all PowderPattern objects");
ObjRegistry<ReflectionProfile> gReflectionProfileRegistry("List of all ReflectionProfile types");
ObjRegistry<Scatterer> gScattererRegistry("Global Scatterer Registry");
ObjRegistry<ScatteringPower> gScatteringPowerRegistry("Global ScatteringPower Registry");
ObjRegistry<ScatteringPowerAtom>
   gScatteringPowerAtomRegistry("Global ScatteringPowerAtom Registry");

namespace
{
void RegisterObjectTree(RefinableObj& obj, ObjRegistry<RefinableObj>& registry,
                        std::set<RefinableObj*>& walked)
{
   registry.Register(obj);
   if (!walked.insert(&obj).second) return; // already walked: a sub-object loop ends here
   ObjRegistry<RefinableObj>& sub = obj.GetSubObjectRegistry();
   for (int32_t i = 0; i < sub.GetCount(); ++i) RegisterObjectTree(sub.GetObj(i), registry, walked);
}
} // namespace

void RegisterObjectTree(RefinableObj& obj, ObjRegistry<RefinableObj>& registry)
{
   std::set<RefinableObj*> walked;
   RegisterObjectTree(obj, registry, walked);
}

} // namespace Delmora
