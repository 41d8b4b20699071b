// Cost, R factors, cumulative chi-square and least-squares scale factors of a powder pattern.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Delmora/powder/PowderPattern.h"
#include "Delmora/scattering/StructureFactorKernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Delmora
{

namespace
{
// Sums are kept in a few independent double lanes so that the loops vectorise without
// reordering floating-point operations.
const int kLanes = 4;

// Both the vector and the scalar paths end here, so the lanes are added in one fixed order
// whichever path filled them.
inline double Reduce(const double* acc)
{
   return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

#if defined(__x86_64__)
// The whole blocks of four of the sums below, the four lanes in one register: the same
// operations in the same order in each lane. k is left at the first value not summed.
enum class LaneSum
{
   kXY,          // x y
   kDiffY,       // (x - b) y
   kSquaredDiff, // (x - y)^2
};

// Only this function is compiled for AVX2, so call it only after HasAvx2() has returned true. The
// single-precision inputs are widened to double before any arithmetic, and multiplication and
// addition stay separate steps, as in the scalar loops. b is read for kDiffY only and may be null
// otherwise; w may be null for every kind.
template<LaneSum kind>
__attribute__((target("avx2"))) void SumLanesAvx2(const REAL* w, const REAL* x, const REAL* b,
                                                   const REAL* y, int32_t& k, const int32_t e,
                                                   double* acc)
{
   __m256d s = _mm256_loadu_pd(acc);
   for (; k + kLanes <= e; k += kLanes)
   {
      const __m256d vx = _mm256_cvtps_pd(_mm_loadu_ps(x + k));
      const __m256d vy = _mm256_cvtps_pd(_mm_loadu_ps(y + k));
      __m256d t;
      if (kind == LaneSum::kSquaredDiff)
      {
         const __m256d d = _mm256_sub_pd(vx, vy);
         t = w != nullptr ? _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(w + k)), d), d)
                          : _mm256_mul_pd(d, d);
      }
      else
      {
         const __m256d u =
            kind == LaneSum::kDiffY ? _mm256_sub_pd(vx, _mm256_cvtps_pd(_mm_loadu_ps(b + k))) : vx;
         t = w != nullptr ? _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(w + k)), u), vy)
                          : _mm256_mul_pd(u, vy);
      }
      s = _mm256_add_pd(s, t);
   }
   // The lanes go back to the caller's array, which then carries on from k with the values that
   // did not fill a block.
   _mm256_storeu_pd(acc, s);
}
#endif

// sum over [a, e) of w x y (w null: weight 1).
double SumWXY(const REAL* w, const REAL* x, const REAL* y, const int32_t a, const int32_t e)
{
   double acc[kLanes] = {0, 0, 0, 0};
   // k is shared by all the loops below, each starting where the previous one stopped. For a = 3
   // and e = 14 the blocks cover 3 to 10 and the last loop adds 11, 12 and 13 to lane 0. When the
   // AVX2 routine has run, the scalar block loop finds no whole block left.
   int32_t k = a;
#if defined(__x86_64__)
   if (sfkernel::HasAvx2()) SumLanesAvx2<LaneSum::kXY>(w, x, nullptr, y, k, e, acc);
#endif
   if (w != nullptr)
   {
      for (; k + kLanes <= e; k += kLanes)
         for (int l = 0; l < kLanes; ++l) acc[l] += double(w[k + l]) * x[k + l] * y[k + l];
      for (; k < e; ++k) acc[0] += double(w[k]) * x[k] * y[k];
   }
   else
   {
      for (; k + kLanes <= e; k += kLanes)
         for (int l = 0; l < kLanes; ++l) acc[l] += double(x[k + l]) * y[k + l];
      for (; k < e; ++k) acc[0] += double(x[k]) * y[k];
   }
   return Reduce(acc);
}

