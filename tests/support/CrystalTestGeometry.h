// Geometry helpers of the crystal tests, computed here independently of the library:
// a deterministic random generator and fractional-to-Cartesian distances.
#ifndef TARSEL_TESTS_CRYSTALTESTGEOMETRY_H
#define TARSEL_TESTS_CRYSTALTESTGEOMETRY_H

#include <cmath>
#include <cstdint>

#include "Delmora/crystal/Crystal.h"

namespace tarsel_test
{

// Deterministic uniform numbers in [0, 1).
struct Lcg
{
   uint64_t s;
   explicit Lcg(uint64_t seed) : s(seed) {}
   double operator()()
   {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      return double(s >> 11) / double(1ULL << 53);
   }
};

// Fractional to Cartesian, built here from the cell parameters (x along a, y in the a-b plane).
struct Metric
{
   double m[3][3];
   double spacing[3]; // lattice-plane spacings d100, d010, d001
   explicit Metric(const Delmora::Crystal& c)
   {
      const double a = c.GetLatticeParameter(0), b = c.GetLatticeParameter(1),
                   cc = c.GetLatticeParameter(2);
      const double al = c.GetLatticeParameter(3), be = c.GetLatticeParameter(4),
                   ga = c.GetLatticeParameter(5);
      const double cx = cc * std::cos(be);
      const double cy = cc * (std::cos(al) - std::cos(be) * std::cos(ga)) / std::sin(ga);
      const double cz = std::sqrt(cc * cc - cx * cx - cy * cy);
      const double mm[3][3] = {{a, b * std::cos(ga), cx}, {0, b * std::sin(ga), cy}, {0, 0, cz}};
      for (int i = 0; i < 3; ++i)
         for (int j = 0; j < 3; ++j) m[i][j] = mm[i][j];
      const double v = a * b * std::sin(ga) * cz;
      spacing[0] = v / (b * cc * std::sin(al));
      spacing[1] = v / (a * cc * std::sin(be));
      spacing[2] = v / (a * b * std::sin(ga));
   }
   double Dist(const double d[3]) const
   {
      double s = 0;
      for (int i = 0; i < 3; ++i)
      {
         const double x = m[i][0] * d[0] + m[i][1] * d[1] + m[i][2] * d[2];
         s += x * x;
      }
      return std::sqrt(s);
   }
};

} // namespace tarsel_test

#endif
