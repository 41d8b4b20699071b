// Marching cubes: tables, the single cube, the plane and the sphere, and a noise field.
// tarsel-test: headless
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "wxCryst/structure/MarchingCubes.h"

using namespace Delmora;

namespace
{
// One cube with unit spacing: corner n at offsets (i, j, k) of the grid [i][j][k], k fastest.
std::vector<ContourPoint> UnitCube(const float values[8])
{
   // Point index i * 4 + j * 2 + k; corners c0..c7 as the algorithm numbers them.
   static const int cornerIJK[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1},
                                       {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}};
   std::vector<ContourPoint> g(8);
   for (int n = 0; n < 8; ++n)
   {
      const int* c = cornerIJK[n];
      ContourPoint& p = g[c[0] * 4 + c[1] * 2 + c[2]];
      p.x = float(c[0]);
      p.y = float(c[1]);
      p.z = float(c[2]);
      p.value = values[n];
   }
   return g;
}

const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

double TriangleArea(const ContourTriangle& t)
{
   const double u[3] = {t.p[1][0] - t.p[0][0], t.p[1][1] - t.p[0][1], t.p[1][2] - t.p[0][2]};
   const double v[3] = {t.p[2][0] - t.p[0][0], t.p[2][1] - t.p[0][1], t.p[2][2] - t.p[0][2]};
   const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                        u[0] * v[1] - u[1] * v[0]};
   return 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}
} // namespace

TEST(MarchingCubesTables, CommonStartAndEveryCutEdgeUsed)
{
   EXPECT_EQ(MarchingCubesEdgeMask(0), 0x0);
   EXPECT_EQ(MarchingCubesEdgeMask(1), 0x109);
   EXPECT_EQ(MarchingCubesEdgeMask(2), 0x203);
   EXPECT_EQ(MarchingCubesEdgeMask(3), 0x30a);
   EXPECT_EQ(MarchingCubesEdgeMask(255), 0);
   const int* row1 = MarchingCubesTriangleRow(1);
   EXPECT_EQ(row1[0], 0);
   EXPECT_EQ(row1[1], 8);
   EXPECT_EQ(row1[2], 3);
   EXPECT_EQ(row1[3], -1);
   for (int c = 0; c < 256; ++c)
   {
      const int* row = MarchingCubesTriangleRow(c);
      int n = 0, used = 0;
      while (n < 16 && row[n] >= 0)
      {
         used |= 1 << row[n];
         ++n;
      }
      EXPECT_EQ(n % 3, 0) << c;
      EXPECT_LE(n / 3, 5) << "configuration " << c;
      EXPECT_EQ(used, MarchingCubesEdgeMask(c)) << "configuration " << c;
      // A configuration and its complement cut the same edges.
      EXPECT_EQ(MarchingCubesEdgeMask(c), MarchingCubesEdgeMask(255 - c));
   }
}

// Corner 0 inside: the crossings of edges 3, 8 and 0 (the table triple 0, 8, 3 reversed).
// Every corner is on the grid's outer face, so every normal is (1, 1, 1) / (2 s).
TEST(MarchingCubes, SingleCornerInside)
{
   const float values[8] = {0, 1, 1, 1, 1, 1, 1, 1};
   const std::vector<ContourPoint> g = UnitCube(values);
   const std::vector<ContourTriangle> t =
      MarchingCubes(g.data(), 1, 1, 1, 0.5f, 0.5f, 0.25f, 0.25f);
   ASSERT_EQ(t.size(), 1u);
   const float expected[3][3] = {{0, 0, 0.25f}, {0, 0.25f, 0}, {0.25f, 0, 0}};
   for (int m = 0; m < 3; ++m)
      for (int d = 0; d < 3; ++d) EXPECT_FLOAT_EQ(t[0].p[m][d], expected[m][d]) << m << "," << d;
   for (int m = 0; m < 3; ++m)
   {
      EXPECT_FLOAT_EQ(t[0].n[m][0], 1.0f);
      EXPECT_FLOAT_EQ(t[0].n[m][1], 1.0f);
      EXPECT_FLOAT_EQ(t[0].n[m][2], 2.0f);
   }
}

