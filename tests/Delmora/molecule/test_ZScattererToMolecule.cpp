// Z-matrix scatterers turned into molecules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/MoleculeRestraints.h"
#include "Delmora/molecule/ZScatterer.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "support/TestSupport.h"
#include "support/ZMatrixTestSupport.h"

using namespace Delmora;

namespace
{
// A title line, the atom count, then one atom per line with one-based references, lengths in A and
// angles in degrees. The only torsion is the 60 degrees of the last atom.
const std::string kButane = "butane\n4\nC 1\nC 1 1.54\nC 2 1.54 1 109.5\nC 3 1.54 2 109.5 1 60\n";

// Captures the console output for the length of the conversion only. The caller owns the molecule,
// and the Z-matrix scatterer is left as it was.
std::unique_ptr<Molecule> Convert(const ZScatterer& s)
{
   tarsel_test::CoutCapture quiet;
   return ConvertZScattererToMolecule(s);
}
} // namespace

TEST(ZScattererToMolecule, ButaneGivesThreeBondsTwoAnglesAndTheSamePlaces)
{
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.Import(kButane);
   // An off-origin position and a turned Phi make the comparison of places below cover both the
   // translation and the orientation, not just the internal geometry.
   s.SetX(0.21f);
   s.SetY(0.33f);
   s.SetZ(0.47f);
   s.GetPar("Phi")->SetValue(0.4f);
   std::unique_ptr<Molecule> mol = Convert(s);
   ASSERT_EQ(mol->GetAtomCount(), 4);
   EXPECT_EQ(mol->GetName(), "zs");
   ASSERT_EQ(mol->GetBondList().size(), 3u);
   for (const MolBond* b : mol->GetBondList())
   {
      // The target length is the distance found in the Z-matrix, not a tabulated value; the delta
      // and sigma are the same for each bond.
      EXPECT_NEAR(b->GetLength0(), 1.54, 1e-4);
      EXPECT_FLOAT_EQ(b->GetLengthDelta(), 0.02f);
      EXPECT_FLOAT_EQ(b->GetLengthSigma(), 0.01f);
      // No C1-C3 bond: 2.5153 A is more than 1.1 x 2 x 0.76.
      const std::string pair = b->GetAtom1().GetName() + b->GetAtom2().GetName();
      // The names are joined in the bond's own atom order, so a bond stored as C2C1 would fail
      // too.
      EXPECT_TRUE(pair == "C1C2" || pair == "C2C3" || pair == "C3C4") << pair;
   }
   // One angle for each two bonds that share an atom: C1-C2-C3 and C2-C3-C4.
   ASSERT_EQ(mol->GetBondAngleList().size(), 2u);
   for (const MolBondAngle* a : mol->GetBondAngleList())
   {
      EXPECT_NEAR(a->GetAngle0() * 180 / M_PI, 109.5, 1e-3);
      EXPECT_FLOAT_EQ(a->GetAngleDelta(), 0.02f);
   }
   // The 60 degree torsion of the Z-matrix sets the places of the atoms but does not become a
   // restraint.
   EXPECT_TRUE(mol->GetDihedralAngleList().empty());
   const ScatteringComponentList& zc = s.GetComponentList();
   const ScatteringComponentList& mc = mol->GetComponentList();
   ASSERT_EQ(mc.GetComponentCount(), 4);
   // Comparing by index also checks that the molecule keeps the atom order of the Z-matrix.
   for (int i = 0; i < 4; ++i)
   {
      EXPECT_NEAR(mc(i).x, zc(i).x, 1e-5);
      EXPECT_NEAR(mc(i).y, zc(i).y, 1e-5);
      EXPECT_NEAR(mc(i).z, zc(i).z, 1e-5);
   }
}

