// Structure solution end to end: PbSO4 from random atom positions against its real
// laboratory X-ray pattern, by the Monte Carlo optimiser (parallel tempering), checked
// against the published sites up to the origin choices of Pnma.
// 200000 trials (about 2 s); TARSEL_MC_TRIALS and TARSEL_MC_SEED change the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Delmora/optim/GlobalOptimObj.h"
#include "Delmora/optim/LSQNumObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "support/PowderPatternDiffractionForTests.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

const double kD2R = 0.017453292519943295;

/// Frees the coordinates that the site symmetry leaves free (y stays 1/4 on the mirror)
/// and puts them at random.
void RandomizeAtoms(Crystal& cr)
{
   for (int i = 0; i < cr.GetNbScatterer(); ++i)
   {
      Scatterer& s = cr.GetScatterer(i);
      const bool onMirror = std::fabs(s.GetY() - 0.25) < 1e-4;
      for (const char* c : {"x", "y", "z"})
      {
         RefinablePar& p = *s.GetPar(c);
         if (std::string(c) == "y" && onMirror)
         {
            p.SetIsFixed(true);
            continue;
         }
         p.SetIsFixed(false);
         p.SetValue(RandomUnit());
      }
   }
}

/// Largest distance (Angstrom) from a found atom to the nearest symmetry copy of a
/// published site of the same element, for the best of the eight origin shifts of Pnma.
/// Also requires every published site to be the nearest site of a found atom.
double WorstDeviation(const Crystal& found, const std::vector<AtomSite>& published)
{
   const double abc[3] = {8.48, 5.398, 6.958};
   double best = 1e9;
   for (int shift = 0; shift < 8; ++shift)
   {
      const double t[3] = {0.5 * (shift & 1), 0.5 * ((shift >> 1) & 1), 0.5 * ((shift >> 2) & 1)};
      double worst = 0;
      std::vector<int> covered(published.size(), 0);
      for (int i = 0; i < found.GetNbScatterer(); ++i)
      {
         const Scatterer& s = found.GetScatterer(i);
         const std::string element = static_cast<const Atom&>(s).GetScatteringPower().GetSymbol();
         double dmin = 1e9;
         int site = -1;
         for (size_t j = 0; j < published.size(); ++j)
         {
            if (element != published[j].element) continue;
            const RealMatrix eq = found.GetSpaceGroup().GetEquivalentPositions(
               REAL(published[j].x), REAL(published[j].y), REAL(published[j].z));
            for (int r = 0; r < eq.rows(); ++r)
            {
               double d2 = 0;
               const double f[3] = {s.GetX() + t[0], s.GetY() + t[1], s.GetZ() + t[2]};
               for (int c = 0; c < 3; ++c)
               {
                  double d = f[c] - eq(r, c);
                  d -= std::floor(d + 0.5);
                  d2 += d * d * abc[c] * abc[c];
               }
               if (d2 < dmin)
               {
                  dmin = d2;
                  site = int(j);
               }
            }
         }
         if (site >= 0) covered[site] = 1;
         worst = std::max(worst, std::sqrt(dmin));
      }
      for (int c : covered)
         if (!c) worst = 1e9;
      best = std::min(best, worst);
   }
   return best;
}

struct Chain
{
   std::unique_ptr<Crystal> crystal;
   std::unique_ptr<PowderPattern> pattern;
   PowderPatternDiffraction* phase = nullptr;
};

bool MakeChain(Chain& c)
{
   c.crystal = MakePbSO4();
   c.pattern = ReadPbSO4Pattern();
   if (c.pattern == nullptr) return false;
   c.phase = FitPbSO4(*c.pattern, *c.crystal);
   c.pattern->GetIntegratedProfilesOption().SetChoice(0);
   // Up to 2theta = 65 degrees: enough for the structure, and fast.
   c.pattern->SetMaxSinThetaOverLambda(REAL(0.35));
   return true;
}

TEST(PbSO4MonteCarlo, SolvesTheStructureFromRandomPositions)
{
   Chain c;
   ASSERT_TRUE(MakeChain(c));
   const char* env = std::getenv("TARSEL_MC_TRIALS");
   const long trials = env ? std::atol(env) : 200000;
   const unsigned seed =
      std::getenv("TARSEL_MC_SEED") ? unsigned(std::atoi(std::getenv("TARSEL_MC_SEED"))) : 7u;
   std::srand(seed);
   RandomizeAtoms(*c.crystal);
   MonteCarloObj mc("PbSO4");
   std::srand(seed);
   mc.AddRefinedObject(*c.crystal);
   mc.AddRefinedObject(*c.pattern);
   mc.GetSaveBestConfigOption().SetChoice(0);
   Stopwatch chrono;
   long nbTrials = trials;
   mc.Optimize(nbTrials, true, 0, 120);
   const double seconds = chrono.GetElapsed();
   EXPECT_FALSE(c.phase->IsBeingOptimized());
   EXPECT_FALSE(c.phase->IsUsingApproximations());
   c.pattern->GetIntegratedProfilesOption().SetChoice(1);
   c.pattern->ChiSquare();
   const double worst = WorstDeviation(*c.crystal, PbSO4Sites());
   std::printf("PbSO4 from random positions: %ld trials in %.1f s, best cost %g, Rw %.4f, worst "
               "deviation %.3f A\n",
               trials - nbTrials, seconds, double(mc.GetBestCost()), double(c.pattern->WeightedR()),
               worst);
   for (int i = 0; i < c.crystal->GetNbScatterer(); ++i)
   {
      const Scatterer& s = c.crystal->GetScatterer(i);
      std::printf("  %-3s %8.4f %8.4f %8.4f\n", s.GetName().c_str(), s.GetX(), s.GetY(), s.GetZ());
   }
   EXPECT_LT(worst, 0.3);
   EXPECT_LT(c.pattern->WeightedR(), 0.15);
}

} // namespace
