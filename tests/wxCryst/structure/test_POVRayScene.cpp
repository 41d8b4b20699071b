// POV-Ray scene of the 3D view: orientation, header, camera, map surfaces, and a render.
// tarsel-test: headless
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/io/XMLFile.h"
#include "support/FourierMapFiles.h"
#include "support/ModelObjectsForTests.h"
#include "support/MoleculeTestSupport.h"
#include "support/TestSupport.h"
#include "wxCryst/structure/FourierMap.h"
#include "wxCryst/structure/POVRayScene.h"
#include "wxCryst/structure/Trackball.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
// Compares whole lines, leading and trailing spaces included, so an expected line with other
// indentation or extra text at its end does not match. Where the line stands in the text is not
// checked.
bool HasLine(const std::string& text, const std::string& line)
{
   for (const std::string& l : Lines(text))
      if (l == line) return true;
   return false;
}

/// The numbers of a "      DelmoraMeshTriangle(...)" line.
std::vector<double> TriangleNumbers(const std::string& line)
{
   // Takes what lies between the first '(' and the next ')' and splits it at the commas. The order
   // follows the macro's parameters: v[0..8] are the three corners, v[9..17] their normals. An
   // item that is not a number becomes 0 through atof, so callers check the size and the values.
   std::vector<double> v;
   std::string body = line.substr(line.find('(') + 1);
   body = body.substr(0, body.find(')'));
   std::istringstream is(body);
   std::string item;
   while (std::getline(is, item, ',')) v.push_back(std::atof(item.c_str()));
   return v;
}

// A P1 cell of 10 Angstroem with one Ti atom at the centre, and cos20.grd.
class POVRaySceneTest : public TempDirTest
{
protected:
   POVRaySceneTest() : TempDirTest("tarsel_pov_") {}
   void SetUp() override
   {
      // The base class comes first here and last in TearDown, because cos20.grd is written and
      // read by a relative name while the temporary folder is in use.
      TempDirTest::SetUp();
      mCrystal = MakeCubic10Crystal();
      WriteCosineGRD("cos20.grd");
      mMap = std::make_unique<FourierMap>(*mCrystal);
      CoutCapture quiet;
      ASSERT_TRUE(mMap->ReadGRD("cos20.grd"));
      // A borrowed pointer: mContour and its copies in the tests are valid only while mMap lives.
      mContour.map = mMap.get();
      mContour.value = mMap->GetDefaultContourValue();
   }
   void TearDown() override
   {
      // The map was built from *mCrystal, so it goes before the crystal.
      mMap.reset();
      mCrystal.reset();
      TempDirTest::TearDown();
   }
   // Writes to a string through the stream overload; the file overload is used where povray or the
   // error return is tested.
   std::string Scene(const PovViewState& view, const std::vector<PovContour>& contours)
   {
      std::ostringstream os;
      WritePovSceneFile(os, *mCrystal, view, contours);
      return os.str();
   }
   std::unique_ptr<Crystal> mCrystal;
   std::unique_ptr<FourierMap> mMap;
   PovContour mContour;
};
} // namespace

