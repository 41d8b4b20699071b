// Crystal: neighbour table, minimal distances, dynamical occupancy correction,
// anti-bump and bond-valence costs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Delmora/core/ColumnFormat.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/StructureFactorKernels.h"

namespace Delmora
{
namespace
{
// Fixed point: one lattice period is 16384, the periodic wrap is a mask.
const int32_t kFixedOne = 16384;
const int32_t kFixedMask = 16383;
const int32_t kFixedHalf = 8192;
// Slack (in fixed-point units) added to the box limits against truncation at the faces.
const int32_t kFixedMargin = 4;

inline int32_t ToFixed(const double v)
{
   const double s = v * kFixedOne;
   if (!(std::fabs(s) < 9e18)) return 0; // not a number, or beyond 64 bits: the origin
   return static_cast<int32_t>(static_cast<int64_t>(s) & kFixedMask);
}

inline int32_t SignedWrap(const int32_t d)
{
   const int32_t m = d & kFixedMask;
   return m > kFixedHalf ? m - kFixedOne : m;
}

// Distance (in fixed-point units, per axis, with wrap) from the box [0, width].
inline int32_t OutsideBox(const int32_t v, const int32_t width)
{
   if (v <= width) return 0;
   return std::min(v - width, kFixedOne - v);
}

// flag[w]: copy w passes the integer windows of the three axes. A function of its own, so
// that the loop is vectorised whatever the caller around it.
__attribute__((noinline)) void PreselectCopies(const int32_t* __restrict cx,
                                               const int32_t* __restrict cy,
                                               const int32_t* __restrict cz, const int32_t n,
                                               const int32_t ax, const int32_t ay, const int32_t az,
                                               const int32_t bx, const int32_t by, const int32_t bz,
                                               unsigned char* __restrict flag)
{
   for (int32_t w = 0; w < n; ++w)
      flag[w] = static_cast<unsigned char>((((cx[w] + ax) & kFixedMask) <= bx) &
                                           (((cy[w] + ay) & kFixedMask) <= by) &
                                           (((cz[w] + az) & kFixedMask) <= bz));
}

// The copy operations in the form of the float copy search. Copy s applies operation s (for
// s >= nbOps operation s - nbOps, then the inversion). Its fixed-point position under
// centring translation t (relative to the box corner) is the truncation of
// sign(s) (R(s) x + T(s)) + C(s, t), with R and T the rotation and translation times 16384,
// sign -1 for the inversion copies and C the inversion point (for those), t and minus the
// box corner, times 16384. The rotation and translation are those of one float operation
// scaled (so exactly the same rounding); where the float sum may truncate to another integer
// than the exact sum, the position is computed again in double. Lanes s >= nbCopies are
// padding.
struct CopyGeometry
{
   int32_t nbCopies = 0, nbPad = 0, nbT = 1, nbTrans = 0;
   const float* m = nullptr;    // 12 rows of nbPad: R row by row, then T; then the signs
   const float* off = nullptr;  // nbT x 3 rows of nbPad: C
   const int32_t* offInt = nullptr; // C as integers, where integral is set
   bool integral = false;           // every C an integer below 2^20
   int32_t paired = 0; // copies s and s + paired (both in whole blocks) differ by the inversion
   const double* exact = nullptr; // inversion point (3), box corner (3), translations (3 each)
};

// Limits of the copies kept in box mode (fixed point): a copy is kept when on each axis it
// is above low or below up; it is inside the box itself when at most box on each axis.
struct CopyLimits
{
   int32_t low[3], up[3], box[3];
};

// The fixed-point position of copy s under translation t, exactly (the float operation, then
// the inversion, translation and box corner in double).
inline int32_t ExactCopyPosition(const CopyGeometry& g, const int32_t s, const int32_t t,
                                 const int a, const float x, const float y, const float z)
{
   const int32_t P = g.nbPad;
   const float* m = g.m + 3 * a * P + s;
   const float R = m[0] * x + m[P] * y + m[2 * P] * z;
   double p = double(R + g.m[(9 + a) * P + s]) / kFixedOne;
   if (g.m[12 * P + s] < 0) p = g.exact[a] - p;
   return g.nbTrans == 0 ? ToFixed(p - g.exact[3 + a])
                         : ToFixed(p + g.exact[6 + 3 * t + a] - g.exact[3 + a]);
}

// Work list of copies: component, symmetry index, fixed-point position.
struct CopyList
{
   int32_t* comp;
   int32_t* sym;
   int32_t* x;
   int32_t* y;
   int32_t* z;
};

// Appends the copies of component i at (x, y, z) that pass the limits (all of them with
// keepAll) to the list from nb on; returns the new count. ref: the list index of the first
// copy inside the box in the order (copy, translation), -1 when there is none; refSym its
// symmetry index.
int32_t AppendCopiesScalar(const CopyGeometry& g, const CopyLimits& lim, const bool keepAll,
                           const int32_t i, const float x, const float y, const float z,
                           int32_t nb, const CopyList& out, int32_t& ref, int32_t& refSym)
{
   int32_t bestKey = INT32_MAX;
   ref = -1;
   for (int32_t s = 0; s < g.nbCopies; ++s)
      for (int32_t t = 0; t < g.nbT; ++t)
      {
         int32_t p[3];
         bool keep = true, inBox = true;
         for (int a = 0; a < 3; ++a)
         {
            p[a] = ExactCopyPosition(g, s, t, a, x, y, z);
            keep = keep && (keepAll || p[a] > lim.low[a] || p[a] < lim.up[a]);
            inBox = inBox && p[a] <= lim.box[a];
         }
         if (!keep) continue;
         const int32_t key = s * g.nbT + t;
         if (inBox && key < bestKey)
         {
            bestKey = key;
            ref = nb;
            refSym = s;
         }
         out.comp[nb] = i;
         out.sym[nb] = s;
         out.x[nb] = p[0];
         out.y[nb] = p[1];
         out.z[nb] = p[2];
         ++nb;
      }
   return nb;
}

#if defined(__x86_64__)
// lanes[bits]: the indices of the set bits of bits (8 bits), in order, then zeros.
struct LanePackTable
{
   int32_t lanes[256][8];
   LanePackTable()
   {
      for (int b = 0; b < 256; ++b)
      {
         int n = 0;
         for (int l = 0; l < 8; ++l)
            if (b & (1 << l)) lanes[b][n++] = l;
         while (n < 8) lanes[b][n++] = 0;
      }
   }
};

const LanePackTable& PackTable()
{
   static const LanePackTable table;
   return table;
}

// The lanes of bits of the positions p (copies s0 + lane of component) packed to the front
// and stored whole from nb (the list has room for eight more); the new count returned.
__attribute__((target("avx2"), always_inline)) inline int32_t
StoreKept(const CopyList& out, const int32_t nb, const __m256i p[3], const int bits,
          const int32_t s0, const __m256i component, const int32_t (*lanes)[8])
{
   const __m256i pack = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes[bits]));
   _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.x + nb),
                       _mm256_permutevar8x32_epi32(p[0], pack));
   _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.y + nb),
                       _mm256_permutevar8x32_epi32(p[1], pack));
   _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.z + nb),
                       _mm256_permutevar8x32_epi32(p[2], pack));
   _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.sym + nb),
                       _mm256_add_epi32(_mm256_set1_epi32(s0), pack));
   _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.comp + nb), component);
   return nb + __builtin_popcount(bits);
}

// Eight copies per vector, in float, as AppendCopiesScalar (for offsets that are not all integers) (the list order differs: blocks
// of eight copies, then translations, then the copies of the block).
__attribute__((target("avx2"), noinline)) int32_t
AppendCopiesAvx2(const CopyGeometry& g, const CopyLimits& lim, const bool keepAll, const int32_t i,
                 const float x, const float y, const float z, int32_t nb, const CopyList& out,
                 int32_t& ref, int32_t& refSym)
{
   const int32_t P = g.nbPad;
   const __m256 X = _mm256_set1_ps(x), Y = _mm256_set1_ps(y), Z = _mm256_set1_ps(z);
   const __m256i mask = _mm256_set1_epi32(kFixedMask);
   const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
   const __m256 rel = _mm256_set1_ps(1.f / (1 << 22)), big = _mm256_set1_ps(1073741824.f);
   __m256i low[3], up[3], box[3];
   for (int a = 0; a < 3; ++a)
   {
      low[a] = _mm256_set1_epi32(lim.low[a]);
      up[a] = _mm256_set1_epi32(lim.up[a]);
      box[a] = _mm256_set1_epi32(lim.box[a]);
   }
   int32_t bestKey = INT32_MAX;
   ref = -1;
   alignas(32) int32_t pv[3][8];
   const __m256i component = _mm256_set1_epi32(i);
   const int32_t(*const packLanes)[8] = PackTable().lanes;
   for (int32_t s0 = 0; s0 < P; s0 += 8)
   {
      const float* m = g.m + s0;
      const __m256 sign = _mm256_loadu_ps(m + 12 * P);
      __m256 R[3];
      for (int a = 0; a < 3; ++a)
         R[a] = _mm256_xor_ps(
            _mm256_add_ps(
               _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(m + 3 * a * P), X),
                                           _mm256_mul_ps(_mm256_loadu_ps(m + (3 * a + 1) * P), Y)),
                             _mm256_mul_ps(_mm256_loadu_ps(m + (3 * a + 2) * P), Z)),
               _mm256_loadu_ps(m + (9 + a) * P)),
            _mm256_and_ps(sign, _mm256_set1_ps(-0.f)));
      const int lanes = g.nbCopies - s0 >= 8 ? 0xff : (1 << (g.nbCopies - s0)) - 1;
      for (int32_t t = 0; t < g.nbT; ++t)
      {
         __m256i p[3];
         int unsure = 0;
         for (int a = 0; a < 3; ++a)
         {
            const __m256 c = _mm256_loadu_ps(g.off + (3 * t + a) * P + s0);
            const __m256 v = _mm256_add_ps(R[a], c);
            p[a] = _mm256_and_si256(_mm256_cvttps_epi32(v), mask);
            // Lanes whose truncation may differ from the exact sum's (or out of range).
            const __m256 margin = _mm256_mul_ps(
               _mm256_add_ps(_mm256_and_ps(v, absMask), _mm256_and_ps(c, absMask)), rel);
            const __m256 frac = _mm256_and_ps(
               _mm256_sub_ps(v, _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)),
               absMask);
            unsure |= _mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(frac, margin, _CMP_NGE_UQ),
                                                      _mm256_cmp_ps(_mm256_and_ps(v, absMask),
                                                                    big, _CMP_NLT_UQ)));
         }
         unsure &= lanes;
         if (unsure != 0)
         {
            for (int a = 0; a < 3; ++a)
               _mm256_store_si256(reinterpret_cast<__m256i*>(pv[a]), p[a]);
            for (int bits = unsure; bits != 0; bits &= bits - 1)
            {
               const int l = __builtin_ctz(bits);
               for (int a = 0; a < 3; ++a) pv[a][l] = ExactCopyPosition(g, s0 + l, t, a, x, y, z);
            }
            for (int a = 0; a < 3; ++a)
               p[a] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pv[a]));
         }
         __m256i keep = _mm256_set1_epi32(-1), inBox = _mm256_set1_epi32(-1);
         for (int a = 0; a < 3; ++a)
         {
            keep = _mm256_and_si256(keep, _mm256_or_si256(_mm256_cmpgt_epi32(p[a], low[a]),
                                                          _mm256_cmpgt_epi32(up[a], p[a])));
            inBox = _mm256_andnot_si256(_mm256_cmpgt_epi32(p[a], box[a]), inBox);
         }
         int bits = keepAll ? lanes : _mm256_movemask_ps(_mm256_castsi256_ps(keep)) & lanes;
         if (bits == 0) continue;
         const int in = _mm256_movemask_ps(_mm256_castsi256_ps(inBox)) & bits;
         if (in != 0)
         {
            const int32_t key = (s0 + __builtin_ctz(in)) * g.nbT + t;
            if (key < bestKey)
            {
               bestKey = key;
               // Its list index: the kept lanes before it come first.
               ref = nb + __builtin_popcount(bits & ((1 << __builtin_ctz(in)) - 1));
               refSym = s0 + __builtin_ctz(in);
            }
         }
         nb = StoreKept(out, nb, p, bits, s0, component, packLanes);
      }
   }
   return nb;
}