// sum over [a, e) of w (o - b) y (w null: weight 1; b null: no background).
double SumWDiffY(const REAL* w, const REAL* o, const REAL* b, const REAL* y, const int32_t a,
                 const int32_t e)
{
   // Without a background the sum is a plain w o y, which also keeps a null b away from the loops
   // below.
   if (b == nullptr) return SumWXY(w, o, y, a, e);
   double acc[kLanes] = {0, 0, 0, 0};
   int32_t k = a;
#if defined(__x86_64__)
   if (sfkernel::HasAvx2()) SumLanesAvx2<LaneSum::kDiffY>(w, o, b, y, k, e, acc);
#endif
   if (w != nullptr)
   {
      // The difference is taken in double before it is multiplied, in the same order as in the
      // vector version: w times (o - b), then times y.
      for (; k + kLanes <= e; k += kLanes)
         for (int l = 0; l < kLanes; ++l)
            acc[l] += double(w[k + l]) * (double(o[k + l]) - b[k + l]) * y[k + l];
      for (; k < e; ++k) acc[0] += double(w[k]) * (double(o[k]) - b[k]) * y[k];
   }
   else
   {
      for (; k + kLanes <= e; k += kLanes)
         for (int l = 0; l < kLanes; ++l) acc[l] += (double(o[k + l]) - b[k + l]) * y[k + l];
      for (; k < e; ++k) acc[0] += (double(o[k]) - b[k]) * y[k];
   }
   return Reduce(acc);
}

// sum over [a, e) of w (c - o)^2 (w null: weight 1).
double SumWSquaredDiff(const REAL* w, const REAL* c, const REAL* o, const int32_t a,
                       const int32_t e)
{
   double acc[kLanes] = {0, 0, 0, 0};
   int32_t k = a;
#if defined(__x86_64__)
   if (sfkernel::HasAvx2()) SumLanesAvx2<LaneSum::kSquaredDiff>(w, c, nullptr, o, k, e, acc);
#endif
   if (w != nullptr)
   {
      for (; k + kLanes <= e; k += kLanes)
         for (int l = 0; l < kLanes; ++l)
         {
            // The difference is widened first and then used twice, so the square is not rounded to
            // single precision.
            const double d = double(c[k + l]) - o[k + l];
            acc[l] += w[k + l] * d * d;
         }
      for (; k < e; ++k)
      {
         const double d = double(c[k]) - o[k];
         acc[0] += w[k] * d * d;
      }
   }
   else
   {
      for (; k + kLanes <= e; k += kLanes)
         for (int l = 0; l < kLanes; ++l)
         {
            const double d = double(c[k + l]) - o[k + l];
            acc[l] += d * d;
         }
      for (; k < e; ++k)
      {
         const double d = double(c[k]) - o[k];
         acc[0] += d * d;
      }
   }
   return Reduce(acc);
}

// Calls f(begin, end) for every run of used points between the excluded ranges.
template<class F>
void ForEachComparedSegment(const LongVector& exFirst, const LongVector& exEnd, const int32_t nu,
                            F&& f)
{
   // start is the first point not yet handed out or excluded. With nu = 100 and ranges [10, 20)
   // and [15, 30), f gets (0, 10) and (30, 100). The ranges must be ordered by their first point
   // and begin no later than nu, because exFirst(r) is used as the end of a run without clamping.
   int32_t start = 0;
   for (int32_t r = 0; r < exFirst.numElements(); ++r)
   {
      if (exFirst(r) > start) f(start, int32_t(exFirst(r)));
      // The maximum keeps the farther end when one range lies inside another: after [10, 50), a
      // range [20, 30) must not move start back to 30.
      start = std::max<int32_t>(start, exEnd(r));
   }
   if (start < nu) f(start, nu);
}

// Sizes the stack arrays and is the row stride of every system below, so the number of scalable
// components must not exceed it.
const int kMaxScale = PowderPattern::MaxComponentCount;

