// Differential-evolution and dichotomy searches recover known cells from their peak lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <cctbx/uctbx.h>
#include <cctbx/uctbx/fast_minimum_reduction.h>

#include "Delmora/indexing/Indexing.h"
#include "support/IndexingTestSupport.h"

using namespace Delmora;

namespace
{

::testing::Environment* const gTempDir =
   ::testing::AddGlobalTestEnvironment(new tarsel_test::IndexingTempDirEnvironment);

// A cell given twice, in reciprocal form to generate the peaks and as direct lengths to check the
// answer, so the two must agree. The last three values are the search limits, which have to
// enclose the cell.
struct KnownCell
{
   const char* name;
   ReciprocalCell cell;
   double a, b, c; // direct lengths
   REAL lmin, lmax, vmax;
};

// Builds the reciprocal cell from direct lengths, with zero shift 0. Cubic ignores b and c, and
// tetragonal and hexagonal ignore b, hence the defaults; the orthorhombic case divides by both, so
// they must be given.
ReciprocalCell Rec(CrystalSystem lat, double a, double b = 0, double c = 0)
{
   switch (lat)
   {
      case CUBIC:
         return ReciprocalCell(0, REAL(1 / a), 0, 0, 0, 0, 0, CUBIC);
      case TETRAGONAL:
         return ReciprocalCell(0, REAL(1 / a), REAL(1 / c), 0, 0, 0, 0, TETRAGONAL);
      case HEXAGONAL:
         // The hexagonal a* is 2/(sqrt(3) a): a = 3.21 gives 0.3597, not 1/3.21 = 0.3115.
         return ReciprocalCell(0, REAL(2 / (std::sqrt(3.0) * a)), REAL(1 / c), 0, 0, 0, 0,
                               HEXAGONAL);
      default:
         return ReciprocalCell(0, REAL(1 / a), REAL(1 / b), REAL(1 / c), 0, 0, 0, ORTHORHOMBIC);
   }
}

// Lengths are sorted on both sides because a search may return the axes of an orthorhombic cell in
// a different order, which is the same lattice.
void ExpectCell(const ReciprocalCell& found, const KnownCell& k, double tol)
{
   std::vector<REAL> d = found.ToDirectCell();
   std::vector<double> got = {d[0], d[1], d[2]}, want = {k.a, k.b, k.c};
   std::sort(got.begin(), got.end());
   std::sort(want.begin(), want.end());
   for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << k.name;
}

// Has no state of its own; each test builds its list and explorer from the parameter.
class DESearch : public ::testing::TestWithParam<KnownCell>
{
};

TEST_P(DESearch, RecoversTheCell)
{
   const KnownCell& k = GetParam();
   PeakList pl;
   tarsel_test::FillPeakList(pl, k.cell, 20, 5e-5, 4e-4);
   CellExplorer ex(pl, k.cell.lattice);
   ex.SetLengthMinMax(k.lmin, k.lmax);
   ex.SetVolumeMinMax(0, k.vmax);
   ex.SetAngleMinMax(REAL(M_PI / 2), REAL(2 * M_PI / 3));
   // The evolution draws random numbers, so a fixed seed keeps the outcome repeatable.
   ex.SetSeed(11);
   // One run may end in a poor cell. The best score carries over between calls on the same
   // explorer, so the loop stops at the first run that brings it above 50, or after 20 runs.
   for (int run = 0; run < 20 && ex.GetBestScore() <= 50; ++run)
      ex.DifferentialEvolutionSearch(1000);
   // An assertion that ends the test here, since front() on an empty list is undefined.
   ASSERT_FALSE(ex.GetSolutions().empty());
   EXPECT_GT(ex.GetSolutions().front().second, 50);
   ExpectCell(ex.GetSolutions().front().first, k, 0.01);
}

const KnownCell kCells[] = {
   {"cubic", Rec(CUBIC, 5.64), 5.64, 5.64, 5.64, 4, 12, 1600},
   {"tetragonal", Rec(TETRAGONAL, 4.05, 0, 6.10), 4.05, 4.05, 6.10, 3, 10, 1600},
   {"hexagonal", Rec(HEXAGONAL, 3.21, 0, 5.21), 3.21, 3.21, 5.21, 2.5, 8, 1600},
   {"orthorhombic", Rec(ORTHORHOMBIC, 5.1, 7.3, 9.6), 5.1, 7.3, 9.6, 4, 12, 1600},
};
// The name becomes part of the test name, so it has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cells, DESearch, ::testing::ValuesIn(kCells),
                         [](const ::testing::TestParamInfo<KnownCell>& i)
                         { return std::string(i.param.name); });

class DicvolSearch : public ::testing::TestWithParam<KnownCell>
{
};

