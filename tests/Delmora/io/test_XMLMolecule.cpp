/*
 * Exercises the XML form of a Molecule: what is written, what is read back, which defaults fill
 * gaps and which errors are raised. The fixture builds a crystal with two scattering powers and an
 * empty molecule, and Fill() gives that molecule atoms, restraints, a rigid group, a centre atom
 * and a pose. Read() parses text into a further molecule of the same crystal, so atoms find their
 * scattering powers by name. Most round trips compare a second save with the first, then check
 * values directly. One test goes through a whole model file instead, and must look its objects up
 * again in the registry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/MoleculeTestSupport.h"
#include "support/XMLTestSupport.h"

#include "Delmora/core/XMLTag.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/molecule/Molecule.h"

using namespace Delmora;
using tarsel_test::Rad;
using tarsel_test::ModelFileTest;

namespace
{

class MoleculeXML : public ModelFileTest
{
protected:
   // The base set-up runs first. Both scattering powers go into the crystal before any molecule is
   // read, because a ScattPow attribute holds only a name that has to be found there.
   void SetUp() override
   {
      ModelFileTest::SetUp();
      crystal = new Crystal(10, 11, 12, REAL(Rad(90)), REAL(Rad(100)), REAL(Rad(90)), "P21");
      crystal->SetName("Cryst");
      carbon = new ScatteringPowerAtom("C", "C", 1.5);
      oxygen = new ScatteringPowerAtom("O", "O", 2);
      crystal->InsertScatteringPower(carbon);
      crystal->InsertScatteringPower(oxygen);
      mol = new Molecule(*crystal, "Mol");
      crystal->InsertScatterer(mol);
   }
   // The XMLTag constructor consumes the opening tag, and XMLInput goes on from the same stream
   // with the child elements. The molecule starts with an empty name and takes its own from the
   // Name attribute. It joins the crystal only after parsing has succeeded.
   Molecule* Read(const std::string& text)
   {
      std::istringstream is(text);
      XMLTag tag(is);
      Molecule* m = new Molecule(*crystal, "");
      m->XMLInput(is, tag);
      crystal->InsertScatterer(m);
      return m;
   }
   // A molecule with every kind of element.
   void Fill()
   {
      // The order of creation fixes the indices used by the tests: C1 is 0, O2 is 1, X3 is 2 and
      // C4 is 3. X3 has no scattering power, which makes it a dummy atom.
      MolAtom* c1 = mol->AddAtom(0, 0, 0, carbon, "C1", false);
      MolAtom* o2 = mol->AddAtom(1.2f, 0, 0, oxygen, "O2", false);
      MolAtom* x = mol->AddAtom(0.5f, 1, -0.25f, nullptr, "X3", false);
      MolAtom* c4 = mol->AddAtom(-1, 1, 0.5f, carbon, "C4", false);
      mol->AddBond(*c1, *o2, 1.2f, 0.02f, 2, false)->SetFreeTorsion(true);
      mol->AddBond(*c1, *x, 1.1f, 0.02f, 1, false);
      mol->AddBond(*c1, *c4, 1.5f, 0.02f, 1, false);
      // Delta (2 degrees) and sigma (1 degree) differ on purpose of the check: if the two were
      // swapped in the text, the comparison would show it.
      mol->AddBondAngle(*o2, *c1, *c4, REAL(2 * M_PI / 3), REAL(Rad(2)), false)
         ->SetAngleSigma(REAL(Rad(1)));
      MolDihedralAngle* d = mol->AddDihedralAngle(*o2, *c1, *c4, *x, 1, REAL(Rad(5)), false);
      // Replaces the 1 radian given at creation. 270 degrees has to stay 270 in the text and not
      // turn into the equivalent -90.
      d->SetAngle0(REAL(Rad(270)));
      // The atoms are inserted as C4, C1, O2, yet the element is expected to list them as C1, O2,
      // C4, so the written order does not follow these calls.
      RigidGroup g;
      g.insert(c4);
      g.insert(c1);
      g.insert(o2);
      mol->AddRigidGroup(g);
      mol->SetCenterAtom(c1);
      mol->GetFlexibilityOption().SetChoice(2);
      mol->SetOrientation(Quaternion::FromAxisAngle(0.7f, 1, 2, 3));
      mol->SetX(0.25f);
      mol->SetY(0.125f);
      mol->SetZ(0.75f);
   }
   Crystal* crystal = nullptr;
   ScatteringPowerAtom* carbon = nullptr;
   ScatteringPowerAtom* oxygen = nullptr;
   Molecule* mol = nullptr;
};

TEST_F(MoleculeXML, EmptyMoleculeLayout)
{
   const std::vector<std::string> lines = tarsel_test::Lines(tarsel_test::Write(*mol, 1));
   // Stops the test here if the count is wrong, since the lines below are indexed up to 12.
   ASSERT_EQ(lines.size(), 13u);
   EXPECT_EQ(lines[0], "  <Molecule Name=\"Mol\">");
   EXPECT_EQ(lines[1],
             "    <Quaternion Q0=\"1\" Q1=\"0\" Q2=\"0\" Q3=\"0\" IsUnitQuaternion=\"1\"/>");
   EXPECT_NE(lines[2].find("Name=\"x\""), std::string::npos);
   EXPECT_NE(lines[5].find("Name=\"Occup\""), std::string::npos);
   EXPECT_EQ(lines[6], "");
   // The first 37 characters end just after the closing quote of the name and one space, so the
   // option's remaining attributes are not compared.
   EXPECT_EQ(lines[7].substr(0, 37), "    <Option Name=\"Flexibility Model\" ");
   EXPECT_NE(lines[10].find("Rotation Center"), std::string::npos);
   EXPECT_EQ(lines[11], "");
   EXPECT_EQ(lines[12], "  </Molecule>");
}

TEST_F(MoleculeXML, ChildElementsAsWritten)
{
   Fill();
   const std::string text = tarsel_test::Write(*mol, 1);
   EXPECT_TRUE(tarsel_test::Contains(
      text, "    <Atom Name=\"C1\" ScattPow=\"C\" x=\"0\" y=\"0\" z=\"0\" Occup=\"1\"/>\n"));
   // A dummy atom is written without any ScattPow attribute, which is also how the reader
   // recognises it.
   EXPECT_TRUE(tarsel_test::Contains(
      text, "    <Atom Name=\"X3\" x=\"0.5\" y=\"1\" z=\"-0.25\" Occup=\"1\"/>\n"));
   // The 0.02 handed to AddBond comes out as Delta. Fill() never sets the bond's sigma, so 0.01 is
   // the value it has by default.
   EXPECT_TRUE(tarsel_test::Contains(
      text,
      "<Bond Atom1=\"C1\" Atom2=\"O2\" Length=\"1.2\" Delta=\"0.02\" Sigma=\"0.01\" BondOrder=\"2\" FreeTorsion=\"1\"/>"));
   // Angles are held in radians and written in degrees: 2 pi / 3 becomes 120.
   EXPECT_TRUE(tarsel_test::Contains(
      text,
      "<BondAngle Atom1=\"O2\" Atom2=\"C1\" Atom3=\"C4\" Angle=\"120\" Delta=\"2\" Sigma=\"1\"/>"));
   EXPECT_TRUE(tarsel_test::Contains(text, "Atom4=\"X3\" Angle=\"270\" Delta=\"5\""));
   EXPECT_TRUE(
      tarsel_test::Contains(text, "    <RigidGroup Atom=\"C1\" Atom=\"O2\" Atom=\"C4\"/>\n"));
   EXPECT_TRUE(tarsel_test::Contains(text, "    <CenterAtom Name=\"C1\"/>\n  </Molecule>\n"));
}

TEST_F(MoleculeXML, WriteReadWriteIsIdentical)
{
   Fill();
   const std::string first = tarsel_test::Write(*mol, 0);
   Molecule* copy = Read(first);
   // Equal text would not reveal a value that both saves lose, so the checks below look at the
   // copy itself.
   EXPECT_EQ(tarsel_test::Write(*copy, 0), first);
   EXPECT_EQ(copy->GetAtomCount(), 4);
   EXPECT_TRUE(copy->GetAtom(2).IsDummy());
   EXPECT_EQ(copy->GetAtom(1).GetScatteringPower(), oxygen);
   // The centre must be the copy's own first atom, not the atom of the same name in the source
   // molecule.
   EXPECT_EQ(copy->GetCenterAtom(), &copy->GetAtom(0));
   EXPECT_EQ(copy->GetFlexibilityOption().GetChoice(), 2);
   EXPECT_NEAR(copy->GetDihedralAngleList()[0]->GetAngle0(), Rad(270), 1e-6);
   EXPECT_NEAR(copy->GetBondAngleList()[0]->GetAngle0(), 2 * M_PI / 3, 1e-6);
   ASSERT_EQ(copy->GetRigidGroupList().size(), 1u);
   EXPECT_EQ(copy->GetRigidGroupList()[0]->size(), 3u);
   EXPECT_FLOAT_EQ(copy->GetX(), 0.25f);
   EXPECT_NEAR(copy->GetLogLikelihood(), mol->GetLogLikelihood(), 1e-5 * mol->GetLogLikelihood());
   // The same components.
   for (int i = 0; i < 4; ++i)
   {
      EXPECT_NEAR(copy->GetComponentList()(i).x, mol->GetComponentList()(i).x, 1e-6);
      EXPECT_NEAR(copy->GetComponentList()(i).z, mol->GetComponentList()(i).z, 1e-6);
   }
}

TEST_F(MoleculeXML, WholeFileSaveLoadSave)
{
   Fill();
   const std::string first = tarsel_test::SaveToString();
   EXPECT_TRUE(tarsel_test::Contains(first, "<Molecule Name=\"Mol\">"));
   // From here on the fixture's pointers are no longer valid; the reloaded objects are reached
   // through the registry.
   tarsel_test::DeleteAllModelObjects();
   tarsel_test::LoadString(first);
   ASSERT_EQ(gCrystalRegistry.GetCount(), 1);
   ASSERT_EQ(gCrystalRegistry.GetObj(0).GetNbScatterer(), 1);
   EXPECT_EQ(gCrystalRegistry.GetObj(0).GetScatterer(0).GetClassName(), "Molecule");
   const std::string second = tarsel_test::SaveToString();
   EXPECT_EQ(tarsel_test::Body(second), tarsel_test::Body(first));
}

TEST_F(MoleculeXML, DefaultsAndUnitQuaternion)
{
   // Leaves out optional attributes and adds oddities: a quaternion of length 2 flagged as unit,
   // an atom listed twice in a rigid group, and an unknown element that must be skipped.
   const std::string text =
      "<Molecule Name=\"M2\">\n"
      "<Quaternion Q0=\"2\" Q1=\"0\" Q2=\"0\" Q3=\"0\" IsUnitQuaternion=\"1\"/>\n"
      "<Atom Name=\"A\" ScattPow=\"C\" x=\"1\"/>\n"
      "<Atom Name=\"B\"/>\n"
      "<Bond Atom1=\"A\" Atom2=\"B\" Length=\"1.4\"/>\n"
      "<BondAngle Atom1=\"A\" Atom2=\"B\" Atom3=\"A\" Angle=\"90\"/>\n"
      "<RigidGroup Atom=\"B\" Atom=\"A\" Atom=\"B\"/>\n"
      "<Unknown/>\n"
      "</Molecule>\n";
   tarsel_test::QuietOutput quiet;
   Molecule* m = Read(text);
   EXPECT_EQ(m->GetName(), "M2");
   // The unit flag makes the reader normalise (2, 0, 0, 0) to (1, 0, 0, 0). With the flag at 0, as
   // in the second text below, Q0 stays 2.
   EXPECT_EQ(m->GetOrientation().Q0(), 1);
   EXPECT_TRUE(m->GetAtom(1).IsDummy());
   EXPECT_FLOAT_EQ(m->GetAtom(0).GetX(), 1);
   const MolBond& b = *m->GetBondList()[0];
   EXPECT_FLOAT_EQ(b.GetLength0(), 1.4f);
   EXPECT_FLOAT_EQ(b.GetLengthSigma(), 0.01f);
   EXPECT_FLOAT_EQ(b.GetLengthDelta(), 0.05f);
   EXPECT_FLOAT_EQ(b.GetBondOrder(), 1);
   EXPECT_FLOAT_EQ(m->GetBondAngleList()[0]->GetAngle0(), REAL(M_PI / 2));
   // B, A, B collapses to two members because a group holds each atom once.
   EXPECT_EQ(m->GetRigidGroupList()[0]->size(), 2u);
   const std::string notUnit =
      "<Molecule Name=\"M3\"><Quaternion Q0=\"2\" IsUnitQuaternion=\"0\"/></Molecule>";
   EXPECT_EQ(Read(notUnit)->GetOrientation().Q0(), 2);
}

TEST_F(MoleculeXML, BadElementsAreRefusedWithAClearMessage)
{
   tarsel_test::QuietOutput quiet;
   tarsel_test::NoSave noSave;
   // Each pair is a molecule and a fragment its error message must contain. The last one is well
   // formed up to the point where the closing tag is missing.
   const std::string cases[][2] = {
      {"<Molecule Name=\"M\"><Atom Name=\"A\"/><Atom Name=\"A\"/></Molecule>",
       "a second atom named \"A\""},
      {"<Molecule Name=\"M\"><Atom Name=\"A\"/><Bond Atom1=\"A\" Atom2=\"Z\"/></Molecule>",
       "no atom named \"Z\""},
      {"<Molecule Name=\"M\"><Atom Name=\"A\"/><Bond Atom1=\"A\"/></Molecule>",
       "no Atom2 attribute"},
      {"<Molecule Name=\"M\"><Atom Name=\"A\"/><CenterAtom Name=\"Q\"/></Molecule>",
       "no atom named \"Q\""},
      {"<Molecule Name=\"M\"><Atom Name=\"A\" ScattPow=\"Fe\"/></Molecule>", "Fe"},
      {"<Molecule Name=\"M\"><Atom Name=\"A\" x=\"abc\"/></Molecule>", "is not a number"},
      {"<Molecule Name=\"M\"><Atom Name=\"A\"/>", "end of input"},
   };
   for (const auto& c : cases)
   {
      std::istringstream is(c[0]);
      XMLTag tag(is);
      // A local molecule that never joins the crystal, so a half-read one disappears at the end of
      // each pass.
      Molecule m(*crystal, "");
      try
      {
         m.XMLInput(is, tag);
         // Reached only if the bad text was accepted. It records a failure without ending the
         // loop, so the other cases still run.
         ADD_FAILURE() << "no exception for " << c[0];
      }
      catch (const DelmoraException& e)
      {
         EXPECT_NE(e.GetMessage().find(c[1]), std::string::npos) << e.GetMessage();
      }
   }
}

TEST_F(MoleculeXML, CloneCopiesEverythingButParameterNames)
{
   Fill();
   std::unique_ptr<Molecule> clone(mol->Clone());
   EXPECT_EQ(clone->GetName(), "Mol");
   // The clone's parameter name carries no molecule name in front. The saved text is still
   // identical, as the last check shows.
   EXPECT_EQ(clone->GetPar(int32_t(0)).GetName(), "_x");
   EXPECT_EQ(clone->GetPar(int32_t(7)).GetName(), "Q3");
   EXPECT_EQ(tarsel_test::Write(*clone, 0), tarsel_test::Write(*mol, 0));
}

} // namespace
