// The beam of one data set: kind, spectrum, wavelength, X-ray tube doublet, polarisation.
#ifndef DELMORA_RADIATION_H
#define DELMORA_RADIATION_H

#include <cstdint>
#include <string>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/RefinableObj.h"

namespace Delmora
{

class WXCrystObjBasic;

/// Choices of the "Radiation" option.
enum RadiationType : int32_t
{
   RADIATION_NEUTRON = 0,
   RADIATION_XRAY = 1,
   RADIATION_ELECTRON = 2
};

/// Choices of the "Spectrum" option.
enum SpectrumType : int32_t
{
   SPECTRUM_MONOCHROMATIC = 0,
   SPECTRUM_XRAY_TUBE = 1,     ///< X-ray tube Kalpha1/Kalpha2 doublet
   SPECTRUM_TIME_OF_FLIGHT = 2 ///< neutron time of flight
};

/// Radiation of a data set. Default: X-ray, monochromatic, 1 Angstrom, no polarisation.
class Radiation : public RefinableObj
{
public:
   Radiation();
   /// Copies choices, wavelength, tube data and polarisation; fresh clocks, own options
   /// and "Wavelength" parameter; the wavelength clock ticks.
   Radiation(const Radiation& old);
   Radiation& operator=(const Radiation&) = delete;
   ~Radiation() override;

   const std::string& GetClassName() const override;
   /// One line: kind, then the wavelength (monochromatic, tube or time of flight).
   void Print() const override;
   /// Creates the radiation window through the window hooks ("Radiation").
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;

   /// 0 neutron, 1 X-ray, 2 electron.
   int32_t GetRadiationType() const { return mRadiationType.GetChoice(); }
   void SetRadiationType(const int32_t type) { mRadiationType.SetChoice(type); }
   /// 0 monochromatic, 1 X-ray tube, 2 time of flight.
   int32_t GetSpectrum() const { return mSpectrum.GetChoice(); }
   /// Sets the spectrum; time of flight also sets neutrons and no polarisation,
   /// an X-ray tube also sets X-rays.
   void SetSpectrum(const int32_t& spectrum);

   /// The wavelengths (one value; for a tube the intensity-weighted mean of the doublet).
   const RealVector& GetWavelength() const { return mWavelength; }
   /// One wavelength (Angstrom); the spectrum is left as it is.
   void SetWavelength(const REAL lambda);
   /// From an anode ("Cu", "Co", ...: tube doublet) or a line label ("CuA1": one line),
   /// using cctbx's table of characteristic wavelengths. An unknown label warns and
   /// leaves the wavelength unchanged.
   void SetWavelength(const std::string& xRayTubeName);

   const std::string& GetXRayTubeName() const { return mXRayTubeName; }
   REAL GetXRayTubeDeltaLambda() const { return mXRayTubeDeltaLambda; }
   void SetXRayTubeDeltaLambda(const REAL d) { mXRayTubeDeltaLambda = d; }
   REAL GetXRayTubeAlpha2Alpha1Ratio() const { return mXRayTubeAlpha2Alpha1Ratio; }
   void SetXRayTubeAlpha2Alpha1Ratio(const REAL r) { mXRayTubeAlpha2Alpha1Ratio = r; }
   REAL GetLinearPolarRate() const { return mLinearPolarRate; }
   void SetLinearPolarRate(const REAL r) { mLinearPolarRate = r; }
   const RefinableObjClock& GetWavelengthClock() const { return mClockWavelength; }

   RefObjOpt& GetRadiationTypeOption() { return mRadiationType; }
   RefObjOpt& GetSpectrumOption() { return mSpectrum; }

private:
   void InitOptionsAndParameters();

   RefObjOpt mRadiationType;
   RefObjOpt mSpectrum;
   RealVector mWavelength;
   std::string mXRayTubeName;
   REAL mXRayTubeDeltaLambda;
   REAL mXRayTubeAlpha2Alpha1Ratio;
   RefinableObjClock mClockWavelength;
   REAL mLinearPolarRate;
};

} // namespace Delmora

#endif
