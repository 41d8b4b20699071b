#include "wxCryst/framework/TrackerCurveSync.h"

#include <algorithm>

#include "Delmora/core/Tracker.h"

namespace Delmora
{

bool TrackerCurveSync::Sync(CurveSink& sink)
{
   if (mpSet == nullptr) return false;
   const std::vector<Tracker*>& trackers = mpSet->GetTrackers();
   const bool listChanged = mClockCurveList < mpSet->GetClockTrackerList();
   if (listChanged)
   {
      const std::map<const Tracker*, unsigned long> copy(mvId);
      for (const auto& entry : copy)
      {
         auto pos = std::find(trackers.begin(), trackers.end(), entry.first);
         if (pos == trackers.end() || (*pos)->GetName() != mvName[entry.first])
         {
            mvId.erase(entry.first);
            mvName.erase(entry.first);
            sink.RemoveCurveFromSink(entry.second);
         }
      }
      mClockCurveList.Tick();
   }
   // New trackers need their curves even when no value changed.
   if (!listChanged && !(mClockData < mpSet->GetClockValues())) return false;
   size_t longest = 0;
   for (const Tracker* t : trackers)
   {
      auto pos = mvId.find(t);
      if (pos == mvId.end())
      {
         pos = mvId.emplace(t, sink.AddCurveToSink(t->GetName())).first;
         mvName[t] = t->GetName();
         mClockCurveList.Tick();
      }
      const std::map<long, REAL>& values = t->GetValues();
      std::vector<double> x, y;
      x.reserve(values.size());
      y.reserve(values.size());
      for (const auto& v : values)
      {
         x.push_back(double(v.first));
         y.push_back(double(v.second));
      }
      sink.SetCurveDataInSink(pos->second, x, y);
      mClockData.Tick();
      longest = std::max(longest, values.size());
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
