// An optimisation object saved with a refined crystal whose name another crystal shares
// comes back refining the same crystal.
#include <gtest/gtest.h>

#include <sstream>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/io/XMLFile.h"

using namespace Delmora;

namespace
{
// Index 0 is deleted until the registry is empty, which relies on each destructor removing its
// object from the registry. Optimisers go first because they refer to the crystals.
void DeleteAllTopObjects()
{
   while (gOptimizationObjRegistry.GetCount() > 0) delete &gOptimizationObjRegistry.GetObj(0);
   while (gCrystalRegistry.GetCount() > 0) delete &gCrystalRegistry.GetObj(0);
}
} // namespace

TEST(XMLOptimBinding, RefinedObjectOfASharedNameComesBackTheSame)
{
   // Runs once for each twin. Only the cell length, 5 or 7, tells them apart, so a lookup by name
   // alone would bind the wrong crystal in one of the two passes.
   for (int refined = 0; refined < 2; ++refined)
   {
      SCOPED_TRACE(refined);
      Crystal* first = new Crystal(5.f, 5.f, 5.f, "P 1");
      first->SetName("twin");
      Crystal* second = new Crystal(7.f, 7.f, 7.f, "P 1");
      second->SetName("twin");
      MonteCarloObj* mc = new MonteCarloObj("mc");
      mc->AddRefinedObject(refined == 0 ? *first : *second);
      std::ostringstream saved;
      XMLSaveAllObjects(saved);
      DeleteAllTopObjects();

      std::istringstream in(saved.str());
      XMLLoadAllObjects(in);
      ASSERT_EQ(gCrystalRegistry.GetCount(), 2);
      ASSERT_EQ(gOptimizationObjRegistry.GetCount(), 1);
      const ObjRegistry<RefinableObj>& objs =
         gOptimizationObjRegistry.GetObj(0).GetRefinedObjList();
      ASSERT_EQ(objs.GetCount(), 1);
      const Crystal* bound = dynamic_cast<const Crystal*>(&objs.GetObj(0));
      ASSERT_NE(bound, nullptr);
      EXPECT_FLOAT_EQ(bound->GetLatticeParameter(0), refined == 0 ? 5.f : 7.f);
      // Crystals come back in the order they were saved, so the loop index is also the registry
      // index of the expected one.
      EXPECT_EQ(bound, &gCrystalRegistry.GetObj(refined));
      DeleteAllTopObjects();
   }
}
