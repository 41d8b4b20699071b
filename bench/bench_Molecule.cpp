// Cost of a molecule during an optimisation:
//  - BM_MoleculeSingleCrystalTrial: hydrochlorothiazide (25 atoms, the DASH tutorial model)
//    in its P21 cell with 500 reflections: one random move of the crystal (the molecule turns
//    and translates), then the whole single-crystal cost with the restraint cost;
//  - BM_MoleculeRestraintCost: a 70-atom chain with bond, angle and dihedral restraints: one
//    group turn, then the restraint cost (argument 1: also the derivatives of every restraint).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "BenchSingleCrystal.h"

using namespace Delmora;

namespace
{

// One row of the atom table. The element doubles as the key under which atoms share a scattering
// power, and the coordinates are Cartesian, in angstroms.
struct MolAtomSpec
{
   const char* name;
   const char* element;
   double x, y, z;
};

// Tutorial_01.mol2 (HCSBTZ): atoms and bonds.
const MolAtomSpec kAtoms[] = {
   {"C1", "C", 0.2630, 1.0404, 8.5215},     {"C2", "C", 0.8204, 0.9416, 6.1165},
   {"C3", "C", 1.7336, 1.1725, 5.0757},     {"C4", "C", 1.4087, 0.8802, 3.7813},
   {"C5", "C", 0.1160, 0.4030, 3.4040},     {"C6", "C", -0.8135, 0.2420, 4.4225},
   {"C7", "C", -0.4741, 0.4653, 5.7402},    {"N1", "N", -1.1410, 1.2696, 8.1517},
   {"N2", "N", 1.1624, 1.2441, 7.3794},     {"N3", "N", -0.1651, 1.3037, 0.8020},
   {"O1", "O", 0.5389, -0.9748, 1.2545},    {"O2", "O", -1.7401, -0.3085, 1.8130},
   {"O3", "O", -1.4902, -1.0898, 7.5439},   {"O4", "O", -2.9214, 0.6280, 6.5719},
   {"S1", "S", -0.3391, 0.0000, 1.7582},    {"S2", "S", -1.6474, 0.2139, 7.0059},
   {"Cl1", "Cl", 2.6440, 1.1231, 2.5778},   {"H1C1", "H", 0.3713, 0.0233, 8.8773},
   {"H2C1", "H", 0.5356, 1.7298, 9.3110},   {"H1C3", "H", 2.7079, 1.5876, 5.3017},
   {"H1C6", "H", -1.8231, -0.0644, 4.1777}, {"H1N1", "H", -1.7220, 1.9895, 8.5544},
   {"H1N2", "H", 2.0792, 1.6289, 7.5511},   {"H1N3", "H", -0.4280, 1.0667, -0.1429},
   {"H2N3", "H", -0.7562, 2.0495, 1.1373},
};
// Each pair holds zero-based positions in kAtoms, so reordering that table breaks the bonds. For
// example {0, 7} joins C1 and N1, which lie about 1.47 A apart.
const int kBonds[][2] = {
   {0, 7},  {0, 8},  {0, 17}, {0, 18}, {1, 2},   {1, 6},   {1, 8},   {2, 3},   {2, 19},
   {3, 4},  {3, 16}, {4, 5},  {4, 14}, {5, 6},   {5, 20},  {6, 15},  {7, 15},  {7, 21},
   {8, 22}, {9, 14}, {9, 23}, {9, 24}, {10, 14}, {11, 14}, {12, 15}, {13, 15},
};

// Converts degrees to the radians used for cell and restraint angles: 111.72 degrees becomes about
// 1.950.
const double kDeg = M_PI / 180;

// Times one trial as a move of the crystal followed by three costs: data, crystal and molecule.
// Building the model, generating reflections and the first evaluation all happen before the timed
// loop.
void BM_MoleculeSingleCrystalTrial(benchmark::State& state)
{
   // Declared first so that it is destroyed last, which keeps output silenced while the crystal is
   // torn down as well.
   Quiet q;
   std::unique_ptr<Crystal> cr(new Crystal(7.419f, 8.521f, 10.003f, REAL(90 * kDeg),
                                           REAL(111.72 * kDeg), REAL(90 * kDeg), "P 1 21 1"));
   // The option is looked up by name, so its position does not matter; if no name matches, the
   // crystal keeps its default.
   for (int o = 0; o < cr->GetOptionCount(); ++o)
      if (cr->GetOption(o).GetName() == "Use Dynamical Occupancy Correction")
         cr->GetOption(o).SetChoice(0);
   std::map<std::string, ScatteringPowerAtom*> powers;
   Molecule* mol = new Molecule(*cr, "HCTZ");
   for (const MolAtomSpec& a : kAtoms)
   {
      // A reference to the map slot: the first atom of an element finds a null pointer there and
      // fills it, and later atoms reuse it. The 25 atoms thus share six powers.
      ScatteringPowerAtom*& p = powers[a.element];
      if (p == nullptr)
      {
         p = new ScatteringPowerAtom(a.element, a.element, 2);
         cr->InsertScatteringPower(p);
      }
      mol->AddAtom(REAL(a.x), REAL(a.y), REAL(a.z), p, a.name, false);
   }
   for (const auto& b : kBonds)
   {
      MolAtom& a1 = mol->GetAtom(b[0]);
      MolAtom& a2 = mol->GetAtom(b[1]);
      // The target length of each bond is the distance in the starting coordinates, so the bond
      // restraints begin at their ideal values, up to rounding.
      const REAL dx = a1.GetX() - a2.GetX(), dy = a1.GetY() - a2.GetY(), dz = a1.GetZ() - a2.GetZ();
      mol->AddBond(a1, a2, std::sqrt(dx * dx + dy * dy + dz * dz), 0.02f, 1, false);
   }
   mol->GetAutoOptimizeConformationOption().SetChoice(1);
   mol->GetFlexibilityOption().SetChoice(1);
   cr->InsertScatterer(mol);
   mol->SetX(0.3f);
   mol->SetY(0.25f);
   mol->SetZ(0.6f);

   // The observed intensities are computed from the structure as it stands now, so the atoms and
   // the molecule's position must be set before this call. The trials then move away from that
   // reference.
   std::unique_ptr<DiffractionDataSingleCrystal> d = MakeBenchData(*cr, 500);
   cr->EnterOptimization(true);
   d->EnterOptimization(true, false);
   cr->BuildFreeParameterList();
   mol->BuildFreeParameterList();
   // A fixed seed makes moves drawn from rand() repeat from run to run.
   std::srand(1);
   // Evaluated once outside the loop, so that work done only by a first call is not timed.
   d->GetLogLikelihood();
   double sum = 0;
   for (auto _ : state)
   {
      cr->ResetRandomMoveFlag();
      cr->RandomMove(1, gCategoryRoot);
      sum += d->GetLogLikelihood() + cr->GetLogLikelihood() + mol->GetLogLikelihood();
   }
   // Using the accumulated sum keeps the compiler from discarding the cost evaluations as unused.
   benchmark::DoNotOptimize(sum);
   // Counts one item per trial, so the report also gives trials per second.
   state.SetItemsProcessed(state.iterations());
   state.counters["refl"] = d->GetUsedReflectionCount();
   d->LeaveOptimization();
   cr->LeaveOptimization();
   // The data set was built on the crystal, so it goes first, while the crystal still exists.
   d.reset();
}

// Times the restraint cost with no diffraction data involved. Each iteration turns half of the
// chain slightly, so the cost is evaluated on changed coordinates.
void BM_MoleculeRestraintCost(benchmark::State& state)
{
   Quiet q;
   std::unique_ptr<Crystal> cr(new Crystal(20, 20, 20, "P1"));
   ScatteringPowerAtom* c = new ScatteringPowerAtom("C", "C", 2);
   cr->InsertScatteringPower(c);
   Molecule* mol = new Molecule(*cr, "Chain");
   cr->InsertScatterer(mol);
   // Neighbours differ by 1.26 in x and 0.89 in y, which gives a bond of about 1.543 A and an
   // angle near 109.5 degrees. The small sine in z also takes the chain slightly out of its plane,
   // so the restraints do not all sit exactly at their targets.
   const int n = 70;
   // Zig-zag chain, bonds 1.54 A, angles 111 degrees, anti torsions.
   for (int i = 0; i < n; ++i)
      mol->AddAtom(REAL(1.26 * i), REAL(i % 2 == 0 ? 0 : 0.89), REAL(0.05 * std::sin(i)), c,
                   "C" + std::to_string(i), false);
   // The bounds stop each loop where its last atom index would pass the end: 69 bonds, 68 angles
   // and 67 dihedrals, 204 restraints for 70 atoms.
   for (int i = 0; i + 1 < n; ++i)
      mol->AddBond(mol->GetAtom(i), mol->GetAtom(i + 1), 1.54f, 0.02f, 1, false);
   for (int i = 0; i + 2 < n; ++i)
      mol->AddBondAngle(mol->GetAtom(i), mol->GetAtom(i + 1), mol->GetAtom(i + 2), REAL(111 * kDeg),
                        REAL(2 * kDeg), false);
   for (int i = 0; i + 3 < n; ++i)
      mol->AddDihedralAngle(mol->GetAtom(i), mol->GetAtom(i + 1), mol->GetAtom(i + 2),
                            mol->GetAtom(i + 3), REAL(M_PI), REAL(5 * kDeg), false);
   // Holds atoms 35 to 69, the half of the chain that is turned.
   MolAtomSet tail;
   for (int i = n / 2; i < n; ++i) tail.insert(&mol->GetAtom(i));
   const bool derivatives = state.range(0) != 0;
   double sum = 0;
   REAL angle = 0.001f;
   for (auto _ : state)
   {
      // The angle changes sign after every turn, +0.001 then -0.001, so each pair of iterations
      // returns the chain to its starting shape, up to rounding, however long the benchmark runs.
      mol->RotateAtomSet(mol->GetAtom(n / 2), true, 0.3f, 0.2f, 1, tail, angle);
      angle = -angle;
      // The two settings take different paths: with derivatives every bond, angle and dihedral is
      // evaluated directly in turn, otherwise the molecule sums its cost in one call.
      if (derivatives)
      {
         for (const MolBond* b : mol->GetBondList()) sum += b->CalcLogLikelihood(true);
         for (const MolBondAngle* a : mol->GetBondAngleList()) sum += a->CalcLogLikelihood(true);
         for (const MolDihedralAngle* t : mol->GetDihedralAngleList())
            sum += t->CalcLogLikelihood(true);
      }
      else
         sum += mol->GetLogLikelihood();
   }
   benchmark::DoNotOptimize(sum);
   state.counters["restraints"] = double(mol->GetRestraintCount());
}

} // namespace

BENCHMARK(BM_MoleculeSingleCrystalTrial)->Unit(benchmark::kMicrosecond);
// Registers two runs, labelled deriv:0 and deriv:1, whose value reaches the function through
// state.range(0).
BENCHMARK(BM_MoleculeRestraintCost)
   ->ArgName("deriv")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMicrosecond);
