// tarsel-test: headless
// The powder graph's view maths: keys, wheel, zoom, reset, transforms and their guards, and the
// placement of an automatic background. Expected values worked by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "wxCryst/diffraction/PowderGraphView.h"

using namespace Delmora;

namespace
{
// Checks the arithmetic behind the powder graph without opening a window: free functions are
// called on plain structs and the results compared with fixed numbers. View and Data build the
// inputs. Keys, wheel, zoom and reset change a view in place, while the transforms map between
// data values and pixel columns or rows. The last test uses no view: it places background points
// directly from arrays of X and observed intensity.
PowderViewLimits View(double x0, double x1, double i0, double i1)
{
   PowderViewLimits v;
   v.xmin = x0;
   v.xmax = x1;
   v.imin = i0;
   v.imax = i1;
   return v;
}
PowderDataRange Data(double x0, double x1, double o0, double o1)
{
   PowderDataRange d;
   d.xfirst = x0;
   d.xlast = x1;
   d.obsMin = o0;
   d.obsMax = o1;
   return d;
}
// Both ranges must also have a positive extent: a collapsed or reversed view has finite limits but
// would still fail here.
bool Finite(const PowderViewLimits& v)
{
   return std::isfinite(v.xmin) && std::isfinite(v.xmax) && std::isfinite(v.imin) &&
          std::isfinite(v.imax) && v.xmax > v.xmin && v.imax > v.imin;
}
} // namespace

TEST(PowderGraphKeys, TableOfKeysOnKnownViews)
{
   struct Case
   {
      int key;
      PowderViewLimits before;
      PowderDataRange data;
      double x0, x1;
   } cases[] = {
      // centre 15.5, half-width 4.08, truncated toward zero
      {'+', View(10.4, 20.6, 1, 100), Data(5, 100, 1, 100), 11, 19},
      // -1.25 and 11.25 truncate to -1 and 11; -1 is raised to the data start 5
      {'-', View(0, 10, 1, 100), Data(5, 100, 1, 100), 5, 11},
      {'L', View(10, 18, 1, 100), Data(5, 100, 1, 100), 9, 17},
      {'L', View(5, 13, 1, 100), Data(5, 100, 1, 100), 5, 13},
      {'R', View(90, 98, 1, 100), Data(5, 100, 1, 100), 91, 99},
   };
   // Each 'L' or 'R' step is an eighth of the width, here 8 / 8 = 1. The view 5..13 already
   // touches the data start, so 'L' must leave both ends alone rather than shrink it.
   for (const Case& c : cases)
   {
      PowderViewLimits v = c.before;
      ASSERT_TRUE(ApplyPowderKey(v, c.key, 0, c.data)) << char(c.key);
      EXPECT_DOUBLE_EQ(v.xmin, c.x0) << char(c.key);
      EXPECT_DOUBLE_EQ(v.xmax, c.x1) << char(c.key);
   }
   // '*' takes a fifth of the span off the top: 110 - 0.2 * 100 = 90. An unknown key returns false
   // and leaves that value as it was.
   PowderViewLimits v = View(0, 10, 10, 110);
   EXPECT_TRUE(ApplyPowderKey(v, '*', 0, Data(0, 10, 10, 110)));
   EXPECT_DOUBLE_EQ(v.imax, 90);
   EXPECT_FALSE(ApplyPowderKey(v, 'q', 0, Data(0, 10, 10, 110)));
   EXPECT_DOUBLE_EQ(v.imax, 90);
}

TEST(PowderGraphKeys, LogScaleUpArrowMultipliesByTheDecades)
{
   // observed 10 .. 1e6: D = 6 - 1 = 5 decades
   PowderViewLimits v = View(0, 10, 100, 1000);
   // The decades come from the observed data, not from the view, which covers just one. Both
   // limits grow by 10^(5/8), about 4.22, so their ratio stays 10.
   ASSERT_TRUE(ApplyPowderKey(v, 'U', 2, Data(0, 10, 10, 1e6)));
   EXPECT_NEAR(v.imin, 100 * std::pow(10.0, 5.0 / 8), 1e-9);
   EXPECT_NEAR(v.imax, 1000 * std::pow(10.0, 5.0 / 8), 1e-9);
}

