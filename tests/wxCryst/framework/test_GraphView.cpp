// tarsel-test: headless
// Graph view maths: ticks, mapping, autoscale without collapsing ranges, keys, wheel, zoom,
// curve ids and colours.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "wxCryst/framework/GraphView.h"

using namespace Delmora;

TEST(GraphView, TickStep)
{
   // The steps split these spans into 5 to 7 parts: 1 / 0.2 = 5, 7 / 1 = 7, 100 / 20 = 5.
   EXPECT_DOUBLE_EQ(GraphTickStep(1), 0.2);
   EXPECT_DOUBLE_EQ(GraphTickStep(7), 1);
   EXPECT_DOUBLE_EQ(GraphTickStep(100), 20);
   EXPECT_NEAR(GraphTickStep(0.03), 0.006, 1e-15);
   // An empty or NaN span must still give a positive step, as a loop advancing by 0 or NaN would
   // get nowhere.
   EXPECT_GT(GraphTickStep(0), 0);
   EXPECT_GT(GraphTickStep(NAN), 0);
}

TEST(GraphView, MappingAndInverse)
{
   const GraphRange view; // 0..1 both ways
   const GraphMargins m;  // 40, 10, 10, 25
   // Margins come off before scaling: 40 + 0.5 * (400 - 40 - 10) = 215. Vertically the plot runs
   // from pixel 10 to 275, with its middle at 142.5.
   EXPECT_DOUBLE_EQ(DataToPixelX(view, m, 400, 0.5), 215);
   EXPECT_DOUBLE_EQ(DataToPixelY(view, m, 300, 0.5), 142.5);
   double x = 0, y = 0;
   PixelToData(view, m, 400, 300, 215, 142.5, x, y);
   EXPECT_NEAR(x, 0.5, 1e-12);
   EXPECT_NEAR(y, 0.5, 1e-12);
   // A window smaller than its margins still maps finitely.
   PixelToData(view, m, 10, 10, 5, 5, x, y);
   EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

TEST(GraphView, SinglePointAutoscalesWithoutCollapsing)
{
   GraphRange view;
   // One point gives a range of zero width. The pad goes on the upper limit only, so the point
   // stays on the lower one.
   AutoScaleView({ComputeCurveRange({5}, {2})}, true, true, true, view);
   EXPECT_DOUBLE_EQ(view.xmin, 5);
   EXPECT_DOUBLE_EQ(view.xmax, 5 + 1e-6);
   EXPECT_DOUBLE_EQ(view.ymin, 2);
   EXPECT_DOUBLE_EQ(view.ymax, 2 + 1e-6);
   // Trial numbers and costs: in float the 1e-6 pad vanished and the mapping divided by 0.
   AutoScaleView({ComputeCurveRange({3000}, {123456})}, true, true, true, view);
   EXPECT_GT(view.xmax, view.xmin);
   EXPECT_GT(view.ymax, view.ymin);
   const GraphMargins m;
   EXPECT_TRUE(std::isfinite(DataToPixelX(view, m, 400, 3000)));
   EXPECT_TRUE(std::isfinite(DataToPixelY(view, m, 300, 123456)));
   // Neighbouring doubles near 1e15 are 0.125 apart, so adding a fixed 1e-6 would change nothing.
   // The pad has to grow with the value.
   AutoScaleView({ComputeCurveRange({1e12}, {-1e15})}, true, true, true, view);
   EXPECT_GT(view.xmax, view.xmin);
   EXPECT_GT(view.ymax, view.ymin);
}

TEST(GraphView, AutoscaleKeepsUnaskedLimitsButAlwaysXMax)
{
   GraphRange view{-1, 1, -5, 5};
   // With all three flags off, xmin, ymin and ymax stay as they were, while xmax has no flag and
   // moves from 1 to 10.
   AutoScaleView({ComputeCurveRange({0, 10}, {1, 2})}, false, false, false, view);
   EXPECT_DOUBLE_EQ(view.xmin, -1);
   EXPECT_DOUBLE_EQ(view.xmax, 10);
   EXPECT_DOUBLE_EQ(view.ymin, -5);
   EXPECT_DOUBLE_EQ(view.ymax, 5);
   GraphRange same = view;
   // With no curves there is no range to take, so xmax stays at 10 even with all flags on.
   AutoScaleView({}, true, true, true, same);
   EXPECT_DOUBLE_EQ(same.xmax, view.xmax);
}

TEST(GraphView, NotANumberNeverReachesAPixel)
{
   // Each axis is filtered by itself: the last point has a NaN y, yet its x of 2 still sets xmax.
   const CurveRange r = ComputeCurveRange({NAN, 1, 2}, {INFINITY, 3, NAN});
   EXPECT_DOUBLE_EQ(r.xmin, 1);
   EXPECT_DOUBLE_EQ(r.xmax, 2);
   EXPECT_DOUBLE_EQ(r.ymin, 3);
   // Converting NaN or an out-of-range double to int is undefined in C++, so NaN becomes 0 and
   // large values stop at plus or minus 1000000.
   EXPECT_EQ(SafePixel(NAN), 0);
   EXPECT_EQ(SafePixel(1e300), 1000000);
   EXPECT_EQ(SafePixel(-1e300), -1000000);
   double lo = NAN, hi = NAN;
   PadRange(lo, hi);
   // Comparisons with NaN are false, so this also proves that both limits were replaced by
   // numbers.
   EXPECT_LT(lo, hi);
}

TEST(GraphView, KeysWheelAndZoom)
{
   // Limits expected after one key from the 0..1 view. X zoom moves both sides by 1/6 of the span,
   // Y zoom keeps ymin and scales the height by 2/3 or 4/3, and the arrows shift by 1/8. Zooming
   // in then out does not restore the view, since 2/3 * 4/3 = 8/9.
   const struct
   {
      GraphKey key;
      double xmin, xmax, ymin, ymax;
   } cases[] = {
      {GraphKey::XZoomIn, 1.0 / 6, 5.0 / 6, 0, 1}, {GraphKey::XZoomOut, -1.0 / 6, 7.0 / 6, 0, 1},
      {GraphKey::Left, -0.125, 0.875, 0, 1},       {GraphKey::Right, 0.125, 1.125, 0, 1},
      {GraphKey::Up, 0, 1, 0.125, 1.125},          {GraphKey::Down, 0, 1, -0.125, 0.875},
      {GraphKey::YZoomIn, 0, 1, 0, 2.0 / 3},       {GraphKey::YZoomOut, 0, 1, 0, 4.0 / 3},
   };
   for (const auto& c : cases)
   {
      GraphRange v;
      ApplyGraphKey(v, c.key);
      EXPECT_NEAR(v.xmin, c.xmin, 1e-12);
      EXPECT_NEAR(v.xmax, c.xmax, 1e-12);
      EXPECT_NEAR(v.ymin, c.ymin, 1e-12);
      EXPECT_NEAR(v.ymax, c.ymax, 1e-12);
   }
   GraphRange v{0, 8, 0, 1};
   // One wheel step is 1/8 of the width, here 8 / 8 = 1. The width is unchanged, so the opposite
   // step returns exactly to 0.
   ShiftGraphWheel(v, 1);
   EXPECT_DOUBLE_EQ(v.xmin, 1);
   ShiftGraphWheel(v, -1);
   EXPECT_DOUBLE_EQ(v.xmin, 0);
   ShiftGraphWheel(v, 0);
   EXPECT_DOUBLE_EQ(v.xmin, 0);
   // The corners (3, 4) and (1, 2) come in descending order and must be sorted on each axis.
   ZoomGraph(v, 3, 4, 1, 2);
   EXPECT_DOUBLE_EQ(v.xmin, 1);
   EXPECT_DOUBLE_EQ(v.xmax, 3);
   EXPECT_DOUBLE_EQ(v.ymin, 2);
   EXPECT_DOUBLE_EQ(v.ymax, 4);
   ZoomGraph(v, 2, 2, 2, 2); // a click without drag: no empty view
   EXPECT_GT(v.xmax, v.xmin);
   EXPECT_GT(v.ymax, v.ymin);
}

TEST(GraphView, CurveIdsAndColours)
{
   std::map<unsigned long, int> curves{{0, 0}, {1, 0}, {2, 0}};
   // The map's size is tried first, here 3, which is free while the ids have no gaps.
   EXPECT_EQ(NextCurveId(curves), 3u);
   curves.erase(1);
   EXPECT_EQ(NextCurveId(curves), 1u); // tries 2 (taken), gets 1
   EXPECT_EQ(NextCurveId(std::map<unsigned long, int>()), 0u);
   EXPECT_STREQ(GraphColourName(0), "BLACK");
   EXPECT_STREQ(GraphColourName(27), "DARK TURQUOISE");
   EXPECT_STREQ(GraphColourName(66), "YELLOW GREEN");
   // The last valid index is 66. From the count on the result is null, so callers must check it
   // before using the name.
   EXPECT_EQ(GraphColourName(67), nullptr);
   EXPECT_EQ(gGraphColourNameCount, 67u);
}
