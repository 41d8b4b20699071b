// Diffraction data computed from a crystal: the reflection list (indices, multiplicities,
// expected intensity factors, sin(theta)/lambda) and the calculated structure factors with
// every intermediate value cached per scattering power behind its own clock.
#ifndef DELMORA_SCATTERINGDATA_H
#define DELMORA_SCATTERINGDATA_H

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/scattering/StructureFactorKernels.h"

namespace Delmora
{

class Radiation;
class Crystal;
class ScatteringPower;

/// Abstract base of every data set computed from a crystal. Reflections are held sorted
/// by sin(theta)/lambda; only the first GetUsedReflectionCount() of them are computed.
class ScatteringData : virtual public RefinableObj
{
public:
   ScatteringData();
   /// Takes the reflection list, crystal, flags and maximum sin(theta)/lambda; calculated
   /// values and multiplicities start empty; own "Global Biso" parameter (value 0).
   ScatteringData(const ScatteringData& old);
   ScatteringData& operator=(const ScatteringData&) = delete;
   ~ScatteringData() override;

   /// A new copy of the same kind. Data sets that can be copied override it; the base
   /// raises DelmoraException.
   virtual ScatteringData* Clone() const;
   /// New reflection list (multiplicities untouched). Raises DelmoraException without a
   /// crystal or when the three vectors differ in length; the old list is then kept.
   virtual void SetHKL(const RealVector& h, const RealVector& k, const RealVector& l);
   /// Generates the reflections up to a maximum sin(theta)/lambda (cctbx's generator):
   /// unique: one index per class of equivalents; otherwise all equivalents.
   virtual void GenHKLFullSpace2(const REAL maxSTOL, const bool unique = false);
   /// The same up to a maximum theta (radians) at the first wavelength.
   virtual void GenHKLFullSpace(const REAL maxTheta, const bool unique = false);
   /// The data set's radiation.
   virtual const Radiation& GetRadiation() const = 0;
   /// Attaches the crystal (not owned) and forces a full recomputation.
   virtual void SetCrystal(Crystal& crystal);
   virtual void PrintStructureFactors(std::ostream& os) const;
   virtual void PrintStructureFactorsDetail(std::ostream& os) const;
   /// Stores the resolution limit; the used count follows lazily.
   virtual void SetMaxSinThetaOverLambda(const REAL max);
   /// Integer and 2pi copies of the indices, structure-factor vectors, epsilons.
   virtual void PrepareHKLArrays();
   /// Sorts by sin(theta)/lambda, drops one (0,0,0) and, with max > 0, every reflection at
   /// or above max. Returns the old index of each kept reflection.
   virtual LongVector SortReflections(const REAL maxSTOL = -1);
   /// Brings sin(theta)/lambda, theta and the reciprocal coordinates up to date.
   virtual void CalcSinThetaLambda() const;
   /// f' and f'' of every scattering power of the crystal at the first wavelength.
   virtual void CalcResonantScattering() const;

   void EnterOptimization(const bool allowApproximations = false,
                          const bool enableRestraints = false) override;
   void LeaveOptimization() override;

   // Reflection list
   virtual int GetReflectionCount() const { return mNbRefl; }
   virtual const RealVector& GetH() const { return mH; }
   virtual const RealVector& GetK() const { return mK; }
   virtual const RealVector& GetL() const { return mL; }
   const LongVector& GetIntH() const { return mIntH; }
   const LongVector& GetIntK() const { return mIntK; }
   const LongVector& GetIntL() const { return mIntL; }
   const RealVector& GetH2Pi() const { return mH2Pi; }
   const RealVector& GetK2Pi() const { return mK2Pi; }
   const RealVector& GetL2Pi() const { return mL2Pi; }
   /// Reciprocal-space Cartesian coordinates B.(h,k,l), as last computed.
   const RealVector& GetReflX() const { return mX; }
   const RealVector& GetReflY() const { return mY; }
   const RealVector& GetReflZ() const { return mZ; }
   const LongVector& GetMultiplicity() const { return mMultiplicity; }
   LongVector& GetMultiplicity() { return mMultiplicity; }
   /// cctbx's epsilon of each reflection in the crystal's space group (1 without a crystal);
   /// refreshed when the reflections or the space group changed.
   const LongVector& GetExpectedIntensityFactor() const;
   /// sin(theta)/lambda = 1/(2d) per reflection, as last computed by CalcSinThetaLambda().
   virtual const RealVector& GetSinThetaOverLambda() const { return mSinThetaLambda; }
   /// Bragg angles (radians); empty for time of flight.
   const RealVector& GetTheta() const { return mTheta; }
   /// Number of leading reflections whose sin(theta)/lambda is not above the maximum.
   virtual int GetUsedReflectionCount() const;
   REAL GetMaxSinThetaOverLambda() const { return mMaxSinThetaOvLambda; }
   /// A copy of the radiation's wavelengths.
   RealVector GetWavelength() const;

