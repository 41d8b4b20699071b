// Powder pattern: integration intervals, chi-square and normalisation, R factors,
// cumulative chi-square and least-squares scale factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/powder/PowderPattern.h"
#include "support/PowderPatternTestComponent.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
using tarsel_test::gMessages;
using tarsel_test::MessageCapture;

// A pattern on the grid X[k] = k (every point used) with the given observations.
PowderPattern* MakePattern(const std::vector<REAL>& obs, const bool integrated)
{
   // The caller owns the pattern and deletes it at the end of the test. Components are created
   // with new and handed over through AddComponent; the tests do not delete them, and do not use
   // them once the pattern is gone.
   PowderPattern* p = new PowderPattern;
   p->SetPowderPatternGrid(uint32_t(obs.size()), 0, 1);
   // The limit is set far above what the grid can reach, so that no point is cut by resolution.
   // The expected intervals and sums in the tests count on the whole grid being compared.
   p->SetMaxSinThetaOverLambda(1e6f);
   // The observations also fix the sigmas, as the square root of the intensity. An observation of
   // 4 has sigma 2, variance 4 and weight 1/4, which is where the hand-computed values below come
   // from.
   p->SetPowderPatternObs(Vec(obs));
   // Choice 0 compares integrated intervals and choice 1 compares point by point. The tests that
   // switch mode later use the same two numbers.
   p->GetIntegratedProfilesOption().SetChoice(integrated ? 0 : 1);
   return p;
}

// Smooth peaks used as phase curves.
std::vector<REAL> Peaks(const int n, const std::vector<double>& centres, const double width)
{
   // The peaks are Gaussians of height 100 that add up where they overlap, with `width` as the
   // standard deviation. With width 2 and a centre at 15, points 13 and 17 get 100 exp(-0.5) =
   // 60.65.
   std::vector<REAL> c(n, 0);
   for (int k = 0; k < n; ++k)
      for (const double x0 : centres)
         c[k] += REAL(100 * std::exp(-(k - x0) * (k - x0) / (2 * width * width)));
   return c;
}

// Index ranges around the centres, with both ends included: centre 15 and half 6 give 9 to 21,
// which is 13 points. There is no clamping here, so the caller picks centres and half-widths that
// stay on the grid, or relies on the pattern to clamp them.
std::vector<std::pair<int32_t, int32_t>> Windows(const std::vector<double>& centres, const int half)
{
   std::vector<std::pair<int32_t, int32_t>> r;
   for (const double x0 : centres) r.push_back({int32_t(x0) - half, int32_t(x0) + half});
   return r;
}

// Compares the intervals in order, both ends inclusive. The count is asserted first because the
// loop indexes the arrays by the expected size. A failed assertion returns from this helper alone,
// so the calling test still runs its next lines.
void ExpectIntervals(const PowderPattern& p, const std::vector<std::pair<int, int>>& expected)
{
   ASSERT_EQ(p.GetNbInterval(), expected.size());
   for (size_t i = 0; i < expected.size(); ++i)
   {
      EXPECT_EQ(p.GetIntegrationIntervalFirst()(int32_t(i)), expected[i].first) << i;
      EXPECT_EQ(p.GetIntegrationIntervalLast()(int32_t(i)), expected[i].second) << i;
   }
}
} // namespace

//----------------------------------------------------------------------
// Integration intervals
//----------------------------------------------------------------------
TEST(PowderPatternIntervals, MergeClampAndDrop)
{
   // `ranges` is what the component asks for, in any order; `expected` is what the pattern must
   // keep, sorted by first point and without overlap.
   struct Case
   {
      const char* name;
      std::vector<std::pair<int32_t, int32_t>> ranges;
      std::vector<std::pair<int, int>> expected;
   };
   // Two overlapping ranges are cut at the truncated mean of the first one's end and the second
   // one's start: (20 + 15) / 2 = 17 gives 10-17 and 18-30. The contained case fits the same rule:
   // (20 + 12) / 2 = 16 leaves 10-16 and turns 12-14 into 17-14, which is empty and dropped. 18-25
   // then overlaps nothing, and point 17 belongs to no interval.
   const std::vector<Case> cases = {
      {"overlap split at the midpoint", {{15, 30}, {10, 20}}, {{10, 17}, {18, 30}}},
      {"negative first", {{-5, 4}}, {{0, 4}}},
      {"beyond the used points", {{40, 45}, {50, 60}}, {{40, 45}}},
      {"last clamped", {{45, 70}}, {{45, 49}}},
      {"wholly negative", {{-9, -2}, {3, 5}}, {{3, 5}}},
      {"contained range dropped", {{10, 20}, {12, 14}, {18, 25}}, {{10, 16}, {18, 25}}},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.name);
      // 50 points give the last valid index 49, which the clamping cases rely on. The constant
      // observation of 4 makes the integrated values depend on the interval length alone.
      PowderPattern* p = MakePattern(std::vector<REAL>(50, 4), true);
      TestComponent* a = new TestComponent("a", true);
      a->SetCurve(std::vector<REAL>(50, 1));
      a->SetRanges(c.ranges);
      p->AddComponent(*a);
      p->PrepareIntegrationIntervals();
      ExpectIntervals(*p, c.expected);
      for (uint32_t i = 0; i < p->GetNbInterval(); ++i)
      {
         const int len =
            p->GetIntegrationIntervalLast()(i) - p->GetIntegrationIntervalFirst()(i) + 1;
         // Observations and variances add up over the interval, and the weight is the inverse of
         // the summed variance, not a sum of weights. For 10-17 the length is 8, so the sums are
         // 32 and the weight 1/32.
         EXPECT_FLOAT_EQ(p->GetIntegratedObs()(i), 4.f * len);
         EXPECT_FLOAT_EQ(p->GetIntegratedObsVariance()(i), 4.f * len);
         EXPECT_FLOAT_EQ(p->GetIntegratedWeight()(i), 1 / (4.f * len));
      }
      delete p;
   }
}

// Component a is added first but holds the later range, so the expected order shows that intervals
// are sorted by position and not by component. The clock check at the end matters because later
// results are rebuilt from the age of the intervals.
TEST(PowderPatternIntervals, ConcatenatesTheCurrentRangesOfAllComponents)
{
   PowderPattern* p = MakePattern(std::vector<REAL>(50, 1), true);
   TestComponent* a = new TestComponent("a", true);
   TestComponent* b = new TestComponent("b", true);
   a->SetCurve(std::vector<REAL>(50, 1));
   b->SetCurve(std::vector<REAL>(50, 1));
   a->SetRanges({{30, 35}});
   b->SetRanges({{5, 8}});
   p->AddComponent(*a);
   p->AddComponent(*b);
   p->PrepareIntegrationIntervals();
   ExpectIntervals(*p, {{5, 8}, {30, 35}});
   // A change of ranges replaces the previous intervals.
   a->SetRanges({{20, 22}});
   p->PrepareIntegrationIntervals();
   ExpectIntervals(*p, {{5, 8}, {20, 22}});
   // Nothing changed: no rebuild.
   const uint64_t tick = p->GetClockIntervals().GetTick();
   p->PrepareIntegrationIntervals();
   EXPECT_EQ(p->GetClockIntervals().GetTick(), tick);
   delete p;
}

