// Peak list, reciprocal cells (1/d^2, derivatives, box bounds, direct cell), scoring,
// least squares and solution bookkeeping of the cell explorer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Delmora/indexing/Indexing.h"
#include "support/IndexingTestSupport.h"

using namespace Delmora;

namespace
{

::testing::Environment* const gTempDir =
   ::testing::AddGlobalTestEnvironment(new tarsel_test::IndexingTempDirEnvironment);

//////////////////////////////////////////////////////////////////////// Peak list

TEST(PeakList, AddPeakSortsStablyAndSetsTheSquaredInterval)
{
   // The peaks are added out of order, and each has its own intensity so that the two at 0.2 can
   // be told apart after sorting: 7 was added before 8 and must stay in front of it.
   PeakList pl;
   pl.AddPeak(0.3f, 0.01f, 5);
   pl.AddPeak(0.1f, 0.01f, 6);
   pl.AddPeak(0.2f, 0.02f, 7);
   pl.AddPeak(0.2f, 0.03f, 8); // equal position: after the first one
   ASSERT_EQ(pl.GetNbPeak(), 4u);
   EXPECT_FLOAT_EQ(pl.mPeaks[0].dobs, 0.1f);
   EXPECT_FLOAT_EQ(pl.mPeaks[1].dobs, 0.2f);
   EXPECT_FLOAT_EQ(pl.mPeaks[1].iobs, 7);
   EXPECT_FLOAT_EQ(pl.mPeaks[2].iobs, 8);
   EXPECT_FLOAT_EQ(pl.mPeaks[3].dobs, 0.3f);
   const PeakList::Peak& p = pl.mPeaks[1];
   EXPECT_FLOAT_EQ(p.d2obs, 0.04f);
   // The second argument of AddPeak acts as a full width centred on the position: 0.2 with width
   // 0.02 reaches 0.01 to each side, and the squared ends are 0.0361 and 0.0441.
   EXPECT_NEAR(p.d2obsMin, 0.19 * 0.19, 1e-7);
   EXPECT_NEAR(p.d2obsMax, 0.21 * 0.21, 1e-7);
   EXPECT_FALSE(p.isIndexed);
   EXPECT_FALSE(p.isSpurious);
   EXPECT_EQ(p.stats, 0);
   EXPECT_EQ(p.iobsSigma, 0);

   pl.RemovePeak(0);
   ASSERT_EQ(pl.GetNbPeak(), 3u);
   EXPECT_FLOAT_EQ(pl.mPeaks[0].iobs, 7);
   EXPECT_FLOAT_EQ(pl.mPeaks[2].dobs, 0.3f);
   // After one removal the valid indices are 0 to 2, so 3 is the first one out of range. The
   // exception must leave the list unchanged.
   EXPECT_THROW(pl.RemovePeak(3), DelmoraException);
   EXPECT_EQ(pl.GetNbPeak(), 3u);
}

TEST(PeakList, PrintShowsIndexedAndUnindexedPeaks)
{
   // Positions are stored as 1/d but printed as d, so 0.25 gives 4.000 and 0.5 gives 2.000. The
   // width is converted with the derivative of 1/x: 0.002/0.25^2 = 0.032 for the first peak and
   // 0.002/0.5^2 = 0.008 for the second.
   PeakList pl;
   pl.AddPeak(0.25f, 0.002f, 12.5f);
   pl.AddPeak(0.5f, 0.002f, 3);
   // The indexing result is written by hand, so the test needs no scoring. d2calc is a squared
   // value: 0.25 must print as dcalc = 1/sqrt(0.25) = 2.000.
   pl.mPeaks[1].isIndexed = true;
   pl.mPeaks[1].h = 1;
   pl.mPeaks[1].k = -2;
   pl.mPeaks[1].l = 3;
   pl.mPeaks[1].d2calc = 0.25f;
   pl.mPeaks[1].stats = 4;
   std::ostringstream os;
   pl.Print(os);
   const std::string s = os.str();
   EXPECT_NE(s.find("PeakList, with 2 peaks\n"), std::string::npos);
   EXPECT_NE(
      s.find(
         "#  0 d= 4.000+/- 0.032              iobs=12.500  UNINDEXED   Spurious=0 stats=     0"),
      std::string::npos)
      << s;
   EXPECT_NE(
      s.find(
         "#  1 d= 2.000+/- 0.008 dcalc= 2.000 iobs= 3.000 HKL= 1 -2  3 Spurious=0 stats=     4"),
      std::string::npos)
      << s;
}

//////////////////////////////////////////////////////////////////////// Reciprocal cell

TEST(ReciprocalCell, HandValues)
{
   const ReciprocalCell cubic(0, 0.25f, 0, 0, 0, 0, 0, CUBIC);
   EXPECT_FLOAT_EQ(cubic.InvDSquared(1, 1, 1), 3 * 0.0625f);
   const ReciprocalCell hexa(0, 0.2f, 0.1f, 0, 0, 0, 0, HEXAGONAL);
   // With a* = 0.2 and c* = 0.1 the hexagonal form is a*^2 (h^2 + k^2 + hk) + c*^2 l^2. (1,1,1)
   // gives 0.04 x 3 + 0.01 = 0.13, and (1,-1,0) gives 0.04 x (1 + 1 - 1) = 0.04, which checks the
   // sign of the hk term.
   EXPECT_NEAR(hexa.InvDSquared(1, 1, 1), 0.13, 1e-7);
   EXPECT_NEAR(hexa.InvDSquared(1, -1, 0), 0.04, 1e-7);
   const std::vector<REAL> d = hexa.ToDirectCell();
   ASSERT_EQ(d.size(), 7u);
   // The direct cell comes back as a, b, c, then three angles in radians, then the volume. The
   // hexagonal a is 2/(sqrt(3) a*) = 5.7735 rather than 1/a*, because a* and b* are not
   // perpendicular.
   EXPECT_NEAR(d[0], 2 / (std::sqrt(3.0) * 0.2), 1e-5);
   EXPECT_NEAR(d[1], d[0], 1e-5);
   EXPECT_NEAR(d[2], 10, 1e-5);
   EXPECT_NEAR(d[5] * RAD2DEG, 120, 1e-4);
   EXPECT_NEAR(d[3] * RAD2DEG, 90, 1e-4);
   // The zero shift adds to every line.
   const ReciprocalCell shifted(0.001f, 0.25f, 0, 0, 0, 0, 0, CUBIC);
   EXPECT_FLOAT_EQ(shifted.InvDSquared(1, 0, 0), 0.0635f);
}

// Random cells of every lattice against cctbx:
//   from cctbx import uctbx
//   uc = uctbx.unit_cell(p); r = uc.reciprocal().parameters()
//   par from r (lengths and cosines of the reciprocal angles, in this system's order)
//   1/d^2 = uc.d(hkl)**-2 for the hkl below; V = uc.volume()
// (random.seed(7); triclinic angles 70-110, monoclinic beta 91-120, rhombohedral alpha 50-110).
struct CctbxCell
{
   // One reference cell. par is in the order the ReciprocalCell constructor takes after the zero
   // shift, and entries the lattice does not use are 0. d2[i] belongs to row i of kHKL, so the two
   // tables must be changed together.
   CrystalSystem lattice;
   double par[6];
   double direct[6]; // a, b, c, alpha, beta, gamma (degrees)
   double volume;
   double d2[8];
};
// The first three rows isolate one axis each, (1,1,1) adds the cross terms with equal signs, and
// the remaining rows mix signs and sizes so that an exchanged axis or a wrong cosine sign shows
// up.
const int kHKL[8][3] = {{1, 0, 0},  {0, 1, 0},   {0, 0, 1},  {1, 1, 1},
                        {2, -1, 3}, {-1, 2, -2}, {3, 1, -1}, {0, 2, 5}};
// The triclinic cosines are not in alpha, beta, gamma order: par[3] belongs to the pair a*b*,
// par[4] to b*c* and par[5] to a*c*. In the first cell, (1,1,1) is the sum of squares 0.07708 plus
// 2 (0.03084 x -0.1057 + 0.02300 x -0.2978 + 0.01737 x 0.0553) = -0.01830, which gives 0.05878.
// For the monoclinic cells par[3] is the cosine between a* and c*, and for the rhombohedral ones
// par[1] is the common cosine.
const CctbxCell kCctbxCells[] = {
   {TRICLINIC,
    {0.152632503, 0.202074513, 0.113806108, -0.105701414, -0.297829409, 0.0552580938},
    {6.59066212, 5.20679339, 9.20747578, 72.8974515, 91.4352802, 84.6275567},
    300.20769,
    {0.023296681, 0.0408341089, 0.0129518301, 0.0587834632, 0.316241952, 0.310114747, 0.251834473,
     0.350146661}},
   {TRICLINIC,
    {0.244357294, 0.129426687, 0.243654364, -0.281030456, 0.0404456208, -0.295017369},
    {4.4639914, 8.05948587, 4.29996527, 87.3458273, 72.7942169, 73.6285205},
    141.67096,
    {0.0597104872, 0.0167512673, 0.059367449, 0.0854742877, 0.607019844, 0.319273658, 0.663024093,
     1.57670065}},
   {MONOCLINIC,
    {0.136363942, 0.094207936, 0.20210113, 0.130075064, 0, 0},
    {7.39615351, 10.614817, 4.99041569, 90, 97.47393, 90},
    388.46302,
    {0.0185951247, 0.0088751352, 0.0408448667, 0.0754846837, 0.493876777, 0.231814246, 0.195567453,
     1.05662221}},
   {MONOCLINIC,
    {0.113564854, 0.0863433224, 0.11887145, 0.216503235, 0, 0},
    {9.01946578, 11.5816715, 8.61682359, 90, 102.503734, 90},
    878.76854,
    {0.0128969761, 0.00745516933, 0.0141304216, 0.0403279893, 0.221289402, 0.110930185, 0.120122109,
     0.383081218}},
   {ORTHORHOMBIC,
    {0.0846737122, 0.228693671, 0.0920153863, 0, 0, 0},
    {11.8100408, 4.37266144, 10.8677477, 90, 90, 90},
    561.22473,
    {0.00716963754, 0.0523007954, 0.00846683131, 0.0679372642, 0.157180827, 0.250240144,
     0.125294365, 0.420873964}},
   {ORTHORHOMBIC,
    {0.158306142, 0.194022528, 0.202333393, 0, 0, 0},
    {6.31687429, 5.15404067, 4.9423379, 90, 90, 90},
    160.90981,
    {0.0250608347, 0.0376447414, 0.0409388021, 0.103644378, 0.506337299, 0.339395009, 0.304131056,
     1.17404902}},
   {HEXAGONAL,
    {0.199901885, 0.0781645934, 0, 0, 0, 0},
    {5.77633642, 5.77633642, 12.7935163, 90, 90, 120},
    369.67963,
    {0.0399607636, 0.0399607636, 0.00610970366, 0.125991995, 0.174869624, 0.144321106, 0.525599631,
     0.312585646}},
   {HEXAGONAL,
    {0.249582016, 0.100208414, 0, 0, 0, 0},
    {4.62653742, 4.62653742, 9.97920196, 90, 90, 120},
    184.98589,
    {0.0622911829, 0.0622911829, 0.0100417262, 0.196915275, 0.277249085, 0.227040454, 0.819827104,
     0.500207887}},
   {RHOMBOHEDRAL,
    {0.137749942, -0.232719205, 0, 0, 0, 0},
    {7.83348081, 7.83348081, 7.83348081, 72.3438526, 72.3438526, 72.3438526},
    424.48534,
    {0.0189750465, 0.0189750465, 0.0189750465, 0.030429993, 0.256818935, 0.20610228, 0.217557226,
     0.461959193}},
   {RHOMBOHEDRAL,
    {0.18325667, -0.371490394, 0, 0, 0, 0},
    {7.28646679, 7.28646679, 7.28646679, 53.7673385, 53.7673385, 53.7673385},
    233.69265,
    {0.0335830072, 0.0335830072, 0.0335830072, 0.0258944341, 0.445210572, 0.402053182, 0.394364609,
     0.724391917}},
   {TETRAGONAL,
    {0.2827726, 0.182765086, 0, 0, 0, 0},
    {3.53641053, 3.53641053, 5.47150455, 90, 90, 90},
    68.427727,
    {0.0799603433, 0.0799603433, 0.0334030766, 0.193323763, 0.700429406, 0.533414023, 0.83300651,
     1.15491829}},
   {TETRAGONAL,
    {0.10960586, 0.122984474, 0, 0, 0, 0},
    {9.12359976, 9.12359976, 8.13110767, 90, 90, 90},
    676.83399,
    {0.0120134446, 0.0120134446, 0.0151251809, 0.0391520701, 0.196193851, 0.120567946, 0.135259627,
     0.4261833}},
   {CUBIC,
    {0.171605339, 0, 0, 0, 0, 0},
    {5.82732453, 5.82732453, 5.82732453, 90, 90, 90},
    197.8826,
    {0.0294483923, 0.0294483923, 0.0294483923, 0.0883451768, 0.412277492, 0.26503553, 0.323932315,
     0.854003375}},
   {CUBIC,
    {0.120918154, 0, 0, 0, 0, 0},
    {8.27005677, 8.27005677, 8.27005677, 90, 90, 90},
    565.62093,
    {0.0146212, 0.0146212, 0.0146212, 0.0438636001, 0.2046968, 0.1315908, 0.1608332, 0.4240148}},
};

TEST(ReciprocalCell, InvDSquaredAndDirectCellMatchCctbx)
{
   for (const CctbxCell& c : kCctbxCells)
   {
      const ReciprocalCell rc(0, REAL(c.par[0]), REAL(c.par[1]), REAL(c.par[2]), REAL(c.par[3]),
                              REAL(c.par[4]), REAL(c.par[5]), c.lattice);
      for (int i = 0; i < 8; ++i)
      {
         const int* h = kHKL[i];
         // The tolerance is relative, since the reference values run from about 0.006 to 1.6; the
         // small constant keeps it from vanishing for low values.
         EXPECT_NEAR(rc.InvDSquared(REAL(h[0]), REAL(h[1]), REAL(h[2])), c.d2[i],
                     2e-6 * c.d2[i] + 1e-9)
            << "lattice " << c.lattice << " hkl " << h[0] << h[1] << h[2];
      }
      const std::vector<REAL> d = rc.ToDirectCell();
      // Lengths and volume are compared relatively, angles absolutely in degrees. The volume gets
      // twice the relative tolerance of a length because errors in the lengths and angles add up
      // in it.
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], c.direct[i], 1e-5 * c.direct[i]) << c.lattice;
      for (int i = 3; i < 6; ++i) EXPECT_NEAR(d[i] * RAD2DEG, c.direct[i], 2e-4) << c.lattice;
      EXPECT_NEAR(d[6], c.volume, 2e-5 * c.volume) << c.lattice;
   }
}

