// Powder pattern background: interpolation points, user background, calculated curve.
#include "Delmora/powder/PowderPatternBackground.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "Delmora/core/WindowHooks.h"

namespace Delmora
{

namespace
{

// The static lives until the program ends, so the address handed to Init in the constructor stays
// valid.
const std::string& InterpolationModelTitle()
{
   static const std::string s("Interpolation Model");
   return s;
}

// The position in this array is the value GetChoice returns: 0 for Linear, 1 for Spline.
// CalcPattern tests for 0, so reordering the entries would swap the two models.
const std::string* InterpolationModelChoices()
{
   static const std::string s[2] = {"Linear", "Spline"};
   return s;
}

// The whole token as a finite number.
bool ParseFiniteNumber(const std::string& token, REAL& value)
{
   const char* begin = token.c_str();
   char* end = nullptr;
   // strtod sets errno on failure but does not clear it on success, so a stale ERANGE would make a
   // good number look out of range.
   errno = 0;
   const double v = std::strtod(begin, &end);
   // The tests reject, in turn, a token with no number, trailing characters as in "12.5abc", an
   // out-of-range value, and "inf" or "nan", which strtod itself accepts.
   if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
   value = REAL(v);
   // Tested again after the conversion: where REAL is narrower than double, 1e300 passes the first
   // test but not this one.
   return std::isfinite(value);
}

// Default stream precision gives six significant digits, so 0.12345678 is shown as 0.123457. Use
// it for messages, not for storing values.
std::string ToString(const double v)
{
   std::ostringstream s;
   s << v;
   return s.str();
}

} // namespace

PowderPatternBackground::PowderPatternBackground()
   : mNbInterpPoint(0), mBackgroundMaxSinThetaOverLambda(10)
{
   // Makes a change of the points count as a change of mClockMaster, the clock that CalcPattern
   // and CalcIntegratedPattern compare first.
   mClockMaster.AddChild(mClockInterpPoint);
   mOptInterpolationModel.Init(2, &InterpolationModelTitle(), InterpolationModelChoices());
   AddOption(&mOptInterpolationModel);
   // Selects Spline as the initial model.
   mOptInterpolationModel.SetChoice(1);
}

PowderPatternBackground::~PowderPatternBackground() {}

const std::string& PowderPatternBackground::GetClassName() const
{
   static const std::string className("PowderPatternBackground");
   return className;
}

// Returns an empty string when the points are usable, otherwise the message for the exception that
// SetInterpPoints throws. It changes no member, so a rejected set leaves the current points in
// place.
std::string PowderPatternBackground::CheckInterpPoints(const RealVector& x,
                                                       const RealVector& intensity)
{
   if (x.numElements() != intensity.numElements() || x.numElements() < 2)
      return "PowderPatternBackground::SetInterpPoints() : number of points differ or less than 2 points !";
   for (int32_t i = 0; i < x.numElements(); ++i)
      if (!std::isfinite(x(i)) || !std::isfinite(intensity(i)))
         return "PowderPatternBackground::SetInterpPoints() : point " + std::to_string(i) +
                " is not a finite number !";
   // Sorting puts equal X values side by side, so comparing neighbours finds every duplicate. The
   // finite test must come first, since NaN has no place in an ordering. Equal X would give a
   // segment of zero length and a division by zero in CalcPattern.
   const LongVector order = SortIndex(x);
   for (int32_t i = 1; i < x.numElements(); ++i)
      if (x(order(i)) == x(order(i - 1)))
         return "PowderPatternBackground::SetInterpPoints() : two points at the same X (" +
                ToString(x(order(i))) + ") !";
   return std::string();
}

// Takes every step-th data point as a centre and gives it the lowest observed intensity within
// halfWindow points on either side, so that narrow peaks are passed over. SetInterpPoints then
// throws if fewer than two points result.
void PowderPatternBackground::SetInterpPointsThroughMinima(const PowderPattern& pattern,
                                                           const int step, const int halfWindow)
{
   const RealVector& x = pattern.GetPowderPatternX();
   const RealVector& obs = pattern.GetPowderPatternObs();
   const int32_t n = std::min(x.numElements(), obs.numElements());
   const int32_t s = std::max(1, step), w = std::max(0, halfWindow);
   // Counts the centres 0, s, 2s and so on that are below n: n = 10 and s = 3 give 9 / 3 + 1 = 4
   // centres, at 0, 3, 6 and 9.
   const int32_t count = n > 0 ? (n - 1) / s + 1 : 0;
   RealVector px(count), py(count);
   for (int32_t i = 0; i < count; ++i)
   {
      const int32_t c = i * s;
      REAL m = obs(c);
      // The window is cut at both ends of the data: c = 0 with w = 2 scans points 0 to 2. The X
      // stored below is that of the centre, not of the minimum found.
      for (int32_t k = std::max(0, c - w); k <= std::min(n - 1, c + w); ++k)
         m = std::min(m, obs(k));
      px(i) = x(c);
      py(i) = m;
   }
   SetInterpPoints(px, py);
}

// Replaces all the points, accepting them in any order and storing them by ascending X, which the
// one-point branch of CalcPattern relies on. Validation comes before any member is touched.
void PowderPatternBackground::SetInterpPoints(const RealVector& x, const RealVector& intensity)
{
   const std::string error = CheckInterpPoints(x, intensity);
   if (!error.empty()) throw DelmoraException(error);
   const int32_t n = x.numElements();
   // order(i) is the input position of the i-th smallest X: for X = 30, 10, 20 it holds 1, 2, 0.
   const LongVector order = SortIndex(x);
   RealVector sortedX(n), sortedI(n);
   for (int32_t i = 0; i < n; ++i)
   {
      sortedX(i) = x(order(i));
      sortedI(i) = intensity(order(i));
   }
   mNbInterpPoint = n;
   mInterpX = sortedX;
   mInterpIntensity = sortedI;
   // Must follow the assignment of mInterpIntensity, because the parameters point into its
   // storage.
   InitParameters();
   mClockInterpPoint.Tick();
}

// Rebuilds one refinable parameter per point. Each holds a raw pointer into mInterpIntensity, so
// this has to run again whenever that vector is replaced or resized.
void PowderPatternBackground::InitParameters()
{
   ClearPar();
   for (int32_t i = 0; i < mNbInterpPoint; ++i)
   {
      RefinablePar par("Background_Point_" + std::to_string(i), mInterpIntensity.data() + i, 0,
                       1000, gCategoryBackground, REFPAR_DERIV_STEP_RELATIVE, false, true, true,
                       false, 1.);
      par.SetDerivStep(REAL(1e-3));
      par.SetGlobalOptimStep(10);
      // Ties the parameter to the clock that InitSpline and CalcPattern compare to decide whether
      // their results are out of date.
      par.AssignClock(mClockInterpPoint);
      AddPar(par);
      mClockInterpPoint.Tick();
   }
}

// Reads and checks everything in local variables, and replaces the points only in the
// SetInterpPoints call near the end. That is why each error message can say the points are
// unchanged.
void PowderPatternBackground::ImportUserBackground(const std::string& fileName)
{
   std::ifstream in(fileName.c_str());
   if (!in)
   {
      throw DelmoraException(
         "PowderPatternBackground::ImportUserBackground() : Error opening file for input:" +
         fileName);
   }
   // Numbers in free format, X then intensity; the line of each number is kept for messages.
   std::vector<REAL> values;
   // Runs parallel to values: lines[2 * i] is the line on which the X of point i was read.
   std::vector<long> lines;
   std::string line;
   long lineNumber = 0;
   while (std::getline(in, line))
   {
      ++lineNumber;
      std::istringstream words(line);
      std::string token;
      // Pairing follows the sequence of numbers, not the line breaks, so an X and its intensity
      // may stand on separate lines. Header text stops the import with an error.
      while (words >> token)
      {
         REAL v;
         if (!ParseFiniteNumber(token, v))
         {
            throw DelmoraException("PowderPatternBackground::ImportUserBackground() : " + fileName +
                                   ", line " + std::to_string(lineNumber) + ": not a number: \"" +
                                   token + "\". Background points unchanged.");
         }
         values.push_back(v);
         lines.push_back(lineNumber);
      }
   }
   // getline ends the loop at the end of the file and on a read failure alike; bad() tells the two
   // apart, so a partly read file is not imported.
   if (in.bad())
   {
      throw DelmoraException("PowderPatternBackground::ImportUserBackground() : " + fileName +
                             ", line " + std::to_string(lineNumber + 1) +
                             ": read error. Background points unchanged.");
   }
   const int32_t nb = static_cast<int32_t>(values.size() / 2);
   if (nb < 2)
   {
      throw DelmoraException(
         "PowderPatternBackground::ImportUserBackground() : " + fileName + ": " +
         std::to_string(nb) +
         " background point(s) read, at least 2 are needed. Background points unchanged.");
   }
   // Without a parent pattern the X values are taken as angles in degrees.
   const bool tof = mParentPattern != nullptr && mParentPattern->IsTimeOfFlight();
   RealVector x(nb), intensity(nb);
   for (int32_t i = 0; i < nb; ++i)
   {
      // Time-of-flight X is kept as read; angles go from degrees to radians, so 90 becomes about
      // 1.5708.
      x(i) = tof ? values[2 * i] : values[2 * i] * REAL(0.017453292);
      intensity(i) = values[2 * i + 1];
   }
   // Two points at the same X: name both lines.
   const LongVector order = SortIndex(x);
   // SetInterpPoints would refuse duplicates too, but only here are the line numbers and the X in
   // the file's own units still known.
   for (int32_t i = 1; i < nb; ++i)
      if (x(order(i)) == x(order(i - 1)))
      {
         const long l1 = lines[2 * order(i - 1)], l2 = lines[2 * order(i)];
         throw DelmoraException("PowderPatternBackground::ImportUserBackground() : " + fileName +
                                ", lines " + std::to_string(std::min(l1, l2)) + " and " +
                                std::to_string(std::max(l1, l2)) +
                                ": two background points at the same X (" +
                                ToString(values[2 * order(i)]) + "). Background points unchanged.");
      }
   SetInterpPoints(x, intensity);
   InitParameters();
   mClockInterpPoint.Tick();
   char buf[100];
   std::snprintf(buf, sizeof(buf), "Imported %d background points", nb);
   (*gMessageSink)(buf);
   RefreshWindow();
}

void PowderPatternBackground::SetParentPattern(PowderPattern& pattern)
{
   // Detach from the old pattern first, otherwise its changes would go on marking this background
   // as out of date.
   if (mParentPattern != nullptr)
   {
      mClockMaster.RemoveChild(mParentPattern->GetClockIntervals());
      mClockMaster.RemoveChild(mParentPattern->GetClockObs());
      mClockMaster.RemoveChild(mParentPattern->GetClockCorrectionPar());
   }
   // Only the address is kept, so the pattern must outlive its use here.
   mParentPattern = &pattern;
   mClockMaster.AddChild(pattern.GetClockIntervals());
   mClockMaster.AddChild(pattern.GetClockObs());
   mClockMaster.AddChild(pattern.GetClockCorrectionPar());
}

// Converts the points from X to positions along the pattern and sets up the spline on them. Needs
// a parent pattern and at least two points; CalcPattern checks for both before calling.
void PowderPatternBackground::InitSpline() const
{
   const PowderPattern& p = *mParentPattern;
   // The positions depend on the points, the data grid and the wavelength, so a change in any of
   // these forces a rebuild.
   if (mClockSpline > mClockInterpPoint && mClockSpline > p.GetClockObs() &&
       mClockSpline > p.GetRadiation().GetWavelengthClock() &&
       mInterpPointIndex.numElements() == mNbInterpPoint)
      return;
   const int32_t n = mNbInterpPoint;
   // Order by point index along the pattern: ascending X on an increasing grid, reversed on
   // a decreasing one (time of flight).
   RealVector index(n);
   for (int32_t i = 0; i < n; ++i) index(i) = p.XToPointIndex(mInterpX(i));
   // mInterpOrder(i) is the stored point that comes i-th along the pattern. If three points fall
   // at indices 200, 100 and 0, it holds 2, 1, 0. CalcPattern uses it to pair intensities with
   // mInterpPointIndex.
   mInterpOrder = SortIndex(index);
   mInterpPointIndex.Resize(n);
   RealVector y(n);
   for (int32_t i = 0; i < n; ++i)
   {
      mInterpPointIndex(i) = index(mInterpOrder(i));
      y(i) = mInterpIntensity(mInterpOrder(i));
   }
   // Distinct X closer than the float resolution of the index: keep the indices strictly
   // increasing so that no segment has zero length.
   for (int32_t i = 1; i < n; ++i)
      if (!(mInterpPointIndex(i) > mInterpPointIndex(i - 1)))
         mInterpPointIndex(i) = std::nextafter(mInterpPointIndex(i - 1), REAL(HUGE_VAL));
   mInterpSpline.Setup(mInterpPointIndex, y);
   mClockSpline.Tick();
}

// Fills mComponentCalc with one background value per data point, or returns early when the cached
// curve still holds.
void PowderPatternBackground::CalcPattern() const
{
   if (mParentPattern == nullptr)
   {
      mComponentCalc.Resize(0);
      return;
   }
   const PowderPattern& p = *mParentPattern;
   const int32_t nbPoint = static_cast<int32_t>(p.GetNbPoint());
   if (mComponentCalc.numElements() == nbPoint)
   {
      if (mClockComponentCalc > mClockMaster) return;
      // mClockMaster can be newer for reasons that leave the curve as it is, such as a change of
      // the integration intervals. This narrower test then keeps the curve.
      if (mClockComponentCalc > mClockInterpPoint && mClockComponentCalc > p.GetClockObs() &&
          mClockComponentCalc > mOptInterpolationModel.GetClock())
         return;
   }
   mComponentCalc.Resize(nbPoint);
   if (nbPoint == 0) return;
   // The count is either 0 or at least 2, because CheckInterpPoints refuses a single point. Past
   // this test, a first segment always exists.
   if (mNbInterpPoint == 0)
   {
      mComponentCalc = 0;
      mClockComponentCalc.Tick();
      return;
   }
   REAL* calc = mComponentCalc.data();
   if (nbPoint == 1)
   {
      // No point index on a one-point grid: interpolate in X between the nearest points.
      const REAL x = p.GetPowderPatternX()(0);
      int32_t i = 0;
      while (i + 2 < mNbInterpPoint && x >= mInterpX(i + 1)) ++i;
      // The loop stops at the second-last point at most, so i + 1 is always a valid index.
      const REAL x1 = mInterpX(i), x2 = mInterpX(i + 1);
      const REAL y1 = mInterpIntensity(i), y2 = mInterpIntensity(i + 1);
      // The spline choice holds the end intensity outside the range of the points, while the
      // linear choice extrapolates the end segment.
      if (mOptInterpolationModel.GetChoice() != 0 && x <= mInterpX(0))
         calc[0] = mInterpIntensity(0);
      else if (mOptInterpolationModel.GetChoice() != 0 && x >= mInterpX(mNbInterpPoint - 1))
         calc[0] = mInterpIntensity(mNbInterpPoint - 1);
      else
         calc[0] = ((x - x1) * y2 + (x2 - x) * y1) / (x2 - x1);
      mClockComponentCalc.Tick();
      return;
   }
   // Must precede both branches, which read the positions, order and spline it prepares.
   InitSpline();
   if (mOptInterpolationModel.GetChoice() == 0)
   {
      // Linear in point index, extrapolated from the end segments. The segment follows k
      // even when several points lie within one data step.
      const REAL* xi = mInterpPointIndex.data();
      const int32_t n = mNbInterpPoint;
      int32_t seg = 0; // segment [seg, seg + 1]
      REAL x1 = xi[0], x2 = xi[1];
      REAL y1 = mInterpIntensity(mInterpOrder(0)), y2 = mInterpIntensity(mInterpOrder(1));
      for (int32_t k = 0; k < nbPoint; ++k)
      {
         const REAL t = REAL(k);
         // As k only grows, the segment never has to move back. The bound on seg stops at the last
         // segment, which then also serves the points beyond it.
         while (t >= x2 && seg + 2 < n)
         {
            ++seg;
            x1 = x2;
            y1 = y2;
            x2 = xi[seg + 1];
            y2 = mInterpIntensity(mInterpOrder(seg + 1));
         }
         // Weighted mean of the two ends: with x1 = 0, x2 = 4, y1 = 100, y2 = 200 and t = 1, it
         // gives (1 * 200 + 3 * 100) / 4 = 125.
         calc[k] = ((t - x1) * y2 + (x2 - t) * y1) / (x2 - x1);
      }
   }
   else
   {
      const RealVector v = mInterpSpline.SampleAtIndices(nbPoint);
      mComponentCalc = v;
   }
   mClockComponentCalc.Tick();
}

// Sums the background curve over each integration interval of the pattern. The result is a plain
// sum over the points, not a mean.
void PowderPatternBackground::CalcIntegratedPattern() const
{
   if (mParentPattern == nullptr)
   {
      mComponentIntegratedCalc.Resize(0);
      return;
   }
   const PowderPattern& p = *mParentPattern;
   const bool sized =
      mComponentIntegratedCalc.numElements() == static_cast<int32_t>(p.GetNbInterval());
   if (sized && mClockComponentIntegratedCalc > mClockMaster) return;
   // Brings the curve up to date and ticks mClockComponentCalc only if it was recomputed, so the
   // next test can keep the sums when the curve did not change.
   CalcPattern();
   if (sized && mClockComponentIntegratedCalc > mClockComponentCalc &&
       mClockComponentIntegratedCalc > p.GetClockIntervals())
      return;
   p.PrepareIntegrationIntervals();
   const int32_t nbInterval = static_cast<int32_t>(p.GetNbInterval());
   const LongVector& first = p.GetIntegrationIntervalFirst();
   const LongVector& last = p.GetIntegrationIntervalLast();
   const int32_t nbPoint = mComponentCalc.numElements();
   mComponentIntegratedCalc.Resize(nbInterval);
   for (int32_t i = 0; i < nbInterval; ++i)
   {
      REAL sum = 0;
      // Both bounds are inclusive and are cut to the points available: first = 3 and last = 5 add
      // points 3, 4 and 5. An interval wholly outside the curve gives 0.
      const int32_t end = std::min(last(i), nbPoint - 1);
      for (int32_t k = std::max(first(i), 0); k <= end; ++k) sum += mComponentCalc(k);
      mComponentIntegratedCalc(i) = sum;
   }
   mClockComponentIntegratedCalc.Tick();
}

// Updates the curve on demand. The reference is to the internal cache, whose contents change with
// a later recalculation.
const RealVector& PowderPatternBackground::GetCalc() const
{
   CalcPattern();
   return mComponentCalc;
}

// Both pointers are to members, so they are valid only as long as this object; the clock lets the
// caller see whether the sums have changed.
std::pair<const RealVector*, const RefinableObjClock*>
PowderPatternBackground::GetIntegratedCalc() const
{
   CalcIntegratedPattern();
   return std::make_pair(&mComponentIntegratedCalc, &mClockComponentIntegratedCalc);
}

const RealVector& PowderPatternBackground::GetCalcVariance() const
{
   return mComponentCalcVariance;
}

std::pair<const RealVector*, const RefinableObjClock*>
PowderPatternBackground::GetIntegratedCalcVariance() const
{
   return std::make_pair(&mComponentIntegratedCalcVariance, &mClockComponentIntegratedCalcVariance);
}

// Both outputs are set to null, so a caller must test them before use.
void PowderPatternBackground::GetReflectionPointRanges(const LongVector*& first,
                                                       const LongVector*& last) const
{
   first = nullptr;
   last = nullptr;
}

void PowderPatternBackground::SetMaxSinThetaOverLambda(const REAL max)
{
   mBackgroundMaxSinThetaOverLambda = max;
   // Makes the cached results older than the master clock, so the next calculation goes on to its
   // finer tests.
   mClockMaster.Tick();
}

// Puts all parameters of this background found in obj into one common group. They are matched by
// address, not by name.
void PowderPatternBackground::AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                                                    int32_t& firstGroup) const
{
   int32_t group = -1;
   for (int32_t i = 0; i < obj.GetParCount(); ++i)
      for (int32_t j = 0; j < GetParCount(); ++j)
         if (&obj.GetPar(i) == &GetPar(j))
         {
            // The group number is taken at the first match only: with firstGroup = 3, all matches
            // get 3 and firstGroup becomes 4. With no match, firstGroup stays unchanged.
            if (group < 0) group = firstGroup++;
            groupIndex(i) = group;
         }
}

void PowderPatternBackground::Prepare() {}

WXCrystObjBasic* PowderPatternBackground::WXCreate(WXCrystObjBasic* parent)
{
   // The factory registered for "PowderPatternBackground" receives a PowderPatternBackground*.
   mpWXCrystObj = CreateObjWindow("PowderPatternBackground", parent, *this);
   return mpWXCrystObj;
}

} // namespace Delmora
