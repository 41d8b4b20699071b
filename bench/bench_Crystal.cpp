// Per-trial cost of a crystal during an optimisation: 20 atoms on general positions, the
// whole structure moved at random each trial (as the Monte Carlo optimiser does), then
//  - BM_CrystalTrial: component list (with or without the dynamical occupancy correction)
//    and the anti-bump cost (1.5 A between all pairs of powers);
//  - BM_CrystalTrialOneAtom: the same, but one atom of the 20 moved per trial (the rows of
//    the neighbour table of the others are updated, not rebuilt);
//  - BM_CrystalMoveOutsideOptimization: the component list alone after a move, outside an
//    optimisation (the crystal window's refresh);
//  - BM_SingleCrystalTrial: the full cost of a trial with single-crystal data (100
//    reflections, fast functions): data log-likelihood plus the crystal's own costs.
// Argument 0: correction off (0) or on (1). Times are per trial.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "BenchSingleCrystal.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{

struct Structure
{
   std::unique_ptr<Crystal> cr;
   std::vector<Scatterer*> atoms;
};

// 20 atoms of 4 elements at random in a cell of edges a, 1.05a, 0.95a; anti-bump distances
// of 1.5 A for every pair of powers (merging allowed between identical ones).
Structure MakeStructure(const char* sg, const double a, const bool correction)
{
   Structure s;
   s.cr.reset(new Crystal(REAL(a), REAL(a * 1.05), REAL(a * 0.95), sg));
   const char* el[] = {"C", "N", "O", "S"};
   ScatteringPowerAtom* pw[4];
   for (int i = 0; i < 4; ++i)
   {
      pw[i] = new ScatteringPowerAtom(el[i], el[i], REAL(1.0));
      s.cr->InsertScatteringPower(pw[i]);
   }
   for (int i = 0; i < 4; ++i)
      for (int j = i; j < 4; ++j) s.cr->SetAntiBumpDistance(*pw[i], *pw[j], REAL(1.5), i == j);
   srand(7);
   for (int i = 0; i < 20; ++i)
   {
      Atom* at = new Atom(REAL(rand() / (RAND_MAX + 1.0)), REAL(rand() / (RAND_MAX + 1.0)),
                          REAL(rand() / (RAND_MAX + 1.0)), "A" + std::to_string(i), pw[i % 4]);
      s.cr->InsertScatterer(at);
      s.atoms.push_back(at);
   }
   for (int o = 0; o < s.cr->GetOptionCount(); ++o)
      if (s.cr->GetOption(o).GetName() == "Use Dynamical Occupancy Correction")
         s.cr->GetOption(o).SetChoice(correction ? 1 : 0);
   return s;
}

void PrepareMoves(Structure& s)
{
   s.cr->BuildFreeParameterList();
   for (Scatterer* a : s.atoms) a->BuildFreeParameterList();
}

// Trials of the crystal's own costs; every trial moves the whole structure, or (oneAtom) the
// next of its atoms.
void RunCrystalTrials(benchmark::State& state, const char* sg, const double a, const bool oneAtom)
{
   Quiet q;
   Structure s = MakeStructure(sg, a, state.range(0) != 0);
   s.cr->EnterOptimization(true);
   PrepareMoves(s);
   s.cr->GetComponentList();
   double sum = 0;
   size_t n = 0;
   for (auto _ : state)
   {
      RefinableObj& moved = oneAtom ? static_cast<RefinableObj&>(*s.atoms[n++ % s.atoms.size()])
                                    : static_cast<RefinableObj&>(*s.cr);
      moved.ResetRandomMoveFlag();
      moved.RandomMove(1, gCategoryRoot);
      s.cr->GetComponentList();
      sum += s.cr->AntiBumpCost();
   }
   benchmark::DoNotOptimize(sum);
   s.cr->LeaveOptimization();
}

void RunCrystalTrial(benchmark::State& state, const char* sg, const double a)
{
   RunCrystalTrials(state, sg, a, false);
}

void RunCrystalTrialOneAtom(benchmark::State& state, const char* sg, const double a)
{
   RunCrystalTrials(state, sg, a, true);
}

