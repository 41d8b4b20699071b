// The graph of the trackers of an optimisation: one curve per tracker, trial number on x.
// Refreshed from the optimisation worker (curves under the graph's mutex, redraw posted).
#ifndef WXCRYST_WXTRACKERGRAPH_H
#define WXCRYST_WXTRACKERGRAPH_H

#include "wxCryst/framework/TrackerCurveSync.h"
#include "wxCryst/framework/WXMultiGraph.h"

namespace Delmora
{

class TrackerSet;

class WXTrackerGraph : public WXMultiGraph, private CurveSink
{
public:
   WXTrackerGraph(wxWindow* parent, TrackerSet* trackers);
   ~WXTrackerGraph() override;
   void RemoveCurve(unsigned long id) override;
   void RefreshGraph() override;
   TrackerSet* GetTrackerSet() const { return mpTrackerSet; }
   /// The tracker set goes: forget it (the graph is destroyed later).
   void DetachTrackerSet();

private:
   unsigned long AddCurveToSink(const std::string& name) override { return AddCurve(name); }
   void RemoveCurveFromSink(unsigned long id) override { WXMultiGraph::RemoveCurve(id); }
   void SetCurveDataInSink(unsigned long id, const std::vector<double>& x,
                           const std::vector<double>& y) override
   {
      SetCurveData(id, x, y);
   }
   void AutoScaleSink(bool a, bool b, bool c) override { AutoScale(a, b, c); }

   TrackerSet* mpTrackerSet;
   TrackerCurveSync mSync;
   wxMutex mSyncMutex;
};

/// Refreshes win when it is a live tracker graph (any thread); false when it is not one.
bool RefreshTrackerGraphIfAlive(wxWindow* win);

} // namespace Delmora

#endif