TEST(POVRayOrientation, IdentityAndKeySteps)
{
   float roll, pitch, yaw;
   const float identity[4] = {0, 0, 0, 1};
   PovOrientation(identity, roll, pitch, yaw);
   EXPECT_EQ(roll, 0);
   EXPECT_EQ(pitch, 0);
   EXPECT_EQ(yaw, 0);
   // EXPECT_EQ(pitch, 0) also accepts -0, so the sign bit needs its own check.
   EXPECT_FALSE(std::signbit(pitch)); // written "0", not "-0"

   // Key "6": (0, 0) to (0.05, 0) composed into the identity: pitch -3.58332 degrees.
   float step[4], r[4] = {0, 0, 0, 1};
   TrackballRotation(step, 0, 0, 0.05f, 0);
   // The same array is input and output: the step is composed into r in place, as the view does
   // for successive steps.
   ComposeRotations(step, r, r);
   PovOrientation(r, roll, pitch, yaw);
   EXPECT_NEAR(pitch, -3.58332, 1e-4);
   EXPECT_NEAR(roll, 0, 1e-6);
   EXPECT_NEAR(yaw, 0, 1e-6);
   // Key "8": (0, 0) to (0, 0.05): roll 3.58332.
   float r8[4] = {0, 0, 0, 1};
   // The axis is P2 x P1 with P1 = (0, 0, 0.8) and P2 = (0, 0.05, z), which gives (0.04, 0, 0): a
   // turn about +x, hence a positive roll, whereas the step along x turns about -y and gives a
   // negative pitch.
   TrackballRotation(step, 0, 0, 0, 0.05f);
   ComposeRotations(step, r8, r8);
   PovOrientation(r8, roll, pitch, yaw);
   EXPECT_NEAR(roll, 3.58332, 1e-4);
   EXPECT_NEAR(pitch, 0, 1e-6);
   // A half-turn about z: dy = -1, so yaw = atan(0) + 180.
   const float halfZ[4] = {0, 0, 1, 0};
   // An arctangent of a quotient only covers -90 to 90 degrees; without the added 180 this
   // half-turn would come out as yaw 0, the same as no rotation.
   PovOrientation(halfZ, roll, pitch, yaw);
   EXPECT_NEAR(yaw, 180, 1e-4);
   EXPECT_NEAR(roll, 0, 1e-4);
}

TEST(POVRayHeader, CommentLinesInOrder)
{
   std::ostringstream os;
   WritePovHeader(os, "PbSO4");
   const std::vector<std::string> lines = Lines(os.str());
   // Fatal on a wrong count, because the checks below index lines up to 37.
   ASSERT_EQ(lines.size(), 38u);
   for (size_t i = 0; i < 34; ++i) EXPECT_EQ(lines[i].rfind("//", 0), 0u) << i << ": " << lines[i];
   EXPECT_EQ(lines[1], "//");
   EXPECT_EQ(lines[2], "// You can produce a ray-traced image using POV-Ray, freely available");
   // Only the start of this line is fixed; its remainder is left open.
   EXPECT_EQ(lines[3].rfind("//from ", 0), 0u);
   EXPECT_EQ(lines[5], "// Example command line to produce an anti-aliase 640x480 image: ");
   EXPECT_EQ(lines[6], "//      povray +Ifile.pov +.pov +W640 +H480 +A +Q11");
   EXPECT_EQ(lines[9], "//   (see the 'clock' in the 'OrientPitch' definition below)");
   EXPECT_EQ(lines[11], "// Notes:");
   EXPECT_EQ(lines[14], "//    You can then get the full structure by increasing the 'angle' ");
   EXPECT_EQ(lines[17],
             "//    by changing the 'right  <-1.33,0,0>' statement in the camera definition");
   EXPECT_EQ(lines[23],
             "//    change the second line of the 'DelmoraAtom' macro to (e.g. for full radius):");
   EXPECT_EQ(lines[24], "//    '{ <atomx,atomy,atomz>,atomr*1.0'");
   EXPECT_EQ(lines[29], "//    statement, change the 'reflection' value to 1.0, ");
   EXPECT_EQ(lines[30], "//    to get a mirror effect on the atoms...");
   EXPECT_NE(lines[32].find("for more options"), std::string::npos);
   EXPECT_EQ(lines[33], "//");
   EXPECT_EQ(lines[34], "");
   EXPECT_EQ(lines[35], "// Description of Crystal : PbSO4");
   EXPECT_EQ(lines[36], "global_settings { assumed_gamma 2.2 ambient_light rgb <1,1,1>}");
   EXPECT_EQ(lines[37], "");
}

