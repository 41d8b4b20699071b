// Value trackers and their manager.
#include "Delmora/core/Tracker.h"

#include <algorithm>
#include <map>

namespace Delmora
{

// Keeps a set of value histories that an optimisation fills from its own thread while a window may
// draw them. One mutex guards the tracker list, the histories and the two clocks, which tell
// readers whether the list or the values changed. Changes to the list and clearing end with a
// graph refresh, while appending values only ticks the clock. A separate table maps class names to
// functions that add class-specific trackers.
Tracker::Tracker(const std::string& name) : mName(name) {}

Tracker::~Tracker() {}

TrackerSet::TrackerSet() : mpWindow(nullptr) {}

TrackerSet::~TrackerSet()
{
   // The pointer is nulled before the window goes, so the refresh at the end of DeleteAllTrackers
   // finds no window and does nothing.
   WXCrystObjBasic* w = mpWindow.exchange(nullptr);
   if (w != nullptr) WindowDestroy(w);
   DeleteAllTrackers();
}

void TrackerSet::RefreshGraph()
{
   WXCrystObjBasic* w = mpWindow.load();
   if (w != nullptr) TrackerGraphRefresh(w);
}

void TrackerSet::AddTracker(Tracker* t)
{
   if (t == nullptr) return;
   {
      std::lock_guard<std::mutex> lock(mMutex);
      // A tracker already in the list is not entered twice, since DeleteAllTrackers would then
      // delete it twice.
      if (std::find(mTrackers.begin(), mTrackers.end(), t) == mTrackers.end())
         mTrackers.push_back(t);
      mClockTrackerList.Tick();
   }
   // Called after the lock is released: the mutex is not recursive, and a graph reading the set
   // has to take it.
   RefreshGraph();
}

void TrackerSet::AppendValues(long trial)
{
   std::lock_guard<std::mutex> lock(mMutex);
   for (Tracker* t : mTrackers) t->AppendValue(trial);
   mClockValues.Tick();
}

void TrackerSet::DeleteAllTrackers()
{
   {
      std::lock_guard<std::mutex> lock(mMutex);
      for (Tracker* t : mTrackers) delete t;
      mTrackers.clear();
      mClockTrackerList.Tick();
   }
   RefreshGraph();
}

void TrackerSet::ClearValues()
{
   {
      std::lock_guard<std::mutex> lock(mMutex);
      for (Tracker* t : mTrackers) t->Clear();
      mClockValues.Tick();
   }
   RefreshGraph();
}

void TrackerSet::WriteDataFile(std::ostream& out) const
{
   std::lock_guard<std::mutex> lock(mMutex);
   out << "#Trial ";
   for (const Tracker* t : mTrackers) out << t->GetName() << " ";
   out << std::endl;
   if (mTrackers.empty()) return;
   // The first tracker's trials give the rows. If it has trials 0 and 10 and the second only 10,
   // row 0 shows -1 for the second.
   for (const auto& row : mTrackers.front()->GetValues())
   {
      out << row.first << " ";
      for (const Tracker* t : mTrackers)
      {
         const auto& v = t->GetValues();
         const auto it = v.find(row.first);
         if (it == v.end())
            out << -1 << " ";
         else
            out << it->second << " ";
      }
      out << std::endl;
   }
}

WXCrystObjBasic* TrackerSet::WXCreate(WXCrystObjBasic* parent)
{
   if (mpWindow.load() == nullptr) mpWindow.store(CreateObjWindow("TrackerSet", parent, *this));
   return mpWindow.load();
}

namespace
{
std::map<std::string, RefinedObjTrackerMaker>& TrackerMakers()
{
   static std::map<std::string, RefinedObjTrackerMaker> makers;
   return makers;
}
} // namespace

void RegisterRefinedObjTrackerMaker(const std::string& className, RefinedObjTrackerMaker maker)
{
   if (maker == nullptr)
      TrackerMakers().erase(className);
   else
      TrackerMakers()[className] = maker;
}

RefinedObjTrackerMaker GetRefinedObjTrackerMaker(const std::string& className)
{
   const auto it = TrackerMakers().find(className);
   return it == TrackerMakers().end() ? nullptr : it->second;
}

} // namespace Delmora
