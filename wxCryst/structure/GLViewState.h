// What the 3D crystal view shows and from where: camera, limits and toggles, with the
// effect of its keys and drags, without any window.
#ifndef WXCRYST_GLVIEWSTATE_H
#define WXCRYST_GLVIEWSTATE_H

#include <string>
#include <vector>

#include "wxCryst/structure/POVRayScene.h"

namespace Delmora
{
class Crystal;
class FourierMap;

/// The keys of the view.
enum class ViewKey
{
   ZoomIn,      ///< "+"
   ZoomOut,     ///< "-"
   RotateUp,    ///< "8" or "R"
   RotateDown,  ///< "2" or "C"
   RotateLeft,  ///< "4" or "D"
   RotateRight, ///< "6" or "F"
   ShiftYUp,    ///< Insert
   ShiftYDown,  ///< Delete
   ShiftXUp,    ///< End
   ShiftXDown,  ///< Home
   ShiftZUp,    ///< Page Down
   ShiftZDown   ///< Page Up
};

struct GLViewState
{
   float rotation[4] = {0, 0, 0, 1};
   float viewDistance = 60;
   float viewShift[3] = {0, 0, 0};
   float fieldOfView = 15;
   float nearPlane = 1;
   float farPlane = 120;
   float displayLimits[6] = {-0.1f, 1.1f, -0.1f, 1.1f, -0.1f, 1.1f};
   /// While its two x bounds are equal the contour surfaces use the display limits.
   float mapLimits[6] = {0, 0, 0, 1, 0, 1};
   bool showMaps = true;
   bool showCrystal = true;
   bool showLabels = true;
   bool showCursor = false;

   /// The asymmetric unit of the crystal's space group widened by 0.1 on each side.
   void SetAsymmetricUnitLimits(const Crystal& crystal);
   /// -0.1 to 1.1 on every axis.
   void SetFullCellLimits();

   /// Near and far planes as set on a resize, by the keys and by a middle drag.
   void SetSizeProjection();
   void SetKeyProjection();
   void SetDragProjection();

   /// Applies a key (rotations compose a trackball step into the rotation).
   void ApplyKey(ViewKey key);
   /// Left drag from the previous pointer position to (x, y) in a w x h client area.
   void DragRotate(float lastX, float lastY, float x, float y, float w, float h);
   /// Middle drag: distance and field of view; false (nothing changed) for a step that would
   /// make either not positive.
   bool DragZoom(float lastX, float lastY, float x, float y, float w, float h);

   /// The box the contour surfaces are drawn in.
   const float* ContourBox() const;
   /// Fractional view centre: the centre of the display limits minus the shift.
   void FractionalCentre(const Crystal& crystal, float c[3]) const;
   /// Puts the rotation centre at fractional position p.
   void SetViewCentre(const Crystal& crystal, const float p[3]);
   /// "Center@(x,y,z)" followed by ", map(name)=valuee" for every map.
   std::string StatusText(const Crystal& crystal, const std::vector<const FourierMap*>& maps) const;
   /// The three overlay lines, one per axis, without their new lines.
   std::vector<std::string> OverlayLines() const;

   PovViewState ToPov() const;
};

} // namespace Delmora

#endif
