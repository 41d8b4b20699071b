// Crystal: neighbour table, minimal distances, dynamical occupancy correction,
// anti-bump and bond-valence costs.
#include <algorithm>
#include <cmath>
#include <ostream>

#include "Delmora/ColumnFormat.h"
#include "Delmora/Crystal.h"

namespace Delmora
{
namespace
{
// Fixed point: one lattice period is 16384, the periodic wrap is a mask.
const int32_t kFixedOne = 16384;
// kFixedOne must stay a power of two and this mask one less than it; otherwise the & in ToFixed()
// and SignedWrap() no longer gives the remainder of a period.
const int32_t kFixedMask = 16383;
const int32_t kFixedHalf = 8192;
// Slack (in fixed-point units) added to the box limits against truncation at the faces.
const int32_t kFixedMargin = 4;

inline int32_t ToFixed(const double v)
{
   return static_cast<int32_t>(static_cast<int64_t>(v * kFixedOne) & kFixedMask);
}

// Shortest signed equivalent of a difference, from -8191 to 8192: 12288 becomes -4096, while
// exactly half a period stays +8192.
inline int32_t SignedWrap(const int32_t d)
{
   const int32_t m = d & kFixedMask;
   return m > kFixedHalf ? m - kFixedOne : m;
}

// Distance (in fixed-point units, per axis, with wrap) from the box [0, width].
inline int32_t OutsideBox(const int32_t v, const int32_t width)
{
   // v must already lie in 0..16383. Past the box, the way back is either down to its upper face
   // or up through the period to 0: with width 4096, v = 5000 gives 904 and v = 16000 gives 384.
   if (v <= width) return 0;
   return std::min(v - width, kFixedOne - v);
}
} // namespace

// Hands out the stored table as it stands; BuildNeighbourTable() has to run first for it to match
// the present structure.
const std::vector<ComponentNeighbours> &Crystal::GetNeighbourTable() const
{
   return mNeighbourTable;
}

REAL Crystal::GetNeighbourCutoff() const { return mNeighbourCutoff; }

// Lists, for one reference copy of each component, the copies within the cut-off and their squared
// distances. A first pass expands the components by symmetry into mWorkCopies, as fixed-point
// positions relative to the box corner; a second pass compares each reference with the whole work
// list. Row i of the table belongs to component i, and code that uses the table relies on this.
// Callers may call it freely, because it returns early while the table is current.
void Crystal::BuildNeighbourTable() const
{
   const ScatteringComponentList &comps = GetComponentList();
   // Outside an optimisation the cut-off goes back to 10. If the table was made with another
   // radius, resetting its clock forces a rebuild below; during an optimisation the present
   // cut-off is kept.
   if (!IsBeingOptimized())
   {
      if (mNeighbourCutoff != 10) mClockNeighbourTable.Reset();
      mNeighbourCutoff = 10;
   }
   const RealMatrix &orth = GetFractToCartMatrix(); // brings the metric clock up to date
   const RealMatrix &invOrth = GetCartToFractMatrix();
   const SpaceGroup &spg = GetSpaceGroup();
   // The table is reused only while it is strictly newer than the component list, the metric and
   // the space group.
   if (mClockNeighbourTable > mClockScattCompList && mClockNeighbourTable > GetClockMetricMatrix() &&
       mClockNeighbourTable > spg.GetClock())
      return;

   const int32_t nbComp = comps.GetComponentCount();
   if (static_cast<int32_t>(mNeighbourTable.size()) != nbComp) mNeighbourTable.resize(nbComp);
   for (int32_t i = 0; i < nbComp; ++i)
   {
      mNeighbourTable[i].index = i;
      mNeighbourTable[i].referenceSymmetryIndex = 0;
      // clear() leaves the capacity of the list unchanged, so repeated rebuilds of a similar
      // structure need few allocations.
      mNeighbourTable[i].neighbours.clear();
   }
   mWorkCopies.clear();
   // -1 stands for "no entry in the work list"; the pair loop counts from 0, so such a value never
   // matches an entry.
   mReferenceCopy.assign(nbComp, -1);

   const REAL r = mNeighbourCutoff;
   const REAL r2 = r * r;

   // Asymmetric box; the search widths use the reciprocal lengths (1/d of the
   // lattice planes), so that oblique cells lose no neighbour.
   const AsymmetricBox &box = spg.GetAsymmetricBox();
   const double x0 = box.Xmin(), y0 = box.Ymin(), z0 = box.Zmin();
   const double dx = box.Xmax() - x0, dy = box.Ymax() - y0, dz = box.Zmax() - z0;
   // r times the length of row k of the inverse matrix is how far a sphere of radius r reaches
   // along fractional axis k. With r = 10 and a right-angled edge of 16 this is 0.625, enough to
   // turn shiftMode on.
   double rs[3];
   for (int k = 0; k < 3; ++k)
      rs[k] = r * std::sqrt(double(invOrth(k, 0)) * invOrth(k, 0) +
                            double(invOrth(k, 1)) * invOrth(k, 1) +
                            double(invOrth(k, 2)) * invOrth(k, 2));
   // A small box makes it worthwhile to sort copies by their distance from it: a box of 0.5 x 0.5
   // x 1 has volume 0.25 and uses box mode. A larger one uses whole-cell mode, where no copy is
   // dropped and centring is applied in the pair loop instead.
   const bool boxMode = dx * dy * dz < 0.6;
   // Lattice shifts are needed once the cut-off reaches half of a lattice-plane spacing.
   const bool shiftMode = !(rs[0] < 0.5 && rs[1] < 0.5 && rs[2] < 0.5);

   const int32_t boxX = static_cast<int32_t>(dx * kFixedOne);
   const int32_t boxY = static_cast<int32_t>(dy * kFixedOne);
   const int32_t boxZ = static_cast<int32_t>(dz * kFixedOne);
   // Coordinates start at the box corner, so a copy near the box lies either below the up limit
   // or, having wrapped round from just under 0, above the low limit. With dx = 0.5 and rs = 0.1
   // the limits are 9834 and 14741, and a copy from 9834 to 14741 on that axis is too far away to
   // be a neighbour of anything in the box.
   const int32_t upX = static_cast<int32_t>((dx + rs[0]) * kFixedOne) + kFixedMargin;
   const int32_t upY = static_cast<int32_t>((dy + rs[1]) * kFixedOne) + kFixedMargin;
   const int32_t upZ = static_cast<int32_t>((dz + rs[2]) * kFixedOne) + kFixedMargin;
   const int32_t lowX = static_cast<int32_t>((1 - rs[0]) * kFixedOne) - kFixedMargin;
   const int32_t lowY = static_cast<int32_t>((1 - rs[1]) * kFixedOne) - kFixedMargin;
   const int32_t lowZ = static_cast<int32_t>((1 - rs[2]) * kFixedOne) - kFixedMargin;

   const std::vector<SpaceGroup::SMx> &ops = spg.GetOperationTable();
   const std::vector<SpaceGroup::TRx> &trans = spg.GetTranslationTable();
   const int32_t nbOps = static_cast<int32_t>(ops.size());
   const int32_t nbTrans = static_cast<int32_t>(trans.size());
   const bool centro = spg.IsCentrosymmetric();
   // Copy numbers from nbOps upwards are the inverted images of operations 0 to nbOps - 1. The
   // symmetry indices stored in the table use this numbering.
   const int32_t nbCopies = nbOps * (centro ? 2 : 1);
   REAL invX = 0, invY = 0, invZ = 0;
   if (centro) spg.GetInversionTranslation(invX, invY, invZ);

   // Centring translations used in the pair loop: all of them in whole-cell mode;
   // in box mode the copies of the work list already carry them.
   const int32_t nbLoopTrans = boxMode ? 1 : nbTrans;
   // Fixed-point translations for the pair loop, held on the stack. Translations beyond the first
   // 64 are converted inside the loop, so the array size limits speed and not the space groups
   // handled.
   int32_t transFixed[64][3];
   const int32_t nbTransStored = std::min<int32_t>(nbTrans, 64);
   for (int32_t t = 0; t < nbTransStored; ++t)
   {
      transFixed[t][0] = static_cast<int32_t>(trans[t].tr[0] * kFixedOne);
      transFixed[t][1] = static_cast<int32_t>(trans[t].tr[1] * kFixedOne);
      transFixed[t][2] = static_cast<int32_t>(trans[t].tr[2] * kFixedOne);
   }

   // Reference copy of each component (fixed point), and its entry in the work list.
   mReferenceXYZ.resize(3 * static_cast<size_t>(nbComp));
   std::vector<int32_t> &refXYZ = mReferenceXYZ;

   for (int32_t i = 0; i < nbComp; ++i)
   {
      const ScatteringComponent &c = comps(i);
      // Larger than the result can be: OutsideBox() gives at most half a period per axis, so the
      // first copy tested always replaces this start value.
      int32_t bestOutside = kFixedOne * 3;
      int32_t bestX = 0, bestY = 0, bestZ = 0, bestSym = 0;
      bool found = false;
      for (int32_t s = 0; s < nbCopies; ++s)
      {
         const SpaceGroup::SMx &op = ops[s % nbOps];
         double px = op.mx[0] * c.x + op.mx[1] * c.y + op.mx[2] * c.z + op.tr[0];
         double py = op.mx[3] * c.x + op.mx[4] * c.y + op.mx[5] * c.z + op.tr[1];
         double pz = op.mx[6] * c.x + op.mx[7] * c.y + op.mx[8] * c.z + op.tr[2];
         // The inverted image is the inversion translation minus the position already transformed
         // by the same operation.
         if (s >= nbOps)
         {
            px = invX - px;
            py = invY - py;
            pz = invZ - pz;
         }
         if (!boxMode)
         {
            // In whole-cell mode copy 0 is the reference wherever it falls, which agrees with the
            // referenceSymmetryIndex of 0 set above. Its index is taken before push_back, when the
            // size of the list equals the position the new entry will get.
            const int32_t X = ToFixed(px - x0), Y = ToFixed(py - y0), Z = ToFixed(pz - z0);
            if (s == 0)
            {
               mReferenceCopy[i] = static_cast<int32_t>(mWorkCopies.size());
               refXYZ[3 * i] = X;
               refXYZ[3 * i + 1] = Y;
               refXYZ[3 * i + 2] = Z;
            }
            mWorkCopies.push_back(WorkCopy{i, s, X, Y, Z});
            continue;
         }
         for (int32_t t = 0; t < nbTrans; ++t)
         {
            const int32_t X = ToFixed(px + trans[t].tr[0] - x0);
            const int32_t Y = ToFixed(py + trans[t].tr[1] - y0);
            const int32_t Z = ToFixed(pz + trans[t].tr[2] - z0);
            // The two limits on an axis are joined by "or" because the wanted range runs through
            // the wrap at 0. When rs is large the limits overlap and the axis rejects nothing.
            const bool keep = (X > lowX || X < upX) && (Y > lowY || Y < upY) && (Z > lowZ || Z < upZ);
            const int32_t outside = OutsideBox(X, boxX) + OutsideBox(Y, boxY) + OutsideBox(Z, boxZ);
            if (keep)
            {
               // The first copy inside the box becomes the reference, and later ones are ordinary
               // entries. A copy with outside == 0 always passes the keep test, since the up
               // limits exceed the box widths, so this test can sit inside that branch.
               if (!found && outside == 0)
               {
                  found = true;
                  mReferenceCopy[i] = static_cast<int32_t>(mWorkCopies.size());
                  mNeighbourTable[i].referenceSymmetryIndex = s;
                  refXYZ[3 * i] = X;
                  refXYZ[3 * i + 1] = Y;
                  refXYZ[3 * i + 2] = Z;
               }
               // Must follow the block above, which recorded the present size of the list as the
               // index of this entry.
               mWorkCopies.push_back(WorkCopy{i, s, X, Y, Z});
            }
            // Fallback (rounding at the box faces only): the copy nearest the box.
            if (!found && outside < bestOutside)
            {
               bestOutside = outside;
               bestX = X;
               bestY = Y;
               bestZ = Z;
               bestSym = s;
            }
         }
      }
      // Truncation can leave a component just outside the box in all its copies. The nearest copy
      // then serves as reference, so that the component still gets a row of neighbours.
      if (boxMode && !found)
      {
         mNeighbourTable[i].referenceSymmetryIndex = bestSym;
         refXYZ[3 * i] = bestX;
         refXYZ[3 * i + 1] = bestY;
         refXYZ[3 * i + 2] = bestZ;
         // Its own entry, if kept, is the one with the same coordinates.
         for (size_t w = 0; w < mWorkCopies.size(); ++w)
         {
            const WorkCopy &wc = mWorkCopies[w];
            if (wc.component == i && wc.symmetryIndex == bestSym && wc.x == bestX &&
                wc.y == bestY && wc.z == bestZ)
            {
               // Without this index the pair loop would take the reference for a separate copy and
               // list it as its own neighbour at distance zero.
               mReferenceCopy[i] = static_cast<int32_t>(w);
               break;
            }
         }
      }
   }

   // Only the upper triangle of the matrix is read, so it must be upper triangular: z depends on
   // the third coordinate alone, y on the last two. The f values are the same elements per
   // fixed-point unit, which saves converting the differences back to fractions.
   const double o00 = orth(0, 0), o01 = orth(0, 1), o02 = orth(0, 2);
   const double o11 = orth(1, 1), o12 = orth(1, 2), o22 = orth(2, 2);
   const double f00 = o00 / kFixedOne, f01 = o01 / kFixedOne, f02 = o02 / kFixedOne;
   const double f11 = o11 / kFixedOne, f12 = o12 / kFixedOne, f22 = o22 / kFixedOne;
   const int32_t nbWork = static_cast<int32_t>(mWorkCopies.size());

   for (int32_t k = 0; k < nbComp; ++k)
   {
      std::vector<NeighbourEntry> &list = mNeighbourTable[k].neighbours;
      const int32_t ux = refXYZ[3 * k];
      const int32_t uy = refXYZ[3 * k + 1];
      const int32_t uz = refXYZ[3 * k + 2];
      // Entry of the work list that is the reference itself, and not just another copy of the same
      // component.
      const int32_t self = mReferenceCopy[k];
      for (int32_t w = 0; w < nbWork; ++w)
      {
         const WorkCopy &wc = mWorkCopies[w];
         for (int32_t t = 0; t < nbLoopTrans; ++t)
         {
            int32_t tx = 0, ty = 0, tz = 0;
            // Translation 0 is taken to be the null one, so it adds nothing. In box mode it is
            // also the only one visited.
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
            // Differences are wrapped to the nearest image on each axis, so the sums may leave
            // 0..16383 without harm.
            const int32_t Dx = SignedWrap(wc.x + tx - ux);
            const int32_t Dy = SignedWrap(wc.y + ty - uy);
            const int32_t Dz = SignedWrap(wc.z + tz - uz);
            const double x = f00 * Dx + f01 * Dy + f02 * Dz;
            const double y = f11 * Dy + f12 * Dz;
            const double z = f22 * Dz;
            // Just the reference itself is left out. Other symmetry copies of the same component
            // stay in the list even at distance zero, as happens on a special position;
            // ComputeOccupancyCorrections() depends on finding them there.
            const bool isSelf = (w == self) && (t == 0);
            // With all three widths under half a period, another image of the same copy is always
            // beyond the cut-off, so the nearest one is enough.
            if (!shiftMode)
            {
               if (isSelf) continue;
               const double d2 = x * x + y * y + z * z;
               if (d2 <= r2) list.push_back(NeighbourEntry{wc.component, wc.symmetryIndex, REAL(d2)});
               continue;
            }
            // Every lattice shift whose partial Cartesian components stay within r.
            const int nzMin = static_cast<int>(std::ceil((-r - z) / o22));
            const int nzMax = static_cast<int>(std::floor((r - z) / o22));
            // The shifts are solved from z down to x, because each Cartesian component depends
            // only on its own shift and those already chosen. With o22 = 6, z = 2 and r = 10, nz
            // runs from ceil(-2) = -2 to floor(1.33) = 1. An empty range simply skips the loop.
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
                     // The reference is skipped at zero shift only; its images in neighbouring
                     // cells are true neighbours and are listed.
                     if (isSelf && nx == 0 && ny == 0 && nz == 0) continue;
                     const double X = nx * o00 + xOff;
                     const double d2 = X * X + Y * Y + Z * Z;
                     if (d2 <= r2)
                        list.push_back(NeighbourEntry{wc.component, wc.symmetryIndex, REAL(d2)});
                  }
               }
            }
         }
      }
   }
   // Ticked last, once the table is complete; the early return above and the cached results
   // further down compare against this clock.
   mClockNeighbourTable.Tick();
}

