// The organic example models: built from the shared data, and the cheap form of the
// aminoquinoline solution (rigid molecule, random start, fixed seed).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "app/OrganicExamples.h"

using namespace Delmora;

namespace
{

void DeleteAll()
{
   gOptimizationObjRegistry.DeleteAll();
   gPowderPatternRegistry.DeleteAll();
   gCrystalRegistry.DeleteAll();
}

std::string TempFolder()
{
   char name[] = "/tmp/tarsel_examples_XXXXXX";
   const char* d = mkdtemp(name);
   return d != nullptr ? std::string(d) : std::string("/tmp");
}

// Non-hydrogen atoms of the solution found by every one of ten independent runs of the
// command line on examples/aminoquinoline.xml (all within 0.03 A of each other up to the
// equivalents below; full-profile Rwp 0.098).
const double kAminoquinoline[11][3] = {
   {0.126136, 0.501743, 0.361522},   {0.099154, 0.447496, 0.465797},
   {0.0136714, 0.558385, 0.537321},  {-0.042863, 0.720185, 0.501736},
   {-0.0165023, 0.774355, 0.398136}, {0.0685408, 0.665028, 0.327976},
   {0.153528, 0.282732, 0.501592},   {0.126973, 0.232871, 0.605456},
   {0.0373626, 0.350946, 0.66812},   {-0.0163234, 0.511615, 0.637308},
   {0.159495, 0.0611827, 0.6377}};

// RMS distance (A) to the reference over the four operations of P212121 and the eight
// origins of its Euclidean normaliser.
double RmsToReference(const Crystal& cryst, const std::vector<std::vector<double>>& atoms)
{
   double best = 1e9;
   const double ops[4][3][2] = {{{1, 0}, {1, 0}, {1, 0}},
                                {{-1, 0.5}, {-1, 0}, {1, 0.5}},
                                {{-1, 0}, {1, 0.5}, {-1, 0.5}},
                                {{1, 0.5}, {-1, 0.5}, {-1, 0}}};
   for (const auto& op : ops)
      for (int o = 0; o < 8; ++o)
      {
         const double shift[3] = {0.5 * (o & 1), 0.5 * ((o >> 1) & 1), 0.5 * ((o >> 2) & 1)};
         std::vector<double> d(3 * atoms.size());
         double mean[3] = {0, 0, 0};
         for (size_t i = 0; i < atoms.size(); ++i)
            for (int k = 0; k < 3; ++k)
            {
               d[3 * i + k] = op[k][0] * atoms[i][k] + op[k][1] + shift[k] - kAminoquinoline[i][k];
               mean[k] += d[3 * i + k] / double(atoms.size());
            }
         double sum = 0;
         for (size_t i = 0; i < atoms.size(); ++i)
         {
            REAL x = REAL(d[3 * i] - std::round(mean[0])),
                 y = REAL(d[3 * i + 1] - std::round(mean[1])),
                 z = REAL(d[3 * i + 2] - std::round(mean[2]));
            cryst.FractToCart(x, y, z);
            sum += double(x) * x + double(y) * y + double(z) * z;
         }
         best = std::min(best, std::sqrt(sum / double(atoms.size())));
      }
   return best;
}

std::vector<std::vector<double>> HeavyAtoms(const Molecule& mol)
{
   std::vector<std::vector<double>> v;
   const ScatteringComponentList& l = mol.GetComponentList();
   for (int i = 0; i < mol.GetAtomCount(); ++i)
      if (mol.GetAtom(i).GetScatteringPower()->GetSymbol() != "H")
         v.push_back({l(i).x, l(i).y, l(i).z});
   return v;
}

TEST(OrganicExamples, AminoquinolineSolvedFromARandomStart)
{
   tarsel_test::QuietOutput quiet;
   const std::string folder = TempFolder();
   WriteAminoquinoline(TARSEL_SHARED_DATA, folder);
   ASSERT_EQ(gCrystalRegistry.GetCount(), 1);
   Crystal& cryst = gCrystalRegistry.GetObj(0);
   Molecule& mol = dynamic_cast<Molecule&>(cryst.GetScatterer(0));
   EXPECT_EQ(mol.GetAtomCount(), 19);
   EXPECT_EQ(mol.GetFlexibilityOption().GetChoice(), 1);
   MonteCarloObj& mc = dynamic_cast<MonteCarloObj&>(gOptimizationObjRegistry.GetObj(0));
   std::srand(11);
   mol.RandomizeParameters();
   ASSERT_GT(RmsToReference(cryst, HeavyAtoms(mol)), 1.0);
   long trials = 150000;
   mc.Optimize(trials, true, 0, -1);
   EXPECT_LT(RmsToReference(cryst, HeavyAtoms(mol)), 0.5);
   std::remove((folder + "/aminoquinoline.xml").c_str());
   rmdir(folder.c_str());
   DeleteAll();
}

TEST(OrganicExamples, HydrochlorothiazideModel)
{
   tarsel_test::QuietOutput quiet;
   const std::string folder = TempFolder();
   WriteHydrochlorothiazide(TARSEL_SHARED_DATA, folder);
   Crystal& cryst = gCrystalRegistry.GetObj(0);
   EXPECT_NEAR(cryst.GetLatticeParameter(0), 9.93817, 1e-4);
   EXPECT_NEAR(cryst.GetLatticeParameter(4), 111.1893 * M_PI / 180, 1e-5);
   const Molecule& mol = dynamic_cast<const Molecule&>(cryst.GetScatterer(0));
   EXPECT_EQ(mol.GetAtomCount(), 25);
   EXPECT_EQ(mol.GetFlexibilityOption().GetChoice(), 0);
   const PowderPattern& p = gPowderPatternRegistry.GetObj(0);
   EXPECT_EQ(p.GetNbPoint(), 9751u);
   EXPECT_NEAR(p.GetRadiation().GetWavelength()(0), 1.1294, 1e-5);
   EXPECT_EQ(access((folder + "/.Tutorial_01.xye").c_str(), F_OK), -1);
   std::remove((folder + "/hydrochlorothiazide.xml").c_str());
   rmdir(folder.c_str());
   DeleteAll();
}

} // namespace
