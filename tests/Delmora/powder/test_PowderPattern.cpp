// Powder pattern: construction, components, observed data, X axis and calculated pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Pattern on a grid of degrees, with the observed values given.
void SetDegreeGrid(PowderPattern& p, const int n, const double min, const double step)
{
   // The product is formed in double and narrowed to REAL at the end. A grid of 3 points from 10
   // by 10 passes 0.1745 and 0.1745 rad, and the setter itself works in radians.
   p.SetPowderPatternGrid(uint32_t(n), REAL(min * M_PI / 180), REAL(step * M_PI / 180));
}
} // namespace

//----------------------------------------------------------------------
// Construction and components
//----------------------------------------------------------------------
TEST(PowderPattern, ConstructionParametersOptionAndRegistries)
{
   PowderPattern p;
   EXPECT_EQ(p.GetClassName(), "PowderPattern");
   // A new pattern has no point, yet its direction flag already reads increasing; later tests need
   // a decreasing grid to see that flag move.
   EXPECT_EQ(p.GetNbPoint(), 0u);
   EXPECT_TRUE(p.IsXIncreasing());
   EXPECT_GE(gPowderPatternRegistry.Find(p), 0);
   EXPECT_GE(gTopRefinableObjRegistry.Find(p), 0);
   EXPECT_GE(gRefinableObjRegistry.Find(p), 0);
   EXPECT_EQ(p.GetSubObjectRegistry().GetName(), "SubObjRegistry for a PowderPattern object");
   EXPECT_EQ(p.GetPowderPatternComponentRegistry().GetName(), "Powder Pattern Components");
   EXPECT_GE(p.GetSubObjectRegistry().Find(p.GetRadiation()), 0);
   // The 20 scale factors exist before any component is added and start at 1. A component uses the
   // slot of its own index, which is why the pattern accepts 20 components at most.
   ASSERT_EQ(p.GetScaleFactors().numElements(), 20);
   for (int i = 0; i < 20; ++i) EXPECT_EQ(p.GetScaleFactor(i), 1.f);
   EXPECT_FLOAT_EQ(p.GetMaxSinThetaOverLambda(), 10.f);

   // Expected values of the five parameters a pattern owns from the start. The three angular ones
   // are stored in radians with a human scale of 57.29578, which is 180/pi, so the limit 0.05
   // reads as about 2.86 degrees. DIFC and DIFA have a scale of 1 and read as stored.
   struct Expected
   {
      const char* name;
      REAL value, min, max, scale, step;
   };
   const Expected table[5] = {{"Zero", 0, -0.05f, 0.05f, 57.29578f, 1e-6f},
                              {"2ThetaDispl", 0, -0.05f, 0.05f, 57.29578f, 1e-6f},
                              {"2ThetaTransp", 0, -0.05f, 0.05f, 57.29578f, 1e-6f},
                              {"DIFC", 48277.14f, 0, 1e6f, 1, 0.01f},
                              {"DIFA", -6.7f, -1e4f, 1e4f, 1, 1e-4f}};
   // The check is fatal because the loop below indexes five parameters. Their order matters too:
   // scale factor parameters are appended after these, from index 5 on.
   ASSERT_EQ(p.GetParCount(), 5);
   for (int i = 0; i < 5; ++i)
   {
      SCOPED_TRACE(table[i].name);
      const RefinablePar& par = p.GetPar(int32_t(i));
      EXPECT_EQ(par.GetName(), table[i].name);
      EXPECT_FLOAT_EQ(par.GetValue(), table[i].value);
      EXPECT_FLOAT_EQ(par.GetMin(), table[i].min);
      EXPECT_FLOAT_EQ(par.GetMax(), table[i].max);
      EXPECT_FLOAT_EQ(par.GetHumanScale(), table[i].scale);
      EXPECT_FLOAT_EQ(par.GetDerivStep(), table[i].step);
      EXPECT_EQ(par.GetDerivStepModel(), REFPAR_DERIV_STEP_ABSOLUTE);
      EXPECT_TRUE(par.IsFixed());
      EXPECT_TRUE(par.IsLimited());
      EXPECT_TRUE(par.IsUsed());
      EXPECT_FALSE(par.IsPeriodic());
      EXPECT_EQ(par.GetType(), gCategoryReflectionPosition);
      // The comparison is by address: the parameter holds the pattern's own correction clock, so a
      // value change can be noticed without comparing values.
      EXPECT_EQ(par.GetClock(), &p.GetClockCorrectionPar());
   }
   ASSERT_EQ(p.GetOptionCount(), 1);
   const RefObjOpt& opt = p.GetOption(0);
   EXPECT_EQ(opt.GetTitle(), "Use Integrated Profiles");
   ASSERT_EQ(opt.GetChoiceCount(), 2);
   EXPECT_EQ(opt.GetChoiceName(0), "Yes (recommended)");
   EXPECT_EQ(opt.GetChoiceName(1), "No");
   // Choice 0, integrated profiles, is the default; a test that needs the other path has to select
   // choice 1 itself.
   EXPECT_EQ(opt.GetChoice(), 0);
}

