/*
 * Reads density maps from text or binary files into a grid covering one unit cell, then answers
 * point lookups and builds contour surfaces from it. Both readers follow the same path: check the
 * header, size and zero the grid, fill it, then compute the statistics and take the name from the
 * file. An error on the way goes through Fail, which empties the map. The statistics feed the
 * default contour value, and the crystal supplies the geometry for the triangles.
 */
#include "wxCryst/structure/FourierMap.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "Delmora/crystal/Crystal.h"

namespace Delmora
{

FourierMap::FourierMap(const Crystal& crystal) : mpCrystal(&crystal) {}

// Clears grid, name and statistics before reporting, so a failed read leaves neither an earlier
// map nor a half-read one. The constant false lets the readers report and leave in one statement.
bool FourierMap::Fail(const std::string& message)
{
   mGrid.Resize(0, 0, 0);
   mName.clear();
   mMin = mMax = mMean = mStandardDeviation = 0;
   (*gMessageSink)(message);
   return false;
}

bool FourierMap::ReadGRD(const std::string& fileName)
{
   std::ifstream in(fileName.c_str());
   if (!in) return Fail("Error opening file: " + fileName);
   const std::string readError = "Error reading file: " + fileName;
   std::string title;
   if (!std::getline(in, title) || title.size() > 99)
      return Fail(readError + " (title line missing or longer than 99 characters)");
   // These six numbers are read only to step over them; ContourTriangles takes the geometry from
   // the crystal.
   double cell[6];
   for (double& c : cell)
      if (!(in >> c)) return Fail(readError + " (cell parameters)");
   long n[3];
   for (long& v : n)
      if (!(in >> v)) return Fail(readError + " (grid point counts)");
   // The counts are checked while still long, before they are narrowed. At 512 points on each axis
   // the grid holds 134217728 values, so its size still fits int32_t.
   for (const long v : n)
      if (v <= 0 || v > kFourierMapMaxPointsPerAxis)
      {
         std::ostringstream os;
         os << readError << " (grid point counts " << n[0] << " " << n[1] << " " << n[2]
            << ": each must be 1 to " << kFourierMapMaxPointsPerAxis << ")";
         return Fail(os.str());
      }
   const int32_t nx = int32_t(n[0]), ny = int32_t(n[1]), nz = int32_t(n[2]);
   mGrid.Resize(nx, ny, nz);
   std::fill(mGrid.begin(), mGrid.end(), REAL(0));
   // The file runs z fastest while the grid stores x fastest, so values are placed by index and
   // not copied as a block. With ny = 4 and nz = 5, point (1, 2, 3) is value (1 * 4 + 2) * 5 + 3 +
   // 1 = 34 of the file.
   for (int32_t ix = 0; ix < nx; ++ix)
      for (int32_t iy = 0; iy < ny; ++iy)
         for (int32_t iz = 0; iz < nz; ++iz)
         {
            REAL v;
            // A single infinite or NaN value would spoil the mean and deviation of the whole map.
            if (!(in >> v) || !std::isfinite(v))
            {
               std::ostringstream os;
               os << readError << " (value " << (int64_t(ix) * ny + iy) * nz + iz + 1 << " of "
                  << int64_t(nx) * ny * nz << " missing or not a number)";
               return Fail(os.str());
            }
            mGrid(ix, iy, iz) = v;
         }
   ComputeStatistics();
   SetNameFromFile(fileName);
   return true;
}

bool FourierMap::ReadDSN6(const std::string& fileName)
{
   std::ifstream in(fileName.c_str(), std::ios::binary);
   if (!in) return Fail("Error opening file: " + fileName);
   const std::string readError = "Error reading file: " + fileName;
   unsigned char header[512];
   if (!in.read(reinterpret_cast<char*>(header), 512))
      return Fail(readError + " (file shorter than its 512-byte header)");
   // Word 18 serves as the byte-order mark: bytes 00 64 are 100 with the high byte first. Anything
   // else is read low byte first.
   const bool bigEndian = header[36] == 0x00 && header[37] == 0x64;
   int h[19];
   for (int w = 0; w < 19; ++w)
   {
      const unsigned lo = bigEndian ? header[2 * w + 1] : header[2 * w];
      const unsigned hi = bigEndian ? header[2 * w] : header[2 * w + 1];
      // The step through int16_t restores the sign: lo = 0xFE and hi = 0xFF give -2, not 65534.
      h[w] = int(int16_t(uint16_t(lo | (hi << 8))));
   }
   const float h17 = float(h[17]), h18 = float(h[18]);
   std::cout << "xstart=" << h[0] << std::endl
             << "ystart=" << h[1] << std::endl
             << "zstart=" << h[2] << std::endl
             << "xextent=" << h[3] << std::endl
             << "yextent=" << h[4] << std::endl
             << "zextent=" << h[5] << std::endl
             << "xsamplingrate=" << h[6] << std::endl
             << "ysamplingrate=" << h[7] << std::endl
             << "zsamplingrate=" << h[8] << std::endl;
   if (h[17] == 0) return Fail(readError + " (cell scale factor is 0)");
   // h[18] divides in rhoscale, and h[15] = 0 would make rhoscale itself 0, by which every density
   // is divided below.
   if (h[18] == 0 || h[15] == 0) return Fail(readError + " (density scale is 0)");
   const float rhoscale = float(h[15]) / h18;
   const float rhozero = float(h[16]);
   std::cout << "celledgea=" << float(h[9]) / h17 << std::endl
             << "celledgeb=" << float(h[10]) / h17 << std::endl
             << "celledgec=" << float(h[11]) / h17 << std::endl
             << "alpha=" << float(h[12]) / h17 << std::endl
             << "beta=" << float(h[13]) / h17 << std::endl
             << "gamma=" << float(h[14]) / h17 << std::endl
             << "rhoscale=" << rhoscale << std::endl
             << "rhozero=" << rhozero << std::endl;
   // The extent counts the points stored in the file, the sampling rate the points along one cell
   // edge. They may differ, so each has its own limit.
   for (int d = 0; d < 3; ++d)
   {
      if (h[3 + d] <= 0 || h[3 + d] > kFourierMapMaxExtent)
      {
         std::ostringstream os;
         os << readError << " (extent " << h[3] << " " << h[4] << " " << h[5]
            << ": each must be 1 to " << kFourierMapMaxExtent << ")";
         return Fail(os.str());
      }
      if (h[6 + d] <= 0 || h[6 + d] > kFourierMapMaxPointsPerAxis)
      {
         std::ostringstream os;
         os << readError << " (sampling rates " << h[6] << " " << h[7] << " " << h[8]
            << ": each must be 1 to " << kFourierMapMaxPointsPerAxis << ")";
         return Fail(os.str());
      }
   }
   const int32_t nx = h[6], ny = h[7], nz = h[8];
   mGrid.Resize(nx, ny, nz);
   std::fill(mGrid.begin(), mGrid.end(), REAL(0));
   // Bricks hold 8 x 8 x 8 points and the last one on an axis may be partly used, hence the
   // rounding up: an extent of 9 gives (9 + 7) / 8 = 2 bricks.
   const int nbx = (h[3] + 7) / 8, nby = (h[4] + 7) / 8, nbz = (h[5] + 7) / 8;
   unsigned char brick[512];
   for (int bz = 0; bz < nbz; ++bz)
      for (int by = 0; by < nby; ++by)
         for (int bx = 0; bx < nbx; ++bx)
         {
            if (!in.read(reinterpret_cast<char*>(brick), 512))
            {
               std::ostringstream os;
               os << readError << " (file ends before brick " << (bz * nby + by) * nbx + bx + 1
                  << " of " << nbx * nby * nbz << ")";
               return Fail(os.str());
            }
            // In a high-byte-first file the density bytes are swapped in pairs too, so they are
            // put back in order before being indexed singly.
            if (bigEndian)
               for (int m = 0; m < 512; m += 2) std::swap(brick[m], brick[m + 1]);
            for (int k = 0; k < 8; ++k)
               for (int i = 0; i < 8; ++i)
                  for (int j = 0; j < 8; ++j)
                  {
                     const int x = 8 * bx + j, y = 8 * by + i, z = 8 * bz + k;
                     // Drops brick padding and points beyond the first cell; grid points the file
                     // does not reach keep the 0 set above. With h[15] = 200, h[18] = 100 and
                     // h[16] = 10, rhoscale is 2 and byte 110 becomes (110 - 10) / 2 = 50.
                     if (x < nx && y < ny && z < nz)
                        mGrid(x, y, z) = (float(brick[64 * k + 8 * i + j]) - rhozero) / rhoscale;
                  }
         }
   ComputeStatistics();
   SetNameFromFile(fileName);
   return true;
}

void FourierMap::SetGrid(int32_t nx, int32_t ny, int32_t nz, const std::vector<REAL>& values,
                         const std::string& name)
{
   mGrid.Resize(nx, ny, nz);
   std::fill(mGrid.begin(), mGrid.end(), REAL(0));
   // Surplus values are ignored, and points without a value stay 0.
   std::copy(values.begin(), values.begin() + std::min<size_t>(values.size(), size_t(mGrid.size())),
             mGrid.begin());
   mName = name;
   if (mGrid.size() > 0) ComputeStatistics();
}

// Needs a grid with at least one point, since it divides by the count. Sums are kept in double to
// limit rounding over millions of points. The deviation divides by n, not n - 1: values 1 and 3
// give mean 2 and deviation 1.
void FourierMap::ComputeStatistics()
{
   const int32_t n = mGrid.size();
   double sum = 0;
   REAL vmin = std::numeric_limits<REAL>::max(), vmax = -std::numeric_limits<REAL>::max();
   for (const REAL v : mGrid)
   {
      sum += v;
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
   }
   const double mean = sum / n;
   double ss = 0;
   for (const REAL v : mGrid) ss += (v - mean) * (v - mean);
   mMin = vmin;
   mMax = vmax;
   mMean = REAL(mean);
   mStandardDeviation = REAL(std::sqrt(ss / n));
   std::cout << "Min density value=" << mMin << std::endl
             << "Max density value=" << mMax << std::endl
             << "Mean density=" << mMean << std::endl
             << "Standard Deviation=" << mStandardDeviation << std::endl;
}

void FourierMap::SetNameFromFile(const std::string& fileName)
{
   mName = FourierMapNameFromFile(fileName);
   if (fileName.find_last_of("/\\:") != std::string::npos)
      std::cout << "name=" << mName << std::endl;
}

REAL FourierMap::ValueAtFractional(const REAL x, const REAL y, const REAL z) const
{
   const int32_t n[3] = {GetNx(), GetNy(), GetNz()};
   if (n[0] <= 0 || n[1] <= 0 || n[2] <= 0) return 0;
   const REAL c[3] = {x, y, z};
   int32_t idx[3];
   for (int d = 0; d < 3; ++d)
   {
      const double p = std::trunc(double(float(n[d]) * c[d]));
      // The remainder is taken in double, before the conversion, so a far-off position cannot
      // overflow int32_t; a non-finite one gets index 0. With n = 10, 1.25 gives 12 and then 2,
      // while -0.25 gives -2 and then 8.
      const double m = std::isfinite(p) ? std::fmod(p, double(n[d])) : 0;
      idx[d] = int32_t(m);
      if (idx[d] < 0) idx[d] += n[d];
   }
   return mGrid(idx[0], idx[1], idx[2]);
}

REAL FourierMap::GetDefaultContourValue() const
{
   const REAL v = mMean + 2 * mStandardDeviation;
   // With mean 0, deviation 1 and maximum 1.5, the value 2 would lie above all the data, so 0.75 *
   // 1.5 = 1.125 is used.
   if (mMax < v) return mMean + REAL(0.75) * (mMax - mMean);
   return v;
}

std::vector<ContourTriangle> FourierMap::ContourTriangles(const REAL v, const REAL box[6]) const
{
   // Must come before the matrix is read, so that the surface follows the crystal's current cell.
   mpCrystal->UpdateMatrices();
   const RealMatrix& m = mpCrystal->GetFractToCartMatrix();
   float orth[9];
   for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) orth[3 * r + c] = m(r, c);
   return ContourSurface(mGrid.data(), GetNx(), GetNy(), GetNz(), orth, box, v);
}

