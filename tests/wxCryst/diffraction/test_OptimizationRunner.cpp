// tarsel-test: headless
// The optimisation worker without windows: the test thread plays the GUI thread, taking the
// workers' end reports from a mailbox. One run and a series, the final save, the refusals,
// failing cost functions, stops at every moment, start/stop cycles and the live counters.
#include "support/MonteCarloTestObjects.h"
#include "support/SharedCoutCapture.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "wxCryst/diffraction/OptimizationRunner.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

// The queue of work that the workers hand to the "GUI" (the test thread).
class Mailbox
{
public:
   // The returned function runs on the worker thread and only queues a copy of the outcome; the
   // runner hears nothing until the test thread calls Pump. It keeps this mailbox and the runner
   // by reference, so both must outlive the worker and the handling of its report.
   OptimizationRunner::EndCallback Callback(OptimizationRunner& runner)
   {
      return [this, &runner](const OptimizationOutcome& outcome)
      {
         std::lock_guard<std::mutex> lock(mMutex);
         mPending.push_back({&runner, outcome});
         mCondition.notify_all();
      };
   }
   /// Handles the reports that arrived; returns how many.
   int Pump()
   {
      // Taking the whole queue out under the lock lets WorkerEnded run with the mutex free, so
      // another worker can post meanwhile. Reports that arrive during the loop wait for the next
      // call. An empty queue gives 0.
      std::deque<Item> items;
      {
         std::lock_guard<std::mutex> lock(mMutex);
         items.swap(mPending);
      }
      for (const Item& item : items)
      {
         // The generation tells the runner which of its workers the report belongs to, so that a
         // report from an already collected worker leaves the present one alone.
         item.runner->WorkerEnded(item.outcome.generation);
         outcomes.push_back(item.outcome);
      }
      return int(items.size());
   }
   /// Pumps until runner's worker is no longer alive; false after timeoutMs.
   bool WaitEnd(OptimizationRunner& runner, int timeoutMs = 60000)
   {
      // The waiting thread must also do the pumping, because the worker counts as alive until its
      // end is handled here. The deadline is looked at before each short wait, so the call may
      // overrun it by a few milliseconds plus the handling of reports.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      while (runner.IsWorkerAlive())
      {
         if (std::chrono::steady_clock::now() > end) return false;
         std::unique_lock<std::mutex> lock(mMutex);
         // The predicate is tested before sleeping, so a report queued before this point is not
         // missed. The 5 ms cap brings the loop back to its deadline even when no report comes.
         mCondition.wait_for(lock, std::chrono::milliseconds(5),
                             [this] { return !mPending.empty(); });
         // Pump locks the same non-recursive mutex, so holding it across that call would deadlock.
         lock.unlock();
         Pump();
      }
      return true;
   }
   // Filled and read by the test thread alone, hence without the lock. Reports add up over all
   // runs of a test in the order they were handled, so the latest is back().
   std::vector<OptimizationOutcome> outcomes;

private:
   struct Item
   {
      // Not owned: the runner has to exist until its report has been pumped.
      OptimizationRunner* runner;
      OptimizationOutcome outcome;
   };
   std::mutex mMutex;
   std::condition_variable mCondition;
   std::deque<Item> mPending;
};

// One optimiser with one bowl-shaped object, without automatic saves.
struct SmallProblem
{
   explicit SmallProblem(const std::string& name = "mc", int nbPar = 3)
      : mc(name), obj(name + "-obj", nbPar, Cost::Bowl)
   {
      mc.GetAlgorithmOption().SetChoice(GLOBAL_OPTIM_SIMULATED_ANNEALING);
      // With this choice the final save is the one file a run leaves, which the exact folder
      // listings in the tests below depend on.
      mc.GetSaveBestConfigOption().SetChoice(0);
      mc.AddRefinedObject(obj);
   }
   MonteCarloObj mc;
   CostObj obj;
};

// Each worker saves under a fixed relative file name, so every test works in a temporary folder.
// The mailbox belongs to the fixture and therefore outlives the runners, which are local to the
// test bodies.
class OptimizationRunnerTest : public TempDirTest
{
protected:
   OptimizationRunnerTest() : TempDirTest("tarsel_runner_") {}
   Mailbox mailbox;
};

} // namespace

