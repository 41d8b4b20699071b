// A powder diffraction pattern: the X grid, the observed points, the components whose
// scaled sum is the calculated pattern, the integration intervals, the cost and the
// least-squares scale factors; and the interface of every component of a pattern.
#ifndef DELMORA_POWDERPATTERN_H
#define DELMORA_POWDERPATTERN_H

#include <cstdint>
#include <iosfwd>
#include <list>
#include <string>
#include <vector>
#include <utility>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/core/RefinableObj.h"

namespace Delmora
{
class PeakList;

class PowderPattern;
class CifFile;

/// Labels placed along the X axis of a pattern graph: (X, text).
typedef std::list<std::pair<REAL, std::string>> PowderPatternLabelList;

//######################################################################
// PowderPatternComponent
//######################################################################
/// One contribution to a powder pattern (a crystalline phase, a background).
///
/// The calculated vectors have one value per point (or per integration interval) of the
/// parent pattern. The getters and the Calc* operations recompute only when an input
/// clock is newer than the clock of the cached vector.
class PowderPatternComponent : virtual public RefinableObj
{
public:
   /// Registers the component in gPowderPatternComponentRegistry.
   PowderPatternComponent();
   PowderPatternComponent(const PowderPatternComponent&) = delete;
   PowderPatternComponent& operator=(const PowderPatternComponent&) = delete;
   ~PowderPatternComponent() override;
   const std::string& GetClassName() const override;

   /// Attaches the component to a pattern and links the clocks it depends on.
   virtual void SetParentPattern(PowderPattern& pattern) = 0;
   /// Calculated intensity per point, computed first if out of date.
   virtual const RealVector& GetCalc() const = 0;
   /// Calculated intensity per integration interval of the pattern, with its clock.
   virtual std::pair<const RealVector*, const RefinableObjClock*> GetIntegratedCalc() const = 0;
   /// Variance per point (empty for a component without variance).
   virtual const RealVector& GetCalcVariance() const = 0;
   /// Variance per integration interval, with its clock.
   virtual std::pair<const RealVector*, const RefinableObjClock*>
   GetIntegratedCalcVariance() const = 0;
   virtual bool HasCalcVariance() const = 0;
   /// Brings the per-point vectors up to date.
   virtual void CalcPattern() const = 0;
   /// Brings the per-interval vectors up to date.
   virtual void CalcIntegratedPattern() const = 0;
   /// First and last point of each reflection (unsorted, possibly outside the pattern,
   /// possibly overlapping), or two null pointers for a component without reflections.
   virtual void GetReflectionPointRanges(const LongVector*& first,
                                         const LongVector*& last) const = 0;
   /// The resolution limit (sin(theta)/lambda) of the pattern.
   virtual void SetMaxSinThetaOverLambda(const REAL max) = 0;
   void Prepare() override = 0;

   /// True when the pattern multiplies this component by a fitted scale factor.
   bool IsScalable() const { return mIsScalable; }
   /// Null until the component is attached to a pattern.
   const PowderPattern* GetParentPattern() const { return mParentPattern; }
   PowderPattern* GetParentPattern() { return mParentPattern; }
   const RefinableObjClock& GetClockCalc() const { return mClockComponentCalc; }
   const RefinableObjClock& GetClockIntegratedCalc() const { return mClockComponentIntegratedCalc; }
   const RefinableObjClock& GetClockCalcVariance() const { return mClockComponentCalcVariance; }
   const RefinableObjClock& GetClockIntegratedCalcVariance() const
   {
      return mClockComponentIntegratedCalcVariance;
   }
   const RefinableObjClock& GetClockReflectionRanges() const { return mClockReflectionRanges; }
   const PowderPatternLabelList& GetPatternLabelList() const { return mLabelList; }

protected:
   mutable RealVector mComponentCalc;
   mutable RealVector mComponentIntegratedCalc;
   mutable RealVector mComponentCalcVariance;
   mutable RealVector mComponentIntegratedCalcVariance;
   bool mIsScalable;
   mutable RefinableObjClock mClockComponentCalc;
   mutable RefinableObjClock mClockComponentIntegratedCalc;
   mutable RefinableObjClock mClockComponentCalcVariance;
   mutable RefinableObjClock mClockComponentIntegratedCalcVariance;
   PowderPattern* mParentPattern;
   mutable RefinableObjClock mClockReflectionRanges;
   mutable PowderPatternLabelList mLabelList;
};

//######################################################################
// PowderPattern
//######################################################################
/// A measured or simulated powder pattern and its calculated counterpart.
///
/// X is 2-theta in radians, or time of flight in microseconds (stored in decreasing
/// order) when the radiation's spectrum is time of flight; the point index always grows
/// with sin(theta)/lambda. Only the first GetNbPointUsed() points (below the resolution
/// limit) are calculated and compared.
class PowderPattern : public RefinableObj
{
public:
   /// Largest number of components (size of the scale-factor table).
   static const int32_t MaxComponentCount = 20;