TEST(PowderPattern, DestructionLeavesRegistriesAndDeletesComponents)
{
   // The registries are global and may already hold objects, so the counts are compared with these
   // starting values and not with zero.
   const int32_t nbPatterns = gPowderPatternRegistry.GetCount();
   const int32_t nbComponents = gPowderPatternComponentRegistry.GetCount();
   {
      PowderPattern* p = new PowderPattern;
      // Components are allocated with new and handed over by reference. The pattern takes
      // ownership, and its destructor must delete them: the component count goes up by 2 here and
      // returns to its starting value after the delete.
      p->AddComponent(*new TestComponent("a", true));
      p->AddComponent(*new TestComponent("b", false));
      EXPECT_EQ(gPowderPatternComponentRegistry.GetCount(), nbComponents + 2);
      delete p;
   }
   EXPECT_EQ(gPowderPatternRegistry.GetCount(), nbPatterns);
   EXPECT_EQ(gPowderPatternComponentRegistry.GetCount(), nbComponents);
}

TEST(PowderPattern, AddComponentScaleParameterOnlyForScalable)
{
   PowderPattern p;
   TestComponent* bg = new TestComponent("bg", false);
   TestComponent* phase = new TestComponent("phase", true);
   p.AddComponent(*bg);
   p.AddComponent(*phase);
   EXPECT_EQ(p.GetNbPowderPatternComponent(), 2);
   EXPECT_EQ(bg->GetParentPattern(), &p);
   EXPECT_GE(p.GetSubObjectRegistry().Find(*phase), 0);
   EXPECT_GE(phase->GetClientRegistry().Find(p), 0);
   // FindPar gives -1 when no parameter has the name. A component that is not scalable still takes
   // index 0 in the pattern but adds no parameter.
   EXPECT_EQ(p.FindPar("Scale_bg"), -1);
   const long i = p.FindPar("Scale_phase");
   ASSERT_GE(i, 0);
   const RefinablePar& s = p.GetPar(i);
   // The parameter points straight into the vector of scale factors, at the component index and
   // not at a count of scalable components: "phase" is the second component, so it uses element 1
   // although "bg" has no parameter. Reallocating that vector would leave the pointer dangling.
   EXPECT_EQ(s.GetPointer(), &p.GetScaleFactors()(1));
   EXPECT_EQ(s.GetType(), gCategoryScaleFactor);
   EXPECT_TRUE(s.IsFixed());
   // The minimum and maximum are set but not enforced, since the parameter is not limited.
   EXPECT_FALSE(s.IsLimited());
   EXPECT_FLOAT_EQ(s.GetMin(), 1e-10f);
   EXPECT_FLOAT_EQ(s.GetMax(), 1e10f);
   EXPECT_EQ(s.GetDerivStepModel(), REFPAR_DERIV_STEP_RELATIVE);
   EXPECT_FLOAT_EQ(s.GetDerivStep(), 1e-4f);
   EXPECT_EQ(s.GetGlobalOptimStep(), 0.f);
   EXPECT_EQ(s.GetClock(), &p.GetClockScale());
   // A component change reaches the pattern's master clock.
   const RefinableObjClock before = p.GetMasterClock();
   // The clock was copied before this call. A reference would follow the master clock and the
   // comparison below could not show a change.
   phase->SetCurve({1});
   EXPECT_GT(p.GetMasterClock(), before);
}

TEST(PowderPattern, TwentyFirstComponentIsRefused)
{
   PowderPattern p;
   // Fills the 20 slots. Every component is scalable, so the pattern then has 5 + 20 = 25
   // parameters.
   for (int i = 0; i < 20; ++i) p.AddComponent(*new TestComponent("c" + std::to_string(i), true));
   const int32_t nbPar = p.GetParCount();
   // This one lives on the stack, unlike the components above. That works because a refused
   // component is not adopted; a pattern that kept it would delete a stack object in its
   // destructor.
   TestComponent extra("extra", true);
   try
   {
      p.AddComponent(extra);
      FAIL() << "a 21st component was accepted";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_NE(e.GetMessage().find("at most 20 components"), std::string::npos) << e.GetMessage();
   }
   // A refusal must come before any change: the component count, the parameters, the parent link
   // and the sub-object registry are as they were before the call.
   EXPECT_EQ(p.GetNbPowderPatternComponent(), 20);
   EXPECT_EQ(p.GetParCount(), nbPar);
   EXPECT_EQ(extra.GetParentPattern(), nullptr);
   EXPECT_EQ(p.GetSubObjectRegistry().Find(extra), -1);
}

