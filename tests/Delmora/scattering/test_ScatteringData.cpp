// Reflection lists: generation against cctbx, sorting, used reflections, sin(theta)/lambda,
// errors and output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/ScatteringDataForTests.h"
#include "support/TestSupport.h"

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/scattering/ScatteringData.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

// Copies a standard vector into the library's array, so that a reflection list can be written as
// three brace lists, one per index: Vec({1, 0}), Vec({0, 1}), Vec({0, 0}) stand for (1,0,0) and
// (0,1,0). The three columns have to be equally long, or SetHKL throws.
RealVector Vec(const std::vector<REAL>& v)
{
   RealVector r(static_cast<int>(v.size()));
   for (size_t i = 0; i < v.size(); ++i) r(static_cast<int>(i)) = v[i];
   return r;
}

// Reads exactly six numbers from the pointer: three lengths, then three angles in degrees, which
// are turned into radians for the constructor. The caller owns the crystal and has to keep it
// alive as long as a data set refers to it.
std::unique_ptr<Crystal> MakeCrystal(const double* cell, const std::string& sg)
{
   return std::unique_ptr<Crystal>(
      new Crystal(REAL(cell[0]), REAL(cell[1]), REAL(cell[2]), REAL(cell[3] * M_PI / 180),
                  REAL(cell[4] * M_PI / 180), REAL(cell[5] * M_PI / 180), sg));
}

// cctbx's unique sets (anomalous_flag=False, d_min=1) with multiplicities and epsilons, and
// invariants of the anomalous sets (count, sum of multiplicities, sum |h|+2|k|+3|l|,
// sum h+2k+3l). Made with python3-cctbx:
//   from cctbx import crystal, miller
//   cs = crystal.symmetry(unit_cell=cell, space_group_symbol=sg)
//   ms = miller.build_set(cs, anomalous_flag=False, d_min=1.0)
//   rows = zip(ms.indices(), ms.multiplicities().data(), ms.epsilons().data())
//   an = miller.build_set(cs, anomalous_flag=True, d_min=1.0)
//   an.size(), sum(an.multiplicities().data()), sum(abs(h)+2*abs(k)+3*abs(l)), sum(h+2*k+3*l)
// (no reflection lies within 1e-4 A of d_min for these cells)
struct ListCase
{
   // The suffix after the colon selects the setting: H for hexagonal axes of a rhombohedral group,
   // 1 or 2 for the origin choice. Another setting can change the indices or the extinctions, so
   // it belongs to the reference data.
   const char* sg;
   double cell[6];
   // In P 1 the count and the sum of multiplicities are both 916, since without merged Friedel
   // mates each reflection stands for itself, and the signed sum is 0 because hkl and -h-k-l
   // cancel. In a centrosymmetric group the mates are already equivalent, so the anomalous list is
   // as long as the unique one.
   int anomalousCount, anomalousMultSum, anomalousAbsSum, anomalousSignedSum;
   // "0,2,0,6,8" is reflection (0,2,0) with multiplicity 6 and epsilon 8, epsilon being the number
   // of point-group operations that leave the indices unchanged. In a centrosymmetric group the
   // product of the two is the order of the point group, here 6 * 8 = 48 for F m -3 m, which is a
   // quick check on a new row.
   const char* rows; // "h,k,l,multiplicity,epsilon ..."
};