   /// An empty pattern (0 points), registered in gPowderPatternRegistry and
   /// gTopRefinableObjRegistry.
   PowderPattern();
   PowderPattern(const PowderPattern&) = delete;
   PowderPattern& operator=(const PowderPattern&) = delete;
   /// Deletes the components.
   ~PowderPattern() override;
   const std::string& GetClassName() const override;

   // Components ------------------------------------------------------------
   /// Attaches a component, which the pattern then owns. A scalable component gets the
   /// fixed parameter "Scale_" + its name. Raises DelmoraException (the component stays
   /// the caller's) when the pattern already holds MaxComponentCount components.
   void AddComponent(PowderPatternComponent& component);
   int32_t GetNbPowderPatternComponent() const { return mComponentRegistry.GetCount(); }
   const PowderPatternComponent& GetPowderPatternComponent(const int32_t i) const
   {
      return mComponentRegistry.GetObj(i);
   }
   PowderPatternComponent& GetPowderPatternComponent(const int32_t i)
   {
      return mComponentRegistry.GetObj(i);
   }
   const ObjRegistry<PowderPatternComponent>& GetPowderPatternComponentRegistry() const
   {
      return mComponentRegistry;
   }
   ObjRegistry<PowderPatternComponent>& GetPowderPatternComponentRegistry()
   {
      return mComponentRegistry;
   }
   /// Scale factor of component i.
   REAL GetScaleFactor(const int32_t i) const { return mScale(i); }
   /// Scale factor of a component of this pattern; raises DelmoraException for another one.
   REAL GetScaleFactor(const PowderPatternComponent& component) const;
   /// Sets the scale factor of component i and ticks the scale clock.
   void SetScaleFactor(const int32_t i, const REAL s);
   void SetScaleFactor(const PowderPatternComponent& component, const REAL s);
   /// The whole table (MaxComponentCount entries).
   const RealVector& GetScaleFactors() const { return mScale; }

   // X grid and observed data ------------------------------------------------
   /// nbPoints points at min + i * step (a negative step gives a decreasing grid).
   void SetPowderPatternGrid(const uint32_t nbPoints, const REAL min, const REAL step);
   /// Explicit X values.
   void SetPowderPatternXGrid(const RealVector& x);
   /// Observed intensities (one per point); sigmas become sqrt(|obs|) and the weights
   /// 1/sigma^2. Raises DelmoraException when the size differs from the point count.
   void SetPowderPatternObs(const RealVector& obs);
   void SetSigmaToSqrtObs();
   void SetWeightToInvSigmaSquared();