// Most copy lanes of the integer path (the floors and ceilings of one component on the stack).
const int32_t kMaxIntegerLanes = 128;

// AppendCopiesAvx2 for the components i0 <= i < i1 at xyz (x, y, z per component), one call
// for a run of them: start[i], ref[i] and refSym[i] per component. With integral offsets the
// same positions in the same list order, with fewer vectors live: the floor and ceiling of R
// first, for every copy (those of an inversion copy are the negated ceiling and floor of its
// operation's), then the positions under each translation and their limits.
__attribute__((target("avx2"))) int32_t
AppendRunAvx2(const CopyGeometry& g, const CopyLimits& lim, const bool keepAll, const int32_t i0,
              const int32_t i1, const float* xyz, int32_t nb, const CopyList& out, int32_t* start,
              int32_t* ref, int32_t* refSym)
{
   const int32_t P = g.nbPad;
   const bool integerPath = g.integral && P <= kMaxIntegerLanes;
   // Per axis a: the floors at 2aP, the ceilings at (2a + 1)P.
   alignas(32) int32_t bounds[6 * kMaxIntegerLanes];
   const int32_t direct = g.paired > 0 ? g.paired : P;
   const int32_t(*const packLanes)[8] = PackTable().lanes;
   const __m256i mask = _mm256_set1_epi32(kFixedMask);
   __m256i low[3], upBelow[3], box[3];
   for (int a = 0; a < 3; ++a)
   {
      low[a] = _mm256_set1_epi32(lim.low[a]);
      upBelow[a] = _mm256_set1_epi32(lim.up[a] - 1);
      box[a] = _mm256_set1_epi32(lim.box[a]);
   }
   for (int32_t i = i0; i < i1; ++i)
   {
      start[i] = nb;
      const float x = xyz[3 * i], y = xyz[3 * i + 1], z = xyz[3 * i + 2];
      // |x|, |y|, |z| <= 64: every |R| below 2^23, its floor and ceiling exact.
      if (!(integerPath && std::fabs(x) <= 64 && std::fabs(y) <= 64 && std::fabs(z) <= 64))
      {
         nb = AppendCopiesAvx2(g, lim, keepAll, i, x, y, z, nb, out, ref[i], refSym[i]);
         continue;
      }
      const __m256 X = _mm256_set1_ps(x), Y = _mm256_set1_ps(y), Z = _mm256_set1_ps(z);
      for (int32_t s0 = 0; s0 < direct; s0 += 8)
      {
         const float* m = g.m + s0;
         const __m256 sign = _mm256_and_ps(_mm256_loadu_ps(m + 12 * P), _mm256_set1_ps(-0.f));
         for (int a = 0; a < 3; ++a)
         {
            const __m256 R = _mm256_xor_ps(
               _mm256_add_ps(
                  _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(m + 3 * a * P), X),
                                              _mm256_mul_ps(_mm256_loadu_ps(m + (3 * a + 1) * P), Y)),
                                _mm256_mul_ps(_mm256_loadu_ps(m + (3 * a + 2) * P), Z)),
                  _mm256_loadu_ps(m + (9 + a) * P)),
               sign);
            const __m256i below = _mm256_cvttps_epi32(_mm256_floor_ps(R));
            const __m256i above = _mm256_cvttps_epi32(_mm256_ceil_ps(R));
            int32_t* b = bounds + 2 * a * P + s0;
            _mm256_store_si256(reinterpret_cast<__m256i*>(b), below);
            _mm256_store_si256(reinterpret_cast<__m256i*>(b + P), above);
            if (g.paired > 0)
            {
               // floor(-R) = -ceil(R), ceil(-R) = -floor(R)
               const __m256i zero = _mm256_setzero_si256();
               _mm256_store_si256(reinterpret_cast<__m256i*>(b + direct),
                                  _mm256_sub_epi32(zero, above));
               _mm256_store_si256(reinterpret_cast<__m256i*>(b + P + direct),
                                  _mm256_sub_epi32(zero, below));
            }
         }
      }
      const __m256i component = _mm256_set1_epi32(i);
      int32_t bestKey = INT32_MAX;
      ref[i] = -1;
      for (int32_t s0 = 0; s0 < P; s0 += 8)
      {
         const int blockLanes = g.nbCopies - s0 >= 8 ? 0xff : (1 << (g.nbCopies - s0)) - 1;
         const int32_t* b = bounds + s0;
         const int32_t* c = g.offInt + s0;
         for (int32_t t = 0; t < g.nbT; ++t, c += 3 * P)
         {
            // The exact sum is that of the integer below or above R: the one toward zero.
            __m256i p[3];
            __m256i outside = _mm256_setzero_si256();
            for (int a = 0; a < 3; ++a)
            {
               const __m256i ca = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + a * P));
               const __m256 lo = _mm256_castsi256_ps(_mm256_add_epi32(
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(b + 2 * a * P)), ca));
               const __m256 hi = _mm256_castsi256_ps(_mm256_add_epi32(
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(b + (2 * a + 1) * P)), ca));
               p[a] = _mm256_and_si256(_mm256_castps_si256(_mm256_blendv_ps(lo, hi, lo)), mask);
               // Dropped on this axis: at most low and at least up.
               outside = _mm256_or_si256(outside,
                                         _mm256_andnot_si256(_mm256_cmpgt_epi32(p[a], low[a]),
                                                             _mm256_cmpgt_epi32(p[a], upBelow[a])));
            }
            const int bits = keepAll ? blockLanes
                                     : ~_mm256_movemask_ps(_mm256_castsi256_ps(outside)) & blockLanes;
            if (bits == 0) continue;
            const __m256i beyond =
               _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(p[0], box[0]),
                                               _mm256_cmpgt_epi32(p[1], box[1])),
                               _mm256_cmpgt_epi32(p[2], box[2]));
            const int in = ~_mm256_movemask_ps(_mm256_castsi256_ps(beyond)) & bits;
            if (in != 0)
            {
               const int32_t key = (s0 + __builtin_ctz(in)) * g.nbT + t;
               if (key < bestKey)
               {
                  bestKey = key;
                  ref[i] = nb + __builtin_popcount(bits & ((1 << __builtin_ctz(in)) - 1));
                  refSym[i] = s0 + __builtin_ctz(in);
               }
            }
            nb = StoreKept(out, nb, p, bits, s0, component, packLanes);
         }
      }
   }
   return nb;
}

// (c[0..7] - u) & mask, mapped to the signed range -8191..8192.
__attribute__((target("avx2"))) inline __m256i SignedDifference(const int32_t* c, const __m256i u)
{
   const __m256i m = _mm256_and_si256(
      _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)), u),
      _mm256_set1_epi32(kFixedMask));
   return _mm256_sub_epi32(
      m, _mm256_and_si256(_mm256_cmpgt_epi32(m, _mm256_set1_epi32(kFixedHalf)),
                          _mm256_set1_epi32(kFixedOne)));
}

// The copies w in [w0, w1) (blocks of eight read from w0: w1 + 7 must be readable) whose
// distance^2 from (ux, uy, uz) is within r2: their indices at cand and distances at d2, in
// list order; the count returned. Float, as CopiesWithinScalar. cand and d2 are written
// in blocks of eight: room for the count plus eight.
__attribute__((target("avx2"))) int32_t
CopiesWithinAvx2(const int32_t* __restrict cx, const int32_t* __restrict cy,
                 const int32_t* __restrict cz, const int32_t w0, const int32_t w1, const int32_t ux,
                 const int32_t uy, const int32_t uz, const float f[6], const float r2,
                 int32_t* __restrict cand, float* __restrict d2)
{
   const __m256i UX = _mm256_set1_epi32(ux), UY = _mm256_set1_epi32(uy), UZ = _mm256_set1_epi32(uz);
   const __m256 F00 = _mm256_set1_ps(f[0]), F01 = _mm256_set1_ps(f[1]), F02 = _mm256_set1_ps(f[2]),
                F11 = _mm256_set1_ps(f[3]), F12 = _mm256_set1_ps(f[4]), F22 = _mm256_set1_ps(f[5]);
   const __m256 R2 = _mm256_set1_ps(r2);
   int32_t nc = 0;
   const int32_t(*const lanes)[8] = PackTable().lanes;
   for (int32_t w = w0; w < w1; w += 8)
   {
      const __m256 Dx = _mm256_cvtepi32_ps(SignedDifference(cx + w, UX));
      const __m256 Dy = _mm256_cvtepi32_ps(SignedDifference(cy + w, UY));
      const __m256 Dz = _mm256_cvtepi32_ps(SignedDifference(cz + w, UZ));
      const __m256 x = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(F00, Dx), _mm256_mul_ps(F01, Dy)),
                                     _mm256_mul_ps(F02, Dz));
      const __m256 y = _mm256_add_ps(_mm256_mul_ps(F11, Dy), _mm256_mul_ps(F12, Dz));
      const __m256 z = _mm256_mul_ps(F22, Dz);
      const __m256 r = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)),
                                     _mm256_mul_ps(z, z));
      int bits = _mm256_movemask_ps(_mm256_cmp_ps(r, R2, _CMP_LE_OQ));
      if (w1 - w < 8) bits &= (1 << (w1 - w)) - 1;
      if (bits == 0) continue;
      // The lanes within r packed to the front and stored whole.
      const __m256i pack = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes[bits]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cand + nc),
                          _mm256_add_epi32(_mm256_set1_epi32(w), pack));
      _mm256_storeu_ps(d2 + nc, _mm256_permutevar8x32_ps(r, pack));
      nc += __builtin_popcount(bits);
   }
   return nc;
}
#endif

// Squared distance of a fixed-point difference: the same float operations, in the same
// order, as one lane of CopiesWithinAvx2.
inline float FloatDistance2(const float f[6], const int32_t ix, const int32_t iy, const int32_t iz)
{
   const float Dx = float(ix), Dy = float(iy), Dz = float(iz);
   const float x = f[0] * Dx + f[1] * Dy + f[2] * Dz;
   const float y = f[3] * Dy + f[4] * Dz;
   const float z = f[5] * Dz;
   return x * x + y * y + z * z;
}