TEST(MarchingCubes, InsideTestAndDegenerateEdges)
{
   // A corner equal to the contour value counts as inside.
   {
      const float values[8] = {0.5f, 1, 1, 1, 1, 1, 1, 1};
      const std::vector<ContourPoint> g = UnitCube(values);
      EXPECT_EQ(MarchingCubes(g.data(), 1, 1, 1, 1, 1, 1, 0.5f).size(), 1u);
   }
   // Two corners whose values differ by 1e-5 or less: the crossing is the first corner.
   {
      const float values[8] = {0.5f, 0.500004f, 1, 1, 1, 1, 1, 1};
      const std::vector<ContourPoint> g = UnitCube(values);
      const std::vector<ContourTriangle> t = MarchingCubes(g.data(), 1, 1, 1, 1, 1, 1, 0.500002f);
      ASSERT_EQ(t.size(), 1u);
      // Edge 0 (c0-c1) is the last vertex of the stored triangle.
      EXPECT_FLOAT_EQ(t[0].p[2][0], 0);
   }
   // All inside, all outside.
   for (const float v : {0.0f, 2.0f})
   {
      const float values[8] = {0.5f, 1, 1, 1, 1, 1, 1, 1};
      const std::vector<ContourPoint> g = UnitCube(values);
      EXPECT_TRUE(MarchingCubes(g.data(), 1, 1, 1, 1, 1, 1, v).empty()) << v;
   }
   EXPECT_TRUE(MarchingCubes(nullptr, 1, 1, 1, 1, 1, 1, 0).empty());
}

TEST(MarchingCubes, SamplingIndexRangeAndPeriodicity)
{
   // A 10-point axis with the values 0..9 along x.
   std::vector<float> values(10 * 2 * 2);
   for (int iz = 0; iz < 2; ++iz)
      for (int iy = 0; iy < 2; ++iy)
         for (int ix = 0; ix < 10; ++ix) values[ix + 10 * (iy + 2 * iz)] = float(ix);
   const float box[6] = {-0.1f, 1.1f, 0, 0, 0, 0.5f};
   const ContourGrid g = SampleContourGrid(values.data(), 10, 2, 2, kIdentity, box);
   EXPECT_EQ(g.ni, 13); // indices -1 to 11
   EXPECT_EQ(g.nj, 1);
   EXPECT_EQ(g.nk, 2);
   ASSERT_EQ(g.points.size(), 26u);
   EXPECT_FLOAT_EQ(g.points[0].value, 9); // i = -1 repeats i = 9
   EXPECT_FLOAT_EQ(g.points[0].x, -0.1f);
   EXPECT_FLOAT_EQ(g.points[2 * 12].value, 1); // i = 11 repeats i = 1
   // A single plane along y gives no cube.
   EXPECT_TRUE(ContourSurface(values.data(), 10, 2, 2, kIdentity, box, 4.5f).empty());
   // Inverted or non-finite boxes sample nothing.
   const float inverted[6] = {1, 0, 0, 1, 0, 1};
   EXPECT_TRUE(SampleContourGrid(values.data(), 10, 2, 2, kIdentity, inverted).points.empty());
   const float huge[6] = {0, 1e5f, 0, 1e5f, 0, 1e5f};
   EXPECT_TRUE(SampleContourGrid(values.data(), 10, 2, 2, kIdentity, huge).points.empty());
}