void RunMoveOutsideOptimization(benchmark::State& state, const char* sg, const double a)
{
   Quiet q;
   Structure s = MakeStructure(sg, a, state.range(0) != 0);
   PrepareMoves(s);
   s.cr->GetComponentList();
   for (auto _ : state)
   {
      s.cr->ResetRandomMoveFlag();
      s.cr->RandomMove(1, gCategoryRoot);
      benchmark::DoNotOptimize(s.cr->GetComponentList()(0).dynamicalOccupancyCorrection);
   }
}

void RunSingleCrystalTrial(benchmark::State& state, const char* sg, const double a)
{
   Quiet q;
   Structure s = MakeStructure(sg, a, state.range(0) != 0);
   std::unique_ptr<DiffractionDataSingleCrystal> d = MakeBenchData(*s.cr, 100);
   d->EnterOptimization(true, false);
   PrepareMoves(s);
   d->GetLogLikelihood();
   double sum = 0;
   for (auto _ : state)
   {
      s.cr->ResetRandomMoveFlag();
      s.cr->RandomMove(1, gCategoryRoot);
      sum += d->GetLogLikelihood() + s.cr->GetLogLikelihood();
   }
   benchmark::DoNotOptimize(sum);
   state.counters["refl"] = d->GetUsedReflectionCount();
   d->LeaveOptimization();
   d.reset();
}

void BM_CrystalTrial_P1(benchmark::State& s)
{
   RunCrystalTrial(s, "P 1", 9);
}
void BM_CrystalTrial_Pm1(benchmark::State& s)
{
   RunCrystalTrial(s, "P -1", 9);
}
void BM_CrystalTrial_Pnma(benchmark::State& s)
{
   RunCrystalTrial(s, "P n m a", 9);
}
void BM_CrystalTrial_Ia3d(benchmark::State& s)
{
   RunCrystalTrial(s, "I a -3 d", 12);
}
void BM_CrystalTrialOneAtom_P21c(benchmark::State& s)
{
   RunCrystalTrialOneAtom(s, "P 1 21/c 1", 9);
}
void BM_CrystalTrialOneAtom_Ia3d(benchmark::State& s)
{
   RunCrystalTrialOneAtom(s, "I a -3 d", 12);
}
void BM_CrystalMoveOutsideOptimization_P1(benchmark::State& s)
{
   RunMoveOutsideOptimization(s, "P 1", 9);
}
void BM_CrystalMoveOutsideOptimization_Ia3d(benchmark::State& s)
{
   RunMoveOutsideOptimization(s, "I a -3 d", 12);
}
void BM_SingleCrystalTrial_P1(benchmark::State& s)
{
   RunSingleCrystalTrial(s, "P 1", 9);
}
void BM_SingleCrystalTrial_Pm1(benchmark::State& s)
{
   RunSingleCrystalTrial(s, "P -1", 9);
}
void BM_SingleCrystalTrial_Pnma(benchmark::State& s)
{
   RunSingleCrystalTrial(s, "P n m a", 9);
}
void BM_SingleCrystalTrial_Ia3d(benchmark::State& s)
{
   RunSingleCrystalTrial(s, "I a -3 d", 12);
}

} // namespace

BENCHMARK(BM_CrystalTrial_P1)->ArgName("corr")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrystalTrial_Pm1)->ArgName("corr")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrystalTrial_Pnma)->ArgName("corr")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrystalTrial_Ia3d)->ArgName("corr")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrystalTrialOneAtom_P21c)
   ->ArgName("corr")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrystalTrialOneAtom_Ia3d)
   ->ArgName("corr")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrystalMoveOutsideOptimization_P1)
   ->ArgName("corr")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrystalMoveOutsideOptimization_Ia3d)
   ->ArgName("corr")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleCrystalTrial_P1)->ArgName("corr")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleCrystalTrial_Pm1)
   ->ArgName("corr")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleCrystalTrial_Pnma)
   ->ArgName("corr")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleCrystalTrial_Ia3d)
   ->ArgName("corr")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMicrosecond);
