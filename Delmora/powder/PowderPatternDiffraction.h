// A crystalline phase of a powder pattern: the reflections of a crystal over the pattern's
// range, their intensities (|F|^2, multiplicity, Lorentz-polarisation, slit and texture
// corrections) and their profiles, summed into the phase's calculated pattern.
#ifndef DELMORA_POWDERPATTERNDIFFRACTION_H
#define DELMORA_POWDERPATTERNDIFFRACTION_H

#include <cstdint>
#include <utility>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/scattering/ReflectionProfile.h"
#include "Delmora/scattering/ScatteringCorr.h"
#include "Delmora/scattering/ScatteringData.h"

namespace Delmora
{

class Crystal;

/// The profile of one reflection over a window of pattern points.
struct PowderReflProfile
{
   PowderReflProfile() : first(0), last(-1) {}
   int32_t first;     ///< first point of the window
   int32_t last;      ///< last point (inclusive)
   RealVector values; ///< profile at first..last; empty when the window is outside the pattern
};

/// The profile of one reflection summed over the integration intervals it overlaps.
struct IntegratedReflProfile
{
   IntegratedReflProfile() : first(0) {}
   int32_t first;     ///< first overlapped interval (the interval count when none)
   RealVector values; ///< sums over first, first + 1, ...
};

/// The integrated profiles again, by blocks of eight intervals: block b lists every
/// reflection whose profile reaches into it, in reflection order, with its eight values there
/// (zeros outside the profile). A block's sum then stays in a register from the first
/// reflection to the last.
struct IntegratedProfileBlocks
{
   std::vector<int32_t> start; ///< entries of block b: start[b] to start[b + 1]
   std::vector<int32_t> refl;  ///< reflection of each entry
   std::vector<REAL> values;   ///< eight per entry
};

/// The contribution of one crystal structure to a powder pattern.
///
/// Every cache (corrections, intensities, profiles, integrated profiles, patterns) is
/// recomputed only when one of its input clocks is newer: an atom move recomputes the
/// structure factors, intensities and the weighted sum; a cell, zero or width change also
/// recomputes the profiles.
class PowderPatternDiffraction : public ScatteringData, virtual public PowderPatternComponent
{
public:
   /// A pseudo-Voigt profile, scalable, Friedel pairs merged; no crystal, no pattern.
   PowderPatternDiffraction();
   /// A fresh phase whose profile is a clone of the source's; nothing else is copied.
   PowderPatternDiffraction(const PowderPatternDiffraction& old);
   ~PowderPatternDiffraction() override;
   PowderPatternDiffraction* Clone() const override;
   const std::string& GetClassName() const override;

   // Profile ------------------------------------------------------------------
   /// Takes ownership of p (nothing when p is the current profile; the old one is deleted).
   void SetProfile(ReflectionProfile* p);
   /// Installs a new pseudo-Voigt with these values (radians squared for W, U, V).
   void SetPseudoVoigtProfile(const REAL w, const REAL u, const REAL v, const REAL eta0,
                              const REAL eta1);
   const ReflectionProfile& GetProfile() const { return *mpReflectionProfile; }
   ReflectionProfile& GetProfile() { return *mpReflectionProfile; }

   // Pattern and crystal --------------------------------------------------------
   void SetParentPattern(PowderPattern& pattern) override;
   void SetCrystal(Crystal& crystal) override;
   /// The parent pattern's radiation. Raises DelmoraException without a parent pattern.
   const Radiation& GetRadiation() const override;
   /// Generates the unique reflections up to the pattern's high-sin(theta)/lambda end
   /// (never beyond 1).
   virtual void GenHKLForPattern();
   /// Regenerates the reflections when the space group, cell, wavelength or grid changed.
   void Prepare() override;
   void SetMaxSinThetaOverLambda(const REAL max) override;

   // Optimisation ----------------------------------------------------------------
   void EnterOptimization(const bool allowApproximations = false,
                          const bool enableRestraints = false) override;
   void LeaveOptimization() override;
   void AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                              int32_t& firstGroup) const override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;

   // XML ("PowderPatternCrystal" element) -------------------------------------------
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;