int32_t CopiesWithinScalar(const int32_t* cx, const int32_t* cy, const int32_t* cz,
                           const int32_t w0, const int32_t w1, const int32_t ux, const int32_t uy,
                           const int32_t uz, const float f[6], const float r2, int32_t* cand,
                           float* d2)
{
   int32_t nc = 0;
   for (int32_t w = w0; w < w1; ++w)
   {
      const float r =
         FloatDistance2(f, SignedWrap(cx[w] - ux), SignedWrap(cy[w] - uy), SignedWrap(cz[w] - uz));
      if (r <= r2)
      {
         cand[nc] = w;
         d2[nc] = r;
         ++nc;
      }
   }
   return nc;
}

// The components as an array (they are stored contiguously).
inline const ScatteringComponent* Components(const ScatteringComponentList& l)
{
   return l.GetComponentCount() > 0 ? &l(0) : nullptr;
}

using sfkernel::HasAvx2;

// The copies of the components i0 <= i < i1 at xyz (see AppendRunAvx2).
int32_t AppendCopies(const CopyGeometry& g, const CopyLimits& lim, const bool keepAll,
                     const int32_t i0, const int32_t i1, const float* xyz, int32_t nb,
                     const CopyList& out, int32_t* start, int32_t* ref, int32_t* refSym)
{
#if defined(__x86_64__)
   if (HasAvx2()) return AppendRunAvx2(g, lim, keepAll, i0, i1, xyz, nb, out, start, ref, refSym);
#endif
   for (int32_t i = i0; i < i1; ++i)
   {
      start[i] = nb;
      nb = AppendCopiesScalar(g, lim, keepAll, i, xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], nb,
                              out, ref[i], refSym[i]);
   }
   return nb;
}

typedef int32_t (*CopiesWithinFunction)(const int32_t*, const int32_t*, const int32_t*,
                                        const int32_t, const int32_t, const int32_t,
                                        const int32_t, const int32_t, const float*, const float,
                                        int32_t*, float*);

CopiesWithinFunction CopiesWithinKernel()
{
#if defined(__x86_64__)
   if (HasAvx2()) return CopiesWithinAvx2;
#endif
   return CopiesWithinScalar;
}

} // namespace

const std::vector<ComponentNeighbours>& Crystal::GetNeighbourTable() const
{
   return mNeighbourTable;
}

REAL Crystal::GetNeighbourCutoff() const
{
   return mNeighbourCutoff;
}

namespace
{
// Search widths (fractions of a period) of a radius r along the three axes: r times the
// reciprocal lengths (1/d of the lattice planes), so that oblique cells lose no neighbour.
void SearchWidths(const RealMatrix& invOrth, const REAL r, double rs[3])
{
   for (int k = 0; k < 3; ++k)
      rs[k] = r * std::sqrt(double(invOrth(k, 0)) * invOrth(k, 0) +
                            double(invOrth(k, 1)) * invOrth(k, 1) +
                            double(invOrth(k, 2)) * invOrth(k, 2));
}

// Lattice shifts are needed once the radius reaches half of a lattice-plane spacing.
bool NeedsLatticeShifts(const double rs[3])
{
   return !(rs[0] < 0.5 && rs[1] < 0.5 && rs[2] < 0.5);
}

// Integer pre-selection of one axis: ((d + offset) & mask) <= bound holds for every
// fixed-point difference d whose signed wrap is within the width (and, for an axis
// without limit, for all d). It never rejects a copy that the exact test keeps.
struct AxisWindow
{
   int32_t offset; // the width, added to the difference
   int32_t bound;  // twice the width
};

AxisWindow MakeAxisWindow(const double width)
{
   const double w = width * kFixedOne + kFixedMargin;
   if (!(w < kFixedHalf - 1)) return AxisWindow{0, kFixedMask};
   const int32_t lim = static_cast<int32_t>(w) + 1;
   return AxisWindow{lim, 2 * lim};
}

// Emitter of the neighbour table: every copy within the cut-off is appended.
struct TableEmitter
{
   std::vector<ComponentNeighbours>& table;
   const std::vector<int32_t>& component;
   const std::vector<int32_t>& symmetry;
   /// Per row: 0 skipped, 1 all copies, 2 the copies of the moved components; null: all.
   const std::vector<char>* rowMode;
   std::vector<NeighbourEntry>& scratch; // the entries of one batch
   int Wants(const int32_t k) const { return rowMode != nullptr ? (*rowMode)[k] : 1; }
   /// Ranges of the work list a whole row needs searched (null: all of it).
   const std::pair<int32_t, int32_t>* Ranges(const int32_t, size_t&, int32_t&) const
   {
      return nullptr;
   }
   void operator()(const int32_t k, const int32_t w, const double d2) const
   {
      table[k].neighbours.push_back(NeighbourEntry{component[w], symmetry[w], REAL(d2)});
   }
   static constexpr bool kBatch = true;
   /// The nc copies found for row k (cand[c], or copyOf[cand[c]] with copyOf) at distances^2
   /// d2, but self, appended at once.
   void Batch(const int32_t k, const int32_t nc,
                                        const int32_t* __restrict cand,
                                        const float* __restrict d2,
                                        const int32_t* __restrict copyOf,
                                        const int32_t self) const
   {
      std::vector<NeighbourEntry>& v = table[k].neighbours;
      const int32_t* __restrict const comp = component.data();
      const int32_t* __restrict const sym = symmetry.data();
      if (scratch.size() < static_cast<size_t>(nc)) scratch.resize(nc);
      NeighbourEntry* __restrict const out = scratch.data();
      int32_t n = 0;
      for (int32_t c = 0; c < nc; ++c)
      {
         const int32_t w = copyOf != nullptr ? copyOf[cand[c]] : cand[c];
         out[n] = NeighbourEntry{comp[w], sym[w], d2[c]};
         n += w != self;
      }
      v.insert(v.end(), out, out + n);
   }
};

// Emitter of the occupancy correction: the overlap weights of identical copies closer
// than 1 A, summed per component in the order of the neighbour table.
struct OverlapEmitter
{
   const std::vector<int32_t>& key;
   const std::vector<char>& hasKey;
   const std::vector<char>& refresh;
   const std::vector<int32_t>& component;
   std::vector<double>& sum;
   int Wants(const int32_t k) const { return hasKey[k] != 0 && refresh[k] != 0 ? 1 : 0; }
   // Only the copies of the components with the key of k count.
   const std::vector<std::pair<int32_t, int32_t>>& keyRanges;
   const std::vector<int32_t>& keyClass;
   const std::vector<int32_t>& classStart;
   const std::vector<int32_t>& classCount;
   const std::pair<int32_t, int32_t>* Ranges(const int32_t k, size_t& nbRanges,
                                             int32_t& nbCopies) const
   {
      const int32_t c = keyClass[k];
      nbRanges = classStart[c + 1] - classStart[c];
      nbCopies = classCount[c];
      return keyRanges.data() + classStart[c];
   }
   static constexpr bool kBatch = false;
   void Batch(int32_t, int32_t, const int32_t*, const float*, const int32_t*, int32_t) const {}
   void operator()(const int32_t k, const int32_t w, const double d2) const
   {
      const REAL q = REAL(d2);
      if (!(q < 1)) return;
      const int32_t j = component[w];
      if (!hasKey[j] || key[j] != key[k]) return;
      const REAL d = std::sqrt(q);
      sum[k] += double(std::fabs(1 - 2 * std::max(d - REAL(0.5), REAL(0))));
   }
};
} // namespace

