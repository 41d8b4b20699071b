// Space groups against cctbx: symbols, counts, flags, brick, positions, reflections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "Delmora/crystal/SpaceGroup.h"

using namespace Delmora;

namespace
{

std::vector<std::string> gMessages;
void CollectMessage(const std::string& m)
{
   gMessages.push_back(m);
}

// Installs a message collector for the life of a test.
struct MessageCapture
{
   void (*mOld)(const std::string&);
   MessageCapture() : mOld(gMessageSink)
   {
      gMessages.clear();
      gMessageSink = &CollectMessage;
   }
   ~MessageCapture() { gMessageSink = mOld; }
};

struct GroupRef
{
   const char* input;
   int number;
   const char* stored;
   int nSmx, nLtr;
   bool centric, inversionAtOrigin;
   char extension;
   int uniqueAxis; // 0 outside 3-15
   int orderZ;
   double brick[6];               // x min, x max, y min, y max, z min, z max
   std::complex<double> orbit[5]; // sum over all images of exp(2 pi i h.r), h below
   int originImages;              // distinct images of (0,0,0)
   int reflections[6][2];         // (epsilon, number of equivalents) for the indices below
};

const double kPoint[3] = {0.1234, 0.3456, 0.0789};
const int kOrbitHkl[5][3] = {{1, 2, 3}, {2, 4, -2}, {4, 2, 2}, {2, -4, 6}, {6, 2, 4}};
const int kReflHkl[6][3] = {{1, 2, 3}, {0, 0, 1}, {1, 1, 1}, {2, 0, 0}, {0, 1, 0}, {0, 0, 2}};

// Values from python3-cctbx 2022.9, printed by this script:
// # Reference values for the space-group tests (python3-cctbx).
// import cmath
// from cctbx import sgtbx, miller
// groups = ["P1", "P -1", "P 21/c", "P21/c", "C 2/c", "P 1 1 21/b", "P 1 1 2", "B 1 1 2",
//           "P 21 1 1", "-P 2ybc", " P 2yb", "P n m a", "62", "P 4", "P 43 21 2", "I 41/a m d",
//           "I 41/a m d:1", "R 3", "R -3:R", "R -3 m:H", "P 63/m m c", "F m -3 m", "F d -3 m:1",
//           "227", "P n n n:1", "I a -3 d"]
// p = (0.1234, 0.3456, 0.0789)
// hkls = [(1, 2, 3), (0, 0, 1), (1, 1, 1), (2, 0, 0), (0, 1, 0), (0, 0, 2)]
// for s in groups:
//     try:
//         sy = sgtbx.space_group_symbols(s, "")
//         g = sgtbx.space_group(sy)
//     except RuntimeError:
//         g = sgtbx.space_group(s)
//         sy = g.match_tabulated_settings()
//     ext = sy.extension()
//     stored = sy.hermann_mauguin() + ((":" + ext) if ext != "\0" else "")
//     axis = 0
//     if 3 <= sy.number() <= 15:
//         for op in g.smx():
//             i = op.r().info()
//             if abs(i.type()) == 2:
//                 axis = [abs(x) for x in i.ev()].index(1)
//     b = sgtbx.brick(g.type())
//     bounds = [float(b(i, j).value()) for i in range(3) for j in range(2)] if hasattr(b, "__call__") else None
//     if bounds is None:
//         import re
//         bounds = []
//         for part in b.as_string().split(";"):
//             lo, hi = re.split(r"<=?[xyz]<=?", part.strip())
//             from fractions import Fraction
//             bounds += [float(Fraction(lo)), float(Fraction(hi))]
//     ops = [op for op in g.all_ops()]
//     imgs = [op * p for op in ops]
//     F = []
//     for h in [(1, 2, 3), (2, 4, -2), (4, 2, 2), (2, -4, 6), (6, 2, 4)]:
//         f = sum(cmath.exp(2j * cmath.pi * sum(h[k] * r[k] for k in range(3))) for r in imgs)
//         F.append(f)
//     zero = set()
//     for op in ops:
//         r = op * (0, 0, 0)
//         zero.add(tuple(round(x % 1.0, 5) % 1.0 for x in r))
//     refl = []
//     for h in hkls:
//         sei = miller.sym_equiv_indices(g, h)
//         refl.append((g.epsilon(h), len(sei.indices())))
//     inv0 = (not g.is_centric()) or g.is_origin_centric()
//     print('   {"%s", %d, "%s", %d, %d, %s, %s, %s, %d, %d, {%s}, {%s}, %d, {%s}},' % (
//         s, sy.number(), stored, g.n_smx(), g.n_ltr(), "true" if g.is_centric() else "false",
//         "true" if inv0 else "false", ("'%s'" % ext) if ext != "\0" else "0", axis, g.order_z(),
//         ", ".join("%.6g" % x for x in bounds),
//         ", ".join("{%.6f, %.6f}" % (f.real, f.imag) for f in F), len(zero),
//         ", ".join("{%d, %d}" % e for e in refl)))
const GroupRef kGroups[] = {
   {"P1",
    1,
    "P 1",
    1,
    1,
    false,
    true,
    0,
    0,
    1,
    {0, 1, 0, 1, 0, 1},
    {{0.948501, 0.316775},
     {-0.983898, 0.178734},
     {-0.549548, 0.835462},
     {-0.524105, 0.851654},
     {-0.017592, -0.999845}},
    1,
    {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}},
   {"P -1",
    2,
    "P -1",
    1,
    1,
    true,
    true,
    0,
    0,
    2,
    {0, 1, 0, 0.5, 0, 1},
    {{1.897001, 0.000000},
     {-1.967795, 0.000000},
     {-1.099096, 0.000000},
     {-1.048210, 0.000000},
     {-0.035184, 0.000000}},
    1,
    {{1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}}},
   {"P 21/c",
    14,
    "P 1 21/c 1",
    2,
    1,
    true,
    true,
    0,
    1,
    4,
    {0, 1, 0, 0.25, 0, 1},
    {{2.872599, 0.000000},
     {-2.506442, 0.000000},
     {0.838694, 0.000000},
     {0.550405, 0.000000},
     {-1.355921, 0.000000}},
    2,
    {{1, 4}, {2, 2}, {1, 4}, {2, 2}, {2, 2}, {2, 2}}},
   {"P21/c",
    14,
    "P 1 21/c 1",
    2,
    1,
    true,
    true,
    0,
    1,
    4,
    {0, 1, 0, 0.25, 0, 1},
    {{2.872599, 0.000000},
     {-2.506442, 0.000000},
     {0.838694, 0.000000},
     {0.550405, 0.000000},
     {-1.355921, 0.000000}},
    2,
    {{1, 4}, {2, 2}, {1, 4}, {2, 2}, {2, 2}, {2, 2}}},
   {"C 2/c",
    15,
    "C 1 2/c 1",
    2,
    2,
    true,
    true,
    0,
    1,
    8,
    {0, 0.5, 0, 0.25, 0, 1},
    {{0.000000, 0.000000},
     {-5.012883, 0.000000},
     {1.677388, -0.000000},
     {1.100810, -0.000000},
     {-2.711843, 0.000000}},
    4,
    {{1, 4}, {2, 2}, {1, 4}, {2, 2}, {2, 2}, {2, 2}}},
   {"P 1 1 21/b",
    14,
    "P 1 1 21/b",
    2,
    1,
    true,
    true,
    0,
    2,
    4,
    {0, 1, 0, 0.25, 0, 1},
    {{3.662175, 0.000000},
     {-1.507016, 0.000000},
     {0.872193, 0.000000},
     {-2.597216, 0.000000},
     {1.456698, -0.000000}},
    2,
    {{1, 4}, {2, 2}, {1, 4}, {2, 2}, {2, 2}, {2, 2}}},
   {"P 1 1 2",
    3,
    "P 1 1 2",
    2,
    1,
    false,
    true,
    0,
    2,
    2,
    {0, 1, 0, 0.5, 0, 1},
    {{0.065914, 0.786924},
     {-0.753508, 1.151832},
     {0.436097, 0.666629},
     {-1.298608, 0.219084},
     {0.728349, -1.665857}},
    1,
    {{1, 2}, {2, 1}, {1, 2}, {1, 2}, {1, 2}, {2, 1}}},
   {"B 1 1 2",
    5,
    "B 1 1 2",
    2,
    2,
    false,
    true,
    0,
    2,
    4,
    {0, 0.5, 0, 0.5, 0, 1},
    {{0.131828, 1.573849},
     {-1.507016, 2.303664},
     {0.872193, 1.333258},
     {-2.597216, 0.438167},
     {1.456698, -3.331714}},
    2,
    {{1, 2}, {2, 1}, {1, 2}, {1, 2}, {1, 2}, {2, 1}}},
   {"P 21 1 1",
    4,
    "P 21 1 1",
    2,
    1,
    false,
    true,
    0,
    0,
    2,
    {0, 1, 0, 0.5, 0, 1},
    {{0.612720, -0.625165},
     {0.006390, 0.317768},
     {-1.164439, 0.046850},
     {0.033814, 1.681549},
     {-0.120454, -1.994541}},
    2,
    {{1, 2}, {1, 2}, {1, 2}, {2, 1}, {1, 2}, {1, 2}}},
   {"-P 2ybc",
    14,
    "P 1 21/c 1",
    2,
    1,
    true,
    true,
    0,
    1,
    4,
    {0, 1, 0, 0.25, 0, 1},
    {{2.872599, 0.000000},
     {-2.506442, 0.000000},
     {0.838694, 0.000000},
     {0.550405, 0.000000},
     {-1.355921, 0.000000}},
    2,
    {{1, 4}, {2, 2}, {1, 4}, {2, 2}, {2, 2}, {2, 2}}},
   {" P 2yb",
    4,
    "P 1 21 1",
    2,
    1,
    false,
    true,
    0,
    1,
    2,
    {0, 1, 0, 0.5, 0, 1},
    {{0.460702, 1.189731},
     {-1.253221, 1.141783},
     {0.419347, 1.082935},
     {0.275202, 0.250731},
     {-0.677961, -1.750787}},
    2,
    {{1, 2}, {1, 2}, {1, 2}, {1, 2}, {2, 1}, {1, 2}}},
   {"P n m a",
    62,
    "P n m a",
    4,
    1,
    true,
    true,
    0,
    0,
    8,
    {0, 0.5, 0, 0.25, 0, 1},
    {{-0.172209, 0.000000},
     {-0.065088, 0.000000},
     {1.580201, 0.000000},
     {0.117237, 0.000000},
     {-0.069763, -0.000000}},
    4,
    {{1, 8}, {4, 2}, {1, 8}, {4, 2}, {4, 2}, {4, 2}}},
   {"62",
    62,
    "P n m a",
    4,
    1,
    true,
    true,
    0,
    0,
    8,
    {0, 0.5, 0, 0.25, 0, 1},
    {{-0.172209, 0.000000},
     {-0.065088, 0.000000},
     {1.580201, 0.000000},
     {0.117237, 0.000000},
     {-0.069763, -0.000000}},
    4,
    {{1, 8}, {4, 2}, {1, 8}, {4, 2}, {4, 2}, {4, 2}}},
   {"P 4",
    75,
    "P 4",
    4,
    1,
    false,
    true,
    0,
    0,
    4,
    {0, 0.5, 0, 0.5, 0, 1},
    {{0.201706, 2.408099},
     {-0.399504, 0.610692},
     {1.157061, 1.768713},
     {-2.084110, 0.351603},
     {0.356557, -0.815506}},
    1,
    {{1, 4}, {4, 1}, {1, 4}, {1, 4}, {1, 4}, {4, 1}}},
   {"P 43 21 2",
    96,
    "P 43 21 2",
    8,
    1,
    false,
    true,
    0,
    0,
    8,
    {0, 0.5, 0, 0.5, 0, 0.5},
    {{0.571834, -0.580639},
     {-1.392380, 1.257516},
     {-1.392380, 1.257516},
     {-2.507968, -0.249982},
     {-0.063714, -1.776737}},
    4,
    {{1, 8}, {4, 2}, {1, 8}, {2, 4}, {2, 4}, {4, 2}}},
   {"I 41/a m d",
    141,
    "I 41/a m d:2",
    8,
    2,
    true,
    true,
    '2',
    0,
    32,
    {0, 0.25, 0, 0.25, -0.125, 0.375},
    {{-0.608861, -0.000000},
     {3.030227, 0.000000},
     {3.030227, -0.000000},
     {-5.458075, 0.000000},
     {-0.254857, 0.000000}},
    8,
    {{1, 16}, {8, 2}, {2, 8}, {4, 4}, {4, 4}, {8, 2}}},
   {"I 41/a m d:1",
    141,
    "I 41/a m d:1",
    8,
    2,
    true,
    false,
    '1',
    0,
    32,
    {0, 0.25, 0, 0.25, 0, 0.5},
    {{1.785559, -1.785559},
     {0.000000, 5.030063},
     {0.000000, 5.030063},
     {0.000000, -0.999927},
     {-0.254857, 0.000000}},
    4,
    {{1, 16}, {8, 2}, {2, 8}, {4, 4}, {4, 4}, {8, 2}}},
   {"R 3",
    146,
    "R 3:H",
    3,
    3,
    false,
    true,
    'H',
    0,
    9,
    {0, 0.333333, 0, 0.333333, 0, 1},
    {{-0.000000, -0.000000},
     {-2.380726, 0.636220},
     {-2.186929, 2.271842},
     {-5.548055, 1.502150},
     {-1.617871, -4.133642}},
    3,
    {{1, 3}, {3, 1}, {1, 3}, {1, 3}, {1, 3}, {3, 1}}},
   {"R -3:R",
    148,
    "R -3:R",
    3,
    1,
    true,
    true,
    'R',
    0,
    6,
    {0, 0.5, 0, 0.5, 0, 1},
    {{1.999824, -0.000000},
     {0.095576, 0.000000},
     {-0.683552, 0.000000},
     {0.290513, 0.000000},
     {1.250562, 0.000000}},
    1,
    {{1, 6}, {1, 6}, {3, 2}, {1, 6}, {1, 6}, {1, 6}}},
   {"R -3 m:H",
    166,
    "R -3 m:H",
    6,
    3,
    true,
    true,
    'H',
    0,
    36,
    {0, 0.333333, 0, 0.166667, 0, 1},
    {{0.000000, -0.000000},
     {-9.135310, 0.000000},
     {-9.135310, 0.000000},
     {-22.563703, 0.000000},
     {-5.037830, 0.000000}},
    3,
    {{1, 12}, {6, 2}, {1, 12}, {2, 6}, {2, 6}, {6, 2}}},
   {"P 63/m m c",
    194,
    "P 63/m m c",
    12,
    1,
    true,
    true,
    0,
    0,
    24,
    {0, 0.5, -0.333333, 0, 0.25, 0.75},
    {{3.888078, 0.000000},
     {-0.826127, 0.000000},
     {-0.826127, -0.000000},
     {-15.042469, -0.000000},
     {1.235854, 0.000000}},
    2,
    {{1, 24}, {12, 2}, {2, 12}, {4, 6}, {4, 6}, {12, 2}}},
   {"F m -3 m",
    225,
    "F m -3 m",
    24,
    4,
    true,
    true,
    0,
    0,
    192,
    {0, 0.25, 0, 0.25, 0, 0.5},
    {{-0.000000, -0.000000},
     {12.307044, -0.000000},
     {12.307044, -0.000000},
     {-26.310818, 0.000000},
     {-26.310818, 0.000000}},
    4,
    {{1, 48}, {8, 6}, {6, 8}, {8, 6}, {8, 6}, {8, 6}}},
   {"F d -3 m:1",
    227,
    "F d -3 m:1",
    24,
    4,
    true,
    false,
    '1',
    0,
    192,
    {0, 0.125, 0, 0.125, 0, 1},
    {{0.000000, -0.000000},
     {12.307044, 0.000000},
     {12.307044, -0.000000},
     {-26.310818, -0.000000},
     {-26.310818, 0.000000}},
    8,
    {{1, 48}, {8, 6}, {6, 8}, {8, 6}, {8, 6}, {8, 6}}},
   {"227",
    227,
    "F d -3 m:2",
    24,
    4,
    true,
    true,
    '2',
    0,
    192,
    {0, 0.125, 0, 0.125, 0, 1},
    {{0.000000, -0.000000},
     {34.225217, -0.000000},
     {-34.225217, 0.000000},
     {8.802940, -0.000000},
     {8.802940, 0.000000}},
    16,
    {{1, 48}, {8, 6}, {6, 8}, {8, 6}, {8, 6}, {8, 6}}},
   {"P n n n:1",
    48,
    "P n n n:1",
    4,
    1,
    true,
    false,
    '1',
    0,
    8,
    {0, 0.5, 0, 0.25, 0, 1},
    {{-0.172209, -0.000000},
     {-0.065088, 0.000000},
     {1.580201, -0.000000},
     {0.117237, -0.000000},
     {-0.069763, -0.000000}},
    2,
    {{1, 8}, {4, 2}, {1, 8}, {4, 2}, {4, 2}, {4, 2}}},
   {"I a -3 d",
    230,
    "I a -3 d",
    24,
    2,
    true,
    true,
    0,
    0,
    96,
    {0, 0.125, -0.125, 0, 0.125, 0.875},
    {{-15.338008, -0.000000},
     {6.153522, 0.000000},
     {6.153522, -0.000000},
     {-13.155409, -0.000000},
     {-13.155409, 0.000000}},
    16,
    {{1, 48}, {8, 6}, {6, 8}, {8, 6}, {8, 6}, {8, 6}}},
};

class SpaceGroupTable : public ::testing::TestWithParam<GroupRef>
{
};

std::string CaseName(const ::testing::TestParamInfo<GroupRef>& info)
{
   std::string s = std::to_string(info.index) + "_";
   for (const char* c = info.param.input; *c; ++c)
      s += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
   return s;
}

} // namespace

