/*
 * Checks what a molecule derives from its bonds: rings, connectivity, the atoms reachable from a
 * given one, and the dihedral restraints that hold free torsions. Small skeletons are built by
 * name, the molecule's search is run, and both its stored result and its printed report are
 * examined. Ring results are refreshed by calling FindRings, so the tests call it again after
 * changing a bond. The last test checks that sets of atoms and restraints iterate in list order,
 * which keeps results independent of memory addresses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "support/MoleculeTestSupport.h"
#include "support/TestSupport.h"

#include "Delmora/molecule/Molecule.h"

using namespace Delmora;
using tarsel_test::MoleculeInCrystal;
using tarsel_test::Rad;

namespace
{

// Counts the lines that begin with the prefix; a line shorter than the prefix never matches.
int CountLines(const std::string& text, const std::string& prefix)
{
   int n = 0;
   for (const std::string& l : tarsel_test::Lines(text))
      if (l.compare(0, prefix.size(), prefix) == 0) ++n;
   return n;
}

// Naphthalene skeleton: rings C1..C6 and C5..C10 sharing the bond C5-C6... here C4a-C8a.
void Naphthalene(MoleculeInCrystal& m)
{
   // The atoms simply lie along a line, since the ring search is expected to depend on the bonds
   // and not on the geometry.
   for (int i = 1; i <= 10; ++i) m.Add("C" + std::to_string(i), i, 0, 0);
   // Bond 5-6 is shared. The rings are 1-2-3-4-5-6, then 5-7-8-9-10-6, and the outer ring of all
   // ten atoms that avoids the shared bond.
   const int bonds[11][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 5},  {5, 6}, {6, 1},
                             {5, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 6}};
   for (const auto& b : bonds)
      m.mol->AddBond(m.Atom("C" + std::to_string(b[0])), m.Atom("C" + std::to_string(b[1])), 1.4f,
                     0.02f, 1.5f, false);
}

TEST(MoleculeRings, NaphthaleneHasThreeRingsAndEveryAtomInOne)
{
   MoleculeInCrystal m;
   Naphthalene(m);
   std::string text;
   {
      tarsel_test::CoutCapture capture;
      m.mol->FindRings();
      text = capture.Text();
   }
   // Each ring is found from each of its atoms and in both directions: 2 * (6 + 6 + 10) = 44
   // sequences, reduced to 3 distinct rings.
   EXPECT_NE(text.find("Rings found :44, 3 unique.\n"), std::string::npos) << text;
   EXPECT_EQ(CountLines(text, "Found ring:"), 3);
   std::vector<size_t> sizes;
   for (const auto& r : m.mol->GetRings()) sizes.push_back(r.size());
   // Sorted because the order of the rings is not what is tested here.
   std::sort(sizes.begin(), sizes.end());
   EXPECT_EQ(sizes, (std::vector<size_t>{6, 6, 10}));
   for (const MolAtom* a : m.mol->GetAtomList()) EXPECT_TRUE(a->IsInRing()) << a->GetName();
   // Nothing changed: nothing printed, the same rings.
   {
      tarsel_test::CoutCapture capture;
      m.mol->FindRings();
      EXPECT_EQ(capture.Text(), "");
   }
   EXPECT_EQ(m.mol->GetRings().size(), 3u);
   // Opening one ring leaves one.
   m.mol->RemoveBond(*m.mol->GetBondList()[7]);
   {
      tarsel_test::QuietOutput quiet;
      m.mol->FindRings();
   }
   // The bond removed is 7-8, which belongs to the second ring and to the outer one, so only the
   // ring of atoms 1 to 6 is left.
   ASSERT_EQ(m.mol->GetRings().size(), 1u);
   EXPECT_EQ(m.mol->GetRings().front().size(), 6u);
   // The ring flag of an atom must be cleared too, not only the list of rings.
   EXPECT_FALSE(m.Atom("C8").IsInRing());
}

TEST(MoleculeRings, SmallCasesAndReproducibleOrder)
{
   {
      MoleculeInCrystal m;
      m.Add("A", 0, 0, 0);
      m.Add("B", 1, 0, 0);
      tarsel_test::CoutCapture capture;
      m.mol->FindRings();
      EXPECT_EQ(capture.Text(), "Rings found :0, 0 unique.\n");
      // Atoms without bonds get no entry at all, so a lookup has to allow for a missing key.
      EXPECT_TRUE(m.mol->GetConnectivityTable().empty());
   }
   MoleculeInCrystal m;
   MolAtom& a = m.Add("A", 0, 0, 0);
   MolAtom& b = m.Add("B", 1, 0, 0);
   MolAtom& c = m.Add("C", 0, 1, 0);
   m.mol->AddBond(a, b, 1, 0.1f, 1, false);
   m.mol->AddBond(b, c, 1, 0.1f, 1, false);
   m.mol->AddBond(c, a, 1, 0.1f, 1, false);
   m.mol->AddBond(a, b, 1, 0.1f, 1, false); // twice: one neighbour entry
   tarsel_test::CoutCapture capture;
   m.mol->FindRings();
   const std::string text = capture.Text();
   // Three starting atoms times two directions give 6. The doubled bond A-B must not add
   // sequences.
   EXPECT_NE(text.find("Rings found :6, 1 unique.\n"), std::string::npos) << text;
   // The printed ring is the same in every process (atom order, not addresses): the last
   // of the sequences holding A, B, C in the order of the ring set.
   EXPECT_NE(text.find("Found ring:C B A \n"), std::string::npos) << text;
   // A has the neighbours B and C, with B counted once despite its two bonds.
   EXPECT_EQ(m.mol->GetConnectivityTable().at(&a).size(), 2u);
}

TEST(MoleculeRings, ExpandStopsAtTheStopAtom)
{
   MoleculeInCrystal m;
   for (const char* n : {"A", "B", "Z", "Y"}) m.Add(n, 0, 0, 0);
   m.mol->AddBond(m.Atom("A"), m.Atom("B"), 1, 0.1f, 1, false);
   m.mol->AddBond(m.Atom("B"), m.Atom("Z"), 1, 0.1f, 1, false);
   m.mol->AddBond(m.Atom("Z"), m.Atom("Y"), 1, 0.1f, 1, false);
   MolAtomSet s;
   // The walk goes A, B, Z. The stop atom itself is included, but nothing is reached through it,
   // so Y stays out.
   m.mol->ExpandAtomSet(m.Atom("A"), m.mol->GetConnectivityTable(), s, &m.Atom("Z"));
   EXPECT_EQ(s.size(), 3u);
   EXPECT_EQ(s.count(&m.Atom("Z")), 1u);
   EXPECT_EQ(s.count(&m.Atom("Y")), 0u);
   // The set is in atom order.
   EXPECT_EQ(*s.begin(), &m.Atom("A"));
   EXPECT_EQ(*s.rbegin(), &m.Atom("Z"));
}

// Chain A-B-C-D with angles of 109.5 degrees and the given dihedral angle.
void Chain(MoleculeInCrystal& m, const double dihedral, const double angleAtB = 109.5)
{
   // These are the supplements of the bond angles, measured from the B-C axis along z. For 109.5
   // degrees at B, A lies 70.5 degrees off the -z direction.
   const double t = Rad(180 - angleAtB), u = Rad(180 - 109.5);
   m.Add("A", 1.5 * std::sin(t), 0, -1.5 * std::cos(t));
   m.Add("B", 0, 0, 0);
   m.Add("C", 0, 0, 1.5);
   // A is at azimuth 0 about the axis, so the azimuth given to D is the dihedral angle.
   m.Add("D", 1.5 * std::sin(u) * std::cos(Rad(dihedral)),
         1.5 * std::sin(u) * std::sin(Rad(dihedral)), 1.5 + 1.5 * std::cos(u));
   m.mol->AddBond(m.Atom("A"), m.Atom("B"), 1.5, 0.02f, 1, false);
   m.mol->AddBond(m.Atom("B"), m.Atom("C"), 1.5, 0.02f, 1, false);
   m.mol->AddBond(m.Atom("C"), m.Atom("D"), 1.5, 0.02f, 1, false);
}

TEST(MoleculeRigidify, OneDihedralPerFreeTorsionAtItsCurrentValue)
{
   MoleculeInCrystal m;
   Chain(m, 60);
   m.mol->RigidifyWithDihedralAngles();
   // Only B-C has a neighbour at both ends, so only that bond can carry a dihedral.
   ASSERT_EQ(m.mol->GetDihedralAngleList().size(), 1u);
   const MolDihedralAngle& d = *m.mol->GetDihedralAngleList()[0];
   EXPECT_EQ(d.GetName(), "A-B-C-D");
   EXPECT_NEAR(std::fabs(d.GetAngle0()), Rad(60), 1e-5);
   // The ideal angle is the current one, sign included, which the check on the absolute value
   // above leaves open.
   EXPECT_FLOAT_EQ(d.GetAngle0(),
                   ComputeDihedralAngle(m.Atom("A"), m.Atom("B"), m.Atom("C"), m.Atom("D")));
   EXPECT_FLOAT_EQ(d.GetAngleDelta(), 0.05f);
   // The bonds were built at their ideal lengths and the new dihedral starts at its ideal angle,
   // so holding the torsion adds no cost.
   EXPECT_NEAR(m.mol->GetLogLikelihood(), 0, 1e-6);
   // A second call must not stack another dihedral on a torsion that already has one.
   m.mol->RigidifyWithDihedralAngles();
   EXPECT_EQ(m.mol->GetDihedralAngleList().size(), 1u);
   // A bond angle of 5 degrees at B: no dihedral through A.
   MoleculeInCrystal sharp;
   // At 5 degrees A lies almost on the B-C axis, where a dihedral is poorly defined. B has no
   // other neighbour to use, so none is created.
   Chain(sharp, 60, 5);
   sharp.mol->RigidifyWithDihedralAngles();
   EXPECT_TRUE(sharp.mol->GetDihedralAngleList().empty());
}

} // namespace

namespace
{

TEST(MoleculeOrder, RestraintSetsFollowTheListOrder)
{
   MoleculeInCrystal m;
   MolAtom& a = m.Add("A", 0, 0, 0);
   MolAtom& b = m.Add("B", 1, 0, 0);
   MolAtom& c = m.Add("C", 1, 1, 0);
   std::vector<MolBond*> bonds;
   // The bonds repeat the same two atom pairs, so the ordering must tell restraints apart by more
   // than their atoms.
   for (int i = 0; i < 20; ++i)
      bonds.push_back(m.mol->AddBond(i % 2 ? a : b, c, 1, 0.1f, 1, false));
   // Filled from last to first, so a set that merely kept insertion order would fail the
   // comparison.
   std::set<MolBond*, MolRestraintLess<MolBond>> set(bonds.rbegin(), bonds.rend());
   EXPECT_TRUE(std::equal(set.begin(), set.end(), bonds.begin()));
   MolAtomSet atoms = {&c, &a, &b};
   EXPECT_EQ(*atoms.begin(), &a);
   EXPECT_EQ(*atoms.rbegin(), &c);
}

} // namespace
