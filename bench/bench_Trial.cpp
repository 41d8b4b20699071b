// Time of a whole trial of the Monte Carlo optimiser (parallel tempering): random move, the
// data cost, the crystal's own costs, acceptance and the saved sets. 20 atoms (C, N, O, S)
// at random in P21/c or Ia-3d, the dynamical occupancy correction on (default), against
//  - an integrated or a full-profile powder pattern (3000 points, Cu Kalpha),
//  - single-crystal data (1000 reflections, observed = calculated of the start),
// each without or with anti-bump distances (1.5 A for every pair of powers).
// Counter us/trial: microseconds per trial.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "BenchSingleCrystal.h"

using namespace Delmora;

namespace
{

const double kD2R = 0.017453292519943295;

enum DataKind
{
   kIntegrated,
   kFullProfile,
   kSingleCrystal
};

struct TrialModel
{
   std::unique_ptr<Crystal> crystal;
   std::unique_ptr<RefinableObj> data;
};

TrialModel MakeTrialModel(const bool cubic, const DataKind kind, const bool antiBump)
{
   TrialModel m;
   if (cubic)
      m.crystal.reset(new Crystal(REAL(12), REAL(12), REAL(12), REAL(90 * kD2R), REAL(90 * kD2R),
                                  REAL(90 * kD2R), "I a -3 d"));
   else
      m.crystal.reset(new Crystal(REAL(10.1), REAL(8.3), REAL(12.7), REAL(90 * kD2R),
                                  REAL(103.4 * kD2R), REAL(90 * kD2R), "P 1 21/c 1"));
   const char* el[4] = {"C", "N", "O", "S"};
   ScatteringPowerAtom* pw[4];
   for (int i = 0; i < 4; ++i)
   {
      pw[i] = new ScatteringPowerAtom(el[i], el[i], REAL(1.5));
      m.crystal->InsertScatteringPower(pw[i]);
   }
   if (antiBump)
      for (int i = 0; i < 4; ++i)
         for (int j = i; j < 4; ++j)
            m.crystal->SetAntiBumpDistance(*pw[i], *pw[j], REAL(1.5), i == j);
   std::srand(4242);
   for (int i = 0; i < 20; ++i)
   {
      const int e = i < 12 ? 0 : (i < 15 ? 1 : (i < 18 ? 2 : 3));
      m.crystal->InsertScatterer(new Atom(RandomUnit(), RandomUnit(), RandomUnit(),
                                          std::string(el[e]) + std::to_string(i), pw[e]));
   }
   if (kind == kSingleCrystal)
   {
      m.data = MakeBenchData(*m.crystal, 1000);
   }
   else
   {
      std::unique_ptr<PowderPattern> p(new PowderPattern);
      p->GetRadiation().SetWavelength("Cu");
      p->SetPowderPatternGrid(3000, REAL(5 * kD2R), REAL(0.02 * kD2R));
      PowderPatternDiffraction* phase = new PowderPatternDiffraction;
      phase->SetName("phase");
      phase->SetCrystal(*m.crystal);
      phase->SetPseudoVoigtProfile(REAL(2e-5), REAL(1e-5), REAL(-2e-6), REAL(0.5), 0);
      p->AddComponent(*phase);
      p->Prepare();
      RealVector obs = p->GetPowderPatternCalc();
      for (int k = 0; k < obs.numElements(); ++k) obs(k) = REAL(1e-3) * obs(k) + 10;
      p->SetPowderPatternObs(obs);
      p->GetIntegratedProfilesOption().SetChoice(kind == kIntegrated ? 0 : 1);
      m.data = std::move(p);
   }
   for (int i = 0; i < m.crystal->GetNbScatterer(); ++i)
      for (const char* c : {"x", "y", "z"}) m.crystal->GetScatterer(i).GetPar(c)->SetIsFixed(false);
   return m;
}

// Every iteration: the same start (positions, random seed, a new optimiser), then 4000
// trials, so that all iterations (and builds) do the same work.
void RunTrial(benchmark::State& state, const bool cubic, const DataKind kind)
{
   Quiet q;
   const bool antiBump = state.range(0) != 0;
   TrialModel m = MakeTrialModel(cubic, kind, antiBump);
   std::vector<REAL> start;
   for (int i = 0; i < m.crystal->GetNbScatterer(); ++i)
      for (const char* c : {"x", "y", "z"})
         start.push_back(m.crystal->GetScatterer(i).GetPar(c)->GetValue());
   const long perRun = 4000;
   long total = 0;
   for (auto _ : state)
   {
      state.PauseTiming();
      int n = 0;
      for (int i = 0; i < m.crystal->GetNbScatterer(); ++i)
         for (const char* c : {"x", "y", "z"})
            m.crystal->GetScatterer(i).GetPar(c)->SetValue(start[n++]);
      // The first optimiser of a process seeds the generator from the clock: the seed is
      // set after it, so that every run follows the same trials.
      std::unique_ptr<MonteCarloObj> mc(new MonteCarloObj("bench"));
      std::srand(1);
      mc->AddRefinedObject(*m.data);
      mc->AddRefinedObject(*m.crystal);
      mc->GetAlgorithmOption().SetChoice(GLOBAL_OPTIM_PARALLEL_TEMPERING);
      mc->GetSaveBestConfigOption().SetChoice(0);
      state.ResumeTiming();
      long nbTrials = perRun;
      mc->Optimize(nbTrials, true);
      total += perRun - nbTrials;
      state.PauseTiming();
      mc.reset();
      state.ResumeTiming();
   }
   // The cost reached: the same in every build that computes the same costs.
   state.counters["cost"] = double(m.data->GetLogLikelihood() + m.crystal->GetLogLikelihood());
   state.counters["us/trial"] = benchmark::Counter(
      double(total) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Trial_Integrated_P21c(benchmark::State& s)
{
   RunTrial(s, false, kIntegrated);
}
void BM_Trial_Integrated_Ia3d(benchmark::State& s)
{
   RunTrial(s, true, kIntegrated);
}
void BM_Trial_FullProfile_P21c(benchmark::State& s)
{
   RunTrial(s, false, kFullProfile);
}
void BM_Trial_FullProfile_Ia3d(benchmark::State& s)
{
   RunTrial(s, true, kFullProfile);
}
void BM_Trial_SingleCrystal1000_P21c(benchmark::State& s)
{
   RunTrial(s, false, kSingleCrystal);
}
void BM_Trial_SingleCrystal1000_Ia3d(benchmark::State& s)
{
   RunTrial(s, true, kSingleCrystal);
}

} // namespace

BENCHMARK(BM_Trial_Integrated_P21c)
   ->ArgName("antibump")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trial_Integrated_Ia3d)
   ->ArgName("antibump")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trial_FullProfile_P21c)
   ->ArgName("antibump")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trial_FullProfile_Ia3d)
   ->ArgName("antibump")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trial_SingleCrystal1000_P21c)
   ->ArgName("antibump")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trial_SingleCrystal1000_Ia3d)
   ->ArgName("antibump")
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMillisecond);