// A region is half open in X: the lower bound is excluded and the upper bound kept. Region 10 to
// 20 thus removes points 10 to 19, and a range that straddles it is cut in two, 5-25 becoming 5-9
// and 20-25.
TEST(PowderPatternIntervals, ExcludedRegionsRemoveEveryExcludedPoint)
{
   struct Case
   {
      const char* name;
      bool tof;
      std::pair<REAL, REAL> region;
      std::vector<std::pair<int32_t, int32_t>> ranges;
      std::vector<std::pair<int, int>> expected;
   };
   // Angle grid X[k] = k; time-of-flight grid X[k] = 1049 - k, regions relative to 1000.
   const std::vector<Case> cases = {
      {"inside the region", false, {10, 20}, {{12, 15}, {25, 30}}, {{25, 30}}},
      {"reaching in from below", false, {10, 20}, {{5, 12}}, {{5, 9}}},
      {"reaching out above", false, {10, 20}, {{15, 25}}, {{20, 25}}},
      {"straddling the region", false, {10, 20}, {{5, 25}}, {{5, 9}, {20, 25}}},
      {"equal to the region", false, {10, 20}, {{10, 19}}, {}},
      {"tof straddling", true, {10, 20}, {{25, 45}}, {{25, 29}, {40, 45}}},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.name);
      PowderPattern* p = new PowderPattern;
      if (c.tof) p->GetRadiation().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
      // The time-of-flight grid runs downwards, so the same half-open rule appears mirrored in the
      // indices. Region 1010 to 1020 removes X = 1010 to 1019, which are points 39 down to 30;
      // point 29, at X = 1020, stays.
      if (c.tof)
         p->SetPowderPatternGrid(50, 1049, -1);
      else
         p->SetPowderPatternGrid(50, 0, 1);
      p->SetMaxSinThetaOverLambda(1e6f);
      p->SetPowderPatternObs(Vec(std::vector<REAL>(50, 1)));
      TestComponent* a = new TestComponent("a", true);
      a->SetCurve(std::vector<REAL>(50, 1));
      a->SetRanges(c.ranges);
      p->AddComponent(*a);
      const REAL offset = c.tof ? 1000.f : 0.f;
      p->AddExcludedRegion(c.region.first + offset, c.region.second + offset);
      // If fewer points were used, the ranges would be clamped at the end of the pattern and a
      // wrong result could be blamed on the excluded region.
      ASSERT_EQ(p->GetNbPointUsed(), 50u);
      p->PrepareIntegrationIntervals();
      ExpectIntervals(*p, c.expected);
      delete p;
   }
}

TEST(PowderPatternIntervals, ExcludedRegionAddedLaterTakesEffect)
{
   PowderPattern* p = MakePattern(std::vector<REAL>(50, 1), true);
   TestComponent* a = new TestComponent("a", true);
   a->SetCurve(std::vector<REAL>(50, 1));
   a->SetRanges({{5, 25}});
   p->AddComponent(*a);
   // The intervals are built once before the region is added, so that there is a stored result to
   // go out of date. Without this call the test would pass even if AddExcludedRegion did not
   // trigger a rebuild.
   p->PrepareIntegrationIntervals();
   ExpectIntervals(*p, {{5, 25}});
   p->AddExcludedRegion(10, 20);
   p->PrepareIntegrationIntervals();
   ExpectIntervals(*p, {{5, 9}, {20, 25}});
   delete p;
}

// Checks that the scale multiplies the phase and leaves the background alone. Around the peak at 5
// the curve sums to about 248.37 over points 3 to 7, so the first interval is 5 x 2 + 3 x 248.37 =
// 755.12.
TEST(PowderPatternIntervals, IntegratedCalcScaledWithBackground)
{
   PowderPattern* p = MakePattern(std::vector<REAL>(20, 1), true);
   // The second constructor argument tells a background (false) from a phase (true). A background
   // enters the integrated background sum, and its factor stays at 1 in the fits.
   TestComponent* bg = new TestComponent("bg", false);
   TestComponent* a = new TestComponent("a", true);
   bg->SetCurve(std::vector<REAL>(20, 2));
   a->SetCurve(Peaks(20, {5, 14}, 1));
   a->SetRanges({{3, 7}, {12, 16}});
   p->AddComponent(*bg);
   p->AddComponent(*a);
   p->SetScaleFactor(*a, 3);
   p->CalcIntegratedPattern();
   ASSERT_EQ(p->GetNbInterval(), 2u);
   const std::vector<REAL> c = Peaks(20, {5, 14}, 1);
   double s0 = 0, s1 = 0;
   for (int k = 3; k <= 7; ++k) s0 += c[k];
   for (int k = 12; k <= 16; ++k) s1 += c[k];
   EXPECT_NEAR(p->GetIntegratedCalc()(0), 10 + 3 * s0, 1e-3);
   EXPECT_NEAR(p->GetIntegratedCalc()(1), 10 + 3 * s1, 1e-3);
   EXPECT_FLOAT_EQ(p->GetIntegratedBackgroundCalc()(0), 10.f);
   // No component gives a variance here, so the arrays that depend on one stay empty instead of
   // being filled with zeros or copies. Code that reads them has to check the size first.
   EXPECT_EQ(p->GetIntegratedWeightModel().numElements(), 0);
   EXPECT_EQ(p->GetIntegratedCalcVariance().numElements(), 0);
   delete p;
}