// Solves the symmetric normal equations a x = b (n x n, row stride kMaxScale) for the
// factors whose columns are independent of the previous ones; a factor whose column is
// zero or (within a relative pivot of 1e-6 of its own diagonal) a combination of the
// others keeps its previous value prev[j], and the others are fitted with it held.
// A non-finite system gives NaN factors, which the caller reports and skips.
void SolveScaleSystem(const int n, const double* a, const double* b, const double* prev, double* x)
{
   for (int i = 0; i < n; ++i)
   {
      // One bad entry spoils the whole solution, so every factor is set to NaN; ApplyScaleSolution
      // then skips each of them and the stored scales stay as they were.
      bool finite = std::isfinite(b[i]);
      for (int j = 0; j < n; ++j) finite = finite && std::isfinite(a[i * kMaxScale + j]);
      if (!finite)
      {
         for (int j = 0; j < n; ++j) x[j] = std::nan("");
         return;
      }
   }
   // Independent columns, in order, from the Schur complements of the previous ones.
   double w[kMaxScale * kMaxScale];
   // The elimination works on a copy because the reduced system further down needs the original
   // coefficients.
   std::copy(a, a + kMaxScale * kMaxScale, w);
   bool freeFactor[kMaxScale];
   for (int j = 0; j < n; ++j)
   {
      const double diag = a[j * kMaxScale + j];
      const double pivot = w[j * kMaxScale + j];
      // The pivot is what remains of the diagonal once the earlier free columns are taken out.
      // Comparing it with its own diagonal makes the test independent of the units of the
      // component. For rows (4, 2) and (2, 1) the second pivot is 1 - (2 / 4) * 2 = 0, so the
      // second factor is held.
      freeFactor[j] = diag > 0 && pivot > 1e-6 * diag;
      // A held column is not eliminated from the others, so later columns are judged against the
      // free ones only. Of two proportional components, the earlier one is therefore fitted.
      if (!freeFactor[j]) continue;
      for (int r = j + 1; r < n; ++r)
      {
         const double f = w[r * kMaxScale + j] / pivot;
         for (int c = j + 1; c < n; ++c) w[r * kMaxScale + c] -= f * w[j * kMaxScale + c];
      }
   }
   // Reduced system over the free factors, the others held at their previous values.
   int index[kMaxScale];
   // index maps a row of the reduced system to its factor. If m stays 0, the loops below do
   // nothing and x is a copy of prev.
   int m = 0;
   for (int j = 0; j < n; ++j)
      if (freeFactor[j]) index[m++] = j;
   double r[kMaxScale * kMaxScale], rhs[kMaxScale];
   for (int p = 0; p < m; ++p)
   {
      // The contribution of the held factors moves to the right-hand side. With rows (4, 2) and
      // (2, 1), b = (10, 5) and a held second factor of 1, the reduced equation is 4 x = 10 - 2 =
      // 8, so the first factor becomes 2.
      double s = b[index[p]];
      for (int j = 0; j < n; ++j)
         if (!freeFactor[j]) s -= a[index[p] * kMaxScale + j] * prev[j];
      rhs[p] = s;
      for (int q = 0; q < m; ++q) r[p * kMaxScale + q] = a[index[p] * kMaxScale + index[q]];
   }
   // Gaussian elimination with partial pivoting
   for (int c = 0; c < m; ++c)
   {
      // Taking the largest remaining entry of the column as pivot keeps the multipliers f at or
      // below 1 in magnitude, which limits the growth of rounding errors.
      int best = c;
      for (int p = c + 1; p < m; ++p)
         if (std::fabs(r[p * kMaxScale + c]) > std::fabs(r[best * kMaxScale + c])) best = p;
      if (best != c)
      {
         for (int q = 0; q < m; ++q) std::swap(r[c * kMaxScale + q], r[best * kMaxScale + q]);
         // The right-hand side must move with its row, or the equations would be mismatched.
         std::swap(rhs[c], rhs[best]);
      }
      const double piv = r[c * kMaxScale + c];
      for (int p = c + 1; p < m; ++p)
      {
         const double f = r[p * kMaxScale + c] / piv;
         if (f == 0) continue;
         for (int q = c; q < m; ++q) r[p * kMaxScale + q] -= f * r[c * kMaxScale + q];
         rhs[p] -= f * rhs[c];
      }
   }
   double sol[kMaxScale];
   // Back substitution runs from the last row up, since each row needs the unknowns after it.
   for (int p = m - 1; p >= 0; --p)
   {
      double s = rhs[p];
      for (int q = p + 1; q < m; ++q) s -= r[p * kMaxScale + q] * sol[q];
      sol[p] = s / r[p * kMaxScale + p];
   }
   // Every factor first gets its previous value and the free ones are then overwritten, so the
   // order of these two loops matters.
   for (int j = 0; j < n; ++j) x[j] = prev[j];
   for (int p = 0; p < m; ++p) x[index[p]] = sol[p];
}