// rho = cos(2 pi z) on a 20-point grid of a 10 Angstroem cell, box -0.1 to 1.1, contour 0.75:
// two planes of 2 x 24 x 24 triangles at z = 1.13338 and 8.86662 (linear interpolation between
// cos(0.2 pi) and cos(0.3 pi): 1 + 0.5 (0.75 - 0.809017) / (0.587785 - 0.809017)), each
// 12 x 12 Angstroem^2.
TEST(MarchingCubes, PlaneCountAreaAndHeight)
{
   const int n = 20;
   std::vector<float> values(n * n * n);
   for (int iz = 0; iz < n; ++iz)
      for (int iy = 0; iy < n; ++iy)
         for (int ix = 0; ix < n; ++ix)
            values[ix + n * (iy + n * iz)] = float(std::cos(2 * M_PI * iz / n));
   const float orth[9] = {10, 0, 0, 0, 10, 0, 0, 0, 10};
   const float box[6] = {-0.1f, 1.1f, -0.1f, 1.1f, -0.1f, 1.1f};
   const std::vector<ContourTriangle> t = ContourSurface(values.data(), n, n, n, orth, box, 0.75f);
   ASSERT_EQ(t.size(), 2304u);
   double area = 0;
   for (const ContourTriangle& tri : t)
   {
      area += TriangleArea(tri);
      for (int m = 0; m < 3; ++m)
      {
         const float z = tri.p[m][2];
         EXPECT_TRUE(std::fabs(z - 1.13338f) < 1e-4 || std::fabs(z - 8.86662f) < 1e-4) << z;
      }
   }
   EXPECT_NEAR(area, 288, 0.05);
}

// rho = R0^2 - r^2 about the cell centre, 32^3 grid over a 10 Angstroem cube; the surface at
// 25 - 9 is the sphere r = 3: area 4 pi 9 = 113.097, volume 4/3 pi 27 = 113.097.
TEST(MarchingCubes, SphereAreaVolumeAndOutwardNormals)
{
   const int n = 32;
   const double a = 10, R0sq = 25, R = 3;
   std::vector<float> values(n * n * n);
   for (int iz = 0; iz < n; ++iz)
      for (int iy = 0; iy < n; ++iy)
         for (int ix = 0; ix < n; ++ix)
         {
            const double dx = a * ix / n - 5, dy = a * iy / n - 5, dz = a * iz / n - 5;
            values[ix + n * (iy + n * iz)] = float(R0sq - (dx * dx + dy * dy + dz * dz));
         }
   const float orth[9] = {10, 0, 0, 0, 10, 0, 0, 0, 10};
   const float box[6] = {0, 1, 0, 1, 0, 1};
   const std::vector<ContourTriangle> t =
      ContourSurface(values.data(), n, n, n, orth, box, float(R0sq - R * R));
   ASSERT_FALSE(t.empty());
   double area = 0, volume = 0;
   int inwardNormals = 0, inwardFaces = 0;
   for (const ContourTriangle& tri : t)
   {
      area += TriangleArea(tri);
      double p[3][3];
      for (int m = 0; m < 3; ++m)
         for (int d = 0; d < 3; ++d) p[m][d] = tri.p[m][d] - 5;
      const double c[3] = {p[1][1] * p[2][2] - p[1][2] * p[2][1],
                           p[1][2] * p[2][0] - p[1][0] * p[2][2],
                           p[1][0] * p[2][1] - p[1][1] * p[2][0]};
      const double signedVolume = (p[0][0] * c[0] + p[0][1] * c[1] + p[0][2] * c[2]) / 6;
      volume += signedVolume;
      if (signedVolume < 0) ++inwardFaces;
      for (int m = 0; m < 3; ++m)
         if (tri.n[m][0] * p[m][0] + tri.n[m][1] * p[m][1] + tri.n[m][2] * p[m][2] <= 0)
            ++inwardNormals;
   }
   const double exact = 4 * M_PI * R * R;
   EXPECT_NEAR(area, exact, 0.02 * exact);
   EXPECT_NEAR(volume, exact * R / 3, 0.03 * exact * R / 3);
   EXPECT_EQ(inwardFaces, 0);
   EXPECT_EQ(inwardNormals, 0);
}