TEST(ZScattererToMolecule, TheMoleculeScattersAsTheZMatrix)
{
   // Structure factors are computed with the Z-matrix in the crystal, then again with the molecule
   // in its place, using the same reflections and the same data object.
   tarsel_test::ZMatrixCrystal c;
   ZScatterer& s = c.Import(
      tarsel_test::ReadFile(std::string(TARSEL_SHARED_DATA) + "/zmatrix/hydrochlorothiazide.fhz"));
   s.SetX(0.3f);
   s.SetY(0.1f);
   s.SetZ(0.6f);
   DiffractionDataSingleCrystal data(*c.crystal);
   RealVector h(5), k(5), l(5), iobs(5), sigma(5);
   const int hkl[5][3] = {{1, 0, 0}, {0, 1, 2}, {2, 1, 1}, {1, 3, 2}, {3, 2, 4}};
   for (int i = 0; i < 5; ++i)
   {
      h(i) = hkl[i][0];
      k(i) = hkl[i][1];
      l(i) = hkl[i][2];
      iobs(i) = sigma(i) = 1;
   }
   tarsel_test::CoutCapture quiet;
   data.SetReflections(h, k, l, iobs, sigma);
   data.ComputeStructureFactors();
   // Held in separate vectors because the second computation replaces the values inside data.
   const RealVector re = data.GetFhklCalcReal(), im = data.GetFhklCalcImag();

   std::unique_ptr<Molecule> mol = ConvertZScattererToMolecule(s);
   EXPECT_EQ(mol->GetAtomCount(), 25);
   // The conversion has to come before this, since it reads s; s is not used again afterwards. The
   // Z-matrix must leave the crystal, or both scatterers would contribute to the second
   // computation.
   c.crystal->DeleteScatterer(&s);
   // release() stops the unique_ptr from deleting a molecule that the crystal goes on using.
   Molecule* m = mol.release();
   c.crystal->InsertScatterer(m);
   data.ComputeStructureFactors();
   for (int i = 0; i < 5; ++i)
   {
      // The tolerance is relative for strong reflections and absolute near zero: 0.101 for a part
      // of 100, 0.001 for a part of 0.
      EXPECT_NEAR(data.GetFhklCalcReal()(i), re(i), 1e-3 * (1 + std::fabs(re(i))));
      EXPECT_NEAR(data.GetFhklCalcImag()(i), im(i), 1e-3 * (1 + std::fabs(im(i))));
   }
}

