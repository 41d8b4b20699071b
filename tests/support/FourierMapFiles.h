// Writers of small Fourier map files for the map, contour, POV-Ray and 3D view tests, and the
// cubic crystal the maps go with.
#ifndef TARSEL_TESTS_FOURIERMAPFILES_H
#define TARSEL_TESTS_FOURIERMAPFILES_H

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "support/TestSupport.h"

namespace tarsel_test
{

/// "cubic10": P1, a = b = c = 10 Angstroem, one grey Ti atom at (0.5, 0.5, 0.5).
inline std::unique_ptr<Delmora::Crystal> MakeCubic10Crystal()
{
   QuietOutput quiet;
   auto crystal = std::make_unique<Delmora::Crystal>(10, 10, 10, "P1");
   crystal->SetName("cubic10");
   auto power = std::make_unique<Delmora::ScatteringPowerAtom>("Ti", "Ti");
   power->SetColour(0.6f, 0.6f, 0.6f);
   Delmora::ScatteringPowerAtom* p = power.get();
   crystal->InsertScatteringPower(power.release());
   crystal->InsertScatterer(std::make_unique<Delmora::Atom>(0.5, 0.5, 0.5, "Ti1", p).release());
   return crystal;
}

/// Number of lines of text that begin with prefix.
inline size_t CountLinesStartingWith(const std::string& text, const std::string& prefix)
{
   size_t n = 0;
   for (const std::string& l : Lines(text))
      if (l.rfind(prefix, 0) == 0) ++n;
   return n;
}

/// GRD map of a cubic 10 Angstroem cell, n^3 points, rho = cos(2 pi z), written z fastest.
inline void WriteCosineGRD(const std::string& path, int n = 20)
{
   std::ofstream f(path.c_str());
   f << "cos(2 pi x) test map\n10 10 10 90 90 90\n" << n << " " << n << " " << n << "\n";
   char buf[32];
   for (int ix = 0; ix < n; ++ix)
      for (int iy = 0; iy < n; ++iy)
      {
         for (int iz = 0; iz < n; ++iz)
         {
            std::snprintf(buf, sizeof buf, "%.6f", std::cos(2 * M_PI * iz / n));
            f << (iz ? " " : "") << buf;
         }
         f << "\n";
      }
}

/// Header words h0..h255 of the DSN6 test map: sampling n, cell 10 Angstroem and 90 degrees
/// (times 100), rhoscale 200 / 100, rhozero 128.
inline std::vector<int16_t> CosineDSN6Header(int n, const int ext[3])
{
   std::vector<int16_t> h(256, 0);
   for (int d = 0; d < 3; ++d)
   {
      h[3 + d] = int16_t(ext[d]);
      h[6 + d] = int16_t(n);
      h[9 + d] = 1000;
      h[12 + d] = 9000;
   }
   h[15] = 200;
   h[16] = 128;
   h[17] = 100;
   h[18] = 100;
   return h;
}

/// DSN6 bricks of the map byte = 128 + round(100 cos(2 pi x / n)) after the given header, in
/// either byte order. bricksToDrop leaves that many bricks off the end (a truncated file).
inline void WriteCosineDSN6(const std::string& path, int n, const int ext[3], bool bigEndian,
                            const std::vector<int16_t>& header, int bricksToDrop = 0)
{
   std::string out;
   for (const int16_t w : header)
   {
      const uint16_t u = uint16_t(w);
      const char lo = char(u & 0xff), hi = char(u >> 8);
      out += bigEndian ? hi : lo;
      out += bigEndian ? lo : hi;
   }
   const int nb[3] = {(ext[0] + 7) / 8, (ext[1] + 7) / 8, (ext[2] + 7) / 8};
   int left = nb[0] * nb[1] * nb[2] - bricksToDrop;
   for (int bz = 0; bz < nb[2]; ++bz)
      for (int by = 0; by < nb[1]; ++by)
         for (int bx = 0; bx < nb[0]; ++bx)
         {
            if (left-- <= 0) continue;
            unsigned char rec[512];
            for (int k = 0; k < 8; ++k)
               for (int i = 0; i < 8; ++i)
                  for (int j = 0; j < 8; ++j)
                  {
                     const int x = 8 * bx + j;
                     rec[64 * k + 8 * i + j] =
                        (unsigned char)(128 + std::lround(100 * std::cos(2 * M_PI * x / n)));
                  }
            if (bigEndian)
               for (int m = 0; m < 512; m += 2) std::swap(rec[m], rec[m + 1]);
            out.append(reinterpret_cast<const char*>(rec), 512);
         }
   std::ofstream(path.c_str(), std::ios::binary) << out;
}

inline void WriteCosineDSN6(const std::string& path, int n = 16, bool bigEndian = false)
{
   const int ext[3] = {n, n, n};
   WriteCosineDSN6(path, n, ext, bigEndian, CosineDSN6Header(n, ext));
}

} // namespace tarsel_test

#endif
