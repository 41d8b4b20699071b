// Optimisation base class: refined objects, costs, best configuration.
#include "Delmora/optim/OptimizationObj.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

namespace Delmora
{

namespace
{
// One flag for the whole process: the first optimiser built seeds std::rand, and later ones leave
// the running sequence alone.
bool sRandomSeeded = false;
}

// Both -1 values are markers: a negative mBestParamSet makes BuildParameterList do a full build on
// its first call.
OptimizationObj::OptimizationObj(const std::string& name)
   : mName(name), mTrial(0), mBestCost(-1), mBestParamSet(-1), mWorldIndex(0), mIsOptimizing(false),
     mStopRequested(false), mRefinedObjects("OptimizationObj: " + name + " RefinableObj registry"),
     mRecursiveRefinedObjects("OptimizationObj: " + name + " recursive RefinableObj registry")
{
   // The parameters belong to the refined objects; this list only refers to them.
   mParameterList.SetOwnsParameters(false);
   if (!sRandomSeeded)
   {
      std::srand(RandomSeedFromClock());
      sRandomSeeded = true;
   }
}

OptimizationObj::~OptimizationObj()
{
   // Also runs for optimisers built without registration, so Unregister has to accept an object it
   // does not hold.
   gOptimizationObjRegistry.Unregister(*this);
}

void OptimizationObj::SetName(const std::string& name)
{
   mName = name;
   mRefinedObjects.SetName("OptimizationObj: " + name + " RefinableObj registry");
   mRecursiveRefinedObjects.SetName("OptimizationObj: " + name +
                                    " recursive RefinableObj registry");
}

// Touches only free parameters. Limits take precedence over periodicity, and a parameter with
// neither keeps its value.
void OptimizationObj::RandomizeInitialConfiguration()
{
   BuildParameterList();
   const long nb = mParameterList.GetFreeParCount();
   for (long i = 0; i < nb; ++i)
   {
      RefinablePar& par = mParameterList.GetFreePar(i);
      if (par.IsLimited())
      {
         const REAL u = RandomUnit();
         // Uniform between the limits: with limits 2 and 6, u = 0.25 gives 3.
         par.SetValue(par.GetMin() + u * (par.GetMax() - par.GetMin()));
      }
      else if (par.IsPeriodic())
      {
         const REAL u = RandomUnit();
         par.Shift(u * par.GetPeriod());
      }
   }
}

// The first lookup of an object stores a weight of 1, so even a read through GetObjectWeight can
// add a map entry.
REAL& OptimizationObj::ObjectWeight(const RefinableObj& obj) const
{
   const auto it = mObjectWeights.find(&obj);
   if (it != mObjectWeights.end()) return it->second;
   return mObjectWeights.emplace(&obj, REAL(1)).first->second;
}

REAL OptimizationObj::GetObjectWeight(const RefinableObj& obj) const
{
   return ObjectWeight(obj);
}

// Sums weight times cost over the whole object tree: costs 10, 5 and 0 with weights 2, 1 and 1
// give 25. The unweighted costs are recorded under the current mWorldIndex; a zero cost leaves
// that object's earlier entry untouched. A NaN cost passes the != 0 test and so reaches the total.
REAL OptimizationObj::GetLogLikelihood() const
{
   REAL cost = 0;
   std::map<const RefinableObj*, REAL>* stats = nullptr;
   for (const RefinableObj* obj : mRecursiveRefinedObjects)
   {
      const REAL c = obj->GetLogLikelihood();
      if (c != 0)
      {
         if (stats == nullptr) stats = &mWorldCostStats[mWorldIndex];
         (*stats)[obj] = c;
      }
      // A zero cost adds nothing whatever its (finite) weight: no weight lookup.
      if (c != 0) cost += ObjectWeight(*obj) * c;
   }
   return cost;
}

// Returns silently for a finite cost. Otherwise it evaluates the objects again, names the first
// one whose own cost is not finite, and throws.
void OptimizationObj::CheckStartingCost(const REAL cost, const std::string& where) const
{
   if (std::isfinite(cost)) return;
   // "nan" whatever its sign bit (the stream would write "-nan").
   auto text = [](const REAL c) { return std::isnan(c) ? "nan" : c > 0 ? "inf" : "-inf"; };
   std::ostringstream msg;
   msg << where << ": the starting cost is not finite (" << text(cost) << ")";
   bool named = false;
   for (const RefinableObj* obj : mRecursiveRefinedObjects)
   {
      const REAL c = obj->GetLogLikelihood();
      if (std::isfinite(c)) continue;
      msg << ": the cost of " << obj->GetClassName() << " \"" << obj->GetName() << "\" is "
          << text(c);
      named = true;
      break;
   }
   // Reached when each object's cost is finite on its own, so only the weighting or the addition
   // can have broken the total.
   if (!named) msg << ": the weighted sum of the objects' costs overflows";
   msg << "; the run is not started";
   throw DelmoraException(msg.str());
}

void OptimizationObj::DisplayReport() {}

std::string OptimizationObj::GetClassName() const
{
   return "OptimizationObj";
}

void OptimizationObj::Print() const
{
   XMLOutput(std::cout, 0);
}

void OptimizationObj::InitOptions()
{
   // Static because the option is handed pointers to these strings; all instances share them, and
   // they are filled once. A choice is identified by its position, so reordering changes what an
   // index means.
   static std::string title;
   static std::string choices[6];
   if (title.empty())
   {
      title = "Save Best Config Regularly";
      choices[0] = "No";
      choices[1] = "Every day";
      choices[2] = "Every hour";
      choices[3] = "Every 10mn";
      choices[4] = "Every new best config (a lot ! Not Recommended !)";
      choices[5] = "Every Run (Recommended)";
   }
   mSaveBestConfigOption.Init(6, &title, choices);
}

void OptimizationObj::RefreshWindow()
{
   WXCrystObjBasic* win = GetWindow();
   if (win != nullptr) WindowSyncFromModel(win, true, true);
   for (RefinableObj* obj : mRefinedObjects) obj->RefreshWindow();
   if (mTrackers.GetWindow() != nullptr) TrackerGraphRefresh(mTrackers.GetWindow());
}

void OptimizationObj::AddRefinedObject(RefinableObj& obj)
{
   // Must come before the registrations: adding the new tree renews the recursive list's clock,
   // which would hide earlier pending changes from the clock test.
   RebuildRecursiveRegistry();
   mRefinedObjects.Register(obj);
   RegisterObjectTree(obj, mRecursiveRefinedObjects);
   WXCrystObjBasic* win = GetWindow();
   if (win != nullptr) WindowAddRefinedObject(win, obj);
}

void OptimizationObj::RebuildRecursiveRegistry()
{
   RefinableObjClock newest;
   UpdateFromRegistryTreeClocks(mRefinedObjects, newest);
   // Rebuilds only if something in the tree changed after the recursive list was last modified.
   if (mRecursiveRefinedObjects.GetListClock() < newest)
   {
      mRecursiveRefinedObjects.UnregisterAll();
      for (RefinableObj* obj : mRefinedObjects) RegisterObjectTree(*obj, mRecursiveRefinedObjects);
   }
}

void OptimizationObj::FixAllPar()
{
   RebuildRecursiveRegistry();
   for (RefinableObj* obj : mRecursiveRefinedObjects) obj->FixAllPar();
}

void OptimizationObj::SetParFixedByType(const RefinableParType* type, const bool fix)
{
   RebuildRecursiveRegistry();
   for (RefinableObj* obj : mRecursiveRefinedObjects) obj->SetParFixedByType(type, fix);
}

// Rebuilds the full list, the best-configuration set and the trackers only when the objects or
// their parameters changed; the free-parameter lists are refreshed on every call. A rebuild
// discards stored configurations and tracker history but keeps mBestCost.
void OptimizationObj::BuildParameterList()
{
   RebuildRecursiveRegistry();
   RefinableObjClock newest;
   UpdateFromParameterListClocks(mRecursiveRefinedObjects, newest);
   // A list that was never built has no "Best Configuration" yet: build it whatever the clocks say.
   if (mBestParamSet < 0 || mParameterList.GetParListClock() < newest ||
       mParameterList.GetParListClock() < mRecursiveRefinedObjects.GetListClock())
   {
      mParameterList.ClearPar();
      for (RefinableObj* obj : mRecursiveRefinedObjects) mParameterList.AddPar(*obj);
      // Stored entries hold set indices of the list just cleared, so they cannot outlive it.
      mStoredConfigurations.clear();
      mBestParamSet = mParameterList.CreateParamSet("Best Configuration");
      mStoredConfigurations.push_back(std::make_pair(mBestParamSet, mBestCost));

      mTrackers.DeleteAllTrackers();
      mTrackers.AddTracker(new TrackerObject<OptimizationObj>(
         mName + "::Overall LogLikelihood", *this, &OptimizationObj::GetLogLikelihood));
      // Only directly refined objects get trackers, not their sub-objects; a class without a maker
      // gets just the likelihood one.
      for (const RefinableObj* obj : mRefinedObjects)
      {
         mTrackers.AddTracker(new TrackerObject<RefinableObj>(
            obj->GetName() + "::LogLikelihood", *obj, &RefinableObj::GetLogLikelihood));
         RefinedObjTrackerMaker maker = GetRefinedObjTrackerMaker(obj->GetClassName());
         if (maker != nullptr) maker(*obj, mTrackers);
      }
   }
   // Outside the test above because parameters can be fixed or freed while the list itself stays
   // the same.
   mParameterList.BuildFreeParameterList();
   for (RefinableObj* obj : mRecursiveRefinedObjects) obj->BuildFreeParameterList();
}

void OptimizationObj::NotifyNewBestConfig()
{
   for (RefinableObj* obj : mRecursiveRefinedObjects) obj->NotifyNewBestConfig();
   mTrackers.AppendValues(mTrial);
}

// Replaces byte by byte, so the length is kept and "a/b:c" becomes "a_b_c". Different names can
// give the same result.
std::string SafeFileNamePart(const std::string& name)
{
   std::string s(name);
   for (char& c : s)
   {
      // With a signed char, bytes from 0x80 up would be negative and count as control characters;
      // the cast keeps UTF-8 text intact.
      const unsigned char u = (unsigned char)c;
      if (u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
          c == '"' || c == '<' || c == '>' || c == '|')
         c = '_';
   }
   return s;
}

// Fields run from year to second, so names sort by time; two calls within the same second return
// the same string.
std::string LocalTimeFileString()
{
   const std::time_t now = std::time(nullptr);
   std::tm tmNow;
   localtime_r(&now, &tmNow);
   char buf[64];
   const size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%d_%H-%M-%S", &tmNow);
   return std::string(buf, n);
}

// Writes to a temporary file and renames it only after a complete write, so a failure leaves any
// earlier file in place.
bool WriteTrackerDataFile(const TrackerSet& trackers, const std::string& fileName)
{
   const std::string tmp = fileName + ".tmp";
   bool ok;
   {
      std::ofstream out(tmp.c_str());
      ok = bool(out);
      if (ok)
      {
         trackers.WriteDataFile(out);
         // Closing flushes the buffer, so a late write error such as a full disk shows up in the
         // fail() test.
         out.close();
         ok = !out.fail();
      }
   }
   if (ok) ok = std::rename(tmp.c_str(), fileName.c_str()) == 0;
   if (!ok)
   {
      std::remove(tmp.c_str());
      std::cout << "Could not write the tracker data file: " << fileName << std::endl;
   }
   return ok;
}

} // namespace Delmora