// A scale set, shifted as a parameter (a least-squares fit) or fitted on the other pattern
// (the integrated cost fits it, Rwp reads the full one) after both patterns were computed:
// both follow it. They used to keep the scale they were computed with.
TEST(PowderPatternIntervals, BothCalculatedPatternsFollowANewerScale)
{
   // The observations are built as 2 + 1.7 c, so 1.7 is the exact answer of the fit near the end,
   // while the scales tried before it (1, 3 and 0.5) are all different from it.
   const std::vector<REAL> c = Peaks(20, {5, 14}, 1);
   std::vector<REAL> obs(20);
   for (int k = 0; k < 20; ++k) obs[k] = 2 + REAL(1.7) * c[k];
   PowderPattern* p = MakePattern(obs, true);
   TestComponent* bg = new TestComponent("bg", false);
   TestComponent* a = new TestComponent("a", true);
   bg->SetCurve(std::vector<REAL>(20, 2));
   a->SetCurve(c);
   a->SetRanges({{3, 7}, {12, 16}});
   p->AddComponent(*bg);
   p->AddComponent(*a);
   double s0 = 0;
   for (int k = 3; k <= 7; ++k) s0 += c[k];
   // Both patterns are brought up to date on each call, so the next change of scale meets two
   // stored results that are out of date. Checking just one of them would not show that the other
   // follows as well.
   auto expectScale = [&](const double scale, const char* what)
   {
      p->CalcPattern();
      p->CalcIntegratedPattern();
      for (int k = 0; k < 20; ++k)
         ASSERT_NEAR(p->GetPowderPatternCalc()(k), 2 + scale * c[k], 1e-3 * (1 + scale * c[k]))
            << what << " point " << k;
      EXPECT_NEAR(p->GetIntegratedCalc()(0), 10 + scale * s0, 1e-3 * (10 + scale * s0)) << what;
   };
   expectScale(1, "start");
   p->SetScaleFactor(*a, 3);
   expectScale(3, "set");
   // The scale is changed here through the parameter object, found by the name "Scale_" plus the
   // component name, and not through SetScaleFactor. This path must mark both calculated patterns
   // as out of date too.
   RefinablePar* scalePar = p->GetPar(("Scale_" + a->GetName()).c_str());
   scalePar->SetIsFixed(false);
   scalePar->SetValue(REAL(0.5));
   expectScale(0.5, "parameter");
   // The integrated cost fits 1.7 (the observations are exactly that); Rwp then reads it.
   p->ChiSquare();
   EXPECT_NEAR(p->GetScaleFactor(*a), 1.7, 1e-4);
   expectScale(1.7, "integrated fit");
   // Rwp compares point by point while the fit worked on the integrated sums. It reaches 0 only if
   // the full pattern was brought to the fitted factor.
   EXPECT_NEAR(p->WeightedR(), 0, 1e-5);
   delete p;
}

//----------------------------------------------------------------------
// Chi-square, normalisation, R factors
//----------------------------------------------------------------------
TEST(PowderPatternCost, EmptyPatternsCostNothing)
{
   PowderPattern empty;
   EXPECT_EQ(empty.ChiSquare(), 0.f);
   EXPECT_EQ(empty.GetLogLikelihood(), 0.f);
   // This pattern has observations but no component to calculate. The cost is 0, not the value a
   // calculated pattern of zeros would give, which would be 1 + 2 + 3 = 6 for chi-square and 1 for
   // both R factors.
   PowderPattern* p = MakePattern({1, 2, 3}, false);
   EXPECT_EQ(p->ChiSquare(), 0.f);
   EXPECT_EQ(p->UnweightedR(), 0.f);
   EXPECT_EQ(p->WeightedR(), 0.f);
   delete p;
}

TEST(PowderPatternCost, BackgroundAloneIsPlainChiSquareInBothModes)
{
   // Review values: all obs 100 (sigma 10, w 0.01). Background = obs: chi2 0 and
   // log-likelihood N ln 10; background = obs + 1: chi2 N/100.
   const int n = 40;
   // With no phase there are no peak ranges, and the integrated mode then falls back to one
   // interval per point. That is why the same expected values serve both modes.
   for (const bool integrated : {false, true})
   {
      SCOPED_TRACE(integrated ? "integrated" : "full profile");
      PowderPattern* p = MakePattern(std::vector<REAL>(n, 100), integrated);
      TestComponent* bg = new TestComponent("bg", false);
      bg->SetCurve(std::vector<REAL>(n, 100));
      p->AddComponent(*bg);
      EXPECT_NEAR(p->ChiSquare(), 0, 1e-6);
      // The normalisation is half the logarithm of the variance for each compared point: 0.5 ln
      // 100 = 2.302585. With chi-square at 0, it is the whole log-likelihood.
      EXPECT_NEAR(p->GetLogLikelihood(), n * 2.302585, 1e-4);
      if (integrated)
      {
         EXPECT_EQ(p->GetNbInterval(), uint32_t(n));
      }
      // The weights come from the observations, so they stay at 0.01 when the curve moves by 1.
      // Chi-square becomes 40 x 0.01 = 0.4, and 0.3 once ten points are excluded.
      bg->SetCurve(std::vector<REAL>(n, 101));
      EXPECT_NEAR(p->ChiSquare(), n / 100.0, 1e-5);
      // An excluded region removes its points: [10, 20) here.
      p->AddExcludedRegion(10, 20);
      EXPECT_NEAR(p->ChiSquare(), (n - 10) / 100.0, 1e-5);
      EXPECT_NEAR(p->GetLikelihoodNorm(), (n - 10) * 2.302585, 1e-4);
      delete p;
   }
}

// The four points cover different cases: a small and a larger misfit, a perfect match at 16, and
// an observation of 0 whose weight is 0. The last one drops out of the weighted sums but still
// adds 9 to the numerator of the unweighted R.
TEST(PowderPatternCost, FullProfileByHand)
{
   // obs 4, 9, 16, 0 (sigma 2, 3, 4, 0: weights 1/4, 1/9, 1/16, 0), calc 5, 7, 16, 3.
   PowderPattern* p = MakePattern({4, 9, 16, 0}, false);
   TestComponent* bg = new TestComponent("bg", false);
   bg->SetCurve({5, 7, 16, 3});
   p->AddComponent(*bg);
   const double chi2 = 1.0 / 4 + 4.0 / 9;
   EXPECT_NEAR(p->ChiSquare(), chi2, 1e-6);
   // Weight 0 adds nothing to the normalisation: 0.5 (ln 4 + ln 9 + ln 16)
   EXPECT_NEAR(p->GetLikelihoodNorm(), 0.5 * (std::log(4.) + std::log(9.) + std::log(16.)), 1e-5);
   // The log-likelihood is used as a cost, so lower is better. Chi-square enters it without a
   // factor of one half, while the normalisation has one: 0.6944 + 3.1781 = 3.8725.
   EXPECT_NEAR(p->GetLogLikelihood(), chi2 + p->GetLikelihoodNorm(), 1e-6);
   // R = sqrt((1 + 4 + 0 + 9) / (16 + 81 + 256)); Rw = sqrt((1/4 + 4/9) / (4 + 9 + 16))
   EXPECT_NEAR(p->UnweightedR(), std::sqrt(14.0 / 353), 1e-6);
   EXPECT_NEAR(p->WeightedR(), std::sqrt((0.25 + 4.0 / 9) / 29), 1e-6);
   // The R factors compare points in both modes.
   p->GetIntegratedProfilesOption().SetChoice(0);
   EXPECT_NEAR(p->UnweightedR(), std::sqrt(14.0 / 353), 1e-6);
   delete p;
}

