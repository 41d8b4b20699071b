// The maths of the powder pattern graph, without wx: view limits, the pixel transforms of the
// three horizontal and three vertical scales, the keys, the wheel, the zoom rectangle, the
// ticks, and the placement of an automatic background. No operation here leaves a view that
// collapses (max <= min) or holds a value that is not finite, and no transform divides by
// zero: a flat or one-point pattern, a narrow view and a logarithmic scale over values <= 0
// all give finite pixels.
#ifndef WXCRYST_POWDERGRAPHVIEW_H
#define WXCRYST_POWDERGRAPHVIEW_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Delmora
{

/// The view: X in degrees (angle-dispersive) or microseconds, intensities as observed.
/// All -1 until the first data.
struct PowderViewLimits
{
   double xmin = -1, xmax = -1, imin = -1, imax = -1;
   bool IsSet() const { return xmax >= 0; }
};

/// The horizontal coordinate u of an X (scale 0: X itself; 1: 1/d; 2: 2pi/d) and back.
struct PowderXScale
{
   long scale = 0;
   /// sin(theta)/lambda of an X in the graph's unit (degrees or microseconds).
   std::function<double(double)> xToStol;
   /// The X (graph's unit) of a sin(theta)/lambda.
   std::function<double(double)> stolToX;
   double ToU(double x) const;
   double FromU(double u) const;
};

/// Vertical coordinate v of an intensity for scale 0 (I), 1 (sqrt I) or 2 (log10 I); values
/// that the scale cannot take (I < 0 for sqrt, I <= 0 for log) give the smallest finite v.
double PowderYToV(long yScale, double intensity);
double PowderVToY(long yScale, double v);

/// Makes the limits usable: finite, xmax > xmin, imax > imin, and imin > 0 (so that the
/// logarithmic scale is defined) when imax > 0.
void MakeViewValid(PowderViewLimits& view);

/// Limits from the data: X from the smallest to the largest X, intensities from the smallest
/// to the largest observed value; a smallest value <= 0 becomes the largest x 1e-6.
void ResetPowderView(const std::vector<double>& x, const std::vector<double>& obs,
                     PowderViewLimits& view);

const int kPowderGraphMargin = 20;

/// Pixel column of X (clamped into the X limits), plot from 3m to width.
int PowderDataToScreenX(const PowderViewLimits& view, const PowderXScale& xs, int width, double x);
/// Pixel row of an intensity (clamped into the limits), plot from height - m up to m.
int PowderDataToScreenY(const PowderViewLimits& view, long yScale, int height, double intensity);
double PowderScreenToDataX(const PowderViewLimits& view, const PowderXScale& xs, int width,
                           double column);
double PowderScreenToDataY(const PowderViewLimits& view, long yScale, int height, double row);

/// The ticks strictly below b from the first multiple of the step at or above a (at most 100).
std::vector<double> PowderTicks(double a, double b);

/// What the keys need of the data: its X range and the observed extremes.
struct PowderDataRange
{
   double xfirst = 0, xlast = 0; ///< smaller and larger end of the X range
   double obsMin = 0, obsMax = 0;
};
PowderDataRange ComputePowderDataRange(const std::vector<double>& x,
                                       const std::vector<double>& obs);

/// Applies a character key ('*', '/', '+', '-') or an arrow ("left", "right", "up", "down"
/// given as 'L', 'R', 'U', 'D'); false for a key without a command (the view unchanged).
bool ApplyPowderKey(PowderViewLimits& view, int key, long yScale, const PowderDataRange& data);
/// One wheel step toward larger X (direction > 0) or smaller X.
void ShiftPowderWheel(PowderViewLimits& view, int direction, const PowderDataRange& data);
/// The zoom rectangle from (x0, i0) to (x1, i1); false when it is too small and the view is
/// left as it was.
bool ApplyPowderZoom(PowderViewLimits& view, double x0, double i0, double x1, double i1);

/// Interpolation points of an automatic background: n points (at least 2) evenly over
/// [x.front(), x.back()], each at the lowest observed intensity within +-0.2 point spacing
/// (xToIndex gives the fractional point index of an X). Empty when x has fewer than 2 points.
void AutomaticBackgroundPoints(const std::vector<double>& x, const std::vector<double>& obs, long n,
                               const std::function<double(double)>& xToIndex,
                               std::vector<double>& positions, std::vector<double>& intensities);

/// The label colour class of the k-th label list drawn (0 black, 1 cyan, 2 green, 3 red,
/// 4 and later grey).
int PowderLabelColourClass(size_t k);

/// The stagger level (1 to 4) after one more text, starting from level.
inline int NextStaggerLevel(int level)
{
   return level >= 4 ? 1 : level + 1;
}

} // namespace Delmora

#endif
