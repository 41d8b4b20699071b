// Writes the example model files of examples/ from the public data in the shared folder:
//   pbso4.xml  anglesite PbSO4 (Pnma) with its laboratory X-ray pattern (Cu K-alpha1/2,
//              IUCr round robin), background and profile fitted to the published structure,
//              and a parallel-tempering optimisation of the atom positions.
//   aminoquinoline.xml, hydrochlorothiazide.xml  organic molecules on synchrotron patterns
//              (app/OrganicExamples.cpp).
// Usage: tarsel-make-examples SHARED_DATA_FOLDER OUTPUT_FOLDER
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Delmora/core/CIF.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/CrystalFromCif.h"
#include "Delmora/optim/LSQNumObj.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/ReflectionProfile.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/core/ObjRegistry.h"
#include "app/OrganicExamples.h"

using namespace Delmora;

int main(int argc, char** argv)
{
   if (argc != 3)
   {
      std::cerr << "usage: tarsel-make-examples SHARED_DATA_FOLDER OUTPUT_FOLDER" << std::endl;
      return 2;
   }
   const std::string data(argv[1]), out(argv[2]);
   try
   {
      std::ifstream cifIn((data + "/cif/PbSO4-Wyckoff.cif").c_str());
      if (!cifIn)
      {
         std::cerr << "cannot read " << data << "/cif/PbSO4-Wyckoff.cif" << std::endl;
         return 1;
      }
      CifFile cif(cifIn, "PbSO4-Wyckoff.cif");
      std::vector<Crystal*> crystals = CrystalFromCif(cif);
      if (crystals.size() != 1) return 1;
      Crystal& cryst = *crystals[0];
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

      // Scale, background, profile and zero fitted by least squares to the published structure.
      pattern->Prepare();
      {
         LSQNumObj lsq("PbSO4 profile fit");
         lsq.SetFittedObject(*pattern);
         pattern->GetPar(("Scale_" + phase->GetName()).c_str())->SetIsFixed(false);
         for (int i = 0; i < background->GetParCount(); ++i) background->GetPar(i).SetIsFixed(false);
         for (const char* p : {"W", "U", "V", "Eta0", "Eta1"})
            phase->GetProfile().GetPar(p)->SetIsFixed(false);
         pattern->GetPar("Zero")->SetIsFixed(false);
         lsq.CollectParameters();
         for (int i = 0; i < 3; ++i) lsq.Refine();
      }
      pattern->FixAllPar();
      phase->GetProfile().FixAllPar();
      background->FixAllPar();

      // The optimisation: atom positions free, except the y of the atoms on the mirror planes.
      MonteCarloObj* mc = new MonteCarloObj("PbSO4 structure solution");
      mc->AddRefinedObject(cryst);
      mc->AddRefinedObject(*pattern);
      cryst.FixAllPar();
      for (int i = 0; i < cryst.GetNbScatterer(); ++i)
      {
         Scatterer& s = cryst.GetScatterer(i);
         s.GetPar("x")->SetIsFixed(false);
         s.GetPar("z")->SetIsFixed(false);
         if (std::fabs(s.GetY() - 0.25f) > 1e-4f) s.GetPar("y")->SetIsFixed(false);
      }
      mc->GetSaveBestConfigOption().SetChoice(0);

      const std::string name = out + "/pbso4.xml";
      if (!XMLSaveAllObjects(name))
      {
         std::cerr << "cannot write " << name << std::endl;
         return 1;
      }
      std::cout << "Wrote " << name << std::endl;
      // Each example file holds only its own objects.
      for (void (*write)(const std::string&, const std::string&) :
           {WriteAminoquinoline, WriteHydrochlorothiazide, WriteFamotidine, WriteVerapamil})
      {
         gOptimizationObjRegistry.DeleteAll();
         gPowderPatternRegistry.DeleteAll();
         gCrystalRegistry.DeleteAll();
         write(data, out);
      }
   }
   catch (const DelmoraException& e)
   {
      std::cerr << "failed: " << e.GetMessage() << std::endl;
      return 1;
   }
   return 0;
}
