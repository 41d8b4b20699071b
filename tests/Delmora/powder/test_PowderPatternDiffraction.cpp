// Crystalline phase: construction, corrections per radiation, reflection generation, and a
// simulated NaCl pattern against cctbx structure factors (positions, areas, doublet).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/scattering/ReflectionProfile.h"
#include "support/PowderPatternDiffractionForTests.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

// Converts degrees to radians. Reference angles and grid limits are written here in degrees, while
// the pattern abscissa, labels and theta values are in radians, so expected angles are multiplied
// by it and abscissae divided by it.
const double kD2R = 0.017453292519943295;

TEST(PowderPatternDiffraction, NewPhaseDefaults)
{
   PowderPatternDiffraction phase;
   EXPECT_EQ(phase.GetClassName(), "PowderPatternDiffraction");
   EXPECT_TRUE(phase.IsScalable());
   EXPECT_TRUE(phase.IsIgnoringImagScattFact());
   // The phase announces a variance even while it has none: the intensity variance vector stays
   // empty until the structure factors carry a variance of their own.
   EXPECT_TRUE(phase.HasCalcVariance());
   const ReflectionProfile& p = phase.GetProfile();
   EXPECT_EQ(p.GetClassName(), "ReflectionProfilePseudoVoigt");
   EXPECT_FLOAT_EQ(p.GetPar("W")->GetValue(), REAL(3e-5));
   EXPECT_FLOAT_EQ(p.GetPar("Asym0")->GetValue(), 1);
   for (const char* n : {"U", "V", "Eta0", "Eta1", "Asym1", "Asym2"})
      EXPECT_EQ(p.GetPar(n)->GetValue(), 0) << n;
   EXPECT_EQ(phase.GetTexture().GetPhaseCount(), 0);
   EXPECT_NE(phase.GetPar("Global Biso"), nullptr);
   // Without a pattern there is no radiation to speak of.
   EXPECT_THROW(phase.GetRadiation(), DelmoraException);
}

TEST(PowderPatternDiffraction, ProfileReplacementAndCopies)
{
   std::unique_ptr<Crystal> cr = MakeNaCl();
   PowderPatternDiffraction phase;
   ReflectionProfile* first = &phase.GetProfile();
   phase.SetProfile(first); // the same profile: nothing happens (it is not deleted)
   EXPECT_EQ(&phase.GetProfile(), first);
   // The checks below fix the argument order as W, U, V, Eta0, Eta1. W comes first although it is
   // the constant term of the width.
   phase.SetPseudoVoigtProfile(REAL(1e-5), REAL(2e-6), REAL(-1e-6), REAL(0.3), REAL(0.01));
   // Fetched again after the call, so that the checks do not depend on the pointer taken earlier
   // still being the current profile.
   const ReflectionProfile& p = phase.GetProfile();
   EXPECT_FLOAT_EQ(p.GetPar("W")->GetValue(), REAL(1e-5));
   EXPECT_FLOAT_EQ(p.GetPar("U")->GetValue(), REAL(2e-6));
   EXPECT_FLOAT_EQ(p.GetPar("V")->GetValue(), REAL(-1e-6));
   EXPECT_FLOAT_EQ(p.GetPar("Eta0")->GetValue(), REAL(0.3));
   EXPECT_FLOAT_EQ(p.GetPar("Eta1")->GetValue(), REAL(0.01));
   // Find gives an index, so zero or more means that the profile is registered as a sub-object.
   // The clock check below relies on the same link between the two.
   EXPECT_GE(phase.GetSubObjectRegistry().Find(static_cast<const RefinableObj&>(p)), 0);
   // A change inside the profile reaches the phase's master clock.
   const uint64_t tick = phase.GetMasterClock().GetTick();
   ForceValue(*phase.GetProfile().GetPar("W"), REAL(2e-5));
   EXPECT_GT(phase.GetMasterClock().GetTick(), tick);

   // A copy has only the profile.
   phase.SetCrystal(*cr);
   // The crystal and the texture phase are set only to show that Clone leaves them behind. Without
   // them the checks on the copy would pass trivially.
   phase.GetTexture().AddPhase();
   std::unique_ptr<PowderPatternDiffraction> copy(phase.Clone());
   EXPECT_FALSE(copy->HasCrystal());
   EXPECT_EQ(copy->GetTexture().GetPhaseCount(), 0);
   // A different address with equal values shows a deep copy. The W expected is the 2e-5 forced
   // above, not the 1e-5 first passed in, so the current state is what gets copied.
   EXPECT_NE(&copy->GetProfile(), &phase.GetProfile());
   EXPECT_FLOAT_EQ(copy->GetProfile().GetPar("W")->GetValue(), REAL(2e-5));
   EXPECT_FLOAT_EQ(copy->GetProfile().GetPar("Eta0")->GetValue(), REAL(0.3));
}

