// Writes the example model files of examples/ from the public data in the shared folder.
// Each example is one function of the table kExamples; every one is written on each run,
// and the committed files are exactly what this program writes (a test regenerates them).
//   pbso4.xml  anglesite PbSO4 (Pnma) with its laboratory X-ray pattern (Cu K-alpha1/2,
//              IUCr round robin), background and profile fitted to the published structure,
//              and a parallel-tempering optimisation of the atom positions.
// Usage: tarsel-make-examples SHARED_DATA_FOLDER OUTPUT_FOLDER
// Numbers depend on the vector path of the structure factors: the examples are written
// with TARSEL_SIMD=sse2, which every x86-64 machine has.
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/OrganicExamples.h"
#include "Delmora/core/CIF.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/CrystalFromCif.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/optim/LSQNumObj.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/scattering/ReflectionProfile.h"

using namespace Delmora;

namespace
{

/// The crystal of a CIF file of the shared data (exactly one structure expected).
Crystal& CrystalFromSharedCif(const std::string& data, const std::string& file)
{
   const std::string path = data + "/cif/" + file;
   std::ifstream in(path.c_str());
   if (!in) throw DelmoraException("cannot read " + path);
   const CifFile cif(in, file);
   const std::vector<Crystal*> crystals = CrystalFromCif(cif);
   if (crystals.size() != 1) throw DelmoraException(path + ": one crystal structure expected");
   return *crystals[0];
}

/// Frees, for a least-squares fit of the profile, the scale of the phase, the profile
/// widths and mixing, the zero and the background points inside the fitted range. The
/// crystal stays fixed (the structure is the published one). Points beyond the range keep
/// their values through the minima of the observed pattern: the fit does not constrain them.
void FreeProfileParameters(PowderPattern& pattern, PowderPatternDiffraction& phase,
                           PowderPatternBackground& background)
{
   pattern.FixAllPar();
   phase.GetCrystal().FixAllPar();
   pattern.GetPar(("Scale_" + phase.GetName()).c_str())->SetIsFixed(false);
   for (const char* p : {"W", "U", "V", "Eta0", "Eta1"})
      phase.GetProfile().GetPar(p)->SetIsFixed(false);
   pattern.GetPar("Zero")->SetIsFixed(false);
   const uint32_t used = pattern.GetNbPointUsed();
   const REAL xMax = pattern.GetPowderPatternX()(int32_t(used) - 1);
   const RealVector& x = background.GetInterpX();
   for (int32_t i = 0; i < x.numElements(); ++i)
      if (x(i) < xMax) background.GetPar(i).SetIsFixed(false);
}

/// Anglesite with the round-robin laboratory pattern.
void WritePbSO4(const std::string& data, const std::string& out)
{
   Crystal& cryst = CrystalFromSharedCif(data, "PbSO4-Wyckoff.cif");
   cryst.SetName("PbSO4");

   PowderPattern* pattern = new PowderPattern();
   pattern->SetName("PbSO4 Cu K-alpha (IUCr round robin)");
   pattern->GetRadiation().SetWavelength("Cu");
   pattern->ImportPowderPatternGSAS(data + "/powder/pbso4/PBSO4.XRA");

   // Background through local minima every 5 degrees.
   PowderPatternBackground* background = new PowderPatternBackground();
   background->SetName("PbSO4 background");
   background->SetInterpPointsThroughMinima(*pattern, 200, 40);
   pattern->AddComponent(*background);

   PowderPatternDiffraction* phase = new PowderPatternDiffraction();
   phase->SetName("PbSO4 phase");
   phase->SetCrystal(cryst);
   pattern->AddComponent(*phase);
   phase->SetPseudoVoigtProfile(1.2e-6f, 1.3e-6f, -0.4e-6f, 0.5f, 0.f);
   pattern->SetMaxSinThetaOverLambda(0.4f);

   // Scale, background, profile and zero fitted by least squares to the published structure
   // (the scale and the widths are close to collinear: the fit takes twenty refinements to
   // settle, within 0.05% of its chi-square after forty).
   pattern->Prepare();
   {
      LSQNumObj lsq("PbSO4 profile fit");
      lsq.SetFittedObject(*pattern);
      FreeProfileParameters(*pattern, *phase, *background);
      lsq.CollectParameters();
      for (int i = 0; i < 20; ++i) lsq.Refine();
   }
   pattern->FixAllPar();
   cryst.FixAllPar();

   // The optimisation: atom positions free, except the y of the atoms on the mirror planes.
   MonteCarloObj* mc = new MonteCarloObj("PbSO4 structure solution");
   mc->AddRefinedObject(cryst);
   mc->AddRefinedObject(*pattern);
   for (int i = 0; i < cryst.GetNbScatterer(); ++i)
   {
      Scatterer& s = cryst.GetScatterer(i);
      s.GetPar("x")->SetIsFixed(false);
      s.GetPar("z")->SetIsFixed(false);
      if (std::fabs(s.GetY() - 0.25f) > 1e-4f) s.GetPar("y")->SetIsFixed(false);
   }
   mc->GetSaveBestConfigOption().SetChoice(0);

   const std::string name = out + "/pbso4.xml";
   if (!XMLSaveAllObjects(name)) throw DelmoraException("cannot write " + name);
   std::cout << "Wrote " << name << std::endl;
}

struct Example
{
   const char* name;
   void (*write)(const std::string& data, const std::string& out);
};

/// Every example, in the order written. Add one line (and its function) per new example.
const Example kExamples[] = {
   {"pbso4", WritePbSO4},
   {"aminoquinoline", WriteAminoquinoline},
   {"hydrochlorothiazide", WriteHydrochlorothiazide},
   {"famotidine", WriteFamotidine},
   {"verapamil", WriteVerapamil},
};

} // namespace

int main(int argc, char** argv)
{
   if (argc != 3)
   {
      std::cerr << "usage: tarsel-make-examples SHARED_DATA_FOLDER OUTPUT_FOLDER" << std::endl;
      return 2;
   }
   const std::string data(argv[1]), out(argv[2]);
   gDelmoraExceptionSaveGuard = true; // a failed example saves no model file
   for (const Example& e : kExamples)
   {
      try
      {
         e.write(data, out);
      }
      catch (const DelmoraException& ex)
      {
         std::cerr << "example " << e.name << " failed: " << ex.GetMessage() << std::endl;
         return 1;
      }
      DeleteAllObjects();
   }
   return 0;
}
