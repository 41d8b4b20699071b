/*
 * Runs an optimisation in a worker thread and lets other threads stop it, wait for it and read its
 * progress. Start claims the objects involved, WorkerMain runs the loop, saves and calls the end
 * callback, and Collect, reached through WorkerEnded or StopAndWait, joins the thread and releases
 * the claim. Until then the runner counts as alive, even with its loop finished. mPhaseMutex
 * guards the phase and mDone, gRunnersMutex the set of runners and their claimed objects. The
 * remaining functions parse input, fix parameter categories, and list and restore stored
 * configurations.
 */
#include "wxCryst/diffraction/OptimizationRunner.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <system_error>

#include "Delmora/core/RefinableObj.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/optim/OptimizationObj.h"

namespace Delmora
{

const char* const kLastOptimizationStopFile = "Tarsel-LastOptimizationStop.xml";

namespace
{
// Every runner, for the one-worker-per-object rule and for closing the program.
std::mutex gRunnersMutex;
std::set<OptimizationRunner*> gRunners;

// Collects the addresses a run may touch: the optimisation itself, its refined objects and those
// found recursively. The set drops objects that appear in both lists. It rebuilds the recursive
// registry, so it changes opt.
std::set<const void*> ObjectsOf(OptimizationObj& opt)
{
   std::set<const void*> objects;
   objects.insert(&opt);
   opt.RebuildRecursiveRegistry();
   for (const RefinableObj* obj : opt.GetRecursiveRefinedObjList()) objects.insert(obj);
   for (const RefinableObj* obj : opt.GetRefinedObjList()) objects.insert(obj);
   return objects;
}
} // namespace

OptimizationRunner::OptimizationRunner(OptimizationObj& opt)
   : mOpt(opt), mSaveFileName(kLastOptimizationStopFile), mAlive(false),
     mWorkerId(std::thread::id()), mGeneration(0), mPhase(PHASE_IDLE), mDone(true),
     mpWorkerTrials(nullptr), mpWorkerRuns(nullptr), mLiveTrials(0), mLiveRuns(0), mLiveBestCost(0)
{
   std::lock_guard<std::mutex> lock(gRunnersMutex);
   gRunners.insert(this);
}

OptimizationRunner::~OptimizationRunner()
{
   // No pump and a negative timeout: destruction blocks until the worker has ended, because the
   // thread uses this object's members up to its last step.
   if (mAlive.load()) StopAndWait(std::function<void()>(), -1);
   std::lock_guard<std::mutex> lock(gRunnersMutex);
   gRunners.erase(this);
}

// The caller must hold gRunnersMutex, since this walks gRunners and the mObjects of other runners,
// which Start and Collect change under that lock. A worker that has finished but is not yet
// collected still blocks its objects.
bool OptimizationRunner::SharesObjectWithAliveWorker(const std::set<const void*>& objects) const
{
   for (const OptimizationRunner* other : gRunners)
   {
      if (other == this || !other->mAlive.load()) continue;
      for (const void* obj : objects)
         if (other->mObjects.count(obj) != 0) return true;
   }
   return false;
}

// Claims nothing, so Started is only a provisional answer: Start tests again, with the recursive
// objects included.
OptimizationRunner::StartResult OptimizationRunner::CheckStart()
{
   if (mAlive.load() || mOpt.IsOptimizing()) return StartResult::AlreadyRunning;
   // The top-level objects first: the recursive list is only rebuilt when none is busy.
   std::set<const void*> objects;
   objects.insert(&mOpt);
   for (const RefinableObj* obj : mOpt.GetRefinedObjList()) objects.insert(obj);
   std::lock_guard<std::mutex> lock(gRunnersMutex);
   if (SharesObjectWithAliveWorker(objects)) return StartResult::ObjectsBusy;
   return StartResult::Started;
}

OptimizationRunner::StartResult OptimizationRunner::Start(const bool multipleRuns,
                                                          const long trials, const long runs,
                                                          const REAL goalCost, EndCallback onEnd)
{
   if (mAlive.load() || mOpt.IsOptimizing()) return StartResult::AlreadyRunning;
   if (trials <= 0) return StartResult::NoTrials;
   std::set<const void*> objects = ObjectsOf(mOpt);
   {
      std::lock_guard<std::mutex> lock(gRunnersMutex);
      // The test and the claim share one lock; otherwise two runners could both find an object
      // free and then both take it.
      if (SharesObjectWithAliveWorker(objects)) return StartResult::ObjectsBusy;
      mObjects.swap(objects);
      mAlive.store(true);
   }
   mpGuard.reset(new OptimizationWorkerGuard);
   {
      std::lock_guard<std::mutex> lock(mPhaseMutex);
      mPhase = PHASE_STARTING;
      // Reset before the thread exists, so that StopAndWait cannot take the true left by an
      // earlier run for the end of this one.
      mDone = false;
   }
   mLiveTrials.store(trials);
   mLiveRuns.store(runs);
   mLiveBestCost.store(mOpt.GetBestCost());
   // A run counter of LONG_MIN could not be counted in absolute value by the series.
   const long safeRuns = runs == LONG_MIN ? LONG_MIN + 1 : runs;
   // The new generation travels with the job and comes back in the outcome, which lets WorkerEnded
   // recognise a late message from an earlier run.
   Job job{multipleRuns, trials, safeRuns, goalCost, ++mGeneration, std::move(onEnd)};
   try
   {
      mThread = std::thread(&OptimizationRunner::WorkerMain, this, std::move(job));
   }
   catch (const std::system_error&)
   {
      std::lock_guard<std::mutex> lock(mPhaseMutex);
      mPhase = PHASE_IDLE;
      mDone = true;
      std::lock_guard<std::mutex> lockRunners(gRunnersMutex);
      mObjects.clear();
      mAlive.store(false);
      mpGuard.reset();
      return StartResult::ThreadFailed;
   }
   return StartResult::Started;
}

void OptimizationRunner::WorkerMain(Job job)
{
   mWorkerId.store(std::this_thread::get_id());
   std::cout << std::endl << "Entering refinement thread " << std::endl << std::endl;
   long trials = job.trials;
   long runs = job.runs;
   // These point at the locals passed to the optimisation, so PublishFromWorker can copy their
   // current values while the loop runs. They must be cleared before this function returns.
   mpWorkerTrials = &trials;
   mpWorkerRuns = &runs;
   OptimizationOutcome outcome;
   outcome.generation = job.generation;
   {
      std::lock_guard<std::mutex> lock(mPhaseMutex);
      mPhase = PHASE_IN_LOOP;
   }
   try
   {
      if (job.multipleRuns)
         mOpt.MultiRunOptimize(runs, trials, false, job.goalCost, -1);
      else
         mOpt.Optimize(trials, false, job.goalCost, -1);
   }
   catch (const DelmoraException& e)
   {
      outcome.failed = true;
      outcome.error = e.GetMessage();
   }
   catch (const std::exception& e)
   {
      outcome.failed = true;
      outcome.error = e.what();
   }
   catch (...)
   {
      outcome.failed = true;
      outcome.error = "unknown error";
   }
   {
      // From here on a stop request would outlive the loop: refuse it, drop a late one.
      std::lock_guard<std::mutex> lock(mPhaseMutex);
      mPhase = PHASE_AFTER_LOOP;
      mOpt.ClearStopRequest();
   }
   PublishFromWorker();
   if (outcome.failed)
      std::cout << "Optimization stopped on an error: " << outcome.error << std::endl;
   std::cout << std::endl << "Exiting refinement thread " << std::endl << std::endl;
   outcome.saveFile = mSaveFileName;
   try
   {
      // The save is attempted after a failed run too; an exception here only leaves saved false
      // and the callback still runs.
      outcome.saved = XMLSaveAllObjects(mSaveFileName);
   }
   catch (...)
   {
      outcome.saved = false;
   }
   outcome.trials = trials;
   outcome.runs = runs;
   mpWorkerTrials = nullptr;
   mpWorkerRuns = nullptr;
   try
   {
      // The callback runs in the worker thread while mDone is still false. It must leave
      // WorkerEnded and any unlimited StopAndWait to another thread: the first would join the
      // thread with itself, the second would never see mDone. An exception is swallowed, as
      // escaping the thread function would terminate the program.
      if (job.onEnd) job.onEnd(outcome);
   }
   catch (...)
   {
   }
   std::lock_guard<std::mutex> lock(mPhaseMutex);
   // Set last, once the save and the callback are over, so a waiter that sees it has only the
   // thread's exit left to join.
   mDone = true;
   mDoneCondition.notify_all();
}

bool OptimizationRunner::PublishFromWorker()
{
   // The thread test comes first, so other threads return without reading the worker's pointers.
   // In the end callback the pointers are already null and the result is false.
   if (!IsWorkerThread() || mpWorkerTrials == nullptr) return false;
   mLiveTrials.store(*mpWorkerTrials);
   mLiveRuns.store(*mpWorkerRuns);
   mLiveBestCost.store(mOpt.GetBestCost());
   return true;
}

bool OptimizationRunner::IsWorkerThread() const
{
   return mAlive.load() && mWorkerId.load() == std::this_thread::get_id();
}

void OptimizationRunner::RequestStop()
{
   std::lock_guard<std::mutex> lock(mPhaseMutex);
   // The worker changes phase under the same mutex. A request therefore either arrives before the
   // loop is marked as over, or finds PHASE_AFTER_LOOP and does nothing.
   if (mPhase == PHASE_STARTING || mPhase == PHASE_IN_LOOP) mOpt.RequestStop();
}

void OptimizationRunner::Collect()
{
   // Joining comes before the claim is released, so no other runner can start on these objects
   // while this thread still runs. A second call finds nothing to join and is harmless.
   if (mThread.joinable()) mThread.join();
   {
      std::lock_guard<std::mutex> lock(mPhaseMutex);
      mPhase = PHASE_IDLE;
   }
   mWorkerId.store(std::thread::id());
   {
      std::lock_guard<std::mutex> lock(gRunnersMutex);
      mObjects.clear();
      mAlive.store(false);
   }
   mpGuard.reset();
}

void OptimizationRunner::WorkerEnded(const unsigned long generation)
{
   // If run 1 was collected by StopAndWait and run 2 has started, a late message carrying 1 does
   // not match generation 2 and is ignored.
   if (!mAlive.load() || generation != mGeneration) return;
   Collect();
}

bool OptimizationRunner::StopAndWait(const std::function<void()>& pump, const double timeoutSeconds)
{
   if (!mAlive.load()) return true;
   RequestStop();
   const auto start = std::chrono::steady_clock::now();
   std::unique_lock<std::mutex> lock(mPhaseMutex);
   while (!mDone)
   {
      // A negative timeout waits without limit. On false the worker is still alive and
      // uncollected, with the stop request already made, so the caller can wait again.
      if (timeoutSeconds >= 0 &&
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
             timeoutSeconds)
         return false;
      if (pump)
      {
         mDoneCondition.wait_for(lock, std::chrono::milliseconds(10));
         // The pump runs unlocked because it may deliver the end message, and WorkerEnded then
         // takes this mutex in Collect. The worker also needs it to set mDone.
         lock.unlock();
         pump();
         lock.lock();
      }
      else
         mDoneCondition.wait_for(lock, std::chrono::milliseconds(100));
   }
   lock.unlock();
   Collect();
   return true;
}

bool AnyOptimizationWorkerAlive()
{
   std::lock_guard<std::mutex> lock(gRunnersMutex);
   for (const OptimizationRunner* runner : gRunners)
      if (runner->IsWorkerAlive()) return true;
   return false;
}

void RequestStopAllOptimizationWorkers()
{
   std::lock_guard<std::mutex> lock(gRunnersMutex);
   for (OptimizationRunner* runner : gRunners) runner->RequestStop();
}

bool StopAllOptimizationWorkersAndWait(const std::function<void()>& pump,
                                       const double timeoutSeconds)
{
   // The pointers are copied so that gRunnersMutex is free during the waits: Collect takes it, and
   // so does the destructor of a runner destroyed by the pump.
   std::vector<OptimizationRunner*> alive;
   {
      std::lock_guard<std::mutex> lock(gRunnersMutex);
      for (OptimizationRunner* runner : gRunners)
         if (runner->IsWorkerAlive()) alive.push_back(runner);
   }
   // All workers are asked to stop before the first wait, so they wind down side by side.
   for (OptimizationRunner* runner : alive) runner->RequestStop();
   bool ok = true;
   for (OptimizationRunner* runner : alive)
   {
      // A runner may go while another one is waited for (its window destroyed by the pump).
      {
         std::lock_guard<std::mutex> lock(gRunnersMutex);
         if (gRunners.count(runner) == 0) continue;
      }
      // StopAndWait stands on the left of && so that it is called even after an earlier runner
      // timed out. The timeout applies to each runner: three workers with 5 seconds each can take
      // about 15.
      ok = runner->StopAndWait(pump, timeoutSeconds) && ok;
   }
   return ok;
}

long TrialCountMagnitude(const long trials)
{
   // The negation of LONG_MIN does not fit in a long, so the nearest value is returned; -5 simply
   // gives 5.
   if (trials == LONG_MIN) return LONG_MAX;
   return trials < 0 ? -trials : trials;
}

REAL ParseGoalCost(const std::string& text)
{
   const char* begin = text.c_str();
   char* end = nullptr;
   const double value = std::strtod(begin, &end);
   // Text with no leading number gives 0, as does an empty string. Trailing text is ignored:
   // "12abc" gives 12.
   if (end == begin) return 0;
   return REAL(value);
}

void FixNonStructuralCategories(OptimizationObj& opt)
{
   const RefinableParType* const categories[] = {
      gCategoryUnitCell,           gCategoryScaleFactor,  gCategoryProfile,
      gCategoryAbsorption,         gCategoryPolarization, gCategoryExtinction,
      gCategoryReflectionPosition, gCategoryBackground,   gCategoryRadiation};
   for (const RefinableParType* category : categories) opt.SetParFixedByType(category, true);
}

std::vector<std::string> StoredConfigurationLines(const OptimizationObj& opt)
{
   std::vector<std::string> lines;
   const std::vector<std::pair<long, REAL>>& stored = opt.GetStoredConfigurations();
   for (size_t i = 0; i < stored.size(); ++i)
   {
      const std::string& name = opt.GetFullRefinableObj().GetParamSetName(stored[i].first);
      // The first call only measures, so a long name is not cut. The second writes the text, with
      // its terminating null in the extra place after the string's last character.
      const int n = std::snprintf(nullptr, 0, "%d, cost= %f, %s", int(i), double(stored[i].second),
                                  name.c_str());
      std::string line(size_t(n > 0 ? n : 0), '\0');
      std::snprintf(&line[0], line.size() + 1, "%d, cost= %f, %s", int(i), double(stored[i].second),
                    name.c_str());
      lines.push_back(line);
   }
   return lines;
}

RestoreResult RestoreStoredConfiguration(OptimizationObj& opt, const long position,
                                         const RefinableObjClock& listedAt)
{
   RefinableObj& list = opt.GetFullRefinableObj();
   // The listing must be strictly newer than the parameter list; equal clocks count as changed.
   // This comes before the position is used, since a row index only has meaning for the list that
   // was shown.
   if (!(listedAt > list.GetParListClock())) return RestoreResult::ListChanged;
   const std::vector<std::pair<long, REAL>>& stored = opt.GetStoredConfigurations();
   if (position < 0 || size_t(position) >= stored.size()) return RestoreResult::NoSuchEntry;
   // The position is the row index from StoredConfigurationLines, while the id is what the
   // parameter set is restored by. The stored cost is kept to print beside the one computed after
   // the restore.
   const long id = stored[size_t(position)].first;
   const REAL cost = stored[size_t(position)].second;
   list.RestoreParamSet(id);
   opt.RefreshWindow();
   std::cout << "Param set #" << id << ", cost=" << cost << ", now cost=" << opt.GetLogLikelihood()
             << std::endl;
   return RestoreResult::Restored;
}

} // namespace Delmora
