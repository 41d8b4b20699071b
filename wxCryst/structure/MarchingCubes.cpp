/*
 * Turns a sampled density into triangles of an iso-surface. ContourSurface has SampleContourGrid
 * copy part of a periodic map into a grid of Cartesian points, then hands that grid to
 * MarchingCubes, which classifies the corners of each cube, looks up the configuration and
 * interpolates positions and normals on the cut edges. The lookup tables are computed from the
 * cube's geometry on first use and then shared. ContourGLVertices is a separate last step that
 * flattens the triangles for drawing. Corner, edge and face numbering is common to the tables and
 * the cube loop, so none of it can change alone.
 */
#include "wxCryst/structure/MarchingCubes.h"

#include <algorithm>
#include <cmath>

namespace Delmora
{
namespace
{
// Corner offsets (along i, j, k) and the edges as pairs of corners.
const int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1},
                           {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}};
// The position in this list is the edge number: it is the bit in the edge mask, the entry in a
// triangle row and the index into the vertex arrays of MarchingCubes.
const int kEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Faces as corner cycles.
const int kFace[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                         {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};

// An edge lies on a face when both of its corners belong to the face's cycle, hence the test for
// exactly two matches.
bool OnFace(int e, const int* face)
{
   int found = 0;
   for (int s = 0; s < 4; ++s) found += (face[s] == kEdge[e][0] || face[s] == kEdge[e][1]) ? 1 : 0;
   return found == 2;
}

// Used on fan diagonals: two cut edges on a common face would be joined by a line lying in that
// face.
bool ShareFace(int e1, int e2)
{
   for (const auto& f : kFace)
      if (OnFace(e1, f) && OnFace(e2, f)) return true;
   return false;
}

// The corners may come in either order. The -1 for unconnected corners does not arise from
// BuildRow, because consecutive corners in each kFace cycle are joined by an edge.
int EdgeOf(int a, int b)
{
   for (int e = 0; e < 12; ++e)
      if ((kEdge[e][0] == a && kEdge[e][1] == b) || (kEdge[e][0] == b && kEdge[e][1] == a))
         return e;
   return -1;
}

/// The tables, built once. Each face with cut edges joins them in pairs; on a face whose
/// inside corners lie on a diagonal, each inside corner is cut off by itself. The same rule
/// on both sides of a face makes neighbouring cubes share their edges, so the surface is
/// closed. Loops wind counter-clockwise seen from the outside (higher density) and are split
/// into fans from their lowest edge number.
struct Tables
{
   int edgeMask[256];
   int triangles[256][16];

   Tables()
   {
      for (int c = 0; c < 256; ++c)
      {
         edgeMask[c] = 0;
         // An edge is cut when exactly one of its ends is inside. For configuration 1 only corner
         // 0 is inside, so edges 0, 3 and 8 are cut and the mask is 1 + 8 + 256 = 265.
         for (int e = 0; e < 12; ++e)
            if (((c >> kEdge[e][0]) & 1) != ((c >> kEdge[e][1]) & 1)) edgeMask[c] |= 1 << e;
         std::fill(triangles[c], triangles[c] + 16, -1);
         BuildRow(c);
      }
   }

   // Links the cut edges of each face into directed segments, follows them into closed loops, then
   // splits every loop into triangles. Configuration 1 gives the links 0 to 8, 8 to 3 and 3 to 0,
   // and so the row 0, 8, 3, -1.
   void BuildRow(int c)
   {
      auto inside = [c](int corner) { return ((c >> corner) & 1) != 0; };
      // next[e]: the cut edge that follows e along the surface's boundary loop. On each face
      // a segment runs so that, seen from outside the cube, its inside corners are on its right.
      int next[12];
      std::fill(next, next + 12, -1);
      auto mid = [](int e, int d)
      { return 0.5f * float(kCorner[kEdge[e][0]][d] + kCorner[kEdge[e][1]][d]); };
      // Directs the segment between two cut edges. The cross product of the segment with the
      // vector to the inside corner, projected on the outward normal, is negative when that corner
      // lies to the right of ea to eb; otherwise the link is stored the other way round.
      auto join = [&](int ea, int eb, int insideCorner, const float faceNormal[3])
      {
         float u[3], w[3];
         for (int d = 0; d < 3; ++d)
         {
            u[d] = mid(eb, d) - mid(ea, d);
            w[d] = float(kCorner[insideCorner][d]) - mid(ea, d);
         }
         const float cross[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                 u[0] * w[1] - u[1] * w[0]};
         const float s =
            cross[0] * faceNormal[0] + cross[1] * faceNormal[1] + cross[2] * faceNormal[2];
         if (s < 0)
            next[ea] = eb;
         else
            next[eb] = ea;
      };
      for (const auto& f : kFace)
      {
         // Face centre minus cube centre, which points out of the cube. Only its direction
         // matters, since join looks at nothing but a sign.
         float normal[3];
         for (int d = 0; d < 3; ++d)
            normal[d] = 0.25f * float(kCorner[f[0]][d] + kCorner[f[1]][d] + kCorner[f[2]][d] +
                                      kCorner[f[3]][d]) -
                        0.5f;
         // Inside and outside alternate an even number of times around a closed cycle, so nc ends
         // as 0, 2 or 4. With two cuts all inside corners lie on the same side of the segment, so
         // whichever was seen last can orient it.
         int cut[4], nc = 0, anyInside = -1;
         for (int s = 0; s < 4; ++s)
         {
            if (inside(f[s])) anyInside = f[s];
            if (inside(f[s]) != inside(f[(s + 1) % 4])) cut[nc++] = EdgeOf(f[s], f[(s + 1) % 4]);
         }
         if (nc == 2)
            join(cut[0], cut[1], anyInside, normal);
         else if (nc == 4)
            for (int s = 0; s < 4; ++s)
               if (inside(f[s]))
                  join(EdgeOf(f[(s + 3) % 4], f[s]), EdgeOf(f[s], f[(s + 1) % 4]), f[s], normal);
      }
      bool used[12] = {false};
      int nt = 0;
      for (int start = 0; start < 12; ++start)
      {
         // A negative link marks an edge that is not cut. Each cut edge belongs to two faces and
         // so gets one link in and one out, which lets the walk below return to its start.
         if (used[start] || next[start] < 0) continue;
         std::vector<int> loop;
         for (int cur = start; !used[cur]; cur = next[cur])
         {
            used[cur] = true;
            loop.push_back(cur);
         }
         // Fan from the lowest edge, or from the next one whose diagonals all cross the
         // cube's inside: a diagonal along a face would lay a flat triangle on it, which the
         // neighbouring cube repeats the other way round.
         std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
         // Triangular loops have no diagonals and pass at once. If no apex qualifies, the loop
         // keeps its lowest edge in front.
         for (size_t apex = 0; apex < loop.size(); ++apex)
         {
            bool clean = true;
            for (size_t m = 2; m + 1 < loop.size(); ++m)
               clean = clean && !ShareFace(loop[apex], loop[(apex + m) % loop.size()]);
            if (clean)
            {
               std::rotate(loop.begin(), loop.begin() + long(apex), loop.end());
               break;
            }
         }
         // A loop of n edges yields n - 2 triangles. The limit of five across all loops leaves the
         // sixteenth entry at -1, so every row has a terminator.
         for (size_t m = 1; m + 1 < loop.size() && nt < 5; ++m, ++nt)
         {
            triangles[c][3 * nt] = loop[0];
            triangles[c][3 * nt + 1] = loop[m];
            triangles[c][3 * nt + 2] = loop[m + 1];
         }
      }
   }
};

const Tables& GetTables()
{
   // Built by the first call and constant afterwards; the language makes this initialisation
   // happen once even with several threads.
   static const Tables tables;
   return tables;
}

// Linear interpolation to the level v. With va = 1, vb = 5 and v = 2, t is 0.25, a quarter of the
// way from pa to pb. Nearly equal values would make the division blow up, so pa is taken as it is.
void Interpolate(float v, const float* pa, float va, const float* pb, float vb, float* out)
{
   if (std::fabs(va - vb) > 0.00001f)
   {
      const float t = (v - va) / (vb - va);
      for (int d = 0; d < 3; ++d) out[d] = pa[d] + t * (pb[d] - pa[d]);
   }
   else
      std::copy(pa, pa + 3, out);
}
} // namespace

