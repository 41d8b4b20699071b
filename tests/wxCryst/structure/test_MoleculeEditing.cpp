// tarsel-test: headless
// The molecule window's editing steps without a display: text splitting, atom naming, the
// rigid-group cell, restraint atom replacement with the bond-list clock, removals with their
// dependent restraints, and the two Z-matrix exports with their re-import.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/MoleculeRestraints.h"
#include "support/TestSupport.h"
#include "wxCryst/structure/CrystalCommands.h"
#include "wxCryst/structure/MoleculeEditing.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
// Each test gets a new 10 x 10 x 10 P1 crystal holding carbon, oxygen and one empty molecule. The
// crystal is the only object the fixture releases; the raw pointers are handed to it on insertion
// and are never deleted here, so they must not be used after TearDown.
class MoleculeEditingTest : public ::testing::Test
{
protected:
   void SetUp() override
   {
      QuietOutput quiet;
      mCrystal = std::make_unique<Crystal>(10, 10, 10, "P1");
      mC = new ScatteringPowerAtom("C", "C", 1.0);
      mO = new ScatteringPowerAtom("O", "O", 1.0);
      mCrystal->InsertScatteringPower(mC);
      mCrystal->InsertScatteringPower(mO);
      mMol = new Molecule(*mCrystal, "mol");
      mCrystal->InsertScatterer(mMol);
   }
   void TearDown() override
   {
      // The crystal is destroyed here and not left to the fixture's destructor, so that it goes
      // while the output guard is alive.
      QuietOutput quiet;
      mCrystal.reset();
   }
   // Atoms get carbon unless another scattering power is passed. AddAtom takes the coordinates
   // first and the name last, the reverse of this helper.
   MolAtom& Add(const std::string& name, REAL x, REAL y, REAL z, ScatteringPower* p = nullptr)
   {
      QuietOutput quiet;
      return *mMol->AddAtom(x, y, z, p != nullptr ? p : mC, name);
   }
   // Five atoms in a zig-zag chain, with the bonds, angles and dihedrals along it.
   void Chain()
   {
      // The atoms lie at (0, 0, 0), (1.5, 1, 0.1), (3, 0, 0.4), (4.5, 1, 0.9) and (6, 0, 1.6). The
      // quadratic z keeps the chain out of a single plane, so its dihedral angles are not all
      // flat.
      for (int i = 0; i < 5; ++i)
         Add("C" + std::to_string(i + 1), REAL(1.5 * i), REAL(i % 2 ? 1.0 : 0.0),
             REAL(0.1 * i * i));
      QuietOutput quiet;
      auto& a = mMol->GetAtomList();
      // This makes 4 bonds, 3 angles and 2 dihedrals, and the counts in the tests build on these.
      // The restraint targets are plain constants, not measured from the atoms: C1-C2 is about
      // 1.81 long but restrained to 1.5.
      for (int i = 0; i < 4; ++i) mMol->AddBond(*a[i], *a[i + 1], 1.5f, 0.02f, 1);
      for (int i = 0; i < 3; ++i) mMol->AddBondAngle(*a[i], *a[i + 1], *a[i + 2], 2.0f, 0.02f);
      for (int i = 0; i < 2; ++i)
         mMol->AddDihedralAngle(*a[i], *a[i + 1], *a[i + 2], *a[i + 3], 3.0f, 0.02f);
   }
   std::unique_ptr<Crystal> mCrystal;
   ScatteringPowerAtom* mC = nullptr;
   ScatteringPowerAtom* mO = nullptr;
   Molecule* mMol = nullptr;
};
} // namespace

TEST(MoleculeTextSplitting, EraseAndSplitByTable)
{
   // Erasing the blank from a typed list leaves doubled commas. That is harmless because
   // SplitString drops empty pieces, as the cases below check for leading, trailing and repeated
   // separators.
   EXPECT_EQ(EraseSubstring("C1, ,C2,,C3", " "), "C1,,C2,,C3");
   EXPECT_EQ(EraseSubstring("aaab", "aa"), "ab");   // searched again from the start
   EXPECT_EQ(EraseSubstring("xaabby", "ab"), "xy"); // "aabb" -> "ab" -> ""
   struct Case
   {
      std::string text;
      std::vector<std::string> pieces;
   };
   const Case cases[] = {{"", {}},
                         {"C1", {"C1"}},
                         {",C1,,C2,", {"C1", "C2"}},
                         {",,,", {}},
                         {"a,b,c", {"a", "b", "c"}}};
   for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, ","), c.pieces) << c.text;
}