// Other tests pick entries by position: 1 for the full list, 2 for the copy and 3 for the
// messages. A new case therefore goes at the end, since inserting or reordering would hand those
// tests another group. Systematically absent reflections are not listed: P 1 21/c 1 has (0,2,0)
// but no (0,1,0), and F m -3 m has just indices that are all even or all odd.
const ListCase
   kListCases
      [] =
         {
            {"P 1",
             {5.1, 6.2, 7.3, 81, 95, 102},
             916,
             916,
             13434,
             0,
             "-5,1,1,2,1 -5,2,1,2,1 -4,-2,1,2,1 -4,-2,2,2,1 -4,-1,1,2,1 -4,-1,2,2,1 -4,-1,3,2,1 -4,0,1,2,1 -4,0,2,2,1 -4,0,3,2,1 -4,0,4,2,1 -4,1,1,2,1 -4,1,2,2,1 -4,1,3,2,1 -4,1,4,2,1 -4,2,1,2,1 -4,2,2,2,1 -4,2,3,2,1 -4,2,4,2,1 -4,3,1,2,1 -4,3,2,2,1 -4,3,3,2,1 -4,3,4,2,1 -4,4,1,2,1 -4,4,2,2,1 -4,4,3,2,1 -3,-3,1,2,1 -3,-3,2,2,1 -3,-3,3,2,1 -3,-2,1,2,1 -3,-2,2,2,1 -3,-2,3,2,1 -3,-2,4,2,1 -3,-1,1,2,1 -3,-1,2,2,1 -3,-1,3,2,1 -3,-1,4,2,1 -3,-1,5,2,1 -3,0,1,2,1 -3,0,2,2,1 -3,0,3,2,1 -3,0,4,2,1 -3,0,5,2,1 -3,1,1,2,1 -3,1,2,2,1 -3,1,3,2,1 -3,1,4,2,1 -3,1,5,2,1 -3,1,6,2,1 -3,2,1,2,1 -3,2,2,2,1 -3,2,3,2,1 -3,2,4,2,1 -3,2,5,2,1 -3,2,6,2,1 -3,3,1,2,1 -3,3,2,2,1 -3,3,3,2,1 -3,3,4,2,1 -3,3,5,2,1 -3,4,1,2,1 -3,4,2,2,1 -3,4,3,2,1 -3,4,4,2,1 -3,4,5,2,1 -3,5,1,2,1 -3,5,2,2,1 -3,5,3,2,1 -3,5,4,2,1 -2,-4,1,2,1 -2,-4,2,2,1 -2,-4,3,2,1 -2,-3,1,2,1 -2,-3,2,2,1 -2,-3,3,2,1 -2,-3,4,2,1 -2,-2,1,2,1 -2,-2,2,2,1 -2,-2,3,2,1 -2,-2,4,2,1 -2,-2,5,2,1 -2,-1,1,2,1 -2,-1,2,2,1 -2,-1,3,2,1 -2,-1,4,2,1 -2,-1,5,2,1 -2,-1,6,2,1 -2,0,1,2,1 -2,0,2,2,1 -2,0,3,2,1 -2,0,4,2,1 -2,0,5,2,1 -2,0,6,2,1 -2,1,1,2,1 -2,1,2,2,1 -2,1,3,2,1 -2,1,4,2,1 -2,1,5,2,1 -2,1,6,2,1 -2,2,1,2,1 -2,2,2,2,1 -2,2,3,2,1 -2,2,4,2,1 -2,2,5,2,1 -2,2,6,2,1 -2,3,1,2,1 -2,3,2,2,1 -2,3,3,2,1 -2,3,4,2,1 -2,3,5,2,1 -2,3,6,2,1 -2,4,1,2,1 -2,4,2,2,1 -2,4,3,2,1 -2,4,4,2,1 -2,4,5,2,1 -2,4,6,2,1 -2,5,1,2,1 -2,5,2,2,1 -2,5,3,2,1 -2,5,4,2,1 -2,6,1,2,1 -2,6,2,2,1 -1,-5,1,2,1 -1,-5,2,2,1 -1,-4,1,2,1 -1,-4,2,2,1 -1,-4,3,2,1 -1,-4,4,2,1 -1,-3,1,2,1 -1,-3,2,2,1 -1,-3,3,2,1 -1,-3,4,2,1 -1,-3,5,2,1 -1,-2,1,2,1 -1,-2,2,2,1 -1,-2,3,2,1 -1,-2,4,2,1 -1,-2,5,2,1 -1,-2,6,2,1 -1,-1,1,2,1 -1,-1,2,2,1 -1,-1,3,2,1 -1,-1,4,2,1 -1,-1,5,2,1 -1,-1,6,2,1 -1,0,1,2,1 -1,0,2,2,1 -1,0,3,2,1 -1,0,4,2,1 -1,0,5,2,1 -1,0,6,2,1 -1,0,7,2,1 -1,1,1,2,1 -1,1,2,2,1 -1,1,3,2,1 -1,1,4,2,1 -1,1,5,2,1 -1,1,6,2,1 -1,1,7,2,1 -1,2,1,2,1 -1,2,2,2,1 -1,2,3,2,1 -1,2,4,2,1 -1,2,5,2,1 -1,2,6,2,1 -1,2,7,2,1 -1,3,1,2,1 -1,3,2,2,1 -1,3,3,2,1 -1,3,4,2,1 -1,3,5,2,1 -1,3,6,2,1 -1,4,1,2,1 -1,4,2,2,1 -1,4,3,2,1 -1,4,4,2,1 -1,4,5,2,1 -1,4,6,2,1 -1,5,1,2,1 -1,5,2,2,1 -1,5,3,2,1 -1,5,4,2,1 -1,5,5,2,1 -1,6,1,2,1 -1,6,2,2,1 0,-5,1,2,1 0,-5,2,2,1 0,-5,3,2,1 0,-4,1,2,1 0,-4,2,2,1 0,-4,3,2,1 0,-4,4,2,1 0,-3,1,2,1 0,-3,2,2,1 0,-3,3,2,1 0,-3,4,2,1 0,-3,5,2,1 0,-2,1,2,1 0,-2,2,2,1 0,-2,3,2,1 0,-2,4,2,1 0,-2,5,2,1 0,-2,6,2,1 0,-1,1,2,1 0,-1,2,2,1 0,-1,3,2,1 0,-1,4,2,1 0,-1,5,2,1 0,-1,6,2,1 0,0,1,2,1 0,0,2,2,1 0,0,3,2,1 0,0,4,2,1 0,0,5,2,1 0,0,6,2,1 0,0,7,2,1 0,1,0,2,1 0,1,1,2,1 0,1,2,2,1 0,1,3,2,1 0,1,4,2,1 0,1,5,2,1 0,1,6,2,1 0,1,7,2,1 0,2,0,2,1 0,2,1,2,1 0,2,2,2,1 0,2,3,2,1 0,2,4,2,1 0,2,5,2,1 0,2,6,2,1 0,2,7,2,1 0,3,0,2,1 0,3,1,2,1 0,3,2,2,1 0,3,3,2,1 0,3,4,2,1 0,3,5,2,1 0,3,6,2,1 0,4,0,2,1 0,4,1,2,1 0,4,2,2,1 0,4,3,2,1 0,4,4,2,1 0,4,5,2,1 0,4,6,2,1 0,5,0,2,1 0,5,1,2,1 0,5,2,2,1 0,5,3,2,1 0,5,4,2,1 0,6,0,2,1 0,6,1,2,1 0,6,2,2,1 1,-6,0,2,1 1,-5,0,2,1 1,-5,1,2,1 1,-5,2,2,1 1,-5,3,2,1 1,-4,0,2,1 1,-4,1,2,1 1,-4,2,2,1 1,-4,3,2,1 1,-4,4,2,1 1,-3,0,2,1 1,-3,1,2,1 1,-3,2,2,1 1,-3,3,2,1 1,-3,4,2,1 1,-3,5,2,1 1,-2,0,2,1 1,-2,1,2,1 1,-2,2,2,1 1,-2,3,2,1 1,-2,4,2,1 1,-2,5,2,1 1,-2,6,2,1 1,-1,0,2,1 1,-1,1,2,1 1,-1,2,2,1 1,-1,3,2,1 1,-1,4,2,1 1,-1,5,2,1 1,-1,6,2,1 1,0,0,2,1 1,0,1,2,1 1,0,2,2,1 1,0,3,2,1 1,0,4,2,1 1,0,5,2,1 1,0,6,2,1 1,1,0,2,1 1,1,1,2,1 1,1,2,2,1 1,1,3,2,1 1,1,4,2,1 1,1,5,2,1 1,1,6,2,1 1,2,0,2,1 1,2,1,2,1 1,2,2,2,1 1,2,3,2,1 1,2,4,2,1 1,2,5,2,1 1,2,6,2,1 1,3,0,2,1 1,3,1,2,1 1,3,2,2,1 1,3,3,2,1 1,3,4,2,1 1,3,5,2,1 1,3,6,2,1 1,4,0,2,1 1,4,1,2,1 1,4,2,2,1 1,4,3,2,1 1,4,4,2,1 1,4,5,2,1 1,5,0,2,1 1,5,1,2,1 1,5,2,2,1 1,5,3,2,1 1,5,4,2,1 2,-5,0,2,1 2,-5,1,2,1 2,-5,2,2,1 2,-4,0,2,1 2,-4,1,2,1 2,-4,2,2,1 2,-4,3,2,1 2,-4,4,2,1 2,-3,0,2,1 2,-3,1,2,1 2,-3,2,2,1 2,-3,3,2,1 2,-3,4,2,1 2,-3,5,2,1 2,-2,0,2,1 2,-2,1,2,1 2,-2,2,2,1 2,-2,3,2,1 2,-2,4,2,1 2,-2,5,2,1 2,-1,0,2,1 2,-1,1,2,1 2,-1,2,2,1 2,-1,3,2,1 2,-1,4,2,1 2,-1,5,2,1 2,-1,6,2,1 2,0,0,2,1 2,0,1,2,1 2,0,2,2,1 2,0,3,2,1 2,0,4,2,1 2,0,5,2,1 2,0,6,2,1 2,1,0,2,1 2,1,1,2,1 2,1,2,2,1 2,1,3,2,1 2,1,4,2,1 2,1,5,2,1 2,1,6,2,1 2,2,0,2,1 2,2,1,2,1 2,2,2,2,1 2,2,3,2,1 2,2,4,2,1 2,2,5,2,1 2,2,6,2,1 2,3,0,2,1 2,3,1,2,1 2,3,2,2,1 2,3,3,2,1 2,3,4,2,1 2,3,5,2,1 2,4,0,2,1 2,4,1,2,1 2,4,2,2,1 2,4,3,2,1 2,4,4,2,1 2,5,0,2,1 2,5,1,2,1 3,-5,0,2,1 3,-5,1,2,1 3,-4,0,2,1 3,-4,1,2,1 3,-4,2,2,1 3,-4,3,2,1 3,-3,0,2,1 3,-3,1,2,1 3,-3,2,2,1 3,-3,3,2,1 3,-3,4,2,1 3,-2,0,2,1 3,-2,1,2,1 3,-2,2,2,1 3,-2,3,2,1 3,-2,4,2,1 3,-2,5,2,1 3,-1,0,2,1 3,-1,1,2,1 3,-1,2,2,1 3,-1,3,2,1 3,-1,4,2,1 3,-1,5,2,1 3,0,0,2,1 3,0,1,2,1 3,0,2,2,1 3,0,3,2,1 3,0,4,2,1 3,0,5,2,1 3,1,0,2,1 3,1,1,2,1 3,1,2,2,1 3,1,3,2,1 3,1,4,2,1 3,1,5,2,1 3,2,0,2,1 3,2,1,2,1 3,2,2,2,1 3,2,3,2,1 3,2,4,2,1 3,3,0,2,1 3,3,1,2,1 3,3,2,2,1 3,3,3,2,1 3,3,4,2,1 3,4,0,2,1 3,4,1,2,1 4,-4,0,2,1 4,-4,1,2,1 4,-3,0,2,1 4,-3,1,2,1 4,-3,2,2,1 4,-2,0,2,1 4,-2,1,2,1 4,-2,2,2,1 4,-2,3,2,1 4,-1,0,2,1 4,-1,1,2,1 4,-1,2,2,1 4,-1,3,2,1 4,0,0,2,1 4,0,1,2,1 4,0,2,2,1 4,0,3,2,1 4,1,0,2,1 4,1,1,2,1 4,1,2,2,1 4,1,3,2,1 4,2,0,2,1 4,2,1,2,1 4,2,2,2,1 5,-2,0,2,1 5,-1,0,2,1"},
            {"P 1 21/c 1",
             {7.1, 8.3, 9.2, 90, 104.5, 90},
             545,
             2074,
             10433,
             8783,
             "-7,0,2,2,2 -7,1,2,4,1 -7,1,3,4,1 -6,0,2,2,2 -6,0,4,2,2 -6,0,6,2,2 -6,1,1,4,1 -6,1,2,4,1 -6,1,3,4,1 -6,1,4,4,1 -6,1,5,4,1 -6,1,6,4,1 -6,2,1,4,1 -6,2,2,4,1 -6,2,3,4,1 -6,2,4,4,1 -6,2,5,4,1 -6,2,6,4,1 -6,3,1,4,1 -6,3,2,4,1 -6,3,3,4,1 -6,3,4,4,1 -6,3,5,4,1 -6,4,1,4,1 -6,4,2,4,1 -6,4,3,4,1 -6,4,4,4,1 -5,0,2,2,2 -5,0,4,2,2 -5,0,6,2,2 -5,1,1,4,1 -5,1,2,4,1 -5,1,3,4,1 -5,1,4,4,1 -5,1,5,4,1 -5,1,6,4,1 -5,1,7,4,1 -5,2,1,4,1 -5,2,2,4,1 -5,2,3,4,1 -5,2,4,4,1 -5,2,5,4,1 -5,2,6,4,1 -5,2,7,4,1 -5,3,1,4,1 -5,3,2,4,1 -5,3,3,4,1 -5,3,4,4,1 -5,3,5,4,1 -5,3,6,4,1 -5,3,7,4,1 -5,4,1,4,1 -5,4,2,4,1 -5,4,3,4,1 -5,4,4,4,1 -5,4,5,4,1 -5,4,6,4,1 -5,5,1,4,1 -5,5,2,4,1 -5,5,3,4,1 -5,5,4,4,1 -4,0,2,2,2 -4,0,4,2,2 -4,0,6,2,2 -4,0,8,2,2 -4,1,1,4,1 -4,1,2,4,1 -4,1,3,4,1 -4,1,4,4,1 -4,1,5,4,1 -4,1,6,4,1 -4,1,7,4,1 -4,1,8,4,1 -4,2,1,4,1 -4,2,2,4,1 -4,2,3,4,1 -4,2,4,4,1 -4,2,5,4,1 -4,2,6,4,1 -4,2,7,4,1 -4,2,8,4,1 -4,3,1,4,1 -4,3,2,4,1 -4,3,3,4,1 -4,3,4,4,1 -4,3,5,4,1 -4,3,6,4,1 -4,3,7,4,1 -4,4,1,4,1 -4,4,2,4,1 -4,4,3,4,1 -4,4,4,4,1 -4,4,5,4,1 -4,4,6,4,1 -4,4,7,4,1 -4,5,1,4,1 -4,5,2,4,1 -4,5,3,4,1 -4,5,4,4,1 -4,5,5,4,1 -4,5,6,4,1 -4,6,1,4,1 -4,6,2,4,1 -4,6,3,4,1 -4,6,4,4,1 -3,0,2,2,2 -3,0,4,2,2 -3,0,6,2,2 -3,0,8,2,2 -3,1,1,4,1 -3,1,2,4,1 -3,1,3,4,1 -3,1,4,4,1 -3,1,5,4,1 -3,1,6,4,1 -3,1,7,4,1 -3,1,8,4,1 -3,2,1,4,1 -3,2,2,4,1 -3,2,3,4,1 -3,2,4,4,1 -3,2,5,4,1 -3,2,6,4,1 -3,2,7,4,1 -3,2,8,4,1 -3,3,1,4,1 -3,3,2,4,1 -3,3,3,4,1 -3,3,4,4,1 -3,3,5,4,1 -3,3,6,4,1 -3,3,7,4,1 -3,3,8,4,1 -3,4,1,4,1 -3,4,2,4,1 -3,4,3,4,1 -3,4,4,4,1 -3,4,5,4,1 -3,4,6,4,1 -3,4,7,4,1 -3,5,1,4,1 -3,5,2,4,1 -3,5,3,4,1 -3,5,4,4,1 -3,5,5,4,1 -3,5,6,4,1 -3,5,7,4,1 -3,6,1,4,1 -3,6,2,4,1 -3,6,3,4,1 -3,6,4,4,1 -3,6,5,4,1 -3,7,1,4,1 -3,7,2,4,1 -3,7,3,4,1 -2,0,2,2,2 -2,0,4,2,2 -2,0,6,2,2 -2,0,8,2,2 -2,1,1,4,1 -2,1,2,4,1 -2,1,3,4,1 -2,1,4,4,1 -2,1,5,4,1 -2,1,6,4,1 -2,1,7,4,1 -2,1,8,4,1 -2,1,9,4,1 -2,2,1,4,1 -2,2,2,4,1 -2,2,3,4,1 -2,2,4,4,1 -2,2,5,4,1 -2,2,6,4,1 -2,2,7,4,1 -2,2,8,4,1 -2,3,1,4,1 -2,3,2,4,1 -2,3,3,4,1 -2,3,4,4,1 -2,3,5,4,1 -2,3,6,4,1 -2,3,7,4,1 -2,3,8,4,1 -2,4,1,4,1 -2,4,2,4,1 -2,4,3,4,1 -2,4,4,4,1 -2,4,5,4,1 -2,4,6,4,1 -2,4,7,4,1 -2,4,8,4,1 -2,5,1,4,1 -2,5,2,4,1 -2,5,3,4,1 -2,5,4,4,1 -2,5,5,4,1 -2,5,6,4,1 -2,5,7,4,1 -2,6,1,4,1 -2,6,2,4,1 -2,6,3,4,1 -2,6,4,4,1 -2,6,5,4,1 -2,6,6,4,1 -2,7,1,4,1 -2,7,2,4,1 -2,7,3,4,1 -2,7,4,4,1 -1,0,2,2,2 -1,0,4,2,2 -1,0,6,2,2 -1,0,8,2,2 -1,1,1,4,1 -1,1,2,4,1 -1,1,3,4,1 -1,1,4,4,1 -1,1,5,4,1 -1,1,6,4,1 -1,1,7,4,1 -1,1,8,4,1 -1,1,9,4,1 -1,2,1,4,1 -1,2,2,4,1 -1,2,3,4,1 -1,2,4,4,1 -1,2,5,4,1 -1,2,6,4,1 -1,2,7,4,1 -1,2,8,4,1 -1,3,1,4,1 -1,3,2,4,1 -1,3,3,4,1 -1,3,4,4,1 -1,3,5,4,1 -1,3,6,4,1 -1,3,7,4,1 -1,3,8,4,1 -1,4,1,4,1 -1,4,2,4,1 -1,4,3,4,1 -1,4,4,4,1 -1,4,5,4,1 -1,4,6,4,1 -1,4,7,4,1 -1,4,8,4,1 -1,5,1,4,1 -1,5,2,4,1 -1,5,3,4,1 -1,5,4,4,1 -1,5,5,4,1 -1,5,6,4,1 -1,5,7,4,1 -1,6,1,4,1 -1,6,2,4,1 -1,6,3,4,1 -1,6,4,4,1 -1,6,5,4,1 -1,6,6,4,1 -1,7,1,4,1 -1,7,2,4,1 -1,7,3,4,1 -1,7,4,4,1 -1,8,1,4,1 -1,8,2,4,1 0,0,2,2,2 0,0,4,2,2 0,0,6,2,2 0,0,8,2,2 0,1,1,4,1 0,1,2,4,1 0,1,3,4,1 0,1,4,4,1 0,1,5,4,1 0,1,6,4,1 0,1,7,4,1 0,1,8,4,1 0,2,0,2,2 0,2,1,4,1 0,2,2,4,1 0,2,3,4,1 0,2,4,4,1 0,2,5,4,1 0,2,6,4,1 0,2,7,4,1 0,2,8,4,1 0,3,1,4,1 0,3,2,4,1 0,3,3,4,1 0,3,4,4,1 0,3,5,4,1 0,3,6,4,1 0,3,7,4,1 0,3,8,4,1 0,4,0,2,2 0,4,1,4,1 0,4,2,4,1 0,4,3,4,1 0,4,4,4,1 0,4,5,4,1 0,4,6,4,1 0,4,7,4,1 0,5,1,4,1 0,5,2,4,1 0,5,3,4,1 0,5,4,4,1 0,5,5,4,1 0,5,6,4,1 0,5,7,4,1 0,6,0,2,2 0,6,1,4,1 0,6,2,4,1 0,6,3,4,1 0,6,4,4,1 0,6,5,4,1 0,6,6,4,1 0,7,1,4,1 0,7,2,4,1 0,7,3,4,1 0,7,4,4,1 0,8,0,2,2 0,8,1,4,1 0,8,2,4,1 1,0,0,2,2 1,0,2,2,2 1,0,4,2,2 1,0,6,2,2 1,0,8,2,2 1,1,0,4,1 1,1,1,4,1 1,1,2,4,1 1,1,3,4,1 1,1,4,4,1 1,1,5,4,1 1,1,6,4,1 1,1,7,4,1 1,1,8,4,1 1,2,0,4,1 1,2,1,4,1 1,2,2,4,1 1,2,3,4,1 1,2,4,4,1 1,2,5,4,1 1,2,6,4,1 1,2,7,4,1 1,2,8,4,1 1,3,0,4,1 1,3,1,4,1 1,3,2,4,1 1,3,3,4,1 1,3,4,4,1 1,3,5,4,1 1,3,6,4,1 1,3,7,4,1 1,4,0,4,1 1,4,1,4,1 1,4,2,4,1 1,4,3,4,1 1,4,4,4,1 1,4,5,4,1 1,4,6,4,1 1,4,7,4,1 1,5,0,4,1 1,5,1,4,1 1,5,2,4,1 1,5,3,4,1 1,5,4,4,1 1,5,5,4,1 1,5,6,4,1 1,6,0,4,1 1,6,1,4,1 1,6,2,4,1 1,6,3,4,1 1,6,4,4,1 1,6,5,4,1 1,7,0,4,1 1,7,1,4,1 1,7,2,4,1 1,7,3,4,1 1,7,4,4,1 1,8,0,4,1 1,8,1,4,1 2,0,0,2,2 2,0,2,2,2 2,0,4,2,2 2,0,6,2,2 2,1,0,4,1 2,1,1,4,1 2,1,2,4,1 2,1,3,4,1 2,1,4,4,1 2,1,5,4,1 2,1,6,4,1 2,1,7,4,1 2,2,0,4,1 2,2,1,4,1 2,2,2,4,1 2,2,3,4,1 2,2,4,4,1 2,2,5,4,1 2,2,6,4,1 2,2,7,4,1 2,3,0,4,1 2,3,1,4,1 2,3,2,4,1 2,3,3,4,1 2,3,4,4,1 2,3,5,4,1 2,3,6,4,1 2,3,7,4,1 2,4,0,4,1 2,4,1,4,1 2,4,2,4,1 2,4,3,4,1 2,4,4,4,1 2,4,5,4,1 2,4,6,4,1 2,5,0,4,1 2,5,1,4,1 2,5,2,4,1 2,5,3,4,1 2,5,4,4,1 2,5,5,4,1 2,5,6,4,1 2,6,0,4,1 2,6,1,4,1 2,6,2,4,1 2,6,3,4,1 2,6,4,4,1 2,7,0,4,1 2,7,1,4,1 2,7,2,4,1 2,7,3,4,1 3,0,0,2,2 3,0,2,2,2 3,0,4,2,2 3,0,6,2,2 3,1,0,4,1 3,1,1,4,1 3,1,2,4,1 3,1,3,4,1 3,1,4,4,1 3,1,5,4,1 3,1,6,4,1 3,1,7,4,1 3,2,0,4,1 3,2,1,4,1 3,2,2,4,1 3,2,3,4,1 3,2,4,4,1 3,2,5,4,1 3,2,6,4,1 3,3,0,4,1 3,3,1,4,1 3,3,2,4,1 3,3,3,4,1 3,3,4,4,1 3,3,5,4,1 3,3,6,4,1 3,4,0,4,1 3,4,1,4,1 3,4,2,4,1 3,4,3,4,1 3,4,4,4,1 3,4,5,4,1 3,5,0,4,1 3,5,1,4,1 3,5,2,4,1 3,5,3,4,1 3,5,4,4,1 3,5,5,4,1 3,6,0,4,1 3,6,1,4,1 3,6,2,4,1 3,6,3,4,1 3,7,0,4,1 3,7,1,4,1 4,0,0,2,2 4,0,2,2,2 4,0,4,2,2 4,0,6,2,2 4,1,0,4,1 4,1,1,4,1 4,1,2,4,1 4,1,3,4,1 4,1,4,4,1 4,1,5,4,1 4,2,0,4,1 4,2,1,4,1 4,2,2,4,1 4,2,3,4,1 4,2,4,4,1 4,2,5,4,1 4,3,0,4,1 4,3,1,4,1 4,3,2,4,1 4,3,3,4,1 4,3,4,4,1 4,3,5,4,1 4,4,0,4,1 4,4,1,4,1 4,4,2,4,1 4,4,3,4,1 4,4,4,4,1 4,5,0,4,1 4,5,1,4,1 4,5,2,4,1 4,5,3,4,1 4,6,0,4,1 4,6,1,4,1 4,6,2,4,1 5,0,0,2,2 5,0,2,2,2 5,0,4,2,2 5,1,0,4,1 5,1,1,4,1 5,1,2,4,1 5,1,3,4,1 5,1,4,4,1 5,2,0,4,1 5,2,1,4,1 5,2,2,4,1 5,2,3,4,1 5,2,4,4,1 5,3,0,4,1 5,3,1,4,1 5,3,2,4,1 5,3,3,4,1 5,4,0,4,1 5,4,1,4,1 5,4,2,4,1 5,4,3,4,1 5,5,0,4,1 5,5,1,4,1 6,0,0,2,2 6,0,2,2,2 6,1,0,4,1 6,1,1,4,1 6,1,2,4,1 6,2,0,4,1 6,2,1,4,1 6,2,2,4,1 6,3,0,4,1 6,3,1,4,1 6,4,0,4,1"},
            {"P 21 21 21", {6.1, 7.7, 9.4, 90, 90, 90}, 461, 1824, 8563, 1949, "0,0,2,2,2 0,0,4,2,2 0,0,6,2,2 0,0,8,2,2 0,1,1,4,1 0,1,2,4,1 0,1,3,4,1 0,1,4,4,1 0,1,5,4,1 0,1,6,4,1 0,1,7,4,1 0,1,8,4,1 0,1,9,4,1 0,2,0,2,2 0,2,1,4,1 0,2,2,4,1 0,2,3,4,1 0,2,4,4,1 0,2,5,4,1 0,2,6,4,1 0,2,7,4,1 0,2,8,4,1 0,2,9,4,1 0,3,1,4,1 0,3,2,4,1 0,3,3,4,1 0,3,4,4,1 0,3,5,4,1 0,3,6,4,1 0,3,7,4,1 0,3,8,4,1 0,4,0,2,2 0,4,1,4,1 0,4,2,4,1 0,4,3,4,1 0,4,4,4,1 0,4,5,4,1 0,4,6,4,1 0,4,7,4,1 0,4,8,4,1 0,5,1,4,1 0,5,2,4,1 0,5,3,4,1 0,5,4,4,1 0,5,5,4,1 0,5,6,4,1 0,5,7,4,1 0,6,0,2,2 0,6,1,4,1 0,6,2,4,1 0,6,3,4,1 0,6,4,4,1 0,6,5,4,1 0,7,1,4,1 0,7,2,4,1 0,7,3,4,1 1,0,1,4,1 1,0,2,4,1 1,0,3,4,1 1,0,4,4,1 1,0,5,4,1 1,0,6,4,1 1,0,7,4,1 1,0,8,4,1 1,0,9,4,1 1,1,0,4,1 1,1,1,8,1 1,1,2,8,1 1,1,3,8,1 1,1,4,8,1 1,1,5,8,1 1,1,6,8,1 1,1,7,8,1 1,1,8,8,1 1,1,9,8,1 1,2,0,4,1 1,2,1,8,1 1,2,2,8,1 1,2,3,8,1 1,2,4,8,1 1,2,5,8,1 1,2,6,8,1 1,2,7,8,1 1,2,8,8,1 1,3,0,4,1 1,3,1,8,1 1,3,2,8,1 1,3,3,8,1 1,3,4,8,1 1,3,5,8,1 1,3,6,8,1 1,3,7,8,1 1,3,8,8,1 1,4,0,4,1 1,4,1,8,1 1,4,2,8,1 1,4,3,8,1 1,4,4,8,1 1,4,5,8,1 1,4,6,8,1 1,4,7,8,1 1,5,0,4,1 1,5,1,8,1 1,5,2,8,1 1,5,3,8,1 1,5,4,8,1 1,5,5,8,1 1,5,6,8,1 1,6,0,4,1 1,6,1,8,1 1,6,2,8,1 1,6,3,8,1 1,6,4,8,1 1,6,5,8,1 1,7,0,4,1 1,7,1,8,1 1,7,2,8,1 1,7,3,8,1 2,0,0,2,2 2,0,1,4,1 2,0,2,4,1 2,0,3,4,1 2,0,4,4,1 2,0,5,4,1 2,0,6,4,1 2,0,7,4,1 2,0,8,4,1 2,1,0,4,1 2,1,1,8,1 2,1,2,8,1 2,1,3,8,1 2,1,4,8,1 2,1,5,8,1 2,1,6,8,1 2,1,7,8,1 2,1,8,8,1 2,2,0,4,1 2,2,1,8,1 2,2,2,8,1 2,2,3,8,1 2,2,4,8,1 2,2,5,8,1 2,2,6,8,1 2,2,7,8,1 2,2,8,8,1 2,3,0,4,1 2,3,1,8,1 2,3,2,8,1 2,3,3,8,1 2,3,4,8,1 2,3,5,8,1 2,3,6,8,1 2,3,7,8,1 2,3,8,8,1 2,4,0,4,1 2,4,1,8,1 2,4,2,8,1 2,4,3,8,1 2,4,4,8,1 2,4,5,8,1 2,4,6,8,1 2,4,7,8,1 2,5,0,4,1 2,5,1,8,1 2,5,2,8,1 2,5,3,8,1 2,5,4,8,1 2,5,5,8,1 2,5,6,8,1 2,6,0,4,1 2,6,1,8,1 2,6,2,8,1 2,6,3,8,1 2,6,4,8,1 2,6,5,8,1 2,7,0,4,1 2,7,1,8,1 2,7,2,8,1 3,0,1,4,1 3,0,2,4,1 3,0,3,4,1 3,0,4,4,1 3,0,5,4,1 3,0,6,4,1 3,0,7,4,1 3,0,8,4,1 3,1,0,4,1 3,1,1,8,1 3,1,2,8,1 3,1,3,8,1 3,1,4,8,1 3,1,5,8,1 3,1,6,8,1 3,1,7,8,1 3,1,8,8,1 3,2,0,4,1 3,2,1,8,1 3,2,2,8,1 3,2,3,8,1 3,2,4,8,1 3,2,5,8,1 3,2,6,8,1 3,2,7,8,1 3,3,0,4,1 3,3,1,8,1 3,3,2,8,1 3,3,3,8,1 3,3,4,8,1 3,3,5,8,1 3,3,6,8,1 3,3,7,8,1 3,4,0,4,1 3,4,1,8,1 3,4,2,8,1 3,4,3,8,1 3,4,4,8,1 3,4,5,8,1 3,4,6,8,1 3,5,0,4,1 3,5,1,8,1 3,5,2,8,1 3,5,3,8,1 3,5,4,8,1 3,5,5,8,1 3,6,0,4,1 3,6,1,8,1 3,6,2,8,1 3,6,3,8,1 4,0,0,2,2 4,0,1,4,1 4,0,2,4,1 4,0,3,4,1 4,0,4,4,1 4,0,5,4,1 4,0,6,4,1 4,0,7,4,1 4,1,0,4,1 4,1,1,8,1 4,1,2,8,1 4,1,3,8,1 4,1,4,8,1 4,1,5,8,1 4,1,6,8,1 4,2,0,4,1 4,2,1,8,1 4,2,2,8,1 4,2,3,8,1 4,2,4,8,1 4,2,5,8,1 4,2,6,8,1 4,3,0,4,1 4,3,1,8,1 4,3,2,8,1 4,3,3,8,1 4,3,4,8,1 4,3,5,8,1 4,3,6,8,1 4,4,0,4,1 4,4,1,8,1 4,4,2,8,1 4,4,3,8,1 4,4,4,8,1 4,4,5,8,1 4,5,0,4,1 4,5,1,8,1 4,5,2,8,1 4,5,3,8,1 5,0,1,4,1 5,0,2,4,1 5,0,3,4,1 5,0,4,4,1 5,0,5,4,1 5,1,0,4,1 5,1,1,8,1 5,1,2,8,1 5,1,3,8,1 5,1,4,8,1 5,1,5,8,1 5,2,0,4,1 5,2,1,8,1 5,2,2,8,1 5,2,3,8,1 5,2,4,8,1 5,3,0,4,1 5,3,1,8,1 5,3,2,8,1 5,3,3,8,1 5,4,0,4,1 5,4,1,8,1 5,4,2,8,1 6,0,0,2,2 6,0,1,4,1 6,1,0,4,1 6,1,1,8,1"},
            {"F m -3 m",
             {8.43, 8.43, 8.43, 90, 90, 90},
             29,
             608,
             524,
             524,
             "0,2,0,6,8 0,2,2,12,4 0,4,0,6,8 0,4,2,24,2 0,4,4,12,4 0,6,0,6,8 0,6,2,24,2 0,6,4,24,2 0,8,0,6,8 0,8,2,24,2 1,1,1,8,6 1,3,1,24,2 1,3,3,24,2 1,5,1,24,2 1,5,3,48,1 1,5,5,24,2 1,7,1,24,2 1,7,3,48,1 2,2,2,8,6 2,4,2,24,2 2,4,4,24,2 2,6,2,24,2 2,6,4,48,1 3,3,3,8,6 3,5,3,24,2 3,5,5,24,2 3,7,3,24,2 4,4,4,8,6 4,6,4,24,2"},
            {"R -3 m :H", {4.38, 4.38, 20.5, 90, 90, 120}, 64, 492, 1714, 616, "0,0,3,2,6 0,0,6,2,6 0,0,9,2,6 0,0,12,2,6 0,0,15,2,6 0,0,18,2,6 1,0,-17,6,2 1,0,-14,6,2 1,0,-11,6,2 1,0,-8,6,2 1,0,-5,6,2 1,0,-2,6,2 1,0,1,6,2 1,0,4,6,2 1,0,7,6,2 1,0,10,6,2 1,0,13,6,2 1,0,16,6,2 1,0,19,6,2 1,1,0,6,2 1,1,3,12,1 1,1,6,12,1 1,1,9,12,1 1,1,12,12,1 1,1,15,12,1 1,1,18,12,1 2,0,-16,6,2 2,0,-13,6,2 2,0,-10,6,2 2,0,-7,6,2 2,0,-4,6,2 2,0,-1,6,2 2,0,2,6,2 2,0,5,6,2 2,0,8,6,2 2,0,11,6,2 2,0,14,6,2 2,0,17,6,2 2,1,-14,12,1 2,1,-11,12,1 2,1,-8,12,1 2,1,-5,12,1 2,1,-2,12,1 2,1,1,12,1 2,1,4,12,1 2,1,7,12,1 2,1,10,12,1 2,1,13,12,1 2,2,0,6,2 2,2,3,12,1 2,2,6,12,1 3,0,-12,6,2 3,0,-9,6,2 3,0,-6,6,2 3,0,-3,6,2 3,0,0,6,2 3,0,3,6,2 3,0,6,6,2 3,0,9,6,2 3,0,12,6,2 3,1,-4,12,1 3,1,-1,12,1 3,1,2,12,1 3,1,5,12,1"},
            {"I 41/a m d :2",
             {6.6, 6.6, 9.9, 90, 90, 90},
             72,
             824,
             1207,
             1207,
             "0,0,4,2,8 0,0,8,2,8 1,0,1,8,2 1,0,3,8,2 1,0,5,8,2 1,0,7,8,2 1,0,9,8,2 1,1,2,8,2 1,1,6,8,2 2,0,0,4,4 2,0,2,8,2 2,0,4,8,2 2,0,6,8,2 2,0,8,8,2 2,1,1,16,1 2,1,3,16,1 2,1,5,16,1 2,1,7,16,1 2,1,9,16,1 2,2,0,4,4 2,2,4,8,2 2,2,8,8,2 3,0,1,8,2 3,0,3,8,2 3,0,5,8,2 3,0,7,8,2 3,1,2,16,1 3,1,4,16,1 3,1,6,16,1 3,1,8,16,1 3,2,1,16,1 3,2,3,16,1 3,2,5,16,1 3,2,7,16,1 3,3,2,8,2 3,3,6,8,2 4,0,0,4,4 4,0,2,8,2 4,0,4,8,2 4,0,6,8,2 4,1,1,16,1 4,1,3,16,1 4,1,5,16,1 4,1,7,16,1 4,2,0,8,2 4,2,2,16,1 4,2,4,16,1 4,2,6,16,1 4,3,1,16,1 4,3,3,16,1 4,3,5,16,1 4,4,0,4,4 4,4,4,8,2 5,0,1,8,2 5,0,3,8,2 5,0,5,8,2 5,1,2,16,1 5,1,4,16,1 5,1,6,16,1 5,2,1,16,1 5,2,3,16,1 5,2,5,16,1 5,3,2,16,1 5,3,4,16,1 5,4,1,16,1 6,0,0,4,4 6,0,2,8,2 6,0,4,8,2 6,1,1,16,1 6,1,3,16,1 6,2,0,8,2 6,2,2,16,1"},
            {"F d -3 m :1",
             {10.4, 10.4, 10.4, 90, 90, 90},
             45,
             1128,
             1098,
             1098,
             "0,2,2,12,4 0,4,0,6,8 0,4,4,12,4 0,6,2,24,2 0,6,6,12,4 0,8,0,6,8 0,8,4,24,2 0,10,2,24,2 1,1,1,8,6 1,3,1,24,2 1,3,3,24,2 1,5,1,24,2 1,5,3,48,1 1,5,5,24,2 1,7,1,24,2 1,7,3,48,1 1,7,5,48,1 1,7,7,24,2 1,9,1,24,2 1,9,3,48,1 1,9,5,48,1 2,2,2,8,6 2,4,2,24,2 2,4,4,24,2 2,6,2,24,2 2,6,4,48,1 2,6,6,24,2 2,8,2,24,2 2,8,4,48,1 2,8,6,48,1 2,10,2,24,2 3,3,3,8,6 3,5,3,24,2 3,5,5,24,2 3,7,3,24,2 3,7,5,48,1 3,7,7,24,2 3,9,3,24,2 4,4,4,8,6 4,6,4,24,2 4,6,6,24,2 4,8,4,24,2 5,5,5,8,6 5,7,5,24,2 6,6,6,8,6"},
};

