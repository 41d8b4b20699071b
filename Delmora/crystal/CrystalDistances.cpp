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

// keep[s] bit t: copy s under translation t lies within [low, up] of the box (with wrap),
// for the positions laid out as FixedCopies writes them; at most 32 translations.
__attribute__((noinline)) void KeepCopies(const int32_t* __restrict pos, const int32_t nbPad,
                                          const int32_t nbT, const int32_t lowX, const int32_t lowY,
                                          const int32_t lowZ, const int32_t upX, const int32_t upY,
                                          const int32_t upZ, uint32_t* __restrict keep)
{
   const int32_t A = nbT * nbPad;
   for (int32_t s = 0; s < nbPad; ++s) keep[s] = 0;
   for (int32_t t = 0; t < nbT; ++t)
   {
      const int32_t* __restrict px = pos + t * nbPad;
      const int32_t* __restrict py = px + A;
      const int32_t* __restrict pz = py + A;
      for (int32_t s = 0; s < nbPad; ++s)
      {
         const uint32_t k = static_cast<uint32_t>(((px[s] > lowX) | (px[s] < upX)) &
                                                  ((py[s] > lowY) | (py[s] < upY)) &
                                                  ((pz[s] > lowZ) | (pz[s] < upZ)));
         keep[s] |= k << t;
      }
   }
}

// Fixed-point positions of one point under every copy operation s (the inversion applied
// for s >= nbOps) and centring translation t, at out[axis * nbT * nbPad + t * nbPad + s]
// (nbT = max(nbTrans, 1)); without translations (nbTrans 0), one set at t = 0. The padding
// lanes s >= nbCopies hold positions of the zero operation. The same operations, in the same order and
// precision, as a plain loop: the rotation in float, the inversion, translation and origin
// in double.
struct CopyGeometry
{
   int32_t nbOps = 0, nbCopies = 0, nbPad = 0, nbTrans = 0;
   std::vector<float> m;  // 12 rows of nbPad values: mx[0..8], tr[0..2]
   std::vector<char> inv; // per s: inverted
   double invXYZ[3] = {0, 0, 0};
   std::vector<double> tr; // 3 per translation
   double origin[3] = {0, 0, 0};
};

void FixedCopiesScalar(const CopyGeometry& g, const float x, const float y, const float z,
                       int32_t* out)
{
   const int32_t nbT = std::max<int32_t>(g.nbTrans, 1);
   const int32_t P = g.nbPad;
   const int32_t A = nbT * P;
   for (int32_t s = 0; s < P; ++s)
   {
      const float* m = g.m.data() + s;
      const float fx = m[0] * x + m[P] * y + m[2 * P] * z + m[9 * P];
      const float fy = m[3 * P] * x + m[4 * P] * y + m[5 * P] * z + m[10 * P];
      const float fz = m[6 * P] * x + m[7 * P] * y + m[8 * P] * z + m[11 * P];
      double p[3] = {fx, fy, fz};
      if (g.inv[s])
         for (int a = 0; a < 3; ++a) p[a] = g.invXYZ[a] - p[a];
      for (int32_t t = 0; t < nbT; ++t)
         for (int a = 0; a < 3; ++a)
            out[a * A + t * P + s] = g.nbTrans == 0 ? ToFixed(p[a] - g.origin[a])
                                                    : ToFixed(p[a] + g.tr[3 * t + a] - g.origin[a]);
   }
}

