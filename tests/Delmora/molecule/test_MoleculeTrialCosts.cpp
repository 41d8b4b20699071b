// The molecule's share of a trial takes shortcuts (restraints evaluated all at once, costs
// kept for unchanged coordinates, stretch-mode derivatives through prepared entries, clock
// ticks gathered): these tests hold them to a plain evaluation written out here in double
// precision, along fixed sequences of moves and after changes made in the middle of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "support/MoleculeTestSupport.h"
#include "support/TestSupport.h"

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/powder/PowderPattern.h"

using namespace Delmora;
using tarsel_test::MoleculeInCrystal;
using tarsel_test::Rad;

namespace
{

struct V3
{
   double x, y, z;
};
V3 Pos(const MolAtom& a)
{
   return {a.GetX(), a.GetY(), a.GetZ()};
}
V3 Sub(const V3& a, const V3& b)
{
   return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(const V3& a, const V3& b)
{
   return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 Cross(const V3& a, const V3& b)
{
   return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Flat-bottomed cost: 0 within [x0 - delta, x0 + delta], ((excess) / sigma)^2 outside.
double Flat(const double x, const double x0, const double delta, const double sigma,
            const bool wrap)
{
   if (sigma < 1e-6) return 0;
   auto w = [wrap](double e)
   {
      if (!wrap) return e;
      if (e < -M_PI) e += 2 * M_PI;
      if (e > M_PI) e -= 2 * M_PI;
      return e;
   };
   double e = w(x - (x0 + delta));
   if (e <= 0)
   {
      e = w(x - (x0 - delta));
      if (e >= 0) return 0;
   }
   return (e / sigma) * (e / sigma);
}

double AngleOf(const V3& a, const V3& b)
{
   const double k = Dot(a, b) / std::sqrt(Dot(a, a) * Dot(b, b));
   return std::acos(std::max(-1.0, std::min(1.0, k)));
}

// The restraint cost of the molecule, from its atoms, in double precision.
double PlainCost(const Molecule& mol)
{
   double c = 0;
   for (const MolBond* b : mol.GetBondList())
   {
      const V3 d = Sub(Pos(b->GetAtom2()), Pos(b->GetAtom1()));
      c += Flat(std::sqrt(Dot(d, d)), b->GetLength0(), b->GetLengthDelta(), b->GetLengthSigma(),
                false);
   }
   for (const MolBondAngle* a : mol.GetBondAngleList())
   {
      const V3 v = Pos(a->GetAtom2());
      c += Flat(AngleOf(Sub(Pos(a->GetAtom1()), v), Sub(Pos(a->GetAtom3()), v)), a->GetAngle0(),
                a->GetAngleDelta(), a->GetAngleSigma(), false);
   }
   for (const MolDihedralAngle* d : mol.GetDihedralAngleList())
   {
      const V3 r1 = Pos(d->GetAtom1()), r2 = Pos(d->GetAtom2()), r3 = Pos(d->GetAtom3()),
               r4 = Pos(d->GetAtom4());
      const V3 u = Sub(r3, r2), w = Sub(r1, r2), t = Sub(r4, r3);
      const V3 p = Cross(w, u), q = Cross(t, u);
      double phi = AngleOf(p, q);
      if (Dot(q, w) < 0) phi = -phi;
      c += Flat(phi, d->GetAngle0(), d->GetAngleDelta(), d->GetAngleSigma(), true);
   }
   return c;
}

// Largest distance (fractional) between the molecule's components and the atoms placed by
// hand: turned by the orientation about the geometric centre, centre at the position.
double ComponentError(const Molecule& mol)
{
   const ScatteringComponentList& list = mol.GetComponentList();
   const int n = mol.GetAtomCount();
   V3 c{0, 0, 0};
   for (int i = 0; i < n; ++i)
   {
      const V3 p = Pos(mol.GetAtom(i));
      c = {c.x + p.x / n, c.y + p.y / n, c.z + p.z / n};
   }
   const Quaternion& q = mol.GetOrientation();
   const double a = q.Q0(), b = q.Q1(), cc = q.Q2(), d = q.Q3();
   const double r[3][3] = {{a * a + b * b - cc * cc - d * d, 2 * (b * cc - a * d), 2 * (b * d + a * cc)},
                           {2 * (b * cc + a * d), a * a - b * b + cc * cc - d * d, 2 * (cc * d - a * b)},
                           {2 * (b * d - a * cc), 2 * (cc * d + a * b), a * a - b * b - cc * cc + d * d}};
   const RealMatrix& m = mol.GetCrystal().GetCartToFractMatrix();
   const double pos[3] = {mol.GetX(), mol.GetY(), mol.GetZ()};
   double worst = 0;
   for (int i = 0; i < n; ++i)
   {
      const V3 p = Sub(Pos(mol.GetAtom(i)), c);
      const double v[3] = {p.x, p.y, p.z};
      double o[3], f[3];
      for (int j = 0; j < 3; ++j) o[j] = r[j][0] * v[0] + r[j][1] * v[1] + r[j][2] * v[2];
      for (int j = 0; j < 3; ++j) f[j] = m(j, 0) * o[0] + m(j, 1) * o[1] + m(j, 2) * o[2] + pos[j];
      worst = std::max(worst, std::fabs(f[0] - list(i).x));
      worst = std::max(worst, std::fabs(f[1] - list(i).y));
      worst = std::max(worst, std::fabs(f[2] - list(i).z));
   }
   return worst;
}

bool Near(const double a, const double b)
{
   return std::fabs(a - b) <= 2e-3 * (1 + std::fabs(b));
}

// The molecule of the organic powder example (25 atoms, 27 bonds, 49 bond angles), with its
// flexibility model built; the starting conformation is the file's. The file keeps the crystal
// as the example held it when the fixtures below were made, so that a regenerated example does
// not change them.
class Hydrochlorothiazide : public ::testing::Test
{
protected:
   void SetUp() override
   {
      tarsel_test::QuietOutput quiet;
      gOptimizationObjRegistry.DeleteAll();
      gPowderPatternRegistry.DeleteAll();
      gCrystalRegistry.DeleteAll();
      XMLLoadAllObjects(TARSEL_TEST_DATA "/xml/hydrochlorothiazide-trials.xml");
      crystal = &gCrystalRegistry.GetObj(0);
      mol = dynamic_cast<Molecule*>(&crystal->GetScatterer(0));
      ASSERT_NE(mol, nullptr);
      mol->GetAutoOptimizeConformationOption().SetChoice(1);
   }
   void TearDown() override
   {
      tarsel_test::QuietOutput quiet;
      mol->LeaveOptimization();
      gOptimizationObjRegistry.DeleteAll();
      gPowderPatternRegistry.DeleteAll();
      gCrystalRegistry.DeleteAll();
   }
   void Enter()
   {
      tarsel_test::QuietOutput quiet;
      std::srand(11);
      mol->EnterOptimization();
   }
   // A cost evaluated now, whatever the cache holds.
   double FreshCost()
   {
      mol->GetAtomPositionClock().Tick();
      return mol->GetLogLikelihood();
   }
   // One trial: the cost the trial reports is the cost of its configuration, whichever modes
   // moved, bit for bit as evaluated afresh; it and the components against the plain
   // evaluation.
   void Trial(const REAL amplitude, const char* where, const int t)
   {
      const double before = mol->GetLogLikelihood();
      mol->SetRandomMoveFlag(false);
      mol->RandomMove(amplitude);
      const REAL reported = mol->GetLogLikelihood();
      const double plain = PlainCost(*mol);
      ASSERT_TRUE(Near(reported, plain)) << where << " trial " << t << ": reported " << reported
                                         << ", plain " << plain << ", before " << before;
      ASSERT_LT(ComponentError(*mol), 2e-5) << where << " trial " << t;
      ASSERT_EQ(reported, REAL(FreshCost())) << where << " trial " << t;
   }

   Crystal* crystal = nullptr;
   Molecule* mol = nullptr;
};

TEST_F(Hydrochlorothiazide, TrialCostsAndComponentsFollowThePlainEvaluation)
{
   Enter();
   ASSERT_FALSE(mol->GetRestraintModes().empty());
   ASSERT_FALSE(mol->GetFreeModes().empty());
   std::srand(5);
   for (int t = 0; t < 1500; ++t) Trial(t % 5 == 2 ? REAL(0.8) : REAL(0.3), "flexible", t);
}

TEST_F(Hydrochlorothiazide, FixedAtomsAndFixedPosition)
{
   // Fixed coordinates stay put through flips taken back; a fixed position parameter keeps the
   // position through every group move.
   Enter();
   MolAtom& fixed = mol->GetAtom(4);
   for (const REAL* v : {fixed.GetXPtr(), fixed.GetYPtr(), fixed.GetZPtr()})
      mol->GetPar(v)->SetIsFixed(true);
   mol->GetPar(mol->GetAtom(7).GetYPtr())->SetIsFixed(true);
   mol->GetPar(int32_t(0)).SetIsFixed(true);
   const REAL x = mol->GetX();
   std::srand(7);
   for (int t = 0; t < 800; ++t)
   {
      Trial(REAL(0.5), "fixed", t);
      ASSERT_EQ(mol->GetX(), x);
   }
}

TEST_F(Hydrochlorothiazide, RigidBodyKeepsItsAtomsAndItsCost)
{
   Enter();
   const double cost = FreshCost();
   mol->GetFlexibilityOption().SetChoice(1);
   // The atoms about their mean (the recentring now and then shifts them all).
   auto centred = [this]()
   {
      std::vector<double> v;
      V3 c{0, 0, 0};
      const int n = mol->GetAtomCount();
      for (const MolAtom* a : mol->GetAtomList())
         c = {c.x + a->GetX() / n, c.y + a->GetY() / n, c.z + a->GetZ() / n};
      for (const MolAtom* a : mol->GetAtomList())
         v.insert(v.end(), {a->GetX() - c.x, a->GetY() - c.y, a->GetZ() - c.z});
      return v;
   };
   const std::vector<double> xyz = centred();
   std::srand(9);
   for (int t = 0; t < 300; ++t)
   {
      Trial(REAL(0.5), "rigid", t);
      ASSERT_EQ(mol->GetLogLikelihood(), REAL(cost)) << t;
   }
   const std::vector<double> now = centred();
   for (size_t k = 0; k < xyz.size(); ++k) EXPECT_NEAR(now[k], xyz[k], 1e-5) << k;
}

TEST_F(Hydrochlorothiazide, RestraintsChangedDuringARun)
{
   Enter();
   std::srand(13);
   for (int t = 0; t < 900; ++t)
   {
      if (t == 150) mol->GetBondList()[3]->SetLengthSigma(REAL(0.002));
      if (t == 300) mol->GetBondAngleList()[5]->SetAngle0(mol->GetBondAngleList()[5]->GetAngle0() + REAL(0.2));
      if (t == 450) mol->GetBondAngleList()[8]->SetAngleDelta(0);
      if (t == 600)
         mol->AddDihedralAngle(mol->GetAtom(0), mol->GetAtom(1), mol->GetAtom(2), mol->GetAtom(3),
                               REAL(Rad(20)), REAL(Rad(5)), false);
      if (t == 750)
      {
         tarsel_test::QuietOutput quiet;
         mol->RemoveBond(*mol->GetBondList()[0]);
      }
      if (t == 150 || t == 300 || t == 450 || t == 600 || t == 750)
      {
         ASSERT_TRUE(Near(mol->GetLogLikelihood(), PlainCost(*mol))) << "change at " << t;
      }
      Trial(REAL(0.4), "changed", t);
   }
}

TEST_F(Hydrochlorothiazide, CoordinatesSetBetweenMovesAreSeen)
{
   // Atoms moved by their setters, by their parameters, and put back bit for bit.
   Enter();
   std::srand(17);
   for (int t = 0; t < 200; ++t) Trial(REAL(0.3), "warm", t);
   MolAtom& a = mol->GetAtom(10);
   const REAL x0 = a.GetX();
   const double c0 = mol->GetLogLikelihood();
   a.SetX(x0 + REAL(0.3));
   EXPECT_TRUE(Near(mol->GetLogLikelihood(), PlainCost(*mol)));
   EXPECT_GT(mol->GetLogLikelihood(), c0);
   mol->GetPar(a.GetYPtr())->SetValue(a.GetY() - REAL(0.2));
   EXPECT_TRUE(Near(mol->GetLogLikelihood(), PlainCost(*mol)));
   a.SetX(x0);
   mol->GetPar(a.GetYPtr())->SetValue(a.GetY() + REAL(0.2));
   EXPECT_TRUE(Near(mol->GetLogLikelihood(), PlainCost(*mol)));
   for (int t = 0; t < 200; ++t) Trial(REAL(0.3), "after", t);
}

// The optimisers restore a saved configuration before a trial (parallel tempering switches
// worlds, a rejected trial goes back) and ask for the cost only after the move. A move that
// keeps the cached cost must keep that of the configuration it starts from, not that of the
// last one evaluated (another world, or the probes of the amplitude tuning on entry).
TEST_F(Hydrochlorothiazide, MoveAfterARestoreStartsFromTheRestoredCost)
{
   Enter();
   std::srand(31);
   const long near = mol->CreateParamSet("near");
   // A second configuration far from the first: its restraints cost thousands.
   for (int i = 0; i < 6; ++i) mol->GetAtom(i).SetX(mol->GetAtom(i).GetX() + REAL(0.4 * i));
   const long far = mol->CreateParamSet("far");
   ASSERT_GT(PlainCost(*mol), 1000);
   // The first move after entry, then moves from the two configurations in turn.
   for (int t = 0; t < 400; ++t)
   {
      if (t == 1) mol->GetLogLikelihood(); // the entry's leftover is gone from here on
      mol->RestoreParamSet(t % 2 == 0 ? near : far);
      const double start = PlainCost(*mol);
      mol->SetRandomMoveFlag(false);
      mol->RandomMove(REAL(0.3));
      const REAL reported = mol->GetLogLikelihood();
      const double plain = PlainCost(*mol);
      ASSERT_TRUE(Near(reported, plain)) << "trial " << t << ": reported " << reported << ", plain "
                                         << plain << ", start " << start;
      ASSERT_EQ(reported, REAL(FreshCost())) << "trial " << t;
   }
   mol->EraseParamSet(near);
   mol->EraseParamSet(far);
}

// A Monte Carlo run of the molecule alone: the best cost it records is the cost of the best
// configuration, restored (it used to record 461.655 for a configuration costing 492.366).
TEST_F(Hydrochlorothiazide, RunBestCostIsTheCostOfTheRestoredBest)
{
   Enter();
   for (const int flexibility : {0, 2})
   {
      mol->GetFlexibilityOption().SetChoice(flexibility);
      MonteCarloObj mc;
      mc.AddRefinedObject(*mol);
      mc.SetAlgorithmParallTempering(ANNEALING_EXPONENTIAL, 10000, 1, ANNEALING_EXPONENTIAL, 10,
                                     REAL(0.1));
      {
         tarsel_test::QuietOutput quiet;
         std::srand(19);
         mol->RandomizeParameters();
         long n = 20000;
         mc.Optimize(n, true);
      }
      const double best = mc.GetBestCost();
      EXPECT_EQ(REAL(best), REAL(FreshCost())) << "flexibility " << flexibility;
      EXPECT_TRUE(Near(best, PlainCost(*mol))) << "flexibility " << flexibility;
   }
}

TEST_F(Hydrochlorothiazide, PreparedDerivativesEqualTheMapLookups)
{
   // The cost derivative of every restraint-changing mode, through the prepared entries, is
   // the sum of GetDerivative over its broken restraints (bit for bit), also for a copy of a
   // mode (its entries are its own) and after its restraints were evaluated again elsewhere.
   Enter();
   std::srand(19);
   for (int t = 0; t < 50; ++t) Trial(REAL(0.3), "warm", t);
   for (const MolBond* b : mol->GetBondList()) b->CalcLogLikelihood(true);
   for (const MolBondAngle* b : mol->GetBondAngleList()) b->CalcLogLikelihood(true);
   auto plain = [](const StretchMode& m)
   {
      REAL d = 0;
      for (const MolBond* b : m.mBrokenBonds) d += b->GetDerivative(m.mAtomDerivatives, true);
      for (const MolBondAngle* b : m.mBrokenBondAngles)
         d += b->GetDerivative(m.mAtomDerivatives, true);
      for (const MolDihedralAngle* b : m.mBrokenDihedralAngles)
         d += b->GetDerivative(m.mAtomDerivatives, true);
      return d;
   };
   int checked = 0;
   for (StretchMode* m : mol->GetRestraintModes())
   {
      for (int pass = 0; pass < 2; ++pass)
      {
         m->CalcDeriv(true);
         EXPECT_EQ(m->mCostDerivative, plain(*m));
         EXPECT_EQ(m->mAtomDerivatives.size(), m->GetMovedAtoms().size());
      }
      ++checked;
   }
   EXPECT_GT(checked, 5);
   ASSERT_FALSE(mol->GetTorsionModes().empty());
   mol->GetTorsionModes().front().CalcDeriv(true);
   StretchModeTorsion copy = mol->GetTorsionModes().front();
   const MolAtomMotion original = mol->GetTorsionModes().front().mAtomDerivatives;
   copy.mAtomDerivatives.clear();
   copy.Stretch(REAL(0.3));
   copy.CalcDeriv(true);
   EXPECT_EQ(copy.mCostDerivative, plain(copy));
   EXPECT_EQ(copy.mAtomDerivatives.size(), copy.GetMovedAtoms().size());
   const MolAtomMotion& still = mol->GetTorsionModes().front().mAtomDerivatives;
   ASSERT_EQ(still.size(), original.size());
   for (const auto& e : original)
   {
      EXPECT_EQ(still.at(e.first).x, e.second.x);
      EXPECT_EQ(still.at(e.first).y, e.second.y);
      EXPECT_EQ(still.at(e.first).z, e.second.z);
   }
}

TEST_F(Hydrochlorothiazide, ModeAtomArraysFollowTheirSets)
{
   // A mode keeps its atom set as an array: a set that shrinks, one changed in place and then
   // reset, and a derivative map cleared from outside are seen by the next move.
   Enter();
   ASSERT_FALSE(mol->GetTorsionModes().empty());
   StretchModeTorsion& mode = mol->GetTorsionModes().front();
   ASSERT_GE(mode.mMovedAtoms.size(), 2u);
   mode.Stretch(REAL(0.2));
   MolAtom* dropped = *mode.mMovedAtoms.begin();
   mode.mMovedAtoms.erase(dropped);
   auto moves = [&](MolAtom* a)
   {
      const REAL x = a->GetX(), y = a->GetY(), z = a->GetZ();
      mode.Stretch(REAL(0.3));
      return a->GetX() != x || a->GetY() != y || a->GetZ() != z;
   };
   EXPECT_FALSE(moves(dropped)) << "shrunk set";
   EXPECT_TRUE(moves(*mode.mMovedAtoms.begin()));
   // Same size, another atom: seen after ResetDerivativeSlots.
   MolAtom* other = nullptr;
   for (MolAtom* a : mol->GetAtomList())
      if (mode.mMovedAtoms.count(a) == 0 && a != mode.mpAxisAtom1 && a != mode.mpAxisAtom2 &&
          a != dropped)
         other = a;
   ASSERT_NE(other, nullptr);
   MolAtom* gone = *mode.mMovedAtoms.rbegin();
   mode.mMovedAtoms.erase(gone);
   mode.mMovedAtoms.insert(other);
   mode.ResetDerivativeSlots();
   EXPECT_TRUE(moves(other)) << "changed in place";
   EXPECT_FALSE(moves(gone)) << "changed in place";
   // Derivatives for the set as it is now: after the map was cleared from outside, and after
   // one more change in place (the map's old keys must go).
   for (int pass = 0; pass < 3; ++pass)
   {
      mode.CalcDeriv(false);
      ASSERT_EQ(mode.mAtomDerivatives.size(), mode.mMovedAtoms.size()) << pass;
      for (MolAtom* a : mode.mMovedAtoms) EXPECT_EQ(mode.mAtomDerivatives.count(a), 1u) << pass;
      if (pass == 0) mode.mAtomDerivatives.clear();
      if (pass == 1)
      {
         mode.mMovedAtoms.erase(other);
         mode.mMovedAtoms.insert(gone);
         mode.ResetDerivativeSlots();
      }
   }
   EXPECT_EQ(mode.mAtomDerivatives.count(other), 0u);
}

// Every example molecule, with each flexibility model built from its restraints: along 10 000
// moves the cost the optimiser is given is, bit for bit, the cost of a fresh evaluation of the
// coordinates it is given, and near the plain evaluation in double precision (single precision
// loses a little about the linear angles of verapamil's nitrile). Free modes alone used to keep
// the cost from before the move: 3 825 of 10 000 hydrochlorothiazide costs were off, by up to
// 50, and thousands in each example.
TEST(ExampleMolecules, TenThousandMovesCostWhatTheirCoordinatesCost)
{
   for (const char* file : {"hydrochlorothiazide", "famotidine", "verapamil", "aminoquinoline"})
      for (const int flexibility : {0, 2})
      {
         tarsel_test::QuietOutput quiet;
         gOptimizationObjRegistry.DeleteAll();
         gPowderPatternRegistry.DeleteAll();
         gCrystalRegistry.DeleteAll();
         XMLLoadAllObjects(std::string(TARSEL_TEST_DATA) + "/../../examples/" + file + ".xml");
         Crystal& crystal = gCrystalRegistry.GetObj(0);
         Molecule* mol = nullptr;
         for (int i = 0; i < crystal.GetScattererRegistry().GetCount() && mol == nullptr; ++i)
            mol = dynamic_cast<Molecule*>(&crystal.GetScatterer(i));
         ASSERT_NE(mol, nullptr) << file;
         mol->GetAutoOptimizeConformationOption().SetChoice(1);
         mol->GetFlexibilityOption().SetChoice(flexibility);
         std::srand(41);
         mol->EnterOptimization();
         int off = 0, far = 0;
         double worst = 0;
         for (int t = 0; t < 10000; ++t)
         {
            mol->SetRandomMoveFlag(false);
            mol->RandomMove(t % 5 == 2 ? REAL(0.8) : REAL(0.3));
            const REAL reported = mol->GetLogLikelihood();
            const double plain = PlainCost(*mol);
            if (std::fabs(reported - plain) > 0.5 + 1e-2 * std::fabs(plain)) ++far;
            // The same evaluation with every cache bypassed.
            mol->GetAtomPositionClock().Tick();
            const REAL fresh = mol->GetLogLikelihood();
            if (reported != fresh)
            {
               ++off;
               worst = std::max(worst, std::fabs(double(reported) - fresh));
            }
         }
         EXPECT_EQ(off, 0) << file << " flexibility " << flexibility << ": worst " << worst;
         EXPECT_EQ(far, 0) << file << " flexibility " << flexibility;
         mol->LeaveOptimization();
         gOptimizationObjRegistry.DeleteAll();
         gPowderPatternRegistry.DeleteAll();
         gCrystalRegistry.DeleteAll();
      }
}

//----------------------------------------------------------------------------------------
// The same trials bit for bit: every cost, coordinate, position, orientation and component
// along a fixed run, folded into one FNV-1a hash per block of trials. The fixtures were made
// by the code before its moves and restraint evaluation were made faster, then made again
// where a block starts after a change from outside (entry, restraints, atoms): its first
// move now reports the cost of the configuration it starts from (see
// MoveAfterARestoreStartsFromTheRestoredCost), where it used to report a cost left from before
// the change; and again when a move of free stretch modes alone was given the cost of its
// coordinates instead of the one from before it (the coordinates of every block are the same
// as before that change, only the costs differ). A changed value names the first block that
// differs.

struct TrialHash
{
   uint64_t h = 1469598103934665603ull;
   void Add(const REAL v)
   {
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      for (int i = 0; i < 4; ++i)
      {
         h ^= (bits >> (8 * i)) & 0xffu;
         h *= 1099511628211ull;
      }
   }
};

void HashState(const Molecule& mol, const REAL cost, TrialHash& hash)
{
   hash.Add(cost);
   for (const MolAtom* a : mol.GetAtomList())
   {
      hash.Add(a->GetX());
      hash.Add(a->GetY());
      hash.Add(a->GetZ());
   }
   hash.Add(mol.GetX());
   hash.Add(mol.GetY());
   hash.Add(mol.GetZ());
   const Quaternion& q = mol.GetOrientation();
   for (const REAL v : {q.Q0(), q.Q1(), q.Q2(), q.Q3()}) hash.Add(v);
   const ScatteringComponentList& list = mol.GetComponentList();
   for (int i = 0; i < list.GetComponentCount(); ++i)
   {
      hash.Add(list(i).x);
      hash.Add(list(i).y);
      hash.Add(list(i).z);
      hash.Add(list(i).occupancy);
   }
}

// Hashes of blocks of 2000 trials, from srand(seed), amplitudes as the trial test gives them.
std::vector<uint64_t> TrialHashes(Molecule& mol, const unsigned seed, const int blocks)
{
   std::vector<uint64_t> out;
   std::srand(seed);
   for (int b = 0; b < blocks; ++b)
   {
      TrialHash hash;
      for (int t = 0; t < 2000; ++t)
      {
         mol.SetRandomMoveFlag(false);
         mol.RandomMove((b * 2000 + t) % 5 == 2 ? REAL(0.8) : REAL(0.3));
         HashState(mol, mol.GetLogLikelihood(), hash);
      }
      out.push_back(hash.h);
   }
   return out;
}

void ExpectSameHashes(const std::vector<uint64_t>& got, const std::vector<uint64_t>& want,
                      const char* what)
{
   ASSERT_EQ(got.size(), want.size());
   for (size_t b = 0; b < got.size(); ++b)
      EXPECT_EQ(got[b], want[b]) << what << ": block " << b << " differs (hash 0x" << std::hex << got[b] << ")";
}

TEST_F(Hydrochlorothiazide, TwentyThousandTrialsBitForBit)
{
   Enter();
   const std::vector<uint64_t> want = {
      0x2ab2ad946ad3ee1bull, 0xd6cec90222f98403ull, 0x19dcf3119abfb669ull, 0x87eb4b0ce654c6d9ull,
      0xb650a243835c6eeeull, 0x97e6c62686749cbaull, 0x7287ef4a5123a36full, 0x63086e6024dabc60ull,
      0x74517ad048f19ce6ull, 0x94603a60b3bb63fbull};
   ExpectSameHashes(TrialHashes(*mol, 5, 10), want, "flexible");
}

TEST_F(Hydrochlorothiazide, TrialsWithFixedAtomsAndChangedRestraintsBitForBit)
{
   // Fixed coordinates and a fixed position, then restraints changed and atoms set between
   // blocks: the caches must follow each change, or the block after it differs.
   Enter();
   MolAtom& fixed = mol->GetAtom(4);
   for (const REAL* v : {fixed.GetXPtr(), fixed.GetYPtr(), fixed.GetZPtr()})
      mol->GetPar(v)->SetIsFixed(true);
   mol->GetPar(int32_t(0)).SetIsFixed(true);
   std::vector<uint64_t> got = TrialHashes(*mol, 7, 1);
   mol->GetBondList()[3]->SetLengthSigma(REAL(0.002));
   mol->GetBondAngleList()[5]->SetAngle0(mol->GetBondAngleList()[5]->GetAngle0() + REAL(0.2));
   got.push_back(TrialHashes(*mol, 8, 1)[0]);
   mol->GetAtom(10).SetX(mol->GetAtom(10).GetX() + REAL(0.3));
   mol->AddDihedralAngle(mol->GetAtom(0), mol->GetAtom(1), mol->GetAtom(2), mol->GetAtom(3),
                         REAL(Rad(20)), REAL(Rad(5)), false);
   got.push_back(TrialHashes(*mol, 9, 1)[0]);
   mol->GetFlexibilityOption().SetChoice(1);
   got.push_back(TrialHashes(*mol, 10, 1)[0]);
   const std::vector<uint64_t> want = {0x6b824af9eb2243ecull, 0x6de012c484b69068ull,
                                       0x30156e7728b1e5dcull, 0x47c30174735c45c1ull};
   ExpectSameHashes(got, want, "changed");
}

TEST_F(Hydrochlorothiazide, AtomsAddedAndModelRebuiltDuringARunBitForBit)
{
   // An atom and its bond added in the middle of a run, then the flexibility model built
   // again, then a bond removed (which drops the model): each block after a change must
   // see it.
   Enter();
   std::vector<uint64_t> got = TrialHashes(*mol, 21, 1);
   {
      tarsel_test::QuietOutput quiet;
      MolAtom& a0 = mol->GetAtom(0);
      MolAtom* extra = mol->AddAtom(a0.GetX() + REAL(1.1), a0.GetY(), a0.GetZ(),
                                    a0.GetScatteringPower(), "Extra", false);
      ASSERT_NE(extra, nullptr);
      mol->AddBond(a0, *extra, REAL(1.1), REAL(0.02), 1, false);
   }
   got.push_back(TrialHashes(*mol, 22, 1)[0]);
   {
      tarsel_test::QuietOutput quiet;
      std::srand(23);
      mol->BuildStretchModesBondLength();
      mol->BuildStretchModesBondAngle();
      mol->BuildStretchModesTorsion();
      mol->TuneStretchModeAmplitudes();
      mol->LinkRestraintsToStretchModes();
   }
   ASSERT_FALSE(mol->GetRestraintModes().empty());
   got.push_back(TrialHashes(*mol, 24, 1)[0]);
   {
      tarsel_test::QuietOutput quiet;
      mol->RemoveBond(*mol->GetBondList()[2]);
   }
   got.push_back(TrialHashes(*mol, 25, 1)[0]);
   const std::vector<uint64_t> want = {0xf88c4e0f2680a3a1ull, 0xd9a2abc39723d2b9ull,
                                       0x0c77d3d729596496ull, 0x2f4eb13d478dac86ull};
   ExpectSameHashes(got, want, "rebuilt");
}

//----------------------------------------------------------------------------------------
// Restraints evaluated all at once against one by one, and their stored costs

// Bit-for-bit equality of everything an evaluation stores.
template<class R>
void ExpectSameEvaluation(const R& a, const R& b, const int nDeriv, const REAL* da,
                          const REAL* db, const std::string& what)
{
   EXPECT_EQ(a.GetCost(), b.GetCost()) << what;
   EXPECT_EQ(a.GetCostDerivative(), b.GetCostDerivative()) << what;
   for (int i = 0; i < nDeriv; ++i) EXPECT_EQ(da[i], db[i]) << what << " derivative " << i;
}

TEST(RestraintsAtOnce, SameValuesAsOneByOne)
{
   // Eleven angles and bonds (two vector blocks and a remainder) over assorted geometry:
   // within and outside the tolerance, at its edges, straight, folded back, coincident atoms,
   // zero sigma. Two identical molecules: one evaluated at once, one restraint at a time.
   const double angles[11] = {109.47, 120, 111.3, 108.7, 180, 0, 90, 60, 175.5, 2.0, 109.47};
   MoleculeInCrystal m1, m2;
   for (MoleculeInCrystal* m : {&m1, &m2})
   {
      for (int i = 0; i < 11; ++i)
      {
         const double t = Rad(angles[i]), r = 1.0 + 0.1 * i;
         const std::string s = std::to_string(i);
         MolAtom& v = m->Add("V" + s, 3.0 * i, 0, 0);
         MolAtom& a = m->Add("A" + s, 3.0 * i + 1.4, i > 1 ? 0.1 * i : 0, 0);
         MolAtom& b = i == 5 ? m->Add("B" + s, 3.0 * i, 0, 0)
                             : m->Add("B" + s, 3.0 * i + r * std::cos(t), r * std::sin(t),
                                      i > 1 ? 0.01 * i : 0);
         m->mol->AddBond(v, a, REAL(1.4 + 0.01 * (i - 5)), REAL(0.02), 1, false);
         MolBondAngle* ang = m->mol->AddBondAngle(a, v, b, REAL(Rad(110)), REAL(Rad(1.5)), false);
         if (i == 3) ang->SetAngleSigma(0);
         if (i == 7) m->mol->GetBondList().back()->SetLengthSigma(0);
      }
   }
   for (const bool withDerivatives : {false, true})
   {
      std::vector<MolBond*>& b1 = m1.mol->GetBondList();
      std::vector<MolBondAngle*>& a1 = m1.mol->GetBondAngleList();
      MolBond::CalcLogLikelihoods(b1.data(), b1.size(), withDerivatives);
      MolBondAngle::CalcLogLikelihoods(a1.data(), a1.size(), withDerivatives);
      for (size_t i = 0; i < b1.size(); ++i)
      {
         const MolBond& b2 = *m2.mol->GetBondList()[i];
         b2.CalcLogLikelihood(withDerivatives);
         ExpectSameEvaluation(*b1[i], b2, withDerivatives ? 6 : 0, b1[i]->GetLengthDerivatives(),
                              b2.GetLengthDerivatives(), "bond " + std::to_string(i));
         const MolBondAngle& a2 = *m2.mol->GetBondAngleList()[i];
         a2.CalcLogLikelihood(withDerivatives);
         ExpectSameEvaluation(*a1[i], a2, withDerivatives ? 9 : 0, a1[i]->GetAngleDerivatives(),
                              a2.GetAngleDerivatives(), "angle " + std::to_string(i));
      }
   }
   // Hand values: angle 120 against 110 +- 1.5 deg with sigma 0.01 rad:
   // (8.5 * pi / 180 / 0.01)^2 = 220.09.
   const double e = Rad(120 - 111.5) / 0.01;
   EXPECT_NEAR(m1.mol->GetBondAngleList()[1]->GetCost(), e * e, 1e-3 * e * e);
   EXPECT_EQ(m1.mol->GetBondAngleList()[0]->GetCost(), 0);
   EXPECT_EQ(m1.mol->GetBondAngleList()[3]->GetCost(), 0);
}

TEST(RestraintsAtOnce, CostsAtTheEdgesOfTheToleranceAsTheArcCosineGives)
{
   // Angles a little inside and outside the cost-free interval: the shortcut on the cosine
   // must give what the arc cosine and the flat-bottomed cost give.
   const double offsets[] = {-1e-2, -1e-4, -1e-6, 0, 1e-6, 1e-4, 1e-2};
   for (const double edge : {-1.0, 1.0})
      for (const double o : offsets)
      {
         MoleculeInCrystal m;
         const double theta0 = Rad(104.5), delta = Rad(2), t = theta0 + edge * (delta + o);
         MolAtom& v = m.Add("V", 0, 0, 0);
         MolAtom& a = m.Add("A", 1.2, 0, 0);
         MolAtom& b = m.Add("B", 1.3 * std::cos(t), 1.3 * std::sin(t), 0);
         const MolBondAngle* r = m.mol->AddBondAngle(a, v, b, REAL(theta0), REAL(delta), false);
         const REAL cost = r->CalcLogLikelihood(false);
         // The same steps in float, without the shortcut.
         const REAL ax = a.GetX() - v.GetX(), ay = a.GetY() - v.GetY(), az = a.GetZ() - v.GetZ();
         const REAL bx = b.GetX() - v.GetX(), by = b.GetY() - v.GetY(), bz = b.GetZ() - v.GetZ();
         const REAL D = std::sqrt(ax * ax + ay * ay + az * az), E = std::sqrt(bx * bx + by * by + bz * bz);
         const REAL k = (ax * bx + ay * by + az * bz) / (D * E + REAL(1e-10));
         const REAL theta = k >= 1 ? 0 : k <= -1 ? REAL(3.1415927) : std::acos(k);
         EXPECT_EQ(cost, FlatBottomedCost(theta, r->GetAngle0(), r->GetAngleDelta(),
                                          r->GetAngleSigma(), false, nullptr))
            << "edge " << edge << " offset " << o;
      }
}

TEST(RestraintCache, StoredCostsFollowCoordinatesAndSettings)
{
   MoleculeInCrystal m;
   MolAtom& a = m.Add("A", 0, 0, 0);
   MolAtom& b = m.Add("B", 1.6, 0, 0);
   MolAtom& c = m.Add("C", 1.6, 1.5, 0);
   MolAtom& d = m.Add("D", 3.0, 1.5, 0.5);
   MolBond* bond = m.mol->AddBond(a, b, REAL(1.5), REAL(0.05), 1, false);
   MolBondAngle* angle = m.mol->AddBondAngle(a, b, c, REAL(Rad(100)), REAL(Rad(2)), false);
   MolDihedralAngle* dih =
      m.mol->AddDihedralAngle(a, b, c, d, REAL(Rad(30)), REAL(Rad(2)), false);
   // Hand value: length 1.6 against 1.5 +- 0.05, sigma 0.01: (0.05 / 0.01)^2 = 25.
   EXPECT_NEAR(bond->CalcLogLikelihood(false), 25, 1e-3);
   // Derivatives asked after a cost-only evaluation at the same coordinates are made.
   bond->CalcLogLikelihood(true);
   EXPECT_NEAR(bond->GetLengthDerivatives()[3], 1, 1e-6);
   EXPECT_NEAR(bond->GetCostDerivative(), 1000, 0.1);
   const REAL dihedral0 = dih->CalcLogLikelihood(true), angle0 = angle->CalcLogLikelihood(true);
   // Moved and put back: the costs of the plain evaluation each time.
   b.SetX(REAL(1.55));
   EXPECT_EQ(bond->CalcLogLikelihood(false), 0);
   EXPECT_NEAR(angle->CalcLogLikelihood(false), PlainCost(*m.mol) - dih->CalcLogLikelihood(false),
               1e-2);
   b.SetX(REAL(1.6));
   EXPECT_NEAR(bond->CalcLogLikelihood(false), 25, 1e-3);
   EXPECT_EQ(angle->CalcLogLikelihood(true), angle0);
   EXPECT_EQ(dih->CalcLogLikelihood(true), dihedral0);
   // New settings and new atoms at unchanged coordinates are seen.
   bond->SetLengthDelta(REAL(0.1));
   EXPECT_EQ(bond->CalcLogLikelihood(false), 0);
   bond->SetLengthDelta(REAL(0.05));
   bond->SetLengthSigma(REAL(0.02));
   EXPECT_NEAR(bond->CalcLogLikelihood(false), 6.25, 1e-3);
   bond->SetAtom2(c);
   EXPECT_NEAR(bond->CalcLogLikelihood(false), PlainCost(*m.mol) - angle->CalcLogLikelihood(false) -
                                                   dih->CalcLogLikelihood(false),
               1e-2);
   angle->SetAngle0(REAL(Rad(43.15)));
   dih->SetAngle0(REAL(Rad(-30)));
   EXPECT_NEAR(m.mol->GetLogLikelihood(), PlainCost(*m.mol), 1e-3 * (1 + PlainCost(*m.mol)));
}

} // namespace