TEST(PowderPatternDiffraction, TimeOfFlightProfileGetsTheCrystalAsCell)
{
   // Declared before the phase, hence destroyed after it: the phase and its profile refer to this
   // crystal and must not outlive it.
   std::unique_ptr<Crystal> cr = MakeNaCl();
   PowderPatternDiffraction phase;
   ReflectionProfileDoubleExponentialPseudoVoigt* tof =
      new ReflectionProfileDoubleExponentialPseudoVoigt;
   // The raw pointer is kept only to look at the profile afterwards. The test does not delete it,
   // since the phase holds it from here on.
   phase.SetProfile(tof);
   EXPECT_EQ(tof->GetUnitCell(), nullptr);
   phase.SetCrystal(*cr);
   // The profile must point at the very same object, not at a copy, so that later cell changes are
   // seen. The cast compares both addresses as UnitCell.
   EXPECT_EQ(tof->GetUnitCell(), static_cast<const UnitCell*>(cr.get()));
}

// Reference: cctbx direct summation, WK1995, f' from Henke at 1.5406 A, f'' left out (the
// phase merges Friedel pairs), B = 1:
//   fp = henke.table(el).at_ev(12398.42446802426457 / lam)
//   xray.scatterer(el, site, u=adptbx.b_as_u(1), scattering_type=el, fp=fp.fp(), fdp=0)
//   ms = miller.build_set(cs, anomalous_flag=False, d_min=lam / (2 sin 50 deg))
//   |F| = abs(ms.structure_factors_from_scatterers(xs, algorithm="direct").f_calc())
struct NaClPeak
{
   int h, k, l;
   double F;
   int m;
   double twoTheta;
};
// Sorted by increasing angle, and compared index by index with the reflection list of the phase,
// so the order matters. (333) and (511) both have h2 + k2 + l2 = 27 and share one angle, yet
// remain two entries with multiplicities 8 and 24.
const NaClPeak kNaCl[] = {{1, 1, 1, 18.495874, 8, 27.3672},  {0, 2, 0, 84.713678, 6, 31.7043},
                          {0, 2, 2, 70.373904, 12, 45.4491}, {1, 3, 1, 10.813233, 24, 53.8698},
                          {2, 2, 2, 60.901601, 8, 56.4740},  {0, 4, 0, 54.008120, 6, 66.2287},
                          {1, 3, 3, 10.024247, 24, 73.0723}, {0, 4, 2, 48.667629, 24, 75.2941},
                          {2, 4, 2, 44.337789, 24, 83.9942}, {3, 3, 3, 10.118058, 8, 90.4178},
                          {1, 5, 1, 10.118058, 24, 90.4178}};