bool Crystal::CollectCopies(const REAL r) const
{
   const ScatteringComponentList& comps = mScattCompList;
   const RealMatrix& invOrth = GetCartToFractMatrix();
   const SpaceGroup& spg = GetSpaceGroup();
   const AsymmetricBox& box = spg.GetAsymmetricBox();
   const double x0 = box.Xmin(), y0 = box.Ymin(), z0 = box.Zmin();
   const double dx = box.Xmax() - x0, dy = box.Ymax() - y0, dz = box.Zmax() - z0;
   const bool boxMode = dx * dy * dz < 0.6;
   const int32_t nbComp = comps.GetComponentCount();
   const ScatteringComponent* const comp = Components(mScattCompList);

   // The copy operations, once per group.
   if (!(mClockCopyGeometry > spg.GetClock()) || mCopyGeometryBoxMode != boxMode)
   {
      const std::vector<SpaceGroup::SMx>& ops = spg.GetOperationTable();
      const std::vector<SpaceGroup::TRx>& trans = spg.GetTranslationTable();
      const int32_t nbOps = static_cast<int32_t>(ops.size());
      const int32_t nbTrans = static_cast<int32_t>(trans.size());
      const bool centro = spg.IsCentrosymmetric();
      REAL invX = 0, invY = 0, invZ = 0;
      if (centro) spg.GetInversionTranslation(invX, invY, invZ);
      const double inv[3] = {invX, invY, invZ}, origin[3] = {x0, y0, z0};
      const int32_t nbCopies = nbOps * (centro ? 2 : 1);
      const int32_t P = (nbCopies + 7) / 8 * 8;
      const int32_t nbT = boxMode ? std::max<int32_t>(nbTrans, 1) : 1;
      mCopyRotation.assign(13 * static_cast<size_t>(P), 0.f);
      mCopyOffset.assign(3 * static_cast<size_t>(nbT) * P, 0.f);
      mCopyExact.assign(6 + 3 * static_cast<size_t>(nbT), 0.);
      for (int a = 0; a < 3; ++a)
      {
         mCopyExact[a] = inv[a];
         mCopyExact[3 + a] = origin[a];
      }
      for (int32_t t = 0; t < nbT; ++t)
         for (int a = 0; a < 3; ++a)
            mCopyExact[6 + 3 * t + a] = boxMode && nbTrans > 0 ? double(trans[t].tr[a]) : 0.;
      for (int32_t s = 0; s < P; ++s) mCopyRotation[12 * P + s] = 1;
      for (int32_t s = 0; s < nbCopies; ++s)
      {
         const bool inverted = s >= nbOps;
         const SpaceGroup::SMx& op = ops[inverted ? s - nbOps : s];
         for (int k = 0; k < 9; ++k) mCopyRotation[k * P + s] = op.mx[k] * float(kFixedOne);
         for (int k = 0; k < 3; ++k) mCopyRotation[(9 + k) * P + s] = op.tr[k] * float(kFixedOne);
         mCopyRotation[12 * P + s] = inverted ? -1.f : 1.f;
         for (int32_t t = 0; t < nbT; ++t)
            for (int a = 0; a < 3; ++a)
               mCopyOffset[(3 * t + a) * P + s] =
                  float(((inverted ? inv[a] : 0.) + mCopyExact[6 + 3 * t + a] - origin[a]) *
                        kFixedOne);
      }
      mCopyGeometryTranslations = boxMode ? nbTrans : 0;
      // Offsets that are whole fixed-point steps (all but thirds and sixths of a period).
      mCopyOffsetInt.assign(mCopyOffset.size(), 0);
      mCopyGeometryIntegral = true;
      for (int32_t s = 0; s < nbCopies; ++s)
         for (int32_t t = 0; t < nbT; ++t)
            for (int a = 0; a < 3; ++a)
            {
               const double c =
                  ((s >= nbOps ? inv[a] : 0.) + mCopyExact[6 + 3 * t + a] - origin[a]) * kFixedOne;
               const size_t k = (3 * t + a) * static_cast<size_t>(P) + s;
               if (c == std::floor(c) && std::fabs(c) < 1048576)
                  mCopyOffsetInt[k] = static_cast<int32_t>(c);
               else
                  mCopyGeometryIntegral = false;
            }
      mCopyGeometryCount = nbCopies;
      mCopyGeometryPaired = centro && nbOps % 8 == 0 ? nbOps : 0;
      mCopyGeometryPad = P;
      mCopyGeometryTrans = nbT;
      mCopyGeometryBoxMode = boxMode;
      mClockCopyGeometry.Tick();
      mClockCopies.Reset();
   }
   const bool sameLattice = mClockCopies > GetClockMetricMatrix() && mClockCopies > spg.GetClock() &&
                            mCopiesBoxMode == boxMode &&
                            static_cast<int32_t>(mCopyStart.size()) == nbComp + 1 &&
                            mCopiesXYZ.size() == 3 * static_cast<size_t>(nbComp);
   if (sameLattice && mClockCopies > mClockScattCompList && (!boxMode || r <= mCopiesRadius))
      return boxMode;
   // Only the components that moved are computed again, with the limits of the larger
   // radius (the list may hold more copies than a search needs, never fewer).
   const bool partial = sameLattice && (!boxMode || r <= mCopiesRadius);
   const REAL radius = partial ? mCopiesRadius : r;

   CopyGeometry geom;
   geom.nbCopies = mCopyGeometryCount;
   geom.nbPad = mCopyGeometryPad;
   geom.nbT = mCopyGeometryTrans;
   geom.nbTrans = mCopyGeometryTranslations;
   geom.m = mCopyRotation.data();
   geom.off = mCopyOffset.data();
   geom.exact = mCopyExact.data();
   geom.offInt = mCopyOffsetInt.data();
   geom.integral = mCopyGeometryIntegral;
   geom.paired = mCopyGeometryPaired;
   double rs[3];
   SearchWidths(invOrth, radius, rs);
   const double width[3] = {dx, dy, dz};
   CopyLimits lim;
   for (int a = 0; a < 3; ++a)
   {
      if (boxMode)
      {
         lim.box[a] = static_cast<int32_t>(width[a] * kFixedOne);
         lim.up[a] = static_cast<int32_t>((width[a] + rs[a]) * kFixedOne) + kFixedMargin;
         lim.low[a] = static_cast<int32_t>((1 - rs[a]) * kFixedOne) - kFixedMargin;
      }
      else
      {
         lim.box[a] = kFixedMask;
         lim.up[a] = kFixedOne;
         lim.low[a] = -1;
      }
   }

   // The arrays only grow: no allocation once they hold the largest possible count.
   // Eight more positions, so that the distance search may read whole blocks of eight.
   const size_t maxCopies = static_cast<size_t>(nbComp) * geom.nbCopies * geom.nbT + 8;
   for (std::vector<int32_t>* v : {&mCopyComponent, &mCopySymmetry, &mCopyX, &mCopyY, &mCopyZ,
                                   &mSpareComponent, &mSpareSymmetry, &mSpareX, &mSpareY, &mSpareZ})
      if (v->size() < maxCopies) v->resize(maxCopies);
   if (partial)
   {
      mCopyComponent.swap(mSpareComponent);
      mCopySymmetry.swap(mSpareSymmetry);
      mCopyX.swap(mSpareX);
      mCopyY.swap(mSpareY);
      mCopyZ.swap(mSpareZ);
      mCopyStart.swap(mSpareStart);
   }
   mCopyStart.resize(nbComp + 1);
   mReferenceCopy.resize(nbComp, -1);
   mReferenceSymmetry.resize(nbComp, 0);
   mReferenceXYZ.resize(3 * static_cast<size_t>(nbComp));
   mCopiesXYZ.resize(3 * static_cast<size_t>(nbComp));
   const CopyList out{mCopyComponent.data(), mCopySymmetry.data(), mCopyX.data(), mCopyY.data(),
                      mCopyZ.data()};
   auto unmoved = [&](const int32_t i)
   {
      const REAL* const last = mCopiesXYZ.data() + 3 * i;
      return partial && last[0] == comp[i].x && last[1] == comp[i].y && last[2] == comp[i].z;
   };
   int32_t nb = 0;
   for (int32_t i = 0; i < nbComp;)
   {
      if (unmoved(i))
      {
         // Unmoved: its block copied over from the last list.
         mCopyStart[i] = nb;
         const int32_t from = mSpareStart[i], count = mSpareStart[i + 1] - from;
         std::memcpy(out.comp + nb, mSpareComponent.data() + from, count * sizeof(int32_t));
         std::memcpy(out.sym + nb, mSpareSymmetry.data() + from, count * sizeof(int32_t));
         std::memcpy(out.x + nb, mSpareX.data() + from, count * sizeof(int32_t));
         std::memcpy(out.y + nb, mSpareY.data() + from, count * sizeof(int32_t));
         std::memcpy(out.z + nb, mSpareZ.data() + from, count * sizeof(int32_t));
         if (mReferenceCopy[i] >= 0) mReferenceCopy[i] += nb - from;
         nb += count;
         ++i;
         continue;
      }
      // A run of moved components, computed in one call.
      int32_t end = i;
      for (; end < nbComp && !unmoved(end); ++end)
      {
         REAL* const last = mCopiesXYZ.data() + 3 * end;
         last[0] = comp[end].x;
         last[1] = comp[end].y;
         last[2] = comp[end].z;
      }
      nb = AppendCopies(geom, lim, !boxMode, i, end, mCopiesXYZ.data(), nb, out, mCopyStart.data(),
                        mReferenceCopy.data(), mReferenceSymmetry.data());
      for (int32_t k = i; k < end; ++k)
      {
         const float x = comp[k].x, y = comp[k].y, z = comp[k].z;
         const int32_t begin = mCopyStart[k], stop = k + 1 < end ? mCopyStart[k + 1] : nb;
         int32_t ref = mReferenceCopy[k], refSym = mReferenceSymmetry[k];
         int32_t p[3];
         if (ref >= 0)
         {
            p[0] = out.x[ref];
            p[1] = out.y[ref];
            p[2] = out.z[ref];
         }
         else
         {
            // Rounding at the box faces only: the copy nearest the box, the first of equal
            // distance, among all copies (kept or not); its own entry, if kept, is the one
            // with the same coordinates.
            int32_t bestOutside = kFixedOne * 3;
            for (int32_t s = 0; s < geom.nbCopies; ++s)
               for (int32_t t = 0; t < geom.nbT; ++t)
               {
                  int32_t q[3];
                  for (int a = 0; a < 3; ++a) q[a] = ExactCopyPosition(geom, s, t, a, x, y, z);
                  const int32_t outside = OutsideBox(q[0], lim.box[0]) +
                                          OutsideBox(q[1], lim.box[1]) +
                                          OutsideBox(q[2], lim.box[2]);
                  if (outside < bestOutside)
                  {
                     bestOutside = outside;
                     refSym = s;
                     std::copy(q, q + 3, p);
                  }
               }
            for (int32_t w = begin; w < stop && ref < 0; ++w)
               if (out.sym[w] == refSym && out.x[w] == p[0] && out.y[w] == p[1] &&
                   out.z[w] == p[2])
                  ref = w;
         }
         mReferenceCopy[k] = ref;
         mReferenceSymmetry[k] = refSym;
         std::copy(p, p + 3, mReferenceXYZ.data() + 3 * k);
      }
      i = end;
   }
   mCopyStart[nbComp] = nb;
   mNbCopies = nb;
   mCopiesRadius = radius;
   mCopiesBoxMode = boxMode;
   mClockCopies.Tick();
   return boxMode;
}