// Fills the lower triangle of a from its upper one, solves for the factors (a held factor
// keeps scale(scalableIndex(j))) and keeps the system and its solution for reporting.
void SolveAndKeepScaleSystem(const int32_t n, double* a, const double* b, const RealVector& scale,
                             const LongVector& scalableIndex, RealMatrix& matrix, RealMatrix& rhs,
                             RealMatrix& solution, double* x)
{
   // The previous factors are read here, before ApplyScaleSolution changes scale, because a held
   // factor must come back with exactly its old value.
   double prev[kMaxScale];
   for (int32_t j = 0; j < n; ++j)
   {
      // The callers sum only the entries with k >= j, while the solver reads whole rows.
      for (int32_t k = 0; k < j; ++k) a[j * kMaxScale + k] = a[k * kMaxScale + j];
      prev[j] = scale(scalableIndex(j));
   }
   SolveScaleSystem(n, a, b, prev, x);
   matrix.Resize(n, n);
   rhs.Resize(n, 1);
   solution.Resize(n, 1);
   for (int32_t j = 0; j < n; ++j)
   {
      // The kept copies are narrowed to REAL; the caller goes on with the double values in x.
      // After a non-finite system the kept solution holds NaN.
      for (int32_t k = 0; k < n; ++k) matrix(j, k) = REAL(a[j * kMaxScale + k]);
      rhs(j, 0) = REAL(b[j]);
      solution(j, 0) = REAL(x[j]);
   }
}

// Bounds the repeated fits needed when the weights depend on the factors; the loop normally ends
// once each factor moves by no more than 0.1 percent.
const int kMaxIntegratedFitPasses = 100;
} // namespace

//######################################################################
// Cost
//######################################################################
REAL PowderPattern::ChiSquare() const
{
   if (mNbPoint == 0 || mComponentRegistry.GetCount() == 0)
   {
      mChiSquare = 0;
      return 0;
   }
   UpdateNbPointUsed();
   // First and cheapest cache test: nothing under the master clock has changed since the last
   // result, so the profile is not even brought up to date.
   if (mClockChiSquare > mClockMaster) return mChiSquare;
   const bool integrated = UsesIntegratedProfiles();
   if (integrated)
      CalcIntegratedPattern();
   else
      CalcPattern();
   UpdateExcludedPointRanges();
   // Second test, after the profile is up to date: the result still holds if it is newer than
   // every input it is formed from. Which profile clock counts depends on the mode, and the
   // intervals matter only for integrated profiles.
   if (mClockChiSquare > mClockObs && mClockChiSquare > mClockScale &&
       mClockChiSquare > (integrated ? mClockIntegratedCalc : mClockCalc) &&
       mClockChiSquare > mClockNbPointUsed && mClockChiSquare > mOptIntegratedProfiles.GetClock() &&
       mClockChiSquare > mClockExcludedRegions &&
       (!integrated || mClockChiSquare > mClockIntervals))
      return mChiSquare;

   double chi2 = 0, norm = 0;
   if (integrated)
   {
      // The fit comes before the weights are picked up because it can rewrite the model weights
      // along with the calculated profile.
      FitScaleFactorsIntegrated();
      const int32_t ni = int32_t(mNbInterval);
      // Model weights are used when there is one for each interval; otherwise the plain integrated
      // weights apply.
      const RealVector& wv = mIntegratedWeightModel.numElements() == ni && ni > 0
                                ? mIntegratedWeightModel
                                : mIntegratedWeight;
      const REAL* w = wv.data();
      chi2 = SumWSquaredDiff(w, mIntegratedCalc.data(), mIntegratedObs.data(), 0, ni);
      // One logarithm per interval (a running product of weights under- or overflows),
      // only when a weight changed.
      if (!mHasNormIntegrated || mNormIntervalWeights.size() != size_t(ni) ||
          (ni > 0 && std::memcmp(w, mNormIntervalWeights.data(), sizeof(REAL) * size_t(ni)) != 0))
      {
         double sum = 0;
         // Each positive weight adds -ln w, so weights 4 and 0.25 cancel to 0. Zero weights are
         // left out, as their logarithm is not finite.
         for (int32_t i = 0; i < ni; ++i)
            if (w[i] > 0) sum -= std::log(double(w[i]));
         mNormIntervalWeights.assign(w, w + ni);
         mNormIntegrated = sum;
         mHasNormIntegrated = true;
      }
      norm = mNormIntegrated;
   }
   else
   {
      // Refits the factors first, so that the sums below see the rebuilt profile and the weights
      // that go with it.
      FitScaleFactorsWeighted();
      const REAL* w = mPointWeight.data();
      const REAL* calc = mCalc.data();
      const REAL* obs = mObs.data();
      std::vector<int32_t>& seg = mNormSegmentsNow;
      // The runs are stored flat as begin, end pairs: runs [0, 10) and [30, 100) become 0, 10, 30,
      // 100.
      seg.clear();
      ForEachComparedSegment(mExcludedPointFirst, mExcludedPointEnd, int32_t(mNbPointUsed),
                             [&](const int32_t a, const int32_t e)
                             {
                                chi2 += SumWSquaredDiff(w, calc, obs, a, e);
                                seg.push_back(a);
                                seg.push_back(e);
                             });
      // The logarithms of the weights only when a compared weight changed.
      bool same = seg == mNormSegments;
      // Equal runs guarantee that the saved weights reach far enough for the comparison. Only
      // compared points are checked, so a weight that changes inside an excluded range does not
      // cause new logarithms.
      for (size_t j = 0; same && j < seg.size(); j += 2)
         same = std::memcmp(w + seg[j], mNormWeights.data() + seg[j],
                            sizeof(REAL) * size_t(seg[j + 1] - seg[j])) == 0;
      if (!same)
      {
         double sum = 0;
         for (size_t j = 0; j < seg.size(); j += 2)
            for (int32_t k = seg[j]; k < seg[j + 1]; ++k)
               if (w[k] > 0) sum -= std::log(double(w[k]));
         mNormSegments = seg;
         // Saved from point 0 up to the end of the last run, so a point has the same index in both
         // arrays.
         mNormWeights.assign(w, w + (seg.empty() ? 0 : seg.back()));
         mNormFullProfile = sum;
      }
      norm = mNormFullProfile;
   }
   mChiSquare = REAL(chi2);
   // Half the sum of -ln w: two points of weight 0.25 give 0.5 * 2 * ln 4, about 1.386.
   mLikelihoodNorm = REAL(0.5 * norm);
   // Must come after the fit, which ticks the scale and profile clocks; an earlier tick would make
   // the result look out of date on the next call.
   mClockChiSquare.Tick();
   return mChiSquare;
}

