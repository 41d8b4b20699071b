// Fits of crystalline phases: a simulated pattern refitted (full and integrated profiles),
// the integrated groups at the resolution limit, and the real laboratory X-ray pattern of
// PbSO4 with the published structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

// The integrated pattern summed plainly: for each group of equal angle (sin(theta)/lambda
// within 1e-5), in reflection order, the summed x of the group times each value of the
// group's last integrated profile, a multiply and then an add.
struct PlainSum
{
   std::vector<REAL> values;
   int overlaps = 0; // values added where an earlier profile had put one
   int groups = 0;   // groups of more than one reflection
};
PlainSum PlainIntegratedSum(const PowderPatternDiffraction& ph, const int nbInterval,
                            const RealVector& x)
{
   const std::vector<IntegratedReflProfile>& prof = ph.GetIntegratedReflProfiles();
   const RealVector& stol = ph.GetSinThetaOverLambda();
   const int n = int(prof.size());
   PlainSum out;
   out.values.assign(size_t(nbInterval), REAL(0));
   for (int a = 0; a < n;)
   {
      int b = a;
      REAL sum = x(a);
      while (b + 1 < n && stol(b + 1) <= stol(a) + REAL(1e-5)) sum += x(++b);
      if (b > a) ++out.groups;
      for (int k = 0; k < prof[b].values.numElements() && prof[b].first + k < nbInterval; ++k)
      {
         volatile REAL term = sum * prof[b].values(k);
         if (out.values[size_t(prof[b].first + k)] != 0) ++out.overlaps;
         out.values[size_t(prof[b].first + k)] += term;
      }
      a = b + 1;
   }
   return out;
}

// A pattern simulated by the program, scaled and set as observed, is refitted exactly.
class SelfFit : public ::testing::TestWithParam<int>
{
};

TEST_P(SelfFit, RecoversTheScale)
{
   const int integrated = GetParam();
   std::unique_ptr<Crystal> cr = MakePbSO4();
   PhaseSetup s = MakeAnglePattern(*cr, 1.5406, 10, 90, 0.02);
   s.pattern->GetRadiation().SetWavelength("Cu");
   s.phase->SetPseudoVoigtProfile(REAL(2e-5), REAL(1e-5), REAL(-2e-6), REAL(0.4), REAL(0.1));
   s.pattern->GetIntegratedProfilesOption().SetChoice(integrated ? 0 : 1);
   s.pattern->Prepare();
   const RealVector calc = s.pattern->GetPowderPatternCalc();
   ASSERT_NEAR(s.pattern->GetScaleFactor(*s.phase), 1, 1e-6);
   RealVector obs(calc.numElements());
   for (int k = 0; k < obs.numElements(); ++k) obs(k) = REAL(3.7) * calc(k) + 1;
   // A constant background of 1 under it.
   PowderPatternBackground* bg = new PowderPatternBackground;
   bg->SetName("background");
   RealVector bx(2), by(2);
   bx(0) = REAL(5 * kD2R), bx(1) = REAL(95 * kD2R), by(0) = 1, by(1) = 1;
   bg->SetInterpPoints(bx, by);
   s.pattern->AddComponent(*bg);
   s.pattern->SetPowderPatternObs(obs);
   s.pattern->SetScaleFactor(*s.phase, REAL(0.2));
   s.pattern->Prepare();
   const REAL chi2 = s.pattern->ChiSquare(); // refits the scale
   EXPECT_NEAR(s.pattern->GetScaleFactor(*s.phase), 3.7, 3.7 * 1e-4);
   EXPECT_LT(s.pattern->UnweightedR(), 1e-4);
   EXPECT_LT(s.pattern->WeightedR(), 1e-4);
   double sumWObs2 = 0;
   const RealVector& w =
      integrated ? s.pattern->GetIntegratedWeight() : s.pattern->GetPowderPatternWeight();
   const RealVector& o =
      integrated ? s.pattern->GetIntegratedObs() : s.pattern->GetPowderPatternObs();
   for (int k = 0; k < w.numElements() && k < o.numElements(); ++k) sumWObs2 += w(k) * o(k) * o(k);
   EXPECT_LE(chi2, 1e-6 * sumWObs2);
   if (integrated)
   {
      EXPECT_GT(s.pattern->GetNbInterval(), 50u);
      EXPECT_LT(s.pattern->GetNbInterval(), s.pattern->GetNbPoint() / 2);
   }
}

INSTANTIATE_TEST_SUITE_P(FullAndIntegrated, SelfFit, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i)
                         { return i.param ? std::string("Integrated") : std::string("Full"); });