// Turns the text of one case into a lookup from indices to (multiplicity, epsilon). A map is used
// because the generated list is sorted by sin(theta)/lambda while the rows are in cctbx's order,
// so positions can't be compared. A repeated index would overwrite its earlier entry and make the
// reference shorter than the text.
std::map<std::tuple<int, int, int>, std::pair<int, int>> ParseRows(const char* rows)
{
   std::map<std::tuple<int, int, int>, std::pair<int, int>> m;
   std::istringstream is(rows);
   std::string item;
   while (is >> item)
   {
      int h, k, l, mult, eps;
      char c;
      std::istringstream it(item);
      // Each comma is swallowed by the throwaway c, and a minus sign is read as part of the
      // integer: "1,0,-17,6,2" becomes key (1, 0, -17) with the pair (6, 2). Rows must hold no
      // space, because items are split at white space first.
      it >> h >> c >> k >> c >> l >> c >> mult >> c >> eps;
      m[std::make_tuple(h, k, l)] = std::make_pair(mult, eps);
   }
   return m;
}

} // namespace

TEST(ReflectionList, UniqueListsEqualCctbx)
{
   for (const ListCase& c : kListCases)
   {
      SCOPED_TRACE(c.sg);
      std::unique_ptr<Crystal> cr = MakeCrystal(c.cell, c.sg);
      PlainData d;
      d.SetCrystal(*cr);
      // Merges Friedel mates and has to be set before the list is generated. Without it the same
      // call yields the anomalous list: for P 1 that is 916 reflections instead of half as many.
      d.SetIsIgnoringImagScattFact(true);
      // The limit is on sin(theta)/lambda = 1/(2d), so 0.5 corresponds to the d_min = 1 of the
      // reference sets. The second argument asks for one representative per class instead of all
      // equivalents.
      d.GenHKLFullSpace2(0.5, true);
      const auto ref = ParseRows(c.rows);
      ASSERT_EQ(d.GetReflectionCount(), static_cast<int>(ref.size()));
      d.CalcSinThetaLambda();
      const RealVector& s = d.GetSinThetaOverLambda();
      for (int i = 0; i < d.GetReflectionCount(); ++i)
      {
         // The integer indices are used for the key, since a map lookup needs exact equality and
         // GetH and its companions return floating-point values.
         const auto key = std::make_tuple(d.GetIntH()(i), d.GetIntK()(i), d.GetIntL()(i));
         const auto it = ref.find(key);
         // Has to be fatal: going on with the end iterator would dereference nothing valid in the
         // two checks below. The indices are printed because the case name alone would not tell
         // which reflection is at fault.
         ASSERT_TRUE(it != ref.end()) << d.GetH()(i) << " " << d.GetK()(i) << " " << d.GetL()(i);
         EXPECT_EQ(d.GetMultiplicity()(i), it->second.first);
         EXPECT_EQ(d.GetExpectedIntensityFactor()(i), it->second.second);
         EXPECT_GT(s(i), 0);
         EXPECT_LT(s(i), 0.5);
         if (i > 0)
         {
            // Equal neighbours are allowed, because different classes can share one spacing. In
            // the F m -3 m case (1,5,1) and (3,3,3) both have h^2 + k^2 + l^2 = 27.
            EXPECT_LE(s(i - 1), s(i));
         }
      }
      // No maximum has been set on this data set, so the whole list counts as used.
      EXPECT_EQ(d.GetUsedReflectionCount(), d.GetReflectionCount());
   }
}

