// Electron-density maps of a crystal read from GRD text and DSN6 binary files.
#ifndef WXCRYST_FOURIERMAP_H
#define WXCRYST_FOURIERMAP_H

#include <memory>
#include <string>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "wxCryst/structure/MarchingCubes.h"

namespace Delmora
{
class Crystal;

/// Most grid points a map file may give along one axis.
const int32_t kFourierMapMaxPointsPerAxis = 512;
/// Most grid points a DSN6 file may hold along one axis (several cells).
const int32_t kFourierMapMaxExtent = 2048;

/// A density map over one unit cell of a crystal: value(ix, iy, iz) is element
/// ix + nx (iy + ny iz) of the grid.
class FourierMap
{
public:
   explicit FourierMap(const Crystal& crystal);

   /// Reads a GRD text map; false (with a message through gMessageSink naming the file) when
   /// the file cannot be opened, is malformed or ends early. The map is then empty.
   bool ReadGRD(const std::string& fileName);
   /// Reads a DSN6 binary map (either byte order), same reporting.
   bool ReadDSN6(const std::string& fileName);

   const Crystal& GetCrystal() const { return *mpCrystal; }
   const RealArray3D& GetGrid() const { return mGrid; }
   int32_t GetNx() const { return mGrid.dim0(); }
   int32_t GetNy() const { return mGrid.dim1(); }
   int32_t GetNz() const { return mGrid.dim2(); }
   const std::string& GetName() const { return mName; }
   REAL GetMin() const { return mMin; }
   REAL GetMax() const { return mMax; }
   REAL GetMean() const { return mMean; }
   REAL GetStandardDeviation() const { return mStandardDeviation; }

   /// The value at the grid point that holds a fractional position (indices truncated
   /// toward zero, then brought into the cell).
   REAL ValueAtFractional(const REAL x, const REAL y, const REAL z) const;

   /// Value of the first contour surface: mean + 2 deviations, or mean + 0.75 (max - mean)
   /// when that is beyond the maximum.
   REAL GetDefaultContourValue() const;

   /// The triangles of the surface at v over a fractional box (xmin, xmax, ymin, ymax, zmin,
   /// zmax), in the crystal's Cartesian frame.
   std::vector<ContourTriangle> ContourTriangles(const REAL v, const REAL box[6]) const;

   /// Sets the grid directly (nx * ny * nz values, x fastest), with statistics and name.
   void SetGrid(int32_t nx, int32_t ny, int32_t nz, const std::vector<REAL>& values,
                const std::string& name);

private:
   bool Fail(const std::string& message);
   void ComputeStatistics();
   void SetNameFromFile(const std::string& fileName);

   const Crystal* mpCrystal;
   RealArray3D mGrid;
   std::string mName;
   REAL mMin = 0, mMax = 0, mMean = 0, mStandardDeviation = 0;
};

/// The part of a file name after the last "/", "\" or ":" (the whole name without one).
std::string FourierMapNameFromFile(const std::string& fileName);

/// Colour (r, g, b, a) of the first surface of a map when count surfaces exist with it:
/// red for the first, blue for the second, green for any other.
void FourierContourColour(size_t count, float rgba[4]);

/// Reads the maps named on the command line (GRD names first, then DSN6, each in order)
/// into maps, printing "Reading Fourier file:" and each name. Stops at the first that fails,
/// printing "Error reading Fourier file:" and its name, and returns false.
bool ReadFourierMapFiles(const Crystal& crystal, const std::vector<std::string>& grdNames,
                         const std::vector<std::string>& dsn6Names,
                         std::vector<std::unique_ptr<FourierMap>>& maps);

} // namespace Delmora

#endif