TEST(PowderPattern, AssignParameterGroupsSeparatesScaleFactors)
{
   PowderPattern p;
   p.AddComponent(*new TestComponent("a", true));
   p.AddComponent(*new TestComponent("b", true));
   LongVector groups(p.GetParCount());
   // Filled with -1 because 0 is a valid group number: an entry the call skipped would stay at -1
   // and fail below.
   std::fill(groups.begin(), groups.end(), -1);
   int32_t next = 0;
   p.AssignParameterGroups(p, groups, next);
   // The call numbers groups from the given counter and leaves it at the next free number. The
   // five position parameters share group 0 and the two scale factors share group 1, so the
   // counter ends at 2.
   EXPECT_EQ(next, 2);
   for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(groups(i), 0);
   EXPECT_EQ(groups(5), 1);
   EXPECT_EQ(groups(6), 1);
}

//----------------------------------------------------------------------
// Grid and observed data
//----------------------------------------------------------------------
TEST(PowderPattern, GridSettersDirectionAndKeptValues)
{
   PowderPattern p;
   p.SetPowderPatternGrid(4, 1.f, 0.5f);
   EXPECT_TRUE(p.IsXIncreasing());
   p.SetPowderPatternObs(Vec({1, 2, 3, 4}));
   RefinableObjClock before = p.GetClockObs();
   // Going from 4 to 6 points keeps the four observed values and resizes sigma and weight along
   // with them. The negative step turns the direction flag: point 5 lies at 2 - 5 x 0.25 = 0.75.
   p.SetPowderPatternGrid(6, 2.f, -0.25f);
   EXPECT_GT(p.GetClockObs(), before);
   EXPECT_FALSE(p.IsXIncreasing());
   ASSERT_EQ(p.GetNbPoint(), 6u);
   EXPECT_FLOAT_EQ(p.GetPowderPatternX()(5), 0.75f);
   ASSERT_EQ(p.GetPowderPatternObs().numElements(), 6);
   for (int i = 0; i < 4; ++i) EXPECT_EQ(p.GetPowderPatternObs()(i), REAL(i + 1));
   EXPECT_EQ(p.GetPowderPatternObsSigma().numElements(), 6);
   EXPECT_EQ(p.GetPowderPatternWeight().numElements(), 6);

   // The clock is copied again, otherwise the tick from the previous grid would already satisfy
   // the next comparison.
   before = p.GetClockObs();
   p.SetPowderPatternXGrid(Vec({1, 2, 4}));
   EXPECT_GT(p.GetClockObs(), before);
   EXPECT_TRUE(p.IsXIncreasing());
   EXPECT_EQ(p.GetNbPoint(), 3u);
   // Shrinking to 3 points keeps the leading values, so the last one is still 3.
   EXPECT_EQ(p.GetPowderPatternObs()(2), 3.f);
   // No point: the direction flag is unchanged.
   p.SetPowderPatternXGrid(Vec({3, 2}));
   // The direction is now false, which differs from the value of a new pattern. That makes the
   // empty grid that follows a real test: a reset to the default would show as true.
   EXPECT_FALSE(p.IsXIncreasing());
   p.SetPowderPatternXGrid(RealVector());
   EXPECT_FALSE(p.IsXIncreasing());
}

TEST(PowderPattern, SetObsMessageSigmaAndWeights)
{
   MessageCapture capture;
   PowderPattern p;
   SetDegreeGrid(p, 3, 10, 10);
   p.SetPowderPatternObs(Vec({100, 0, -4}));
   // Setting the grid and the data together gives exactly one message. It prints degrees, although
   // the grid was passed in radians.
   ASSERT_EQ(gMessages.size(), 1u);
   EXPECT_EQ(gMessages[0],
             "Changed powder pattern: 3 points, 2theta= 10.000 ->  30.000, step=10.000");
   // Sigma is the square root of the absolute count, so 100 gives 10 and -4 gives 2. Negative
   // counts, as left by a background subtraction, therefore still have a usable sigma.
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(0), 10.f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(1), 0.f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(2), 2.f);
   // Floor m = 0.001 x 10: the count of 0 gets 1/m^2.
   EXPECT_FLOAT_EQ(p.GetPowderPatternWeight()(0), 0.01f);
   // With m = 0.01 the weight is 1 / 0.0001 = 10000. The other two sigmas are above the floor and
   // get plain 1/sigma^2: 1/100 and 1/4.
   EXPECT_FLOAT_EQ(p.GetPowderPatternWeight()(1), 1e4f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternWeight()(2), 0.25f);
}