// Values used by each lattice: (number of par entries).
int NbPar(CrystalSystem c)
{
   switch (c)
   {
      case TRICLINIC:
         return 6;
      case MONOCLINIC:
         return 4;
      case ORTHORHOMBIC:
         return 3;
      case HEXAGONAL:
      case RHOMBOHEDRAL:
      case TETRAGONAL:
         return 2;
      case CUBIC:
         return 1;
   }
   // Reached for a value outside the seven cases; a caller's loop over the parameters then runs
   // zero times.
   return 0;
}

TEST(ReciprocalCell, DerivativesMatchFiniteDifferences)
{
   for (const CctbxCell& c : kCctbxCells)
   {
      // The cell is not const because its parameters are shifted in place below. The non-zero
      // shift checks that a constant offset does not leak into the derivatives with respect to the
      // indices.
      ReciprocalCell rc(0.002f, REAL(c.par[0]), REAL(c.par[1]), REAL(c.par[2]), REAL(c.par[3]),
                        REAL(c.par[4]), REAL(c.par[5]), c.lattice);
      for (int i = 0; i < 8; ++i)
      {
         const REAL h = REAL(kHKL[i][0]), k = REAL(kHKL[i][1]), l = REAL(kHKL[i][2]);
         const double f0 = rc.InvDSquared(h, k, l);
         const double tol = 2e-3 * std::fabs(f0) + 1e-5;
         // With respect to k and l (the expression is a polynomial in the indices).
         const double e = 1e-2;
         // 1/d^2 is quadratic in each index, so a central difference has no truncation error
         // whatever the step. A wide step of 0.01 is therefore exact and keeps rounding small. The
         // indices need not be whole numbers here.
         const double dk =
            (double(rc.InvDSquared(h, k + REAL(e), l)) - rc.InvDSquared(h, k - REAL(e), l)) /
            (2 * e);
         const double dl =
            (double(rc.InvDSquared(h, k, l + REAL(e))) - rc.InvDSquared(h, k, l - REAL(e))) /
            (2 * e);
         // The fourth argument selects the index to differentiate by: 2 for k and 3 for l. The
         // value 1, for h, is refused, as a later test checks.
         EXPECT_NEAR(rc.InvDSquared(h, k, l, 2), dk, tol) << c.lattice << " d/dk hkl#" << i;
         EXPECT_NEAR(rc.InvDSquared(h, k, l, 3), dl, tol) << c.lattice << " d/dl hkl#" << i;
         // A parameter is identified by its address, so the pointer must refer to a field of this
         // very object and not to a copy. The zero shift is a plain added term, hence a derivative
         // of 1.
         EXPECT_FLOAT_EQ(rc.InvDSquared(h, k, l, 0, &rc.zero), 1);
         for (int p = 0; p < NbPar(c.lattice); ++p)
         {
            // 1/d^2 is at most quadratic in a length and linear in a cosine, so this central
            // difference is exact up to rounding as well.
            const REAL v = rc.par[p], step = 1e-3f;
            rc.par[p] = v + step;
            const double fp = rc.InvDSquared(h, k, l);
            rc.par[p] = v - step;
            const double fm = rc.InvDSquared(h, k, l);
            // The parameter must be back at its own value before the analytic derivative is taken,
            // and before the next parameter is shifted.
            rc.par[p] = v;
            // Dividing by 2 x 0.001 multiplies the rounding error of fp - fm by 500. The extra
            // term scaled by f0/v gives room for this when the parameter is small; it needs v to
            // be non-zero, which holds for the used entries of the table.
            EXPECT_NEAR(rc.InvDSquared(h, k, l, 0, &rc.par[p]), (fp - fm) / (2 * step),
                        tol + 1e-4 * std::fabs(f0 / v))
               << c.lattice << " par " << p << " hkl#" << i;
         }
      }
   }
}

