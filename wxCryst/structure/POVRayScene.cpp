/*
 * Writes the crystal view as a POV-Ray scene: header, camera and light, then the crystal and the
 * contour surfaces as the view's toggles allow. WritePovSceneFile drives the rest and computes one
 * Cartesian centre that camera and light both turn about. The order of output matters, because
 * POV-Ray reads from top to bottom: orientation angles are declared before the transforms that use
 * them, and the triangle macro before its calls. Contour triangles come from FourierMap and go
 * straight to the stream or through a buffer.
 */
#include "wxCryst/structure/POVRayScene.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "Delmora/crystal/Crystal.h"
#include "wxCryst/structure/FourierMap.h"

namespace Delmora
{
namespace
{
const double kRadToDeg = 57.29577951308232;

/// atan(num / den) in degrees, +-90 for a zero denominator, + 180 when den < 0.
float EulerAngle(double num, double den)
{
   // The correction for a negative denominator selects the other half turn: num = 1 and den = -1
   // give -45 + 180 = 135. Results can exceed 180, as num = -1 and den = -1 give 225, which is the
   // same direction as -135.
   double a;
   if (std::fabs(den) > 0.000001)
      a = std::atan(num / den) * kRadToDeg;
   else
      a = num > 0 ? 90 : -90;
   if (den < 0) a += 180;
   return float(a);
}

// Moves c to the origin, turns about x, y and z in that order, then moves back, so c itself stays
// fixed. The angles are written as names, which must already be declared in the scene; editing a
// declaration then turns everything that uses this transform.
void WriteTransform(std::ostream& os, const float c[3], const char* indent)
{
   os << indent << "translate   <" << -c[0] << "," << -c[1] << "," << -c[2] << ">" << std::endl
      << indent << "rotate  <OrientRoll,0,0>" << std::endl
      << indent << "rotate  <0,OrientPitch,0>" << std::endl
      << indent << "rotate  <0,0,OrientYaw>" << std::endl
      << indent << "translate   <" << c[0] << "," << c[1] << "," << c[2] << ">" << std::endl;
}

// Writes the opening of the macro only; the caller adds the body and the closing #end. The
// parameter order, three points and then three normals, is the order in which WriteMapPovMesh
// prints its arguments.
void WriteMacroLine(std::ostream& os)
{
   os << "#macro DelmoraMeshTriangle(x1,y1,z1,x2,y2,z2,x3,y3,z3,"
      << "nx1,ny1,nz1,nx2,ny2,nz2,nx3,ny3,nz3)" << std::endl;
}

void WritePigment(std::ostream& os, const float rgb[3], const char* indent)
{
   os << indent << "pigment { colour rgb<" << rgb[0] << "," << rgb[1] << "," << rgb[2] << ">}"
      << std::endl;
}
} // namespace

// Converts a quaternion stored as x, y, z, w into angles in degrees. A quarter turn about z, (0,
// 0, 0.7071, 0.7071), gives yaw 90 with roll and pitch 0. The quaternion should have unit length:
// a common factor cancels in the ratios for yaw and roll but not in the sine for pitch.
void PovOrientation(const float q[4], float& roll, float& pitch, float& yaw)
{
   const double x = q[0], y = q[1], z = q[2], w = q[3];
   yaw = EulerAngle(2 * (z * w + x * y), x * x + w * w - y * y - z * z);
   double s = -2 * (x * z - y * w);
   // Rounding can carry the sine slightly beyond 1 or -1, where asin would return NaN and spoil
   // the scene text.
   s = std::max(-1.0, std::min(1.0, s));
   pitch = float(std::asin(s) * kRadToDeg);
   roll = EulerAngle(2 * (y * z + w * x), w * w - x * x - y * y + z * z);
   // No "-0" in the file.
   roll += 0.0f;
   pitch += 0.0f;
   yaw += 0.0f;
}

// The text is copied out line by line. It tells the user about the Orient angles, the camera angle
// and the right statement that WritePovCamera writes, so changes to those belong here as well.
void WritePovHeader(std::ostream& os, const std::string& crystalName)
{
   static const char* const lines[] = {
      "// File created by Tarsel, crystal structure solution by global optimisation",
      "//",
      "// You can produce a ray-traced image using POV-Ray, freely available",
      "//from http://www.povray.org",
      "//",
      "// Example command line to produce an anti-aliase 640x480 image: ",
      "//      povray +Ifile.pov +.pov +W640 +H480 +A +Q11",
      "//   You can add '+UA' at the end to have a transparent background",
      "//   You can add '+kff10' to generate 10 rotated images for an animation",
      "//   (see the 'clock' in the 'OrientPitch' definition below)",
      "//",
      "// Notes:",
      "//  - This POVRay file is written to produce a 4/3 image, e.g. 640x480",
      "//    If the Tarsel 3D view was not 4/3, some parts of the structure may be cut.",
      "//    You can then get the full structure by increasing the 'angle' ",
      "//    (viewing angle) in the camera settings below.",
      "//    You can change the aspect ratio (e.g. to produce a square image)",
      "//    by changing the 'right  <-1.33,0,0>' statement in the camera definition",
      "//  - You can change the orientation of the view by changing the",
      "//    OrientRoll, OrientPitch and OrientYaw angles just below (in degrees)",
      "//  - You can change the aspects of atoms by altering the macros below.",
      "//    The radius of atoms is by default 1/3 of their tabulated atomic radius,",
      "//    as in the Tarsel 3D crystal view. To modify it,",
      "//    change the second line of the 'DelmoraAtom' macro to (e.g. for full radius):",
      "//    '{ <atomx,atomy,atomz>,atomr*1.0'",
      "//  - The colour of atoms, bonds (free and non-free torsions) can be changed",
      "//    in the 'GLOBAL DECLARATIONS FOR ATOMS & BONDS' section",
      "//  - Just for fun, you can try getting *very close* to one of the atoms,",
      "//    and, in the 'DelmoraAtom' macro at the end of the 'finish'",
      "//    statement, change the 'reflection' value to 1.0, ",
      "//    to get a mirror effect on the atoms...",
      "//",
      "// See the POV-Ray documentation (http://www.povray.org/documentation/) for more options",
      "//",
      ""};
   for (const char* line : lines) os << line << std::endl;
   os << "// Description of Crystal : " << crystalName << std::endl
      << "global_settings { assumed_gamma 2.2 ambient_light rgb <1,1,1>}" << std::endl
      << std::endl;
}

void WritePovCamera(std::ostream& os, const PovViewState& view, const float c[3])
{
   float roll, pitch, yaw;
   PovOrientation(view.rotation, roll, pitch, yaw);
   // The clock term makes an animation turn the view once round, as POV-Ray runs clock from 0 to 1
   // by default; for a single image clock is 0 and the term vanishes.
   os << "#declare OrientRoll=" << roll << ";" << std::endl
      << "#declare OrientPitch=" << pitch << "+360*clock;" << std::endl
      << "#declare OrientYaw=" << yaw << ";" << std::endl
      << std::endl;
   // The camera starts viewDistance along z from the centre and looks at it. The transform then
   // swings it about that centre, so the distance is kept.
   os << "camera" << std::endl
      << "{" << std::endl
      << "    location  <" << c[0] << "," << c[1] << "," << c[2] + view.viewDistance << ">"
      << std::endl
      << "    look_at   <" << c[0] << "," << c[1] << "," << c[2] << ">" << std::endl
      << "    angle   " << 1.2f * view.fieldOfView << std::endl
      << "    right  <-1.33,0,0> //change handedness as in OpenGL, aspect ratio=4/3" << std::endl;
   WriteTransform(os, c, "    ");
   os << "}" << std::endl;
   os << "light_source" << std::endl
      << "{" << std::endl
      << "   <" << -1000 << "," << 1000 << "," << 1000 << ">" << std::endl
      << "   colour rgb <1.0,1.0,1.0>" << std::endl
      << "   //shadowless" << std::endl;
   // The light gets the same transform as the camera, so it keeps its place relative to the viewer
   // in any orientation.
   WriteTransform(os, c, "   ");
   os << "}" << std::endl << std::endl;
   os << "background { colour rgb <0.0, 0.0, 0.0> }" << std::endl << std::endl;
}

// Prints one macro call per triangle and returns how many were printed, which can be fewer than
// the map supplied. The macro must have been written to the scene beforehand.
size_t WriteMapPovMesh(const FourierMap& map, std::ostream& os, float contourValue,
                       const float box[6])
{
   const std::vector<ContourTriangle> triangles = map.ContourTriangles(contourValue, box);
   // Sum of the coordinate differences rather than the true distance: points differing by 0.02 in
   // x and in y give 0.04 and count as coincident.
   auto close = [](const float* a, const float* b)
   { return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]) < 0.05f; };
   size_t written = 0;
   for (const ContourTriangle& t : triangles)
   {
      // A triangle with any two corners that close is left out as too thin to draw.
      if (close(t.p[0], t.p[1]) || close(t.p[1], t.p[2]) || close(t.p[0], t.p[2])) continue;
      os << "      DelmoraMeshTriangle(";
      for (int m = 0; m < 3; ++m) os << t.p[m][0] << "," << t.p[m][1] << "," << t.p[m][2] << ",";
      // The last normal ends with the closing parenthesis in place of a comma, which completes the
      // 18 arguments.
      for (int m = 0; m < 3; ++m)
         os << t.n[m][0] << "," << t.n[m][1] << "," << t.n[m][2] << (m < 2 ? "," : ")");
      os << std::endl;
      ++written;
   }
   return written;
}

