// The maths of the multi-curve graph, without wx: view range, tick spacing, data <-> pixel
// mapping, autoscale, zoom, keys and wheel, curve ids and colours. Everything is in double;
// a range never collapses (relative pad) and no NaN or infinity comes out as a pixel.
#ifndef WXCRYST_GRAPHVIEW_H
#define WXCRYST_GRAPHVIEW_H

#include <cstddef>
#include <map>
#include <vector>

namespace Delmora
{

struct GraphRange
{
   double xmin = 0, xmax = 1, ymin = 0, ymax = 1;
};

struct GraphMargins
{
   int left = 40, right = 10, top = 10, bottom = 25;
};

/// Data range of one curve; empty (min above max) before its first data.
struct CurveRange
{
   double xmin = 0, xmax = -1, ymin = 0, ymax = -1;
};

/// Widens [min, max] when max <= min (or when either is not finite) so that max > min in
/// double: by 1e-6, or by 1e-9 of the value for large values.
void PadRange(double& min, double& max);

/// Tick step of an axis: 1 to 9 (or 10) times a power of ten, about five ticks.
double GraphTickStep(double range);

/// The range of x and y values of a curve (empty range for no data; non-finite values skipped).
CurveRange ComputeCurveRange(const std::vector<double>& x, const std::vector<double>& y);

/// Fits the view to the curves' ranges (visited in order; empty ones take part as 0 to -1):
/// xmax always, xmin, ymin and ymax when asked. Nothing without curves.
void AutoScaleView(const std::vector<CurveRange>& curves, bool setXMin, bool setYMin, bool setYMax,
                   GraphRange& view);

/// Data -> pixel in a client area of width x height (plot size at least 1).
double DataToPixelX(const GraphRange& view, const GraphMargins& m, int width, double x);
double DataToPixelY(const GraphRange& view, const GraphMargins& m, int height, double y);
/// Pixel -> data.
void PixelToData(const GraphRange& view, const GraphMargins& m, int width, int height, double px,
                 double py, double& x, double& y);
/// A pixel coordinate safe for a drawing call (finite, within +-1e6).
int SafePixel(double p);

enum class GraphKey
{
   YZoomIn,  ///< "*"
   YZoomOut, ///< "/"
   XZoomIn,  ///< "+"
   XZoomOut, ///< "-"
   Left,
   Right,
   Up,
   Down
};
void ApplyGraphKey(GraphRange& view, GraphKey key);
/// One wheel step: shifts x by an eighth of the width, forward (direction > 0) or back.
void ShiftGraphWheel(GraphRange& view, int direction);
/// The view becomes the rectangle spanned by two data points (each axis sorted and padded).
void ZoomGraph(GraphRange& view, double x0, double y0, double x1, double y1);

/// The colour name of the curve at a position in the curve map, or null past the 67 names.
const char* GraphColourName(size_t position);
extern const char* const gGraphColourNames[];
extern const size_t gGraphColourNameCount;

/// The id a new curve gets: the number of curves, decreased while it is taken.
template<class T>
unsigned long NextCurveId(const std::map<unsigned long, T>& curves)
{
   unsigned long id = (unsigned long)curves.size();
   while (curves.count(id) != 0) --id;
   return id;
}

} // namespace Delmora

#endif