TEST_P(SpaceGroupTable, MatchesCctbx)
{
   const GroupRef& ref = GetParam();
   MessageCapture capture;
   testing::internal::CaptureStdout();
   SpaceGroup sg;
   sg.SetSymbol(ref.input);
   testing::internal::GetCapturedStdout();

   EXPECT_EQ(sg.GetNumber(), ref.number);
   EXPECT_EQ(sg.GetSymbol(), ref.stored);
   EXPECT_EQ(sg.GetSymmetryCount(), ref.nSmx);
   EXPECT_EQ(sg.GetTranslationCount(), ref.nLtr);
   EXPECT_EQ(sg.IsCentrosymmetric(), ref.centric);
   EXPECT_EQ(sg.IsInversionCentreAtOrigin(), ref.inversionAtOrigin);
   EXPECT_EQ(sg.GetExtension(), ref.extension);
   EXPECT_EQ(sg.GetUniqueAxis(), ref.uniqueAxis);
   EXPECT_EQ(int(sg.GetOperationTable().size()), ref.nSmx);
   EXPECT_EQ(int(sg.GetTranslationTable().size()), ref.nLtr);

   const AsymmetricBox& box = sg.GetAsymmetricBox();
   const REAL bounds[6] = {box.Xmin(), box.Xmax(), box.Ymin(), box.Ymax(), box.Zmin(), box.Zmax()};
   for (int i = 0; i < 6; ++i) EXPECT_NEAR(bounds[i], ref.brick[i], 1e-5) << "bound " << i;

   // General position: all copies, compared through the orbit sums.
   const RealMatrix all =
      sg.GetEquivalentPositions(REAL(kPoint[0]), REAL(kPoint[1]), REAL(kPoint[2]));
   ASSERT_EQ(all.rows(), ref.orderZ);
   ASSERT_EQ(all.cols(), 3);
   for (int n = 0; n < 5; ++n)
   {
      std::complex<double> f(0, 0);
      for (int i = 0; i < all.rows(); ++i)
      {
         double phase = 0;
         for (int j = 0; j < 3; ++j) phase += kOrbitHkl[n][j] * double(all(i, j));
         f += std::polar(1.0, 2 * M_PI * phase);
      }
      EXPECT_NEAR(f.real(), ref.orbit[n].real(), 2e-3 * ref.orderZ) << "hkl #" << n;
      EXPECT_NEAR(f.imag(), ref.orbit[n].imag(), 2e-3 * ref.orderZ) << "hkl #" << n;
   }
   // A general point keeps all its copies once reduced; the origin collapses.
   EXPECT_EQ(sg.GetEquivalentPositions(REAL(kPoint[0]), REAL(kPoint[1]), REAL(kPoint[2]), false,
                                       false, true)
                .rows(),
             ref.orderZ);
   EXPECT_EQ(sg.GetEquivalentPositions(0, 0, 0, false, false, true).rows(), ref.originImages);
   // Operations alone, and inversion without centring.
   EXPECT_EQ(sg.GetEquivalentPositions(.1f, .2f, .3f, true, true).rows(), ref.nSmx);
   EXPECT_EQ(sg.GetEquivalentPositions(.1f, .2f, .3f, false, true).rows(),
             ref.nSmx * (ref.centric ? 2 : 1));

   for (int n = 0; n < 6; ++n)
   {
      const REAL h = REAL(kReflHkl[n][0]), k = REAL(kReflHkl[n][1]), l = REAL(kReflHkl[n][2]);
      EXPECT_EQ(sg.ReflectionEpsilon(h, k, l), ref.reflections[n][0]) << "hkl #" << n;
      EXPECT_EQ(sg.GetEquivalentReflections(h, k, l).rows(), ref.reflections[n][1]) << "hkl #" << n;
   }
}

