// Helpers of the Z-matrix scatterer tests: a cubic P1 crystal, text imports and geometry.
#ifndef TARSEL_TEST_ZMATRIXTESTSUPPORT_H
#define TARSEL_TEST_ZMATRIXTESTSUPPORT_H

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/molecule/ZScatterer.h"
#include "support/TestSupport.h"

namespace tarsel_test
{

struct Vec3
{
   double x, y, z;
};

inline Vec3 Sub(const Vec3& a, const Vec3& b)
{
   return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline double Dot(const Vec3& a, const Vec3& b)
{
   return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Cross(const Vec3& a, const Vec3& b)
{
   return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Distance(const Vec3& a, const Vec3& b)
{
   return std::sqrt(Dot(Sub(a, b), Sub(a, b)));
}
/// Bond angle a-b-c in degrees.
inline double AngleDeg(const Vec3& a, const Vec3& b, const Vec3& c)
{
   const Vec3 u = Sub(a, b), v = Sub(c, b);
   return std::acos(Dot(u, v) / std::sqrt(Dot(u, u) * Dot(v, v))) * 180 / M_PI;
}
/// IUPAC dihedral a-b-c-d in degrees (the formula gemmi's calculate_dihedral uses).
inline double DihedralDeg(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d)
{
   const Vec3 b0 = Sub(b, a), b1 = Sub(c, b), b2 = Sub(d, c);
   const Vec3 n1 = Cross(b0, b1), n2 = Cross(b1, b2);
   const double len = std::sqrt(Dot(b1, b1));
   const double y = len * Dot(b0, n2), x = Dot(n1, n2);
   return std::atan2(y, x) * 180 / M_PI;
}

/// Atom i of the scatterer, Cartesian.
inline Vec3 Position(const Delmora::ZScatterer& s, const int i)
{
   return {s.GetXCoord()(i), s.GetYCoord()(i), s.GetZCoord()(i)};
}

/// A 10 Angstrom cubic P1 crystal, deleted with the fixture.
struct ZMatrixCrystal
{
   ZMatrixCrystal() : crystal(new Delmora::Crystal(10, 10, 10, "P1")) {}
   /// A new scatterer of the crystal, inserted into it.
   Delmora::ZScatterer& NewScatterer(const std::string& name = "zs")
   {
      Delmora::ZScatterer* s = new Delmora::ZScatterer(name, *crystal);
      crystal->InsertScatterer(s);
      return *s;
   }
   /// A new scatterer read from a Z-matrix text.
   Delmora::ZScatterer& Import(const std::string& text, const bool named = false,
                               const std::string& name = "zs")
   {
      Delmora::ZScatterer& s = NewScatterer(name);
      std::istringstream is(text);
      CoutCapture quiet;
      s.ImportFenskeHallZMatrix(is, named, name);
      return s;
   }
   std::unique_ptr<Delmora::Crystal> crystal;
};

} // namespace tarsel_test

#endif