TEST(PowderPattern, ZeroCountsNeverGiveInfiniteWeights)
{
   PowderPattern p;
   SetDegreeGrid(p, 4, 10, 1);
   // When every count is zero, every sigma is zero and a floor proportional to sigma is zero as
   // well, so 1/m^2 would be infinite. The weight expected in this case is 0, which drops the
   // points from a weighted sum.
   p.SetPowderPatternObs(Vec({0, 0, 0, 0}));
   for (int i = 0; i < 4; ++i)
   {
      EXPECT_TRUE(std::isfinite(p.GetPowderPatternWeight()(i)));
      EXPECT_EQ(p.GetPowderPatternWeight()(i), 0.f);
   }
}

TEST(PowderPattern, SetObsWithWrongSizeIsRefusedAndKeepsData)
{
   PowderPattern p;
   SetDegreeGrid(p, 3, 10, 1);
   p.SetPowderPatternObs(Vec({1, 4, 9}));
   try
   {
      // Two values for a grid of 3 points. The size has to be checked before anything is stored,
      // because the old data must survive the exception.
      p.SetPowderPatternObs(Vec({1, 2}));
      FAIL() << "a vector of the wrong size was accepted";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_EQ(e.GetMessage(),
                "PowderPattern::SetPowderPatternObs(vect): The supplied vector of observed "
                "intensities does not have the expected number of points!");
   }
   EXPECT_EQ(p.GetPowderPatternObs()(2), 9.f);
   // Sigma is checked next to the observed value, as the two must stay consistent: 3 is still the
   // root of 9.
   EXPECT_EQ(p.GetPowderPatternObsSigma()(2), 3.f);
}

//----------------------------------------------------------------------
// X axis
//----------------------------------------------------------------------
TEST(PowderPatternXAxis, PointIndexOnRegularGridsBothDirections)
{
   // Both grids cover the same range: 0.3 + 100 x 0.02 = 2.3, and the decreasing one runs back
   // from 2.3 to 0.3. The expected indices are identical because an index counts points from the
   // start of the storage.
   for (const bool increasing : {true, false})
   {
      SCOPED_TRACE(increasing ? "increasing" : "decreasing");
      PowderPattern p;
      const int n = 101;
      const REAL step = increasing ? 0.02f : -0.02f;
      p.SetPowderPatternGrid(n, increasing ? 0.3f : 2.3f, step);
      const RealVector& x = p.GetPowderPatternX();
      // Exact equality is intended. An index that came out as 4.9999995 for point 5 would be cut
      // to 4 by code that takes its integer part.
      for (int k = 0; k < n; ++k) EXPECT_EQ(p.XToPointIndex(x(k)), REAL(k)) << k;
      for (int k = 0; k + 1 < n; ++k)
         EXPECT_NEAR(p.XToPointIndex((x(k) + x(k + 1)) / 2), k + 0.5, 1e-4);
      // Outside the grid the index is extrapolated and not clamped. The step carries its sign, so
      // subtracting it from the first X goes before point 0 in both directions. One step after the
      // last point, index 100, gives 101.
      EXPECT_NEAR(p.XToPointIndex(x(0) - step), -1, 1e-4);
      EXPECT_NEAR(p.XToPointIndex(x(n - 1) + step), n, 1e-4);
      EXPECT_NEAR(p.XToPointIndex(x(0) - 10 * step), -10, 1e-3);
   }
}

TEST(PowderPatternXAxis, PointIndexOnNonUniformGridAndItsInverse)
{
   // numpy: x = 10 + 0.001 i^2 (i < 50); np.interp(q, x, np.arange(50))
   PowderPattern p;
   // The spacing grows from 0.001 in the first interval to 0.097 in the last, so an index computed
   // from one average step would be far off.
   RealVector x(50);
   for (int i = 0; i < 50; ++i) x(i) = REAL(10 + 0.001 * i * i);
   p.SetPowderPatternXGrid(x);
   // Tolerance: float resolution of X (about 1e-6) over the local step.
   const double table[4][3] = {{10.0005, 0.5, 2e-3},
                               {10.3, 17.314285714, 2e-4},
                               {11.0, 31.619047619, 2e-4},
                               {12.3456, 48.42886598, 2e-4}};
   // For 10.3, (x - 10) / 0.001 is 300, between 17^2 = 289 and 18^2 = 324, so the index is 17 +
   // 11/35 = 17.3143. The first row has a wider tolerance because its interval is just 0.001 wide.
   for (const auto& t : table) EXPECT_NEAR(p.XToPointIndex(REAL(t[0])), t[1], t[2]) << t[0];
   // X at the returned index gives x back, everywhere in the grid.
   for (int j = 0; j <= 400; ++j)
   {
      const REAL q = REAL(10 + 2.401 * j / 400);
      const REAL f = p.XToPointIndex(q);
      // At the last point the index is 49, and x(k + 1) would then read past the end. Capping k at
      // 48 keeps the interval valid: the fraction becomes 1 and the formula gives x(49).
      const int k = std::min(48, int(std::floor(f)));
      const REAL back = x(k) + (f - k) * (x(k + 1) - x(k));
      EXPECT_NEAR(back, q, 2e-5) << q;
   }
   // Two points: always the interval [0, 1].
   PowderPattern two;
   two.SetPowderPatternXGrid(Vec({1, 3}));
   // With points at 1 and 3 the step is 2: (7 - 1) / 2 = 3 and (0 - 1) / 2 = -0.5. Both ends
   // extrapolate from the single interval.
   EXPECT_FLOAT_EQ(two.XToPointIndex(7), 3.f);
   EXPECT_FLOAT_EQ(two.XToPointIndex(0), -0.5f);
}

