// March-Dollase texture: factors against hand-computed values, the equivalent directions
// against cctbx, continuity in the direction, the biased random move and the XML elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/ScatteringDataForTests.h"

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/scattering/ScatteringCorr.h"
#include "Delmora/scattering/ScatteringData.h"
#include "Delmora/core/XMLTag.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

// Integer triple used both for reflection lists and for crystal directions; the tests convert it
// to REAL before it reaches the library.
struct HKL
{
   int h, k, l;
};

// Writes a value whatever the fixed flag says. A new phase's parameters start fixed, and a fixed
// parameter ignores SetValue, so the flag is lifted for the write and then put back as it was
// found. Without that, a test would go on with the default values.
void SetValue(RefinablePar& p, const REAL v)
{
   const bool fixed = p.IsFixed();
   p.SetIsFixed(false);
   p.SetValue(v);
   p.SetIsFixed(fixed);
}

/// Phase n of the texture: fraction, March coefficient, direction.
void SetPhase(TextureMarchDollase& t, const int n, const REAL f, const REAL r, const REAL h,
              const REAL k, const REAL l)
{
   // Parameter names end in the zero-based phase number, so the first phase is "Fraction_0". The
   // phase must already have been added: the pointers from GetPar are dereferenced unchecked.
   const std::string s = std::to_string(n);
   SetValue(*t.GetPar("Fraction_" + s), f);
   SetValue(*t.GetPar("MarchCoeff_" + s), r);
   SetValue(*t.GetPar("H_" + s), h);
   SetValue(*t.GetPar("K_" + s), k);
   SetValue(*t.GetPar("L_" + s), l);
}

class TextureTest : public ::testing::Test
{
protected:
   // Builds the crystal, the data on it and the texture on the data, in that order because each
   // step takes the object before it. Only a and c are passed, a serving for both equal edges of
   // the tetragonal cell.
   void Make(const char* sg, const double a, const double c, const std::vector<HKL>& refl)
   {
      crystal.reset(new Crystal(REAL(a), REAL(a), REAL(c), sg));
      data.reset(new PlainData);
      data->SetCrystal(*crystal);
      data->Rad().SetWavelength(REAL(1.5406));
      RealVector h(int(refl.size())), k(int(refl.size())), l(int(refl.size()));
      for (size_t i = 0; i < refl.size(); ++i)
      {
         h(int(i)) = REAL(refl[i].h);
         k(int(i)) = REAL(refl[i].k);
         l(int(i)) = REAL(refl[i].l);
      }
      data->SetHKL(h, k, l);
      // After sorting, position i no longer matches the position in refl. Tests must read the
      // indices of reflection i back from data, as CosToC does.
      data->SortReflections();
      texture.reset(new TextureMarchDollase(*data));
   }
   // Released in the reverse of the order in Make, since the texture was built on the data and the
   // data was given the crystal.
   void TearDown() override
   {
      texture.reset();
      data.reset();
      crystal.reset();
   }
   /// cos of the angle between reflection i and the direction (0, 0, 1) (tetragonal).
   double CosToC(const int i) const
   {
      const double h = data->GetH()(i), k = data->GetK()(i), l = data->GetL()(i);
      // The cell is read at each call, so the result follows a later change of a or c; the
      // cell-change test depends on this.
      const double a = crystal->GetLatticeParameter(0), c = crystal->GetLatticeParameter(2);
      // With right angles the reciprocal vector is (h/a, k/a, l/c). For (1 0 1) with a = 4 and c =
      // 6 it is (0.25, 0, 0.1667), of length 0.3005, which gives a cosine of 0.5547. The
      // reflection (0 0 0) would divide zero by zero.
      const double x = h / a, y = k / a, z = l / c;
      return z / std::sqrt(x * x + y * y + z * z);
   }

   std::unique_ptr<Crystal> crystal;
   std::unique_ptr<PlainData> data;
   std::unique_ptr<TextureMarchDollase> texture;
};

// Covers the three cases of the one-phase table: h = k = 0 as in (0 0 2), l = 0 as in (2 1 0), and
// mixed indices as in (1 0 1).
const std::vector<HKL> kTetragonal = {{0, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1},
                                      {0, 0, 2}, {2, 1, 0}, {1, 2, 3}, {3, 0, 2}, {2, 2, 1}};