// Gives each test a fresh NaCl phase on a grid from 10 to 100 degrees in steps of 0.01. Point k
// therefore lies at 10 + 0.01 k degrees, which the index computations in the tests rely on.
class NaClPattern : public ::testing::Test
{
protected:
   void SetUp() override
   {
      crystal = MakeNaCl();
      // The helper returns a phase whose reflections are already generated: tests read the
      // reflection count without calling Prepare first.
      s = MakeAnglePattern(*crystal, 1.5406, 10, 100, 0.01);
      // Only W is set, so the width is the same at all angles: sqrt(3e-5) = 0.00548 rad, or 0.31
      // degree. With both Eta terms zero the shape is purely Gaussian, without the long tails that
      // would spoil the area sums.
      s.phase->SetPseudoVoigtProfile(REAL(3e-5), 0, 0, 0, 0);
   }
   void TearDown() override
   {
      // The pattern goes first because its phase refers to the crystal. In the reverse order the
      // phase would briefly refer to a destroyed object.
      s.pattern.reset();
      crystal.reset();
   }
   /// Lorentz-polarisation factor of an unpolarised beam, with the slit-aperture factor.
   static double Lp(const double twoTheta)
   {
      // t is the full angle 2 theta in radians, so t / 2 is theta. At 31.7043 degrees c is 0.8508
      // and the result is 1.7238 / (2 x 0.5255 x 0.2732) = 6.004.
      const double t = twoTheta * kD2R, c = std::cos(t);
      return (1 + c * c) / (2 * std::sin(t) * std::sin(t / 2));
   }
   std::unique_ptr<Crystal> crystal;
   PhaseSetup s;
};

TEST_F(NaClPattern, ReflectionsMultiplicitiesAndLabels)
{
   const PowderPatternDiffraction& ph = *s.phase;
   ASSERT_EQ(ph.GetReflectionCount(), 11);
   for (int i = 0; i < 11; ++i) EXPECT_EQ(ph.GetMultiplicity()(i), kNaCl[i].m) << i;
   // The comma expression runs the calculation first and then binds the label list, so the labels
   // checked are those left by that calculation. The parentheses are needed, or the comma would
   // separate two declarations.
   const PowderPatternLabelList& labels = (ph.GetCalc(), ph.GetPatternLabelList());
   ASSERT_EQ(labels.size(), 11u);
   int i = 0;
   for (const auto& lab : labels)
   {
      // Cubic cell: d = a / sqrt(h2 + k2 + l2) with a = 5.64. For (020) d is 2.82 and 2
      // asin(1.5406 / 5.64) is 31.704 degrees, expressed in radians as the labels are.
      const double d = 5.64 / std::sqrt(double(kNaCl[i].h * kNaCl[i].h + kNaCl[i].k * kNaCl[i].k +
                                               kNaCl[i].l * kNaCl[i].l));
      EXPECT_NEAR(lab.first, 2 * std::asin(1.5406 / (2 * d)), 2e-6) << lab.second;
      ++i;
   }
   EXPECT_EQ(labels.front().second, "1 1 1");
}

TEST_F(NaClPattern, MaximaAtTheBraggAnglesAndAreasFromCctbx)
{
   const RealVector& calc = s.phase->GetCalc();
   const RealVector& X = s.pattern->GetPowderPatternX();
   ASSERT_EQ(calc.numElements(), int(s.pattern->GetNbPoint()));
   const double dx = 0.01 * kD2R;
   // Group the two reflections at the same angle, (333) and (511).
   struct Expected
   {
      double twoTheta, area;
   };
   std::vector<Expected> peaks;
   for (const NaClPeak& p : kNaCl)
   {
      const double a = p.F * p.F * p.m * Lp(p.twoTheta);
      // Comparing with the last group is enough because the table is sorted by angle. (333) and
      // (511) merge into one peak of area F2 x (8 + 24) x Lp, since the pattern cannot separate
      // them.
      if (!peaks.empty() && std::fabs(peaks.back().twoTheta - p.twoTheta) < 1e-3)
         peaks.back().area += a;
      else
         peaks.push_back({p.twoTheta, a});
   }
   for (const Expected& e : peaks)
   {
      // Nearest grid point: 31.7043 degrees gives 2170.43, hence point 2170. The searches reach 50
      // points, or 0.5 degree, to each side, which stays inside the grid and clear of the
      // neighbouring peaks.
      const int c = int(std::lround((e.twoTheta - 10) / 0.01));
      int best = c;
      for (int k = c - 50; k <= c + 50; ++k)
         if (calc(k) > calc(best)) best = k;
      EXPECT_NEAR(X(best) / kD2R, e.twoTheta, 0.01) << e.twoTheta;
      double area = 0;
      for (int k = c - 50; k <= c + 50; ++k) area += calc(k) * dx;
      // The step dx is in radians, so a ratio of one also shows that profiles have unit area over
      // 2 theta in radians. The half percent leaves room for the tails cut off at 0.5 degree.
      EXPECT_NEAR(area / e.area, 1, 0.005) << e.twoTheta;
   }
   // Nothing between the peaks.
   EXPECT_LT(calc(int(std::lround((40 - 10) / 0.01))),
             1e-6 * calc(int(std::lround((31.7043 - 10) / 0.01))));
   // (200): multiplicity 6 and Lp 6.00409.
   EXPECT_NEAR(Lp(31.7043), 6.00409, 1e-4);
}