TEST(PowderGraphKeys, NarrowViewFlatAndEmptyPatternsStayFinite)
{
   // The zoomed range is 10.26..10.74, and truncating both ends as in the table above would give
   // 10..10, a view with no width.
   PowderViewLimits v = View(10.2, 10.8, 1, 100);
   ASSERT_TRUE(ApplyPowderKey(v, '+', 0, Data(5, 100, 1, 100)));
   EXPECT_TRUE(Finite(v));
   EXPECT_GE(PowderDataToScreenX(v, PowderXScale(), 500, 10.5), 60);
   // flat pattern, one point, all zero, log of values <= 0
   PowderViewLimits flat;
   ResetPowderView({5, 6, 7}, {3, 3, 3}, flat);
   EXPECT_TRUE(Finite(flat));
   PowderViewLimits one;
   ResetPowderView({5}, {3}, one);
   EXPECT_TRUE(Finite(one));
   PowderViewLimits zero;
   ResetPowderView({5, 6}, {0, 0}, zero);
   EXPECT_TRUE(Finite(zero));
   EXPECT_GT(zero.imin, 0);
   for (long yScale : {0L, 1L, 2L})
   {
      // A negative intensity has no logarithm or real square root, yet its row must stay inside
      // the 20-pixel margins of a 300-pixel height.
      const int row = PowderDataToScreenY(zero, yScale, 300, -5);
      EXPECT_GE(row, 20);
      EXPECT_LE(row, 280);
   }
   // With no extent on either axis a plain scaling would divide by zero; the expected pixels are
   // the left and bottom edges of the plot.
   PowderViewLimits collapsed = View(3, 3, 7, 7);
   EXPECT_EQ(PowderDataToScreenX(collapsed, PowderXScale(), 500, 3), 60);
   EXPECT_EQ(PowderDataToScreenY(collapsed, 0, 300, 7), 280);
}

TEST(PowderGraphView, ResetZoomAndWheel)
{
   PowderViewLimits v;
   ResetPowderView({5, 10, 100}, {0, 500, 2000}, v);
   EXPECT_DOUBLE_EQ(v.xmin, 5);
   EXPECT_DOUBLE_EQ(v.xmax, 100);
   EXPECT_DOUBLE_EQ(v.imax, 2000);
   // The lowest observed value is 0, which a log axis cannot show, so the bottom is a millionth of
   // the maximum, 0.002.
   EXPECT_NEAR(v.imin, 2000e-6, 1e-12);
   PowderViewLimits z = View(5, 100, 1, 6000);
   // The arguments are two corners, each X then intensity: (20, 1000) and (30, 5000).
   ASSERT_TRUE(ApplyPowderZoom(z, 20, 1000, 30, 5000));
   EXPECT_DOUBLE_EQ(z.xmin, 20);
   EXPECT_DOUBLE_EQ(z.xmax, 30);
   EXPECT_DOUBLE_EQ(z.imin, 1000);
   EXPECT_DOUBLE_EQ(z.imax, 5000);
   EXPECT_FALSE(ApplyPowderZoom(z, 20, 1000, 20.05, 3000));
   EXPECT_DOUBLE_EQ(z.xmax, 30);
   // a 10-degree view moves 1.25 toward larger angles, stopping at the last X
   PowderViewLimits w = View(50, 60, 1, 10);
   ShiftPowderWheel(w, 1, Data(5, 100, 1, 10));
   EXPECT_DOUBLE_EQ(w.xmin, 51.25);
   EXPECT_DOUBLE_EQ(w.xmax, 61.25);
   // A full step would end at 100.25. The shift is cut to 1 so that the width stays 10.
   w = View(89, 99, 1, 10);
   ShiftPowderWheel(w, 1, Data(5, 100, 1, 10));
   EXPECT_DOUBLE_EQ(w.xmax, 100);
   EXPECT_DOUBLE_EQ(w.xmin, 90);
}