#if defined(__x86_64__)
// Four copies per vector; lanes out of the 32-bit range (or not finite) go the scalar way.
__attribute__((target("avx2"))) void FixedCopiesAvx2(const CopyGeometry& g, const float x,
                                                     const float y, const float z, int32_t* out)
{
   const int32_t P = g.nbPad;
   const int32_t nbT = std::max<int32_t>(g.nbTrans, 1);
   const int32_t A = nbT * P;
   const __m256 X = _mm256_set1_ps(x), Y = _mm256_set1_ps(y), Z = _mm256_set1_ps(z);
   const __m256d one = _mm256_set1_pd(kFixedOne), lim = _mm256_set1_pd(2147483648.0);
   const __m256d signMask = _mm256_set1_pd(-0.0);
   const __m128i mask = _mm_set1_epi32(kFixedMask);
   for (int32_t s0 = 0; s0 < P; s0 += 8)
   {
      const float* m = g.m.data() + s0;
      __m256 f[3];
      for (int a = 0; a < 3; ++a)
      {
         const __m256 r = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(m + 3 * a * P), X),
                                        _mm256_mul_ps(_mm256_loadu_ps(m + (3 * a + 1) * P), Y)),
                          _mm256_mul_ps(_mm256_loadu_ps(m + (3 * a + 2) * P), Z)),
            _mm256_loadu_ps(m + (9 + a) * P));
         f[a] = r;
      }
      for (int half = 0; half < 2; ++half)
      {
         const int32_t s = s0 + 4 * half;
         int32_t inv4;
         std::memcpy(&inv4, g.inv.data() + s, sizeof(inv4));
         const __m256d inv = _mm256_castsi256_pd(_mm256_cvtepi8_epi64(_mm_cvtsi32_si128(inv4)));
         __m256d p[3];
         for (int a = 0; a < 3; ++a)
         {
            const __m256d d = _mm256_cvtps_pd(half == 0 ? _mm256_castps256_ps128(f[a])
                                                        : _mm256_extractf128_ps(f[a], 1));
            p[a] = _mm256_blendv_pd(d, _mm256_sub_pd(_mm256_set1_pd(g.invXYZ[a]), d), inv);
         }
         for (int32_t t = 0; t < nbT; ++t)
         {
            for (int a = 0; a < 3; ++a)
            {
               const __m256d q =
                  g.nbTrans == 0
                     ? _mm256_sub_pd(p[a], _mm256_set1_pd(g.origin[a]))
                     : _mm256_sub_pd(_mm256_add_pd(p[a], _mm256_set1_pd(g.tr[3 * t + a])),
                                     _mm256_set1_pd(g.origin[a]));
               const __m256d sc = _mm256_mul_pd(q, one);
               const int ok = _mm256_movemask_pd(
                  _mm256_cmp_pd(_mm256_andnot_pd(signMask, sc), lim, _CMP_LT_OQ));
               int32_t* const v = out + a * A + t * P + s;
               _mm_storeu_si128(reinterpret_cast<__m128i*>(v),
                                _mm_and_si128(_mm256_cvttpd_epi32(sc), mask));
               if (ok != 15)
               {
                  alignas(32) double qs[4];
                  _mm256_store_pd(qs, q);
                  for (int l = 0; l < 4; ++l)
                     if (!(ok & (1 << l))) v[l] = ToFixed(qs[l]);
               }
            }
         }
      }
   }
}
#endif

// (c[0..7] - u) & mask.
__attribute__((target("avx2"))) inline __m256i WrappedDifference(const int32_t* c, const __m256i u)
{
   return _mm256_and_si256(
      _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)), u),
      _mm256_set1_epi32(kFixedMask));
}

// All ones where ((m + offset) & mask) < boundPlusOne.
__attribute__((target("avx2"))) inline __m256i InWindow(const __m256i m, const __m256i offset,
                                                        const __m256i boundPlusOne)
{
   return _mm256_cmpgt_epi32(
      boundPlusOne, _mm256_and_si256(_mm256_add_epi32(m, offset), _mm256_set1_epi32(kFixedMask)));
}