// Limits -0.1 to 1.1, identity view, distance 60, field of view 15: the camera at
// (5, 5, 65) looking at the cell centre; the surface at 0.75 is two planes z = 1.13338 and
// 8.86662 of 2 x 24 x 24 triangles each, 288 Angstroem^2 in all.
TEST_F(POVRaySceneTest, Cos20SceneDeclarationsAndTriangles)
{
   // The default state supplies the view described above; only the rotation, the show flags and
   // the map limits are varied in the other tests.
   const PovViewState view;
   const std::string s = Scene(view, {mContour});
   // Each line is searched from the start of the scene, so this list checks presence and exact
   // text, not order. The camera's z is 5 + 60 = 65. The translate, rotate, translate lines turn
   // the scene about the cell centre (5,5,5) rather than about the origin.
   for (
      const char* line :
      {"#declare OrientRoll=0;",
       "#declare OrientPitch=0+360*clock;",
       "#declare OrientYaw=0;",
       "    location  <5,5,65>",
       "    look_at   <5,5,5>",
       "    angle   18",
       "    right  <-1.33,0,0> //change handedness as in OpenGL, aspect ratio=4/3",
       "    translate   <-5,-5,-5>",
       "    rotate  <OrientRoll,0,0>",
       "    translate   <5,5,5>",
       "   <-1000,1000,1000>",
       "   //shadowless",
       "background { colour rgb <0.0, 0.0, 0.0> }",
       "/////////////////// FOURIER MAPS///////////////////////////",
       "#macro DelmoraMeshTriangle(x1,y1,z1,x2,y2,z2,x3,y3,z3,nx1,ny1,nz1,nx2,ny2,nz2,nx3,ny3,nz3)",
       "   cylinder",
       "   {  <x1,y1,z1>,",
       "      <x3,y3,z3>,",
       "      0.01",
       "      pigment { colour rgb<1,0,0>}",
       "#end"})
      EXPECT_TRUE(HasLine(s, line)) << line;
   // The atom at fraction 0.5 of a 10 Angstroem edge is written in Cartesian coordinates, 5. The
   // search stops after the position, so radius and colour are not pinned.
   EXPECT_NE(s.find("DelmoraAtom(5,5,5,"), std::string::npos);
   EXPECT_EQ(CountLinesStartingWith(s, "#macro DelmoraMeshTriangle("), 1u);
   // Counted from the map heading on, because the crystal part may hold cylinders of its own.
   // Three are expected: the macro draws one along each edge of a triangle.
   EXPECT_EQ(CountLinesStartingWith(s.substr(s.find("FOURIER MAPS")), "   cylinder"), 3u);
   // The limits span 1.2 cells, 24 grid steps of 0.05, so each plane has 24 x 24 squares of two
   // triangles: 1152, and 2304 for both planes.
   EXPECT_EQ(CountLinesStartingWith(s, "      DelmoraMeshTriangle("), 2304u);
   double area = 0;
   for (const std::string& l : Lines(s))
   {
      if (l.rfind("      DelmoraMeshTriangle(", 0) != 0) continue;
      const std::vector<double> v = TriangleNumbers(l);
      ASSERT_EQ(v.size(), 18u) << l;
      // Index 3 * m + 2 is the z of corner m. 1.13338 comes from linear interpolation between grid
      // points: cos 36 = 0.80902 at z = 1 and cos 54 = 0.58779 at z = 1.5 give 1 + 0.5 * 0.05902 /
      // 0.22123. The cosine itself passes 0.75 at 1.1503, which this tolerance would reject.
      for (int m = 0; m < 3; ++m)
         EXPECT_TRUE(std::fabs(v[3 * m + 2] - 1.13338) < 1e-4 ||
                     std::fabs(v[3 * m + 2] - 8.86662) < 1e-4)
            << l;
      // Two edges from the first corner; half the length of their cross product is the area,
      // whichever way round the corners are listed.
      const double u[3] = {v[3] - v[0], v[4] - v[1], v[5] - v[2]};
      const double w[3] = {v[6] - v[0], v[7] - v[1], v[8] - v[2]};
      const double c[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                           u[0] * w[1] - u[1] * w[0]};
      area += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
   }
   // Each plane is 12 x 12 = 144. One triangle covers 0.5 * 0.5 / 2 = 0.125, so the tolerance
   // admits the rounding of the written numbers but not a single missing triangle.
   EXPECT_NEAR(area, 288, 0.05);
}