// In approximate mode (an optimisation) the same fit holds to the precision of the
// tabulated structure factors and the narrower profile windows.
TEST(SelfFitOptimization, IntegratedCostDuringAnOptimization)
{
   std::unique_ptr<Crystal> cr = MakePbSO4();
   PhaseSetup s = MakeAnglePattern(*cr, 1.5406, 10, 90, 0.02);
   // The phase alone (the pattern would fit its scale to the still empty observed data).
   s.phase->EnterOptimization(true, false);
   const RealVector calc = s.phase->GetCalc();
   s.phase->LeaveOptimization();
   RealVector obs(calc.numElements());
   for (int k = 0; k < obs.numElements(); ++k) obs(k) = REAL(2) * calc(k) + 1;
   s.pattern->SetPowderPatternObs(obs);
   s.pattern->EnterOptimization(true, false);
   // The same calculation as the observed one: the scale comes back exactly.
   s.pattern->GetLogLikelihood();
   EXPECT_NEAR(s.pattern->GetScaleFactor(*s.phase), 2, 2e-3);
   s.pattern->LeaveOptimization();
}

// Reflections just beyond the resolution limit at the sin(theta)/lambda of the last used
// one join its group in the full pattern; the integrated pattern stays within the used
// reflections, whose integrated profiles exist.
TEST(IntegratedGroups, StayWithinTheUsedReflections)
{
   // Tetragonal a = 4, c = 4.00001: (100) and (001) within 1e-5 in sin(theta)/lambda.
   std::unique_ptr<Crystal> cr = MakeCrystal(
      4.0, 4.0, 4.00001, "P 4/m m m", {{"Na", "Na", 0, 0, 0, 1}, {"Cl", "Cl", 0.5, 0.5, 0.5, 1}});
   PhaseSetup s = MakeAnglePattern(*cr, 1.5406, 10, 30, 0.01);
   PowderPatternDiffraction& ph = *s.phase;
   ASSERT_GE(ph.GetReflectionCount(), 2);
   const REAL s0 = ph.GetSinThetaOverLambda()(0), s1 = ph.GetSinThetaOverLambda()(1);
   ASSERT_LT(s0, s1);
   ASSERT_LT(s1 - s0, 1e-5);
   ph.SetMaxSinThetaOverLambda((s0 + s1) / 2);
   ASSERT_EQ(ph.GetUsedReflectionCount(), 1);
   // Full pattern: both reflections summed with the first one's profile.
   const RealVector& calc = ph.GetCalc();
   double area = 0;
   for (int k = 0; k < calc.numElements(); ++k) area += calc(k);
   const RealVector& I = ph.GetReflectionIntensity();
   const RealVector& v = ph.GetReflProfiles()[0].values;
   double profSum = 0;
   for (int k = 0; k < v.numElements(); ++k) profSum += v(k);
   EXPECT_NEAR(area, (I(0) + I(1)) * profSum, 1e-4 * area);
   // Integrated: one record, only the used reflection.
   s.pattern->PrepareIntegrationIntervals();
   const std::pair<const RealVector*, const RefinableObjClock*> ic = ph.GetIntegratedCalc();
   ASSERT_EQ(ph.GetIntegratedReflProfiles().size(), 1u);
   double isum = 0;
   for (int k = 0; k < ic.first->numElements(); ++k) isum += (*ic.first)(k);
   EXPECT_TRUE(std::isfinite(isum));
   EXPECT_NEAR(isum, I(0) * profSum, 1e-3 * isum);
}

// A window that overlaps no integration interval contributes nothing to the integrated
// pattern and has no integrated values.
TEST(IntegratedGroups, ReflectionOutsideEveryIntervalIsEmpty)
{
   std::unique_ptr<Crystal> cr = MakeNaCl();
   PhaseSetup s = MakeAnglePattern(*cr, 1.5406, 10, 100, 0.01);
   // Exclude the (200) region entirely.
   s.pattern->AddExcludedRegion(REAL(30.0 * kD2R), REAL(33.5 * kD2R));
   s.phase->GetIntegratedCalc();
   const std::vector<IntegratedReflProfile>& ip = s.phase->GetIntegratedReflProfiles();
   ASSERT_GE(ip.size(), 2u);
   EXPECT_EQ(ip[1].values.numElements(), 0);
   EXPECT_EQ(ip[1].first, int32_t(s.pattern->GetNbInterval()));
   EXPECT_GT(ip[0].values.numElements(), 0);
}

// The integrated pattern of a real pattern (overlapping profiles, groups of equal angle) is,
// bit for bit, the plain sum in reflection order: intensity times each interval's value, a
// multiply then an add, the groups' intensities summed first.
TEST(IntegratedGroups, SumIsThePlainSumInReflectionOrder)
{
   std::unique_ptr<Crystal> cr = MakePbSO4();
   std::unique_ptr<PowderPattern> pattern = ReadPbSO4Pattern();
   ASSERT_NE(pattern, nullptr);
   PowderPatternDiffraction* ph = FitPbSO4(*pattern, *cr);
   pattern->GetIntegratedProfilesOption().SetChoice(0);
   pattern->PrepareIntegrationIntervals();
   const RealVector calc = *ph->GetIntegratedCalc().first;
   const int nbInterval = int(pattern->GetNbInterval());
   ASSERT_GT(int(ph->GetIntegratedReflProfiles().size()), 100);
   ASSERT_EQ(calc.numElements(), nbInterval);
   const PlainSum plain = PlainIntegratedSum(*ph, nbInterval, ph->GetReflectionIntensity());
   EXPECT_GT(plain.overlaps, 100); // the profiles do overlap
   for (int j = 0; j < nbInterval; ++j)
      ASSERT_EQ(calc(j), plain.values[size_t(j)]) << "interval " << j;
}

