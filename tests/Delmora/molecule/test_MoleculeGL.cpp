// Molecule OpenGL output, checked through the recording GL stand-in: spheres and bond
// cylinders, labels and their colours, the mirrored view, the large-molecule lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Delmora/crystal/GLLabel.h"
#include "support/GLRecorder.h"
#include "support/MoleculeTestSupport.h"
#include "support/TestSupport.h"

using namespace Delmora;

using tarsel_test::GLCall;
using tarsel_test::gGLCalls;
using tarsel_test::GLCallsNamed;

namespace
{
// C1 and C2 bonded along x about the cell centre (P1, 10 A), and a dummy atom bonded to C2.
struct MoleculeGLFixture
{
   GLPrintLabelFunction oldLabel;
   tarsel_test::QuietOutput quiet;
   tarsel_test::MoleculeInCrystal m;
   MolBond* bond = nullptr;
   MoleculeGLFixture() : oldLabel(SetGLPrintLabelFunction(&tarsel_test::GLRecordLabel))
   {
      m.Add("C1", -0.7, 0, 0);
      m.Add("C2", 0.7, 0, 0);
      MolAtom* dummy = m.mol->AddAtom(0, 0.9f, 0, nullptr, "X3", false);
      bond = m.mol->AddBond(m.Atom("C1"), m.Atom("C2"), 1.4f, 0.02f, 1, false);
      m.mol->AddBond(m.Atom("C2"), *dummy, 1.14f, 0.02f, 1, false);
      gGLCalls.clear();
   }
   ~MoleculeGLFixture() { SetGLPrintLabelFunction(oldLabel); }
   void Draw(const bool enantiomer, const bool names)
   {
      gGLCalls.clear();
      m.mol->BuildGLList(false, -0.1f, 1.1f, -0.1f, 1.1f, -0.1f, 1.1f, enantiomer, names);
   }
   // The materials set for one property, in call order: (first component, face).
   std::vector<std::pair<float, float>> Materials(const GLenum property) const
   {
      std::vector<std::pair<float, float>> out;
      for (const GLCall& k : GLCallsNamed("glMaterialfv"))
         if (k.v[0] == float(property)) out.emplace_back(k.v[1], k.v[3]);
      return out;
   }
};

// Where a half turn about (x, y, z) takes the z axis.
void TurnedZ(const GLCall& rotate, double out[3])
{
   const double n = std::sqrt(double(rotate.v[1]) * rotate.v[1] +
                              double(rotate.v[2]) * rotate.v[2] + double(rotate.v[3]) * rotate.v[3]);
   ASSERT_GT(n, 1e-4) << "OpenGL would not turn about this axis";
   const double a[3] = {rotate.v[1] / n, rotate.v[2] / n, rotate.v[3] / n};
   for (int k = 0; k < 3; ++k) out[k] = 2 * a[2] * a[k] - (k == 2 ? 1 : 0);
}
} // namespace

