// Random moves of Z-matrix scatterers, with the torsion move of large Z-matrices, and the
// drawing output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/molecule/ZScatterer.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "support/TestSupport.h"
#include "support/ZMatrixTestSupport.h"

using namespace Delmora;

namespace
{
bool FiniteCoordinates(const ZScatterer& s)
{
   for (int i = 0; i < s.GetAtomCount(); ++i)
      if (!std::isfinite(s.GetXCoord()(i)) || !std::isfinite(s.GetYCoord()(i)) ||
          !std::isfinite(s.GetZCoord()(i)))
         return false;
   return true;
}
} // namespace

TEST(ZScattererMoves, TenThousandTrialsOfALargeZMatrixStayFinite)
{
   std::srand(11);
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s =
      c.Import(tarsel_test::ReadFile(std::string(TARSEL_SHARED_DATA) + "/zmatrix/famotidine.fhz"));
   ASSERT_EQ(s.GetAtomCount(), 35);
   // Free the dihedral angles, as a user refining the torsions would.
   s.SetParLimitsAroundValue(gCategoryDihedralAngle, -3.2f, 3.2f);
   for (int32_t i = 0; i < s.GetParCount(); ++i)
      if (s.GetPar(i).GetType() == gCategoryDihedralAngle) s.GetPar(i).SetIsLimited(false);
   DiffractionDataSingleCrystal data(*c.crystal);
   RealVector h(3), k(3), l(3), iobs(3), sigma(3);
   for (int i = 0; i < 3; ++i)
   {
      h(i) = i + 1;
      k(i) = 1;
      l(i) = 2 - i;
      iobs(i) = sigma(i) = 1;
   }
   {
      tarsel_test::CoutCapture quiet;
      data.SetReflections(h, k, l, iobs, sigma);
   }
   std::vector<double> before;
   for (int i = 0; i < 35; ++i)
      before.push_back(
         tarsel_test::Distance(tarsel_test::Position(s, 0), tarsel_test::Position(s, i)));

   tarsel_test::CoutCapture quiet;
   s.EnterOptimization();
   s.BuildFreeParameterList();
   int changed = 0;
   for (int trial = 0; trial < 10000; ++trial)
   {
      const uint64_t tick = s.GetClockScatterer().GetTick();
      s.ResetRandomMoveFlag();
      s.RandomMove(0.3f, gCategoryRoot);
      if (s.GetClockScatterer().GetTick() != tick) ++changed;
      // A second move in the same trial does nothing.
      const uint64_t moved = s.GetClockScatterer().GetTick();
      s.RandomMove(0.3f, gCategoryRoot);
      ASSERT_EQ(s.GetClockScatterer().GetTick(), moved);
      ASSERT_TRUE(FiniteCoordinates(s)) << "trial " << trial;
      if (trial % 500 == 0)
      {
         data.ComputeStructureFactors();
         for (int i = 0; i < data.GetReflectionCount(); ++i)
            ASSERT_TRUE(std::isfinite(data.GetFhklCalcReal()(i))) << "trial " << trial;
      }
   }
   s.LeaveOptimization();
   EXPECT_GT(changed, 9000);
   // Limited bond lengths stay within their limits.
   for (int32_t i = 0; i < s.GetParCount(); ++i)
   {
      const RefinablePar& p = s.GetPar(i);
      if (p.GetType() == gCategoryBondLength && p.IsUsed())
      {
         EXPECT_GE(p.GetValue(), p.GetMin() - 1e-6f);
         EXPECT_LE(p.GetValue(), p.GetMax() + 1e-6f);
      }
   }
}

TEST(ZScattererMoves, CoincidentAtomsNeverRaiseAndTheMoveIsRefused)
{
   tarsel_test::ZMatrixCrystal c;
   // Atom 4 refers to atoms 2 and 3, which a zero-length... bond is refused, so put atom 3 on
   // atom 2 with a straight angle back onto it.
   ZScatterer& s = c.Import("4\nC 1\nC 1 1.5\nC 2 1.5 1 180\nC 3 1.5 1 90 2 10\n");
   // Atom 3 sits at 3.0 on the x axis; bring it onto atom 1 by folding the angle to 0.
   s.GetPar("Angle2-1-0")->SetIsLimited(false);
   s.GetPar("Angle2-1-0")->SetValue(0.f);
   {
      tarsel_test::CoutCapture quiet;
      EXPECT_NO_THROW(s.UpdateCoordinates());
   }
   EXPECT_NE(s.GetCoordinateError().find("have the same coordinates"), std::string::npos);
   EXPECT_TRUE(FiniteCoordinates(s));
   // Back to a sound angle: the error does not stick.
   s.GetPar("Angle2-1-0")->SetValue(2.f);
   s.UpdateCoordinates();
   EXPECT_EQ(s.GetCoordinateError(), "");

   // A move that would fold the angle onto 0 is refused: the values before come back.
   s.FixAllPar();
   RefinablePar& angle = *s.GetPar("Angle2-1-0");
   angle.SetIsFixed(false);
   angle.SetIsPeriodic(false);
   angle.SetLimitsAbsolute(0, 0);
   angle.SetGlobalOptimStep(100);
   s.BuildFreeParameterList();
   const float value = angle.GetValue();
   tarsel_test::CoutCapture quiet;
   s.ResetRandomMoveFlag();
   s.RandomMove(1.f, gCategoryRoot);
   EXPECT_EQ(angle.GetValue(), value);
   EXPECT_EQ(s.GetCoordinateError(), "");
}

TEST(ZScattererMoves, SmallZMatricesNeverUseTheTorsionMove)
{
   std::srand(3);
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.Import("9\nC 1\nC 1 1.5\nC 2 1.5 1 110\nC 3 1.5 2 110 1 60\n"
                            "C 4 1.5 3 110 2 60\nC 5 1.5 4 110 3 60\nC 6 1.5 5 110 4 60\n"
                            "C 7 1.5 6 110 5 60\nC 8 1.5 7 110 6 60\n");
   s.FixAllPar();
   s.BuildFreeParameterList();
   // Every parameter fixed: a torsion move would still turn Psi; the ordinary move changes nothing.
   for (int i = 0; i < 2000; ++i)
   {
      const uint64_t tick = s.GetClockScatterer().GetTick();
      s.ResetRandomMoveFlag();
      s.RandomMove(1.f, gCategoryRoot);
      ASSERT_EQ(s.GetClockScatterer().GetTick(), tick);
   }
}

TEST(ZScattererMoves, PovSceneIsOneCommentLine)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.Import("3\nC 1\nC 1 1.54\nO 2 1.43 1 109.5\n", false, "ring");
   std::ostringstream os;
   s.WritePovScene(os, PovSceneOptions());
   EXPECT_EQ(os.str(), "// Description of ZScatterer :ring\n");
   s.SetUseGlobalScatteringPower(true);
   std::ostringstream global;
   s.WritePovScene(global, PovSceneOptions());
   EXPECT_EQ(global.str(), "// Description of ZScatterer :ring\n");
}