// Each contour defines the macro again, because the wireframe and solid bodies differ; its own
// calls therefore have to follow directly, before the next contour redefines it. A contour without
// a map writes nothing.
void WritePovContour(std::ostream& os, const PovContour& contour, const float box[6])
{
   if (contour.map == nullptr) return;
   WriteMacroLine(os);
   if (contour.wireframe)
   {
      static const char* const ends[3][2] = {
         {"x1,y1,z1", "x2,y2,z2"}, {"x2,y2,z2", "x3,y3,z3"}, {"x1,y1,z1", "x3,y3,z3"}};
      // One thin cylinder per side of the triangle. The normals are still passed, since both
      // bodies share one parameter list, but this one ignores them.
      for (const auto& e : ends)
      {
         os << "   cylinder" << std::endl
            << "   {  <" << e[0] << ">," << std::endl
            << "      <" << e[1] << ">," << std::endl
            << "      0.01" << std::endl
            << "      finish {ambient 0.5 diffuse 0.4}" << std::endl;
         WritePigment(os, contour.rgb, "      ");
         os << "      no_shadow" << std::endl << "   }" << std::endl;
      }
      os << "#end" << std::endl << std::endl;
      WriteMapPovMesh(*contour.map, os, contour.value, box);
      return;
   }
   os << "      smooth_triangle" << std::endl
      << "       {<x1,y1,z1>,<nx1,ny1,nz1>" << std::endl
      << "        <x2,y2,z2>,<nx2,ny2,nz2>" << std::endl
      << "        <x3,y3,z3>,<nx3,ny3,nz3>}" << std::endl
      << "#end" << std::endl
      << std::endl;
   // POV-Ray refuses a mesh without triangles.
   std::ostringstream triangles;
   // The triangles go into a buffer first, so their number is known before the opening of the mesh
   // is written. An empty surface then leaves a comment in the scene.
   if (WriteMapPovMesh(*contour.map, triangles, contour.value, box) == 0)
   {
      os << "   // (no triangle in this surface)" << std::endl;
      return;
   }
   os << "   mesh" << std::endl << "   {" << std::endl << triangles.str();
   os << "      texture" << std::endl
      << "      {" << std::endl
      << "         finish {ambient 0.5 diffuse 0.4}" << std::endl;
   WritePigment(os, contour.rgb, "         ");
   os << "      }" << std::endl << "      no_shadow" << std::endl << "   }" << std::endl;
}

