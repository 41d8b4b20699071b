// The structure-factor kernels on plain arrays against a summation in double: every kernel
// variant (centric, anisotropic, fast), reflection counts around the vector widths, several
// powers per call; the summation of terms against the same operations in scalar float;
// the fixed-point positions and the tabulated cosines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "Delmora/scattering/StructureFactorKernels.h"

using namespace Delmora;
using namespace Delmora::sfkernel;

namespace
{

// Output arrays are filled with this value before a kernel runs and compared with it afterwards.
// It is exact in float, so equality works, and it lies far above any sum here: at most 80
// positions with weights up to 2 reach 160.
const float kGuard = 12345.f; // stays in outputs past nOut

// Owns all arrays of one kernel call. dw points into dwStore, and the slots point into gr and gi,
// so those inner vectors must not be resized once the pointers are taken. Moving a Problem keeps
// the pointers good; a copy's pointers would still lead to the source's buffers.
struct Problem
{
   int nOut = 0, nBlocks = 0;
   std::vector<int32_t> h, k, l;
   std::vector<uint32_t> x, y, z;
   std::vector<float> w;
   std::vector<std::vector<float>> dwStore;
   // One pointer per position, each to nPad factors indexed by reflection.
   std::vector<const float*> dw;
   std::vector<KernelSlot> slots;
   std::vector<std::vector<float>> gr, gi;
};

// nOut reflections with indices up to 25, positions at random; slot sizes as given.
Problem MakeProblem(const int nOut, const std::vector<int>& slotSizes, const unsigned seed)
{
   Problem p;
   std::mt19937 rng(seed);
   std::uniform_int_distribution<int> idx(-25, 25);
   std::uniform_real_distribution<double> unit(0, 1);
   p.nOut = nOut;
   // Rounds up, so a partly filled last block still gets a full block of indices. The kernels are
   // given whole blocks to read, while nOut limits what they may store.
   p.nBlocks = (nOut + kBlock - 1) / kBlock;
   const int nPad = p.nBlocks * kBlock;
   for (int i = 0; i < nPad; ++i)
   {
      p.h.push_back(i < nOut ? idx(rng) : 0);
      p.k.push_back(i < nOut ? idx(rng) : 0);
      p.l.push_back(i < nOut ? idx(rng) : 0);
   }
   int nPos = 0;
   for (const int s : slotSizes) nPos += s;
   for (int q = 0; q < nPos; ++q)
   {
      // The three coordinates cover different ranges, x from -1 up to 2, y from 0 up to 1 and z
      // from -1 to 0, so negative values and whole turns pass through the fixed-point reduction
      // too.
      p.x.push_back(ToTurnFixed(unit(rng) * 3 - 1));
      p.y.push_back(ToTurnFixed(unit(rng)));
      p.z.push_back(ToTurnFixed(-unit(rng)));
      p.w.push_back(float(0.2 + 1.8 * unit(rng)));
      std::vector<float> d(nPad);
      for (float& v : d) v = float(0.3 + 0.7 * unit(rng));
      p.dwStore.push_back(d);
   }
   // Taken only after the loop above, when dwStore has stopped growing.
   for (const std::vector<float>& d : p.dwStore) p.dw.push_back(d.data());
   // The extra element leaves at least one guard to check even when nOut fills its last block
   // exactly.
   p.gr.assign(slotSizes.size(), std::vector<float>(nPad + 1, kGuard));
   p.gi.assign(slotSizes.size(), std::vector<float>(nPad + 1, kGuard));
   int begin = 0;
   for (size_t s = 0; s < slotSizes.size(); ++s)
   {
      // Slots are half-open ranges laid end to end over the positions. Sizes 6, 0, 3 give [0, 6),
      // [6, 6) and [6, 9).
      p.slots.push_back(KernelSlot{begin, begin + slotSizes[s], p.gr[s].data(), p.gi[s].data()});
      begin += slotSizes[s];
   }
   return p;
}

// Points the arguments into p's arrays and calls the variant picked by the three flags. The dw
// pointers are passed even when aniso is false. Results land in p.gr and p.gi through the slots,
// so p has to outlive the call.
void RunKernel(Problem& p, const bool centro, const bool aniso, const bool fast)
{
   KernelArgs a;
   a.h = p.h.data();
   a.k = p.k.data();
   a.l = p.l.data();
   a.nBlocks = p.nBlocks;
   a.x = p.x.data();
   a.y = p.y.data();
   a.z = p.z.data();
   a.w = p.w.data();
   a.dw = p.dw.data();
   a.slots = p.slots.data();
   a.nSlots = static_cast<int>(p.slots.size());
   a.nOut = p.nOut;
   GetGeomKernel(centro, aniso, fast)(a);
}

struct KernelCase
{
   int nOut;
   // Number of positions in each slot; zero is allowed.
   std::vector<int> slots;
};

class KernelVsDouble : public ::testing::TestWithParam<KernelCase>
{
};

TEST_P(KernelVsDouble, EveryVariantMatchesTheDoubleSumAndStoresOnlyItsOutputs)
{
   const KernelCase& c = GetParam();
   for (int variant = 0; variant < 8; ++variant)
   {
      // Bit 4 selects centric, bit 2 anisotropic and bit 1 fast, so variant 5 is centric,
      // isotropic and fast.
      const bool centro = variant & 4, aniso = variant & 2, fast = variant & 1;
      // Rebuilt for each variant: the seed depends only on nOut, so all eight see the same data,
      // and the guards are fresh again.
      Problem p = MakeProblem(c.nOut, c.slots, 17u + unsigned(c.nOut));
      RunKernel(p, centro, aniso, fast);
      for (size_t s = 0; s < p.slots.size(); ++s)
      {
         const KernelSlot& sl = p.slots[s];
         // Per-term error of the functions plus float accumulation.
         const double tol = (sl.end - sl.begin) * (fast ? 1.5e-6 : 4e-7) * 2.0;
         for (int i = 0; i < c.nOut; ++i)
         {
            double re = 0, im = 0;
            for (int q = sl.begin; q < sl.end; ++q)
            {
               // Unsigned arithmetic wraps modulo 2^32, which is one turn, so whole turns drop out
               // without rounding. With h = 3 and x = 0x60000000 (0.375 turn) the product wraps to
               // 0x20000000, the 0.125 left of 1.125 turns. A negative index converts to its value
               // modulo 2^32 and so gives the negated phase.
               const uint32_t ph =
                  uint32_t(p.h[i]) * p.x[q] + uint32_t(p.k[i]) * p.y[q] + uint32_t(p.l[i]) * p.z[q];
               const double ang = 2 * M_PI * (double(ph) / 4294967296.0);
               const double wq = double(p.w[q]) * (aniso ? double(p.dw[q][i]) : 1.0);
               re += wq * std::cos(ang);
               im += wq * std::sin(ang);
            }
            EXPECT_NEAR(p.gr[s][i], re, tol)
               << "variant " << variant << " slot " << s << " refl " << i;
            if (!centro)
               EXPECT_NEAR(p.gi[s][i], im, tol)
                  << "variant " << variant << " slot " << s << " refl " << i;
            else
               EXPECT_EQ(p.gi[s][i], kGuard) << "centric kernel wrote an imaginary term";
         }
         // Covers the padding of the last block as well as the extra element.
         for (size_t i = c.nOut; i < p.gr[s].size(); ++i)
         {
            ASSERT_EQ(p.gr[s][i], kGuard) << "variant " << variant << " wrote past nOut at " << i;
            ASSERT_EQ(p.gi[s][i], kGuard) << "variant " << variant << " wrote past nOut at " << i;
         }
      }
   }
}

// Counts around the 4, 8 and 16 lanes and their tails; empty and one-position powers.
INSTANTIATE_TEST_SUITE_P(Counts, KernelVsDouble,
                         ::testing::Values(KernelCase{1, {3}}, KernelCase{4, {5, 1}},
                                           KernelCase{5, {2, 7}}, KernelCase{8, {4}},
                                           KernelCase{9, {6, 0, 3}}, KernelCase{13, {8}},
                                           KernelCase{16, {1, 9}}, KernelCase{17, {10}},
                                           KernelCase{21, {4, 4}}, KernelCase{100, {20, 40}},
                                           KernelCase{250, {80}}));

// Phases exactly at the octant and quadrant boundaries and at half a turn (the folds).
TEST(StructureFactorKernels, PhasesOnTheFoldBoundaries)
{
   const uint32_t turns[] = {0u,          0x20000000u, 0x40000000u, 0x60000000u, 0x80000000u,
                             0xA0000000u, 0xC0000000u, 0xE0000000u, 0xFFFFFFFFu, 0x40000001u,
                             0x3FFFFFFFu, 0x7FFFFFFFu, 0x80000001u, 0xBFFFFFFFu};
   const int n = sizeof(turns) / sizeof(turns[0]);
   for (int variant = 0; variant < 8; ++variant)
   {
      const bool centro = variant & 4, fast = variant & 1;
      Problem p = MakeProblem(n, {1}, 3);
      // With h = 1 and k = l = 0 the phase equals x[0] bit for bit, whatever the random y and z
      // are, so each boundary value reaches the kernel unchanged.
      for (int i = 0; i < n; ++i) p.h[i] = 1, p.k[i] = 0, p.l[i] = 0;
      // One position per reflection would need n slots: use h = 1 and vary x per call.
      for (int i = 0; i < n; ++i)
      {
         p.x[0] = turns[i];
         p.w[0] = 1;
         RunKernel(p, centro, false, fast);
         const double ang = 2 * M_PI * (double(turns[i]) / 4294967296.0);
         // Tighter than in the random test, since a single term of weight 1 has no accumulated
         // error.
         const double tol = fast ? 1e-6 : 1e-7;
         // The same buffers serve every call, so this also requires the kernel to overwrite its
         // output, not add to it.
         EXPECT_NEAR(p.gr[0][0], std::cos(ang), tol) << std::hex << turns[i];
         if (!centro)
         {
            EXPECT_NEAR(p.gi[0][0], std::sin(ang), tol) << std::hex << turns[i];
         }
      }
   }
}

// Summation: the same operations in scalar float, in the same order, give the same bits.
TEST(StructureFactorKernels, SumTermsEqualsScalarFloatBitForBit)
{
   std::mt19937 rng(5);
   std::uniform_real_distribution<float> u(-2, 2);
   // Includes zero terms, where only the guard at index 0 is left to check, and lengths on both
   // sides of 4, 8 and 16.
   for (const int n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 33, 100})
   {
      const int nSlots = 4;
      std::vector<std::vector<float>> gr(nSlots), gi(nSlots), f(nSlots), m(nSlots);
      std::vector<float> fs(nSlots), g(n);
      for (int s = 0; s < nSlots; ++s)
      {
         for (int i = 0; i < n; ++i)
         {
            gr[s].push_back(u(rng));
            gi[s].push_back(u(rng));
            f[s].push_back(u(rng));
            m[s].push_back(u(rng));
         }
         fs[s] = u(rng);
      }
      for (float& v : g) v = u(rng);
      // Slots: plain; no imaginary terms; with f''; with f'' and a multiplier.
      std::vector<SumSlot> slots(nSlots);
      for (int s = 0; s < nSlots; ++s)
      {
         slots[s].gr = gr[s].data();
         slots[s].gi = s == 1 ? nullptr : gi[s].data();
         slots[s].f = f[s].data();
         // A null pointer means the term is absent. fs is one value for the whole slot, whereas f
         // and m have one per reflection.
         slots[s].fs = s >= 2 ? &fs[s] : nullptr;
         slots[s].m = s == 3 ? m[s].data() : nullptr;
      }
      for (const bool withG : {false, true})
      {
         // Starting from the guard value shows that SumTerms begins its sums at zero and ignores
         // what the arrays held.
         std::vector<float> re(n + 1, kGuard), im(n + 1, kGuard);
         SumArgs a;
         a.re = re.data();
         a.im = im.data();
         a.slots = slots.data();
         a.nSlots = nSlots;
         a.g = withG ? g.data() : nullptr;
         a.n = n;
         SumTerms(a);
         for (int i = 0; i < n; ++i)
         {
            volatile float r = 0, q = 0; // no contraction into fused operations
            for (int s = 0; s < nSlots; ++s)
            {
               const SumSlot& sl = slots[s];
               if (sl.fs == nullptr)
               {
                  r = r + sl.gr[i] * sl.f[i];
                  if (sl.gi != nullptr) q = q + sl.gi[i] * sl.f[i];
               }
               else if (sl.m == nullptr)
               {
                  const float a1 = sl.gr[i] * sl.f[i], a2 = sl.gi[i] * *sl.fs;
                  r = r + (a1 - a2);
                  const float b1 = sl.gi[i] * sl.f[i], b2 = sl.gr[i] * *sl.fs;
                  q = q + (b1 + b2);
               }
               else
               {
                  const float a1 = sl.gr[i] * sl.f[i], a2 = sl.gi[i] * *sl.fs;
                  // The multiplier is applied to the rounded difference. Multiplying each product
                  // first would round differently and could change the last bits.
                  const float a3 = (a1 - a2) * sl.m[i];
                  r = r + a3;
                  const float b1 = sl.gi[i] * sl.f[i], b2 = sl.gr[i] * *sl.fs;
                  const float b3 = (b1 + b2) * sl.m[i];
                  q = q + b3;
               }
            }
            // The common factor is applied once, after all slots are summed; scaling slot by slot
            // would round differently.
            if (withG)
            {
               r = r * g[i];
               q = q * g[i];
            }
            EXPECT_EQ(re[i], r) << "n " << n << " i " << i;
            EXPECT_EQ(im[i], q) << "n " << n << " i " << i;
         }
         EXPECT_EQ(re[n], kGuard);
         EXPECT_EQ(im[n], kGuard);
      }
   }
}

