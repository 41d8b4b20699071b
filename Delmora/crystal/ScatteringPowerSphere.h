// Scattering power of a uniform spherical shell (e.g. a freely rotating fullerene).
#ifndef DELMORA_SCATTERINGPOWERSPHERE_H
#define DELMORA_SCATTERINGPOWERSPHERE_H

#include <iosfwd>
#include <string>

#include "Delmora/crystal/ScatteringPower.h"

namespace Delmora
{

class XMLTag;

/// Form factor sin(x)/x with x = 2 pi R s, normalised to 1 at s = 0, and its own
/// isotropic temperature factor. Written and read as the "ScatteringPowerSphere" element.
class ScatteringPowerSphere : public ScatteringPower
{
public:
   /// Named "C60", radius 3.56 A, dark grey.
   ScatteringPowerSphere();
   ScatteringPowerSphere(const std::string& name, const REAL radius, const REAL bIso = 1.0);
   ScatteringPowerSphere(const ScatteringPowerSphere&) = delete;
   ScatteringPowerSphere& operator=(const ScatteringPowerSphere&) = delete;
   ~ScatteringPowerSphere() override;
   const std::string& GetClassName() const override;

   void Init(const std::string& name, const REAL radius, const REAL bIso = 1.0);
   using ScatteringPower::Init;

   RealVector GetScatteringFactor(const ScatteringData& data,
                                  const int spgSymPosIndex = -1) const override;
   REAL GetForwardScatteringFactor(const int radiationType) const override;
   RealVector GetTemperatureFactor(const ScatteringData& data,
                                   const int spgSymPosIndex = -1) const override;
   RealVector GetFPrime(const ScatteringData& data, const int spgSymPosIndex = -1) const override;
   RealVector GetFDoublePrime(const ScatteringData& data,
                              const int spgSymPosIndex = -1) const override;
   REAL GetRadius() const override;
   void InitParameters() override;
   void Print() const override;
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;

   /// Isotropic displacement parameter of the sphere's temperature factor.
   REAL GetSphereBiso() const { return mSphereBiso; }

private:
   /// Radius and grey level of a new sphere (and of one read from XML before its parameters).
   static constexpr REAL kDefaultRadius = REAL(3.56);
   static constexpr float kDefaultGrey = 0.2f;
   REAL mSphereBiso;
   REAL mRadius;
};

} // namespace Delmora

#endif
