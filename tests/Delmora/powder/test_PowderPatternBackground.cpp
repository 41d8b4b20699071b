// Background component: interpolation (linear, spline) in point-index space, full-profile
// and integrated curves, points and their parameters, background files, clocks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"

using namespace Delmora;

namespace
{

using tarsel_test::gMessages;
using tarsel_test::RecordMessage;

// Library vectors are indexed with int32_t, hence the casts. An empty input gives a vector of zero
// elements, which the case without points relies on.
RealVector Vec(const std::vector<REAL>& v)
{
   RealVector r(static_cast<int32_t>(v.size()));
   for (size_t i = 0; i < v.size(); ++i) r(static_cast<int32_t>(i)) = v[i];
   return r;
}

// A component that only supplies reflection point ranges (zero intensity), so that the
// pattern has integration intervals.
class RangesComponent : public PowderPatternComponent
{
public:
   // Both lists must have the same length, because the loop counts over the first and reads the
   // second at the same index. A range includes its last point. The clock ticks once here, as the
   // ranges do not change afterwards.
   RangesComponent(const std::vector<int32_t>& first, const std::vector<int32_t>& last)
   {
      mFirst.Resize(static_cast<int32_t>(first.size()));
      mLast.Resize(static_cast<int32_t>(last.size()));
      for (size_t i = 0; i < first.size(); ++i)
      {
         mFirst(static_cast<int32_t>(i)) = first[i];
         mLast(static_cast<int32_t>(i)) = last[i];
      }
      mClockReflectionRanges.Tick();
   }
   void SetParentPattern(PowderPattern& p) override { mParentPattern = &p; }
   const RealVector& GetCalc() const override
   {
      CalcPattern();
      return mComponentCalc;
   }
   std::pair<const RealVector*, const RefinableObjClock*> GetIntegratedCalc() const override
   {
      CalcIntegratedPattern();
      return std::make_pair(&mComponentIntegratedCalc, &mClockComponentIntegratedCalc);
   }
   const RealVector& GetCalcVariance() const override { return mComponentCalcVariance; }
   std::pair<const RealVector*, const RefinableObjClock*> GetIntegratedCalcVariance() const override
   {
      return std::make_pair(&mComponentIntegratedCalcVariance,
                            &mClockComponentIntegratedCalcVariance);
   }
   bool HasCalcVariance() const override { return false; }
   // The values are constant zeros, so the size is the one thing that can become outdated and
   // serves as the cache test. The clock ticks just when the vector is rebuilt; ticking on each
   // call would make dependent results look old. It needs a parent pattern, so it must not run
   // before the component is added.
   void CalcPattern() const override
   {
      const int32_t n = static_cast<int32_t>(mParentPattern->GetNbPoint());
      if (mComponentCalc.numElements() == n) return;
      mComponentCalc.Resize(n);
      mComponentCalc = 0;
      mClockComponentCalc.Tick();
   }
   void CalcIntegratedPattern() const override
   {
      // The intervals have to be brought up to date before they are counted; otherwise the vector
      // could be sized for an earlier set.
      mParentPattern->PrepareIntegrationIntervals();
      const int32_t n = static_cast<int32_t>(mParentPattern->GetNbInterval());
      if (mComponentIntegratedCalc.numElements() == n) return;
      mComponentIntegratedCalc.Resize(n);
      mComponentIntegratedCalc = 0;
      mClockComponentIntegratedCalc.Tick();
   }
   // Hands out pointers to the members, which stay valid as long as this component lives.
   void GetReflectionPointRanges(const LongVector*& first, const LongVector*& last) const override
   {
      first = &mFirst;
      last = &mLast;
   }
   void SetMaxSinThetaOverLambda(const REAL) override {}
   void Prepare() override {}

private:
   LongVector mFirst, mLast;
};

// Every test runs in its own temporary folder (a library exception saves the objects
// into the working folder) and with the user messages captured.
class Background : public ::testing::Test, public tarsel_test::TempWorkDir
{
protected:
   // The sink in place is saved before it is replaced, so TearDown can put it back for tests
   // outside this fixture. Messages are cleared because the list is global and may hold text from
   // an earlier test.
   void SetUp() override
   {
      Enter("bgtest");
      if (HasFatalFailure()) return;
      mOldSink = gMessageSink;
      gMessageSink = RecordMessage;
      gMessages.clear();
   }
   void TearDown() override
   {
      // Deleting the pattern also deletes the background and any other component added to it, so
      // mBackground is never deleted on its own. This happens while messages are still captured
      // and the temporary folder is still in use.
      delete mPattern;
      mPattern = nullptr;
      gMessageSink = mOldSink;
      Leave();
   }
   // A pattern of n points from min (degrees) by step (degrees), flat observed 100,
   // with a background attached.
   PowderPatternBackground& MakePattern(const int32_t n, const REAL minDeg, const REAL stepDeg)
   {
      mPattern = new PowderPattern;
      mPattern->SetPowderPatternGrid(n, minDeg * DEG2RAD, stepDeg * DEG2RAD);
      RealVector obs(n);
      obs = 100;
      mPattern->SetPowderPatternObs(obs);
      mBackground = new PowderPatternBackground;
      mPattern->AddComponent(*mBackground);
      return *mBackground;
   }
   // The stream is closed when the function returns, so the text is complete on disk before an
   // import opens the file. Relative names end up in the temporary folder of the test.
   void WriteFile(const std::string& name, const std::string& text)
   {
      std::ofstream f(name.c_str());
      f << text;
   }

