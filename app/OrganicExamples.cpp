#include "app/OrganicExamples.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/ZScatterer.h"
#include "Delmora/optim/LSQNumObj.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/ReflectionProfile.h"

using namespace Delmora;

namespace
{

/// The molecule of a numbered Fenske-Hall file, through a temporary Z-matrix scatterer.
Molecule& MoleculeFromFenskeHall(Crystal& cryst, const std::string& file, const std::string& name)
{
   std::ifstream in(file.c_str());
   if (!in) throw DelmoraException("cannot read " + file);
   std::unique_ptr<ZScatterer> z(new ZScatterer(name, cryst));
   z->ImportFenskeHallZMatrix(in, false, file);
   std::unique_ptr<Molecule> mol = ConvertZScattererToMolecule(*z);
   mol->SetName(name);
   Molecule& m = *mol;
   cryst.InsertScatterer(mol.release());
   return m;
}

/// A copy of a DASH pattern without its wavelength line; returns that wavelength.
REAL StripWavelengthLine(const std::string& in, const std::string& out)
{
   std::ifstream is(in.c_str());
   if (!is) throw DelmoraException("cannot read " + in);
   std::string first;
   std::getline(is, first);
   std::istringstream s(first);
   double lambda = 0;
   if (!(s >> lambda) || !(lambda > 0)) throw DelmoraException(in + ": no wavelength on line 1");
   std::ofstream os(out.c_str());
   os << is.rdbuf();
   if (!os) throw DelmoraException("cannot write " + out);
   return REAL(lambda);
}

struct PowderModel
{
   PowderPattern* pattern;
   PowderPatternBackground* background;
   PowderPatternDiffraction* phase;
   REAL zero;
};

/// The pattern with a pseudo-Voigt profile: width from the full width at half maximum (degrees),
/// Lorentzian fraction eta0, zero shift (radians).
PowderModel AddPattern(Crystal& cryst, const std::string& name, const REAL lambda,
                       const REAL fwhmDegrees, const REAL eta0 = 0.5f, const REAL zero = 0)
{
   PowderModel m;
   m.pattern = new PowderPattern();
   m.pattern->SetName(name);
   m.pattern->GetRadiation().SetWavelength(lambda);
   m.background = new PowderPatternBackground();
   m.background->SetName(name + " background");
   m.phase = new PowderPatternDiffraction();
   m.phase->SetName(cryst.GetName() + " phase");
   m.phase->SetCrystal(cryst);
   const double fwhm = fwhmDegrees * M_PI / 180;
   m.phase->SetPseudoVoigtProfile(REAL(fwhm * fwhm), 0, 0, eta0, 0);
   m.zero = zero;
   return m;
}

/// Background through the local minima of the pattern, or the given fitted intensities at the
/// same points; the phase after it.
void FinishPattern(PowderModel& m, const int step, const int halfWindow,
                   const std::vector<float>& fitted = {})
{
   // The zero shift is set once the pattern is read (the import resets it).
   RefinablePar& zero = *m.pattern->GetPar("Zero");
   zero.SetIsFixed(false);
   zero.SetValue(m.zero);
   zero.SetIsFixed(true);
   m.background->SetInterpPointsThroughMinima(*m.pattern, step, halfWindow);
   if (!fitted.empty())
   {
      if (int(fitted.size()) != m.background->GetNbInterpPoint())
         throw DelmoraException("the fitted background does not match its points");
      RealVector y(int(fitted.size()));
      for (size_t i = 0; i < fitted.size(); ++i) y(int(i)) = fitted[i];
      m.background->SetInterpPoints(m.background->GetInterpX(), y);
   }
   m.pattern->AddComponent(*m.background);
   m.pattern->AddComponent(*m.phase);
}

/// Least squares on scale, background, profile width and shape against the current structure.
void FitProfile(PowderModel& m)
{
   m.pattern->Prepare();
   LSQNumObj lsq("profile fit");
   lsq.SetFittedObject(*m.pattern);
   m.pattern->GetPar(("Scale_" + m.phase->GetName()).c_str())->SetIsFixed(false);
   for (int i = 0; i < m.background->GetParCount(); ++i) m.background->GetPar(i).SetIsFixed(false);
   for (const char* p : {"W", "Eta0"}) m.phase->GetProfile().GetPar(p)->SetIsFixed(false);
   m.pattern->GetPar("Zero")->SetIsFixed(false);
   lsq.CollectParameters();
   std::cout << "profile fit: Rwp " << m.pattern->WeightedR();
   for (int i = 0; i < 3; ++i) lsq.Refine();
   std::cout << " -> " << m.pattern->WeightedR()
             << ", W=" << m.phase->GetProfile().GetPar("W")->GetValue()
             << ", Eta0=" << m.phase->GetProfile().GetPar("Eta0")->GetValue()
             << ", Zero=" << m.pattern->GetPar("Zero")->GetValue() << std::endl
             << "background:";
   for (int i = 0; i < m.background->GetNbInterpPoint(); ++i)
      std::cout << " " << m.background->GetInterpIntensity()(i) << "f,";
   std::cout << std::endl;
   m.pattern->FixAllPar();
   m.phase->GetProfile().FixAllPar();
   m.background->FixAllPar();
}

/// The crystal's lattice fixed; the molecule's position and orientation free, occupancy fixed.
MonteCarloObj& AddOptimization(Crystal& cryst, Molecule& mol, PowderPattern& pattern,
                               const std::string& name)
{
   MonteCarloObj* mc = new MonteCarloObj(name);
   mc->AddRefinedObject(cryst);
   mc->AddRefinedObject(pattern);
   cryst.FixAllPar();
   for (long i = 0; i < mol.GetParCount(); ++i) mol.GetPar(i).SetIsFixed(false);
   mol.GetPar(int32_t(3)).SetIsFixed(true);
   mc->GetSaveBestConfigOption().SetChoice(0);
   return *mc;
}

/// Solves the structure once from a random start (a user's first run), so that the profile can
/// be fitted to it (the committed examples hold the values this prints); the molecule then
/// gets back the conformation read from its file.
void SolveThenFitProfile(MonteCarloObj& mc, PowderModel& m, Crystal& cryst, Molecule& mol,
                         const long trials)
{
   const long start = mol.CreateParamSet("conformation read from file");
   std::srand(7);
   long n = trials;
   mol.RandomizeParameters();
   mc.Optimize(n, true, 0, -1);
   std::cout << "first solution: cost " << mc.GetBestCost() << std::endl;
   // Only the profile, background and scale are fitted: the structure stays as found.
   cryst.FixAllPar();
   FitProfile(m);
   for (long i = 0; i < mol.GetParCount(); ++i) mol.GetPar(i).SetIsFixed(false);
   mol.GetPar(int32_t(3)).SetIsFixed(true);
   mol.RestoreParamSet(start);
   mol.EraseParamSet(start);
}

/// The same random position, orientation and torsions on every run of the generator.
void RandomStart(Molecule& mol)
{
   std::srand(1);
   mol.RandomizeParameters();
}

void Save(const std::string& name)
{
   if (!XMLSaveAllObjects(name)) throw DelmoraException("cannot write " + name);
   std::cout << "Wrote " << name << std::endl;
}

} // namespace

