// Crystal: components and their clocks, the swap move, optimisation set-up,
// ownership of scatterers and scattering powers.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "support/TestSupport.h"

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{
using tarsel_test::QuietMessages;

// Lattice angles are passed in radians.
const REAL kRight = REAL(M_PI / 2);

// The explicit std::string selects lookup by name. The result is dereferenced unchecked, so the
// name must exist in the scatterer.
RefinablePar& ParOf(Scatterer& s, const char* name)
{
   return *s.GetPar(std::string(name));
}
} // namespace

TEST(Crystal, NewCrystalDefaultsOptionsAndRegistries)
{
   QuietMessages q;
   Crystal c;
   EXPECT_EQ(c.GetClassName(), "Crystal");
   EXPECT_NEAR(c.GetLatticeParameter(0), 10, 1e-5);
   EXPECT_NEAR(c.GetLatticeParameter(1), 11, 1e-5);
   EXPECT_NEAR(c.GetLatticeParameter(2), 12, 1e-5);
   EXPECT_NEAR(c.GetLatticeParameter(3), M_PI / 2 + 0.1, 1e-6);
   EXPECT_NEAR(c.GetLatticeParameter(5), M_PI / 2 + 0.3, 1e-6);
   // Later tests address options by position, so this order matters to them: option 1 is the
   // occupancy correction, with choice 0 for "No" and 1 for "Yes".
   ASSERT_EQ(c.GetOptionCount(), 3);
   EXPECT_EQ(c.GetOption(0).GetTitle(), "Constrain Lattice to SpaceGroup Symmetry");
   EXPECT_EQ(c.GetOption(1).GetTitle(), "Use Dynamical Occupancy Correction");
   EXPECT_EQ(c.GetOption(1).GetChoice(), 1);
   EXPECT_EQ(c.GetOption(1).GetChoiceName(0), "No");
   EXPECT_EQ(c.GetOption(1).GetChoiceName(1), "Yes");
   EXPECT_EQ(c.GetOption(2).GetTitle(), "Display Enantiomer");
   EXPECT_EQ(c.GetOption(2).GetChoice(), 0);
   EXPECT_EQ(c.GetScattererRegistry().GetName(), "List of Crystal Scatterers");
   EXPECT_EQ(c.GetScatteringPowerRegistry().GetName(), "List of Crystal ScatteringPowers");
   EXPECT_GE(gCrystalRegistry.Find(c), 0);
   EXPECT_GE(gTopRefinableObjRegistry.Find(c), 0);
   EXPECT_EQ(c.GetComponentList().GetComponentCount(), 0);
   {
      // The second crystal lives in its own scope, so the count of 1 after it shows that its
      // destructor unregistered it. That count also needs no crystal to be left over from another
      // test in the same process.
      Crystal c2(5, 6, 7, "P 21/c");
      EXPECT_EQ(c2.GetSpaceGroup().GetNumber(), 14);
      EXPECT_NEAR(c2.GetLatticeParameter(4), kRight, 1e-6);
      EXPECT_GE(gCrystalRegistry.Find(c2), 0);
      const Crystal* p = &c2;
      (void)p;
   }
   EXPECT_EQ(gCrystalRegistry.GetCount(), 1);
}