REAL PowderPattern::GetLogLikelihood() const
{
   // ChiSquare() also refreshes mLikelihoodNorm, so it runs in a statement of its own before that
   // member is read.
   const REAL chi2 = ChiSquare();
   return chi2 + mLikelihoodNorm;
}

// Square root of the summed squared differences over the summed squared observations, with the
// current scale factors and without a new fit. Observed 3 and 4 against calculated 3 and 5 give
// sqrt(1 / 25) = 0.2. The result is 0 when there is nothing to compare or the denominator is 0.
REAL PowderPattern::UnweightedR() const
{
   if (mNbPoint == 0 || mComponentRegistry.GetCount() == 0) return 0;
   CalcPattern();
   UpdateExcludedPointRanges();
   double num = 0, den = 0;
   const REAL* calc = mCalc.data();
   const REAL* obs = mObs.data();
   ForEachComparedSegment(mExcludedPointFirst, mExcludedPointEnd, int32_t(mNbPointUsed),
                          [&](const int32_t a, const int32_t e)
                          {
                             num += SumWSquaredDiff(nullptr, calc, obs, a, e);
                             den += SumWXY(nullptr, obs, obs, a, e);
                          });
   return den > 0 ? REAL(std::sqrt(num / den)) : REAL(0);
}

// Same ratio as UnweightedR with each term multiplied by its point weight, so a factor common to
// all weights cancels out. It reads the full profile whichever mode ChiSquare uses.
REAL PowderPattern::WeightedR() const
{
   if (mNbPoint == 0 || mComponentRegistry.GetCount() == 0) return 0;
   CalcPattern();
   UpdateExcludedPointRanges();
   double num = 0, den = 0;
   const REAL* w = mPointWeight.data();
   const REAL* calc = mCalc.data();
   const REAL* obs = mObs.data();
   ForEachComparedSegment(mExcludedPointFirst, mExcludedPointEnd, int32_t(mNbPointUsed),
                          [&](const int32_t a, const int32_t e)
                          {
                             num += SumWSquaredDiff(w, calc, obs, a, e);
                             den += SumWXY(w, obs, obs, a, e);
                          });
   return den > 0 ? REAL(std::sqrt(num / den)) : REAL(0);
}

