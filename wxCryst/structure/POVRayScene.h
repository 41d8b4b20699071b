// POV-Ray scene of the 3D crystal view: header, camera, light, crystal and map surfaces.
#ifndef WXCRYST_POVRAYSCENE_H
#define WXCRYST_POVRAYSCENE_H

#include <ostream>
#include <string>
#include <vector>

namespace Delmora
{
class Crystal;
class FourierMap;

/// What the 3D view shows, as the scene needs it.
struct PovViewState
{
   float rotation[4] = {0, 0, 0, 1};
   float viewDistance = 60;
   float viewShift[3] = {0, 0, 0};
   float fieldOfView = 15;
   float displayLimits[6] = {-0.1f, 1.1f, -0.1f, 1.1f, -0.1f, 1.1f};
   /// While its two x bounds are equal the surfaces use the display limits.
   float mapLimits[6] = {0, 0, 0, 1, 0, 1};
   bool showCrystal = true;
   bool showLabels = true;
   bool showMaps = true;
};

/// One contour surface as drawn.
struct PovContour
{
   const FourierMap* map = nullptr;
   float value = 0;
   float rgb[3] = {1, 0, 0};
   bool wireframe = true;
};

/// Roll, pitch and yaw (degrees) of the camera for a view rotation (x, y, z, w).
void PovOrientation(const float q[4], float& roll, float& pitch, float& yaw);

/// The comment header, the crystal line and the global settings.
void WritePovHeader(std::ostream& os, const std::string& crystalName);

/// The orientation declarations, camera, light and background around the Cartesian centre c.
void WritePovCamera(std::ostream& os, const PovViewState& view, const float c[3]);

/// The triangle lines of one surface over a fractional box; returns how many were written
/// (triangles with two vertices closer than 0.05 in L1 distance are skipped).
size_t WriteMapPovMesh(const FourierMap& map, std::ostream& os, float contourValue,
                       const float box[6]);

/// The macro and triangles of one surface, as a wire frame or a filled mesh.
void WritePovContour(std::ostream& os, const PovContour& contour, const float box[6]);

/// The whole scene of a view of crystal with its contour surfaces.
void WritePovSceneFile(std::ostream& os, const Crystal& crystal, const PovViewState& view,
                       const std::vector<PovContour>& contours);

/// Writes the scene to a file; false when the file cannot be written.
bool WritePovSceneFile(const std::string& fileName, const Crystal& crystal,
                       const PovViewState& view, const std::vector<PovContour>& contours);

} // namespace Delmora

#endif