// Random 0/1 values at 0.5: every crossing is an edge midpoint, so shared vertices are
// exact. Away from the grid's outer faces every directed edge of the surface must meet its
// reverse exactly once: the surface is closed and consistently oriented across cubes, with the
// face rule on both sides of every face. Continuous noise then runs the general path
// (checked under AddressSanitizer).
TEST(MarchingCubes, NoiseFieldsClosedAndBounded)
{
   const int n = 16;
   std::mt19937 rng(12345);
   std::vector<ContourPoint> g(n * n * n);
   for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
         for (int k = 0; k < n; ++k)
         {
            ContourPoint& p = g[(i * n + j) * n + k];
            p.x = float(i);
            p.y = float(j);
            p.z = float(k);
            p.value = float(rng() & 1);
         }
   const std::vector<ContourTriangle> t =
      MarchingCubes(g.data(), n - 1, n - 1, n - 1, 1, 1, 1, 0.5f);
   EXPECT_LE(t.size(), size_t(5 * (n - 1) * (n - 1) * (n - 1)));
   typedef std::tuple<int, int, int> Key;
   auto key = [](const float* p) {
      return Key(int(std::lround(2 * p[0])), int(std::lround(2 * p[1])),
                 int(std::lround(2 * p[2])));
   };
   auto onBoundary = [n](const Key& a, const Key& b)
   {
      const int ka[3] = {std::get<0>(a), std::get<1>(a), std::get<2>(a)};
      const int kb[3] = {std::get<0>(b), std::get<1>(b), std::get<2>(b)};
      for (int d = 0; d < 3; ++d)
         if ((ka[d] == 0 && kb[d] == 0) || (ka[d] == 2 * (n - 1) && kb[d] == 2 * (n - 1)))
            return true;
      return false;
   };
   std::map<std::pair<Key, Key>, int> directed;
   for (const ContourTriangle& tri : t)
      for (int m = 0; m < 3; ++m) ++directed[{key(tri.p[m]), key(tri.p[(m + 1) % 3])}];
   int unmatched = 0;
   for (const auto& e : directed)
   {
      if (onBoundary(e.first.first, e.first.second)) continue;
      const auto rev = directed.find({e.first.second, e.first.first});
      if (e.second != 1 || rev == directed.end() || rev->second != 1) ++unmatched;
   }
   EXPECT_EQ(unmatched, 0);

   std::uniform_real_distribution<float> uni(-1, 1);
   for (ContourPoint& p : g) p.value = uni(rng);
   for (const float v : {-0.5f, 0.0f, 0.3f})
   {
      const std::vector<ContourTriangle> noisy =
         MarchingCubes(g.data(), n - 1, n - 1, n - 1, 0.0625f, 0.0625f, 0.0625f, v);
      EXPECT_FALSE(noisy.empty());
      EXPECT_LE(noisy.size(), size_t(5 * (n - 1) * (n - 1) * (n - 1)));
      for (const ContourTriangle& tri : noisy)
         for (int m = 0; m < 3; ++m)
            for (int d = 0; d < 3; ++d) ASSERT_TRUE(tri.p[m][d] >= 0 && tri.p[m][d] <= n - 1);
   }
}

TEST(MarchingCubes, GLEmissionReversedForContoursAtOrBelowZero)
{
   ContourTriangle tri;
   for (int m = 0; m < 3; ++m)
      for (int d = 0; d < 3; ++d)
      {
         tri.p[m][d] = float(10 * m + d);
         tri.n[m][d] = float(100 * m + d + 1);
      }
   const std::vector<float> up = ContourGLVertices({tri}, 0.5f);
   const std::vector<float> down = ContourGLVertices({tri}, 0.0f);
   ASSERT_EQ(up.size(), 18u);
   ASSERT_EQ(down.size(), 18u);
   for (int m = 0; m < 3; ++m)
      for (int d = 0; d < 3; ++d)
      {
         EXPECT_EQ(up[6 * m + d], tri.n[m][d]);
         EXPECT_EQ(up[6 * m + 3 + d], tri.p[m][d]);
         EXPECT_EQ(down[6 * m + d], -tri.n[2 - m][d]);
         EXPECT_EQ(down[6 * m + 3 + d], tri.p[2 - m][d]);
      }
}
