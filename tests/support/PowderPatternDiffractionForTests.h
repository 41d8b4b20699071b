// Crystals and patterns shared by the crystalline-phase tests.
#ifndef TARSEL_TESTS_POWDERPATTERNDIFFRACTIONFORTESTS_H
#define TARSEL_TESTS_POWDERPATTERNDIFFRACTIONFORTESTS_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/optim/LSQNumObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/crystal/ScatteringPower.h"

namespace tarsel_test
{
using namespace Delmora;

struct AtomSite
{
   const char* label;
   const char* element;
   double x, y, z, biso;
};

/// A crystal with one scattering power per element (Biso of the first site of it).
inline std::unique_ptr<Crystal> MakeCrystal(const double a, const double b, const double c,
                                            const char* sg, const std::vector<AtomSite>& sites)
{
   std::unique_ptr<Crystal> cr(new Crystal(REAL(a), REAL(b), REAL(c), sg));
   std::vector<std::pair<std::string, ScatteringPowerAtom*>> powers;
   for (const AtomSite& s : sites)
   {
      ScatteringPowerAtom* p = nullptr;
      for (auto& e : powers)
         if (e.first == s.element) p = e.second;
      if (p == nullptr)
      {
         p = new ScatteringPowerAtom(s.element, s.element, REAL(s.biso));
         cr->InsertScatteringPower(p);
         powers.push_back(std::make_pair(std::string(s.element), p));
      }
      cr->InsertScatterer(new Atom(REAL(s.x), REAL(s.y), REAL(s.z), s.label, p, 1));
   }
   return cr;
}

inline std::unique_ptr<Crystal> MakeNaCl()
{
   return MakeCrystal(5.64, 5.64, 5.64, "F m -3 m",
                      {{"Na", "Na", 0, 0, 0, 1}, {"Cl", "Cl", 0.5, 0.5, 0.5, 1}});
}

/// PbSO4 (anglesite), Pnma, Wyckoff's values (Uiso 0.01, B = 8 pi^2 U).
inline std::vector<AtomSite> PbSO4Sites()
{
   const double b = 0.789568352;
   return {{"Pb", "Pb", 0.1882, 0.25, 0.167, b},
           {"S", "S", 0.063, 0.25, 0.686, b},
           {"O1", "O", -0.095, 0.25, 0.6, b},
           {"O2", "O", 0.181, 0.25, 0.543, b},
           {"O3", "O", 0.085, 0.026, 0.806, b}};
}

inline std::unique_ptr<Crystal> MakePbSO4()
{
   return MakeCrystal(8.48, 5.398, 6.958, "P n m a", PbSO4Sites());
}

/// Sets a parameter's value whether it is fixed or not.
inline void ForceValue(RefinablePar& p, const REAL v)
{
   const bool fixed = p.IsFixed();
   p.SetIsFixed(false);
   p.SetValue(v);
   p.SetIsFixed(fixed);
}

/// A pattern on an angle grid (degrees) with one crystalline phase of the crystal.
struct PhaseSetup
{
   std::unique_ptr<PowderPattern> pattern;
   PowderPatternDiffraction* phase = nullptr; // owned by the pattern
};

inline PhaseSetup MakeAnglePattern(Crystal& crystal, const double lambda, const double min2t,
                                   const double max2t, const double step2t)
{
   PhaseSetup s;
   s.pattern.reset(new PowderPattern);
   s.pattern->GetRadiation().SetWavelength(REAL(lambda));
   const double d2r = 0.017453292519943295;
   const uint32_t n = uint32_t((max2t - min2t) / step2t + 1.5);
   s.pattern->SetPowderPatternGrid(n, REAL(min2t * d2r), REAL(step2t * d2r));
   s.phase = new PowderPatternDiffraction;
   s.phase->SetName("phase");
   s.phase->SetCrystal(crystal);
   s.pattern->AddComponent(*s.phase);
   s.pattern->Prepare();
   return s;
}

// The real laboratory pattern of PbSO4 (Cu Kalpha1/Kalpha2, IUCr round robin) with the
// published structure.
inline std::unique_ptr<PowderPattern> ReadPbSO4Pattern()
{
   std::unique_ptr<PowderPattern> p(new PowderPattern);
   p->GetRadiation().SetWavelength("Cu");
   p->ImportPowderPatternGSAS(std::string(TARSEL_SHARED_DATA) + "/powder/pbso4/PBSO4.XRA");
   return p;
}

/// The pattern with a spline background through local minima every 5 degrees and the
/// phase of the crystal, with the profile of this instrument (pseudo-Voigt widths, mixing and
/// zero shift from one least-squares refinement of this pattern); the scale and the
/// background points are refined by least squares over the full profile (linear, so the
/// fit is stable). Returns the phase (owned by the pattern); the integrated-profiles option
/// is left as it was.
inline PowderPatternDiffraction* FitPbSO4(PowderPattern& pattern, Crystal& cr)
{
   PowderPatternBackground* bg = new PowderPatternBackground;
   bg->SetName("bg");
   bg->SetInterpPointsThroughMinima(pattern, 200, 40); // every 5 degrees
   pattern.AddComponent(*bg);
   PowderPatternDiffraction* ph = new PowderPatternDiffraction;
   ph->SetName("PbSO4");
   ph->SetCrystal(cr);
   pattern.AddComponent(*ph);
   ph->SetPseudoVoigtProfile(REAL(4.45e-6), REAL(5.39e-6), REAL(-3.66e-6), REAL(0.318),
                             REAL(0.413));
   ForceValue(*pattern.GetPar("Zero"), REAL(-0.000858));
   const int option = pattern.GetIntegratedProfilesOption().GetChoice();
   pattern.GetIntegratedProfilesOption().SetChoice(1);
   pattern.Prepare();
   LSQNumObj lsq("PbSO4");
   lsq.SetFittedObject(pattern);
   pattern.FixAllPar(); // the structure, cell and profile stay as given
   pattern.GetPar(("Scale_" + ph->GetName()).c_str())->SetIsFixed(false);
   for (int i = 0; i < bg->GetParCount(); ++i) bg->GetPar(i).SetIsFixed(false);
   lsq.CollectParameters();
   lsq.Refine();
   pattern.FixAllPar();
   bg->FixAllPar();
   pattern.GetIntegratedProfilesOption().SetChoice(option);
   return ph;
}

} // namespace tarsel_test

#endif