TEST(PowderPatternXAxis, CorrectXAngleAndTimeOfFlight)
{
   PowderPattern p;
   p.GetPar("Zero")->SetIsFixed(false);
   p.GetPar("2ThetaDispl")->SetIsFixed(false);
   p.GetPar("2ThetaTransp")->SetIsFixed(false);
   // The copy is taken after the parameters are freed, so the tick tested below comes from the
   // change of value and not from the change of the fixed flag.
   const RefinableObjClock before = p.GetClockCorrectionPar();
   p.GetPar("Zero")->SetValue(0.001f);
   EXPECT_GT(p.GetClockCorrectionPar(), before);
   p.GetPar("2ThetaDispl")->SetValue(0.002f);
   p.GetPar("2ThetaTransp")->SetValue(0.003f);
   // python: x = radians(40); x + 0.001 + 0.002/cos(x/2) + 0.003*sin(x)
   EXPECT_NEAR(p.CorrectX(REAL(40 * M_PI / 180)), 0.7031884191717432, 1e-6);
   // Switching the spectrum selects another correction: the expected value is X plus Zero, without
   // the cosine and sine terms, which have a meaning for angles alone.
   p.GetRadiation().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
   EXPECT_FLOAT_EQ(p.CorrectX(20000.f), 20000.001f);
}

TEST(PowderPatternXAxis, SinThetaOverLambdaConversions)
{
   PowderPattern p;
   p.GetRadiation().SetWavelength(1.5406f);
   // python: degrees(2 asin(1.5406 x 0.5)) = 100.76167247514275
   EXPECT_NEAR(p.SinThetaOverLambdaToX(0.5f) * 180 / M_PI, 100.76167247514275, 1e-4);
   // The two conversions must be inverse to each other; the resolution limit is set as
   // sin(theta)/lambda but is applied to points in X.
   EXPECT_NEAR(p.XToSinThetaOverLambda(p.SinThetaOverLambdaToX(0.5f)), 0.5, 1e-6);
   // Here lambda x 1 = 1.5406 is above 1 and has no arcsine. The result is then 2 pi, which is
   // larger than any angle the inverse sine could give, so such a limit cuts nothing.
   EXPECT_FLOAT_EQ(p.SinThetaOverLambdaToX(1.f), 6.283185f);

   p.GetRadiation().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
   // d = 1 / (2 s) is undefined at s = 0 and negative below it. Both cases return 0 instead of
   // dividing.
   EXPECT_EQ(p.SinThetaOverLambdaToX(0), 0.f);
   EXPECT_EQ(p.SinThetaOverLambdaToX(-1), 0.f);
   // DIFC d + DIFA d^2 with DIFC 48277.14, DIFA -6.7
   const double table[4][2] = {{0.5, 24136.895}, {1, 48270.44}, {2, 96527.48}, {5, 241218.2}};
   // Example for d = 0.5: 48277.14 x 0.5 - 6.7 x 0.25 = 24138.57 - 1.675 = 24136.895. The way back
   // has to solve this quadratic for d, and the tolerance is relative because the times span a
   // factor of ten.
   for (const auto& t : table)
   {
      const REAL tof = p.SinThetaOverLambdaToX(REAL(1 / (2 * t[0])));
      EXPECT_NEAR(tof, t[1], 1e-6 * t[1]) << t[0];
      const double d = 1 / (2 * double(p.XToSinThetaOverLambda(tof)));
      EXPECT_NEAR(d, t[0], 1e-6 * t[0]) << t[0];
   }
   // DIFA negligible: d = t / DIFC.
   p.GetPar("DIFA")->SetIsFixed(false);
   // With DIFA at zero the equation is no longer quadratic, and a root formula that divides by 2
   // DIFA would break down. A time equal to DIFC must then give d = 1.
   p.GetPar("DIFA")->SetValue(0);
   EXPECT_NEAR(1 / (2 * double(p.XToSinThetaOverLambda(48277.14f))), 1.0, 1e-6);
}