// Follows one worker from start to report: the console text in its order, the counters, the
// objects' state and the saved file.
TEST_F(OptimizationRunnerTest, SingleRunEndToEnd)
{
   SmallProblem p;
   OptimizationRunner runner(p.mc);
   std::string out;
   {
      // The capture has to span both the start and the end, because the worker prints from its own
      // thread until it exits. The text is taken before the capture closes.
      CoutCapture capture;
      ASSERT_EQ(runner.Start(false, 6000, -1, 0, mailbox.Callback(runner)),
                OptimizationRunner::StartResult::Started);
      EXPECT_TRUE(runner.IsWorkerAlive()); // from the start, before the loop runs
      ASSERT_TRUE(mailbox.WaitEnd(runner));
      out = capture.Text();
   }
   ASSERT_EQ(mailbox.outcomes.size(), 1u);
   const OptimizationOutcome& o = mailbox.outcomes[0];
   EXPECT_FALSE(o.failed);
   EXPECT_TRUE(o.saved);
   EXPECT_EQ(o.saveFile, "Tarsel-LastOptimizationStop.xml");
   // The trial counter runs down from 6000, so 0 means that the full length was run.
   EXPECT_EQ(o.trials, 0);
   EXPECT_EQ(o.runs, -1); // a single run leaves the run counter alone
   EXPECT_EQ(runner.GetLiveTrials(), 0);
   EXPECT_FALSE(p.mc.IsOptimizing());
   EXPECT_FALSE(p.obj.IsBeingOptimized());

   const size_t enter = out.find("\nEntering refinement thread \n\n");
   const size_t trial = out.find("Trial :3000 ");
   const size_t trial2 = out.find("Trial :6000 ");
   const size_t exitPos = out.find("\nExiting refinement thread \n\n");
   ASSERT_NE(enter, std::string::npos) << out;
   ASSERT_NE(exitPos, std::string::npos) << out;
   EXPECT_LT(enter, trial);
   // A missing trial line is caught here without a check of its own: find gives npos, the largest
   // value, which cannot be less than the next position.
   EXPECT_LT(trial, trial2);
   EXPECT_LT(trial2, exitPos);
   EXPECT_NE(out.find(" Current Cost="), std::string::npos);

   // The final save is a whole model file that loads back.
   const std::string saved = ReadFile("Tarsel-LastOptimizationStop.xml");
   // rfind with position 0 matches at the very start or not at all, so this is a "starts with"
   // test; the date that follows varies.
   EXPECT_EQ(saved.rfind("<Delmora Date=", 0), 0u) << saved.substr(0, 80);
   EXPECT_NE(saved.find("<GlobalOptimObj Name=\"mc\""), std::string::npos);
   EXPECT_EQ(Files(),
             std::vector<std::string>{"Tarsel-LastOptimizationStop.xml"}); // no temporary left
}

// A series counts two numbers: runs goes 3, 2, 1, 0 while the trials of each run are counted down
// from 3000 and then restored.
TEST_F(OptimizationRunnerTest, SeriesCountsItsRunsDown)
{
   SmallProblem p;
   OptimizationRunner runner(p.mc);
   std::string out;
   {
      CoutCapture capture;
      ASSERT_EQ(runner.Start(true, 3000, 3, 0, mailbox.Callback(runner)),
                OptimizationRunner::StartResult::Started);
      ASSERT_TRUE(mailbox.WaitEnd(runner));
      out = capture.Text();
   }
   ASSERT_EQ(mailbox.outcomes.size(), 1u);
   EXPECT_EQ(mailbox.outcomes[0].runs, 0);
   EXPECT_EQ(mailbox.outcomes[0].trials, 3000); // reset to its starting value after each run
   size_t count = 0;
   for (size_t pos = out.find("MonteCarloObj::MultiRunOptimize: Starting Run#");
        pos != std::string::npos;
        pos = out.find("MonteCarloObj::MultiRunOptimize: Starting Run#", pos + 1))
      ++count;
   EXPECT_EQ(count, 3u);
   // One overall best entry and one entry per run; the comparison includes their order.
   EXPECT_EQ(StoredNames(p.mc),
             (std::vector<std::string>{"Best Configuration", "Run #3", "Run #2", "Run #1"}));
}