TEST_F(MoleculeEditingTest, AtomNamesFollowTheLastAtomsNumber)
{
   EXPECT_EQ(NextAtomName(*mMol, "C"), "C1");
   Add("C12", 0, 0, 0);
   // The number comes from the last atom added, whatever its element, and goes up by one: C12
   // gives C13. It is not the highest number in the molecule, so after O1 the next name is N2
   // although C12 exists.
   EXPECT_EQ(NextAtomName(*mMol, "C"), "C13");
   Add("O1", 1, 0, 0, mO);
   EXPECT_EQ(NextAtomName(*mMol, "N"), "N2");
   Add("Cl", 2, 0, 0);
   EXPECT_EQ(NextAtomName(*mMol, "Cl"), "Cl4"); // no number left: atom count + 1
   Add("H5a", 3, 0, 0);
   // H5a does not end in a number, so the atom count decides again: 4 atoms give 5. Reading the 5
   // out of the name would have given H6.
   EXPECT_EQ(NextAtomName(*mMol, "H"), "H5");
}

TEST_F(MoleculeEditingTest, RigidGroupFromTypedList)
{
   Chain();
   mMol->AddRigidGroup(RigidGroup());
   // The group handed to AddRigidGroup is a temporary, so the test edits the entry held in the
   // molecule's own list.
   RigidGroup& g = *mMol->GetRigidGroupList().back();
   std::ostringstream out;
   const RefinableObjClock before = mMol->GetRigidGroupClock();
   EXPECT_TRUE(SetRigidGroupFromText(*mMol, g, "C1, ,C2,,C3", out));
   EXPECT_GT(mMol->GetRigidGroupClock(), before);
   EXPECT_EQ(g.GetName(), "C1, C2, C3");
   EXPECT_EQ(out.str(), "");
   const RefinableObjClock same = mMol->GetRigidGroupClock();
   // The return value tells whether the set of atoms changed. Order does not count, so the
   // reversed list returns false and leaves the clock alone, which spares dependents a needless
   // update.
   EXPECT_FALSE(SetRigidGroupFromText(*mMol, g, "C3,C2,C1", out)); // same set: no tick
   EXPECT_FALSE(mMol->GetRigidGroupClock() > same);
   // An unknown name is reported on the stream but does not cancel the edit: the group becomes C1
   // alone.
   EXPECT_TRUE(SetRigidGroupFromText(*mMol, g, "C1,X9", out));
   EXPECT_EQ(out.str(), "X9 : NOT FOUND\n");
   EXPECT_EQ(g.GetName(), "C1");
   EXPECT_TRUE(SetRigidGroupFromText(*mMol, g, "", out));
   EXPECT_TRUE(g.empty());
   // The lower-case name matches no atom, so the new set is empty. The group was already empty,
   // hence no change and false.
   EXPECT_FALSE(SetRigidGroupFromText(*mMol, g, "c1", out)); // case-sensitive
}