TEST_F(TextureTest, TetragonalTableOfOnePhase)
{
   // P4/mmm, fraction 0.4, r = 0.8, direction (001): (00l) 0.6 + 0.4 / 0.8^3 = 1.38125,
   // (h00) and (hk0) 0.6 + 0.4 * 0.8^1.5 = 0.886217, any other 0.6 + 0.4 W^-1.5 with
   // W = r^2 cos^2 + sin^2 / r.
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   EXPECT_EQ(texture->GetPhaseCount(), 0);
   texture->AddPhase();
   ASSERT_EQ(texture->GetPhaseCount(), 1);
   SetPhase(*texture, 0, REAL(0.4), REAL(0.8), 0, 0, 1);
   const RealVector& c = texture->GetCorr();
   ASSERT_EQ(c.numElements(), data->GetReflectionCount());
   const double r = 0.8;
   for (int i = 0; i < data->GetReflectionCount(); ++i)
   {
      const int h = data->GetIntH()(i), k = data->GetIntK()(i), l = data->GetIntL()(i);
      double expected;
      // Along the texture axis cos = 1 and W = 0.64, so W^-1.5 = 1.953125. In the l = 0 branch cos
      // = 0 and W = 1 / 0.8 = 1.25.
      if (h == 0 && k == 0)
         expected = 1.38125;
      else if (l == 0)
         expected = 0.886217;
      else
      {
         // One term is enough, without an average over equivalents: P 4/m m m takes (001) only to
         // (00-1), and W depends on the squared cosine. For (1 0 1), cos^2 = 0.3077, W = 1.0623
         // and the factor is 0.9653.
         const double cs = CosToC(i);
         expected = 0.6 + 0.4 * std::pow(r * r * cs * cs + (1 - cs * cs) / r, -1.5);
      }
      EXPECT_NEAR(c(i), expected, 2e-5) << h << " " << k << " " << l;
   }
}

TEST_F(TextureTest, MarchCoefficientOneHasNoEffectWhateverTheDirection)
{
   // At r = 1, W = cos^2 + sin^2 = 1 for any angle, so the factor is 0.6 + 0.4 = 1. The directions
   // tried include fractional and negative components, which must not disturb this.
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   texture->AddPhase();
   for (const auto& d : std::vector<std::tuple<REAL, REAL, REAL>>{
           {0, 0, 1}, {1, 1, 0}, {REAL(0.4), REAL(0.3), REAL(0.2)}, {REAL(-2.5), 1, REAL(0.7)}})
   {
      SetPhase(*texture, 0, REAL(0.4), 1, std::get<0>(d), std::get<1>(d), std::get<2>(d));
      const RealVector& c = texture->GetCorr();
      for (int i = 0; i < c.numElements(); ++i) EXPECT_NEAR(c(i), 1, 1e-5) << i;
   }
}

TEST_F(TextureTest, FractionsAboveOneAreNormalised)
{
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   texture->AddPhase();
   texture->AddPhase();
   // 0.7 + 0.6: no untextured part, each phase weighted by f / 1.3.
   SetPhase(*texture, 0, REAL(0.7), REAL(0.8), 0, 0, 1);
   SetPhase(*texture, 1, REAL(0.6), REAL(1.25), 0, 0, 1);
   const RealVector& c = texture->GetCorr();
   for (int i = 0; i < c.numElements(); ++i)
   {
      const double cs = CosToC(i), s2 = 1 - cs * cs;
      // The March-Dollase function W^-1.5 of this reflection for coefficient r. Both phases share
      // the direction (001), so one cosine serves for both.
      auto md = [&](const double r) { return std::pow(r * r * cs * cs + s2 / r, -1.5); };
      // For (0 0 1) the two functions are 1.953125 and 0.512, so the factor is (1.3672 + 0.3072) /
      // 1.3 = 1.2880.
      const double expected = (0.7 * md(0.8) + 0.6 * md(1.25)) / 1.3;
      EXPECT_NEAR(c(i), expected, 2e-5) << i;
   }
   // Both at r = 1: exactly the untextured intensities again.
   SetPhase(*texture, 0, REAL(0.7), 1, 0, 0, 1);
   // The second phase now points along (100). At r = 1 the direction drops out, and (0.7 + 0.6) /
   // 1.3 gives 1 again.
   SetPhase(*texture, 1, REAL(0.6), 1, 1, 0, 0);
   const RealVector& c1 = texture->GetCorr();
   for (int i = 0; i < c1.numElements(); ++i) EXPECT_NEAR(c1(i), 1, 2e-5);
}