TEST(MoleculeGL, SpheresForAtomsWithPowersAndCylindersAlongTheBonds)
{
   MoleculeGLFixture f;
   f.Draw(false, false);
   // Two carbon spheres (a third of the power's radius); the dummy atom is not drawn, nor its
   // bond.
   const std::vector<GLCall> spheres = GLCallsNamed("gluSphere");
   ASSERT_EQ(spheres.size(), 2u);
   EXPECT_FLOAT_EQ(spheres[0].v[0], f.m.carbon->GetRadius() * (1.f / 3.f));
   EXPECT_EQ(spheres[0].v[1], 10);
   EXPECT_EQ(spheres[0].v[2], 10);
   const std::vector<GLCall> cylinders = GLCallsNamed("gluCylinder");
   ASSERT_EQ(cylinders.size(), 1u);
   EXPECT_FLOAT_EQ(cylinders[0].v[0], 0.1f);
   EXPECT_FLOAT_EQ(cylinders[0].v[1], 0.1f);
   EXPECT_NEAR(cylinders[0].v[2], 1.4, 1e-5);
   EXPECT_EQ(cylinders[0].v[3], 1001);
   // The atoms sit at 4.3 and 5.7 A (the centroid, dummy included, is at the cell centre).
   const std::vector<GLCall> moves = GLCallsNamed("glTranslatef");
   ASSERT_EQ(moves.size(), 3u);
   EXPECT_NEAR(moves[0].v[0], 4.3, 1e-4);
   EXPECT_NEAR(moves[1].v[0], 5.7, 1e-4);
   EXPECT_NEAR(moves[1].v[1], 5 - 0.3, 1e-4);
   // The cylinder starts at C1 and its z axis is turned onto +x.
   EXPECT_NEAR(moves[2].v[0], 4.3, 1e-4);
   double z[3];
   TurnedZ(GLCallsNamed("glRotatef").at(0), z);
   EXPECT_NEAR(z[0], 1, 1e-6);
   EXPECT_NEAR(z[1], 0, 1e-6);
   EXPECT_NEAR(z[2], 0, 1e-6);
   EXPECT_EQ(tarsel_test::GLMatrixDepth(), 0);
   EXPECT_TRUE(GLCallsNamed("label:C1").empty());

   // Bond colours: grey 0.3 for a bond with a fixed torsion, 0.7 for a free one, both faces.
   std::vector<std::pair<float, float>> bondColour = f.Materials(GL_AMBIENT_AND_DIFFUSE);
   ASSERT_EQ(bondColour.size(), 3u);
   EXPECT_FLOAT_EQ(bondColour[2].first, 0.3f);
   EXPECT_EQ(bondColour[2].second, float(GL_FRONT_AND_BACK));
   f.bond->SetFreeTorsion(true);
   f.Draw(false, false);
   EXPECT_FLOAT_EQ(f.Materials(GL_AMBIENT_AND_DIFFUSE).at(2).first, 0.7f);
}

// A bond pointing along -z: the sum of z and the bond direction is zero, and a turn about it
// would leave the cylinder pointing up, on top of the atom's other bond.
TEST(MoleculeGL, BondAlongMinusZIsTurnedDown)
{
   tarsel_test::QuietOutput quiet;
   tarsel_test::MoleculeInCrystal m;
   m.Add("C1", 0, 0, 0.7);
   m.Add("C2", 0, 0, -0.7);
   m.mol->AddBond(m.Atom("C1"), m.Atom("C2"), 1.4f, 0.02f, 1, false);
   m.mol->AddBond(m.Atom("C2"), m.Atom("C1"), 1.4f, 0.02f, 1, false);
   gGLCalls.clear();
   m.mol->BuildGLList(false, -0.1f, 1.1f, -0.1f, 1.1f, -0.1f, 1.1f, false, false);
   const std::vector<GLCall> turns = GLCallsNamed("glRotatef");
   ASSERT_EQ(turns.size(), 2u);
   const double expected[2] = {-1, 1};
   for (int b = 0; b < 2; ++b)
   {
      double z[3];
      TurnedZ(turns[size_t(b)], z);
      EXPECT_NEAR(z[0], 0, 1e-6) << b;
      EXPECT_NEAR(z[1], 0, 1e-6) << b;
      EXPECT_NEAR(z[2], expected[b], 1e-6) << b;
   }
}

TEST(MoleculeGL, LabelsOnlyWithTheirColours)
{
   MoleculeGLFixture f;
   f.Draw(false, true);
   EXPECT_TRUE(GLCallsNamed("gluSphere").empty());
   EXPECT_TRUE(GLCallsNamed("gluCylinder").empty());
   EXPECT_EQ(GLCallsNamed("label:C1").size(), 1u);
   EXPECT_EQ(GLCallsNamed("label:C2").size(), 1u);
   EXPECT_TRUE(GLCallsNamed("label:X3").empty());
   const std::vector<GLCall> raster = GLCallsNamed("glRasterPos3f");
   ASSERT_EQ(raster.size(), 2u);
   EXPECT_NEAR(raster[0].v[0], 4.3, 1e-4);
   EXPECT_EQ(f.Materials(GL_EMISSION).at(0).first, 1.f);

   // A ring atom's label is pale yellow even on a bright atom; other bright atoms get grey.
   // 0.8 stored as a float lies above 0.8, so (0.8, 0.8, 0.8) counts as bright.
   f.m.carbon->SetColour(0.8f, 0.8f, 0.8f);
   f.m.Atom("C2").SetIsInRing(true);
   f.Draw(false, true);
   const std::vector<GLCall> emission = GLCallsNamed("glMaterialfv");
   std::vector<GLCall> labels;
   for (const GLCall& k : emission)
      if (k.v[0] == float(GL_EMISSION)) labels.push_back(k);
   ASSERT_EQ(labels.size(), 2u);
   EXPECT_EQ(labels[0].v[1], 0.5f); // C1, bright
   EXPECT_EQ(labels[1].v[1], 1.f);  // C2, in a ring: (1, 1, 0.8)
   EXPECT_EQ(labels[1].v[2], 1.f);
}

