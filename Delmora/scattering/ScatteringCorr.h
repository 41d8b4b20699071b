// Per-reflection intensity factors of a data set computed from a crystal: the geometric
// corrections of powder diffraction (Lorentz, polarisation, slit aperture, time of flight)
// and the March-Dollase texture with its texture phases.
#ifndef DELMORA_SCATTERINGCORR_H
#define DELMORA_SCATTERINGCORR_H

#include <iosfwd>
#include <string>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/RefinableObj.h"

namespace Delmora
{

class ScatteringData;
class XMLTag;
class WXCrystObjBasic;

/// A factor per reflection of a ScatteringData, multiplying |F|^2. Recomputed lazily by
/// CalcCorr() when its inputs changed since the last computation.
class ScatteringCorr
{
public:
   /// The data is not owned and must outlive the correction.
   explicit ScatteringCorr(const ScatteringData& data);
   ScatteringCorr(const ScatteringCorr&) = delete;
   ScatteringCorr& operator=(const ScatteringCorr&) = delete;
   virtual ~ScatteringCorr();
   virtual const std::string& GetName() const = 0;
   virtual const std::string& GetClassName() const = 0;
   /// Brings the correction vector up to date.
   virtual void CalcCorr() const = 0;
   /// The correction vector, brought up to date first.
   const RealVector& GetCorr() const;
   /// The correction vector as last computed.
   const RealVector& GetCorrVector() const { return mCorr; }
   const RefinableObjClock& GetClockCorr() const { return mClockCorrCalc; }
   const ScatteringData& GetData() const { return *mpData; }

protected:
   const ScatteringData* mpData;
   mutable RealVector mCorr;
   mutable RefinableObjClock mClockCorrCalc;
};

/// 1 / sin(2 theta).
class LorentzCorr : public ScatteringCorr
{
public:
   explicit LorentzCorr(const ScatteringData& data);
   ~LorentzCorr() override;
   const std::string& GetName() const override;
   const std::string& GetClassName() const override;
   void CalcCorr() const override;
};

/// (1 + f cos^2(2 theta)) / (1 + f), f = (1 - P) / (1 + P), P the linear polarisation rate
/// of the data's radiation.
class PolarizationCorr : public ScatteringCorr
{
public:
   explicit PolarizationCorr(const ScatteringData& data);
   ~PolarizationCorr() override;
   const std::string& GetName() const override;
   const std::string& GetClassName() const override;
   /// Recomputes when theta changed or f moved by at least 1e-4 of its last value.
   void CalcCorr() const override;
   /// f of the last computation (1 before the first).
   REAL GetPolarAfactor() const { return mPolarAfactor; }

private:
   mutable REAL mPolarAfactor;
};

/// 1 / sin(theta).
class PowderSlitApertureCorr : public ScatteringCorr
{
public:
   explicit PowderSlitApertureCorr(const ScatteringData& data);
   ~PowderSlitApertureCorr() override;
   const std::string& GetName() const override;
   const std::string& GetClassName() const override;
   void CalcCorr() const override;
};

/// d^4 = (1 / (2 sin(theta)/lambda))^4, for time of flight.
class TOFCorr : public ScatteringCorr
{
public:
   explicit TOFCorr(const ScatteringData& data);
   ~TOFCorr() override;
   const std::string& GetName() const override;
   const std::string& GetClassName() const override;
   void CalcCorr() const override;
};

class TextureMarchDollase;

/// One texture phase: volume fraction, March coefficient r and preferred direction
/// (H, K, L) in reciprocal-lattice units (not necessarily integers). Its five values are
/// parameters of the texture that created it.
class TexturePhaseMarchDollase
{
public:
   TexturePhaseMarchDollase(const REAL fraction, const REAL march, const REAL h, const REAL k,
                            const REAL l, TextureMarchDollase& texture);
   TexturePhaseMarchDollase(const TexturePhaseMarchDollase&) = delete;
   TexturePhaseMarchDollase& operator=(const TexturePhaseMarchDollase&) = delete;
   ~TexturePhaseMarchDollase();
   /// "TexturePhaseMarchDollase" (the registry's name for its members).
   const std::string& GetName() const;
   const std::string& GetClassName() const;
   /// Sets the five values (the texture's clock is not ticked; use the parameters for that).
   void SetPar(const REAL fraction, const REAL march, const REAL h, const REAL k, const REAL l);
   /// Writes the "TexturePhaseMarchDollase" element at the indentation level.
   void XMLOutput(std::ostream& os, int indent = 0) const;
   /// Reads the element up to its end tag (the opening tag already read).
   void XMLInput(std::istream& is, const XMLTag& tag);
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent);
   WXCrystObjBasic* WXGet() const { return mpWXCrystObj; }
   void WXNotifyDelete() { mpWXCrystObj = nullptr; }

