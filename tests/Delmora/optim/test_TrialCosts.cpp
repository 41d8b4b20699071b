// Costs along a fixed sequence of trials (moves of all atoms, of one atom, occupancy changes,
// restored parameter sets) on fixed models: anti-bump, bond valence, dynamical occupancy
// corrections, integrated and full-profile powder costs and a single-crystal cost, in P21/c
// and Ia-3d. The fixtures were recorded from the code before the incremental updates of the
// costs (run with TARSEL_RECORD_FIXTURES=1 to print them); every later version must give
// the same values within float rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "support/TestSupport.h"

using namespace Delmora;

namespace
{

const double kD2R = 0.017453292519943295;

// Deterministic positions, independent of rand().
double Hash01(const int i, const int axis)
{
   const unsigned v = (unsigned(i) * 2654435761u) ^ (unsigned(axis + 1) * 40503u * 97u);
   return double((v * 1103515245u + 12345u) % 100000u) / 100000.0;
}

struct TrialModel
{
   std::unique_ptr<Crystal> crystal;
   std::vector<Atom*> atoms;
   std::unique_ptr<PowderPattern> integrated, full;
   std::unique_ptr<DiffractionDataSingleCrystal> single;
};

// nAtoms atoms of C, N, O, S; two identical pairs closer than 1 A and one atom near a
// special position (overlapping copies); anti-bump and bond-valence tables.
TrialModel MakeModel(const bool cubic, const int nAtoms)
{
   TrialModel m;
   if (cubic)
      m.crystal.reset(
         new Crystal(12, 12, 12, REAL(M_PI / 2), REAL(M_PI / 2), REAL(M_PI / 2), "I a -3 d"));
   else
      m.crystal.reset(new Crystal(REAL(10.1), REAL(8.3), REAL(12.7), REAL(90 * kD2R),
                                  REAL(103.4 * kD2R), REAL(90 * kD2R), "P 1 21/c 1"));
   const char* el[4] = {"C", "N", "O", "S"};
   ScatteringPowerAtom* pw[4];
   for (int i = 0; i < 4; ++i)
   {
      pw[i] = new ScatteringPowerAtom(el[i], el[i], REAL(1.5));
      m.crystal->InsertScatteringPower(pw[i]);
   }
   pw[0]->SetFormalCharge(4);
   pw[1]->SetFormalCharge(3);
   pw[2]->SetFormalCharge(-2);
   pw[3]->SetFormalCharge(6);
   for (int i = 0; i < 4; ++i)
      for (int j = i; j < 4; ++j)
         m.crystal->SetAntiBumpDistance(*pw[i], *pw[j], REAL(1.3 + 0.1 * (i + j)), i == j);
   m.crystal->SetBondValenceR0(*pw[0], *pw[2], REAL(1.39));
   m.crystal->SetBondValenceR0(*pw[1], *pw[2], REAL(1.361));
   m.crystal->SetBondValenceR0(*pw[3], *pw[2], REAL(1.624));
   for (int i = 0; i < nAtoms; ++i)
   {
      double x = Hash01(i, 0), y = Hash01(i, 1), z = Hash01(i, 2);
      const int e = i % 4;
      if (i == 1 || i == 5)
      {
         // identical to atom i - 1 (same power), 0.4 and 0.8 A away
         x = Hash01(i - 1, 0) + (i == 1 ? 0.04 : 0.08);
         y = Hash01(i - 1, 1);
         z = Hash01(i - 1, 2);
      }
      if (i == 2) x = 0.01, y = 0.02, z = 0.015; // near the origin (an inversion centre)
      const int p = (i == 1 || i == 5) ? (i - 1) % 4 : e;
      Atom* a = new Atom(REAL(x), REAL(y), REAL(z), "A" + std::to_string(i), pw[p],
                         REAL(i == 3 ? 0.5 : 1.0));
      m.crystal->InsertScatterer(a);
      m.atoms.push_back(a);
   }
   for (Atom* a : m.atoms)
      for (const char* c : {"x", "y", "z"}) a->GetPar(c)->SetIsFixed(false);
   return m;
}

void AddPowder(TrialModel& m, const bool integrated)
{
   std::unique_ptr<PowderPattern> p(new PowderPattern);
   p->GetRadiation().SetWavelength("Cu");
   p->SetPowderPatternGrid(1200, REAL(10 * kD2R), REAL(0.04 * kD2R));
   PowderPatternDiffraction* phase = new PowderPatternDiffraction;
   phase->SetName(integrated ? "int" : "full");
   phase->SetCrystal(*m.crystal);
   phase->SetPseudoVoigtProfile(REAL(4e-5), REAL(2e-5), REAL(-4e-6), REAL(0.5), 0);
   p->AddComponent(*phase);
   p->Prepare();
   RealVector obs = p->GetPowderPatternCalc();
   for (int k = 0; k < obs.numElements(); ++k)
      obs(k) = REAL(1e-3) * obs(k) * REAL(1 + 0.3 * Hash01(k, 3)) + 10;
   p->SetPowderPatternObs(obs);
   p->GetIntegratedProfilesOption().SetChoice(integrated ? 0 : 1);
   (integrated ? m.integrated : m.full) = std::move(p);
}

void AddSingleCrystal(TrialModel& m)
{
   m.single.reset(new DiffractionDataSingleCrystal(*m.crystal));
   DiffractionDataSingleCrystal& d = *m.single;
   d.SetIsIgnoringImagScattFact(true);
   const int nRefl = 150;
   REAL smax = REAL(0.2);
   for (;;)
   {
      d.GenHKLFullSpace2(smax, true);
      if (d.GetReflectionCount() >= nRefl) break;
      smax *= REAL(1.1);
   }
   d.SetScaleFactor(1);
   d.ComputeCalcIntensities();
   RealVector h(nRefl), k(nRefl), l(nRefl), iobs(nRefl), sig(nRefl);
   for (int i = 0; i < nRefl; ++i)
   {
      h(i) = d.GetH()(i);
      k(i) = d.GetK()(i);
      l(i) = d.GetL()(i);
      iobs(i) = d.GetIcalc()(i) * REAL(0.5 + Hash01(i, 4)) + 1;
      sig(i) = REAL(1 + std::sqrt(iobs(i)));
   }
   d.SetReflections(h, k, l, iobs, sig);
   d.SetWeightToInvSigmaSq(0);
}

// Values recorded after each trial.
std::vector<double> Record(const TrialModel& m)
{
   double corr = 0;
   const ScatteringComponentList& l = m.crystal->GetComponentList();
   for (int32_t i = 0; i < l.GetComponentCount(); ++i)
      corr += double(l(i).dynamicalOccupancyCorrection) * (i + 1);
   return {
      m.crystal->AntiBumpCost(),        m.crystal->BondValenceCost(), corr,
      m.integrated->GetLogLikelihood(), m.full->GetLogLikelihood(),   m.single->GetLogLikelihood()};
}

std::vector<double> RunTrials(const bool cubic, const int nAtoms)
{
   tarsel_test::QuietOutput quiet;
   TrialModel m = MakeModel(cubic, nAtoms);
   AddPowder(m, true);
   AddPowder(m, false);
   AddSingleCrystal(m);
   for (RefinableObj* o : std::vector<RefinableObj*>{m.crystal.get(), m.integrated.get(),
                                                     m.full.get(), m.single.get()})
      o->EnterOptimization(true, false);
   m.crystal->BuildFreeParameterList();
   for (Atom* a : m.atoms) a->BuildFreeParameterList();
   std::vector<REAL> saved;
   std::vector<double> values = Record(m);
   std::srand(99);
   for (int t = 0; t < 14; ++t)
   {
      switch (t % 7)
      {
         case 0: // a move of every free parameter
         case 4:
            saved.clear();
            for (Atom* a : m.atoms) saved.insert(saved.end(), {a->GetX(), a->GetY(), a->GetZ()});
            m.crystal->ResetRandomMoveFlag();
            m.crystal->RandomMove(REAL(t == 0 ? 4 : 1), gCategoryRoot);
            break;
         case 1: // one atom
            m.atoms[t % nAtoms]->SetX(m.atoms[t % nAtoms]->GetX() + REAL(0.013));
            break;
         case 2: // one atom onto another's site (new overlap), another's occupancy
            m.atoms[4]->SetX(m.atoms[0]->GetX() + REAL(0.02));
            m.atoms[4]->SetY(m.atoms[0]->GetY());
            m.atoms[4]->SetZ(m.atoms[0]->GetZ());
            m.atoms[nAtoms - 1]->SetOccupancy(REAL(0.75));
            break;
         case 3: // back to the saved set (a rejected trial)
            for (int i = 0; i < nAtoms; ++i)
            {
               m.atoms[i]->SetX(saved[3 * i]);
               m.atoms[i]->SetY(saved[3 * i + 1]);
               m.atoms[i]->SetZ(saved[3 * i + 2]);
            }
            break;
         case 5: // two atoms, one of them a member of an overlapping pair
            m.atoms[1]->SetZ(m.atoms[1]->GetZ() - REAL(0.05));
            m.atoms[nAtoms / 2]->SetY(m.atoms[nAtoms / 2]->GetY() + REAL(0.2));
            break;
         default: // nothing moved
            break;
      }
      const std::vector<double> v = Record(m);
      values.insert(values.end(), v.begin(), v.end());
   }
   for (RefinableObj* o : std::vector<RefinableObj*>{m.crystal.get(), m.integrated.get(),
                                                     m.full.get(), m.single.get()})
      o->LeaveOptimization();
   m.single.reset();
   m.full.reset();
   m.integrated.reset();
   return values;
}

void Compare(const std::vector<double>& got, const std::vector<double>& fixture, const char* name)
{
   if (std::getenv("TARSEL_RECORD_FIXTURES") != nullptr)
   {
      std::printf("const std::vector<double> k%s = {", name);
      for (size_t i = 0; i < got.size(); ++i)
         std::printf("%s%.9g", i == 0 ? "\n    " : (i % 6 == 0 ? ",\n    " : ", "), got[i]);
      std::printf("};\n");
      return;
   }
   ASSERT_EQ(got.size(), fixture.size());
   const char* what[6] = {"anti-bump",  "bond valence", "corrections",
                          "integrated", "full profile", "single crystal"};
   for (size_t i = 0; i < got.size(); ++i)
   {
      // The powder costs of a pattern close to its fit magnify the differences of the
      // tabulated cosines between the vector paths (7e-6 between sse2 and these in Ia-3d).
      const bool powder = i % 6 == 3 || i % 6 == 4;
      const double tol = (powder ? 2e-5 : 2e-6) * std::fabs(fixture[i]) + 1e-30;
      EXPECT_NEAR(got[i], fixture[i], tol) << what[i % 6] << " after trial " << i / 6;
   }
}

// Recorded (TARSEL_RECORD_FIXTURES=1) before the incremental cost updates; the two powder
// costs of each trial recorded again once the reflection profiles kept their whole extent
// during an optimisation (they equal the costs evaluated without approximations within 4e-6).
const std::vector<double> kP21c = {
   2533.12085, 309.966278, 71.9635203, 14156.9062, 115382.539, 34574.8047, 1450.28113, 228.042664,
   76.2829009, 2255934,    2910843.25, 224522.094, 1478.14832, 228.038727, 76.2829009, 2250434.5,
   2901728.25, 226425.641, 1644.17615, 206.61586,  72.4495677, 2426865,    2948773.25, 232811.578,
   2533.12085, 260.138397, 71.9635203, 183098.172, 318323.875, 47235.2773, 3454.30762, 240.838837,
   71.0257388, 486009.906, 724604.5,   67042.3047, 2738.99561, 184.695053, 71.6132157, 2423267,
   2732651,    257973.422, 2738.99561, 184.695053, 71.6132157, 2423267,    2732651,    257973.422,
   3372.17749, 186.682541, 71.0632661, 2433749,    2793034.5,  264321.25,  3564.21753, 186.592346,
   71.0632661, 2514797,    2875523.25, 267438.469, 3587.99194, 186.644547, 72.3549788, 2364922,
   2674451,    259480.5,   2738.99561, 184.695053, 71.6132157, 2423267,    2732651,    257973.422,
   2768.19385, 186.000534, 72.0813541, 2518940,    2812893,    264719.531, 3050.68921, 226.710114,
   72.8958637, 4625356.5,  5014321.5,  335244.25,  3050.68921, 226.710114, 72.8958637, 4625356.5,
   5014321.5,  335244.25};
const std::vector<double> kIa3d = {
   61037.9219, 152.199188, 15.5609177, 21097.8027, 576853.5,   44219.9727, 28974.8477, 129.656021,
   16.694126,  58392540,   63030820,   732792,     29036.1289, 129.668396, 16.7021553, 60902084,
   65391772,   733460.938, 40288.2266, 112.703316, 12.2861254, 76507672,   78027504,   719923.062,
   61037.9219, 136.801514, 15.5609177, 1364132.25, 2012161.12, 69052.4375, 54948.5156, 131.085434,
   13.804366,  7347970,    8111432.5,  307167.656, 31009.8047, 124.757904, 13.0316545, 96385048,
   96441264,   736481.562, 31009.8047, 124.757904, 13.0316545, 96385048,   96441264,   736481.562,
   29890.7031, 131.08017,  13.3851837, 96291120,   96344080,   740740.125, 32256.6758, 129.784424,
   13.4163366, 96207008,   96260936,   741459.875, 45677.1562, 128.503494, 10.9160754, 95777944,
   95913792,   744907.062, 31009.8047, 124.757904, 13.0316545, 96385048,   96441264,   736481.562,
   29830.9336, 116.059624, 11.5585671, 96287952,   96359048,   734621.25,  55768.6094, 178.651917,
   14.5538143, 87050464,   88084816,   745503.188, 55768.6094, 178.651917, 14.5538143, 87050464,
   88084816,   745503.188};

TEST(TrialCosts, P21cMatchesTheRecordedCosts)
{
   Compare(RunTrials(false, 12), kP21c, "P21c");
}

TEST(TrialCosts, Ia3dMatchesTheRecordedCosts)
{
   Compare(RunTrials(true, 6), kIa3d, "Ia3d");
}

} // namespace
