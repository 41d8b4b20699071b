// Single-crystal data: observed data, scale fit, costs, grouping and least squares.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/optim/LSQNumObj.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{

using tarsel_test::gMessages;
using tarsel_test::MessageCaptureNoSave;

// Takes double literals so that tests can write lists inline, and narrows them to REAL here. Sizes
// and indices are cast to int32_t to suit the vector's own index type.
RealVector Vec(const std::vector<double>& v)
{
   RealVector r(int32_t(v.size()));
   for (size_t i = 0; i < v.size(); ++i) r(int32_t(i)) = REAL(v[i]);
   return r;
}

/// P1 crystal with three atoms in general positions (non-trivial |F|^2).
void AddAtoms(Crystal& c)
{
   // Two different elements are used so that the three atoms do not scatter alike. The powers go
   // into the crystal before the atoms that point to them, and nothing in this code deletes the
   // objects passed in.
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O", 0.8);
   ScatteringPowerAtom* fe = new ScatteringPowerAtom("Fe", "Fe", 0.5);
   c.InsertScatteringPower(o);
   c.InsertScatteringPower(fe);
   c.InsertScatterer(new Atom(0.1, 0.2, 0.3, "Fe1", fe));
   c.InsertScatterer(new Atom(0.37, 0.11, 0.62, "O1", o));
   c.InsertScatterer(new Atom(0.71, 0.55, 0.18, "O2", o));
}

/// Calculated intensities at scale 1 of the data set's current list.
RealVector IcalcAtScale1(DiffractionDataSingleCrystal& d)
{
   // GetIcalc() returns intensities with the scale already applied. Without this reset, a scale of
   // 0.37 left by an earlier fit would be multiplied into the values that tests build their
   // observed data from.
   d.SetScaleFactor(1);
   d.ComputeCalcIntensities();
   return d.GetIcalc();
}

/// Reflections generated for the crystal, then given observed data iobs = f(i, Icalc(i)).
template<class F>
void SetObserved(DiffractionDataSingleCrystal& d, const REAL maxS, F iobsOf, const REAL sigma = 1)
{
   // The list must exist before Icalc can be computed, and Icalc before Iobs can be derived from
   // it. Index i means the same reflection in ic, iobs and h, k, l, because nothing sorts the list
   // in between.
   d.GenHKLFullSpace2(maxS, true);
   const RealVector ic = IcalcAtScale1(d);
   const int n = d.GetReflectionCount();
   RealVector iobs(n), sig(n);
   for (int i = 0; i < n; ++i)
   {
      iobs(i) = iobsOf(i, ic(i));
      sig(i) = sigma;
   }
   // The indices are held in local vectors first, since the next call replaces the list that these
   // getters read.
   const RealVector h = d.GetH(), k = d.GetK(), l = d.GetL();
   d.SetReflections(h, k, l, iobs, sig);
   // Weights come from the sigmas just loaded, so this has to follow SetReflections(). With the
   // default sigma of 1 every weight is 1.
   d.SetWeightToInvSigmaSq(0);
}

} // namespace

