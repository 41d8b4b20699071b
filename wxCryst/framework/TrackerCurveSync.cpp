#include "wxCryst/framework/TrackerCurveSync.h"

#include <algorithm>
#include <mutex>

#include "Delmora/core/Tracker.h"

namespace Delmora
{

bool TrackerCurveSync::Sync(CurveSink& sink)
{
   if (mpSet == nullptr) return false;
   // The names and histories copied under the set's mutex (the optimisation appends to them
   // from its thread); the curves are made from the copies. A tracker is only a key here.
   struct Copy
   {
      const Tracker* tracker;
      std::string name;
      std::vector<double> x, y;
   };
   std::vector<Copy> copies;
   bool listChanged = false;
   {
      std::lock_guard<std::mutex> lock(mpSet->GetMutex());
      // The ticks seen, not clocks of this object: a value appended between the copy and a
      // tick of our own would be missed.
      const uint64_t listTick = mpSet->GetClockTrackerList().GetTick();
      const uint64_t valuesTick = mpSet->GetClockValues().GetTick();
      listChanged = listTick != mSeenListTick;
      // New trackers need their curves even when no value changed.
      if (!listChanged && valuesTick == mSeenValuesTick) return false;
      mSeenListTick = listTick;
      mSeenValuesTick = valuesTick;
      for (const Tracker* t : mpSet->GetTrackers())
      {
         Copy c{t, t->GetName(), {}, {}};
         const std::map<long, REAL>& values = t->GetValues();
         c.x.reserve(values.size());
         c.y.reserve(values.size());
         for (const auto& v : values)
         {
            c.x.push_back(double(v.first));
            c.y.push_back(double(v.second));
         }
         copies.push_back(std::move(c));
      }
   }
   if (listChanged)
   {
      const std::map<const Tracker*, unsigned long> ids(mvId);
      for (const auto& entry : ids)
      {
         auto pos = std::find_if(copies.begin(), copies.end(),
                                 [&](const Copy& c) { return c.tracker == entry.first; });
         if (pos == copies.end() || pos->name != mvName[entry.first])
         {
            mvId.erase(entry.first);
            mvName.erase(entry.first);
            sink.RemoveCurveFromSink(entry.second);
         }
      }
   }
   size_t longest = 0;
   for (const Copy& c : copies)
   {
      auto pos = mvId.find(c.tracker);
      if (pos == mvId.end())
      {
         pos = mvId.emplace(c.tracker, sink.AddCurveToSink(c.name)).first;
         mvName[c.tracker] = c.name;
      }
      sink.SetCurveDataInSink(pos->second, c.x, c.y);
      longest = std::max(longest, c.x.size());
   }
   const bool all = longest == 1;
   sink.AutoScaleSink(all, all, all);
   return true;
}

void TrackerCurveSync::ForgetCurve(const unsigned long id)
{
   for (auto it = mvId.begin(); it != mvId.end(); ++it)
      if (it->second == id)
      {
         mvName.erase(it->first);
         mvId.erase(it);
         return;
      }
}

} // namespace Delmora