INSTANTIATE_TEST_SUITE_P(Cctbx, SpaceGroupTable, ::testing::ValuesIn(kGroups), CaseName);

TEST(SpaceGroup, NewGroupIsP1)
{
   testing::internal::CaptureStdout();
   SpaceGroup sg;
   testing::internal::GetCapturedStdout();
   EXPECT_EQ(sg.GetNumber(), 1);
   EXPECT_EQ(sg.GetSymbol(), "P 1");
   EXPECT_EQ(sg.GetSymmetryCount(), 1);
   EXPECT_EQ(sg.GetTranslationCount(), 1);
   EXPECT_FALSE(sg.IsCentrosymmetric());
   EXPECT_GT(sg.GetClock().GetTick(), 0u);
}

TEST(SpaceGroup, MessagesAndPrintout)
{
   MessageCapture capture;
   testing::internal::CaptureStdout();
   SpaceGroup sg;
   gMessages.clear();
   sg.SetSymbol("F d -3 m:1");
   const std::string out = testing::internal::GetCapturedStdout();
   ASSERT_EQ(gMessages.size(), 2u);
   EXPECT_EQ(gMessages[0], "Initializing spacegroup: F d -3 m:1");
   EXPECT_EQ(gMessages[1], "Initialized spacegroup: F d -3 m:1 (Using origin choice #1)");
   EXPECT_NE(out.find("->>Parallelepipedic Asymmetric Unit, from cctbx::sgtbx::brick:\n"),
             std::string::npos);
   EXPECT_NE(
      out.find("SpaceGroup:\n  Schoenflies symbol = Oh^7\n  Hermann-Maugin symbol = F d -3 m\n"
               "  Hall symbol =  F 4d 2 3 -1d\n  SgNumber = 227\n  Number of Seitz Matrix = 24\n"
               "  Number of Translation Vectors = 4\n  List of Seitz Matrices : \n    x,y,z\n"),
      std::string::npos)
      << out;
   EXPECT_NE(out.find("  There is an inversion center at 0.125 0.125 0.125\n"), std::string::npos);
   EXPECT_NE(out.find("  List of Translation vectors :\n     0,0,0\n     0,0.5,0.5\n"),
             std::string::npos);
   EXPECT_NE(out.find("Extension (origin choice, rhomboedral/hexagonal):1\n"), std::string::npos);

   testing::internal::CaptureStdout();
   sg.SetSymbol("P 4");
   EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "\nExtension (origin choice, rhomboedral/hexagonal):\n"),
             std::string::npos);

   const char* suffixes[][2] = {{"227", " (Using origin choice #2)"},
                                {"R -3:R", " (Using Rhombohedral cell)"},
                                {"R 3", " (Using Hexagonal cell)"},
                                {"P 21/c", ""}};
   for (auto& s : suffixes)
   {
      gMessages.clear();
      testing::internal::CaptureStdout();
      sg.SetSymbol(s[0]);
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(gMessages.size(), 2u);
      EXPECT_EQ(gMessages[1], std::string("Initialized spacegroup: ") + s[0] + s[1]);
   }
}

