// Peak list and reciprocal cell.
#include "Delmora/indexing/Indexing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace Delmora
{

////////////////////////////////////////////////////////////////////////
// PeakList
////////////////////////////////////////////////////////////////////////

PeakList::PeakList() {}

PeakList::~PeakList() {}

void PeakList::AddPeak(const REAL dobs, const REAL dobsSigma, const REAL iobs)
{
   Peak p;
   p.dobs = dobs;
   p.dobsSigma = dobsSigma;
   p.d2obs = dobs * dobs;
   const REAL dmin = dobs - dobsSigma / 2, dmax = dobs + dobsSigma / 2;
   p.d2obsMin = dmin * dmin;
   p.d2obsMax = dmax * dmax;
   p.iobs = iobs;
   p.iobsSigma = 0;
   p.h = p.k = p.l = 0;
   p.isIndexed = false;
   p.isSpurious = false;
   p.stats = 0;
   p.d2calc = 0;
   p.d2diff = 0;
   mPeaks.push_back(p);
   std::stable_sort(mPeaks.begin(), mPeaks.end(),
                    [](const Peak& a, const Peak& b) { return a.dobs < b.dobs; });
}

void PeakList::RemovePeak(const unsigned int index)
{
   if (index >= mPeaks.size())
   {
      std::ostringstream s;
      s << "PeakList::RemovePeak(): no peak #" << index << " (the list holds " << mPeaks.size()
        << " peaks)";
      throw DelmoraException(s.str());
   }
   mPeaks.erase(mPeaks.begin() + index);
}

void PeakList::Print() const
{
   Print(std::cout);
}

void PeakList::Print(std::ostream& os) const
{
   os << "PeakList, with " << mPeaks.size() << " peaks" << std::endl;
   char buf[256];
   int i = 0;
   for (const Peak& p : mPeaks)
   {
      const double dd = 1.0 / (p.dobs - p.dobsSigma / 2) - 1.0 / (p.dobs + p.dobsSigma / 2);
      if (p.isIndexed)
         std::snprintf(buf, sizeof(buf),
                       "#%3d d=%6.3f+/-%6.3f dcalc=%6.3f iobs=%6.3f HKL=%2d %2d %2d Spurious=%1d "
                       "stats=%6d",
                       i, 1.0 / p.dobs, dd, 1.0 / std::sqrt(p.d2calc), p.iobs, p.h, p.k, p.l,
                       int(p.isSpurious), p.stats);
      else
         std::snprintf(buf, sizeof(buf),
                       "#%3d d=%6.3f+/-%6.3f              iobs=%6.3f  UNINDEXED   Spurious=%1d "
                       "stats=%6d",
                       i, 1.0 / p.dobs, dd, p.iobs, int(p.isSpurious), p.stats);
      os << buf << std::endl;
      ++i;
   }
}

////////////////////////////////////////////////////////////////////////
// ReciprocalCell
////////////////////////////////////////////////////////////////////////

ReciprocalCell::ReciprocalCell() : zero(0), par{0, 0, 0, 0, 0, 0}, lattice(CUBIC) {}

ReciprocalCell::ReciprocalCell(const REAL z, const REAL p0, const REAL p1, const REAL p2,
                               const REAL p3, const REAL p4, const REAL p5, const CrystalSystem lat)
   : zero(z), par{p0, p1, p2, p3, p4, p5}, lattice(lat)
{
}

namespace
{

const char* LatticeName(const CrystalSystem c)
{
   switch (c)
   {
      case TRICLINIC:
         return "TRICLINIC";
      case MONOCLINIC:
         return "MONOCLINIC";
      case ORTHORHOMBIC:
         return "ORTHORHOMBIC";
      case HEXAGONAL:
         return "HEXAGONAL";
      case RHOMBOHEDRAL:
         return "RHOMBOHEDRAL";
      case TETRAGONAL:
         return "TETRAGONAL";
      case CUBIC:
         return "CUBIC";
   }
   return "unknown lattice";
}

[[noreturn]] void RefuseDerivative(const CrystalSystem c, const int kind, const int parIndex)
{
   std::ostringstream s;
   s << "ReciprocalCell::InvDSquared(): derivative not available (lattice " << LatticeName(c);
   if (parIndex >= 0)
      s << ", parameter par[" << parIndex << "])";
   else if (parIndex == -2)
      s << ", a value that is not a parameter of this cell)";
   else
      s << ", derivative kind " << kind << ")";
   throw DelmoraException(s.str());
}

// Range of x^2 for x in [a, b].
inline void SquareRange(const double a, const double b, double& lo, double& hi)
{
   const double a2 = a * a, b2 = b * b;
   hi = std::max(a2, b2);
   lo = (a <= 0 && b >= 0) ? 0 : std::min(a2, b2);
}

// Range of the product x*y for x in [a0, a1] and y in [b0, b1].
inline void ProductRange(const double a0, const double a1, const double b0, const double b1,
                         double& lo, double& hi)
{
   const double p[4] = {a0 * b0, a0 * b1, a1 * b0, a1 * b1};
   lo = *std::min_element(p, p + 4);
   hi = *std::max_element(p, p + 4);
}

// Minimum of the convex quadratic q(x) = A x^2 + B x + C (A >= 0) over [x0, x1].
inline double QuadMin(const double A, const double B, const double C, const double x0,
                      const double x1)
{
   double x = x0;
   if (A > 0)
      x = std::min(std::max(-B / (2 * A), x0), x1);
   else if (B < 0)
      x = x1;
   return (A * x + B) * x + C;
}

} // namespace

REAL ReciprocalCell::InvDSquared(const REAL h, const REAL k, const REAL l, const int derivKind,
                                 const REAL* derivPar) const
{
   const REAL* p = par;
   if (derivPar == nullptr)
   {
      if (derivKind == 0)
      {
         switch (lattice)
         {
            case TRICLINIC:
               return zero + h * h * p[0] * p[0] + k * k * p[1] * p[1] + l * l * p[2] * p[2] +
                      2 * h * k * p[0] * p[1] * p[3] + 2 * k * l * p[1] * p[2] * p[4] +
                      2 * h * l * p[0] * p[2] * p[5];
            case MONOCLINIC:
               return zero + h * h * p[0] * p[0] + k * k * p[1] * p[1] + l * l * p[2] * p[2] +
                      2 * h * l * p[0] * p[2] * p[3];
            case ORTHORHOMBIC:
               return zero + h * h * p[0] * p[0] + k * k * p[1] * p[1] + l * l * p[2] * p[2];
            case HEXAGONAL:
               return zero + p[0] * p[0] * (h * h + k * k + h * k) + p[1] * p[1] * l * l;
            case RHOMBOHEDRAL:
               return zero +
                      p[0] * p[0] * (h * h + k * k + l * l + 2 * p[1] * (h * k + k * l + h * l));
            case TETRAGONAL:
               return zero + p[0] * p[0] * (h * h + k * k) + p[1] * p[1] * l * l;
            case CUBIC:
               return zero + p[0] * p[0] * (h * h + k * k + l * l);
         }
      }
      if (derivKind == 2)
      { // d/dk
         switch (lattice)
         {
            case TRICLINIC:
               return 2 * p[1] * (p[0] * p[3] * h + p[1] * k + p[2] * p[4] * l);
            case MONOCLINIC:
            case ORTHORHOMBIC:
               return 2 * k * p[1] * p[1];
            case HEXAGONAL:
               return p[0] * p[0] * (h + 2 * k);
            case RHOMBOHEDRAL:
               return 2 * p[0] * p[0] * (k + p[1] * (h + l));
            case TETRAGONAL:
            case CUBIC:
               return 2 * k * p[0] * p[0];
         }
      }
      if (derivKind == 3)
      { // d/dl
         switch (lattice)
         {
            case TRICLINIC:
               return 2 * p[2] * (p[0] * p[5] * h + p[1] * p[4] * k + p[2] * l);
            case MONOCLINIC:
               return 2 * p[2] * (p[2] * l + p[0] * p[3] * h);
            case ORTHORHOMBIC:
               return 2 * l * p[2] * p[2];
            case HEXAGONAL:
            case TETRAGONAL:
               return 2 * l * p[1] * p[1];
            case RHOMBOHEDRAL:
               return 2 * p[0] * p[0] * (l + p[1] * (h + k));
            case CUBIC:
               return 2 * l * p[0] * p[0];
         }
      }
      RefuseDerivative(lattice, derivKind, -1);
   }
   if (derivKind != 0) RefuseDerivative(lattice, derivKind, -1);
   if (derivPar == &zero) return 1;
   const long idx = derivPar - par;
   if (idx < 0 || idx > 5) RefuseDerivative(lattice, derivKind, -2);
   switch (lattice)
   {
      case TRICLINIC:
         switch (idx)
         {
            case 0:
               return 2 * h * (p[0] * h + p[1] * p[3] * k + p[2] * p[5] * l);
            case 1:
               return 2 * k * (p[1] * k + p[0] * p[3] * h + p[2] * p[4] * l);
            case 2:
               return 2 * l * (p[2] * l + p[1] * p[4] * k + p[0] * p[5] * h);
            case 3:
               return 2 * h * k * p[0] * p[1];
            case 4:
               return 2 * k * l * p[1] * p[2];
            case 5:
               return 2 * h * l * p[0] * p[2];
         }
         break;
      case MONOCLINIC:
         switch (idx)
         {
            case 0:
               return 2 * h * (p[0] * h + p[2] * p[3] * l);
            case 1:
               return 2 * k * k * p[1];
            case 2:
               return 2 * l * (p[2] * l + p[0] * p[3] * h);
            case 3:
               return 2 * h * l * p[0] * p[2];
         }
         break;
      case ORTHORHOMBIC:
         switch (idx)
         {
            case 0:
               return 2 * h * h * p[0];
            case 1:
               return 2 * k * k * p[1];
            case 2:
               return 2 * l * l * p[2];
         }
         break;
      case HEXAGONAL:
         switch (idx)
         {
            case 0:
               return 2 * p[0] * (h * h + k * k + h * k);
            case 1:
               return 2 * l * l * p[1];
         }
         break;
      case RHOMBOHEDRAL:
         switch (idx)
         {
            case 0:
               return 2 * p[0] * (h * h + k * k + l * l + 2 * p[1] * (h * k + k * l + h * l));
            case 1:
               return 2 * p[0] * p[0] * (h * k + k * l + h * l);
         }
         break;
      case TETRAGONAL:
         switch (idx)
         {
            case 0:
               return 2 * p[0] * (h * h + k * k);
            case 1:
               return 2 * l * l * p[1];
         }
         break;
      case CUBIC:
         if (idx == 0) return 2 * p[0] * (h * h + k * k + l * l);
         break;
   }
   RefuseDerivative(lattice, derivKind, int(idx));
}

void ReciprocalCell::InvDSquaredRange(const REAL hr, const REAL kr, const REAL lr, const REAL* dpar,
                                      REAL& lo, REAL& hi) const
{
   // Bounds are computed in double over the exact extremes of each term, so that they
   // enclose 1/d^2 of every cell of the box.
   const double h = hr, k = kr, l = lr;
   double p0[2], p1[2], p2[2], p3[2];
   p0[0] = double(par[0]) - dpar[1];
   p0[1] = double(par[0]) + dpar[1];
   p1[0] = double(par[1]) - dpar[2];
   p1[1] = double(par[1]) + dpar[2];
   p2[0] = double(par[2]) - dpar[3];
   p2[1] = double(par[2]) + dpar[3];
   p3[0] = double(par[3]) - dpar[4];
   p3[1] = double(par[3]) + dpar[4];
   double vlo = 0, vhi = 0, a, b;
   switch (lattice)
   {
      case TRICLINIC:
         throw DelmoraException(
            "ReciprocalCell::InvDSquaredRange(): bounds over a box are not available for a "
            "TRICLINIC lattice");
      case MONOCLINIC:
      {
         // k term is separate; the (h, l) part is linear in cos(beta*) and, for a fixed cosine,
         // a convex quadratic form in (a*, c*): its maximum over the rectangle is at a corner,
         // its minimum on the boundary (or at the origin when the rectangle holds it).
         SquareRange(p1[0], p1[1], a, b);
         vlo = k * k * a;
         vhi = k * k * b;
         double gmin = 1e300, gmax = -1e300;
         for (int ic = 0; ic < 2; ++ic)
         {
            const double c = p3[ic];
            const double m = 2 * h * l * c; // g = h^2 x^2 + l^2 y^2 + m x y
            for (int i = 0; i < 2; ++i)
               for (int j = 0; j < 2; ++j)
               {
                  const double x = p0[i], y = p2[j];
                  gmax = std::max(gmax, h * h * x * x + l * l * y * y + m * x * y);
               }
            for (int i = 0; i < 2; ++i)
            {
               // x fixed at an edge, quadratic in y; y fixed at an edge, quadratic in x.
               gmin =
                  std::min(gmin, QuadMin(l * l, m * p0[i], h * h * p0[i] * p0[i], p2[0], p2[1]));
               gmin =
                  std::min(gmin, QuadMin(h * h, m * p2[i], l * l * p2[i] * p2[i], p0[0], p0[1]));
            }
            if (p0[0] <= 0 && p0[1] >= 0 && p2[0] <= 0 && p2[1] >= 0) gmin = std::min(gmin, 0.0);
         }
         vlo += gmin;
         vhi += gmax;
         break;
      }
      case ORTHORHOMBIC:
         SquareRange(p0[0], p0[1], a, b);
         vlo = h * h * a;
         vhi = h * h * b;
         SquareRange(p1[0], p1[1], a, b);
         vlo += k * k * a;
         vhi += k * k * b;
         SquareRange(p2[0], p2[1], a, b);
         vlo += l * l * a;
         vhi += l * l * b;
         break;
      case HEXAGONAL:
      case TETRAGONAL:
      {
         const double m = (lattice == HEXAGONAL) ? h * h + k * k + h * k : h * h + k * k;
         SquareRange(p0[0], p0[1], a, b);
         vlo = m * a;
         vhi = m * b;
         SquareRange(p1[0], p1[1], a, b);
         vlo += l * l * a;
         vhi += l * l * b;
         break;
      }
      case RHOMBOHEDRAL:
      {
         const double s0 = h * h + k * k + l * l, s1 = h * k + k * l + h * l;
         const double sa = s0 + 2 * p1[0] * s1, sb = s0 + 2 * p1[1] * s1;
         SquareRange(p0[0], p0[1], a, b);
         ProductRange(a, b, std::min(sa, sb), std::max(sa, sb), vlo, vhi);
         break;
      }
      case CUBIC:
         SquareRange(p0[0], p0[1], a, b);
         vlo = (h * h + k * k + l * l) * a;
         vhi = (h * h + k * k + l * l) * b;
         break;
   }
   lo = REAL(double(zero) - dpar[0] + vlo);
   hi = REAL(double(zero) + dpar[0] + vhi);
}

std::vector<REAL> ReciprocalCell::ToDirectCell() const
{
   double as = par[0], bs = par[0], cs = par[0];
   double ca = 0, cb = 0, cg = 0; // cosines of the reciprocal angles
   switch (lattice)
   {
      case TRICLINIC:
         bs = par[1];
         cs = par[2];
         cg = par[3];
         ca = par[4];
         cb = par[5];
         break;
      case MONOCLINIC:
         bs = par[1];
         cs = par[2];
         cb = par[3];
         break;
      case ORTHORHOMBIC:
         bs = par[1];
         cs = par[2];
         break;
      case HEXAGONAL:
         cs = par[1];
         cg = 0.5;
         break;
      case RHOMBOHEDRAL:
         ca = cb = cg = par[1];
         break;
      case TETRAGONAL:
         cs = par[1];
         break;
      case CUBIC:
         break;
   }
   const double sa = std::sqrt(1 - ca * ca), sb = std::sqrt(1 - cb * cb),
                sg = std::sqrt(1 - cg * cg);
   const double f = std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
   const double a = sa / (as * f), b = sb / (bs * f), c = sg / (cs * f);
   const double cosA = (cb * cg - ca) / (sb * sg);
   const double cosB = (ca * cg - cb) / (sa * sg);
   const double cosC = (ca * cb - cg) / (sa * sb);
   const double v =
      a * b * c * std::sqrt(1 - cosA * cosA - cosB * cosB - cosC * cosC + 2 * cosA * cosB * cosC);
   return {REAL(a),
           REAL(b),
           REAL(c),
           REAL(std::acos(cosA)),
           REAL(std::acos(cosB)),
           REAL(std::acos(cosC)),
           REAL(v)};
}

} // namespace Delmora
