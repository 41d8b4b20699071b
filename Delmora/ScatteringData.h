// Diffraction data computed from a crystal: the part of its interface that the
// scattering powers use (reflections, their sin(theta)/lambda, the radiation).
#ifndef DELMORA_SCATTERINGDATA_H
#define DELMORA_SCATTERINGDATA_H

#include "Delmora/General.h"
#include "Delmora/NumVector.h"
#include "Delmora/RefinableObj.h"

namespace Delmora {

class Radiation;

/// Abstract base of every data set computed from a crystal. Reflections are held sorted
/// by sin(theta)/lambda; only the first GetUsedReflectionCount() of them are computed.
class ScatteringData : virtual public RefinableObj {
 public:
  ~ScatteringData() override {}

  /// The radiation of the data set (kind and wavelengths).
  virtual const Radiation& GetRadiation() const = 0;
  /// Brings the sin(theta)/lambda values up to date (cheap when nothing changed).
  virtual void CalcSinThetaLambda() const = 0;
  /// Number of reflections.
  virtual int GetReflectionCount() const = 0;
  /// Miller indices, one value per reflection.
  virtual const RealVector& GetH() const = 0;
  virtual const RealVector& GetK() const = 0;
  virtual const RealVector& GetL() const = 0;
  /// sin(theta)/lambda = 1/(2d) per reflection, as last computed by CalcSinThetaLambda().
  virtual const RealVector& GetSinThetaOverLambda() const = 0;
  /// Number of leading reflections whose sin(theta)/lambda is not above the maximum.
  virtual int GetUsedReflectionCount() const = 0;
};

}  // namespace Delmora

#endif