TEST(Crystal, ComponentsInInsertionOrderAndLazyRebuild)
{
   QuietMessages q;
   Crystal c(10, 10, 10, "P1");
   // Powers and atoms are allocated with new and handed to the crystal, which owns them from
   // insertion on; the test does not delete them.
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   ScatteringPowerAtom* fe = new ScatteringPowerAtom("Fe", "Fe");
   c.InsertScatteringPower(o);
   c.InsertScatteringPower(fe);
   Atom* a1 = new Atom(0.1, 0.2, 0.3, "O1", o);
   Atom* a2 = new Atom(0.4, 0.5, 0.6, "Fe1", fe, 0.5);
   Atom* a3 = new Atom(0.7, 0.8, 0.9, "O2", o);
   c.InsertScatterer(a1);
   c.InsertScatterer(a2);
   c.InsertScatterer(a3);
   EXPECT_EQ(&a1->GetCrystal(), &c);

   const ScatteringComponentList& l = c.GetComponentList();
   ASSERT_EQ(l.GetComponentCount(), 3);
   EXPECT_FLOAT_EQ(l(0).x, 0.1f);
   EXPECT_FLOAT_EQ(l(1).occupancy, 0.5f);
   EXPECT_EQ(l(1).power, fe);
   EXPECT_FLOAT_EQ(l(2).z, 0.9f);
   EXPECT_FLOAT_EQ(l(0).dynamicalOccupancyCorrection, 1.f);

   // Unchanged: no rebuild.
   RefinableObjClock before = c.GetClockComponentList();
   c.GetComponentList();
   // Ticks are compared for equality, so even a rebuild that produced identical components would
   // be noticed.
   EXPECT_EQ(c.GetClockComponentList().GetTick(), before.GetTick());

   // Moving an atom rebuilds.
   a2->SetX(0.45f);
   EXPECT_FLOAT_EQ(c.GetComponentList()(1).x, 0.45f);
   EXPECT_GT(c.GetClockComponentList().GetTick(), before.GetTick());

   // With the correction off, a lattice change alone does not rebuild.
   c.GetOption(1).SetChoice(0);
   // Changing the option can itself trigger a rebuild. Fetching the list here gets that over with
   // before the clock is recorded, leaving the lattice change as the only thing under test.
   c.GetComponentList();
   before = c.GetClockComponentList();
   // A fixed parameter ignores SetValue, so a has to be freed or the lattice would not change at
   // all.
   c.GetPar(std::string("a"))->SetIsFixed(false);
   c.GetPar(std::string("a"))->SetValue(11);
   c.GetComponentList();
   EXPECT_EQ(c.GetClockComponentList().GetTick(), before.GetTick());

   // Init forces a rebuild.
   c.Init(10, 10, 10, kRight, kRight, kRight, "P1", "x");
   c.GetComponentList();
   EXPECT_GT(c.GetClockComponentList().GetTick(), before.GetTick());

   // Insert and delete rebuild.
   c.InsertScatterer(new Atom(0.5, 0.5, 0.5, "O3", o));
   EXPECT_EQ(c.GetComponentList().GetComponentCount(), 4);
   c.DeleteScatterer(a1);
   // Of the four atoms O1, Fe1, O2 and O3 the first is deleted; the others move up, so index 0 now
   // holds Fe1. Component indices must not be kept across a deletion.
   ASSERT_EQ(c.GetComponentList().GetComponentCount(), 3);
   EXPECT_EQ(c.GetComponentList()(0).power, fe);
}

TEST(Crystal, CorrectionsFollowTheOptionAndTheLattice)
{
   QuietMessages q;
   // Two O 0.75 A apart in P1: 2/3 each with the correction, 1 without.
   Crystal c(10, 10, 10, "P1");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   c.InsertScatteringPower(o);
   c.InsertScatterer(new Atom(0.1, 0.1, 0.1, "O1", o));
   c.InsertScatterer(new Atom(0.175, 0.1, 0.1, "O2", o));
   // The separation is (0.175 - 0.1) x 10 = 0.75 A, and 2/3 equals 1/(1 + 0.5): each atom counts
   // the other as half overlapping.
   EXPECT_NEAR(c.GetComponentList()(0).dynamicalOccupancyCorrection, 2. / 3, 5e-4);
   // Switching the option must also put corrections already computed back to 1, and switching it
   // on again must compute them afresh.
   c.GetOption(1).SetChoice(0);
   EXPECT_FLOAT_EQ(c.GetComponentList()(0).dynamicalOccupancyCorrection, 1.f);
   EXPECT_FLOAT_EQ(c.GetComponentList()(1).dynamicalOccupancyCorrection, 1.f);
   c.GetOption(1).SetChoice(1);
   EXPECT_NEAR(c.GetComponentList()(1).dynamicalOccupancyCorrection, 2. / 3, 5e-4);
   // Stretching the cell to 12 A moves the pair to 0.9 A: 1/(1 + 0.2).
   RefinablePar& a = *c.GetPar(std::string("a"));
   a.SetIsFixed(false);
   a.SetValue(12);
   // The fractional positions stay the same, so the distance grows with the cell: 0.075 x 12 = 0.9
   // A. The factor rises from 0.667 to about 0.833.
   EXPECT_NEAR(c.GetComponentList()(0).dynamicalOccupancyCorrection, 1 / 1.2, 1e-3);
}