// The copies w < n (blocks of eight read: n rounded up must be readable) whose distance^2
// from (ux, uy, uz) is within r2: their indices at cand and distances at d2, in order; the
// count returned. The same operations, in the same order and precision, as the scalar
// search: the wrapped differences in integers, then x, y, z and their squares in double.
__attribute__((target("avx2"))) int32_t
CopiesWithinAvx2(const int32_t* __restrict cx, const int32_t* __restrict cy,
                 const int32_t* __restrict cz, const int32_t n, const int32_t ux, const int32_t uy,
                 const int32_t uz, const double f[6], const double r2, const int32_t win[6],
                 int32_t* __restrict cand, double* __restrict d2)
{
   // Blocks without a copy in the integer windows (win: offset and bound per axis) are
   // skipped: the windows never reject a copy within r2.
   const __m256i WOX = _mm256_set1_epi32(win[0]), WBX = _mm256_set1_epi32(win[1] + 1);
   const __m256i WOY = _mm256_set1_epi32(win[2]), WBY = _mm256_set1_epi32(win[3] + 1);
   const __m256i WOZ = _mm256_set1_epi32(win[4]), WBZ = _mm256_set1_epi32(win[5] + 1);
   const __m256i half = _mm256_set1_epi32(kFixedHalf);
   const __m256i one = _mm256_set1_epi32(kFixedOne);
   const __m256i UX = _mm256_set1_epi32(ux), UY = _mm256_set1_epi32(uy), UZ = _mm256_set1_epi32(uz);
   const __m256d F00 = _mm256_set1_pd(f[0]), F01 = _mm256_set1_pd(f[1]), F02 = _mm256_set1_pd(f[2]),
                 F11 = _mm256_set1_pd(f[3]), F12 = _mm256_set1_pd(f[4]), F22 = _mm256_set1_pd(f[5]);
   const __m256d R2 = _mm256_set1_pd(r2);
   int32_t nc = 0;
   for (int32_t w0 = 0; w0 < n; w0 += 8)
   {
      const __m256i mx = WrappedDifference(cx + w0, UX);
      const __m256i my = WrappedDifference(cy + w0, UY);
      const __m256i mz = WrappedDifference(cz + w0, UZ);
      // The window test: (d + offset) & mask <= bound.
      const __m256i inX = InWindow(mx, WOX, WBX);
      const __m256i inY = InWindow(my, WOY, WBY);
      const __m256i inZ = InWindow(mz, WOZ, WBZ);
      if (_mm256_testz_si256(_mm256_and_si256(inX, inY), inZ)) continue;
      const __m256i Dx = _mm256_sub_epi32(mx, _mm256_and_si256(_mm256_cmpgt_epi32(mx, half), one));
      const __m256i Dy = _mm256_sub_epi32(my, _mm256_and_si256(_mm256_cmpgt_epi32(my, half), one));
      const __m256i Dz = _mm256_sub_epi32(mz, _mm256_and_si256(_mm256_cmpgt_epi32(mz, half), one));
      alignas(32) double q[8];
      int bits = 0;
      for (int h = 0; h < 2; ++h)
      {
         const __m256d X = _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(Dx)
                                                     : _mm256_extracti128_si256(Dx, 1));
         const __m256d Y = _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(Dy)
                                                     : _mm256_extracti128_si256(Dy, 1));
         const __m256d Z = _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(Dz)
                                                     : _mm256_extracti128_si256(Dz, 1));
         const __m256d x = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(F00, X), _mm256_mul_pd(F01, Y)), _mm256_mul_pd(F02, Z));
         const __m256d y = _mm256_add_pd(_mm256_mul_pd(F11, Y), _mm256_mul_pd(F12, Z));
         const __m256d z = _mm256_mul_pd(F22, Z);
         const __m256d r = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)),
                                         _mm256_mul_pd(z, z));
         _mm256_store_pd(q + 4 * h, r);
         bits |= _mm256_movemask_pd(_mm256_cmp_pd(r, R2, _CMP_LE_OQ)) << (4 * h);
      }
      if (n - w0 < 8) bits &= (1 << (n - w0)) - 1;
      while (bits != 0)
      {
         const int l = __builtin_ctz(bits);
         cand[nc] = w0 + l;
         d2[nc] = q[l];
         ++nc;
         bits &= bits - 1;
      }
   }
   return nc;
}

