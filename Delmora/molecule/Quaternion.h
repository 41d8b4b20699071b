// Rotation quaternion of molecules: orientation, atom-group turns, random rotations.
#ifndef DELMORA_QUATERNION_H
#define DELMORA_QUATERNION_H

#include <cmath>
#include <iosfwd>

#include "Delmora/core/General.h"

namespace Delmora
{

class XMLTag;

/// q0 + q1 i + q2 j + q3 k, with a flag telling that it is meant to be of unit length.
/// The four components are plain members so that refinable parameters can point at them.
class Quaternion
{
public:
   /// The identity (1, 0, 0, 0), unit.
   Quaternion() : mQ0(1), mQ1(0), mQ2(0), mQ3(0), mIsUnit(true) {}
   Quaternion(const REAL q0, const REAL q1, const REAL q2, const REAL q3, const bool isUnit = true)
      : mQ0(q0), mQ1(q1), mQ2(q2), mQ3(q3), mIsUnit(isUnit)
   {
   }

   /// Unit rotation by `angle` (radians, right-handed) about (vx, vy, vz), which need not be
   /// normalised. A zero (or not finite) axis gives the identity.
   static Quaternion FromAxisAngle(const REAL angle, const REAL vx, const REAL vy, const REAL vz)
   {
      const REAL norm = std::sqrt(vx * vx + vy * vy + vz * vz);
      if (!(norm > 0) || !std::isfinite(norm)) return Quaternion();
      const REAL h = angle * REAL(0.5);
      const REAL s = std::sin(h) / norm;
      Quaternion q(std::cos(h), s * vx, s * vy, s * vz, true);
      q.MakeUnit();
      return q;
   }

   /// this := this x other (Hamilton product), scaled to unit length. Turning by the result
   /// turns by `other` first. The unit flag is kept.
   Quaternion& operator*=(const Quaternion& r)
   {
      const REAL q0 = mQ0 * r.mQ0 - mQ1 * r.mQ1 - mQ2 * r.mQ2 - mQ3 * r.mQ3;
      const REAL q1 = mQ0 * r.mQ1 + mQ1 * r.mQ0 + mQ2 * r.mQ3 - mQ3 * r.mQ2;
      const REAL q2 = mQ0 * r.mQ2 - mQ1 * r.mQ3 + mQ2 * r.mQ0 + mQ3 * r.mQ1;
      const REAL q3 = mQ0 * r.mQ3 + mQ1 * r.mQ2 - mQ2 * r.mQ1 + mQ3 * r.mQ0;
      const REAL n = std::sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
      const REAL inv = n > 0 ? REAL(1) / n : REAL(1);
      mQ0 = q0 * inv;
      mQ1 = q1 * inv;
      mQ2 = q2 * inv;
      mQ3 = q3 * inv;
      return *this;
   }

   /// Divides the components by their norm (nothing for a zero quaternion); the flag is kept.
   void MakeUnit()
   {
      const REAL n = std::sqrt(mQ0 * mQ0 + mQ1 * mQ1 + mQ2 * mQ2 + mQ3 * mQ3);
      if (!(n > 0)) return;
      const REAL inv = REAL(1) / n;
      mQ0 *= inv;
      mQ1 *= inv;
      mQ2 *= inv;
      mQ3 *= inv;
   }

   /// v := q (0, v) q*, in place. Not normalised: a quaternion of norm n scales by n^2.
   void Rotate(REAL& x, REAL& y, REAL& z) const
   {
      const REAL p0 = -(mQ1 * x + mQ2 * y + mQ3 * z);
      const REAL p1 = mQ0 * x + mQ2 * z - mQ3 * y;
      const REAL p2 = mQ0 * y - mQ1 * z + mQ3 * x;
      const REAL p3 = mQ0 * z + mQ1 * y - mQ2 * x;
      x = mQ0 * p1 - mQ1 * p0 - mQ3 * p2 + mQ2 * p3;
      y = mQ3 * p1 - mQ2 * p0 + mQ0 * p2 - mQ1 * p3;
      z = mQ0 * p3 - mQ3 * p0 - mQ2 * p1 + mQ1 * p2;
   }

   /// The conjugate (q0, -q1, -q2, -q3), same flag.
   Quaternion GetConjugate() const { return Quaternion(mQ0, -mQ1, -mQ2, -mQ3, mIsUnit); }

   REAL Q0() const { return mQ0; }
   REAL Q1() const { return mQ1; }
   REAL Q2() const { return mQ2; }
   REAL Q3() const { return mQ3; }
   REAL& Q0() { return mQ0; }
   REAL& Q1() { return mQ1; }
   REAL& Q2() { return mQ2; }
   REAL& Q3() { return mQ3; }
   bool IsUnit() const { return mIsUnit; }
   void SetIsUnit(const bool b) { mIsUnit = b; }

   /// Writes indent x two blanks, the empty "Quaternion" tag and a line end.
   void XMLOutput(std::ostream& os, int indent = 0) const;
   /// Reads Q0..Q3 and IsUnitQuaternion from the tag; a unit quaternion is then rescaled.
   void XMLInput(std::istream& is, const XMLTag& tag);

private:
   REAL mQ0, mQ1, mQ2, mQ3;
   bool mIsUnit;
};

} // namespace Delmora

#endif
