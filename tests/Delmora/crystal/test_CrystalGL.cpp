// Crystal OpenGL output, checked through the recording GL stand-in (no GL context needed).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/GLLabel.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "support/GLRecorder.h"

using namespace Delmora;

using tarsel_test::GLCall;
using tarsel_test::gGLCalls;

namespace
{
void Quiet(const std::string&) {}
// Gives each test a 10 A cubic P1 crystal with one oxygen power, silences messages and routes
// labels to the recorder. Both hooks are global, so the previous ones are kept and put back by the
// destructor.
struct GLFixture
{
   void (*oldSink)(const std::string&);
   GLPrintLabelFunction oldLabel;
   Crystal c{10, 10, 10, "P1"};
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   GLFixture()
      : oldSink(gMessageSink), oldLabel(SetGLPrintLabelFunction(&tarsel_test::GLRecordLabel))
   {
      gMessageSink = &Quiet;
      c.InsertScatteringPower(o);
      // Comes last in the setup, so that a test starts from an empty recording.
      gGLCalls.clear();
   }
   ~GLFixture()
   {
      SetGLPrintLabelFunction(oldLabel);
      gMessageSink = oldSink;
   }
   std::vector<GLCall> Only(const std::string& name) const
   {
      return tarsel_test::GLCallsNamed(name);
   }
   // Zero after a complete drawing call means that each matrix push was matched by a pop.
   int Depth() const { return tarsel_test::GLMatrixDepth(); }
};
} // namespace

// Runs the same checks with the display mirrored along x and not mirrored. Mirroring negates x
// coordinates only, which is why s multiplies just the first component in the expectations.
TEST(CrystalGL, CellEdgesAndAxisLabels)
{
   for (const bool mirror : {false, true})
   {
      GLFixture f;
      f.c.GetOption(2).SetChoice(mirror ? 1 : 0);
      const float s = mirror ? -1.f : 1.f;
      f.c.BuildGLList(false, 0, 1, 0, 1, 0, 1, false);
      EXPECT_EQ(f.Depth(), 0);
      // Labels a, b, c at 1.2 along each axis from the display centre (0.5, 0.5, 0.5).
      const auto raster = f.Only("glRasterPos3f");
      ASSERT_EQ(raster.size(), 3u);
      // A label at fractional 1.2 lies (1.2 - 0.5) * 10 = 7 A from the centre along its own axis
      // and (0 - 0.5) * 10 = -5 A along the other two.
      const float expect[3][3] = {{7, -5, -5}, {-5, 7, -5}, {-5, -5, 7}};
      for (int i = 0; i < 3; ++i)
      {
         EXPECT_NEAR(raster[i].v[0], s * expect[i][0], 1e-4);
         EXPECT_NEAR(raster[i].v[1], expect[i][1], 1e-4);
         EXPECT_NEAR(raster[i].v[2], expect[i][2], 1e-4);
      }
      std::vector<std::string> labels;
      for (const GLCall& k : gGLCalls)
         if (k.name.compare(0, 6, "label:") == 0) labels.push_back(k.name.substr(6));
      EXPECT_EQ(labels, (std::vector<std::string>{"a", "b", "c"}));
      // One line batch with 12 edges; translation to the centre.
      const auto begins = f.Only("glBegin");
      ASSERT_EQ(begins.size(), 1u);
      EXPECT_EQ(begins[0].v[0], float(GL_LINES));
      const auto vertices = f.Only("glVertex3f");
      const auto normals = f.Only("glNormal3f");
      // Two vertices but a single normal per edge. The loop below relies on this pairing: normal e
      // belongs to vertices 2e and 2e + 1.
      ASSERT_EQ(vertices.size(), 24u);
      ASSERT_EQ(normals.size(), 12u);
      EXPECT_NEAR(vertices[0].v[0], 0, 1e-4);
      EXPECT_NEAR(vertices[1].v[0], s * 10, 1e-4);
      EXPECT_NEAR(vertices[1].v[1], 0, 1e-4);
      // The normal is not of unit length: it is the sum of both ends minus twice the centre, so
      // twice the vector to the midpoint. For the unmirrored edge from (0, 0, 0) to (10, 0, 0) it
      // is (0, -10, -10).
      for (int e = 0; e < 12; ++e)
      {
         // Normal from the cell centre to the edge midpoint.
         for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(normals[e].v[k],
                        vertices[2 * e].v[k] + vertices[2 * e + 1].v[k] - 2 * (k == 0 ? s * 5 : 5),
                        1e-3);
      }
      const auto tr = f.Only("glTranslatef");
      ASSERT_EQ(tr.size(), 2u);
      for (const GLCall& t : tr)
      {
         EXPECT_NEAR(t.v[0], -s * 5, 1e-4);
         EXPECT_NEAR(t.v[1], -5, 1e-4);
         EXPECT_NEAR(t.v[2], -5, 1e-4);
      }
      // Emissive white for the labels, then the lit material for the edges.
      const auto mat = f.Only("glMaterialfv");
      // Two groups of five material calls. In a recorded call v[0] is the parameter name and v[1]
      // the first value, so entries 3 and 8 are the emission of the first and second group.
      ASSERT_EQ(mat.size(), 10u);
      EXPECT_EQ(mat[3].v[0], float(GL_EMISSION));
      EXPECT_EQ(mat[3].v[1], 1.f);
      EXPECT_EQ(mat[8].v[0], float(GL_EMISSION));
      EXPECT_EQ(mat[8].v[1], 0.f);
      EXPECT_EQ(mat[5].v[0], float(GL_AMBIENT));
      EXPECT_EQ(mat[5].v[1], 0.5f);
   }
}