TEST_F(TextureTest, ReflectionsBeyondTheUsedOnesKeepTheUntexturedPart)
{
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   texture->AddPhase();
   SetPhase(*texture, 0, REAL(0.4), REAL(0.8), 0, 0, 1);
   // The limit is set to the value of the fifth reflection itself. A reflection exactly at the
   // limit has to count as used, or the check for at least five below would fail.
   const REAL smax = data->GetSinThetaOverLambda()(4);
   data->SetMaxSinThetaOverLambda(smax);
   const int nUsed = data->GetUsedReflectionCount();
   ASSERT_GE(nUsed, 5);
   // Some reflections must stay beyond the limit, otherwise the loop below would have nothing to
   // check.
   ASSERT_LT(nUsed, data->GetReflectionCount());
   const RealVector& c = texture->GetCorr();
   // An unused reflection gets no contribution from the phase, only the untextured share 1 - 0.4 =
   // 0.6. Starting the loop at nUsed relies on the used reflections coming first, which the
   // sorting in Make provides.
   for (int i = nUsed; i < c.numElements(); ++i) EXPECT_FLOAT_EQ(c(i), REAL(0.6)) << i;
   // Raising the limit brings them in.
   data->SetMaxSinThetaOverLambda(10);
   const RealVector& c2 = texture->GetCorr();
   bool changed = false;
   for (int i = nUsed; i < c2.numElements(); ++i) changed |= std::fabs(c2(i) - REAL(0.6)) > 1e-3;
   EXPECT_TRUE(changed);
}

TEST_F(TextureTest, CellChangeRecomputesTheFactors)
{
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   texture->AddPhase();
   SetPhase(*texture, 0, REAL(0.4), REAL(0.8), 0, 0, 1);
   // The position of (1 1 1) depends on the sorting, so it is searched for; -1 means not found and
   // stops the test.
   int i111 = -1;
   for (int i = 0; i < data->GetReflectionCount(); ++i)
      if (data->GetIntH()(i) == 1 && data->GetIntK()(i) == 1 && data->GetIntL()(i) == 1) i111 = i;
   ASSERT_GE(i111, 0);
   // Kept as a number and not as a reference to the vector, because GetCorr is called again after
   // the cell has changed.
   const REAL before = texture->GetCorr()(i111);
   // Only the crystal is touched; the texture has to notice by itself. With c going from 6 to 9,
   // cos^2 of (1 1 1) falls from 0.1818 to 0.0899 and its factor from about 0.929 to 0.906, well
   // beyond the 1e-3 asked for below.
   SetValue(*crystal->GetPar("c"), REAL(9.0));
   const double cs = CosToC(i111);
   const double expected = 0.6 + 0.4 * std::pow(0.64 * cs * cs + (1 - cs * cs) / 0.8, -1.5);
   EXPECT_NEAR(texture->GetCorr()(i111), expected, 2e-5);
   EXPECT_GT(std::fabs(texture->GetCorr()(i111) - before), 1e-3);
}

