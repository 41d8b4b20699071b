// Structure-factor kernels on plain arrays.
#include "Delmora/scattering/StructureFactorKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// GCC 12 reports the deliberately undefined start value of its own AVX-512 intrinsics
// (_mm512_abs_epi32) as maybe uninitialised; silenced for that header only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

namespace Delmora
{
//######################################################################
// Tabulated cosines and sines
//######################################################################
namespace
{
// Null until InitTabulatedCosSin() has run and again after DeleteTabulatedCosSin(). Entry j holds
// the cosine of j steps of delta.
REAL* sTabCos = nullptr;
// Same angles as sTabCos, but interleaved: the cosine of step j sits at 2j and its sine at 2j + 1,
// so a lookup needing both touches neighbouring memory.
REAL* sTabCosSin = nullptr;

// Ties the life of the two tables to that of a static object: they are built during static
// initialisation and released when static objects are destroyed at exit.
struct TabulatedCosSinInit
{
   // If the tables were already built by an earlier explicit call, InitTabulatedCosSin() returns
   // at once and the existing ones are kept.
   TabulatedCosSinInit() { InitTabulatedCosSin(); }
   ~TabulatedCosSinInit() { DeleteTabulatedCosSin(); }
};
// The two pointers above are constant-initialised to null, so they hold a valid state before this
// constructor runs. The order relative to static objects of other source files is not fixed by the
// language; such an object must call InitTabulatedCosSin() itself before it reads the tables in
// its own constructor.
const TabulatedCosSinInit sTabulatedCosSinInit;
} // namespace

// Builds both tables in one pass over the same angles, so that entry j of the cosine table and
// pair j of the interleaved table agree exactly.
void InitTabulatedCosSin()
{
   // sTabCos alone serves as the "already built" mark for both tables, since they are allocated
   // and freed together. Without this test a second call would leak the first pair and leave
   // pointers handed out earlier aimed at the old arrays.
   if (sTabCos != nullptr) return;
   // One step is 2 pi / 8192, rounded. Index 2048 thus stands for a quarter turn: 2048 *
   // 0.0007669904 = 1.570796, where the cosine is close to 0 and the sine close to 1.
   const REAL delta = REAL(0.0007669904);
   sTabCos = new REAL[kTabulatedCosSinSize];
   sTabCosSin = new REAL[2 * kTabulatedCosSinSize];
   // Runs in step with j as a REAL, so the angle is a product of two REAL values. Multiplying the
   // index by the step, instead of adding the step repeatedly, keeps rounding errors from piling
   // up along the table.
   REAL i = 0;
   for (int32_t j = 0; j < kTabulatedCosSinSize; ++j, i += 1)
   {
      // The product is rounded to REAL first and only then widened; the cosine and sine are taken
      // in double and rounded once more when stored.
      const double a = double(i * delta);
      sTabCos[j] = REAL(std::cos(a));
      sTabCosSin[2 * j] = REAL(std::cos(a));
      sTabCosSin[2 * j + 1] = REAL(std::sin(a));
   }
}

// May be called when nothing was built, because delete[] accepts a null pointer. Pointers obtained
// earlier from GetTabulatedCos() or GetTabulatedCosSin() dangle afterwards.
void DeleteTabulatedCosSin()
{
   delete[] sTabCos;
   delete[] sTabCosSin;
   // Resetting to null is what lets InitTabulatedCosSin() build the tables again later, and what
   // makes a second delete, such as the one at exit after an explicit call, do nothing.
   sTabCos = nullptr;
   sTabCosSin = nullptr;
}

// The array stays owned here and must not be freed by the caller. The result is null while the
// tables do not exist, so a caller running during static initialisation has to build them first.
const REAL* GetTabulatedCos()
{
   return sTabCos;
}
// Ownership and null result are as for GetTabulatedCos(). A step j must be doubled before
// indexing: step 3 has its cosine at 6 and its sine at 7.
const REAL* GetTabulatedCosSin()
{
   return sTabCosSin;
}
//######################################################################
// Geometric structure factor kernels
//
// Positions are fixed-point fractions of a turn (2^32 per cell edge), so the phase
// h.x + k.y + l.z is an exact integer modulo 2^32 (wrap-around is the reduction into one
// turn). Cosine and sine come from minimax polynomials in the turn fraction on one octant
// (cosine alone: on a quarter turn), evaluated 16 reflections at a time. Error per term:
// below 1e-8 (exact mode, under float rounding) or 6e-7 (fast mode), far under the 2pi/8192
// steps of a tabulated phase.
//######################################################################
namespace sfkernel
{
namespace
{

// VBYTES: bytes per vector; reflections BEGIN (a multiple of VBYTES / 4) to END go by
// VBYTES / 4 (a divisor of kBlock), and the lanes past END are neither computed in a
// vector of their own nor stored. PARTIAL(dst, v, rem) stores the first rem lanes of v;
// SUBEXP(bits, e) divides floats by 2^e through their exponent, leaving 0 as 0 (a
// saturating subtraction on the upper 16 bits); SELODD(sh, a, b) is a where bit 30 of sh
// is set, else b; ABS(v) is |v| (of int32 lanes, the lowest value kept).
#define DELMORA_SF_KERNEL_BODY(VBYTES, PARTIAL, SUBEXP, SELODD, ABS, BEGIN, END)                         \
   {                                                                                                     \
      typedef float vf __attribute__((vector_size(VBYTES)));                                             \
      typedef int32_t vi __attribute__((vector_size(VBYTES)));                                           \
      typedef uint32_t vu __attribute__((vector_size(VBYTES)));                                          \
      const int VL = VBYTES / 4;                                                                         \
      const int nSub = ((END) - (BEGIN) + VL - 1) / VL;                                                  \
      for (int b0 = 0; b0 < nSub; ++b0)                                                                  \
      {                                                                                                  \
         const int b = b0 + (BEGIN) / VL;                                                                \
         vu H, K, L;                                                                                     \
         std::memcpy(&H, a.h + b * VL, sizeof(H));                                                       \
         std::memcpy(&K, a.k + b * VL, sizeof(K));                                                       \
         std::memcpy(&L, a.l + b * VL, sizeof(L));                                                       \
         for (int si = 0; si < a.nSlots; ++si)                                                           \
         {                                                                                               \
            const KernelSlot& sl = a.slots[si];                                                          \
            vf ar = {}, ai = {};                                                                         \
            for (int p = sl.begin; p < sl.end; ++p)                                                      \
            {                                                                                            \
               const vu ph = H * a.x[p] + K * a.y[p] + L * a.z[p];                                       \
               vf wv = a.w[p] - vf{}; /* w - 0 is w: folds to a broadcast */                             \
               if (Aniso)                                                                                \
               {                                                                                         \
                  vf d;                                                                                  \
                  std::memcpy(&d, a.dw[p] + b * VL, sizeof(d));                                          \
                  wv *= d;                                                                               \
               }                                                                                         \
               if (Centro)                                                                               \
               {                                                                                         \
                  /* cos(2 pi u), u = ph / 2^32 in [-1/2, 1/2): fold |u| into [0, 1/4] */                \
                  /* |u| (2^31 stays 2^31), then min(|u|, 1/2 - |u|); the sign of cos is that of     \
           1/4 - |u|: no compare into a mask */   \
                  const vi sph = (vi)ph;                                                                 \
                  const vu au = (vu)ABS(sph);                                                            \
                  const vu bu = 0x80000000u - au;                                                        \
                  const vu fo = au < bu ? au : bu;                                                       \
                  const vu sgn = (0x40000000u - au) & 0x80000000u;                                       \
                  /* u = fo / 2^32 as a float: convert, then take 32 from the exponent (not of 0) */     \
                  const vf t = (vf)SUBEXP((vi) __builtin_convertvector((vi)fo, vf), 32);                 \
                  const vf t2 = t * t;                                                                   \
                  /* cos(2 pi u), minimax on [0, 1/4]: error 5.3e-8 (fast), 2.4e-10 (exact) */           \
                  vf c;                                                                                  \
                  if (Fast)                                                                              \
                     c = 1.f + t2 * (-19.7391815f +                                                      \
                                     t2 * (64.9352188f + t2 * (-85.2539978f + t2 * 56.3405342f)));       \
                  else                                                                                   \
                     c = 1.f +                                                                           \
                         t2 *                                                                            \
                            (-19.7392082f +                                                              \
                             t2 * (64.9393539f +                                                         \
                                   t2 * (-85.4538269f + t2 * (60.1482010f + t2 * -25.0067673f))));       \
                  c = (vf)((vu)c ^ sgn);                                                                 \
                  ar += wv * c;                                                                          \
               }                                                                                         \
               else                                                                                      \
               {                                                                                         \
                  /* quadrant q in the top two bits of sh; the remainder in [-1/8, 1/8) turn is the    \
           low 30 bits of ph, sign-extended: here times 4, and the 4 taken with the 2^32 */ \
                  const vu sh = ph + 0x20000000u;                                                        \
                  const vi r = (vi)(ph << 2);                                                            \
                  const vf t = (vf)SUBEXP((vi) __builtin_convertvector(r, vf), 34);                      \
                  const vf t2 = t * t;                                                                   \
                  /* sin and cos of 2 pi t, minimax on [-1/8, 1/8]: errors 5.6e-7 and 3.2e-8 (fast),   \
           1.2e-9 and 5.4e-11 (exact) */ \
                  vf s, c;                                                                               \
                  if (Fast)                                                                              \
                  {                                                                                      \
                     s = t * (6.28315401f + t2 * (-41.3255653f + t2 * 79.5313416f));                     \
                     c = 1.f + t2 * (-19.7391682f + t2 * (64.9232254f + t2 * -83.6658554f));             \
                  }                                                                                      \
                  else                                                                                   \
                  {                                                                                      \
                     s = t * (6.28318501f +                                                              \
                              t2 * (-41.3416290f + t2 * (81.5881271f + t2 * -75.2400131f)));             \
                     c = 1.f + t2 * (-19.7392082f +                                                      \
                                     t2 * (64.9393234f + t2 * (-85.4437408f + t2 * 59.2459335f)));       \
                  }                                                                                      \
                  /* odd q swaps cos and sin; cos changes sign for q = 1, 2, sin for q = 2, 3 */         \
                  vf cs = SELODD(sh, s, c);                                                              \
                  vf sn = SELODD(sh, c, s);                                                              \
                  cs = (vf)((vu)cs ^ ((sh + 0x40000000u) & 0x80000000u));                                \
                  sn = (vf)((vu)sn ^ (sh & 0x80000000u));                                                \
                  ar += wv * cs;                                                                         \
                  ai += wv * sn;                                                                         \
               }                                                                                         \
            }                                                                                            \
            const int rem = (END)-b * VL;                                                                \
            if (rem >= VL)                                                                               \
            {                                                                                            \
               std::memcpy(sl.gr + b * VL, &ar, sizeof(ar));                                             \
               if (!Centro) std::memcpy(sl.gi + b * VL, &ai, sizeof(ai));                                \
            }                                                                                            \
            else                                                                                         \
            {                                                                                            \
               PARTIAL(sl.gr + b * VL, ar, rem);                                                         \
               if (!Centro) PARTIAL(sl.gi + b * VL, ai, rem);                                            \
            }                                                                                            \
         }                                                                                               \
      }                                                                                                  \
   }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#define DELMORA_SF_STORE_MASKED512(dst, v, rem)                                                    \
   _mm512_mask_storeu_ps((dst), __mmask16((1u << (rem)) - 1u), (__m512)(v))
// The mask has its lowest rem bits set: rem = 3 gives (1 << 3) - 1 = 7, so lanes 0 to 2 are
// written and the memory behind the other five is left untouched. Only incomplete vectors come
// here; full ones are copied whole by the kernel body.
#define DELMORA_SF_STORE_MASKED256(dst, v, rem)                                                    \
   _mm256_mask_storeu_ps((dst), __mmask8((1u << (rem)) - 1u), (__m256)(v))
// Four lanes, so rem is 1 to 3 here; the upper bits of the 8-bit mask type have no lane to act on.
#define DELMORA_SF_STORE_MASKED128(dst, v, rem)                                                    \
   _mm_mask_storeu_ps((dst), __mmask8((1u << (rem)) - 1u), (__m128)(v))
#define DELMORA_SF_STORE_LOOP(dst, v, rem)                                                         \
   for (int j = 0; j < (rem); ++j) (dst)[j] = (v)[j]
// The exponent of a float starts at bit 23, so subtracting e << 23 divides by 2^e: 1.0f is
// 0x3F800000, and less 32 << 23 = 0x10000000 it is 0x2F800000, which is 2^-32. The low 16 bits of
// the subtrahend are 0 for the values used (32 and 34), so nothing is borrowed between halves. A
// nonzero converted integer is at least 1 in magnitude, so the exponent cannot run into the sign
// bit; a zero saturates and stays 0.
#define DELMORA_SF_SUBEXP512(v, e)                                                                 \
   (vi) _mm512_subs_epu16((__m512i)(v), _mm512_set1_epi32((e) << 23))
// Eight-lane form, available with plain AVX2, so both the AVX2 kernel and the tail of the AVX-512
// kernel use it.
#define DELMORA_SF_SUBEXP256(v, e)                                                                 \
   (vi) _mm256_subs_epu16((__m256i)(v), _mm256_set1_epi32((e) << 23))
// Needs nothing beyond SSE2, which is why the default kernel can use it too.
#define DELMORA_SF_SUBEXP128(v, e) (vi) _mm_subs_epu16((__m128i)(v), _mm_set1_epi32((e) << 23))
// Bit 30 of sh is the low bit of the quadrant number, so the test yields a mask of the odd
// quadrants. The blend takes its last operand where the mask is set, hence b before a.
#define DELMORA_SF_SELODD512(sh, a, b)                                                             \
   (vf) _mm512_mask_blend_ps(_mm512_test_epi32_mask((__m512i)(sh), _mm512_set1_epi32(1 << 30)),    \
                             (__m512)(b), (__m512)(a))
// This form and the four-lane one below need AVX-512VL, so they may only be expanded in
// GeomKernelAvx512, for its tail; the other kernels select with DELMORA_SF_SELODD.
#define DELMORA_SF_SELODD256(sh, a, b)                                                             \
   (vf) _mm256_mask_blend_ps(_mm256_test_epi32_mask((__m256i)(sh), _mm256_set1_epi32(1 << 30)),    \
                             (__m256)(b), (__m256)(a))
#define DELMORA_SF_SELODD128(sh, a, b)                                                             \
   (vf) _mm_mask_blend_ps(_mm_test_epi32_mask((__m128i)(sh), _mm_set1_epi32(1 << 30)),             \
                          (__m128)(b), (__m128)(a))
// The lowest int32 has no positive counterpart and comes back as 0x80000000. The kernel reads the
// result as unsigned, where that is 2^31, exactly the half turn it stands for.
#define DELMORA_SF_ABS512(v) _mm512_abs_epi32((__m512i)(v))
#define DELMORA_SF_ABS256(v) _mm256_abs_epi32((__m256i)(v))
// The four-lane instruction came with SSSE3, so the default kernel cannot use it and takes
// DELMORA_SF_ABS instead.
#define DELMORA_SF_ABS128(v) _mm_abs_epi32((__m128i)(v))
// Negates as unsigned, since negating the lowest int32 as a signed value would overflow; 0u -
// 0x80000000 wraps to 0x80000000, the same result as the intrinsics give. The name vu is the
// typedef inside the kernel body, so this macro works only when expanded there.
#define DELMORA_SF_ABS(v) ((v) < 0 ? 0u - (vu)(v) : (vu)(v))
// The vector comparison gives -1 or 0 per lane, and the vector form of ?: picks a or b lane by
// lane from it. Like DELMORA_SF_ABS it adapts to the width through the body's own typedefs, so the
// AVX2 kernel uses it for both 8 and 4 lanes.
#define DELMORA_SF_SELODD(sh, a, b) (((vi)(((sh)&0x40000000u) != 0u)) ? (a) : (b))

// Whole blocks in the widest vectors; a tail of up to half a block in a narrower one
// (cheaper per vector), so that few lanes past nOut are computed.
template<bool Centro, bool Aniso, bool Fast>
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma"))) void
GeomKernelAvx512(const KernelArgs& a)
{
   // nFull is a multiple of 16 and therefore also of 8 and 4, as the body requires of its starting
   // index when a narrower vector takes over there. With nOut = 37, nFull is 32 and tail is 5.
   const int nFull = a.nOut - a.nOut % 16;
   const int tail = a.nOut - nFull;
   // Over half a block left: one more 16-lane vector is used and its surplus lanes are dropped on
   // storing, for example 10 of 16 for nOut = 42. Inputs are still loaded as whole vectors, so h,
   // k, l and the dw arrays must be readable up to the next multiple of 16.
   if (tail > 8)
   {
      DELMORA_SF_KERNEL_BODY(64, DELMORA_SF_STORE_MASKED512, DELMORA_SF_SUBEXP512,
                             DELMORA_SF_SELODD512, DELMORA_SF_ABS512, 0, a.nOut)
   }
   else
   {
      // With fewer than 16 reflections nFull is 0 and this expansion does nothing. For a tail of 5
      // to 8 one 8-lane vector follows, for 1 to 4 one 4-lane vector, and for 0 neither. Each
      // expansion is a braced block without a semicolon; adding one after the block under the if
      // would cut off its else.
      DELMORA_SF_KERNEL_BODY(64, DELMORA_SF_STORE_MASKED512, DELMORA_SF_SUBEXP512,
                             DELMORA_SF_SELODD512, DELMORA_SF_ABS512, 0, nFull)
      if (tail > 4)
         DELMORA_SF_KERNEL_BODY(32, DELMORA_SF_STORE_MASKED256, DELMORA_SF_SUBEXP256,
                                DELMORA_SF_SELODD256, DELMORA_SF_ABS256, nFull, a.nOut)
      else if (tail > 0)
         DELMORA_SF_KERNEL_BODY(16, DELMORA_SF_STORE_MASKED128, DELMORA_SF_SUBEXP128,
                                DELMORA_SF_SELODD128, DELMORA_SF_ABS128, nFull, a.nOut)
   }
}

// The same summation with 8 lanes. AVX2 has no mask registers, so incomplete vectors are stored by
// a scalar loop and the cosine/sine swap uses the generic selection.
template<bool Centro, bool Aniso, bool Fast>
__attribute__((target("avx2,fma"))) void GeomKernelAvx2(const KernelArgs& a)
{
   // Whole 8-lane vectors cover the first nFull reflections, leaving 0 to 7.
   const int nFull = a.nOut - a.nOut % 8;
   if (a.nOut - nFull > 4)
   {
      // 5 to 7 left over: for nOut = 21, three 8-lane vectors are computed and the last stores 5
      // lanes. Loads still span whole vectors, here up to index 23.
      DELMORA_SF_KERNEL_BODY(32, DELMORA_SF_STORE_LOOP, DELMORA_SF_SUBEXP256, DELMORA_SF_SELODD,
                             DELMORA_SF_ABS256, 0, a.nOut)
   }
   else
   {
      // At most 4 left over: for nOut = 19, two 8-lane vectors are followed by one of 4 lanes that
      // stores 3. No test for an empty rest is needed, because with nFull equal to nOut the second
      // expansion has a loop count of (0 + 3) / 4 = 0.
      DELMORA_SF_KERNEL_BODY(32, DELMORA_SF_STORE_LOOP, DELMORA_SF_SUBEXP256, DELMORA_SF_SELODD,
                             DELMORA_SF_ABS256, 0, nFull)
      DELMORA_SF_KERNEL_BODY(16, DELMORA_SF_STORE_LOOP, DELMORA_SF_SUBEXP128, DELMORA_SF_SELODD,
                             DELMORA_SF_ABS128, nFull, a.nOut)
   }
}

// Carries no target attribute, so it must stay within the instructions the whole file is built
// for; this is the variant chosen when neither of the others is supported.
template<bool Centro, bool Aniso, bool Fast>
void GeomKernelDefault(const KernelArgs& a)
{
   // The vector count is rounded up: nOut = 10 gives (10 + 3) / 4 = 3 vectors, of which the last
   // stores 2 lanes. Loads go up to the next multiple of 4.
   DELMORA_SF_KERNEL_BODY(16, DELMORA_SF_STORE_LOOP, DELMORA_SF_SUBEXP128, DELMORA_SF_SELODD,
                          DELMORA_SF_ABS, 0, a.nOut)
}
#pragma GCC diagnostic pop
#undef DELMORA_SF_KERNEL_BODY
#undef DELMORA_SF_STORE_MASKED512
#undef DELMORA_SF_STORE_MASKED256
#undef DELMORA_SF_STORE_MASKED128
#undef DELMORA_SF_STORE_LOOP
#undef DELMORA_SF_SUBEXP512
#undef DELMORA_SF_SUBEXP256
#undef DELMORA_SF_SUBEXP128
#undef DELMORA_SF_SELODD512
#undef DELMORA_SF_SELODD256
#undef DELMORA_SF_SELODD128
#undef DELMORA_SF_SELODD
#undef DELMORA_SF_ABS512
#undef DELMORA_SF_ABS256
#undef DELMORA_SF_ABS128
#undef DELMORA_SF_ABS

// 2: AVX-512, 1: AVX2 with FMA, 0: SSE2, lowered by TARSEL_SIMD.
int DetectIsa()
{
   // The baseline stands unless a richer instruction set is confirmed below.
   int isa = 0;
#if defined(__x86_64__) || defined(__i386__)
   // __builtin_cpu_supports() reads data that this call fills in. Calling it explicitly keeps the
   // answers valid even if the first use comes before the runtime's own constructors have run.
   __builtin_cpu_init();
   // One absent feature rules out the AVX-512 kernel: it relies, for instance, on BW for the
   // saturating 16-bit subtraction and on VL for masked operations in its narrow tails. Such a
   // processor is then tested for AVX2.
   if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
       __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
      isa = 2;
   else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
      isa = 1;
#endif
   // Read from the environment so that a slower variant can be forced without rebuilding. It can
   // lower the level but not raise it, since running unsupported instructions would end the
   // program.
   const char* limit = std::getenv("TARSEL_SIMD");
   if (limit != nullptr)
   {
      // "sse2" gives 0 on any processor; "avx2" turns 2 into 1 but leaves 0 at 0 through the
      // minimum. Other values, upper-case spellings included, change nothing.
      if (std::strcmp(limit, "sse2") == 0)
         isa = 0;
      else if (std::strcmp(limit, "avx2") == 0)
         isa = std::min(isa, 1);
   }
   return isa;
}

// Taking the addresses here instantiates all three instruction-set variants for one combination of
// the flags, so the choice among them can wait until run time. The isa passed in must be one the
// processor supports; the function does not check it.
template<bool C, bool A, bool F>
GeomKernel PickKernel(const int isa)
{
   switch (isa)
   {
      case 2:
         return &GeomKernelAvx512<C, A, F>;
      case 1:
         return &GeomKernelAvx2<C, A, F>;
      default:
         return &GeomKernelDefault<C, A, F>;
   }
}

} // namespace

// The choice, made once for the kernels and the summation.
int Isa()
{
   // A local static is initialised on the first call, and the language makes concurrent first
   // callers wait for it. A later change of TARSEL_SIMD therefore has no effect, and the geometry
   // kernels and the summation agree on one level for the whole run.
   static const int isa = DetectIsa();
   return isa;
}

// Turns the three run-time flags into a kernel compiled for exactly that case, so the inner loops
// carry no tests on them. The caller can keep the returned pointer, as it does not change during
// the run.
GeomKernel GetGeomKernel(const bool centro, const bool aniso, const bool fast)
{
   const int isa = Isa();
   // Filled once, on the first call. The order of the entries must match the index computed below:
   // centro is the high bit, then aniso, then fast.
   static const GeomKernel table[8] = {
      PickKernel<false, false, false>(isa), PickKernel<false, false, true>(isa),
      PickKernel<false, true, false>(isa),  PickKernel<false, true, true>(isa),
      PickKernel<true, false, false>(isa),  PickKernel<true, false, true>(isa),
      PickKernel<true, true, false>(isa),   PickKernel<true, true, true>(isa)};
   // Centrosymmetric, isotropic and fast gives 4 + 0 + 1 = 5, the entry built from
   // PickKernel<true, false, true>.
   return table[(centro ? 4 : 0) + (aniso ? 2 : 0) + (fast ? 1 : 0)];
}

namespace
{

// Adds (gr + i gi)(f + i fs) of each slot to r + i q for position I, then scales by g if present.
// With gr = 3, gi = 4, f = 2, fs = 0.5 and no m, r gains 6 - 2 = 4 and q gains 8 + 1.5 = 9.5. A
// slot with fs must also have gi, which is read there without a test. m is applied only alongside
// fs; without fs, f is the only factor on the geometric terms. T and LOAD make the same text serve
// vectors and single floats.
#define DELMORA_SF_SUM_STEP(T, LOAD, I)                                                            \
   for (int s = 0; s < a.nSlots; ++s)                                                              \
   {                                                                                               \
      const SumSlot& sl = a.slots[s];                                                              \
      const T gr = LOAD(sl.gr, I), f = LOAD(sl.f, I);                                              \
      if (sl.fs == nullptr)                                                                        \
      {                                                                                            \
         r += gr * f;                                                                              \
         if (sl.gi != nullptr) q += LOAD(sl.gi, I) * f;                                            \
      }                                                                                            \
      else                                                                                         \
      {                                                                                            \
         const T gi = LOAD(sl.gi, I);                                                              \
         const float fs = *sl.fs;                                                                  \
         if (sl.m != nullptr)                                                                      \
         {                                                                                         \
            const T m = LOAD(sl.m, I);                                                             \
            r += (gr * f - gi * fs) * m;                                                           \
            q += (gi * f + gr * fs) * m;                                                           \
         }                                                                                         \
         else                                                                                      \
         {                                                                                         \
            r += gr * f - gi * fs;                                                                 \
            q += gi * f + gr * fs;                                                                 \
         }                                                                                         \
      }                                                                                            \
   }                                                                                               \
   if (a.g != nullptr)                                                                             \
   {                                                                                               \
      const T g = LOAD(a.g, I);                                                                    \
      r *= g;                                                                                      \
      q *= g;                                                                                      \
   }

// Loads inside the body itself: a helper function would not share the caller's vector
// instruction set (and its way of returning vectors).
#define DELMORA_SF_LOADV(p, i)                                                                     \
   (__extension__({                                                                                \
      vf v_;                                                                                       \
      std::memcpy(&v_, (p) + (i), sizeof(v_));                                                     \
      v_;                                                                                          \
   }))
// Scalar counterpart of DELMORA_SF_LOADV with the same parameters, so that the remainder loop can
// reuse DELMORA_SF_SUM_STEP.
#define DELMORA_SF_LOAD1(p, i) ((p)[i])

// Whole vectors first, then single reflections: with VL = 8 and n = 21, two vectors cover 0 to 15
// and the scalar loop does 16 to 20. Unlike the geometric kernels it reads nothing past n, so
// these arrays need no padding. re and im are overwritten, not added to, and im is written as 0
// when no slot contributes an imaginary part.
#define DELMORA_SF_SUM_BODY(VL)                                                                    \
   {                                                                                               \
      typedef float vf __attribute__((vector_size(4 * (VL))));                                     \
      const int nFull = a.n - a.n % (VL);                                                          \
      for (int i = 0; i < nFull; i += (VL))                                                        \
      {                                                                                            \
         vf r = {}, q = {};                                                                        \
         DELMORA_SF_SUM_STEP(vf, DELMORA_SF_LOADV, i)                                              \
         std::memcpy(a.re + i, &r, sizeof(r));                                                     \
         std::memcpy(a.im + i, &q, sizeof(q));                                                     \
      }                                                                                            \
      for (int i = nFull; i < a.n; ++i)                                                            \
      {                                                                                            \
         float r = 0, q = 0;                                                                       \
         DELMORA_SF_SUM_STEP(float, DELMORA_SF_LOAD1, i)                                           \
         a.re[i] = r;                                                                              \
         a.im[i] = q;                                                                              \
      }                                                                                            \
   }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// Two functions share these lines: the macro with 8 is the body of SumTermsAvx2, and
// SumTermsDefault, with 4 lanes, starts right after it. The target attribute covers only the
// first. It names avx2 without fma, so it does not itself permit fused multiply-adds, which would
// round differently.
__attribute__((target("avx2"))) void SumTermsAvx2(const SumArgs& a)
   DELMORA_SF_SUM_BODY(8) void SumTermsDefault(const SumArgs& a) DELMORA_SF_SUM_BODY(4)
#pragma GCC diagnostic pop
#undef DELMORA_SF_SUM_BODY
#undef DELMORA_SF_SUM_STEP
#undef DELMORA_SF_LOADV
#undef DELMORA_SF_LOAD1

} // namespace

namespace
{
// Applies every symmetry operation to one position in fixed-point turns. r holds nine runs of nOp
// entries, matrix element (c, j) of operation s being at (3c + j) * nOp + s, and t holds three
// such runs. Unsigned wrap-around does the reduction into the cell: for x = 1/4 (0x40000000), a
// matrix entry of -1 and a shift of 1/2 (0x80000000), the result is 0xC0000000 + 0x80000000 =
// 0x40000000, again 1/4.
void IntegerCopiesDefault(const int32_t* r, const uint32_t* t, const int nOp, const uint32_t fx,
                          const uint32_t fy, const uint32_t fz, uint32_t* x, uint32_t* y,
                          uint32_t* z)
{
   // Lets one loop over c fill the three output arrays, each of which needs room for nOp values.
   uint32_t* out[3] = {x, y, z};
   for (int c = 0; c < 3; ++c)
   {
      // Start of row c of the matrices; its second and third columns follow nOp and 2 * nOp
      // entries further on.
      const int32_t* r0 = r + size_t(3 * c) * nOp;
      const uint32_t* tc = t + size_t(c) * nOp;
      // Casting a negative matrix entry to unsigned gives its value modulo 2^32, so the product is
      // still right modulo one turn and no signed overflow can occur.
      for (int s = 0; s < nOp; ++s)
         out[c][s] = uint32_t(r0[s]) * fx + uint32_t(r0[nOp + s]) * fy +
                     uint32_t(r0[2 * nOp + s]) * fz + tc[s];
   }
}

// Eight operations at a time, the last ones masked (a group has 1 to 48 of them).
__attribute__((target("avx2"))) void
IntegerCopiesAvx2(const int32_t* r, const uint32_t* t, const int nOp, const uint32_t fx,
                  const uint32_t fy, const uint32_t fz, uint32_t* x, uint32_t* y, uint32_t* z)
{
   // The casts to int32_t only satisfy the intrinsic's signature. The low 32 bits of a product,
   // which _mm256_mullo_epi32 keeps, are the same for signed and unsigned factors.
   const __m256i X = _mm256_set1_epi32(int32_t(fx)), Y = _mm256_set1_epi32(int32_t(fy)),
                 Z = _mm256_set1_epi32(int32_t(fz));
   // Lane numbers, compared with the count of operations still to do in order to form the mask.
   const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
   uint32_t* out[3] = {x, y, z};
   for (int c = 0; c < 3; ++c)
   {
      const int* r0 = reinterpret_cast<const int*>(r + size_t(3 * c) * nOp);
      const int* r1 = r0 + nOp;
      const int* r2 = r1 + nOp;
      const int* tc = reinterpret_cast<const int*>(t + size_t(c) * nOp);
      int* o = reinterpret_cast<int*>(out[c]);
      for (int s = 0; s < nOp; s += 8)
      {
         // A lane is active while its number is below nOp - s. With nOp = 12 the first pass has
         // all 8 lanes, and the second, at s = 8, compares 4 with the lane numbers and keeps lanes
         // 0 to 3.
         const __m256i m = _mm256_cmpgt_epi32(_mm256_set1_epi32(nOp - s), lane);
         // Masked loads do not access the inactive lanes and put 0 there. This matters because the
         // runs lie back to back: a plain load at the end of one would take in entries of the
         // next, and at the end of the last one would read outside the array.
         const __m256i v = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_maskload_epi32(r0 + s, m), X),
                             _mm256_mullo_epi32(_mm256_maskload_epi32(r1 + s, m), Y)),
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_maskload_epi32(r2 + s, m), Z),
                             _mm256_maskload_epi32(tc + s, m)));
         // The inactive lanes are not written, so x, y and z need no padding beyond nOp values.
         _mm256_maskstore_epi32(o + s, m, v);
      }
   }
}
} // namespace

// Computes the symmetry copies of one position for the phase sums. Both variants work in exact
// arithmetic modulo 2^32, so their results are identical bit for bit and the choice affects speed
// only.
void IntegerCopies(const int32_t* r, const uint32_t* t, const int nOp, const uint32_t fx,
                   const uint32_t fy, const uint32_t fz, uint32_t* x, uint32_t* y, uint32_t* z)
{
   // Level 2 also takes the AVX2 variant, as there is no separate AVX-512 one.
   if (Isa() >= 1)
      IntegerCopiesAvx2(r, t, nOp, fx, fy, fz, x, y, z);
   else
      IntegerCopiesDefault(r, t, nOp, fx, fy, fz, x, y, z);
}

// Combines the geometric terms of the slots into the real and imaginary structure factors. It
// shares the instruction-set choice of the geometry kernels through Isa(), so TARSEL_SIMD governs
// both.
void SumTerms(const SumArgs& a)
{
   // As in IntegerCopies(), levels 1 and 2 share the 8-lane variant.
   if (Isa() >= 1)
      SumTermsAvx2(a);
   else
      SumTermsDefault(a);
}

} // namespace sfkernel
} // namespace Delmora
