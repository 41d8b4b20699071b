#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/MoleculeTestSupport.h"
#include "support/TestSupport.h"

#include "Delmora/core/WindowHooks.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/optim/MonteCarloObj.h"

using namespace Delmora;
using tarsel_test::MoleculeInCrystal;
using tarsel_test::Rad;

namespace
{

// Six atoms; S = {D, E, F}.
void SixAtoms(MoleculeInCrystal& m, MolAtomSet& s)
{
   const double xyz[6][3] = {{0, 0, 0},       {1.5, 0, 0},   {2, 1.4, 0},
                             {3.5, 1.4, 0.3}, {4, 2.8, 0.1}, {5.2, 2.5, -0.7}};
   const char* names[6] = {"A", "B", "C", "D", "E", "F"};
   for (int i = 0; i < 6; ++i) m.Add(names[i], xyz[i][0], xyz[i][1], xyz[i][2]);
   s.insert(&m.Atom("D"));
   s.insert(&m.Atom("E"));
   s.insert(&m.Atom("F"));
}

std::vector<double> Components(const Molecule& mol, const int n)
{
   std::vector<double> v;
   for (int i = 0; i < n; ++i)
   {
      const ScatteringComponent& c = mol.GetComponentList()(i);
      v.push_back(c.x);
      v.push_back(c.y);
      v.push_back(c.z);
   }
   return v;
}

TEST(MoleculeGroupMoves, AtomsOutsideTheSetKeepTheirPlaceInTheCrystal)
{
   MoleculeInCrystal m(9, 11, 13, 90, 105, 90, "P21");
   MolAtomSet s;
   SixAtoms(m, s);
   std::srand(3);
   for (int k = 0; k < 100; ++k)
   {
      m.mol->SetOrientation(Quaternion::FromAxisAngle(REAL(6 * RandomUnit()), RandomUnit() - 0.5f,
                                                      RandomUnit() - 0.5f, RandomUnit() - 0.5f));
      const std::vector<double> before = Components(*m.mol, 3);
      const REAL beforeC[3] = {m.Atom("C").GetX(), m.Atom("C").GetY(), m.Atom("C").GetZ()};
      if (k % 2 == 0)
         m.mol->RotateAtomSet(m.Atom("C"), true, RandomUnit(), RandomUnit() - 0.5f, 0.3f, s,
                              REAL(2 * RandomUnit() - 1));
      else
         m.mol->TranslateAtomSet(s, RandomUnit() - 0.5f, 0.2f, -0.3f);
      const std::vector<double> after = Components(*m.mol, 3);
      for (size_t i = 0; i < before.size(); ++i)
         EXPECT_NEAR(after[i], before[i], 1e-5) << k << " " << i;
      EXPECT_FLOAT_EQ(m.Atom("C").GetX(), beforeC[0]);
      EXPECT_FLOAT_EQ(m.Atom("C").GetZ(), beforeC[2]);
   }
}

TEST(MoleculeGroupMoves, CentreInTheSetFixedPositionAndDegenerateAxis)
{
   MoleculeInCrystal m;
   MolAtomSet s;
   SixAtoms(m, s);
   const REAL d0[3] = {m.Atom("D").GetX(), m.Atom("D").GetY(), m.Atom("D").GetZ()};
   m.mol->RotateAtomSet(m.Atom("D"), false, 0, 0, 2, s, REAL(M_PI / 2));
   EXPECT_FLOAT_EQ(m.Atom("D").GetX(), d0[0]);
   EXPECT_FLOAT_EQ(m.Atom("D").GetY(), d0[1]);
   EXPECT_FLOAT_EQ(m.Atom("D").GetZ(), d0[2]);
   // A right-handed quarter turn about z through D takes E - D = (0.5, 1.4, -0.2) to
   // (-1.4, 0.5, -0.2).
   EXPECT_NEAR(m.Atom("E").GetX() - d0[0], -1.4, 1e-5);
   EXPECT_NEAR(m.Atom("E").GetY() - d0[1], 0.5, 1e-5);
   EXPECT_NEAR(m.Atom("E").GetZ() - d0[2], -0.2, 1e-5);
   EXPECT_FLOAT_EQ(m.mol->GetX(), 0.5f);
   // Nothing for a degenerate axis or an empty set: no clock tick either.
   const uint64_t tick = m.mol->GetAtomPositionClock().GetTick();
   m.mol->RotateAtomSet(m.Atom("D"), true, 1e-7f, 1e-7f, 1e-7f, s, 1.0f);
   m.mol->RotateAtomSet(m.Atom("D"), true, 0, 0, 1, MolAtomSet(), 1.0f);
   EXPECT_EQ(m.mol->GetAtomPositionClock().GetTick(), tick);
   // A fixed position parameter keeps the position.
   m.mol->GetPar(int32_t(0)).SetIsFixed(true);
   m.mol->RotateAtomSet(m.Atom("C"), true, 0, 1, 0, s, 0.5f);
   m.mol->TranslateAtomSet(s, 1, 1, 1);
   EXPECT_FLOAT_EQ(m.mol->GetX(), 0.5f);
   EXPECT_FLOAT_EQ(m.mol->GetY(), 0.5f);
   EXPECT_FLOAT_EQ(m.mol->GetZ(), 0.5f);
}

//----------------------------------------------------------------------------------------
// Restraint-shaped draws

TEST(SampleRestraintDeviation, NoWidthAndFlatWindow)
{
   std::srand(11);
   EXPECT_FLOAT_EQ(SampleRestraintDeviation(0.3f, 0, 0.05f, 0.01f), 0.05f);
   // Window inside the flat region: uniform in [-s, s].
   const int n = 40000;
   int low = 0;
   double mean = 0;
   for (int i = 0; i < n; ++i)
   {
      const REAL v = SampleRestraintDeviation(0, 0.01f, 0.05f, 0.02f);
      ASSERT_LE(std::fabs(v), 0.02f + 1e-7f);
      mean += v;
      if (v < -0.01f) ++low;
   }
   EXPECT_NEAR(mean / n, 0, 5e-4);
   EXPECT_NEAR(double(low) / n, 0.25, 0.01);
   // Upper side shrunk: the draw is below x0 more often than above it.
   int below = 0;
   for (int i = 0; i < n; ++i)
      if (SampleRestraintDeviation(0.5f, 0.01f, 0, 0.1f) < 0.5f) ++below;
   EXPECT_GT(below, n * 6 / 10);
}

TEST(SampleRestraintDeviation, FollowsTheProfileFlatPartAndTails)
{
   // Window [-0.5, 0.5] around 0, delta 0.05, sigma 0.02: density proportional to 1 on
   // [-delta, delta] and 1 / (1 + ((|x| - delta) / sigma)^2) beyond.
   std::srand(5);
   const double delta = 0.05, sigma = 0.02, s = 0.5;
   const double tail = sigma * std::atan((s - delta) / sigma);
   const double w = 2 * delta + 2 * tail;
   const double pFlat = 2 * delta / w;
   // Beyond delta + sigma: sigma * (atan((s - delta)/sigma) - atan(1)) on each side.
   const double pFar = 2 * sigma * (std::atan((s - delta) / sigma) - std::atan(1.0)) / w;
   const int n = 200000;
   int flat = 0, flatLeft = 0, far = 0, positive = 0;
   for (int i = 0; i < n; ++i)
   {
      const double v = SampleRestraintDeviation(0, REAL(sigma), REAL(delta), REAL(s));
      ASSERT_LE(std::fabs(v), s + 1e-6);
      if (std::fabs(v) <= delta)
      {
         ++flat;
         if (v < 0) ++flatLeft;
      }
      if (std::fabs(v) > delta + sigma) ++far;
      if (v > 0) ++positive;
   }
   EXPECT_NEAR(double(flat) / n, pFlat, 0.005);
   EXPECT_NEAR(double(flatLeft) / flat, 0.5, 0.01);
   EXPECT_NEAR(double(far) / n, pFar, 0.005);
   EXPECT_NEAR(double(positive) / n, 0.5, 0.01);
}

//----------------------------------------------------------------------------------------
// Random moves and orientations

TEST(MoleculeRandomMoves, OrientationOptionAndOneMovePerTrial)
{
   MoleculeInCrystal m;
   MolAtomSet s;
   SixAtoms(m, s);
   m.mol->BuildFreeParameterList();
   std::srand(2);
   m.mol->RandomMove(1, gCategoryRoot);
   const Quaternion q = m.mol->GetOrientation();
   const REAL x = m.mol->GetX();
   EXPECT_NE(q.Q0(), 1);
   EXPECT_NEAR(q.Q0() * q.Q0() + q.Q1() * q.Q1() + q.Q2() * q.Q2() + q.Q3() * q.Q3(), 1, 1e-6);
   // A second move in the same trial changes nothing.
   m.mol->RandomMove(1, gCategoryRoot);
   EXPECT_EQ(m.mol->GetOrientation().Q1(), q.Q1());
   EXPECT_EQ(m.mol->GetX(), x);
   // "Optimize Orientation" at "No": no turn, no tick.
   m.mol->GetOptimizeOrientationOption().SetChoice(1);
   const uint64_t tick = m.mol->GetOrientationClock().GetTick();
   for (int i = 0; i < 50; ++i)
   {
      m.mol->SetRandomMoveFlag(false);
      m.mol->RandomMove(1, gCategoryRoot);
      m.mol->RandomizeParameters();
   }
   EXPECT_EQ(m.mol->GetOrientation().Q1(), q.Q1());
   EXPECT_EQ(m.mol->GetOrientationClock().GetTick(), tick);
   // Atom coordinates are not moved by the rigid-body part.
   EXPECT_FLOAT_EQ(m.Atom("F").GetX() - m.Atom("A").GetX(), 5.2f);
}

TEST(MoleculeRandomMoves, RandomOrientationsAreUniform)
{
   // For rotations uniform over SO(3) the rotated z axis is uniform on the sphere: its z
   // component is uniform in [-1, 1] and each octant holds 1/8 of the draws.
   MoleculeInCrystal m;
   m.Add("A", 0, 0, 0);
   std::srand(9);
   const int n = 20000;
   int octant[8] = {0};
   double sumZ = 0, sumZ2 = 0;
   for (int i = 0; i < n; ++i)
   {
      m.mol->SetOrientation(Quaternion());
      m.mol->RandomizeParameters();
      REAL x = 0, y = 0, z = 1;
      m.mol->GetOrientation().Rotate(x, y, z);
      ASSERT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z));
      octant[(x > 0) + 2 * (y > 0) + 4 * (z > 0)]++;
      sumZ += z;
      sumZ2 += z * z;
   }
   for (int k = 0; k < 8; ++k) EXPECT_NEAR(octant[k], n / 8.0, n * 0.012) << k;
   EXPECT_NEAR(sumZ / n, 0, 0.015);
   EXPECT_NEAR(sumZ2 / n, 1.0 / 3, 0.01);
}