TEST(ReciprocalCell, RefusedRequestsRaiseTheLibraryException)
{
   const ReciprocalCell cubic(0, 0.2f, 0, 0, 0, 0, 0, CUBIC);
   EXPECT_THROW(cubic.InvDSquared(1, 2, 3, 1), DelmoraException);                // d/dh
   // A cubic cell uses par[0] alone, so par[1] is refused although it is a field of the same
   // object. A pointer to a variable outside the cell is refused as well instead of yielding a
   // zero derivative.
   EXPECT_THROW(cubic.InvDSquared(1, 2, 3, 0, &cubic.par[1]), DelmoraException); // unused par
   const REAL elsewhere = 0;
   EXPECT_THROW(cubic.InvDSquared(1, 2, 3, 0, &elsewhere), DelmoraException);
   const ReciprocalCell tri(0, 0.2f, 0.2f, 0.2f, 0.1f, 0.1f, 0.1f, TRICLINIC);
   // Box half-widths: d[0] belongs to the zero shift and d[i + 1] to par[i]. The sizes are
   // ordinary ones, since it is the triclinic lattice that has no bounds.
   const REAL d[7] = {0, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f};
   REAL lo, hi;
   EXPECT_THROW(tri.InvDSquaredRange(1, 1, 1, d, lo, hi), DelmoraException);
}