// Covalent radii (A) of cctbx's table, from
//   /usr/bin/python3 -c "from cctbx.eltbx import covalent_radii as c;
//   print([c.table(s).radius() for s in ('C', 'H', 'Cl', 'I')])"
// which gives 0.76, 0.31, 1.02 and 1.39; the table stops at curium, so californium keeps its
// ICSD radius (1.42, from icsd_radii.table("Cf").radius()).
TEST(ZScattererToMolecule, BondCriterionHydrogensDummiesAndRepeatedNames)
{
   tarsel_test::ZMatrixCrystal c;
   ScatteringPowerAtom* carbon = new ScatteringPowerAtom("C", "C", 1);
   ScatteringPowerAtom* hydrogen = new ScatteringPowerAtom("H", "H", 1);
   ScatteringPowerAtom* chlorine = new ScatteringPowerAtom("Cl", "Cl", 1);
   // The symbol carries a charge, yet the cases below expect the radius of the neutral element,
   // 1.39.
   ScatteringPowerAtom* iodine = new ScatteringPowerAtom("Iodide", "I1-", 1);
   ScatteringPowerAtom* californium = new ScatteringPowerAtom("Cf", "Cf", 1);
   ScatteringPowerSphere* sphere = new ScatteringPowerSphere();
   for (ScatteringPower* p :
        std::vector<ScatteringPower*>{carbon, hydrogen, chlorine, iodine, californium})
      c.crystal->InsertScatteringPower(p);
   c.crystal->InsertScatteringPower(sphere);
   // One pair of atoms placed at factor times the sum of their radii, with the number of bonds the
   // conversion should find, 0 or 1.
   struct Case
   {
      const ScatteringPower *a, *b;
      double radii; // sum of the radii the criterion uses
      double factor;
      size_t bonds;
   };
   // A power that is not an element (the sphere) keeps its own radius.
   const double sphereRadius = sphere->GetRadius();
   // The factors 1.09 and 1.11 bracket the limit of 1.1. For two carbons the sum is 1.52, so 1.657
   // A gives a bond and 1.687 A does not. Two hydrogens get none even at 0.62 A, well inside the
   // limit, because hydrogens are not bonded to each other.
   const Case cases[] = {
      {carbon, carbon, 0.76 + 0.76, 1.09, 1},
      {carbon, carbon, 0.76 + 0.76, 1.11, 0},
      {hydrogen, hydrogen, 0.31 + 0.31, 1.0, 0},
      {hydrogen, carbon, 0.31 + 0.76, 1.09, 1},
      {hydrogen, carbon, 0.31 + 0.76, 1.11, 0},
      {chlorine, carbon, 1.02 + 0.76, 1.09, 1},
      {chlorine, carbon, 1.02 + 0.76, 1.11, 0},
      {carbon, iodine, 0.76 + 1.39, 1.09, 1},
      {carbon, iodine, 0.76 + 1.39, 1.11, 0},
      {californium, carbon, 1.42 + 0.76, 1.09, 1},
      {californium, carbon, 1.42 + 0.76, 1.11, 0},
      {sphere, carbon, sphereRadius + 0.76, 1.09, 1},
      {sphere, carbon, sphereRadius + 0.76, 1.11, 0},
   };
   for (const Case& k : cases)
   {
      // A new scatterer for each case, so that the pair under test is the only one it holds.
      ZScatterer& s = c.NewScatterer("pair");
      const double d = k.factor * k.radii;
      s.AddAtom("A", k.a, 0, 0, 0, 0, 0, 0);
      // The second atom needs only its distance to atom 0; its angle and dihedral are left at
      // zero.
      s.AddAtom("B", k.b, 0, REAL(d), 0, 0, 0, 0);
      std::unique_ptr<Molecule> mol = Convert(s);
      ASSERT_EQ(mol->GetBondList().size(), k.bonds)
         << k.a->GetName() << "-" << k.b->GetName() << " at " << k.factor;
      // Without this guard the access to the first bond would run past an empty list in the cases
      // that expect none.
      if (k.bonds == 1)
      {
         EXPECT_NEAR(mol->GetBondList()[0]->GetLength0(), d, 1e-5);
      }
   }
   // A dummy atom keeps its place and occupancy but gets no restraint; a repeated name is
   // kept under a new one.
   ZScatterer& s = c.NewScatterer("dummy");
   s.AddAtom("C1", carbon, 0, 0, 0, 0, 0, 0);
   s.AddAtom("X", nullptr, 0, 1.5, 0, 0, 0, 0, 0.5f);
   // The two carbons are 2 x 1.5 x sin(0.95) = 2.44 A apart, beyond 1.1 x 1.52 = 1.67 A. They are
   // therefore not bonded to each other, and the empty lists below show that the dummy, at 1.5 A
   // from both, is not bonded either.
   s.AddAtom("C1", carbon, 1, 1.5, 0, 1.9f, 0, 0);
   std::unique_ptr<Molecule> mol = Convert(s);
   ASSERT_EQ(mol->GetAtomCount(), 3);
   EXPECT_TRUE(mol->GetAtomList()[1]->IsDummy());
   EXPECT_FLOAT_EQ(mol->GetAtomList()[1]->GetOccupancy(), 0.5f);
   // The suffix keeps atom names distinct within the molecule; the first C1 comes first in the
   // list and the later one is renamed.
   EXPECT_EQ(mol->GetAtomList()[2]->GetName(), "C1_2");
   EXPECT_TRUE(mol->GetBondList().empty());
   EXPECT_TRUE(mol->GetBondAngleList().empty());

   // A scatterer without atoms still converts, to a molecule without atoms, rather than giving a
   // null pointer or an exception.
   std::unique_ptr<Molecule> empty = Convert(c.NewScatterer("empty"));
   EXPECT_EQ(empty->GetAtomCount(), 0);
}

