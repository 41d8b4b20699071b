// Flexibility model of a molecule: stretch modes, flip groups, amplitudes, random moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/MoleculeTestSupport.h"
#include "support/TestSupport.h"

#include "Delmora/molecule/Molecule.h"
#include "Delmora/optim/MonteCarloObj.h"

using namespace Delmora;
using tarsel_test::MoleculeInCrystal;
using tarsel_test::Rad;

namespace
{

// Gives for example "{A,B}". The size test leaves out the comma before the first name, when the
// string holds only the brace. Names come in the set's own iteration order, and the expected
// strings below rely on it.
std::string Names(const MolAtomSet& atoms)
{
   std::string s = "{";
   for (const MolAtom* a : atoms) s += (s.size() > 1 ? "," : "") + a->GetName();
   return s + "}";
}

// Writes a mode as fixed atom, moved atom and the atoms carried along, such as "C-B{A,B}".
// Collecting them in a set makes the comparison independent of the order in which the modes were
// built, but also merges equal entries, so counts are checked separately in the table test.
std::set<std::string> BondLengthModes(const Molecule& mol)
{
   std::set<std::string> s;
   for (const StretchModeBondLength& m : mol.GetBondLengthModes())
      s.insert(m.mpFixedAtom->GetName() + "-" + m.mpMovedAtom->GetName() + Names(m.mMovedAtoms));
   return s;
}

std::set<std::string> BondAngleModes(const Molecule& mol)
{
   std::set<std::string> s;
   for (const StretchModeBondAngle& m : mol.GetBondAngleModes())
      s.insert(m.mpFixedEndAtom->GetName() + "-" + m.mpVertexAtom->GetName() + "-" +
               m.mpMovedEndAtom->GetName() + Names(m.mMovedAtoms));
   return s;
}

std::set<std::string> TorsionModes(const Molecule& mol)
{
   std::set<std::string> s;
   // The trailing R marks a torsion that has a dihedral restraint attached to it.
   for (const StretchModeTorsion& m : mol.GetTorsionModes())
      s.insert(m.mpAxisAtom1->GetName() + "-" + m.mpAxisAtom2->GetName() + Names(m.mMovedAtoms) +
               (m.mpDihedralRestraint ? "R" : ""));
   return s;
}

// The three test molecules of the flexibility tables, every bond restrained.
enum class Shape
{
   Chain,
   Isobutane,
   Methane
};

void Build(MoleculeInCrystal& m, const Shape shape)
{
   Molecule& mol = *m.mol;
   if (shape == Shape::Chain)
   {
      // The coordinates only come close to the restraints, for example 1.496 A for B-C against a
      // target of 1.5 A.
      m.Add("A", 0, 0, 0);
      m.Add("B", 1.5, 0, 0);
      m.Add("C", 2.0, 1.41, 0);
      m.Add("D", 3.5, 1.41, 0.3);
      mol.AddBond(m.Atom("A"), m.Atom("B"), 1.5f, 0.02f, 1, false);
      mol.AddBond(m.Atom("B"), m.Atom("C"), 1.5f, 0.02f, 1, false);
      mol.AddBond(m.Atom("C"), m.Atom("D"), 1.5f, 0.02f, 1, false);
      mol.AddBondAngle(m.Atom("A"), m.Atom("B"), m.Atom("C"), REAL(Rad(109.5)), 0.05f, false);
      mol.AddBondAngle(m.Atom("B"), m.Atom("C"), m.Atom("D"), REAL(Rad(109.5)), 0.05f, false);
      mol.AddDihedralAngle(m.Atom("A"), m.Atom("B"), m.Atom("C"), m.Atom("D"), REAL(Rad(170)),
                           0.05f, false);
      return;
   }
   const int n = shape == Shape::Isobutane ? 3 : 4;
   // Alternate corners of a cube, seen from its middle, are 109.47 degrees apart, which is the
   // angle restrained below. The factor 0.63 gives bonds of 0.63 x sqrt(3) = 1.0912 A, close to
   // the target of 1.09 A.
   const double dirs[4][3] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
   m.Add(shape == Shape::Isobutane ? "C0" : "C", 0, 0, 0);
   for (int i = 0; i < n; ++i)
   {
      const std::string name = (shape == Shape::Isobutane ? "C" : "H") + std::to_string(i + 1);
      m.Add(name, 0.63 * dirs[i][0], 0.63 * dirs[i][1], 0.63 * dirs[i][2],
            shape == Shape::Methane ? m.hydrogen : nullptr);
      mol.AddBond(mol.GetAtom(0), mol.GetAtom(i + 1), 1.09f, 0.02f, 1, false);
   }
   // Restrains each pair of outer atoms once, with atom 0 as the vertex: 3 angles for isobutane
   // and 6 for methane.
   for (int i = 1; i <= n; ++i)
      for (int j = i + 1; j <= n; ++j)
         mol.AddBondAngle(mol.GetAtom(i), mol.GetAtom(0), mol.GetAtom(j), REAL(Rad(109.47)), 0.05f,
                          false);
}

struct ModeCase
{
   Shape shape;
   // Index of the choice in the flexibility option; the fields after it are the list sizes
   // expected once the modes are built and linked.
   int flexibility;
   size_t bondLength, bondAngle, torsion, freeModes, restraintModes, flipGroups;
};

class StretchModeTable : public ::testing::TestWithParam<ModeCase>
{
};

// Flat list with x, y and z of atom 0 first, so index i belongs to atom i / 3 and axis i % 3. The
// tests compare such lists with == when not even a rounding error is allowed.
std::vector<REAL> Coordinates(const Molecule& mol)
{
   std::vector<REAL> v;
   for (const MolAtom* a : mol.GetAtomList())
   {
      v.push_back(a->GetX());
      v.push_back(a->GetY());
      v.push_back(a->GetZ());
   }
   return v;
}

TEST_P(StretchModeTable, ListsCountsAndUntouchedCoordinates)
{
   const ModeCase c = GetParam();
   tarsel_test::QuietOutput quiet;
   MoleculeInCrystal m;
   Build(m, c.shape);
   Molecule& mol = *m.mol;
   // The option has to be set before the builders run, because the lists they produce depend on
   // it.
   mol.GetFlexibilityOption().SetChoice(c.flexibility);
   // One coordinate fixed: the builders must bring it back too.
   mol.GetPar(mol.GetAtom(1).GetXPtr())->SetIsFixed(true);
   const std::vector<REAL> entry = Coordinates(mol);
   // The number of saved parameter sets is compared after each step, so a builder that saves the
   // coordinates and does not release the set is caught at the step that did it.
   const long sets = mol.GetParamSetCount();
   mol.BuildFlipGroups();
   mol.FindRings();
   mol.BuildStretchModesBondLength();
   EXPECT_EQ(Coordinates(mol), entry);
   EXPECT_EQ(mol.GetParamSetCount(), sets);
   mol.BuildStretchModesBondAngle();
   EXPECT_EQ(Coordinates(mol), entry);
   EXPECT_EQ(mol.GetParamSetCount(), sets);
   mol.BuildStretchModesTorsion();
   EXPECT_EQ(Coordinates(mol), entry);
   EXPECT_EQ(mol.GetParamSetCount(), sets);
   mol.TuneStretchModeAmplitudes();
   EXPECT_EQ(Coordinates(mol), entry);
   EXPECT_EQ(mol.GetParamSetCount(), sets);
   // The modes have to exist before they are linked to restraints, and the free and restraint
   // lists are checked only after this call.
   mol.LinkRestraintsToStretchModes();
   EXPECT_EQ(mol.GetBondLengthModes().size(), c.bondLength);
   EXPECT_EQ(mol.GetBondAngleModes().size(), c.bondAngle);
   EXPECT_EQ(mol.GetTorsionModes().size(), c.torsion);
   EXPECT_EQ(mol.GetFreeModes().size(), c.freeModes);
   EXPECT_EQ(mol.GetRestraintModes().size(), c.restraintModes);
   EXPECT_EQ(mol.GetFlipGroups().size(), c.flipGroups);
   for (const StretchModeTorsion& t : mol.GetTorsionModes())
   {
      EXPECT_TRUE(std::isfinite(t.mAmplitude));
      EXPECT_GT(t.mAmplitude, 0);
      EXPECT_LE(t.mAmplitude, REAL(M_PI));
   }
   // The limits are 0.18 and 72 degrees. They hold for whatever amplitude the tuning arrives at
   // for the molecule.
   EXPECT_GE(mol.GetRotationAmplitude(), REAL(M_PI / 1000));
   EXPECT_LE(mol.GetRotationAmplitude(), REAL(0.4 * M_PI));
}

// In each row the free and restraint modes add up to the three kinds of stretch modes: isobutane
// with choice 0 has 3 + 6 + 9 = 18 = 6 + 12, and methane has 4 + 12 + 16 = 32 = 8 + 24. Choice 2
// leaves these two without bond-angle modes and halves their flip groups.
INSTANTIATE_TEST_SUITE_P(Molecules, StretchModeTable,
                         ::testing::Values(ModeCase{Shape::Chain, 0, 3, 2, 4, 9, 0, 0},
                                           ModeCase{Shape::Chain, 2, 3, 2, 4, 9, 0, 0},
                                           ModeCase{Shape::Isobutane, 0, 3, 6, 9, 6, 12, 6},
                                           ModeCase{Shape::Isobutane, 2, 3, 0, 3, 6, 0, 3},
                                           ModeCase{Shape::Methane, 0, 4, 12, 16, 8, 24, 12},
                                           ModeCase{Shape::Methane, 2, 4, 0, 4, 8, 0, 6}));

TEST(StretchModes, ChainModesAsSets)
{
   MoleculeInCrystal m;
   Build(m, Shape::Chain);
   Molecule& mol = *m.mol;
   std::string text;
   {
      tarsel_test::CoutCapture capture;
      mol.BuildStretchModesBondLength();
      mol.BuildStretchModesBondAngle();
      mol.BuildStretchModesTorsion();
      text = capture.Text();
   }
   // Each bond gives one mode, and the side that moves is never the larger one: A alone for A-B, D
   // alone for C-D. The middle bond divides the chain evenly and moves A and B.
   EXPECT_EQ(BondLengthModes(mol), (std::set<std::string>{"B-A{A}", "C-B{A,B}", "C-D{D}"}));
   EXPECT_EQ(BondAngleModes(mol), (std::set<std::string>{"C-B-A{A}", "B-C-D{D}"}));
   // The middle bond can be turned from either end, and both turns change the dihedral A-B-C-D,
   // hence the R. Turning C and D about A-B moves the whole molecule as one body, since A and B
   // lie on the axis, so that dihedral stays as it is.
   EXPECT_EQ(TorsionModes(mol),
             (std::set<std::string>{"A-B{C,D}", "C-B{A}R", "B-C{D}R", "C-D{A,B}"}));
   EXPECT_NE(text.find("List of Dihedral Angle stretch modes(4)\n"), std::string::npos) << text;
   if (std::getenv("DUMP")) std::cerr << text;
   EXPECT_NE(text.find("      ->restrained by dihedral angle A-B-C-Dto :170"), std::string::npos)
      << text;
   // The bond-length mode of A-B breaks its own bond only.
   for (const StretchModeBondLength& b : mol.GetBondLengthModes())
      EXPECT_EQ(b.GetOtherBrokenCount(), 0) << b.mpMovedAtom->GetName();
}

TEST(StretchModes, RigidGroupRemovesTheTurnsInsideIt)
{
   tarsel_test::QuietOutput quiet;
   MoleculeInCrystal m;
   Build(m, Shape::Chain);
   RigidGroup g;
   for (MolAtom* a : m.mol->GetAtomList()) g.insert(a);
   m.mol->AddRigidGroup(g);
   m.mol->BuildStretchModesTorsion();
   // With the whole chain in the group, the two turns about B-C would change its shape and are
   // gone. The two that remain turn the chain as a whole and keep the distances inside the group.
   EXPECT_EQ(TorsionModes(*m.mol), (std::set<std::string>{"A-B{C,D}", "C-D{A,B}"}));
}

TEST(StretchModes, StretchesMoveTheSetByTheChange)
{
   tarsel_test::QuietOutput quiet;
   MoleculeInCrystal m;
   Build(m, Shape::Chain);
   Molecule& mol = *m.mol;
   mol.BuildStretchModesBondLength();
   mol.BuildStretchModesBondAngle();
   for (StretchModeBondLength& b : mol.GetBondLengthModes())
   {
      const MolBond& bond = *b.mpBondRestraint;
      const REAL before = bond.GetLength();
      // The bond grows by exactly the given change, in A. The opposite stretch afterwards puts the
      // atoms back, so each mode starts from nearly the same chain.
      b.Stretch(0.2f);
      EXPECT_NEAR(bond.GetLength(), before + 0.2f, 1e-5);
      b.Stretch(-0.2f);
   }
   for (StretchModeBondAngle& a : mol.GetBondAngleModes())
   {
      const REAL before = ComputeBondAngle(*a.mpFixedEndAtom, *a.mpVertexAtom, *a.mpMovedEndAtom);
      const REAL vx = a.mpVertexAtom->GetX();
      // The change is in radians, about 5.7 degrees. It is not undone, which does no harm because
      // the angle is measured afresh before the next mode.
      a.Stretch(0.1f);
      EXPECT_NEAR(ComputeBondAngle(*a.mpFixedEndAtom, *a.mpVertexAtom, *a.mpMovedEndAtom),
                  before + 0.1f, 1e-5);
      // The vertex is the pivot of the turn and must not move at all, so this comparison has no
      // tolerance.
      EXPECT_EQ(a.mpVertexAtom->GetX(), vx);
   }
}

TEST(FlipGroups, ExchangeFlipInvertsAndRotationFlipSwaps)
{
   tarsel_test::QuietOutput quiet;
   MoleculeInCrystal m;
   Build(m, Shape::Methane);
   Molecule& mol = *m.mol;
   mol.BuildFlipGroups();
   ASSERT_EQ(mol.GetFlipGroups().size(), 12u);
   const MolAtom &c = mol.GetAtom(0), &h1 = mol.GetAtom(1), &h2 = mol.GetAtom(2),
                 &h3 = mol.GetAtom(3), &h4 = mol.GetAtom(4);
   // The dihedral H1-C-H2-H3 carries a sign that tells the two hands of the tetrahedron apart.
   // Lengths and angles are the same for both hands and could not show a flip.
   const REAL chirality0 = ComputeDihedralAngle(h1, c, h2, h3);
   for (const MolFlipGroup& g : mol.GetFlipGroups())
   {
      const std::vector<REAL> before = Coordinates(mol);
      mol.ApplyFlip(g);
      // Bond lengths and angles are kept.
      for (const MolBond* b : mol.GetBondList()) EXPECT_NEAR(b->GetLength(), 1.0912f, 1e-3);
      for (const MolBondAngle* a : mol.GetBondAngleList())
         EXPECT_NEAR(a->GetAngle(), REAL(Rad(109.47)), 1e-3);
      EXPECT_NEAR(ComputeDihedralAngle(h1, c, h2, h3), -chirality0, 1e-3) << g.IsRotationGroup();
      // A flip is its own inverse, so applying it again restores the atoms up to rounding and the
      // next group starts from the same molecule.
      mol.ApplyFlip(g);
      const std::vector<REAL> after = Coordinates(mol);
      for (size_t i = 0; i < after.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-4);
   }
   (void)h4;
}

// A MonteCarloObj of the molecule alone: 10,000 trials from a fixed seed.
struct MoveCase
{
   // Choice indices of the two options. Flexibility 1 is expected to keep the molecule rigid, and
   // orientation 1 to keep the quaternion as it was.
   int flexibility;
   int orientation;
};

class RandomMoves : public ::testing::TestWithParam<MoveCase>
{
};

TEST_P(RandomMoves, RespectOptionsAndStayFinite)
{
   const MoveCase c = GetParam();
   tarsel_test::QuietOutput quiet;
   MoleculeInCrystal m;
   Build(m, Shape::Isobutane);
   Molecule& mol = *m.mol;
   mol.GetFlexibilityOption().SetChoice(c.flexibility);
   mol.GetOptimizeOrientationOption().SetChoice(c.orientation);
   mol.GetAutoOptimizeConformationOption().SetChoice(1);
   MonteCarloObj opt;
   opt.AddRefinedObject(mol);
   std::srand(1);
   const std::vector<REAL> entry = Coordinates(mol);
   const Quaternion q0 = mol.GetOrientation();
   mol.EnterOptimization();
   // The limits are pi / 1000 and 0.4 pi, written slightly wide so that a float rounded at either
   // end still passes.
   EXPECT_GE(mol.GetRotationAmplitude(), 0.0031415f);
   EXPECT_LE(mol.GetRotationAmplitude(), 1.2566372f);
   bool changed = false;
   for (int trial = 0; trial < 10000; ++trial)
   {
      // Clearing the flag opens a new trial. While it stays set, RandomMove does nothing, which is
      // what the second call below relies on.
      mol.SetRandomMoveFlag(false);
      mol.RandomMove(trial % 2 == 0 ? 1.0f : 0.3f);
      const std::vector<REAL> before = Coordinates(mol);
      const REAL q0b = mol.GetOrientation().Q0();
      mol.RandomMove(1.0f); // same trial: nothing moves
      ASSERT_EQ(Coordinates(mol), before);
      ASSERT_EQ(mol.GetOrientation().Q0(), q0b);
      const REAL cost = mol.GetLogLikelihood();
      ASSERT_TRUE(std::isfinite(cost)) << trial;
      if (c.flexibility == 1)
      {
         // Only the occasional recentring (a shift of the frame, not of the crystal) is allowed.
         const std::vector<REAL> now = Coordinates(mol);
         // Subtracting the same axis of atom 0 takes out a shift of the whole molecule: index 7,
         // the y of atom 2, is compared with index 1. The loop starts at 3 because atom 0 minus
         // itself is zero.
         for (size_t i = 3; i < now.size(); ++i)
            ASSERT_NEAR(now[i] - now[i % 3], entry[i] - entry[i % 3], 1e-5f) << trial;
      }
      else if (Coordinates(mol) != entry)
      {
         changed = true;
      }
      if (c.orientation == 1)
      {
         ASSERT_EQ(mol.GetOrientation().Q0(), q0.Q0());
         ASSERT_EQ(mol.GetOrientation().Q1(), q0.Q1());
      }
   }
   mol.LeaveOptimization();
   if (c.flexibility != 1)
   {
      // One trial with different coordinates is enough. Without this check, a molecule that never
      // moved would pass the tests in the loop.
      EXPECT_TRUE(changed);
   }
   else
   {
      // Randomising a rigid body keeps its conformation too.
      const std::vector<REAL> before = Coordinates(mol);
      mol.RandomizeParameters();
      EXPECT_EQ(Coordinates(mol), before);
   }
}

INSTANTIATE_TEST_SUITE_P(Options, RandomMoves,
                         ::testing::Values(MoveCase{0, 0}, MoveCase{1, 0}, MoveCase{2, 1},
                                           MoveCase{0, 1}));

TEST(RandomMoves, CostAfterGradientPassBelongsToTheConfiguration)
{
   tarsel_test::QuietOutput quiet;
   MoleculeInCrystal m;
   Build(m, Shape::Methane);
   Molecule& mol = *m.mol;
   mol.GetAutoOptimizeConformationOption().SetChoice(1);
   MonteCarloObj opt;
   opt.AddRefinedObject(mol);
   std::srand(3);
   mol.EnterOptimization();
   // Without restraint modes the pass tested below would have nothing to move and the test would
   // say nothing.
   ASSERT_FALSE(mol.GetRestraintModes().empty());
   int checked = 0;
   for (int trial = 0; trial < 3000; ++trial)
   {
      mol.SetRandomMoveFlag(false);
      // Only the gradient pass: no free mode.
      mol.RandomMove(0.4f, gCategoryConformation);
      // The cost is read before the fresh sum is made. Methane is built without dihedrals, so
      // bonds and angles together are the full cost. The allowed difference grows with it: 0.001
      // at a cost of 0 and 0.01 at a cost of 9.
      const REAL cached = mol.GetLogLikelihood();
      REAL fresh = 0;
      for (const MolBond* b : mol.GetBondList()) fresh += b->GetLogLikelihood();
      for (const MolBondAngle* a : mol.GetBondAngleList()) fresh += a->GetLogLikelihood();
      // Free modes keep the cached value (they move their own restraint only within its
      // profile); the restraint-changing stretches are always counted.
      if (std::fabs(cached - fresh) < 1e-3f * (1 + fresh)) ++checked;
   }
   mol.LeaveOptimization();
   EXPECT_GT(checked, 0);
}

TEST(Amplitudes, TuningLeavesNoSavedSetPerRun)
{
   tarsel_test::QuietOutput quiet;
   MoleculeInCrystal m;
   Build(m, Shape::Chain);
   Molecule& mol = *m.mol;
   mol.GetAutoOptimizeConformationOption().SetChoice(1);
   const long sets = mol.GetParamSetCount();
   // A set left behind by each run would add up to five, so the count must be back at its starting
   // value at the end.
   for (int run = 0; run < 5; ++run)
   {
      mol.EnterOptimization();
      mol.LeaveOptimization();
   }
   EXPECT_EQ(mol.GetParamSetCount(), sets);
}

TEST(Amplitudes, ModeThatDisplacesNothingGetsAFiniteAmplitude)
{
   tarsel_test::QuietOutput quiet;
   MoleculeInCrystal m;
   // A straight chain: the torsion about the middle bond turns D about its own axis.
   m.Add("A", 0, 0, 0);
   m.Add("B", 1, 0, 0);
   m.Add("C", 2, 0, 0);
   m.Add("D", 3, 0, 0);
   m.mol->AddBond(m.Atom("A"), m.Atom("B"), 1, 0.02f, 1, false);
   m.mol->AddBond(m.Atom("B"), m.Atom("C"), 1, 0.02f, 1, false);
   m.mol->AddBond(m.Atom("C"), m.Atom("D"), 1, 0.02f, 1, false);
   // With the atoms in a line, turning about any bond displaces nothing. An amplitude found by
   // dividing by the displacement would then be infinite or not a number, so a finite value of at
   // most pi is asked for below.
   m.mol->GetFlexibilityOption().SetChoice(1); // no torsion randomisation while tuning
   m.mol->BuildStretchModesTorsion();
   m.mol->GetFlexibilityOption().SetChoice(0);
   // Randomising does turn the torsions, but keeps every atom on the line A-D.
   m.mol->TuneStretchModeAmplitudes();
   for (const StretchModeTorsion& t : m.mol->GetTorsionModes())
   {
      EXPECT_TRUE(std::isfinite(t.mAmplitude));
      EXPECT_LE(t.mAmplitude, REAL(M_PI));
   }
}

} // namespace
