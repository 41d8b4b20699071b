// Bayesian background: the robust cost, its sampling of the pattern, and the simplex fit
// of a synthetic pattern with peaks and noise against a plain least-squares background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"

using namespace Delmora;

namespace
{

const double FWHM = 0.1; // degrees, of the synthetic peaks
using tarsel_test::gMessages;
using tarsel_test::RecordMessage;

class Bayesian : public ::testing::Test
{
protected:
   void SetUp() override
   {
      mOldSink = gMessageSink;
      gMessageSink = RecordMessage;
      gMessages.clear();
   }
   void TearDown() override
   {
      delete mPattern;
      gMessageSink = mOldSink;
   }
   // n points from minDeg by stepDeg with the given observed intensities and a background
   // of `nbBg` evenly spaced points of intensity `start`, free.
   PowderPatternBackground& Make(const std::vector<REAL>& obs, const REAL minDeg,
                                 const REAL stepDeg, const int32_t nbBg, const REAL start)
   {
      const int32_t n = static_cast<int32_t>(obs.size());
      mPattern = new PowderPattern;
      mPattern->SetPowderPatternGrid(n, minDeg * DEG2RAD, stepDeg * DEG2RAD);
      RealVector o(n);
      for (int32_t k = 0; k < n; ++k) o(k) = obs[k];
      mPattern->SetPowderPatternObs(o);
      mBackground = new PowderPatternBackground;
      mPattern->AddComponent(*mBackground);
      RealVector x(nbBg), y(nbBg);
      const REAL first = mPattern->GetPowderPatternX()(0),
                 last = mPattern->GetPowderPatternX()(n - 1);
      for (int32_t i = 0; i < nbBg; ++i)
      {
         x(i) = first + (last - first) * REAL(i) / REAL(nbBg - 1);
         y(i) = start;
      }
      mBackground->SetInterpPoints(x, y);
      mBackground->FreeAllPar();
      return *mBackground;
   }

