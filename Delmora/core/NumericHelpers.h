// Small numerical routines over the library's arrays: matrix inverse, index
// sort, natural cubic spline and a 9-point Savitzky-Golay curvature filter.
#ifndef DELMORA_NUMERICHELPERS_H
#define DELMORA_NUMERICHELPERS_H

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"

namespace Delmora
{

// Inverse of a square matrix of at least 2 x 2 (Gauss-Jordan with partial
// pivoting, in REAL). Throws DelmoraException for a matrix that is not square
// or smaller than 2 x 2, and for a column without a pivot of at least 1e-8
// (the message names the column).
RealMatrix MatrixInverse(const RealMatrix& m);

// Permutation p with v[p[0]] <= v[p[1]] <= ...; v is not changed. Not stable.
LongVector SortIndex(const RealVector& v);
LongVector SortIndex(const LongVector& v);

// Sorts values[low..high] ascending and applies every exchange to index too.
template<class T>
void QuickSortIndex(NumVector<T>& values, LongVector& index, int32_t low, int32_t high)
{
   T* w = values.data();
   int32_t* p = index.data();
   const T pivot = w[(low + high) / 2];
   int32_t i = low, j = high;
   while (i <= j)
   {
      while (w[i] < pivot) ++i;
      while (w[j] > pivot) --j;
      if (i <= j)
      {
         std::swap(w[i], w[j]);
         std::swap(p[i], p[j]);
         ++i;
         --j;
      }
   }
   if (low < j) QuickSortIndex(values, index, low, j);
   if (i < high) QuickSortIndex(values, index, i, high);
}

// Natural cubic spline (zero second derivative at both ends) through knots
// with strictly increasing abscissae. Outside the knots it is constant: the
// first ordinate before the first knot, the last one after the last knot.
class NaturalSpline
{
public:
   NaturalSpline();
   NaturalSpline(const RealVector& x, const RealVector& y);
   ~NaturalSpline();
   // Copies the knots (same count) and computes the second derivatives.
   void Setup(const RealVector& x, const RealVector& y);
   REAL operator()(REAL t) const;
   // Values at t = 0, 1, ..., count - 1, in one pass over the knots.
   RealVector SampleAtIndices(int32_t count) const;
   const RealVector& GetX() const { return mX; }
   const RealVector& GetY() const { return mY; }
   const RealVector& GetSecondDerivatives() const { return mY2; }

private:
   void SecondDerivatives();
   RealVector mX;
   RealVector mY;
   RealVector mY2;
};

// Half the second derivative per squared step (the quadratic coefficient of a
// least-squares parabola over 9 points) at indices 4 .. n-5; the first and last
// four elements, and every element of an input of 8 points or fewer, are 0.
RealVector SavitzkyGolaySecondDerivative(const RealVector& v);

// The cost table of the Bayesian background fit: a spline through 41 knots at
// 0, 0.2, ..., 8.0, built on the first call and kept until the program ends.
const NaturalSpline& GetBayesianCostSpline();

} // namespace Delmora

#endif