   // Owns the background below once it has been attached.
   PowderPattern* mPattern = nullptr;
   PowderPatternBackground* mBackground = nullptr;
   void (*mOldSink)(const std::string&) = nullptr;
};

// One row of the curve test. The X values are in degrees for reading and are converted before use;
// on the 1-degree grid from 0 they equal the point index.
struct CurveCase
{
   const char* name;
   int32_t model;              // 0 linear, 1 spline
   std::vector<REAL> xDeg, y;  // interpolation points
   int32_t nbPoint;            // 1-degree grid from 0
   std::vector<REAL> expected; // expected[k] at point k
};

// Hand values. Two points (10, 100), (20, 200): the linear model extrapolates the segment
// (0 at 0, 300 at 30), the spline model is flat outside (100 below 10, 200 beyond 20).
// Three points at indices 2, 5, 9 with 10, 40, 20: natural spline values from
//   scipy.interpolate.CubicSpline([2,5,9],[10,40,20],bc_type='natural')(range(2,10))
//   -> 10, 22.85714, 33.57143, 40, 40.625, 36.42857, 29.01786, 20
std::vector<REAL> LinearTwo()
{
   // The 31 values are 0, 10, ... 300, so the straight line continues on both sides of the two
   // points.
   std::vector<REAL> v;
   for (int k = 0; k <= 30; ++k) v.push_back(REAL(10 * k));
   return v;
}
std::vector<REAL> SplineTwo()
{
   std::vector<REAL> v;
   // Same line between points 10 and 20, but held at the end values outside: 100 at point 0 where
   // the linear model has 0.
   for (int k = 0; k <= 30; ++k) v.push_back(k <= 10 ? 100.f : k >= 20 ? 200.f : REAL(10 * k));
   return v;
}

// In the linear rows the end segments are prolonged. With points (2, 10), (5, 40), (9, 20) the
// slopes are 10 and -5, so point 0 is 10 - 2 x 10 = -10 and point 11 is 20 - 2 x 5 = 10. In the
// last row the first slope is 30 / 0.3 = 100 per degree, which gives -1000 at point 0. The curve
// may become negative.
const CurveCase kCurveCases[] = {
   {"LinearTwoPoints", 0, {10, 20}, {100, 200}, 31, LinearTwo()},
   {"SplineTwoPoints", 1, {10, 20}, {100, 200}, 31, SplineTwo()},
   {"LinearThreePoints",
    0,
    {2, 5, 9},
    {10, 40, 20},
    12,
    {-10, 0, 10, 20, 30, 40, 35, 30, 25, 20, 15, 10}},
   {"SplineThreePoints",
    1,
    {2, 5, 9},
    {10, 40, 20},
    12,
    {10, 10, 10, 22.85714f, 33.57143f, 40, 40.625f, 36.42857f, 29.01786f, 20, 20, 20}},
   // Points given in descending X are sorted first.
   {"LinearDescendingInput",
    0,
    {9, 5, 2},
    {20, 40, 10},
    12,
    {-10, 0, 10, 20, 30, 40, 35, 30, 25, 20, 15, 10}},
   // Several points within one data step: the segment follows every point. From 10.6 to
   // 20 degrees the line goes 60 -> 200: at 11, 60 + 0.4 * 140 / 9.4 = 65.95745.
   {"LinearPointsCloserThanOneStep",
    0,
    {10, 10.3f, 10.6f, 20},
    {0, 30, 60, 200},
    21,
    {-1000,     -900,      -800,      -700,      -600,      -500,      -400,
     -300,      -200,      -100,      0,         65.95745f, 80.85106f, 95.74468f,
     110.6383f, 125.5319f, 140.4255f, 155.3191f, 170.2128f, 185.1064f, 200}},
};

// Joins the fixture, with its folder and message capture, to the table of cases.
class BackgroundCurve : public Background, public ::testing::WithParamInterface<CurveCase>
{
};

TEST_P(BackgroundCurve, MatchesHandValues)
{
   const CurveCase& c = GetParam();
   PowderPatternBackground& bg = MakePattern(c.nbPoint, 0, 1);
   RealVector x = Vec(c.xDeg);
   // The setter takes X in the unit of the pattern, radians for angles, and does no conversion.
   for (int32_t i = 0; i < x.numElements(); ++i) x(i) *= DEG2RAD;
   bg.SetInterpPoints(x, Vec(c.y));
   bg.GetInterpolationModelOption().SetChoice(c.model);
   const RealVector& calc = bg.GetCalc();
   ASSERT_EQ(calc.numElements(), c.nbPoint);
   // The tolerance has a fixed and a relative part, since rounding in the radian conversion is
   // magnified by steep segments: an expected -1000 is allowed 0.022, an expected 10 about 0.0022.
   for (int32_t k = 0; k < c.nbPoint; ++k)
      EXPECT_NEAR(calc(k), c.expected[k], 2e-3 + 2e-5 * std::fabs(c.expected[k])) << "point " << k;
   // The pattern's sum of non-scalable components is the background.
   const RealVector& sum = mPattern->GetPowderPatternBackgroundCalc();
   ASSERT_EQ(sum.numElements(), c.nbPoint);
   // No second non-scalable component exists here, so the sum must equal this curve point by
   // point.
   for (int32_t k = 0; k < c.nbPoint; ++k) EXPECT_FLOAT_EQ(sum(k), calc(k));
}

// The names become part of the test names, so they have to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BackgroundCurve, ::testing::ValuesIn(kCurveCases),
                         [](const ::testing::TestParamInfo<CurveCase>& i)
                         { return std::string(i.param.name); });

