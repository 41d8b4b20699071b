/*
 * Holds the arithmetic of a zoomable graph: data ranges, tick spacing, conversion between data and
 * pixels, and the view changes made by keys, wheel and mouse. The functions keep no state and draw
 * nothing; a caller passes its view in and gets it back changed. Typically curve ranges are
 * computed first, merged into a view by AutoScaleView, and the view then feeds the conversions.
 * These divide by the width and height of the view, so PadRange closes the operations that could
 * leave a range empty or reversed.
 */
#include "wxCryst/framework/GraphView.h"

#include <algorithm>
#include <cmath>

namespace Delmora
{

// Colours are addressed by position, so inserting a name shifts all those after it.
const char* const gGraphColourNames[] = {"BLACK",
                                         "BLUE",
                                         "RED",
                                         "GREEN",
                                         "BROWN",
                                         "CYAN",
                                         "ORANGE",
                                         "YELLOW",
                                         "MAGENTA",
                                         "MAROON",
                                         "GOLD",
                                         "GREY",
                                         "PINK",
                                         "SALMON",
                                         "PURPLE",
                                         "DARK GREY",
                                         "CORAL",
                                         "AQUAMARINE",
                                         "VIOLET",
                                         "BLUE VIOLET",
                                         "CADET BLUE",
                                         "CORNFLOWER BLUE",
                                         "DARK GREEN",
                                         "DARK OLIVE GREEN",
                                         "DARK ORCHID",
                                         "DARK SLATE BLUE",
                                         "DARK SLATE GREY",
                                         "DARK TURQUOISE",
                                         "DIM GREY",
                                         "FIREBRICK",
                                         "FOREST GREEN",
                                         "GOLDENROD",
                                         "GREEN YELLOW",
                                         "INDIAN RED",
                                         "KHAKI",
                                         "LIGHT BLUE",
                                         "LIGHT GREY",
                                         "LIGHT STEEL BLUE",
                                         "LIME GREEN",
                                         "MEDIUM AQUAMARINE",
                                         "MEDIUM BLUE",
                                         "MEDIUM FOREST GREEN",
                                         "MEDIUM GOLDENROD",
                                         "MEDIUM ORCHID",
                                         "MEDIUM SEA GREEN",
                                         "MEDIUM SLATE BLUE",
                                         "MEDIUM SPRING GREEN",
                                         "MEDIUM TURQUOISE",
                                         "MEDIUM VIOLET RED",
                                         "MIDNIGHT BLUE",
                                         "NAVY",
                                         "ORANGE RED",
                                         "ORCHID",
                                         "PALE GREEN",
                                         "PLUM",
                                         "SEA GREEN",
                                         "SIENNA",
                                         "SKY BLUE",
                                         "SLATE BLUE",
                                         "SPRING GREEN",
                                         "STEEL BLUE",
                                         "TAN",
                                         "THISTLE",
                                         "TURQUOISE",
                                         "VIOLET RED",
                                         "WHEAT",
                                         "YELLOW GREEN"};
const size_t gGraphColourNameCount = sizeof(gGraphColourNames) / sizeof(gGraphColourNames[0]);

// Positions past the end give null rather than wrapping round, so the caller has to choose a
// fallback.
const char* GraphColourName(const size_t position)
{
   return position < gGraphColourNameCount ? gGraphColourNames[position] : nullptr;
}

// Leaves a finite range with min < max alone and repairs the rest by moving max just above min.
// For 5 and 3 the result is 5 to 5.000001. The relative term matters for large values: at 1e11 an
// added 1e-6 would be lost in rounding, whereas 1e-9 of the value adds 100.
void PadRange(double& min, double& max)
{
   if (!std::isfinite(min)) min = std::isfinite(max) ? max : 0;
   if (!std::isfinite(max)) max = min;
   if (min < max) return;
   max = min + std::max(1e-6, std::fabs(min) * 1e-9);
}

// Takes the power of ten at or below a fifth of the range, then multiplies it by a whole number so
// that about five or more steps fit. A range of 10 gives 1 * floor(2.02) = 2, and a range of 37
// gives 1 * floor(7.42) = 7. The added 0.1 keeps a quotient that rounding left just under 5 from
// flooring to zero.
double GraphTickStep(double range)
{
   if (!std::isfinite(range) || range < 1e-6) range = 1e-6;
   double step = std::pow(10.0, std::floor(std::log10(0.2 * range)));
   step *= std::floor((range / step + 0.1) * 0.2);
   return step > 0 ? step : range;
}

// X and Y are scanned separately, skipping values that are not finite, so the vectors may differ
// in length and a Y counts even where its X is NaN. With x = {1, NaN, 3} and y = {5, 7, NaN} the
// result is 1 to 3 and 5 to 7. Without a finite Y the Y range is 0 to 0.
CurveRange ComputeCurveRange(const std::vector<double>& x, const std::vector<double>& y)
{
   CurveRange r;
   bool any = false;
   for (size_t i = 0; i < x.size(); ++i)
   {
      if (!std::isfinite(x[i])) continue;
      if (!any)
      {
         r.xmin = r.xmax = x[i];
         any = true;
      }
      r.xmin = std::min(r.xmin, x[i]);
      r.xmax = std::max(r.xmax, x[i]);
   }
   bool anyY = false;
   for (const double v : y)
   {
      if (!std::isfinite(v)) continue;
      if (!anyY)
      {
         r.ymin = r.ymax = v;
         anyY = true;
      }
      r.ymin = std::min(r.ymin, v);
      r.ymax = std::max(r.ymax, v);
   }
   if (any && !anyY) r.ymin = r.ymax = 0;
   // Without a finite X there is nothing to place, so a Y range already found is dropped as well.
   if (!any) r = CurveRange();
   return r;
}

// Merges the curves' ranges into the view. The upper X limit is always replaced, the other three
// only where their flag is set, so that a limit chosen by the user can stay. Without curves the
// view is left as it is.
void AutoScaleView(const std::vector<CurveRange>& curves, const bool setXMin, const bool setYMin,
                   const bool setYMax, GraphRange& view)
{
   if (curves.empty()) return;
   double xmin = curves[0].xmin, xmax = curves[0].xmax;
   double ymin = curves[0].ymin, ymax = curves[0].ymax;
   for (const CurveRange& c : curves)
   {
      xmin = std::min(xmin, c.xmin);
      xmax = std::max(xmax, c.xmax);
      ymin = std::min(ymin, c.ymin);
      ymax = std::max(ymax, c.ymax);
   }
   view.xmax = xmax;
   if (setXMin) view.xmin = xmin;
   if (setYMin) view.ymin = ymin;
   if (setYMax) view.ymax = ymax;
   // A limit that was kept may lie beyond a new one: xmin kept at 50 with a new xmax of 40 becomes
   // 50 to 50.000001.
   PadRange(view.xmin, view.xmax);
   PadRange(view.ymin, view.ymax);
}

// Needs xmin < xmax. With a view of 0 to 10, a width of 320 and side margins of 10, the plot is
// 300 wide and x = 5 lands at 160. The minimum plot width of 1 keeps the scale positive in a
// window narrower than its margins.
double DataToPixelX(const GraphRange& v, const GraphMargins& m, const int width, const double x)
{
   const double plot = std::max(1, width - m.left - m.right);
   return (x - v.xmin) / (v.xmax - v.xmin) * plot + m.left;
}

// Pixel rows grow downwards, so ymin lies on the bottom margin and larger values get smaller rows.
double DataToPixelY(const GraphRange& v, const GraphMargins& m, const int height, const double y)
{
   const double plot = std::max(1, height - m.bottom - m.top);
   return (height - m.bottom) - (y - v.ymin) / (v.ymax - v.ymin) * plot;
}

// Inverts DataToPixelX and DataToPixelY, and must use the same margins and minimum plot size to do
// so. Pixels in the margins give values outside the view.
void PixelToData(const GraphRange& v, const GraphMargins& m, const int width, const int height,
                 const double px, const double py, double& x, double& y)
{
   const double plotW = std::max(1, width - m.left - m.right);
   const double plotH = std::max(1, height - m.bottom - m.top);
   x = v.xmin + (px - m.left) / plotW * (v.xmax - v.xmin);
   y = v.ymin + ((height - m.bottom) - py) / plotH * (v.ymax - v.ymin);
}

// Converting a double beyond the range of int is undefined, so the value is limited to one million
// either way first. Infinities and NaN become 0, and fractions are cut towards zero.
int SafePixel(const double p)
{
   if (!std::isfinite(p)) return 0;
   return int(std::max(-1e6, std::min(1e6, p)));
}

// Vertical zoom holds ymin fixed, horizontal zoom holds the centre. Zooming in leaves 2/3 of the
// span and zooming out makes it 4/3, so the two do not cancel: a height of 90 goes to 60 and then
// to 80. The arrow keys move the view by an eighth of its span.
void ApplyGraphKey(GraphRange& v, const GraphKey key)
{
   const double w = v.xmax - v.xmin, h = v.ymax - v.ymin;
   const double cx = (v.xmax + v.xmin) / 2;
   switch (key)
   {
      case GraphKey::YZoomIn:
         v.ymax = v.ymin + h * 2 / 3;
         break;
      case GraphKey::YZoomOut:
         v.ymax = v.ymin + h * 4 / 3;
         break;
      case GraphKey::XZoomIn:
         // A third of the width on either side of the centre: 0 to 12 becomes 2 to 10.
         v.xmin = cx - w / 3;
         v.xmax = cx + w / 3;
         break;
      case GraphKey::XZoomOut:
         v.xmin = cx - w * 2 / 3;
         v.xmax = cx + w * 2 / 3;
         break;
      case GraphKey::Left:
         v.xmin -= w / 8;
         v.xmax -= w / 8;
         break;
      case GraphKey::Right:
         v.xmin += w / 8;
         v.xmax += w / 8;
         break;
      case GraphKey::Up:
         v.ymin += h / 8;
         v.ymax += h / 8;
         break;
      case GraphKey::Down:
         v.ymin -= h / 8;
         v.ymax -= h / 8;
         break;
   }
   // Repeated zooming in can shrink a span until its limits meet; this keeps them apart.
   PadRange(v.xmin, v.xmax);
   PadRange(v.ymin, v.ymax);
}

// Only the sign of direction counts: positive moves the view to larger X by an eighth of its
// width. Both limits move equally, so the width is kept.
void ShiftGraphWheel(GraphRange& v, const int direction)
{
   if (direction == 0) return;
   const double d = (v.xmax - v.xmin) / 8;
   v.xmin += direction > 0 ? d : -d;
   v.xmax += direction > 0 ? d : -d;
}

// Takes two opposite corners in any order, so a drag may run in any direction. Corners that
// coincide give a tiny range around that point's values instead of an empty one.
void ZoomGraph(GraphRange& v, const double x0, const double y0, const double x1, const double y1)
{
   v.xmin = std::min(x0, x1);
   v.xmax = std::max(x0, x1);
   v.ymin = std::min(y0, y1);
   v.ymax = std::max(y0, y1);
   PadRange(v.xmin, v.xmax);
   PadRange(v.ymin, v.ymax);
}

} // namespace Delmora