// Random points of random boxes: the bounds enclose 1/d^2 for every lattice with bounds.
TEST(ReciprocalCell, BoxBoundsEncloseEveryCellOfTheBox)
{
   // A fixed starting state makes the boxes the same on each run, so a failure can be reproduced.
   unsigned long state = 12345;
   auto u = [&state]() { return 0.5 * (tarsel_test::Uniform(state) + 1); }; // [0, 1]
   // TRICLINIC is left out because InvDSquaredRange throws for it.
   const CrystalSystem lattices[] = {MONOCLINIC,   ORTHORHOMBIC, HEXAGONAL,
                                     RHOMBOHEDRAL, TETRAGONAL,   CUBIC};
   for (CrystalSystem lat : lattices)
   {
      int nbTest = 0;
      for (int box = 0; box < 300; ++box)
      {
         ReciprocalCell c;
         c.lattice = lat;
         REAL d[7] = {0, 0, 0, 0, 0, 0, 0};
         c.zero = REAL(0.001 * (u() - 0.5));
         d[0] = REAL(0.0005 * u());
         const int npar = NbPar(lat);
         for (int p = 0; p < npar; ++p)
         {
            // These two entries are cosines and may be zero or, in the rhombohedral case,
            // negative. They need an absolute half-width, whereas a length gets one relative to
            // its value.
            const bool cosine = (lat == MONOCLINIC && p == 3) || (lat == RHOMBOHEDRAL && p == 1);
            if (cosine)
            {
               // The rhombohedral cosine is drawn from -0.5 to 0.5 and the monoclinic one from 0
               // to 0.5, the same ranges as the explorer's initial search box.
               c.par[p] = REAL(lat == RHOMBOHEDRAL ? u() - 0.5 : 0.5 * u());
               d[p + 1] = REAL(0.06 * u());
            }
            else
            {
               c.par[p] = REAL(0.04 + 0.2 * u());
               // At most 15 percent of the length, so the lower edge of the box stays positive: a
               // length of 0.04 reaches down to 0.034 at the lowest.
               d[p + 1] = REAL(c.par[p] * 0.15 * u());
            }
         }
         for (int t = 0; t < 20; ++t)
         {
            // h starts at 0 while k and l take both signs. No case is lost, since (h,k,l) and
            // (-h,-k,-l) give the same 1/d^2, and the products hl and hk still occur with either
            // sign.
            const REAL h = REAL(int(u() * 8)), k = REAL(int(u() * 15) - 7),
                       l = REAL(int(u() * 15) - 7);
            REAL lo, hi;
            c.InvDSquaredRange(h, k, l, d, lo, hi);
            ReciprocalCell x = c;
            x.zero = c.zero + REAL((2 * u() - 1) * d[0]);
            for (int p = 0; p < npar; ++p)
            {
               // About a fifth of the draws sit on the lower edge and a fifth on the upper one;
               // the rest fall in between. Extremes often lie on edges, which purely uniform draws
               // would hardly ever hit.
               const double r = u();
               // Corners and inner points.
               const double s = r < 0.2 ? -1 : r < 0.4 ? 1 : 2 * u() - 1;
               x.par[p] = REAL(c.par[p] + s * d[p + 1]);
            }
            const REAL v = x.InvDSquared(h, k, l);
            // Allows for rounding, because the bounds and the value are computed along different
            // paths and may meet exactly at a corner.
            const REAL tol = 2e-6f * std::fabs(v) + 1e-8f;
            EXPECT_LE(lo, v + tol) << lat << " hkl " << h << " " << k << " " << l;
            EXPECT_GE(hi, v - tol) << lat << " hkl " << h << " " << k << " " << l;
            ++nbTest;
         }
         // A box of zero width gives the value itself.
         const REAL zero[7] = {0, 0, 0, 0, 0, 0, 0};
         REAL lo, hi;
         c.InvDSquaredRange(2, -1, 3, zero, lo, hi);
         const REAL v = c.InvDSquared(2, -1, 3);
         // Enclosure alone would also pass for bounds that are far too wide. With zero half-widths
         // both bounds have to collapse onto the value.
         EXPECT_NEAR(lo, v, 2e-6 * std::fabs(v) + 1e-8);
         EXPECT_NEAR(hi, v, 2e-6 * std::fabs(v) + 1e-8);
      }
      // 300 boxes with 20 reflections each; guards against a loop that quietly tests nothing.
      EXPECT_EQ(nbTest, 6000);
   }
}

