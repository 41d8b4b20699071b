// Speed of the structure factors: 20 atoms on general positions, 100 and 1000 reflections,
// exact and fast (optimisation) functions. Counters: terms/s counts atom x reflection x
// symmetry operation evaluated (operations without the inversion and lattice centring, which
// are handled analytically); full_terms/s counts the whole group order.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/scattering/ScatteringData.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{

class BenchData : public ScatteringData
{
public:
   BenchData() { mClockMaster.AddChild(mRadiation.GetMasterClock()); }
   const Radiation& GetRadiation() const override { return mRadiation; }

private:
   Radiation mRadiation;
};

struct Quiet
{
   Quiet() : old(std::cout.rdbuf(sink.rdbuf())) {}
   ~Quiet() { std::cout.rdbuf(old); }
   std::ostringstream sink;
   std::streambuf* old;
};

void NoMessage(const std::string&) {}

// sg index: 0 P1, 1 P-1, 2 Pnma, 3 Ia-3d. Cell chosen so the list holds at least nRefl.
void RunStructureFactors(benchmark::State& state, const char* sg, const double a, const bool fast)
{
   const int nRefl = static_cast<int>(state.range(0));
   void (*oldSink)(const std::string&) = gMessageSink;
   gMessageSink = &NoMessage;
   std::unique_ptr<Crystal> cr;
   std::unique_ptr<BenchData> d;
   std::vector<Scatterer*> atoms;
   {
      Quiet q;
      cr.reset(new Crystal(REAL(a), REAL(a * 1.05), REAL(a * 0.95), sg));
      const char* el[] = {"C", "N", "O", "S"};
      ScatteringPowerAtom* pw[4];
      for (int i = 0; i < 4; ++i)
      {
         pw[i] = new ScatteringPowerAtom(el[i], el[i], REAL(1.0));
         cr->InsertScatteringPower(pw[i]);
      }
      srand(7);
      for (int i = 0; i < 20; ++i)
      {
         Atom* at = new Atom(REAL(rand() / (RAND_MAX + 1.0)), REAL(rand() / (RAND_MAX + 1.0)),
                             REAL(rand() / (RAND_MAX + 1.0)), "A" + std::to_string(i), pw[i % 4]);
         cr->InsertScatterer(at);
         atoms.push_back(at);
      }
      // No occupancy correction: time the structure factors only.
      for (int o = 0; o < cr->GetOptionCount(); ++o)
         if (cr->GetOption(o).GetName() == "Use Dynamical Occupancy Correction")
            cr->GetOption(o).SetChoice(0);
      d.reset(new BenchData);
      d->SetCrystal(*cr);
      d->SetIsIgnoringImagScattFact(true);
      REAL smax = REAL(0.2);
      for (;;)
      {
         d->GenHKLFullSpace2(smax, true);
         if (d->GetReflectionCount() >= nRefl) break;
         smax *= REAL(1.1);
      }
      d->SetMaxSinThetaOverLambda(d->GetSinThetaOverLambda()(nRefl - 1));
      if (fast) d->EnterOptimization(true, false);
      d->ComputeStructureFactors();
   }
   const int used = d->GetUsedReflectionCount();
   // Parameters held by reference, as an optimiser holds them (no lookup per move).
   std::vector<RefinablePar*> xs;
   for (Scatterer* s : atoms) xs.push_back(s->GetPar("x"));
   int i = 0;
   for (auto _ : state)
   {
      // One atom moves per trial: all geometric terms are recomputed.
      RefinablePar* x = xs[i++ % xs.size()];
      x->SetValue(x->GetValue() + REAL(1e-4));
      d->ComputeStructureFactors();
      benchmark::DoNotOptimize(d->GetFhklCalcReal().data());
   }
   const SpaceGroup& spg = cr->GetSpaceGroup();
   const double terms = 20.0 * used * spg.GetSymmetryCount();
   const double full = 20.0 * used * spg.GetSymmetryCount() * spg.GetTranslationCount() *
                       (spg.IsCentrosymmetric() ? 2 : 1);
   state.counters["refl"] = used;
   state.counters["terms/s"] =
      benchmark::Counter(terms, benchmark::Counter::kIsIterationInvariantRate);
   state.counters["full_terms/s"] =
      benchmark::Counter(full, benchmark::Counter::kIsIterationInvariantRate);
   {
      Quiet q;
      if (fast) d->LeaveOptimization();
      d.reset();
      cr.reset();
   }
   gMessageSink = oldSink;
}

void BM_SF_P1(benchmark::State& s)
{
   RunStructureFactors(s, "P 1", 9, false);
}
void BM_SF_P1_fast(benchmark::State& s)
{
   RunStructureFactors(s, "P 1", 9, true);
}
void BM_SF_Pm1(benchmark::State& s)
{
   RunStructureFactors(s, "P -1", 9, false);
}
void BM_SF_Pm1_fast(benchmark::State& s)
{
   RunStructureFactors(s, "P -1", 9, true);
}
void BM_SF_Pnma(benchmark::State& s)
{
   RunStructureFactors(s, "P n m a", 9, false);
}
void BM_SF_Pnma_fast(benchmark::State& s)
{
   RunStructureFactors(s, "P n m a", 9, true);
}
void BM_SF_Ia3d(benchmark::State& s)
{
   RunStructureFactors(s, "I a -3 d", 12, false);
}
void BM_SF_Ia3d_fast(benchmark::State& s)
{
   RunStructureFactors(s, "I a -3 d", 12, true);
}

} // namespace

BENCHMARK(BM_SF_P1)->Arg(100)->Arg(1000);
// 16 reflections: mostly the cost per evaluation outside the terms (caches, summation).
BENCHMARK(BM_SF_P1_fast)->Arg(16)->Arg(100)->Arg(1000);
BENCHMARK(BM_SF_Pm1)->Arg(100)->Arg(1000);
BENCHMARK(BM_SF_Pm1_fast)->Arg(100)->Arg(1000);
BENCHMARK(BM_SF_Pnma)->Arg(100)->Arg(1000);
BENCHMARK(BM_SF_Pnma_fast)->Arg(100)->Arg(1000);
BENCHMARK(BM_SF_Ia3d)->Arg(100)->Arg(1000);
BENCHMARK(BM_SF_Ia3d_fast)->Arg(100)->Arg(1000);