TEST(Crystal, SpaceGroupChangeRefreshesCorrections)
{
   QuietMessages q;
   Crystal c(5, 5, 5, "P1");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   c.InsertScatteringPower(o);
   c.InsertScatterer(new Atom(0, 0, 0, "O1", o));
   EXPECT_FLOAT_EQ(c.GetComponentList()(0).dynamicalOccupancyCorrection, 1.f);
   // The symmetry is changed on the space group object, not through the crystal, so the crystal
   // has to notice it by itself at the next fetch.
   c.GetSpaceGroup().SetSymbol("P -1");
   // An atom at the origin coincides with its own inversion image, so two full atoms share one
   // site and each counts 1/(1 + 1) = 0.5.
   EXPECT_NEAR(c.GetComponentList()(0).dynamicalOccupancyCorrection, 0.5, 1e-5);
   c.BuildNeighbourTable();
   // Lattice translations of the atom come in pairs +t and -t, and so do those of its image,
   // except the image at distance 0. That single unpaired neighbour makes the total odd.
   EXPECT_EQ(c.GetNeighbourTable()[0].neighbours.size() % 2, 1u); // its inversion copy is there
}

TEST(Crystal, ScatteringPowerDeletionErasesTableEntries)
{
   QuietMessages q;
   Crystal c(10, 10, 10, "P1");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   ScatteringPowerAtom* fe = new ScatteringPowerAtom("Fe", "Fe");
   c.InsertScatteringPower(o);
   c.InsertScatteringPower(fe);
   c.SetAntiBumpDistance(*o, *fe, 2, false);
   c.SetAntiBumpDistance(*o, *o, 2.5);
   c.SetBondValenceR0(*fe, *o, 1.76f);
   // Either order addresses one entry.
   EXPECT_NEAR(c.GetAntiBumpDistance(*fe, *o), 2, 1e-6);
   EXPECT_FALSE(c.GetAntiBumpAllowMerge(*fe, *o));
   // Setting the pair in the other order replaces both distance and merge flag of the existing
   // entry. Two entries remain, O-Fe and O-O.
   c.SetAntiBumpDistance(*fe, *o, 1.5, true);
   EXPECT_EQ(c.GetAntiBumpTable().size(), 2u);
   EXPECT_NEAR(c.GetAntiBumpDistance(*o, *fe), 1.5, 1e-6);
   EXPECT_NEAR(c.GetBondValenceR0(*o, *fe), 1.76, 1e-6);

   // The tick is saved as a number, so it can be compared after the clock has advanced.
   const uint64_t abTick = c.GetClockAntiBumpTable().GetTick();
   c.DeleteScatteringPower(fe);
   // Deleting Fe removes the entries that involve it: O-Fe disappears from both tables and O-O
   // survives. Entries left behind would refer to a power that no longer exists.
   EXPECT_EQ(c.GetAntiBumpTable().size(), 1u);
   EXPECT_TRUE(c.GetBondValenceTable().empty());
   EXPECT_GT(c.GetClockAntiBumpTable().GetTick(), abTick);
   EXPECT_EQ(c.GetScatteringPowerRegistry().GetCount(), 1);
}

