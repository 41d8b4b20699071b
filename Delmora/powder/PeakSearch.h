// Peak search of a powder pattern: peaks are the maxima of the negated
// second derivative of the observed intensities.
#ifndef DELMORA_PEAKSEARCH_H
#define DELMORA_PEAKSEARCH_H

#include <functional>

#include "Delmora/core/General.h"
#include "Delmora/indexing/Indexing.h"
#include "Delmora/core/NumVector.h"

namespace Delmora
{

/// Finds the peaks of an observed pattern and returns them as a peak list in 1/d.
/// x: the pattern's X values (2-theta in radians, or time of flight in microseconds), obs:
/// the observed intensities (same length), toSinThetaOverLambda: sin(theta)/lambda of an X
/// value. Only points with d >= dmin (angstroms) are searched, whatever the order of the
/// points. timeOfFlight only selects the unit of the progress lines. When curvature is not
/// null it receives the normalised curvature times the largest observed intensity.
/// A pattern of 8 points or fewer, or one without any curvature, gives no peak.
PeakList FindPeaks(const RealVector& x, const RealVector& obs,
                   const std::function<REAL(REAL)>& toSinThetaOverLambda, const REAL dmin,
                   const bool timeOfFlight = false, RealVector* curvature = nullptr);

} // namespace Delmora

#endif