int MarchingCubesEdgeMask(int configuration)
{
   // Masking with 255 keeps any integer within the 256 table rows.
   return GetTables().edgeMask[configuration & 255];
}

const int* MarchingCubesTriangleRow(int configuration)
{
   return GetTables().triangles[configuration & 255];
}

std::vector<ContourTriangle> MarchingCubes(const ContourPoint* grid, int32_t ncx, int32_t ncy,
                                           int32_t ncz, float sx, float sy, float sz, float v)
{
   std::vector<ContourTriangle> result;
   if (grid == nullptr || ncx <= 0 || ncy <= 0 || ncz <= 0) return result;
   const Tables& tables = GetTables();
   const int64_t T = ncz + 1;
   const int64_t S = int64_t(ncy + 1) * T;
   const int64_t np[3] = {ncx + 1, ncy + 1, int64_t(ncz) + 1};
   // Index steps for one move along i, j and k. They have to agree with the point order that
   // SampleContourGrid writes.
   const int64_t stride[3] = {S, T, 1};
   const float normalScale[3] = {1 / (2 * sx), 1 / (2 * sy), 1 / (2 * sz)};
   // Only a guess of one triangle per cube, capped at about a million entries to bound the initial
   // allocation; the result may grow past it.
   result.reserve(size_t(std::min<int64_t>(int64_t(ncx) * ncy * ncz, int64_t(1) << 20)));
   for (int32_t i = 0; i < ncx; ++i)
      for (int32_t j = 0; j < ncy; ++j)
         for (int32_t k = 0; k < ncz; ++k)
         {
            // Grid indices in the order of kCorner: corner 2 has offsets (1, 0, 1) and therefore P
            // + S + 1.
            const int64_t P = i * S + j * T + k;
            const int64_t corner[8] = {P,     P + S,     P + S + 1,     P + 1,
                                       P + T, P + S + T, P + S + T + 1, P + T + 1};
            int config = 0;
            for (int n = 0; n < 8; ++n)
               if (grid[corner[n]].value <= v) config |= 1 << n;
            const int mask = tables.edgeMask[config];
            // Cubes wholly inside or wholly outside have no cut edge and add nothing.
            if (mask == 0) continue;
            // Corner gradients (minus the central differences), computed on first use.
            float grad[8][4];
            bool hasGrad[8] = {false};
            auto gradient = [&](int n) -> const float*
            {
               if (!hasGrad[n])
               {
                  const int64_t idx[3] = {i + kCorner[n][0], j + kCorner[n][1], k + kCorner[n][2]};
                  bool interior = true;
                  for (int d = 0; d < 3; ++d)
                     interior = interior && idx[d] > 0 && idx[d] < np[d] - 1;
                  // A corner on the outer layer of the grid lacks a neighbour on some axis, so the
                  // constant 1 stands in for its gradient and value instead of a read beyond the
                  // array.
                  if (interior)
                  {
                     const int64_t c = corner[n];
                     for (int d = 0; d < 3; ++d)
                        grad[n][d] = grid[c - stride[d]].value - grid[c + stride[d]].value;
                     grad[n][3] = grid[c].value;
                  }
                  else
                     grad[n][0] = grad[n][1] = grad[n][2] = grad[n][3] = 1;
                  hasGrad[n] = true;
               }
               return grad[n];
            };
            float vert[12][3], norm[12][3];
            for (int e = 0; e < 12; ++e)
            {
               if (!(mask & (1 << e))) continue;
               const int a = kEdge[e][0], b = kEdge[e][1];
               const ContourPoint& pa = grid[corner[a]];
               const ContourPoint& pb = grid[corner[b]];
               const float xa[3] = {pa.x, pa.y, pa.z}, xb[3] = {pb.x, pb.y, pb.z};
               Interpolate(v, xa, pa.value, xb, pb.value, vert[e]);
               const float* ga = gradient(a);
               const float* gb = gradient(b);
               Interpolate(v, ga, ga[3], gb, gb[3], norm[e]);
               // A central difference spans two grid steps, hence the division by twice the
               // fractional spacing.
               for (int d = 0; d < 3; ++d) norm[e][d] *= normalScale[d];
            }
            const int* row = tables.triangles[config];
            for (int t = 0; t < 16 && row[t] >= 0; t += 3)
            {
               ContourTriangle tri;
               for (int m = 0; m < 3; ++m)
               {
                  // The row is read backwards because table loops wind toward higher density,
                  // while the normals point toward lower density; reversing makes both agree.
                  const int e = row[t + 2 - m];
                  std::copy(vert[e], vert[e] + 3, tri.p[m]);
                  std::copy(norm[e], norm[e] + 3, tri.n[m]);
               }
               result.push_back(tri);
            }
         }
   return result;
}

