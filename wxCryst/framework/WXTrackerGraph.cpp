#include "wxCryst/framework/WXTrackerGraph.h"

#include <map>
#include <mutex>

#include "Delmora/core/Tracker.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

namespace
{
// The tracker graphs alive. The worker refreshes a graph only through this map, under its
// mutex, and a graph leaves it (and its tracker set forgets it) under the same mutex, so the
// user may close the graph at any moment of a run.
std::mutex gLiveGraphMutex;
std::map<wxWindow*, WXTrackerGraph*> gLiveGraphs;
} // namespace

bool RefreshTrackerGraphIfAlive(wxWindow* win)
{
   std::lock_guard<std::mutex> lock(gLiveGraphMutex);
   auto it = gLiveGraphs.find(win);
   if (it == gLiveGraphs.end()) return false;
   it->second->RefreshGraph();
   return true;
}

WXTrackerGraph::WXTrackerGraph(wxWindow* parent, TrackerSet* trackers)
   : WXMultiGraph(parent), mpTrackerSet(trackers), mSync(trackers)
{
   RefreshGraph();
   std::lock_guard<std::mutex> lock(gLiveGraphMutex);
   gLiveGraphs[this] = this;
}

WXTrackerGraph::~WXTrackerGraph()
{
   std::lock_guard<std::mutex> lock(gLiveGraphMutex);
   gLiveGraphs.erase(this);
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
