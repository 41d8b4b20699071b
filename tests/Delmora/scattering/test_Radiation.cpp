// Radiation: defaults, tube and line wavelengths from cctbx's table, spectra, printout.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

#include "Delmora/scattering/Radiation.h"

using namespace Delmora;

namespace
{
using tarsel_test::CoutCapture;

// cctbx.eltbx.wavelengths.characteristic(label).as_angstrom() (python3-cctbx 2022.9).
struct Line
{
   const char* label;
   double lambda;
};
// The digits past the seventh come from single-precision numbers widened to double, so the tests
// compare against these values with a tolerance of 1e-6 or in single precision, not exactly.
// Cobalt has no entry here and is tested apart with literal numbers.
const Line kLines[] = {{"CrA1", 2.2897000312805176}, {"CrA2", 2.293610095977783},
                       {"FeA1", 1.9360400438308716}, {"FeA2", 1.9399800300598145},
                       {"CuA1", 1.540560007095337},  {"CuA2", 1.5443899631500244},
                       {"MoA1", 0.7092999815940857}, {"MoA2", 0.7135900259017944},
                       {"AgA1", 0.5594099760055542}, {"AgA2", 0.5637999773025513}};

// Linear search by exact label. An unlisted label gives 0, so a typing error in a test shows up as
// a failed wavelength comparison instead of an exception.
double Lambda(const char* label)
{
   for (const Line& l : kLines)
      if (std::string(l.label) == label) return l.lambda;
   return 0;
}

} // namespace

TEST(Radiation, Defaults)
{
   Radiation r;
   EXPECT_EQ(r.GetClassName(), "Radiation");
   EXPECT_EQ(r.GetRadiationType(), RADIATION_XRAY);
   EXPECT_EQ(r.GetSpectrum(), SPECTRUM_MONOCHROMATIC);
   // Fatal on failure, because the next line reads element 0 of this array.
   ASSERT_EQ(r.GetWavelength().size(), 1);
   EXPECT_EQ(r.GetWavelength()(0), 1.f);
   EXPECT_EQ(r.GetXRayTubeName(), "");
   EXPECT_EQ(r.GetXRayTubeDeltaLambda(), 0.f);
   EXPECT_EQ(r.GetXRayTubeAlpha2Alpha1Ratio(), .5f);
   EXPECT_EQ(r.GetLinearPolarRate(), 0.f);

   ASSERT_EQ(r.GetOptionCount(), 2);
   EXPECT_EQ(r.GetOption(0).GetTitle(), "Radiation");
   EXPECT_EQ(r.GetOption(1).GetTitle(), "Spectrum");
   const char* kinds[3] = {"Neutron", "X-Ray", "Electron"};
   const char* spectra[3] = {"Monochromatic", "X-Ray Tube", "Time Of Flight"};
   for (int i = 0; i < 3; ++i)
   {
      EXPECT_EQ(r.GetOption(0).GetChoiceName(i), kinds[i]);
      EXPECT_EQ(r.GetOption(1).GetChoiceName(i), spectra[i]);
   }

   ASSERT_EQ(r.GetParCount(), 1);
   const RefinablePar& p = r.GetPar(0);
   EXPECT_EQ(p.GetName(), "Wavelength");
   // The parameter works directly on the storage of the wavelength array, not on a copy. Code that
   // reallocates that array would have to repoint the parameter as well.
   EXPECT_EQ(p.GetPointer(), r.GetWavelength().data());
   EXPECT_EQ(p.GetType(), gCategoryWavelength);
   EXPECT_FLOAT_EQ(p.GetMin(), .05f);
   EXPECT_FLOAT_EQ(p.GetMax(), 20.f);
   EXPECT_TRUE(p.IsLimited());
   EXPECT_TRUE(p.IsFixed());
   EXPECT_TRUE(p.IsUsed());
   EXPECT_FALSE(p.IsPeriodic());
   EXPECT_FLOAT_EQ(p.GetDerivStep(), 1e-4f);
   // Sharing the wavelength clock lets a change made through the parameter be noticed by code that
   // watches the wavelength.
   EXPECT_EQ(p.GetClock(), &r.GetWavelengthClock());
}

