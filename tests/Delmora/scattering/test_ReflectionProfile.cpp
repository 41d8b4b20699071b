// Pseudo-Voigt reflection profile: parameters, shape, area, half widths, width search,
// copies, XML element and window.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/ReflectionProfileTestSupport.h"

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/scattering/ReflectionProfile.h"
#include "Delmora/core/WindowHooks.h"
#include "Delmora/core/XMLTag.h"

using namespace Delmora;

namespace
{

using namespace tarsel_test;

const double kPi = 3.14159265358979323846;
// Enters through the half maximum: exp(-ln 2) = 1/2, so a Gaussian written with this factor falls
// to half its peak at exactly one half width.
const double kLn2 = 0.69314718055994530942;

double Rad(double deg)
{
   return deg * kPi / 180;
}

// Returns n evenly spaced points with both ends included; n must be at least 2 because of the
// division by n - 1. Each point is computed from the ends in double precision, so rounding does
// not build up along the grid. An odd n puts the middle of the range at index (n - 1) / 2.
RealVector Grid(double from, double to, int32_t n)
{
   RealVector x(n);
   for (int32_t i = 0; i < n; ++i) x(i) = REAL(from + (to - from) * i / (n - 1));
   return x;
}

// Independent double-precision pseudo-Voigt with split halves: half widths at half maximum
// f A / (1 + A) below the centre and f / (1 + A) above (f / 2 both when symmetric).
double ReferencePV(double x, double x0, double f, double eta, double A, bool lowSide)
{
   // Within 1e-5 of 1 the asymmetry counts as none. The two half widths add up to f for every A:
   // with A = 2 they are 2f/3 below the centre and f/3 above.
   const double hw = std::fabs(A - 1) < 1e-5 ? f / 2 : (lowSide ? f * A / (1 + A) : f / (1 + A));
   const double r = (x - x0) * (x - x0) / (hw * hw);
   // The prefactor is the same on both sides, which keeps the peak continuous. Each side then has
   // area hw / f, and since the half widths add up to f the whole area is 1. The Lorentzian below
   // is normalised in the same way.
   const double g = (2 / f) * std::sqrt(kLn2 / kPi) * std::exp(-kLn2 * r);
   const double l = (2 / (kPi * f)) / (1 + r);
   return (1 - eta) * g + eta * l;
}

// Position where y falls to `level` walking from index `from` in direction `dir`
// (linear interpolation between samples).
double Crossing(const RealVector& x, const RealVector& y, int32_t from, int dir, double level)
{
   // Both i and i + dir must lie inside the vector, so the walk ends one sample before either
   // edge.
   for (int32_t i = from; i + dir >= 0 && i + dir < x.numElements(); i += dir)
   {
      const double a = y(i), b = y(i + dir);
      // The strict test on b makes a - b positive, so the division cannot be by zero even on a
      // flat stretch.
      if (a >= level && b < level) return x(i) + (x(i + dir) - x(i)) * (a - level) / (a - b);
   }
   // Not a number makes the EXPECT_NEAR of the caller fail, so a level that is never crossed
   // cannot pass unnoticed.
   return NAN;
}

TEST(ReflectionProfilePseudoVoigt, ParametersInTableOrder)
{
   const int32_t nbObj = gRefinableObjRegistry.GetCount();
   const int32_t nbProfiles = gReflectionProfileRegistry.GetCount();
   ReflectionProfilePseudoVoigt p;
   EXPECT_EQ(gRefinableObjRegistry.GetCount(), nbObj + 1);
   EXPECT_EQ(gReflectionProfileRegistry.GetCount(), nbProfiles); // nothing registers there
   EXPECT_EQ(p.GetClassName(), "ReflectionProfilePseudoVoigt");
   EXPECT_FALSE(p.DependsOnHKL());

   // One degree squared in radians, about 3.046e-4. The human scale 3282.8064 in the table is its
   // inverse, so these limits read as 1 in degrees squared.
   const double w2 = (kPi / 180) * (kPi / 180);
   struct Row
   {
      const char* name;
      double value, min, max;
      const RefinableParType* type;
      double scale, step;
   };
   const Row rows[] = {
      {"U", 0, -w2, w2, gCategoryProfileWidth, 3282.8064, 1e-7},
      {"V", 0, -w2, w2, gCategoryProfileWidth, 3282.8064, 1e-7},
      {"W", 3e-5, 0, w2, gCategoryProfileWidth, 3282.8064, 1e-7},
      {"Eta0", 0, 0, 1, gCategoryProfileType, 1, 1e-4},
      {"Eta1", 0, -1, 1, gCategoryProfileType, 1, 1e-4},
      {"AsymA0", 0, -0.05, 0.05, gCategoryProfileAsymmetry, 1, 1e-4},
      {"AsymA1", 0, -0.05, 0.05, gCategoryProfileAsymmetry, 1, 1e-4},
      {"AsymB0", 0, -0.01, 0.01, gCategoryProfileAsymmetry, 1, 1e-4},
      {"AsymB1", 0, -0.01, 0.01, gCategoryProfileAsymmetry, 1, 1e-4},
      {"Asym0", 1, 0.01, 10, gCategoryProfileAsymmetry, 1, 1e-4},
      {"Asym1", 0, -1, 1, gCategoryProfileAsymmetry, 1, 1e-4},
      {"Asym2", 0, -1, 1, gCategoryProfileAsymmetry, 1, 1e-4},
   };
   ASSERT_EQ(p.GetParCount(), 12);
   for (int32_t i = 0; i < 12; ++i)
   {
      const Row& r = rows[i];
      const RefinablePar& par = p.GetPar(i);
      SCOPED_TRACE(r.name);
      EXPECT_EQ(par.GetName(), r.name);
      EXPECT_FLOAT_EQ(par.GetValue(), REAL(r.value));
      EXPECT_FLOAT_EQ(par.GetMin(), REAL(r.min));
      EXPECT_FLOAT_EQ(par.GetMax(), REAL(r.max));
      EXPECT_EQ(par.GetType(), r.type);
      EXPECT_FLOAT_EQ(par.GetHumanScale(), REAL(r.scale));
      EXPECT_FLOAT_EQ(par.GetDerivStep(), REAL(r.step));
      EXPECT_EQ(par.GetDerivStepModel(), REFPAR_DERIV_STEP_ABSOLUTE);
      EXPECT_TRUE(par.IsLimited());
      EXPECT_TRUE(par.IsFixed());
      EXPECT_TRUE(par.IsUsed());
      EXPECT_FALSE(par.IsPeriodic());
      // Every parameter reports to the master clock of the profile, so a change of any one of them
      // marks the whole profile as changed.
      EXPECT_EQ(par.GetClock(), &p.GetMasterClock());
   }
}

TEST(ReflectionProfilePseudoVoigt, DefaultIsTheSameUnitGaussianAtEveryAngle)
{
   ReflectionProfilePseudoVoigt p;
   // With U and V at 0 only W is left under the square root, so the width is sqrt(3e-5) =
   // 0.0054772 rad whatever the angle.
   const double f = std::sqrt(3e-5);
   for (double deg : {5.0, 30.0, 90.0, 150.0})
   {
      SCOPED_TRACE(deg);
      const REAL x0 = REAL(Rad(deg));
      EXPECT_NEAR(p.GetFWHM(x0), 0.0054772, 1e-7);
      RealVector x(3);
      x(0) = x0 - REAL(f / 2);
      x(1) = x0;
      x(2) = x0 + REAL(f / 2);
      const RealVector y = p.CalcProfile(x, x0, 1, 0, 0);
      const double peak = (2 / f) * std::sqrt(kLn2 / kPi);
      EXPECT_NEAR(y(1), peak, 1e-5 * peak);
      // Looser than at the peak, because the flank is steep here and rounding x0 and f / 2 to REAL
      // shifts the height noticeably.
      EXPECT_NEAR(y(0), peak / 2, 2e-3 * peak);
      EXPECT_NEAR(y(2), peak / 2, 2e-3 * peak);
   }
}

// Area 1 and half widths f A/(1+A) (low side) and f/(1+A) (high side), for a table of
// Lorentzian fractions and asymmetries, at several angles with all width terms in use.
TEST(ReflectionProfilePseudoVoigt, UnitAreaAndSplitHalfWidths)
{
   struct Case
   {
      double eta, asym, deg;
   };
   // The asymmetry 1.00002 lies just outside the 1e-5 band treated as symmetric, so it exercises
   // the split formulas with nearly equal halves.
   const Case cases[] = {{0, 1, 40},     {0.5, 1, 40},       {1, 1, 40},    {0, 0.5, 25},
                         {0.5, 0.5, 25}, {1, 0.5, 25},       {0, 2, 120},   {0.5, 2, 120},
                         {1, 2, 120},    {0.3, 1.00002, 70}, {0.7, 3.5, 10}};
   for (const Case& c : cases)
   {
      SCOPED_TRACE(testing::Message() << "eta " << c.eta << " A " << c.asym << " at " << c.deg);
      ReflectionProfilePseudoVoigt p;
      Set(p, "U", REAL(2e-5));
      Set(p, "V", REAL(-1e-5));
      Set(p, "W", REAL(2.5e-5));
      Set(p, "Eta0", REAL(c.eta));
      Set(p, "Asym0", REAL(c.asym));
      const REAL x0 = REAL(Rad(c.deg));
      const double f = p.GetFWHM(x0);
      ASSERT_GT(f, 0);
      EXPECT_NEAR(p.GetAsymmetry(x0), c.asym, 1e-6);

      // Area: dense trapezoid over +-40 f, plus the analytic Lorentzian tails beyond.
      const RealVector x = Grid(x0 - 40 * f, x0 + 40 * f, 16001);
      const RealVector y = p.CalcProfile(x, x0, 0, 0, 0);
      const bool sym = std::fabs(c.asym - 1) < 1e-5;
      const double hwLow = sym ? f / 2 : f * c.asym / (1 + c.asym);
      const double hwHigh = sym ? f / 2 : f / (1 + c.asym);
      double tails = 0;
      for (double hw : {hwLow, hwHigh})
         tails += c.eta * (2 / (kPi * f)) * hw * (kPi / 2 - std::atan(40 * f / hw));
      EXPECT_NEAR(Trapezoid(x, y) + tails, 1, 1e-3);

      // Half widths at half maximum on each side.
      const RealVector xs = Grid(x0 - 2 * f, x0 + 2 * f, 8001);
      const RealVector ys = p.CalcProfile(xs, x0, 0, 0, 0);
      // The middle of 8001 points, which is the centre x0, so ys(mid) is the maximum and both
      // walks start from it.
      const int32_t mid = 4000;
      const double half = ys(mid) / 2;
      EXPECT_NEAR(x0 - Crossing(xs, ys, mid, -1, half), hwLow, 1e-3 * hwLow);
      EXPECT_NEAR(Crossing(xs, ys, mid, +1, half) - x0, hwHigh, 1e-3 * hwHigh);
   }
}

TEST(ReflectionProfilePseudoVoigt, MatchesTheFormulasWithAngleDependentTerms)
{
   ReflectionProfilePseudoVoigt p;
   Set(p, "U", REAL(1.5e-5));
   Set(p, "V", REAL(-0.8e-5));
   Set(p, "W", REAL(1e-5));
   Set(p, "Eta0", REAL(0.2));
   Set(p, "Eta1", REAL(0.3));
   Set(p, "Asym0", REAL(1.2));
   Set(p, "Asym1", REAL(0.05));
   Set(p, "Asym2", REAL(-0.01));
   const double x0 = Rad(35);
   // The width depends on the tangent of half the angle, while the asymmetry uses the sine of the
   // full angle and the mixing below is linear in the angle in radians.
   const double t = std::tan(x0 / 2), s = std::sin(x0);
   const double f = std::sqrt(1.5e-5 * t * t - 0.8e-5 * t + 1e-5);
   const double A = 1.2 + 0.05 / s - 0.01 / (s * s);
   const double eta = 0.2 + 0.3 * x0;
   EXPECT_NEAR(p.GetFWHM(REAL(x0)), f, 1e-6 * f);
   EXPECT_NEAR(p.GetAsymmetry(REAL(x0)), A, 1e-6);
   EXPECT_NEAR(p.GetEta(REAL(x0)), eta, 1e-6);

   // Symmetric grid without a point at the centre: the first point beyond it (index 20)
   // still gets the low-side factor, every later one the high-side factor.
   RealVector x(40);
   // The offset 19.5 places the centre halfway between two samples: index 19 lies at -0.05 f and
   // index 20 at +0.05 f.
   for (int32_t i = 0; i < 40; ++i) x(i) = REAL(x0 + f * 0.1 * (i - 19.5));
   const RealVector y = p.CalcProfile(x, REAL(x0), 3, 1, 2);
   for (int32_t i = 0; i < 40; ++i)
   {
      const bool low = x(i) <= REAL(x0) || i == 20;
      // The reference gets the centre rounded to REAL, as the profile does; otherwise the rounding
      // difference would count as an error in the shape.
      const double ref = ReferencePV(x(i), REAL(x0), f, eta, A, low);
      EXPECT_NEAR(y(i), ref, 1e-4 * ref) << i;
   }
   EXPECT_NE(y(20), y(21));

   // The two shape functions are the pure parts.
   const RealVector g = AsymmetricGaussian(x, REAL(f), REAL(x0), REAL(A));
   const RealVector l = AsymmetricLorentzian(x, REAL(f), REAL(x0), REAL(A));
   for (int32_t i = 0; i < 40; ++i)
   {
      const bool low = x(i) <= REAL(x0) || i == 20;
      EXPECT_NEAR(g(i), ReferencePV(x(i), REAL(x0), f, 0, A, low), 1e-4 * g(i)) << i;
      EXPECT_NEAR(l(i), ReferencePV(x(i), REAL(x0), f, 1, A, low), 1e-4 * l(i)) << i;
      // The mixture is linear point by point, and both parts share the same width and asymmetry.
      EXPECT_NEAR(y(i), (1 - eta) * g(i) + eta * l(i), 1e-5 * y(i)) << i;
   }
}

TEST(ReflectionProfilePseudoVoigt, SplitRuleAtTheCentre)
{
   const REAL x0 = 1, f = REAL(0.01), A = 2, d = REAL(0.002);
   RealVector x(5);
   x(0) = x0 - d;
   x(1) = x0;     // at the centre: low side
   x(2) = x0 + d; // first beyond: still the low side
   x(3) = x0 + d; // high side
   // The split is found once, by walking the vector in order, and is not tested again for later
   // points. Callers therefore need ascending x to get the proper half width on each side.
   x(4) = x0 - d; // after the split, even below the centre: high side
   for (bool lorentz : {false, true})
   {
      const RealVector y =
         lorentz ? AsymmetricLorentzian(x, f, x0, A) : AsymmetricGaussian(x, f, x0, A);
      const double eta = lorentz ? 1 : 0;
      EXPECT_FLOAT_EQ(y(2), y(0));
      EXPECT_NEAR(y(0), ReferencePV(x0 - d, x0, f, eta, A, true), 1e-5 * y(0));
      EXPECT_NEAR(y(3), ReferencePV(x0 + d, x0, f, eta, A, false), 1e-5 * y(3));
      EXPECT_FLOAT_EQ(y(4), y(3));
      // With A = 2 the half widths are 0.00667 and 0.00333, so the same distance of 0.002 gives a
      // squared ratio of 0.09 on the low side and 0.36 on the high side, hence a lower value.
      EXPECT_LT(y(3), y(2)); // the high side is the narrower one for A > 1
   }
}

TEST(ReflectionProfilePseudoVoigt, SymmetricBranchAndItsNeighbour)
{
   ReflectionProfilePseudoVoigt a, b;
   Set(a, "Eta0", REAL(0.4));
   Set(b, "Eta0", REAL(0.4));
   Set(b, "Asym0", REAL(1.00002));
   const REAL x0 = REAL(Rad(50));
   const RealVector x = Grid(x0 - 0.02, x0 + 0.02, 401);
   // Profile a takes the symmetric branch and b the split one. An asymmetry of 1.00002 changes
   // each half width by only about one part in 100000, so the curves must agree closely and a
   // visible jump would mean that the branches do not match.
   const RealVector ya = a.CalcProfile(x, x0, 0, 0, 0), yb = b.CalcProfile(x, x0, 0, 0, 0);
   const double peak = ya(200);
   for (int32_t i = 0; i < 401; ++i) EXPECT_NEAR(yb(i), ya(i), 5e-5 * peak) << i;
}

// The width search returns a bracketing width: at least the true width at that fraction,
// at most two grid steps (f q / 100, q the final span factor) more.
TEST(ReflectionProfilePseudoVoigt, ProfileWidthBracketsTheTrueWidth)
{
   struct Case
   {
      double eta, asym, rho, trueWidth; // width in units of f
      double q;                         // final span factor
   };
   // For a Gaussian the width at fraction rho is f sqrt(ln(1/rho) / ln 2), for a Lorentzian f
   // sqrt(1/rho - 1). At half maximum it is f for any asymmetry, since the two half widths add up
   // to f. The sqrt(99) = 9.95 f of the fifth row does not fit a span of 5 f, so the search has to
   // widen it.
   const Case cases[] = {
      {0, 1, 0.5, 1, 5},
      {0, 1, 0.04, std::sqrt(std::log(25.) / kLn2), 5}, // 2.155 f
      {1, 1, 0.5, 1, 5},
      {1, 1, 0.04, std::sqrt(24.), 5},
      {1, 1, 0.01, std::sqrt(99.), 20}, // two doublings
      {0, 2, 0.5, 1, 5},
      {0.5, 0.5, 0.5, 1, 5},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(testing::Message() << "eta " << c.eta << " A " << c.asym << " rho " << c.rho);
      ReflectionProfilePseudoVoigt p;
      Set(p, "Eta0", REAL(c.eta));
      Set(p, "Asym0", REAL(c.asym));
      const REAL x0 = REAL(Rad(60));
      const double f = p.GetFWHM(x0);
      const double w = p.GetProfileWidth(REAL(c.rho), x0, 1, 1, 1) / f;
      // In units of f: 0.05 for a final factor of 5 and 0.2 for 20. The upper bound allows one
      // such step on each side of the peak, and the 1e-4 is slack for rounding.
      const double step = c.q / 100;
      EXPECT_GE(w, c.trueWidth - 1e-4);
      EXPECT_LE(w, c.trueWidth + 2 * step + 1e-4);
   }
}

// A width that is not a number, a zero width or a threshold that is never reached must
// neither hang nor give a width that is not a number.
TEST(ReflectionProfilePseudoVoigt, ProfileWidthIsBoundedForDegenerateProfiles)
{
   ReflectionProfilePseudoVoigt p;
   const REAL x0 = REAL(Rad(120)); // tan^2(60 deg) = 3
   // With V at 0 the squared width is 3 U + W = -9e-4 + 3e-5, which is negative, so its square
   // root is not a number.
   Set(p, "U", REAL(-3e-4));
   ASSERT_TRUE(std::isnan(p.GetFWHM(x0)));
   EXPECT_EQ(p.GetProfileWidth(REAL(0.04), x0, 0, 0, 0), 0);

   ReflectionProfilePseudoVoigt z;
   // U and V are 0 as well, so the width is exactly 0 and doubling the span can never widen it.
   Set(z, "W", 0);
   EXPECT_EQ(z.GetFWHM(x0), 0);
   EXPECT_EQ(z.GetProfileWidth(REAL(0.04), x0, 0, 0, 0), 0);

   // rho = 0: the Gaussian tails underflow to 0 and never lie below the threshold; the
   // search stops after its last doubling and returns that whole span.
   ReflectionProfilePseudoVoigt g;
   const double f = g.GetFWHM(x0);
   // The first span is 5 f and each doubling multiplies it by 2, which ldexp applies as a power of
   // two. The factor 0.99 is the distance between the first and last of 100 samples taken f q /
   // 100 apart.
   const double span = f * 5 * std::ldexp(1.0, ReflectionProfile::kMaxWidthDoublings) * 0.99;
   const REAL w = g.GetProfileWidth(0, x0, 0, 0, 0);
   EXPECT_TRUE(std::isfinite(w));
   EXPECT_NEAR(w, span, 1e-3 * span);
   // A fraction above the maximum has no width.
   EXPECT_EQ(g.GetProfileWidth(REAL(1.5), x0, 0, 0, 0), 0);
}

TEST(ReflectionProfilePseudoVoigt, CloneCopiesValuesWithFixedParameters)
{
   ReflectionProfilePseudoVoigt p;
   p.SetName("mine");
   for (int32_t i = 0; i < p.GetParCount(); ++i)
   {
      RefinablePar& par = p.GetPar(i);
      // The source parameters are freed so that the fixed state of the clone is seen to be its own
      // default and not a copied flag.
      par.SetIsFixed(false);
      // Seventy percent of the range moves every parameter off its default. For U and V this gives
      // 0.4 of the upper limit and for W 0.7 of it, so the squared width stays positive and the
      // profile finite.
      par.SetValue(par.GetMin() + REAL(0.7) * (par.GetMax() - par.GetMin()));
   }
   const int32_t nbObj = gRefinableObjRegistry.GetCount();
   // The caller owns the clone; it is deleted at the end, where the registry count must fall back.
   ReflectionProfile* c = p.Clone();
   EXPECT_EQ(gRefinableObjRegistry.GetCount(), nbObj + 1);
   EXPECT_EQ(c->GetClassName(), "ReflectionProfilePseudoVoigt");
   EXPECT_NE(c->GetName(), "mine");
   ASSERT_EQ(c->GetParCount(), 12);
   for (int32_t i = 0; i < 12; ++i)
   {
      EXPECT_EQ(c->GetPar(i).GetName(), p.GetPar(i).GetName());
      EXPECT_EQ(c->GetPar(i).GetValue(), p.GetPar(i).GetValue());
      EXPECT_TRUE(c->GetPar(i).IsFixed());
      // Separate storage is what keeps refinement of the clone from changing the original.
      EXPECT_NE(c->GetPar(i).GetPointer(), p.GetPar(i).GetPointer());
      EXPECT_EQ(c->GetPar(i).GetClock(), &c->GetMasterClock());
   }
   const REAL x0 = REAL(Rad(80));
   const RealVector x = Grid(x0 - 0.05, x0 + 0.05, 101);
   const RealVector a = p.CalcProfile(x, x0, 0, 0, 0), b = c->CalcProfile(x, x0, 0, 0, 0);
   EXPECT_TRUE(std::isfinite(a(50)));
   // Exact equality is intended: equal parameter values put through the same calculation must give
   // identical results.
   for (int32_t i = 0; i < 101; ++i) EXPECT_EQ(a(i), b(i));
   delete c;
   EXPECT_EQ(gRefinableObjRegistry.GetCount(), nbObj);
}

TEST(ReflectionProfilePseudoVoigt, ParameterChangeTicksTheMasterClock)
{
   ReflectionProfilePseudoVoigt p;
   // Taken by value on purpose. A reference would follow the clock and end up compared with
   // itself.
   const RefinableObjClock before = p.GetMasterClock();
   Set(p, "W", REAL(4e-5));
   EXPECT_TRUE(before < p.GetMasterClock());
}

TEST(ReflectionProfilePseudoVoigt, ArrayEvaluationMatchesTheVectorOne)
{
   ReflectionProfilePseudoVoigt p;
   Set(p, "Eta0", REAL(0.6));
   Set(p, "Asym0", REAL(0.7));
   const REAL x0 = REAL(Rad(33));
   const RealVector x = Grid(x0 - 0.03, x0 + 0.03, 257);
   const RealVector v = p.CalcProfile(x, x0, 0, 0, 0);
   // Filled with -1, a value that a profile with this mixing cannot take, so an element left
   // unwritten is noticed.
   std::vector<REAL> out(257, -1);
   const ReflectionProfile& base = p;
   base.CalcProfileInto(x.data(), 257, x0, 0, 0, 0, out.data());
   for (int32_t i = 0; i < 257; ++i) EXPECT_EQ(out[i], v(i));
}

TEST(ReflectionProfilePseudoVoigt, XMLLayout)
{
   ReflectionProfilePseudoVoigt p;
   p.SetName("ignored");
   // Values and limits are written in human units: W is 3e-5 * 3282.8064 = 0.09848419, and limits
   // of one degree squared appear as 1. The four AsymA and AsymB parameters and the object name
   // are not written, and the argument 1 indents the element by one level.
   const std::string expected =
      "  <ReflectionProfilePseudoVoigt>\n"
      "    <Par Refined=\"0\" Limited=\"1\" Min=\"-1\" Max=\"1\" Name=\"U\">0</Par>\n"
      "    <Par Refined=\"0\" Limited=\"1\" Min=\"-1\" Max=\"1\" Name=\"V\">0</Par>\n"
      "    <Par Refined=\"0\" Limited=\"1\" Min=\"0\" Max=\"1\" Name=\"W\">0.09848419</Par>\n"
      "    <Par Refined=\"0\" Limited=\"1\" Min=\"0\" Max=\"1\" Name=\"Eta0\">0</Par>\n"
      "    <Par Refined=\"0\" Limited=\"1\" Min=\"-1\" Max=\"1\" Name=\"Eta1\">0</Par>\n"
      "    <Par Refined=\"0\" Limited=\"1\" Min=\"0.01\" Max=\"10\" Name=\"Asym0\">1</Par>\n"
      "    <Par Refined=\"0\" Limited=\"1\" Min=\"-1\" Max=\"1\" Name=\"Asym1\">0</Par>\n"
      "    <Par Refined=\"0\" Limited=\"1\" Min=\"-1\" Max=\"1\" Name=\"Asym2\">0</Par>\n"
      "  </ReflectionProfilePseudoVoigt>\n";
   EXPECT_EQ(Write(p, 1), expected);
}

TEST(ReflectionProfilePseudoVoigt, XMLRoundTrip)
{
   ReflectionProfilePseudoVoigt a;
   const char* names[] = {"U", "V", "W", "Eta0", "Eta1", "Asym0", "Asym1", "Asym2"};
   const REAL values[] = {REAL(1.234567e-4), REAL(-2.5e-5), REAL(7.77e-5), REAL(0.123457),
                          REAL(-0.3),        REAL(1.87654), REAL(0.0421),  REAL(-0.00512)};
   for (int i = 0; i < 8; ++i) Set(a, names[i], values[i]);
   a.GetPar("V")->SetIsFixed(false); // refined flag travels
   a.GetPar("Eta1")->SetIsLimited(false);
   // Nonzero and within its limits, so the 0 found in b later shows that the value did not travel.
   Set(a, "AsymA0", REAL(0.02)); // not saved
   const std::string xml = Write(a);

   ReflectionProfilePseudoVoigt b;
   Read(b, xml);
   // Comparing text checks all flags, limits and values at once. The numbers themselves are
   // compared with a relative tolerance below, because the text carries a limited number of
   // digits.
   EXPECT_EQ(Write(b), xml);
   for (int i = 0; i < 8; ++i)
   {
      const REAL v = b.GetPar(names[i])->GetValue();
      EXPECT_NEAR(v, values[i], 1e-5 * std::fabs(values[i])) << names[i];
   }
   EXPECT_FALSE(b.GetPar("V")->IsFixed());
   EXPECT_TRUE(b.GetPar("U")->IsFixed());
   EXPECT_FALSE(b.GetPar("Eta1")->IsLimited());
   EXPECT_EQ(b.GetPar("AsymA0")->GetValue(), 0);

   // Read again into the first one: nothing moves.
   Read(a, xml);
   EXPECT_EQ(Write(a), xml);
}

TEST(ReflectionProfilePseudoVoigt, XMLInputRenamesAndSkipsWhatItDoesNotKnow)
{
   ReflectionProfilePseudoVoigt p;
   Read(p,
        "<ReflectionProfilePseudoVoigt Name=\"Profile of phase 1\">\n"
        "  <Par Refined=\"0\" Limited=\"1\" Min=\"-0.05\" Max=\"0.05\" Name=\"AsymA0\">0.03</Par>\n"
        "  <Par Refined=\"0\" Limited=\"1\" Min=\"0\" Max=\"1\" Name=\"Nothing\">0.5</Par>\n"
        "  <Unknown a=\"1\"><Par Name=\"Eta0\">0.25</Par></Unknown>\n"
        "  <Par Refined=\"0\" Limited=\"1\" Min=\"0\" Max=\"1\" Name=\"W\">0.2</Par>\n"
        "</ReflectionProfilePseudoVoigt>\n<After/>");
   // The name is accepted on input although output never writes it.
   EXPECT_EQ(p.GetName(), "Profile of phase 1");
   // The parameter exists, but this element is skipped like an unknown one, so the default 0 stays
   // and not the 0.03 of the text.
   EXPECT_EQ(p.GetPar("AsymA0")->GetValue(), 0);
   EXPECT_NEAR(p.GetPar("Eta0")->GetValue(), 0.25, 1e-7); // a Par inside any element is read
   // The text is in human units, so 0.2 is stored as about 6.09e-5. This element comes last, which
   // also shows that reading goes on after the skipped ones.
   EXPECT_NEAR(p.GetPar("W")->GetHumanValue(), 0.2, 1e-6);
}

TEST(ReflectionProfilePseudoVoigt, XMLInputErrorsDoNotHang)
{
   ReflectionProfilePseudoVoigt p;
   // The profile has no options: the lookup reports the name and raises.
   try
   {
      Read(p, "<ReflectionProfilePseudoVoigt><Option Name=\"Shape\" Choice=\"1\"/>"
              "</ReflectionProfilePseudoVoigt>");
      // FAIL records the failure and returns from the test without throwing DelmoraException, so
      // the catch below cannot swallow it.
      FAIL() << "no exception";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_NE(e.GetMessage().find("Shape"), std::string::npos) << e.GetMessage();
   }
   // Input that ends before the end tag.
   try
   {
      // The reader has to notice the end of the stream itself; waiting for the end tag alone would
      // loop forever.
      Read(p, "<ReflectionProfilePseudoVoigt>\n  <Par Name=\"W\">0.1</Par>\n");
      FAIL() << "no exception";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_NE(e.GetMessage().find("ReflectionProfilePseudoVoigt"), std::string::npos);
   }
   // Values are applied as they are read and are not rolled back when the element later turns out
   // to be incomplete.
   EXPECT_NEAR(p.GetPar("W")->GetHumanValue(), 0.1, 1e-6); // what was read stays
}

// Window factory and destroy hook that record what they are asked.
int gCreated = 0, gDestroyed = 0;
// Only its address serves, as a recognisable non-null window pointer. It is no real window and
// must never be dereferenced as one.
char gFakeWindow[2];
template<class T>
WXCrystObjBasic* FakeFactory(WXCrystObjBasic*, T&)
{
   ++gCreated;
   return reinterpret_cast<WXCrystObjBasic*>(&gFakeWindow[0]);
}
void FakeDestroy(WXCrystObjBasic* w)
{
   // Counts only the fake window, so a call with any other pointer would leave the total short.
   if (w == reinterpret_cast<WXCrystObjBasic*>(&gFakeWindow[0])) ++gDestroyed;
}

TEST(ReflectionProfile, WindowsAreCreatedOnceAndDestroyedWithTheProfile)
{
   // Asked before the factories are registered, so it never gets a window. It outlives the inner
   // block and must not add to the destroy count.
   ReflectionProfilePseudoVoigt bare;
   EXPECT_EQ(bare.WXCreate(nullptr), nullptr); // no GUI

   RegisterObjWindowFactory("ReflectionProfilePseudoVoigt",
                            &FakeFactory<ReflectionProfilePseudoVoigt>);
   RegisterObjWindowFactory("ReflectionProfileDoubleExponentialPseudoVoigt",
                            &FakeFactory<ReflectionProfileDoubleExponentialPseudoVoigt>);
   // The hook and the factories are global to the test program. They are put back at the end so
   // that later tests do not receive fake windows.
   void (*oldDestroy)(WXCrystObjBasic*) = gWindowHooks.destroy;
   gWindowHooks.destroy = FakeDestroy;
   gCreated = gDestroyed = 0;
   {
      // The inner block makes both profiles die while FakeDestroy is still installed; otherwise
      // the destroy count could not be checked.
      ReflectionProfilePseudoVoigt p;
      ReflectionProfileDoubleExponentialPseudoVoigt t;
      WXCrystObjBasic* w = p.WXCreate(nullptr);
      EXPECT_NE(w, nullptr);
      EXPECT_EQ(p.WXCreate(nullptr), w);
      EXPECT_EQ(p.WXGet(), w);
      // Both factories return the same address, so this equality does not tell the two windows
      // apart. The creation count of 2 after four successful requests is what proves one window
      // per profile.
      EXPECT_EQ(t.WXCreate(nullptr), w);
      EXPECT_EQ(t.WXCreate(nullptr), w);
      EXPECT_EQ(gCreated, 2);
   }
   EXPECT_EQ(gDestroyed, 2);
   gWindowHooks.destroy = oldDestroy;
   UnregisterObjWindowFactory("ReflectionProfilePseudoVoigt");
   UnregisterObjWindowFactory("ReflectionProfileDoubleExponentialPseudoVoigt");
}

} // namespace