   uint32_t GetNbPoint() const { return mNbPoint; }
   /// Number of leading points below the resolution limit (brought up to date first).
   uint32_t GetNbPointUsed() const;
   const RealVector& GetPowderPatternX() const { return mX; }
   const RealVector& GetPowderPatternObs() const { return mObs; }
   const RealVector& GetPowderPatternObsSigma() const { return mObsSigma; }
   /// Weights of the points (1/variance after CalcPattern).
   const RealVector& GetPowderPatternWeight() const { return mPointWeight; }
   /// The calculated pattern, computed first if out of date.
   const RealVector& GetPowderPatternCalc() const;
   const RealVector& GetPowderPatternCalcVariance() const;
   /// Sum of the non-scalable components (empty without such a component).
   const RealVector& GetPowderPatternBackgroundCalc() const;
   bool IsXIncreasing() const { return mIncreasingX; }
   const Radiation& GetRadiation() const { return mRadiation; }
   Radiation& GetRadiation() { return mRadiation; }
   bool IsTimeOfFlight() const { return mRadiation.GetSpectrum() == SPECTRUM_TIME_OF_FLIGHT; }

   // X axis: corrections, conversions, point index, resolution -----------------
   /// X with the zero shift (and, for angle data, displacement and transparency) applied.
   REAL CorrectX(const REAL x) const;
   /// Fractional point index: k at X[k], linear in between and beyond the ends.
   REAL XToPointIndex(const REAL x) const;
   /// |X[n-1] - X[0]| / (n - 1); 0 with fewer than two points.
   REAL GetMeanXStep() const;
   /// X (uncorrected) of a sin(theta)/lambda: 2 asin(lambda s), or DIFC d + DIFA d^2.
   REAL SinThetaOverLambdaToX(const REAL stol) const;
   /// sin(theta)/lambda of an (uncorrected) X.
   REAL XToSinThetaOverLambda(const REAL x) const;
   /// Stores the resolution limit; applied by the next calculation.
   virtual void SetMaxSinThetaOverLambda(const REAL max);
   REAL GetMaxSinThetaOverLambda() const { return mMaxSinThetaOverLambda; }
   /// Recomputes the number of used points from the resolution limit.
   void UpdateNbPointUsed() const;

   // Excluded regions --------------------------------------------------------
   /// Excludes the points of an X region (in the units of X) from the cost, the R
   /// factors, the scale fits and the integration intervals.
   void AddExcludedRegion(const REAL min, const REAL max);
   const RealVector& GetExcludedRegionMinX() const { return mExcludedMin; }
   const RealVector& GetExcludedRegionMaxX() const { return mExcludedMax; }
   /// Excluded points as sorted, disjoint ranges [first, end) within the used points.
   void GetExcludedPointRanges(const LongVector*& first, const LongVector*& end) const;

   // Calculated pattern and integration intervals ----------------------------
   /// Brings the calculated pattern, its variance and the point weights up to date.
   void CalcPattern() const;
   /// Rebuilds the integration intervals and their observed sums when needed.
   void PrepareIntegrationIntervals() const;
   /// Brings the integrated calculated pattern and its variance up to date.
   void CalcIntegratedPattern() const;
   uint32_t GetNbInterval() const { return mNbInterval; }
   /// First and last point (inclusive) of each integration interval.
   const LongVector& GetIntegrationIntervalFirst() const { return mIntervalFirst; }
   const LongVector& GetIntegrationIntervalLast() const { return mIntervalLast; }
   const RealVector& GetIntegratedObs() const { return mIntegratedObs; }
   const RealVector& GetIntegratedObsVariance() const { return mIntegratedObsVariance; }
   const RealVector& GetIntegratedWeight() const { return mIntegratedWeight; }
   const RealVector& GetIntegratedWeightModel() const { return mIntegratedWeightModel; }
   const RealVector& GetIntegratedCalc() const { return mIntegratedCalc; }
   const RealVector& GetIntegratedBackgroundCalc() const { return mIntegratedBackgroundCalc; }
   const RealVector& GetIntegratedCalcVariance() const { return mIntegratedCalcVariance; }