TEST(SpaceGroup, SameSymbolTwiceDoesNothing)
{
   MessageCapture capture;
   testing::internal::CaptureStdout();
   SpaceGroup sg;
   sg.SetSymbol("P 21/c");
   testing::internal::GetCapturedStdout();
   const uint64_t tick = sg.GetClock().GetTick();
   gMessages.clear();
   testing::internal::CaptureStdout();
   sg.SetSymbol("P 1 21/c 1"); // the stored form
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_TRUE(gMessages.empty());
   EXPECT_TRUE(out.empty());
   EXPECT_EQ(sg.GetClock().GetTick(), tick);
}

TEST(SpaceGroup, HallSymbolOutsideTheTable)
{
   MessageCapture capture;
   testing::internal::CaptureStdout();
   SpaceGroup sg;
   sg.SetSymbol(" P 2yb");
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_NE(out.find("Failed lookup symbol, try Hall symbol ?\n"), std::string::npos);
   EXPECT_EQ(sg.GetNumber(), 4);
   EXPECT_EQ(sg.GetSymbol(), "P 1 21 1");
   EXPECT_EQ(sg.GetHallSymbol(), " P 2yb");
   EXPECT_EQ(gMessages.back(), "Initialized spacegroup:  P 2yb");
}

// Unreadable symbols, and a Hall symbol whose setting is not tabulated (it parses, but
// cctbx finds no tabulated match), are refused: the previous group stays, untouched.
TEST(SpaceGroup, RefusedSymbolsKeepThePreviousGroup)
{
   const char* bad[] = {"Q 99", "P 2yb (x,y,z+1/4)", "", "231"};
   for (const char* symbol : bad)
   {
      MessageCapture capture;
      testing::internal::CaptureStdout();
      SpaceGroup sg;
      sg.SetSymbol("C 2/c");
      const uint64_t tick = sg.GetClock().GetTick();
      const RealMatrix before = sg.GetEquivalentPositions(.1f, .2f, .3f);
      gMessages.clear();
      sg.SetSymbol(symbol);
      const std::string out = testing::internal::GetCapturedStdout();
      SCOPED_TRACE(symbol);
      EXPECT_EQ(sg.GetSymbol(), "C 1 2/c 1");
      EXPECT_EQ(sg.GetNumber(), 15);
      EXPECT_EQ(sg.GetTranslationCount(), 2);
      EXPECT_EQ(sg.GetClock().GetTick(), tick);
      EXPECT_EQ(sg.GetEquivalentPositions(.1f, .2f, .3f).rows(), before.rows());
      ASSERT_EQ(gMessages.size(), 2u);
      EXPECT_EQ(gMessages[0], std::string("Initializing spacegroup: ") + symbol);
      EXPECT_EQ(
         gMessages[1].rfind(std::string("Could not interpret Spacegroup Symbol:") + symbol, 0), 0u)
         << gMessages[1];
      EXPECT_TRUE(out.find("WARNING: Could not interpret Spacegroup name:") != std::string::npos ||
                  out.find("WARNING: Hall symbol matches no tabulated space-group setting:") !=
                     std::string::npos)
         << out;
      // A second refusal does the same (no recursion, no empty symbol).
      testing::internal::CaptureStdout();
      sg.SetSymbol(symbol);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(sg.GetSymbol(), "C 1 2/c 1");
   }
}