void FixedCopies(const CopyGeometry& g, const float x, const float y, const float z, int32_t* out)
{
#if defined(__x86_64__)
   static const bool avx2 = sfkernel::Isa() >= 1;
   if (avx2)
   {
      FixedCopiesAvx2(g, x, y, z, out);
      return;
   }
#endif
   FixedCopiesScalar(g, x, y, z, out);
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
   bool Wants(const int32_t) const { return true; }
   void operator()(const int32_t k, const int32_t w, const double d2) const
   {
      table[k].neighbours.push_back(NeighbourEntry{component[w], symmetry[w], REAL(d2)});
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
   std::vector<REAL>& sum;
   bool Wants(const int32_t k) const { return hasKey[k] != 0 && refresh[k] != 0; }
   void operator()(const int32_t k, const int32_t w, const double d2) const
   {
      const REAL q = REAL(d2);
      if (!(q < 1)) return;
      const int32_t j = component[w];
      if (!hasKey[j] || key[j] != key[k]) return;
      const REAL d = std::sqrt(q);
      sum[k] += std::fabs(1 - 2 * std::max(d - REAL(0.5), REAL(0)));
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
   if (mClockCopies > mClockScattCompList && mClockCopies > GetClockMetricMatrix() &&
       mClockCopies > spg.GetClock() && mCopiesBoxMode == boxMode &&
       (!boxMode || r <= mCopiesRadius))
      return boxMode;

   const int32_t nbComp = comps.GetComponentCount();
   mReferenceCopy.assign(nbComp, -1);
   mReferenceSymmetry.assign(nbComp, 0);
   mReferenceXYZ.resize(3 * static_cast<size_t>(nbComp));

   double rs[3];
   SearchWidths(invOrth, r, rs);
   const int32_t boxX = static_cast<int32_t>(dx * kFixedOne);
   const int32_t boxY = static_cast<int32_t>(dy * kFixedOne);
   const int32_t boxZ = static_cast<int32_t>(dz * kFixedOne);
   const int32_t upX = static_cast<int32_t>((dx + rs[0]) * kFixedOne) + kFixedMargin;
   const int32_t upY = static_cast<int32_t>((dy + rs[1]) * kFixedOne) + kFixedMargin;
   const int32_t upZ = static_cast<int32_t>((dz + rs[2]) * kFixedOne) + kFixedMargin;
   const int32_t lowX = static_cast<int32_t>((1 - rs[0]) * kFixedOne) - kFixedMargin;
   const int32_t lowY = static_cast<int32_t>((1 - rs[1]) * kFixedOne) - kFixedMargin;
   const int32_t lowZ = static_cast<int32_t>((1 - rs[2]) * kFixedOne) - kFixedMargin;

   const std::vector<SpaceGroup::SMx>& ops = spg.GetOperationTable();
   const std::vector<SpaceGroup::TRx>& trans = spg.GetTranslationTable();
   const int32_t nbOps = static_cast<int32_t>(ops.size());
   const int32_t nbTrans = static_cast<int32_t>(trans.size());
   const bool centro = spg.IsCentrosymmetric();
   const int32_t nbCopies = nbOps * (centro ? 2 : 1);
   REAL invX = 0, invY = 0, invZ = 0;
   if (centro) spg.GetInversionTranslation(invX, invY, invZ);

   // The arrays only grow: no allocation once they hold the largest possible count.
   const size_t maxCopies =
      static_cast<size_t>(nbComp) * nbCopies * static_cast<size_t>(boxMode ? nbTrans : 1);
   // Eight more positions, so that the distance search may read whole blocks of eight.
   if (mCopyX.size() < maxCopies + 8)
   {
      mCopyComponent.resize(maxCopies + 8);
      mCopySymmetry.resize(maxCopies + 8);
      mCopyX.resize(maxCopies + 8);
      mCopyY.resize(maxCopies + 8);
      mCopyZ.resize(maxCopies + 8);
   }
   int32_t* const copyComp = mCopyComponent.data();
   int32_t* const copySym = mCopySymmetry.data();
   int32_t* const copyX = mCopyX.data();
   int32_t* const copyY = mCopyY.data();
   int32_t* const copyZ = mCopyZ.data();
   int32_t nb = 0;

   // Kept between calls (per thread) so that its arrays are not allocated again.
   static thread_local CopyGeometry kept;
   CopyGeometry& geom = kept;
   geom.nbOps = nbOps;
   geom.nbCopies = nbCopies;
   geom.nbPad = (nbCopies + 7) / 8 * 8;
   geom.nbTrans = boxMode ? nbTrans : 0;
   geom.m.assign(12 * static_cast<size_t>(geom.nbPad), 0.f);
   geom.inv.assign(geom.nbPad + 4, 0);
   for (int32_t s = 0; s < nbCopies; ++s)
   {
      const bool inverted = s >= nbOps;
      const SpaceGroup::SMx& op = ops[inverted ? s - nbOps : s];
      for (int k = 0; k < 9; ++k) geom.m[k * geom.nbPad + s] = op.mx[k];
      for (int k = 0; k < 3; ++k) geom.m[(9 + k) * geom.nbPad + s] = op.tr[k];
      geom.inv[s] = inverted ? char(-1) : char(0);
   }
   geom.invXYZ[0] = invX;
   geom.invXYZ[1] = invY;
   geom.invXYZ[2] = invZ;
   geom.tr.clear();
   for (int32_t t = 0; t < nbTrans; ++t)
      for (int k = 0; k < 3; ++k) geom.tr.push_back(trans[t].tr[k]);
   geom.origin[0] = x0;
   geom.origin[1] = y0;
   geom.origin[2] = z0;
   std::vector<int32_t>& pos = mCopyPositions;
   const int32_t nbT = std::max<int32_t>(geom.nbTrans, 1);
   pos.resize(3 * static_cast<size_t>(geom.nbPad) * nbT);
   mCopyKeep.resize(geom.nbPad);

   std::vector<int32_t>& refXYZ = mReferenceXYZ;
   // Locals, so that the stores into the copy arrays do not make the loop read them again.
   const int32_t nbPad = geom.nbPad;
   const int32_t nbAxis = nbT * nbPad;
   const int32_t* const posX = pos.data();
   const int32_t* const posY = posX + nbAxis;
   const int32_t* const posZ = posY + nbAxis;
   uint32_t* const keepBits = mCopyKeep.data();
   for (int32_t i = 0; i < nbComp; ++i)
   {
      const ScatteringComponent& c = comps(i);
      int32_t bestOutside = kFixedOne * 3;
      int32_t bestX = 0, bestY = 0, bestZ = 0, bestSym = 0;
      bool found = false;
      FixedCopies(geom, c.x, c.y, c.z, pos.data());
      if (!boxMode)
      {
         mReferenceCopy[i] = nb;
         refXYZ[3 * i] = posX[0];
         refXYZ[3 * i + 1] = posY[0];
         refXYZ[3 * i + 2] = posZ[0];
         for (int32_t s = 0; s < nbCopies; ++s)
         {
            copyComp[nb] = i;
            copySym[nb] = s;
            copyX[nb] = posX[s];
            copyY[nb] = posY[s];
            copyZ[nb] = posZ[s];
            ++nb;
         }
         continue;
      }
      // Copies near the box, in the order of the operations, then of the translations.
      const bool bits = nbTrans <= 32;
      if (bits) KeepCopies(pos.data(), nbPad, nbT, lowX, lowY, lowZ, upX, upY, upZ, keepBits);
      for (int32_t s = 0; s < nbCopies; ++s)
      {
         if (bits && keepBits[s] == 0) continue;
         for (int32_t t = 0; t < nbTrans; ++t)
         {
            const int32_t X = posX[t * nbPad + s], Y = posY[t * nbPad + s], Z = posZ[t * nbPad + s];
            const bool keep = bits ? ((keepBits[s] >> t) & 1) != 0
                                   : (((X > lowX) | (X < upX)) & ((Y > lowY) | (Y < upY)) &
                                      ((Z > lowZ) | (Z < upZ))) != 0;
            if (!keep) continue;
            copyComp[nb] = i;
            copySym[nb] = s;
            copyX[nb] = X;
            copyY[nb] = Y;
            copyZ[nb] = Z;
            // The reference: the first kept copy inside the box itself, limits included.
            if (!found && X <= boxX && Y <= boxY && Z <= boxZ)
            {
               found = true;
               mReferenceCopy[i] = nb;
               mReferenceSymmetry[i] = s;
               refXYZ[3 * i] = X;
               refXYZ[3 * i + 1] = Y;
               refXYZ[3 * i + 2] = Z;
            }
            ++nb;
         }
      }
      if (boxMode && !found)
      {
         // Fallback (rounding at the box faces only): the copy nearest the box, the first
         // of equal distance, among all copies (kept or not).
         for (int32_t s = 0; s < nbCopies; ++s)
            for (int32_t t = 0; t < nbTrans; ++t)
            {
               const int32_t X = posX[t * nbPad + s], Y = posY[t * nbPad + s],
                             Z = posZ[t * nbPad + s];
               const int32_t outside =
                  OutsideBox(X, boxX) + OutsideBox(Y, boxY) + OutsideBox(Z, boxZ);
               if (outside < bestOutside)
               {
                  bestOutside = outside;
                  bestX = X;
                  bestY = Y;
                  bestZ = Z;
                  bestSym = s;
               }
            }
         mReferenceSymmetry[i] = bestSym;
         refXYZ[3 * i] = bestX;
         refXYZ[3 * i + 1] = bestY;
         refXYZ[3 * i + 2] = bestZ;
         // Its own entry, if kept, is the one with the same coordinates.
         for (int32_t w = 0; w < nb; ++w)
         {
            if (copyComp[w] == i && copySym[w] == bestSym && copyX[w] == bestX &&
                copyY[w] == bestY && copyZ[w] == bestZ)
            {
               mReferenceCopy[i] = w;
               break;
            }
         }
      }
   }
   mNbCopies = nb;
   mCopiesRadius = r;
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
   int32_t transFixed[64][3];
   const int32_t nbTransStored = std::min<int32_t>(nbTrans, 64);
   for (int32_t t = 0; t < nbTransStored; ++t)
   {
      transFixed[t][0] = static_cast<int32_t>(trans[t].tr[0] * kFixedOne);
      transFixed[t][1] = static_cast<int32_t>(trans[t].tr[1] * kFixedOne);
      transFixed[t][2] = static_cast<int32_t>(trans[t].tr[2] * kFixedOne);
   }

   const double o00 = orth(0, 0), o01 = orth(0, 1), o02 = orth(0, 2);
   const double o11 = orth(1, 1), o12 = orth(1, 2), o22 = orth(2, 2);
   const double f00 = o00 / kFixedOne, f01 = o01 / kFixedOne, f02 = o02 / kFixedOne;
   const double f11 = o11 / kFixedOne, f12 = o12 / kFixedOne, f22 = o22 / kFixedOne;
   const double fxyz[6] = {f00, f01, f02, f11, f12, f22};
   const int32_t window[6] = {winX.offset, winX.bound,  winY.offset,
                              winY.bound,  winZ.offset, winZ.bound};
#if defined(__x86_64__)
   static const bool useAvx2 = sfkernel::Isa() >= 1;
#endif
   const int32_t nbWork = mNbCopies;
   const int32_t* __restrict const cx = mCopyX.data();
   const int32_t* __restrict const cy = mCopyY.data();
   const int32_t* __restrict const cz = mCopyZ.data();
   // Flags padded with zeros to whole 8-byte words, read a word at a time.
   const int32_t nbWords = (nbWork + 7) / 8;
   if (mCandidateFlag.size() < 8 * static_cast<size_t>(nbWords) + 8)
      mCandidateFlag.resize(8 * static_cast<size_t>(nbWords) + 8);
   unsigned char* __restrict const flag = mCandidateFlag.data();
   for (int32_t w = nbWork; w < 8 * nbWords; ++w) flag[w] = 0;
   if (mCandidateIndex.size() < static_cast<size_t>(nbWork))
   {
      mCandidateIndex.resize(nbWork);
      mCandidateDelta.resize(3 * static_cast<size_t>(nbWork));
      mCandidateDistance.resize(nbWork);
   }
   int32_t* __restrict const cand = mCandidateIndex.data();
   int32_t* __restrict const candD = mCandidateDelta.data();
   double* __restrict const candD2 = mCandidateDistance.data();

   for (int32_t k = 0; k < nbComp; ++k)
   {
      if (!emit.Wants(k)) continue;
      const int32_t ux = mReferenceXYZ[3 * k];
      const int32_t uy = mReferenceXYZ[3 * k + 1];
      const int32_t uz = mReferenceXYZ[3 * k + 2];
      const int32_t self = mReferenceCopy[k];
      // Exact distances of copy w under translation t (fixed point tx, ty, tz).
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
         if (!shiftMode)
         {
            if (isSelf) return;
            const double d2 = x * x + y * y + z * z;
            if (d2 <= r2) emit(k, w, d2);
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
                  if (isSelf && nx == 0 && ny == 0 && nz == 0) continue;
                  const double X = nx * o00 + xOff;
                  const double d2 = X * X + Y * Y + Z * Z;
                  if (d2 <= r2) emit(k, w, d2);
               }
            }
         }
      };
#if defined(__x86_64__)
      if (nbLoopTrans == 1 && !shiftMode && useAvx2)
      {
         // Without lattice shifts: every copy's distance computed (vectorised), those
         // within r emitted in list order.
         const int32_t nc = CopiesWithinAvx2(cx, cy, cz, nbWork, ux, uy, uz, fxyz, double(r2),
                                             window, cand, candD2);
         for (int32_t c = 0; c < nc; ++c)
            if (cand[c] != self) emit(k, cand[c], candD2[c]);
         continue;
      }
#endif
      if (nbLoopTrans == 1)
      {
         // Pre-selection of the copies, axis by axis, on the fixed-point differences
         // (vectorised), then the exact test of the few candidates in list order.
         PreselectCopies(cx, cy, cz, nbWork, winX.offset - ux, winY.offset - uy, winZ.offset - uz,
                         winX.bound, winY.bound, winZ.bound, flag);
         if (shiftMode)
         {
            for (int32_t word = 0; word < nbWords; ++word)
            {
               uint64_t bits;
               std::memcpy(&bits, flag + 8 * word, 8);
               while (bits != 0)
               {
                  pair(8 * word + (__builtin_ctzll(bits) >> 3), 0, 0, 0, 0);
                  bits &= bits - 1;
               }
            }
            continue;
         }
         // Without lattice shifts: the candidates listed, their distances computed in a
         // loop of their own (vectorised, the same operations as one pair), then those
         // within r emitted in list order.
         int32_t nc = 0;
         for (int32_t word = 0; word < nbWords; ++word)
         {
            uint64_t bits;
            std::memcpy(&bits, flag + 8 * word, 8);
            while (bits != 0)
            {
               cand[nc++] = 8 * word + (__builtin_ctzll(bits) >> 3);
               bits &= bits - 1;
            }
         }
         for (int32_t c = 0; c < nc; ++c)
         {
            const int32_t w = cand[c];
            candD[3 * c] = SignedWrap(cx[w] - ux);
            candD[3 * c + 1] = SignedWrap(cy[w] - uy);
            candD[3 * c + 2] = SignedWrap(cz[w] - uz);
         }
         for (int32_t c = 0; c < nc; ++c)
         {
            const double Dx = candD[3 * c], Dy = candD[3 * c + 1], Dz = candD[3 * c + 2];
            const double x = f00 * Dx + f01 * Dy + f02 * Dz;
            const double y = f11 * Dy + f12 * Dz;
            const double z = f22 * Dz;
            candD2[c] = x * x + y * y + z * z;
         }
         for (int32_t c = 0; c < nc; ++c)
            if (candD2[c] <= r2 && cand[c] != self) emit(k, cand[c], candD2[c]);
         continue;
      }
      // Whole-cell mode with centring: copies in list order, translations in table order.
      for (int32_t w = 0; w < nbWork; ++w)
         for (int32_t t = 0; t < nbLoopTrans; ++t)
         {
            int32_t tx = 0, ty = 0, tz = 0;
            if (t > 0)
            {
               if (t < nbTransStored)
               {
                  tx = transFixed[t][0];
                  ty = transFixed[t][1];
                  tz = transFixed[t][2];
               }
               else
               {
                  tx = static_cast<int32_t>(trans[t].tr[0] * kFixedOne);
                  ty = static_cast<int32_t>(trans[t].tr[1] * kFixedOne);
                  tz = static_cast<int32_t>(trans[t].tr[2] * kFixedOne);
               }
            }
            if ((((cx[w] + tx - ux + winX.offset) & kFixedMask) <= winX.bound) &&
                (((cy[w] + ty - uy + winY.offset) & kFixedMask) <= winY.bound) &&
                (((cz[w] + tz - uz + winZ.offset) & kFixedMask) <= winZ.bound))
               pair(w, t, tx, ty, tz);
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
   if (static_cast<int32_t>(mNeighbourTable.size()) != nbComp) mNeighbourTable.resize(nbComp);
   const REAL r = mNeighbourCutoff;
   double rs[3];
   SearchWidths(invOrth, r, rs);
   const bool boxMode = CollectCopies(r);
   for (int32_t i = 0; i < nbComp; ++i)
   {
      mNeighbourTable[i].index = i;
      mNeighbourTable[i].referenceSymmetryIndex = mReferenceSymmetry[i];
      mNeighbourTable[i].neighbours.clear();
   }
   TableEmitter emit{mNeighbourTable, mCopyComponent, mCopySymmetry};
   SearchCopies(r, boxMode, NeedsLatticeShifts(rs), emit);
   mClockNeighbourTable.Tick();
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
   // A sum depends on the positions of the identical components only: with the same
   // lattice, space group and keys, only the classes of keys with a moved component are
   // summed again.
   bool full = mClockOccupancyCorrection.GetTick() == 0 ||
               !(mClockOccupancyCorrection > GetClockMetricMatrix()) ||
               !(mClockOccupancyCorrection > spg.GetClock()) ||
               static_cast<int32_t>(mCorrectionKey.size()) != n ||
               static_cast<int32_t>(mCorrectionSum.size()) != n ||
               mCorrectionXYZ.size() != 3 * static_cast<size_t>(n);
   std::vector<int32_t> movedKeys;
   bool any = false;
   for (int32_t i = 0; i < n; ++i)
   {
      const ScatteringComponent& c = mScattCompList(i);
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
      const ScatteringComponent& c = mScattCompList(i);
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
      mCorrectionSum.assign(n, REAL(0));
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
         REAL sum = 0;
         for (const NeighbourEntry& e : mNeighbourTable[i].neighbours)
         {
            if (!(e.squaredDistance < 1)) continue;
            const int32_t j = e.componentIndex;
            if (!mHasCorrectionKey[j] || mCorrectionKey[j] != mCorrectionKey[i]) continue;
            const REAL d = std::sqrt(e.squaredDistance);
            sum += std::fabs(1 - 2 * std::max(d - REAL(0.5), REAL(0)));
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
      OverlapEmitter emit{mCorrectionKey, mHasCorrectionKey, mCorrectionRefresh, mCopyComponent,
                          mCorrectionSum};
      SearchCopies(REAL(1), boxMode, shifts, emit);
   }
   for (int32_t i = 0; i < n; ++i)
   {
      ScatteringComponent& c = mScattCompList(i);
      c.dynamicalOccupancyCorrection = mHasCorrectionKey[i] ? 1 / (1 + mCorrectionSum[i]) : REAL(1);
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
   mDistinctPowers.clear();
   mComponentPowerIndex.resize(n);
   for (int32_t i = 0; i < n; ++i)
   {
      const ScatteringPower* p = mScattCompList(i).power;
      int32_t k = 0;
      const int32_t nb = static_cast<int32_t>(mDistinctPowers.size());
      while (k < nb && mDistinctPowers[k] != p) ++k;
      if (k == nb) mDistinctPowers.push_back(p);
      mComponentPowerIndex[i] = k;
   }
}

//---------------------------------------------------------------------------
// Costs

REAL Crystal::AntiBumpCost() const
{
   if (mAntiBumpTable.empty() || mAntiBumpScale < REAL(1e-5)) return 0;
   BuildNeighbourTable();
   if (mClockAntiBumpTable < mClockAntiBumpCost && mClockNeighbourTable < mClockAntiBumpCost)
      return mAntiBumpScale * mAntiBumpCost;

   IndexComponentPowers();
   const int32_t np = static_cast<int32_t>(mDistinctPowers.size());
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

   REAL cost = 0;
   for (const ComponentNeighbours& cn : mNeighbourTable)
   {
      const int32_t rowBase = mComponentPowerIndex[cn.index] * np;
      for (const NeighbourEntry& e : cn.neighbours)
      {
         const int32_t cell = rowBase + mComponentPowerIndex[e.componentIndex];
         if (!mDenseAntiBumpSet[cell]) continue;
         const AntiBumpEntry& ab = mDenseAntiBump[cell];
         if (e.squaredDistance > ab.squaredDistance) continue;
         const double r = std::sqrt(double(e.squaredDistance) / ab.squaredDistance);
         double t;
         if (ab.allowMerge)
            t = 5 * std::sin(M_PI * (1 - r));
         else
            t = 10 * std::tan(1.5707649108683606 * (1 - r));
         cost += REAL(t * t);
      }
   }
   const SpaceGroup& spg = GetSpaceGroup();
   cost *=
      REAL(spg.GetTranslationCount() * spg.GetSymmetryCount() * (spg.IsCentrosymmetric() ? 2 : 1));
   mAntiBumpCost = cost;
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
   IndexComponentPowers();
   const int32_t np = static_cast<int32_t>(mDistinctPowers.size());
   mDenseRo.assign(static_cast<size_t>(np) * np, REAL(-1));
   for (int32_t a = 0; a < np; ++a)
      for (int32_t b = 0; b < np; ++b)
      {
         const auto it = mBondValenceTable.find(MakePair(mDistinctPowers[a], mDistinctPowers[b]));
         if (it != mBondValenceTable.end()) mDenseRo[a * np + b] = it->second;
      }
   mValences.assign(n, REAL(0));
   mHasValence.assign(n, 0);
   for (const ComponentNeighbours& cn : mNeighbourTable)
   {
      const int32_t rowBase = mComponentPowerIndex[cn.index] * np;
      REAL sum = 0;
      bool any = false;
      for (const NeighbourEntry& e : cn.neighbours)
      {
         const REAL ro = mDenseRo[rowBase + mComponentPowerIndex[e.componentIndex]];
         if (ro < 0) continue;
         const ScatteringComponent& c = mScattCompList(e.componentIndex);
         const double d = std::sqrt(double(e.squaredDistance));
         sum += REAL(c.occupancy * c.dynamicalOccupancyCorrection *
                     std::exp((ro - d) * 2.7027027027027026));
         any = true;
      }
      if (any)
      {
         mValences[cn.index] = sum;
         mHasValence[cn.index] = 1;
      }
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
   const int32_t n = static_cast<int32_t>(mHasValence.size());
   for (int32_t i = 0; i < n; ++i)
   {
      if (!mHasValence[i]) continue;
      const ScatteringPower* p = mScattCompList(i).power;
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