TEST_F(Background, DefaultsAndComponentFlags)
{
   PowderPatternBackground& bg = MakePattern(11, 0, 1);
   EXPECT_EQ(bg.GetClassName(), "PowderPatternBackground");
   EXPECT_EQ(bg.GetInterpolationModelOption().GetTitle(), "Interpolation Model");
   // The spline is the default, so tests that need extrapolated straight lines select choice 0
   // first.
   EXPECT_EQ(bg.GetInterpolationModelOption().GetChoice(), 1);
   EXPECT_EQ(bg.GetInterpolationModelOption().GetChoiceName(0), "Linear");
   EXPECT_EQ(bg.GetInterpolationModelOption().GetChoiceName(1), "Spline");
   EXPECT_FALSE(bg.IsScalable());
   EXPECT_FALSE(bg.HasCalcVariance());
   EXPECT_EQ(bg.GetParCount(), 0);
   EXPECT_EQ(bg.GetMaxSinThetaOverLambda(), 10);
   const LongVector dummy;
   // The pointers start at a real object, so finding them null afterwards proves that the call
   // wrote them. A null pair means that the background supplies no reflection ranges.
   const LongVector *first = &dummy, *last = &dummy;
   bg.GetReflectionPointRanges(first, last);
   EXPECT_EQ(first, nullptr);
   EXPECT_EQ(last, nullptr);
   // Never scaled: no "Scale_" parameter on the pattern.
   for (int32_t i = 0; i < mPattern->GetParCount(); ++i)
      EXPECT_NE(mPattern->GetPar(i).GetName().rfind("Scale_", 0), 0u)
         << mPattern->GetPar(i).GetName();
   // Without points the curve is zero.
   const RealVector& calc = bg.GetCalc();
   // The curve still has one zero per grid point. The variances, which a background does not have,
   // are empty vectors instead.
   ASSERT_EQ(calc.numElements(), 11);
   for (int32_t k = 0; k < 11; ++k) EXPECT_EQ(calc(k), 0);
   EXPECT_EQ(bg.GetCalcVariance().numElements(), 0);
   EXPECT_EQ(bg.GetIntegratedCalcVariance().first->numElements(), 0);
}

