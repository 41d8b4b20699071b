// The organic example models: built from the shared data, and the cheap forms of their
// solutions from random starts (aminoquinoline rigid, hydrochlorothiazide flexible; fixed seeds).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/MoleculeRestraints.h"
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

// An atom of the molecule in the crystal: element and fractional position.
struct SiteAtom
{
   std::string element;
   double x, y, z;
};

// The molecule's atoms as the crystal sees them, in atom order, hydrogen atoms left out or not.
std::vector<SiteAtom> Sites(const Molecule& mol, const bool withHydrogen)
{
   std::vector<SiteAtom> v;
   const ScatteringComponentList& l = mol.GetComponentList();
   for (int i = 0; i < mol.GetAtomCount(); ++i)
   {
      const std::string el = mol.GetAtom(i).GetScatteringPower()->GetSymbol();
      if (withHydrogen || el != "H") v.push_back({el, l(i).x, l(i).y, l(i).z});
   }
   return v;
}

// Length (A) of a fractional difference.
double Length(const Crystal& cryst, double dx, double dy, double dz)
{
   REAL x = REAL(dx), y = REAL(dy), z = REAL(dz);
   cryst.FractToCart(x, y, z);
   return std::sqrt(double(x) * x + double(y) * y + double(z) * z);
}

// RMS distance (A) to the reference over the four operations of P212121 and the eight
// origins of its Euclidean normaliser.
double RmsToReference(const Crystal& cryst, const std::vector<SiteAtom>& atoms)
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
         {
            const double xyz[3] = {atoms[i].x, atoms[i].y, atoms[i].z};
            for (int k = 0; k < 3; ++k)
            {
               d[3 * i + k] = op[k][0] * xyz[k] + op[k][1] + shift[k] - kAminoquinoline[i][k];
               mean[k] += d[3 * i + k] / double(atoms.size());
            }
         }
         double sum = 0;
         for (size_t i = 0; i < atoms.size(); ++i)
         {
            const double l = Length(cryst, d[3 * i] - std::round(mean[0]),
                                    d[3 * i + 1] - std::round(mean[1]),
                                    d[3 * i + 2] - std::round(mean[2]));
            sum += l * l;
         }
         best = std::min(best, std::sqrt(sum / double(atoms.size())));
      }
   return best;
}

// Hydrochlorothiazide, non-hydrogen atoms of the published structure (CSD HCSBTZ, the DASH
// tutorial's mol2 in the cell 7.419 8.521 10.003 beta 111.72) moved into the cell indexed from
// the pattern: x' = z, y' = -y, z' = x (a' = c, b' = -b, c' = a). Made by:
//   om = upper-triangular orthogonalisation matrix of the mol2 cell (a along x, c* along z)
//   f = inv(om) @ xyz for every atom of Tutorial_01.mol2; print(f[2], -f[1], f[0])
struct RefAtom
{
   const char* element;
   double x, y, z;
};
const RefAtom kHydrochlorothiazide[17] = {
   {"C", 0.916998, -0.122098, 0.492999},  {"C", 0.658196, -0.110503, 0.438998},
   {"C", 0.546196, -0.137601, 0.506203},  {"C", 0.406905, -0.103298, 0.392909},
   {"C", 0.366304, -0.047295, 0.198409},  {"C", 0.475905, -0.028400, 0.127809},
   {"C", 0.617703, -0.054606, 0.244308},  {"N", 0.877204, -0.148997, 0.283900},
   {"N", 0.794097, -0.146004, 0.552905},  {"N", 0.086303, -0.152998, 0.020809},
   {"O", 0.134997, 0.114400, 0.139996},   {"O", 0.195097, 0.036205, -0.137200},
   {"O", 0.811799, 0.127896, 0.204196},   {"O", 0.707202, -0.073700, -0.040904},
   {"S", 0.189200, 0.000000, 0.048697},   {"S", 0.753905, -0.025103, 0.154120},
   {"Cl", 0.277397, -0.131804, 0.494794}};

// RMS distance (A) from each non-hydrogen atom to the nearest reference atom of its element,
// over the two operations of P21, the origins of its Euclidean normaliser (x and z by 0 or 1/2,
// y free: the mean y difference is taken out) and the inversion.
double RmsToHydrochlorothiazide(const Crystal& cryst, const std::vector<SiteAtom>& atoms)
{
   double best = 1e9;
   for (const double inv : {1.0, -1.0})
      for (const int op : {0, 1})
         for (int o = 0; o < 4; ++o)
         {
            std::vector<SiteAtom> m = atoms;
            for (SiteAtom& a : m)
            {
               if (op == 1)
               {
                  a.x = -a.x;
                  a.y += 0.5;
                  a.z = -a.z;
               }
               a.x = inv * a.x + 0.5 * (o & 1);
               a.y = inv * a.y;
               a.z = inv * a.z + 0.5 * (o >> 1);
            }
            double dy = 0, rms = 0;
            for (int pass = 0; pass < 3; ++pass)
            {
               double sumY = 0, sum2 = 0;
               for (const SiteAtom& a : m)
               {
                  double nearest = 1e9, nearestY = 0;
                  for (const RefAtom& r : kHydrochlorothiazide)
                  {
                     if (a.element != r.element) continue;
                     double d[3] = {r.x - a.x, r.y - a.y - dy, r.z - a.z};
                     for (double& c : d) c -= std::round(c);
                     const double l = Length(cryst, d[0], d[1], d[2]);
                     if (l < nearest)
                     {
                        nearest = l;
                        nearestY = d[1];
                     }
                  }
                  sumY += nearestY;
                  sum2 += nearest * nearest;
               }
               dy += sumY / double(m.size());
               rms = std::sqrt(sum2 / double(m.size()));
            }
            best = std::min(best, rms);
         }
   return best;
}