// Generates with the default flag, under which Friedel mates stay separate, and compares sums
// instead of rows. The sums do not depend on the order of the list, which need not be cctbx's.
TEST(ReflectionList, AnomalousListsEqualCctbx)
{
   for (const ListCase& c : kListCases)
   {
      SCOPED_TRACE(c.sg);
      std::unique_ptr<Crystal> cr = MakeCrystal(c.cell, c.sg);
      PlainData d;
      d.SetCrystal(*cr);
      d.GenHKLFullSpace2(0.5, true);
      ASSERT_EQ(d.GetReflectionCount(), c.anomalousCount);
      long mult = 0, absSum = 0, signedSum = 0;
      for (int i = 0; i < d.GetReflectionCount(); ++i)
      {
         const long h = d.GetIntH()(i), k = d.GetIntK()(i), l = d.GetIntL()(i);
         mult += d.GetMultiplicity()(i);
         // The weights 1, 2, 3 make swapped axes visible: (1,0,2) adds 7 but (2,0,1) adds 5.
         absSum += std::labs(h) + 2 * std::labs(k) + 3 * std::labs(l);
         // Keeping the signs catches a different choice of representative within a class, which
         // the absolute sum can't see: (1,0,-2) and (-1,0,2) both add 7 above, but -5 and 5 here.
         signedSum += h + 2 * k + 3 * l;
      }
      EXPECT_EQ(mult, c.anomalousMultSum);
      EXPECT_EQ(absSum, c.anomalousAbsSum);
      EXPECT_EQ(signedSum, c.anomalousSignedSum);
   }
}