// The equivalent directions of an integer direction are cctbx's equivalent reflections.
TEST(TextureEquivalents, IntegerDirectionsMatchCctbx)
{
   struct Case
   {
      const char* sg;
      double a, b, c, alpha, beta, gamma;
   };
   // The cases span the crystal systems from triclinic to cubic, with primitive and centred
   // lattices and with screw axes and glide planes, whose translations have no bearing on a
   // direction. P 1 is the case with no symmetry besides the identity.
   const Case cases[] = {
      {"P 4/m m m", 4, 4, 6, 90, 90, 90},   {"F m -3 m", 5.64, 5.64, 5.64, 90, 90, 90},
      {"P 1 21/c 1", 7, 8, 9, 90, 104, 90}, {"R -3 m :H", 5, 5, 14, 90, 90, 120},
      {"P 21 21 21", 5, 6, 7, 90, 90, 90},  {"P 63/m m c", 3, 3, 5, 90, 90, 120},
      {"P 1", 5, 6, 7, 80, 85, 95},         {"I 41/a m d :2", 5, 5, 9, 90, 90, 90}};
   const HKL dirs[] = {{0, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 2, 3}, {2, -1, 0}};
   for (const Case& c : cases)
   {
      // The table gives the angles in degrees, while the constructor is passed radians.
      const double d2r = M_PI / 180;
      Crystal crystal(REAL(c.a), REAL(c.b), REAL(c.c), REAL(c.alpha * d2r), REAL(c.beta * d2r),
                      REAL(c.gamma * d2r), c.sg);
      // No reflections are set: the equivalent directions are asked for with nothing but the
      // crystal in place.
      PlainData data;
      data.SetCrystal(crystal);
      TextureMarchDollase texture(data);
      for (const HKL& d : dirs)
      {
         const RealMatrix mine = texture.GetEquivalentDirections(REAL(d.h), REAL(d.k), REAL(d.l));
         const RealMatrix ref =
            crystal.GetSpaceGroup().GetEquivalentReflections(REAL(d.h), REAL(d.k), REAL(d.l));
         // Sets make the comparison independent of the order in which the two sides list their
         // rows.
         std::set<std::tuple<int, int, int>> a, b;
         // The texture's directions are computed as real numbers, so they are rounded to the
         // nearest integer. A plain cast would turn 0.9999999 into 0.
         for (int i = 0; i < mine.rows(); ++i)
            a.insert(std::make_tuple(int(std::lround(mine(i, 0))), int(std::lround(mine(i, 1))),
                                     int(std::lround(mine(i, 2)))));
         for (int i = 0; i < ref.rows(); ++i)
            b.insert(std::make_tuple(int(ref(i, 0)), int(ref(i, 1)), int(ref(i, 2))));
         // The row counts are compared as well because the sets would hide a direction listed
         // twice.
         EXPECT_EQ(mine.rows(), ref.rows()) << c.sg << " " << d.h << d.k << d.l;
         EXPECT_EQ(a, b) << c.sg << " " << d.h << d.k << d.l;
      }
   }
}

// A direction is a real vector: a small move of H changes the factors a little, not in
// integer steps, and a direction that would round to (0,0,0) still works.
TEST_F(TextureTest, FactorsAreContinuousInTheDirection)
{
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   texture->AddPhase();
   SetPhase(*texture, 0, REAL(0.5), REAL(0.7), 0, 0, 1);
   // c0, c1 and c2 are objects of their own, not references, because they are compared after later
   // calls of GetCorr.
   const RealVector c0 = texture->GetCorr();
   SetPhase(*texture, 0, REAL(0.5), REAL(0.7), REAL(0.02), 0, 1);
   const RealVector c1 = texture->GetCorr();
   SetPhase(*texture, 0, REAL(0.5), REAL(0.7), REAL(0.04), 0, 1);
   const RealVector c2 = texture->GetCorr();
   double d01 = 0, d12 = 0;
   for (int i = 0; i < c0.numElements(); ++i)
   {
      d01 = std::max(d01, double(std::fabs(c1(i) - c0(i))));
      d12 = std::max(d12, double(std::fabs(c2(i) - c1(i))));
   }
   // If H were rounded to an integer, 0.02 and 0.04 would both become 0 and the two differences
   // would vanish. The upper bound on d01 rules out a jump.
   EXPECT_GT(d01, 1e-6);
   EXPECT_LT(d01, 0.05);
   EXPECT_GT(d12, 1e-6);
   // (0.4, 0.3, 0.2) is a proper direction: the factors are not the degenerate w r^1.5.
   SetPhase(*texture, 0, REAL(0.5), REAL(0.7), REAL(0.4), REAL(0.3), REAL(0.2));
   const RealVector& c3 = texture->GetCorr();
   REAL lo = 1e9, hi = -1e9;
   for (int i = 0; i < c3.numElements(); ++i)
   {
      lo = std::min(lo, c3(i));
      hi = std::max(hi, c3(i));
   }
   // A direction taken as (0,0,0) would give the same factor to the whole list and so no spread at
   // all.
   EXPECT_GT(hi - lo, 0.05);
}