   // Cost, statistics, scale factors -----------------------------------------
   /// Chi-square over the compared points or intervals, the scale factors refitted first.
   REAL ChiSquare() const;
   /// ChiSquare() + the normalisation term 0.5 sum(-ln w) over positive weights.
   REAL GetLogLikelihood() const override;
   /// The normalisation term of the last ChiSquare() computation.
   REAL GetLikelihoodNorm() const { return mLikelihoodNorm; }
   /// sqrt(sum (calc - obs)^2 / sum obs^2) over the used, not excluded points.
   REAL UnweightedR() const;
   /// sqrt(sum w (calc - obs)^2 / sum w obs^2) over the used, not excluded points.
   REAL WeightedR() const;
   /// Running chi-square per point, for plotting.
   const RealVector& CumulativeChiSquare() const;
   /// Least-squares scale factors over the used, not excluded points, unweighted.
   void FitScaleFactors() const;
   /// The same, weighted by the point weights.
   void FitScaleFactorsWeighted() const;
   /// The same over the integration intervals.
   void FitScaleFactorsIntegrated() const;
   /// The option "Use Integrated Profiles": choice 0 "Yes (recommended)", 1 "No".
   RefObjOpt& GetIntegratedProfilesOption() { return mOptIntegratedProfiles; }
   const RefObjOpt& GetIntegratedProfilesOption() const { return mOptIntegratedProfiles; }
   bool UsesIntegratedProfiles() const { return mOptIntegratedProfiles.GetChoice() == 0; }

   // Import formats and text export (PowderPatternImport.cpp) ---------------
   void ImportPowderPatternFullprof(const std::string& fileName);
   void ImportPowderPatternFullprof4(const std::string& fileName);
   void ImportPowderPatternXdd(const std::string& fileName);
   void ImportPowderPatternSietronicsCPI(const std::string& fileName);
   void ImportPowderPatternILL_D1AD2B(const std::string& fileName);
   void ImportPowderPatternPSI_DMC(const std::string& fileName);
   void ImportPowderPatternMultiDetectorLLBG42(const std::string& fileName);
   void ImportPowderPatternTOF_ISIS_XYSigma(const std::string& fileName);
   void ImportPowderPatternGSAS(const std::string& fileName);
   void ImportPowderPattern2ThetaObsSigma(const std::string& fileName);
   void ImportPowderPattern2ThetaObs(const std::string& fileName);
   void ImportCIF(const CifFile& cif);
   /// Text table: X (degrees or microseconds), obs, sigma, calc, weight.
   void PrintColumns(std::ostream& os) const;
   /// Peaks of the observed pattern (reciprocal d-spacings) down to d = dmin (Angstroem);
   /// leaves the normalised curvature in the calculated curve.
   PeakList FindPeaks(const REAL dmin) const;

   // Refinable-object operations -----------------------------------------------
   void Prepare() override;
   void EnterOptimization(const bool allowApproximations = false,
                          const bool enableRestraints = false) override;
   void RandomMove(const REAL mutationAmplitude,
                   const RefinableParType* type = gCategoryRoot) override;
   unsigned int GetLSQFunctionCount() const override;
   const RealVector& GetLSQCalc(const unsigned int) const override;
   const RealVector& GetLSQObs(const unsigned int) const override;
   const RealVector& GetLSQWeight(const unsigned int) const override;
   void AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                              int32_t& firstGroup) const override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;
   virtual void InitParameters();
   virtual void InitOptions();

   // Clocks ----------------------------------------------------------------------
   /// Ticks when the X grid or the observed data change.
   const RefinableObjClock& GetClockObs() const { return mClockObs; }
   RefinableObjClock& GetClockObs() { return mClockObs; }
   const RefinableObjClock& GetClockCalc() const { return mClockCalc; }
   const RefinableObjClock& GetClockIntegratedCalc() const { return mClockIntegratedCalc; }
   /// Clock of the five correction parameters.
   const RefinableObjClock& GetClockCorrectionPar() const { return mClockCorrectionPar; }
   RefinableObjClock& GetClockCorrectionPar() { return mClockCorrectionPar; }
   const RefinableObjClock& GetClockScale() const { return mClockScale; }
   /// Ticks at every rebuild of the integration intervals.
   const RefinableObjClock& GetClockIntervals() const { return mClockIntervals; }
   RefinableObjClock& GetClockIntervals() { return mClockIntervals; }
   const RefinableObjClock& GetClockChiSquare() const { return mClockChiSquare; }
   const RefinableObjClock& GetClockNbPointUsed() const { return mClockNbPointUsed; }
   /// Ticks when an excluded region is added (a child of the master clock).
   const RefinableObjClock& GetClockExcludedRegions() const { return mClockExcludedRegions; }

protected:
   /// Variance sigma^2 (+ the components' scaled variances) and weights of the used points.
   void CalcVarianceAndWeight() const;
   /// Brings the excluded point ranges up to date.
   void UpdateExcludedPointRanges() const;
   /// Shared body of the two full-profile fits.
   void FitScaleFactorsFull(const bool weighted) const;
   /// Writes the fitted factors x into the table (skipping non-finite ones with a
   /// warning); returns true when one changed by more than relTol relative.
   bool ApplyScaleSolution(const double* x, const int32_t n, const bool integrated,
                           const REAL relTol) const;

