// Structure-factor kernels on plain arrays: tabulated cosines and sines, the geometric terms
// of positions in fixed point (one vector kernel per instruction set) and the summation of
// the per-power terms. No object of the model is needed to call them.
#ifndef DELMORA_STRUCTUREFACTORKERNELS_H
#define DELMORA_STRUCTUREFACTORKERNELS_H

#include <cmath>
#include <cstdint>

#include "Delmora/core/General.h"

namespace Delmora
{

/// Number of steps per turn of the tabulated cosines and sines.
const int32_t kTabulatedCosSinSize = 8192;
/// Builds the tabulated cosine and (cosine, sine) tables (once; later calls do nothing).
void InitTabulatedCosSin();
/// Frees the tables (InitTabulatedCosSin builds them again).
void DeleteTabulatedCosSin();
/// kTabulatedCosSinSize values cos(i*delta), or null before InitTabulatedCosSin.
const REAL* GetTabulatedCos();
/// kTabulatedCosSinSize pairs (cos(i*delta), sin(i*delta)), or null before InitTabulatedCosSin.
const REAL* GetTabulatedCosSin();

namespace sfkernel
{

/// Reflections per block: index and Debye-Waller arrays are padded to a multiple of it.
const int kBlock = 16;

/// Positions [begin, end) of one power, and its outputs (nOut values; the last block is
/// stored in part). gi is not written by a centrosymmetric kernel.
struct KernelSlot
{
   int begin, end;
   float* gr;
   float* gi;
};

/// Per slot and reflection i < nOut:
///   gr[i] = sum_p w[p] dw[p][i] cos(2 pi (h[i] x[p] + k[i] y[p] + l[i] z[p]) / 2^32)
///   gi[i] = the same with sin
/// (dw only with an anisotropic kernel). Positions are fractions of a turn in fixed point
/// (ToTurnFixed), so the phase is exact modulo 2^32.
struct KernelArgs
{
   const int32_t* h; // padded to nBlocks * kBlock
   const int32_t* k;
   const int32_t* l;
   int nBlocks;
   const uint32_t* x; // positions, fixed point
   const uint32_t* y;
   const uint32_t* z;
   const float* w;          // weights
   const float* const* dw;  // per position: Debye-Waller factors per reflection (aniso)
   const KernelSlot* slots; // powers, all computed block by block
   int nSlots;
   int nOut;
};

typedef void (*GeomKernel)(const KernelArgs&);

/// Instruction set of the kernels: 2 AVX-512, 1 AVX2 with FMA, 0 SSE2. TARSEL_SIMD="avx2"
/// or "sse2" in the environment lowers the choice (never raises it). Chosen once.
int Isa();

/// True when the AVX2 forms of the other vector routines may run (Isa() >= 1 on x86-64).
inline bool HasAvx2()
{
#if defined(__x86_64__)
   static const bool avx2 = Isa() >= 1;
   return avx2;
#else
   return false;
#endif
}

/// The kernel for centrosymmetric terms (cosines only), anisotropic factors and fast
/// (optimisation) or exact functions.
GeomKernel GetGeomKernel(bool centro, bool aniso, bool fast);

/// One power in the summation.
struct SumSlot
{
   const float* gr;
   const float* gi; // null: all zero (adds nothing to the imaginary part)
   const float* f;  // factor per reflection (with fs null: already times the multiplier)
   const float* fs; // null: no f''
   const float* m;  // multiplier with f'', or null
};

struct SumArgs
{
   float* re; // outputs, n values, overwritten
   float* im;
   const SumSlot* slots;
   int nSlots;
   const float* g; // global temperature factor, or null
   int n;
};

/// Summation of the per-power terms, all powers per group of reflections (in power order),
/// then the global temperature factor: plain multiplies and adds (never fused), so every
/// vector width and the scalar tail give the same bits.
void SumTerms(const SumArgs& a);

/// Copies of one position under integer operations, in fixed-point turns (wrap-around is
/// the reduction into the cell): for s < nOp, x[s] = r[0][s] fx + r[1][s] fy + r[2][s] fz +
/// t[0][s], y from rows 3 to 5 and t[1], z from rows 6 to 8 and t[2]. r holds the nine
/// rotation elements, one row of nOp values per element; t the three translations likewise.
void IntegerCopies(const int32_t* r, const uint32_t* t, int nOp, uint32_t fx, uint32_t fy,
                   uint32_t fz, uint32_t* x, uint32_t* y, uint32_t* z);

/// Fractional coordinate to a fixed-point fraction of a turn.
inline uint32_t ToTurnFixed(const double x)
{
   const double f = x - std::floor(x); // [0, 1]; NaN for a coordinate that is not finite
   if (!(f >= 0 && f <= 1)) return 0;  // not a number: the origin (no undefined conversion)
   return static_cast<uint32_t>(static_cast<uint64_t>(f * 4294967296.0 + 0.5));
}

} // namespace sfkernel
} // namespace Delmora

#endif
