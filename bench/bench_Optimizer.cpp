// Trials per second of the Monte Carlo optimiser on a cheap analytic cost (30 parameters),
// so that the optimiser's own work per trial shows; and the cost alone for comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Delmora/optim/GlobalOptimObj.h"
#include "Delmora/core/RefinableObj.h"

using namespace Delmora;

namespace
{

const int kNbPar = 30;

/// Sum of squares of 30 limited parameters.
class BowlObj : public RefinableObj
{
public:
   BowlObj() : mValues(kNbPar, REAL(1))
   {
      SetName("bowl");
      for (int i = 0; i < kNbPar; ++i)
         AddPar(RefinablePar("p" + std::to_string(i), &mValues[i], -5, 5, gCategoryRoot));
   }
   REAL GetLogLikelihood() const override
   {
      REAL c = 0;
      for (const REAL v : mValues) c += v * v;
      return c;
   }

private:
   std::vector<REAL> mValues;
};

void RunOptimizer(benchmark::State& state, GlobalOptimType algorithm)
{
   BowlObj obj;
   MonteCarloObj mc;
   mc.AddRefinedObject(obj);
   mc.SetAlgorithmSimulatedAnnealing(ANNEALING_SMART, 1, REAL(0.001), ANNEALING_SMART, 8,
                                     REAL(0.125));
   mc.GetAlgorithmOption().SetChoice(algorithm);
   mc.GetSaveBestConfigOption().SetChoice(0);
   std::srand(1);
   const long trialsPerRun = 30000;
   long total = 0;
   for (auto _ : state)
   {
      long nbTrials = trialsPerRun;
      mc.Optimize(nbTrials, true);
      total += trialsPerRun - nbTrials;
   }
   state.SetItemsProcessed(total);
   state.counters["trials/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}

void BM_SimulatedAnnealing30Par(benchmark::State& state)
{
   RunOptimizer(state, GLOBAL_OPTIM_SIMULATED_ANNEALING);
}
void BM_ParallelTempering30Par(benchmark::State& state)
{
   RunOptimizer(state, GLOBAL_OPTIM_PARALLEL_TEMPERING);
}

// The cost evaluation and random move alone (what a trial cannot avoid).
void BM_MoveAndCostOnly30Par(benchmark::State& state)
{
   BowlObj obj;
   obj.BuildFreeParameterList();
   std::srand(1);
   long total = 0;
   for (auto _ : state)
   {
      obj.ResetRandomMoveFlag();
      obj.RandomMove(REAL(0.5), gCategoryRoot);
      benchmark::DoNotOptimize(obj.GetLogLikelihood());
      ++total;
   }
   state.SetItemsProcessed(total);
   state.counters["trials/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SimulatedAnnealing30Par)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParallelTempering30Par)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveAndCostOnly30Par);