//----------------------------------------------------------------------------------------
// Conformation optimisation and nesting

// A zig-zag chain of n atoms with bonds of 1.5 A and angles of 109.5 degrees restrained.
void ScrambledChain(MoleculeInCrystal& m, const int n)
{
   for (int i = 0; i < n; ++i)
      m.Add("C" + std::to_string(i), 4 * RandomUnit(), 4 * RandomUnit(), 4 * RandomUnit());
   for (int i = 0; i + 1 < n; ++i)
      m.mol->AddBond(m.mol->GetAtom(i), m.mol->GetAtom(i + 1), 1.5f, 0.02f, 1, false);
   for (int i = 0; i + 2 < n; ++i)
      m.mol->AddBondAngle(m.mol->GetAtom(i), m.mol->GetAtom(i + 1), m.mol->GetAtom(i + 2),
                          REAL(Rad(109.5)), REAL(Rad(2)), false);
}

TEST(MoleculeConformation, ScrambledChainComesBackNearZeroCost)
{
   tarsel_test::QuietOutput quiet;
   int good = 0;
   const int seeds = 5;
   for (int seed = 1; seed <= seeds; ++seed)
   {
      MoleculeInCrystal m;
      MonteCarloObj first; // the first optimiser seeds rand() from the time
      std::srand(seed);
      ScrambledChain(m, 20);
      const REAL start = m.mol->GetLogLikelihood();
      EXPECT_GT(start, 3000);
      m.mol->OptimizeConformation(REAL(m.mol->GetRestraintCount()) * 0.1f);
      const REAL end = m.mol->GetLogLikelihood();
      if (end < 5) ++good;
      EXPECT_FALSE(m.mol->IsOptimizingConformation());
      EXPECT_FALSE(m.mol->IsBeingOptimized());
   }
   EXPECT_GE(good, 4);
}

