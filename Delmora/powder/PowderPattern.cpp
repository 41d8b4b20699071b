// Powder pattern: points, components, integration intervals, calculated pattern.
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PeakSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "Delmora/core/NumericHelpers.h"
#include "Delmora/core/WindowHooks.h"

namespace Delmora
{

//######################################################################
// PowderPatternComponent
//######################################################################
PowderPatternComponent::PowderPatternComponent() : mIsScalable(false), mParentPattern(nullptr)
{
   gPowderPatternComponentRegistry.Register(*this);
   // Links the clock of the reflection ranges to the component's master clock, so that new ranges
   // count as a change of the component. The parent pattern stays null until
   // PowderPattern::AddComponent sets it.
   mClockMaster.AddChild(mClockReflectionRanges);
}

PowderPatternComponent::~PowderPatternComponent()
{
   gPowderPatternComponentRegistry.Unregister(*this);
}

const std::string& PowderPatternComponent::GetClassName() const
{
   static const std::string className("PowderPatternComponent");
   return className;
}

//######################################################################
// PowderPattern: construction, components
//######################################################################
namespace
{
const std::string& IntegratedProfilesTitle()
{
   static const std::string s("Use Integrated Profiles");
   return s;
}
const std::string* IntegratedProfilesChoices()
{
   // Static, so that the strings outlive the call: InitOptions passes their address to the option.
   static const std::string s[2] = {"Yes (recommended)", "No"};
   return s;
}

// Converts a fractional index to an integer without overflow (NaN gives lo).
int64_t ClampedIndex(const double v, const int64_t lo, const int64_t hi)
{
   // The negated test sends NaN to lo. The bounds are checked before the cast because converting a
   // double outside the integer range is undefined. The cast truncates towards zero: 3.9 gives 3,
   // and -0.5 with lo = -1 gives 0.
   if (!(v > double(lo))) return lo;
   if (v > double(hi)) return hi;
   return int64_t(v);
}
} // namespace

PowderPattern::PowderPattern()
   : RefinableObj(), mIncreasingX(true), mNbPoint(0), mZero(0), mDisplacement(0), mTransparency(0),
     mDIFC(REAL(48277.14)), mDIFA(REAL(-6.7)), mComponentRegistry("Powder Pattern Components"),
     mScale(MaxComponentCount), mChiSquare(0), mLikelihoodNorm(0), mMaxSinThetaOverLambda(10),
     mNbPointUsed(0), mNbInterval(0), mCalcVarianceHasComponents(false)
{
   // mScale has its full length, MaxComponentCount, from the start and must not be resized: the
   // scale parameters made by AddComponent point straight at its elements.
   std::fill(mScale.begin(), mScale.end(), REAL(1));
   mSubObjRegistry.SetName("SubObjRegistry for a PowderPattern object");
   AddSubObject(mRadiation);
   mClockMaster.AddChild(mRadiation.GetMasterClock());
   InitParameters();
   gPowderPatternRegistry.Register(*this);
   gTopRefinableObjRegistry.Register(*this);
   // These clocks feed the master clock, against which CalcPattern and CalcIntegratedPattern
   // compare their results. The scale clock is not added here, which is why both functions test
   // mClockScale separately.
   mClockMaster.AddChild(mClockObs);
   mClockMaster.AddChild(mClockNbPointUsed);
   mClockMaster.AddChild(mClockExcludedRegions);
}

PowderPattern::~PowderPattern()
{
   // Every link to a component (client, sub-object, clock) is undone before DeleteAll, while the
   // registry can still hand out references to the components.
   for (int32_t i = 0; i < mComponentRegistry.GetCount(); ++i)
   {
      PowderPatternComponent& c = mComponentRegistry.GetObj(i);
      c.RemoveClient(*this);
      RemoveSubObject(c);
      mClockMaster.RemoveChild(c.GetMasterClock());
   }
   mComponentRegistry.DeleteAll();
   RemoveSubObject(mRadiation);
   mClockMaster.RemoveChild(mRadiation.GetMasterClock());
   gPowderPatternRegistry.Unregister(*this);
   gTopRefinableObjRegistry.Unregister(*this);
}

const std::string& PowderPattern::GetClassName() const
{
   static const std::string className("PowderPattern");
   return className;
}

void PowderPattern::InitOptions()
{
   mOptIntegratedProfiles.Init(2, &IntegratedProfilesTitle(), IntegratedProfilesChoices());
   AddOption(&mOptIntegratedProfiles);
}

void PowderPattern::InitParameters()
{
   InitOptions();
   struct Def
   {
      const char* name;
      REAL* value;
      REAL min, max, humanScale, derivStep;
   };
   // The first three values are angles in radians, and 57.29578 turns them into degrees for
   // display: the limits of 0.05 are about 2.86 degrees. The last two are the time-of-flight
   // coefficients of SinThetaOverLambdaToX and are shown unscaled.
   const Def defs[5] = {{"Zero", &mZero, -0.05f, 0.05f, 57.29578f, 1e-6f},
                        {"2ThetaDispl", &mDisplacement, -0.05f, 0.05f, 57.29578f, 1e-6f},
                        {"2ThetaTransp", &mTransparency, -0.05f, 0.05f, 57.29578f, 1e-6f},
                        {"DIFC", &mDIFC, 0.f, 1000000.f, 1.f, 0.01f},
                        {"DIFA", &mDIFA, -10000.f, 10000.f, 1.f, 0.0001f}};
   for (const Def& d : defs)
   {
      // The unique_ptr holds the parameter while it is being set up, so that an exception does not
      // leak it. release() then hands it over to AddPar.
      std::unique_ptr<RefinablePar> p(
         new RefinablePar(d.name, d.value, d.min, d.max, gCategoryReflectionPosition,
                          REFPAR_DERIV_STEP_ABSOLUTE, true, true, true, false, d.humanScale));
      p->SetDerivStep(d.derivStep);
      p->AssignClock(mClockCorrectionPar);
      mClockCorrectionPar.Tick();
      AddPar(p.release());
   }
}

void PowderPattern::AddComponent(PowderPatternComponent& component)
{
   // Adding a component twice does nothing. The capacity is checked before any link is made, so a
   // refused component leaves the pattern unchanged.
   if (mComponentRegistry.Find(component) >= 0) return;
   if (mComponentRegistry.GetCount() >= MaxComponentCount)
   {
      char buf[64];
      std::snprintf(buf, sizeof(buf), "%d", int(MaxComponentCount));
      const std::string message = "PowderPattern::AddComponent(): cannot add the component \"" +
                                  component.GetName() + "\" to the powder pattern \"" + GetName() +
                                  "\": a powder pattern holds at most " + buf + " components";
      std::cout << message << std::endl;
      throw DelmoraException(message);
   }
   component.SetParentPattern(*this);
   AddSubObject(component);
   mClockMaster.AddChild(component.GetMasterClock());
   component.AddClient(*this);
   // Resetting these clocks makes the calculated pattern and the integration intervals out of
   // date, so both are rebuilt with the new component at their next use.
   mClockCalc.Reset();
   mClockIntervals.Reset();
   mComponentRegistry.Register(component);
   const int32_t n = mComponentRegistry.GetCount();
   // Scales are matched to components by registration order: mScale(i) belongs to component i of
   // the registry. A component that is not scalable has an entry too, but the sums use 1 for it.
   mScale(n - 1) = 1;
   mClockScale.Tick();
   if (component.IsScalable())
   {
      std::unique_ptr<RefinablePar> p(new RefinablePar(
         "Scale_" + component.GetName(), &mScale(n - 1), REAL(1e-10), REAL(1e10),
         gCategoryScaleFactor, REFPAR_DERIV_STEP_RELATIVE, false, true, true, false, 1));
      p->SetDerivStep(REAL(1e-4));
      // A step of 0 keeps global optimisation from moving the scale, which EnterOptimization fits
      // instead. SimplexObj::Optimize refuses to start when a free parameter has a zero step, so
      // scales must be fixed for it.
      p->SetGlobalOptimStep(0);
      p->AssignClock(mClockScale);
      mClockScale.Tick();
      AddPar(p.release());
   }
   RefreshWindow();
}

REAL PowderPattern::GetScaleFactor(const PowderPatternComponent& component) const
{
   const int32_t i = mComponentRegistry.Find(component);
   if (i < 0)
      throw DelmoraException("PowderPattern::GetScaleFactor(): the component \"" +
                             component.GetName() + "\" does not belong to the powder pattern \"" +
                             GetName() + "\"");
   return mScale(i);
}

// The index is the component's position in the registry and is not checked here; the overload
// taking a component looks it up first. The clock tick makes the next calculation sum the
// components again with the new scale.
void PowderPattern::SetScaleFactor(const int32_t i, const REAL s)
{
   mScale(i) = s;
   mClockScale.Tick();
}

void PowderPattern::SetScaleFactor(const PowderPatternComponent& component, const REAL s)
{
   const int32_t i = mComponentRegistry.Find(component);
   if (i < 0)
      throw DelmoraException("PowderPattern::SetScaleFactor(): the component \"" +
                             component.GetName() + "\" does not belong to the powder pattern \"" +
                             GetName() + "\"");
   SetScaleFactor(i, s);
}

//######################################################################
// X grid and observed data
//######################################################################
void PowderPattern::SetPowderPatternGrid(const uint32_t nbPoints, const REAL min, const REAL step)
{
   const int32_t n = int32_t(nbPoints);
   mNbPoint = nbPoints;
   mX.Resize(n);
   // Each X is computed from its index in double precision rather than by adding the step
   // repeatedly, so rounding errors do not build up along the pattern.
   for (int32_t i = 0; i < n; ++i) mX(i) = REAL(double(min) + double(i) * double(step));
   mObs.ResizeKeep(n);
   mObsSigma.ResizeKeep(n);
   mPointWeight.ResizeKeep(n);
   mClockObs.Tick();
   // The direction is taken from the two end points and decides how XToPointIndex searches. With
   // fewer than two points there is no direction, and the previous one is kept.
   if (n >= 2) mIncreasingX = mX(n - 1) > mX(0);
}

// The spacing may vary from point to point, but X must run in one direction throughout:
// mIncreasingX looks only at the ends, and XToPointIndex walks along the values on that basis.
void PowderPattern::SetPowderPatternXGrid(const RealVector& x)
{
   const int32_t n = x.numElements();
   mNbPoint = uint32_t(n);
   mX = x;
   mObs.ResizeKeep(n);
   mObsSigma.ResizeKeep(n);
   mPointWeight.ResizeKeep(n);
   mClockObs.Tick();
   if (n >= 2) mIncreasingX = mX(n - 1) > mX(0);
}

void PowderPattern::SetPowderPatternObs(const RealVector& obs)
{
   // The X grid must be set first, since it fixes the number of points. A vector of another length
   // is rejected before any array changes.
   if (uint32_t(obs.numElements()) != mNbPoint)
   {
      std::cout << "PowderPattern::SetPowderPatternObs(): " << obs.numElements()
                << " observed intensities for " << mNbPoint << " points" << std::endl;
      Print();
      throw DelmoraException(
         "PowderPattern::SetPowderPatternObs(vect): The supplied vector of observed "
         "intensities does not have the expected number of points!");
   }
   mObs = obs;
   mObsSigma.Resize(int32_t(mNbPoint));
   mPointWeight.Resize(int32_t(mNbPoint));
   // The order matters: the weights are derived from the sigmas that the first call has just
   // computed.
   SetSigmaToSqrtObs();
   SetWeightToInvSigmaSquared();
   // The observed sums of the intervals are computed together with the intervals, so new
   // intensities must invalidate those as well.
   mClockIntervals.Reset();
   mClockObs.Tick();
   const int32_t n = int32_t(mNbPoint);
   const double first = n > 0 ? mX(0) * RAD2DEG : 0;
   const double last = n > 0 ? mX(n - 1) * RAD2DEG : 0;
   const double step = n > 1 ? (last - first) / (n - 1) : 0;
   char buf[200];
   std::snprintf(buf, sizeof(buf),
                 "Changed powder pattern: %d points, 2theta=%7.3f -> %7.3f, step=%6.3f", n, first,
                 last, step);
   (*gMessageSink)(buf);
}

void PowderPattern::SetSigmaToSqrtObs()
{
   mClockWeights.Reset();
   const int32_t n = std::min(mObs.numElements(), mObsSigma.numElements());
   // The absolute value gives negative intensities, such as those left by a background
   // subtraction, a usable sigma: both 100 and -100 give 10.
   for (int32_t i = 0; i < n; ++i) mObsSigma(i) = std::sqrt(std::fabs(mObs(i)));
}

void PowderPattern::SetWeightToInvSigmaSquared()
{
   mClockWeights.Reset();
   const int32_t n = std::min(mObsSigma.numElements(), mPointWeight.numElements());
   // Floor from the largest finite sigma; a sigma of 0 (a count of 0) with no floor, or an
   // infinite sigma, gives the weight 0, never an infinite one.
   REAL maxSigma = 0;
   for (int32_t i = 0; i < n; ++i)
   {
      const REAL s = std::fabs(mObsSigma(i));
      if (std::isfinite(s) && s > maxSigma) maxSigma = s;
   }
   // The floor stops tiny sigmas from dominating: with a largest sigma of 100, m is 0.1, and a
   // sigma of 0.05 or 0 gets the weight 1 / 0.01 = 100. When all sigmas are 0 the floor is 0 too
   // and the last branch gives 0.
   const REAL m = REAL(0.001) * maxSigma;
   for (int32_t i = 0; i < n; ++i)
   {
      const REAL s = mObsSigma(i);
      if (!std::isfinite(s))
         mPointWeight(i) = 0;
      else if (s < m)
         mPointWeight(i) = 1 / (m * m);
      else if (s > 0)
         mPointWeight(i) = 1 / (s * s);
      else
         mPointWeight(i) = 0;
   }
}

uint32_t PowderPattern::GetNbPointUsed() const
{
   UpdateNbPointUsed();
   return mNbPointUsed;
}

// Updates the pattern on demand and returns a reference to the member itself, so a later
// recalculation changes what the caller sees. Copy it to keep a snapshot.
const RealVector& PowderPattern::GetPowderPatternCalc() const
{
   CalcPattern();
   return mCalc;
}

const RealVector& PowderPattern::GetPowderPatternCalcVariance() const
{
   CalcPattern();
   return mCalcVariance;
}

const RealVector& PowderPattern::GetPowderPatternBackgroundCalc() const
{
   CalcPattern();
   return mBackgroundCalc;
}

//######################################################################
// X axis
//######################################################################
REAL PowderPattern::CorrectX(const REAL x) const
{
   if (IsTimeOfFlight()) return x + mZero;
   return x + mZero + mDisplacement / std::cos(x / 2) + mTransparency * std::sin(x);
}

REAL PowderPattern::GetMeanXStep() const
{
   // N points span N - 1 steps, so fewer than two points give 0. The absolute value makes the step
   // positive for decreasing X as well, as XToPointIndex expects.
   if (mNbPoint < 2) return 0;
   return std::fabs(mX(int32_t(mNbPoint) - 1) - mX(0)) / REAL(mNbPoint - 1);
}

// Returns a fractional index. A first guess from the mean step is improved with the local step,
// then a walk finds the interval and the position in it is interpolated. With X = {0, 1, 2, 4, 8}
// and x = 3 the guess is 1, the local step moves it to 3, the walk goes back to 2, and the result
// is 2 + (3 - 2) / (4 - 2) = 2.5.
REAL PowderPattern::XToPointIndex(const REAL x) const
{
   const int64_t n = mNbPoint;
   if (n < 2) return 0;
   const REAL* X = mX.data();
   const double step = GetMeanXStep();
   int64_t f;
   if (mIncreasingX)
   {
      f = step > 0 ? ClampedIndex((double(x) - X[0]) / step, -1, n) : 0;
      if (f > 0 && f < n - 1)
      {
         const double local = double(X[f + 1]) - X[f];
         if (local > 0) f += ClampedIndex((double(x) - X[f]) / local, -n, n);
      }
   }
   else
   {
      f = step > 0 ? ClampedIndex(double(n - 1) - (double(x) - X[n - 1]) / step, -1, n) : 0;
      if (f > 0 && f < n - 1)
      {
         const double local = double(X[f]) - X[f + 1];
         if (local > 0) f -= ClampedIndex((double(x) - X[f]) / local, -n, n);
      }
   }
   if (f < 1) f = 1;
   // i stops at n - 2 so that X[i + 1] exists. Values outside the grid are extrapolated from the
   // end interval: with the same X, 10 gives 4.5 and -1 gives -1. Callers must therefore clamp the
   // result.
   int64_t i = std::min<int64_t>(f, n - 2);
   if (mIncreasingX)
   {
      while (i > 0 && x < X[i]) --i;
      if (x > X[i])
         while (i < n - 2 && X[i + 1] < x) ++i;
   }
   else
   {
      while (i > 0 && x > X[i]) --i;
      if (x < X[i])
         while (i < n - 2 && X[i + 1] > x) ++i;
   }
   // A value equal to a grid point is expressed in the interval before it, where the fraction is
   // 1: x = 2 gives 1 + 1 = 2, the same index.
   if (x == X[i] && i > 0) --i;
   return REAL(i) + (x - X[i]) / (X[i + 1] - X[i]);
}

REAL PowderPattern::SinThetaOverLambdaToX(const REAL stol) const
{
   if (IsTimeOfFlight())
   {
      // A zero or negative value has no finite d, so 0 is returned instead of dividing. Otherwise
      // d = 1 / (2 stol): with the default coefficients, 0.25 gives d = 2 and 96554.28 - 26.8 =
      // 96527.48. The zero shift is not included; CorrectX adds it.
      if (stol <= 0) return 0;
      const REAL d = 1 / (2 * stol);
      return mDIFC * d + mDIFA * d * d;
   }
   const REAL v = mRadiation.GetWavelength()(0) * stol;
   // v is sin(theta). At 1 or above no angle satisfies Bragg's law, and the result is a full turn,
   // beyond the largest angle of pi that the arcsine branch can approach.
   if (std::fabs(v) < 1) return 2 * std::asin(v);
   return REAL(6.283185);
}

// Inverse of SinThetaOverLambdaToX. It takes x as an ideal position and does not undo the shifts
// that CorrectX applies.
REAL PowderPattern::XToSinThetaOverLambda(const REAL x) const
{
   if (!IsTimeOfFlight()) return std::sin(x / 2) / mRadiation.GetWavelength()(0);
   const double c = mDIFC, a = mDIFA;
   double d;
   // With a negligible quadratic coefficient the relation is treated as linear, which also avoids
   // dividing by a value close to 0.
   if (std::fabs(a) > std::fabs(c * 1e-6))
   {
      // Root of a d^2 + c d - x = 0 near x/c, in the form without cancellation.
      const double disc = c * c + 4 * a * double(x);
      if (disc >= 0)
      {
         const double s = std::sqrt(disc);
         // For c >= 0 the form (s - c) / (2a) would subtract two nearly equal numbers when a is
         // small, so the root is written with their sum. For c < 0, s - c is itself a sum. A
         // negative discriminant means that the parabola never reaches x, and its turning point is
         // used.
         d = (c >= 0) ? 2 * double(x) / (c + s) : (s - c) / (2 * a);
      }
      else
         d = -c / (2 * a);
   }
   else
      d = double(x) / c;
   return REAL(1 / (2 * d));
}

void PowderPattern::SetMaxSinThetaOverLambda(const REAL max)
{
   // Only stores the limit. UpdateNbPointUsed applies it at the next calculation, and the
   // components receive it in Prepare.
   mMaxSinThetaOverLambda = max;
}

// Called at the start of each calculation and cheap enough to run every time. It keeps 0 <=
// mNbPointUsed <= mNbPoint, so loops over the used points stay inside the arrays.
void PowderPattern::UpdateNbPointUsed() const
{
   const int64_t n = mNbPoint;
   int64_t k = n;
   if (n >= 2)
   {
      bool fromLimit = true;
      REAL x = 0;
      if (IsTimeOfFlight())
         x = CorrectX(SinThetaOverLambdaToX(mMaxSinThetaOverLambda));
      else
      {
         // When the limit lies beyond what the wavelength can reach, all points are used: a
         // wavelength of 1.5 with the default limit of 10 gives 15, which is not below 1.
         const REAL v = mRadiation.GetWavelength()(0) * mMaxSinThetaOverLambda;
         if (std::fabs(v) < 1)
            x = CorrectX(2 * std::asin(v));
         else
            fromLimit = false;
      }
      // A limit below the first point uses no point.
      if (fromLimit) k = ClampedIndex(std::trunc(double(XToPointIndex(x))), 0, n);
   }
   if (k < 0) k = 0;
   if (k > n) k = n;
   // The clock ticks only when the count really changes; otherwise every call would make the
   // pattern, the excluded ranges and the intervals look out of date.
   if (uint32_t(k) != mNbPointUsed)
   {
      mNbPointUsed = uint32_t(k);
      mClockNbPointUsed.Tick();
   }
}

//######################################################################
// Excluded regions
//######################################################################
void PowderPattern::AddExcludedRegion(const REAL min, const REAL max)
{
   const int32_t n = mExcludedMin.numElements();
   mExcludedMin.ResizeKeep(n + 1);
   mExcludedMax.ResizeKeep(n + 1);
   // The bounds may be given in either order. Regions are kept sorted by lower bound and may
   // overlap; they are merged only once converted to point ranges.
   mExcludedMin(n) = std::min(min, max);
   mExcludedMax(n) = std::max(min, max);
   const LongVector order = SortIndex(mExcludedMin);
   // The reordering reads from copies, because writing in place would overwrite bounds still to be
   // moved.
   const RealVector oldMin(mExcludedMin), oldMax(mExcludedMax);
   for (int32_t i = 0; i <= n; ++i)
   {
      mExcludedMin(i) = oldMin(order(i));
      mExcludedMax(i) = oldMax(order(i));
   }
   mClockExcludedRegions.Tick();
}

// Converts the regions from X values to half-open point ranges [first, end), sorted, separate and
// cut to the used points. PrepareIntegrationIntervals relies on all of these properties.
void PowderPattern::UpdateExcludedPointRanges() const
{
   UpdateNbPointUsed();
   if (mClockExcludedPointRanges > mClockObs && mClockExcludedPointRanges > mClockNbPointUsed &&
       mClockExcludedPointRanges > mClockExcludedRegions)
      return;
   const int64_t nu = mNbPointUsed;
   std::vector<std::pair<int64_t, int64_t>> ranges;
   if (mNbPoint >= 2)
      for (int32_t r = 0; r < mExcludedMin.numElements(); ++r)
      {
         // The wide clamp only keeps the conversion to integers within range. The cut to the used
         // points comes below, where a region outside them ends with first >= end and is dropped.
         const int64_t lim = int64_t(mNbPoint) + 2;
         const double a = XToPointIndex(mExcludedMin(r));
         const double b = XToPointIndex(mExcludedMax(r));
         int64_t first, end;
         if (mIncreasingX)
         {
            first = ClampedIndex(std::floor(a), -2, lim);
            end = ClampedIndex(std::ceil(b), -2, lim);
         }
         else
         {
            // Mirrored: the upper X bound has the lower index.
            first = ClampedIndex(std::floor(b), -2, lim) + 1;
            // The + 1 makes this the mirror image of the increasing case. With 10 points, indices
            // 2.5 to 5.2 give points 2 to 5 for increasing X; the same region at 3.8 to 6.5 for
            // decreasing X gives [4, 8), points 4 to 7.
            end = ClampedIndex(std::ceil(a), -2, lim) + 1;
         }
         first = std::max<int64_t>(first, 0);
         end = std::min<int64_t>(end, nu);
         if (first < end) ranges.push_back(std::make_pair(first, end));
      }
   std::sort(ranges.begin(), ranges.end());
   std::vector<std::pair<int64_t, int64_t>> merged;
   for (const auto& r : ranges)
   {
      // The test also joins ranges that merely touch: [2, 6) and [6, 9) become [2, 9). The maximum
      // is needed because a range may lie wholly inside the one before it.
      if (!merged.empty() && r.first <= merged.back().second)
         merged.back().second = std::max(merged.back().second, r.second);
      else
         merged.push_back(r);
   }
   mExcludedPointFirst.Resize(int32_t(merged.size()));
   mExcludedPointEnd.Resize(int32_t(merged.size()));
   for (size_t i = 0; i < merged.size(); ++i)
   {
      mExcludedPointFirst(int32_t(i)) = int32_t(merged[i].first);
      mExcludedPointEnd(int32_t(i)) = int32_t(merged[i].second);
   }
   mClockExcludedPointRanges.Tick();
}

void PowderPattern::GetExcludedPointRanges(const LongVector*& first, const LongVector*& end) const
{
   UpdateExcludedPointRanges();
   // The pointers refer to the members, whose contents are rewritten when the ranges are next
   // updated.
   first = &mExcludedPointFirst;
   end = &mExcludedPointEnd;
}

//######################################################################
// Calculated pattern
//######################################################################
void PowderPattern::CalcVarianceAndWeight() const
{
   const int32_t n = int32_t(mNbPoint);
   const int32_t nu = int32_t(mNbPointUsed);
   mCalcVariance.Resize(n);
   REAL* var = mCalcVariance.data();
   const REAL* sig = mObsSigma.data();
   for (int32_t k = 0; k < n; ++k) var[k] = sig[k] * sig[k];
   // Records whether component variances went into the weights. CalcPattern needs it to rebuild
   // the weights once such a variance has disappeared.
   mCalcVarianceHasComponents = false;
   for (int32_t i = 0; i < mComponentRegistry.GetCount(); ++i)
   {
      const PowderPatternComponent& c = mComponentRegistry.GetObj(i);
      if (!c.HasCalcVariance()) continue;
      const RealVector& v = c.GetCalcVariance();
      if (v.numElements() == 0) continue; // the others still add theirs
      mCalcVarianceHasComponents = true;
      const REAL s2 = c.IsScalable() ? mScale(i) * mScale(i) : REAL(1);
      const REAL* pv = v.data();
      const int32_t m = std::min(nu, v.numElements());
      for (int32_t k = 0; k < m; ++k) var[k] += s2 * pv[k];
   }
   if (mPointWeight.numElements() != n) mPointWeight.ResizeKeep(n);
   REAL* w = mPointWeight.data();
   // Only the used points get a new weight; the others keep theirs. A variance of 0 gives the
   // weight 0, so the point is ignored rather than weighted infinitely.
   for (int32_t k = 0; k < nu; ++k) w[k] = var[k] > 0 ? 1 / var[k] : 0;
   mClockWeights.Tick();
}

void PowderPattern::CalcPattern() const
{
   UpdateNbPointUsed();
   // A scale fitted on the integrated pattern is newer than this pattern without any other
   // change: it is not up to date then.
   if (mClockCalc > mClockMaster && mClockCalc > mClockScale) return;
   const int32_t n = int32_t(mNbPoint);
   const int32_t nu = int32_t(mNbPointUsed);
   const int32_t nc = mComponentRegistry.GetCount();
   // Without components the pattern is zero and the weights follow the sigmas alone. The weight
   // clock is reset so that the weights are built again once there is a component.
   if (nc == 0)
   {
      mCalc.Resize(n);
      std::fill(mCalc.begin(), mCalc.end(), REAL(0));
      mBackgroundCalc.Resize(0);
      mCalcVariance.Resize(n);
      if (mPointWeight.numElements() != n) mPointWeight.ResizeKeep(n);
      for (int32_t k = 0; k < n; ++k)
      {
         mCalcVariance(k) = mObsSigma(k) * mObsSigma(k);
         mPointWeight(k) = mCalcVariance(k) > 0 ? 1 / mCalcVariance(k) : 0;
      }
      mClockWeights.Reset();
      return;
   }
   // The components are calculated before their clocks are compared, since those clocks show a
   // change only once the calculation has been made.
   for (int32_t i = 0; i < nc; ++i) mComponentRegistry.GetObj(i).CalcPattern();

   bool anyVariance = false;
   // The master clock may be newer for reasons that do not affect the sum, such as a new excluded
   // region. These tests look only at what enters it: scales, used points, observed data and
   // component results.
   bool needed = mClockScale > mClockCalc || mClockNbPointUsed > mClockCalc ||
                 mClockObs > mClockCalc || mCalc.numElements() != n;
   for (int32_t i = 0; i < nc; ++i)
   {
      const PowderPatternComponent& c = mComponentRegistry.GetObj(i);
      if (c.GetClockCalc() > mClockCalc) needed = true;
      if (c.HasCalcVariance())
      {
         anyVariance = true;
         if (c.GetClockCalcVariance() > mClockCalc) needed = true;
      }
   }
   if (!needed) return;

   // Without a component variance (a phase without ghost atoms has an empty one) the
   // weights follow the sigmas alone: computed again only when those or the used points
   // changed.
   bool componentVariance = false;
   if (anyVariance)
      for (int32_t i = 0; i < nc; ++i)
      {
         const PowderPatternComponent& c = mComponentRegistry.GetObj(i);
         if (c.HasCalcVariance() && c.GetCalcVariance().numElements() > 0) componentVariance = true;
      }
   const bool weightsCurrent = !componentVariance && !mCalcVarianceHasComponents &&
                               mClockWeights > mClockObs && mClockWeights > mClockNbPointUsed &&
                               mCalcVariance.numElements() == n && mPointWeight.numElements() == n;
   const bool resized = mCalc.numElements() != n;
   mCalc.Resize(n);
   // Points beyond the used ones are cleared, except during an optimisation (not shown then).
   const bool clearTail = resized || !mIsbeingRefined;
   bool firstCalc = true, firstBackground = true;
   for (int32_t i = 0; i < nc; ++i)
   {
      const PowderPatternComponent& c = mComponentRegistry.GetObj(i);
      const RealVector& ci = c.GetCalc();
      const REAL* pc = ci.data();
      // A component may supply fewer values than there are used points, and then adds nothing to
      // the rest. The first one assigns and fills with zeros, so the array need not be cleared and
      // the others can simply add.
      const int32_t m = std::min(nu, ci.numElements());
      const REAL s = c.IsScalable() ? mScale(i) : REAL(1);
      REAL* calc = mCalc.data();
      if (firstCalc)
      {
         for (int32_t k = 0; k < m; ++k) calc[k] = s * pc[k];
         for (int32_t k = m; k < nu; ++k) calc[k] = 0;
         if (clearTail)
            for (int32_t k = nu; k < n; ++k) calc[k] = 0;
         firstCalc = false;
      }
      else
         for (int32_t k = 0; k < m; ++k) calc[k] += s * pc[k];
      // The components that are not scalable make up the background, which is summed separately
      // with a factor of 1 as well as being part of the total.
      if (!c.IsScalable())
      {
         if (firstBackground)
         {
            const bool bgResized = mBackgroundCalc.numElements() != n;
            mBackgroundCalc.Resize(n);
            REAL* bg = mBackgroundCalc.data();
            for (int32_t k = 0; k < m; ++k) bg[k] = pc[k];
            for (int32_t k = m; k < nu; ++k) bg[k] = 0;
            if (clearTail || bgResized)
               for (int32_t k = nu; k < n; ++k) bg[k] = 0;
            firstBackground = false;
         }
         else
         {
            REAL* bg = mBackgroundCalc.data();
            for (int32_t k = 0; k < m; ++k) bg[k] += pc[k];
         }
      }
   }
   // Without such a component the background array is empty, not filled with zeros, so its length
   // must be checked before it is read.
   if (firstBackground) mBackgroundCalc.Resize(0);
   if (!weightsCurrent) CalcVarianceAndWeight();
   // Ticked last, so that the result is newer than everything it was built from.
   mClockCalc.Tick();
}

//######################################################################
// Integration intervals
//######################################################################
void PowderPattern::PrepareIntegrationIntervals() const
{
   const int32_t nc = mComponentRegistry.GetCount();
   bool changed = false;
   bool anyRanges = false;
   for (int32_t i = 0; i < nc; ++i)
   {
      const PowderPatternComponent& c = mComponentRegistry.GetObj(i);
      const LongVector* first = nullptr;
      const LongVector* last = nullptr;
      c.GetReflectionPointRanges(first, last);
      if (first != nullptr && last != nullptr) anyRanges = true;
      if (c.GetClockReflectionRanges() > mClockIntervals) changed = true;
   }
   UpdateNbPointUsed();
   UpdateExcludedPointRanges();
   if (!changed && mClockIntervals > mClockNbPointUsed && mClockIntervals > mClockObs &&
       mClockIntervals > mClockExcludedRegions)
      return;

   const int32_t nu = int32_t(mNbPointUsed);
   const int32_t nExcl = mExcludedPointFirst.numElements();
   const int32_t* exFirst = mExcludedPointFirst.data();
   const int32_t* exEnd = mExcludedPointEnd.data();
   std::vector<int32_t> outFirst, outLast;

   if (!anyRanges)
   {
      // No component has reflections (a background alone): every used, not excluded point
      // is an interval, so that the integrated cost is the point-by-point one.
      int32_t start = 0;
      // The extra turn at r == nExcl covers the points after the last region. With 8 used points
      // and the region [3, 5), the intervals are the single points 0, 1, 2, 5, 6 and 7.
      for (int32_t r = 0; r <= nExcl; ++r)
      {
         const int32_t stop = r < nExcl ? exFirst[r] : nu;
         for (int32_t k = start; k < stop; ++k)
         {
            outFirst.push_back(k);
            outLast.push_back(k);
         }
         if (r < nExcl) start = exEnd[r];
      }
   }
   else
   {
      // Current ranges of all components, in component order
      std::vector<int32_t> first, last;
      for (int32_t i = 0; i < nc; ++i)
      {
         const LongVector* f = nullptr;
         const LongVector* l = nullptr;
         mComponentRegistry.GetObj(i).GetReflectionPointRanges(f, l);
         if (f == nullptr || l == nullptr) continue;
         const int32_t m = std::min(f->numElements(), l->numElements());
         for (int32_t j = 0; j < m; ++j)
         {
            first.push_back((*f)(j));
            last.push_back((*l)(j));
         }
      }
      // Sorted by first point
      const int32_t n = int32_t(first.size());
      LongVector firstVec(n);
      for (int32_t j = 0; j < n; ++j) firstVec(j) = first[j];
      // The overlap step compares each interval with the next one, so the order by first point is
      // essential. Sorting is skipped for an empty list.
      const LongVector order = n > 0 ? SortIndex(firstVec) : LongVector();
      std::vector<int32_t> sf, sl;
      sf.reserve(n);
      sl.reserve(n);
      // Clamped to the used points; intervals outside them dropped
      for (int32_t j = 0; j < n; ++j)
      {
         int32_t a = first[order(j)], b = last[order(j)];
         if (a < 0) a = 0;
         if (a >= nu || b < 0) continue;
         if (b >= nu) b = nu - 1;
         sf.push_back(a);
         sl.push_back(b);
      }
      // Overlaps resolved at the midpoint
      const int32_t m = int32_t(sf.size());
      std::vector<char> keep(m, 1);
      for (int32_t i = 0; i + 1 < m; ++i)
      {
         if (!keep[i]) continue;
         if (sl[i] >= sf[i + 1])
         {
            // The overlap is divided so that no point is counted twice: [10, 20] and [16, 30] meet
            // at 18 and become [10, 18] and [19, 30]. The loop below pushes every later start past
            // the cut, and drops an interval that this leaves without points.
            sl[i] = (sl[i] + sf[i + 1]) / 2;
            if (sf[i + 1] <= sl[i])
               for (int32_t j = i + 1; j < m && sf[j] <= sl[i]; ++j)
               {
                  sf[j] = sl[i] + 1;
                  if (sl[j] < sf[j]) keep[j] = 0;
               }
         }
         if (sl[i] < sf[i]) keep[i] = 0;
      }
      // Excluded points removed; an interval that straddles a region is split.
      int32_t r = 0;
      for (int32_t i = 0; i < m; ++i)
      {
         if (!keep[i] || sl[i] < sf[i]) continue;
         int32_t a = sf[i];
         const int32_t b = sl[i];
         while (r > 0 && exEnd[r - 1] > a) --r;
         while (r < nExcl && exEnd[r] <= a) ++r;
         // r is now the first region ending after the start of the interval. q moves on through
         // the regions inside this interval, while r stays as the starting place for the next one.
         int32_t q = r;
         while (a <= b)
         {
            if (q >= nExcl || exFirst[q] > b)
            {
               outFirst.push_back(a);
               outLast.push_back(b);
               break;
            }
            if (exFirst[q] > a)
            {
               outFirst.push_back(a);
               outLast.push_back(exFirst[q] - 1);
            }
            // Continues after the region: [10, 20] with the region [13, 15) gives [10, 12] and
            // [15, 20]. An interval wholly inside a region leaves nothing, because a passes b at
            // once.
            a = exEnd[q];
            ++q;
         }
      }
   }

   const int32_t m = int32_t(outFirst.size());
   mIntervalFirst.Resize(m);
   mIntervalLast.Resize(m);
   mIntegratedObs.Resize(m);
   mIntegratedObsVariance.Resize(m);
   mIntegratedWeight.Resize(m);
   const REAL* obs = mObs.data();
   const REAL* sig = mObsSigma.data();
   for (int32_t i = 0; i < m; ++i)
   {
      mIntervalFirst(i) = outFirst[i];
      mIntervalLast(i) = outLast[i];
      // Sums are kept in double precision, as an interval can hold many points. Intensities 4, 9
      // and 4 with sigmas 2, 3 and 2 give a sum of 17, a variance of 17 and a weight of 1/17.
      double so = 0, sv = 0;
      for (int32_t k = outFirst[i]; k <= outLast[i]; ++k)
      {
         so += obs[k];
         sv += double(sig[k]) * sig[k];
      }
      mIntegratedObs(i) = REAL(so);
      mIntegratedObsVariance(i) = REAL(sv);
      mIntegratedWeight(i) = sv > 0 ? REAL(1 / sv) : REAL(0);
   }
   mNbInterval = uint32_t(m);
   // This tick also makes CalcIntegratedPattern sum again, as its arrays have one value per
   // interval.
   mClockIntervals.Tick();
}

// Counterpart of CalcPattern with one value per integration interval instead of one per point,
// using the same scales and the same rule for the background.
void PowderPattern::CalcIntegratedPattern() const
{
   UpdateNbPointUsed();
   if (mClockIntegratedCalc > mClockMaster && mClockIntegratedCalc > mClockScale) return;
   // The intervals must be current before the components are asked for their integrated values,
   // which are matched to them by index.
   PrepareIntegrationIntervals();
   const int32_t nc = mComponentRegistry.GetCount();
   const int32_t ni = int32_t(mNbInterval);
   if (nc == 0)
   {
      mIntegratedCalc.Resize(0);
      mIntegratedCalcVariance.Resize(0);
      return;
   }
   bool needed = mClockScale > mClockIntegratedCalc || mClockIntervals > mClockIntegratedCalc ||
                 mClockObs > mClockIntegratedCalc || mIntegratedCalc.numElements() != ni;
   for (int32_t i = 0; i < nc; ++i)
   {
      const PowderPatternComponent& c = mComponentRegistry.GetObj(i);
      const std::pair<const RealVector*, const RefinableObjClock*> ic = c.GetIntegratedCalc();
      if (ic.second != nullptr && *ic.second > mClockIntegratedCalc) needed = true;
      if (c.HasCalcVariance())
      {
         const std::pair<const RealVector*, const RefinableObjClock*> iv =
            c.GetIntegratedCalcVariance();
         if (iv.second != nullptr && *iv.second > mClockIntegratedCalc) needed = true;
      }
   }
   if (!needed) return;

   mIntegratedCalc.Resize(ni);
   REAL* calc = mIntegratedCalc.data();
   bool firstCalc = true, firstBackground = true;
   for (int32_t i = 0; i < nc; ++i)
   {
      const PowderPatternComponent& c = mComponentRegistry.GetObj(i);
      const RealVector* v = c.GetIntegratedCalc().first;
      // A component without integrated values counts as zero: m is then 0 and its data pointer is
      // never read.
      const int32_t m = v != nullptr ? std::min(ni, v->numElements()) : 0;
      const REAL* pv = m > 0 ? v->data() : nullptr;
      const REAL s = c.IsScalable() ? mScale(i) : REAL(1);
      if (firstCalc)
      {
         for (int32_t k = 0; k < m; ++k) calc[k] = s * pv[k];
         for (int32_t k = m; k < ni; ++k) calc[k] = 0;
         firstCalc = false;
      }
      else
         for (int32_t k = 0; k < m; ++k) calc[k] += s * pv[k];
      if (!c.IsScalable())
      {
         if (firstBackground)
         {
            mIntegratedBackgroundCalc.Resize(ni);
            REAL* bg = mIntegratedBackgroundCalc.data();
            for (int32_t k = 0; k < m; ++k) bg[k] = pv[k];
            for (int32_t k = m; k < ni; ++k) bg[k] = 0;
            firstBackground = false;
         }
         else
         {
            REAL* bg = mIntegratedBackgroundCalc.data();
            for (int32_t k = 0; k < m; ++k) bg[k] += pv[k];
         }
      }
   }
   if (firstBackground) mIntegratedBackgroundCalc.Resize(0);

   bool anyVariance = false;
   for (int32_t i = 0; i < nc && !anyVariance; ++i)
   {
      const PowderPatternComponent& c = mComponentRegistry.GetObj(i);
      if (!c.HasCalcVariance()) continue;
      const RealVector* v = c.GetIntegratedCalcVariance().first;
      if (v != nullptr && v->numElements() > 0) anyVariance = true;
   }
   if (anyVariance)
   {
      mIntegratedCalcVariance = mIntegratedObsVariance;
      mIntegratedWeightModel.Resize(ni);
      REAL* var = mIntegratedCalcVariance.data();
      for (int32_t i = 0; i < nc; ++i)
      {
         const PowderPatternComponent& c = mComponentRegistry.GetObj(i);
         if (!c.HasCalcVariance()) continue;
         const RealVector* v = c.GetIntegratedCalcVariance().first;
         if (v == nullptr || v->numElements() == 0) break;
         const REAL s2 = c.IsScalable() ? mScale(i) * mScale(i) : REAL(1);
         const REAL* pv = v->data();
         const int32_t m = std::min(ni, v->numElements());
         for (int32_t k = 0; k < m; ++k) var[k] += s2 * pv[k];
      }
      REAL* w = mIntegratedWeightModel.data();
      for (int32_t k = 0; k < ni; ++k) w[k] = var[k] > 0 ? 1 / var[k] : 0;
   }
   else
   {
      // Empty arrays show that no component supplied a variance. The weights from the observed
      // data alone are in mIntegratedWeight, which this function does not modify.
      mIntegratedCalcVariance.Resize(0);
      mIntegratedWeightModel.Resize(0);
   }
   mClockIntegratedCalc.Tick();
}

//######################################################################
// Refinable-object operations
//######################################################################
void PowderPattern::Prepare()
{
   for (int32_t i = 0; i < mComponentRegistry.GetCount(); ++i)
   {
      PowderPatternComponent& c = mComponentRegistry.GetObj(i);
      // The limit is passed on first so that each component prepares itself with the current
      // value. Changing the limit on the pattern does not reach the components until this runs.
      c.SetMaxSinThetaOverLambda(mMaxSinThetaOverLambda);
      c.Prepare();
   }
}

void PowderPattern::EnterOptimization(const bool allowApproximations, const bool enableRestraints)
{
   // The components must be prepared before the scales are fitted to them. The fit uses the same
   // kind of profile, integrated or point by point, as the option selects, and it comes before the
   // base class starts the optimisation.
   Prepare();
   if (UsesIntegratedProfiles())
      FitScaleFactorsIntegrated();
   else
      FitScaleFactorsWeighted();
   RefinableObj::EnterOptimization(allowApproximations, enableRestraints);
}

void PowderPattern::RandomMove(const REAL mutationAmplitude, const RefinableParType* type)
{
   // An object can be reached by more than one path during a trial; the flag keeps it from being
   // moved twice.
   if (mRandomMoveIsDone) return;
   RefinableObj::RandomMove(mutationAmplitude, type);
}

unsigned int PowderPattern::GetLSQFunctionCount() const
{
   return 1;
}

const RealVector& PowderPattern::GetLSQCalc(const unsigned int) const
{
   CalcPattern();
   return mCalc;
}

const RealVector& PowderPattern::GetLSQObs(const unsigned int) const
{
   return mObs;
}

const RealVector& PowderPattern::GetLSQWeight(const unsigned int) const
{
   // Returns the weights as they stand. CalcPattern updates them, so GetLSQCalc has to be called
   // first after a change.
   return mPointWeight;
}

// Puts this pattern's parameters found in obj into at most two groups, scales and all others.
// Parameters are matched by address and foreign ones keep their entry. A group takes its number
// when first needed: starting at 3, a scale followed by a zero shift get 3 and 4, and firstGroup
// leaves as 5.
void PowderPattern::AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                                          int32_t& firstGroup) const
{
   int32_t scaleGroup = 0, otherGroup = 0;
   bool hasScaleGroup = false, hasOtherGroup = false;
   for (int32_t i = 0; i < obj.GetParCount(); ++i)
      for (int32_t j = 0; j < GetParCount(); ++j)
      {
         if (&obj.GetPar(i) != &GetPar(j)) continue;
         if (GetPar(j).GetType()->IsSameOrDescendantOf(gCategoryScaleFactor))
         {
            if (!hasScaleGroup) scaleGroup = firstGroup++;
            hasScaleGroup = true;
            groupIndex(i) = scaleGroup;
         }
         else
         {
            if (!hasOtherGroup) otherGroup = firstGroup++;
            hasOtherGroup = true;
            groupIndex(i) = otherGroup;
         }
      }
}

WXCrystObjBasic* PowderPattern::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("PowderPattern", parent, *this);
   return mpWXCrystObj;
}

PeakList PowderPattern::FindPeaks(const REAL dmin) const
{
   // The namespace is needed because the member function of the same name hides the free one.
   // mCalc receives the curvature, so after this call it holds that curve, scaled to the largest
   // observed intensity.
   return Delmora::FindPeaks(
      mX, mObs, [this](REAL x) { return XToSinThetaOverLambda(x); }, dmin, IsTimeOfFlight(),
      &mCalc);
}

} // namespace Delmora