TEST(MoleculeGL, EnantiomerMirrorsX)
{
   MoleculeGLFixture f;
   f.Draw(true, false);
   const std::vector<GLCall> moves = GLCallsNamed("glTranslatef");
   ASSERT_EQ(moves.size(), 3u);
   EXPECT_NEAR(moves[0].v[0], -4.3, 1e-4);
   EXPECT_NEAR(moves[1].v[0], -5.7, 1e-4);
   // The mirrored bond runs along -x from the mirrored C1.
   double z[3];
   TurnedZ(GLCallsNamed("glRotatef").at(0), z);
   EXPECT_NEAR(z[0], -1, 1e-6);
   f.Draw(true, true);
   EXPECT_NEAR(GLCallsNamed("glRasterPos3f").at(0).v[0], -4.3, 1e-4);
}

// More than 100 atoms: no spheres, and each bond a line in two halves coloured by its atoms.
TEST(MoleculeGL, LargeMoleculesAreDrawnWithLines)
{
   for (const int n : {100, 101})
   {
      tarsel_test::QuietOutput quiet;
      tarsel_test::MoleculeInCrystal m(40, 40, 40);
      // n - 1 carbon atoms in a row, then a hydrogen atom.
      for (int i = 0; i < n - 1; ++i) m.Add("C" + std::to_string(i), 0.1 * i - 5, 0, 0);
      m.Add("H", 0.1 * (n - 1) - 5, 0, 0, m.hydrogen);
      m.hydrogen->SetColour(0.9f, 0.1f, 0.2f);
      m.mol->AddBond(m.Atom("C0"), m.Atom("C1"), 0.1f, 0.02f, 1, false);
      m.mol->AddBond(m.Atom("C" + std::to_string(n - 2)), m.Atom("H"), 0.1f, 0.02f, 1, false);
      gGLCalls.clear();
      m.mol->BuildGLList(false, -0.1f, 1.1f, -0.1f, 1.1f, -0.1f, 1.1f, false, false);
      if (n == 100)
      {
         EXPECT_EQ(GLCallsNamed("gluSphere").size(), 100u);
         EXPECT_EQ(GLCallsNamed("gluCylinder").size(), 2u);
         EXPECT_TRUE(GLCallsNamed("glVertex3f").empty());
         continue;
      }
      EXPECT_TRUE(GLCallsNamed("gluSphere").empty());
      EXPECT_TRUE(GLCallsNamed("gluCylinder").empty());
      EXPECT_EQ(GLCallsNamed("glBegin").size(), 2u);
      const std::vector<GLCall> vertices = GLCallsNamed("glVertex3f");
      ASSERT_EQ(vertices.size(), 6u);
      // The second bond: C99 to H, the midpoint between them.
      EXPECT_NEAR(vertices[4].v[0], (vertices[3].v[0] + vertices[5].v[0]) / 2, 1e-5);
      // Its second half is coloured by the hydrogen.
      std::vector<float> emission;
      for (const GLCall& k : GLCallsNamed("glMaterialfv"))
         if (k.v[0] == float(GL_EMISSION)) emission.push_back(k.v[1]);
      ASSERT_FALSE(emission.empty());
      EXPECT_FLOAT_EQ(emission.back(), 0.9f);
      EXPECT_EQ(tarsel_test::GLMatrixDepth(), 0);
   }
}

TEST(MoleculeGL, EmptyMoleculeDrawsNothing)
{
   tarsel_test::QuietOutput quiet;
   tarsel_test::MoleculeInCrystal m;
   gGLCalls.clear();
   m.mol->BuildGLList(false, -1, 2, -1, 2, -1, 2, false, false);
   m.mol->BuildGLList(false, -1, 2, -1, 2, -1, 2, false, true);
   EXPECT_TRUE(gGLCalls.empty());
}
