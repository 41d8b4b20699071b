// Peak search over the arrays of a powder pattern.
#include "Delmora/powder/PeakSearch.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "Delmora/core/NumericHelpers.h"

namespace Delmora
{

PeakList FindPeaks(const RealVector& x, const RealVector& obs,
                   const std::function<REAL(REAL)>& toSinThetaOverLambda, const REAL dmin,
                   const bool timeOfFlight, RealVector* curvature)
{
   const int32_t n = obs.numElements();
   if (x.numElements() != n)
   {
      std::ostringstream s;
      s << "FindPeaks(): " << x.numElements() << " X values for " << n << " observed values";
      throw DelmoraException(s.str());
   }
   PeakList peaks;
   if (curvature != nullptr)
   {
      curvature->Resize(n);
      *curvature = 0;
   }
   if (n <= 8)
   {
      std::cout << "FindPeaks(): " << n << " points, too few for a peak search" << std::endl;
      return peaks;
   }
   // Search range: the points with d >= dmin. d runs monotonically along the points, down
   // for increasing 2-theta (or decreasing time of flight), up otherwise.
   auto dOf = [&](int32_t i)
   {
      const double s = toSinThetaOverLambda(x(i));
      return s > 0 ? 1 / (2 * s) : std::numeric_limits<double>::infinity();
   };
   int32_t start = 0, end = n;
   if (dOf(0) >= dOf(n - 1))
   {
      end = 0;
      while (end < n && dOf(end) >= dmin) ++end;
   }
   else
   {
      start = n;
      while (start > 0 && dOf(start - 1) >= dmin) --start;
   }
   std::cout << __FILE__ << ":" << __LINE__ << " search range: points " << start << " to " << end
             << ", dmin=" << dmin << std::endl;
   if (start >= end) return peaks;

   RealVector s = SavitzkyGolaySecondDerivative(obs);
   // Curvature at the level of the rounding errors of the filter is no curvature: a flat
   // or noise-free background then gives no peak.
   REAL amax = 0;
   for (int32_t i = 0; i < n; ++i) amax = std::max(amax, std::fabs(obs(i)));
   const REAL floor = 1e-5f * amax;
   for (int32_t i = 0; i < n; ++i)
      if (std::fabs(s(i)) <= floor) s(i) = 0;
   const REAL smin = s.Min();
   if (!(smin < 0))
   {
      std::cout << "FindPeaks(): no curvature in the pattern, no peak" << std::endl;
      return peaks;
   }
   for (int32_t i = 0; i < n; ++i) s(i) /= smin;

   const int32_t m = n / 4;
   std::vector<REAL> q(s.data(), s.data() + m);
   std::sort(q.begin(), q.end());
   const REAL noise = 3 * (q[m / 2] - q[m / 4]);
   std::cout << __FILE__ << ":" << __LINE__ << " MAXRATIO=" << noise << std::endl;

   if (curvature != nullptr)
   {
      const REAL omax = obs.Max();
      for (int32_t i = 0; i < n; ++i) (*curvature)(i) = s(i) * omax;
   }

   REAL thresh = 0;
   for (;;)
   {
      const int32_t i0 = s.IndexOfMax(start, end);
      if (!(s(i0) > 0)) break;
      REAL w = s(i0), wx = x(i0) * s(i0);
      int count = 1;
      // Walks down one flank (step -1: left, +1: right) while the curve falls, zeroing the
      // points passed and adding those still positive to the peak; returns where it stopped.
      const auto walkFlank = [&](const int32_t step)
      {
         REAL last = s(i0);
         int32_t j = i0;
         while (step < 0 ? j > 1 : j < n - 2)
         {
            const REAL v = s(j + step);
            j += step;
            if (!(v < last)) break;
            s(j) = 0;
            if (v < 0) break;
            w += v;
            wx += x(j) * v;
            ++count;
            last = v;
         }
         return j;
      };
      const REAL xLeft = x(std::min(walkFlank(-1) + 1, n - 1));
      const REAL xRight = x(std::max(walkFlank(+1) - 1, 0));
      s(i0) = 0;
      const REAL xc = wx / w;
      const REAL r = 2 * toSinThetaOverLambda(xc);
      const REAL rl = 2 * toSinThetaOverLambda(xLeft), rr = 2 * toSinThetaOverLambda(xRight);
      std::cout << "Peak #" << peaks.GetNbPeak() << ", x=" << (timeOfFlight ? xc : xc * RAD2DEG)
                << ",d=" << 1 / r << ", Iobs=" << w << ", nbav=" << count << std::endl;
      if (peaks.GetNbPeak() == 0)
         thresh = w * noise;
      else if (peaks.GetNbPeak() > 1000 || w < thresh)
         break;
      if ((count >= 5 && w > 3 * thresh) || (count >= 3 && w > 5 * thresh))
         peaks.AddPeak(r, 0.5f * std::fabs(rl - rr), w);
   }
   peaks.Print();
   return peaks;
}

} // namespace Delmora