TEST(ReflectionList, FullListHoldsEveryEquivalentOnce)
{
   // python: sum(len(sym_equiv_indices(sg, h).indices()) for h in ms.indices()) = 2074
   const ListCase& c = kListCases[1]; // P 1 21/c 1
   std::unique_ptr<Crystal> cr = MakeCrystal(c.cell, c.sg);
   PlainData d;
   d.SetCrystal(*cr);
   d.SetIsIgnoringImagScattFact(true);
   std::vector<std::string> messages;
   // With false the list is expanded to all symmetry equivalents. Its length has to equal the sum
   // of the multiplicities of the unique list, which for this centrosymmetric group is also the
   // 2074 stored as anomalousMultSum.
   d.GenHKLFullSpace2(0.5, false);
   ASSERT_EQ(d.GetReflectionCount(), 2074);
   std::map<std::tuple<int, int, int>, int> seen;
   for (int i = 0; i < d.GetReflectionCount(); ++i)
      ++seen[std::make_tuple(d.GetIntH()(i), d.GetIntK()(i), d.GetIntL()(i))];
   // As many distinct keys as reflections means that no index occurs twice. The length alone would
   // not show a list in which one equivalent is repeated and another left out.
   EXPECT_EQ(seen.size(), 2074u);
   // Each index carries the multiplicity of its class: a general reflection stands for 4.
   for (int i = 0; i < d.GetReflectionCount(); ++i)
      if (d.GetIntH()(i) != 0 && d.GetIntK()(i) != 0 && d.GetIntL()(i) != 0)
      {
         // The four are hkl, -h-k-l, -hk-l and h-kl. The condition skips (h,0,l) and (0,k,0),
         // whose classes have 2 members, and with them reflections such as (0,1,1), which would
         // give 4 as well.
         EXPECT_EQ(d.GetMultiplicity()(i), 4);
      }
}

