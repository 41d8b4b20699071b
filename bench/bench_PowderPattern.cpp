// Trials per second against a powder pattern: a 20-atom crystal (P21/c, 80 atoms in the
// cell) and a 3000-point Cu Kalpha pattern. Each trial moves the atoms and evaluates the
// whole cost: structure factors, intensities, the profile sum (cached profiles) and the
// scale fit, with integrated or full profiles; and the same inside the Monte Carlo loop.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/optim/GlobalOptimObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{

const double kD2R = 0.017453292519943295;

struct Model
{
   std::unique_ptr<Crystal> crystal;
   std::unique_ptr<PowderPattern> pattern;
   PowderPatternDiffraction* phase = nullptr;
};

/// 20 atoms at random positions (C, N, O, S), a simulated pattern set as observed.
Model MakeModel(const bool integrated)
{
   std::srand(4242);
   Model m;
   m.crystal.reset(new Crystal(REAL(10.1), REAL(8.3), REAL(12.7), REAL(90 * kD2R),
                               REAL(103.4 * kD2R), REAL(90 * kD2R), "P 1 21/c 1"));
   const char* elements[4] = {"C", "N", "O", "S"};
   ScatteringPowerAtom* powers[4];
   for (int i = 0; i < 4; ++i)
   {
      powers[i] = new ScatteringPowerAtom(elements[i], elements[i], REAL(2.5));
      m.crystal->InsertScatteringPower(powers[i]);
   }
   for (int i = 0; i < 20; ++i)
   {
      const int e = i < 12 ? 0 : (i < 15 ? 1 : (i < 18 ? 2 : 3));
      m.crystal->InsertScatterer(new Atom(RandomUnit(), RandomUnit(), RandomUnit(),
                                          std::string(elements[e]) + std::to_string(i), powers[e]));
   }
   m.pattern.reset(new PowderPattern);
   m.pattern->GetRadiation().SetWavelength("Cu");
   m.pattern->SetPowderPatternGrid(3000, REAL(5 * kD2R), REAL(0.02 * kD2R));
   m.phase = new PowderPatternDiffraction;
   m.phase->SetName("phase");
   m.phase->SetCrystal(*m.crystal);
   m.phase->SetPseudoVoigtProfile(REAL(2e-5), REAL(1e-5), REAL(-2e-6), REAL(0.5), 0);
   m.pattern->AddComponent(*m.phase);
   m.pattern->Prepare();
   RealVector obs = m.pattern->GetPowderPatternCalc();
   for (int k = 0; k < obs.numElements(); ++k) obs(k) = REAL(1e-3) * obs(k) + 10;
   m.pattern->SetPowderPatternObs(obs);
   m.pattern->GetIntegratedProfilesOption().SetChoice(integrated ? 0 : 1);
   // Free the atom coordinates (the trial moves them).
   for (int i = 0; i < m.crystal->GetNbScatterer(); ++i)
      for (const char* c : {"x", "y", "z"}) m.crystal->GetScatterer(i).GetPar(c)->SetIsFixed(false);
   return m;
}

// One trial: random move of every atom, then the pattern's cost (scale refitted).
void CostTrials(benchmark::State& state, const bool integrated)
{
   Model m = MakeModel(integrated);
   m.pattern->EnterOptimization(true, false);
   m.crystal->EnterOptimization(true, false);
   m.crystal->BuildFreeParameterList();
   for (int i = 0; i < m.crystal->GetNbScatterer(); ++i)
      m.crystal->GetScatterer(i).BuildFreeParameterList();
   const REAL c0 = m.pattern->GetLogLikelihood();
   m.crystal->RandomMove(REAL(0.1), gCategoryRoot);
   if (m.pattern->GetLogLikelihood() == c0) state.SkipWithError("the move changed nothing");
   long n = 0;
   for (auto _ : state)
   {
      m.crystal->ResetRandomMoveFlag();
      m.crystal->RandomMove(REAL(0.1), gCategoryRoot);
      benchmark::DoNotOptimize(m.pattern->GetLogLikelihood());
      ++n;
   }
   m.crystal->LeaveOptimization();
   m.pattern->LeaveOptimization();
   state.counters["trials/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
   state.counters["reflections"] = m.phase->GetUsedReflectionCount();
}

void BM_PowderCost20AtomsIntegrated(benchmark::State& state)
{
   CostTrials(state, true);
}
void BM_PowderCost20AtomsFullProfile(benchmark::State& state)
{
   CostTrials(state, false);
}

// The same through the Monte Carlo optimiser (parallel tempering, default schedules).
void BM_PowderMonteCarlo20Atoms(benchmark::State& state)
{
   Model m = MakeModel(true);
   MonteCarloObj mc;
   mc.AddRefinedObject(*m.crystal);
   mc.AddRefinedObject(*m.pattern);
   mc.GetSaveBestConfigOption().SetChoice(0);
   long total = 0;
   for (auto _ : state)
   {
      long nbTrials = 3000;
      mc.Optimize(nbTrials, true);
      total += 3000 - nbTrials;
   }
   state.counters["trials/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}

// A width change: every profile recomputed, then the cost.
void BM_PowderProfileRecompute20Atoms(benchmark::State& state)
{
   Model m = MakeModel(true);
   RefinablePar& w = *m.phase->GetProfile().GetPar("W");
   w.SetIsFixed(false);
   bool up = true;
   for (auto _ : state)
   {
      w.SetValue(up ? REAL(2.1e-5) : REAL(2e-5));
      up = !up;
      benchmark::DoNotOptimize(m.pattern->GetLogLikelihood());
   }
}

} // namespace

BENCHMARK(BM_PowderCost20AtomsIntegrated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PowderCost20AtomsFullProfile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PowderMonteCarlo20Atoms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowderProfileRecompute20Atoms)->Unit(benchmark::kMicrosecond);