std::string FourierMapNameFromFile(const std::string& fileName)
{
   const size_t pos = fileName.find_last_of("/\\:");
   return pos == std::string::npos ? fileName : fileName.substr(pos + 1);
}

// The count includes the surface being coloured, so 1 gives red, 2 blue and 3 or more green.
void FourierContourColour(size_t count, float rgba[4])
{
   rgba[0] = count == 1 ? 1.0f : 0.0f;
   rgba[1] = count >= 3 ? 1.0f : 0.0f;
   rgba[2] = count == 2 ? 1.0f : 0.0f;
   rgba[3] = 1;
}

bool ReadFourierMapFiles(const Crystal& crystal, const std::vector<std::string>& grdNames,
                         const std::vector<std::string>& dsn6Names,
                         std::vector<std::unique_ptr<FourierMap>>& maps)
{
   for (int format = 0; format < 2; ++format)
      for (const std::string& name : format == 0 ? grdNames : dsn6Names)
      {
         auto map = std::make_unique<FourierMap>(crystal);
         std::cout << "Reading Fourier file:" << name << std::endl;
         const bool ok = format == 0 ? map->ReadGRD(name) : map->ReadDSN6(name);
         if (!ok)
         {
            std::cout << "Error reading Fourier file:" << name << std::endl;
            // Maps read before the failure stay in maps; the failed one is not added.
            return false;
         }
         maps.push_back(std::move(map));
      }
   return true;
}

} // namespace Delmora