   // Intensities -------------------------------------------------------------------
   /// Brings the combined correction factor of every reflection up to date.
   void CalcIntensityCorrections() const;
   /// Brings the intensities (|F|^2 m c) and their variances up to date.
   virtual void CalcReflectionIntensities() const;
   const RealVector& GetIntensityCorrection() const { return mCorrection; }
   const RealVector& GetReflectionIntensity() const { return mIntensity; }
   const RealVector& GetReflectionIntensityVariance() const { return mIntensityVariance; }

   // Corrections and texture (the texture is also a sub-object) ------------------------
   const LorentzCorr& GetCorrLorentz() const { return mCorrLorentz; }
   const PolarizationCorr& GetCorrPolar() const { return mCorrPolar; }
   const PowderSlitApertureCorr& GetCorrSlitAperture() const { return mCorrSlitAperture; }
   const TOFCorr& GetCorrTOF() const { return mCorrTOF; }
   TextureMarchDollase& GetTexture() { return mCorrTexture; }
   const TextureMarchDollase& GetTexture() const { return mCorrTexture; }

   // Profiles and calculated pattern -------------------------------------------------
   /// Brings the profile of every used reflection up to date.
   void CalcPowderReflProfile() const;
   const std::vector<PowderReflProfile>& GetReflProfiles() const { return mReflProfile; }
   void CalcPattern() const override;
   const RealVector& GetCalc() const override;
   const RealVector& GetCalcVariance() const override;
   bool HasCalcVariance() const override { return true; }
   void GetReflectionPointRanges(const LongVector*& first, const LongVector*& last) const override;
   /// Brings every integrated profile up to date.
   void PrepareIntegratedProfile() const;
   const std::vector<IntegratedReflProfile>& GetIntegratedReflProfiles() const
   {
      return mIntegratedReflProfile;
   }
   void CalcIntegratedPattern() const override;
   std::pair<const RealVector*, const RefinableObjClock*> GetIntegratedCalc() const override;
   std::pair<const RealVector*, const RefinableObjClock*>
   GetIntegratedCalcVariance() const override;

   const RefinableObjClock& GetClockProfile() const { return mClockProfile; }
   const RefinableObjClock& GetClockIntensity() const { return mClockIntensity; }
   const RefinableObjClock& GetClockCorrection() const { return mClockCorrection; }
   const RefinableObjClock& GetClockIntegratedProfile() const { return mClockIntegratedProfile; }

protected:
   /// The parent pattern; raises DelmoraException (naming `where`) without one.
   const PowderPattern& Pattern(const char* where) const;

   mutable RefinableObjClock mClockCorrection;
   mutable RefinableObjClock mClockProfile;
   mutable RefinableObjClock mClockIntensity;
   ReflectionProfile* mpReflectionProfile;
   mutable RealVector mCorrection;
   LorentzCorr mCorrLorentz;
   PolarizationCorr mCorrPolar;
   PowderSlitApertureCorr mCorrSlitAperture;
   TextureMarchDollase mCorrTexture;
   TOFCorr mCorrTOF;
   mutable RealVector mIntensity;
   mutable RealVector mIntensityVariance;
   mutable std::vector<PowderReflProfile> mReflProfile;
   mutable LongVector mFirstPoint, mLastPoint;
   mutable std::vector<IntegratedReflProfile> mIntegratedReflProfile;
   mutable IntegratedProfileBlocks mIntegratedBlocks;
   /// Work rows of the block sum: the intensity (and variance) of each group of equal angle
   /// at the reflection whose profile it uses, zero at the others.
   mutable std::vector<REAL> mIntegratedWeight, mIntegratedWeightVariance;
   mutable std::vector<REAL> mIntegratedRow; ///< whole blocks of the block sum
   /// Groups of equal angle with more than one reflection (first, last), for the integrated
   /// sum; made again when the angles, the used reflections or the profile change.
   mutable std::vector<std::pair<int32_t, int32_t>> mIntegratedGroups;
   mutable bool mIntegratedGroupsGrouping = false;
   mutable RefinableObjClock mClockIntegratedGroups;
   mutable RefinableObjClock mClockIntegratedProfile;
   /// Radiation clock linked to the master clock (the wavelength of the parent pattern).
   RefinableObjClock* mpLinkedRadiationClock;
};

} // namespace Delmora

#endif