TEST(Crystal, EnterOptimizationStepsAndCutoff)
{
   QuietMessages q;
   struct Case
   {
      bool bondValence;
      REAL bondValenceScale;
      // A value that is not positive means that no anti-bump distance is set for this case.
      REAL antiBump;
      REAL expectedCutoff;
   };
   // The expected cutoff is the largest distance needed by an active term, and at least 1. Bond
   // valence needs 4, but nothing when its scale is 0; anti-bump needs its own distance. With both
   // active and a distance of 5, max(1, 4, 5) gives 5.
   const Case cases[] = {
      {false, 1, -1, 1}, {true, 1, -1, 4}, {true, 0, -1, 1}, {false, 1, 3, 3}, {true, 1, 5, 5}};
   for (const Case& k : cases)
   {
      Crystal c(10, 10, 10, "P1");
      ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
      c.InsertScatteringPower(o);
      Atom* a = new Atom(0.1, 0.2, 0.3, "O1", o);
      c.InsertScatterer(a);
      if (k.bondValence) c.SetBondValenceR0(*o, *o, 1.5);
      c.SetBondValenceCostScale(k.bondValenceScale);
      if (k.antiBump > 0) c.SetAntiBumpDistance(*o, *o, k.antiBump);
      c.EnterOptimization(true);
      EXPECT_TRUE(c.IsBeingOptimized());
      EXPECT_NEAR(ParOf(*a, "x").GetGlobalOptimStep(), 0.01, 1e-7);
      EXPECT_NEAR(ParOf(*a, "y").GetGlobalOptimStep(), 0.01, 1e-7);
      EXPECT_NEAR(ParOf(*a, "z").GetGlobalOptimStep(), 0.01, 1e-7);
      EXPECT_NEAR(c.GetNeighbourCutoff(), k.expectedCutoff, 1e-5);
      // Building the table during optimisation must keep the reduced cutoff; once optimisation is
      // left, the next build goes back to 10.
      c.BuildNeighbourTable();
      EXPECT_NEAR(c.GetNeighbourCutoff(), k.expectedCutoff, 1e-5);
      c.LeaveOptimization();
      c.BuildNeighbourTable();
      EXPECT_NEAR(c.GetNeighbourCutoff(), 10, 1e-6);
   }
}

namespace
{
// Two atoms of one element in P1, ready for random moves. Members are initialised in declaration
// order, so messages are silenced before the crystal is built, and the power exists before the
// atoms that take its pointer.
struct SwapFixture
{
   QuietMessages q;
   Crystal c{10, 10, 10, "P1"};
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   Atom* a1 = new Atom(0.1f, 0.2f, 0.3f, "O1", o);
   Atom* a2 = new Atom(0.6f, 0.7f, 0.8f, "O2", o);
   SwapFixture()
   {
      c.InsertScatteringPower(o);
      c.InsertScatterer(a1);
      c.InsertScatterer(a2);
      // The tests call RandomMove without EnterOptimization, so the lists of free parameters are
      // built by hand.
      a1->BuildFreeParameterList();
      a2->BuildFreeParameterList();
   }
};
} // namespace

TEST(Crystal, SwapMoveRateAndExactExchange)
{
   SwapFixture f;
   // A fixed seed makes the sequence of moves repeatable with a given C library.
   srand(12345);
   int swaps = 0;
   const int trials = 20000;
   for (int t = 0; t < trials; ++t)
   {
      const REAL p1[3] = {f.a1->GetX(), f.a1->GetY(), f.a1->GetZ()};
      const REAL p2[3] = {f.a2->GetX(), f.a2->GetY(), f.a2->GetZ()};
      const REAL occ1 = f.a1->GetOccupancy();
      // The flag marks the trial as already moved. Without this reset RandomMove would do nothing
      // from the second trial on.
      f.c.ResetRandomMoveFlag();
      f.c.RandomMove(1, gCategoryRoot);
      // A second call in the same trial does nothing.
      const REAL after = f.a1->GetX();
      f.c.RandomMove(1, gCategoryRoot);
      ASSERT_EQ(f.a1->GetX(), after);
      // Exact equality is intended: a swap copies the stored coordinates, whereas an ordinary step
      // is very unlikely to land on all six of them.
      const bool exchanged = f.a1->GetX() == p2[0] && f.a1->GetY() == p2[1] &&
                             f.a1->GetZ() == p2[2] && f.a2->GetX() == p1[0] &&
                             f.a2->GetY() == p1[1] && f.a2->GetZ() == p1[2];
      if (exchanged)
      {
         ++swaps;
         EXPECT_EQ(f.a1->GetOccupancy(), occ1);
      }
      else
      {
         // An ordinary move: both atoms moved by at most one step.
         const REAL d = std::fabs(f.a1->GetX() - p1[0]);
         // Coordinates wrap at 1, so the shorter way round is measured: a step from 0.995 to 0.005
         // gives d = 0.99 and 1 - d = 0.01. The bound is the 0.01 step plus a little room for
         // rounding.
         EXPECT_LE(std::min(d, 1 - d), 0.0100001f) << t;
      }
   }
   // About 400 swaps are expected in 20000 trials. The standard deviation is near 20 swaps, or
   // 0.001 in the rate, so the tolerance is about three deviations; a changed seed or trial count
   // may need a new one.
   EXPECT_NEAR(double(swaps) / trials, 0.02, 0.003);
}

