// Speed-test cases, run briefly: the measures keep their fixed ratios.
#include <gtest/gtest.h>

#include <memory>

#include "app/SpeedTest.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/core/General.h"

namespace
{
struct Case
{
   const char* spaceGroup;
   long data;
   double mOverMn;   // symmetry count / operations = translations x (2 if centric)
   double mnOverSps; // 100 reflections x operations x 20 atoms x 1e-6
};
} // namespace

TEST(SpeedTest, CasesKeepTheirRatios)
{
   const Case cases[] = {
      {"P1", 0, 1, 0.002}, {"P-1", 1, 2, 0.002}, {"Pnma", 0, 2, 0.008}, {"Ia3d", 1, 4, 0.048}};
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.spaceGroup);
      const Tarsel::SpeedTestResult r =
         Tarsel::RunSpeedTestCase(c.spaceGroup, 1, 100, c.data, 0.2f);
      EXPECT_EQ(r.nbAtom, 20);
      EXPECT_EQ(r.nbAtomType, 4);
      EXPECT_EQ(r.nbReflections, 100);
      EXPECT_EQ(r.dataType, c.data);
      ASSERT_GT(r.bogoSPS, 0);
      EXPECT_NEAR(r.bogoMRAPS / r.bogoMRAPS_n, c.mOverMn, 1e-3 * c.mOverMn);
      EXPECT_NEAR(r.bogoMRAPS_n / r.bogoSPS, c.mnOverSps, 1e-3 * c.mnOverSps);
   }
}

// The crystal of every case runs without the dynamical occupancy correction; the lattice
// constraint (the first option) keeps its default.
TEST(SpeedTest, CrystalHasTheOccupancyCorrectionOff)
{
   for (const char* sg : {"P1", "Ia3d"})
   {
      SCOPED_TRACE(sg);
      const std::unique_ptr<Delmora::Crystal> cr = Tarsel::MakeSpeedTestCrystal(sg);
      const Delmora::Crystal fresh(9, 11, 15, 1.2f, 1.3f, 1.7f, sg);
      bool found = false;
      for (int32_t i = 0; i < cr->GetOptionCount(); ++i)
      {
         const Delmora::RefObjOpt& opt = cr->GetOption(i);
         if (opt.GetName() == "Use Dynamical Occupancy Correction")
         {
            found = true;
            EXPECT_EQ(opt.GetChoiceName(opt.GetChoice()), "No");
         }
         else
         {
            EXPECT_EQ(opt.GetChoice(), fresh.GetOption(i).GetChoice()) << opt.GetName();
         }
      }
      EXPECT_TRUE(found);
      EXPECT_EQ(cr->GetScattererRegistry().GetCount(), 20);
      for (int32_t i = 0; i < cr->GetComponentList().GetComponentCount(); ++i)
         EXPECT_EQ(cr->GetComponentList()(i).dynamicalOccupancyCorrection, 1);
   }
}