template<class Emit>
void Crystal::SearchCopies(const REAL r, const bool boxMode, const bool shiftMode, Emit& emit) const
{
   const RealMatrix& orth = GetFractToCartMatrix();
   const RealMatrix& invOrth = GetCartToFractMatrix();
   const SpaceGroup& spg = GetSpaceGroup();
   const int32_t nbComp = static_cast<int32_t>(mReferenceCopy.size());
   const REAL r2 = r * r;
   double rs[3];
   SearchWidths(invOrth, r, rs);
   const AxisWindow winX = MakeAxisWindow(rs[0]);
   const AxisWindow winY = MakeAxisWindow(rs[1]);
   const AxisWindow winZ = MakeAxisWindow(rs[2]);

   // Centring translations used in the pair loop: all of them in whole-cell mode;
   // in box mode the copies already carry them.
   const std::vector<SpaceGroup::TRx>& trans = spg.GetTranslationTable();
   const int32_t nbTrans = static_cast<int32_t>(trans.size());
   const int32_t nbLoopTrans = boxMode ? 1 : nbTrans;
   std::vector<int32_t>& transFixed = mTransFixed;
   transFixed.assign(3 * static_cast<size_t>(std::max<int32_t>(nbLoopTrans, 1)), 0);
   for (int32_t t = 0; t < nbLoopTrans; ++t)
      for (int a = 0; a < 3; ++a)
         transFixed[3 * t + a] = static_cast<int32_t>(trans[t].tr[a] * kFixedOne);

   const double o00 = orth(0, 0), o01 = orth(0, 1), o02 = orth(0, 2);
   const double o11 = orth(1, 1), o12 = orth(1, 2), o22 = orth(2, 2);
   const double f00 = o00 / kFixedOne, f01 = o01 / kFixedOne, f02 = o02 / kFixedOne;
   const double f11 = o11 / kFixedOne, f12 = o12 / kFixedOne, f22 = o22 / kFixedOne;
   const float fxyz[6] = {float(f00), float(f01), float(f02), float(f11), float(f12), float(f22)};
   const int32_t nbWork = mNbCopies;
   const CopiesWithinFunction CopiesWithin = CopiesWithinKernel();
   const int32_t* __restrict const cx = mCopyX.data();
   const int32_t* __restrict const cy = mCopyY.data();
   const int32_t* __restrict const cz = mCopyZ.data();
   // Flags padded with zeros to whole 8-byte words, read a word at a time.
   if (mCandidateFlag.size() < static_cast<size_t>(nbWork) + 16)
      mCandidateFlag.resize(static_cast<size_t>(nbWork) + 16);
   unsigned char* __restrict const flag = mCandidateFlag.data();
   if (mCandidateIndex.size() < static_cast<size_t>(nbWork) + 8)
   {
      mCandidateIndex.resize(nbWork + 8);
      mCandidateDistance.resize(nbWork + 8);
   }
   int32_t* __restrict const cand = mCandidateIndex.data();
   float* __restrict const candD2 = mCandidateDistance.data();

   // The ranges of the work list searched: all of it, or the blocks of the moved components.
   const std::pair<int32_t, int32_t> all(0, nbWork);
   std::vector<std::pair<int32_t, int32_t>>& moved = mSearchRanges;
   moved.clear();
   if (!mTableMoved.empty())
      for (int32_t j = 0; j < nbComp && j < static_cast<int32_t>(mTableMoved.size()); ++j)
      {
         if (!mTableMoved[j]) continue;
         if (!moved.empty() && moved.back().second == mCopyStart[j])
            moved.back().second = mCopyStart[j + 1];
         else
            moved.emplace_back(mCopyStart[j], mCopyStart[j + 1]);
      }

   // Whole rows without lattice shifts search the copies by bins of z: those of the bins
   // that overlap the window of the reference (bins at least an eighth of the window wide,
   // no more bins than copies, and the window with one bin less than a period, so that it
   // wraps at most once).
   const int32_t zWindow = winZ.offset;
   int binShift = 14;
   while (binShift > 6 && (1 << (binShift - 1)) >= zWindow / 8 &&
          (kFixedOne >> (binShift - 1)) <= nbWork)
      --binShift;
   const int32_t nbBins = kFixedOne >> binShift;
   const bool useBins = nbLoopTrans == 1 && !shiftMode && winZ.bound != kFixedMask &&
                        nbWork >= 64 && 2 * zWindow + (1 << binShift) <= kFixedOne &&
                        4 * ((2 * zWindow >> binShift) + 2) < 3 * nbBins;
   bool binned = false;
   auto sortIntoBins = [&]()
   {
      mBinStart.assign(nbBins + 1, 0);
      for (int32_t w = 0; w < nbWork; ++w) ++mBinStart[(cz[w] >> binShift) + 1];
      for (int32_t b = 0; b < nbBins; ++b) mBinStart[b + 1] += mBinStart[b];
      for (std::vector<int32_t>* v : {&mBinX, &mBinY, &mBinZ, &mBinCopy})
         if (v->size() < static_cast<size_t>(nbWork) + 8) v->resize(nbWork + 8);
      std::vector<int32_t>& next = mBinNext; // the fill position of each bin
      next.assign(mBinStart.begin(), mBinStart.end() - 1);
      for (int32_t w = 0; w < nbWork; ++w)
      {
         const int32_t i = next[cz[w] >> binShift]++;
         mBinX[i] = cx[w];
         mBinY[i] = cy[w];
         mBinZ[i] = cz[w];
         mBinCopy[i] = w;
      }
      binned = true;
   };

   for (int32_t k = 0; k < nbComp; ++k)
   {
      const int wants = emit.Wants(k);
      if (wants == 0) continue;
      size_t nbRowRanges = 0;
      int32_t rowCopies = 0;
      const std::pair<int32_t, int32_t>* rowRanges =
         wants == 1 ? emit.Ranges(k, nbRowRanges, rowCopies) : nullptr;
      // Ranges only where they spare more than a call costs (about two blocks of eight).
      if (rowRanges != nullptr && !(rowCopies + 16 * static_cast<int64_t>(nbRowRanges) < nbWork))
         rowRanges = nullptr;
      const std::pair<int32_t, int32_t>* const ranges =
         wants == 2 ? moved.data() : (rowRanges != nullptr ? rowRanges : &all);
      const size_t nbRanges = wants == 2 ? moved.size() : (rowRanges != nullptr ? nbRowRanges : 1);
      const int32_t ux = mReferenceXYZ[3 * k];
      const int32_t uy = mReferenceXYZ[3 * k + 1];
      const int32_t uz = mReferenceXYZ[3 * k + 2];
      const int32_t self = mReferenceCopy[k];
      // Distances of copy w under translation t (fixed point tx, ty, tz): the minimum image
      // in float as in the vectorised pass, the other lattice images in double.
      auto pair =
         [&](const int32_t w, const int32_t t, const int32_t tx, const int32_t ty, const int32_t tz)
      {
         const int32_t Dx = SignedWrap(cx[w] + tx - ux);
         const int32_t Dy = SignedWrap(cy[w] + ty - uy);
         const int32_t Dz = SignedWrap(cz[w] + tz - uz);
         const double x = f00 * Dx + f01 * Dy + f02 * Dz;
         const double y = f11 * Dy + f12 * Dz;
         const double z = f22 * Dz;
         const bool isSelf = (w == self) && (t == 0);
         const float d2Image = FloatDistance2(fxyz, Dx, Dy, Dz);
         if (!shiftMode)
         {
            if (isSelf) return;
            if (d2Image <= r2) emit(k, w, d2Image);
            return;
         }
         // Every lattice shift whose partial Cartesian components stay within r.
         const int nzMin = static_cast<int>(std::ceil((-r - z) / o22));
         const int nzMax = static_cast<int>(std::floor((r - z) / o22));
         for (int nz = nzMin; nz <= nzMax; ++nz)
         {
            const double Z = nz * o22 + z;
            const double yOff = nz * o12 + y;
            const int nyMin = static_cast<int>(std::ceil((-r - yOff) / o11));
            const int nyMax = static_cast<int>(std::floor((r - yOff) / o11));
            for (int ny = nyMin; ny <= nyMax; ++ny)
            {
               const double Y = ny * o11 + yOff;
               const double xOff = ny * o01 + nz * o02 + x;
               const int nxMin = static_cast<int>(std::ceil((-r - xOff) / o00));
               const int nxMax = static_cast<int>(std::floor((r - xOff) / o00));
               for (int nx = nxMin; nx <= nxMax; ++nx)
               {
                  if (nx == 0 && ny == 0 && nz == 0)
                  {
                     if (!isSelf && d2Image <= r2) emit(k, w, d2Image);
                     continue;
                  }
                  const double X = nx * o00 + xOff;
                  const double d2 = X * X + Y * Y + Z * Z;
                  if (d2 <= r2) emit(k, w, d2);
               }
            }
         }
      };
      // The copies within r emitted in the order found (bin order when by bins: the order
      // within a row is free).
      auto emitFound = [&](const int32_t nc, const int32_t* const copyOf)
      {
         // Long batches appended at once (short ones one by one: an insertion costs a call).
         if constexpr (Emit::kBatch)
            if (nc > 8)
            {
               emit.Batch(k, nc, cand, candD2, copyOf, self);
               return;
            }
         if (copyOf == nullptr)
         {
            for (int32_t c = 0; c < nc; ++c)
               if (cand[c] != self) emit(k, cand[c], candD2[c]);
            return;
         }
         for (int32_t c = 0; c < nc; ++c)
         {
            const int32_t w = copyOf[cand[c]];
            if (w != self) emit(k, w, candD2[c]);
         }
      };
      const float r2f = r2;
      if (useBins && wants == 1 && (rowRanges == nullptr || 2 * rowCopies > nbWork))
      {
         if (!binned) sortIntoBins();
         const int32_t b0 = ((uz - zWindow) & kFixedMask) >> binShift;
         const int32_t b1 = ((uz + zWindow) & kFixedMask) >> binShift;
         int32_t nc = 0;
         const int32_t* bx = mBinX.data();
         const int32_t* by = mBinY.data();
         const int32_t* bz = mBinZ.data();
         if (b0 <= b1)
            nc = CopiesWithin(bx, by, bz, mBinStart[b0], mBinStart[b1 + 1], ux, uy, uz, fxyz,
                              r2f, cand, candD2);
         else
         {
            nc = CopiesWithin(bx, by, bz, mBinStart[b0], nbWork, ux, uy, uz, fxyz, r2f, cand,
                              candD2);
            nc += CopiesWithin(bx, by, bz, 0, mBinStart[b1 + 1], ux, uy, uz, fxyz, r2f,
                               cand + nc, candD2 + nc);
         }
         emitFound(nc, mBinCopy.data());
         continue;
      }
      for (size_t ri = 0; ri < nbRanges; ++ri)
      {
         const int32_t w0 = ranges[ri].first, w1 = ranges[ri].second;
         if (nbLoopTrans == 1 && !shiftMode)
         {
            // Without lattice shifts: every copy's distance computed (vectorised), those
            // within r emitted in list order.
            emitFound(CopiesWithin(cx, cy, cz, w0, w1, ux, uy, uz, fxyz, r2f, cand, candD2), nullptr);
            continue;
         }
         if (nbLoopTrans == 1)
         {
            // Lattice shifts: pre-selection of the copies, axis by axis, on the fixed-point
            // differences (vectorised), then the exact test of the few candidates.
            const int32_t n = w1 - w0;
            PreselectCopies(cx + w0, cy + w0, cz + w0, n, winX.offset - ux, winY.offset - uy,
                            winZ.offset - uz, winX.bound, winY.bound, winZ.bound, flag);
            const int32_t nbWords = (n + 7) / 8;
            for (int32_t w = n; w < 8 * nbWords; ++w) flag[w] = 0;
            for (int32_t word = 0; word < nbWords; ++word)
            {
               uint64_t bits;
               std::memcpy(&bits, flag + 8 * word, 8);
               while (bits != 0)
               {
                  pair(w0 + 8 * word + (__builtin_ctzll(bits) >> 3), 0, 0, 0, 0);
                  bits &= bits - 1;
               }
            }
            continue;
         }
         // Whole-cell mode with centring: copies in list order, translations in table order.
         for (int32_t w = w0; w < w1; ++w)
            for (int32_t t = 0; t < nbLoopTrans; ++t)
            {
               const int32_t tx = transFixed[3 * t], ty = transFixed[3 * t + 1],
                             tz = transFixed[3 * t + 2];
               if ((((cx[w] + tx - ux + winX.offset) & kFixedMask) <= winX.bound) &&
                   (((cy[w] + ty - uy + winY.offset) & kFixedMask) <= winY.bound) &&
                   (((cz[w] + tz - uz + winZ.offset) & kFixedMask) <= winZ.bound))
                  pair(w, t, tx, ty, tz);
            }
      }
   }
}

void Crystal::BuildNeighbourTable() const
{
   GetComponentList();
   if (!IsBeingOptimized())
   {
      if (mNeighbourCutoff != 10) mClockNeighbourTable.Reset();
      mNeighbourCutoff = 10;
   }
   GetFractToCartMatrix(); // brings the metric clock up to date
   const RealMatrix& invOrth = GetCartToFractMatrix();
   const SpaceGroup& spg = GetSpaceGroup();
   if (mClockNeighbourTable > mClockScattCompList &&
       mClockNeighbourTable > GetClockMetricMatrix() && mClockNeighbourTable > spg.GetClock())
      return;

   const int32_t nbComp = mScattCompList.GetComponentCount();
   const REAL r = mNeighbourCutoff;
   double rs[3];
   SearchWidths(invOrth, r, rs);
   const bool boxMode = CollectCopies(r);
   const bool shiftMode = NeedsLatticeShifts(rs);
   if (!UpdateNeighbourTable(r, boxMode, shiftMode))
   {
      mTableMoved.clear();
      if (static_cast<int32_t>(mNeighbourTable.size()) != nbComp) mNeighbourTable.resize(nbComp);
      for (int32_t i = 0; i < nbComp; ++i)
      {
         mNeighbourTable[i].index = i;
         mNeighbourTable[i].referenceSymmetryIndex = mReferenceSymmetry[i];
         mNeighbourTable[i].neighbours.clear();
      }
      TableEmitter emit{mNeighbourTable, mCopyComponent, mCopySymmetry, nullptr, mEmitScratch};
      SearchCopies(r, boxMode, shiftMode, emit);
      mTableXYZ.resize(3 * static_cast<size_t>(nbComp));
      const ScatteringComponent* const comp = Components(mScattCompList);
      for (int32_t i = 0; i < nbComp; ++i)
      {
         const ScatteringComponent& c = comp[i];
         mTableXYZ[3 * i] = c.x;
         mTableXYZ[3 * i + 1] = c.y;
         mTableXYZ[3 * i + 2] = c.z;
      }
      mAntiBumpRowDirty.assign(nbComp, 1);
      mValenceRowDirty.assign(nbComp, 1);
   }
   mClockNeighbourTable.Tick();
}