TEST_F(MoleculeEditingTest, RestraintAtomReplacementRefusesAndTicksTheBondListClock)
{
   Chain();
   MolBond& bond = *mMol->GetBondList()[0]; // C1-C2
   RefinableObjClock clock = mMol->GetBondListClock();
   // Atom positions are passed counting from 0, while the getters count from 1: position 0 is
   // GetAtom1. A bond may not join an atom to itself, so the name at its other end is refused.
   EXPECT_FALSE(ReplaceBondAtom(*mMol, bond, 0, "C2")); // atom 2's name
   EXPECT_FALSE(ReplaceBondAtom(*mMol, bond, 0, "X9")); // no such atom
   EXPECT_FALSE(mMol->GetBondListClock() > clock);
   EXPECT_EQ(bond.GetAtom1().GetName(), "C1");
   // The bond becomes C3-C2, alongside the chain's own C2-C3 bond. A duplicate of an existing bond
   // is therefore accepted.
   EXPECT_TRUE(ReplaceBondAtom(*mMol, bond, 0, "C3"));
   EXPECT_EQ(bond.GetAtom1().GetName(), "C3");
   EXPECT_GT(mMol->GetBondListClock(), clock);
   // The connectivity follows: C3 is now bonded to C2 twice, C1 to nothing.
   const MolConnectivityTable& table = mMol->GetConnectivityTable();
   // An atom without bonds may be absent from the table or present with no neighbours; both count
   // as 0 here.
   EXPECT_EQ(table.count(&mMol->GetAtom(0)) ? table.at(&mMol->GetAtom(0)).size() : 0u, 0u);

   MolDihedralAngle& d = *mMol->GetDihedralAngleList()[0]; // C1-C2-C3-C4
   // C3 is already the third atom of this dihedral, and no atom may appear twice in one restraint.
   EXPECT_FALSE(ReplaceDihedralAngleAtom(*mMol, d, 3, "C3"));
   EXPECT_EQ(d.GetAtom4().GetName(), "C4");
   EXPECT_TRUE(ReplaceDihedralAngleAtom(*mMol, d, 3, "C5"));
   EXPECT_EQ(d.GetAtom4().GetName(), "C5");
   MolBondAngle& a = *mMol->GetBondAngleList()[0];
   EXPECT_FALSE(ReplaceBondAngleAtom(*mMol, a, 1, "C1"));
   clock = mMol->GetBondListClock();
   // True means the name was accepted, not that something changed. This differs from
   // SetRigidGroupFromText, which returns false when the result is the same; callers that need to
   // know about a change must look at the clock.
   EXPECT_TRUE(ReplaceBondAngleAtom(*mMol, a, 1, "C2")); // same atom: accepted, no change
   EXPECT_FALSE(mMol->GetBondListClock() > clock);
}

TEST_F(MoleculeEditingTest, RemovingABondTakesExactlyTheRestraintsAroundIt)
{
   Chain();
   // One more angle and dihedral that only touch C2-C3 at their ends: they stay.
   auto& at = mMol->GetAtomList();
   {
      QuietOutput quiet;
      mMol->AddBondAngle(*at[1], *at[0], *at[2], 1.0f, 0.02f);             // C2-C1-C3
      mMol->AddDihedralAngle(*at[1], *at[0], *at[4], *at[2], 1.0f, 0.02f); // C2-C1-C5-C3
   }
   MolBond* c2c3 = mMol->GetBondList()[1];
   // A restraint depends on the bond when the bond's two atoms stand next to each other in its
   // atom sequence. Containing both atoms is not enough: C2-C1-C3 has C1 between them. The 4
   // angles thus drop to 2 and the 3 dihedrals to 1.
   RemoveBondsAndDependents(*mMol, {c2c3}, true);
   EXPECT_EQ(mMol->GetBondList().size(), 3u);
   // C1-C2-C3 and C2-C3-C4 go; C3-C4-C5 and C2-C1-C3 stay.
   ASSERT_EQ(mMol->GetBondAngleList().size(), 2u);
   // The survivors keep their order, so C3-C4-C5 now comes first and starts with C3.
   EXPECT_EQ(&mMol->GetBondAngleList()[0]->GetAtom1(), at[2]);
   // Both chain dihedrals have C2-C3 as neighbours; C2-C1-C5-C3 stays.
   ASSERT_EQ(mMol->GetDihedralAngleList().size(), 1u);
   EXPECT_EQ(&mMol->GetDihedralAngleList()[0]->GetAtom3(), at[4]);
   // Without dependents only the bond goes.
   RemoveBondsAndDependents(*mMol, {mMol->GetBondList()[0]}, false);
   EXPECT_EQ(mMol->GetBondList().size(), 2u);
   EXPECT_EQ(mMol->GetBondAngleList().size(), 2u);
}