TEST(PowderPatternXAxis, UsedPointsFromResolutionLimit)
{
   PowderPattern p;
   p.GetRadiation().SetWavelength(1.5406f);
   // 2301 points by 0.05 degrees run from 5 to 120 degrees.
   SetDegreeGrid(p, 2301, 5, 0.05);
   EXPECT_EQ(p.GetNbPointUsed(), 2301u); // default limit 10: lambda x 10 >= 1
   RefinableObjClock before = p.GetClockNbPointUsed();
   p.SetMaxSinThetaOverLambda(0.5f);
   // The limit lies at 100.7617 degrees, point index 1915.23; the count is its integer part.
   EXPECT_EQ(p.GetNbPointUsed(), 1915u);
   EXPECT_GT(p.GetClockNbPointUsed(), before);
   before = p.GetClockNbPointUsed();
   EXPECT_EQ(p.GetNbPointUsed(), 1915u);
   // A repeated call with nothing changed must not tick the clock, since whatever compares itself
   // with this clock would be recomputed for no reason.
   EXPECT_EQ(p.GetClockNbPointUsed().GetTick(), before.GetTick());
   // A limit below the first point uses no point.
   p.SetMaxSinThetaOverLambda(0.01f);
   // 2 asin(1.5406 x 0.01) is about 1.77 degrees, below the first point at 5, so the index is
   // negative. It has to become 0 before it is stored as an unsigned count.
   EXPECT_EQ(p.GetNbPointUsed(), 0u);
   p.SetMaxSinThetaOverLambda(1 / 1.5406f);
   // The product lambda x s is about 1 here, the edge of the arcsine, and the limit lies beyond
   // the last point at 120 degrees.
   EXPECT_EQ(p.GetNbPointUsed(), 2301u);

   // Time of flight, stored in decreasing order: the limit cuts the small times.
   PowderPattern tof;
   tof.GetRadiation().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
   tof.SetPowderPatternGrid(1001, 100000.f, -90.f); // 100000 .. 10000 us
   tof.SetMaxSinThetaOverLambda(1.f);               // d = 0.5: 24136.9 us
   // Used points are counted from index 0, and long times mean large d and low resolution, so a
   // time-of-flight grid is stored with its longest time first. The index is 75863.1 / 90 = 842.9,
   // which gives 842 points.
   const double idx = (100000 - 24136.895) / 90;
   EXPECT_EQ(tof.GetNbPointUsed(), uint32_t(idx));
}

//----------------------------------------------------------------------
// Excluded regions
//----------------------------------------------------------------------
TEST(PowderPatternExcluded, RegionsToPointRanges)
{
   // A row gives regions in X and the point ranges expected from them. Ranges are half open and
   // ordered by point index, so on a decreasing grid the region with the largest X comes first, as
   // in the last row: 1050 to 1060 gives [40, 50) and precedes [80, 90).
   struct Case
   {
      const char* name;
      bool tof;
      std::vector<std::pair<REAL, REAL>> regions;
      std::vector<std::pair<int, int>> expected; // [first, end)
   };
   // Angle grid: X[k] = k (0..99); time-of-flight grid: X[k] = 1099 - k (1099..1000 us,
   // all above the time of the resolution limit), regions given relative to 1000.
   const std::vector<Case> cases = {
      {"on grid points", false, {{10, 20}}, {{10, 20}}},
      {"between points", false, {{10.5f, 19.5f}}, {{10, 20}}},
      {"unsorted and merged", false, {{50, 60}, {10, 20}, {15, 30}}, {{10, 30}, {50, 60}}},
      {"beyond the end", false, {{90, 200}}, {{90, 100}}},
      {"reversed bounds", false, {{20, 10}}, {{10, 20}}},
      {"tof on grid points", true, {{10, 20}}, {{80, 90}}},
      {"tof two regions", true, {{10, 20}, {50, 60}}, {{40, 50}, {80, 90}}},
   };
   // A bound between two points widens the range: 10.5 goes down to point 10 and 19.5 up to 20.
   // Overlapping regions are joined, so 10-20 and 15-30 give [10, 30), and an upper bound of 200
   // is cut to the 100 points of the grid.
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.name);
      PowderPattern p;
      const REAL offset = c.tof ? 1000.f : 0.f;
      if (c.tof) p.GetRadiation().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
      if (c.tof)
         p.SetPowderPatternGrid(100, 1099, -1);
      else
         p.SetPowderPatternGrid(100, 0, 1);
      // Raised so that the limit removes no point. With the default of 10, d = 0.05 corresponds to
      // about 2414 us, which is above the whole grid of 1000 to 1099 us and would leave no point
      // in use.
      p.SetMaxSinThetaOverLambda(1e6f);
      ASSERT_EQ(p.GetNbPointUsed(), 100u);
      for (const auto& r : c.regions) p.AddExcludedRegion(r.first + offset, r.second + offset);
      const LongVector *first = nullptr, *end = nullptr;
      // The call sets both pointers to vectors that the test does not own or free.
      p.GetExcludedPointRanges(first, end);
      ASSERT_EQ(first->numElements(), int32_t(c.expected.size()));
      for (size_t i = 0; i < c.expected.size(); ++i)
      {
         EXPECT_EQ((*first)(int32_t(i)), c.expected[i].first);
         EXPECT_EQ((*end)(int32_t(i)), c.expected[i].second);
      }
      // Regions are kept sorted by their lower bound.
      for (int32_t i = 1; i < p.GetExcludedRegionMinX().numElements(); ++i)
         EXPECT_LE(p.GetExcludedRegionMinX()(i - 1), p.GetExcludedRegionMinX()(i));
   }
}

