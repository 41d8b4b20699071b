// Z-matrix scatterer OpenGL output, checked through the recording GL stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/GLLabel.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/ZScatterer.h"
#include "support/GLRecorder.h"
#include "support/TestSupport.h"

using namespace Delmora;

using tarsel_test::GLCall;
using tarsel_test::gGLCalls;

namespace
{
// Puts a four-atom Z-matrix in a 10 A cubic P1 cell and swaps in the recording label function for
// the life of the object. carbon and s are plain pointers inserted in c, and the fixture deletes
// neither itself.
struct GLFixture
{
   GLPrintLabelFunction oldLabel;
   tarsel_test::QuietOutput quiet;
   Crystal c{10, 10, 10, "P1"};
   ScatteringPowerAtom* carbon = new ScatteringPowerAtom("C", "C");
   ZScatterer* s = new ZScatterer("zs", c);
   GLFixture() : oldLabel(SetGLPrintLabelFunction(&tarsel_test::GLRecordLabel))
   {
      c.InsertScatteringPower(carbon);
      c.InsertScatterer(s);
      // C1, a dummy bonded to it, C3 bonded to the dummy, C4 bonded to C3.
      s->AddAtom("C1", carbon, 0, 0, 0, 0, 0, 0);
      // Each reference is a zero-based atom index followed by its length or its angle in radians;
      // a null power makes the atom a dummy.
      s->AddAtom("X2", nullptr, 0, 1.5, 0, 0, 0, 0);
      s->AddAtom("C3", carbon, 1, 1.5, 0, 2, 0, 0);
      s->AddAtom("C4", carbon, 2, 1.4f, 1, 2, 0, 1);
      s->SetX(0.5f);
      s->SetY(0.5f);
      s->SetZ(0.5f);
      // The recorder is global, so calls left by an earlier test or by the setup would otherwise
      // be counted.
      gGLCalls.clear();
   }
   ~GLFixture() { SetGLPrintLabelFunction(oldLabel); }
   std::vector<GLCall> Only(const std::string& name) const
   {
      return tarsel_test::GLCallsNamed(name);
   }
   int Depth() const { return tarsel_test::GLMatrixDepth(); }
};
} // namespace

TEST(ZScattererGL, SpheresForAtomsWithPowersAndBondsOnlyBetweenThem)
{
   GLFixture f;
   // The last two flags mirror x and draw labels instead of spheres.
   f.s->BuildGLList(false, 0, 1, 0, 1, 0, 1, false, false);
   const std::vector<GLCall> spheres = f.Only("gluSphere");
   ASSERT_EQ(spheres.size(), 3u);
   EXPECT_NEAR(spheres[0].v[0], f.carbon->GetRadius() / 3, 1e-5);
   EXPECT_EQ(spheres[0].v[1], 10);
   // C3 is bonded to the dummy (no bond drawn), C4 to C3 (one bond of 1.4 A).
   const std::vector<GLCall> bonds = f.Only("gluCylinder");
   ASSERT_EQ(bonds.size(), 1u);
   EXPECT_NEAR(bonds[0].v[2], 1.4, 1e-5);
   EXPECT_EQ(bonds[0].v[3], 1001);
   EXPECT_EQ(f.Depth(), 0);
   // The first translation is the pivot at the cell centre.
   const std::vector<GLCall> moves = f.Only("glTranslatef");
   EXPECT_NEAR(moves[0].v[0], 5, 1e-4);
   EXPECT_TRUE(f.Only("label:C1").empty());
}

TEST(ZScattererGL, LabelsEnantiomerAndStrictBox)
{
   GLFixture f;
   f.s->BuildGLList(false, 0, 1, 0, 1, 0, 1, true, true);
   EXPECT_TRUE(f.Only("gluSphere").empty());
   EXPECT_EQ(f.Only("label:C1").size(), 1u);
   EXPECT_TRUE(f.Only("label:X2").empty());
   // Mirroring turns the pivot's 0.5 x 10 = 5 into -5.
   EXPECT_NEAR(f.Only("glTranslatef")[0].v[0], -5, 1e-4);
   // Gives the first component of the first emission colour recorded, or -1 when there is none,
   // which no expected value equals.
   auto emission = [&f]()
   {
      for (const GLCall& k : f.Only("glMaterialfv"))
         if (k.v[0] == float(GL_EMISSION)) return k.v[1];
      return -1.f;
   };
   EXPECT_EQ(emission(), 1.f);
   // A bright atom colour gets a grey label.
   f.carbon->SetColour(0.9f, 0.85f, 0.95f);
   // Needed because emission() stops at the first match, which would still be the earlier label.
   gGLCalls.clear();
   f.s->BuildGLList(false, 0, 1, 0, 1, 0, 1, false, true);
   EXPECT_EQ(emission(), 0.5f);

   // Atom 0 exactly on the box limit: no copy is shown.
   gGLCalls.clear();
   // The copies of x = 0 along this axis fall on 0 and 1, both of them limits.
   f.s->SetX(0.f);
   f.s->BuildGLList(false, 0, 1, 0, 1, 0, 1, false, false);
   EXPECT_TRUE(gGLCalls.empty());
}

TEST(ZScattererGL, EmptyOrGlobalScattererDrawsNothing)
{
   GLFixture f;
   f.s->SetUseGlobalScatteringPower(true);
   // The box spans three cells along each axis, so an empty recording cannot come from atom 0
   // lying outside it.
   f.s->BuildGLList(false, -1, 2, -1, 2, -1, 2, false, false);
   EXPECT_TRUE(gGLCalls.empty());
   ZScatterer* empty = new ZScatterer("empty", f.c);
   f.c.InsertScatterer(empty);
   empty->BuildGLList(false, -1, 2, -1, 2, -1, 2, false, false);
   EXPECT_TRUE(gGLCalls.empty());
   std::ostringstream os;
   empty->WritePovScene(os, PovSceneOptions());
   EXPECT_EQ(os.str(), "// Description of ZScatterer :empty\n");
}

TEST(ZScattererGL, CopiesOnASpecialPositionAreDrawnPerOperation)
{
   GLFixture f;
   f.s->BuildGLList(false, 0, 1, 0, 1, 0, 1, false, false);
   const size_t p1 = f.Only("gluSphere").size();
   // The pivot lies on the inversion centre: -0.5 + 1 = 0.5, so both operations put it in the same
   // place. Neither copy is dropped, and 3 spheres become 6.
   f.c.Init(10, 10, 10, REAL(M_PI / 2), REAL(M_PI / 2), REAL(M_PI / 2), "P-1", "c");
   gGLCalls.clear();
   f.s->BuildGLList(false, 0, 1, 0, 1, 0, 1, false, false);
   EXPECT_EQ(f.Only("gluSphere").size(), 2 * p1);
}
