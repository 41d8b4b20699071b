#include "wxCryst/framework/WXTrackerGraph.h"

#include "Delmora/core/Tracker.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

WXTrackerGraph::WXTrackerGraph(wxWindow* parent, TrackerSet* trackers)
   : WXMultiGraph(parent), mpTrackerSet(trackers), mSync(trackers)
{
   RefreshGraph();
}

WXTrackerGraph::~WXTrackerGraph()
{
   if (mpTrackerSet != nullptr && TokenWindow(mpTrackerSet->GetWindow()) == this)
      mpTrackerSet->DetachWindow();
}

void WXTrackerGraph::DetachTrackerSet()
{
   wxMutexLocker lock(mSyncMutex);
   mpTrackerSet = nullptr;
   mSync = TrackerCurveSync(nullptr);
}

void WXTrackerGraph::RemoveCurve(const unsigned long id)
{
   wxMutexLocker lock(mSyncMutex);
   mSync.ForgetCurve(id);
   WXMultiGraph::RemoveCurve(id);
}

void WXTrackerGraph::RefreshGraph()
{
   {
      // One synchroniser at a time (worker refreshes, GUI-thread construction).
      wxMutexLocker lock(mSyncMutex);
      if (mpTrackerSet != nullptr) mSync.Sync(*this);
   }
   WXMultiGraph::RefreshGraph();
}

} // namespace Delmora