TEST_F(POVRaySceneTest, RotatedFilledHiddenAndLimitedVariants)
{
   PovViewState view;
   float step[4];
   TrackballRotation(step, 0, 0, 0.05f, 0);
   // Composed in place into the identity of the default view, the same step as in the orientation
   // test, so the same -3.58332 must reach the scene text.
   ComposeRotations(step, view.rotation, view.rotation);
   EXPECT_TRUE(HasLine(Scene(view, {mContour}), "#declare OrientPitch=-3.58332+360*clock;"));

   // A copy of the contour on the same map: mContour stays a red wire frame while this one becomes
   // a blue filled surface.
   PovContour filled = mContour;
   filled.wireframe = false;
   filled.rgb[0] = 0;
   filled.rgb[2] = 1;
   const std::string f = Scene(PovViewState(), {filled, mContour});
   EXPECT_TRUE(HasLine(f, "   mesh"));
   EXPECT_TRUE(HasLine(f, "      smooth_triangle"));
   EXPECT_TRUE(HasLine(f, "         pigment { colour rgb<0,0,1>}"));
   // Two surfaces: two definitions of the same macro, each followed by its own triangles.
   EXPECT_EQ(CountLinesStartingWith(f, "#macro DelmoraMeshTriangle("), 2u);
   // Both contours use one map and one value, so each contributes 2304 triangles, whatever its
   // drawing style.
   EXPECT_EQ(CountLinesStartingWith(f, "      DelmoraMeshTriangle("), 2 * 2304u);

   PovViewState hidden;
   // Hiding the crystal must drop the atom macro along with its calls, while the background stays
   // because it belongs to the scene.
   hidden.showCrystal = false;
   const std::string h = Scene(hidden, {mContour});
   EXPECT_EQ(h.find("DelmoraAtom("), std::string::npos);
   EXPECT_EQ(h.find("#macro DelmoraAtom"), std::string::npos);
   EXPECT_TRUE(HasLine(h, "background { colour rgb <0.0, 0.0, 0.0> }"));
   // The crystal is still hidden here, so this scene has neither atoms nor maps, even though a
   // contour is passed.
   hidden.showMaps = false;
   const std::string n = Scene(hidden, {mContour});
   EXPECT_EQ(n.find("FOURIER MAPS"), std::string::npos);
   EXPECT_EQ(n.find("#macro DelmoraMeshTriangle"), std::string::npos);

   // Map limits z 0.2 to 0.8: the planes at z 0.113 and 0.887 are outside, so the macro is
   // written without any triangle.
   PovViewState limited;
   // Fractional limits in the order xmin, xmax, ymin, ymax, zmin, zmax.
   const float box[6] = {0, 1, 0, 1, 0.2f, 0.8f};
   std::copy(box, box + 6, limited.mapLimits);
   const std::string l = Scene(limited, {mContour});
   EXPECT_EQ(CountLinesStartingWith(l, "#macro DelmoraMeshTriangle("), 1u);
   EXPECT_EQ(CountLinesStartingWith(l, "      DelmoraMeshTriangle("), 0u);
   // A filled surface without triangles writes no mesh (POV-Ray refuses an empty one).
   const std::string e = Scene(limited, {filled});
   EXPECT_EQ(CountLinesStartingWith(e, "#macro DelmoraMeshTriangle("), 1u);
   EXPECT_FALSE(HasLine(e, "   mesh"));
}