namespace
{
// gMessageSink is a plain function pointer and can't carry a target of its own, so the vector to
// fill is passed to Capture through this pointer. Null means that messages are dropped. It does
// not own the vector, and it has to be cleared before that vector goes out of scope.
std::vector<std::string>* gCaptured = nullptr;
void Capture(const std::string& s)
{
   if (gCaptured != nullptr) gCaptured->push_back(s);
}
} // namespace

// Diverts the library's messages into a local vector during one generation. The first message
// announces the work and the last repeats it with the number of reflections kept, which for this F
// m -3 m case is 29.
TEST(ReflectionList, GenerationReportsKeptCount)
{
   const ListCase& c = kListCases[3];
   std::unique_ptr<Crystal> cr = MakeCrystal(c.cell, c.sg);
   PlainData d;
   d.SetCrystal(*cr);
   d.SetIsIgnoringImagScattFact(true);
   std::vector<std::string> msgs;
   // The target is set before the sink is installed, so that the very first message is already
   // recorded.
   gCaptured = &msgs;
   void (*old)(const std::string&) = gMessageSink;
   gMessageSink = &Capture;
   d.GenHKLFullSpace2(0.5, true);
   // The previous sink is put back first and the target cleared afterwards, both while msgs still
   // exists. Later tests then print as before and nothing writes into a dead vector.
   gMessageSink = old;
   gCaptured = nullptr;
   // front and back are undefined on an empty vector, so the size check is fatal. It sets just a
   // lower bound, which leaves room for progress messages between the first and the last.
   ASSERT_GE(msgs.size(), 2u);
   EXPECT_EQ(msgs.front(), "Generating Full HKL list...");
   EXPECT_EQ(msgs.back(), "Generating Full HKL list...Done (kept " +
                             std::to_string(d.GetReflectionCount()) + " reflections)");
}

// Follows one data set through three states per cell: fixed reference values, a changed lattice
// and a change to time of flight. CalcSinThetaLambda is called again after each change and has to
// notice it without being told.
TEST(ReflectionList, SinThetaOverLambdaEqualsCctbx)
{
   // python: uc.d(h) for the cells below; s = 1/(2d)
   struct Row
   {
      int h, k, l;
      double s;
   };
   const double triclinic[6] = {5.1, 6.2, 7.3, 81, 95, 102};
   const double monoclinic[6] = {7.1, 8.3, 9.2, 90, 104.5, 90};
   // With the wavelength 1.9 the last triclinic row has lambda s = 1.9 * 0.5807 = 1.10 and can't
   // be reached, while the same indices in the monoclinic cell give 0.90. This makes both branches
   // of the theta check run.
   const Row tri[] = {
      {1, 0, 0, 0.10039011}, {1, 2, 3, 0.28348315}, {-3, 1, 4, 0.38586661}, {5, -4, 2, 0.58071803}};
   const Row mono[] = {{1, 0, 0, 0.0727394586},
                       {1, 2, 3, 0.2330285703},
                       {-3, 1, 4, 0.2777247439},
                       {5, -4, 2, 0.4726433697}};
   for (int c = 0; c < 2; ++c)
   {
      std::unique_ptr<Crystal> cr =
         MakeCrystal(c == 0 ? triclinic : monoclinic, c == 0 ? "P 1" : "P 1 21/c 1");
      const Row* rows = c == 0 ? tri : mono;
      PlainData d;
      // Theta depends on the wavelength as well as on the cell, so it is set before the first
      // calculation; sin(theta)/lambda itself comes from the cell alone.
      d.Rad().SetWavelength(1.9);
      d.SetCrystal(*cr);
      std::vector<REAL> h, k, l;
      for (int i = 0; i < 4; ++i)
      {
         h.push_back(REAL(rows[i].h));
         k.push_back(REAL(rows[i].k));
         l.push_back(REAL(rows[i].l));
      }
      d.SetHKL(Vec(h), Vec(k), Vec(l));
      d.CalcSinThetaLambda();
      for (int i = 0; i < 4; ++i)
      {
         EXPECT_NEAR(d.GetSinThetaOverLambda()(i), rows[i].s, 2e-6 * rows[i].s);
         const double ls = 1.9 * rows[i].s;
         // A reflection beyond the reach of the wavelength has no angle. Its theta is set to pi, a
         // value no real Bragg angle can take since those end at pi/2, and the comparison is exact
         // because it is a marker and not a result.
         if (ls > 1)
            EXPECT_EQ(d.GetTheta()(i), REAL(3.1415927));
         else
            EXPECT_NEAR(d.GetTheta()(i), std::asin(ls), 1e-5);
      }
      // Reciprocal coordinates: |x*| = 2s.
      for (int i = 0; i < 4; ++i)
      {
         const double x = d.GetReflX()(i), y = d.GetReflY()(i), z = d.GetReflZ()(i);
         // The tolerance of 4e-6 s on a length of 2 s is the same relative 2e-6 as for
         // sin(theta)/lambda above.
         EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 2 * rows[i].s, 4e-6 * rows[i].s);
      }
      // A new lattice makes sin(theta)/lambda stale.
      cr->GetPar("a")->SetIsFixed(false);
      // Doubles a (5.1 to 10.2, 7.1 to 14.2) with the angles unchanged. That halves the reciprocal
      // axis a*, so (1,0,0) has to drop to half its s: 0.1004 to 0.0502 in the triclinic cell.
      cr->GetPar("a")->SetValue(REAL(c == 0 ? 10.2 : 14.2));
      d.CalcSinThetaLambda();
      EXPECT_NEAR(d.GetSinThetaOverLambda()(0), rows[0].s / 2, 1e-5);
      // Time of flight: no theta.
      d.Rad().SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
      d.CalcSinThetaLambda();
      // The angles of the earlier calculation have to be gone, not merely outdated: code that
      // finds an empty array can't use a stale angle by mistake.
      EXPECT_EQ(d.GetTheta().numElements(), 0);
   }
}