TEST(SingleCrystalData, NewDataSetDefaultsRegistriesAndNeutralCosts)
{
   MessageCaptureNoSave q;
   // The registries are global and may already hold objects, so the test compares changes in the
   // counts rather than absolute numbers.
   const int32_t before = gDiffractionDataSingleCrystalRegistry.GetCount();
   const int32_t topBefore = gTopRefinableObjRegistry.GetCount();
   {
      // The inner block ends the life of this object before the last two checks, which need its
      // destructor to have run.
      DiffractionDataSingleCrystal d;
      EXPECT_EQ(d.GetClassName(), "DiffractionDataSingleCrystal");
      EXPECT_EQ(gDiffractionDataSingleCrystalRegistry.GetCount(), before + 1);
      EXPECT_EQ(gTopRefinableObjRegistry.GetCount(), topBefore + 1);
      const RefinablePar* s = d.GetPar("Scale factor");
      ASSERT_NE(s, nullptr);
      EXPECT_TRUE(s->IsFixed());
      EXPECT_FALSE(s->IsLimited());
      EXPECT_EQ(s->GetType(), gCategoryScaleFactor);
      EXPECT_EQ(s->GetDerivStepModel(), REFPAR_DERIV_STEP_RELATIVE);
      EXPECT_FLOAT_EQ(s->GetDerivStep(), 1e-4f);
      EXPECT_FLOAT_EQ(s->GetGlobalOptimStep(), 0);
      EXPECT_FLOAT_EQ(s->GetValue(), 1);
      ASSERT_NE(d.GetPar("Global Biso"), nullptr);
      ASSERT_EQ(d.GetOptionCount(), 1);
      EXPECT_EQ(d.GetOption(0).GetTitle(), "Group Reflections");
      // Choice 0 means no grouping. Other tests select 1 and expect 2 by number, so the order of
      // the choices is part of the interface.
      EXPECT_EQ(d.GetOption(0).GetChoice(), 0);
      EXPECT_EQ(d.GetOption(0).GetChoiceName(1), "Sum equally-spaced reflections");
      EXPECT_EQ(d.GetOption(0).GetChoiceName(2), "Sum according to user data");
      EXPECT_EQ(d.GetLSQFunctionCount(), 1u);
      // No observed data: costs 0, fits leave the scale alone.
      EXPECT_EQ(d.GetChi2(), 0);
      EXPECT_EQ(d.GetR(), 0);
      EXPECT_EQ(d.GetRw(), 0);
      EXPECT_EQ(d.GetLogLikelihood(), 0);
      d.FitScaleFactorForRw();
      d.FitScaleFactorForR();
      EXPECT_EQ(d.GetScaleFactor(), 1);
      // Neither a crystal nor reflections are present here, and the limit is refused with an
      // exception rather than ignored.
      EXPECT_THROW(d.SetUseOnlyLowAngleData(true, 0.5), DelmoraException);
   }
   EXPECT_EQ(gDiffractionDataSingleCrystalRegistry.GetCount(), before);
   EXPECT_EQ(gTopRefinableObjRegistry.GetCount(), topBefore);
}

TEST(SingleCrystalData, RadiationTypeSetsPolarisationForNeutronsAndElectrons)
{
   MessageCaptureNoSave q;
   // Type 1 keeps the rate of 0.7 that was set beforehand, while types 0 and 2 bring it back to 0.
   const struct
   {
      int type;
      REAL polar;
   } cases[] = {{0, 0}, {1, 0.7f}, {2, 0}};
   for (const auto& c : cases)
   {
      DiffractionDataSingleCrystal d;
      // A non-zero rate is set before the type, because a reset to 0 would otherwise be invisible.
      d.GetRadiation().SetLinearPolarRate(0.7f);
      d.SetRadiationType(c.type);
      EXPECT_EQ(d.GetRadiation().GetRadiationType(), c.type);
      EXPECT_FLOAT_EQ(d.GetRadiation().GetLinearPolarRate(), c.polar) << "type " << c.type;
   }
}

TEST(SingleCrystalData, GeneratedListGetsSimulationDefaults)
{
   MessageCaptureNoSave q;
   Crystal c(5, 6, 7, "P1");
   AddAtoms(c);
   DiffractionDataSingleCrystal d(c);
   d.GenHKLFullSpace2(0.3, true);
   // Guards the loop below, which would pass without testing anything on an empty list.
   ASSERT_GT(d.GetReflectionCount(), 10);
   EXPECT_FALSE(d.HasObservedData());
   for (int i = 0; i < d.GetReflectionCount(); ++i)
   {
      // Iobs is filled with 100 even though HasObservedData() is false, so a filled vector does
      // not tell whether data were observed.
      EXPECT_EQ(d.GetIobs()(i), 100);
      EXPECT_EQ(d.GetSigma()(i), 1);
      EXPECT_EQ(d.GetWeight()(i), 1);
   }
}

