// Radiation: type, wavelengths, polarisation.
#include "Delmora/scattering/Radiation.h"

#include <exception>
#include <iostream>

#include <cctbx/eltbx/wavelengths.h>

#include "Delmora/core/WindowHooks.h"

namespace Delmora
{

namespace
{
// Keeps the settings of one beam, where choosing a spectrum or a tube name also adjusts the
// settings that depend on it. Kind and spectrum are option choices, while the wavelength is a
// one-element vector whose storage is also registered as a refinable parameter. The constructors
// fill that vector first and register options and parameter afterwards. Wavelength setters write
// the vector directly and then tick the wavelength clock, which is a child of the master clock.
const std::string& RadiationTitle()
{
   static const std::string s("Radiation");
   return s;
}
// The position of a string is the option's choice number, so the order must match RadiationType.
// The strings are static because Init receives their addresses.
const std::string* RadiationChoices()
{
   static const std::string s[3] = {"Neutron", "X-Ray", "Electron"};
   return s;
}
const std::string& SpectrumTitle()
{
   static const std::string s("Spectrum");
   return s;
}
// Same rule as for the radiation names: the order must match SpectrumType.
const std::string* SpectrumChoices()
{
   static const std::string s[3] = {"Monochromatic", "X-Ray Tube", "Time Of Flight"};
   return s;
}

// Wavelength (Angstrom) of a characteristic line in cctbx's table; 0 when unknown.
REAL TableWavelength(const std::string& label)
{
   // An invalid table entry and an exception both end as 0, so callers need just one test, lambda
   // > 0.
   try
   {
      const cctbx::eltbx::wavelengths::characteristic line(label);
      if (!line.is_valid()) return 0;
      return REAL(line.as_angstrom());
   }
   catch (const std::exception&)
   {
      return 0;
   }
}
} // namespace

Radiation::Radiation()
   : RefinableObj(), mWavelength(1), mXRayTubeDeltaLambda(0), mXRayTubeAlpha2Alpha1Ratio(0.5f),
     mLinearPolarRate(0)
{
   // The initialiser gives the vector its length; the value itself is set here.
   mWavelength(0) = 1;
   InitOptionsAndParameters();
}

Radiation::Radiation(const Radiation& old)
   : RefinableObj(), mWavelength(old.mWavelength), mXRayTubeName(old.mXRayTubeName),
     mXRayTubeDeltaLambda(old.mXRayTubeDeltaLambda),
     mXRayTubeAlpha2Alpha1Ratio(old.mXRayTubeAlpha2Alpha1Ratio),
     mLinearPolarRate(old.mLinearPolarRate)
{
   // This registers the new object's own members and resets both choices to their defaults, so the
   // source's choices have to be copied after it.
   InitOptionsAndParameters();
   mRadiationType.SetChoice(old.mRadiationType.GetChoice());
   mSpectrum.SetChoice(old.mSpectrum.GetChoice());
   mClockWavelength.Tick();
}

Radiation::~Radiation() {}

void Radiation::InitOptionsAndParameters()
{
   mRadiationType.Init(3, &RadiationTitle(), RadiationChoices());
   mRadiationType.SetChoice(RADIATION_XRAY);
   mSpectrum.Init(3, &SpectrumTitle(), SpectrumChoices());
   mSpectrum.SetChoice(SPECTRUM_MONOCHROMATIC);
   AddOption(&mRadiationType);
   AddOption(&mSpectrum);
   mClockMaster.AddChild(mClockWavelength);

   // The parameter is built on the address of the vector's storage, so the vector must already
   // hold its element. Limits are 0.05 to 20 Angstrom, with an absolute derivative step of 1e-4.
   RefinablePar tmp("Wavelength", mWavelength.data(), 0.05f, 20.f, gCategoryWavelength,
                    REFPAR_DERIV_STEP_ABSOLUTE, true, true, true, false, 1.f, 1.f);
   tmp.SetDerivStep(1e-4f);
   tmp.AssignClock(mClockWavelength);
   AddPar(tmp);
}

const std::string& Radiation::GetClassName() const
{
   static const std::string className("Radiation");
   return className;
}

// Choosing monochromatic changes nothing but the spectrum, and the wavelength keeps its value in
// each case.
void Radiation::SetSpectrum(const int32_t& spectrum)
{
   mSpectrum.SetChoice(spectrum);
   if (spectrum == SPECTRUM_TIME_OF_FLIGHT)
   {
      mRadiationType.SetChoice(RADIATION_NEUTRON);
      mLinearPolarRate = 0;
   }
   else if (spectrum == SPECTRUM_XRAY_TUBE)
      mRadiationType.SetChoice(RADIATION_XRAY);
}

void Radiation::SetWavelength(const REAL lambda)
{
   mWavelength.Resize(1);
   mWavelength(0) = lambda;
   mClockWavelength.Tick();
}

void Radiation::SetWavelength(const std::string& name)
{
   mXRayTubeName = name;
   mRadiationType.SetChoice(RADIATION_XRAY);
   if (mWavelength.size() != 1) mWavelength.ResizeKeep(1);
   mLinearPolarRate = 0;

   bool known = false;
   // One or two characters are taken as an anode symbol with a doublet, longer names as a single
   // line label such as "CuA1".
   if (name.size() < 3)
   {
      mSpectrum.SetChoice(SPECTRUM_XRAY_TUBE);
      mXRayTubeAlpha2Alpha1Ratio = 0.5f;
      REAL lambda1, lambda2;
      if (name == "Co")
      {
         lambda1 = 1.78901f;
         lambda2 = 1.7929f;
      }
      else
      {
         lambda1 = TableWavelength(name + "A1");
         lambda2 = TableWavelength(name + "A2");
      }
      if (lambda1 > 0 && lambda2 > 0)
      {
         const REAL r = mXRayTubeAlpha2Alpha1Ratio;
         mXRayTubeDeltaLambda = lambda2 - lambda1;
         // Mean of the doublet weighted 1 to r. For "Co" with r = 0.5 the difference is 0.00389,
         // so the result is 1.78901 + 0.5 x 0.00389 / 1.5 = 1.79031.
         mWavelength(0) = lambda1 + r * (lambda2 - lambda1) / (r + 1);
         known = true;
      }
   }
   else
   {
      mSpectrum.SetChoice(SPECTRUM_MONOCHROMATIC);
      const REAL lambda = name == "CoA1" ? 1.78901f : TableWavelength(name);
      if (lambda > 0)
      {
         mWavelength(0) = lambda;
         known = true;
      }
   }
   // The clock stays unticked because the wavelength did not change. The name, the X-ray choice,
   // the zero polarisation and the spectrum were already set above and remain.
   if (!known)
   {
      std::cout << "WARNING: could not interpret X-Ray tube name:" << name << std::endl
                << "         not modifying wavelength !" << std::endl;
      return;
   }
   mClockWavelength.Tick();
}

void Radiation::Print() const
{
   std::cout << "Radiation:"
             << " ";
   switch (GetRadiationType())
   {
      case RADIATION_NEUTRON:
         std::cout << "Neutron,";
         break;
      case RADIATION_XRAY:
         std::cout << "X-Ray,";
         break;
      case RADIATION_ELECTRON:
         std::cout << "Electron,";
         break;
      default:
         break;
   }
   std::cout << "Wavelength="
             << " ";
   switch (GetSpectrum())
   {
      case SPECTRUM_MONOCHROMATIC:
         std::cout << "monochromatic:"
                   << " " << mWavelength(0);
         break;
      case SPECTRUM_XRAY_TUBE:
         std::cout << "tube:"
                   << " " << mXRayTubeName << ", Alpha1/Alpha2= " << mXRayTubeAlpha2Alpha1Ratio;
         break;
      case SPECTRUM_TIME_OF_FLIGHT:
         std::cout << "Time Of Flight"
                   << " ";
         break;
      default:
         break;
   }
   std::cout << std::endl;
}

WXCrystObjBasic* Radiation::WXCreate(WXCrystObjBasic* parent)
{
   // The factory registered for "Radiation" receives a Radiation*.
   mpWXCrystObj = CreateObjWindow("Radiation", parent, *this);
   return mpWXCrystObj;
}

} // namespace Delmora