TEST_F(OptimizationRunnerTest, EndlessSeriesStopsOnRequest)
{
   SmallProblem p;
   OptimizationRunner runner(p.mc);
   QuietWorkers quiet;
   // Atomic because the cost function adds to it on the worker while the test thread polls it.
   std::atomic<long> costs(0);
   p.obj.onCost = [&costs](long) { ++costs; };
   ASSERT_EQ(runner.Start(true, 3000, -1, 0, mailbox.Callback(runner)),
             OptimizationRunner::StartResult::Started);
   // Wait for the second run (one cost per trial in simulated annealing).
   const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   // A run has 3000 trials with one cost each, so 3100 costs place the worker about 100 trials
   // into the second run. Stopping earlier could end the first run and spoil the check on the run
   // counter. The time limit keeps a stuck worker from hanging the test.
   while (costs.load() < 3100 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   runner.RequestStop();
   ASSERT_TRUE(mailbox.WaitEnd(runner, 30000));
   ASSERT_EQ(mailbox.outcomes.size(), 1u);
   // A negative run count has no end and still counts down: it starts at -1 and the completed
   // first run takes it to -2.
   EXPECT_LE(mailbox.outcomes[0].runs, -2);
   // The request must be used up by the run it ended, or it would stop the next one at once.
   EXPECT_FALSE(p.mc.IsStopRequested());
}

TEST_F(OptimizationRunnerTest, GoalCostEndsTheRun)
{
   SmallProblem p;
   OptimizationRunner runner(p.mc);
   QuietWorkers quiet;
   // The goal of 1e30 is met by the first cost computed, so 500 trials become 499. The tests that
   // pass 0 as the goal run their full length.
   ASSERT_EQ(runner.Start(false, 500, -1, REAL(1e30), mailbox.Callback(runner)),
             OptimizationRunner::StartResult::Started);
   ASSERT_TRUE(mailbox.WaitEnd(runner));
   EXPECT_EQ(mailbox.outcomes.at(0).trials, 499); // one trial, then the goal is reached
}

TEST_F(OptimizationRunnerTest, SecondStartIsRefusedAndSharedObjectsAreBusy)
{
   QuietWorkers quiet;
   SmallProblem p("a");
   SmallProblem q("b");
   MonteCarloObj other("other"); // optimises the object of p too
   other.GetSaveBestConfigOption().SetChoice(0);
   other.AddRefinedObject(p.obj);
   // Declared after the optimisers, so the runners are destroyed first and can still reach them if
   // an assertion leaves the test early.
   OptimizationRunner runA(p.mc), runB(q.mc), runOther(other);
   // Far more trials than can finish during the checks, so the first worker is still busy at each
   // refusal and ends only by the stop request.
   const long many = 100000000;
   ASSERT_EQ(runA.Start(false, many, -1, 0, mailbox.Callback(runA)),
             OptimizationRunner::StartResult::Started);
   EXPECT_EQ(runA.Start(false, many, -1, 0, mailbox.Callback(runA)),
             OptimizationRunner::StartResult::AlreadyRunning);
   EXPECT_EQ(runA.CheckStart(), OptimizationRunner::StartResult::AlreadyRunning);
   EXPECT_EQ(runOther.CheckStart(), OptimizationRunner::StartResult::ObjectsBusy);
   EXPECT_EQ(runOther.Start(false, many, -1, 0, mailbox.Callback(runOther)),
             OptimizationRunner::StartResult::ObjectsBusy);
   EXPECT_FALSE(runOther.IsWorkerAlive());
   // Disjoint objects run side by side.
   EXPECT_EQ(runB.CheckStart(), OptimizationRunner::StartResult::Started);
   ASSERT_EQ(runB.Start(false, many, -1, 0, mailbox.Callback(runB)),
             OptimizationRunner::StartResult::Started);
   EXPECT_TRUE(AnyOptimizationWorkerAlive());
   // This only asks. The workers count as alive until their reports are handled, so both waits are
   // needed. They share one mailbox, and the first wait may already collect the second worker's
   // report.
   RequestStopAllOptimizationWorkers();
   ASSERT_TRUE(mailbox.WaitEnd(runA));
   ASSERT_TRUE(mailbox.WaitEnd(runB));
   EXPECT_FALSE(AnyOptimizationWorkerAlive());
   // Once the first worker has ended, the other optimiser may run the shared object.
   ASSERT_EQ(runOther.Start(false, 300, -1, 0, mailbox.Callback(runOther)),
             OptimizationRunner::StartResult::Started);
   ASSERT_TRUE(mailbox.WaitEnd(runOther));
}

// Cost functions that raise: the run ends, the objects leave optimisation, the save is made,
// the message is reported, and a new run starts.
TEST_F(OptimizationRunnerTest, FailingCostFunctionEndsTheRunCleanly)
{
   // Covers both algorithms, each as a single run and as a series, since an exception leaves a
   // different loop in each case.
   for (GlobalOptimType algo : {GLOBAL_OPTIM_SIMULATED_ANNEALING, GLOBAL_OPTIM_PARALLEL_TEMPERING})
   {
      for (bool series : {false, true})
      {
         SCOPED_TRACE(std::to_string(int(algo)) + (series ? " series" : " single"));
         // The mailbox is shared by the four combinations; without clearing it, the count of one
         // report below would hold only for the first.
         mailbox.outcomes.clear();
         SmallProblem p;
         p.mc.GetAlgorithmOption().SetChoice(algo);
         OptimizationRunner runner(p.mc);
         // Captured by reference so that the same cost function can be switched from failing to
         // working. Failure at 1000 lies well inside the 100000 trials asked for.
         long failAt = 1000;
         p.obj.onCost = [&failAt](long n)
         {
            if (n == failAt) throw DelmoraException("TestCostObj::GetLogLikelihood(): bad model");
         };
         std::string out;
         {
            CoutCapture capture;
            ASSERT_EQ(runner.Start(series, 100000, -1, 0, mailbox.Callback(runner)),
                      OptimizationRunner::StartResult::Started);
            ASSERT_TRUE(mailbox.WaitEnd(runner));
            out = capture.Text();
         }
         ASSERT_EQ(mailbox.outcomes.size(), 1u);
         EXPECT_TRUE(mailbox.outcomes[0].failed);
         EXPECT_EQ(mailbox.outcomes[0].error, "TestCostObj::GetLogLikelihood(): bad model");
         EXPECT_TRUE(mailbox.outcomes[0].saved);
         EXPECT_NE(out.find("Exiting refinement thread "), std::string::npos);
         EXPECT_FALSE(p.mc.IsOptimizing());
         EXPECT_FALSE(p.obj.IsBeingOptimized());

         // No call count equals -1, so the next run cannot raise. The change needs no lock because
         // the worker has been collected and the new one is not started yet.
         failAt = -1;
         QuietWorkers quiet;
         ASSERT_EQ(runner.Start(false, 600, -1, 0, mailbox.Callback(runner)),
                   OptimizationRunner::StartResult::Started);
         ASSERT_TRUE(mailbox.WaitEnd(runner));
         EXPECT_FALSE(mailbox.outcomes.back().failed);
         EXPECT_EQ(mailbox.outcomes.back().trials, 0);
      }
   }
}

// Stops sent at every moment of a worker's life (before its loop, inside it, after it, while
// it saves) never outlive it: the next run always runs its full length.
TEST_F(OptimizationRunnerTest, StartStopCyclesLeaveNoStaleStop)
{
   SmallProblem p;
   OptimizationRunner runner(p.mc);
   QuietWorkers quiet;
   // inside counts the threads currently in the cost function and maxInside its peak. A peak of 1
   // shows that no two workers ever evaluated the object together.
   std::atomic<int> inside(0), maxInside(0);
   p.obj.onCost = [&](long)
   {
      const int n = ++inside;
      int m = maxInside.load();
      // A failed exchange reloads m with the current peak, so the loop ends once n is stored or
      // another thread has stored a value at least as large.
      while (n > m && !maxInside.compare_exchange_weak(m, n))
      {
      }
      --inside;
   };
   for (int cycle = 0; cycle < 30; ++cycle)
   {
      SCOPED_TRACE(cycle);
      // Every third cycle is a series of two runs and the others are single runs, so stops also
      // fall between runs.
      ASSERT_EQ(runner.Start(cycle % 3 == 0, 3000, 2, 0, mailbox.Callback(runner)),
                OptimizationRunner::StartResult::Started);
      // Spreads the first stop over 0 to 3 ms: cycle 1 waits 397 microseconds, cycle 7 waits 2779,
      // and cycle 8 wraps round to 176.
      std::this_thread::sleep_for(std::chrono::microseconds((cycle * 397) % 3000));
      // Requests across the end of the run: stops and starts until the report is collected.
      while (runner.IsWorkerAlive())
      {
         runner.RequestStop();
         // A start must be refused even if the thread has already finished, because its report is
         // still uncollected: only the Pump that follows can release the runner.
         EXPECT_NE(runner.Start(false, 3000, 2, 0, mailbox.Callback(runner)),
                   OptimizationRunner::StartResult::Started);
         mailbox.Pump();
      }
      EXPECT_FALSE(p.mc.IsStopRequested());
   }
   // A stop left over from the cycles would cut this run short and leave trials above 0.
   ASSERT_EQ(runner.Start(false, 1200, -1, 0, mailbox.Callback(runner)),
             OptimizationRunner::StartResult::Started);
   ASSERT_TRUE(mailbox.WaitEnd(runner));
   EXPECT_EQ(mailbox.outcomes.back().trials, 0);
   EXPECT_EQ(mailbox.outcomes.size(), 31u);
   EXPECT_EQ(maxInside.load(), 1);
   // Thirty cycles and the last run make 31 generations; the many refused starts must not have
   // raised the number.
   EXPECT_EQ(runner.GetGeneration(), 31u);
}

TEST_F(OptimizationRunnerTest, StopAndWaitCollectsTheWorkerAndIgnoresItsLateReport)
{
   SmallProblem p;
   QuietWorkers quiet;
   OptimizationRunner runner(p.mc);
   ASSERT_EQ(runner.Start(false, 100000000, -1, 0, mailbox.Callback(runner)),
             OptimizationRunner::StartResult::Started);
   int pumps = 0;
   // This callback does not touch the mailbox, so the worker is collected by StopAndWait itself
   // and its report stays queued for the Pump below.
   EXPECT_TRUE(runner.StopAndWait([&pumps] { ++pumps; }, 60));
   EXPECT_FALSE(runner.IsWorkerAlive());
   EXPECT_FALSE(p.mc.IsOptimizing());
   EXPECT_TRUE(std::filesystem::exists("Tarsel-LastOptimizationStop.xml"));
   // The queued report of that worker arrives later and changes nothing.
   EXPECT_EQ(mailbox.Pump(), 1);
   EXPECT_FALSE(runner.IsWorkerAlive());
   ASSERT_EQ(runner.Start(false, 300, -1, 0, mailbox.Callback(runner)),
             OptimizationRunner::StartResult::Started);
   EXPECT_TRUE(runner.IsWorkerAlive());
   ASSERT_TRUE(mailbox.WaitEnd(runner));
   // A runner destroyed with its worker alive stops and waits for it.
   {
      OptimizationRunner second(p.mc);
      // Started without a callback into the mailbox: this runner is gone at the closing brace, and
      // a queued report would keep a pointer to it.
      ASSERT_EQ(second.Start(true, 100000000, -1, 0, OptimizationRunner::EndCallback()),
                OptimizationRunner::StartResult::Started);
   }
   EXPECT_FALSE(p.mc.IsOptimizing());
   EXPECT_FALSE(AnyOptimizationWorkerAlive());
}

TEST_F(OptimizationRunnerTest, StopAllAndWaitForTheProgramEnd)
{
   QuietWorkers quiet;
   SmallProblem p("a"), q("b");
   OptimizationRunner runA(p.mc), runB(q.mc);
   ASSERT_EQ(runA.Start(true, 1000000, -1, 0, mailbox.Callback(runA)),
             OptimizationRunner::StartResult::Started);
   ASSERT_EQ(runB.Start(false, 100000000, -1, 0, mailbox.Callback(runB)),
             OptimizationRunner::StartResult::Started);
   // Here the callback does pump, so the reports of a series and of a single run are handled while
   // the call waits, as a program closing its windows would do.
   EXPECT_TRUE(StopAllOptimizationWorkersAndWait([this] { mailbox.Pump(); }, 60));
   EXPECT_FALSE(AnyOptimizationWorkerAlive());
}

TEST_F(OptimizationRunnerTest, FailedFinalSaveIsReported)
{
   SmallProblem p;
   QuietWorkers quiet;
   // A directory under the save's own name makes the final replacement fail. The run itself
   // succeeds, which is why saved and failed are reported separately.
   std::filesystem::create_directory(
      "Tarsel-LastOptimizationStop.xml"); // cannot be replaced by a file
   OptimizationRunner runner(p.mc);
   ASSERT_EQ(runner.Start(false, 300, -1, 0, mailbox.Callback(runner)),
             OptimizationRunner::StartResult::Started);
   ASSERT_TRUE(mailbox.WaitEnd(runner));
   EXPECT_FALSE(mailbox.outcomes.at(0).saved);
   EXPECT_FALSE(mailbox.outcomes.at(0).failed);
   EXPECT_EQ(Files(),
             std::vector<std::string>{"Tarsel-LastOptimizationStop.xml"}); // no temporary left
}

// The loop's refresh every 3000 trials reaches the window on the worker, which publishes the
// counters there; elsewhere publishing does nothing.
namespace
{
// The hook's lambda captures nothing and reaches the runner and the list through these globals.
OptimizationRunner* gPublishingRunner = nullptr;
// Appended on the worker and read by the test after WaitEnd. The mailbox mutex, taken by the
// worker's report and then by Pump, orders the two.
std::vector<long> gPublishedTrials;
// Only its address is used, to give the optimiser a non-null window pointer without a display; the
// refresh hook ignores the pointer it receives.
char gFakeOptimWindow;
} // namespace

TEST_F(OptimizationRunnerTest, LiveCountersArePublishedOnTheWorker)
{
   SmallProblem p;
   QuietWorkers quiet;
   OptimizationRunner runner(p.mc);
   const WindowHooks saved = gWindowHooks;
   RegisterObjWindowFactory<MonteCarloObj>(
      "MonteCarloObj", [](WXCrystObjBasic*, MonteCarloObj&)
      { return reinterpret_cast<WXCrystObjBasic*>(&gFakeOptimWindow); });
   gWindowHooks.postOptimizationRefresh = [](WXCrystObjBasic*)
   {
      if (gPublishingRunner->PublishFromWorker())
         gPublishedTrials.push_back(gPublishingRunner->GetLiveTrials());
   };
   p.mc.WXCreate(nullptr);
   // Must be set before the start, because the hook dereferences it on the worker.
   gPublishingRunner = &runner;
   gPublishedTrials.clear();
   // Called on the test thread with no worker running, so it publishes nothing and says so.
   EXPECT_FALSE(runner.PublishFromWorker());
   ASSERT_EQ(runner.Start(false, 9000, 5, 0, mailbox.Callback(runner)),
             OptimizationRunner::StartResult::Started);
   ASSERT_TRUE(mailbox.WaitEnd(runner));
   // Trial 3000 refreshes before its own count-down: 9000 - 2999 trials are left.
   EXPECT_EQ(gPublishedTrials, (std::vector<long>{6001, 3001, 1}));
   // A single run does not count runs down, so the 5 given at the start is published unchanged.
   EXPECT_EQ(runner.GetLiveRuns(), 5);
   EXPECT_FLOAT_EQ(runner.GetLiveBestCost(), p.mc.GetBestCost());
   EXPECT_FALSE(runner.PublishFromWorker());
   p.mc.DetachWindow();
   // Hooks and factories are program-wide. Left in place, they would act in later tests with
   // gPublishingRunner pointing to a destroyed runner.
   gWindowHooks = saved;
   UnregisterObjWindowFactory("MonteCarloObj");
}

// The PbSO4 example: a real powder cost in the worker, and a final save that loads back.
TEST_F(OptimizationRunnerTest, PbSO4RunSavesAModelThatLoadsBack)
{
   QuietWorkers quiet;
   // Loading adds to the registries, so the old count is also the index of the optimiser that the
   // file brings in.
   const int32_t nbOptBefore = gOptimizationObjRegistry.GetCount();
#ifdef TARSEL_EXAMPLES
   XMLLoadAllObjects(std::string(TARSEL_EXAMPLES) + "/pbso4.xml");
#else
   XMLLoadAllObjects(std::string(TARSEL_TEST_DATA) + "/../../examples/pbso4.xml");
#endif
   ASSERT_EQ(gOptimizationObjRegistry.GetCount(), nbOptBefore + 1);
   MonteCarloObj& mc = dynamic_cast<MonteCarloObj&>(gOptimizationObjRegistry.GetObj(nbOptBefore));
   mc.GetSaveBestConfigOption().SetChoice(0);
   FixNonStructuralCategories(mc);
   mc.RandomizeInitialConfiguration();
   // Cost of the randomised start, taken before the worker exists; the best cost of the run has to
   // beat it.
   const REAL before = mc.GetLogLikelihood();
   OptimizationRunner runner(mc);
   ASSERT_EQ(runner.Start(false, 3000, -1, 0, mailbox.Callback(runner)),
             OptimizationRunner::StartResult::Started);
   ASSERT_TRUE(mailbox.WaitEnd(runner, 120000));
   ASSERT_TRUE(mailbox.outcomes.at(0).saved);
   EXPECT_LT(mc.GetBestCost(), before);
   // Counted with the example still loaded: the saved file must add one crystal beside it, not
   // replace it.
   const int32_t nbCrystals = gCrystalRegistry.GetCount();
   XMLLoadAllObjects(std::string("Tarsel-LastOptimizationStop.xml"));
   EXPECT_EQ(gCrystalRegistry.GetCount(), nbCrystals + 1);
   gOptimizationObjRegistry.DeleteAll();
   gPowderPatternRegistry.DeleteAll();
   gCrystalRegistry.DeleteAll();
}

TEST(OptimizationWindowRules, TrialCountMagnitudeNeverOverflows)
{
   const struct
   {
      // LONG_MIN is the one value whose negation does not fit in a long, so it is expected to give
      // LONG_MAX. -LONG_MAX still negates exactly.
      long in, out;
   } cases[] = {{-500, 500},           {500, 500},          {0, 0}, {-1, 1}, {LONG_MAX, LONG_MAX},
                {-LONG_MAX, LONG_MAX}, {LONG_MIN, LONG_MAX}};
   for (const auto& c : cases) EXPECT_EQ(TrialCountMagnitude(c.in), c.out) << c.in;
}

TEST(OptimizationWindowRules, GoalCostIsTheLeadingNumber)
{
   const struct
   {
      // Leading blanks are skipped and text after the number is ignored, so "12.5abc" gives 12.5;
      // text without a leading number gives 0.
      const char* text;
      float value;
   } cases[] = {{".20", 0.2f}, {"1e30", 1e30f}, {"12.5abc", 12.5f}, {"abc", 0},
                {"", 0},       {"-3", -3},      {" 7", 7}};
   for (const auto& c : cases) EXPECT_FLOAT_EQ(ParseGoalCost(c.text), c.value) << c.text;
}

namespace
{
// Parameters in the categories a run start fixes, and one it leaves free.
class CategoryObj : public RefinableObj
{
public:
   CategoryObj() : mValues(6, 0)
   {
      SetName("cats");
      // The order matters to the test: indices 0 to 4 are to be fixed, and index 5, a translation,
      // is to stay free.
      const RefinableParType* cats[] = {gCategoryUnitCellLength, gCategoryScaleFactor,
                                        gCategoryProfileWidth,   gCategoryBackground,
                                        gCategoryWavelength,     gCategoryTranslationX};
      for (int i = 0; i < 6; ++i)
         AddPar(RefinablePar("p" + std::to_string(i), &mValues[i], -1, 1, cats[i]));
   }

private:
   // The parameters keep pointers to these elements, so the vector must keep its size after the
   // constructor.
   std::vector<REAL> mValues;
};
} // namespace

TEST(OptimizationWindowRules, RunStartFixesEverythingButTheStructure)
{
   MonteCarloObj mc("mc");
   CategoryObj obj;
   mc.AddRefinedObject(obj);
   // All parameters are freed first, so any found fixed afterwards were fixed by the call under
   // test.
   for (int32_t i = 0; i < obj.GetParCount(); ++i) obj.GetPar(i).SetIsFixed(false);
   FixNonStructuralCategories(mc);
   for (int32_t i = 0; i < 5; ++i) EXPECT_TRUE(obj.GetPar(i).IsFixed()) << i;
   EXPECT_FALSE(obj.GetPar(int32_t(5)).IsFixed());
}

TEST_F(OptimizationRunnerTest, StoredConfigurationsAreListedAndRestoredUntilTheListChanges)
{
   QuietWorkers quiet;
   SmallProblem p;
   {
      long runs = 2, trials = 300;
      p.mc.MultiRunOptimize(runs, trials, true);
   }
   RefinableObjClock listed;
   // Marks the moment the list was shown. It has to be ticked after the runs that built the list,
   // or the list would count as changed since then.
   listed.Tick();
   const std::vector<std::string> lines = StoredConfigurationLines(p.mc);
   ASSERT_EQ(lines.size(), 3u);
   char expected[128];
   // The cost depends on the random search, so the expected line is built from the stored value:
   // index, cost, name.
   std::snprintf(expected, sizeof(expected), "1, cost= %f, Run #2",
                 double(p.mc.GetStoredConfigurations()[1].second));
   EXPECT_EQ(lines[1], expected);
   EXPECT_EQ(lines[0].rfind("0, cost= ", 0), 0u);
   // The last 20 characters are exactly the length of ", Best Configuration"; the cost before them
   // is not predictable.
   EXPECT_EQ(lines[0].substr(lines[0].size() - 20), ", Best Configuration");

   // Restoring "Run #2" gives back its cost.
   std::string out;
   {
      CoutCapture capture;
      EXPECT_EQ(RestoreStoredConfiguration(p.mc, 1, listed), RestoreResult::Restored);
      out = capture.Text();
   }
   // The cost is computed afresh from the restored parameters, hence the small tolerance.
   EXPECT_NEAR(p.mc.GetLogLikelihood(), p.mc.GetStoredConfigurations()[1].second, 1e-4);
   EXPECT_EQ(out.rfind("Param set #", 0), 0u) << out;
   EXPECT_NE(out.find(", now cost="), std::string::npos);
   // Three entries have indices 0 to 2, so 3 is the first one past the end.
   EXPECT_EQ(RestoreStoredConfiguration(p.mc, 3, listed), RestoreResult::NoSuchEntry);
   EXPECT_EQ(RestoreStoredConfiguration(p.mc, -1, listed), RestoreResult::NoSuchEntry);

   // An object added and a new run rebuild the list: the shown lines are stale.
   CostObj more("more", 2, Cost::Bowl);
   p.mc.AddRefinedObject(more);
   long trials = 300;
   p.mc.Optimize(trials, true);
   const REAL cost = p.mc.GetLogLikelihood();
   // Index 0 still exists, but the list is newer than the listed clock, so the entry may no longer
   // be the one shown. The unchanged cost confirms that nothing was restored.
   EXPECT_EQ(RestoreStoredConfiguration(p.mc, 0, listed), RestoreResult::ListChanged);
   EXPECT_FLOAT_EQ(p.mc.GetLogLikelihood(), cost);
   // The empty list of a fresh optimiser is listed as no line.
   MonteCarloObj fresh("fresh");
   EXPECT_TRUE(StoredConfigurationLines(fresh).empty());
}