TEST(PowderPatternCost, FullProfileNormalisationFollowsWeightsAndExclusions)
{
   // The logarithms are kept between evaluations: new weights and new exclusions must show.
   std::vector<REAL> obs(20), obs2(20), calc(20);
   for (int k = 0; k < 20; ++k)
   {
      obs[k] = REAL(10 + k);
      obs2[k] = REAL(40 + 3 * k);
      calc[k] = REAL(12 + k);
   }
   // Independent reference for the normalisation, summed directly from the observations. Points
   // from ex0 up to but not including ex1 are left out, so equal bounds such as 0, 0 exclude
   // nothing.
   const auto norm = [](const std::vector<REAL>& o, const int ex0, const int ex1)
   {
      double s = 0;
      for (int k = 0; k < int(o.size()); ++k)
         if (k < ex0 || k >= ex1) s += std::log(double(o[k])); // weight 1/obs
      return 0.5 * s;
   };
   PowderPattern* p = MakePattern(obs, false);
   TestComponent* bg = new TestComponent("bg", false);
   bg->SetCurve(calc);
   p->AddComponent(*bg);
   p->ChiSquare();
   EXPECT_NEAR(p->GetLikelihoodNorm(), norm(obs, 0, 0), 1e-5);
   // New observations bring new sigmas and weights, so the stored logarithms must be computed
   // again even though the calculated pattern is unchanged.
   p->SetPowderPatternObs(Vec(obs2));
   p->ChiSquare();
   EXPECT_NEAR(p->GetLikelihoodNorm(), norm(obs2, 0, 0), 1e-5);
   p->AddExcludedRegion(5, 9);
   p->ChiSquare();
   EXPECT_NEAR(p->GetLikelihoodNorm(), norm(obs2, 5, 9), 1e-5);
   bg->SetCurve(obs2); // the calculated pattern alone changes: same normalisation
   EXPECT_NEAR(p->ChiSquare(), 0, 1e-6);
   EXPECT_NEAR(p->GetLikelihoodNorm(), norm(obs2, 5, 9), 1e-5);
   delete p;
}

// Recomputes the sums by hand with two separate regions. The observations start at 50 and grow, so
// no weight is zero and the division by obs[k] is valid.
TEST(PowderPatternCost, ExcludedPointsLeaveChiSquareAndRFactors)
{
   std::vector<REAL> obs(30), calc(30);
   for (int k = 0; k < 30; ++k)
   {
      obs[k] = REAL(50 + 3 * k);
      calc[k] = REAL(52 + 2.5 * k);
   }
   PowderPattern* p = MakePattern(obs, false);
   TestComponent* bg = new TestComponent("bg", false);
   bg->SetCurve(calc);
   p->AddComponent(*bg);
   p->AddExcludedRegion(5, 12);
   p->AddExcludedRegion(20, 22);
   double chi2 = 0, rn = 0, rd = 0, wn = 0, wd = 0;
   for (int k = 0; k < 30; ++k)
   {
      // The bounds are half open like those of the regions: points 5 to 11 and 20 to 21 are
      // skipped, which leaves 21 of the 30 points.
      if ((k >= 5 && k < 12) || (k >= 20 && k < 22)) continue;
      const double d = calc[k] - obs[k], w = 1.0 / obs[k];
      chi2 += w * d * d;
      rn += d * d;
      rd += double(obs[k]) * obs[k];
      wn += w * d * d;
      wd += w * obs[k] * obs[k];
   }
   EXPECT_NEAR(p->ChiSquare(), chi2, 1e-5 * chi2);
   EXPECT_NEAR(p->UnweightedR(), std::sqrt(rn / rd), 1e-6);
   EXPECT_NEAR(p->WeightedR(), std::sqrt(wn / wd), 1e-6);
   delete p;
}

// Points outside the intervals must count neither in the fit nor in the normalisation: half of the
// 12 points lie outside, and the normalisation has three terms, one per interval.
TEST(PowderPatternCost, IntegratedChiSquareAndNormalisationByHand)
{
   // Three intervals of 2 points with obs 1 (sigma 1): sums 2, variance 2, weight 1/2.
   std::vector<REAL> obs(12, 1);
   PowderPattern* p = MakePattern(obs, true);
   TestComponent* bg = new TestComponent("bg", false);
   TestComponent* a = new TestComponent("a", true);
   bg->SetCurve(std::vector<REAL>(12, 0));
   // Phase curve: integrated sums 1, 2, 3 over the intervals 1-2, 5-6, 9-10.
   std::vector<REAL> c(12, 0);
   c[1] = 0.5f;
   c[2] = 0.5f;
   c[5] = 1;
   c[6] = 1;
   c[9] = 1.5f;
   c[10] = 1.5f;
   a->SetCurve(c);
   a->SetRanges({{1, 2}, {5, 6}, {9, 10}});
   p->AddComponent(*bg);
   p->AddComponent(*a);
   const REAL chi2 = p->ChiSquare();
   // Fitted scale: sum w o c / sum w c^2 = (2 + 4 + 6) / (1 + 4 + 9) = 12/14
   const double s = 12.0 / 14;
   // Factors are indexed in the order of AddComponent, so 0 is the background and 1 the phase.
   // ChiSquare fitted this one as a side effect; nothing in the test sets it.
   EXPECT_NEAR(p->GetScaleFactor(1), s, 1e-6);
   // With s = 0.857143 the residuals are 1.142857, 0.285714 and -0.571429. Their squares sum to
   // 1.714286, and the weight 1/2 gives 0.857143.
   const double expected =
      0.5 * ((2 - s) * (2 - s) + (2 - 2 * s) * (2 - 2 * s) + (2 - 3 * s) * (2 - 3 * s));
   EXPECT_NEAR(chi2, expected, 1e-6);
   EXPECT_NEAR(p->GetLikelihoodNorm(), 0.5 * 3 * std::log(2.), 1e-6);
   delete p;
}

TEST(PowderPatternCost, IntegratedNormalisationDoesNotUnderflow)
{
   // 256 intervals with weights 1e-8: a product of 32 of them is 0 in any precision.
   const int n = 512;
   std::vector<REAL> obs(n, 5e7f);
   PowderPattern* p = MakePattern(obs, true);
   TestComponent* a = new TestComponent("a", true);
   a->SetCurve(std::vector<REAL>(n, 1e7f));
   std::vector<std::pair<int32_t, int32_t>> r;
   // Consecutive pairs cover all 512 points without overlap, giving 256 intervals that keep their
   // bounds as given.
   for (int i = 0; i < n; i += 2) r.push_back({i, i + 1});
   a->SetRanges(r);
   p->AddComponent(*a);
   const REAL ll = p->GetLogLikelihood();
   ASSERT_TRUE(std::isfinite(ll));
   // Each interval: variance 2 x 5e7 = 1e8.
   EXPECT_NEAR(p->GetLikelihoodNorm(), 0.5 * 256 * std::log(1e8), 1e-2);
   // There is no background here, so the phase is component 0 and its factor is simply 5e7 / 1e7 =
   // 5.
   EXPECT_NEAR(p->GetScaleFactor(0), 5, 1e-5);
   delete p;
}