TEST(SingleCrystalData, ScaleFitRecoversKnownScaleAndObservedDataFollowTheSort)
{
   MessageCaptureNoSave q;
   Crystal c(5, 6, 7, "P1");
   AddAtoms(c);
   DiffractionDataSingleCrystal d(c);
   SetObserved(d, 0.4f, [](int, REAL ic) { return REAL(0.37) * ic; });
   // Shuffle the list, then sort it back: Iobs must travel with its reflection.
   {
      const int n = d.GetReflectionCount();
      RealVector h(n), k(n), l(n), io(n), s(n);
      for (int i = 0; i < n; ++i)
      {
         // 7919 is prime, so when n is not a multiple of it, j takes each value from 0 to n-1
         // once. With n = 10, i = 0, 1, 2, 3 gives j = 0, 9, 8, 7.
         const int j = (i * 7919) % n; // n is not a multiple of 7919
         h(i) = d.GetH()(j);
         k(i) = d.GetK()(j);
         l(i) = d.GetL()(j);
         io(i) = d.GetIobs()(j);
         s(i) = 1;
      }
      d.SetReflections(h, k, l, io, s);
      d.SetWeightToInvSigmaSq(0);
      d.SortReflections(-1);
   }
   const RealVector& stol = d.GetSinThetaOverLambda();
   for (int i = 1; i < d.GetReflectionCount(); ++i) ASSERT_LE(stol(i - 1), stol(i));

   // GetChi2() fits the scale before it returns. SetObserved() left the scale at 1 and no fit is
   // called explicitly, so the value checked next is a side effect of this call.
   const REAL chi2 = d.GetChi2();
   EXPECT_NEAR(d.GetScaleFactor(), 0.37, 0.37 * 1e-5);
   double sumI2 = 0;
   for (int i = 0; i < d.GetReflectionCount(); ++i)
   {
      sumI2 += double(d.GetIobs()(i)) * d.GetIobs()(i);
      // The tolerance has an absolute and a relative part: near zero it is about 1e-4, and for
      // Iobs = 100 it is about 0.01.
      EXPECT_NEAR(d.GetIcalc()(i), d.GetIobs()(i), 1e-4 * (1 + d.GetIobs()(i)));
   }
   // Weights are 1, so chi-square is a plain sum of squares and its rounding error is judged
   // against the sum of Iobs squared.
   EXPECT_LE(chi2, 1e-6 * sumI2);
   EXPECT_LE(d.GetR(), 1e-5);
   EXPECT_LE(d.GetRw(), 1e-5);
   // The scale is stable: a second fit changes nothing.
   const REAL s1 = d.GetScaleFactor();
   d.FitScaleFactorForRw();
   EXPECT_NEAR(d.GetScaleFactor(), s1, s1 * 1e-6);
}

TEST(SingleCrystalData, ChiSquareRAndRwByHand)
{
   MessageCaptureNoSave q;
   Crystal c(5, 6, 7, "P1");
   AddAtoms(c);
   DiffractionDataSingleCrystal d(c);
   d.GenHKLFullSpace2(0.25, true);
   const RealVector ic0 = IcalcAtScale1(d);
   const int n = d.GetReflectionCount();
   ASSERT_GT(n, 5);
   std::vector<double> io(n), sig(n), w(n);
   for (int i = 0; i < n; ++i)
   {
      // The noise is a fixed function of i, which keeps the test repeatable: i = 0 gets none, and
      // i = 1 gets a factor of about 1.05.
      io[i] = 2.5 * ic0(i) * (1 + 0.05 * std::sin(1.7 * i)); // 5% noise of known form
      // Sigmas cycle through 0.5, 0.6, 0.7 and 0.8, so weights run from 4 down to about 1.56. With
      // equal weights the weighted and unweighted scales would coincide and could not be told
      // apart.
      sig[i] = 0.5 + 0.1 * (i % 4);
      w[i] = 1 / (sig[i] * sig[i]);
   }
   const RealVector h = d.GetH(), k = d.GetK(), l = d.GetL();
   d.SetReflections(h, k, l, Vec(io), Vec(sig));
   d.SetWeightToInvSigmaSq(0);
   for (int i = 0; i < n; ++i) ASSERT_NEAR(d.GetWeight()(i), w[i], 1e-5 * w[i]);

   // Expected values in double precision, from the formulas.
   double swoc = 0, swcc = 0, soc = 0, scc = 0;
   for (int i = 0; i < n; ++i)
   {
      swoc += w[i] * io[i] * ic0(i);
      swcc += w[i] * ic0(i) * ic0(i);
      soc += io[i] * ic0(i);
      scc += ic0(i) * ic0(i);
   }
   // Setting the derivative of sum w(s*Ic - Io)^2 to zero gives s = sum(w*Io*Ic) / sum(w*Ic^2). fw
   // is this weighted scale, and f is the same with w = 1.
   const double fw = swoc / swcc, f = soc / scc;
   double chi2 = 0, rwNum = 0, rwDen = 0, rNum = 0, rDen = 0, rBestNum = 0;
   for (int i = 0; i < n; ++i)
   {
      const double dw = fw * ic0(i) - io[i];
      chi2 += w[i] * dw * dw;
      rwNum += w[i] * dw * dw;
      rwDen += w[i] * io[i] * io[i];
      // R uses unweighted residuals, yet at the weighted scale fw, because GetR() does not refit.
      // It is the root of a ratio of squares, not a ratio of absolute differences.
      rNum += dw * dw;
      rDen += io[i] * io[i];
      rBestNum += (f * ic0(i) - io[i]) * (f * ic0(i) - io[i]);
   }
   // This must be the first getter called, as it brings the scale to fw. The Rw, R and
   // log-likelihood checks below rely on that scale.
   EXPECT_NEAR(d.GetChi2(), chi2, 1e-4 * chi2);
   EXPECT_NEAR(d.GetScaleFactor(), fw, 1e-5 * fw);
   EXPECT_NEAR(d.GetRw(), std::sqrt(rwNum / rwDen), 1e-4 * std::sqrt(rwNum / rwDen));
   EXPECT_NEAR(d.GetR(), std::sqrt(rNum / rDen), 1e-4 * std::sqrt(rNum / rDen));
   EXPECT_NEAR(d.GetLogLikelihood(), chi2, 1e-4 * chi2); // chi-square, no factor 1/2
   // GetBestRFactor() refits without weights and leaves the scale at f, so it comes after the
   // checks made at fw.
   EXPECT_NEAR(d.GetBestRFactor(), std::sqrt(rBestNum / rDen), 1e-4 * std::sqrt(rBestNum / rDen));
   EXPECT_NEAR(d.GetScaleFactor(), f, 1e-5 * f);
}

