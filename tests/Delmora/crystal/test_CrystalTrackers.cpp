/*
 * Puts a two-atom crystal into a MonteCarloObj, builds the parameter list, then compares the last
 * two trackers with the crystal's own cost functions.
 */
#include <gtest/gtest.h>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/core/Tracker.h"

using namespace Delmora;

// A refined crystal gets its log-likelihood, anti-bump and bond-valence trackers,
// and they read the crystal's own costs.
TEST(CrystalTrackers, RefinedCrystalGetsThreeTrackers)
{
   Crystal* cryst = new Crystal(5.f, 5.f, 5.f, "P 1");
   cryst->SetName("Cr");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O", 1.f);
   cryst->InsertScatteringPower(o);
   cryst->InsertScatterer(new Atom(0.f, 0.f, 0.f, "O1", o));
   cryst->InsertScatterer(new Atom(0.2f, 0.f, 0.f, "O2", o));
   // The atoms are 0.2 x 5 = 1 A apart, well below 2.5 A, so the anti-bump cost is positive and
   // the comparison is not between two zeros.
   cryst->SetAntiBumpDistance(*o, *o, 2.5f);
   {
      // The inner block destroys mc, which was given a reference to the crystal, before the
      // crystal is deleted.
      MonteCarloObj mc("mc");
      mc.AddRefinedObject(*cryst);
      mc.BuildParameterList();
      const std::vector<Tracker*>& t = mc.GetTrackers().GetTrackers();
      ASSERT_EQ(t.size(), 4u);
      EXPECT_EQ(t[2]->GetName(), "Cr::BumpMergeCost");
      EXPECT_EQ(t[3]->GetName(), "Cr::BondValenceCost");
      EXPECT_FLOAT_EQ(t[2]->ReadValue(), cryst->AntiBumpCost());
      EXPECT_GT(t[2]->ReadValue(), 0.f);
      EXPECT_FLOAT_EQ(t[3]->ReadValue(), cryst->BondValenceCost());
   }
   delete cryst;
}