// Where the derivative with respect to a* changes sign inside the box (h l < 0), a choice of
// edges made at the centre misses the true minimum; the bound must still enclose it.
TEST(ReciprocalCell, MonoclinicBoundsHoldWhereTheSlopeChangesSign)
{
   // q(a*) = 4 a*^2 + 9 c*^2 - 12 a* c* cos at h=2, l=-3, with a minimum at a* = 1.5 c* cos.
   ReciprocalCell c(0, 0.1f, 0.1f, 0.2f, 0.3f, 0, 0, MONOCLINIC);
   // The box is a* 0.08 to 0.12, c* 0.19 to 0.21 and cosine 0.25 to 0.35. At the centre the slope
   // 8 a* - 12 c* cos is 0.80 - 0.72 = 0.08, but at a* = 0.08 it is 0.64 - 0.72 = -0.08, so the
   // minimum at a* = 0.09 lies inside.
   const REAL d[7] = {0, 0.02f, 0, 0.01f, 0.05f, 0, 0};
   REAL lo, hi;
   c.InvDSquaredRange(2, 0, -3, d, lo, hi);
   // Starting values beyond anything the scan can produce, so the first point replaces both.
   REAL vmin = 1e9f, vmax = -1e9f;
   for (int i = 0; i <= 40; ++i)
      for (int j = 0; j <= 40; ++j)
         for (int m = 0; m <= 10; ++m)
         {
            ReciprocalCell x = c;
            // i / 20 - 1 runs from -1 to 1 for i = 0 to 40, so the scan includes the edges of the
            // box and its corners. Half-widths are again one index further on than the parameters.
            x.par[0] = c.par[0] + d[1] * (i / 20.f - 1);
            x.par[2] = c.par[2] + d[3] * (j / 20.f - 1);
            x.par[3] = c.par[3] + d[4] * (m / 5.f - 1);
            const REAL v = x.InvDSquared(2, 0, -3);
            vmin = std::min(vmin, v);
            vmax = std::max(vmax, v);
         }
   EXPECT_LE(lo, vmin + 1e-7f);
   EXPECT_GE(hi, vmax - 1e-7f);
   // The true minimum is 9 c*^2 (1 - cos^2) = 0.2851, at c* = 0.19, cosine 0.35 and a* = 0.09975.
   // Taking a* at its edge 0.08 would give 0.2867, above the minimum.
   EXPECT_NEAR(lo, vmin, 2e-3); // and the bound is tight
   // The maximum, 0.3789, lies on the corner a* = 0.12, c* = 0.21, cosine 0.25. The scan visits
   // that point, so the tolerance can be much smaller than for the minimum.
   EXPECT_NEAR(hi, vmax, 1e-6);
}

//////////////////////////////////////////////////////////////////////// Scoring

const ReciprocalCell kCubic564(0, REAL(1 / 5.64), 0, 0, 0, 0, 0, CUBIC);

TEST(CellExplorerScore, TrueCellIndexesEveryPeak)
{
   PeakList pl;
   tarsel_test::FillPeakList(pl, kCubic564, 20, 5e-5, 4e-4);
   ASSERT_EQ(pl.GetNbPeak(), 20u);
   // The third argument is the number of peaks that may be discounted. The fifth makes Score write
   // h, k, l, d2calc and isIndexed into the peaks, which the checks below read.
   const REAL score = CellExplorer::Score(pl, kCubic564, 0, false, true);
   EXPECT_GT(score, 100);
   std::set<int> m2;
   for (const PeakList::Peak& p : pl.mPeaks)
   {
      ASSERT_TRUE(p.isIndexed);
      EXPECT_NEAR(p.d2calc, kCubic564.InvDSquared(REAL(p.h), REAL(p.k), REAL(p.l)), 1e-6);
      // An error e on 1/d changes 1/d^2 by about 2 (1/d) e. The tolerance is three times that for
      // e = 5e-5.
      EXPECT_NEAR(p.d2calc, p.d2obs, 3 * 2 * 5e-5 * p.dobs);
      // Collecting the sum of squares in a set shows that no two peaks were given the same cubic
      // line.
      m2.insert(p.h * p.h + p.k * p.k + p.l * p.l);
   }
   EXPECT_EQ(m2.size(), 20u); // 20 different lines
   EXPECT_EQ(*m2.begin(), 1);
   // A wrong cell scores far lower.
   const ReciprocalCell wrong(0, REAL(1 / 5.80), 0, 0, 0, 0, 0, CUBIC);
   EXPECT_LT(CellExplorer::Score(pl, wrong), 0.2 * score);
}