TEST(PowderPatternExcluded, TimeOfFlightExcludesTheSamePointsInX)
{
   // The point at the lower bound is excluded and the one at the upper bound used, for
   // both directions of the grid.
   for (const bool tof : {false, true})
   {
      SCOPED_TRACE(tof ? "tof" : "angle");
      PowderPattern p;
      if (tof) p.GetRadiation().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
      p.SetPowderPatternGrid(100, tof ? 1099.f : 0.f, tof ? -1.f : 1.f);
      p.SetMaxSinThetaOverLambda(1e6f);
      const REAL offset = tof ? 1000.f : 0.f;
      p.AddExcludedRegion(30 + offset, 40 + offset);
      ASSERT_EQ(p.GetNbPointUsed(), 100u);
      const LongVector *first = nullptr, *end = nullptr;
      // For time of flight the range is [60, 70): point 60 is at 1039 and point 69 at 1030.
      // Converting the bounds without care for the direction would give [59, 69) and exclude 1040
      // instead of 1030.
      p.GetExcludedPointRanges(first, end);
      ASSERT_EQ(first->numElements(), 1);
      std::vector<REAL> excludedX;
      for (int32_t k = (*first)(0); k < (*end)(0); ++k)
         excludedX.push_back(p.GetPowderPatternX()(k));
      // On the decreasing grid the values were collected from high to low, so they are sorted
      // before the ends are compared.
      std::sort(excludedX.begin(), excludedX.end());
      ASSERT_EQ(excludedX.size(), 10u);
      EXPECT_EQ(excludedX.front(), 30.f + offset);
      EXPECT_EQ(excludedX.back(), 39.f + offset);
   }
}

//----------------------------------------------------------------------
// Calculated pattern
//----------------------------------------------------------------------
TEST(PowderPatternCalc, WithoutComponentsZeroAndInverseVariance)
{
   PowderPattern p;
   SetDegreeGrid(p, 3, 10, 1);
   p.SetPowderPatternObs(Vec({4, 0, 16}));
   const uint64_t tick = p.GetClockCalc().GetTick();
   const RealVector& calc = p.GetPowderPatternCalc();
   ASSERT_EQ(calc.numElements(), 3);
   for (int i = 0; i < 3; ++i) EXPECT_EQ(calc(i), 0.f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternWeight()(0), 0.25f);
   // Here a zero count has weight 0, while setting the data gives it a weight from the floor.
   // Asking for the calculated pattern has replaced the weights by the inverse variance, with 0
   // for a variance of zero.
   EXPECT_EQ(p.GetPowderPatternWeight()(1), 0.f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternWeight()(2), 1 / 16.f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternCalcVariance()(2), 16.f);
   // With no component there is nothing to calculate, and the calculation clock stays where it
   // was.
   EXPECT_EQ(p.GetClockCalc().GetTick(), tick);
}

