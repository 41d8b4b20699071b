// Lorentz, polarisation, slit-aperture and time-of-flight corrections against their
// formulas, with the d-spacings computed independently from the tetragonal metric.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "support/ScatteringDataForTests.h"

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/scattering/ScatteringCorr.h"
#include "Delmora/scattering/ScatteringData.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

// The indices stay integers, so the sums of squares in DSpacing are exact until they are divided
// by the squared cell edges.
struct HKL
{
   int h, k, l;
};

// With this cell and wavelength lambda / (2 d) stays below 1 for the whole list; the largest value
// is 0.73, at (0, 0, 6). A longer wavelength or higher indices could push it past 1, where
// std::asin gives NaN.
const double kA = 4.1, kC = 6.3, kLambda = 1.5406;
const std::vector<HKL> kRefl = {{0, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 0, 1},
                                {2, 1, 2}, {3, 1, 0}, {2, 2, 3}, {0, 0, 6}};

// Uses 1/d^2 = (h^2 + k^2)/a^2 + l^2/c^2, which needs right angles and a = b. (1, 1, 0) gives
// 4.1/sqrt(2) = 2.899. The origin (0, 0, 0) has no finite d and must stay out of kRefl.
double DSpacing(const HKL& r)
{
   return 1.0 / std::sqrt((r.h * r.h + r.k * r.k) / (kA * kA) + r.l * r.l / (kC * kC));
}

class CorrTest : public ::testing::Test
{
protected:
   void SetUp() override
   {
      crystal.reset(new Crystal(REAL(kA), REAL(kA), REAL(kC), "P 4/m m m"));
      data.reset(new PlainData);
      // The crystal has to be set before SetHKL below, which throws on a data set without one.
      data->SetCrystal(*crystal);
      data->Rad().SetWavelength(REAL(kLambda));
      RealVector h(int(kRefl.size())), k(int(kRefl.size())), l(int(kRefl.size()));
      for (size_t i = 0; i < kRefl.size(); ++i)
      {
         h(int(i)) = REAL(kRefl[i].h);
         k(int(i)) = REAL(kRefl[i].k);
         l(int(i)) = REAL(kRefl[i].l);
      }
      data->SetHKL(h, k, l);
   }
   void TearDown() override
   {
      // The data set refers to this very crystal object, not to a copy, so it is released first.
      data.reset();
      crystal.reset();
   }
   // Bragg's law with the constant kLambda: a test that changes the wavelength of the data has to
   // work out its angle itself.
   double Theta(const size_t i) const { return std::asin(kLambda / (2 * DSpacing(kRefl[i]))); }

   std::unique_ptr<Crystal> crystal;
   std::unique_ptr<PlainData> data;
};

TEST_F(CorrTest, GeometricFactorsMatchTheirFormulas)
{
   LorentzCorr lorentz(*data);
   PowderSlitApertureCorr slit(*data);
   const RealVector& lo = lorentz.GetCorr();
   const RealVector& sl = slit.GetCorr();
   ASSERT_EQ(lo.numElements(), int(kRefl.size()));
   ASSERT_EQ(sl.numElements(), int(kRefl.size()));
   for (size_t i = 0; i < kRefl.size(); ++i)
   {
      const double t = Theta(i);
      // The tolerance is relative, because the factors grow quickly at low angle: (0, 0, 1) has
      // sin(theta) = 0.122, which gives 4.12 for Lorentz and 8.18 for the slit.
      EXPECT_NEAR(lo(int(i)), 1 / std::sin(2 * t), 2e-5 / std::sin(2 * t)) << i;
      EXPECT_NEAR(sl(int(i)), 1 / std::sin(t), 2e-5 / std::sin(t)) << i;
   }
   EXPECT_EQ(lorentz.GetName(), "LorentzCorr");
   EXPECT_EQ(lorentz.GetClassName(), "LorentzCorr");
   EXPECT_EQ(slit.GetName(), "PowderSlitApertureCorr");
}

TEST_F(CorrTest, PolarizationFactorFollowsTheRate)
{
   PolarizationCorr polar(*data);
   EXPECT_EQ(polar.GetName(), "PolarizationCorr");
   EXPECT_FLOAT_EQ(polar.GetPolarAfactor(), 1);
   struct Case
   {
      double P;
   };
   for (const Case c : {Case{0}, Case{1}, Case{0.5}, Case{0.95}})
   {
      data->Rad().SetLinearPolarRate(REAL(c.P));
      const RealVector& p = polar.GetCorr();
      // f weighs the cos^2 term: P = 0 gives 1, P = 0.5 gives 1/3 and P = 1 gives 0. Dividing by 1
      // + f keeps the factor at 1 when 2 theta is 0.
      const double f = (1 - c.P) / (1 + c.P);
      for (size_t i = 0; i < kRefl.size(); ++i)
      {
         const double c2 = std::cos(2 * Theta(i));
         EXPECT_NEAR(p(int(i)), (1 + f * c2 * c2) / (1 + f), 2e-6) << "P=" << c.P << " refl " << i;
      }
      if (c.P == 0)
      { // unpolarised: (1 + cos^2 2theta) / 2
         const double c2 = std::cos(2 * Theta(3));
         EXPECT_NEAR(p(3), (1 + c2 * c2) / 2, 2e-6);
      }
      if (c.P == 1)
      {
         // Full polarisation removes the angular term, leaving 1/1 whatever the angle.
         EXPECT_FLOAT_EQ(polar.GetPolarAfactor(), 0);
         for (int i = 0; i < p.numElements(); ++i) EXPECT_NEAR(p(i), 1, 1e-6);
      }
   }
}

