// The orientation-averaged scattering power of a Z-matrix scatterer in global mode.
#ifndef DELMORA_GLOBALSCATTERINGPOWER_H
#define DELMORA_GLOBALSCATTERINGPOWER_H

#include <iosfwd>

#include "Delmora/crystal/ScatteringPower.h"

namespace Delmora
{

class ZScatterer;

/// Scattering power of a whole Z-matrix seen as one point: its form factor is the
/// cos(Phi)-weighted mean of |F| of the group over a 9 x 9 x 9 grid of orientations.
/// It holds a private copy of the scatterer, taken when global mode is switched on.
class GlobalScatteringPower : virtual public ScatteringPower
{
public:
   explicit GlobalScatteringPower(const ZScatterer& scatterer);
   GlobalScatteringPower(const GlobalScatteringPower&) = delete;
   GlobalScatteringPower& operator=(const GlobalScatteringPower&) = delete;
   ~GlobalScatteringPower() override;

   /// Takes a new private copy of the scatterer (out of global mode) and its name.
   void Init(const ZScatterer& scatterer);
   using ScatteringPower::Init;

   /// Computed directly from the copy's atoms in P1 on the data's lattice, asking each
   /// atom's power for its factors: no crystal or data set is created.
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
   /// Nothing: the power is rebuilt from its scatterer's "GlobalScatteringPower" attribute.
   void XMLOutput(std::ostream& os, int indent = 0) const override;

   const ZScatterer& GetScattererCopy() const { return *mpScattererCopy; }

private:
   ZScatterer* mpScattererCopy;
};

} // namespace Delmora

#endif
