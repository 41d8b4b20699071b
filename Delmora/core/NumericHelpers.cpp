// Matrix inverse, index sort, cubic spline and Savitzky-Golay curvature.
#include "Delmora/core/NumericHelpers.h"

#include <cmath>
#include <sstream>

namespace Delmora
{

// The same row operations go to w, a copy of m, and to r, which starts as the identity. Once w has
// been reduced to the identity, r holds the inverse, and m is never written. For rows (0, 2) and
// (4, 0), column 0 swaps the rows because its diagonal is 0, and the result is rows (0, 0.25) and
// (0.5, 0).
RealMatrix MatrixInverse(const RealMatrix& m)
{
   const int32_t n = m.rows();
   if (m.cols() != n || n < 2)
   {
      std::ostringstream s;
      s << "Matrix inversion: Cannot invert matrix ! (" << m.rows() << " x " << m.cols()
        << ": not square or smaller than 2 x 2)";
      throw DelmoraException(s.str());
   }
   RealMatrix r(n, n);
   r = 0;
   for (int32_t i = 0; i < n; ++i) r(i, i) = 1;
   RealMatrix w(m);

   // Forward pass: partial pivoting, elimination below the diagonal.
   for (int32_t a = 0; a < n; ++a)
   {
      int32_t best = a;
      REAL bestAbs = std::abs(w(a, a));
      for (int32_t j = a + 1; j < n; ++j)
      {
         const REAL v = std::abs(w(j, a));
         if (v > bestAbs)
         {
            bestAbs = v;
            best = j;
         }
      }
      // The negated test also rejects a NaN pivot.
      if (!(bestAbs >= REAL(1e-8)))
      {
         std::ostringstream s;
         s << "Matrix inversion: Cannot invert matrix ! (singular: no pivot of at least 1e-8 in column "
           << a << ")";
         throw DelmoraException(s.str());
      }
      if (best != a)
      {
         w.SwapRows(a, best);
         r.SwapRows(a, best);
      }
      const REAL* wa = w.row(a);
      const REAL* ra = r.row(a);
      for (int32_t k = a + 1; k < n; ++k)
      {
         // The factor is fixed before the inner loop, because that loop clears w(k, a) when c
         // reaches a.
         const REAL f = w(k, a) / w(a, a);
         REAL* wk = w.row(k);
         REAL* rk = r.row(k);
         for (int32_t c = 0; c < n; ++c)
         {
            rk[c] -= f * ra[c];
            wk[c] -= f * wa[c];
         }
      }
   }
   // Backward pass: elimination above the diagonal, then normalisation.
   for (int32_t j = 0; j < n; ++j)
   {
      const REAL* wj = w.row(j);
      const REAL* rj = r.row(j);
      for (int32_t k = j - 1; k >= 0; --k)
      {
         const REAL f = w(k, j) / w(j, j);
         REAL* wk = w.row(k);
         REAL* rk = r.row(k);
         for (int32_t c = 0; c < n; ++c)
         {
            rk[c] -= f * rj[c];
            wk[c] -= f * wj[c];
         }
      }
      const REAL s = REAL(1) / w(j, j);
      REAL* wr = w.row(j);
      REAL* rr = r.row(j);
      for (int32_t c = 0; c < n; ++c)
      {
         rr[c] *= s;
         wr[c] *= s;
      }
   }
   return r;
}

namespace
{
// Sorts a copy and carries the identity permutation through the same exchanges, so (30, 10, 20)
// gives (1, 2, 0).
template<class T>
LongVector SortIndexOf(const NumVector<T>& v)
{
   const int32_t n = v.numElements();
   LongVector p(n);
   for (int32_t i = 0; i < n; ++i) p(i) = i;
   // QuickSortIndex reads its pivot before any range check, so an empty vector must not reach it.
   if (n > 0)
   {
      NumVector<T> w(v);
      QuickSortIndex(w, p, 0, n - 1);
   }
   return p;
}
} // namespace

LongVector SortIndex(const RealVector& v)
{
   return SortIndexOf(v);
}
LongVector SortIndex(const LongVector& v)
{
   return SortIndexOf(v);
}

NaturalSpline::NaturalSpline() {}

NaturalSpline::NaturalSpline(const RealVector& x, const RealVector& y)
{
   Setup(x, y);
}

NaturalSpline::~NaturalSpline() {}

// The knots must be stored and mY2 sized first, since SecondDerivatives works on the members
// alone.
void NaturalSpline::Setup(const RealVector& x, const RealVector& y)
{
   assert(x.numElements() == y.numElements());
   mX = x;
   mY = y;
   mY2.Resize(mX.numElements());
   SecondDerivatives();
}

// Solves the tridiagonal continuity equations in two sweeps. The forward one keeps its factors in
// y2 and u, and the backward one turns y2 into the second derivatives. Knots (0, 0), (1, 1), (2,
// 0) give sig 0.5, q 2 and u[1] -3, hence y2 = (0, -3, 0).
void NaturalSpline::SecondDerivatives()
{
   const int32_t n = mX.numElements();
   if (n == 0) return;
   const REAL* x = mX.data();
   const REAL* y = mY.data();
   REAL* y2 = mY2.data();
   RealVector uv(n);
   REAL* u = uv.data();
   y2[0] = 0;
   u[0] = 0;
   for (int32_t i = 1; i < n - 1; ++i)
   {
      const REAL sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
      const REAL q = sig * y2[i - 1] + 2;
      y2[i] = (sig - 1) / q;
      u[i] = (6 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) /
                 (x[i + 1] - x[i - 1]) -
              sig * u[i - 1]) /
             q;
   }
   y2[n - 1] = 0;
   for (int32_t k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

namespace
{
// The spline on interval i at t; the cubic terms in double precision.
inline REAL SplineValue(const REAL* x, const REAL* y, const REAL* y2, int32_t i, REAL t)
{
   const REAL h = x[i + 1] - x[i];
   const REAL a = (x[i + 1] - t) / h;
   // a and b weigh the left and right knots. At a knot one is 1 and the other 0, so the cubic
   // terms vanish and the ordinate is returned.
   const REAL b = 1 - a;
   const double da = a, db = b, dh = h;
   return REAL(a * y[i] + b * y[i + 1] +
               ((da * da * da - da) * y2[i] + (db * db * db - db) * y2[i + 1]) * dh * dh / 6.0);
}
} // namespace

// Each interval includes its left knot and excludes its right one. The last knot, and a NaN t,
// fail every comparison and give the last ordinate.
REAL NaturalSpline::operator()(REAL t) const
{
   const int32_t n = mX.numElements();
   if (n == 0) return 0; // no knot: no value to extend
   const REAL* x = mX.data();
   const REAL* y = mY.data();
   if (t < x[0]) return y[0];
   for (int32_t i = 0; i < n - 1; ++i)
      if (t < x[i + 1]) return SplineValue(x, y, mY2.data(), i, t);
   return y[n - 1];
}

// k carries on from loop to loop, so no knot is revisited. With knots at 0.5 and 2.5 and count 5,
// index 0 takes the first ordinate, 1 and 2 the spline, 3 and 4 the last ordinate.
RealVector NaturalSpline::SampleAtIndices(int32_t count) const
{
   RealVector r(count);
   const int32_t n = mX.numElements();
   REAL* out = r.data();
   if (n == 0)
   {
      r = 0;
      return r;
   }
   const REAL* x = mX.data();
   const REAL* y = mY.data();
   const REAL* y2 = mY2.data();
   int32_t k = 0;
   if (n < 2)
   {
      for (; k < count; ++k) out[k] = y[0];
      return r;
   }
   for (; k < count && REAL(k) < x[0]; ++k) out[k] = y[0];
   for (int32_t i = 0; i < n - 1; ++i)
      for (; k < count && REAL(k) < x[i + 1]; ++k) out[k] = SplineValue(x, y, y2, i, REAL(k));
   for (; k < count; ++k) out[k] = y[n - 1];
   return r;
}

RealVector SavitzkyGolaySecondDerivative(const RealVector& v)
{
   const int32_t n = v.numElements();
   RealVector r(n);
   r = 0;
   if (n > 8)
   {
      const REAL inv308 = REAL(1. / 308.);
      const REAL inv46 = REAL(1. / 46.2);
      REAL c[9];
      // The weights sum to zero and are symmetric, so constants and straight lines give 0 up to
      // rounding, while v[i] = i * i gives 1.
      for (int32_t k = -4; k <= 4; ++k) c[k + 4] = REAL(k * k) * inv308 - inv46;
      const REAL* p = v.data();
      REAL* out = r.data();
      for (int32_t i = 4; i < n - 4; ++i)
      {
         REAL s = 0;
         for (int32_t k = -4; k <= 4; ++k) s += c[k + 4] * p[i + k];
         out[i] = s;
      }
   }
   return r;
}

const NaturalSpline& GetBayesianCostSpline()
{
   // A function-local static is initialised once, even with concurrent first calls, so the
   // returned reference stays valid between calls.
   static const NaturalSpline gBayesianCostSpline = []
   {
      static const REAL ordinates[41] = {
         2.60443f,   2.59357f,   2.51008f,   2.35717f,   2.13979f,   1.8657f,    1.54687f,
         1.20106f,   0.85222f,   0.527629f,  0.249382f,  0.0271344f, -0.16105f,  -0.276636f,
         -0.37354f,  -0.457712f, -0.53313f,  -0.601793f, -0.665178f, -0.724197f, -0.785116f,
         -0.832013f, -0.88149f,  -0.928466f, -0.973167f, -1.01576f,  -1.05686f,  -1.09609f,
         -1.13377f,  -1.17001f,  -1.20487f,  -1.23873f,  -1.27134f,  -1.30289f,  -1.33343f,
         -1.363f,    -1.3916f,   -1.41977f,  -1.44694f,  -1.47337f,  -1.49908f};
      // Paired with the ordinates by index: entry 5 puts 1.8657 at 1.0. Arguments above 8 keep the
      // value -1.49908.
      static const REAL abscissae[41] = {
         0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.2f, 1.4f, 1.6f, 1.8f, 2.0f, 2.2f, 2.4f, 2.6f,
         2.8f, 3.0f, 3.2f, 3.4f, 3.6f, 3.8f, 4.0f, 4.2f, 4.4f, 4.6f, 4.8f, 5.0f, 5.2f, 5.4f,
         5.6f, 5.8f, 6.0f, 6.2f, 6.4f, 6.6f, 6.8f, 7.0f, 7.2f, 7.4f, 7.6f, 7.8f, 8.0f};
      RealVector x(41), y(41);
      std::copy(abscissae, abscissae + 41, x.data());
      std::copy(ordinates, ordinates + 41, y.data());
      return NaturalSpline(x, y);
   }();
   return gBayesianCostSpline;
}

} // namespace Delmora