TEST_F(NaClPattern, CopperTubeDoubletInRatioTwoToOne)
{
   s.pattern->GetRadiation().SetWavelength("Cu");
   ASSERT_EQ(s.pattern->GetRadiation().GetSpectrum(), SPECTRUM_XRAY_TUBE);
   s.pattern->SetPowderPatternGrid(3001, REAL(30 * kD2R), REAL(0.001 * kD2R));
   s.phase->SetPseudoVoigtProfile(REAL(1e-7), 0, 0, 0, 0); // 0.018 degree wide
   // The spectrum and the grid have both changed, so the reflections are prepared again before the
   // pattern is calculated.
   s.pattern->Prepare();
   const RealVector& calc = s.phase->GetCalc();
   const RealVector& X = s.pattern->GetPowderPatternX();
   auto index = [](const double t) { return int(std::lround((t - 30) / 0.001)); };
   // Returns the position in degrees of the highest point between two angles, both ends included.
   auto maxIn = [&](const double a, const double b)
   {
      int best = index(a);
      for (int k = index(a); k <= index(b); ++k)
         if (calc(k) > calc(best)) best = k;
      return X(best) / kD2R;
   };
   EXPECT_NEAR(maxIn(31.6, 31.74), 31.703, 0.01);
   EXPECT_NEAR(maxIn(31.76, 31.9), 31.784, 0.01);
   double a1 = 0, a2 = 0;
   // 31.743 is about midway between the two lines. The first sum stops just before that point and
   // the second starts on it, so it is counted once.
   for (int k = index(31.6); k < index(31.743); ++k) a1 += calc(k);
   for (int k = index(31.743); k <= index(31.9); ++k) a2 += calc(k);
   EXPECT_NEAR(a1 / a2, 2, 0.02);
   // The window of every reflection reaches its second line.
   const std::vector<PowderReflProfile>& prof = s.phase->GetReflProfiles();
   for (int i = 0; i < s.phase->GetUsedReflectionCount(); ++i)
   {
      if (prof[i].values.numElements() == 0) continue;
      // Position of the reflection at the mean wavelength: sin(theta) is the wavelength times
      // sin(theta)/lambda.
      const double x0 = 2 * std::asin(s.pattern->GetRadiation().GetWavelength()(0) *
                                      s.phase->GetSinThetaOverLambda()(i));
      // Shift from the mean to the second line, from d(2 theta) = 2 tan(theta) d(lambda) / lambda.
      // With weights 2 to 1 the mean lies one third of the way along the separation, leaving two
      // thirds, hence the division by 1.5. For (020) this moves 31.730 to 31.784 degrees.
      const double ka2 = x0 + 2 * std::tan(x0 / 2) * (0.00383 / (1.5 * 1.5418367));
      // A second line beyond the last point cannot be reached, because the window ends with the
      // pattern.
      if (ka2 < X(X.numElements() - 1))
      {
         EXPECT_GT(X(prof[i].last), ka2) << i;
      }
   }
}