TEST_P(DicvolSearch, RecoversTheCell)
{
   const KnownCell& k = GetParam();
   PeakList pl;
   tarsel_test::FillPeakList(pl, k.cell, 20, 5e-5, 4e-4);
   CellExplorer ex(pl, k.cell.lattice);
   ex.SetLengthMinMax(k.lmin, k.lmax);
   ex.SetVolumeMinMax(0, k.vmax);
   ex.SetAngleMinMax(REAL(M_PI / 2), REAL(2 * M_PI / 3));
   // One call is enough, as the dichotomy needs neither a seed nor repeated runs. The score
   // demanded below is 10, against 50 for the evolution.
   ex.DicvolSearch(50, 6, 10, 6);
   ASSERT_FALSE(ex.GetSolutions().empty());
   EXPECT_GT(ex.GetSolutions().front().second, 10);
   ExpectCell(ex.GetSolutions().front().first, k, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Cells, DicvolSearch, ::testing::ValuesIn(kCells),
                         [](const ::testing::TestParamInfo<KnownCell>& i)
                         { return std::string(i.param.name); });

// The default limits (lengths 4-25, volume up to 1600, depth 6) and a full-length run.
TEST(CellSearchDefaults, CubicCellIsFound)
{
   const KnownCell& k = kCells[0];
   PeakList pl;
   tarsel_test::FillPeakList(pl, k.cell, 20, 5e-5, 4e-4);
   {
      // Each search has its own explorer, so the second cannot pass on solutions left by the
      // first.
      CellExplorer ex(pl, CUBIC);
      ex.DicvolSearch();
      ASSERT_FALSE(ex.GetSolutions().empty());
      EXPECT_NEAR(ex.GetSolutions().front().first.ToDirectCell()[0], 5.64, 0.005);
      EXPECT_GT(ex.GetSolutions().front().second, 10);
      // One counter for each depth from 0 to 6.
      EXPECT_EQ(ex.GetDicvolDepthCount().size(), 7u);
   }
   {
      CellExplorer ex(pl, CUBIC);
      ex.SetSeed(3);
      ex.DifferentialEvolutionSearch();
      ASSERT_FALSE(ex.GetSolutions().empty());
      EXPECT_NEAR(ex.GetSolutions().front().first.ToDirectCell()[0], 5.64, 0.005);
   }
}

// Monoclinic a = 7.10, b = 9.30, c = 11.20, beta = 102: reciprocal cell and reduced cell.
//   from cctbx import uctbx
//   uc = uctbx.unit_cell((7.10, 9.30, 11.20, 90, 102, 90))
//   uc.reciprocal().parameters()  -> (0.14399163, 0.10752688, 0.09128041, 90, 78, 90)
//   uc.niggli_cell().parameters() -> (7.1, 9.3, 11.2, 90, 102, 90); uc.volume() -> 723.37536
const ReciprocalCell kMono(0, 0.14399163f, 0.10752688f, 0.09128041f, 0.20791169f, 0, 0, MONOCLINIC);
const double kMonoNiggli[6] = {7.1, 9.3, 11.2, 90, 102, 90};

// Reduces the found cell (cctbx minimum reduction) and compares it with the reduced true cell:
// lengths within 0.02 angstrom, angles within 0.2 degree (up to their supplement).
void ExpectReducedMonoclinic(const ReciprocalCell& found)
{
   // Several monoclinic cells describe the same lattice, so the axes cannot be compared directly.
   // The angles are in radians and cctbx expects degrees.
   const std::vector<REAL> d = found.ToDirectCell();
   const cctbx::uctbx::unit_cell uc(
      scitbx::af::double6(d[0], d[1], d[2], d[3] * RAD2DEG, d[4] * RAD2DEG, d[5] * RAD2DEG));
   const cctbx::uctbx::fast_minimum_reduction<> red(uc);
   const scitbx::af::double6 p = red.as_unit_cell().parameters();
   for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], kMonoNiggli[i], 0.02) << i;
   for (int i = 3; i < 6; ++i)
   {
      // An angle and its supplement differ only by the direction chosen for an axis, so 78 is
      // turned into 102 before comparing, while 90 stays 90.
      const double a = p[i] > 90 ? p[i] : 180 - p[i],
                   b = kMonoNiggli[i] > 90 ? kMonoNiggli[i] : 180 - kMonoNiggli[i];
      EXPECT_NEAR(a, b, 0.2) << i;
   }
   // The volume within half a percent, about 3.6, rules out a cell that is a multiple of the true
   // one.
   EXPECT_NEAR(d[6], 723.37536, 0.005 * 723.37536);
}

void SetMonoclinicLimits(CellExplorer& ex)
{
   // The limits enclose the lengths 7.1, 9.3 and 11.2, the volume 723 and beta = 102. A doubled
   // cell of 1447 lies outside the volume limit.
   ex.SetLengthMinMax(5, 12);
   ex.SetVolumeMinMax(0, 1000);
   ex.SetAngleMinMax(REAL(M_PI / 2), REAL(2 * M_PI / 3));
}

