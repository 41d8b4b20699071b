// Iso-surfaces of a sampled density by marching cubes.
#ifndef WXCRYST_MARCHINGCUBES_H
#define WXCRYST_MARCHINGCUBES_H

#include <cstdint>
#include <vector>

namespace Delmora
{

/// One sampled point: Cartesian position (Angstroem) and density.
struct ContourPoint
{
   float x = 0, y = 0, z = 0, value = 0;
};

/// Three vertices, then their three normals in the same order.
struct ContourTriangle
{
   float p[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
   float n[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

/// Edge mask of cube configuration c (bit n of c set: corner n inside, value <= contour).
int MarchingCubesEdgeMask(int configuration);
/// Row of the triangle table: up to 5 triples of edge numbers, ended by -1.
const int* MarchingCubesTriangleRow(int configuration);

/// The triangles of the surface at value v through a grid of (ncx + 1) x (ncy + 1) x (ncz + 1)
/// points indexed [i][j][k], k fastest. sx, sy, sz are the fractional grid spacings that
/// scale the normals (which are not normalised and point toward lower density).
std::vector<ContourTriangle> MarchingCubes(const ContourPoint* grid, int32_t ncx, int32_t ncy,
                                           int32_t ncz, float sx, float sy, float sz, float v);

/// The sampled grid of a periodic map over a fractional box.
struct ContourGrid
{
   std::vector<ContourPoint> points;
   int32_t ni = 0, nj = 0, nk = 0;
};

/// Most points a sampled grid may have.
const int64_t kContourGridMaxPoints = int64_t(1) << 26;

/// Samples the periodic map values (element ix + nx (iy + ny iz)) at the grid points whose
/// indices run from trunc(n min) to trunc(n max) on each axis of box (xmin, xmax, ymin,
/// ymax, zmin, zmax); positions are orth (3 x 3, row-major) times the fractional position.
/// An empty grid when the box needs more than kContourGridMaxPoints points or is inverted.
ContourGrid SampleContourGrid(const float* values, int32_t nx, int32_t ny, int32_t nz,
                              const float orth[9], const float box[6]);

/// Samples and triangulates (empty when the grid has a single plane along an axis).
std::vector<ContourTriangle> ContourSurface(const float* values, int32_t nx, int32_t ny, int32_t nz,
                                            const float orth[9], const float box[6], float v);

/// The vertices as sent to OpenGL: per vertex a normal then a position (6 floats), three
/// vertices per triangle. For v <= 0 the winding and the normals are reversed.
std::vector<float> ContourGLVertices(const std::vector<ContourTriangle>& triangles, float v);

} // namespace Delmora

#endif
