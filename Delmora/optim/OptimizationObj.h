// Base of the global optimisers: the refined objects, their flat parameter list, the
// total cost, the best and stored configurations, cost trackers and automatic saves.
#ifndef DELMORA_OPTIMIZATIONOBJ_H
#define DELMORA_OPTIMIZATIONOBJ_H

#include <atomic>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/core/Tracker.h"
#include "Delmora/core/WindowHooks.h"

namespace Delmora
{

class XMLTag;

/// Abstract base of the global optimisers (MonteCarloObj, SimplexObj).
class OptimizationObj
{
public:
   /// Builds the parameter list and registries; does not register itself nor call InitOptions
   /// (the concrete constructors do). The first one constructed seeds rand() from the time.
   explicit OptimizationObj(const std::string& name = "");
   OptimizationObj(const OptimizationObj&) = delete;
   OptimizationObj& operator=(const OptimizationObj&) = delete;
   /// Leaves gOptimizationObjRegistry; the refined objects and their parameters stay.
   virtual ~OptimizationObj();

   /// Random values for every free parameter: limited ones within their limits, periodic
   /// ones shifted by a random fraction of the period, others unchanged.
   virtual void RandomizeInitialConfiguration();
   /// One run. nbTrials is decremented once per trial; finalCost stops the run when the run's
   /// best cost falls below it; maxTime (> 0, seconds) stops it after that time. An exception of
   /// a cost function or a move ends the run (flags cleared, best configuration restored, the
   /// objects out of optimisation) and passes through.
   virtual void Optimize(long& nbTrials, const bool silent = false, const REAL finalCost = 0,
                         const REAL maxTime = -1) = 0;
   /// Several runs (a negative nbRun runs until a stop is requested); none without trials
   /// (nbTrials 0 or below).
   virtual void MultiRunOptimize(long& nbRun, long& nbTrials, const bool silent = false,
                                 const REAL finalCost = 0, const REAL maxTime = -1) = 0;
   /// Weighted sum of the costs of the refined objects and all their sub-objects.
   virtual REAL GetLogLikelihood() const;
   /// Called by the trial loops when they are not silent; does nothing here.
   virtual void DisplayReport();
   virtual void XMLOutput(std::ostream& os, int indent = 0) const = 0;
   virtual void XMLInput(std::istream& is, const XMLTag& tag) = 0;
   virtual std::string GetClassName() const;
   /// Writes the XML element to standard output.
   virtual void Print() const;
   virtual void InitOptions();
   /// Re-reads the model into this object's window, the refined objects' windows and the
   /// tracker graph.
   virtual void RefreshWindow();
   virtual WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) = 0;
   virtual WXCrystObjBasic* GetWindow() const = 0;
   /// Deletes the window and forgets it.
   virtual void DeleteWindow() = 0;
   /// Forgets the window without deleting it (called by the window's destructor).
   virtual void DetachWindow() = 0;

   const std::string& GetName() const { return mName; }
   void SetName(const std::string& name);

   /// Adds an object to optimise (and, for the cost and moves, all its sub-objects).
   void AddRefinedObject(RefinableObj& obj);
   /// Rebuilds the recursive registry when a registry below the refined objects changed.
   void RebuildRecursiveRegistry();
   void FixAllPar();
   void SetParFixedByType(const RefinableParType* type, const bool fix);
   /// Rebuilds the flat parameter list when the objects or their parameter lists changed
   /// (which discards all saved configurations and recreates the trackers); then rebuilds
   /// the free-parameter lists.
   void BuildParameterList();
   /// Tells every object of the recursive registry, then records the trackers at mTrial.
   void NotifyNewBestConfig();

   ObjRegistry<RefinableObj>& GetRefinedObjList() { return mRefinedObjects; }
   const ObjRegistry<RefinableObj>& GetRefinedObjList() const { return mRefinedObjects; }
   ObjRegistry<RefinableObj>& GetRecursiveRefinedObjList() { return mRecursiveRefinedObjects; }
   const ObjRegistry<RefinableObj>& GetRecursiveRefinedObjList() const
   {
      return mRecursiveRefinedObjects;
   }
   /// The flat parameter list; its saved sets hold every stored configuration.
   RefinableObj& GetFullRefinableObj() { return mParameterList; }
   const RefinableObj& GetFullRefinableObj() const { return mParameterList; }
   /// (saved-set id in the parameter list, cost) of the configurations offered to the user.
   const std::vector<std::pair<long, REAL>>& GetStoredConfigurations() const
   {
      return mStoredConfigurations;
   }

   bool IsOptimizing() const { return mIsOptimizing.load(std::memory_order_relaxed); }
   /// Asks the running loop to stop at its next poll.
   void RequestStop() { mStopRequested.store(true, std::memory_order_relaxed); }
   bool IsStopRequested() const { return mStopRequested.load(std::memory_order_relaxed); }
   /// Withdraws a stop request that no running loop has taken (the loops clear it when they end).
   void ClearStopRequest() { mStopRequested.store(false, std::memory_order_relaxed); }

   TrackerSet& GetTrackers() { return mTrackers; }
   const TrackerSet& GetTrackers() const { return mTrackers; }
   RefObjOpt& GetSaveBestConfigOption() { return mSaveBestConfigOption; }
   const RefObjOpt& GetSaveBestConfigOption() const { return mSaveBestConfigOption; }

   long GetTrial() const { return mTrial; }
   REAL GetBestCost() const { return mBestCost; }
   long GetBestParamSet() const { return mBestParamSet; }
   long GetWorldIndex() const { return mWorldIndex; }
   /// Last non-zero cost of each object, per parallel-tempering world.
   const std::map<long, std::map<const RefinableObj*, REAL>>& GetWorldCostStats() const
   {
      return mWorldCostStats;
   }
   /// Weight of an object's cost in the total (1).
   REAL GetObjectWeight(const RefinableObj& obj) const;

protected:
   /// Raises DelmoraException ("<where>: the starting cost is not finite ...", naming the first
   /// refined object whose own cost is not finite) unless cost is finite: a run from such a
   /// configuration would compare nothing.
   void CheckStartingCost(const REAL cost, const std::string& where) const;

   /// Weight entry of an object (created with 1).
   REAL& ObjectWeight(const RefinableObj& obj) const;

   RefinableObj mParameterList;
   std::string mName;
   long mTrial;
   REAL mBestCost;
   long mBestParamSet;
   long mWorldIndex;
   mutable std::map<long, std::map<const RefinableObj*, REAL>> mWorldCostStats;
   mutable std::map<const RefinableObj*, REAL> mObjectWeights;
   std::vector<std::pair<long, REAL>> mStoredConfigurations;
   std::atomic<bool> mIsOptimizing;
   std::atomic<bool> mStopRequested;
   ObjRegistry<RefinableObj> mRefinedObjects;
   ObjRegistry<RefinableObj> mRecursiveRefinedObjects;
   RefObjOpt mSaveBestConfigOption;
   TrackerSet mTrackers;
};

/// A name usable as part of a file name in the working folder: path separators, characters
/// that file systems reject and control characters become '_'.
std::string SafeFileNamePart(const std::string& name);
/// The local time as "%Y-%m-%d_%H-%M-%S".
std::string LocalTimeFileString();
/// Writes the tracker table to `fileName` through a temporary file renamed over it once
/// complete; returns false (leaving any previous file) when it cannot be written.
bool WriteTrackerDataFile(const TrackerSet& trackers, const std::string& fileName);

} // namespace Delmora

#endif
