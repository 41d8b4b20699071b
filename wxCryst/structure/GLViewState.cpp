/*
 * Holds the camera of the 3D view and changes it for keys and mouse drags, without calling GL
 * itself. Rotations are built as trackball steps and composed onto the stored one, while zooming
 * changes the distance and then resets the clipping planes to match. The view centre is derived
 * from the display limits and the Cartesian shift, and the status text uses it to look up map
 * values.
 */
#include "wxCryst/structure/GLViewState.h"

#include <cmath>
#include <cstdio>

#include "Delmora/crystal/Crystal.h"
#include "wxCryst/structure/FourierMap.h"
#include "wxCryst/structure/Trackball.h"

namespace Delmora
{

void GLViewState::SetAsymmetricUnitLimits(const Crystal& crystal)
{
   const AsymmetricBox& b = crystal.GetSpaceGroup().GetAsymmetricBox();
   const float box[6] = {b.Xmin() - 0.1f, b.Xmax() + 0.1f, b.Ymin() - 0.1f,
                         b.Ymax() + 0.1f, b.Zmin() - 0.1f, b.Zmax() + 0.1f};
   std::copy(box, box + 6, displayLimits);
}

void GLViewState::SetFullCellLimits()
{
   for (int d = 0; d < 3; ++d)
   {
      displayLimits[2 * d] = -0.1f;
      displayLimits[2 * d + 1] = 1.1f;
   }
}

void GLViewState::SetSizeProjection()
{
   nearPlane = 1;
   farPlane = 2 * viewDistance;
}

void GLViewState::SetKeyProjection()
{
   // Keeps 100 units on either side of the view distance: 250 gives planes at 150 and 350, while
   // 60 gives 1 and 160, since the near plane must stay positive.
   nearPlane = viewDistance > 100 ? viewDistance - 100 : 1;
   farPlane = viewDistance + 100;
}

void GLViewState::SetDragProjection()
{
   // The threshold of 101 keeps the near plane from falling below 1; at 100.5 it is 1 here but 0.5
   // in SetKeyProjection.
   nearPlane = viewDistance > 101 ? viewDistance - 100 : 1;
   farPlane = viewDistance + 100;
}

void GLViewState::ApplyKey(ViewKey key)
{
   float step[4];
   auto rotate = [this, &step](float x, float y)
   {
      TrackballRotation(step, 0, 0, x, y);
      // The rotation is both operand and result, so ComposeRotations must not overwrite it before
      // reading it.
      ComposeRotations(step, rotation, rotation);
   };
   switch (key)
   {
      case ViewKey::ZoomIn:
         // Zooming in and then out does not quite return to the start: 100 becomes 95, then 99.75.
         viewDistance *= 0.95f;
         SetKeyProjection();
         break;
      case ViewKey::ZoomOut:
         viewDistance *= 1.05f;
         SetKeyProjection();
         break;
      case ViewKey::RotateUp:
         rotate(0, 0.05f);
         break;
      case ViewKey::RotateDown:
         rotate(0, -0.05f);
         break;
      case ViewKey::RotateLeft:
         rotate(-0.05f, 0);
         break;
      case ViewKey::RotateRight:
         rotate(0.05f, 0);
         break;
      case ViewKey::ShiftYUp:
         viewShift[1] += 0.1f;
         break;
      case ViewKey::ShiftYDown:
         viewShift[1] -= 0.1f;
         break;
      case ViewKey::ShiftXUp:
         viewShift[0] += 0.1f;
         break;
      case ViewKey::ShiftXDown:
         viewShift[0] -= 0.1f;
         break;
      case ViewKey::ShiftZUp:
         viewShift[2] += 0.1f;
         break;
      case ViewKey::ShiftZDown:
         viewShift[2] -= 0.1f;
         break;
   }
}

void GLViewState::DragRotate(float lastX, float lastY, float x, float y, float w, float h)
{
   float step[4];
   TrackballRotation(step, TrackballX(lastX, w), TrackballY(lastY, h), TrackballX(x, w),
                     TrackballY(y, h));
   ComposeRotations(step, rotation, rotation);
}

bool GLViewState::DragZoom(float lastX, float lastY, float x, float y, float w, float h)
{
   if (w <= 0 || h <= 0) return false;
   // Horizontal movement scales the field of view and divides the distance by the same factor.
   // Dragging 50 pixels left in a 200 pixel window gives d = 1.25: the field widens by 1.25 and
   // the distance shrinks to 0.8. Vertical movement changes only the distance.
   const float d = (lastX - x) / w + 1;
   const float distanceFactor = ((lastY - y) / h + 1) / d;
   // The negated comparisons also catch NaN. Nothing has been changed yet, so a rejected drag
   // leaves the view as it was.
   if (!(d > 0) || !(distanceFactor > 0) || !std::isfinite(distanceFactor)) return false;
   viewDistance *= distanceFactor;
   fieldOfView *= d;
   SetDragProjection();
   return true;
}

const float* GLViewState::ContourBox() const
{
   // Equal x limits mean that the maps have no box of their own and follow the display limits.
   return mapLimits[0] != mapLimits[1] ? mapLimits : displayLimits;
}

void GLViewState::FractionalCentre(const Crystal& crystal, float c[3]) const
{
   crystal.UpdateMatrices();
   REAL s[3] = {viewShift[0], viewShift[1], viewShift[2]};
   crystal.CartToFract(s[0], s[1], s[2]);
   // The shift moves the model, so the point at the centre moves the opposite way and the shift is
   // subtracted.
   for (int d = 0; d < 3; ++d) c[d] = (displayLimits[2 * d] + displayLimits[2 * d + 1]) / 2 - s[d];
}

// Inverse of FractionalCentre: with limits -0.1 to 1.1 the middle is 0.5, so p = 0.25 needs a
// fractional shift of 0.25, which is stored as Cartesian.
void GLViewState::SetViewCentre(const Crystal& crystal, const float p[3])
{
   crystal.UpdateMatrices();
   REAL s[3];
   for (int d = 0; d < 3; ++d) s[d] = (displayLimits[2 * d] + displayLimits[2 * d + 1]) / 2 - p[d];
   crystal.FractToCart(s[0], s[1], s[2]);
   for (int d = 0; d < 3; ++d) viewShift[d] = s[d];
}

std::string GLViewState::StatusText(const Crystal& crystal,
                                    const std::vector<const FourierMap*>& maps) const
{
   float c[3];
   FractionalCentre(crystal, c);
   char buf[256];
   std::snprintf(buf, sizeof buf, "Center@(%5.3f,%5.3f,%5.3f)", c[0], c[1], c[2]);
   std::string text = buf;
   for (const FourierMap* map : maps)
   {
      std::snprintf(buf, sizeof buf, "%5.2f", map->ValueAtFractional(c[0], c[1], c[2]));
      // The name is appended to the string and not formatted into buf, so a long one is not cut.
      text += ", map(" + map->GetName() + ")=" + buf + "e";
   }
   return text;
}

std::vector<std::string> GLViewState::OverlayLines() const
{
   std::vector<std::string> lines;
   static const char axis[3] = {'x', 'y', 'z'};
   char buf[128];
   for (int d = 0; d < 3; ++d)
   {
      std::snprintf(buf, sizeof buf, "%5.3f<%c<%5.3f", displayLimits[2 * d], axis[d],
                    displayLimits[2 * d + 1]);
      lines.push_back(buf);
   }
   return lines;
}

// The arrays are copied by value, so later view changes do not reach the result; the clipping
// planes are not passed on.
PovViewState GLViewState::ToPov() const
{
   PovViewState p;
   std::copy(rotation, rotation + 4, p.rotation);
   p.viewDistance = viewDistance;
   std::copy(viewShift, viewShift + 3, p.viewShift);
   p.fieldOfView = fieldOfView;
   std::copy(displayLimits, displayLimits + 6, p.displayLimits);
   std::copy(mapLimits, mapLimits + 6, p.mapLimits);
   p.showCrystal = showCrystal;
   p.showLabels = showLabels;
   p.showMaps = showMaps;
   return p;
}

} // namespace Delmora
