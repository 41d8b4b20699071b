// Molecule drawing (POV-Ray text), Z-matrix rows and the regular polyhedra.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "support/MoleculeTestSupport.h"
#include "support/TestSupport.h"

#include "Delmora/crystal/Crystal.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/Polyhedra.h"
#include "Delmora/molecule/ZScatterer.h"

using namespace Delmora;
using tarsel_test::MoleculeInCrystal;
using tarsel_test::Rad;

namespace
{

TEST(MoleculePovRay, TwoAtomMoleculeWrittenExactly)
{
   MoleculeInCrystal m;
   // Carbon's radius is 0.86 (the ICSD table in cctbx).
   m.Add("C1", -0.7, 0, 0);
   m.Add("C2", 0.7, 0, 0);
   m.mol->AddBond(m.Atom("C1"), m.Atom("C2"), 1.4f, 0.02f, 1, false);
   // The limits are fractions of the cell. The atoms lie at 0.43 and 0.57, and their neighbours
   // one cell further along x, such as 0.43 + 1 = 1.43 and 0.57 - 1 = -0.43, fall outside, so a
   // single copy is expected.
   PovSceneOptions box;
   box.xMin = box.yMin = box.zMin = -0.1f;
   box.xMax = box.yMax = box.zMax = 1.1f;
   std::ostringstream os;
   m.mol->WritePovScene(os, box);
   // The whole text is compared, so spacing, order and the spelling "Symetric" have to match the
   // writer. Coordinates are in A: the centre is at 0.5 x 10 = 5, which puts the atoms at 5 - 0.7
   // = 4.3 and 5 + 0.7 = 5.7.
   EXPECT_EQ(os.str(), "// Description of Molecule :Mol\n"
                       "  //Symetric#1\n"
                       "    DelmoraAtom(4.3,5,5,0.86,colour_C)\n"
                       "    DelmoraAtom(5.7,5,5,0.86,colour_C)\n"
                       "    DelmoraBond(4.3,5,5,5.7,5,5,0.1,colour_nonfreebond)\n");
}

// POV-Ray stops at a cylinder of zero length ("Degenerate cylinder"): a bond between atoms on
// the same place, or closer than 1e-4 A, is written without its cylinder.
TEST(MoleculePovRay, NoCylinderForABondOfZeroLength)
{
   struct Case
   {
      double dx;
      bool written;
   };
   // The middle two distances lie on either side of the 1e-4 A limit. The 1.4 A given to AddBond
   // below is the restraint's target and has no part in the decision, which depends on where the
   // atoms are.
   const Case cases[] = {{0, false}, {5e-5, false}, {2e-4, true}, {1.4, true}};
   for (const Case& c : cases)
   {
      MoleculeInCrystal m;
      m.Add("C1", 0, 0, 0);
      m.Add("C2", c.dx, 0, 0);
      m.mol->AddBond(m.Atom("C1"), m.Atom("C2"), 1.4f, 0.02f, 1, false);
      std::ostringstream os;
      m.mol->WritePovScene(os, PovSceneOptions());
      const std::string text = os.str();
      EXPECT_EQ(text.find("DelmoraBond(") != std::string::npos, c.written) << c.dx << "\n" << text;
      // The inner search finds the first atom and the outer one starts a character later, so this
      // asks for a second atom. With no atom at all, npos + 1 wraps to 0 and the search from the
      // start fails as it should.
      EXPECT_NE(text.find("DelmoraAtom(", text.find("DelmoraAtom(") + 1), std::string::npos)
         << text;
   }
}

TEST(MoleculePovRay, MonoclinicCopiesAndDummyAtom)
{
   MoleculeInCrystal m(10, 10, 10, 90, 90, 90, "P 1 21/c 1");
   m.Add("C1", -0.7, 0, 0);
   m.Add("C2", 0.7, 0, 0);
   m.mol->AddAtom(0, 1, 0, nullptr, "X1", false);
   m.mol->AddBond(m.Atom("C1"), m.Atom("C2"), 1.4f, 0.02f, 1, false);
   // The molecule leaves (0.5, 0.5, 0.5), which is an inversion centre of this space group, for a
   // general position. There the four symmetry operations give four distinct copies.
   m.mol->SetX(0.3f);
   m.mol->SetY(0.2f);
   m.mol->SetZ(0.1f);
   std::ostringstream os;
   m.mol->WritePovScene(os, PovSceneOptions());
   const std::string text = os.str();
   EXPECT_NE(text.find("  //Symetric#4\n"), std::string::npos) << text;
   EXPECT_EQ(text.find("  //Symetric#5\n"), std::string::npos) << text;
   EXPECT_EQ(text.find("X1"), std::string::npos);
   // Two atoms and one bond per copy.
   size_t atoms = 0;
   for (size_t p = text.find("DelmoraAtom"); p != std::string::npos;
        p = text.find("DelmoraAtom", p + 1))
      ++atoms;
   // Four copies of two atoms make 8; a drawn dummy atom would make it 12.
   EXPECT_EQ(atoms, 8u);
}

TEST(MoleculeZMatrix, RowsReferencesAndDihedrals)
{
   MoleculeInCrystal m;
   EXPECT_TRUE(m.mol->BuildZMatrix().empty());
   // Chain 0-1-2-3 with a -60 degree dihedral.
   m.Add("C0", 0, 0, 0);
   m.Add("C1", 1.5, 0, 0);
   const double t = Rad(109.5);
   m.Add("C2", 1.5 - 1.5 * std::cos(t), 1.5 * std::sin(t), 0);
   m.mol->AddBond(m.mol->GetAtom(0), m.mol->GetAtom(1), 1.5f, 0.02f, 1, false);
   m.mol->AddBond(m.mol->GetAtom(1), m.mol->GetAtom(2), 1.5f, 0.02f, 1, false);
   // Place C3 from the Z-matrix itself: bond 1.5 to C2, angle 109.5 at C2, dihedral -60.
   {
      std::unique_ptr<ZScatterer> z(new ZScatterer("z", *m.crystal));
      // The text counts atoms from 1 and the rows from 0. The last line "C 3 1.5 2 109.5 1 -60"
      // therefore comes back as bond atom 2, angle atom 1 and dihedral atom 0.
      std::istringstream in("4\nC 1\nC 1 1.5\nC 2 1.5 1 109.5\nC 3 1.5 2 109.5 1 -60\n");
      z->ImportFenskeHallZMatrix(in);
      std::unique_ptr<Molecule> mol(ConvertZScattererToMolecule(*z));
      const std::vector<MolZMatrixRow>& rows = mol->BuildZMatrix();
      ASSERT_EQ(rows.size(), 4u);
      EXPECT_EQ(rows[1].mBondAtom, 0);
      EXPECT_NEAR(rows[1].mBondLength, 1.5, 1e-4);
      EXPECT_EQ(rows[3].mBondAtom, 2);
      EXPECT_EQ(rows[3].mAngleAtom, 1);
      EXPECT_EQ(rows[3].mDihedralAtom, 0);
      EXPECT_NEAR(rows[3].mAngle, Rad(109.5), 1e-4);
      // The dihedral comes back in the range from 0 to 2 pi: -60 degrees is 300 degrees, or
      // 5.235988 rad.
      EXPECT_NEAR(rows[3].mDihedral, 5.235988, 1e-4);
      // The numbered export re-imports to the same coordinates (and a leading digit in the
      // name does not become the count).
      mol->SetName("2-chain");
      // The same flag goes to the writer and to the reader, since the two layouts differ and the
      // reader has to be told which one it gets.
      for (const bool named : {false, true})
      {
         std::ostringstream out;
         WriteMoleculeZMatrix(*mol, out, named);
         std::unique_ptr<ZScatterer> back(new ZScatterer("back", *m.crystal));
         std::istringstream again(out.str());
         tarsel_test::QuietOutput quiet;
         back->ImportFenskeHallZMatrix(again, named);
         std::unique_ptr<Molecule> mol2(ConvertZScattererToMolecule(*back));
         ASSERT_EQ(mol2->GetAtomCount(), 4);
         // The last atom is placed from the three before it, so comparing it alone also brings in
         // the rows above it.
         const MolAtom &a = mol->GetAtom(3), &b = mol2->GetAtom(3);
         // Both conversions place atoms the same way from the same rows.
         EXPECT_NEAR(a.GetX(), b.GetX(), 1e-3) << out.str();
         EXPECT_NEAR(a.GetY(), b.GetY(), 1e-3);
         EXPECT_NEAR(a.GetZ(), b.GetZ(), 1e-3);
      }
   }
   // Branch 0-1, 1-2, 1-3: atom 3 gets (1, 0, 2).
   MoleculeInCrystal b;
   b.Add("A", 0, 0, 0);
   b.Add("B", 1.5, 0, 0);
   b.Add("C", 2, 1.4, 0);
   b.Add("D", 2, -0.7, 1.2);
   b.mol->AddBond(b.Atom("A"), b.Atom("B"), 1.5f, 0.02f, 1, false);
   b.mol->AddBond(b.Atom("B"), b.Atom("C"), 1.5f, 0.02f, 1, false);
   b.mol->AddBond(b.Atom("B"), b.Atom("D"), 1.5f, 0.02f, 1, false);
   const std::vector<MolZMatrixRow>& rows = b.mol->BuildZMatrix();
   // D hangs on B, and B was itself placed from A, which gives the first two references. A is the
   // first atom and has none of its own, so the third reference falls to C, the other neighbour of
   // B.
   EXPECT_EQ(rows[3].mBondAtom, 1);
   EXPECT_EQ(rows[3].mAngleAtom, 0);
   EXPECT_EQ(rows[3].mDihedralAtom, 2);
}

struct PolyCase
{
   const char* shape;
   Molecule* (*make)(const ScatteringPower&, const ScatteringPower&, Crystal&, const std::string&,
                     const REAL);
   // Atoms include the centre. Shapes without angles are held by ligand-ligand bonds on top of the
   // centre bonds: the cube has 8 + 12 edges = 20, the antiprism 8 + 16 = 24, the prism 6 + 9 = 15
   // and the icosahedron 12 + 30 = 42.
   int atoms, bonds, angles;
};

class Polyhedra : public ::testing::TestWithParam<PolyCase>
{
};

TEST_P(Polyhedra, CountsAndCost)
{
   const PolyCase c = GetParam();
   MoleculeInCrystal m;
   std::unique_ptr<Molecule> mol(c.make(*m.carbon, *m.hydrogen, *m.crystal, c.shape, 2.0f));
   EXPECT_EQ(mol->GetAtomCount(), c.atoms);
   EXPECT_EQ(int(mol->GetBondList().size()), c.bonds);
   EXPECT_EQ(int(mol->GetBondAngleList().size()), c.angles);
   EXPECT_TRUE(mol->GetDihedralAngleList().empty());
   EXPECT_EQ(mol->GetAtom(0).GetName(), "C");
   EXPECT_EQ(mol->GetAtom(1).GetName(), "H1");
   EXPECT_EQ(mol->GetAtom(c.atoms - 1).GetName(), "H" + std::to_string(c.atoms - 1));
   // The builders place the ligands where the restraints want them, so the cost is zero. The
   // antiprism is slightly off, but at 2 A by only 0.02196 x 2 = 0.044 A, which is within the 0.05
   // A its restraints leave free.
   EXPECT_NEAR(mol->GetLogLikelihood(), 0, 1e-3) << c.shape;
}

INSTANTIATE_TEST_SUITE_P(Shapes, Polyhedra,
                         ::testing::Values(PolyCase{"tetrahedron", &MakeTetrahedron, 5, 4, 6},
                                           PolyCase{"octahedron", &MakeOctahedron, 7, 6, 12},
                                           PolyCase{"squareplane", &MakeSquarePlane, 5, 4, 4},
                                           PolyCase{"triangle", &MakeTriangle, 4, 3, 3},
                                           PolyCase{"cube", &MakeCube, 9, 20, 0},
                                           PolyCase{"antiprism", &MakeSquareAntiprism, 9, 24, 0},
                                           PolyCase{"prism", &MakeTrigonalPrism, 7, 15, 0},
                                           PolyCase{"icosahedron", &MakeIcosahedron, 13, 42, 0}));

TEST(PolyhedraShapes, CubeCornersAntiprismCostAndLigandNames)
{
   MoleculeInCrystal m;
   std::unique_ptr<Molecule> cube(
      MakeCube(*m.carbon, *m.hydrogen, *m.crystal, "cube", REAL(std::sqrt(3.0))));
   // A corner at (1, 1, 1) is sqrt(3) from the centre, so this distance puts every coordinate at
   // plus or minus 1 and makes the edges 2 long.
   for (int i = 1; i <= 8; ++i)
   {
      EXPECT_NEAR(std::fabs(cube->GetAtom(i).GetX()), 1, 1e-6);
      EXPECT_NEAR(std::fabs(cube->GetAtom(i).GetY()), 1, 1e-6);
      EXPECT_NEAR(std::fabs(cube->GetAtom(i).GetZ()), 1, 1e-6);
   }
   // The first 8 bonds join the centre to the ligands; the edges between ligands follow them. The
   // prism below has 6 centre bonds, so its loop starts at 6. Both loops depend on this order.
   for (size_t k = 8; k < cube->GetBondList().size(); ++k)
      EXPECT_NEAR(cube->GetBondList()[k]->GetLength(), 2, 1e-5);
   // Lateral edges restrained to sqrt(5) a although placed at sqrt(8 - 2 sqrt 2) a:
   // 8 x ((0.02196 d - 0.05) / 0.01)^2 at d = 2.5.
   std::unique_ptr<Molecule> anti(
      MakeSquareAntiprism(*m.carbon, *m.hydrogen, *m.crystal, "a", 2.5f));
   EXPECT_NEAR(anti->GetLogLikelihood(), 1.93, 0.01);
   // Prism edges equal the distances of the ligands they join.
   std::unique_ptr<Molecule> prism(
      MakeTrigonalPrism(*m.carbon, *m.hydrogen, *m.crystal, "p", 2.0f));
   for (size_t k = 6; k < prism->GetBondList().size(); ++k)
      EXPECT_NEAR(prism->GetBondList()[k]->GetLength(), prism->GetBondList()[k]->GetLength0(),
                  1e-5);
   ScatteringPowerAtom* cl = new ScatteringPowerAtom("Cl", "Cl", 1.0);
   m.crystal->InsertScatteringPower(cl);
   std::unique_ptr<Molecule> oct(MakeOctahedron(*m.carbon, *cl, *m.crystal, "o", 2.0f));
   for (int i = 1; i <= 6; ++i) EXPECT_EQ(oct->GetAtom(i).GetName(), "Cl" + std::to_string(i));
}

// A ligand named like the central atom is refused by Molecule::AddAtom: every shape stops
// with the library's error, names the atom, and leaves the crystal as it was.
TEST_P(Polyhedra, RefusedLigandStopsTheBuilderCleanly)
{
   const PolyCase c = GetParam();
   MoleculeInCrystal m;
   ScatteringPowerAtom* cl = new ScatteringPowerAtom("Cl", "Cl", 1.0);
   m.crystal->InsertScatteringPower(cl);
   // First ligand and last ligand: the angle restraints of the first, the centre bonds of
   // the last used atoms past the end of the list.
   for (const int k : {1, c.atoms - 1})
   {
      // Ligands are named after their power plus a number, so a centre called "Cl1" clashes with
      // the first ligand and, for the tetrahedron, "Cl4" with the last.
      ScatteringPowerAtom* centre = new ScatteringPowerAtom("Cl" + std::to_string(k), "Cl", 1.0);
      m.crystal->InsertScatteringPower(centre);
      // The snapshot is taken after the centre's power has gone into the crystal. Taken earlier,
      // it would differ from the later one even when the builder leaves nothing behind.
      std::ostringstream before;
      m.crystal->XMLOutput(before, 0);
      const int scatterers = m.crystal->GetNbScatterer();
      // The global registry is counted as well as the crystal, because a half-built molecule could
      // be gone from one and still be listed in the other.
      const int registered = gScattererRegistry.GetCount();
      std::string message;
      {
         tarsel_test::QuietOutput quiet;
         tarsel_test::NoSave noSave;
         try
         {
            // If the builder does not throw, the molecule is destroyed here and the message stays
            // empty, so the searches for the atom and the shape below fail.
            std::unique_ptr<Molecule> mol(c.make(*centre, *cl, *m.crystal, c.shape, 2.0f));
         }
         catch (const DelmoraException& e)
         {
            message = e.GetMessage();
         }
      }
      EXPECT_NE(message.find("\"Cl" + std::to_string(k) + "\""), std::string::npos)
         << c.shape << ": " << message;
      EXPECT_NE(message.find(c.shape), std::string::npos) << message;
      EXPECT_EQ(m.crystal->GetNbScatterer(), scatterers);
      EXPECT_EQ(gScattererRegistry.GetCount(), registered) << c.shape;
      std::ostringstream after;
      m.crystal->XMLOutput(after, 0);
      EXPECT_EQ(after.str(), before.str()) << c.shape;
   }
}

} // namespace