// Running sum of the weighted squared differences, one value per pattern point. The returned
// reference is to a member buffer that the next call overwrites. The scale factors are taken as
// they stand.
const RealVector& PowderPattern::CumulativeChiSquare() const
{
   const int32_t n = int32_t(mNbPoint);
   mCumulativeChi2.Resize(n);
   REAL* cum = mCumulativeChi2.data();
   if (!UsesIntegratedProfiles())
   {
      CalcPattern();
      const int32_t nu = int32_t(mNbPointUsed);
      // Without a calculated profile of full length nothing is added and the curve stays at 0.
      const bool hasCalc = mCalc.numElements() == n;
      double acc = 0;
      for (int32_t k = 0; k < nu; ++k)
      {
         if (hasCalc)
         {
            const double d = double(mObs(k)) - mCalc(k);
            acc += mPointWeight(k) * d * d;
         }
         cum[k] = REAL(acc);
      }
      // Points beyond the used ones repeat the final total, so the curve ends flat: contributions
      // 1, 4 and 2 give 1, 5, 7 and then 7 to the end.
      for (int32_t k = nu; k < n; ++k) cum[k] = REAL(acc);
      return mCumulativeChi2;
   }
   CalcIntegratedPattern();
   const int32_t ni = int32_t(mNbInterval);
   // Gives 0 to the points before the first interval, and to the whole curve if the next test
   // returns early.
   std::fill(cum, cum + n, REAL(0));
   if (ni == 0 || mIntegratedCalc.numElements() != ni) return mCumulativeChi2;
   const RealVector& w =
      mIntegratedWeightModel.numElements() == ni ? mIntegratedWeightModel : mIntegratedWeight;
   double acc = 0;
   for (int32_t i = 0; i < ni; ++i)
   {
      const double d = double(mIntegratedObs(i)) - mIntegratedCalc(i);
      acc += w(i) * d * d;
      // An interval's total is written from its first point up to the start of the next interval,
      // or to the last point. With intervals starting at 5 and 12, 20 points and contributions 2
      // and 3, points 0 to 4 hold 0, 5 to 11 hold 2 and 12 to 19 hold 5.
      const int32_t stop = i + 1 < ni ? int32_t(mIntervalFirst(i + 1)) : n;
      for (int32_t k = mIntervalFirst(i); k < stop; ++k) cum[k] = REAL(acc);
   }
   return mCumulativeChi2;
}

//######################################################################
// Scale factors
//######################################################################
bool PowderPattern::ApplyScaleSolution(const double* x, const int32_t n, const bool integrated,
                                       const REAL relTol) const
{
   // again is the return value and asks the caller for another pass; changed decides whether the
   // profile has to be rebuilt.
   bool again = false, changed = false;
   const int32_t len = integrated ? int32_t(mNbInterval) : int32_t(mNbPointUsed);
   REAL* target = integrated ? mIntegratedCalc.data() : mCalc.data();
   for (int32_t j = 0; j < n; ++j)
   {
      const int32_t i = mScalableIndex(j);
      const double d = x[j] - double(mScale(i));
      // A non-finite factor is skipped and its old value kept, while the other factors are still
      // applied.
      if (!std::isfinite(d))
      {
         (*gMessageSink)("Warning: working around NaN scale factor...");
         continue;
      }
      // A negative relTol switches this test off, as for the full profile. With 0.001, a move from
      // 2 to 2.001 is within the tolerance and a move from 2 to 2.01 asks for another pass.
      if (relTol >= 0 && std::fabs(d) > relTol * std::fabs(x[j])) again = true;
      if (d != 0) changed = true;
      mScale(i) = REAL(x[j]);
   }
   if (!changed) return again;
   // Rebuilt from the components rather than shifted by the scale change: a shift from a far
   // starting scale loses the result to single-precision cancellation.
   const int32_t nc = mComponentRegistry.GetCount();
   bool hasBackground = false;
   for (int32_t i = 0; i < nc; ++i)
      if (!mComponentRegistry.GetObj(i).IsScalable()) hasBackground = true;
   const RealVector& bg = integrated ? mIntegratedBackgroundCalc : mBackgroundCalc;
   // The non-scalable part comes ready summed from the background profile. Points it does not
   // cover start from 0, because the loop over the components adds to whatever target holds.
   const int32_t nbg = hasBackground ? std::min(len, int32_t(bg.numElements())) : 0;
   for (int32_t k = 0; k < nbg; ++k) target[k] = bg(k);
   for (int32_t k = nbg; k < len; ++k) target[k] = 0;
   for (int32_t i = 0; i < nc; ++i)
   {
      const PowderPatternComponent& c = mComponentRegistry.GetObj(i);
      if (!c.IsScalable()) continue;
      const RealVector* v = integrated ? c.GetIntegratedCalc().first : &c.GetCalc();
      if (v == nullptr) continue;
      // A component shorter than the profile contributes only to the points it has.
      const int32_t m = std::min(len, int32_t(v->numElements()));
      const REAL* pc = v->data();
      const REAL s = mScale(i);
      for (int32_t k = 0; k < m; ++k) target[k] += s * pc[k];
   }
   return again;
}

