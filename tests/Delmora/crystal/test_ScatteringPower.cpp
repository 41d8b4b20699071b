/*
 * Checks ScatteringPowerAtom against tabulated element values and against the formulas for X-ray,
 * neutron and electron factors, resonant terms and temperature factors. The factor tests build an
 * atom and a TestScatteringData from a short reflection list, then compare the returned vector
 * entry by entry, in the order of that list. The X-ray reference values serve twice, since the
 * electron test derives its expected values from them. The fixture diverts the global message sink
 * into gMessages for each test, while console text is captured separately through gtest. The
 * remaining tests cover parameters, clocks, registries, colours, printing and copying.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "support/ScatteringDataForTests.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

using tarsel_test::gMessages;
using tarsel_test::RecordMessage;

// Reference values from python3-cctbx:
//   from cctbx.eltbx import xray_scattering, henke, neutron, tiny_pse, icsd_radii
//   wk = xray_scattering.wk1995(sym, False).fetch(); wk.at_stol(s)
//   b = neutron.neutron_news_1992_table(sym, False).bound_coh_scatt_length()
//   tiny_pse.table(sym).atomic_number(); icsd_radii.table(sym).radius()
//   f = henke.table(sym).at_ev(12398.42446802426457 / lam); f.fp(), f.fdp()
struct ElementCase
{
   // Passed to the constructor and also expected back from GetSymbol(), so it must be a spelling
   // that is stored unchanged.
   const char* symbol;
   // Nuclear charge, not electron count: Fe2+ has 26 here although its X-ray factor starts at
   // 24.000715. It is also the expected occupancy key and the Z of the Mott-Bethe formula.
   int z;
   const char* colour;
   float r, g, b;
   REAL radius;
   // Neutron scattering length. The real part is expected as the scattering factor, the imaginary
   // part as f''.
   REAL bReal, bImag;
   REAL f[5]; // WK1995 at s = 0, 0.1, 0.25, 0.5, 1.0
};
// Runs parallel to ElementCase::f, so both must change together. Entry 0 has to stay 0: it is
// compared with the forward factor, and the electron test starts its division by s^2 at entry 1.
const REAL kS[5] = {0, 0.1, 0.25, 0.5, 1.0};
// The rows cover distinct cases: H has a negative neutron length, Gd a complex one, and Fe2+
// shares Z, colour and neutron length with Fe but has its own radius and form factor.
const ElementCase kElements[] = {
   {"Fe",
    26,
    "Orange",
    1,
    0.5,
    0,
    1.27,
    9.45,
    0,
    {25.994603, 23.679098, 18.359445, 11.508485, 6.559458}},
   {"O", 8, "Red", 1, 0, 0, 0.66, 5.803, 0, {7.999706, 7.245234, 4.808135, 2.337907, 1.377020}},
   {"C",
    6,
    "Gray50",
    0.5,
    0.5,
    0.5,
    0.86,
    6.646,
    0,
    {5.997198, 5.109825, 2.949479, 1.682759, 1.113211}},
   {"Fe2+",
    26,
    "Orange",
    1,
    0.5,
    0,
    0.61,
    9.45,
    0,
    {24.000715, 22.888165, 18.508243, 11.495977, 6.557364}},
   {"H", 1, "White", 1, 1, 1, 0.78, -3.739, 0, {0.999527, 0.854756, 0.437679, 0.102772, 0.008988}},
   {"Cu",
    29,
    "Copper",
    0.72,
    0.45,
    0.2,
    1.28,
    7.718,
    0,
    {28.992064, 27.089045, 21.696760, 13.711618, 7.161193}},
   {"Gd",
    64,
    "White",
    1,
    1,
    1,
    1.80,
    6.5,
    -13.82,
    {63.981330, 59.424222, 49.227856, 35.498313, 20.964679}},
};

// Gives one reflection per entry of kS, in the same order. The indices can stay (1,0,0) because s
// is supplied directly and not worked out from a cell.
std::vector<TestReflection> ReflectionsAtS()
{
   std::vector<TestReflection> r;
   for (REAL s : kS) r.push_back({1, 0, 0, s});
   return r;
}

// The tolerance is the larger of a relative and an absolute one. For 25.994603 the relative part
// wins with about 5.2e-5; for 0.008988 it would be only 1.8e-8, so the floor of 1e-5 applies,
// which suits references given to six decimals.
void ExpectRelNear(double expected, double actual, double rel = 2e-6, double abs = 1e-5)
{
   EXPECT_NEAR(expected, actual, std::max(abs, rel * std::fabs(expected)));
}

class ScatteringPowerTest : public ::testing::Test
{
protected:
   void SetUp() override
   {
      // The list is shared by all tests in the program, so leftovers would upset the message
      // counts.
      gMessages.clear();
      // The old sink has to be saved before it is replaced, or TearDown would have nothing to put
      // back.
      mOldSink = gMessageSink;
      gMessageSink = RecordMessage;
   }
   // gtest runs this even when an ASSERT ends the test body early, so the recorder does not stay
   // installed for later tests.
   void TearDown() override { gMessageSink = mOldSink; }
   void (*mOldSink)(const std::string&);
};

// EXPECT_FLOAT_EQ allows four units in the last place of a float, so decimals such as 1.27 that
// have no exact binary form still match.
TEST_F(ScatteringPowerTest, ElementDataComeFromTheCctbxTables)
{
   for (const ElementCase& e : kElements)
   {
      SCOPED_TRACE(e.symbol);
      ScatteringPowerAtom p("P", e.symbol, 1.5);
      EXPECT_EQ(p.GetSymbol(), e.symbol);
      EXPECT_EQ(p.GetName(), "P");
      EXPECT_EQ(p.GetAtomicNumber(), e.z);
      EXPECT_EQ(p.GetOccupancyCorrectionKey(), e.z);
      EXPECT_EQ(p.GetColourName(), e.colour);
      EXPECT_FLOAT_EQ(p.GetColourRGB()[0], e.r);
      EXPECT_FLOAT_EQ(p.GetColourRGB()[1], e.g);
      EXPECT_FLOAT_EQ(p.GetColourRGB()[2], e.b);
      EXPECT_FLOAT_EQ(p.GetRadius(), e.radius);
      EXPECT_FLOAT_EQ(p.GetNeutronScattLengthReal(), e.bReal);
      EXPECT_FLOAT_EQ(p.GetNeutronScattLengthImag(), e.bImag);
      EXPECT_FLOAT_EQ(p.GetBiso(), 1.5);
      EXPECT_TRUE(p.IsIsotropic());
      EXPECT_EQ(p.GetClassName(), "ScatteringPowerAtom");
   }
   // An unreadable symbol would leave a message, so an empty list shows that no row fell back to
   // hydrogen.
   EXPECT_TRUE(gMessages.empty());
}

TEST_F(ScatteringPowerTest, XRayFormFactorsEqualWK1995)
{
   const TestScatteringData data(RADIATION_XRAY, 1.5, ReflectionsAtS());
   for (const ElementCase& e : kElements)
   {
      SCOPED_TRACE(e.symbol);
      ScatteringPowerAtom p("P", e.symbol);
      const RealVector f = p.GetScatteringFactor(data);
      // Must be fatal, because the loop below reads five entries.
      ASSERT_EQ(f.numElements(), 5);
      for (int i = 0; i < 5; ++i) ExpectRelNear(e.f[i], f(i));
      // The forward factor has to agree with the entry at s = 0.
      ExpectRelNear(e.f[0], p.GetForwardScatteringFactor(RADIATION_XRAY));
   }
   EXPECT_GT(data.CalcCount(), 0);
}

// Neutron factors do not depend on s, so the five entries must all equal the real length. For Gd
// that is 6.5 at each s, with f'' = -13.82 and f' = 0.
TEST_F(ScatteringPowerTest, NeutronFactorsAreTheScatteringLengths)
{
   const TestScatteringData data(RADIATION_NEUTRON, 1.5, ReflectionsAtS());
   for (const ElementCase& e : kElements)
   {
      SCOPED_TRACE(e.symbol);
      ScatteringPowerAtom p("P", e.symbol);
      const RealVector f = p.GetScatteringFactor(data);
      ASSERT_EQ(f.numElements(), 5);
      for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(f(i), e.bReal);
      EXPECT_FLOAT_EQ(p.GetForwardScatteringFactor(RADIATION_NEUTRON), e.bReal);
      // Resonant terms come as a single value for the whole data set, not one per reflection.
      ASSERT_EQ(p.GetFPrime(data).numElements(), 1);
      EXPECT_EQ(p.GetFPrime(data)(0), 0);
      ASSERT_EQ(p.GetFDoublePrime(data).numElements(), 1);
      EXPECT_FLOAT_EQ(p.GetFDoublePrime(data)(0), e.bImag);
   }
}

// Expected values come from the X-ray column: for Fe at s = 0.5, (26 - 11.508485) / 0.25 = 57.966.
// Subtracting close numbers and dividing by a small s^2 magnifies rounding, hence tolerances wider
// than the defaults.
TEST_F(ScatteringPowerTest, ElectronFactorsFollowMottBethe)
{
   const TestScatteringData data(RADIATION_ELECTRON, 0.02, ReflectionsAtS());
   for (const ElementCase& e : kElements)
   {
      SCOPED_TRACE(e.symbol);
      ScatteringPowerAtom p("P", e.symbol);
      const RealVector f = p.GetScatteringFactor(data);
      ASSERT_EQ(f.numElements(), 5);
      // (Z - fX(s)) / s^2 where s > 0
      for (int i = 1; i < 5; ++i) ExpectRelNear((e.z - e.f[i]) / (kS[i] * kS[i]), f(i), 2e-5, 2e-3);
      // s = 0: a finite value (no division by zero)
      EXPECT_TRUE(std::isfinite(f(0)));
      // For electrons the forward call returns plain 0, which is not the same as the finite entry
      // f(0).
      EXPECT_EQ(p.GetForwardScatteringFactor(RADIATION_ELECTRON), 0);
      EXPECT_EQ(p.GetFPrime(data)(0), 0);
      EXPECT_EQ(p.GetFDoublePrime(data)(0), 0);
   }
}

TEST_F(ScatteringPowerTest, ElectronFactorAtZeroAngleIsTheSmallAngleLimit)
{
   // For a neutral atom the Mott-Bethe factor tends to sum(a_i b_i) as s -> 0.
   // python3-cctbx: g = xray_scattering.wk1995("C").fetch();
   //   sum(a*b for a, b in zip(g.array_of_a(), g.array_of_b())) = 103.0373
   //   g.at_stol(0.05) = 5.749370
   ScatteringPowerAtom p("C", "C");
   // The second reflection lies close to zero angle, so it tests the ordinary formula just beside
   // the limit: 0.25063 / 0.0025 = 100.252, a little below 103.0373.
   const TestScatteringData data(RADIATION_ELECTRON, 0.02, {{0, 0, 0, 0}, {0, 0, 1, 0.05}});
   const RealVector f = p.GetScatteringFactor(data);
   EXPECT_NEAR(f(0), 103.0373, 1e-3);
   EXPECT_NEAR(f(1), (6 - 5.749370) / 0.0025, 0.01);
}

TEST_F(ScatteringPowerTest, HenkeResonantTermsAtTheFirstWavelength)
{
   // python3-cctbx: henke.table(sym).at_ev(12398.42446802426457 / lam)
   struct Case
   {
      const char* symbol;
      REAL lambda, fp, fdp;
   };
   // Several elements appear at more than one wavelength, so a result that ignored the wavelength
   // would fail. Fe2+ expects the same numbers as Fe, as the charge plays no part in the lookup.
   const Case cases[] = {
      {"Fe", 1.5, -0.909899, 3.079864},     {"Fe", 0.71073, 0.358219, 0.849326},
      {"Fe", 1.54056, -1.144852, 3.208932}, {"Cu", 1.5, -2.215830, 0.578539},
      {"Cu", 0.71073, 0.341253, 1.289465},  {"Gd", 1.54056, -9.352150, 13.244376},
      {"O", 1.5, 0.050013, 0.031841},       {"Fe2+", 1.5, -0.909899, 3.079864},
   };
   for (const Case& c : cases)
   {
      // The symbol alone would not identify a failing row, since Fe and Cu occur more than once.
      SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.lambda));
      ScatteringPowerAtom p("P", c.symbol);
      const TestScatteringData data(RADIATION_XRAY, c.lambda, ReflectionsAtS());
      const RealVector fp = p.GetFPrime(data);
      const RealVector fdp = p.GetFDoublePrime(data);
      ASSERT_EQ(fp.numElements(), 1);
      ASSERT_EQ(fdp.numElements(), 1);
      EXPECT_NEAR(fp(0), c.fp, 1e-5);
      EXPECT_NEAR(fdp(0), c.fdp, 1e-5);
   }
}

TEST_F(ScatteringPowerTest, HenkeOutsideItsEnergyRangeGivesZero)
{
   // 0.01 A is 1.24 MeV, beyond the table (no-data value -9999 counts as 0).
   ScatteringPowerAtom p("Fe", "Fe");
   const TestScatteringData data(RADIATION_XRAY, 0.01, ReflectionsAtS());
   EXPECT_EQ(p.GetFPrime(data)(0), 0);
   EXPECT_EQ(p.GetFDoublePrime(data)(0), 0);
}

// Isotropic factors follow exp(-B s^2) and read only s; anisotropic ones read only the indices.
// The list gives s independently of hkl, so the two paths yield different numbers for the same
// reflection.
TEST_F(ScatteringPowerTest, TemperatureFactors)
{
   const TestScatteringData data(RADIATION_XRAY, 1.5,
                                 {{0, 0, 0, 0}, {2, 0, 0, 0.5}, {1, 2, 3, 0.3}, {-1, 1, 2, 0.7}});
   // With a Biso of 0 the exponent vanishes and each factor is 1.
   ScatteringPowerAtom p("Fe", "Fe", 0);
   RealVector t = p.GetTemperatureFactor(data);
   ASSERT_EQ(t.numElements(), 4);
   for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(t(i), 1);

   p.SetBiso(1);
   t = p.GetTemperatureFactor(data);
   EXPECT_FLOAT_EQ(t(0), 1);
   EXPECT_FLOAT_EQ(t(1), std::exp(-0.25));
   EXPECT_FLOAT_EQ(t(2), std::exp(-0.09));

   RealVector betas(6);
   betas(0) = 0.01;
   betas(1) = betas(2) = betas(3) = betas(4) = betas(5) = 0;
   // Setting the betas is enough to switch to the anisotropic form. Biso is still 1 but no longer
   // counts: (2,0,0) gives 0.01 * 4 = 0.04 in the exponent instead of 0.25.
   p.SetBetas(betas);
   EXPECT_FALSE(p.IsIsotropic());
   t = p.GetTemperatureFactor(data);
   EXPECT_FLOAT_EQ(t(1), std::exp(-0.04));

   // All six terms: (-1,1,2) with b = (0.01, 0.02, 0.03, 0.004, 0.005, 0.006):
   // 0.01 + 0.02 + 0.12 + 2(0.004*-1) + 2(0.005*-2) + 2(0.006*2) = 0.146
   betas(0) = 0.01;
   betas(1) = 0.02;
   betas(2) = 0.03;
   // Entries 3, 4 and 5 belong to hk, hl and kl, and each enters twice. The products for (-1,1,2)
   // are -1, -2 and 2, so swapped entries would change the sum.
   betas(3) = 0.004;
   betas(4) = 0.005;
   betas(5) = 0.006;
   p.SetBetas(betas);
   t = p.GetTemperatureFactor(data);
   EXPECT_NEAR(t(3), std::exp(-0.146), 1e-6);
}

// The fallback replaces the element data but keeps the caller's name and Biso. It is reported
// twice, on the console and through the message sink.
TEST_F(ScatteringPowerTest, UnknownSymbolIsReportedAndBecomesHydrogen)
{
   // Capture has to start before construction, because the warning is written inside the
   // constructor.
   testing::internal::CaptureStdout();
   ScatteringPowerAtom p("X1", "Xx", 2);
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_NE(out.find("WARNING: could not interpret Symbol name !Xx\n         Reverting to H !\n"),
             std::string::npos)
      << out;
   ASSERT_EQ(gMessages.size(), 1u);
   EXPECT_EQ(gMessages[0], "Symbol not understood:Xx");
   EXPECT_EQ(p.GetSymbol(), "H");
   EXPECT_EQ(p.GetName(), "X1");
   EXPECT_EQ(p.GetAtomicNumber(), 1);
   EXPECT_EQ(p.GetColourName(), "White");
   EXPECT_FLOAT_EQ(p.GetBiso(), 2);
   EXPECT_FLOAT_EQ(p.GetNeutronScattLengthReal(), -3.739);
   EXPECT_TRUE(p.HasGaussian());

   // A power that was iron and is re-initialised with a bad symbol also ends as H.
   ScatteringPowerAtom fe("Fe", "Fe");
   // Drops the message from the first atom, so that the count of 1 below refers to Init alone.
   gMessages.clear();
   testing::internal::CaptureStdout();
   fe.Init("Fe", "Qq", 1);
   testing::internal::GetCapturedStdout();
   ASSERT_EQ(gMessages.size(), 1u);
   EXPECT_EQ(gMessages[0], "Symbol not understood:Qq");
   EXPECT_EQ(fe.GetAtomicNumber(), 1);
   // The key must follow the new element; a stale 26 would still mark the atom as iron.
   EXPECT_EQ(fe.GetOccupancyCorrectionKey(), 1);
}

// A default atom has no element data, yet its four parameters are already registered.
TEST_F(ScatteringPowerTest, DefaultPowerHasDefinedValues)
{
   ScatteringPowerAtom p;
   EXPECT_EQ(p.GetSymbol(), "");
   EXPECT_EQ(p.GetAtomicNumber(), 0);
   EXPECT_FALSE(p.HasGaussian());
   EXPECT_EQ(p.GetNeutronScattLengthReal(), 0);
   EXPECT_EQ(p.GetNeutronScattLengthImag(), 0);
   EXPECT_EQ(p.GetParCount(), 4);
   // Without a Gaussian sum the X-ray factor is 1.
   const TestScatteringData data(RADIATION_XRAY, 1.5, ReflectionsAtS());
   const RealVector f = p.GetScatteringFactor(data);
   for (int i = 0; i < 5; ++i) EXPECT_EQ(f(i), 1);
   EXPECT_EQ(p.GetForwardScatteringFactor(RADIATION_XRAY), 1);
}

TEST_F(ScatteringPowerTest, ParametersHaveTheirAttributes)
{
   ScatteringPowerAtom p("O", "O");
   // Fatal, since the loop below fetches parameters 0 to 3 by index.
   ASSERT_EQ(p.GetParCount(), 4);
   struct Case
   {
      const char* name;
      REAL min, max;
      // "ML Error" is the one row without limits; its minimum and maximum are still stored and
      // compared.
      bool limited;
      REAL step, deriv;
      const RefinableParType* category;
      // Compared by address, so it must point at the clock inside this very atom and not at an
      // equal copy.
      const RefinableObjClock* clock;
   };
   const Case cases[] = {
      {"Biso", 0.1, 5, true, 0.5, 0.001, gCategoryIsotropic, &p.GetClockScatteringPower()},
      {"ML Error", 0, 1, false, 0.001, 1e-4, gCategoryScatteringPower,
       &p.GetMaximumLikelihoodParClock()},
      {"ML-Nb Ghost Atoms", 0, 10, true, 0.05, 0.001, gCategoryScatteringPower,
       &p.GetMaximumLikelihoodParClock()},
      {"Formal Charge", -10, 10, true, 0.05, 0.001, gCategoryScatteringPower,
       &p.GetClockScatteringPower()},
   };
   for (int i = 0; i < 4; ++i)
   {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      const RefinablePar& par = p.GetPar(i);
      EXPECT_EQ(par.GetName(), c.name);
      EXPECT_FLOAT_EQ(par.GetMin(), c.min);
      EXPECT_FLOAT_EQ(par.GetMax(), c.max);
      EXPECT_EQ(par.IsLimited(), c.limited);
      EXPECT_TRUE(par.IsFixed());
      EXPECT_TRUE(par.IsUsed());
      EXPECT_FALSE(par.IsPeriodic());
      EXPECT_FLOAT_EQ(par.GetGlobalOptimStep(), c.step);
      EXPECT_FLOAT_EQ(par.GetDerivStep(), c.deriv);
      EXPECT_EQ(par.GetDerivStepModel(), REFPAR_DERIV_STEP_ABSOLUTE);
      EXPECT_EQ(par.GetType(), c.category);
      EXPECT_EQ(par.GetClock(), c.clock);
   }
   // The Biso parameter moves the power's Biso and ticks its clock, hence the master clock.
   RefinablePar* biso = p.GetPar("Biso");
   biso->SetIsFixed(false);
   // A copy is needed here: a reference would follow the master clock and the comparison could
   // never show a change.
   const RefinableObjClock before = p.GetMasterClock();
   biso->SetValue(2.5);
   EXPECT_FLOAT_EQ(p.GetBiso(), 2.5);
   EXPECT_TRUE(before < p.GetMasterClock());
}

TEST_F(ScatteringPowerTest, InitAgainTicksTheClock)
{
   ScatteringPowerAtom p("A", "C");
   const RefinableObjClock before = p.GetClockScatteringPower();
   p.Init("A", "Fe", 1);
   EXPECT_TRUE(before < p.GetClockScatteringPower());
   EXPECT_EQ(p.GetAtomicNumber(), 26);
}

// Counts are taken relative to the start, as other objects may already be registered. The inner
// block ends the atom's life, and its destructor must remove it from both registries.
TEST_F(ScatteringPowerTest, RegistriesFollowTheLifetime)
{
   const int n = gScatteringPowerRegistry.GetCount();
   const int na = gScatteringPowerAtomRegistry.GetCount();
   {
      ScatteringPowerAtom p("Fe", "Fe");
      EXPECT_EQ(gScatteringPowerRegistry.GetCount(), n + 1);
      EXPECT_EQ(gScatteringPowerAtomRegistry.GetCount(), na + 1);
      EXPECT_GE(gScatteringPowerRegistry.Find(p), 0);
      EXPECT_GE(gScatteringPowerAtomRegistry.Find(p), 0);
   }
   EXPECT_EQ(gScatteringPowerRegistry.GetCount(), n);
   EXPECT_EQ(gScatteringPowerAtomRegistry.GetCount(), na);
}

// The lookup is case-sensitive: "orange" fails although iron's own colour is "Orange". All three
// channels must then be 1, replacing iron's (1, 0.5, 0).
TEST_F(ScatteringPowerTest, UnknownColourNameGivesWhiteWithAMessage)
{
   ScatteringPowerAtom p("Fe1", "Fe");
   testing::internal::CaptureStdout();
   p.SetColour("orange");
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_EQ(out, "Could not find colour:orange for ScatteringPower Fe1\n");
   EXPECT_EQ(p.GetColourRGB()[0], 1);
   EXPECT_EQ(p.GetColourRGB()[1], 1);
   EXPECT_EQ(p.GetColourRGB()[2], 1);
}

// Fixes the exact layout: the symbol is padded to four characters and Biso is shown with four
// decimals.
TEST_F(ScatteringPowerTest, PrintLine)
{
   ScatteringPowerAtom p("Iron", "Fe", 1.25);
   testing::internal::CaptureStdout();
   p.Print();
   const std::string out = testing::internal::GetCapturedStdout();
   // Copies the default format of a fresh stream onto std::cout, so precision or width settings do
   // not leak into the output of later tests.
   std::cout.copyfmt(std::ios(nullptr));
   EXPECT_EQ(out, "ScatteringPowerAtom (Iron,Fe  ) :    1.2500 \n");
}

// The counter rises by one for the whole atom, not by one per parameter: all four entries become 3
// and the next free group is 4.
TEST_F(ScatteringPowerTest, AllParametersShareOneGroup)
{
   ScatteringPowerAtom p("O", "O");
   LongVector groups(4);
   for (int i = 0; i < 4; ++i) groups(i) = -1;
   int32_t next = 3;
   p.AssignParameterGroups(p, groups, next);
   for (int i = 0; i < 4; ++i) EXPECT_EQ(groups(i), 3);
   EXPECT_EQ(next, 4);
}

// After the copy, b keeps its symbol "O" but carries iron's key 26, so symbol and key need not
// agree. The last beta is 0.001 * 6 = 0.006.
TEST_F(ScatteringPowerTest, CopyFromTakesKeyBisoAndBetas)
{
   ScatteringPowerAtom a("A", "Fe", 0.7);
   RealVector betas(6);
   for (int i = 0; i < 6; ++i) betas(i) = 0.001 * (i + 1);
   a.SetBetas(betas);
   ScatteringPowerAtom b("B", "O", 2);
   b.CopyFrom(a);
   EXPECT_EQ(b.GetOccupancyCorrectionKey(), 26);
   EXPECT_FLOAT_EQ(b.GetBiso(), 0.7);
   EXPECT_FALSE(b.IsIsotropic());
   ASSERT_EQ(b.GetBetas().numElements(), 6);
   EXPECT_FLOAT_EQ(b.GetBetas()(5), 0.006);
   EXPECT_EQ(b.GetSymbol(), "O");
   // These three flags stay false even with betas set, so they do not mirror IsIsotropic().
   EXPECT_FALSE(b.IsScatteringFactorAnisotropic());
   EXPECT_FALSE(b.IsTemperatureFactorAnisotropic());
   EXPECT_FALSE(b.IsResonantScatteringAnisotropic());
}

} // namespace