TEST_F(NaClPattern, CorrectionsPerRadiation)
{
   PowderPatternDiffraction& ph = *s.phase;
   Radiation& rad = s.pattern->GetRadiation();
   rad.SetLinearPolarRate(REAL(0.4));
   ph.GetCalc();
   const RealVector& theta = ph.GetTheta();
   // Weight of the cos2 term: 0.6 / 1.4 = 0.4286 here. A rate of zero gives f = 1, and the
   // expression below becomes the unpolarised factor of the fixture.
   const double f = (1 - 0.4) / (1 + 0.4);
   for (int i = 0; i < ph.GetReflectionCount(); ++i)
   {
      const double t = theta(i), c = std::cos(2 * t);
      const double expected = 1 / std::sin(2 * t) / std::sin(t) * (1 + f * c * c) / (1 + f);
      EXPECT_NEAR(ph.GetIntensityCorrection()(i), expected, 2e-5 * expected) << i;
      // |F|^2 m c
      const double F2 = ph.GetFhklCalcReal()(i) * ph.GetFhklCalcReal()(i) +
                        ph.GetFhklCalcImag()(i) * ph.GetFhklCalcImag()(i);
      EXPECT_NEAR(ph.GetReflectionIntensity()(i), F2 * ph.GetMultiplicity()(i) * expected,
                  1e-5 * F2 * ph.GetMultiplicity()(i) * expected);
   }
   // Without positional errors in the crystal the variance vector is empty, not filled with zeros,
   // so its size must be checked before it is indexed.
   EXPECT_EQ(ph.GetReflectionIntensityVariance().numElements(), 0);
   // Neutrons: no polarisation factor.
   rad.SetRadiationType(RADIATION_NEUTRON);
   ph.GetCalc();
   for (int i = 0; i < ph.GetReflectionCount(); ++i)
   {
      const double t = theta(i);
      EXPECT_NEAR(ph.GetIntensityCorrection()(i), 1 / std::sin(2 * t) / std::sin(t),
                  2e-5 / std::sin(2 * t) / std::sin(t))
         << i;
   }
}

TEST(PowderPatternDiffraction, TimeOfFlightPattern)
{
   // NaCl, neutron time of flight 5000-30000 us stored in decreasing order, DIFC 48277.14,
   // DIFA -6.7: the reflections sit at DIFC d + DIFA d^2, the factor is d^4.
   std::unique_ptr<Crystal> cr = MakeNaCl();
   PowderPattern pattern;
   pattern.GetRadiation().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
   ForceValue(*pattern.GetPar("DIFC"), REAL(48277.14));
   ForceValue(*pattern.GetPar("DIFA"), REAL(-6.7));
   // The negative step runs from 30000 down to 30000 - 5000 x 5 = 5000, both ends included.
   pattern.SetPowderPatternGrid(5001, 30000, -5);
   PowderPatternDiffraction* ph = new PowderPatternDiffraction;
   ph->SetProfile(new ReflectionProfileDoubleExponentialPseudoVoigt);
   ph->SetCrystal(*cr);
   // The phase was created with new and is never deleted here: the pattern takes charge of it.
   pattern.AddComponent(*ph);
   pattern.Prepare();
   const RealVector& calc = ph->GetCalc();
   ASSERT_EQ(calc.numElements(), 5001);
   const PowderPatternLabelList& labels = ph->GetPatternLabelList();
   ASSERT_EQ(int(labels.size()), ph->GetUsedReflectionCount());
   ASSERT_GT(labels.size(), 10u);
   int i = 0;
   for (const auto& lab : labels)
   {
      // From sin(theta)/lambda = 1 / (2d). At the limit of 1, d is 0.5 A, the time is 24138.57 -
      // 1.675 = 24136.9 us and the factor d^4 is 0.0625.
      const double d = 1 / (2 * double(ph->GetSinThetaOverLambda()(i)));
      EXPECT_NEAR(lab.first, 48277.14 * d - 6.7 * d * d, 0.02) << lab.second;
      const double d4 = d * d * d * d;
      EXPECT_NEAR(ph->GetIntensityCorrection()(i), d4, 2e-5 * d4);
      const PowderReflProfile& rec = ph->GetReflProfiles()[i];
      // Windows are point indices, not times, so first stays at or below last even though the
      // abscissa decreases.
      EXPECT_LE(rec.first, rec.last);
      ++i;
   }
   // Shortest time of flight 5000 us: d = 0.1036 A, s = 4.83, limited to s = 1.
   EXPECT_LE(ph->GetSinThetaOverLambda()(ph->GetReflectionCount() - 1), 1.0);
   double sum = 0;
   for (int k = 0; k < calc.numElements(); ++k) sum += calc(k);
   EXPECT_GT(sum, 0);
   // A single infinite or undefined point would carry through to the sum, so this one check covers
   // the whole pattern.
   EXPECT_TRUE(std::isfinite(sum));
}