// SortReflections orders the list by sin(theta)/lambda, removes one origin and returns, for each
// new position, the index the reflection had before the call. Arrays kept outside the data set can
// be permuted with that result.
TEST(ReflectionList, SortDropsOneOriginAndReturnsOldIndices)
{
   const double cell[6] = {5, 6, 7, 90, 90, 90};
   std::unique_ptr<Crystal> cr = MakeCrystal(cell, "P 1");
   PlainData d;
   d.SetCrystal(*cr);
   // s: (0,0,2) 1/7, (0,0,0) 0, (1,0,0) 0.1, (0,0,0) 0, (2,0,0) 0.2
   d.SetHKL(Vec({0, 0, 1, 0, 2}), Vec({0, 0, 0, 0, 0}), Vec({2, 0, 0, 0, 0}));
   LongVector mult(5);
   // Each multiplicity is 10 plus the old position, so it works as a label that shows whether the
   // array moves together with its reflection.
   for (int i = 0; i < 5; ++i) mult(i) = 10 + i;
   d.GetMultiplicity() = mult;
   // A negative maximum means no cut. The sorted list is one (0,0,0), then (1,0,0), (0,0,2) and
   // (2,0,0), which came from positions 2, 0 and 4.
   const LongVector p = d.SortReflections(-1);
   ASSERT_EQ(d.GetReflectionCount(), 4); // only one (0,0,0) dropped
   ASSERT_EQ(p.numElements(), 4);
   EXPECT_EQ(d.GetSinThetaOverLambda()(0), 0);
   for (int i = 0; i < 4; ++i)
   {
      EXPECT_EQ(d.GetMultiplicity()(i), 10 + p(i));
      if (i > 0)
      {
         EXPECT_LE(d.GetSinThetaOverLambda()(i - 1), d.GetSinThetaOverLambda()(i));
      }
   }
   // The two origins have equal s, so either may be the one that is dropped; fixing one of the two
   // indices would tie the check to the order in which the sort leaves equal elements.
   EXPECT_TRUE(p(0) == 1 || p(0) == 3);
   EXPECT_EQ(p(1), 2);
   EXPECT_EQ(p(2), 0);
   EXPECT_EQ(p(3), 4);
   // With a maximum: s equal to the maximum is cut.
   const LongVector q = d.SortReflections(REAL(0.2));
   EXPECT_EQ(d.GetReflectionCount(), 2); // (0,0,0) dropped, 0.1 and 1/7 kept, 0.2 cut
   ASSERT_EQ(q.numElements(), 2);
   EXPECT_EQ(q(0), 1);
   EXPECT_EQ(q(1), 2);
   EXPECT_FLOAT_EQ(d.GetSinThetaOverLambda()(1), REAL(1. / 7));
}

// The maximum limits how many reflections are used without shortening the list, so raising it
// again brings them back. Unlike in SortReflections, a reflection exactly at the maximum stays in.
TEST(ReflectionList, UsedCountFollowsMaximum)
{
   const double cell[6] = {5, 6, 7, 90, 90, 90};
   std::unique_ptr<Crystal> cr = MakeCrystal(cell, "P 1");
   PlainData d;
   d.SetCrystal(*cr);
   d.SetHKL(Vec({1, 2, 3, 4}), Vec({0, 0, 0, 0}), Vec({0, 0, 0, 0})); // s = 0.1 .. 0.4
   EXPECT_EQ(d.GetUsedReflectionCount(), 4);
   // The limit is read back from the data set instead of written as 0.2, so the equality does not
   // hang on how 0.2 is rounded.
   d.SetMaxSinThetaOverLambda(d.GetSinThetaOverLambda()(1)); // equal counts as used
   // The clock is copied by value; a reference would move along with the original and the
   // comparison could not see the tick.
   const RefinableObjClock before = d.GetClockNbReflUsed();
   EXPECT_EQ(d.GetUsedReflectionCount(), 2);
   EXPECT_TRUE(before < d.GetClockNbReflUsed());
   const RefinableObjClock after = d.GetClockNbReflUsed();
   EXPECT_EQ(d.GetUsedReflectionCount(), 2);
   // An unchanged count must leave the clock alone, otherwise results that depend on it would be
   // recomputed after each query.
   EXPECT_FALSE(after < d.GetClockNbReflUsed());
   d.SetMaxSinThetaOverLambda(REAL(0.05));
   // 0.05 lies below the first reflection at 0.1, so the count may reach zero while the list still
   // holds four entries.
   EXPECT_EQ(d.GetUsedReflectionCount(), 0);
   d.SetMaxSinThetaOverLambda(10);
   EXPECT_EQ(d.GetUsedReflectionCount(), 4);
}

// Besides the exception type, these checks cover the state left behind: a refused call has to
// leave the earlier reflection list as it was, and a failed calculation has to be repeatable once
// its cause is removed.
TEST(ReflectionList, FaultsRaiseLibraryException)
{
   const double cell[6] = {5, 6, 7, 90, 90, 90};
   std::unique_ptr<Crystal> cr = MakeCrystal(cell, "P 1");
   {
      PlainData d; // no crystal
      EXPECT_THROW(d.SetHKL(Vec({1}), Vec({0}), Vec({0})), DelmoraException);
      EXPECT_EQ(d.GetReflectionCount(), 0);
      EXPECT_THROW(d.GenHKLFullSpace2(0.5, true), DelmoraException);
      EXPECT_THROW(d.CalcSinThetaLambda(), DelmoraException);
   }
   {
      PlainData d;
      d.SetCrystal(*cr);
      EXPECT_THROW(d.CalcSinThetaLambda(), DelmoraException); // no reflections
      d.SetHKL(Vec({1, 2}), Vec({0, 0}), Vec({0, 0}));
      // The k column has two entries and the others one. The lengths are checked before anything
      // is stored, which is why the old two reflections are still there.
      EXPECT_THROW(d.SetHKL(Vec({1}), Vec({0, 1}), Vec({0})), DelmoraException);
      EXPECT_EQ(d.GetReflectionCount(), 2); // kept
      // So short a wavelength makes the limit sin(0.5)/0.01 = 47.9, a sphere with roughly 7.8e8
      // lattice points for this cell of volume 210.
      d.Rad().SetWavelength(0.01);
      EXPECT_THROW(d.GenHKLFullSpace(0.5, true), DelmoraException);
      EXPECT_EQ(d.GetReflectionCount(), 2);
      d.Rad().SetWavelength(0);
      // Written as try and catch because the message is inspected too: it has to name the
      // wavelength as the cause, which EXPECT_THROW can't check.
      try
      {
         d.CalcSinThetaLambda();
         FAIL() << "no exception without a wavelength";
      }
      catch (const DelmoraException& e)
      {
         EXPECT_NE(e.GetMessage().find("wavelength"), std::string::npos);
      }
      // sin(theta)/lambda is there, the clock did not tick: the next call tries again.
      EXPECT_NEAR(d.GetSinThetaOverLambda()(1), 0.2, 1e-6);
      // Had the clock ticked in the failed call, this one would take the result for current and
      // return quietly without valid angles.
      EXPECT_THROW(d.CalcSinThetaLambda(), DelmoraException);
      d.Rad().SetWavelength(1.5);
      EXPECT_NO_THROW(d.CalcSinThetaLambda());
      // (2,0,0) has s = 0.2, so lambda s = 1.5 * 0.2 = 0.3.
      EXPECT_NEAR(d.GetTheta()(1), std::asin(0.3), 1e-6);
   }
}

// A limit on theta, in radians, is the same as a limit of sin(theta)/lambda on s. Here
// sin(0.6)/1.5 = 0.376, and both ways have to keep the same number of reflections.
TEST(ReflectionList, GenerationFromMaximumTheta)
{
   const double cell[6] = {5, 6, 7, 90, 90, 90};
   std::unique_ptr<Crystal> cr = MakeCrystal(cell, "P 1");
   PlainData a, b;
   a.SetCrystal(*cr);
   b.SetCrystal(*cr);
   a.Rad().SetWavelength(1.5);
   b.Rad().SetWavelength(1.5);
   a.GenHKLFullSpace(REAL(0.6), true);
   b.GenHKLFullSpace2(REAL(std::sin(0.6) / 1.5), true);
   EXPECT_EQ(a.GetReflectionCount(), b.GetReflectionCount());
   // Without a lower bound two empty lists would also agree.
   EXPECT_GT(a.GetReflectionCount(), 10);
}