// A centre with n neighbours gets n(n-1)/2 angles, so three neighbours give three, including the
// one that the Z-matrix never states.
TEST(ZScattererToMolecule, AtomWithThreeNeighboursGetsThreeAngles)
{
   tarsel_test::ZMatrixCrystal c;
   // Atoms 2, 3 and 4 all hang on atom 1. The angles 2-1-3 and 2-1-4 are given as 109.5, while
   // 3-1-4 follows from the 120 degree dihedral. The outer atoms are about 2.45 A apart, too far
   // to bond with each other.
   ZScatterer& s = c.Import("4\nC 1\nC 1 1.5\nC 1 1.5 2 109.5\nC 1 1.5 2 109.5 3 120\n");
   std::unique_ptr<Molecule> mol = Convert(s);
   EXPECT_EQ(mol->GetBondList().size(), 3u);
   ASSERT_EQ(mol->GetBondAngleList().size(), 3u);
   // The third angle by hand: cos t = cos^2(109.5) + sin^2(109.5) cos(120), t = 109.4425 deg.
   const double third = std::acos(std::pow(std::cos(109.5 * M_PI / 180), 2) +
                                  std::pow(std::sin(109.5 * M_PI / 180), 2) * -0.5) *
                        180 / M_PI;
   int at1095 = 0, atThird = 0;
   for (const MolBondAngle* a : mol->GetBondAngleList())
   {
      // The second atom of an angle restraint is its vertex, here the shared centre.
      EXPECT_EQ(a->GetAtom2().GetName(), "C1");
      EXPECT_FLOAT_EQ(a->GetAngleSigma(), 0.01f);
      const double deg = a->GetAngle0() * 180 / M_PI;
      // The two values differ by about 0.0575 degrees, far more than the tolerance, so no angle
      // can be counted in both totals.
      if (std::fabs(deg - 109.5) < 1e-3) ++at1095;
      if (std::fabs(deg - third) < 1e-3) ++atThird;
   }
   EXPECT_EQ(at1095, 2);
   EXPECT_EQ(atThird, 1);
}