void WritePovSceneFile(std::ostream& os, const Crystal& crystal, const PovViewState& view,
                       const std::vector<PovContour>& contours)
{
   WritePovHeader(os, crystal.GetName());
   crystal.UpdateMatrices();
   const float* L = view.displayLimits;
   // Midpoint of the display limits in fractional coordinates, 0.5 on an axis running from -0.1 to
   // 1.1. FractToCart converts it in place, so the shift subtracted afterwards is Cartesian.
   REAL c[3] = {(L[0] + L[1]) / 2, (L[2] + L[3]) / 2, (L[4] + L[5]) / 2};
   crystal.FractToCart(c[0], c[1], c[2]);
   const float centre[3] = {c[0] - view.viewShift[0], c[1] - view.viewShift[1],
                            c[2] - view.viewShift[2]};
   WritePovCamera(os, view, centre);
   if (view.showCrystal)
   {
      PovSceneOptions options;
      options.xMin = L[0];
      options.xMax = L[1];
      options.yMin = L[2];
      options.yMax = L[3];
      options.zMin = L[4];
      options.zMax = L[5];
      crystal.WritePovScene(os, options);
   }
   if (view.showMaps)
   {
      os << "/////////////////// FOURIER MAPS///////////////////////////" << std::endl;
      // Equal x bounds mean that no separate map box is set, and the display limits apply. The y
      // and z bounds are not looked at for this choice.
      const float* box = view.mapLimits[0] != view.mapLimits[1] ? view.mapLimits : L;
      for (const PovContour& contour : contours) WritePovContour(os, contour, box);
   }
}

bool WritePovSceneFile(const std::string& fileName, const Crystal& crystal,
                       const PovViewState& view, const std::vector<PovContour>& contours)
{
   std::ofstream out(fileName.c_str());
   // The stream test fails when the file could not be opened, and nothing is written in that case.
   if (!out) return false;
   WritePovSceneFile(out, crystal, view, contours);
   // Closing flushes what is still buffered, so a failure at that point, such as a full disk,
   // shows in the stream state returned next.
   out.close();
   return bool(out);
}

} // namespace Delmora