   PowderPattern* mPattern = nullptr;
   PowderPatternBackground* mBackground = nullptr;
   void (*mOldSink)(const std::string&) = nullptr;
};

TEST(BayesianCost, ReferenceValuesAndContinuity)
{
   // c0 - S(8) = 2.60443 + 1.49908 (the end ordinates of the table).
   EXPECT_FLOAT_EQ(BayesianBackgroundCost(0), 0);
   EXPECT_FLOAT_EQ(BayesianBackgroundCost(-2), 4);
   EXPECT_FLOAT_EQ(BayesianBackgroundCost(-0.5f), 0.25f);
   EXPECT_NEAR(BayesianBackgroundCost(8), 4.10351, 1e-5);
   EXPECT_NEAR(BayesianBackgroundCost(16) - BayesianBackgroundCost(8), std::log(2.0), 1e-5);
   // The knots of the table: cost(0.2 i) = 2.60443 - ordinate i.
   EXPECT_NEAR(BayesianBackgroundCost(1.0f), 2.60443 - 1.8657, 1e-5);
   EXPECT_NEAR(BayesianBackgroundCost(4.0f), 2.60443 + 0.785116, 1e-5);
   // The pieces meet at 0 and at 8; the cost grows with x on both sides.
   EXPECT_NEAR(BayesianBackgroundCost(1e-4f), 0, 1e-5);
   EXPECT_NEAR(BayesianBackgroundCost(8 - 1e-4f), BayesianBackgroundCost(8), 1e-4);
   EXPECT_NEAR(BayesianBackgroundCost(8 + 1e-3f), BayesianBackgroundCost(8), 2e-4);
   // Beyond the first knot interval (where the spline overshoots its first ordinate a little)
   // the cost grows with x.
   REAL previous = BayesianBackgroundCost(0.2f);
   for (REAL x = 0.25f; x < 20; x += 0.05f)
   {
      const REAL c = BayesianBackgroundCost(x);
      EXPECT_GE(c, previous - 1e-6f) << x;
      previous = c;
   }
}

TEST_F(Bayesian, CostSamplesEveryThirdPointOfAThousandAndSkipsZeroSigma)
{
   // Flat background 10. Sampled points (k multiple of 3): obs 4 (sigma 2, x = -6 / (2 sqrt 2),
   // cost 4.5) or, at multiples of 6, obs 0 (sigma 0: skipped). Other points would add a
   // large cost if they were sampled.
   std::vector<REAL> obs(1000);
   for (int32_t k = 0; k < 1000; ++k) obs[k] = k % 6 == 0 ? 0.f : k % 3 == 0 ? 4.f : 1e6f;
   Make(obs, 10, 0.01f, 2, 10);
   mBackground->GetInterpolationModelOption().SetChoice(0);
   PowderPatternBackgroundBayesianMinimiser minimiser(mBackground);
   EXPECT_EQ(minimiser.GetClassName(), "PowderPatternBackgroundBayesianMinimiser");
   EXPECT_EQ(minimiser.GetParCount(), 0);
   ASSERT_EQ(minimiser.GetSubObjectRegistry().GetCount(), 1);
   EXPECT_EQ(&minimiser.GetSubObjectRegistry().GetObj(0), mBackground);
   EXPECT_NEAR(minimiser.GetLogLikelihood(), 167 * 4.5, 1e-2);
   // A background change reaches the minimiser's clock.
   const uint64_t t = minimiser.GetMasterClock().GetTick();
   mBackground->GetPar(0).SetValue(11);
   EXPECT_GT(minimiser.GetMasterClock().GetTick(), t);
}

TEST_F(Bayesian, MinimiserLeavesTheBackgroundIntact)
{
   Make(std::vector<REAL>(100, 50.f), 10, 0.1f, 3, 40);
   {
      PowderPatternBackgroundBayesianMinimiser minimiser(mBackground);
   }
   // The background still works and is no longer linked to the destroyed minimiser.
   EXPECT_EQ(mBackground->GetMasterClock().GetParents().size(), 1u); // the pattern's
   mBackground->GetPar(1).SetValue(45);
   EXPECT_EQ(mBackground->GetCalc().numElements(), 100);
}

TEST_F(Bayesian, FitMessagesAndStepsRestored)
{
   Make(std::vector<REAL>(200, 100.f), 10, 0.1f, 4, 120);
   gMessages.clear();
   mBackground->OptimizeBayesian();
   ASSERT_EQ(gMessages.size(), 2u);
   EXPECT_EQ(gMessages[0].rfind("Optimizing Background, Cycle 0, Chi^2(Background)=", 0), 0u)
      << gMessages[0];
   EXPECT_EQ(gMessages[1].rfind("Done Optimizing Bayesian Background, Chi^2(Background)=", 0), 0u)
      << gMessages[1];
   for (int32_t i = 0; i < mBackground->GetParCount(); ++i)
   {
      EXPECT_EQ(mBackground->GetPar(i).GetGlobalOptimStep(), 10);
      // Noise-free flat data: the fitted points come down to the data.
      EXPECT_NEAR(mBackground->GetInterpIntensity()(i), 100, 3) << i;
   }
}

TEST_F(Bayesian, FixedPointsAreNotMoved)
{
   Make(std::vector<REAL>(200, 100.f), 10, 0.1f, 4, 120);
   mBackground->FixAllPar();
   mBackground->OptimizeBayesian();
   for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(mBackground->GetInterpIntensity()(i), 120);
}

TEST_F(Bayesian, ZeroStartingPointsStillMove)
{
   // A zero largest intensity would give the simplex a zero step.
   Make(std::vector<REAL>(200, 100.f), 10, 0.1f, 4, 0);
   mBackground->OptimizeBayesian();
   for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(mBackground->GetInterpIntensity()(i), 100, 3) << i;
}

// Synthetic pattern: 3000 points from 10 degrees by 0.03 degrees, true background
// 500 + 200 exp(-2theta / 30 degrees), 40 Gaussian peaks (FWHM 0.1 degree, heights 300 to
// 3000), Poisson-like noise (normal with variance = mean). Over 12 seeds the Bayesian
// spline stayed within 0.9 sigma of the truth away from the peaks, the least-squares one
// went 7 to 13 sigma above it.
struct Synthetic
{
   std::vector<REAL> twoTheta, truth, obs;
   std::vector<double> centre;
};

Synthetic MakeSynthetic()
{
   Synthetic s;
   std::mt19937 gen(12345);
   const auto uniform = [&gen]() { return (double(gen()) + 0.5) / 4294967296.0; };
   const double gs = FWHM / 2.354820045;
   std::vector<double> height;
   for (int i = 0; i < 40; ++i)
   {
      s.centre.push_back(11 + 88 * uniform());
      height.push_back(300 + 2700 * uniform());
   }
   for (int32_t k = 0; k < 3000; ++k)
   {
      const double tt = 10 + 0.03 * k;
      const double bg = 500 + 200 * std::exp(-tt / 30);
      double mean = bg;
      for (int i = 0; i < 40; ++i)
      {
         const double d = (tt - s.centre[i]) / gs;
         mean += height[i] * std::exp(-0.5 * d * d);
      }
      const double g = std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform());
      s.twoTheta.push_back(REAL(tt));
      s.truth.push_back(REAL(bg));
      s.obs.push_back(REAL(std::round(mean + std::sqrt(mean) * g)));
   }
   return s;
}