TEST(SingleCrystalData, ScaleFitWithoutScatteringKeepsScaleAndRecoversLater)
{
   MessageCaptureNoSave q;
   Crystal c(5, 6, 7, "P1");
   DiffractionDataSingleCrystal d(c);
   // The list depends on the cell and the limit, so it can be generated while the crystal still
   // has no atoms.
   d.GenHKLFullSpace2(0.3, true);
   const int n = d.GetReflectionCount();
   RealVector io(n), s(n);
   for (int i = 0; i < n; ++i)
   {
      io(i) = 10 + i;
      s(i) = 1;
   }
   const RealVector h = d.GetH(), k = d.GetK(), l = d.GetL();
   d.SetReflections(h, k, l, io, s);
   d.SetWeightToInvSigmaSq(0);
   d.SetScaleFactor(3);
   // All Icalc are 0: the fit must not turn the scale into NaN (or 0).
   const REAL chi2 = d.GetChi2();
   // Both sums in the scale formula are 0 here, and their quotient would be NaN.
   EXPECT_EQ(d.GetScaleFactor(), 3);
   EXPECT_TRUE(std::isfinite(chi2));
   double sumI2 = 0;
   for (int i = 0; i < n; ++i) sumI2 += double(io(i)) * io(i);
   // With Icalc at 0 and unit weights, chi-square reduces to the sum of Iobs squared.
   EXPECT_NEAR(chi2, sumI2, 1e-5 * sumI2);
   d.FitScaleFactorForR();
   EXPECT_EQ(d.GetScaleFactor(), 3);
   // The numerator and denominator of R are the same sum when Icalc is 0, which gives exactly 1.
   EXPECT_EQ(d.GetR(), 1);
   // Atoms arrive: the next evaluation fits a finite, positive scale.
   AddAtoms(c);
   // Nothing tells the data set about the new atoms. It has to notice the changed crystal by
   // itself when the cost is asked for.
   d.GetChi2();
   EXPECT_TRUE(std::isfinite(d.GetScaleFactor()));
   EXPECT_GT(d.GetScaleFactor(), 0);
}

TEST(SingleCrystalData, WeightsFromSigmasAreNeverInfinite)
{
   MessageCaptureNoSave q;
   Crystal c(5, 6, 7, "P1");
   DiffractionDataSingleCrystal d(c);
   const RealVector h = Vec({1, 0, 0, 1, 1}), k = Vec({0, 1, 0, 1, 0}), l = Vec({0, 0, 1, 0, 1});
   d.SetReflections(h, k, l, Vec({10, 20, 30, 40, 50}), Vec({0, 0.04, 0.5, 2, 4}));
   const struct
   {
      // A sigma below minRelat times the largest sigma gets weight 0. The largest is 4, so 0.1
      // sets the limit at 0.4 and drops 0.04, while 0.6 sets it at 2.4 and leaves just the last
      // reflection, with 1/16 = 0.0625.
      REAL minRelat;
      std::vector<double> w;
   } cases[] = {
      {0, {0, 625, 4, 0.25, 0.0625}},  // sigma 0: weight 0, not infinite
      {0.1f, {0, 0, 4, 0.25, 0.0625}}, // below a tenth of the largest sigma: 0
      {0.6f, {0, 0, 0, 0, 0.0625}},
   };
   for (const auto& tc : cases)
   {
      d.SetWeightToInvSigmaSq(tc.minRelat);
      for (int i = 0; i < 5; ++i)
      {
         EXPECT_TRUE(std::isfinite(d.GetWeight()(i)));
         // Where the expected weight is 0 the tolerance is 0 too, so such a weight has to be
         // exactly 0.
         EXPECT_NEAR(d.GetWeight()(i), tc.w[i], 1e-4 * tc.w[i])
            << "minRelat " << tc.minRelat << " i " << i;
      }
   }
   d.SetSigmaToSqrtIobs();
   EXPECT_NEAR(d.GetSigma()(3), std::sqrt(40.), 1e-5);
}

