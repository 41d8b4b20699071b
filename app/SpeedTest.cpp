// The built-in speed test.
#include "app/SpeedTest.h"

#include <cstdlib>
#include <iostream>
#include <list>
#include <memory>

#include "Delmora/crystal/Atom.h"
#include "Delmora/core/ColumnFormat.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/ReflectionProfile.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace Tarsel
{

namespace
{
// Reflections from 0.1 rad, growing the angle by 1.5 until there are more than nbRefl
// (or pi/2 is reached), then cut to nbRefl with rounded indices.
void GrowReflections(ScatteringData& data, const long nbRefl, RealVector& h, RealVector& k,
                     RealVector& l)
{
   // The angle runs through 0.1, 0.15, 0.225, 0.3375, 0.506, 0.759 and 1.139 rad; the next step,
   // 1.709, is beyond pi/2, so at most seven lists are generated.
   REAL maxTheta = 0.1f;
   data.GenHKLFullSpace(maxTheta, true);
   // The test is "not more than", so a list of exactly nbRefl reflections still causes one more
   // growth step.
   while (data.GetReflectionCount() <= nbRefl)
   {
      maxTheta *= 1.5f;
      // Leaving before the next generation keeps the list of the last angle below pi/2 in data.
      if (maxTheta >= 1.5707963267948966) break;
      data.GenHKLFullSpace(maxTheta, true);
   }
   // When the loop ended at the angle limit the list can be shorter than nbRefl, so the three
   // arrays take the smaller of the two sizes.
   const long n = std::min<long>(nbRefl, data.GetReflectionCount());
   h.Resize(n);
   k.Resize(n);
   l.Resize(n);
   for (long i = 0; i < n; ++i)
   {
      // floor(x + 0.5) rounds to the nearest integer for negative indices too: -1.9999 gives
      // floor(-1.4999) = -2, where plain truncation would give -1.
      h(i) = std::floor(data.GetH()(i) + 0.5f);
      k(i) = std::floor(data.GetK()(i) + 0.5f);
      l(i) = std::floor(data.GetL()(i) + 0.5f);
   }
}

// Sets the option of that name to the choice of that name.
void SetOptionByName(RefinableObj& obj, const std::string& option, const std::string& choice)
{
   // An option that has the right name but lacks the choice does not end the search; the loop goes
   // on and finally throws. A renamed option or choice therefore stops the test instead of letting
   // it time a different setting.
   for (int32_t i = 0; i < obj.GetOptionCount(); ++i)
   {
      RefObjOpt& opt = obj.GetOption(i);
      if (opt.GetName() != option) continue;
      for (int32_t c = 0; c < opt.GetChoiceCount(); ++c)
         if (opt.GetChoiceName(c) == choice)
         {
            opt.SetChoice(c);
            return;
         }
   }
   throw DelmoraException("speed test: no option \"" + option + "\" with a choice \"" + choice +
                          "\" in " + obj.GetName());
}
} // namespace

std::unique_ptr<Crystal> MakeSpeedTestCrystal(const std::string& spaceGroup)
{
   std::unique_ptr<Crystal> cryst(new Crystal(9, 11, 15, 1.2f, 1.3f, 1.7f, spaceGroup));
   ScatteringPowerAtom* powers[4];
   for (int i = 0; i < 4; ++i)
   {
      // Four separate objects are made from identical arguments; RunSpeedTestCase reports this 4,
      // and the 20 atoms below, as fixed numbers that must be changed together with these loops.
      powers[i] = new ScatteringPowerAtom("O", "O", 1.5f);
      cryst->InsertScatteringPower(powers[i]);
   }
   // The powers are dealt out in turn, five atoms to each: atoms 0, 4, 8, 12 and 16 share
   // powers[0].
   for (int i = 0; i < 20; ++i) cryst->InsertScatterer(new Atom(0, 0, 0, "O", powers[i % 4], 1));
   SetOptionByName(*cryst, "Use Dynamical Occupancy Correction", "No");
   // The accessor returns a const clock, so resetting it from here needs the cast.
   const_cast<RefinableObjClock&>(cryst->GetClockOccupancyCorrection()).Reset();
   return cryst;
}

SpeedTestResult RunSpeedTestCase(const std::string& spaceGroup, const long radiationType,
                                 const long nbReflections, const long dataType, const REAL time)
{
   // Declared before data, so it is destroyed after it: the data object is given a reference to
   // this crystal and must not outlive it.
   const std::unique_ptr<Crystal> crystal = MakeSpeedTestCrystal(spaceGroup);
   Crystal& cryst = *crystal;

   std::unique_ptr<RefinableObj> data;
   RealVector h, k, l;
   if (dataType == 0)
   {
      DiffractionDataSingleCrystal* sc = new DiffractionDataSingleCrystal();
      data.reset(sc);
      // The wavelength has to be set before GrowReflections, because the reflections inside a
      // given theta depend on it.
      sc->GetRadiation().SetWavelength(0.25f);
      sc->SetRadiationType(radiationType);
      // With a wavelength of 0.25, sin(theta)/lambda cannot exceed 1 / 0.25 = 4, so a limit of 100
      // excludes no reflection.
      sc->SetMaxSinThetaOverLambda(100);
      sc->SetCrystal(cryst);
      GrowReflections(*sc, nbReflections, h, k, l);
      RealVector iobs(h.size()), sigma(h.size());
      for (long i = 0; i < (long)h.size(); ++i)
      {
         // The intensities are random because the case measures speed; how well the model fits
         // them has no meaning.
         iobs(i) = REAL(std::rand());
         sigma(i) = 1;
      }
      sc->SetReflections(h, k, l, iobs, sigma);
      sc->SetWeightToInvSigmaSq(1e-4f);
   }
   else
   {
      PowderPattern* pattern = new PowderPattern();
      data.reset(pattern);
      pattern->GetRadiation().SetWavelength(0.25f);
      pattern->GetRadiation().SetRadiationType(radiationType);
      // The polarisation rate is set to zero for neutrons (0) and electrons (2); X-rays keep the
      // value the radiation object already has.
      if (radiationType == 0 || radiationType == 2) pattern->GetRadiation().SetLinearPolarRate(0);
      // The start and the step are both 0.001, so the 3140 points end at 3.140, just below pi and
      // within the two background points set below at 0 and 3.14.
      pattern->SetPowderPatternGrid(3140, 0.001f, 0.001f);
      RealVector obs(3140);
      for (long i = 0; i < 3140; ++i) obs(i) = REAL(std::rand() + 1);
      pattern->SetPowderPatternObs(obs);
      pattern->SetMaxSinThetaOverLambda(100);
      PowderPatternBackground* background = new PowderPatternBackground();
      background->SetName("PbSo4-background");
      RealVector bx(2), by(2);
      bx(0) = 0;
      bx(1) = 3.14f;
      by(0) = 1;
      by(1) = 9;
      background->SetInterpPoints(bx, by);
      pattern->AddComponent(*background);
      PowderPatternDiffraction* phase = new PowderPatternDiffraction();
      phase->SetCrystal(cryst);
      // The wavelength was given to the pattern alone, so the phase joins it before
      // GrowReflections generates reflections by angle.
      pattern->AddComponent(*phase);
      phase->SetName("Crystal phase");
      phase->SetProfile(new ReflectionProfilePseudoVoigt()); // default pseudo-Voigt
      GrowReflections(*phase, nbReflections, h, k, l);
      // Replaces the generated list, which can be longer, by the one cut to nbReflections.
      phase->SetHKL(h, k, l);
   }

   REAL seconds = 0;
   // Optimize counts this variable down, and the trials done are the difference from the same
   // 50000000 further down; the two numbers must stay equal.
   long nbTrial = 50000000;
   {
      // The block ends the optimiser's life before the data and the crystal it refers to; the
      // elapsed time and the remaining trials are what leaves it.
      MonteCarloObj mc("");
      mc.AddRefinedObject(*data);
      mc.AddRefinedObject(cryst);
      // Everything is fixed first and two categories are then freed, so the order matters: fixing
      // last would leave no parameter to move.
      mc.FixAllPar();
      mc.SetParFixedByType(gCategoryTranslation, false);
      mc.SetParFixedByType(gCategoryOrientation, false);
      mc.RandomizeInitialConfiguration();
      mc.GetAlgorithmOption().SetChoice(1);
      mc.SetTemperatureMax(1e8f);
      mc.SetTemperatureMin(1e-8f);
      mc.GetTemperatureScheduleOption().SetChoice(4);
      mc.SetAmplitudeMax(8);
      mc.SetAmplitudeMin(0.125f);
      mc.GetAmplitudeScheduleOption().SetChoice(3);
      // Started after the set-up, so building the data and randomising the configuration are not
      // part of the measured time.
      Stopwatch chrono;
      mc.Optimize(nbTrial, true, 0, time);
      seconds = chrono.GetElapsed();
   }
   const long trials = 50000000 - nbTrial;
   const SpaceGroup& sg = cryst.GetSpaceGroup();
   // The number of equivalent positions: operations times lattice translations, doubled for an
   // inversion centre. For Ia3d this is 24 x 2 x 2 = 96.
   long nbSym = sg.GetSymmetryCount() * sg.GetTranslationCount();
   if (sg.IsCentrosymmetric()) nbSym *= 2;
   SpeedTestResult r;
   r.nbAtom = 20;
   r.nbAtomType = 4;
   r.spaceGroup = spaceGroup;
   r.radiationType = radiationType;
   r.nbReflections = nbReflections;
   r.dataType = dataType;
   // Keeps the divisions below defined when the stopwatch reports no elapsed time.
   if (seconds <= 0) seconds = 1e-6f;
   r.bogoSPS = REAL(trials / seconds);
   // Millions of reflection-atom terms per second, symmetry included. In P1, 100 reflections, 20
   // atoms and 10000 trials per second give 100 x 1 x 20 x 10000 x 1e-6 = 20.
   r.bogoMRAPS = REAL(double((unsigned long)nbReflections) * nbSym / seconds * trials * 20 * 1e-6);
   // The same figure without lattice translations and inversion, so Ia3d counts 24 operations here
   // and not 96.
   r.bogoMRAPS_n =
      REAL(double(nbReflections) * sg.GetSymmetryCount() / seconds * trials * 20 * 1e-6);
   return r;
}

void RunSpeedTests()
{
   struct Case
   {
      const char* spaceGroup;
      long radiation;
      long data;
      REAL reference;
   };
   // Each reference is a bogoMRAPS_n value for its row. The results are paired with the rows by
   // position, so the list must be filled in the order of this table.
   static const Case cases[16] = {
      {"P1", 0, 0, 30.3593f},   {"P-1", 0, 0, 32.2156f},  {"Pnma", 0, 0, 44.4622f},
      {"Ia3d", 0, 0, 66.6142f}, {"P1", 1, 0, 29.9401f},   {"P-1", 1, 0, 31.4371f},
      {"Pnma", 1, 0, 43.6581f}, {"Ia3d", 1, 0, 67.1429f}, {"P1", 0, 1, 12.1557f},
      {"P-1", 0, 1, 12.5845f},  {"Pnma", 0, 1, 28.6282f}, {"Ia3d", 0, 1, 59.2941f},
      {"P1", 1, 1, 11.7495f},   {"P-1", 1, 1, 12.2510f},  {"Pnma", 1, 1, 28.3897f},
      {"Ia3d", 1, 1, 59.6450f}};
   std::cout << " Beginning Speed tests" << std::endl;
   std::list<SpeedTestResult> results;
   // All cases run before the table is printed, each with 100 reflections and a time limit of 5.
   for (const Case& c : cases)
      results.push_back(RunSpeedTestCase(c.spaceGroup, c.radiation, 100, c.data, 5));
   std::cout << " Spacegroup NbAtoms NbAtType Radiation Type  NbRefl  BogoSPS     BogoMRAPS   "
                "BogoMRAPS(n)  relat"
             << std::endl;
   REAL sum = 0;
   int i = 0;
   for (const SpeedTestResult& r : results)
   {
      // A case is rated against its own reference: in the first row, 60.7186 against 30.3593
      // prints as 200.
      const REAL relat = r.bogoMRAPS_n / cases[i].reference * 100;
      sum += r.bogoMRAPS_n / cases[i].reference;
      ++i;
      const char* radiation =
         r.radiationType == 0 ? "neutron" : (r.radiationType == 1 ? "X-ray" : "electron");
      std::cout << "  " << PaddedString(r.spaceGroup, 8) << " " << IntField(r.nbAtom, 5) << " "
                << IntField(r.nbAtomType, 6) << "     " << PaddedString(radiation, 7) << " "
                << PaddedString(r.dataType == 0 ? "Single" : "Powder", 6) << " "
                << IntField(r.nbReflections, 5) << " " << RealField(r.bogoSPS, 10, 4) << " "
                << RealField(r.bogoMRAPS, 10, 4) << " " << RealField(r.bogoMRAPS_n, 10, 4) << " "
                << RealField(relat, 8, 2) << std::endl;
   }
   // 0.0625 is 1/16, which turns the sum of ratios into their mean; it has to follow the number of
   // cases. Every case weighs the same, whatever its absolute speed.
   std::cout << std::endl
             << "Your TARSEL/Delmora++ speed index is " << RealField(sum * 0.0625f * 100, 8, 2)
             << "% (100% = Athlon 1.4GHz with Linux/gcc 3.3.1, november 2003)" << std::endl;
   std::cout << " End of Crystallographic Speeding !" << std::endl;
}

} // namespace Tarsel