// The first ChiSquare does the work; the calls after it must be answered from the stored result.
// Clocks and the component's calculation count are compared, because equal values would not show
// whether something was computed again.
TEST(PowderPatternCost, CachedUntilSomethingChanges)
{
   for (const bool integrated : {false, true})
   {
      SCOPED_TRACE(integrated ? "integrated" : "full profile");
      std::vector<REAL> c = Peaks(60, {15, 40}, 2);
      std::vector<REAL> obs(60);
      for (int k = 0; k < 60; ++k) obs[k] = 2 * c[k] + 10;
      PowderPattern* p = MakePattern(obs, integrated);
      TestComponent* a = new TestComponent("a", true);
      a->SetCurve(c);
      a->SetRanges(Windows({15, 40}, 6));
      p->AddComponent(*a);
      p->ChiSquare();
      const uint64_t scaleTick = p->GetClockScale().GetTick();
      const uint64_t chiTick = p->GetClockChiSquare().GetTick();
      const int nbCalc = a->mNbCalc;
      p->ChiSquare();
      p->GetLogLikelihood();
      EXPECT_EQ(p->GetClockScale().GetTick(), scaleTick);
      EXPECT_EQ(p->GetClockChiSquare().GetTick(), chiTick);
      EXPECT_EQ(a->mNbCalc, nbCalc);
      // Switching the option recomputes in the other mode.
      p->GetIntegratedProfilesOption().SetChoice(integrated ? 1 : 0);
      p->ChiSquare();
      EXPECT_GT(p->GetClockChiSquare().GetTick(), chiTick);
      delete p;
   }
}

TEST(PowderPatternCost, CumulativeChiSquare)
{
   // Integrated: intervals 2-3, 6-7, 9-10 with weighted squared differences 1, 2, 3.
   // Each interval has obs sum 2, variance 2 (weight 1/2): |d| = sqrt(2), 2, sqrt(6).
   std::vector<REAL> obs(14, 1);
   PowderPattern* p = MakePattern(obs, true);
   TestComponent* bg = new TestComponent("bg", false);
   std::vector<REAL> b(14, 0);
   const double d[3] = {std::sqrt(2.), 2, std::sqrt(6.)};
   const int first[3] = {2, 6, 9};
   // The excess d is shared by the two points of an interval, so the calculated sum is 2 + d and
   // the term is d^2 / 2. For d = 2 both points are 2 and the term is 2. Outside the intervals the
   // curve stays 0 against observations of 1, a misfit that the integrated mode must ignore.
   for (int i = 0; i < 3; ++i) b[first[i]] = b[first[i] + 1] = REAL((2 + d[i]) / 2);
   bg->SetCurve(b);
   TestComponent* a = new TestComponent("a", true);
   a->SetCurve(std::vector<REAL>(14, 0)); // an empty phase: supplies the ranges
   a->SetRanges({{2, 3}, {6, 7}, {9, 10}});
   p->AddComponent(*bg);
   p->AddComponent(*a);
   const RealVector& cum = p->CumulativeChiSquare();
   // An interval adds its whole term at its first point, and the value then holds through the rest
   // of the interval and the gap after it: 1 from point 2, 1 + 2 = 3 from point 6, 3 + 3 = 6 from
   // point 9.
   const REAL expected[14] = {0, 0, 1, 1, 1, 1, 3, 3, 3, 6, 6, 6, 6, 6};
   ASSERT_EQ(cum.numElements(), 14);
   for (int k = 0; k < 14; ++k) EXPECT_NEAR(cum(k), expected[k], 1e-5) << k;
   // Full profile: running sum of w (obs - calc)^2 over every point.
   p->GetIntegratedProfilesOption().SetChoice(1);
   const RealVector& full = p->CumulativeChiSquare();
   double acc = 0;
   for (int k = 0; k < 14; ++k)
   {
      // The weights are 1 because the observations are 1, so the squared difference is the whole
      // term. Points 0 and 1 already add 1 each here, unlike in the integrated mode.
      acc += (1 - b[k]) * (1 - b[k]);
      EXPECT_NEAR(full(k), acc, 1e-5) << k;
   }
   delete p;
}

//----------------------------------------------------------------------
// Scale-factor fits
//----------------------------------------------------------------------
TEST(PowderPatternScale, RecoversKnownScalesInEveryFit)
{
   // The observations are an exact sum of the curves, so the right factors give a zero misfit
   // whatever the weights. All the fits must therefore reach the same factors, in both modes and
   // with or without weights.
   const int n = 120;
   const std::vector<double> c1Peaks = {20, 55, 90}, c2Peaks = {35, 70, 105};
   const std::vector<REAL> c1 = Peaks(n, c1Peaks, 2.5), c2 = Peaks(n, c2Peaks, 1.5);
   std::vector<REAL> bgCurve(n);
   for (int k = 0; k < n; ++k) bgCurve[k] = REAL(40 + 0.1 * k);
   struct Case
   {
      const char* name;
      int nbPhases;
      int fit; // 0 ChiSquare (option), 1 FitScaleFactors, 2 FitScaleFactorsWeighted
      bool integrated;
   };
   const Case cases[] = {
      {"one phase, integrated cost", 1, 0, true},  {"one phase, full cost", 1, 0, false},
      {"two phases, integrated cost", 2, 0, true}, {"two phases, full cost", 2, 0, false},
      {"two phases, unweighted fit", 2, 1, false}, {"two phases, weighted fit", 2, 2, false},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.name);
      std::vector<REAL> obs(n);
      for (int k = 0; k < n; ++k)
         obs[k] = bgCurve[k] + (c.nbPhases == 1 ? 3.7f * c1[k] : 2 * c1[k] + 5 * c2[k]);
      PowderPattern* p = MakePattern(obs, c.integrated);
      TestComponent* bg = new TestComponent("bg", false);
      bg->SetCurve(bgCurve);
      p->AddComponent(*bg);
      TestComponent* a = new TestComponent("a", true);
      a->SetCurve(c1);
      // Half-widths of 7 and 5 keep the windows of the two phases apart: 13-27, 30-40, 48-62 and
      // so on. No range is cut, and the two-phase integrated fit has six intervals for two
      // unknowns.
      a->SetRanges(Windows(c1Peaks, 7));
      p->AddComponent(*a);
      TestComponent* b = nullptr;
      if (c.nbPhases == 2)
      {
         b = new TestComponent("b", true);
         b->SetCurve(c2);
         b->SetRanges(Windows(c2Peaks, 5));
         p->AddComponent(*b);
      }
      // The negative start value cannot pass for a chi-square near 0. It is replaced only in the
      // cases that go through ChiSquare; the two direct fits return nothing to compare.
      REAL chi2 = -1;
      if (c.fit == 0)
         chi2 = p->ChiSquare();
      else if (c.fit == 1)
         p->FitScaleFactors();
      else
         p->FitScaleFactorsWeighted();
      if (c.nbPhases == 1)
         EXPECT_NEAR(p->GetScaleFactor(*a), 3.7, 1e-5 * 3.7);
      else
      {
         EXPECT_NEAR(p->GetScaleFactor(*a), 2, 2e-5);
         EXPECT_NEAR(p->GetScaleFactor(*b), 5, 5e-5);
      }
      EXPECT_NEAR(p->GetScaleFactor(*bg), 1, 0); // never scaled
      if (c.fit == 0)
      {
         EXPECT_NEAR(chi2, 0, 1e-5);
      }
      // The calculated pattern follows the fitted factors without recomputation.
      const RealVector& calc = p->GetPowderPatternCalc();
      for (int k = 0; k < n; ++k) EXPECT_NEAR(calc(k), obs[k], 1e-3 * std::fabs(obs[k])) << k;
      EXPECT_NEAR(p->UnweightedR(), 0, 1e-5);
      EXPECT_NEAR(p->WeightedR(), 0, 1e-5);
      delete p;
   }
}