ContourGrid SampleContourGrid(const float* values, int32_t nx, int32_t ny, int32_t nz,
                              const float orth[9], const float box[6])
{
   ContourGrid g;
   if (values == nullptr || nx <= 0 || ny <= 0 || nz <= 0) return g;
   // Rejects NaN, infinite and huge bounds before they are converted to integers.
   for (int d = 0; d < 6; ++d)
      if (!std::isfinite(box[d]) || std::fabs(box[d]) > 1e6f) return g;
   const int32_t n[3] = {nx, ny, nz};
   int64_t first[3], count[3];
   for (int d = 0; d < 3; ++d)
   {
      // Products in float, truncated toward zero.
      const float lo = float(n[d]) * box[2 * d], hi = float(n[d]) * box[2 * d + 1];
      // For 24 points and bounds -0.1 to 1.1 the products -2.4 and 26.4 become -2 and 26, giving
      // 29 points. Truncation moves a negative lower bound inward.
      first[d] = int64_t(std::trunc(lo));
      count[d] = int64_t(std::trunc(hi)) - first[d] + 1;
      if (count[d] <= 0) return g;
   }
   if (count[0] * count[1] * count[2] > kContourGridMaxPoints) return g;
   g.ni = int32_t(count[0]);
   g.nj = int32_t(count[1]);
   g.nk = int32_t(count[2]);
   g.points.resize(size_t(count[0] * count[1] * count[2]));
   // The second modulo handles negative indices: with m = 24, -1 becomes 23 and 24 becomes 0. Only
   // the density lookup wraps; positions use the unwrapped index, so the surface continues beyond
   // the cell.
   auto wrap = [](int64_t i, int32_t m) { return int32_t(((i % m) + m) % m); };
   size_t idx = 0;
   for (int64_t a = 0; a < count[0]; ++a)
      for (int64_t b = 0; b < count[1]; ++b)
         for (int64_t c = 0; c < count[2]; ++c, ++idx)
         {
            const int64_t i = first[0] + a, j = first[1] + b, k = first[2] + c;
            const float f[3] = {float(i) / float(nx), float(j) / float(ny), float(k) / float(nz)};
            ContourPoint& p = g.points[idx];
            p.x = orth[0] * f[0] + orth[1] * f[1] + orth[2] * f[2];
            p.y = orth[3] * f[0] + orth[4] * f[1] + orth[5] * f[2];
            p.z = orth[6] * f[0] + orth[7] * f[1] + orth[8] * f[2];
            p.value = values[wrap(i, nx) + int64_t(nx) * (wrap(j, ny) + int64_t(ny) * wrap(k, nz))];
         }
   return g;
}