TEST(SingleCrystalData, SigmaChangeTicksNoClockChiSquareStaysUntilAParameterMoves)
{
   MessageCaptureNoSave q;
   Crystal c(5, 6, 7, "P1");
   AddAtoms(c);
   DiffractionDataSingleCrystal d(c);
   // Factors of 1, 1.1 and 1.2 keep any single scale from fitting, so chi-square stays above 0 and
   // can react to a change.
   SetObserved(d, 0.3f, [](int i, REAL ic) { return ic * REAL(1 + 0.1 * (i % 3)); });
   const REAL chi2a = d.GetChi2();
   d.SetSigmaToSqrtIobs();
   d.SetWeightToInvSigmaSq(0);
   EXPECT_EQ(d.GetChi2(), chi2a); // stored value: no clock ticked
   // Moving a parameter makes the stored cost stale. The new value then also takes in the weights
   // that were changed above.
   d.GetPar("Global Biso")->SetIsFixed(false);
   d.GetPar("Global Biso")->SetValue(0.1f);
   EXPECT_NE(d.GetChi2(), chi2a);
}

namespace
{
/// Orthorhombic P1 cell whose (100), (010), (001) reflections have the given s values.
struct SpacedData
{
   // For these axial reflections s = 1/(2d), so an edge of 1/(2s) puts them at the wanted place: s
   // = 0.3 needs an edge of about 1.667.
   SpacedData(const REAL s1, const REAL s2, const REAL s3)
      : c(1 / (2 * s1), 1 / (2 * s2), 1 / (2 * s3), "P1"), d(c)
   {
      ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O", 0.5);
      c.InsertScatteringPower(o);
      c.InsertScatterer(new Atom(0.1, 0.2, 0.3, "O1", o));
      c.InsertScatterer(new Atom(0.6, 0.7, 0.1, "O2", o));
      // The reflections are passed out of order on purpose, as (010), (100), (001), (110), so that
      // sorting has to move the observed data as well.
      d.SetReflections(Vec({0, 1, 0, 1}), Vec({1, 0, 0, 1}), Vec({0, 0, 1, 0}),
                       Vec({100, 200, 300, 400}), Vec({1, 2, 3, 4}));
      d.SetWeightToInvSigmaSq(0);
      d.SortReflections(-1);
   }
   // c must stay declared before d: members are built in this order, and d is constructed from c.
   Crystal c;
   DiffractionDataSingleCrystal d;
};
} // namespace

