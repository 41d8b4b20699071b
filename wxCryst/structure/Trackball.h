// Virtual trackball of the 3D crystal view: rotations as unit quaternions (x, y, z, w).
#ifndef WXCRYST_TRACKBALL_H
#define WXCRYST_TRACKBALL_H

namespace Delmora
{

/// Rotation that moves the trackball from window point p1 to p2 (points normalised to about
/// -1..1, x to the right, y upwards). Equal points give the identity (0, 0, 0, 1).
void TrackballRotation(float q[4], float p1x, float p1y, float p2x, float p2y);

/// q := rotation of angle (radians) about axis; the axis is normalised in place.
void QuaternionFromAxisAngle(float axis[3], float angle, float q[4]);

/// result := current x delta. result may be current. Every 98th call (counted over the whole
/// process) divides the result by the sum of the squares of its components.
void ComposeRotations(const float delta[4], const float current[4], float result[4]);

/// The 4 x 4 column-major OpenGL rotation matrix of q.
void QuaternionToMatrix(const float q[4], float m[16]);

/// The compositions counted since the last rescaling (0 to 97).
int GetRotationCompositionCount();
/// Sets the composition counter (for a fresh start).
void SetRotationCompositionCount(int count);

/// Window pixel (px, py) of a w x h client area to trackball coordinates.
inline float TrackballX(float px, float w)
{
   return (2 * px - w) / (w + 0.001f);
}
inline float TrackballY(float py, float h)
{
   return (h - 2 * py) / (h + 0.001f);
}

} // namespace Delmora

#endif