TEST(PowderPatternDiffraction, ReflectionsFollowTheWavelengthNotTheAtoms)
{
   std::unique_ptr<Crystal> cr = MakeNaCl();
   PhaseSetup s = MakeAnglePattern(*cr, 1.5406, 10, 100, 0.05);
   PowderPatternDiffraction& ph = *s.phase;
   const int n = ph.GetReflectionCount();
   // The tick of the reflection list is the witness: it moves when the list is regenerated and
   // stays put when Prepare finds the list still valid.
   const uint64_t hkl = ph.GetClockHKL().GetTick();
   // An atom move: no new list.
   ForceValue(*cr->GetScatterer(0).GetPar("x"), REAL(0.01));
   s.pattern->Prepare();
   EXPECT_EQ(ph.GetClockHKL().GetTick(), hkl);
   // A shorter wavelength reaches further.
   s.pattern->GetRadiation().SetWavelength(REAL(0.7093));
   // At 100 degrees the old wavelength reaches sin(50) / 1.5406 = 0.497. The new one would reach
   // 1.08, so the limit of 1 already applies here.
   s.pattern->Prepare();
   EXPECT_GT(ph.GetClockHKL().GetTick(), hkl);
   EXPECT_GT(ph.GetReflectionCount(), n);
   // Never beyond sin(theta)/lambda = 1, even when the pattern reaches further.
   s.pattern->GetRadiation().SetWavelength(REAL(0.3));
   s.pattern->SetPowderPatternGrid(1701, REAL(5 * kD2R), REAL(0.1 * kD2R)); // to 175 degrees
   s.pattern->Prepare();
   const RealVector& st = ph.GetSinThetaOverLambda();
   EXPECT_LE(st(ph.GetReflectionCount() - 1), 1.0);
   // The list must also come close to the limit, not stop well short of it. For a = 5.64 the (11 1
   // 1) reflection lies at sqrt(123) / 11.28 = 0.983.
   EXPECT_GT(st(ph.GetReflectionCount() - 1), 0.98);
   // A new cell regenerates the list too.
   const uint64_t hkl2 = ph.GetClockHKL().GetTick();
   ForceValue(*cr->GetPar("a"), REAL(5.7));
   s.pattern->Prepare();
   EXPECT_GT(ph.GetClockHKL().GetTick(), hkl2);
}

TEST(PowderPatternDiffraction, AtomMoveRecomputesIntensitiesNotProfiles)
{
   std::unique_ptr<Crystal> cr = MakePbSO4();
   PhaseSetup s = MakeAnglePattern(*cr, 1.5406, 10, 90, 0.02);
   PowderPatternDiffraction& ph = *s.phase;
   // Held as an object, not as a reference, because the old values must outlast the next GetCalc
   // to be compared with the new ones.
   const RealVector before = ph.GetCalc();
   const uint64_t prof = ph.GetClockProfile().GetTick();
   const uint64_t inten = ph.GetClockIntensity().GetTick();
   ForceValue(*cr->GetScatterer(0).GetPar("x"), REAL(0.2));
   // Prepare is not called: GetCalc notices the atom move by itself, recomputes the intensities
   // and reuses the stored profiles.
   const RealVector& after = ph.GetCalc();
   EXPECT_EQ(ph.GetClockProfile().GetTick(), prof);
   EXPECT_GT(ph.GetClockIntensity().GetTick(), inten);
   double diff = 0;
   for (int k = 0; k < after.numElements(); ++k) diff += std::fabs(after(k) - before(k));
   EXPECT_GT(diff, 0);
   // Nothing changed: nothing recomputed.
   const uint64_t calcTick = ph.GetClockCalc().GetTick();
   ph.GetCalc();
   EXPECT_EQ(ph.GetClockCalc().GetTick(), calcTick);
   // A width or zero change recomputes the profiles.
   ForceValue(*ph.GetProfile().GetPar("W"), REAL(5e-5));
   ph.GetCalc();
   EXPECT_GT(ph.GetClockProfile().GetTick(), prof);
   // New baseline: the width change has already moved the profile clock, so comparing with the
   // first tick would prove nothing about the zero shift.
   const uint64_t prof2 = ph.GetClockProfile().GetTick();
   ForceValue(*s.pattern->GetPar("Zero"), REAL(0.001));
   ph.GetCalc();
   EXPECT_GT(ph.GetClockProfile().GetTick(), prof2);
   const PowderPatternLabelList& labels = ph.GetPatternLabelList();
   const double x0 = 2 * std::asin(1.5406 * ph.GetSinThetaOverLambda()(0));
   // The zero shift is added to the Bragg angle in radians, so the labels move along with the
   // peaks.
   EXPECT_NEAR(labels.front().first, x0 + 0.001, 1e-6);
}