TEST(SingleCrystalData, EquallySpacedGroupsMeasureToleranceFromFirstMember)
{
   MessageCaptureNoSave q;
   // Neighbours lie 0.00009 apart, but the third is 0.00018 from the first. A tolerance measured
   // from the previous member would chain all three together, whereas measured from the first
   // member it leaves (001) on its own.
   SpacedData sd(0.30000f, 0.30009f, 0.30018f);
   DiffractionDataSingleCrystal& d = sd.d;
   ASSERT_EQ(d.GetReflectionCount(), 4);
   // Sorted: (100) s=.3 Iobs 200, (010) .30009 Iobs 100, (001) .30018 Iobs 300, (110).
   EXPECT_EQ(d.GetIobs()(0), 200);
   EXPECT_EQ(d.GetIobs()(1), 100);
   // This stores a cost for the ungrouped list, so the check after the switch would catch a stale
   // value being returned.
   d.GetChi2(); // ungrouped first
   d.GetGroupOption().SetChoice(1);
   const REAL chi2 = d.GetChi2(); // switching the option must rebuild and use the groups
   ASSERT_EQ(d.GetNbGroup(), 3);
   // A group index is the position just past the group's last reflection: ends 2, 3, 4 mean
   // members 0-1, 2 and 3.
   EXPECT_EQ(d.GetGroupIndex()(0), 2);
   EXPECT_EQ(d.GetGroupIndex()(1), 3);
   EXPECT_EQ(d.GetGroupIndex()(2), 4);
   EXPECT_FLOAT_EQ(d.GetGroupIobs()(0), 300);
   EXPECT_FLOAT_EQ(d.GetGroupSigma()(0), std::sqrt(5.f)); // sigmas 2 and 1
   // Variances add up within a group: 4 + 1 = 5, and the weight is 1/5.
   EXPECT_FLOAT_EQ(d.GetGroupWeight()(0), 0.2f);
   EXPECT_FLOAT_EQ(d.GetGroupIcalc()(0), d.GetIcalc()(0) + d.GetIcalc()(1));
   double expected = 0;
   for (int g = 0; g < 3; ++g)
   {
      const double r = double(d.GetGroupIcalc()(g)) - d.GetGroupIobs()(g);
      expected += d.GetGroupWeight()(g) * r * r;
   }
   EXPECT_NEAR(chi2, expected, 1e-4 * expected);
   // Least squares sees the grouped quantities.
   EXPECT_EQ(d.GetLSQObs(0).numElements(), 3);
   EXPECT_EQ(d.GetLSQCalc(0).numElements(), 3);
   EXPECT_EQ(d.GetLSQWeight(0).numElements(), 3);
   EXPECT_EQ(d.GetLSQObs(0)(0), 300);
   // A new resolution limit regroups the used reflections only.
   d.SetMaxSinThetaOverLambda(0.30012f);
   d.GetChi2();
   EXPECT_EQ(d.GetNbGroup(), 1);
   EXPECT_EQ(d.GetGroupIndex()(0), 2);
}

TEST(SingleCrystalData, UserGroupsBecomeConsecutiveInOrderOfHighestMember)
{
   MessageCaptureNoSave q;
   // With a = 4, s = h/8, so the list order along s can be read directly from h.
   Crystal c(4, 4, 4, "P1");
   AddAtoms(c);
   DiffractionDataSingleCrystal d(c);
   // s grows with h. Groups: A(h=4, g0) B(h=1, g1) C(h=3, g0) D(h=2, g2); Iobs only per group.
   LongVector num(4);
   num(0) = 0;
   num(1) = 1;
   num(2) = 0;
   num(3) = 2;
   // num holds 0-based positions in the three group arrays that end this call. Group 0 has Iobs
   // 50, sigma 5 and weight 0.04.
   d.SetGroupedReflections(Vec({4, 1, 3, 2}), Vec({0, 0, 0, 0}), Vec({0, 0, 0, 0}),
                           Vec({0, 10, 50, 20}), Vec({0, 1, 5, 2}), Vec({1, 1, 1, 1}), num,
                           Vec({50, 10, 20}), Vec({5, 1, 2}), Vec({0.04, 1, 0.25}));
   EXPECT_TRUE(d.HasUserGroups());
   EXPECT_EQ(d.GetGroupOption().GetChoice(), 2);
   EXPECT_EQ(d.GetOptionCount(), 0); // the grouping can no longer be changed
   // Order B | D | C A: groups renumbered by their highest member along s.
   const std::vector<double> hExpected = {1, 2, 3, 4};
   for (int i = 0; i < 4; ++i) EXPECT_EQ(d.GetH()(i), hExpected[i]);
   ASSERT_EQ(d.GetNbGroup(), 3);
   EXPECT_EQ(d.GetGroupIndex()(0), 1);
   EXPECT_EQ(d.GetGroupIndex()(1), 2);
   EXPECT_EQ(d.GetGroupIndex()(2), 4);
   // The group arrays are reordered together with the group numbers: 50, 10, 20 as passed in
   // becomes 10, 20, 50.
   EXPECT_EQ(d.GetGroupIobs()(0), 10);
   EXPECT_EQ(d.GetGroupIobs()(1), 20);
   EXPECT_EQ(d.GetGroupIobs()(2), 50);
   EXPECT_FLOAT_EQ(d.GetGroupWeight()(2), 0.04f);
   EXPECT_EQ(d.GetIobs()(2), 50); // C carried its own Iobs
   d.ComputeCalcIntensities();
   EXPECT_FLOAT_EQ(d.GetGroupIcalc()(2), d.GetIcalc()(2) + d.GetIcalc()(3));
   // Sorting again keeps the groups as they are.
   d.SortReflections(-1);
   ASSERT_EQ(d.GetNbGroup(), 3);
   EXPECT_EQ(d.GetGroupIndex()(2), 4);
   EXPECT_EQ(d.GetGroupIobs()(2), 50);
   for (int i = 0; i < 4; ++i) EXPECT_EQ(d.GetH()(i), hExpected[i]);
   // A group number that does not exist is refused, and the groups stay.
   num(3) = 7;
   // Group 7 is refused because there are three groups. The refusal must come before the stored
   // data are touched, as the next check shows.
   EXPECT_THROW(d.SetGroupedReflections(Vec({4, 1, 3, 2}), Vec({0, 0, 0, 0}), Vec({0, 0, 0, 0}),
                                        Vec({0, 10, 50, 20}), Vec({0, 1, 5, 2}), Vec({1, 1, 1, 1}),
                                        num, Vec({50, 10, 20}), Vec({5, 1, 2}),
                                        Vec({0.04, 1, 0.25})),
                DelmoraException);
   EXPECT_EQ(d.GetNbGroup(), 3);
   // The clone carries the user groups and gives the same cost.
   DiffractionDataSingleCrystal* copy = d.Clone();
   EXPECT_NE(copy->GetPar("Scale factor"), nullptr);
   EXPECT_EQ(copy->GetNbGroup(), 3);
   // The clone computes its own cost, so a small relative difference is allowed. The caller owns
   // the clone and deletes it below.
   EXPECT_NEAR(copy->GetChi2(), d.GetChi2(), 1e-4 * d.GetChi2());
   delete copy;
}