   // Crystal and options
   bool HasCrystal() const { return mpCrystal != nullptr; }
   const Crystal& GetCrystal() const;
   Crystal& GetCrystal();
   bool IsIgnoringImagScattFact() const { return mIgnoreImagScattFact; }
   void SetIsIgnoringImagScattFact(const bool b);
   bool IsUsingApproximations() const { return mUseFastLessPreciseFunc; }
   REAL GetGlobalBiso() const { return mGlobalBiso; }
   void SetGlobalBiso(const REAL b);

   // Structure factors
   /// Brings Re(F), Im(F), the variance and every cache up to date.
   void ComputeStructureFactors() const;
   /// |F|^2 per reflection, recomputed when needed.
   const RealVector& GetStructureFactorsSquared() const;
   const RealVector& GetFhklCalcReal() const { return mFhklCalcReal; }
   const RealVector& GetFhklCalcImag() const { return mFhklCalcImag; }
   const RealVector& GetFhklCalcSq() const { return mFhklCalcSq; }
   /// Variance of F from the maximum-likelihood terms (empty when there are none).
   const RealVector& GetFhklCalcVariance() const { return mFhklCalcVariance; }
   const RealVector& GetGlobalTemperatureFactor() const { return mGlobalTemperatureFactor; }
   const std::map<const ScatteringPower*, REAL>& GetFprime() const { return mvFprime; }
   const std::map<const ScatteringPower*, REAL>& GetFsecond() const { return mvFsecond; }
   const std::map<const ScatteringPower*, RealVector>& GetScatteringFactorMap() const
   {
      return mvScatteringFactor;
   }
   const std::map<const ScatteringPower*, RealVector>& GetTemperatureFactorMap() const
   {
      return mvTemperatureFactor;
   }
   /// Geometric structure factors per power. For a power with an anisotropic temperature
   /// factor they include its Debye-Waller factor of each symmetry operation.
   const std::map<const ScatteringPower*, RealVector>& GetRealGeomSFMap() const
   {
      return mvRealGeomSF;
   }
   const std::map<const ScatteringPower*, RealVector>& GetImagGeomSFMap() const
   {
      return mvImagGeomSF;
   }
   const std::map<const ScatteringPower*, RealVector>& GetLuzzatiFactorMap() const
   {
      return mvLuzzatiFactor;
   }

   void ComputeGeometricStructureFactors() const;
   void ComputeScatteringFactors() const;
   void ComputeTemperatureFactors() const;
   void ComputeGlobalTemperatureFactor() const;
   void ComputeLuzzatiFactors() const;
   void ComputeStructureFactorVariance() const;