namespace
{
// Bonds that Open Babel 3.1.1 perceives in the converted molecule (atom numbers in file order),
// and the sizes of the molecule's rings (every simple cycle of those bonds: a fused pair of
// six-membered rings has a ten-membered envelope). Made by writing the converted molecule's
// atoms (element, X, Y, Z) as an XYZ file, then
//   obabel -ixyz mol.xyz -osdf
// and reading the first two columns of the SDF bond block.
struct ReferenceBonds
{
   // Name of the file inside the zmatrix directory of the shared data; also used to label the
   // failures.
   const char* file;
   // Sizes separated by spaces, in ascending order, because they are compared with a sorted list.
   // An envelope needs its own entry.
   const char* rings;
   // Pairs written as a-b with one-based atom numbers, separated by spaces.
   const char* bonds;
};
// In the first entry the rings 1-2-3-4-5-6 and 2-3-10-9-8-7 share the bond 2-3, so the envelope
// has 6 + 6 - 2 = 10 atoms and the sizes are 6 6 10.
const ReferenceBonds kReferenceBonds[] = {
   {"aminoquinoline.fhz", "6 6 10",
    "1-2 1-6 1-12 2-3 2-7 3-4 3-10 4-5 4-13 5-6 5-14 6-15 7-8 7-16 8-9 8-11 9-10 9-17 11-18 "
    "11-19"},
   {"cimetidine-cis.fhz", "5",
    "1-2 1-5 1-11 2-3 3-4 5-6 5-7 7-8 7-9 7-10 11-12 11-13 13-14 13-15 13-16 16-17 16-18 "
    "16-19 19-20 20-21 20-22 20-23 23-24 23-29 24-25 24-30 25-26 25-27 27-28 27-29 30-31 "
    "30-32 30-33"},
   {"cimetidine-modelA.fhz", "5",
    "1-2 1-3 1-4 1-5 2-6 3-7 3-8 3-9 6-10 6-11 6-12 7-13 7-14 10-15 10-16 13-17 13-18 15-19 "
    "15-20 16-21 17-22 18-23 18-24 19-21 19-25 20-26 20-27 20-28 21-33 22-29 24-30 24-31 "
    "24-32"},
   {"cimetidine-modelB.fhz", "5",
    "1-2 1-3 1-4 1-5 2-6 2-7 2-8 5-9 6-10 6-11 9-12 9-13 9-14 10-15 10-16 14-17 14-18 15-19 "
    "16-20 16-21 17-22 17-23 18-24 19-25 21-26 21-27 21-28 22-24 22-29 23-30 23-31 23-32 "
    "24-33"},
   {"cimetidine-modelC.fhz", "5",
    "1-2 1-3 1-4 1-5 2-6 3-7 3-8 3-9 6-10 6-11 6-12 7-13 7-14 10-15 10-16 13-17 13-18 15-19 "
    "16-20 16-21 17-22 17-23 18-24 19-20 19-25 20-26 21-27 21-28 21-29 22-30 22-31 22-32 "
    "24-33"},
   {"cimetidine-trans.fhz", "5",
    "1-2 1-23 1-24 2-3 2-4 2-5 5-6 5-7 5-8 8-9 9-10 9-11 9-12 12-13 12-18 13-14 13-19 14-15 "
    "14-16 16-17 16-18 19-20 19-21 19-22 24-25 24-28 25-26 26-27 28-29 28-30 30-31 30-32 "
    "30-33"},
   {"decafluoroquaterphenyl-half.fhz", "6 6",
    "1-3 1-4 1-7 2-5 2-6 3-6 3-14 4-5 4-15 5-16 6-13 7-9 7-10 8-11 8-12 8-21 9-12 9-20 10-11 "
    "10-17 11-18 12-19"},
   {"decafluoroquaterphenyl.fhz", "6 6 6 6",
    "1-3 1-4 1-7 2-5 2-6 2-22 3-6 3-14 4-5 4-15 5-16 6-13 7-9 7-10 8-11 8-12 8-21 9-12 9-20 "
    "10-11 10-17 11-18 12-19 22-24 22-25 23-26 23-27 23-28 24-27 24-34 25-26 25-37 26-36 "
    "27-35 28-30 28-31 29-32 29-33 29-38 30-33 30-39 31-32 31-41 32-42 33-40"},
   {"famotidine.fhz", "5",
    "1-2 1-3 2-4 2-5 2-6 3-7 3-8 3-9 4-10 4-11 4-12 7-13 7-14 10-15 10-16 13-17 14-18 14-19 "
    "15-20 16-21 16-22 17-18 17-23 20-24 20-25 20-26 23-27 26-28 26-29 27-30 27-31 30-32 "
    "30-33 31-34 31-35"},
   {"hydrochlorothiazide-obabel.fhz", "6 6 10",
    "1-8 1-9 1-18 1-19 2-3 2-7 2-9 3-4 3-20 4-5 4-17 5-6 5-15 6-7 6-21 7-16 8-16 8-22 9-23 "
    "10-15 10-24 10-25 11-15 12-15 13-16 14-16"},
   {"hydrochlorothiazide.fhz", "6 6 10",
    "1-2 1-3 1-4 2-5 2-6 3-7 3-8 4-9 4-10 4-11 5-12 5-13 6-14 6-15 7-12 7-16 9-14 9-17 12-18 "
    "14-19 14-20 16-21 16-22 16-23 21-24 21-25"},
   {"lactose-noH.fhz", "6 6",
    "1-2 1-6 1-20 2-3 3-4 3-19 4-5 4-18 5-6 5-17 6-7 7-8 8-9 8-11 9-10 9-22 10-12 10-13 11-14 "
    "12-14 12-23 14-15 15-16 20-21"},
   {"uridine.fhz", "5 6",
    "1-2 1-4 1-5 1-11 2-3 2-6 2-9 3-7 3-13 3-19 4-8 4-13 4-14 9-10 11-12 14-15 14-16 14-17 "
    "17-18 19-20 19-28 20-21 20-22 22-23 22-24 24-25 24-26 26-27 26-28 28-29"},
   {"verapamil.fhz", "6 6",
    "1-2 1-3 1-4 1-5 2-6 2-7 2-8 3-9 3-10 3-11 6-12 6-13 6-14 9-15 9-16 9-17 12-18 12-19 "
    "12-20 13-21 13-22 13-23 15-24 15-25 16-26 16-27 16-28 17-29 18-30 18-31 18-32 24-33 "
    "24-34 25-35 25-36 26-37 26-38 26-39 27-40 27-41 27-42 30-43 30-44 33-45 33-46 35-45 "
    "35-47 43-48 43-49 44-50 44-51 45-52 47-53 48-54 48-55 50-54 50-56 52-57 53-58 53-59 "
    "53-60 54-61 56-62 57-63 57-64 57-65 61-66 62-67 62-68 62-69 66-70 66-71 66-72"},
};

// Turns a bond text into a set of pairs with the smaller number first, so 6-1 and 1-6 are the same
// bond and a repeat counts once. The dash is read as a character; otherwise it would become the
// sign of the second number. Reading ends at the first entry that does not fit the pattern.
std::set<std::pair<int, int>> ParsePairs(const std::string& text)
{
   std::set<std::pair<int, int>> pairs;
   std::istringstream is(text);
   int a = 0, b = 0;
   char dash = 0;
   while (is >> a >> dash >> b) pairs.insert({std::min(a, b), std::max(a, b)});
   return pairs;
}
} // namespace