bool Crystal::UpdateNeighbourTable(const REAL r, const bool boxMode, const bool shiftMode) const
{
   const int32_t n = mScattCompList.GetComponentCount();
   const size_t un = static_cast<size_t>(n);
   if (mClockNeighbourTable.GetTick() == 0 || !(mClockNeighbourTable > GetClockMetricMatrix()) ||
       !(mClockNeighbourTable > GetSpaceGroup().GetClock()) || mTableXYZ.size() != 3 * un ||
       mNeighbourTable.size() != un || mAntiBumpRowDirty.size() != un ||
       mValenceRowDirty.size() != un)
      return false;
   mTableMoved.assign(n, 0);
   const ScatteringComponent* const comp = Components(mScattCompList);
   int32_t nbMoved = 0;
   for (int32_t i = 0; i < n; ++i)
   {
      const ScatteringComponent& c = comp[i];
      const REAL* last = mTableXYZ.data() + 3 * i;
      if (last[0] == c.x && last[1] == c.y && last[2] == c.z) continue;
      mTableMoved[i] = 1;
      ++nbMoved;
   }
   // Most components moved: a full build is as cheap.
   if (2 * nbMoved > n) return false;
   if (nbMoved > 0)
   {
      // Rows of moved components from scratch; in the others, the entries of moved
      // components replaced.
      std::vector<char>& mode = mTableRowMode;
      std::vector<size_t>& kept = mTableRowKept;
      std::vector<NeighbourEntry>& merged = mTableMerged;
      mode.resize(n);
      kept.resize(n);
      for (int32_t k = 0; k < n; ++k)
      {
         std::vector<NeighbourEntry>& v = mNeighbourTable[k].neighbours;
         if (mTableMoved[k])
         {
            mode[k] = 1;
            mNeighbourTable[k].referenceSymmetryIndex = mReferenceSymmetry[k];
            v.clear();
            mAntiBumpRowDirty[k] = 1;
            mValenceRowDirty[k] = 1;
            continue;
         }
         mode[k] = 2;
         const size_t before = v.size();
         v.erase(std::remove_if(v.begin(), v.end(), [this](const NeighbourEntry& e)
                                { return mTableMoved[e.componentIndex] != 0; }),
                 v.end());
         kept[k] = v.size();
         if (v.size() != before)
         {
            mAntiBumpRowDirty[k] = 1;
            mValenceRowDirty[k] = 1;
         }
      }
      TableEmitter emit{mNeighbourTable, mCopyComponent, mCopySymmetry, &mode, mEmitScratch};
      SearchCopies(r, boxMode, shiftMode, emit);
      for (int32_t k = 0; k < n; ++k)
      {
         std::vector<NeighbourEntry>& v = mNeighbourTable[k].neighbours;
         if (mode[k] == 2 && v.size() != kept[k])
         {
            mAntiBumpRowDirty[k] = 1;
            mValenceRowDirty[k] = 1;
            // The new entries merged in by component, so that the row is in the order of a
            // full build (the work list is in component order).
            merged.clear();
            size_t a = 0, b = kept[k];
            while (a < kept[k] || b < v.size())
               if (b == v.size() || (a < kept[k] && v[a].componentIndex < v[b].componentIndex))
                  merged.push_back(v[a++]);
               else
                  merged.push_back(v[b++]);
            v.swap(merged);
         }
         if (!mTableMoved[k]) continue;
         const ScatteringComponent& c = comp[k];
         mTableXYZ[3 * k] = c.x;
         mTableXYZ[3 * k + 1] = c.y;
         mTableXYZ[3 * k + 2] = c.z;
      }
   }
   mTableMoved.clear();
   return true;
}

RealMatrix Crystal::MinimalDistanceMatrix(const REAL minDistance) const
{
   BuildNeighbourTable();
   const int32_t n = static_cast<int32_t>(mNeighbourTable.size());
   RealMatrix m(n, n);
   for (int32_t i = 0; i < n * n; ++i) m(i) = 10000;
   const REAL d02 = minDistance * minDistance;
   for (const ComponentNeighbours& cn : mNeighbourTable)
      for (const NeighbourEntry& e : cn.neighbours)
      {
         REAL& v = m(cn.index, e.componentIndex);
         if (!(e.squaredDistance < v)) continue;
         if (minDistance < 0 || e.squaredDistance > d02)
            v = e.squaredDistance;
         else if (e.componentIndex != cn.index && e.symmetryIndex != cn.referenceSymmetryIndex)
            v = e.squaredDistance;
      }
   for (int32_t k = 0; k < n; ++k)
      for (int32_t c = 0; c <= k; ++c)
      {
         REAL v = m(k, c);
         v = v < 9999 ? std::sqrt(v) : REAL(-1);
         m(k, c) = v;
         m(c, k) = v;
      }
   return m;
}

void Crystal::PrintMinDistances(std::ostream& os) const
{
   const RealMatrix m = MinimalDistanceMatrix(REAL(0.05));
   os << "Table of minimal distances between all components (atoms)" << std::endl;
   os << "               ";
   const int32_t nbScatt = mScattererRegistry.GetCount();
   for (int32_t i = 0; i < nbScatt; ++i)
   {
      const Scatterer& s = mScattererRegistry.GetObj(i);
      for (int j = 0; j < s.GetComponentCount(); ++j) os << PaddedString(s.GetComponentLabel(j), 7);
   }
   os << std::endl;
   int32_t row = 0;
   for (int32_t i = 0; i < nbScatt; ++i)
   {
      const Scatterer& s = mScattererRegistry.GetObj(i);
      for (int j = 0; j < s.GetComponentCount(); ++j, ++row)
      {
         os << PaddedString(s.GetComponentLabel(j), 14);
         for (int32_t col = 0; col < m.cols(); ++col)
         {
            if (m(row, col) > 0)
               os << RealField(m(row, col), 6, 3);
            else
               os << "  >10  ";
         }
         os << std::endl;
      }
   }
}

//---------------------------------------------------------------------------
// Dynamical occupancy correction

void Crystal::ComputeOccupancyCorrections() const
{
   // Only identical copies closer than 1 A count: unless the neighbour table is needed
   // anyway, a search of its own with that radius, which finds exactly the entries of
   // the table below 1 A, in the same order.
   GetComponentList();
   GetFractToCartMatrix(); // brings the metric clock up to date
   const RealMatrix& invOrth = GetCartToFractMatrix();
   const SpaceGroup& spg = GetSpaceGroup();
   if (mClockOccupancyCorrection > mClockScattCompList &&
       mClockOccupancyCorrection > GetClockMetricMatrix() &&
       mClockOccupancyCorrection > spg.GetClock())
      return;
   const int32_t n = mScattCompList.GetComponentCount();
   const ScatteringComponent* const comp = Components(mScattCompList);
   // A sum depends on the positions of the identical components only: with the same
   // lattice, space group and keys, only the classes of keys with a moved component are
   // summed again.
   bool full = mClockOccupancyCorrection.GetTick() == 0 ||
               !(mClockOccupancyCorrection > GetClockMetricMatrix()) ||
               !(mClockOccupancyCorrection > spg.GetClock()) ||
               static_cast<int32_t>(mCorrectionKey.size()) != n ||
               static_cast<int32_t>(mCorrectionSum.size()) != n ||
               mCorrectionXYZ.size() != 3 * static_cast<size_t>(n);
   std::vector<int32_t>& movedKeys = mCorrectionMovedKeys;
   movedKeys.clear();
   bool any = false;
   for (int32_t i = 0; i < n; ++i)
   {
      const ScatteringComponent& c = comp[i];
      const ScatteringPower* p = c.power;
      const int32_t key = p != nullptr ? p->GetOccupancyCorrectionKey() : -1;
      const char has = p != nullptr;
      any = any || p != nullptr;
      if (full) continue;
      if (mHasCorrectionKey[i] != has || mCorrectionKey[i] != key)
      {
         full = true;
         continue;
      }
      const REAL* last = mCorrectionXYZ.data() + 3 * i;
      if (has && !(last[0] == c.x && last[1] == c.y && last[2] == c.z) &&
          std::find(movedKeys.begin(), movedKeys.end(), key) == movedKeys.end())
         movedKeys.push_back(key);
   }
   mCorrectionKey.resize(n);
   mHasCorrectionKey.resize(n);
   mCorrectionRefresh.assign(n, 1);
   mCorrectionXYZ.resize(3 * static_cast<size_t>(n));
   for (int32_t i = 0; i < n; ++i)
   {
      const ScatteringComponent& c = comp[i];
      const ScatteringPower* p = c.power;
      mHasCorrectionKey[i] = p != nullptr;
      mCorrectionKey[i] = p != nullptr ? p->GetOccupancyCorrectionKey() : -1;
      if (!full)
         mCorrectionRefresh[i] =
            mHasCorrectionKey[i] &&
            std::find(movedKeys.begin(), movedKeys.end(), mCorrectionKey[i]) != movedKeys.end();
      mCorrectionXYZ[3 * i] = c.x;
      mCorrectionXYZ[3 * i + 1] = c.y;
      mCorrectionXYZ[3 * i + 2] = c.z;
   }
   if (full)
      mCorrectionSum.assign(n, 0.);
   else
      for (int32_t i = 0; i < n; ++i)
         if (mCorrectionRefresh[i]) mCorrectionSum[i] = 0;
   bool anyRefresh = false;
   for (int32_t i = 0; i < n; ++i)
      anyRefresh = anyRefresh || (mHasCorrectionKey[i] && mCorrectionRefresh[i]);
   any = any && anyRefresh;
   // When the costs need the neighbour table in this trial anyway, its entries are used.
   const bool tableFollows =
      IsBeingOptimized() && ((!mAntiBumpTable.empty() && !(mAntiBumpScale < REAL(1e-5))) ||
                             (!mBondValenceTable.empty() && !(mBondValenceCostScale < REAL(1e-5))));
   if (any && tableFollows)
   {
      BuildNeighbourTable();
      for (int32_t i = 0; i < n; ++i)
      {
         if (!mHasCorrectionKey[i] || !mCorrectionRefresh[i]) continue;
         double sum = 0;
         for (const NeighbourEntry& e : mNeighbourTable[i].neighbours)
         {
            if (!(e.squaredDistance < 1)) continue;
            const int32_t j = e.componentIndex;
            if (!mHasCorrectionKey[j] || mCorrectionKey[j] != mCorrectionKey[i]) continue;
            const REAL d = std::sqrt(e.squaredDistance);
            sum += double(std::fabs(1 - 2 * std::max(d - REAL(0.5), REAL(0))));
         }
         mCorrectionSum[i] = sum;
      }
   }
   else if (any)
   {
      // The lattice shifts are enumerated when the neighbour table with its cut-off would
      // enumerate them, so that the sums are those of its entries below 1 A.
      // Where all lattice-plane spacings exceed 2 A (with some room for rounding), no
      // image but the minimum one comes within 1 A and the shifts are not enumerated.
      const REAL tableCutoff = IsBeingOptimized() ? mNeighbourCutoff : REAL(10);
      double rs[3], rs1[3];
      SearchWidths(invOrth, tableCutoff, rs);
      SearchWidths(invOrth, REAL(1), rs1);
      const bool shifts =
         NeedsLatticeShifts(rs) && !(rs1[0] < 0.49 && rs1[1] < 0.49 && rs1[2] < 0.49);
      const bool boxMode = CollectCopies(REAL(1));
      // The work-list ranges of each class of identical keys.
      mKeyClass.assign(n, -1);
      mKeyClassStart.assign(1, 0);
      mKeyClassCount.clear();
      mKeyRanges.clear();
      for (int32_t i = 0; i < n; ++i)
      {
         if (mKeyClass[i] >= 0) continue;
         const int32_t c = static_cast<int32_t>(mKeyClassCount.size());
         int32_t count = 0;
         for (int32_t j = i; j < n; ++j)
         {
            if (mHasCorrectionKey[j] != mHasCorrectionKey[i] || mCorrectionKey[j] != mCorrectionKey[i])
               continue;
            mKeyClass[j] = c;
            const int32_t b = mCopyStart[j], e = mCopyStart[j + 1];
            count += e - b;
            if (mKeyRanges.size() > static_cast<size_t>(mKeyClassStart[c]) &&
                mKeyRanges.back().second == b)
               mKeyRanges.back().second = e;
            else
               mKeyRanges.emplace_back(b, e);
         }
         mKeyClassStart.push_back(static_cast<int32_t>(mKeyRanges.size()));
         mKeyClassCount.push_back(count);
      }
      OverlapEmitter emit{mCorrectionKey, mHasCorrectionKey, mCorrectionRefresh, mCopyComponent,
                          mCorrectionSum, mKeyRanges, mKeyClass, mKeyClassStart, mKeyClassCount};
      SearchCopies(REAL(1), boxMode, shifts, emit);
   }
   for (int32_t i = 0; i < n; ++i)
   {
      ScatteringComponent& c = mScattCompList(i);
      c.dynamicalOccupancyCorrection =
         mHasCorrectionKey[i] ? 1 / (1 + REAL(mCorrectionSum[i])) : REAL(1);
   }
   mClockOccupancyCorrection.Tick();
}