TEST_F(TextureTest, ParametersOfAPhase)
{
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   // Two phases are added so that the checks can use number 1, which shows that the suffix follows
   // the phase, and so that the total below is 2 x 5 = 10.
   texture->AddPhase();
   texture->AddPhase();
   struct Expect
   {
      const char* name;
      REAL value, min, max, step;
      bool limited;
   };
   // With fraction 0 and coefficient 1, a new phase leaves the intensities unchanged until it is
   // edited. The direction indices carry a range of -10 to 10 but are not marked as limited,
   // unlike the fraction and the coefficient.
   const Expect ex[] = {{"Fraction_1", 0, 0, 1, REAL(0.05), true},
                        {"MarchCoeff_1", 1, REAL(0.1), 10, REAL(0.1), true},
                        {"H_1", 1, -10, 10, REAL(0.01), false},
                        {"K_1", 0, -10, 10, REAL(0.01), false},
                        {"L_1", 0, -10, 10, REAL(0.01), false}};
   for (const Expect& e : ex)
   {
      const RefinablePar* p = texture->GetPar(e.name);
      ASSERT_NE(p, nullptr) << e.name;
      EXPECT_FLOAT_EQ(p->GetValue(), e.value) << e.name;
      EXPECT_FLOAT_EQ(p->GetMin(), e.min) << e.name;
      EXPECT_FLOAT_EQ(p->GetMax(), e.max) << e.name;
      EXPECT_FLOAT_EQ(p->GetGlobalOptimStep(), e.step) << e.name;
      EXPECT_EQ(p->IsLimited(), e.limited) << e.name;
      EXPECT_TRUE(p->IsFixed()) << e.name;
      EXPECT_FLOAT_EQ(p->GetDerivStep(), REAL(1e-7)) << e.name;
      EXPECT_EQ(p->GetType(), gCategoryIntensityCorrection) << e.name;
   }
   EXPECT_EQ(texture->GetParCount(), 10);
   EXPECT_EQ(static_cast<const RefinableObj&>(*texture).GetName(), "TextureMarchDollase");
   EXPECT_EQ(static_cast<const ScatteringCorr&>(*texture).GetClassName(), "TextureMarchDollase");
   // A parameter change ticks the texture's master clock.
   const uint64_t tick = texture->GetMasterClock().GetTick();
   SetValue(*texture->GetPar("MarchCoeff_1"), 2);
   EXPECT_GT(texture->GetMasterClock().GetTick(), tick);
}

TEST_F(TextureTest, FreeingOneIndexFreesTheDirection)
{
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   texture->AddPhase();
   // Only K is freed here. EnterOptimization is the step that frees H and L with it, since the
   // three indices describe one direction; the fraction must stay fixed.
   texture->GetPar("K_0")->SetIsFixed(false);
   texture->EnterOptimization(false, false);
   EXPECT_FALSE(texture->GetPar("H_0")->IsFixed());
   EXPECT_FALSE(texture->GetPar("L_0")->IsFixed());
   EXPECT_TRUE(texture->GetPar("Fraction_0")->IsFixed());
   // Direction norm: |B (1,0,0)| = 1/a.
   EXPECT_NEAR(texture->GetPhase(0).mNorm, 0.25, 1e-6);
   texture->LeaveOptimization();
}