TEST_F(POVRaySceneTest, SmallTrianglesAreSkipped)
{
   // A surface through a coarse 2-point map whose crossings all lie within 0.05 of a corner.
   FourierMap tiny(*mCrystal);
   std::vector<REAL> v(8, 1);
   // One corner at 0 among ones: at the level 0.001 the surface crosses an edge a thousandth of
   // the way along. Grid points are 5 Angstroem apart, so the crossing is 0.005 from the corner.
   v[0] = 0;
   {
      CoutCapture quiet;
      tiny.SetGrid(2, 2, 2, v, "tiny");
   }
   // Half a cell along each axis, which is exactly one cube of the 2-point grid, the one with the
   // zero corner.
   const float box[6] = {0, 0.5f, 0, 0.5f, 0, 0.5f};
   std::ostringstream os;
   EXPECT_EQ(WriteMapPovMesh(tiny, os, 0.001f, box), 0u);
   EXPECT_EQ(os.str(), "");
   // Shows that the surface does have triangles in this box, so the count of 0 above comes from
   // skipping the small ones and not from an empty contour.
   EXPECT_FALSE(tiny.ContourTriangles(0.001f, box).empty());
}

TEST_F(POVRaySceneTest, UnwritableFileIsReported)
{
   // Opening a file for writing does not create folders, so this path fails; the same arguments
   // with a plain name must then succeed.
   EXPECT_FALSE(WritePovSceneFile("no/such/folder/x.pov", *mCrystal, PovViewState(), {mContour}));
   EXPECT_TRUE(WritePovSceneFile("ok.pov", *mCrystal, PovViewState(), {mContour}));
}