TEST(SpaceGroup, UnreadableSymbolWarnings)
{
   MessageCapture capture;
   testing::internal::CaptureStdout();
   SpaceGroup sg;
   sg.SetSymbol("Q 99");
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_NE(out.find("Failed lookup symbol, try Hall symbol ?\n"
                      "WARNING: Could not interpret Spacegroup name:Q 99\n"),
             std::string::npos);
   EXPECT_EQ(gMessages.back(), "Could not interpret Spacegroup Symbol:Q 99");
}

TEST(SpaceGroup, PositionRowOrderAndInversion)
{
   testing::internal::CaptureStdout();
   SpaceGroup sg;
   sg.SetSymbol("F d -3 m:1"); // inversion centre at (1/8, 1/8, 1/8)
   testing::internal::GetCapturedStdout();
   REAL v[3];
   sg.GetInversionTranslation(v[0], v[1], v[2]);
   for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(v[j], .25f);
   const REAL p[3] = {.1f, .2f, .3f};
   const RealMatrix m = sg.GetEquivalentPositions(p[0], p[1], p[2]);
   const int half = 24 * 4;
   ASSERT_EQ(m.rows(), 2 * half);
   for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(m(0, j), p[j]); // identity first
   // Translation blocks: row t*24 + s is operation s plus translation t.
   const auto& tr = sg.GetTranslationTable();
   for (int t = 0; t < 4; ++t)
      for (int s = 0; s < 24; ++s)
         for (int j = 0; j < 3; ++j) EXPECT_NEAR(m(t * 24 + s, j), m(s, j) + tr[t].tr[j], 1e-6);
   // Second half: v - p of the first half, in the same order.
   for (int i = 0; i < half; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(m(half + i, j), v[j] - m(i, j), 1e-6);
   // Operation table agrees with the rows of the operations alone.
   const RealMatrix ops = sg.GetEquivalentPositions(p[0], p[1], p[2], true, true);
   const auto& table = sg.GetOperationTable();
   for (int s = 0; s < 24; ++s)
      for (int j = 0; j < 3; ++j)
         EXPECT_NEAR(ops(s, j),
                     table[s].mx[3 * j] * p[0] + table[s].mx[3 * j + 1] * p[1] +
                        table[s].mx[3 * j + 2] * p[2] + table[s].tr[j],
                     1e-6);
}

TEST(SpaceGroup, UniqueOnlyReducesWithoutWrap)
{
   testing::internal::CaptureStdout();
   SpaceGroup sg;
   sg.SetSymbol("P -1");
   testing::internal::GetCapturedStdout();
   // -x of 0.25 is -0.25, reduced to 0.75.
   RealMatrix m = sg.GetEquivalentPositions(.25f, .5f, .125f, false, false, true);
   ASSERT_EQ(m.rows(), 2);
   EXPECT_FLOAT_EQ(m(1, 0), .75f);
   EXPECT_FLOAT_EQ(m(1, 1), .5f);
   EXPECT_FLOAT_EQ(m(1, 2), .875f);
   // 1e-6 and its inverse 0.999999 are kept as two rows (no wrap at 1).
   m = sg.GetEquivalentPositions(1e-6f, 0, 0, false, false, true);
   EXPECT_EQ(m.rows(), 2);
   // Unreduced copies keep their sign.
   m = sg.GetEquivalentPositions(.25f, .5f, .125f);
   EXPECT_FLOAT_EQ(m(1, 0), -.25f);
}

TEST(SpaceGroup, EquivalentReflectionsInLibraryOrder)
{
   struct Case
   {
      const char* group;
      int hkl[3];
      std::vector<std::vector<int>> rows;
   };
   // g = sgtbx.space_group(sgtbx.space_group_symbols(symbol, ""))
   // [tuple(e.h()) for e in miller.sym_equiv_indices(g, h).indices()]   (python3-cctbx)
   const Case cases[] = {
      {"P 21/c", {1, 2, 3}, {{1, 2, 3}, {-1, 2, -3}, {-1, -2, -3}, {1, -2, 3}}},
      {"P 63/m m c", {0, 0, 2}, {{0, 0, 2}, {0, 0, -2}}},
      {"F m -3 m",
       {1, 1, 1},
       {{1, 1, 1},
        {1, -1, 1},
        {-1, -1, 1},
        {-1, 1, 1},
        {1, -1, -1},
        {1, 1, -1},
        {-1, 1, -1},
        {-1, -1, -1}}},
      {"P -1", {1, 2, 3}, {{1, 2, 3}, {-1, -2, -3}}},
      {"P 4", {1, 2, 3}, {{1, 2, 3}, {2, -1, 3}, {-1, -2, 3}, {-2, 1, 3}}},
   };
   for (const Case& c : cases)
   {
      testing::internal::CaptureStdout();
      SpaceGroup sg;
      sg.SetSymbol(c.group);
      testing::internal::GetCapturedStdout();
      const RealMatrix m =
         sg.GetEquivalentReflections(REAL(c.hkl[0]), REAL(c.hkl[1]), REAL(c.hkl[2]));
      ASSERT_EQ(m.rows(), int(c.rows.size())) << c.group;
      for (int i = 0; i < m.rows(); ++i)
         for (int j = 0; j < 3; ++j)
            EXPECT_EQ(m(i, j), REAL(c.rows[i][j])) << c.group << " row " << i;
   }
}

TEST(SpaceGroup, ReflectionRoundingAndEpsilonOfOrigin)
{
   testing::internal::CaptureStdout();
   SpaceGroup sg;
   EXPECT_EQ(sg.ReflectionEpsilon(0, 0, 1), 1);
   sg.SetSymbol("P -1");
   EXPECT_EQ(sg.ReflectionEpsilon(0, 0, 0), 1); // cctbx does not count the inversion
   sg.SetSymbol("F m -3 m");
   EXPECT_EQ(sg.ReflectionEpsilon(0, 0, 0), 24);
   sg.SetSymbol("P 4");
   testing::internal::GetCapturedStdout();
   // 0.6 -> 1 and -0.5 -> -1 (halves away from zero); 0.4 -> 0.
   EXPECT_EQ(sg.ReflectionEpsilon(.4f, -.4f, .6f), 4);
   const RealMatrix m = sg.GetEquivalentReflections(.6f, -.5f, 2.4f);
   ASSERT_EQ(m.rows(), 4);
   EXPECT_EQ(m(0, 0), 1);
   EXPECT_EQ(m(0, 1), -1);
   EXPECT_EQ(m(0, 2), 2);
}

TEST(SpaceGroup, CopiesOwnTheirSymmetry)
{
   testing::internal::CaptureStdout();
   SpaceGroup a;
   a.SetSymbol("I a -3 d");
   SpaceGroup b(a);
   a.SetSymbol("P 1");
   SpaceGroup c;
   c = b;
   testing::internal::GetCapturedStdout();
   EXPECT_EQ(b.GetNumber(), 230);
   EXPECT_EQ(b.GetSymbol(), "I a -3 d");
   EXPECT_EQ(b.GetEquivalentPositions(.1f, .2f, .3f).rows(), 96);
   EXPECT_EQ(&b.GetSymmetryObject() == &a.GetSymmetryObject(), false);
   EXPECT_EQ(c.GetNumber(), 230);
   EXPECT_EQ(c.GetEquivalentPositions(.1f, .2f, .3f).rows(), 96);
   EXPECT_EQ(a.GetNumber(), 1);
}