std::vector<ContourTriangle> ContourSurface(const float* values, int32_t nx, int32_t ny, int32_t nz,
                                            const float orth[9], const float box[6], float v)
{
   const ContourGrid g = SampleContourGrid(values, nx, ny, nz, orth, box);
   if (g.points.empty()) return {};
   // n points along an axis bound n - 1 cubes. The grid is not empty here, so nx, ny and nz are
   // positive and can be divided by.
   return MarchingCubes(g.points.data(), g.ni - 1, g.nj - 1, g.nk - 1, 1.0f / float(nx),
                        1.0f / float(ny), 1.0f / float(nz), v);
}

std::vector<float> ContourGLVertices(const std::vector<ContourTriangle>& triangles, float v)
{
   std::vector<float> out;
   out.reserve(triangles.size() * 18);
   for (const ContourTriangle& t : triangles)
      for (int m = 0; m < 3; ++m)
      {
         // Swapping the first and third vertex reverses the winding, and the sign flips the
         // normals with it, so lighting and facing stay consistent. A level of exactly zero takes
         // the reversed branch.
         const int s = v > 0 ? m : 2 - m;
         const float sign = v > 0 ? 1.0f : -1.0f;
         for (int d = 0; d < 3; ++d) out.push_back(sign * t.n[s][d]);
         for (int d = 0; d < 3; ++d) out.push_back(t.p[s][d]);
      }
   return out;
}

} // namespace Delmora