TEST(SingleCrystalData, ResolutionLimitKeepsEveryUserGroupBelowIt)
{
   MessageCaptureNoSave q;
   Crystal c(4, 4, 4, "P1");
   AddAtoms(c);
   DiffractionDataSingleCrystal d(c);
   // s = h / 8. Group A: h = 1 and h = 4 (s 0.125, 0.5); group B: h = 2 (s 0.25).
   LongVector num(3);
   // Group A has members on both sides of the limit used later, which is the case this test is
   // about.
   num(0) = 0;
   num(1) = 0;
   num(2) = 1;
   d.SetGroupedReflections(Vec({1, 4, 2}), Vec({0, 0, 0}), Vec({0, 0, 0}), Vec({10, 5, 20}),
                           Vec({1, 1, 2}), Vec({1, 1, 1}), num, Vec({15, 20}), Vec({1, 2}),
                           Vec({1, 0.25}));
   ASSERT_EQ(d.GetNbGroup(), 2);
   EXPECT_EQ(d.GetH()(0), 2); // B first: its highest member is below A's
   EXPECT_EQ(d.GetGroupIobs()(0), 20);
   // A limit between the two: B, entirely below, is counted; A is not (least squares
   // gives it no weight).
   d.SetMaxSinThetaOverLambda(0.3f);
   d.GetChi2();
   const RealVector& w = d.GetLSQWeight(0);
   // User groups past the limit stay in the least-squares vectors with weight 0. Equally spaced
   // groups are instead rebuilt from the used reflections, so their number drops.
   ASSERT_EQ(w.numElements(), 2);
   EXPECT_FLOAT_EQ(w(0), 0.25f);
   EXPECT_EQ(w(1), 0);
   // The scale fit on B alone makes it exact.
   EXPECT_NEAR(d.GetGroupIcalc()(0), 20, 1e-3);
}