TEST(CellExplorerScore, SpuriousPeakIsDiscountedAndCounted)
{
   PeakList pl;
   tarsel_test::FillPeakList(pl, kCubic564, 20, 5e-5, 4e-4);
   // An alien line between (2,1,1) and (2,2,0).
   const REAL alien = REAL(std::sqrt(6.5) / 5.64);
   // AddPeak sorts the new peak into the list, so its index is not known beforehand and is looked
   // up by position. The exact comparison works because the same REAL value was stored.
   pl.AddPeak(alien, 4e-4f, 50);
   int ia = -1;
   for (unsigned i = 0; i < pl.GetNbPeak(); ++i)
      if (pl.mPeaks[i].dobs == alien) ia = int(i);
   ASSERT_GE(ia, 0);
   const REAL without = CellExplorer::Score(pl, kCubic564, 0, false, true);
   // Each scoring that stores its result adds one to stats of the discounted peak, so stats must
   // equal the number of passes. The call above with no spurious peak allowed must not have
   // counted, or the first pass would find 2.
   for (int n = 1; n <= 3; ++n)
   {
      const REAL s = CellExplorer::Score(pl, kCubic564, 1, false, true);
      EXPECT_GT(s, 50);
      EXPECT_GT(s, 3 * without);
      EXPECT_FALSE(pl.mPeaks[ia].isIndexed);
      EXPECT_EQ(pl.mPeaks[ia].stats, n);
   }
   for (unsigned i = 0; i < pl.GetNbPeak(); ++i)
      if (int(i) != ia)
      {
         EXPECT_TRUE(pl.mPeaks[i].isIndexed);
         EXPECT_EQ(pl.mPeaks[i].stats, 0);
      }
}

TEST(CellExplorerScore, GeneratedLinesAreEveryEnumeratedReflection)
{
   PeakList pl;
   tarsel_test::FillPeakList(pl, kCubic564, 10, 5e-5, 4e-4);
   // The generated lines reach to twice the highest observed 1/d^2, itself enlarged by 5 percent.
   // This limit must match the one used inside Score, or the two sets below differ.
   const REAL qmax = pl.mPeaks.back().d2obs * 1.05f * 2;
   const REAL s = CellExplorer::Score(pl, kCubic564, 0, false, true, true);
   EXPECT_GT(s, 0);
   // With the sixth argument set, the lines go to mCalcLines and the peaks are not assigned, even
   // though storing was requested too.
   for (const PeakList::Peak& p : pl.mPeaks) EXPECT_FALSE(p.isIndexed);
   // Cubic: h, k, l >= 0, each reached once.
   std::multiset<std::tuple<int, int, int>> expected, got;
   // The limit of 30 only has to lie beyond qmax: h = 29 alone already gives 841 x 0.03144 = 26.4.
   for (int h = 0; h < 30; ++h)
      for (int k = 0; k < 30; ++k)
         for (int l = 0; l < 30; ++l)
            if ((h || k || l) && kCubic564.InvDSquared(REAL(h), REAL(k), REAL(l)) <= qmax)
               expected.insert(std::make_tuple(h, k, l));
   for (const PeakList::Peak& p : pl.mCalcLines)
   {
      got.insert(std::make_tuple(p.h, p.k, p.l));
      EXPECT_FLOAT_EQ(p.d2calc, kCubic564.InvDSquared(REAL(p.h), REAL(p.k), REAL(p.l)));
   }
   EXPECT_EQ(got, expected);
}

TEST(CellExplorerScore, MonoclinicEnumerationReachesBothSignsOfL)
{
   // Negative h l lines are lower than positive ones when cos(beta*) > 0.
   const ReciprocalCell mono(0, 0.14f, 0.11f, 0.09f, 0.2f, 0, 0, MONOCLINIC);
   PeakList pl;
   tarsel_test::FillPeakList(pl, mono, 25, 0, 4e-4);
   CellExplorer::Score(pl, mono, 0, false, true);
   for (const PeakList::Peak& p : pl.mPeaks)
   {
      EXPECT_TRUE(p.isIndexed);
      EXPECT_NEAR(p.d2calc, p.d2obs, 1e-6);
   }
   // Every distinct reflection of the half space h >= 0, k >= 0 appears among the lines.
   CellExplorer::Score(pl, mono, 0, false, false, true);
   const REAL qmax = pl.mPeaks.back().d2obs * 1.05f * 2;
   std::set<std::tuple<int, int, int>> expected, got;
   // With h = 0 the cross term vanishes and (0,k,-l) equals (0,k,l), so one of the two is dropped
   // here and, by the same test, from the generated lines. Sets are used, so repeats are tolerated
   // in this test.
   for (int h = 0; h < 30; ++h)
      for (int k = 0; k < 30; ++k)
         for (int l = -30; l < 30; ++l)
            if ((h || k || l) && !(h == 0 && l < 0) &&
                mono.InvDSquared(REAL(h), REAL(k), REAL(l)) <= qmax)
               expected.insert(std::make_tuple(h, k, l));
   for (const PeakList::Peak& p : pl.mCalcLines)
      if (!(p.h == 0 && p.l < 0)) got.insert(std::make_tuple(p.h, p.k, p.l));
   EXPECT_EQ(got, expected);
}

TEST(CellExplorerScore, EmptyListAndTooManySpuriousPeaks)
{
   PeakList empty;
   // An empty list must score 0 whichever storing options are set, and must leave no calculated
   // lines behind.
   EXPECT_EQ(CellExplorer::Score(empty, kCubic564, 0, true, true, false), 0);
   EXPECT_EQ(CellExplorer::Score(empty, kCubic564, 3, false, false, true), 0);
   EXPECT_TRUE(empty.mCalcLines.empty());
   PeakList pl;
   tarsel_test::FillPeakList(pl, kCubic564, 3, 5e-5, 4e-4);
   // All peaks allowed as spurious: one is always kept, so the score stays finite.
   const REAL s = CellExplorer::Score(pl, kCubic564, 5, false, true);
   EXPECT_TRUE(std::isfinite(s));
   EXPECT_GT(s, 0);
   int nbIndexed = 0;
   // Adds the flags as 0 or 1. Five spurious peaks are allowed but there are three, so two are
   // discounted and one stays indexed.
   for (const PeakList::Peak& p : pl.mPeaks) nbIndexed += p.isIndexed;
   EXPECT_EQ(nbIndexed, 1);
}

//////////////////////////////////////////////////////////////////////// Explorer set-up