TEST(ReflectionList, CopyKeepsListCrystalAndFlags)
{
   const ListCase& c = kListCases[2];
   std::unique_ptr<Crystal> cr = MakeCrystal(c.cell, c.sg);
   PlainData d;
   d.SetCrystal(*cr);
   d.SetIsIgnoringImagScattFact(true);
   d.GenHKLFullSpace2(0.4, true);
   // The maximum and the isotropic factor are given values other than those a new object would
   // have, so that a copied value can be told from a reset one.
   d.SetMaxSinThetaOverLambda(REAL(0.3));
   d.SetGlobalBiso(REAL(0.5));
   // Makes the copy constructor of ScatteringData usable on its own. The derived class has to
   // supply the radiation, which is a fresh one here and not that of the source. Its clock is
   // added in the constructor body, when mRadiation already exists, so that changes of the
   // radiation reach the master clock.
   struct Copy : public ScatteringData
   {
      explicit Copy(const ScatteringData& o) : ScatteringData(o)
      {
         mClockMaster.AddChild(mRadiation.GetMasterClock());
      }
      const Radiation& GetRadiation() const override { return mRadiation; }
      Radiation mRadiation;
   } copy(d);
   EXPECT_EQ(copy.GetReflectionCount(), d.GetReflectionCount());
   // The crystal is shared by address, so it has to outlive both data sets and a change of its
   // cell affects both.
   EXPECT_EQ(&copy.GetCrystal(), cr.get());
   EXPECT_TRUE(copy.IsIgnoringImagScattFact());
   EXPECT_EQ(copy.GetMaxSinThetaOverLambda(), REAL(0.3));
   // Not everything is taken over: the global Biso starts again at 0 and the multiplicities are
   // empty, while the epsilons are there for the whole list. The parameter "Global Biso" still has
   // to exist in the copy.
   EXPECT_EQ(copy.GetGlobalBiso(), 0);
   EXPECT_EQ(copy.GetMultiplicity().numElements(), 0);
   EXPECT_EQ(copy.GetExpectedIntensityFactor().numElements(), d.GetReflectionCount());
   EXPECT_NE(copy.GetPar("Global Biso"), nullptr);
   // The count depends on the copied maximum of 0.3, so it would differ if the list had come over
   // without its limit.
   EXPECT_EQ(copy.GetUsedReflectionCount(), d.GetUsedReflectionCount());
}

TEST(ReflectionList, PrintedTableHasHeaderAndOneLinePerReflection)
{
   const double cell[6] = {5, 6, 7, 90, 90, 90};
   std::unique_ptr<Crystal> cr = MakeCrystal(cell, "P 1");
   cr->InsertScatteringPower(new ScatteringPowerAtom("O", "O"));
   PlainData d;
   d.SetCrystal(*cr);
   d.SetHKL(Vec({1, 0}), Vec({0, 1}), Vec({0, 0}));
   std::ostringstream os;
   d.PrintStructureFactors(os);
   std::istringstream is(os.str());
   std::string line;
   // The lines are read in order: the count first, then the column titles, then the rows. Both are
   // compared character by character, so a change of spacing in the output shows up here.
   std::getline(is, line);
   EXPECT_EQ(line, " Number of reflections:2");
   std::getline(is, line);
   EXPECT_EQ(
      line,
      "       H        K        L     F(hkl)^2     Re(F)         Im(F)        Theta       1/2d");
   int n = 0;
   while (std::getline(is, line))
      if (!line.empty()) ++n;
   // Blank lines are not counted, so a trailing line break does not pass for a reflection.
   EXPECT_EQ(n, 2);
}

// A tick of 0 marks a result as out of date. Entering and leaving optimisation reset clocks to it,
// because values computed with approximations and exact ones must not be taken for each other.
TEST(ReflectionList, OptimisationFlagForcesRecomputation)
{
   const double cell[6] = {5, 6, 7, 90, 90, 90};
   std::unique_ptr<Crystal> cr = MakeCrystal(cell, "P 1");
   PlainData d;
   d.SetCrystal(*cr);
   d.SetHKL(Vec({1}), Vec({0}), Vec({0}));
   d.ComputeStructureFactors();
   EXPECT_GT(d.GetClockStructFactor().GetTick(), 0u);
   d.EnterOptimization(true, false);
   EXPECT_TRUE(d.IsUsingApproximations());
   EXPECT_EQ(d.GetClockStructFactor().GetTick(), 0u);
   // Gives the clocks a chance to tick while approximations are on; otherwise the zero checked
   // after LeaveOptimization could be left over from the reset on entry.
   d.ComputeStructureFactors();
   d.LeaveOptimization();
   EXPECT_FALSE(d.IsUsingApproximations());
   EXPECT_EQ(d.GetClockGeomStructFact().GetTick(), 0u);
}

// The epsilons are read again after the group alone has changed, with no new SetHKL, so they have
// to follow the space group by themselves. The cell has a = b and right angles, which suits the
// fourfold axis along c.
TEST(ReflectionList, EpsilonFollowsTheSpaceGroup)
{
   // cctbx: P 4 gives epsilon 4 to (0,0,l), 1 to (h,0,0) and (h,k,l); P 1 gives 1 to all.
   const double cell[6] = {5, 5, 7, 90, 90, 90};
   std::unique_ptr<Crystal> cr = MakeCrystal(cell, "P 1");
   PlainData d;
   d.SetCrystal(*cr);
   d.SetHKL(Vec({0, 1, 1}), Vec({0, 0, 2}), Vec({2, 0, 3}));
   for (int i = 0; i < 3; ++i) EXPECT_EQ(d.GetExpectedIntensityFactor()(i), 1);
   cr->GetSpaceGroup().SetSymbol("P 4");
   // The four rotations about c leave (0,0,2) unchanged, hence 4. The other two reflections are
   // moved by each rotation except the identity.
   EXPECT_EQ(d.GetExpectedIntensityFactor()(0), 4);
   EXPECT_EQ(d.GetExpectedIntensityFactor()(1), 1);
   EXPECT_EQ(d.GetExpectedIntensityFactor()(2), 1);
}

TEST(ReflectionList, NewSpaceGroupGivesTheListOfAFreshCrystal)
{
   // The group's analysis is kept between generations: after each change of the group, the
   // list regenerated on the same data set equals that of a new crystal and data set.
   const double cell[6] = {8.43, 8.43, 8.43, 90, 90, 90};
   // A cubic metric is compatible with each of the groups below, so the group can be exchanged
   // without touching the cell.
   std::unique_ptr<Crystal> cr = MakeCrystal(cell, "P 1");
   PlainData d;
   d.SetCrystal(*cr);
   d.SetIsIgnoringImagScattFact(true);
   d.GenHKLFullSpace2(0.4, true);
   // P 1 21/c 1 comes back after two cubic groups and P 1 returns at the end, so an analysis kept
   // from an earlier group would show both on a change to something new and on a return.
   for (const char* sg : {"P 1 21/c 1", "F m -3 m", "I a -3 d", "P 1 21/c 1", "P 1"})
   {
      SCOPED_TRACE(sg);
      cr->GetSpaceGroup().SetSymbol(sg);
      d.GenHKLFullSpace2(0.4, true);
      // The reference is built anew in each pass, so it can't share leftovers with the data set
      // under test.
      std::unique_ptr<Crystal> fresh = MakeCrystal(cell, sg);
      PlainData f;
      f.SetCrystal(*fresh);
      f.SetIsIgnoringImagScattFact(true);
      f.GenHKLFullSpace2(0.4, true);
      // Fatal, because the loop below reads both lists with one index. Positions are compared too,
      // so the order of the reflections has to agree and not just their set.
      ASSERT_EQ(d.GetReflectionCount(), f.GetReflectionCount());
      for (int i = 0; i < f.GetReflectionCount(); ++i)
      {
         EXPECT_EQ(d.GetIntH()(i), f.GetIntH()(i));
         EXPECT_EQ(d.GetIntK()(i), f.GetIntK()(i));
         EXPECT_EQ(d.GetIntL()(i), f.GetIntL()(i));
         EXPECT_EQ(d.GetMultiplicity()(i), f.GetMultiplicity()(i));
      }
   }
}

// A cell that is not one (a = 0, not a number, an angle of 180 degrees) gives the library's
// exception, naming the crystal and the parameter; cctbx's own exception ended the program.
TEST(ReflectionList, CellThatIsNotACellIsRefusedWithTheLibraryException)
{
   // The parameter number counts a, b, c, alpha, beta, gamma from 0, so 5 is gamma. NaN and
   // infinity need cases of their own: NaN is neither above nor below zero, and infinity passes a
   // plain test for a positive length. The angle is set in radians but reported in degrees.
   const struct
   {
      int parameter;
      REAL value;
      const char* message;
   } cases[] = {{0, 0, "a = 0 is not a length"},
                {1, -3, "b = -3 is not a length"},
                {2, std::numeric_limits<REAL>::quiet_NaN(), "c = nan is not a length"},
                {2, std::numeric_limits<REAL>::infinity(), "c = inf is not a length"},
                {5, REAL(M_PI), "gamma = 180 is not an angle strictly between 0 and 180"}};
   for (const auto& tc : cases)
   {
      SCOPED_TRACE(tc.message);
      const double cell[6] = {5, 6, 7, 90, 90, 90};
      std::unique_ptr<Crystal> cr = MakeCrystal(cell, "P1");
      // The name has to come back in the message, so that a user with several crystals can tell
      // which one is meant.
      cr->SetName("flat");
      // As a file would hold it: not clamped to the limits.
      RefinablePar& par = cr->GetPar(int32_t(tc.parameter));
      par.SetIsFixed(false);
      par.SetIsLimited(false);
      par.SetValue(tc.value);
      PlainData d;
      d.SetCrystal(*cr);
      tarsel_test::NoSave noSave;
      tarsel_test::CoutCapture quiet;
      // Declared outside the try block and left empty if nothing is thrown; both searches below
      // then fail, so the absence of an exception is caught without a separate check.
      std::string message;
      try
      {
         d.GenHKLFullSpace2(0.4f, true);
      }
      catch (const DelmoraException& e)
      {
         message = e.GetMessage();
      }
      EXPECT_NE(message.find("the crystal \"flat\" has no usable unit cell"), std::string::npos)
         << message;
      EXPECT_NE(message.find(tc.message), std::string::npos) << message;
   }
}
