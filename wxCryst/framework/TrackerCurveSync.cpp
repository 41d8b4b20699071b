#include "wxCryst/framework/TrackerCurveSync.h"

#include <algorithm>

#include "Delmora/core/Tracker.h"

namespace Delmora
{

bool TrackerCurveSync::Sync(CurveSink& sink)
{
   if (mpSet == nullptr) return false;
   const std::vector<Tracker*>& trackers = mpSet->GetTrackers();
   if (mClockCurveList < mpSet->GetClockTrackerList())
   {
      const std::map<const Tracker*, unsigned long> copy(mvId);
      for (const auto& entry : copy)
         if (std::find(trackers.begin(), trackers.end(), entry.first) == trackers.end())
         {
            mvId.erase(entry.first);
            sink.RemoveCurveFromSink(entry.second);
         }
      mClockCurveList.Tick();
   }
   if (!(mClockCurveList < mpSet->GetClockTrackerList()) && !(mClockData < mpSet->GetClockValues()))
      return false;
   size_t longest = 0;
   for (const Tracker* t : trackers)
   {
      auto pos = mvId.find(t);
      if (pos == mvId.end())
      {
         pos = mvId.emplace(t, sink.AddCurveToSink(t->GetName())).first;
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
         mvId.erase(it);
         return;
      }
}

} // namespace Delmora