TEST(PowderPatternDiffraction, TextureScalesTheIntensities)
{
   std::unique_ptr<Crystal> cr = MakePbSO4();
   PhaseSetup s = MakeAnglePattern(*cr, 1.5406, 10, 90, 0.02);
   PowderPatternDiffraction& ph = *s.phase;
   ph.GetCalc();
   // Copied before the texture exists, as the untextured reference. The phase's own vector is
   // recalculated below.
   const RealVector noTexture = ph.GetReflectionIntensity();
   TextureMarchDollase& t = ph.GetTexture();
   // Must come before the parameters are looked up: Fraction_0 and MarchCoeff_0 belong to the
   // texture phase added here.
   t.AddPhase();
   ForceValue(*t.GetPar("Fraction_0"), REAL(0.5));
   ForceValue(*t.GetPar("MarchCoeff_0"), REAL(0.7));
   ph.GetCalc();
   const RealVector& tex = t.GetCorrVector();
   ASSERT_EQ(tex.numElements(), ph.GetReflectionCount());
   for (int i = 0; i < ph.GetUsedReflectionCount(); ++i)
      EXPECT_NEAR(ph.GetReflectionIntensity()(i), noTexture(i) * tex(i), 1e-4 * noTexture(i) + 1e-6)
         << i;
}

TEST(PowderPatternDiffraction, StructureFactorVariancesGiveIntensityVariances)
{
   std::unique_ptr<Crystal> cr = MakePbSO4();
   PhaseSetup s = MakeAnglePattern(*cr, 1.5406, 10, 90, 0.02);
   PowderPatternDiffraction& ph = *s.phase;
   // A maximum-likelihood position error on oxygen: F carries a variance v.
   for (int i = 0; i < cr->GetScatteringPowerRegistry().GetCount(); ++i)
      if (cr->GetScatteringPowerRegistry().GetObj(i).GetSymbol() == "O")
         cr->GetScatteringPowerRegistry().GetObj(i).SetMaximumLikelihoodPositionError(REAL(0.2));
   const RealVector& calc = ph.GetCalc();
   const RealVector& v = ph.GetFhklCalcVariance();
   ASSERT_EQ(v.numElements(), ph.GetReflectionCount());
   const RealVector& I = ph.GetReflectionIntensity();
   const RealVector& var = ph.GetReflectionIntensityVariance();
   ASSERT_EQ(var.numElements(), ph.GetReflectionCount());
   for (int i = 0; i < ph.GetReflectionCount(); ++i)
   {
      const double F2 = ph.GetFhklCalcReal()(i) * ph.GetFhklCalcReal()(i) +
                        ph.GetFhklCalcImag()(i) * ph.GetFhklCalcImag()(i);
      const double m = ph.GetMultiplicity()(i), c = ph.GetIntensityCorrection()(i);
      // Same mean as for a complex F whose real and imaginary parts each have an independent
      // Gaussian variance v: each part adds v to the mean of |F|^2. With |F|^2 = 100, v = 1 and m
      // = c = 1, the intensity is 102.
      EXPECT_NEAR(I(i), (F2 + 2 * v(i)) * m * c, 1e-4 * I(i)) << i;
      // Variance of |F|^2 in the same model, 4 v (|F|^2 + v), scaled by the square of m c. The
      // numbers above give 4 x 1 x 101 = 404.
      const double expected = 4 * m * m * c * c * v(i) * (F2 + v(i));
      EXPECT_NEAR(var(i), expected, 1e-3 * expected + 1e-6) << i;
   }
   // The variance reaches the pattern point by point.
   const RealVector& pv = ph.GetCalcVariance();
   ASSERT_EQ(pv.numElements(), calc.numElements());
   double sum = 0;
   for (int k = 0; k < pv.numElements(); ++k) sum += pv(k);
   EXPECT_GT(sum, 0);
}

