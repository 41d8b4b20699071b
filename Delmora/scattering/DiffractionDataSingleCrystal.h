// Single-crystal diffraction data: observed intensities bound to one crystal, the
// calculated intensities, a fitted scale factor, the costs (chi-square, R, Rw), the
// grouping of reflections that cannot be told apart, and the reflection files.
#ifndef DELMORA_DIFFRACTIONDATASINGLECRYSTAL_H
#define DELMORA_DIFFRACTIONDATASINGLECRYSTAL_H

#include <string>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/scattering/ScatteringData.h"

namespace Delmora
{

class Crystal;
class WXCrystObjBasic;

/// A list of single-crystal reflections with observed intensities. Calculated intensities
/// are scale x |F|^2 (no multiplicity, Lorentz or polarisation factor). Reflections are
/// kept sorted by sin(theta)/lambda, except that with user groups the members of a group
/// are consecutive and groups are ordered by their lowest-angle member.
class DiffractionDataSingleCrystal : public ScatteringData
{
public:
   /// Choices of the "Group Reflections" option.
   enum GroupChoice : int32_t
   {
      GROUP_NONE = 0,           ///< "No"
      GROUP_EQUALLY_SPACED = 1, ///< "Sum equally-spaced reflections" (|delta s| < 1e-4)
      GROUP_USER = 2            ///< "Sum according to user data" (set by a grouped import)
   };

   DiffractionDataSingleCrystal();
   explicit DiffractionDataSingleCrystal(Crystal& crystal);
   /// Copies reflections, observed data, weights, scale, radiation, grouping choice and user
   /// groups; the copy has its own "Scale factor" parameter.
   DiffractionDataSingleCrystal(const DiffractionDataSingleCrystal& old);
   DiffractionDataSingleCrystal& operator=(const DiffractionDataSingleCrystal&) = delete;
   ~DiffractionDataSingleCrystal() override;

   DiffractionDataSingleCrystal* Clone() const override;
   const std::string& GetClassName() const override;
   const Radiation& GetRadiation() const override { return mRadiation; }
   Radiation& GetRadiation() { return mRadiation; }

   /// Replaces the reflections and observed data (five vectors of equal length); weights 0
   /// (set them afterwards), multiplicities 1. Not sorted. Raises DelmoraException without
   /// a crystal or when the lengths differ; the previous data are then kept.
   void SetReflections(const RealVector& h, const RealVector& k, const RealVector& l,
                       const RealVector& iobs, const RealVector& sigma);
   /// Replaces the reflections by a list in user groups: per reflection its group number
   /// (0 .. number of groups - 1), per group its observed intensity, sigma and weight. Sets
   /// the grouping to "Sum according to user data" for good, then sorts. Raises
   /// DelmoraException (previous data kept) without a crystal or for inconsistent arrays.
   void SetGroupedReflections(const RealVector& h, const RealVector& k, const RealVector& l,
                              const RealVector& iobs, const RealVector& sigma,
                              const RealVector& weight, const LongVector& groupNumber,
                              const RealVector& groupIobs, const RealVector& groupSigma,
                              const RealVector& groupWeight);

   /// Sorts by sin(theta)/lambda keeping the observed arrays (and user groups) with their
   /// reflections. A list without observed arrays of matching length (a generated list)
   /// gets Iobs 100, sigma 1, weight 1.
   LongVector SortReflections(const REAL maxSTOL = -1) override;

   // Costs and fits
   /// sqrt(sum w (Ic-Io)^2 / sum w Io^2) with the current calculated intensities.
   virtual REAL GetRw() const;
   /// sqrt(sum (Ic-Io)^2 / sum Io^2) with the current calculated intensities.
   virtual REAL GetR() const;
   /// Weighted chi-square at the weighted least-squares scale (refits the scale).
   virtual REAL GetChi2() const;
   /// Multiplies the scale by sum w Io Ic / sum w Ic^2. Leaves it unchanged when that
   /// factor is undefined (all Ic 0) or 0.
   virtual void FitScaleFactorForRw() const;
   /// The same with all weights 1.
   virtual void FitScaleFactorForR() const;
   /// FitScaleFactorForR, then GetR.
   virtual REAL GetBestRFactor() const;
   /// sigma = sqrt(|Iobs|).
   virtual void SetSigmaToSqrtIobs();
   /// weight = 1/sigma^2, or 0 when sigma is 0 or below minRelatSigma x the largest |sigma|.
   virtual void SetWeightToInvSigmaSq(const REAL minRelatSigma = 1e-3);
   /// Observed data on standard output.
   virtual void PrintObsData() const;
   /// Observed and calculated data on standard output.
   virtual void PrintObsCalcData() const;
   /// Not available for single-crystal data: always raises DelmoraException.
   virtual void SetUseOnlyLowAngleData(const bool useOnlyLowAngle, const REAL angle = 0);
   /// 0 neutron, 1 X-ray, 2 electron (0 and 2 also set the polarisation rate to 0).
   virtual void SetRadiationType(const int type);
   /// Creates the "Scale factor" parameter.
   virtual void InitParameters();

   /// Calculated intensities (and group sums) brought up to date.
   void ComputeCalcIntensities() const;