TEST_F(MoleculeEditingTest, DeltaSigmaForAllRestraints)
{
   Chain();
   const RefinableObjClock clock = mMol->GetBondListClock();
   // The chain was built with sigma 0.02 throughout, so the new delta 0.05 and sigma 0.03 can be
   // told from the old values. The clock must tick, since restraints were changed.
   SetAllRestraintsDeltaSigma(*mMol, 0.05f, 0.03f);
   EXPECT_GT(mMol->GetBondListClock(), clock);
   for (MolBond* b : mMol->GetBondList()) EXPECT_FLOAT_EQ(b->GetLengthDelta(), 0.05f);
   for (MolBondAngle* a : mMol->GetBondAngleList()) EXPECT_FLOAT_EQ(a->GetAngleSigma(), 0.03f);
   for (MolDihedralAngle* d : mMol->GetDihedralAngleList())
      EXPECT_FLOAT_EQ(d->GetAngleDelta(), 0.05f);
}

TEST_F(MoleculeEditingTest, ZMatrixExportLinesOfThreeAtoms)
{
   Add("C1", 0, 0, 0);
   Add("C2", 1.5f, 0, 0);
   Add("C3", 1.5f, 1.5f, 0);
   {
      QuietOutput quiet;
      mMol->AddBond(mMol->GetAtom(0), mMol->GetAtom(1), 1.5f, 0.02f, 1);
      mMol->AddBond(mMol->GetAtom(1), mMol->GetAtom(2), 1.5f, 0.02f, 1);
   }
   std::ostringstream fhz, zmat;
   WriteZMatrixExport(*mMol, fhz, false);
   WriteZMatrixExport(*mMol, zmat, true);
   // The export has a title line, the atom count and then one line per atom, so three atoms give
   // five lines.
   const std::vector<std::string> n = Lines(fhz.str());
   ASSERT_EQ(n.size(), 5u);
   EXPECT_EQ(n[0], "mol");
   EXPECT_EQ(n[1], "3");
   EXPECT_EQ(n[2], "C   1");
   EXPECT_TRUE(std::regex_match(n[3], std::regex("C   1 1\\.500"))) << n[3];
   // C3 lies 1.5 from C2 and the angle C3-C2-C1 is 90 degrees. The atom references are numbered
   // from 1, and the pattern leaves open which of the two earlier atoms fills each place.
   EXPECT_TRUE(std::regex_match(n[4], std::regex("C   [12] 1\\.500  [12]  90\\.000"))) << n[4];
   const std::vector<std::string> z = Lines(zmat.str());
   ASSERT_EQ(z.size(), 5u);
   EXPECT_EQ(z[2], "C1  C C1");
   // In the named form each line starts with the atom's own name and symbol, and refers to earlier
   // atoms by name instead of number.
   EXPECT_TRUE(std::regex_match(z[3], std::regex("C2  C C1 1\\.500 "))) << z[3];
}