// With noise the exact factor is not known in advance, so the test checks the condition that a
// least-squares minimum satisfies, using the weights that the pattern itself reports.
TEST(PowderPatternScale, NormalEquationHoldsWithBackgroundAndNoise)
{
   // sum w (obs - bg - s c) c = 0 over the compared points.
   const int n = 80;
   std::srand(12345);
   const std::vector<REAL> c = Peaks(n, {20, 50}, 3);
   std::vector<REAL> bg(n), obs(n);
   for (int k = 0; k < n; ++k)
   {
      bg[k] = REAL(30 - 0.1 * k);
      // The noise is uniform between -3 and 3 and the background stays above 22, so the
      // observations are positive and have finite weights.
      obs[k] = bg[k] + 1.7f * c[k] + REAL(6.0 * (std::rand() / double(RAND_MAX) - 0.5));
   }
   PowderPattern* p = MakePattern(obs, false);
   TestComponent* b = new TestComponent("bg", false);
   b->SetCurve(bg);
   TestComponent* a = new TestComponent("a", true);
   a->SetCurve(c);
   p->AddComponent(*b);
   p->AddComponent(*a);
   // Removes points 45 to 54, the core of the second peak. A fit that still used them would not
   // satisfy the sum below, which skips them.
   p->AddExcludedRegion(45, 55);
   p->ChiSquare();
   const double s = p->GetScaleFactor(*a);
   double r = 0, scale = 0;
   for (int k = 0; k < n; ++k)
   {
      if (k >= 45 && k < 55) continue;
      const double w = p->GetPowderPatternWeight()(k);
      r += w * (obs[k] - bg[k] - s * c[k]) * c[k];
      scale += w * c[k] * c[k];
   }
   // r / scale is the distance from the fitted factor to the exact minimum for these weights, so
   // the tolerance applies directly to the factor and does not depend on the size of the curve.
   EXPECT_NEAR(r / scale, 0, 1e-6);
   // The bounds are loose because std::rand may give another sequence on another platform, even
   // with the same seed.
   EXPECT_GT(s, 1.5);
   EXPECT_LT(s, 1.9);
   delete p;
}

TEST(PowderPatternScale, SingularSystemsKeepTheProcessAndFitTheIndependentPhases)
{
   const int n = 60;
   const std::vector<REAL> c = Peaks(n, {15, 40}, 2);
   std::vector<REAL> c2(n), zero(n, 0), obs(n);
   for (int k = 0; k < n; ++k)
   {
      c2[k] = 2 * c[k];
      obs[k] = 10 + 7 * c[k];
   }
   for (const bool integrated : {false, true})
   {
      SCOPED_TRACE(integrated ? "integrated" : "full profile");
      // Captures the messages of all three blocks below, which are searched together at the end. A
      // singular system must be handled before it produces a NaN, not repaired by the NaN
      // workaround.
      MessageCapture capture;
      // Proportional phases: the second keeps its factor, the first takes the rest.
      {
         PowderPattern* p = MakePattern(obs, integrated);
         TestComponent* bg = new TestComponent("bg", false);
         bg->SetCurve(std::vector<REAL>(n, 10));
         TestComponent* a = new TestComponent("a", true);
         TestComponent* b = new TestComponent("b", true);
         a->SetCurve(c);
         b->SetCurve(c2);
         a->SetRanges(Windows({15, 40}, 6));
         b->SetRanges(Windows({15, 40}, 6));
         p->AddComponent(*bg);
         p->AddComponent(*a);
         p->AddComponent(*b);
         // The second curve is twice the first, so the normal matrix is singular and only the sum
         // s_a + 2 s_b is determined. With s_b held at 1.5, the first phase gets 7 - 3 = 4. A
         // start value other than 1 shows that the factor is kept and not reset.
         p->SetScaleFactor(*b, 1.5f);
         REAL chi2 = -1;
         EXPECT_NO_THROW(chi2 = p->ChiSquare());
         EXPECT_TRUE(std::isfinite(chi2));
         EXPECT_NEAR(p->GetScaleFactor(*b), 1.5, 1e-6);
         EXPECT_NEAR(p->GetScaleFactor(*a), 7 - 2 * 1.5, 1e-4);
         EXPECT_NEAR(chi2, 0, 1e-4);
         delete p;
      }
      // An empty phase keeps its factor; the other phase is fitted.
      {
         PowderPattern* p = MakePattern(obs, integrated);
         TestComponent* bg = new TestComponent("bg", false);
         bg->SetCurve(std::vector<REAL>(n, 10));
         TestComponent* a = new TestComponent("a", true);
         TestComponent* e = new TestComponent("empty", true);
         a->SetCurve(c);
         e->SetCurve(zero);
         a->SetRanges(Windows({15, 40}, 6));
         e->SetRanges({});
         p->AddComponent(*bg);
         // The empty phase is added before the real one, so its zero row and column come first in
         // the normal matrix. The elimination must step over them and still solve for the phase
         // that follows.
         p->AddComponent(*e);
         p->AddComponent(*a);
         EXPECT_NO_THROW(p->ChiSquare());
         EXPECT_EQ(p->GetScaleFactor(*e), 1.f);
         EXPECT_NEAR(p->GetScaleFactor(*a), 7, 1e-4);
         delete p;
      }
      // A single empty phase: no NaN, the factor stays.
      {
         PowderPattern* p = MakePattern(obs, integrated);
         TestComponent* e = new TestComponent("empty", true);
         e->SetCurve(zero);
         // The empty phase has ranges this time, so the integrated mode does have intervals to
         // compare. The fit then amounts to 0 / 0, and the factor has to stay at 1.
         e->SetRanges(Windows({15, 40}, 6));
         p->AddComponent(*e);
         REAL chi2 = -1;
         EXPECT_NO_THROW(chi2 = p->ChiSquare());
         EXPECT_TRUE(std::isfinite(chi2));
         EXPECT_EQ(p->GetScaleFactor(*e), 1.f);
         delete p;
      }
      for (const std::string& m : gMessages) EXPECT_EQ(m.find("NaN"), std::string::npos) << m;
   }
}