   // Clocks
   const RefinableObjClock& GetClockHKL() const { return mClockHKL; }
   const RefinableObjClock& GetClockTheta() const { return mClockTheta; }
   const RefinableObjClock& GetClockStructFactor() const { return mClockStructFactor; }
   const RefinableObjClock& GetClockStructFactorSq() const { return mClockStructFactorSq; }
   const RefinableObjClock& GetClockNbReflUsed() const { return mClockNbReflUsed; }
   const RefinableObjClock& GetClockGeomStructFact() const { return mClockGeomStructFact; }
   const RefinableObjClock& GetClockScattFactor() const { return mClockScattFactor; }
   const RefinableObjClock& GetClockScattFactorResonant() const
   {
      return mClockScattFactorResonant;
   }
   const RefinableObjClock& GetClockThermicFact() const { return mClockThermicFact; }
   const RefinableObjClock& GetClockGlobalBiso() const { return mClockGlobalBiso; }
   const RefinableObjClock& GetClockGlobalTemperatureFact() const
   {
      return mClockGlobalTemperatureFact;
   }
   const RefinableObjClock& GetClockLuzzatiFactor() const { return mClockLuzzatiFactor; }
   const RefinableObjClock& GetClockFhklCalcVariance() const { return mClockFhklCalcVariance; }

protected:
   /// Installs reflections of a data set without a crystal, kept as they stand: the indices
   /// with their integer (a non-finite index counts as 0) and 2pi copies; multiplicities and
   /// expected-intensity factors 1. Ticks the HKL clock.
   void SetReflectionsWithoutCrystal(const RealVector& h, const RealVector& k, const RealVector& l);
   /// The integer and 2pi copies of the indices, for every reflection.
   void PrepareIndexCopies();
   /// Creates the "Global Biso" parameter and the clock links of construction.
   void InitScatteringDataParameters();
   /// Raises DelmoraException (naming `where`) when no crystal is attached.
   void CheckCrystal(const char* where) const;

   int mNbRefl;
   RealVector mH, mK, mL;
   LongVector mIntH, mIntK, mIntL;
   RealVector mH2Pi, mK2Pi, mL2Pi;
   mutable RealVector mX, mY, mZ;
   LongVector mMultiplicity;
   mutable LongVector mExpectedIntensityFactor;
   mutable RefinableObjClock mClockExpectedIntensityFactor;
   void UpdateExpectedIntensityFactor() const;
   mutable RealVector mFhklCalcReal, mFhklCalcImag, mFhklCalcSq;
   Crystal* mpCrystal;
   REAL mGlobalBiso;
   mutable RealVector mGlobalTemperatureFactor;
   bool mUseFastLessPreciseFunc;
   mutable RealVector mSinThetaLambda;
   mutable RealVector mTheta;
   mutable std::map<const ScatteringPower*, REAL> mvFprime, mvFsecond;
   mutable std::map<const ScatteringPower*, RealVector> mvTemperatureFactor;
   mutable std::map<const ScatteringPower*, RealVector> mvScatteringFactor;
   mutable std::map<const ScatteringPower*, RealVector> mvRealGeomSF;
   mutable std::map<const ScatteringPower*, RealVector> mvImagGeomSF;
   RefinableObjClock mClockHKL;
   mutable RefinableObjClock mClockStructFactor;
   mutable RefinableObjClock mClockStructFactorSq;
   mutable RefinableObjClock mClockTheta;
   mutable RefinableObjClock mClockScattFactor;
   mutable RefinableObjClock mClockScattFactorResonant;
   mutable RefinableObjClock mClockGeomStructFact;
   mutable RefinableObjClock mClockThermicFact;
   RefinableObjClock mClockGlobalBiso;
   mutable RefinableObjClock mClockGlobalTemperatureFact;
   bool mIgnoreImagScattFact;
   REAL mMaxSinThetaOvLambda;
   mutable int mNbReflUsed;
   mutable RefinableObjClock mClockNbReflUsed;
   mutable std::map<const ScatteringPower*, RealVector> mvLuzzatiFactor;
   mutable RealVector mFhklCalcVariance;
   mutable RefinableObjClock mClockLuzzatiFactor;
   mutable RefinableObjClock mClockFhklCalcVariance;

private:
   /// Work arrays of the geometric structure factors (padded, structure of arrays).
   struct GeomWork;
   /// Per-reflection lattice factor and inversion-centre phase, cached.
   void UpdateReflectionSymmetryFactors() const;
   /// Debye-Waller factors of each symmetry operation for the anisotropic powers.
   void UpdateAnisotropicFactors() const;
   /// Table of the powers with geometric terms, rebuilt when the powers of the components,
   /// the reflections or the symmetry change (not when a position changes).
   void UpdatePowerSlots() const;
   /// Per-power factors of the summation, looked up again only when their caches change.
   void UpdateSumFactors() const;
   std::unique_ptr<GeomWork> mpGeomWork;
};

} // namespace Delmora

#endif