TEST(DESearchMonoclinic, RecoversTheReducedCell)
{
   PeakList pl;
   tarsel_test::FillPeakList(pl, kMono, 30, 5e-5, 4e-4);
   CellExplorer ex(pl, MONOCLINIC);
   SetMonoclinicLimits(ex);
   ex.SetSeed(5);
   for (int run = 0; run < 20 && ex.GetBestScore() <= 50; ++run)
      ex.DifferentialEvolutionSearch(2000);
   ASSERT_FALSE(ex.GetSolutions().empty());
   EXPECT_GT(ex.GetSolutions().front().second, 50);
   ExpectReducedMonoclinic(ex.GetSolutions().front().first);
}

TEST(DicvolSearchMonoclinic, RecoversTheReducedCell)
{
   PeakList pl;
   tarsel_test::FillPeakList(pl, kMono, 30, 5e-5, 4e-4);
   CellExplorer ex(pl, MONOCLINIC);
   SetMonoclinicLimits(ex);
   ex.DicvolSearch(50, 6, 10, 6);
   ASSERT_FALSE(ex.GetSolutions().empty());
   EXPECT_GT(ex.GetSolutions().front().second, 50);
   ExpectReducedMonoclinic(ex.GetSolutions().front().first);
}

// Rhombohedral a = 5.0, alpha = 70. cctbx: uctbx.unit_cell((5, 5, 5, 70, 70, 70)):
// reciprocal a* = 0.22010351, alpha* = 104.764976 (cos -0.25485470), volume 106.73303.
TEST(RhombohedralSearch, BothSearchesRecoverTheCell)
{
   const ReciprocalCell rh(0, 0.22010351f, -0.25485470f, 0, 0, 0, 0, RHOMBOHEDRAL);
   PeakList pl;
   tarsel_test::FillPeakList(pl, rh, 20, 5e-5, 4e-4);
   // Pass 0 is the evolution and pass 1 the dichotomy, each on a new explorer but with the same
   // peak list.
   for (int search = 0; search < 2; ++search)
   {
      CellExplorer ex(pl, RHOMBOHEDRAL);
      ex.SetLengthMinMax(4, 8);
      // This limit leaves room for cells of two or three times the true volume, 213 and 320, which
      // the evolution is allowed to return.
      ex.SetVolumeMinMax(0, 400);
      ex.SetAngleMinMax(REAL(M_PI / 2), REAL(2 * M_PI / 3));
      ex.SetSeed(9);
      if (search == 0)
         for (int run = 0; run < 20 && ex.GetBestScore() <= 50; ++run)
            ex.DifferentialEvolutionSearch(1000);
      else
         ex.DicvolSearch(50, 6, 10, 6);
      ASSERT_FALSE(ex.GetSolutions().empty()) << search;
      const std::vector<REAL> d = ex.GetSolutions().front().first.ToDirectCell();
      if (search == 0)
      {
         // The evolution stops at the first cell above 50, which may be a larger cell of the
         // same lattice (a whole multiple of the volume) indexing every line.
         const double ratio = d[6] / 106.73303;
         EXPECT_NEAR(ratio, std::round(ratio), 0.01);
         // Scores again with storing on, so that the flags read next belong to this solution and
         // not to some other cell tried during the search.
         CellExplorer::Score(pl, ex.GetSolutions().front().first, 0, false, true);
         for (const PeakList::Peak& p : pl.mPeaks) EXPECT_TRUE(p.isIndexed);
         // The exact length and angle hold for the true cell alone, so they are checked just for
         // the dichotomy.
         continue;
      }
      EXPECT_NEAR(d[0], 5.0, 0.01) << search;
      EXPECT_NEAR(d[3] * RAD2DEG, 70, 0.1) << search;
      EXPECT_NEAR(d[6], 106.73303, 0.5) << search;
   }
}

TEST(DicvolSearchDepth, ReportDepthRaisesTheMaximumDepth)
{
   PeakList pl;
   tarsel_test::FillPeakList(pl, kCells[0].cell, 15, 5e-5, 4e-4);
   CellExplorer ex(pl, CUBIC);
   ex.SetLengthMinMax(5, 7);
   ex.SetVolumeMinMax(0, 400);
   ex.DicvolSearch(50, 6, 10, 8);
   // The last argument is the depth at which solutions are reported. Asking for 8 raises the
   // maximum depth to 8, so there are 9 counters, for depths 0 to 8.
   EXPECT_EQ(ex.GetMaxDicvolDepth(), 8u);
   ASSERT_EQ(ex.GetDicvolDepthCount().size(), 9u);
   unsigned total = 0;
   for (unsigned i = 0; i < 9; ++i)
   {
      if (i < 8)
      {
         // Nothing may be reported before the requested depth, so the total checked below comes
         // from depth 8 alone.
         EXPECT_EQ(ex.GetDicvolDepthCount()[i], 0u) << i;
      }
      total += ex.GetDicvolDepthCount()[i];
   }
   EXPECT_GE(total, 1u);
   ASSERT_FALSE(ex.GetSolutions().empty());
   EXPECT_NEAR(ex.GetSolutions().front().first.ToDirectCell()[0], 5.64, 0.005);
}

} // namespace