// Shortest distance for each pair of components, as a symmetric matrix in component order, with -1
// where no neighbour entry was accepted. A negative minDistance accepts every entry.
RealMatrix Crystal::MinimalDistanceMatrix(const REAL minDistance) const
{
   BuildNeighbourTable();
   const int32_t n = static_cast<int32_t>(mNeighbourTable.size());
   RealMatrix m(n, n);
   // Start value for squared distances, far above the 100 that a cut-off of 10 can give. An
   // element still at this value fails the < 9999 test below and becomes -1.
   for (int32_t i = 0; i < n * n; ++i) m(i) = 10000;
   const REAL d02 = minDistance * minDistance;
   for (const ComponentNeighbours &cn : mNeighbourTable)
      for (const NeighbourEntry &e : cn.neighbours)
      {
         REAL &v = m(cn.index, e.componentIndex);
         if (!(e.squaredDistance < v)) continue;
         // Entries no further than minDistance are taken as overlapping copies of one atom and
         // passed over, unless both the component and the symmetry index differ from those of the
         // reference.
         if (minDistance < 0 || e.squaredDistance > d02) v = e.squaredDistance;
         else if (e.componentIndex != cn.index && e.symmetryIndex != cn.referenceSymmetryIndex)
            v = e.squaredDistance;
      }
   // Squared distances turn into distances here. The lower triangle is read and mirrored, so
   // whatever was gathered above the diagonal is replaced.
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

void Crystal::PrintMinDistances(std::ostream &os) const
{
   const RealMatrix m = MinimalDistanceMatrix(REAL(0.05));
   os << "Table of minimal distances between all components (atoms)" << std::endl;
   os << "               ";
   const int32_t nbScatt = mScattererRegistry.GetCount();
   for (int32_t i = 0; i < nbScatt; ++i)
   {
      const Scatterer &s = mScattererRegistry.GetObj(i);
      for (int j = 0; j < s.GetComponentCount(); ++j) os << PaddedString(s.GetComponentLabel(j), 7);
   }
   os << std::endl;
   // Counts components across all scatterers. Row and column labels fit the matrix only if the
   // component list follows the registry order of the scatterers.
   int32_t row = 0;
   for (int32_t i = 0; i < nbScatt; ++i)
   {
      const Scatterer &s = mScattererRegistry.GetObj(i);
      for (int j = 0; j < s.GetComponentCount(); ++j, ++row)
      {
         os << PaddedString(s.GetComponentLabel(j), 14);
         for (int32_t col = 0; col < m.cols(); ++col)
         {
            if (m(row, col) > 0) os << RealField(m(row, col), 6, 3);
            else os << "  >10  ";
         }
         os << std::endl;
      }
   }
}

//---------------------------------------------------------------------------
// Dynamical occupancy correction

void Crystal::ComputeOccupancyCorrections() const
{
   BuildNeighbourTable();
   // Same scheme as the neighbour table: nothing is done while the corrections are newer than the
   // distances they came from.
   if (mClockOccupancyCorrection > mClockNeighbourTable) return;
   const int32_t n = mScattCompList.GetComponentCount();
   for (int32_t i = 0; i < n; ++i)
   {
      ScatteringComponent &c = mScattCompList(i);
      if (c.power == nullptr)
      {
         c.dynamicalOccupancyCorrection = 1;
         continue;
      }
      // Overlaps count between powers with equal keys only, which may be different power objects.
      const int key = c.power->GetOccupancyCorrectionKey();
      REAL sum = 0;
      for (const NeighbourEntry &e : mNeighbourTable[i].neighbours)
      {
         if (!(e.squaredDistance < 1)) continue;
         const ScatteringPower *p = mScattCompList(e.componentIndex).power;
         if (p == nullptr || p->GetOccupancyCorrectionKey() != key) continue;
         const REAL d = std::sqrt(e.squaredDistance);
         // Weight of one overlapping neighbour: 1 up to a distance of 0.5, then falling linearly
         // to 0 at 1, so 0.75 gives 0.5. One fully overlapping copy makes the correction 1 / (1 +
         // 1) = 0.5, three make it 0.25.
         sum += std::fabs(1 - 2 * std::max(d - REAL(0.5), REAL(0)));
      }
      c.dynamicalOccupancyCorrection = 1 / (1 + sum);
   }
   mClockOccupancyCorrection.Tick();
}

void Crystal::ResetOccupancyCorrections() const
{
   // Resetting the clock makes the next ComputeOccupancyCorrections() work the values out again
   // instead of trusting the 1s written here.
   mClockOccupancyCorrection.Reset();
   const int32_t n = mScattCompList.GetComponentCount();
   for (int32_t i = 0; i < n; ++i) mScattCompList(i).dynamicalOccupancyCorrection = 1;
}

//---------------------------------------------------------------------------
// Anti-bump and bond-valence tables

Crystal::PowerPair Crystal::MakePair(const ScatteringPower *p1, const ScatteringPower *p2)
{
   // Puts the two pointers in a fixed order, so (A, B) and (B, A) share one table entry. std::less
   // is used because a plain < on unrelated pointers has no guaranteed order. The order follows
   // addresses, so it may change from one run to the next.
   return std::less<const ScatteringPower *>()(p2, p1) ? PowerPair(p2, p1) : PowerPair(p1, p2);
}

void Crystal::SetAntiBumpDistance(const ScatteringPower &p1, const ScatteringPower &p2,
                                  const REAL dist, const bool allowMerge)
{
   // Stored squared, to be compared directly with the squared distances of the neighbour table;
   // GetAntiBumpDistance() takes the root again. An existing entry for the pair is replaced.
   mAntiBumpTable[MakePair(&p1, &p2)] = AntiBumpEntry{dist * dist, allowMerge};
   mClockAntiBumpTable.Tick();
}

void Crystal::ClearAntiBumpDistance(const ScatteringPower &p1, const ScatteringPower &p2)
{
   mAntiBumpTable.erase(MakePair(&p1, &p2));
   mClockAntiBumpTable.Tick();
}

REAL Crystal::GetAntiBumpDistance(const ScatteringPower &p1, const ScatteringPower &p2) const
{
   const auto it = mAntiBumpTable.find(MakePair(&p1, &p2));
   return it == mAntiBumpTable.end() ? REAL(-1) : std::sqrt(it->second.squaredDistance);
}

bool Crystal::GetAntiBumpAllowMerge(const ScatteringPower &p1, const ScatteringPower &p2) const
{
   const auto it = mAntiBumpTable.find(MakePair(&p1, &p2));
   return it != mAntiBumpTable.end() && it->second.allowMerge;
}

REAL Crystal::GetAntiBumpScale() const { return mAntiBumpScale; }
// No clock is ticked: the scale is applied when AntiBumpCost() returns, so the cached cost stays
// valid.
void Crystal::SetAntiBumpScale(const REAL s) { mAntiBumpScale = s; }

void Crystal::SetBondValenceR0(const ScatteringPower &p1, const ScatteringPower &p2, const REAL ro)
{
   mBondValenceTable[MakePair(&p1, &p2)] = ro;
   mClockBondValenceTable.Tick();
   const_cast<Crystal *>(this)->RefreshWindow();
}

void Crystal::ClearBondValenceR0(const ScatteringPower &p1, const ScatteringPower &p2)
{
   mBondValenceTable.erase(MakePair(&p1, &p2));
   mClockBondValenceTable.Tick();
}

// Returns -1 for a pair without an entry, the same mark that ComputeBondValences() uses in its
// dense table.
REAL Crystal::GetBondValenceR0(const ScatteringPower &p1, const ScatteringPower &p2) const
{
   const auto it = mBondValenceTable.find(MakePair(&p1, &p2));
   return it == mBondValenceTable.end() ? REAL(-1) : it->second;
}

REAL Crystal::GetBondValenceCostScale() const { return mBondValenceCostScale; }
void Crystal::SetBondValenceCostScale(const REAL s) { mBondValenceCostScale = s; }

const std::map<Crystal::PowerPair, Crystal::AntiBumpEntry> &Crystal::GetAntiBumpTable() const
{
   return mAntiBumpTable;
}
const std::map<Crystal::PowerPair, REAL> &Crystal::GetBondValenceTable() const
{
   return mBondValenceTable;
}

// Numbers the distinct scattering powers in order of first appearance and gives each component its
// number. The costs can then replace a map search per neighbour by an array index. A null power
// gets a number like any other.
void Crystal::IndexComponentPowers() const
{
   const int32_t n = mScattCompList.GetComponentCount();
   mDistinctPowers.clear();
   mComponentPowerIndex.resize(n);
   for (int32_t i = 0; i < n; ++i)
   {
      const ScatteringPower *p = mScattCompList(i).power;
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
   // The cached value excludes mAntiBumpScale, which is why it is multiplied in on both return
   // paths.
   if (mClockAntiBumpTable < mClockAntiBumpCost && mClockNeighbourTable < mClockAntiBumpCost)
      return mAntiBumpScale * mAntiBumpCost;

   IndexComponentPowers();
   const int32_t np = static_cast<int32_t>(mDistinctPowers.size());
   mDenseAntiBump.resize(static_cast<size_t>(np) * np);
   // The flags mark which cells are in use. The entries themselves are only resized, so a cell
   // without its flag may hold data from an earlier call and must not be read.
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
   for (const ComponentNeighbours &cn : mNeighbourTable)
   {
      const int32_t rowBase = mComponentPowerIndex[cn.index] * np;
      for (const NeighbourEntry &e : cn.neighbours)
      {
         const int32_t cell = rowBase + mComponentPowerIndex[e.componentIndex];
         if (!mDenseAntiBumpSet[cell]) continue;
         const AntiBumpEntry &ab = mDenseAntiBump[cell];
         // Comparing squares avoids a square root for pairs that are far enough apart.
         if (e.squaredDistance > ab.squaredDistance) continue;
         const double r = std::sqrt(double(e.squaredDistance) / ab.squaredDistance);
         double t;
         // r goes from 0 for coinciding atoms to 1 at the limit, where both penalties vanish. At
         // half the distance the merging form gives t = 5 and a cost of 25, the other about 10 and
         // 100. At r = 0 the sine returns to zero, so merged atoms cost nothing, while the tangent
         // becomes very large but stays finite because its factor is slightly below pi/2.
         if (ab.allowMerge) t = 5 * std::sin(M_PI * (1 - r));
         else t = 10 * std::tan(1.5707649108683606 * (1 - r));
         cost += REAL(t * t);
      }
   }
   // The sum so far covers one reference copy per component; the symmetry factor is part of the
   // cached cost.
   const SpaceGroup &spg = GetSpaceGroup();
   cost *= REAL(spg.GetTranslationCount() * spg.GetSymmetryCount() *
                (spg.IsCentrosymmetric() ? 2 : 1));
   mAntiBumpCost = cost;
   mClockAntiBumpCost.Tick();
   return mAntiBumpScale * mAntiBumpCost;
}

// Sums the bond valences around each component from its neighbour list. Components with no
// neighbour in a listed pair keep mHasValence at 0, which sets "no valence" apart from a sum of
// zero.
void Crystal::ComputeBondValences() const
{
   if (mBondValenceTable.empty())
   {
      // Emptying the flags makes GetBondValence() return false and GetBondValences() return an
      // empty map.
      mHasValence.clear();
      return;
   }
   BuildNeighbourTable();
   if (mClockNeighbourTable < mClockBondValenceCalc && mClockBondValenceTable < mClockBondValenceCalc)
      return;
   const int32_t n = mScattCompList.GetComponentCount();
   IndexComponentPowers();
   const int32_t np = static_cast<int32_t>(mDistinctPowers.size());
   // -1 marks a pair without an entry, and the loop below skips negative values.
   mDenseRo.assign(static_cast<size_t>(np) * np, REAL(-1));
   for (int32_t a = 0; a < np; ++a)
      for (int32_t b = 0; b < np; ++b)
      {
         const auto it = mBondValenceTable.find(MakePair(mDistinctPowers[a], mDistinctPowers[b]));
         if (it != mBondValenceTable.end()) mDenseRo[a * np + b] = it->second;
      }
   mValences.assign(n, REAL(0));
   mHasValence.assign(n, 0);
   for (const ComponentNeighbours &cn : mNeighbourTable)
   {
      const int32_t rowBase = mComponentPowerIndex[cn.index] * np;
      REAL sum = 0;
      bool any = false;
      for (const NeighbourEntry &e : cn.neighbours)
      {
         const REAL ro = mDenseRo[rowBase + mComponentPowerIndex[e.componentIndex]];
         if (ro < 0) continue;
         const ScatteringComponent &c = mScattCompList(e.componentIndex);
         const double d = std::sqrt(double(e.squaredDistance));
         // A neighbour at d = ro adds exactly its corrected occupancy; one 0.37 further away adds
         // about 0.37 times that. The occupancy is that of the neighbour, not of the central atom.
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
   // The charges come from the scattering powers, so their clock is checked along with that of the
   // valences.
   if (mClockBondValenceCalc < mClockBondValenceCost && mClockScatteringPower < mClockBondValenceCost)
      return mBondValenceCostScale * mBondValenceCost;
   REAL cost = 0;
   const int32_t n = static_cast<int32_t>(mHasValence.size());
   for (int32_t i = 0; i < n; ++i)
   {
      // Components without a valence are left out; otherwise they would be charged the full square
      // of their formal charge.
      if (!mHasValence[i]) continue;
      const ScatteringPower *p = mScattCompList(i).power;
      const REAL charge = p != nullptr ? p->GetFormalCharge() : REAL(0);
      cost += (mValences[i] - charge) * (mValences[i] - charge);
   }
   mBondValenceCost = cost;
   mClockBondValenceCost.Tick();
   return mBondValenceCostScale * mBondValenceCost;
}

// Reads what ComputeBondValences() last stored, without starting a calculation. On false, valence
// is left untouched.
bool Crystal::GetBondValence(const int i, REAL &valence) const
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