void WriteAminoquinoline(const std::string& data, const std::string& out)
{
   Crystal* cryst = new Crystal(7.748f, 7.650f, 12.736f, "P 21 21 21");
   cryst->SetName("3-aminoquinoline");
   Molecule& mol =
      MoleculeFromFenskeHall(*cryst, data + "/zmatrix/aminoquinoline.fhz", "aminoquinoline");
   mol.GetFlexibilityOption().SetChoice(1);
   // Width, shape, zero and background from the least-squares fit to a first solution
   // (TARSEL_EXAMPLE_FIT=1 redoes it and prints these values).
   PowderModel m = AddPattern(*cryst, "3-aminoquinoline NSLS X3B1", 1.148407f,
                              REAL(std::sqrt(3.88776e-7) * 180 / M_PI), 0.561908f, -1.90302e-4f);
   m.pattern->ImportPowderPatternGSAS(data + "/powder/aminoquinoline/Quinoli.gda");
   FinishPattern(m, 250, 50,
                 {351.352f, 313.324f, 289.762f, 273.09f,  266.358f, 274.43f,  275.202f, 304.171f,
                  319.329f, 339.82f,  357.248f, 351.853f, 349.322f, 334.395f, 322.872f, 305.024f,
                  277.566f, 258.241f, 231.153f, 213.584f, 195.55f,  188.878f, 185.749f, 198.464f,
                  208.565f, 201.432f, 197.825f, 198.791f, 194.096f, 195.773f});
   MonteCarloObj& mc = AddOptimization(*cryst, mol, *m.pattern, "aminoquinoline solution");
   if (std::getenv("TARSEL_EXAMPLE_FIT") != nullptr)
      SolveThenFitProfile(mc, m, *cryst, mol, 200000);
   RandomStart(mol);
   Save(out + "/aminoquinoline.xml");
}