TEST(CellExplorer, InitBuildsTheSearchBoxAndParameters)
{
   PeakList pl;
   tarsel_test::FillPeakList(pl, kCubic564, 10, 5e-5, 4e-4);
   const struct
   {
      // nb counts the search parameters including the zero shift. nlen says how many of the
      // following ones are reciprocal lengths; those after them are cosines.
      CrystalSystem lat;
      unsigned nb;
      int nlen;
   } table[] = {{TRICLINIC, 7, 3},    {MONOCLINIC, 5, 3}, {ORTHORHOMBIC, 4, 3}, {HEXAGONAL, 3, 2},
                {RHOMBOHEDRAL, 3, 2}, {TETRAGONAL, 3, 2}, {CUBIC, 2, 1}};
   for (const auto& t : table)
   {
      CellExplorer ex(pl, t.lat);
      EXPECT_EQ(ex.GetClassName(), "CellExplorer");
      EXPECT_EQ(ex.GetName(), "Some CellExplorer Object");
      EXPECT_EQ(ex.GetLSQFunctionCount(), 1u);
      ASSERT_EQ(ex.GetNbSearchPar(), t.nb) << t.lat;
      ASSERT_EQ(ex.GetParCount(), int(t.nb));
      EXPECT_EQ(ex.GetPar(0).GetName(), "Zero");
      // The refinable parameters point straight into the explorer's own cell, so a refinement
      // changes GetRecCell() directly. Assigning a new cell to GetRecCell() keeps the pointers
      // valid.
      EXPECT_EQ(ex.GetPar(0).GetPointer(), &ex.GetRecCell().zero);
      EXPECT_TRUE(ex.GetPar(0).IsLimited());
      EXPECT_FLOAT_EQ(ex.GetPar(0).GetMin(), -0.01f);
      for (unsigned i = 1; i < t.nb; ++i)
      {
         const RefinablePar& p = ex.GetPar(static_cast<int32_t>(i));
         EXPECT_EQ(p.GetName(), "Reciprocal unit cell par #" + std::to_string(i - 1));
         EXPECT_EQ(p.GetPointer(), &ex.GetRecCell().par[i - 1]);
         EXPECT_FALSE(p.IsLimited());
         EXPECT_FLOAT_EQ(p.GetDerivStep(), 1e-4f);
         // Parameter i stands for par[i - 1], so i up to nlen is a length with maximum 1 and
         // anything beyond is a cosine with maximum 0.5.
         EXPECT_FLOAT_EQ(p.GetMax(), int(i) <= t.nlen ? 1.f : 0.5f);
      }
      // Both the start and the width are 0, so the search itself holds the zero shift at 0.
      EXPECT_EQ(ex.GetMin()[0], 0);
      EXPECT_EQ(ex.GetRange()[0], 0);
      EXPECT_FLOAT_EQ(ex.GetMin()[1], 1 / 25.f);
      // GetRange is the width of the interval, not its upper end. Direct lengths of 4 to 25 become
      // reciprocal ones of 0.04 to 0.25, a width of 0.21.
      EXPECT_FLOAT_EQ(ex.GetRange()[1], 1 / 4.f - 1 / 25.f);
      if (t.lat == RHOMBOHEDRAL)
      {
         EXPECT_FLOAT_EQ(ex.GetMin()[2], -0.5f);
         EXPECT_FLOAT_EQ(ex.GetRange()[2], 1.f);
      }
      if (t.lat == MONOCLINIC)
      {
         // Index 4 is par[3], the cosine of beta*. Values from 0 to 0.5 mean beta* from 90 down to
         // 60 degrees, hence beta from 90 up to 120.
         EXPECT_FLOAT_EQ(ex.GetMin()[4], 0);
         EXPECT_NEAR(ex.GetRange()[4], 0.5f, 1e-6);
      }
   }
}

TEST(CellExplorer, SearchesRefuseInputTheyCannotHandle)
{
   PeakList empty;
   CellExplorer e0(empty, CUBIC);
   EXPECT_THROW(e0.DifferentialEvolutionSearch(2), DelmoraException);
   EXPECT_THROW(e0.DicvolSearch(), DelmoraException);
   PeakList pl;
   tarsel_test::FillPeakList(pl, kCubic564, 4, 5e-5, 4e-4);
   CellExplorer ex(pl, CUBIC);
   // As many spurious peaks as there are peaks leaves nothing to index, so both searches refuse.
   ex.SetNbSpurious(4);
   EXPECT_THROW(ex.DifferentialEvolutionSearch(2), DelmoraException);
   EXPECT_THROW(ex.DicvolSearch(), DelmoraException);
   // Reset first, so that the next exception can only come from the volume interval, which has no
   // width.
   ex.SetNbSpurious(0);
   ex.SetVolumeMinMax(500, 500);
   EXPECT_THROW(ex.DicvolSearch(), DelmoraException);
   CellExplorer tri(pl, TRICLINIC);
   // Written out instead of using EXPECT_THROW because the message is checked too: it has to name
   // the lattice.
   try
   {
      tri.DicvolSearch();
      ADD_FAILURE() << "a triclinic dichotomy must be refused";
   }
   catch (const DelmoraException& e)
   {
      EXPECT_NE(e.GetMessage().find("TRICLINIC"), std::string::npos);
   }
   EXPECT_TRUE(tri.GetSolutions().empty());
}

TEST(CellExplorer, MonoclinicVolumeAdjustmentEndsWhenTheVolumeCannotBeReached)
{
   // Returning from the search is part of the test. With lengths of at least 12, a* b* c* is at
   // most 1/1728 = 0.00058 while 1/Vmax is 0.001, so an adjustment that waited to reach it would
   // run on without end.
   PeakList pl;
   tarsel_test::FillPeakList(pl, ReciprocalCell(0, 0.08f, 0.075f, 0.07f, 0.1f, 0, 0, MONOCLINIC),
                             15, 5e-5, 4e-4);
   CellExplorer ex(pl, MONOCLINIC);
   ex.SetLengthMinMax(12, 13); // 12^3 > 1000: a* b* c* can never reach 1/Vmax
   ex.SetVolumeMinMax(0, 1000);
   ex.SetAngleMinMax(REAL(M_PI / 2), REAL(2 * M_PI / 3));
   ex.SetSeed(2);
   ex.DifferentialEvolutionSearch(5);
   // A best score at or below 5: no refinement, no solution.
   EXPECT_LE(CellExplorer::Score(pl, ex.GetRecCell()), 5);
   EXPECT_TRUE(ex.GetSolutions().empty());
}