TEST_F(CorrTest, PolarizationRecomputesOnlyForARelevantChange)
{
   PolarizationCorr polar(*data);
   data->Rad().SetLinearPolarRate(REAL(0.2));
   polar.CalcCorr();
   const uint64_t tick = polar.GetClockCorr().GetTick();
   // Reflection 5 is (2, 1, 2), with cos^2(2 theta) = 0.278, so its factor does depend on f: 0.711
   // at P = 0.2 and 0.747 at P = 0.3.
   const REAL before = polar.GetCorrVector()(5);
   // f = (1-P)/(1+P): dP = 1e-6 changes f by about 1.4e-6 relative, below 1e-4.
   data->Rad().SetLinearPolarRate(REAL(0.200001));
   polar.CalcCorr();
   EXPECT_EQ(polar.GetClockCorr().GetTick(), tick);
   // Exact equality is meant: the stored value has to be the old one, not a recomputed one that
   // happens to be close.
   EXPECT_EQ(polar.GetCorrVector()(5), before);
   // A larger change is seen although no clock of the data ticked.
   data->Rad().SetLinearPolarRate(REAL(0.3));
   polar.CalcCorr();
   EXPECT_GT(polar.GetClockCorr().GetTick(), tick);
   EXPECT_NE(polar.GetCorrVector()(5), before);
}

TEST_F(CorrTest, CorrectionsFollowTheWavelengthAndTheCell)
{
   LorentzCorr lorentz(*data);
   lorentz.CalcCorr();
   const uint64_t tick = lorentz.GetClockCorr().GetTick();
   lorentz.CalcCorr(); // nothing changed
   EXPECT_EQ(lorentz.GetClockCorr().GetTick(), tick);
   data->Rad().SetWavelength(REAL(0.7093));
   const RealVector& lo = lorentz.GetCorr();
   EXPECT_GT(lorentz.GetClockCorr().GetTick(), tick);
   // The angle is computed here for the new wavelength. For (1, 1, 0) the sine is 0.1223 and the
   // factor 4.118.
   const double t = std::asin(0.7093 / (2 * DSpacing(kRefl[2])));
   EXPECT_NEAR(lo(2), 1 / std::sin(2 * t), 1e-4);
   // A new cell changes theta, hence the factors.
   RefinablePar* a = crystal->GetPar("a");
   a->SetIsFixed(false);
   // The expected d below has both axes at 4.3, so b has to follow a in this tetragonal group. The
   // factor then moves from 4.118 to 4.316.
   a->SetValue(REAL(4.3));
   const double d = 1 / std::sqrt(2 / (4.3 * 4.3)); // (110)
   const double t2 = std::asin(0.7093 / (2 * d));
   EXPECT_NEAR(lorentz.GetCorr()(2), 1 / std::sin(2 * t2), 1e-4);
}

TEST(TOFCorrTest, FactorIsTheFourthPowerOfD)
{
   // Cubic a = 2: (100) at d = 2, (200) at d = 1, (110) at sqrt(2).
   Crystal crystal(2, 2, 2, "P m -3 m");
   PlainData data;
   data.SetCrystal(crystal);
   data.Rad().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
   RealVector h(3), k(3), l(3);
   h(0) = 1, k(0) = 0, l(0) = 0;
   h(1) = 2, k(1) = 0, l(1) = 0;
   h(2) = 1, k(2) = 1, l(2) = 0;
   data.SetHKL(h, k, l);
   TOFCorr tof(data);
   EXPECT_EQ(tof.GetName(), "TOFCorr");
   const RealVector& c = tof.GetCorr();
   ASSERT_EQ(c.numElements(), 3);
   // The factors are d^4: 2^4 = 16, 1^4 = 1 and sqrt(2)^4 = 4.
   EXPECT_NEAR(c(0), 16, 1e-4);
   EXPECT_NEAR(c(1), 1, 1e-6);
   EXPECT_NEAR(c(0) / c(1), 16, 1e-4);
   EXPECT_NEAR(c(2), 4, 1e-4);
   EXPECT_EQ(data.GetTheta().numElements(), 0); // no angle for time of flight
}

TEST(LorentzCorrTest, BackscatteringReflectionHasAnInfiniteFactor)
{
   // d = lambda / 2 puts 2 theta at 180 degrees: 1 / sin(2 theta) blows up.
   Crystal crystal(2, 2, 2, "P m -3 m");
   PlainData data;
   data.SetCrystal(crystal);
   data.Rad().SetWavelength(REAL(2.0)); // (200): d = 1, lambda s = 1, theta = 90 degrees
   RealVector h(1), k(1), l(1);
   h(0) = 2, k(0) = 0, l(0) = 0;
   data.SetHKL(h, k, l);
   LorentzCorr lorentz(data);
   // Rounding keeps sin(pi) from being exactly zero and may give it either sign, so the magnitude
   // is compared with a large bound instead of testing for infinity.
   EXPECT_GT(std::fabs(lorentz.GetCorr()(0)), 1e6);
}

} // namespace