// povray must read the whole scene: the crystal's macros and atoms, the wire frame and the
// filled mesh, and a mesh whose triangles were all skipped.
TEST_F(POVRaySceneTest, PovrayRendersTheScenes)
{
   // A non-zero status means the shell did not find povray; the test is then skipped rather than
   // failed.
   if (std::system("command -v povray > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "povray is not installed (Debian package povray): render not checked";
   PovContour filled = mContour;
   filled.wireframe = false;
   PovViewState limited;
   const float box[6] = {0, 1, 0, 1, 0.2f, 0.8f};
   std::copy(box, box + 6, limited.mapLimits);
   struct Case
   {
      // Stem of the scene, picture and log names, so the cases do not overwrite each other.
      const char* name;
      PovViewState view;
      std::vector<PovContour> contours;
   };
   const std::vector<Case> cases = {{"wire", PovViewState(), {mContour}},
                                    {"filled", PovViewState(), {filled}},
                                    {"empty", limited, {filled, mContour}}};
   for (const Case& c : cases)
   {
      const std::string pov = std::string(c.name) + ".pov", png = std::string(c.name) + ".png";
      ASSERT_TRUE(WritePovSceneFile(pov, *mCrystal, c.view, c.contours));
      // HOME=. keeps the user's own povray settings out of the run, -D turns the display window
      // off and +FN asks for PNG. 64 x 48 has the 4:3 shape of the camera.
      const std::string cmd =
         "HOME=. povray +I" + pov + " +O" + png + " +W64 +H48 -D +FN > " + c.name + ".log 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << c.name << ":\n"
                                             << ReadFile(std::string(c.name) + ".log");
      // Only shows that a picture was written; its content is not compared.
      EXPECT_GT(ReadFile(png).size(), 100u) << c.name;
   }
}

// A molecule with an atom placed on another (bonded to it) renders: no degenerate cylinder.
TEST_F(POVRaySceneTest, PovrayRendersAZeroLengthBond)
{
   if (std::system("command -v povray > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "povray is not installed (Debian package povray): render not checked";
   // Brings its own crystal; the fixture is used here for its temporary folder.
   MoleculeInCrystal m;
   m.Add("C1", 0, 0, 0);
   m.Add("C2", 0, 0, 0);
   m.Add("C3", 1.4, 0, 0);
   // C1 and C2 share a position, so this bond has length 0 in spite of its nominal 1.4, while C1
   // to C3 really is 1.4 long.
   m.mol->AddBond(m.Atom("C1"), m.Atom("C2"), 1.4f, 0.02f, 1, false);
   m.mol->AddBond(m.Atom("C1"), m.Atom("C3"), 1.4f, 0.02f, 1, false);
   ASSERT_TRUE(WritePovSceneFile("zero.pov", *m.crystal, PovViewState(), {}));
   size_t bonds = 0; // the molecule's, not the cell edges
   for (const std::string& line : Lines(ReadFile("zero.pov")))
      if (line.rfind("    DelmoraBond(", 0) == 0 && line.find(",0.1,colour_") != std::string::npos)
         ++bonds;
   // Two bonds were added and only C1 to C3 may be written, since POV-Ray rejects a cylinder whose
   // ends coincide.
   EXPECT_EQ(bonds, 1u);
   const std::string cmd = "HOME=. povray +Izero.pov +Ozero.png +W64 +H48 -D +FN > zero.log 2>&1";
   EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFile("zero.log");
   EXPECT_GT(ReadFile("zero.png").size(), 100u);
}

// The anglesite example (examples/pbso4.xml) as POV-Ray renders it, full cell, default view;
// the picture goes to the screenshots folder.
TEST(POVRayPbSO4, RenderedPicture)
{
   if (std::system("command -v povray > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "povray is not installed (Debian package povray): render not checked";
#ifdef TARSEL_SCREENSHOT_DIR
   const std::string dir = TARSEL_SCREENSHOT_DIR;
#else
   const std::string dir = ".";
#endif
   std::system(("mkdir -p '" + dir + "'").c_str());
   // The destructor also runs when an ASSERT leaves the test early, so the loaded objects do not
   // stay in the registries for later tests.
   struct Cleanup
   {
      ~Cleanup() { DeleteAllModelObjects(); }
   } cleanup;
   // Other crystals may already be registered. The first one loaded gets this index, which is why
   // the ASSERT below must hold before GetObj(before).
   const int before = gCrystalRegistry.GetCount();
   {
      QuietOutput quiet;
      XMLLoadAllObjects(std::string(TARSEL_EXAMPLES) + "/pbso4.xml");
   }
   ASSERT_GT(gCrystalRegistry.GetCount(), before);
   const Crystal& crystal = gCrystalRegistry.GetObj(before);
   PovViewState view;
   // A unit quaternion: 0.04 + 0.09 + 0.01 = 0.14, and the last term is sqrt(0.86) = 0.927362.
   const float q[4] = {0.2f, 0.3f, 0.1f, 0.927362f}; // a tilted view
   std::copy(q, q + 4, view.rotation);
   const std::string pov = dir + "/pbso4_povray.pov", png = dir + "/pbso4_povray.png";
   ASSERT_TRUE(WritePovSceneFile(pov, crystal, view, {}));
   const std::string text = ReadFile(pov);
   EXPECT_NE(text.find("// Description of Crystal : "), std::string::npos);
   EXPECT_NE(text.find("DelmoraAtom("), std::string::npos);
   // The folder outlives the test, so a picture from an earlier run would otherwise satisfy the
   // size check even if nothing was rendered.
   std::remove(png.c_str());
   // Runs inside the folder so that the scene, picture and log go by plain names; the quotes allow
   // for spaces in its path.
   const std::string cmd = "cd '" + dir +
                           "' && HOME=. povray +Ipbso4_povray.pov +Opbso4_povray.png "
                           "+W320 +H240 +A -D +FN > pbso4_povray.log 2>&1";
   EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFile(dir + "/pbso4_povray.log");
   EXPECT_GT(ReadFile(png).size(), 1000u);
}