//////////////////////////////////////////////////////////////////////// Least squares

TEST(CellExplorerLSQ, VectorsHoldTheIndexedPeaksWithIntensityWeights)
{
   PeakList pl;
   tarsel_test::FillPeakList(pl, kCubic564, 8, 0, 4e-4);
   // With every intensity at 100, a tenth of the maximum is 10; peaks at or above that get weight
   // 1.
   for (unsigned i = 0; i < pl.GetNbPeak(); ++i) pl.mPeaks[i].iobs = 100;
   pl.mPeaks[2].iobs = 5;                              // below 0.1 x Imax: weight 5/10
   pl.AddPeak(REAL(std::sqrt(40.5) / 5.64), 4e-4f, 1); // alien, discounted: left unindexed
   CellExplorer ex(pl, CUBIC);
   ex.SetNbSpurious(1);
   // The cell is set before EnterOptimization, so the peaks are assigned with the true cell.
   ex.GetRecCell() = kCubic564;
   ex.EnterOptimization();
   const RealVector& obs = ex.GetLSQObs(0);
   // Eight of the nine peaks: the discounted one takes no part in the fit. It has the highest
   // position and sorts last, so indices 0 to 7 agree between the vectors and the list.
   ASSERT_EQ(obs.numElements(), 8);
   EXPECT_EQ(ex.GetLSQWeight(0).numElements(), 8);
   EXPECT_EQ(ex.GetLSQCalc(0).numElements(), 8);
   for (int i = 0; i < 8; ++i)
   {
      EXPECT_FLOAT_EQ(obs(i), pl.mPeaks[i].d2obs);
      EXPECT_FLOAT_EQ(ex.GetLSQWeight(0)(i), i == 2 ? 0.5f : 1.f);
      EXPECT_NEAR(ex.GetLSQCalc(0)(i), obs(i), 1e-6);
   }
   const RealVector& dz = ex.GetLSQDeriv(0, ex.GetPar(0));
   for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(dz(i), 1);
   const RealVector& da = ex.GetLSQDeriv(0, ex.GetPar(1));
   // With zero shift 0, 1/d^2 is a*^2 times the sum of squares, so its derivative is 2 (1/d^2)/a*.
   // For a sum of 1 that is 2 x 0.03144/0.1773 = 0.3546.
   for (int i = 0; i < 8; ++i) EXPECT_NEAR(da(i), 2 * obs(i) / kCubic564.par[0], 1e-4);
   ex.LeaveOptimization();
}

TEST(CellExplorerLSQ, RefinementRecoversTheCell)
{
   PeakList pl;
   tarsel_test::FillPeakList(pl, kCubic564, 15, 2e-5, 4e-4);
   CellExplorer ex(pl, CUBIC);
   // Starts 0.02 away from the true length, ten times the tolerance below, so an unchanged cell
   // would fail.
   ex.GetRecCell() = ReciprocalCell(0, REAL(1 / 5.62), 0, 0, 0, 0, 0, CUBIC);
   ex.GetLSQObj().SetFittedObject(ex, 0);
   ex.GetLSQObj().Refine();
   EXPECT_NEAR(ex.GetRecCell().ToDirectCell()[0], 5.64, 2e-3);
   // The zero shift is refined along with a* and could absorb part of its error; it must return
   // close to 0.
   EXPECT_NEAR(ex.GetRecCell().zero, 0, 2e-5);
}

//////////////////////////////////////////////////////////////////////// Solutions

TEST(CellExplorer, CloseSolutionsMergeKeepingTheHigherScore)
{
   PeakList pl;
   tarsel_test::FillPeakList(pl, kCubic564, 5, 5e-5, 4e-4);
   CellExplorer ex(pl, CUBIC);
   // Orthorhombic, although the explorer is cubic, so that the three lengths can differ from one
   // another. The other two lengths are filled in below, after which c2 and c3 have to be copied
   // again.
   ReciprocalCell c1(0, REAL(1 / 5.640), 0, 0, 0, 0, 0, ORTHORHOMBIC);
   ReciprocalCell c2 = c1, c3 = c1;
   c1.par[1] = c1.par[2] = c1.par[0];
   c2 = c1;
   c2.par[0] = REAL(1 / 5.641); // 0.001 angstrom apart in a only
   c3 = c1;
   c3.par[2] = REAL(1 / 6.0);
   EXPECT_TRUE(CellExplorer::SameCell(c1, c2));
   EXPECT_FALSE(CellExplorer::SameCell(c1, c3));
   // The two close cells are pushed with a different one between them and the best score last, so
   // merging may rely neither on neighbouring entries nor on the order of arrival.
   ex.GetSolutions().push_back(std::make_pair(c1, REAL(20)));
   ex.GetSolutions().push_back(std::make_pair(c3, REAL(30)));
   ex.GetSolutions().push_back(std::make_pair(c2, REAL(40)));
   ex.ReduceSolutions();
   ASSERT_EQ(ex.GetSolutions().size(), 2u);
   EXPECT_FLOAT_EQ(ex.GetSolutions().front().second, 40);
   // The kept cell is the one that earned the higher score, neither the first one found nor an
   // average; the list is ordered with the best score in front.
   EXPECT_FLOAT_EQ(ex.GetSolutions().front().first.par[0], REAL(1 / 5.641));
   EXPECT_FLOAT_EQ(ex.GetSolutions().back().second, 30);
}

} // namespace