TEST(StructureFactorKernels, ToTurnFixedReducesIntoOneTurn)
{
   // Only the fraction of a turn remains, counted upwards from zero: -0.25 becomes 0.75 turn, and
   // so does 2.75. For 1 - 1e-12 the scaled value is about 0.004 below 2^32, so rounding reaches
   // 2^32, which wraps to 0. Values that are not finite map to 0.
   struct
   {
      double x;
      uint32_t fixed;
   } cases[] = {{0.0, 0u},
                {0.5, 0x80000000u},
                {0.25, 0x40000000u},
                {-0.25, 0xC0000000u},
                {1.0, 0u},
                {2.75, 0xC0000000u},
                {1.0 - 1e-12, 0u}, // rounds up to the next turn
                {std::numeric_limits<double>::quiet_NaN(), 0u},
                {std::numeric_limits<double>::infinity(), 0u},
                {-std::numeric_limits<double>::infinity(), 0u}};
   for (const auto& c : cases) EXPECT_EQ(ToTurnFixed(c.x), c.fixed) << c.x;
}

TEST(StructureFactorKernels, TabulatedCosinesAndSines)
{
   // The tables are filled before their pointers are fetched.
   InitTabulatedCosSin();
   const REAL* c = GetTabulatedCos();
   const REAL* cs = GetTabulatedCosSin();
   ASSERT_NE(c, nullptr);
   ASSERT_NE(cs, nullptr);
   // The fixed indices need a table of more than 6000 entries. The last entry lies one step before
   // the full turn, as the angle is j / kTabulatedCosSinSize of a turn.
   for (const int j : {0, 1, 1024, 2048, 4096, 6000, kTabulatedCosSinSize - 1})
   {
      const double a = 2 * M_PI * j / kTabulatedCosSinSize;
      EXPECT_NEAR(c[j], std::cos(a), 2e-6) << j;
      // The combined table interleaves its values, cosine at 2j and sine at 2j + 1.
      EXPECT_NEAR(cs[2 * j], std::cos(a), 2e-6) << j;
      EXPECT_NEAR(cs[2 * j + 1], std::sin(a), 2e-6) << j;
   }
}

} // namespace