TEST_F(TextureTest, RandomMovesStayNearTheBestConfiguration)
{
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   texture->AddPhase();
   SetPhase(*texture, 0, REAL(0.3), REAL(1.5), REAL(0.5), REAL(0.2), 1);
   // SetPhase puts the fixed flags back, so the parameters have to be freed before the moves can
   // change them.
   texture->FreeAllPar();
   texture->EnterOptimization(false, false);
   // Records the values just set, fraction 0.3 and coefficient 1.5, as the best ones that the
   // moves are drawn toward. It comes after the parameters are set and the optimisation is
   // entered.
   texture->NotifyNewBestConfig();
   const TexturePhaseMarchDollase& ph = texture->GetPhase(0);
   const double norm = ph.mNorm;
   // A fixed seed makes the moves drawn from the C generator the same from run to run.
   std::srand(12345);
   const REAL amp = REAL(0.5);
   double sumF = 0, sumLogR = 0;
   const int n = 400;
   for (int i = 0; i < n; ++i)
   {
      // ph refers to the live phase, so the values before the move have to be copied out first.
      const double f0 = ph.mFraction, r0 = ph.mMarchCoeff;
      texture->RandomMove(amp, gCategoryRoot);
      EXPECT_TRUE(texture->GetRandomMoveFlag());
      // Cleared after each move; otherwise the flag left by the first one would satisfy the check
      // in later rounds.
      texture->ResetRandomMoveFlag();
      // The fraction moves by at most its step times the amplitude, 0.05 x 0.5 = 0.025. The
      // coefficient moves on a log scale, by at most 0.1 x 0.5 = 0.05, that is by a factor of at
      // most about 1.051.
      EXPECT_LE(std::fabs(ph.mFraction - f0), 0.05 * amp + 1e-6);
      EXPECT_LE(std::fabs(std::log(ph.mMarchCoeff) - std::log(r0)), 0.1 * amp + 1e-5);
      const double len = texture->GetPhase(0).mNorm;
      // The length is that of B (H,K,L) in reciprocal space, not of the bare index triple, so H, K
      // and L may change as long as this length stays.
      const RealMatrix& B = crystal->GetReciprocalMatrix();
      double v2 = 0;
      for (int r = 0; r < 3; ++r)
      {
         const double x = B(r, 0) * ph.mH + B(r, 1) * ph.mK + B(r, 2) * ph.mL;
         v2 += x * x;
      }
      EXPECT_NEAR(std::sqrt(v2), len, 1e-5); // direction keeps its length
      sumF += ph.mFraction;
      sumLogR += std::log(ph.mMarchCoeff);
   }
   // Biased toward the best values: from a current value away from them, single moves go
   // back toward them on average.
   double meanF = 0, meanLogR = 0;
   // A fraction step is at most 0.025, so the mean over 4000 moves scatters by no more than 0.025
   // / sqrt(4000), about 0.0004. Far fewer moves would bury the small shift looked for here.
   const int nb = 4000;
   for (int i = 0; i < nb; ++i)
   {
      // Each trial starts again from the same point, above the best values 0.3 and 1.5, so the
      // mean measures single moves and not a walk that has already drifted back.
      SetValue(*texture->GetPar("Fraction_0"), REAL(0.6));
      SetValue(*texture->GetPar("MarchCoeff_0"), REAL(3.0));
      texture->RandomMove(amp, gCategoryRoot);
      texture->ResetRandomMoveFlag();
      meanF += (ph.mFraction - 0.6) / nb;
      meanLogR += (std::log(ph.mMarchCoeff) - std::log(3.0)) / nb;
   }
   // Expected about -0.001 and -0.002 (density slope of the Cauchy over the window).
   EXPECT_LT(meanF, -0.0004);
   EXPECT_LT(meanLogR, -0.001);
   (void)sumF;
   (void)sumLogR;
   // The length taken before the moves, for (0.5, 0.2, 1): sqrt(0.015625 + 0.0025 + 0.027778) =
   // 0.2142.
   EXPECT_NEAR(norm, std::sqrt(0.25 / 16 + 0.04 / 16 + 1.0 / 36), 1e-5);
   // A category outside "Intensities" moves nothing but sets the flag.
   const double f = ph.mFraction;
   texture->RandomMove(amp, gCategoryScatteringPower);
   EXPECT_TRUE(texture->GetRandomMoveFlag());
   // Compared exactly, since a skipped move does no arithmetic on the value.
   EXPECT_EQ(ph.mFraction, f);
   texture->LeaveOptimization();
}

TEST_F(TextureTest, RandomMoveOutsideAnOptimizationReadsDefinedValues)
{
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   texture->AddPhase();
   texture->FreeAllPar();
   std::srand(7);
   // Neither EnterOptimization nor NotifyNewBestConfig has run, so this move has no recorded
   // length or best configuration to rely on. The results must still be finite, and the
   // coefficient must respect its lower limit of 0.1.
   texture->RandomMove(1, gCategoryRoot);
   const TexturePhaseMarchDollase& ph = texture->GetPhase(0);
   EXPECT_TRUE(std::isfinite(ph.mH) && std::isfinite(ph.mK) && std::isfinite(ph.mL));
   EXPECT_TRUE(std::isfinite(ph.mFraction) && std::isfinite(ph.mMarchCoeff));
   EXPECT_GE(ph.mMarchCoeff, REAL(0.1));
}