TEST(PowderPatternDiffraction, ReflectionOutsideThePatternKeepsItsLabel)
{
   // NaCl from 30 degrees: (111) at 27.37 degrees lies below the pattern.
   std::unique_ptr<Crystal> cr = MakeNaCl();
   PhaseSetup s = MakeAnglePattern(*cr, 1.5406, 29, 60, 0.01);
   const RealVector& calc = s.phase->GetCalc();
   const PowderPatternLabelList& labels = s.phase->GetPatternLabelList();
   ASSERT_FALSE(labels.empty());
   EXPECT_EQ(labels.front().second, "1 1 1");
   EXPECT_EQ(s.phase->GetReflProfiles()[0].values.numElements(), 0);
   // A reflection below the pattern has no values and a negative last index, so code using the
   // windows must test for this before indexing points.
   EXPECT_LT(s.phase->GetReflProfiles()[0].last, 0);
   EXPECT_GT(s.phase->GetReflProfiles()[1].values.numElements(), 0);
   // Exactly zero: nothing of the excluded (111) peak spills into the first point.
   EXPECT_EQ(calc(0), 0);
}

TEST(PowderPatternDiffraction, UndefinedWidthsDoNotHang)
{
   // U tan^2 + V tan + W < 0 everywhere: the width is not a number. The calculation ends,
   // with windows of a few points, and writes nothing out of range.
   std::unique_ptr<Crystal> cr = MakeNaCl();
   PhaseSetup s = MakeAnglePattern(*cr, 1.5406, 10, 100, 0.05);
   ReflectionProfile& p = s.phase->GetProfile();
   ForceValue(*p.GetPar("W"), 0);
   // With V and W zero the squared width is -1e-4 tan^2, negative at every angle, so its square
   // root is undefined.
   ForceValue(*p.GetPar("U"), REAL(-1e-4));
   const RealVector& calc = s.phase->GetCalc();
   EXPECT_EQ(calc.numElements(), int(s.pattern->GetNbPoint()));
   for (const PowderReflProfile& r : s.phase->GetReflProfiles())
   {
      if (r.values.numElements() == 0) continue;
      EXPECT_GE(r.first, 0);
      EXPECT_LT(r.last, int(s.pattern->GetNbPoint()));
      // At most five points. An undefined width must not make the window grow to the whole pattern
      // or run without end.
      EXPECT_LE(r.last - r.first, 4);
   }
   // No value is checked: the integration only has to finish with these profiles.
   s.pattern->GetIntegratedCalc();
}

TEST(PowderPatternDiffraction, PhaseWithoutReflectionsContributesZero)
{
   std::unique_ptr<Crystal> cr = MakeNaCl();
   PowderPattern pattern;
   pattern.SetPowderPatternGrid(100, REAL(10 * kD2R), REAL(0.1 * kD2R));
   PowderPatternDiffraction* ph = new PowderPatternDiffraction;
   pattern.AddComponent(*ph);
   const RealVector& c = ph->GetCalc(); // no crystal yet
   ASSERT_EQ(c.numElements(), 100);
   for (int k = 0; k < 100; ++k) EXPECT_EQ(c(k), 0);
   // Both start as null, so the check holds whether the call sets them to null or leaves them
   // untouched when there are no reflections.
   const LongVector *first = nullptr, *last = nullptr;
   ph->GetReflectionPointRanges(first, last);
   EXPECT_EQ(first, nullptr);
   ph->SetCrystal(*cr);
   EXPECT_EQ(ph->GetCalc().numElements(), 100); // still no reflections before Prepare
   // Setting the crystal does not generate reflections; this call does, and only then can the sum
   // become positive.
   pattern.Prepare();
   double sum = 0;
   for (int k = 0; k < 100; ++k) sum += ph->GetCalc()(k);
   EXPECT_GT(sum, 0);
}

} // namespace