TEST_F(Background, PointsThroughLocalMinima)
{
   // 10 points, every 4th (0, 4, 8) at the lowest value within 1 point.
   PowderPatternBackground& bg = MakePattern(10, 0, 1);
   mPattern->SetPowderPatternObs(Vec({50, 40, 60, 30, 70, 20, 80, 90, 85, 95}));
   // The arguments are the step between points and the half width of the search. Around point 4
   // the values are 30, 70, 20, so the intensity is 20, taken from point 5, while X stays at point
   // 4. At point 0 the window is cut to 50, 40 and gives 40; at point 8 it gives 85.
   bg.SetInterpPointsThroughMinima(*mPattern, 4, 1);
   ASSERT_EQ(bg.GetNbInterpPoint(), 3);
   const REAL expected[3][2] = {{0, 40}, {4, 20}, {8, 85}};
   for (int32_t i = 0; i < 3; ++i)
   {
      EXPECT_FLOAT_EQ(bg.GetInterpX()(i), expected[i][0] * DEG2RAD);
      EXPECT_FLOAT_EQ(bg.GetInterpIntensity()(i), expected[i][1]);
   }
   // One point only: refused, the points kept.
   EXPECT_THROW(bg.SetInterpPointsThroughMinima(*mPattern, 20, 1), DelmoraException);
   // A step of 20 on 10 points selects point 0 alone, and two points are the minimum. The three
   // earlier points must survive the exception.
   EXPECT_EQ(bg.GetNbInterpPoint(), 3);
}

TEST_F(Background, PointsAreSortedAndBecomeParameters)
{
   PowderPatternBackground& bg = MakePattern(31, 0, 1);
   // X and intensity are sorted together as pairs: 0.3 arrives first with 30 and ends last, still
   // with 30.
   bg.SetInterpPoints(Vec({0.3f, 0.1f, 0.2f}), Vec({30, 10, 20}));
   ASSERT_EQ(bg.GetNbInterpPoint(), 3);
   ASSERT_EQ(bg.GetParCount(), 3);
   for (int32_t i = 0; i < 3; ++i)
   {
      EXPECT_FLOAT_EQ(bg.GetInterpX()(i), 0.1f * (i + 1));
      EXPECT_FLOAT_EQ(bg.GetInterpIntensity()(i), 10.f * (i + 1));
      const RefinablePar& p = bg.GetPar(i);
      EXPECT_EQ(p.GetName(), "Background_Point_" + std::to_string(i));
      // The parameter points into the intensity vector itself, so a change through the parameter
      // changes the curve without a copy. The parameters must therefore be rebuilt whenever that
      // vector is replaced.
      EXPECT_EQ(p.GetPointer(), bg.GetInterpIntensity().data() + i);
      EXPECT_EQ(p.GetType(), gCategoryBackground);
      EXPECT_EQ(p.GetMin(), 0);
      EXPECT_EQ(p.GetMax(), 1000);
      // The range 0 to 1000 is recorded but not enforced, so an intensity may go beyond it.
      EXPECT_FALSE(p.IsLimited());
      EXPECT_TRUE(p.IsFixed());
      EXPECT_TRUE(p.IsUsed());
      EXPECT_FALSE(p.IsPeriodic());
      EXPECT_EQ(p.GetDerivStepModel(), REFPAR_DERIV_STEP_RELATIVE);
      EXPECT_FLOAT_EQ(p.GetDerivStep(), 1e-3f);
      EXPECT_EQ(p.GetGlobalOptimStep(), 10);
      EXPECT_EQ(p.GetHumanScale(), 1);
      // A change of a parameter ticks the clock of the points, and the curve uses that clock to
      // see that it is out of date.
      EXPECT_EQ(p.GetClock(), &bg.GetClockInterpPoint());
   }
   // New points replace the old ones and their parameters.
   bg.SetInterpPoints(Vec({0.5f, 0.1f}), Vec({7, 8}));
   ASSERT_EQ(bg.GetParCount(), 2);
   EXPECT_EQ(bg.GetPar(1).GetName(), "Background_Point_1");
   // After sorting, the point at 0.5 is the second one, so parameter 1 holds 7. The count fell
   // from three to two, which shows that no old parameter was left behind.
   EXPECT_FLOAT_EQ(bg.GetPar(1).GetValue(), 7);
}