   REAL mFraction;
   REAL mMarchCoeff;
   REAL mH, mK, mL;
   /// |B (H, K, L)| at the last EnterOptimization (1 when below 1e-6).
   REAL mNorm;
   TextureMarchDollase* mpTextureMarchDollase;
   /// Values at the best configuration found so far.
   REAL mBiasFraction, mBiasMarchCoeff, mBiasH, mBiasK, mBiasL;

private:
   WXCrystObjBasic* mpWXCrystObj;
};

/// March-Dollase preferred orientation: an untextured part plus texture phases, each
/// contributing fraction x the mean over the symmetry-equivalent directions of
/// (r^2 cos^2 alpha + sin^2 alpha / r)^(-3/2).
class TextureMarchDollase : public ScatteringCorr, public RefinableObj
{
public:
   /// The data must have a crystal when the correction is computed.
   explicit TextureMarchDollase(const ScatteringData& data);
   ~TextureMarchDollase() override;
   const std::string& GetClassName() const override;
   const std::string& GetName() const override;

   /// Adds a phase (fraction 0, r = 1, direction (1, 0, 0)) and its five parameters
   /// "Fraction_n", "MarchCoeff_n", "H_n", "K_n", "L_n".
   void AddPhase();
   int32_t GetPhaseCount() const { return mPhaseRegistry.GetCount(); }
   TexturePhaseMarchDollase& GetPhase(const int32_t i) { return mPhaseRegistry.GetObj(i); }
   const TexturePhaseMarchDollase& GetPhase(const int32_t i) const
   {
      return mPhaseRegistry.GetObj(i);
   }
   ObjRegistry<TexturePhaseMarchDollase>& GetPhaseRegistry() { return mPhaseRegistry; }
   /// Clock of every texture parameter.
   const RefinableObjClock& GetClockTexturePar() const { return mClockTexturePar; }

   void CalcCorr() const override;
   void EnterOptimization(const bool allowApproximations = false,
                          const bool enableRestraints = false) override;
   /// Draws fraction, direction and March coefficient around the best configuration.
   void RandomMove(const REAL mutationAmplitude,
                   const RefinableParType* type = gCategoryRoot) override;
   void NotifyNewBestConfig() override;
   REAL GetRestraintCost() const override;
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;

   /// The directions equivalent to the real vector (h, k, l) under the point group of the
   /// data's crystal (h R for every rotation R, with -h R for a centrosymmetric group),
   /// duplicates removed: one row per direction. For integer indices these are cctbx's
   /// equivalent reflections.
   RealMatrix GetEquivalentDirections(const REAL h, const REAL k, const REAL l) const;

private:
   /// |B v| with the crystal's current reciprocal matrix.
   REAL DirectionNorm(const REAL h, const REAL k, const REAL l) const;

   ObjRegistry<TexturePhaseMarchDollase> mPhaseRegistry;
   RefinableObjClock mClockTexturePar;
};

} // namespace Delmora

#endif
