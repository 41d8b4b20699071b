// The background of a powder pattern: a curve through interpolation points whose
// intensities are refinable parameters, and its automatic Bayesian fit.
#ifndef DELMORA_POWDERPATTERNBACKGROUND_H
#define DELMORA_POWDERPATTERNBACKGROUND_H

#include <cstdint>
#include <string>
#include <utility>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/NumericHelpers.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/core/RefinableObj.h"

namespace Delmora
{

//######################################################################
// PowderPatternBackground
//######################################################################
/// A smooth background through user-placed points, linear or natural-spline
/// interpolation in point-index space. Never scaled, no variance.
///
/// The curve is cached: it is recomputed only when the points, the interpolation model
/// or the pattern's grid / observed data change.
class PowderPatternBackground : public PowderPatternComponent
{
public:
   /// No point, "Spline" interpolation.
   PowderPatternBackground();
   ~PowderPatternBackground() override;
   const std::string& GetClassName() const override;

   /// Stores the points sorted by ascending X (radians of 2-theta, or microseconds) and
   /// rebuilds the parameters. Both vectors must have the same length of at least 2, and
   /// no two X may be equal; otherwise DelmoraException and the points are unchanged.
   void SetInterpPoints(const RealVector& x, const RealVector& intensity);
   /// Points at every step-th point of the pattern's grid (from the first), each at the
   /// lowest observed intensity within halfWindow points of it: a first background for a
   /// fit. DelmoraException when that gives fewer than two points (as SetInterpPoints).
   void SetInterpPointsThroughMinima(const PowderPattern& pattern, int step, int halfWindow);
   /// Reads free-format pairs "X intensity" (X in degrees, or microseconds for a time of
   /// flight pattern); an unpaired last number is ignored. A missing, unreadable or
   /// malformed file, fewer than two points or two points at the same X raise
   /// DelmoraException naming the file (and the line) and keep the previous points.
   void ImportUserBackground(const std::string& fileName);
   /// One fixed parameter "Background_Point_<i>" per point.
   void InitParameters();
   /// Fits the free point intensities to the observed pattern with the Bayesian cost.
   void OptimizeBayesian();

   int32_t GetNbInterpPoint() const { return mNbInterpPoint; }
   /// Positions of the points, ascending, in the units of the pattern's X.
   const RealVector& GetInterpX() const { return mInterpX; }
   const RealVector& GetInterpIntensity() const { return mInterpIntensity; }
   /// "Interpolation Model": 0 "Linear", 1 "Spline".
   RefObjOpt& GetInterpolationModelOption() { return mOptInterpolationModel; }
   const RefObjOpt& GetInterpolationModelOption() const { return mOptInterpolationModel; }
   REAL GetMaxSinThetaOverLambda() const { return mBackgroundMaxSinThetaOverLambda; }
   const RefinableObjClock& GetClockInterpPoint() const { return mClockInterpPoint; }
   const RefinableObjClock& GetClockSpline() const { return mClockSpline; }

   // Component operations
   void SetParentPattern(PowderPattern& pattern) override;
   const RealVector& GetCalc() const override;
   std::pair<const RealVector*, const RefinableObjClock*> GetIntegratedCalc() const override;
   const RealVector& GetCalcVariance() const override;
   std::pair<const RealVector*, const RefinableObjClock*>
   GetIntegratedCalcVariance() const override;
   bool HasCalcVariance() const override { return false; }
   void CalcPattern() const override;
   void CalcIntegratedPattern() const override;
   void GetReflectionPointRanges(const LongVector*& first, const LongVector*& last) const override;
   void SetMaxSinThetaOverLambda(const REAL max) override;

   void AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                              int32_t& firstGroup) const override;
   /// Nothing to prepare.
   void Prepare() override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;

private:
   /// Point order and point indices along the pattern, and the spline through them.
   void InitSpline() const;
   /// Empty when (x, intensity) are acceptable interpolation points, else the reason.
   static std::string CheckInterpPoints(const RealVector& x, const RealVector& intensity);

   int32_t mNbInterpPoint;
   RealVector mInterpX;
   RealVector mInterpIntensity;
   mutable LongVector mInterpOrder;
   mutable RealVector mInterpPointIndex;
   mutable NaturalSpline mInterpSpline;
   RefinableObjClock mClockInterpPoint;
   mutable RefinableObjClock mClockSpline;
   REAL mBackgroundMaxSinThetaOverLambda;
   RefObjOpt mOptInterpolationModel;
};

//######################################################################
// Bayesian background fit
//######################################################################
/// Robust asymmetric cost of a normalised residual x = (obs - bg) / (sigma sqrt 2):
/// x^2 below the background, a slowly growing (logarithmic) penalty above it.
REAL BayesianBackgroundCost(const REAL x);

/// Throw-away object whose cost is the Bayesian cost of a background against its
/// pattern; the background is its only sub-object, so an optimiser moves the background's
/// free parameters.
class PowderPatternBackgroundBayesianMinimiser : public RefinableObj
{
public:
   explicit PowderPatternBackgroundBayesianMinimiser(PowderPatternBackground* background);
   /// Detaches the background (which is not deleted).
   ~PowderPatternBackgroundBayesianMinimiser() override;
   const std::string& GetClassName() const override;
   /// Sum of BayesianBackgroundCost over every (n / 500 + 1)-th point with sigma > 0.
   REAL GetLogLikelihood() const override;

private:
   PowderPatternBackground* mBackground;
};

} // namespace Delmora

#endif