// Input that must be refused, with a part of the message expected for it.
struct BadPoints
{
   const char* name;
   std::vector<REAL> x, y;
   const char* message;
};
// In the row with equal X the two values of 0.1 are not neighbours, so the check has to work on
// the sorted points or compare all pairs. NaN needs its own test, because comparisons with it are
// false and it can pass both the sort and the check for equal X.
const BadPoints kBadPoints[] = {
   {"OnePoint", {0.1f}, {10}, "number of points differ or less than 2 points"},
   {"NoPoint", {}, {}, "number of points differ or less than 2 points"},
   {"SizesDiffer", {0.1f, 0.2f, 0.3f}, {1, 2}, "number of points differ or less than 2 points"},
   {"SameX", {0.1f, 0.3f, 0.1f}, {1, 2, 3}, "two points at the same X"},
   {"NotANumber", {0.1f, NAN}, {1, 2}, "not a finite number"},
};

class BackgroundBadPoints : public Background, public ::testing::WithParamInterface<BadPoints>
{
};

TEST_P(BackgroundBadPoints, RefusedAndPreviousPointsKept)
{
   PowderPatternBackground& bg = MakePattern(31, 0, 1);
   // Two good points go in first, so there is something to lose when the bad ones are refused.
   bg.SetInterpPoints(Vec({0.1f, 0.2f}), Vec({5, 6}));
   try
   {
      bg.SetInterpPoints(Vec(GetParam().x), Vec(GetParam().y));
      FAIL() << "accepted";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_NE(e.GetMessage().find("PowderPatternBackground::SetInterpPoints()"),
                std::string::npos);
      EXPECT_NE(e.GetMessage().find(GetParam().message), std::string::npos) << e.GetMessage();
   }
   ASSERT_EQ(bg.GetNbInterpPoint(), 2);
   ASSERT_EQ(bg.GetParCount(), 2);
   EXPECT_FLOAT_EQ(bg.GetInterpIntensity()(1), 6);
   // The old parameter must still point into the live vector. Had the vector been replaced before
   // the input was checked, the pointer would be stale even with the same values.
   EXPECT_EQ(bg.GetPar(1).GetPointer(), bg.GetInterpIntensity().data() + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundBadPoints, ::testing::ValuesIn(kBadPoints),
                         [](const ::testing::TestParamInfo<BadPoints>& i)
                         { return std::string(i.param.name); });

TEST_F(Background, IntegratedCurveSumsTheIntervals)
{
   // Linear background 10 k on points 0..30; intervals 3-7 and 10-12 from a second component.
   PowderPatternBackground& bg = MakePattern(31, 0, 1);
   // The linear model is needed: the spline model is flat below 10 degrees and would give 100 at
   // each point of the interval 3-7.
   bg.GetInterpolationModelOption().SetChoice(0);
   bg.SetInterpPoints(Vec({10 * DEG2RAD, 20 * DEG2RAD}), Vec({100, 200}));
   // The ranges are given out of order, 10-12 before 3-7, and the intervals come back sorted by
   // point. The pattern takes ownership of the component.
   mPattern->AddComponent(*new RangesComponent({10, 3}, {12, 7}));
   const auto integrated = bg.GetIntegratedCalc();
   ASSERT_EQ(mPattern->GetNbInterval(), 2u);
   ASSERT_EQ(integrated.first->numElements(), 2);
   EXPECT_NEAR((*integrated.first)(0), 250, 1e-3); // 10 (3 + 4 + 5 + 6 + 7)
   EXPECT_NEAR((*integrated.first)(1), 330, 1e-3); // 10 (10 + 11 + 12)
   // The clock returned with the vector is the background's own, so a caller can keep its address
   // and compare it later.
   EXPECT_EQ(integrated.second, &bg.GetClockIntegratedCalc());
   // The pattern's integrated background is the same sum.
   mPattern->CalcIntegratedPattern();
   const RealVector& sum = mPattern->GetIntegratedBackgroundCalc();
   ASSERT_EQ(sum.numElements(), 2);
   EXPECT_NEAR(sum(0), 250, 1e-3);
   EXPECT_NEAR(sum(1), 330, 1e-3);
   // A point change reaches the integrated curve: 300 at 20 degrees makes the line 20 k - 100.
   bg.FreeAllPar();
   // The new line has slope (300 - 100) / 10 = 20 and passes through 100 at point 10. The sum over
   // 3-7 becomes 20 x 25 - 500 = 0, and over 10-12 it is 20 x 33 - 300 = 360.
   bg.GetPar(1).SetValue(300);
   const auto again = bg.GetIntegratedCalc();
   EXPECT_NEAR((*again.first)(0), 20 * 25 - 5 * 100, 1e-3);
   EXPECT_NEAR((*again.first)(1), 20 * 33 - 3 * 100, 1e-3);
}

TEST_F(Background, IntegratedCurveFollowsThePatternIntervals)
{
   // Whatever intervals the pattern makes of a background alone, each integrated value is
   // the sum of the curve over its interval.
   PowderPatternBackground& bg = MakePattern(31, 0, 1);
   bg.SetInterpPoints(Vec({10 * DEG2RAD, 20 * DEG2RAD}), Vec({100, 200}));
   const RealVector& integrated = *bg.GetIntegratedCalc().first;
   mPattern->PrepareIntegrationIntervals();
   // The curve must have been summed over the current intervals, one value for each; the fatal
   // check protects the indexing below.
   ASSERT_EQ(integrated.numElements(), static_cast<int32_t>(mPattern->GetNbInterval()));
   const RealVector& calc = bg.GetCalc();
   for (int32_t i = 0; i < integrated.numElements(); ++i)
   {
      REAL sum = 0;
      // Both ends belong to the interval, hence the comparison with <=.
      for (int32_t k = mPattern->GetIntegrationIntervalFirst()(i);
           k <= mPattern->GetIntegrationIntervalLast()(i); ++k)
         sum += calc(k);
      EXPECT_FLOAT_EQ(integrated(i), sum) << i;
   }
}

TEST_F(Background, CurveRecomputedOnlyWhenPointsGridOrModelChange)
{
   PowderPatternBackground& bg = MakePattern(31, 0, 1);
   bg.SetInterpPoints(Vec({10 * DEG2RAD, 20 * DEG2RAD}), Vec({100, 200}));
   // Fills the cache. The ticks stored next are the reference for what may be recomputed later.
   bg.GetCalc();
   const uint64_t t0 = bg.GetClockCalc().GetTick();
   const uint64_t s0 = bg.GetClockSpline().GetTick();
   bg.GetCalc();
   EXPECT_EQ(bg.GetClockCalc().GetTick(), t0);

   // A correction parameter of the pattern changes the pattern, not the background curve.
   mPattern->GetPar("Zero")->SetIsFixed(false);
   mPattern->GetPar("Zero")->SetValue(0.001f);
   // The master clock is now newer than the curve. This is the situation to keep apart: a curve
   // that compared itself with the master clock would be recomputed at each change of the pattern,
   // so it has to look at the clocks of its points, grid and model.
   EXPECT_TRUE(bg.GetMasterClock() > bg.GetClockCalc());
   bg.GetCalc();
   bg.GetIntegratedCalc();
   mPattern->CalcPattern();
   EXPECT_EQ(bg.GetClockCalc().GetTick(), t0);
   EXPECT_EQ(bg.GetClockSpline().GetTick(), s0);

   // The model changes the curve, not the spline knots.
   bg.GetInterpolationModelOption().SetChoice(0);
   // 300 is the extrapolated line; the spline model held this point at 200.
   EXPECT_NEAR(bg.GetCalc()(30), 300, 1e-3);
   EXPECT_GT(bg.GetClockCalc().GetTick(), t0);
   // The knots depend on the points and the grid, not on how they are joined, so a change of model
   // keeps them.
   EXPECT_EQ(bg.GetClockSpline().GetTick(), s0);

   // A point parameter changes both.
   const uint64_t t1 = bg.GetClockCalc().GetTick();
   bg.FreeAllPar();
   bg.GetPar(0).SetValue(0);
   EXPECT_NEAR(bg.GetCalc()(30), 400, 1e-3); // through (10, 0) and (20, 200)
   EXPECT_GT(bg.GetClockCalc().GetTick(), t1);
   EXPECT_GT(bg.GetClockSpline().GetTick(), s0);
   // The change also passes through the pattern: its calculated curve is the background alone
   // here, since no other component was added.
   EXPECT_NEAR(mPattern->GetPowderPatternCalc()(30), 400, 1e-3);

   // A new grid: 2-degree steps put 10 and 20 degrees at points 5 and 10.
   const uint64_t t2 = bg.GetClockCalc().GetTick();
   mPattern->SetPowderPatternGrid(16, 0, 2 * DEG2RAD);
   const RealVector& calc = bg.GetCalc();
   ASSERT_EQ(calc.numElements(), 16);
   EXPECT_GT(bg.GetClockCalc().GetTick(), t2);
   // The knots are kept as point indices, so the same angles move from 10 and 20 to 5 and 10. The
   // slope is now 200 / 5 = 40 per point, which gives -5 x 40 = -200 at point 0 and 400 at point
   // 15.
   EXPECT_NEAR(calc(0), -200, 1e-3);
   EXPECT_NEAR(calc(5), 0, 1e-3);
   EXPECT_NEAR(calc(10), 200, 1e-3);
   EXPECT_NEAR(calc(15), 400, 1e-3);
}

TEST_F(Background, DecreasingAngleGrid)
{
   // 30 down to 0 degrees: point k is at 30 - k degrees.
   mPattern = new PowderPattern;
   mPattern->SetPowderPatternGrid(31, 30 * DEG2RAD, -DEG2RAD);
   mBackground = new PowderPatternBackground;
   mPattern->AddComponent(*mBackground);
   // The points are sorted by X, but on this grid their indices run the other way: 10 degrees is
   // point 20 and 20 degrees is point 10. The interpolation needs rising indices, so the order has
   // to be reversed.
   mBackground->SetInterpPoints(Vec({10 * DEG2RAD, 20 * DEG2RAD}), Vec({100, 200}));
   for (int32_t model = 0; model < 2; ++model)
   {
      mBackground->GetInterpolationModelOption().SetChoice(model);
      const RealVector& calc = mBackground->GetCalc();
      for (int32_t k = 0; k <= 30; ++k)
      {
         const REAL deg = REAL(30 - k);
         // The linear model is 10 times the angle at every point; the spline model is the same
         // between 10 and 20 degrees and constant outside.
         const REAL expected = model == 0 ? 10 * deg
                                          : (deg <= 10   ? 100
                                             : deg >= 20 ? 200
                                                         : 10 * deg);
         EXPECT_NEAR(calc(k), expected, 2e-3) << "model " << model << " point " << k;
      }
   }
}

TEST_F(Background, TimeOfFlightPointsInMicroseconds)
{
   // Stored in decreasing time of flight: point k at 10000 - 100 k microseconds.
   mPattern = new PowderPattern;
   // The spectrum is chosen first, so that the grid and the file are both read as times.
   mPattern->GetRadiation().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
   mPattern->SetPowderPatternGrid(51, 10000, -100);
   mBackground = new PowderPatternBackground;
   mPattern->AddComponent(*mBackground);
   WriteFile("tof.txt", "6000 40\n9000 10\n");
   // For time of flight the X column is taken as it stands, in microseconds; for an angle pattern
   // the import converts it from degrees to radians.
   mBackground->ImportUserBackground("tof.txt");
   EXPECT_FLOAT_EQ(mBackground->GetInterpX()(0), 6000);
   EXPECT_FLOAT_EQ(mBackground->GetInterpX()(1), 9000);
   mBackground->GetInterpolationModelOption().SetChoice(0);
   const RealVector& calc = mBackground->GetCalc();
   // 9000 us is point 10 (10), 6000 us point 40 (40): the line is k.
   for (int32_t k = 0; k <= 50; ++k) EXPECT_NEAR(calc(k), REAL(k), 1e-3) << k;
}

TEST_F(Background, ImportUserBackgroundFile)
{
   PowderPatternBackground& bg = MakePattern(31, 0, 1);
   // Free format: a pair may span lines; the unpaired last number is ignored.
   WriteFile("bg.txt", "20 200\n  10\n100\n\n30 300 99\n");
   // The numbers are read as one sequence and paired: (20, 200), (10, 100), (30, 300), and 99 is
   // left over. Line breaks do not separate pairs, and the points are sorted after reading.
   bg.ImportUserBackground("bg.txt");
   ASSERT_EQ(bg.GetNbInterpPoint(), 3);
   EXPECT_FLOAT_EQ(bg.GetInterpX()(0), 10 * 0.017453292f);
   EXPECT_FLOAT_EQ(bg.GetInterpX()(2), 30 * 0.017453292f);
   EXPECT_FLOAT_EQ(bg.GetInterpIntensity()(0), 100);
   EXPECT_FLOAT_EQ(bg.GetInterpIntensity()(2), 300);
   EXPECT_EQ(bg.GetParCount(), 3);
   ASSERT_FALSE(gMessages.empty());
   // The count in the message is that of complete pairs, without the leftover number.
   EXPECT_EQ(gMessages.back(), "Imported 3 background points");
   bg.GetInterpolationModelOption().SetChoice(0);
   EXPECT_NEAR(bg.GetCalc()(15), 150, 1e-3);
}

struct BadFile
{
   const char* name;
   const char* content;     // null: no file
   const char* expected[2]; // pieces of the message
};
const BadFile kBadFiles[] = {
   {"Missing", nullptr, {"Error opening file for input:", "bad.txt"}},
   {"Empty", "", {"bad.txt", "0 background point(s) read"}},
   {"OnePair", "10 100\n3\n", {"bad.txt", "1 background point(s) read"}},
   {"TextOnLine3", "10 100\n20 200\n30 abc\n", {"bad.txt, line 3", "\"abc\""}},
   {"Header", "2theta intensity\n10 100\n20 200\n", {"bad.txt, line 1", "\"2theta\""}},
   {"DecimalComma", "10 100\n20,5 200\n", {"bad.txt, line 2", "\"20,5\""}},
   {"NotFinite", "10 100\n20 inf\n", {"bad.txt, line 2", "\"inf\""}},
   {"SameX", "10 100\n20 200\n\n10 300\n", {"bad.txt, lines 1 and 4", "same X"}},
};

class BackgroundBadFile : public Background, public ::testing::WithParamInterface<BadFile>
{
};

TEST_P(BackgroundBadFile, ClearMessageAndPointsKept)
{
   PowderPatternBackground& bg = MakePattern(31, 0, 1);
   bg.SetInterpPoints(Vec({0.1f, 0.2f}), Vec({5, 6}));
   // A null content leaves the file out, and the temporary folder starts without one, so the
   // import fails on opening it.
   if (GetParam().content != nullptr) WriteFile("bad.txt", GetParam().content);
   gMessages.clear();
   try
   {
      bg.ImportUserBackground("bad.txt");
      FAIL() << "accepted";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_NE(e.GetMessage().find("PowderPatternBackground::ImportUserBackground()"),
                std::string::npos);
      // The file name, the line and the offending text are searched separately, so the wording
      // between them may change.
      for (const char* piece : GetParam().expected)
         EXPECT_NE(e.GetMessage().find(piece), std::string::npos) << e.GetMessage();
   }
   ASSERT_EQ(bg.GetNbInterpPoint(), 2);
   EXPECT_FLOAT_EQ(bg.GetInterpX()(1), 0.2f);
   EXPECT_FLOAT_EQ(bg.GetInterpIntensity()(1), 6);
   EXPECT_EQ(bg.GetParCount(), 2);
   // A refused file must not be announced as imported, even if some pairs were read before the bad
   // one.
   for (const std::string& m : gMessages) EXPECT_EQ(m.find("Imported"), std::string::npos) << m;
}

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile>& i)
                         { return std::string(i.param.name); });

