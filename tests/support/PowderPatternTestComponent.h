// A powder-pattern component for tests: a fixed curve (optionally scalable, with a
// variance and reflection point ranges), summed over the pattern's integration intervals.
#ifndef TARSEL_TESTS_POWDERPATTERNTESTCOMPONENT_H
#define TARSEL_TESTS_POWDERPATTERNTESTCOMPONENT_H

#include <string>
#include <utility>
#include <vector>

#include "Delmora/powder/PowderPattern.h"

namespace tarsel_test
{
using namespace Delmora;

/// A vector of the given values.
inline RealVector Vec(const std::vector<REAL>& v)
{
   RealVector r(int32_t(v.size()));
   for (size_t i = 0; i < v.size(); ++i) r(int32_t(i)) = v[i];
   return r;
}

// Works lazily: the setters store data and tick a clock, and the getters call CalcPattern or
// CalcIntegratedPattern, which redo the work only when a clock shows it is out of date.
// SetParentPattern must come before any integrated getter, because the intervals are read from the
// parent.
class TestComponent : public PowderPatternComponent
{
public:
   TestComponent(const std::string& name, const bool scalable)
   {
      SetName(name);
      mIsScalable = scalable;
      mClockMaster.AddChild(mClockInput);
   }
   const std::string& GetClassName() const override
   {
      static const std::string s("TestComponent");
      return s;
   }
   void SetCurve(const std::vector<REAL>& c)
   {
      mCurve.Resize(int32_t(c.size()));
      for (size_t i = 0; i < c.size(); ++i) mCurve(int32_t(i)) = c[i];
      mClockInput.Tick();
   }
   void SetVariance(const std::vector<REAL>& v)
   {
      mVariance.Resize(int32_t(v.size()));
      for (size_t i = 0; i < v.size(); ++i) mVariance(int32_t(i)) = v[i];
      // Nothing clears this flag again, so from here on the component reports a variance and
      // integrates it with the curve.
      mHasVariance = true;
      mClockInput.Tick();
   }
   void SetRanges(const std::vector<std::pair<int32_t, int32_t>>& r)
   {
      mFirst.Resize(int32_t(r.size()));
      mLast.Resize(int32_t(r.size()));
      for (size_t i = 0; i < r.size(); ++i)
      {
         mFirst(int32_t(i)) = r[i].first;
         mLast(int32_t(i)) = r[i].second;
      }
      mHasRanges = true;
      // Ranges have their own clock: changing them does not tick mClockInput, so the curve is not
      // recalculated.
      mClockReflectionRanges.Tick();
   }

   void SetParentPattern(PowderPattern& p) override { mParentPattern = &p; }
   const RealVector& GetCalc() const override
   {
      CalcPattern();
      return mComponentCalc;
   }
   // The pointers refer to members, so a later recalculation changes what the caller sees through
   // them.
   std::pair<const RealVector*, const RefinableObjClock*> GetIntegratedCalc() const override
   {
      CalcIntegratedPattern();
      return std::make_pair(&mComponentIntegratedCalc, &mClockComponentIntegratedCalc);
   }
   const RealVector& GetCalcVariance() const override
   {
      CalcPattern();
      return mComponentCalcVariance;
   }
   std::pair<const RealVector*, const RefinableObjClock*> GetIntegratedCalcVariance() const override
   {
      CalcIntegratedPattern();
      return std::make_pair(&mComponentIntegratedCalcVariance,
                            &mClockComponentIntegratedCalcVariance);
   }
   bool HasCalcVariance() const override { return mHasVariance; }
   void CalcPattern() const override
   {
      // Returns early when the last calculation is newer than the last SetCurve or SetVariance, so
      // mNbCalc counts real recalculations, not calls.
      if (mClockComponentCalc > mClockInput) return;
      ++mNbCalc;
      mComponentCalc = mCurve;
      mComponentCalcVariance = mVariance;
      mClockComponentCalc.Tick();
      mClockComponentCalcVariance.Tick();
   }
   void CalcIntegratedPattern() const override
   {
      // Both calls come before the clock test, since each may renew a clock that the test
      // compares.
      CalcPattern();
      mParentPattern->PrepareIntegrationIntervals();
      // The sums are reused only if they are newer than both the curve and the intervals; a change
      // in either one forces a new summation.
      if (mClockComponentIntegratedCalc > mClockComponentCalc &&
          mClockComponentIntegratedCalc > mParentPattern->GetClockIntervals())
         return;
      const LongVector& f = mParentPattern->GetIntegrationIntervalFirst();
      const LongVector& l = mParentPattern->GetIntegrationIntervalLast();
      const int32_t n = int32_t(mParentPattern->GetNbInterval());
      mComponentIntegratedCalc.Resize(n);
      // Without a variance the integrated variance is left empty, not filled with zeros.
      mComponentIntegratedCalcVariance.Resize(mHasVariance ? n : 0);
      for (int32_t i = 0; i < n; ++i)
      {
         REAL s = 0, v = 0;
         // The last point is included, and the result is a sum, not a mean: with curve 1, 2, 3, 4
         // an interval from 1 to 2 gives 2 + 3 = 5. The curve must therefore reach the last point
         // of every interval.
         for (int32_t k = f(i); k <= l(i); ++k)
         {
            s += mCurve(k);
            if (mHasVariance) v += mVariance(k);
         }
         mComponentIntegratedCalc(i) = s;
         if (mHasVariance) mComponentIntegratedCalcVariance(i) = v;
      }
      mClockComponentIntegratedCalc.Tick();
      mClockComponentIntegratedCalcVariance.Tick();
   }
   void GetReflectionPointRanges(const LongVector*& first, const LongVector*& last) const override
   {
      // Null pointers mean that SetRanges was never called; an empty list passed to it gives
      // non-null pointers to empty vectors.
      first = mHasRanges ? &mFirst : nullptr;
      last = mHasRanges ? &mLast : nullptr;
   }
   void SetMaxSinThetaOverLambda(const REAL max) override { mMaxStol = max; }
   void Prepare() override { ++mNbPrepare; }

   // Mutable because the const CalcPattern increments it.
   mutable int mNbCalc = 0;
   int mNbPrepare = 0;
   REAL mMaxStol = 0;

private:
   RealVector mCurve;
   RealVector mVariance;
   bool mHasVariance = false;
   LongVector mFirst, mLast;
   bool mHasRanges = false;
   RefinableObjClock mClockInput;
};

} // namespace tarsel_test

#endif