TEST_F(MoleculeEditingTest, ZMatrixExportEdgeCases)
{
   {
      std::ostringstream os;
      // An empty molecule still gets its title and a count of 0, with no atom lines.
      WriteZMatrixExport(*mMol, os, false);
      EXPECT_EQ(os.str(), "mol\n0\n");
   }
   // A long bond and a negative dihedral stay apart from their neighbours; names line up.
   Add("C1", 0, 0, 0);
   // A distance of 12.000 has one character more than 1.500, which tests that the columns do not
   // run together. The names have two to four characters, so shorter ones need padding: C1 is
   // written with two blanks before it.
   Add("C22", 12.0f, 0, 0);
   Add("O333", 12.0f, 1.4f, 0, mO);
   Add("C4", 13.0f, 1.4f, -1.0f);
   {
      QuietOutput quiet;
      auto& a = mMol->GetAtomList();
      mMol->AddBond(*a[0], *a[1], 12.0f, 0.02f, 1);
      mMol->AddBond(*a[1], *a[2], 1.4f, 0.02f, 1);
      mMol->AddBond(*a[2], *a[3], 1.4f, 0.02f, 1);
   }
   mMol->SetName("7-ring");
   std::ostringstream os, named;
   WriteZMatrixExport(*mMol, os, false);
   WriteZMatrixExport(*mMol, named, true);
   const std::vector<std::string> n = Lines(os.str());
   EXPECT_EQ(n[0], "Molecule 7-ring"); // a leading digit would be read as the count
   EXPECT_EQ(n[3], "C   1 12.000");
   const std::vector<std::string> z = Lines(named.str());
   EXPECT_EQ(z[2], "  C1  C   C1");
   EXPECT_EQ(z[4].substr(0, 9), "O333  O  ");
   // Every line reads back: the numbered form through the crystal's Z-matrix import.
   QuietOutput quiet;
   for (const bool isNamed : {false, true})
   {
      std::istringstream is(isNamed ? named.str() : os.str());
      // The same reader takes both forms, and the flag must match the way the text was written.
      std::unique_ptr<Molecule> back = ReadZMatrixMolecule(*mCrystal, is, isNamed, "back.fhz");
      ASSERT_EQ(back->GetAtomCount(), 4);
      for (int i = 0; i < 4; ++i)
         for (int j = 0; j < i; ++j)
         {
            auto d = [](const MolAtom& p, const MolAtom& q) {
               return std::hypot(std::hypot(p.GetX() - q.GetX(), p.GetY() - q.GetY()),
                                 p.GetZ() - q.GetZ());
            };
            // A Z-matrix stores only distances and angles, so the molecule comes back at another
            // position and orientation. Distances between atoms do not depend on either, while
            // coordinates could not be compared directly.
            EXPECT_NEAR(d(back->GetAtom(i), back->GetAtom(j)),
                        d(mMol->GetAtom(i), mMol->GetAtom(j)), 0.01)
               << isNamed << " " << i << "-" << j;
         }
      if (isNamed)
      {
         // Only the named form carries atom names. O333 was the third atom added, so finding it at
         // index 2 also shows that the order is kept.
         EXPECT_EQ(back->GetAtom(2).GetName(), "O333");
      }
   }
}

// A real molecule read from its Fenske-Hall file, exported in both forms and read back: the
// interatomic distances survive to the precision of the file (3 decimals).
TEST_F(MoleculeEditingTest, RealMoleculeRoundTrip)
{
   QuietOutput quiet;
   const std::string path = std::string(TARSEL_SHARED_DATA) + "/zmatrix/cimetidine-cis.fhz";
   std::ifstream in(path.c_str());
   // A missing data file stops the test here with its path, before the reader is given a bad
   // stream.
   ASSERT_TRUE(in.good()) << path;
   std::unique_ptr<Molecule> mol = ReadZMatrixMolecule(*mCrystal, in, false, path);
   ASSERT_EQ(mol->GetAtomCount(), 33);
   for (const bool named : {false, true})
   {
      std::ostringstream os;
      WriteZMatrixExport(*mol, os, named);
      std::istringstream is(os.str());
      std::unique_ptr<Molecule> back = ReadZMatrixMolecule(*mCrystal, is, named, "x.fhz");
      ASSERT_EQ(back->GetAtomCount(), 33);
      double worst = 0;
      for (int i = 0; i < 33; ++i)
         for (int j = 0; j < i; ++j)
         {
            // Atoms are matched by index in both molecules, which relies on export and import
            // keeping the atom order.
            auto d = [](const Molecule& m, int p, int q)
            {
               const MolAtom &a = m.GetAtom(p), &b = m.GetAtom(q);
               return std::sqrt(std::pow(a.GetX() - b.GetX(), 2) +
                                std::pow(a.GetY() - b.GetY(), 2) +
                                std::pow(a.GetZ() - b.GetZ(), 2));
            };
            // The largest error over all 528 pairs is kept, so one misplaced atom cannot hide in
            // an average.
            worst = std::max(worst, std::fabs(d(*back, i, j) - d(*mol, i, j)));
         }
      // Rounding to 3 decimals shifts a single distance by at most 0.0005, but each atom is placed
      // from earlier ones, so errors add up along the molecule. The limit of 0.02 leaves room for
      // that.
      EXPECT_LT(worst, 0.02) << (named ? "named" : "numbered");
      if (named)
      {
         EXPECT_EQ(back->GetAtom(32).GetName(), mol->GetAtom(32).GetName());
      }
   }
}
