// Runs the optimisations started from the optimisation window, one worker thread at a time,
// with no window toolkit: the "worker alive" state, the live counters, the stop request, the
// capture of exceptions and the final save. Also the window's wx-free rules: the categories
// fixed before a run, the goal-cost text, the trial count's magnitude, and the listing and
// restoring of stored configurations.
#ifndef WXCRYST_OPTIMIZATIONRUNNER_H
#define WXCRYST_OPTIMIZATIONRUNNER_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/RefinableParType.h"
#include "wxCryst/framework/OptimizationWorkers.h"

namespace Delmora
{

class OptimizationObj;
class RefinableObj;

/// File written by every worker when it ends.
extern const char* const kLastOptimizationStopFile;

/// What a worker reports as its last action.
struct OptimizationOutcome
{
   unsigned long generation = 0; ///< the start this outcome belongs to
   long trials = 0;              ///< trial counter at the end
   long runs = 0;                ///< run counter at the end
   bool failed = false;          ///< the run ended on an exception
   std::string error;            ///< its message
   bool saved = false;           ///< the final save succeeded
   std::string saveFile;
};

/// The worker of one optimisation object. Every member is called on the GUI thread unless its
/// comment says otherwise.
class OptimizationRunner
{
public:
   /// Called on the worker thread as its last action: it may only queue work for the GUI
   /// thread (which then calls WorkerEnded with the outcome's generation).
   typedef std::function<void(const OptimizationOutcome&)> EndCallback;

   enum class StartResult
   {
      Started,
      AlreadyRunning, ///< this runner's worker is alive, or the optimiser's loop runs
      ObjectsBusy,    ///< another worker optimises one of the same objects
      NoTrials,       ///< no trial to make (a count of 0 or below)
      ThreadFailed    ///< no thread could be created
   };

   explicit OptimizationRunner(OptimizationObj& opt);
   /// Stops a worker still alive and waits for it.
   ~OptimizationRunner();
   OptimizationRunner(const OptimizationRunner&) = delete;
   OptimizationRunner& operator=(const OptimizationRunner&) = delete;

   /// What Start would answer now (Started when it may start), starting nothing.
   StartResult CheckStart();
   /// Starts one run (Optimize) or a series (MultiRunOptimize) of the counters' values, the
   /// worker counting down its own copies. The alive state is set before the thread starts.
   StartResult Start(bool multipleRuns, long trials, long runs, REAL goalCost, EndCallback onEnd);
   /// The end report of generation arrived: joins the thread and clears the alive state.
   /// Reports of an older start (already collected by StopAndWait) are ignored.
   void WorkerEnded(unsigned long generation);
   /// From Start until the end report was collected.
   bool IsWorkerAlive() const { return mAlive.load(); }
   /// Asks a loop that runs, or is about to, to stop at its next trial; nothing otherwise.
   void RequestStop();
   /// Requests a stop and waits until the worker has finished (its save and its end report
   /// included), calling pump every few milliseconds; then joins it and clears the alive
   /// state. False when timeoutSeconds passed first (the worker is then still alive).
   bool StopAndWait(const std::function<void()>& pump, double timeoutSeconds);

   /// Live copies of the counters and of the overall best cost (any thread).
   long GetLiveTrials() const { return mLiveTrials.load(); }
   long GetLiveRuns() const { return mLiveRuns.load(); }
   REAL GetLiveBestCost() const { return mLiveBestCost.load(); }
   /// Worker thread: copies the counters the loop counts down, and the best cost, into the
   /// live copies. Returns false, doing nothing, on any other thread.
   bool PublishFromWorker();
   /// True on this runner's worker thread.
   bool IsWorkerThread() const;

   OptimizationObj& GetOptimizationObj() { return mOpt; }
   void SetSaveFileName(const std::string& fileName) { mSaveFileName = fileName; }
   const std::string& GetSaveFileName() const { return mSaveFileName; }
   /// Number of starts so far.
   unsigned long GetGeneration() const { return mGeneration; }

private:
   enum Phase : int
   {
      PHASE_IDLE,
      PHASE_STARTING, ///< thread started, loop not yet entered
      PHASE_IN_LOOP,
      PHASE_AFTER_LOOP ///< saving and reporting; stop requests are refused
   };
   struct Job
   {
      bool multipleRuns;
      long trials;
      long runs;
      REAL goalCost;
      unsigned long generation;
      EndCallback onEnd;
   };
   void WorkerMain(Job job);
   /// Under gRunnersMutex.
   bool SharesObjectWithAliveWorker(const std::set<const void*>& objects) const;
   void Collect();

   OptimizationObj& mOpt;
   std::string mSaveFileName;
   std::thread mThread;
   std::atomic<bool> mAlive;
   /// Held while alive: the main window waits for every worker before it deletes objects.
   std::unique_ptr<OptimizationWorkerGuard> mpGuard;
   std::atomic<std::thread::id> mWorkerId;
   unsigned long mGeneration;
   /// The objects this worker optimises (taken at start), for the one-worker-per-object rule.
   std::set<const void*> mObjects;

   std::mutex mPhaseMutex;
   Phase mPhase;
   std::condition_variable mDoneCondition;
   bool mDone;

   // Worker-thread state: the counters the loop counts down.
   long* mpWorkerTrials;
   long* mpWorkerRuns;
   std::atomic<long> mLiveTrials;
   std::atomic<long> mLiveRuns;
   std::atomic<REAL> mLiveBestCost;
};

/// True while any runner's worker is alive (the main window refuses to close objects then).
bool AnyOptimizationWorkerAlive();
/// Asks every alive worker to stop.
void RequestStopAllOptimizationWorkers();
/// Stops every alive worker and waits for all of them (see StopAndWait); false on timeout.
bool StopAllOptimizationWorkersAndWait(const std::function<void()>& pump, double timeoutSeconds);

/// |trials|, LONG_MAX for LONG_MIN.
long TrialCountMagnitude(long trials);
/// The goal cost typed into the goal-cost dialog: the leading decimal number, 0 without one.
REAL ParseGoalCost(const std::string& text);
/// Fixes the parameters that a structure search never moves (cell, scale factors, profiles,
/// corrections, reflection positions, background, radiation) on every refined object.
void FixNonStructuralCategories(OptimizationObj& opt);

/// One line per stored configuration, in order: "%d, cost= %f, %s" (position, cost, name of
/// its saved set).
std::vector<std::string> StoredConfigurationLines(const OptimizationObj& opt);

enum class RestoreResult
{
   Restored,
   ListChanged, ///< the parameter list was rebuilt after the lines were shown
   NoSuchEntry
};
/// Restores stored configuration `position` when the optimiser's parameter list has not been
/// rebuilt since `listedAt` ticked (when the lines were shown), and prints "Param set #<id>,
/// cost=<stored>, now cost=<recomputed>". Nothing changes otherwise.
RestoreResult RestoreStoredConfiguration(OptimizationObj& opt, long position,
                                         const RefinableObjClock& listedAt);

} // namespace Delmora

#endif