// Shortest distance (A) between atoms of two different copies of the molecule (the crystal's
// symmetry operations and lattice translations): a bump check, with or without hydrogen atoms.
double ShortestContact(const Crystal& cryst, const std::vector<SiteAtom>& atoms)
{
   double mean[3] = {0, 0, 0};
   for (const SiteAtom& a : atoms)
   {
      mean[0] += a.x / double(atoms.size());
      mean[1] += a.y / double(atoms.size());
      mean[2] += a.z / double(atoms.size());
   }
   for (double& m : mean) m = std::floor(m);
   double best = 1e9;
   for (const SiteAtom& b : atoms)
   {
      const RealMatrix copies = cryst.GetSpaceGroup().GetEquivalentPositions(
         REAL(b.x - mean[0]), REAL(b.y - mean[1]), REAL(b.z - mean[2]));
      for (int r = 0; r < copies.rows(); ++r)
         for (int tx = -2; tx <= 2; ++tx)
            for (int ty = -2; ty <= 2; ++ty)
               for (int tz = -2; tz <= 2; ++tz)
               {
                  if (r == 0 && tx == 0 && ty == 0 && tz == 0) continue; // the molecule itself
                  for (const SiteAtom& a : atoms)
                     best = std::min(best, Length(cryst, copies(r, 0) + tx - (a.x - mean[0]),
                                                  copies(r, 1) + ty - (a.y - mean[1]),
                                                  copies(r, 2) + tz - (a.z - mean[2])));
               }
   }
   return best;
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
   ASSERT_GT(RmsToReference(cryst, Sites(mol, false)), 1.0);
   long trials = 150000;
   mc.Optimize(trials, true, 0, -1);
   EXPECT_LT(RmsToReference(cryst, Sites(mol, false)), 0.5);
   // Shortest contacts between molecules in the ten runs: 3.12-3.13 A without hydrogen atoms,
   // 2.24-2.26 A with them.
   EXPECT_GT(ShortestContact(cryst, Sites(mol, false)), 2.9);
   EXPECT_GT(ShortestContact(cryst, Sites(mol, true)), 2.0);
   std::remove((folder + "/aminoquinoline.xml").c_str());
   rmdir(folder.c_str());
   DeleteAll();
}

// The flexible molecule from a random position, orientation and conformation, until the cost
// is below 12 500 (the README calls a run solved below 13 000; 20 runs of the command line with
// --finalcost 12500 got there after 38 000 to 425 000 trials, median 135 000, all then within
// 0.04-0.08 A RMS of the published structure). Checked against the published coordinates and
// for bumps: in the published structure the shortest contacts between molecules are 2.87 A
// (N-H...O) without the hydrogen atoms and 1.92 A with them; in those 20 solutions, 2.74 and
// 1.68 A at the shortest.
TEST(OrganicExamples, HydrochlorothiazideSolvedFromARandomStart)
{
   tarsel_test::QuietOutput quiet;
   const std::string folder = TempFolder();
   WriteHydrochlorothiazide(TARSEL_SHARED_DATA, folder);
   Crystal& cryst = gCrystalRegistry.GetObj(0);
   Molecule& mol = dynamic_cast<Molecule&>(cryst.GetScatterer(0));
   MonteCarloObj& mc = dynamic_cast<MonteCarloObj&>(gOptimizationObjRegistry.GetObj(0));
   std::srand(3);
   mc.RandomizeInitialConfiguration();
   ASSERT_GT(RmsToHydrochlorothiazide(cryst, Sites(mol, false)), 1.0);
   long trials = 1000000;
   mc.Optimize(trials, true, 12500, -1);
   EXPECT_LT(mc.GetBestCost(), 12500);
   EXPECT_LT(RmsToHydrochlorothiazide(cryst, Sites(mol, false)), 0.5);
   EXPECT_GT(ShortestContact(cryst, Sites(mol, false)), 2.5);
   EXPECT_GT(ShortestContact(cryst, Sites(mol, true)), 1.4);
   std::remove((folder + "/hydrochlorothiazide.xml").c_str());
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
   // The chemical bonds only (as Open Babel finds them): the chlorine is bonded to its carbon
   // and not to that carbon's neighbours 2.7 A away.
   EXPECT_EQ(mol.GetBondList().size(), 26u);
   EXPECT_EQ(mol.GetBondAngleList().size(), 45u);
   std::vector<std::string> chlorineBonds;
   for (const MolBond* b : mol.GetBondList())
   {
      const std::string a1 = b->GetAtom1().GetName(), a2 = b->GetAtom2().GetName();
      if (a1 == "Cl18") chlorineBonds.push_back(a2);
      if (a2 == "Cl18") chlorineBonds.push_back(a1);
   }
   EXPECT_EQ(chlorineBonds, std::vector<std::string>{"C12"});
   const PowderPattern& p = gPowderPatternRegistry.GetObj(0);
   EXPECT_EQ(p.GetNbPoint(), 9751u);
   EXPECT_NEAR(p.GetRadiation().GetWavelength()(0), 1.1294, 1e-5);
   EXPECT_EQ(access((folder + "/.Tutorial_01.xye").c_str(), F_OK), -1);
   std::remove((folder + "/hydrochlorothiazide.xml").c_str());
   rmdir(folder.c_str());
   DeleteAll();
}

} // namespace
