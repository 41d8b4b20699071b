// The global scattering power in the structure factors of a powder phase.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/molecule/GlobalScatteringPower.h"
#include "Delmora/molecule/ZScatterer.h"
#include "support/PowderPatternDiffractionForTests.h"
#include "support/TestSupport.h"

using namespace Delmora;
using namespace tarsel_test;

// The phase asks the power for its factors like any power of the crystal; a one-atom group
// in global mode at the atom's place scatters as the atom.
TEST(GlobalScatteringPower, PowderPhaseScattersAsTheAtom)
{
   tarsel_test::QuietOutput quiet;
   std::unique_ptr<Crystal> c =
      MakeCrystal(6.1, 7.2, 8.3, "P 21 21 21", {{"S1", "S", 0.12, 0.23, 0.34, 1.2}});
   PhaseSetup s = MakeAnglePattern(*c, 1.54056, 10, 60, 0.02);
   s.phase->GetCalc();
   const int n = s.phase->GetReflectionCount();
   ASSERT_GT(n, 10);
   std::vector<double> atom;
   for (int i = 0; i < n; ++i)
      atom.push_back(std::hypot(s.phase->GetFhklCalcReal()(i), s.phase->GetFhklCalcImag()(i)));

   const ScatteringPower* sulfur = &c->GetScatteringPowerRegistry().GetObj(0);
   c->DeleteScatterer(&c->GetScatterer(0));
   ZScatterer* z = new ZScatterer("S", *c);
   z->AddAtom("S1", sulfur, 0, 0, 0, 0, 0, 0);
   c->InsertScatterer(z);
   z->SetX(0.12f);
   z->SetY(0.23f);
   z->SetZ(0.34f);
   z->SetUseGlobalScatteringPower(true);
   s.phase->GetCalc();
   ASSERT_EQ(s.phase->GetReflectionCount(), n);
   for (int i = 0; i < n; ++i)
      EXPECT_NEAR(std::hypot(s.phase->GetFhklCalcReal()(i), s.phase->GetFhklCalcImag()(i)),
                  atom[size_t(i)], 1e-3 * atom[size_t(i)] + 1e-4);
   // Leaving global mode takes the power out of the crystal again.
   z->SetUseGlobalScatteringPower(false);
   EXPECT_EQ(c->GetScatteringPowerRegistry().GetCount(), 1);
   s.phase->GetCalc();
   for (int i = 0; i < n; ++i)
      EXPECT_NEAR(std::hypot(s.phase->GetFhklCalcReal()(i), s.phase->GetFhklCalcImag()(i)),
                  atom[size_t(i)], 1e-3 * atom[size_t(i)] + 1e-4);
}