   mutable RealVector mCalc;
   mutable RealVector mIntegratedCalc;
   mutable RealVector mBackgroundCalc;
   mutable RealVector mIntegratedBackgroundCalc;
   RealVector mObs;
   RealVector mObsSigma;
   mutable RealVector mPointWeight;
   mutable RealVector mCalcVariance;
   mutable RealVector mIntegratedCalcVariance;
   mutable RealVector mCumulativeChi2;
   RealVector mX;
   bool mIncreasingX;
   uint32_t mNbPoint;
   Radiation mRadiation;
   RefinableObjClock mClockObs;
   mutable RefinableObjClock mClockCalc;
   mutable RefinableObjClock mClockIntegratedCalc;
   RefinableObjClock mClockCorrectionPar;
   mutable RefinableObjClock mClockScale;
   RealVector mExcludedMin;
   RealVector mExcludedMax;
   REAL mZero;
   REAL mDisplacement;
   REAL mTransparency;
   REAL mDIFC;
   REAL mDIFA;
   ObjRegistry<PowderPatternComponent> mComponentRegistry;
   mutable RealVector mScale;
   mutable LongVector mScalableIndex;
   mutable RealMatrix mScaleMatrix;
   mutable RealMatrix mScaleRhs;
   mutable RealMatrix mScaleSolution;
   RefObjOpt mOptIntegratedProfiles;
   mutable LongVector mIntervalFirst;
   mutable LongVector mIntervalLast;
   mutable RealVector mIntegratedObs;
   mutable RealVector mIntegratedWeightModel;
   mutable RealVector mIntegratedWeight;
   mutable RealVector mIntegratedObsVariance;
   mutable RefinableObjClock mClockIntervals;
   mutable REAL mChiSquare;
   mutable REAL mLikelihoodNorm;
   // Full-profile normalisation cache: the compared segments and their weights it was
   // computed from (its logarithms are recomputed only when these change).
   mutable std::vector<int32_t> mNormSegments, mNormSegmentsNow;
   mutable std::vector<REAL> mNormWeights;
   mutable double mNormFullProfile = 0;
   // The same for the interval weights of the integrated cost.
   mutable std::vector<REAL> mNormIntervalWeights;
   mutable double mNormIntegrated = 0;
   mutable bool mHasNormIntegrated = false;
   mutable RefinableObjClock mClockChiSquare;
   REAL mMaxSinThetaOverLambda;
   mutable uint32_t mNbPointUsed;
   mutable uint32_t mNbInterval;
   mutable RefinableObjClock mClockNbPointUsed;

   // Excluded regions as point ranges (sorted, merged, within the used points)
   RefinableObjClock mClockExcludedRegions;
   mutable LongVector mExcludedPointFirst;
   mutable LongVector mExcludedPointEnd;
   mutable RefinableObjClock mClockExcludedPointRanges;
   /// True when the used points of the variance were computed with component variances.
   mutable bool mCalcVarianceHasComponents;
   /// When the variances and weights were last computed from the sigmas (and components);
   /// reset by whatever writes sigmas or weights directly.
   mutable RefinableObjClock mClockWeights;
};

} // namespace Delmora

#endif