void WriteHydrochlorothiazide(const std::string& data, const std::string& out)
{
   // The cell indexed from this pattern (DASH Pawley set), not the one of the mol2 file.
   Crystal* cryst = new Crystal(9.93817f, 8.49777f, 7.31696f, REAL(M_PI / 2),
                                REAL(111.1893 * M_PI / 180), REAL(M_PI / 2), "P 1 21 1");
   cryst->SetName("hydrochlorothiazide");
   Molecule& mol = MoleculeFromFenskeHall(*cryst, data + "/zmatrix/hydrochlorothiazide.fhz",
                                          "hydrochlorothiazide");
   const std::string xye = out + "/.Tutorial_01.xye";
   const REAL lambda = StripWavelengthLine(data + "/powder/dash/tutorial-01/Tutorial_01.xye", xye);
   // Fitted as for aminoquinoline.
   PowderModel m = AddPattern(*cryst, "hydrochlorothiazide (DASH tutorial 1)", lambda,
                              REAL(std::sqrt(2.44647e-7) * 180 / M_PI), 0.785159f, -9.89789e-5f);
   m.pattern->ImportPowderPattern2ThetaObsSigma(xye);
   std::remove(xye.c_str());
   FinishPattern(m, 250, 50,
                 {71.3048f, 51.9059f, 35.7506f, 35.7539f, 37.4065f, 38.7477f, 50.2387f, 50.0949f,
                  65.6783f, 57.7524f, 86.1861f, 91.4699f, 110.356f, 106.144f, 109.901f, 108.395f,
                  105.788f, 102.29f,  94.6371f, 88.053f,  82.295f,  70.373f,  72.3208f, 65.407f,
                  65.776f,  66.3163f, 66.8547f, 76.0184f, 69.1044f, 69.7024f, 66.9717f, 67.6395f,
                  72.7612f, 62.6805f, 71.0086f, 71.4796f, 72.0406f, 74.5934f, 74.3553f, 69.8257f});
   MonteCarloObj& mc = AddOptimization(*cryst, mol, *m.pattern, "hydrochlorothiazide solution");
   if (std::getenv("TARSEL_EXAMPLE_FIT") != nullptr)
      SolveThenFitProfile(mc, m, *cryst, mol, 1000000);
   RandomStart(mol);
   Save(out + "/hydrochlorothiazide.xml");
}

void WriteFamotidine(const std::string& data, const std::string& out)
{
   // The DASH Pawley cell of this pattern.
   Crystal* cryst = new Crystal(17.76619f, 5.33365f, 18.31337f, REAL(M_PI / 2),
                                REAL(123.6388 * M_PI / 180), REAL(M_PI / 2), "P 1 21/c 1");
   cryst->SetName("famotidine");
   Molecule& mol = MoleculeFromFenskeHall(*cryst, data + "/zmatrix/famotidine.fhz", "famotidine");
   const std::string xye = out + "/.Famotidine.xye";
   const REAL lambda = StripWavelengthLine(data + "/powder/famotidine/Famotidine.xye", xye);
   PowderModel m = AddPattern(*cryst, "famotidine Cu K-alpha1", lambda, 0.11f);
   m.pattern->ImportPowderPattern2ThetaObsSigma(xye);
   std::remove(xye.c_str());
   m.pattern->SetMaxSinThetaOverLambda(0.25f);
   FinishPattern(m, 100, 40);
   MonteCarloObj& mc = AddOptimization(*cryst, mol, *m.pattern, "famotidine solution");
   if (std::getenv("TARSEL_EXAMPLE_FIT") != nullptr)
      SolveThenFitProfile(mc, m, *cryst, mol, 3000000);
   RandomStart(mol);
   Save(out + "/famotidine.xml");
}

void WriteVerapamil(const std::string& data, const std::string& out)
{
   // The DASH Pawley cell; the wavelength is in the .dsl file, not in the pattern.
   const double d = M_PI / 180;
   Crystal* cryst = new Crystal(7.08991f, 10.59464f, 19.20684f, REAL(100.1068 * d),
                                REAL(93.7396 * d), REAL(101.5610 * d), "P -1");
   cryst->SetName("verapamil hydrochloride");
   Molecule& mol = MoleculeFromFenskeHall(*cryst, data + "/zmatrix/verapamil.fhz", "verapamil");
   // The cation holds no chlorine: the ion gets its own power.
   ScatteringPowerAtom* cl = new ScatteringPowerAtom("Cl", "Cl", 1.5);
   cryst->InsertScatteringPower(cl);
   Atom* chloride = new Atom(0.5f, 0.5f, 0.5f, "Cl1", cl);
   cryst->InsertScatterer(chloride);
   PowderModel m = AddPattern(*cryst, "verapamil hydrochloride Cu K-alpha1", 1.54056f, 0.10f);
   m.pattern->ImportPowderPattern2ThetaObsSigma(data + "/powder/verapamil/Verap.xye");
   m.pattern->SetMaxSinThetaOverLambda(0.25f);
   FinishPattern(m, 100, 40);
   AddOptimization(*cryst, mol, *m.pattern, "verapamil hydrochloride solution");
   for (const char* p : {"x", "y", "z"}) chloride->GetPar(p)->SetIsFixed(false);
   RandomStart(mol);
   Save(out + "/verapamil.xml");
}
