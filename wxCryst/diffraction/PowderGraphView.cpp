/*
 * Converts between powder data and graph pixels, and changes the visible range on keys, wheel
 * steps and zoom rectangles. The functions hold no state: the caller passes in the view, the data
 * and the scale. Each change of a view ends in MakeViewValid, unless the input is refused and the
 * view left alone. The pixel functions pass through a coordinate, u for X and v for intensity, in
 * which the chosen scale is linear.
 */
#include "wxCryst/diffraction/PowderGraphView.h"

#include <algorithm>
#include <cmath>

namespace Delmora
{

namespace
{
const double kPi = 3.14159265358979323846;
const double kSmallestLog = -30; // v of an intensity <= 0 on the logarithmic scale

double Finite(const double v, const double fallback)
{
   return std::isfinite(v) ? v : fallback;
}

// Caps large values first, because converting a double outside the range of int is undefined.
int ToPixel(const double p)
{
   if (!std::isfinite(p)) return 0;
   if (p > 1e6) return 1000000;
   if (p < -1e6) return -1000000;
   return int(p); // truncated, as the columns and rows of the graph
}
} // namespace

// With s = sin(theta)/lambda, 1/d is 2s and 2pi/d is 4pi s. FromU divides by the same factors, so
// the two must change together.
double PowderXScale::ToU(const double x) const
{
   if (scale == 0 || !xToStol) return x;
   const double stol = xToStol(x);
   return scale == 1 ? 2 * stol : 2 * kPi * 2 * stol;
}

double PowderXScale::FromU(const double u) const
{
   if (scale == 0 || !stolToX) return u;
   return scale == 1 ? stolToX(u / 2) : stolToX(u / (4 * kPi));
}

double PowderYToV(const long yScale, const double intensity)
{
   switch (yScale)
   {
      case 1:
         return intensity > 0 ? std::sqrt(intensity) : 0;
      case 2:
         return intensity > 0 ? std::log10(intensity) : kSmallestLog;
      default:
         return intensity;
   }
}

// Inverse of PowderYToV where the scale can take the intensity; on the logarithmic scale an
// intensity of 0 comes back as 1e-30.
double PowderVToY(const long yScale, const double v)
{
   switch (yScale)
   {
      case 1:
         return v * v;
      case 2:
         return std::pow(10.0, v);
      default:
         return v;
   }
}

void MakeViewValid(PowderViewLimits& view)
{
   view.xmin = Finite(view.xmin, 0);
   view.xmax = Finite(view.xmax, view.xmin + 1);
   if (view.xmax < view.xmin) std::swap(view.xmin, view.xmax);
   if (!(view.xmax > view.xmin))
   {
      const double half = std::max(0.5, 1e-3 * std::fabs(view.xmin));
      view.xmin -= half;
      view.xmax += half;
   }
   view.imin = Finite(view.imin, 0);
   view.imax = Finite(view.imax, view.imin + 1);
   if (view.imax < view.imin) std::swap(view.imin, view.imax);
   if (!(view.imax > 0))
   {
      // Nothing above zero to show: a unit range keeps every scale defined.
      view.imax = 1;
      view.imin = 1e-6;
   }
   if (!(view.imax > view.imin))
   {
      const double half = std::max(0.1 * std::fabs(view.imax), 1e-6);
      view.imin -= half;
      view.imax += half;
   }
   if (view.imin <= 0) view.imin = view.imax * 1e-6;
}

void ResetPowderView(const std::vector<double>& x, const std::vector<double>& obs,
                     PowderViewLimits& view)
{
   if (!obs.empty())
   {
      view.imax = *std::max_element(obs.begin(), obs.end());
      view.imin = *std::min_element(obs.begin(), obs.end());
      if (view.imin <= 0) view.imin = view.imax * 1e-6;
   }
   if (!x.empty())
   {
      view.xmax = *std::max_element(x.begin(), x.end());
      view.xmin = *std::min_element(x.begin(), x.end());
   }
   MakeViewValid(view);
}

// With width 660, a view of 10 to 110 and scale 0, X = 60 gives 60 + 600 * 50 / 100 = 360. When u
// falls as X grows, du is negative too, so xmin still lands on the left.
int PowderDataToScreenX(const PowderViewLimits& view, const PowderXScale& xs, const int width,
                        double x)
{
   const int m = kPowderGraphMargin;
   x = std::min(std::max(x, view.xmin), view.xmax);
   const double u0 = xs.ToU(view.xmin), u1 = xs.ToU(view.xmax), u = xs.ToU(x);
   const double du = u1 - u0;
   if (!std::isfinite(du) || du == 0 || !std::isfinite(u)) return 3 * m;
   return ToPixel(3 * m + (width - 3 * m) * (u - u0) / du);
}

// Rows grow downward, hence the subtraction. With height 240 and a logarithmic view of 1 to 100,
// an intensity of 10 lies halfway, at 220 - 200 / 2 = 120.
int PowderDataToScreenY(const PowderViewLimits& view, const long yScale, const int height,
                        double intensity)
{
   const int m = kPowderGraphMargin;
   intensity = std::min(std::max(intensity, view.imin), view.imax);
   const double v0 = PowderYToV(yScale, view.imin), v1 = PowderYToV(yScale, view.imax);
   const double dv = v1 - v0, v = PowderYToV(yScale, intensity);
   if (!std::isfinite(dv) || dv == 0 || !std::isfinite(v)) return height - m;
   return ToPixel((height - m) - (height - 2 * m) * (v - v0) / dv);
}

// The column is not clamped, so one outside the plot extrapolates beyond the limits. The minimum
// plot width of 1 avoids dividing by zero in a tiny window.
double PowderScreenToDataX(const PowderViewLimits& view, const PowderXScale& xs, const int width,
                           const double column)
{
   const int m = kPowderGraphMargin;
   const double u0 = xs.ToU(view.xmin), u1 = xs.ToU(view.xmax);
   const double plot = std::max(1, width - 3 * m);
   const double u = u0 + (column - 3 * m) * (u1 - u0) / plot;
   return Finite(xs.FromU(u), view.xmin);
}

double PowderScreenToDataY(const PowderViewLimits& view, const long yScale, const int height,
                           const double row)
{
   const int m = kPowderGraphMargin;
   const double v0 = PowderYToV(yScale, view.imin), v1 = PowderYToV(yScale, view.imax);
   const double plot = std::max(1, height - 2 * m);
   const double v = (height - m - row) * (v1 - v0) / plot + v0;
   return Finite(PowderVToY(yScale, v), view.imin);
}

// The step is a power of ten times a whole number, at most a tenth of the range. For 3 to 28 the
// unit is 1 and the step floor(2.5) = 2, giving 4, 6 and so on up to 26.
std::vector<double> PowderTicks(double a, double b)
{
   std::vector<double> ticks;
   if (a > b) std::swap(a, b);
   const double r = b - a;
   if (!std::isfinite(r) || !(r > 0)) return ticks;
   const double unit = std::pow(10.0, std::floor(std::log10(r / 10)));
   const double step = std::floor(r / (10 * unit)) * unit;
   if (!(step > 0)) return ticks;
   for (double t = std::ceil(a / step) * step; t < b && ticks.size() < 100; t += step)
      ticks.push_back(t);
   return ticks;
}

// Reads only the two ends of x, so x must be sorted, in either direction.
PowderDataRange ComputePowderDataRange(const std::vector<double>& x, const std::vector<double>& obs)
{
   PowderDataRange r;
   if (!x.empty())
   {
      r.xfirst = std::min(x.front(), x.back());
      r.xlast = std::max(x.front(), x.back());
   }
   if (!obs.empty())
   {
      r.obsMin = *std::min_element(obs.begin(), obs.end());
      r.obsMax = *std::max_element(obs.begin(), obs.end());
   }
   return r;
}

bool ApplyPowderKey(PowderViewLimits& view, const int key, const long yScale,
                    const PowderDataRange& data)
{
   const double w = view.xmax - view.xmin, c = (view.xmax + view.xmin) / 2;
   const double h = view.imax - view.imin;
   switch (key)
   {
      case '*':
         view.imax = view.imin + 0.8 * h;
         break;
      case '/':
         view.imax = view.imin + 1.25 * h;
         break;
      case '+':
      case '-':
      {
         // Zooms about the centre: '+' turns 10 to 110 into 20 to 100. Only '-' is clamped to the
         // data.
         const double half = (key == '+' ? 0.8 : 1.25) * w / 2;
         double lo = std::trunc(c - half), hi = std::trunc(c + half);
         if (key == '-')
         {
            lo = std::max(lo, data.xfirst);
            hi = std::min(hi, data.xlast);
         }
         if (!(hi > lo))
         {
            // Whole numbers would collapse a narrow view: keep the exact limits.
            lo = c - half;
            hi = c + half;
         }
         view.xmin = lo;
         view.xmax = hi;
         break;
      }
      case 'L':
         // The limit facing the end of the data is set first and the other follows from w, which
         // keeps the width at the edge.
         view.xmin = std::max(view.xmin - w / 8, data.xfirst);
         view.xmax = view.xmin + w;
         break;
      case 'R':
         view.xmax = std::min(view.xmax + w / 8, data.xlast);
         view.xmin = view.xmax - w;
         break;
      case 'U':
      case 'D':
      {
         const int sign = key == 'U' ? 1 : -1;
         if (yScale == 2)
         {
            // A common factor keeps the span in decades. The step is an eighth of the data's
            // decades, counted as six at most: observations of 1 to 10000 give 10^0.5, about 3.16.
            double decades = 0;
            if (data.obsMax > 0)
               decades =
                  std::log10(data.obsMax) - std::log10(std::max(data.obsMax * 1e-6, data.obsMin));
            const double f = std::pow(10.0, sign * decades / 8);
            view.imin *= f;
            view.imax *= f;
         }
         else if (sign > 0)
         {
            view.imin += h / 8;
            view.imax += h / 8;
         }
         else
         {
            // The upper limit moves by what the lower one really moved, so the height is kept when
            // the floor stops it. With limits 5 and 85 and obsMax 1000 they become 0.001 and
            // 80.001.
            const double old = view.imin;
            view.imin = std::max(view.imin - h / 8, data.obsMax * 1e-6);
            view.imax += view.imin - old;
         }
         break;
      }
      default:
         return false;
   }
   MakeViewValid(view);
   return true;
}

// Same steps and stops as 'R' and 'L' in ApplyPowderKey.
void ShiftPowderWheel(PowderViewLimits& view, const int direction, const PowderDataRange& data)
{
   const double w = view.xmax - view.xmin;
   if (direction > 0)
   {
      view.xmax = std::min(view.xmax + w / 8, data.xlast);
      view.xmin = view.xmax - w;
   }
   else if (direction < 0)
   {
      view.xmin = std::max(view.xmin - w / 8, data.xfirst);
      view.xmax = view.xmin + w;
   }
   MakeViewValid(view);
}

// The corners may come in any order. With imax at 1000 the rectangle must be at least 20 high, and
// 0.1 wide in X.
bool ApplyPowderZoom(PowderViewLimits& view, const double x0, const double i0, const double x1,
                     const double i1)
{
   if (std::fabs(x1 - x0) < 0.1 || std::fabs(i1 - i0) < std::fabs(view.imax * 0.02) ||
       std::max(i0, i1) < 0)
      return false;
   view.imin = std::min(i0, i1);
   view.imax = std::max(i0, i1);
   view.xmin = std::min(x0, x1);
   view.xmax = std::max(x0, x1);
   MakeViewValid(view);
   return true;
}

// For X of 0 to 100 in steps of 1 and n = 11, the spacing is 10 and the point at 30 takes the
// minimum of indices 28 to 31, as i1 is exclusive.
void AutomaticBackgroundPoints(const std::vector<double>& x, const std::vector<double>& obs, long n,
                               const std::function<double(double)>& xToIndex,
                               std::vector<double>& positions, std::vector<double>& intensities)
{
   positions.clear();
   intensities.clear();
   const long N = long(std::min(x.size(), obs.size()));
   if (N < 2) return;
   if (n < 2) n = 2;
   const double first = x[0], last = x[size_t(N - 1)];
   const double step = (last - first) / double(n - 1);
   for (long i = 0; i < n; ++i)
   {
      positions.push_back(first + step * double(i));
      long i0 = long(Finite(xToIndex(first + step * (double(i) - 0.2)), 0));
      long i1 = long(Finite(xToIndex(first + step * (double(i) + 0.2)), double(N)));
      i0 = std::min(std::max(i0, 0L), N - 1);
      i1 = std::min(i1, N);
      // Starting from obs[i0] gives a value even when the window is empty.
      double v = obs[size_t(i0)];
      for (long j = i0; j < i1; ++j) v = std::min(v, obs[size_t(j)]);
      intensities.push_back(v);
   }
}

int PowderLabelColourClass(const size_t k)
{
   return k >= 4 ? 4 : int(k);
}

} // namespace Delmora