TEST(PowderGraphView, TransformsRoundTripOnEveryScale)
{
   PowderViewLimits v = View(10, 90, 10, 1e5);
   PowderXScale xs;
   // 2theta in degrees, lambda 1.5: sin(theta)/lambda and back
   xs.xToStol = [](double x) { return std::sin(x * M_PI / 360) / 1.5; };
   xs.stolToX = [](double s) { return 2 * std::asin(s * 1.5) * 180 / M_PI; };
   for (long scale : {0L, 1L, 2L})
   {
      xs.scale = scale;
      const int column = PowderDataToScreenX(v, xs, 860, 30);
      EXPECT_NEAR(PowderScreenToDataX(v, xs, 860, column), 30, 0.2) << scale;
      // On the linear scale one row covers about 200 counts, so 1000 lies 4.95 rows above the
      // bottom and reads back from a whole row as about 1010, within the 50 allowed.
      const int row = PowderDataToScreenY(v, scale, 540, 1000);
      EXPECT_NEAR(PowderScreenToDataY(v, scale, 540, row), 1000, 1000 * 0.05) << scale;
   }
   EXPECT_EQ(PowderDataToScreenX(v, PowderXScale(), 860, 10), 60);
   EXPECT_EQ(PowderDataToScreenX(v, PowderXScale(), 860, 90), 860);
   // ticks: 0..95 gives steps of 9 (unit 1, floor(95/10)=9)
   const std::vector<double> t = PowderTicks(0, 95);
   ASSERT_FALSE(t.empty());
   EXPECT_DOUBLE_EQ(t[1] - t[0], 9);
   EXPECT_EQ(PowderLabelColourClass(0), 0);
   EXPECT_EQ(PowderLabelColourClass(2), 2);
   EXPECT_EQ(PowderLabelColourClass(7), 4);
}

TEST(AutomaticBackground, TwentyPointsEveryFiveDegreesAtTheLocalMinimum)
{
   // 5..100 degrees by 0.1 (951 points), a slope with a dip of 1 count at 9.5 degrees
   std::vector<double> x, obs;
   for (int i = 0; i <= 950; ++i)
   {
      x.push_back(5 + 0.1 * i);
      obs.push_back(100 + i);
   }
   obs[45] = 1; // 9.5 degrees: within 1 degree of the point at 10
   std::vector<double> pos, bg;
   // The function turns an angle into a position in the arrays: 9..11 degrees becomes 40..60,
   // which includes the dip at 45.
   AutomaticBackgroundPoints(
      x, obs, 20, [](double v) { return (v - 5) / 0.1; }, pos, bg);
   ASSERT_EQ(pos.size(), 20u);
   for (size_t i = 0; i < pos.size(); ++i) EXPECT_NEAR(pos[i], 5 + 5.0 * double(i), 1e-9);
   EXPECT_DOUBLE_EQ(bg[0], 100);
   EXPECT_DOUBLE_EQ(bg[1], 1);
   // the point at 15: lowest within 14..16 is at 14 (index 90)
   EXPECT_DOUBLE_EQ(bg[2], 190);
   // Asking for one point still gives two, at the ends of the pattern.
   AutomaticBackgroundPoints(
      x, obs, 1, [](double v) { return (v - 5) / 0.1; }, pos, bg);
   ASSERT_EQ(pos.size(), 2u);
   EXPECT_DOUBLE_EQ(pos[0], 5);
   EXPECT_DOUBLE_EQ(pos[1], 100);
   // A single-point pattern yields no background. The vectors still hold the previous two points,
   // so this also shows that old results are cleared.
   AutomaticBackgroundPoints(
      {5}, {1}, 20, [](double) { return 0.0; }, pos, bg);
   EXPECT_TRUE(pos.empty());
}
