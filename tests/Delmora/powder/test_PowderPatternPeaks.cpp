// Peak search from a powder pattern: the real PbSO4 laboratory pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Delmora/indexing/Indexing.h"
#include "Delmora/powder/PeakSearch.h"
#include "Delmora/powder/PowderPattern.h"

using namespace Delmora;

TEST(PowderPatternPeaks, RealPatternPeaksLieOnTheCellLines)
{
   PowderPattern p;
   p.GetRadiation().SetWavelength(1.5405f);
   p.ImportPowderPatternGSAS(std::string(TARSEL_SHARED_DATA) + "/powder/pbso4/PBSO4.XRA");
   const PeakList peaks = p.FindPeaks(1.5f);
   ASSERT_GE(peaks.mPeaks.size(), 10u);
   // The wrapper gives what the array function gives, and leaves the curvature behind.
   const PeakList direct = FindPeaks(
      p.GetPowderPatternX(), p.GetPowderPatternObs(),
      [&p](REAL x) { return p.XToSinThetaOverLambda(x); }, 1.5f);
   ASSERT_EQ(direct.mPeaks.size(), peaks.mPeaks.size());
   for (size_t i = 0; i < peaks.mPeaks.size(); ++i)
      EXPECT_FLOAT_EQ(direct.mPeaks[i].dobs, peaks.mPeaks[i].dobs);
   EXPECT_EQ(p.GetPowderPatternCalc().numElements(), p.GetPowderPatternObs().numElements());
   // The strongest peaks are reflections of the anglesite cell (Pnma, a=8.48 b=5.398 c=6.958)
   // for Cu K-alpha1 or K-alpha2.
   std::vector<PeakList::Peak> strongest(peaks.mPeaks.begin(), peaks.mPeaks.end());
   std::sort(strongest.begin(), strongest.end(),
             [](const PeakList::Peak& a, const PeakList::Peak& b) { return a.iobs > b.iobs; });
   for (size_t i = 0; i < 8; ++i)
   {
      double best = 1e9;
      for (int h = 0; h <= 8; ++h)
         for (int k = 0; k <= 6; ++k)
            for (int l = 0; l <= 6; ++l)
            {
               const double q = std::sqrt(h * h / (8.48 * 8.48) + k * k / (5.398 * 5.398) +
                                          l * l / (6.958 * 6.958));
               for (double ratio : {1.0, 1.5405 / 1.5443})
                  best = std::min(best, std::fabs(q * ratio - strongest[i].dobs));
            }
      EXPECT_LT(best, 2e-3) << "peak at 1/d=" << strongest[i].dobs;
   }
}