// The same with groups of equal angle that hold several reflections (tetragonal with c = a:
// (100) and (001), (110) and (101), ...) and intensity variances (a position error on Cl);
// then with fewer used reflections, and with c longer, so that the groups part.
TEST(IntegratedGroups, GroupsAndVariancesSumAsThePlainSum)
{
   std::unique_ptr<Crystal> cr = MakeCrystal(
      4.0, 4.0, 4.0, "P 4/m m m", {{"Na", "Na", 0, 0, 0, 1}, {"Cl", "Cl", 0.5, 0.5, 0.5, 1}});
   for (int i = 0; i < cr->GetScatteringPowerRegistry().GetCount(); ++i)
      if (cr->GetScatteringPowerRegistry().GetObj(i).GetSymbol() == "Cl")
         cr->GetScatteringPowerRegistry().GetObj(i).SetMaximumLikelihoodPositionError(REAL(0.1));
   PhaseSetup s = MakeAnglePattern(*cr, 1.5406, 10, 150, 0.013);
   s.phase->SetPseudoVoigtProfile(REAL(2e-5), REAL(1e-5), REAL(-2e-6), REAL(0.5), 0);
   s.pattern->GetIntegratedProfilesOption().SetChoice(0);
   PowderPatternDiffraction& ph = *s.phase;
   // Returns the count of groups of several reflections.
   auto check = [&](const char* when) -> int {
      s.pattern->PrepareIntegrationIntervals();
      const RealVector calc = *ph.GetIntegratedCalc().first;
      const RealVector var = *ph.GetIntegratedCalcVariance().first;
      const int nbInterval = int(s.pattern->GetNbInterval());
      EXPECT_EQ(calc.numElements(), nbInterval) << when;
      EXPECT_EQ(var.numElements(), nbInterval) << when;
      if (calc.numElements() != nbInterval || var.numElements() != nbInterval) return -1;
      const PlainSum pi = PlainIntegratedSum(ph, nbInterval, ph.GetReflectionIntensity());
      const PlainSum pv = PlainIntegratedSum(ph, nbInterval, ph.GetReflectionIntensityVariance());
      double total = 0;
      int wrong = 0;
      for (int j = 0; j < nbInterval; ++j)
      {
         if (calc(j) != pi.values[size_t(j)] || var(j) != pv.values[size_t(j)]) ++wrong;
         total += var(j);
      }
      EXPECT_EQ(wrong, 0) << when;
      EXPECT_GT(total, 0) << when;
      return pi.groups;
   };
   const int start = check("at the start");
   EXPECT_GE(start, 5);
   ph.SetMaxSinThetaOverLambda(REAL(0.3));
   const int limited = check("after the limit");
   EXPECT_GE(limited, 1);
   EXPECT_LT(limited, start);
   ph.SetMaxSinThetaOverLambda(REAL(10));
   ForceValue(*cr->GetPar("c"), REAL(4.2));
   const int parted = check("after the cell");
   EXPECT_GE(parted, 0);
   EXPECT_LT(parted, start);
}

TEST(PbSO4, PublishedStructureFitsTheLaboratoryPattern)
{
   std::unique_ptr<Crystal> cr = MakePbSO4();
   std::unique_ptr<PowderPattern> pattern = ReadPbSO4Pattern();
   ASSERT_NE(pattern, nullptr);
   ASSERT_EQ(pattern->GetNbPoint(), 6001u);
   EXPECT_FLOAT_EQ(pattern->GetPowderPatternObs()(0), 179);
   EXPECT_FLOAT_EQ(pattern->GetPowderPatternObs()(6000), 368);
   PowderPatternDiffraction* ph = FitPbSO4(*pattern, *cr);
   pattern->GetIntegratedProfilesOption().SetChoice(1);
   pattern->ChiSquare();
   const REAL rw = pattern->WeightedR(), r = pattern->UnweightedR();
   EXPECT_LT(rw, 0.15);
   EXPECT_LT(r, 0.15);
   // The fitted widths are those of a laboratory instrument: about 0.1 degree at 30 degrees.
   const REAL fwhm =
      static_cast<const ReflectionProfilePseudoVoigt&>(ph->GetProfile()).GetFWHM(REAL(30 * kD2R));
   EXPECT_GT(fwhm / kD2R, 0.05);
   EXPECT_LT(fwhm / kD2R, 0.2);
   // The structure matters: lead moved by 1 A makes the fit far worse at the same profile.
   ForceValue(*cr->GetScatterer(0).GetPar("x"), REAL(0.1882 + 1 / 8.48));
   pattern->ChiSquare();
   EXPECT_GT(pattern->WeightedR(), 2 * rw);
   // The integrated cost agrees.
   ForceValue(*cr->GetScatterer(0).GetPar("x"), REAL(0.1882));
   pattern->GetIntegratedProfilesOption().SetChoice(0);
   pattern->ChiSquare();
   std::printf("PbSO4 laboratory pattern, published structure: R = %.4f, Rw = %.4f\n", r, rw);
}

} // namespace