TEST(PowderPatternScale, WeakIndependentPhasesAreStillFitted)
{
   // Weak phases with a large model variance (weights near 1e-8): the normal-matrix
   // entries are near 1e-16, which an absolute pivot threshold would call singular.
   const int n = 100;
   const std::vector<REAL> c1 = Peaks(n, {25, 60}, 2), c2 = Peaks(n, {40, 80}, 2);
   std::vector<REAL> a1(n), a2(n), obs(n);
   for (int k = 0; k < n; ++k)
   {
      a1[k] = c1[k] * 1e-6f;
      a2[k] = c2[k] * 1e-6f;
      obs[k] = 2 * a1[k] + 5 * a2[k];
   }
   PowderPattern* p = MakePattern(obs, false);
   TestComponent* a = new TestComponent("a", true);
   TestComponent* b = new TestComponent("b", true);
   a->SetCurve(a1);
   // Only the first phase has a variance, yet it enters the weight of the points for both. The
   // observations are free of noise, so 2 and 5 remain the exact answer even though the weights
   // change with the factor.
   a->SetVariance(std::vector<REAL>(n, 1e8f));
   b->SetCurve(a2);
   p->AddComponent(*a);
   p->AddComponent(*b);
   p->FitScaleFactorsWeighted();
   EXPECT_NEAR(p->GetScaleFactor(*a), 2, 2e-4);
   EXPECT_NEAR(p->GetScaleFactor(*b), 5, 5e-4);
   // The point weights follow the new factor: 1/(sigma^2 + s^2 v).
   const double s = p->GetScaleFactor(*a);
   // At the start factor of 1 the weights are near 1e-8; at the fitted factor of 2 they must drop
   // to about 1 / (4 x 1e8) = 2.5e-9. Weights left from before the fit would be off by a factor of
   // four.
   for (int k = 0; k < n; k += 7)
   {
      const double sigma = p->GetPowderPatternObsSigma()(k);
      const double w = 1 / (sigma * sigma + s * s * 1e8);
      EXPECT_NEAR(p->GetPowderPatternWeight()(k), w, 1e-5 * w) << k;
   }
   delete p;
}

TEST(PowderPatternScale, NonFiniteDataIsReportedAndSkipped)
{
   MessageCapture capture;
   PowderPattern* p = MakePattern({1, 2, 3, 4}, false);
   TestComponent* a = new TestComponent("a", true);
   // One NaN in the curve is enough to make the sums of the normal equation NaN. The start factor
   // of 1 must then survive, as a NaN factor would spread to the whole calculated pattern.
   a->SetCurve({1, std::nanf(""), 1, 1});
   p->AddComponent(*a);
   p->FitScaleFactorsWeighted();
   EXPECT_EQ(p->GetScaleFactor(*a), 1.f);
   // The whole message is compared, not a part of it, so a change in its wording has to be made
   // here as well.
   EXPECT_NE(
      std::find(gMessages.begin(), gMessages.end(), "Warning: working around NaN scale factor..."),
      gMessages.end());
   delete p;
}

TEST(PowderPatternScale, IntegratedFitWithModelVarianceConverges)
{
   // With a model variance v the weights depend on the scale: w = 1/(var_obs + s^2 v).
   const int n = 60;
   const std::vector<REAL> c = Peaks(n, {15, 30, 45}, 2);
   std::srand(7);
   std::vector<REAL> obs(n), var(n);
   for (int k = 0; k < n; ++k)
   {
      // The noise multiplies the peak by a factor between 0.9 and 1.1, so the three intervals
      // disagree slightly about the scale. Their weights then influence the result, which exact
      // data would hide.
      obs[k] = 20 + 4 * c[k] * REAL(1 + 0.2 * (std::rand() / double(RAND_MAX) - 0.5));
      var[k] = 0.05f * c[k];
   }
   PowderPattern* p = MakePattern(obs, true);
   TestComponent* bg = new TestComponent("bg", false);
   bg->SetCurve(std::vector<REAL>(n, 20));
   TestComponent* a = new TestComponent("a", true);
   a->SetCurve(c);
   a->SetVariance(var);
   a->SetRanges(Windows({15, 30, 45}, 5));
   p->AddComponent(*bg);
   p->AddComponent(*a);
   const REAL chi2 = p->ChiSquare();
   ASSERT_TRUE(std::isfinite(chi2));
   const uint32_t ni = p->GetNbInterval();
   ASSERT_EQ(ni, 3u);
   const double s = p->GetScaleFactor(*a);
   // Self-consistent: the normal equation holds with the weights of the final factor
   // (to the 0.001 relative tolerance of the passes).
   double r = 0, q = 0;
   // The component returns pointers in the first member of a pair. These are its own unscaled
   // sums, which is why the factor s and its square appear explicitly below.
   const RealVector& ic = *a->GetIntegratedCalc().first;
   const RealVector& iv = *a->GetIntegratedCalcVariance().first;
   for (uint32_t i = 0; i < ni; ++i)
   {
      const double w = 1 / (p->GetIntegratedObsVariance()(i) + s * s * iv(i));
      EXPECT_NEAR(p->GetIntegratedWeightModel()(i), w, 1e-4 * w);
      r += w * (p->GetIntegratedObs()(i) - p->GetIntegratedBackgroundCalc()(i) - s * ic(i)) * ic(i);
      q += w * ic(i) * ic(i);
   }
   // r / q is the step that one more pass would take with these weights, and dividing by s makes
   // it relative. The limit is twice the tolerance at which the passes stop.
   EXPECT_NEAR(r / q / s, 0, 2e-3);
   delete p;
}

