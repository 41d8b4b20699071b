// Scattering powers: how a point scatters (form factor, temperature factor, f', f'').
#ifndef DELMORA_SCATTERINGPOWER_H
#define DELMORA_SCATTERINGPOWER_H

#include <memory>
#include <string>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/crystal/ScatteringComponentList.h"

namespace cctbx
{
namespace eltbx
{
namespace xray_scattering
{
class gaussian;
}
} // namespace eltbx
} // namespace cctbx

namespace Delmora
{

class ScatteringData;
class WXCrystObjBasic;

/// Abstract base of every scattering power. Powers are owned by the crystal and
/// shared by the scattering components that point to them.
class ScatteringPower : virtual public RefinableObj
{
public:
   ScatteringPower();
   ScatteringPower(const ScatteringPower& old);
   ~ScatteringPower() override;
   const std::string& GetClassName() const override;

   /// Copies the occupancy-correction key, Biso, the isotropic flag and the betas.
   virtual void CopyFrom(const ScatteringPower& rhs);
   /// Form factor, one value per reflection of the data. The index is unused (-1).
   virtual RealVector GetScatteringFactor(const ScatteringData& data,
                                          const int spgSymPosIndex = -1) const = 0;
   /// Form factor at sin(theta)/lambda = 0 for the radiation type (0 neutron, 1 X-ray, 2 electron).
   virtual REAL GetForwardScatteringFactor(const int radiationType) const = 0;
   /// Debye-Waller factor, one value per reflection.
   virtual RealVector GetTemperatureFactor(const ScatteringData& data,
                                           const int spgSymPosIndex = -1) const = 0;
   /// f' (one value).
   virtual RealVector GetFPrime(const ScatteringData& data,
                                const int spgSymPosIndex = -1) const = 0;
   /// f'' (one value).
   virtual RealVector GetFDoublePrime(const ScatteringData& data,
                                      const int spgSymPosIndex = -1) const = 0;
   /// Reserved: no power in this library has anisotropic factors (all answer false).
   virtual bool IsScatteringFactorAnisotropic() const;
   virtual bool IsTemperatureFactorAnisotropic() const;
   virtual bool IsResonantScatteringAnisotropic() const;
   /// The element symbol; the object name in the base.
   virtual const std::string& GetSymbol() const;
   /// Ticks the clock, then stores Biso.
   virtual void SetBiso(const REAL newB);
   /// Radius (Angstrom) for drawing; bonds guessed from distances use it only for powers that
   /// are not chemical elements (elements take their covalent radius).
   virtual REAL GetRadius() const = 0;
   virtual REAL GetFormalCharge() const;
   virtual void SetFormalCharge(const REAL charge);
   virtual void InitParameters() = 0;
   /// Colour "White", maximum-likelihood error and ghost atoms 0.
   virtual void Init();
   /// Looks the colour name up in the colour table (white, with a message, when absent).
   virtual void InitRGBColour();

   /// All parameters of this power found in obj get one shared group number.
   void AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                              int32_t& firstGroup) const override;

   REAL GetBiso() const { return mBiso; }
   bool IsIsotropic() const { return mIsIsotropic; }
   /// beta11, beta22, beta33, beta12, beta13, beta23 (used when not isotropic).
   const RealVector& GetBetas() const { return mBeta; }
   /// Sets the six betas and makes the power anisotropic; ticks the clock.
   void SetBetas(const RealVector& betas);
   /// Powers with equal keys count as the same kind for the dynamical occupancy correction.
   int GetOccupancyCorrectionKey() const { return mOccupancyCorrectionKey; }
   const RefinableObjClock& GetClockScatteringPower() const { return mClock; }
   RefinableObjClock& GetClockScatteringPower() { return mClock; }
   const RefinableObjClock& GetMaximumLikelihoodParClock() const { return mMaximumLikelihoodClock; }
   RefinableObjClock& GetMaximumLikelihoodParClock() { return mMaximumLikelihoodClock; }
   REAL GetMaximumLikelihoodPositionError() const { return mMaximumLikelihoodPositionError; }
   void SetMaximumLikelihoodPositionError(const REAL e);
   REAL GetMaximumLikelihoodNbGhostAtoms() const { return mMaximumLikelihoodNbGhost; }
   void SetMaximumLikelihoodNbGhostAtoms(const REAL n);
   const std::string& GetColourName() const { return mColourName; }
   const float* GetColourRGB() const { return mColourRGB; }
   /// Sets the colour by name (looked up in the colour table).
   void SetColour(const std::string& colourName);
   /// Sets the colour directly (the name is left unchanged).
   void SetColour(const float r, const float g, const float b);

protected:
   int mOccupancyCorrectionKey;
   REAL mBiso;
   bool mIsIsotropic;
   RealVector mBeta;
   RefinableObjClock mClock;
   std::string mColourName;
   float mColourRGB[3];
   REAL mMaximumLikelihoodPositionError;
   RefinableObjClock mMaximumLikelihoodClock;
   REAL mMaximumLikelihoodNbGhost;
   REAL mFormalCharge;
};

/// One chemical element (or ion), with its data from the cctbx element tables.
class ScatteringPowerAtom : virtual public ScatteringPower
{
public:
   ScatteringPowerAtom();
   ScatteringPowerAtom(const std::string& name, const std::string& symbol, const REAL bIso = 1.0);
   ScatteringPowerAtom(const ScatteringPowerAtom&) = delete;
   ScatteringPowerAtom& operator=(const ScatteringPowerAtom&) = delete;
   ~ScatteringPowerAtom() override;
   const std::string& GetClassName() const override;

   /// (Re)initialises the element data from the symbol. An unknown symbol is reported
   /// (standard output and the user-message hook) and replaced by "H".
   void Init(const std::string& name, const std::string& symbol, const REAL bIso = 1.0);
   using ScatteringPower::Init;

   RealVector GetScatteringFactor(const ScatteringData& data,
                                  const int spgSymPosIndex = -1) const override;
   REAL GetForwardScatteringFactor(const int radiationType) const override;
   RealVector GetTemperatureFactor(const ScatteringData& data,
                                   const int spgSymPosIndex = -1) const override;
   RealVector GetFPrime(const ScatteringData& data, const int spgSymPosIndex = -1) const override;
   RealVector GetFDoublePrime(const ScatteringData& data,
                              const int spgSymPosIndex = -1) const override;
   const std::string& GetSymbol() const override;
   REAL GetRadius() const override;
   void InitParameters() override;
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;
   void Print() const override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;

   int GetAtomicNumber() const { return mAtomicNumber; }
   REAL GetNeutronScattLengthReal() const { return mNeutronScattLengthReal; }
   REAL GetNeutronScattLengthImag() const { return mNeutronScattLengthImag; }
   /// True when a WK1995 Gaussian sum is held (after a successful Init).
   bool HasGaussian() const { return mpGaussian != nullptr; }

private:
   /// X-ray form factor at each s (1 without Gaussian sum).
   RealVector XRayFactor(const RealVector& s, const int n) const;

   std::string mSymbol;
   int mAtomicNumber;
   std::unique_ptr<cctbx::eltbx::xray_scattering::gaussian> mpGaussian;
   REAL mNeutronScattLengthReal;
   REAL mNeutronScattLengthImag;
   REAL mRadius;
};

} // namespace Delmora

#endif