TEST(Radiation, TubeAnodes)
{
   const char* anodes[] = {"Cr", "Fe", "Cu", "Mo", "Ag"};
   for (const char* anode : anodes)
   {
      SCOPED_TRACE(anode);
      Radiation r;
      r.SetLinearPolarRate(.8f);
      // The default kind is already X-ray, so the object is first moved to neutron. Otherwise the
      // X-ray check below would pass even if naming an anode left the kind alone.
      r.SetRadiationType(RADIATION_NEUTRON);
      const uint64_t tick = r.GetWavelengthClock().GetTick();
      r.SetWavelength(std::string(anode));
      const double l1 = Lambda((std::string(anode) + "A1").c_str());
      const double l2 = Lambda((std::string(anode) + "A2").c_str());
      EXPECT_EQ(r.GetSpectrum(), SPECTRUM_XRAY_TUBE);
      EXPECT_EQ(r.GetRadiationType(), RADIATION_XRAY);
      EXPECT_EQ(r.GetXRayTubeName(), anode);
      EXPECT_EQ(r.GetXRayTubeAlpha2Alpha1Ratio(), .5f);
      EXPECT_EQ(r.GetLinearPolarRate(), 0.f);
      EXPECT_NEAR(r.GetXRayTubeDeltaLambda(), l2 - l1, 1e-6);
      // The stored wavelength is the mean of both lines weighted 1 to 0.5, the ratio checked
      // above: (l1 + 0.5 l2) / 1.5 = l1 + (l2 - l1) / 3.
      EXPECT_NEAR(r.GetWavelength()(0), l1 + (l2 - l1) / 3, 1e-6);
      EXPECT_GT(r.GetWavelengthClock().GetTick(), tick);
   }
   Radiation cu;
   cu.SetWavelength(std::string("Cu"));
   // Worked through for copper: 1.54056 + 0.00383 / 3 = 1.5418367. The literal guards against a
   // mistake shared by the table lookup and the formula in the loop.
   EXPECT_NEAR(cu.GetWavelength()(0), 1.5418367, 1e-6);
   EXPECT_NEAR(cu.GetXRayTubeDeltaLambda(), 0.00383, 1e-6);
}

TEST(Radiation, CobaltIsBuiltIn)
{
   Radiation r;
   r.SetWavelength(std::string("Co"));
   EXPECT_EQ(r.GetSpectrum(), SPECTRUM_XRAY_TUBE);
   EXPECT_NEAR(r.GetXRayTubeDeltaLambda(), 1.7929 - 1.78901, 1e-6);
   EXPECT_NEAR(r.GetWavelength()(0), 1.78901 + (1.7929 - 1.78901) / 3, 1e-6);
   EXPECT_NEAR(r.GetWavelength()(0), 1.7903067, 1e-6);

   // Reuses the object that has just been a tube, so the label of a single line must also bring
   // the spectrum back to monochromatic.
   r.SetWavelength(std::string("CoA1"));
   EXPECT_EQ(r.GetSpectrum(), SPECTRUM_MONOCHROMATIC);
   EXPECT_FLOAT_EQ(r.GetWavelength()(0), 1.78901f);
}

TEST(Radiation, SingleLines)
{
   for (const Line& l : kLines)
   {
      SCOPED_TRACE(l.label);
      Radiation r;
      // Starting as a copper tube makes the monochromatic check meaningful, since that is also the
      // default of a new object.
      r.SetWavelength(std::string("Cu"));
      r.SetWavelength(std::string(l.label));
      EXPECT_EQ(r.GetSpectrum(), SPECTRUM_MONOCHROMATIC);
      EXPECT_EQ(r.GetXRayTubeName(), l.label);
      EXPECT_FLOAT_EQ(r.GetWavelength()(0), REAL(l.lambda));
   }
}

// Labels the table does not know: two warning lines, no exception; the wavelength and
// the tube difference stay, while the name, kind and spectrum have already been set.
TEST(Radiation, UnknownLabelsWarn)
{
   struct Case
   {
      const char* name;
      int32_t spectrum;
   };
   // The expected spectrum differs although no label is found: the two-letter "Xx" is still taken
   // as a tube, while the longer "CoA2" and "Unobtainium" count as single lines.
   const Case cases[] = {{"CoA2", SPECTRUM_MONOCHROMATIC},
                         {"Xx", SPECTRUM_XRAY_TUBE},
                         {"", SPECTRUM_XRAY_TUBE},
                         {"Unobtainium", SPECTRUM_MONOCHROMATIC}};
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.name);
      Radiation r;
      // Gives a wavelength and a tube difference that are both nonzero and unlike the defaults, so
      // that "unchanged" can be told from "reset".
      r.SetWavelength(std::string("Mo"));
      const REAL lambda = r.GetWavelength()(0), delta = r.GetXRayTubeDeltaLambda();
      // Time of flight is neither of the expected spectra and makes the kind neutron, so the
      // checks at the end prove that the failed call did set both.
      r.SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
      const uint64_t tick = r.GetWavelengthClock().GetTick();
      // Capture starts after the setup, so the text compared below comes from the one call under
      // test.
      CoutCapture out;
      EXPECT_NO_THROW(r.SetWavelength(std::string(c.name)));
      EXPECT_EQ(out.Text(), std::string("WARNING: could not interpret X-Ray tube name:") + c.name +
                               "\n         not modifying wavelength !\n");
      EXPECT_EQ(r.GetWavelength()(0), lambda);
      EXPECT_EQ(r.GetXRayTubeDeltaLambda(), delta);
      EXPECT_EQ(r.GetWavelengthClock().GetTick(), tick);
      EXPECT_EQ(r.GetXRayTubeName(), c.name);
      EXPECT_EQ(r.GetSpectrum(), c.spectrum);
      EXPECT_EQ(r.GetRadiationType(), RADIATION_XRAY);
   }
}

