// Keeps the curves of a graph matched to the trackers of a tracker set: one curve per
// tracker, histories copied when the values changed. No wx include (testable alone).
#ifndef WXCRYST_TRACKERCURVESYNC_H
#define WXCRYST_TRACKERCURVESYNC_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Delmora/core/RefinableParType.h"

namespace Delmora
{

class Tracker;
class TrackerSet;

/// What the synchronisation needs of a graph.
class CurveSink
{
public:
   virtual ~CurveSink() = default;
   virtual unsigned long AddCurveToSink(const std::string& name) = 0;
   virtual void RemoveCurveFromSink(unsigned long id) = 0;
   virtual void SetCurveDataInSink(unsigned long id, const std::vector<double>& x,
                                   const std::vector<double>& y) = 0;
   virtual void AutoScaleSink(bool setXMin, bool setYMin, bool setYMax) = 0;
};

class TrackerCurveSync
{
public:
   explicit TrackerCurveSync(const TrackerSet* set) : mpSet(set) {}
   /// Brings the sink's curves up to date; false when nothing needed copying.
   bool Sync(CurveSink& sink);
   /// The curve of a tracker is gone (removed from the sink by someone else).
   void ForgetCurve(unsigned long id);
   const std::map<const Tracker*, unsigned long>& GetCurves() const { return mvId; }

private:
   const TrackerSet* mpSet;
   std::map<const Tracker*, unsigned long> mvId;
   /// Name of each mapped tracker: a new tracker at the address of a deleted one is new.
   std::map<const Tracker*, std::string> mvName;
   /// The ticks of the set's list and values clocks at the last copy.
   uint64_t mSeenListTick = 0;
   uint64_t mSeenValuesTick = 0;
};

} // namespace Delmora

#endif
