// Z-matrix scatterers:
//  - BM_ZScattererTrial: one random move (torsion moves included) and the component list of
//    the 72-atom verapamil Z-matrix, as in a trial of an optimisation;
//  - BM_GlobalScatteringFactor: one orientation-averaged form factor of the 35-atom
//    famotidine Z-matrix over 100 reflections (729 orientations).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/molecule/GlobalScatteringPower.h"
#include "Delmora/molecule/ZScatterer.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "BenchSingleCrystal.h"

using namespace Delmora;

namespace
{
ZScatterer& ReadZMatrix(Crystal& c, const std::string& file)
{
   ZScatterer* s = new ZScatterer(file, c);
   c.InsertScatterer(s);
   std::ifstream in(std::string(TARSEL_SHARED_DATA) + "/zmatrix/" + file);
   s->ImportFenskeHallZMatrix(in, false, file);
   return *s;
}

void BM_ZScattererTrial(benchmark::State& state)
{
   Quiet quiet;
   std::srand(5);
   Crystal c(12, 13, 14, "P1");
   ZScatterer& s = ReadZMatrix(c, "verapamil.fhz");
   s.EnterOptimization();
   s.BuildFreeParameterList();
   for (auto _ : state)
   {
      s.ResetRandomMoveFlag();
      s.RandomMove(0.3f, gCategoryRoot);
      benchmark::DoNotOptimize(s.GetComponentList()(0).x);
   }
   s.LeaveOptimization();
}
BENCHMARK(BM_ZScattererTrial);

void BM_GlobalScatteringFactor(benchmark::State& state)
{
   Quiet quiet;
   Crystal c(12, 13, 14, "P1");
   ZScatterer& s = ReadZMatrix(c, "famotidine.fhz");
   DiffractionDataSingleCrystal data(c);
   RealVector h(100), k(100), l(100), iobs(100), sigma(100);
   for (int i = 0; i < 100; ++i)
   {
      h(i) = i % 5;
      k(i) = (i / 5) % 5;
      l(i) = i / 25 + 1;
      iobs(i) = sigma(i) = 1;
   }
   data.SetReflections(h, k, l, iobs, sigma);
   s.SetUseGlobalScatteringPower(true);
   const GlobalScatteringPower& power = *s.GetGlobalScatteringPower();
   for (auto _ : state) benchmark::DoNotOptimize(power.GetScatteringFactor(data)(0));
}
BENCHMARK(BM_GlobalScatteringFactor)->Unit(benchmark::kMillisecond);
} // namespace