TEST(SingleCrystalData, LeastSquaresLeavesOutReflectionsPastTheLimit)
{
   MessageCaptureNoSave q;
   Crystal c(5, 6, 7, "P1");
   AddAtoms(c);
   DiffractionDataSingleCrystal d(c);
   d.GenHKLFullSpace2(0.4f, true);
   const RealVector ic = IcalcAtScale1(d);
   const int n = d.GetReflectionCount();
   // Iobs = 3 Icalc up to s = 0.3; beyond, values that no scale fits.
   RealVector h(n), k(n), l(n), io(n), sg(n);
   for (int i = 0; i < n; ++i)
   {
      h(i) = d.GetH()(i);
      k(i) = d.GetK()(i);
      l(i) = d.GetL()(i);
      // The value 1e4 ignores Icalc, so if these reflections entered the fit they would pull the
      // scale away from 3.
      io(i) = d.GetSinThetaOverLambda()(i) <= 0.3f ? 3 * ic(i) : 1e4f;
      sg(i) = 1;
   }
   d.SetReflections(h, k, l, io, sg);
   d.SortReflections();
   d.SetWeightToInvSigmaSq(0);
   d.SetMaxSinThetaOverLambda(0.3f);
   // Makes sure that the limit does exclude something.
   ASSERT_LT(d.GetUsedReflectionCount(), n);
   d.SetScaleFactor(1);
   // Everything is fixed first and the scale is then freed. The other order would fix the scale
   // again and leave nothing to refine.
   d.FixAllPar();
   d.GetPar("Scale factor")->SetIsFixed(false);
   LSQNumObj lsq;
   lsq.SetFittedObject(d);
   lsq.Refine();
   EXPECT_NEAR(d.GetScaleFactor(), 3, 3e-3);
   // The fit statistics are those of the used reflections: an exact fit.
   EXPECT_LT(lsq.GetRw(), 1e-3);
   EXPECT_LT(lsq.GetChiSquare(), 1e-3 * d.GetUsedReflectionCount());
}

TEST(SingleCrystalData, OriginInAListIsDroppedWithoutLosingObservedData)
{
   MessageCaptureNoSave q;
   Crystal c(4, 5, 6, "P1");
   AddAtoms(c);
   DiffractionDataSingleCrystal d(c);
   d.SetReflections(Vec({2, 0, 1}), Vec({0, 0, 0}), Vec({0, 0, 0}), Vec({20, 5, 10}),
                    Vec({2, 0.5, 1}));
   d.SortReflections(-1);
   ASSERT_EQ(d.GetReflectionCount(), 2);
   EXPECT_EQ(d.GetH()(0), 1);
   EXPECT_EQ(d.GetIobs()(0), 10);
   // The origin stood in the middle of the input with sigma 0.5. Sigma 1 beside Iobs 10 shows that
   // the columns stayed aligned when it was removed.
   EXPECT_EQ(d.GetSigma()(0), 1);
   EXPECT_EQ(d.GetH()(1), 2);
   EXPECT_EQ(d.GetIobs()(1), 20);
}

TEST(SingleCrystalData, LeastSquaresOnGroupedDataFitsGroupSums)
{
   MessageCaptureNoSave q;
   Crystal c(5, 6, 7, "P1");
   AddAtoms(c);
   DiffractionDataSingleCrystal d(c);
   d.GenHKLFullSpace2(0.35f, true);
   // Target: scale 2 and global Biso 0.3, observed only as sums of consecutive pairs.
   d.SetGlobalBiso(0.3f);
   const RealVector ic = IcalcAtScale1(d);
   // Integer division rounds down to an even count, so that no reflection is left without a
   // partner: 11 would give n = 10 and g = 5.
   const int n = d.GetReflectionCount() / 2 * 2;
   const int g = n / 2;
   RealVector h(n), k(n), l(n), io(n), s(n), w(n), gio(g), gs(g), gw(g);
   LongVector num(n);
   for (int i = 0; i < n; ++i)
   {
      h(i) = d.GetH()(i);
      k(i) = d.GetK()(i);
      l(i) = d.GetL()(i);
      // Individual intensities are zeroed, so the fit can succeed only if it works on the group
      // sums.
      io(i) = 0;
      s(i) = 0;
      w(i) = 1;
      num(i) = i / 2;
   }
   for (int j = 0; j < g; ++j)
   {
      gio(j) = 2 * (ic(2 * j) + ic(2 * j + 1));
      gs(j) = 1;
      gw(j) = 1;
   }
   d.SetGroupedReflections(h, k, l, io, s, w, num, gio, gs, gw);
   // Both parameters go back to values away from the target, so that the refinement has something
   // to find.
   d.SetGlobalBiso(0);
   d.SetScaleFactor(1);
   d.FixAllPar();
   d.GetPar("Scale factor")->SetIsFixed(false);
   d.GetPar("Global Biso")->SetIsFixed(false);
   ASSERT_EQ(d.GetLSQObs(0).numElements(), g);
   ASSERT_EQ(d.GetLSQCalc(0).numElements(), g);
   LSQNumObj lsq;
   lsq.SetFittedObject(d);
   lsq.Refine();
   // Biso acts through an exponential, so the problem is not linear. The second call continues
   // from the result of the first.
   lsq.Refine();
   EXPECT_NEAR(d.GetScaleFactor(), 2, 2e-3);
   EXPECT_NEAR(d.GetGlobalBiso(), 0.3, 2e-3);
}
