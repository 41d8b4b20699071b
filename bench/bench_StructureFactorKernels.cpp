// Speed of the structure-factor kernels alone, on plain arrays: 20 atoms times 4 (P21/c) or
// 48 (Ia-3d without its centring) positions, 100 and 1000 reflections, general (cos and sin)
// and centric (cos only) terms, fast functions; and the summation of 4 powers.
// Counter terms/s: position x reflection terms evaluated.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Delmora/scattering/StructureFactorKernels.h"

using namespace Delmora::sfkernel;

namespace
{

// Owns every array the kernel reads or writes, while slots and args hold raw pointers into them.
// After Fill the vectors must not grow, and a copied KernelData would still point into the
// original.
struct KernelData
{
   std::vector<int32_t> h, k, l;
   std::vector<uint32_t> x, y, z;
   std::vector<float> w;
   std::vector<const float*> dw;
   std::vector<std::vector<float>> gr, gi;
   std::vector<KernelSlot> slots;
   KernelArgs args;
};

// nPos positions in 4 powers (one per element), nRefl reflections.
void Fill(KernelData& d, const int nPos, const int nRefl)
{
   std::mt19937 rng(11);
   std::uniform_int_distribution<int> idx(-20, 20);
   std::uniform_int_distribution<uint32_t> turn;
   // Rounds up to whole blocks, so h, k, l and the sums are padded past nRefl: with a block of 8,
   // 100 reflections would take (100 + 7) / 8 = 13 blocks, that is 104 entries.
   const int nBlocks = (nRefl + kBlock - 1) / kBlock;
   for (int i = 0; i < nBlocks * kBlock; ++i)
   {
      d.h.push_back(idx(rng));
      d.k.push_back(idx(rng));
      d.l.push_back(idx(rng));
   }
   for (int q = 0; q < nPos; ++q)
   {
      d.x.push_back(turn(rng));
      d.y.push_back(turn(rng));
      d.z.push_back(turn(rng));
      d.w.push_back(1.f);
   }
   d.dw.assign(nPos, nullptr);
   const int nSlots = 4;
   d.gr.assign(nSlots, std::vector<float>(nBlocks * kBlock));
   d.gi.assign(nSlots, std::vector<float>(nBlocks * kBlock));
   // Slots cut the positions into contiguous ranges, each starting where the one before ends: 80
   // positions give 0-20, 20-40, 40-60 and 60-80.
   for (int s = 0; s < nSlots; ++s)
      d.slots.push_back(
         KernelSlot{nPos * s / nSlots, nPos * (s + 1) / nSlots, d.gr[s].data(), d.gi[s].data()});
   // Pointers are taken last, once the vectors have their final size, since a later push_back
   // could move the storage.
   d.args = KernelArgs{d.h.data(), d.k.data(), d.l.data(),  nBlocks,        d.x.data(), d.y.data(),
                       d.z.data(), d.w.data(), d.dw.data(), d.slots.data(), nSlots,     nRefl};
}

void RunKernel(benchmark::State& state, const int nSym, const bool centro)
{
   const int nRefl = static_cast<int>(state.range(0));
   KernelData d;
   Fill(d, 20 * nSym, nRefl);
   const GeomKernel kernel = GetGeomKernel(centro, false, true);
   for (auto _ : state)
   {
      kernel(d.args);
      benchmark::DoNotOptimize(d.gr[0].data());
      // Makes the compiler treat the sums of all slots as observed; the line above names the first
      // slot alone.
      benchmark::ClobberMemory();
   }
   // Terms of one iteration, which the library multiplies by the iteration count: 20 x 4 x 100 =
   // 8000 for P21/c. Padding entries are not counted.
   state.counters["terms/s"] =
      benchmark::Counter(20.0 * nSym * nRefl, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Kernel_P21c(benchmark::State& s)
{
   RunKernel(s, 4, false);
}
void BM_Kernel_P21c_centric(benchmark::State& s)
{
   RunKernel(s, 4, true);
}
void BM_Kernel_Ia3d(benchmark::State& s)
{
   // 24 positions per atom make 480 in all, so each of the 4 slots sums 120.
   RunKernel(s, 24, false);
}
void BM_Kernel_Ia3d_centric(benchmark::State& s)
{
   RunKernel(s, 24, true);
}

void BM_SumTerms(benchmark::State& state)
{
   const int n = static_cast<int>(state.range(0));
   std::vector<std::vector<float>> gr(4, std::vector<float>(n, 0.5f)),
      gi(4, std::vector<float>(n, 0.25f)), f(4, std::vector<float>(n, 2.f));
   std::vector<float> re(n), im(n), g(n, 0.9f);
   std::vector<SumSlot> slots;
   for (int s = 0; s < 4; ++s)
      slots.push_back(SumSlot{gr[s].data(), gi[s].data(), f[s].data(), nullptr, nullptr});
   // The arrays hold exactly n entries here, without padding to whole blocks.
   const SumArgs a{re.data(), im.data(), slots.data(), 4, g.data(), n};
   for (auto _ : state)
   {
      SumTerms(a);
      benchmark::DoNotOptimize(re.data());
      benchmark::ClobberMemory();
   }
}

} // namespace

BENCHMARK(BM_Kernel_P21c)->Arg(100)->Arg(1000);
BENCHMARK(BM_Kernel_P21c_centric)->Arg(100)->Arg(1000);
BENCHMARK(BM_Kernel_Ia3d)->Arg(100)->Arg(1000);
BENCHMARK(BM_Kernel_Ia3d_centric)->Arg(100)->Arg(1000);
BENCHMARK(BM_SumTerms)->Arg(100)->Arg(1000);