void Crystal::ResetOccupancyCorrections() const
{
   mClockOccupancyCorrection.Reset();
   const int32_t n = mScattCompList.GetComponentCount();
   for (int32_t i = 0; i < n; ++i) mScattCompList(i).dynamicalOccupancyCorrection = 1;
}

//---------------------------------------------------------------------------
// Anti-bump and bond-valence tables

Crystal::PowerPair Crystal::MakePair(const ScatteringPower* p1, const ScatteringPower* p2)
{
   return std::less<const ScatteringPower*>()(p2, p1) ? PowerPair(p2, p1) : PowerPair(p1, p2);
}

void Crystal::SetAntiBumpDistance(const ScatteringPower& p1, const ScatteringPower& p2,
                                  const REAL dist, const bool allowMerge)
{
   mAntiBumpTable[MakePair(&p1, &p2)] = AntiBumpEntry{dist * dist, allowMerge};
   mClockAntiBumpTable.Tick();
}

void Crystal::ClearAntiBumpDistance(const ScatteringPower& p1, const ScatteringPower& p2)
{
   mAntiBumpTable.erase(MakePair(&p1, &p2));
   mClockAntiBumpTable.Tick();
}

REAL Crystal::GetAntiBumpDistance(const ScatteringPower& p1, const ScatteringPower& p2) const
{
   const auto it = mAntiBumpTable.find(MakePair(&p1, &p2));
   return it == mAntiBumpTable.end() ? REAL(-1) : std::sqrt(it->second.squaredDistance);
}

bool Crystal::GetAntiBumpAllowMerge(const ScatteringPower& p1, const ScatteringPower& p2) const
{
   const auto it = mAntiBumpTable.find(MakePair(&p1, &p2));
   return it != mAntiBumpTable.end() && it->second.allowMerge;
}

REAL Crystal::GetAntiBumpScale() const
{
   return mAntiBumpScale;
}
void Crystal::SetAntiBumpScale(const REAL s)
{
   mAntiBumpScale = s;
}

void Crystal::SetBondValenceR0(const ScatteringPower& p1, const ScatteringPower& p2, const REAL ro)
{
   mBondValenceTable[MakePair(&p1, &p2)] = ro;
   mClockBondValenceTable.Tick();
   const_cast<Crystal*>(this)->RefreshWindow();
}

void Crystal::ClearBondValenceR0(const ScatteringPower& p1, const ScatteringPower& p2)
{
   mBondValenceTable.erase(MakePair(&p1, &p2));
   mClockBondValenceTable.Tick();
}

REAL Crystal::GetBondValenceR0(const ScatteringPower& p1, const ScatteringPower& p2) const
{
   const auto it = mBondValenceTable.find(MakePair(&p1, &p2));
   return it == mBondValenceTable.end() ? REAL(-1) : it->second;
}

REAL Crystal::GetBondValenceCostScale() const
{
   return mBondValenceCostScale;
}
void Crystal::SetBondValenceCostScale(const REAL s)
{
   mBondValenceCostScale = s;
}

const std::map<Crystal::PowerPair, Crystal::AntiBumpEntry>& Crystal::GetAntiBumpTable() const
{
   return mAntiBumpTable;
}
const std::map<Crystal::PowerPair, REAL>& Crystal::GetBondValenceTable() const
{
   return mBondValenceTable;
}

void Crystal::IndexComponentPowers() const
{
   const int32_t n = mScattCompList.GetComponentCount();
   const ScatteringComponent* const comp = Components(mScattCompList);
   mDistinctPowers.clear();
   mComponentPowerIndex.resize(n);
   for (int32_t i = 0; i < n; ++i)
   {
      const ScatteringPower* p = comp[i].power;
      int32_t k = 0;
      const int32_t nb = static_cast<int32_t>(mDistinctPowers.size());
      while (k < nb && mDistinctPowers[k] != p) ++k;
      if (k == nb) mDistinctPowers.push_back(p);
      mComponentPowerIndex[i] = k;
   }
}

//---------------------------------------------------------------------------
// Costs

namespace
{
// sin(v) for v in [0, pi/2] and cos(u) for u in [0, pi/2]: Taylor series (relative errors
// below 1e-9, no library call), coefficients of v^(2k+1) and u^(2k).
const double kSinSeries[9] = {1,
                              -1 / 6.,
                              1 / 120.,
                              -1 / 5040.,
                              1 / 362880.,
                              -1 / 39916800.,
                              1 / 6227020800.,
                              -1 / 1307674368000.,
                              1 / 355687428096000.};
const double kCosSeries[10] = {1,
                               -1 / 2.,
                               1 / 24.,
                               -1 / 720.,
                               1 / 40320.,
                               -1 / 3628800.,
                               1 / 479001600.,
                               -1 / 87178291200.,
                               1 / 20922789888000.,
                               -1 / 6402373705728000.};

// sum c[k] x2^k, k < n (Horner)
inline double Series(const double* c, const int n, const double x2)
{
   double acc = c[n - 1];
   for (int k = n - 2; k >= 0; --k) acc = acc * x2 + c[k];
   return acc;
}

inline double SinHalfPi(const double v)
{
   return v * Series(kSinSeries, 9, v * v);
}

inline double CosHalfPi(const double u)
{
   return Series(kCosSeries, 10, u * u);
}

// The anti-bump term t^2 of a pair at ratio2 = (distance / minimum distance)^2 <= 1:
// merging allowed: 5 sin(pi (1 - r)) = 5 sin(pi min(r, 1 - r)); not allowed:
// 10 tan(a (1 - r)) = 10 cot(pi/2 - a + a r), a = 1.5707649108683606.
inline double AntiBumpTerm(const double ratio2, const bool merge)
{
   const double r = std::sqrt(ratio2);
   double t;
   if (merge)
      t = 5 * SinHalfPi(M_PI * std::min(r, 1 - r));
   else
   {
      const double a = 1.5707649108683606;
      const double u = (M_PI / 2 - a) + a * r;
      t = 10 * CosHalfPi(u) / SinHalfPi(u);
   }
   return t * t;
}

// Sum of the anti-bump terms of n pairs: ratio2 as in AntiBumpTerm, merge 1 or 0. Both
// arrays readable up to n rounded up to 4.
double AntiBumpSumScalar(const double* ratio2, const double* merge, const int32_t n)
{
   double sum = 0;
   for (int32_t i = 0; i < n; ++i) sum += AntiBumpTerm(ratio2[i], merge[i] != 0);
   return sum;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256d SeriesAvx2(const double* c, const int n,
                                                           const __m256d x2)
{
   __m256d acc = _mm256_set1_pd(c[n - 1]);
   for (int k = n - 2; k >= 0; --k) acc = _mm256_add_pd(_mm256_mul_pd(acc, x2), _mm256_set1_pd(c[k]));
   return acc;
}

__attribute__((target("avx2"))) inline __m256d SinHalfPiAvx2(const __m256d v)
{
   return _mm256_mul_pd(v, SeriesAvx2(kSinSeries, 9, _mm256_mul_pd(v, v)));
}

__attribute__((target("avx2"))) inline __m256d CosHalfPiAvx2(const __m256d u)
{
   return SeriesAvx2(kCosSeries, 10, _mm256_mul_pd(u, u));
}

// Four pairs per vector; the lanes beyond n read as ratio 1 (a term of 0).
__attribute__((target("avx2"))) double AntiBumpSumAvx2(const double* ratio2, const double* merge,
                                                      const int32_t n)
{
   const double a = 1.5707649108683606;
   const __m256d A = _mm256_set1_pd(a), C0 = _mm256_set1_pd(M_PI / 2 - a);
   const __m256d one = _mm256_set1_pd(1), pi = _mm256_set1_pd(M_PI);
   __m256d sum = _mm256_setzero_pd();
   for (int32_t i = 0; i < n; i += 4)
   {
      __m256d q = _mm256_loadu_pd(ratio2 + i);
      __m256d m = _mm256_loadu_pd(merge + i);
      if (n - i < 4)
      {
         const __m256i lane = _mm256_set_epi64x(3, 2, 1, 0);
         const __m256d in = _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(n - i), lane));
         q = _mm256_blendv_pd(one, q, in);
         m = _mm256_and_pd(m, in);
      }
      const __m256d r = _mm256_sqrt_pd(q);
      const __m256d sm = _mm256_mul_pd(_mm256_set1_pd(5),
                                       SinHalfPiAvx2(_mm256_mul_pd(pi, _mm256_min_pd(r, _mm256_sub_pd(one, r)))));
      const __m256d u = _mm256_add_pd(C0, _mm256_mul_pd(A, r));
      const __m256d tn = _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(10), CosHalfPiAvx2(u)),
                                       SinHalfPiAvx2(u));
      const __m256d t = _mm256_blendv_pd(tn, sm, _mm256_cmp_pd(m, _mm256_setzero_pd(), _CMP_NEQ_OQ));
      sum = _mm256_add_pd(sum, _mm256_mul_pd(t, t));
   }
   alignas(32) double s4[4];
   _mm256_store_pd(s4, sum);
   return (s4[0] + s4[1]) + (s4[2] + s4[3]);
}
#endif

