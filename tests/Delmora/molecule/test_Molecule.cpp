/*
 * Checks a molecule from construction through editing to the fractional positions it hands to the
 * crystal. The tests build small molecules through the MoleculeInCrystal helper, change
 * orientation, centre, occupancy or cell, and then ask for the component list again, because the
 * new positions come from that call. The editing tests follow how atoms, restraints, rigid groups
 * and refinable parameters stay in step when one of them is removed. Expected positions are worked
 * out by hand or taken from cctbx.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/MoleculeTestSupport.h"
#include "support/TestSupport.h"

#include "Delmora/core/XMLTag.h"
#include "Delmora/molecule/Molecule.h"

using namespace Delmora;
using tarsel_test::MoleculeInCrystal;
using tarsel_test::Rad;

namespace
{

// Positions are fractions of the cell edges, so the default tolerance of 1e-5 means 1e-4 A in the
// 10 A cube.
void ExpectComponent(const ScatteringComponent& c, const double x, const double y, const double z,
                     const double tol = 1e-5)
{
   EXPECT_NEAR(c.x, x, tol);
   EXPECT_NEAR(c.y, y, tol);
   EXPECT_NEAR(c.z, z, tol);
}

TEST(Molecule, ConstructionGivesParametersOptionsAndOrientation)
{
   MoleculeInCrystal m;
   Molecule& mol = *m.mol;
   const char* names[8] = {"Mol_x", "Mol_y", "Mol_z", "Mol_Occ",
                           "MolQ0", "MolQ1", "MolQ2", "MolQ3"};
   ASSERT_EQ(mol.GetParCount(), 8);
   for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(mol.GetPar(i).GetName(), names[i]);
   for (int32_t i = 0; i < 3; ++i)
   {
      EXPECT_TRUE(mol.GetPar(i).IsPeriodic());
      EXPECT_FALSE(mol.GetPar(i).IsFixed());
      EXPECT_FLOAT_EQ(mol.GetPar(i).GetGlobalOptimStep(), 0.01f);
   }
   EXPECT_TRUE(mol.GetPar(int32_t(3)).IsFixed());
   EXPECT_TRUE(mol.GetPar(int32_t(3)).IsLimited());
   for (int32_t i = 4; i < 8; ++i) EXPECT_FLOAT_EQ(mol.GetPar(i).GetGlobalOptimStep(), 0.04f);
   EXPECT_EQ(mol.GetAtomCount(), 0);
   EXPECT_EQ(mol.GetComponentCount(), 0);
   EXPECT_EQ(mol.GetOrientation().Q0(), 1);
   EXPECT_TRUE(mol.GetOrientation().IsUnit());
   EXPECT_NEAR(mol.GetRotationAmplitude(), 2 * M_PI / 100, 1e-7);
   ASSERT_EQ(mol.GetOptionCount(), 4);
   EXPECT_EQ(mol.GetOption(0).GetName(), "Flexibility Model");
   EXPECT_EQ(mol.GetOption(1).GetName(), "Auto Optimize Starting Conformation");
   EXPECT_EQ(mol.GetOption(2).GetName(), "Optimize Orientation");
   EXPECT_EQ(mol.GetOption(3).GetName(), "Rotation Center");
   EXPECT_EQ(mol.GetOption(0).GetChoiceCount(), 3);
   for (int32_t i = 0; i < 4; ++i)
   {
      EXPECT_EQ(mol.GetOption(i).GetChoice(), 0);
      // The tick is read anew for each option, so an earlier option's change cannot stand in for
      // this one. The choice then goes back to 0 so the rest of the test runs with the defaults.
      const uint64_t before = mol.GetMasterClock().GetTick();
      mol.GetOption(i).SetChoice(1);
      EXPECT_LT(before, mol.GetMasterClock().GetTick()) << i;
      mol.GetOption(i).SetChoice(0);
   }
   EXPECT_EQ(mol.GetParamSetName(mol.GetScratchParamSet()),
             "saved parameters for local minimization");
   EXPECT_EQ(mol.GetClassName(), "Molecule");
   // The orientation parameters point at the quaternion.
   mol.GetPar(int32_t(7)).SetValue(0.5f);
   EXPECT_FLOAT_EQ(mol.GetOrientation().Q3(), 0.5f);
}

TEST(Molecule, AtomsGetParametersAndUniqueNames)
{
   MoleculeInCrystal m;
   MolAtom& c1 = m.Add("C1", 1, 2, 3);
   // Eight parameters of the molecule plus x, y and z of the atom make 11, so C1 owns indices 8 to
   // 10 and the next atom starts at 11.
   ASSERT_EQ(m.mol->GetParCount(), 11);
   EXPECT_EQ(m.mol->GetPar(int32_t(8)).GetName(), "C1_x");
   EXPECT_EQ(m.mol->GetPar(int32_t(10)).GetName(), "C1_z");
   // The parameter points at the atom's own coordinate, so setting it moves the atom with no copy
   // step in between.
   EXPECT_EQ(m.mol->GetPar(int32_t(9)).GetPointer(), c1.GetYPtr());
   EXPECT_FLOAT_EQ(m.mol->GetPar(int32_t(9)).GetGlobalOptimStep(), 0.05f);
   EXPECT_EQ(m.mol->GetPar(int32_t(9)).GetType(), gCategoryOrthY);
   // A second atom of the same name is refused; renaming onto a used name too.
   {
      tarsel_test::CoutCapture capture;
      EXPECT_EQ(m.mol->AddAtom(0, 0, 0, m.carbon, "C1", false), nullptr);
      EXPECT_NE(capture.Text().find("Molecule::AddAtom(): an atom named \"C1\""),
                std::string::npos);
   }
   EXPECT_EQ(m.mol->GetAtomCount(), 1);
   MolAtom& c2 = m.Add("C2", 0, 0, 0);
   {
      tarsel_test::CoutCapture capture;
      EXPECT_FALSE(c2.SetName("C1"));
   }
   EXPECT_EQ(c2.GetName(), "C2");
   // A rename must reach the parameter names and FindAtom too, which returns the list's end for a
   // name it does not hold.
   EXPECT_TRUE(c2.SetName("N2"));
   EXPECT_EQ(m.mol->GetPar(int32_t(11)).GetName(), "N2_x");
   EXPECT_EQ(m.mol->FindAtom("N2"), m.mol->GetAtomList().begin() + 1);
   EXPECT_EQ(m.mol->FindAtom("Q"), m.mol->GetAtomList().end());
   // Adding a bond ticks the scatterer clock.
   const uint64_t before = m.mol->GetClockScatterer().GetTick();
   m.mol->AddBond(c1, c2, 1.5, 0.05, 1, false);
   EXPECT_LT(before, m.mol->GetClockScatterer().GetTick());
}

// Molecule C1 (-1, 0, 0), C2 (1, 0, 0) at (0.5, 0.5, 0.5) of a 10 A cube.
TEST(MoleculeComponents, OrientationTurnsAboutTheCentre)
{
   MoleculeInCrystal m;
   m.Add("C1", -1, 0, 0);
   m.Add("C2", 1, 0, 0);
   const ScatteringComponentList& l = m.mol->GetComponentList();
   ASSERT_EQ(l.GetComponentCount(), 2);
   // The middle of the two atoms lies at 0.5, and 1 A along x is 0.1 of the cell: 0.5 - 0.1 = 0.4
   // and 0.5 + 0.1 = 0.6.
   ExpectComponent(l(0), 0.4, 0.5, 0.5);
   ExpectComponent(l(1), 0.6, 0.5, 0.5);
   EXPECT_EQ(l(0).power, m.carbon);
   EXPECT_EQ(m.mol->GetComponentLabel(1), "C2");
   // A turn of 90 degrees about z: the half angle of 45 degrees gives cos = sin = sqrt(0.5). C1
   // goes from -x to -y, so its offset of 0.1 passes from x to y.
   m.mol->SetOrientation(Quaternion(REAL(std::sqrt(0.5)), 0, 0, REAL(std::sqrt(0.5))));
   ExpectComponent(m.mol->GetComponentList()(0), 0.5, 0.4, 0.5);
   ExpectComponent(m.mol->GetComponentList()(1), 0.5, 0.6, 0.5);
   // Not of unit length: scales by the squared norm.
   m.mol->SetOrientation(Quaternion(2, 0, 0, 0, false));
   // The squared norm is 4, so C1 lies 4 A from the centre instead of 1 A: 0.5 - 0.4 = 0.1.
   ExpectComponent(m.mol->GetComponentList()(0), 0.1, 0.5, 0.5);
   // User-chosen centre: that atom sits at the molecule's position, whatever the orientation.
   m.mol->SetOrientation(Quaternion::FromAxisAngle(1.1f, 0.3f, -0.2f, 0.9f));
   m.mol->SetCenterAtom(&m.Atom("C1"));
   m.mol->GetRotationCenterOption().SetChoice(1);
   ExpectComponent(m.mol->GetComponentList()(0), 0.5, 0.5, 0.5);
   // Distances are kept.
   const ScatteringComponentList& k = m.mol->GetComponentList();
   EXPECT_NEAR(10 * std::sqrt(std::pow(k(0).x - k(1).x, 2) + std::pow(k(0).y - k(1).y, 2) +
                              std::pow(k(0).z - k(1).z, 2)),
               2, 1e-5);
   // The option alone moves the components back (in the crystal's list too).
   m.mol->GetRotationCenterOption().SetChoice(0);
   // With the geometric centre back at 0.5 the two x values sum to 1 in any orientation. The
   // crystal's list is read without asking the molecule for its own first, so the option change
   // has to reach it by itself.
   EXPECT_NEAR(m.crystal->GetComponentList()(0).x + m.crystal->GetComponentList()(1).x, 1, 1e-5);
   m.mol->GetRotationCenterOption().SetChoice(1);
   ExpectComponent(m.crystal->GetComponentList()(0), 0.5, 0.5, 0.5);
   // Without a centre atom it turns about the geometric centre again.
   m.mol->SetCenterAtom(nullptr);
   const ScatteringComponentList& g = m.mol->GetComponentList();
   // The option still asks for a chosen atom here. With none set, the two atoms must be mirror
   // images through (0.5, 0.5, 0.5).
   ExpectComponent(g(0), 1 - g(1).x, 1 - g(1).y, 1 - g(1).z);
   // Occupancy is the atom's times the molecule's; a dummy atom counts in the centre.
   m.Atom("C2").SetOccupancy(0.5f);
   m.mol->SetOrientation(Quaternion());
   m.mol->AddAtom(3, 0, 0, nullptr, "X", false);
   const ScatteringComponentList& d = m.mol->GetComponentList();
   ASSERT_EQ(d.GetComponentCount(), 3);
   EXPECT_EQ(d(2).power, nullptr);
   EXPECT_FLOAT_EQ(d(1).occupancy, 0.5f);
   // With X at 3 the mean x is (-1 + 1 + 3) / 3 = 1, so C1 lies 2 A below the centre: 0.5 - 0.2 =
   // 0.3. Without the dummy in the mean it would be 0.4.
   ExpectComponent(d(0), 0.5 - 0.1 - 0.1, 0.5, 0.5);
}

TEST(MoleculeComponents, FractionalPositionsAsCctbxInMonoclinicCells)
{
   // cctbx: uctbx.unit_cell((10,10,10,90,120,90)).fractionalize((0,0,1))
   //   -> (0.05773502691896255, -1.6e-17, 0.11547005383792514)
   {
      MoleculeInCrystal m(10, 10, 10, 90, 120, 90, "P2");
      m.Add("C1", 0, 0, -1);
      m.Add("C2", 0, 0, 1);
      // The offsets are taken from 0.5: 0.5 - 0.057735 = 0.442265 in x and 0.5 - 0.115470 =
      // 0.384530 in z. An atom on the Cartesian z axis has an x fraction as well because beta is
      // not 90 degrees.
      ExpectComponent(m.mol->GetComponentList()(0), 0.442265, 0.5, 0.384530);
      ExpectComponent(m.mol->GetComponentList()(1), 0.557735, 0.5, 0.615470);
   }
   // cctbx: uctbx.unit_cell((7.3,11.2,9.1,90,104.5,90)).fractionalize((0.7,-1.3,0.4))
   //   -> (0.1100612374989529, -0.11607142857142858, 0.045402211525172986)
   MoleculeInCrystal m(7.3, 11.2, 9.1, 90, 104.5, 90, "P21");
   m.crystal->GetOption(1).SetChoice(0); // no occupancy correction
   m.Add("C1", 0.7, -1.3, 0.4);
   m.Add("C2", -0.7, 1.3, -0.4);
   ExpectComponent(m.mol->GetComponentList()(0), 0.5 + 0.1100612374989529,
                   0.5 - 0.11607142857142858, 0.5 + 0.045402211525172986);
   // A new cell moves the components: the molecule keeps its Cartesian shape.
   const REAL oldX = m.crystal->GetComponentList()(0).x;
   RefinablePar* a = m.crystal->GetPar("a");
   ASSERT_NE(a, nullptr);
   a->SetIsFixed(false);
   a->SetValue(2 * 7.3f);
   const ScatteringComponentList& l = m.crystal->GetComponentList();
   // Fractional x goes as 1/a, so doubling a halves the offset from the centre, while the centre
   // itself stays at 0.5.
   EXPECT_NEAR(l(0).x, 0.5 + 0.1100612374989529 / 2, 1e-5);
   EXPECT_NE(l(0).x, oldX);
}

TEST(MoleculeEditing, RemovingAnAtomTakesItsRestraintsAndGroups)
{
   MoleculeInCrystal m;
   MolAtom& a = m.Add("A", 0, 0, 0);
   MolAtom& b = m.Add("B", 1.5, 0, 0);
   MolAtom& c = m.Add("C", 2, 1.4, 0);
   MolAtom& d = m.Add("D", 3.5, 1.4, 0.2);
   m.mol->AddBond(a, b, 1.5, 0.05, 1, false);
   m.mol->AddBond(b, c, 1.5, 0.05, 1, false);
   m.mol->AddBond(c, d, 1.5, 0.05, 1, false);
   m.mol->AddBondAngle(a, b, c, 2, 0.05, false);
   m.mol->AddDihedralAngle(a, b, c, d, 1, 0.05, false);
   RigidGroup g1, g2;
   g1.insert(&b);
   g1.insert(&c);
   g2.insert(&b);
   m.mol->AddRigidGroup(g1);
   m.mol->AddRigidGroup(g2);
   m.mol->SetCenterAtom(&b);
   // Three bonds, one angle and one dihedral share this list. B takes part in four of them, so
   // only the bond C-D is left after the removal.
   EXPECT_EQ(m.mol->GetRestraintList().size(), 5u);
   const int32_t nPar = m.mol->GetParCount();
   // The returned iterator points at the atom after the removed one, as with vector::erase, so a
   // loop over the atoms can go on from it.
   const std::vector<MolAtom*>::iterator next = m.mol->RemoveAtom(b);
   EXPECT_EQ(*next, &c);
   EXPECT_EQ(m.mol->GetRestraintList().size(), 1u);
   EXPECT_EQ(m.mol->GetBondList().size(), 1u);
   EXPECT_TRUE(m.mol->GetBondAngleList().empty());
   EXPECT_TRUE(m.mol->GetDihedralAngleList().empty());
   EXPECT_EQ(m.mol->GetParCount(), nPar - 3);
   EXPECT_EQ(m.mol->FindPar(std::string("B_x")), -1);
   EXPECT_EQ(m.mol->GetComponentList().GetComponentCount(), 3);
   EXPECT_EQ(m.mol->GetCenterAtom(), nullptr);
   // The group that only held B is gone, the other one holds C only.
   ASSERT_EQ(m.mol->GetRigidGroupList().size(), 1u);
   EXPECT_EQ(m.mol->GetRigidGroupList()[0]->GetName(), "C");
   // The saved element names no removed atom.
   std::ostringstream os;
   m.mol->XMLOutput(os, 0);
   EXPECT_EQ(os.str().find("\"B\""), std::string::npos);
}

TEST(MoleculeEditing, RemoveErrorsLookupsAndGroups)
{
   tarsel_test::TempWorkDir dir;
   dir.Enter("tarsel_mol_");
   MoleculeInCrystal m, other;
   MolAtom& a = m.Add("A", 0, 0, 0);
   MolAtom& b = m.Add("B", 1, 0, 0);
   MolAtom& c = m.Add("C", 1, 1, 0);
   MolAtom& d = m.Add("D", 1, 1, 1);
   MolBondAngle* abc = m.mol->AddBondAngle(a, b, c, 2, 0.1f, false);
   MolDihedralAngle* abcd = m.mol->AddDihedralAngle(a, b, c, d, 1, 0.1f, false);
   // An angle reads the same from either end, but the vertex counts: B-A-C has A in the middle and
   // is not found. A dihedral also matches its reversed order, while exchanging its two middle
   // atoms makes it another one.
   EXPECT_EQ(*m.mol->LookupBondAngle(c, b, a), abc);
   EXPECT_EQ(m.mol->LookupBondAngle(b, a, c), m.mol->GetBondAngleList().end());
   EXPECT_EQ(*m.mol->LookupDihedralAngle(d, c, b, a), abcd);
   EXPECT_EQ(m.mol->LookupDihedralAngle(a, c, b, d), m.mol->GetDihedralAngleList().end());
   MolAtom& x1 = other.Add("C1", 0, 0, 0);
   MolAtom& x2 = other.Add("C2", 1, 0, 0);
   MolBond* foreign = other.mol->AddBond(x1, x2, 1, 0.1f, 1, false);
   {
      tarsel_test::QuietOutput quiet;
      tarsel_test::NoSave noSave;
      try
      {
         // A bond of another molecule must be refused with an exception, so reaching the next line
         // is the failure. The try block is written out because the message is checked as well as
         // the type.
         m.mol->RemoveBond(*foreign);
         ADD_FAILURE() << "no exception";
      }
      catch (const DelmoraException& e)
      {
         EXPECT_EQ(e.GetMessage(), "Molecule::RemoveBond():C1-C2 is not in this Molecule:Mol");
      }
      EXPECT_THROW(m.mol->RemoveAtom(x1), DelmoraException);
   }
   EXPECT_EQ(other.mol->GetBondList().size(), 1u);
   RigidGroup notOurs;
   EXPECT_EQ(m.mol->RemoveRigidGroup(&notOurs), m.mol->GetRigidGroupList().end());
   RigidGroup g;
   g.insert(&c);
   g.insert(&a);
   // Inserting the same atom twice has no effect, and the name does not follow the order of
   // insertion: C, A, A gives "A, C".
   g.insert(&a);
   m.mol->AddRigidGroup(g);
   EXPECT_EQ(m.mol->GetRigidGroupList()[0]->GetName(), "A, C");
   m.mol->RemoveRigidGroup(m.mol->GetRigidGroupList()[0]);
   EXPECT_TRUE(m.mol->GetRigidGroupList().empty());
   m.mol->RemoveBondAngle(*abc);
   m.mol->RemoveDihedralAngle(*abcd);
   // Removal through the typed calls must also empty the common restraint list. No bond was added
   // to this molecule, so nothing is left in it.
   EXPECT_TRUE(m.mol->GetRestraintList().empty());
   dir.Leave();
}

} // namespace