TEST(Crystal, SwapNeverDuplicatesAFixedAtom)
{
   SwapFixture f;
   ParOf(*f.a1, "x").SetIsFixed(true);
   // The free list was built in the fixture while x was still free, so it has to be rebuilt after
   // fixing x.
   f.a1->BuildFreeParameterList();
   srand(7);
   for (int t = 0; t < 5000; ++t)
   {
      f.c.ResetRandomMoveFlag();
      f.c.RandomMove(1, gCategoryRoot);
      // A fixed coordinate refuses new values, so an exchange that wrote only one side would give
      // both atoms the same x. Coinciding in all three coordinates would mean one atom had been
      // copied over the other.
      ASSERT_FALSE(f.a1->GetX() == f.a2->GetX() && f.a1->GetY() == f.a2->GetY() &&
                   f.a1->GetZ() == f.a2->GetZ())
         << "trial " << t;
   }
   EXPECT_FLOAT_EQ(f.a1->GetX(), 0.1f);
}

TEST(Crystal, OneOrNoScattererNeverSwaps)
{
   QuietMessages q;
   // With no scatterer there is nothing to pick for a swap; the moves must simply pass without
   // touching the list.
   Crystal empty(10, 10, 10, "P1");
   srand(3);
   for (int t = 0; t < 500; ++t)
   {
      empty.ResetRandomMoveFlag();
      empty.RandomMove(1, gCategoryRoot);
   }
   EXPECT_EQ(empty.GetComponentList().GetComponentCount(), 0);

   Crystal c(10, 10, 10, "P1");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   c.InsertScatteringPower(o);
   Atom* a = new Atom(0.5f, 0.5f, 0.5f, "O1", o);
   c.InsertScatterer(a);
   a->BuildFreeParameterList();
   for (int t = 0; t < 2000; ++t)
   {
      const REAL x = a->GetX();
      c.ResetRandomMoveFlag();
      c.RandomMove(1, gCategoryRoot);
      // The only atom could swap with nothing but itself, which would leave x unchanged, so a
      // changed x in each trial rules that out.
      ASSERT_NE(a->GetX(), x); // always the ordinary move
   }
}

TEST(Crystal, AssignParameterGroupsKeepsLatticeTogether)
{
   QuietMessages q;
   Crystal c(10, 11, 12, "P1");
   LongVector groups(c.GetParCount());
   // The entries start at 0, a number the call cannot hand out when it begins at 3, so a parameter
   // that was skipped would show.
   for (int32_t i = 0; i < groups.numElements(); ++i) groups(i) = 0;
   int32_t next = 3;
   c.AssignParameterGroups(c, groups, next);
   // The crystal's parameters take a single number between them, so the counter advances by one,
   // from 3 to 4.
   EXPECT_EQ(next, 4);
   for (int32_t i = 0; i < c.GetParCount(); ++i) EXPECT_EQ(groups(i), 3);
}