double AntiBumpSum(const double* ratio2, const double* merge, const int32_t n)
{
#if defined(__x86_64__)
   if (HasAvx2()) return AntiBumpSumAvx2(ratio2, merge, n);
#endif
   return AntiBumpSumScalar(ratio2, merge, n);
}
} // namespace

REAL Crystal::AntiBumpCost() const
{
   if (mAntiBumpTable.empty() || mAntiBumpScale < REAL(1e-5)) return 0;
   BuildNeighbourTable();
   if (mClockAntiBumpTable < mClockAntiBumpCost && mClockNeighbourTable < mClockAntiBumpCost)
      return mAntiBumpScale * mAntiBumpCost;

   const int32_t n = static_cast<int32_t>(mNeighbourTable.size());
   const size_t un = static_cast<size_t>(n);
   const ScatteringComponent* const comp = Components(mScattCompList);
   // Rows are summed again where the table changed since (per-row sums kept); all of them
   // when the anti-bump table or a component's power changed.
   bool full = !(mClockAntiBumpCost > mClockAntiBumpTable) || mAntiBumpRowCost.size() != un ||
               mAntiBumpRowPower.size() != un || mAntiBumpRowDirty.size() != un ||
               mClockAntiBumpCost.GetTick() == 0;
   for (int32_t i = 0; i < n && !full; ++i)
      full = mAntiBumpRowPower[i] != comp[i].power;
   IndexComponentPowers();
   const int32_t np = static_cast<int32_t>(mDistinctPowers.size());
   if (full || mDenseAntiBump.size() != static_cast<size_t>(np) * np ||
       mAntiBumpPairLimit.size() != static_cast<size_t>(np) * np)
   {
      mDenseAntiBump.resize(static_cast<size_t>(np) * np);
      mDenseAntiBumpSet.assign(static_cast<size_t>(np) * np, 0);
      for (int32_t a = 0; a < np; ++a)
         for (int32_t b = 0; b < np; ++b)
         {
            const auto it = mAntiBumpTable.find(MakePair(mDistinctPowers[a], mDistinctPowers[b]));
            if (it == mAntiBumpTable.end()) continue;
            mDenseAntiBump[a * np + b] = it->second;
            mDenseAntiBumpSet[a * np + b] = 1;
         }
      mAntiBumpPairLimit.resize(static_cast<size_t>(np) * np);
      mAntiBumpPairMerge.resize(static_cast<size_t>(np) * np);
      for (size_t cell = 0; cell < mAntiBumpPairLimit.size(); ++cell)
      {
         const bool set = mDenseAntiBumpSet[cell] != 0;
         mAntiBumpPairLimit[cell] = set ? mDenseAntiBump[cell].squaredDistance : -1.f;
         mAntiBumpPairMerge[cell] = set && mDenseAntiBump[cell].allowMerge ? 1. : 0.;
      }
   }
   if (full)
   {
      mAntiBumpRowCost.assign(n, 0.);
      mAntiBumpRowPower.resize(n);
   }
   double cost = 0;
   for (const ComponentNeighbours& cn : mNeighbourTable)
   {
      const int32_t i = cn.index;
      if (full || mAntiBumpRowDirty[i])
      {
         const size_t rowBase = static_cast<size_t>(mComponentPowerIndex[i]) * np;
         const float* const limit = mAntiBumpPairLimit.data() + rowBase;
         const double* const merge = mAntiBumpPairMerge.data() + rowBase;
         const int32_t* const power = mComponentPowerIndex.data();
         // The pairs within their minimum distance gathered, then summed (vectorised).
         if (mAntiBumpRatio.size() < cn.neighbours.size() + 4)
         {
            mAntiBumpRatio.resize(cn.neighbours.size() + 4);
            mAntiBumpMerge.resize(cn.neighbours.size() + 4);
         }
         double* __restrict const ratio = mAntiBumpRatio.data();
         double* __restrict const rowMerge = mAntiBumpMerge.data();
         int32_t nb = 0;
         for (const NeighbourEntry& e : cn.neighbours)
         {
            const int32_t j = power[e.componentIndex];
            if (!(e.squaredDistance <= limit[j])) continue;
            ratio[nb] = double(e.squaredDistance) / limit[j];
            rowMerge[nb] = merge[j];
            ++nb;
         }
         mAntiBumpRowCost[i] =
            nb > 0 ? AntiBumpSum(mAntiBumpRatio.data(), mAntiBumpMerge.data(), nb) : 0.;
         mAntiBumpRowPower[i] = comp[i].power;
         mAntiBumpRowDirty[i] = 0;
      }
      cost += mAntiBumpRowCost[i];
   }
   const SpaceGroup& spg = GetSpaceGroup();
   cost *= spg.GetTranslationCount() * spg.GetSymmetryCount() * (spg.IsCentrosymmetric() ? 2 : 1);
   mAntiBumpCost = REAL(cost);
   mClockAntiBumpCost.Tick();
   return mAntiBumpScale * mAntiBumpCost;
}

void Crystal::ComputeBondValences() const
{
   if (mBondValenceTable.empty())
   {
      mHasValence.clear();
      return;
   }
   BuildNeighbourTable();
   if (mClockNeighbourTable < mClockBondValenceCalc &&
       mClockBondValenceTable < mClockBondValenceCalc)
      return;
   const int32_t n = mScattCompList.GetComponentCount();
   const size_t un = static_cast<size_t>(n);
   const ScatteringComponent* const comp = Components(mScattCompList);
   // A row is summed again where its entries changed (the table's flags) or where the
   // occupancy or correction of one of its neighbours changed; all rows when the Ro table or
   // a component's power changed.
   bool full = mClockBondValenceCalc.GetTick() == 0 ||
               !(mClockBondValenceCalc > mClockBondValenceTable) || mValences.size() != un ||
               mHasValence.size() != un || mValenceWeight.size() != un ||
               mValenceRowPower.size() != un || mValenceRowDirty.size() != un;
   for (int32_t i = 0; i < n && !full; ++i) full = mValenceRowPower[i] != comp[i].power;
   IndexComponentPowers();
   const int32_t np = static_cast<int32_t>(mDistinctPowers.size());
   if (full || mDenseRo.size() != static_cast<size_t>(np) * np)
   {
      mDenseRo.assign(static_cast<size_t>(np) * np, REAL(-1));
      for (int32_t a = 0; a < np; ++a)
         for (int32_t b = 0; b < np; ++b)
         {
            const auto it =
               mBondValenceTable.find(MakePair(mDistinctPowers[a], mDistinctPowers[b]));
            if (it != mBondValenceTable.end()) mDenseRo[a * np + b] = it->second;
         }
   }
   if (full)
   {
      mValences.assign(n, REAL(0));
      mHasValence.assign(n, 0);
      mValenceWeight.assign(n, REAL(-1));
      mValenceRowPower.resize(n);
   }
   // Neighbours whose weight changed: the rows that list them are summed again.
   bool weightChanged = false;
   if (!full)
   {
      mValenceWeightChanged.assign(n, 0);
      for (int32_t j = 0; j < n; ++j)
      {
         const ScatteringComponent& c = comp[j];
         if (c.occupancy * c.dynamicalOccupancyCorrection == mValenceWeight[j]) continue;
         mValenceWeightChanged[j] = 1;
         weightChanged = true;
      }
   }
   for (const ComponentNeighbours& cn : mNeighbourTable)
   {
      const int32_t i = cn.index;
      bool again = full || mValenceRowDirty[i];
      if (!again && weightChanged)
         for (const NeighbourEntry& e : cn.neighbours)
            if (mValenceWeightChanged[e.componentIndex])
            {
               again = true;
               break;
            }
      if (!again) continue;
      const int32_t rowBase = mComponentPowerIndex[i] * np;
      REAL sum = 0;
      bool any = false;
      for (const NeighbourEntry& e : cn.neighbours)
      {
         const REAL ro = mDenseRo[rowBase + mComponentPowerIndex[e.componentIndex]];
         if (ro < 0) continue;
         const ScatteringComponent& c = comp[e.componentIndex];
         const double d = std::sqrt(double(e.squaredDistance));
         sum += REAL(c.occupancy * c.dynamicalOccupancyCorrection *
                     std::exp((ro - d) * 2.7027027027027026));
         any = true;
      }
      mValences[i] = any ? sum : REAL(0);
      mHasValence[i] = any ? 1 : 0;
      mValenceRowPower[i] = comp[i].power;
      mValenceRowDirty[i] = 0;
   }
   for (int32_t j = 0; j < n; ++j)
   {
      const ScatteringComponent& c = comp[j];
      mValenceWeight[j] = c.occupancy * c.dynamicalOccupancyCorrection;
   }
   mClockBondValenceCalc.Tick();
}

REAL Crystal::BondValenceCost() const
{
   if (mBondValenceCostScale < REAL(1e-5)) return 0;
   if (mBondValenceTable.empty())
   {
      mBondValenceCost = 0;
      return 0;
   }
   ComputeBondValences();
   if (mClockBondValenceCalc < mClockBondValenceCost &&
       mClockScatteringPower < mClockBondValenceCost)
      return mBondValenceCostScale * mBondValenceCost;
   REAL cost = 0;
   const ScatteringComponent* const comp = Components(mScattCompList);
   const int32_t n = static_cast<int32_t>(mHasValence.size());
   for (int32_t i = 0; i < n; ++i)
   {
      if (!mHasValence[i]) continue;
      const ScatteringPower* p = comp[i].power;
      const REAL charge = p != nullptr ? p->GetFormalCharge() : REAL(0);
      cost += (mValences[i] - charge) * (mValences[i] - charge);
   }
   mBondValenceCost = cost;
   mClockBondValenceCost.Tick();
   return mBondValenceCostScale * mBondValenceCost;
}

bool Crystal::GetBondValence(const int i, REAL& valence) const
{
   if (i < 0 || i >= static_cast<int>(mHasValence.size()) || !mHasValence[i]) return false;
   valence = mValences[i];
   return true;
}

std::map<int32_t, REAL> Crystal::GetBondValences() const
{
   std::map<int32_t, REAL> m;
   for (size_t i = 0; i < mHasValence.size(); ++i)
      if (mHasValence[i]) m[static_cast<int32_t>(i)] = mValences[i];
   return m;
}

} // namespace Delmora