TEST(PowderPatternScale, IntegratedFitEndsWhenThePassesCycle)
{
   // Scale-dependent weights that make the passes alternate between two values
   // (python: s -> sum w o c / sum w c^2 with w = 1/(a + s^2 v) cycles 98.97 <-> 0.0202):
   // the fit must still end, with a finite factor.
   PowderPattern* p = MakePattern({100, 1e-8f, 0, 0}, true);
   // Near s = 98.97 the first interval weighs about 1e-8, the second one decides, and the next
   // factor is 2.02e-6 / 1e-4 = 0.0202. There the first weight is back at about 0.0096 and gives
   // 0.9608 / 0.009708 = 98.97 again. A loop that waits for convergence alone would not stop.
   TestComponent* a = new TestComponent("a", true);
   a->SetCurve({1, 1e-6f, 0, 0});
   a->SetVariance({1e4f, 0, 0, 0});
   a->SetRanges({{0, 0}, {1, 1}});
   p->AddComponent(*a);
   const REAL chi2 = p->ChiSquare();
   EXPECT_TRUE(std::isfinite(chi2));
   EXPECT_TRUE(std::isfinite(p->GetScaleFactor(*a)));
   delete p;
}

// A fit from a scale far above the result: the calculated pattern must equal the sum of the
// components at the fitted scale, not an update from the old scale lost to rounding.
TEST(PowderPatternScale, FarStartingScaleGivesTheExactCalculatedPattern)
{
   const int n = 200;
   const std::vector<double> peaks = {30, 80, 150};
   const std::vector<REAL> c1 = Peaks(n, peaks, 3.0);
   std::vector<REAL> bgCurve(n), obs(n), comp(n);
   for (int k = 0; k < n; ++k)
   {
      bgCurve[k] = REAL(100 + 0.2 * k);
      comp[k] = REAL(1e7) * c1[k]; // a phase whose raw intensities are huge
      obs[k] = bgCurve[k] + REAL(9e-7 * 1e7) * c1[k];
   }
   for (const bool integrated : {false, true})
   {
      SCOPED_TRACE(integrated ? "integrated" : "full profile");
      PowderPattern* p = MakePattern(obs, integrated);
      TestComponent* bg = new TestComponent("bg", false);
      bg->SetCurve(bgCurve);
      p->AddComponent(*bg);
      TestComponent* a = new TestComponent("a", true);
      a->SetCurve(comp);
      a->SetRanges(Windows(peaks, 8));
      p->AddComponent(*a);
      // At this start the phase reaches 0.0625 x 1e9 = 6.25e7 at its peaks, where single precision
      // has a spacing of 4. Subtracting it again would leave errors of that order in a final
      // pattern of about 1000, far beyond the 1e-5 relative tolerance below.
      p->SetScaleFactor(*a, 0.0625f);
      p->ChiSquare();
      EXPECT_NEAR(p->GetScaleFactor(*a), 9e-7, 9e-7 * 1e-4);
      const REAL s = p->GetScaleFactor(*a);
      if (integrated)
      {
         const RealVector& ic = p->GetIntegratedCalc();
         const RealVector& ib = p->GetIntegratedBackgroundCalc();
         const RealVector* ia = a->GetIntegratedCalc().first;
         // The pointer is asserted before it is dereferenced in the loop, so a component without
         // integrated sums fails the test instead of crashing it.
         ASSERT_NE(ia, nullptr);
         for (int k = 0; k < ic.numElements(); ++k)
            EXPECT_NEAR(ic(k), ib(k) + s * (*ia)(k), 1e-5 * std::fabs(ic(k))) << k;
      }
      else
      {
         const RealVector& calc = p->GetPowderPatternCalc();
         for (int k = 0; k < n; ++k)
            EXPECT_NEAR(calc(k), bgCurve[k] + s * comp[k], 1e-5 * std::fabs(calc(k))) << k;
      }
      delete p;
   }
}

TEST(PowderPatternCost, WeightsFollowTheComponentVarianceAndTheSigmas)
{
   // The point weights are kept while nothing they depend on changes: a component variance
   // given, taken away (empty, as a phase without ghost atoms has), given again, and weights
   // set from the sigmas by hand in between. Against a twin pattern that goes through the
   // same steps but has its weights set by hand before every cost, so that it computes them
   // again each time (with a variance the weights follow the fitted scale, so the twin's
   // history must be the same).
   const int n = 40;
   const std::vector<REAL> c = Peaks(n, {10, 25}, 2);
   std::vector<REAL> obs(n), var1(n), var2(n);
   for (int k = 0; k < n; ++k)
   {
      // The single zero count tells the two sources of weights apart: the cost gives it weight 0,
      // while setting the weights by hand applies a floor.
      obs[k] = k == 3 ? 0 : 5 + 2 * c[k]; // a count of 0: weight 0, but the floor by hand
      var1[k] = 0.1f * c[k];
      var2[k] = 0.02f * c[k] + 1;
   }
   const std::vector<REAL> none;
   // The order of the steps matters. It goes from no variance to no variance with a new curve,
   // where weights may be kept, then to a variance and away from it again, and changes the curve
   // right after weights were set by hand.
   const struct
   {
      const std::vector<REAL>* variance;
      bool weightsByHand;
      REAL curveScale;
   } steps[] = {{&none, false, 1},   {&none, false, 1.2f}, {&var1, false, 1},
                {&none, false, 1.5f}, {&none, true, 1.5f},  {&none, true, 2},
                {&var2, false, 2},   {&none, false, 2},    {&none, false, 2.5f}};
   PowderPattern* p = MakePattern(obs, false);
   PowderPattern* q = MakePattern(obs, false);
   TestComponent* a = new TestComponent("a", true);
   TestComponent* b = new TestComponent("a", true);
   p->AddComponent(*a);
   q->AddComponent(*b);
   int step = 0;
   for (const auto& st : steps)
   {
      SCOPED_TRACE("step " + std::to_string(step++));
      std::vector<REAL> curve(c);
      for (REAL& v : curve) v *= st.curveScale;
      for (TestComponent* t : {a, b})
      {
         t->SetCurve(curve);
         t->SetVariance(*st.variance);
      }
      // The pattern under test gets weights by hand only in the marked steps, the twin before each
      // cost. Calling it on both in all steps would hide weights that were wrongly kept.
      if (st.weightsByHand) p->SetWeightToInvSigmaSquared();
      q->SetWeightToInvSigmaSquared();
      // The comparisons are exact on purpose. Both patterns do the same arithmetic on the same
      // history, so any difference means that one of them used weights from an earlier step.
      EXPECT_EQ(p->ChiSquare(), q->ChiSquare());
      EXPECT_EQ(p->GetScaleFactor(*a), q->GetScaleFactor(*b));
      for (int k = 0; k < n; ++k)
         EXPECT_EQ(p->GetPowderPatternWeight()(k), q->GetPowderPatternWeight()(k)) << k;
   }
   EXPECT_EQ(p->GetPowderPatternWeight()(3), 0); // the floor set by hand does not stay
   delete p;
   delete q;
}