TEST(Radiation, SpectraAndKinds)
{
   Radiation r;
   r.SetLinearPolarRate(.95f);
   int32_t s = SPECTRUM_TIME_OF_FLIGHT;
   // Choosing time of flight forces the neutron kind and clears the polarisation rate, here from
   // .95 to 0.
   r.SetSpectrum(s);
   EXPECT_EQ(r.GetSpectrum(), SPECTRUM_TIME_OF_FLIGHT);
   EXPECT_EQ(r.GetRadiationType(), RADIATION_NEUTRON);
   EXPECT_EQ(r.GetLinearPolarRate(), 0.f);

   s = SPECTRUM_XRAY_TUBE;
   r.SetSpectrum(s);
   EXPECT_EQ(r.GetRadiationType(), RADIATION_XRAY);

   // Electron is the kind that neither of the two spectra above forces, so it shows that the
   // monochromatic spectrum leaves both the kind and the polarisation rate alone.
   r.SetRadiationType(RADIATION_ELECTRON);
   r.SetLinearPolarRate(.5f);
   s = SPECTRUM_MONOCHROMATIC;
   r.SetSpectrum(s);
   EXPECT_EQ(r.GetRadiationType(), RADIATION_ELECTRON);
   EXPECT_EQ(r.GetLinearPolarRate(), .5f);

   // A plain wavelength leaves the spectrum as it is and ticks the clock.
   r.SetSpectrum(SPECTRUM_XRAY_TUBE);
   // Read after the spectrum change, so that only the new wavelength can account for the later
   // tick.
   const uint64_t tick = r.GetWavelengthClock().GetTick();
   r.SetWavelength(.7f);
   EXPECT_EQ(r.GetSpectrum(), SPECTRUM_XRAY_TUBE);
   EXPECT_EQ(r.GetWavelength()(0), .7f);
   EXPECT_GT(r.GetWavelengthClock().GetTick(), tick);
   EXPECT_GT(r.GetMasterClock().GetTick(), tick);
}

TEST(Radiation, Print)
{
   struct Case
   {
      const char* tube;
      int32_t spectrum;
      const char* line;
   };
   // The spectrum column is used only in rows without a tube name, because naming an anode selects
   // the tube spectrum by itself. The tube line prints the name and the ratio, not the wavelength.
   const Case cases[] = {
      {nullptr, SPECTRUM_MONOCHROMATIC, "Radiation: X-Ray,Wavelength= monochromatic: 1\n"},
      {"Cu", SPECTRUM_XRAY_TUBE, "Radiation: X-Ray,Wavelength= tube: Cu, Alpha1/Alpha2= 0.5\n"},
      {nullptr, SPECTRUM_TIME_OF_FLIGHT, "Radiation: Neutron,Wavelength= Time Of Flight \n"},
   };
   for (const Case& c : cases)
   {
      Radiation r;
      if (c.tube)
         r.SetWavelength(std::string(c.tube));
      else
         r.SetSpectrum(c.spectrum);
      CoutCapture out;
      r.Print();
      EXPECT_EQ(out.Text(), c.line);
   }
   Radiation e;
   e.SetRadiationType(RADIATION_ELECTRON);
   e.SetWavelength(.025f);
   // The captures of the loop have ended with their scope, so this one holds just the electron
   // line.
   CoutCapture out;
   e.Print();
   EXPECT_EQ(out.Text(), "Radiation: Electron,Wavelength= monochromatic: 0.025\n");
}

TEST(Radiation, Copy)
{
   Radiation r;
   r.SetWavelength(std::string("Ag"));
   // Both values are set after the anode, which may reset them, and differ from the defaults .5
   // and 0, so a copy that fell back to defaults would be caught.
   r.SetXRayTubeAlpha2Alpha1Ratio(.45f);
   r.SetLinearPolarRate(.3f);
   const Radiation c(r);
   EXPECT_EQ(c.GetRadiationType(), r.GetRadiationType());
   EXPECT_EQ(c.GetSpectrum(), SPECTRUM_XRAY_TUBE);
   EXPECT_EQ(c.GetWavelength()(0), r.GetWavelength()(0));
   EXPECT_EQ(c.GetXRayTubeName(), "Ag");
   EXPECT_EQ(c.GetXRayTubeDeltaLambda(), r.GetXRayTubeDeltaLambda());
   EXPECT_EQ(c.GetXRayTubeAlpha2Alpha1Ratio(), .45f);
   EXPECT_EQ(c.GetLinearPolarRate(), .3f);
   EXPECT_GT(c.GetWavelengthClock().GetTick(), 0u);
   EXPECT_EQ(c.GetOptionCount(), 2);
   ASSERT_EQ(c.GetParCount(), 1);
   // The parameter of the copy must point into its own array. If the pointer were copied as it
   // stands, refining the copy would change the wavelength of the source.
   EXPECT_EQ(c.GetPar(0).GetPointer(), c.GetWavelength().data());
}

TEST(Radiation, NoWindowWithoutGui)
{
   Radiation r;
   // Creating a window without a GUI gives a null pointer, not an error, and WXGet reports the
   // same null afterwards.
   EXPECT_EQ(r.WXCreate(nullptr), nullptr);
   EXPECT_EQ(r.WXGet(), nullptr);
}