// Every organic Z-matrix of the shared data gets exactly its chemical bonds: no chlorine bonded
// to the second neighbours of its carbon, no pair two bonds apart bonded, and only the rings
// that the molecule has.
TEST(ZScattererToMolecule, OrganicFilesGetExactlyTheirChemicalBonds)
{
   // A file that differs does not end the loop, because the checks in it are all non-fatal; the
   // trace tells which file a failure belongs to.
   for (const ReferenceBonds& ref : kReferenceBonds)
   {
      SCOPED_TRACE(ref.file);
      tarsel_test::ZMatrixCrystal c;
      ZScatterer& s =
         c.Import(tarsel_test::ReadFile(std::string(TARSEL_SHARED_DATA) + "/zmatrix/" + ref.file));
      std::unique_ptr<Molecule> mol = Convert(s);
      // Maps the address of each atom to its one-based number, since bonds refer to atoms by
      // reference while the table uses positions in the file.
      std::map<const MolAtom*, int> number;
      for (int i = 0; i < mol->GetAtomCount(); ++i) number[&mol->GetAtom(i)] = i + 1;
      std::set<std::pair<int, int>> bonds;
      for (const MolBond* b : mol->GetBondList())
      {
         const int i = number[&b->GetAtom1()], j = number[&b->GetAtom2()];
         // Ordered in the same way as in ParsePairs, so that the two sets can be compared
         // directly.
         bonds.insert({std::min(i, j), std::max(i, j)});
      }
      const std::set<std::pair<int, int>> expected = ParsePairs(ref.bonds);
      // Takes a one-based number, as stored in the pairs, hence the step down by one.
      const auto name = [&](const int i) { return mol->GetAtom(i - 1).GetName(); };
      // The sets are checked in both directions: this loop finds bonds too many and the next one
      // bonds too few, each reported by atom names.
      for (const auto& b : bonds)
         EXPECT_EQ(expected.count(b), 1u)
            << "false bond " << name(b.first) << "-" << name(b.second);
      for (const auto& b : expected)
         EXPECT_EQ(bonds.count(b), 1u) << "missing bond " << name(b.first) << "-" << name(b.second);

      // Each three-membered cycle once: through an atom numbered above both ends.
      for (const auto& ab : bonds)
         for (int k = ab.second + 1; k <= mol->GetAtomCount(); ++k)
         {
            // For the triangle 1-2-3, the bond 1-2 meets it at k = 3, whereas the bonds 1-3 and
            // 2-3 start at k = 4 and miss it.
            const std::pair<int, int> ak{std::min(ab.first, k), std::max(ab.first, k)},
               bk{std::min(ab.second, k), std::max(ab.second, k)};
            // A false bond between second neighbours closes such a triangle with the two real
            // bonds, and the message then names the atom in between.
            EXPECT_FALSE(bonds.count(ak) != 0 && bonds.count(bk) != 0)
               << name(ab.first) << " and " << name(ab.second) << " bonded through " << name(k);
         }

      {
         // The capture has its own scope so that it covers only the ring search, which has to run
         // before GetRings() is read.
         tarsel_test::CoutCapture quiet;
         mol->FindRings();
      }
      std::vector<int> sizes;
      for (const std::list<MolAtom*>& ring : mol->GetRings()) sizes.push_back(int(ring.size()));
      // Sorting removes any dependence on the order in which the rings are found.
      std::sort(sizes.begin(), sizes.end());
      std::vector<int> expectedSizes;
      std::istringstream is(ref.rings);
      for (int n = 0; is >> n;) expectedSizes.push_back(n);
      // Comparing whole vectors also checks how often a size occurs, so one ring of six does not
      // pass for 6 6.
      EXPECT_EQ(sizes, expectedSizes);
   }
}
