// Peak lists made from known cells, for the indexing tests.
#ifndef TARSEL_TEST_INDEXINGHELPERS_H
#define TARSEL_TEST_INDEXINGHELPERS_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include "Delmora/indexing/Indexing.h"

namespace tarsel_test
{

// Deterministic uniform draw in [-1, 1] (its own generator, so rand() stays free for the code).
inline double Uniform(unsigned long& state)
{
   state = state * 6364136223846793005ULL + 1442695040888963407ULL;
   return double((state >> 11) & ((1ULL << 52) - 1)) / double(1ULL << 51) - 1.0;
}

// The first nbLines distinct lines (1/d) of the primitive lattice of a cell, each moved by a
// uniform error of at most +/-noise, with width sigma and an intensity in [10, 100].
inline void FillPeakList(Delmora::PeakList& pl, const Delmora::ReciprocalCell& cell, int nbLines,
                         double noise, double sigma, unsigned long seed = 1)
{
   std::vector<double> q;
   const int m = 15;
   for (int h = -m; h <= m; ++h)
      for (int k = -m; k <= m; ++k)
         for (int l = -m; l <= m; ++l)
         {
            if (h == 0 && k == 0 && l == 0) continue;
            q.push_back(cell.InvDSquared(float(h), float(k), float(l)));
         }
   std::sort(q.begin(), q.end());
   std::vector<double> lines;
   for (double v : q)
      if (lines.empty() || v > lines.back() * (1 + 1e-5)) lines.push_back(v);
   unsigned long state = seed;
   for (int i = 0; i < nbLines && i < int(lines.size()); ++i)
   {
      const double d = std::sqrt(lines[i]) + noise * Uniform(state);
      const double iobs = 55 + 45 * Uniform(state);
      pl.AddPeak(float(d), float(sigma), float(iobs));
   }
}

// Every test of the file runs in an empty temporary directory: a raised DelmoraException
// saves the objects to a file in the current directory.
class IndexingTempDirEnvironment : public TempDirEnvironment
{
public:
   IndexingTempDirEnvironment() : TempDirEnvironment("tarsel_indexing_") {}
};

} // namespace tarsel_test

#endif