bool AwayFromPeaks(const Synthetic& s, const int32_t k)
{
   for (double c : s.centre)
      if (std::fabs(s.twoTheta[k] - c) < 3 * FWHM) return false;
   return true;
}

// Largest and mean |curve - truth| / sigma over the points away from peaks.
void Deviation(const Synthetic& s, const RealVector& curve, double& worst, double& mean)
{
   worst = 0;
   mean = 0;
   int count = 0;
   for (int32_t k = 0; k < 3000; ++k)
   {
      if (!AwayFromPeaks(s, k)) continue;
      const double d = (curve(k) - s.truth[k]) / std::sqrt(double(s.truth[k]));
      worst = std::max(worst, std::fabs(d));
      mean += d;
      ++count;
   }
   mean /= count;
}

TEST_F(Bayesian, SyntheticPatternWithinThreeSigmaAwayFromPeaks)
{
   const Synthetic s = MakeSynthetic();
   PowderPatternBackground& bg = Make(s.obs, 10, 0.03f, 20, 600);
   const int32_t nb = bg.GetNbInterpPoint();

   // Plain least squares of the same 20-point spline: the curve is linear in the
   // point intensities, its columns are the curves of unit intensities.
   std::vector<std::vector<double>> basis(nb);
   for (int32_t j = 0; j < nb; ++j)
   {
      for (int32_t i = 0; i < nb; ++i) bg.GetPar(i).SetValue(i == j ? 1.f : 0.f);
      const RealVector& c = bg.GetCalc();
      basis[j].assign(c.begin(), c.end());
   }
   std::vector<std::vector<double>> a(nb, std::vector<double>(nb + 1, 0));
   for (int32_t k = 0; k < 3000; ++k)
   {
      for (int32_t i = 0; i < nb; ++i)
      {
         for (int32_t j = 0; j < nb; ++j) a[i][j] += basis[i][k] * basis[j][k];
         a[i][nb] += basis[i][k] * s.obs[k];
      }
   }
   for (int32_t i = 0; i < nb; ++i)
   { // Gauss-Jordan with partial pivoting
      int32_t p = i;
      for (int32_t r = i + 1; r < nb; ++r)
         if (std::fabs(a[r][i]) > std::fabs(a[p][i])) p = r;
      std::swap(a[i], a[p]);
      for (int32_t r = 0; r < nb; ++r)
      {
         if (r == i) continue;
         const double f = a[r][i] / a[i][i];
         for (int32_t c = i; c <= nb; ++c) a[r][c] -= f * a[i][c];
      }
   }
   for (int32_t i = 0; i < nb; ++i) bg.GetPar(i).SetValue(REAL(a[i][nb] / a[i][i]));
   double lsqWorst, lsqMean;
   Deviation(s, bg.GetCalc(), lsqWorst, lsqMean);

   // The Bayesian fit from a flat 600, with each model.
   for (int32_t model = 0; model < 2; ++model)
   {
      bg.GetInterpolationModelOption().SetChoice(model);
      for (int32_t i = 0; i < nb; ++i) bg.GetPar(i).SetValue(600);
      bg.OptimizeBayesian();
      double worst, mean;
      Deviation(s, bg.GetCalc(), worst, mean);
      std::printf("model %d: Bayesian background worst %.2f sigma, mean %.2f sigma\n", model, worst,
                  mean);
      EXPECT_LT(worst, 3) << "model " << model;
      EXPECT_LT(std::fabs(mean), 1) << "model " << model;
   }
   // The least-squares background is pulled up by the peaks.
   std::printf("Least-squares background: worst %.2f sigma, mean %.2f sigma\n", lsqWorst, lsqMean);
   EXPECT_GT(lsqWorst, 3);
   EXPECT_GT(lsqMean, 1.5);
}

} // namespace
