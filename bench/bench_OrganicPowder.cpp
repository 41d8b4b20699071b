// Trials per second of the whole powder cost with the hydrochlorothiazide molecule moving
// (flexible, its flexibility model built once), against the real synchrotron pattern with
// integrated profiles; and the share of that time spent in the molecule's own code (random
// move, component list, restraint cost).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/powder/PowderPattern.h"

using namespace Delmora;

namespace
{

struct Loaded
{
   Crystal* crystal = nullptr;
   Molecule* molecule = nullptr;
   PowderPattern* pattern = nullptr;
};

Loaded LoadExample(const std::string& name)
{
   std::streambuf* old = std::cout.rdbuf(nullptr);
   gOptimizationObjRegistry.DeleteAll();
   gPowderPatternRegistry.DeleteAll();
   gCrystalRegistry.DeleteAll();
   XMLLoadAllObjects(std::string(TARSEL_EXAMPLES) + "/" + name);
   Loaded l;
   l.crystal = &gCrystalRegistry.GetObj(0);
   l.molecule = dynamic_cast<Molecule*>(&l.crystal->GetScatterer(0));
   l.pattern = &gPowderPatternRegistry.GetObj(0);
   l.pattern->GetIntegratedProfilesOption().SetChoice(0);
   l.pattern->Prepare();
   l.crystal->EnterOptimization();
   std::cout.rdbuf(old);
   return l;
}

void Finish(Loaded& l)
{
   std::streambuf* old = std::cout.rdbuf(nullptr);
   l.crystal->LeaveOptimization();
   gOptimizationObjRegistry.DeleteAll();
   gPowderPatternRegistry.DeleteAll();
   gCrystalRegistry.DeleteAll();
   std::cout.rdbuf(old);
}

// The molecule's part of a trial: random move, component list, restraint cost. Kept out of
// line (as is the powder part) so that an instruction count can be taken of each per call:
//   valgrind --tool=callgrind --toggle-collect='*MoleculeStep*' --toggle-collect='*PowderStep*'
__attribute__((noinline)) REAL MoleculeStep(Loaded& l)
{
   l.molecule->SetRandomMoveFlag(false);
   l.molecule->RandomMove(REAL(0.3));
   l.molecule->GetComponentList();
   return l.molecule->GetLogLikelihood();
}

// The rest of the trial: the powder cost (structure factors, profiles, fit).
__attribute__((noinline)) REAL PowderStep(Loaded& l)
{
   return l.pattern->GetLogLikelihood();
}

void BM_HydrochlorothiazidePowderTrial(benchmark::State& state)
{
   Loaded l = LoadExample("hydrochlorothiazide.xml");
   std::srand(5);
   using Clock = std::chrono::steady_clock;
   Clock::duration molecule{}, total{};
   REAL sum = 0;
   for (auto _ : state)
   {
      const Clock::time_point t0 = Clock::now();
      sum += MoleculeStep(l);
      const Clock::time_point t1 = Clock::now();
      sum += PowderStep(l);
      molecule += t1 - t0;
      total += Clock::now() - t0;
   }
   benchmark::DoNotOptimize(sum);
   state.counters["trials/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
   state.counters["molecule_%"] = 100.0 * std::chrono::duration<double>(molecule).count() /
                                  std::max(1e-12, std::chrono::duration<double>(total).count());
   Finish(l);
}

// The molecule's part alone: random move, component list and restraint cost.
void BM_HydrochlorothiazideMoleculeMove(benchmark::State& state)
{
   Loaded l = LoadExample("hydrochlorothiazide.xml");
   std::srand(5);
   REAL sum = 0;
   for (auto _ : state) sum += MoleculeStep(l);
   benchmark::DoNotOptimize(sum);
   Finish(l);
}

// Entering optimisation: the flexibility model (flip groups, rings, stretch modes, tuning).
void BM_HydrochlorothiazideFlexibilityModel(benchmark::State& state)
{
   Loaded l = LoadExample("hydrochlorothiazide.xml");
   std::streambuf* old = std::cout.rdbuf(nullptr);
   for (auto _ : state)
   {
      l.molecule->BuildStretchModesBondLength();
      l.molecule->BuildStretchModesBondAngle();
      l.molecule->BuildStretchModesTorsion();
      l.molecule->TuneStretchModeAmplitudes();
      l.molecule->LinkRestraintsToStretchModes();
   }
   std::cout.rdbuf(old);
   Finish(l);
}

} // namespace

BENCHMARK(BM_HydrochlorothiazidePowderTrial)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HydrochlorothiazideMoleculeMove)->Unit(benchmark::kMicrosecond);
// The same steps, a fixed number of them, for instruction counts that compare across builds:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*MoleculeStep*'
//     build/bench/bench --benchmark_filter=HydrochlorothiazideMoleculeMove/iterations
BENCHMARK(BM_HydrochlorothiazideMoleculeMove)->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(BM_HydrochlorothiazideFlexibilityModel)->Unit(benchmark::kMillisecond);