void PowderPattern::FitScaleFactors() const
{
   FitScaleFactorsFull(false);
}

void PowderPattern::FitScaleFactorsWeighted() const
{
   FitScaleFactorsFull(true);
}

// Linear least squares of obs - bg on the scalable components: a(j, k) sums w c_j c_k and b(j)
// sums w (obs - bg) c_j over the compared points. It then stores the factors and rebuilds mCalc.
// An early return leaves the factors unchanged.
void PowderPattern::FitScaleFactorsFull(const bool weighted) const
{
   const int32_t nc = mComponentRegistry.GetCount();
   if (mNbPoint == 0 || nc == 0) return;
   CalcPattern();
   UpdateExcludedPointRanges();
   const int32_t nu = int32_t(mNbPointUsed);
   int32_t n = 0;
   for (int32_t i = 0; i < nc; ++i)
      if (mComponentRegistry.GetObj(i).IsScalable()) ++n;
   // Resized only when the count changes, then filled in component order. A non-scalable component
   // followed by two scalable ones gives the indices 1 and 2.
   if (mScalableIndex.numElements() != n) mScalableIndex.Resize(n);
   n = 0;
   for (int32_t i = 0; i < nc; ++i)
      if (mComponentRegistry.GetObj(i).IsScalable()) mScalableIndex(n++) = i;
   if (n == 0) return;

   const REAL* comp[kMaxScale];
   for (int32_t j = 0; j < n; ++j)
   {
      const RealVector& c = mComponentRegistry.GetObj(mScalableIndex(j)).GetCalc();
      // The sums read nu values through raw pointers, so a profile that is too short ends the fit
      // here.
      if (c.numElements() < nu || mCalc.numElements() < nu) return;
      comp[j] = c.data();
   }
   const REAL* w = weighted ? mPointWeight.data() : nullptr;
   const REAL* obs = mObs.data();
   const REAL* bg = mBackgroundCalc.numElements() >= nu && mBackgroundCalc.numElements() > 0
                       ? mBackgroundCalc.data()
                       : nullptr;
   double a[kMaxScale * kMaxScale] = {};
   double b[kMaxScale] = {};
   ForEachComparedSegment(mExcludedPointFirst, mExcludedPointEnd, nu,
                          [&](const int32_t s, const int32_t e)
                          {
                             for (int32_t j = 0; j < n; ++j)
                             {
                                // Runs are added up in a and b, and only the upper triangle is
                                // summed; SolveAndKeepScaleSystem mirrors it.
                                b[j] += SumWDiffY(w, obs, bg, comp[j], s, e);
                                for (int32_t k = j; k < n; ++k)
                                   a[j * kMaxScale + k] += SumWXY(w, comp[j], comp[k], s, e);
                             }
                          });
   double x[kMaxScale];
   SolveAndKeepScaleSystem(n, a, b, mScale, mScalableIndex, mScaleMatrix, mScaleRhs, mScaleSolution,
                           x);
   ApplyScaleSolution(x, n, false, -1);
   mClockScale.Tick();
   // Weights that depend on the scaled component variances follow the new factors.
   if (mCalcVarianceHasComponents) CalcVarianceAndWeight();
   // mCalc was rewritten in place, so its clock is ticked once the factors and weights are
   // settled.
   mClockCalc.Tick();
}