TEST_F(TextureTest, RestraintCostIsZeroAtTheBestConfiguration)
{
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   texture->AddPhase();
   SetPhase(*texture, 0, REAL(0.3), REAL(1.5), 0, 0, 1);
   texture->EnterOptimization(false, false);
   texture->NotifyNewBestConfig();
   EXPECT_FLOAT_EQ(texture->GetRestraintCost(), 0);
   // Only the fraction leaves its best value, by 0.1, so the other parameters add nothing to the
   // cost.
   SetPhase(*texture, 0, REAL(0.4), REAL(1.5), 0, 0, 1);
   EXPECT_NEAR(texture->GetRestraintCost(), 6.25, 1e-4); // (25 x 0.1)^2
   texture->LeaveOptimization();
}

TEST_F(TextureTest, XMLElementsRoundTrip)
{
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   texture->AddPhase();
   texture->AddPhase();
   SetPhase(*texture, 0, REAL(0.3), REAL(0.75), 0, 0, 1);
   SetPhase(*texture, 1, REAL(0.2), REAL(2.5), REAL(1.5), REAL(-0.25), 0);
   // One parameter is freed so that the comparison of the fixed flags below meets both states.
   texture->GetPar("MarchCoeff_1")->SetIsFixed(false);
   std::ostringstream os;
   texture->XMLOutput(os, 1);
   const std::string xml = os.str();
   // rfind with position 0 matches only at the very start of the text. Indent level 1 gives two
   // spaces here and four for the nested phase elements.
   EXPECT_EQ(xml.rfind("  <TextureMarchDollase>\n", 0), 0u) << xml;
   EXPECT_NE(xml.find("    <TexturePhaseMarchDollase>\n"), std::string::npos);
   for (const char* name : {"\"Fraction\"", "\"MarchCoeff\"", "\"H\"", "\"K\"", "\"L\""})
      EXPECT_NE(xml.find(name), std::string::npos) << name;
   // The names are written without the phase number, so on reading the order of the phase elements
   // decides which phase is which.
   EXPECT_EQ(xml.find("Fraction_0"), std::string::npos);
   EXPECT_NE(xml.find("  </TextureMarchDollase>\n"), std::string::npos);

   TextureMarchDollase back(*data);
   std::istringstream is(xml);
   // Reading the tag takes it off the stream; XMLInput is then handed that tag and continues with
   // the content after it.
   XMLTag open(is);
   ASSERT_EQ(open.GetName(), "TextureMarchDollase");
   back.XMLInput(is, open);
   ASSERT_EQ(back.GetPhaseCount(), 2);
   for (int p = 0; p < 2; ++p)
      for (const char* n : {"Fraction_", "MarchCoeff_", "H_", "K_", "L_"})
      {
         const std::string name = n + std::to_string(p);
         EXPECT_FLOAT_EQ(back.GetPar(name)->GetValue(), texture->GetPar(name)->GetValue()) << name;
         EXPECT_EQ(back.GetPar(name)->IsFixed(), texture->GetPar(name)->IsFixed()) << name;
      }
   // Same factors from the reloaded texture.
   const RealVector a = texture->GetCorr();
   const RealVector& b = back.GetCorr();
   for (int i = 0; i < a.numElements(); ++i) EXPECT_FLOAT_EQ(a(i), b(i));
}

TEST_F(TextureTest, TruncatedXMLIsReported)
{
   Make("P 4/m m m", 4.0, 6.0, kTetragonal);
   // The text ends inside the Par tag, with both outer elements still open. Reading has to end in
   // an exception at the end of the stream.
   std::istringstream is("<TextureMarchDollase>\n <TexturePhaseMarchDollase>\n <Par Name=\"H\"");
   XMLTag open(is);
   EXPECT_THROW(texture->XMLInput(is, open), DelmoraException);
}

} // namespace