   // RefinableObj
   void RandomMove(const REAL mutationAmplitude,
                   const RefinableParType* type = gCategoryRoot) override;
   /// The chi-square (GetChi2), unchanged.
   REAL GetLogLikelihood() const override;
   unsigned int GetLSQFunctionCount() const override;
   /// Calculated intensities; per group when the reflections are grouped.
   const RealVector& GetLSQCalc(const unsigned int) const override;
   /// Observed intensities; per group when the reflections are grouped.
   const RealVector& GetLSQObs(const unsigned int) const override;
   /// Weights; per group when the reflections are grouped.
   const RealVector& GetLSQWeight(const unsigned int) const override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;

   // Reflection files
   /// n records "h k l Iobs"; sigma = sqrt(|Iobs|), weight = 1/max(|Iobs|, 1e-6 max|Iobs|).
   void ImportHklIobs(const std::string& fileName, const int nbRefl);
   /// n records "h k l Iobs sigma"; weight = 1/max(sigma, 1e-3 max sigma)^2.
   void ImportHklIobsSigma(const std::string& fileName, const int nbRefl);
   /// Jana M91: records "h k l Iobs sigma" + 4 values, up to a record with h = 999 (or the
   /// end of the file, which is reported). All weights 1.
   void ImportHklIobsSigmaJanaM91(const std::string& fileName);
   /// One reflection per line: "h k l" joins the open group, "h k l Iobs [sigma]" closes it
   /// with the group's intensity; a line with fewer than 3 numbers ends the data.
   void ImportGroupedHklIobs(const std::string& fileName);
   /// Table of h, k, l, [Iobs,] Icalc, theta (degrees), sin(theta)/lambda, Re(F), Im(F).
   void WriteReflectionTable(const std::string& fileName) const;

   // Accessors
   bool HasObservedData() const { return mHasObservedData; }
   const RealVector& GetIobs() const { return mIobs; }
   const RealVector& GetSigma() const { return mSigma; }
   const RealVector& GetWeight() const { return mWeight; }
   /// Replaces the weights (one per reflection); grouped weights are rebuilt as needed.
   void SetWeight(const RealVector& weight);
   const RealVector& GetIcalc() const { return mIcalc; }
   REAL GetScaleFactor() const { return mScaleFactor; }
   /// Sets the scale (ticks its clock).
   void SetScaleFactor(const REAL s);
   const RealVector& GetGroupIobs() const { return mGroupIobs; }
   const RealVector& GetGroupSigma() const { return mGroupSigma; }
   const RealVector& GetGroupWeight() const { return mGroupWeight; }
   const RealVector& GetGroupIcalc() const { return mGroupIcalc; }
   /// Per group the index one past its last reflection (after the sort).
   const LongVector& GetGroupIndex() const { return mGroupIndex; }
   long GetNbGroup() const { return mNbGroup; }
   bool HasUserGroups() const { return mHasUserGroups; }
   const RefObjOpt& GetGroupOption() const { return mGroupOption; }
   RefObjOpt& GetGroupOption() { return mGroupOption; }
   const RefinableObjClock& GetClockIcalc() const { return mClockIcalc; }
   const RefinableObjClock& GetClockChi2() const { return mClockChi2; }
   const RefinableObjClock& GetClockScaleFactor() const { return mClockScaleFactor; }

private:
   void InitOptions();
   void RegisterAndLink();
   /// The grouping in force: user groups chosen without any falls back to none.
   int32_t GroupingInUse() const;
   /// Number of groups entering the costs (user groups lying wholly in the used reflections).
   long UsedGroupCount() const;
   /// Groups of reflections whose sin(theta)/lambda lie within 1e-4 of the group's first.
   void BuildEquallySpacedGroups() const;
   /// Observed, calculated and weight arrays entering the costs (per reflection or per
   /// group) and their count; brings the calculated ones up to date when they are missing.
   long CostArrays(const REAL*& io, const REAL*& ic, const REAL*& w) const;
   /// Shared scale fit; weighted or not.
   void FitScaleFactor(const bool weighted) const;
   /// Raises DelmoraException (naming `where` and the file) when no crystal is attached.
   void CheckCrystalForImport(const char* where, const std::string& fileName) const;
   /// Stores a plain (ungrouped) imported list, sorts it and reports `what` with the count.
   void StoreImported(const RealVector& h, const RealVector& k, const RealVector& l,
                      const RealVector& iobs, const RealVector& sigma, const RealVector& weight,
                      const char* what);
   /// Takes the grouping option out of the option list (once).
   void LockGroupOption();

   bool mHasObservedData;
   RealVector mIobs;
   RealVector mSigma;
   RealVector mWeight;
   mutable RealVector mIcalc;
   mutable REAL mScaleFactor;
   mutable REAL mChi2;
   mutable RefinableObjClock mClockIcalc;
   mutable RefinableObjClock mClockScaleFactor;
   mutable RefinableObjClock mClockChi2;
   RefObjOpt mGroupOption;
   mutable RealVector mGroupIobs;
   mutable RealVector mGroupSigma;
   mutable RealVector mGroupIcalc;
   mutable RealVector mGroupWeight;
   // Least-squares weights: 0 past the used reflections or groups (their Icalc is not computed).
   mutable RealVector mLSQWeight;
   mutable LongVector mGroupIndex;
   mutable long mNbGroup;
   mutable RefinableObjClock mClockGroup;
   Radiation mRadiation;
   /// User groups are present (a grouped import or SetGroupedReflections).
   bool mHasUserGroups;
   /// mGroupIndex holds per-reflection group numbers (until the next sort).
   bool mGroupNumbersPending;
   /// The grouping option was taken out of the option list.
   bool mGroupOptionLocked;
};

} // namespace Delmora

#endif