// The last argument of BuildGLList switches between the labels and the geometry. With it set, no
// cell edges, axis labels or spheres may appear.
TEST(CrystalGL, NamesPassDrawsOnlyScattererLabels)
{
   GLFixture f;
   f.c.InsertScatterer(new Atom(0.5f, 0.5f, 0.5f, "O1", f.o));
   gGLCalls.clear();
   f.c.BuildGLList(false, 0, 1, 0, 1, 0, 1, true);
   EXPECT_EQ(f.Depth(), 0);
   EXPECT_TRUE(f.Only("glBegin").empty());
   EXPECT_TRUE(f.Only("glVertex3f").empty());
   EXPECT_TRUE(f.Only("gluSphere").empty());
   std::vector<std::string> labels;
   for (const GLCall& k : gGLCalls)
      if (k.name.compare(0, 6, "label:") == 0) labels.push_back(k.name.substr(6));
   EXPECT_EQ(labels, (std::vector<std::string>{"O1"}));

   // The drawing pass gives the atom its sphere and no label.
   gGLCalls.clear();
   f.c.BuildGLList(false, 0, 1, 0, 1, 0, 1, false);
   const auto spheres = f.Only("gluSphere");
   ASSERT_EQ(spheres.size(), 1u);
   // The sphere is drawn at one third of the radius of the scattering power.
   EXPECT_NEAR(spheres[0].v[0], f.o->GetRadius() * 0.33333334f, 1e-5);
   // The one batch is that of the cell edges, as the sphere goes through gluSphere.
   EXPECT_EQ(f.Only("glBegin").size(), 1u);
}

// Without a hook, printing a label must do nothing. With the recorder installed, a label appears
// as "label:" plus its text, the form the tests above undo with substr(6).
TEST(CrystalGL, LabelHookIsOptional)
{
   const GLPrintLabelFunction old = SetGLPrintLabelFunction(nullptr);
   GLPrintLabel("nothing happens");
   EXPECT_EQ(GetGLPrintLabelFunction(), nullptr);
   SetGLPrintLabelFunction(&tarsel_test::GLRecordLabel);
   gGLCalls.clear();
   GLPrintLabel("x");
   ASSERT_EQ(gGLCalls.size(), 1u);
   EXPECT_EQ(gGLCalls[0].name, "label:x");
   SetGLPrintLabelFunction(old);
}
