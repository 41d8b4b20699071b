/*
 * Turns the drag of a window point into a rotation and accumulates it in a quaternion.
 * TrackballRotation lifts both points onto a curved surface and hands axis and angle to
 * QuaternionFromAxisAngle; ComposeRotations joins the result to the current rotation, and
 * QuaternionToMatrix converts that for drawing. The composition counter is shared by the whole
 * process.
 */
#include "wxCryst/structure/Trackball.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Delmora
{
namespace
{
const float kTrackballRadius = 0.8f;
std::atomic<int> sCompositionCount{0};

/// Height of the trackball surface over (x, y): the sphere near the centre, the hyperbolic
/// sheet that joins it smoothly further out.
float ProjectToSphere(float r, float x, float y)
{
   const float d = std::sqrt(x * x + y * y);
   // Both branches give r / sqrt(2) at d = r / sqrt(2), about 0.566 for r = 0.8, so the height has
   // no jump. The second also serves d > r, where the sphere's square root would be of a negative
   // number.
   if (d < r * 0.70710678118654752440f) return std::sqrt(r * r - d * d);
   const float t = r / 1.41421356237309504880f;
   return t * t / d;
}
} // namespace

void QuaternionFromAxisAngle(float axis[3], float angle, float q[4])
{
   const float norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
   if (norm > 0)
      for (int i = 0; i < 3; ++i) axis[i] /= norm;
   const float s = std::sin(angle / 2);
   for (int i = 0; i < 3; ++i) q[i] = axis[i] * s;
   q[3] = std::cos(angle / 2);
}

void TrackballRotation(float q[4], float p1x, float p1y, float p2x, float p2y)
{
   if (p1x == p2x && p1y == p2y)
   {
      q[0] = q[1] = q[2] = 0;
      q[3] = 1;
      return;
   }
   const float r = kTrackballRadius;
   const float P1[3] = {p1x, p1y, ProjectToSphere(r, p1x, p1y)};
   const float P2[3] = {p2x, p2y, ProjectToSphere(r, p2x, p2y)};
   // The cross product P2 x P1. Its order fits QuaternionToMatrix, whose matrix turns the opposite
   // way to the usual right-handed one, so the surface moves from P1 towards P2.
   float axis[3] = {P2[1] * P1[2] - P2[2] * P1[1], P2[2] * P1[0] - P2[0] * P1[2],
                    P2[0] * P1[1] - P2[1] * P1[0]};
   const float d[3] = {P1[0] - P2[0], P1[1] - P2[1], P1[2] - P2[2]};
   float t = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / (2 * r);
   // Half the chord over the radius is the sine of half the angle: a chord of 0.8 gives t = 0.5
   // and 60 degrees. Points on the outer sheet can lie more than 2 * r apart, and asin needs the
   // clamp then.
   t = std::min(1.0f, std::max(-1.0f, t));
   QuaternionFromAxisAngle(axis, 2 * std::asin(t), q);
}

void ComposeRotations(const float delta[4], const float current[4], float result[4])
{
   const float* vd = delta;
   const float* vc = current;
   const float sd = delta[3], sc = current[3];
   float out[4];
   out[0] = sd * vc[0] + sc * vd[0] + (vc[1] * vd[2] - vc[2] * vd[1]);
   out[1] = sd * vc[1] + sc * vd[1] + (vc[2] * vd[0] - vc[0] * vd[2]);
   out[2] = sd * vc[2] + sc * vd[2] + (vc[0] * vd[1] - vc[1] * vd[0]);
   out[3] = sc * sd - (vc[0] * vd[0] + vc[1] * vd[1] + vc[2] * vd[2]);
   if (++sCompositionCount > 97)
   {
      sCompositionCount = 0;
      const float mag = out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3];
      if (mag > 0)
         for (float& c : out) c /= mag;
   }
   // Writing into result any earlier would change current while the products still read it, when
   // both are the same array.
   std::copy(out, out + 4, result);
}

void QuaternionToMatrix(const float q[4], float m[16])
{
   const float x = q[0], y = q[1], z = q[2], w = q[3];
   m[0] = 1 - 2 * (y * y + z * z);
   m[1] = 2 * (x * y - z * w);
   m[2] = 2 * (z * x + y * w);
   m[3] = 0;
   m[4] = 2 * (x * y + z * w);
   m[5] = 1 - 2 * (z * z + x * x);
   m[6] = 2 * (y * z - x * w);
   m[7] = 0;
   m[8] = 2 * (z * x - y * w);
   m[9] = 2 * (y * z + x * w);
   m[10] = 1 - 2 * (y * y + x * x);
   m[11] = 0;
   m[12] = m[13] = m[14] = 0;
   m[15] = 1;
}

int GetRotationCompositionCount()
{
   return sCompositionCount;
}

void SetRotationCompositionCount(int count)
{
   sCompositionCount = count;
}

} // namespace Delmora