TEST_F(Background, ParameterGroupsAndResolutionLimit)
{
   PowderPatternBackground& bg = MakePattern(31, 0, 1);
   bg.SetInterpPoints(Vec({0.1f, 0.2f, 0.3f}), Vec({1, 2, 3}));
   // An object holding two background parameters and a foreign one.
   RefinableObj holder(true);
   // The holder just borrows the parameters. If it owned them, its destructor would delete
   // parameters that still belong to the background and the pattern.
   holder.SetOwnsParameters(false);
   holder.AddPar(&bg.GetPar(0));
   holder.AddPar(mPattern->GetPar("Zero"));
   holder.AddPar(&bg.GetPar(2));
   LongVector groups(3);
   groups = 0;
   // Starting at 5 shows that the counter is continued and not reset. Both background parameters
   // share group 5, the foreign "Zero" keeps its 0, and the counter goes up once for the group,
   // not once per parameter.
   int32_t next = 5;
   bg.AssignParameterGroups(holder, groups, next);
   EXPECT_EQ(groups(0), 5);
   EXPECT_EQ(groups(1), 0);
   EXPECT_EQ(groups(2), 5);
   EXPECT_EQ(next, 6);

   const uint64_t m0 = bg.GetMasterClock().GetTick();
   bg.SetMaxSinThetaOverLambda(0.5f);
   EXPECT_EQ(bg.GetMaxSinThetaOverLambda(), 0.5f);
   // A new limit is visible in the master clock, so objects that depend on the background can
   // notice it.
   EXPECT_GT(bg.GetMasterClock().GetTick(), m0);
}

} // namespace