// Records the enable requests sent to windows.
std::vector<bool> gEnableCalls;
void RecordEnable(WXCrystObjBasic*, bool enable)
{
   gEnableCalls.push_back(enable);
}
char gFakeWindow;
WXCrystObjBasic* FakeFactory(WXCrystObjBasic*, Molecule&)
{
   return reinterpret_cast<WXCrystObjBasic*>(&gFakeWindow);
}

TEST(MoleculeConformation, NestedOptimisationKeepsTheWindowDisabled)
{
   tarsel_test::QuietOutput quiet;
   const WindowHooks oldHooks = gWindowHooks;
   gWindowHooks.enable = &RecordEnable;
   gWindowHooks.postEnableRequest = &RecordEnable;
   RegisterObjWindowFactory("Molecule", &FakeFactory);
   {
      MoleculeInCrystal m;
      MonteCarloObj first;
      std::srand(1);
      ScrambledChain(m, 6);
      m.mol->WXCreate(nullptr);
      gEnableCalls.clear();
      m.mol->EnterOptimization();
      ASSERT_EQ(gEnableCalls, std::vector<bool>{false});
      // A conformation optimisation inside the running optimisation (as a randomisation
      // of a multiple run does) leaves the molecule disabled and being optimised.
      m.mol->OptimizeConformation(0, 200);
      EXPECT_EQ(gEnableCalls, std::vector<bool>{false});
      EXPECT_TRUE(m.mol->IsBeingOptimized());
      m.mol->LeaveOptimization();
      EXPECT_EQ(gEnableCalls, (std::vector<bool>{false, true}));
      EXPECT_FALSE(m.mol->IsBeingOptimized());
      // On its own, the conformation optimisation disables and enables once.
      gEnableCalls.clear();
      m.mol->OptimizeConformation(0, 200);
      EXPECT_EQ(gEnableCalls, (std::vector<bool>{false, true}));
      // The automatic starting conformation runs once, then the option says "No".
      EXPECT_EQ(m.mol->GetAutoOptimizeConformationOption().GetChoice(), 1);
      m.mol->WXNotifyDelete();
   }
   UnregisterObjWindowFactory("Molecule");
   gWindowHooks = oldHooks;
}

} // namespace