// Same least squares as FitScaleFactorsFull, but over the intervals, and repeated when the weights
// contain variances that grow with the square of the factors. Each pass solves with the current
// weights, updates the variances and weights, and then applies the new factors.
void PowderPattern::FitScaleFactorsIntegrated() const
{
   const int32_t nc = mComponentRegistry.GetCount();
   if (mNbPoint == 0 || nc == 0) return;
   CalcIntegratedPattern();
   if (mClockScale > mClockIntegratedCalc) return;
   const int32_t ni = int32_t(mNbInterval);
   int32_t n = 0, nbModelVariance = 0;
   for (int32_t i = 0; i < nc; ++i)
   {
      const PowderPatternComponent& c = mComponentRegistry.GetObj(i);
      if (c.IsScalable()) ++n;
      if (c.HasCalcVariance())
      {
         const RealVector* v = c.GetIntegratedCalcVariance().first;
         if (v != nullptr && v->numElements() > 0) ++nbModelVariance;
      }
   }
   if (mScalableIndex.numElements() != n) mScalableIndex.Resize(n);
   n = 0;
   for (int32_t i = 0; i < nc; ++i)
      if (mComponentRegistry.GetObj(i).IsScalable()) mScalableIndex(n++) = i;
   if (n == 0) return;
   if (mIntegratedCalc.numElements() != ni) return;

   const REAL* comp[kMaxScale];
   const REAL* compVar[kMaxScale];
   for (int32_t j = 0; j < n; ++j)
   {
      const PowderPatternComponent& c = mComponentRegistry.GetObj(mScalableIndex(j));
      const RealVector* v = c.GetIntegratedCalc().first;
      if (v == nullptr || v->numElements() < ni) return;
      comp[j] = v->data();
      // A null entry marks a component without a usable variance, which the variance update then
      // passes over.
      compVar[j] = nullptr;
      if (c.HasCalcVariance())
      {
         const RealVector* vv = c.GetIntegratedCalcVariance().first;
         if (vv != nullptr && vv->numElements() >= ni && ni > 0) compVar[j] = vv->data();
      }
   }
   const bool hasModel = nbModelVariance > 0 && mIntegratedCalcVariance.numElements() == ni &&
                         mIntegratedWeightModel.numElements() == ni;
   const REAL* obs = mIntegratedObs.data();
   const REAL* bg = mIntegratedBackgroundCalc.numElements() == ni && ni > 0
                       ? mIntegratedBackgroundCalc.data()
                       : nullptr;
   for (int pass = 0; pass < kMaxIntegratedFitPasses; ++pass)
   {
      // Looked up again in each pass because the previous one may have rewritten the model
      // weights.
      const REAL* w = (mIntegratedWeightModel.numElements() == ni && ni > 0)
                         ? mIntegratedWeightModel.data()
                         : mIntegratedWeight.data();
      double a[kMaxScale * kMaxScale] = {};
      double b[kMaxScale] = {};
      for (int32_t j = 0; j < n; ++j)
      {
         b[j] = SumWDiffY(w, obs, bg, comp[j], 0, ni);
         for (int32_t k = j; k < n; ++k) a[j * kMaxScale + k] = SumWXY(w, comp[j], comp[k], 0, ni);
      }
      double x[kMaxScale];
      SolveAndKeepScaleSystem(n, a, b, mScale, mScalableIndex, mScaleMatrix, mScaleRhs,
                              mScaleSolution, x);
      if (hasModel)
      {
         REAL* var = mIntegratedCalcVariance.data();
         for (int32_t j = 0; j < n; ++j)
         {
            // Skips the factors that ApplyScaleSolution will refuse, so variance and scale stay in
            // step.
            if (compVar[j] == nullptr || !std::isfinite(x[j])) continue;
            const double s = mScale(mScalableIndex(j));
            // The total already contains s^2 times the component variance, so only the difference
            // is added: going from 2 to 3 adds 5 times it. mScale must still hold the old factor,
            // which is why ApplyScaleSolution comes afterwards.
            const REAL f = REAL(x[j] * x[j] - s * s);
            for (int32_t k = 0; k < ni; ++k) var[k] += compVar[j][k] * f;
         }
         REAL* wm = mIntegratedWeightModel.data();
         // A variance of 4 gives weight 0.25; one that is zero or negative gives weight 0, which
         // takes the interval out of the fit.
         for (int32_t k = 0; k < ni; ++k) wm[k] = var[k] > 0 ? 1 / var[k] : 0;
      }
      const bool again = ApplyScaleSolution(x, n, true, REAL(0.001));
      mClockScale.Tick();
      mClockIntegratedCalc.Tick();
      // With fixed weights the problem is linear and one pass solves it.
      if (!hasModel || !again) break;
   }
}

} // namespace Delmora