TEST(PowderPatternCalc, ScaledSumBackgroundVarianceAndCaching)
{
   PowderPattern p;
   SetDegreeGrid(p, 4, 10, 1);
   p.SetPowderPatternObs(Vec({4, 4, 4, 4}));
   TestComponent* bg = new TestComponent("bg", false);
   TestComponent* a = new TestComponent("a", true);
   TestComponent* b = new TestComponent("b", true);
   bg->SetCurve({10, 10, 10, 10});
   a->SetCurve({1, 2, 3, 4});
   a->SetVariance({1, 1, 1, 1});
   b->SetCurve({0, 1, 0, 1});
   p.AddComponent(*bg);
   p.AddComponent(*a);
   p.AddComponent(*b);
   p.SetScaleFactor(*a, 2);
   p.SetScaleFactor(*b, 3);
   const RealVector& calc = p.GetPowderPatternCalc();
   const REAL expected[4] = {12, 17, 16, 21};
   // At point 1 the sum is 10 + 2 x 2 + 3 x 1 = 17. The background enters unscaled, and the scale
   // factors belong to their own components.
   for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(calc(i), expected[i]);
   for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(p.GetPowderPatternBackgroundCalc()(i), 10.f);
   // variance sigma^2 + scale^2 var = 4 + 4
   for (int i = 0; i < 4; ++i)
   {
      EXPECT_FLOAT_EQ(p.GetPowderPatternCalcVariance()(i), 8.f);
      EXPECT_FLOAT_EQ(p.GetPowderPatternWeight()(i), 0.125f);
   }
   // Nothing changed: no recomputation.
   const uint64_t tick = p.GetClockCalc().GetTick();
   // The counter in the test component shows whether the pattern called it again, which the clock
   // alone would not prove.
   const int nbCalc = a->mNbCalc;
   p.CalcPattern();
   EXPECT_EQ(p.GetClockCalc().GetTick(), tick);
   EXPECT_EQ(a->mNbCalc, nbCalc);
   // A component change recomputes.
   b->SetCurve({0, 0, 0, 0});
   // With b at zero, point 1 falls to 10 + 2 x 2 = 14. The change is picked up by the getter
   // itself, without a separate call to CalcPattern.
   EXPECT_FLOAT_EQ(p.GetPowderPatternCalc()(1), 14.f);
   EXPECT_GT(p.GetClockCalc().GetTick(), tick);
}

TEST(PowderPatternCalc, NoBackgroundComponentLeavesBackgroundEmpty)
{
   PowderPattern p;
   SetDegreeGrid(p, 3, 10, 1);
   p.SetPowderPatternObs(Vec({1, 1, 1}));
   TestComponent* a = new TestComponent("a", true);
   a->SetCurve({1, 2, 3});
   p.AddComponent(*a);
   p.CalcPattern();
   // Without a background component the vector is empty and not filled with zeros, so its size
   // must be checked before it is indexed.
   EXPECT_EQ(p.GetPowderPatternBackgroundCalc().numElements(), 0);
}

TEST(PowderPatternCalc, PointsBeyondTheLimitAreNotComputed)
{
   PowderPattern p;
   p.GetRadiation().SetWavelength(1.f);
   SetDegreeGrid(p, 10, 10, 10); // 10 .. 100 degrees
   p.SetPowderPatternObs(Vec({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
   TestComponent* a = new TestComponent("a", true);
   a->SetCurve({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
   p.AddComponent(*a);
   p.SetMaxSinThetaOverLambda(REAL(std::sin(45.5 * M_PI / 180 / 2))); // 2theta limit 45.5 degrees
   const RealVector& calc = p.GetPowderPatternCalc();
   // The limit is at index (45.5 - 10) / 10 = 3.55, whose integer part is 3. The calculated vector
   // still has one value per grid point, with zeros from index 3 on.
   EXPECT_EQ(p.GetNbPointUsed(), 3u);
   for (int i = 0; i < 10; ++i) EXPECT_EQ(calc(i), i < 3 ? 1.f : 0.f) << i;
}

TEST(PowderPatternCalc, PrepareAndEnterOptimization)
{
   PowderPattern p;
   SetDegreeGrid(p, 3, 10, 1);
   p.SetPowderPatternObs(Vec({2, 4, 6}));
   TestComponent* a = new TestComponent("a", true);
   a->SetCurve({1, 2, 3});
   p.AddComponent(*a);
   p.SetMaxSinThetaOverLambda(0.4f);
   // Choice 1 turns integrated profiles off, so the scale fit at the start of the optimization
   // compares the curves point by point.
   p.GetIntegratedProfilesOption().SetChoice(1);
   p.EnterOptimization();
   EXPECT_TRUE(p.IsBeingOptimized());
   EXPECT_GE(a->mNbPrepare, 1);
   EXPECT_FLOAT_EQ(a->mMaxStol, 0.4f);
   // Entering the optimization prepares the components, passes them the resolution limit and fits
   // the scale. The observed values are exactly twice the curve, so the fitted factor is 2.
   EXPECT_NEAR(p.GetScaleFactor(0), 2.f, 1e-5);
   p.LeaveOptimization();
   // Least-squares functions
   EXPECT_EQ(p.GetLSQFunctionCount(), 1u);
   // Compared by address: the least-squares functions hand out the pattern's own vectors and not
   // copies.
   EXPECT_EQ(&p.GetLSQObs(0), &p.GetPowderPatternObs());
   EXPECT_EQ(&p.GetLSQWeight(0), &p.GetPowderPatternWeight());
   // The fitted scale stays after leaving the optimization, so point 2 is 2 x 3 = 6.
   EXPECT_NEAR(p.GetLSQCalc(0)(2), 6.f, 1e-5);
}
