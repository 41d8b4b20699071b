// Optimisation object base: refined objects and their recursive registry, the flat
// parameter list and when it is rebuilt, the total cost, randomisation, registration.
#include "support/MonteCarloTestObjects.h"

using namespace Delmora;
using namespace tarsel_test;

// Checks the base behaviour of MonteCarloObj on small CostObj objects whose cost is known in
// advance. The tests build an optimiser, most of them add objects to it, and they then look at
// what it derives from them: the recursive registry, the flat parameter list, the summed cost and
// the state left after a run. Trial and run counts go in as variables because the calls write back
// what remains. The window test swaps process-wide hooks and must put them back, while the failure
// tests check that an exception leaves no object marked as being optimised.
TEST(OptimizationObjBase, EmptyOptimiserHasNoCostNorParameter)
{
   MonteCarloObj mc("mc");
   mc.BuildParameterList();
   EXPECT_FLOAT_EQ(mc.GetLogLikelihood(), 0);
   EXPECT_EQ(mc.GetFullRefinableObj().GetParCount(), 0);
   EXPECT_EQ(StoredNames(mc), std::vector<std::string>{"Best Configuration"});
   // The count is a variable because Optimize counts it down: 300 going in and 0 coming out means
   // that the whole budget was consumed, even with nothing to move.
   long nbTrials = 300;
   mc.Optimize(nbTrials, true); // runs and ends without a parameter
   EXPECT_EQ(nbTrials, 0);
}

TEST(OptimizationObjBase, RegistrationAndNames)
{
   // The registry is global and may already hold entries, so the checks compare with this count
   // rather than with a fixed number.
   const int32_t before = gOptimizationObjRegistry.GetCount();
   {
      MonteCarloObj registered("mc");
      MonteCarloObj internal;
      EXPECT_EQ(gOptimizationObjRegistry.GetCount(), before + 1);
      // The new entry goes to the end, so its index equals the former count. The unnamed optimiser
      // is not registered, and Find answers -1 for it.
      EXPECT_EQ(gOptimizationObjRegistry.Find(registered), before);
      EXPECT_EQ(gOptimizationObjRegistry.Find(internal), -1);
      EXPECT_EQ(registered.GetClassName(), "MonteCarloObj");
      EXPECT_EQ(registered.GetRefinedObjList().GetName(),
                "OptimizationObj: mc RefinableObj registry");
      EXPECT_EQ(registered.GetRecursiveRefinedObjList().GetName(),
                "OptimizationObj: mc recursive RefinableObj registry");
      // Defaults of the two forms.
      EXPECT_EQ(registered.GetAlgorithmOption().GetChoice(), 1);
      EXPECT_EQ(registered.GetTemperatureScheduleOption().GetChoice(), 4);
      EXPECT_EQ(registered.GetAmplitudeScheduleOption().GetChoice(), 3);
      EXPECT_EQ(registered.GetSaveBestConfigOption().GetChoice(), 5);
      EXPECT_EQ(registered.GetSaveTrackedDataOption().GetChoice(), 0);
      EXPECT_FLOAT_EQ(registered.GetTemperatureMax(), 1000000);
      EXPECT_FLOAT_EQ(registered.GetTemperatureMin(), REAL(0.001));
      EXPECT_FLOAT_EQ(registered.GetAmplitudeMax(), 8);
      // The unnamed form starts with a much narrower temperature range, 0.03 down to 0.003, than
      // the named one, 1000000 down to 0.001.
      EXPECT_FLOAT_EQ(internal.GetTemperatureMax(), REAL(0.03));
      EXPECT_FLOAT_EQ(internal.GetTemperatureMin(), REAL(0.003));
      EXPECT_FLOAT_EQ(internal.GetAmplitudeMax(), 16);
      EXPECT_FLOAT_EQ(internal.GetAmplitudeMin(), REAL(0.125));
      EXPECT_EQ(internal.GetSaveBestConfigOption().GetChoice(), 5);
      EXPECT_EQ(registered.GetSaveBestConfigOption().GetChoiceName(4),
                "Every new best config (a lot ! Not Recommended !)");
      // Before a run there is no best result: -1 stands for both the cost and the index of the
      // parameter set.
      EXPECT_FLOAT_EQ(registered.GetBestCost(), -1);
      EXPECT_EQ(registered.GetBestParamSet(), -1);
   }
   // Both optimisers were destroyed at the end of the block, so the registered one must have
   // removed itself.
   EXPECT_EQ(gOptimizationObjRegistry.GetCount(), before);
}

TEST(OptimizationObjBase, ParameterListRebuiltOnlyWhenObjectsChange)
{
   CostObj sub("S", 3, Cost::Bowl); // sub-objects outlive their parents
   MonteCarloObj mc("mc");
   CostObj a("A", 2, Cost::Bowl);
   mc.AddRefinedObject(a);
   mc.BuildParameterList();
   RefinableObj& list = mc.GetFullRefinableObj();
   EXPECT_EQ(list.GetParCount(), 2);
   // This second set, next to "Best Configuration", acts as a marker: a rebuild drops it, so the
   // set count tells whether the list was rebuilt.
   const long extra = list.CreateParamSet("extra");
   // Comparing this address later shows whether the tracker object itself was kept, not merely
   // replaced by an equal one.
   const Tracker* first = mc.GetTrackers().GetTrackers()[0];
   // No change: sets and trackers are kept.
   mc.BuildParameterList();
   EXPECT_EQ(list.GetParamSetCount(), 2);
   EXPECT_EQ(list.GetParamSetName(extra), "extra");
   EXPECT_EQ(mc.GetTrackers().GetTrackers()[0], first);
   // A new sub-object: rebuilt.
   a.AddSubObject(sub);
   mc.BuildParameterList();
   // The list is flat: 2 parameters of A plus 3 of S give 5, while the recursive registry below
   // counts objects and holds 2.
   EXPECT_EQ(list.GetParCount(), 5);
   EXPECT_EQ(list.GetParamSetCount(), 1);
   EXPECT_EQ(mc.GetRecursiveRefinedObjList().GetCount(), 2);
   // A new parameter in a sub-object: rebuilt.
   list.CreateParamSet("extra");
   REAL v = 0;
   // The parameter is given the address of v, so v has to stay alive for as long as the parameter
   // is used.
   sub.AddPar(RefinablePar("q", &v, 0, 1, gCategoryRoot));
   mc.BuildParameterList();
   EXPECT_EQ(list.GetParCount(), 6);
   // The marker set was created again before this step; without it a count of 1 would hold whether
   // or not a rebuild took place.
   EXPECT_EQ(list.GetParamSetCount(), 1);
   EXPECT_EQ(list.GetFreeParCount(), 6);
   // The sub-object counts only its own parameters: the 3 it began with plus "q".
   EXPECT_EQ(sub.GetFreeParCount(), 4);
}

TEST(OptimizationObjBase, CostSumsEveryObjectOnce)
{
   MonteCarloObj mc("mc");
   CostObj shared("S", 1, Cost::Bowl), a("A", 1, Cost::Bowl), b("B", 1, Cost::Bowl);
   a.SetValue(0, 1);
   b.SetValue(0, 2);
   shared.SetValue(0, 3);
   // The shared object can now be reached through both a and b, the case in which a plain walk of
   // the tree would meet it twice.
   a.AddSubObject(shared);
   b.AddSubObject(shared);
   mc.AddRefinedObject(a);
   mc.AddRefinedObject(b);
   EXPECT_EQ(mc.GetRecursiveRefinedObjList().GetCount(), 3);
   // The costs are the squares of the values 1, 2 and 3, so the total is 14. Counting the shared
   // object once per parent would give 23.
   EXPECT_FLOAT_EQ(mc.GetLogLikelihood(), 1 + 4 + 9);
   EXPECT_FLOAT_EQ(mc.GetObjectWeight(a), 1);
   // Costs per world; an object whose cost is 0 leaves its entry as it was.
   const auto& stats = mc.GetWorldCostStats().at(0);
   EXPECT_FLOAT_EQ(stats.at(&shared), 9);
   shared.SetValue(0, 0);
   // With the shared value at 0 only 1 + 4 remains, yet the entry checked next still holds the
   // earlier 9, so a stored entry is not proof of the current cost.
   EXPECT_FLOAT_EQ(mc.GetLogLikelihood(), 5);
   EXPECT_FLOAT_EQ(mc.GetWorldCostStats().at(0).at(&shared), 9);
}

TEST(OptimizationObjBase, SharedSubObjectMovesOncePerTrial)
{
   MonteCarloObj mc("mc");
   CostObj shared("S", 1, Cost::Bowl), a("A", 1, Cost::Bowl), b("B", 1, Cost::Bowl);
   a.AddSubObject(shared);
   b.AddSubObject(shared);
   mc.AddRefinedObject(a);
   mc.AddRefinedObject(b);
   // Constant schedules with equal bounds keep temperature and amplitude at 1 for the whole run.
   mc.SetAlgorithmSimulatedAnnealing(ANNEALING_CONSTANT, 1, 1, ANNEALING_CONSTANT, 1, 1);
   // This test has no temporary folder, so automatic saving is turned off.
   mc.GetSaveBestConfigOption().SetChoice(0);
   long nbTrials = 100;
   mc.Optimize(nbTrials, true);
   EXPECT_EQ(a.nbMove, 100);
   // Passing the move on through each parent would give 200 moves here instead of 100.
   EXPECT_EQ(shared.nbMove, 100);
}

TEST(OptimizationObjBase, RandomizeInitialConfiguration)
{
   MonteCarloObj mc("mc");
   // The four parameters start with limits 2 and 3 and are then set up differently: 0 stays
   // limited, 1 is fixed, 2 is periodic with period 1, and 3 has neither limits nor a period.
   CostObj obj("T", 4, Cost::Bowl, 2, 3);
   obj.SetValue(0, 2);
   obj.SetValue(1, 2);
   RefinablePar& fixed = obj.GetPar(int32_t(1));
   fixed.SetIsFixed(true);
   RefinablePar& periodic = obj.GetPar(int32_t(2));
   periodic.SetIsLimited(false);
   periodic.SetIsPeriodic(true, 1);
   RefinablePar& free = obj.GetPar(int32_t(3));
   free.SetIsLimited(false);
   free.SetValue(7);
   mc.AddRefinedObject(obj);
   srand(5);
   for (int i = 0; i < 50; ++i)
   {
      mc.RandomizeInitialConfiguration();
      EXPECT_GE(obj.Value(0), 2);
      EXPECT_LE(obj.Value(0), 3);
      EXPECT_FLOAT_EQ(obj.Value(1), 2);
      EXPECT_GE(obj.Value(2), 0);
      // The upper bound is strict because a value with period 1 is brought into the range from 0
      // up to but not including 1; the limited parameter above may reach its maximum.
      EXPECT_LT(obj.Value(2), 1);
      // Without limits or a period there is no range to draw from, so the value is left at 7.
      EXPECT_FLOAT_EQ(obj.Value(3), 7);
   }
}

TEST(OptimizationObjBase, FixAndFreeByCategory)
{
   MonteCarloObj mc("mc");
   CostObj sub("S", 1, Cost::Bowl), a("A", 2, Cost::Bowl);
   a.AddSubObject(sub);
   mc.AddRefinedObject(a);
   mc.SetParFixedByType(gCategoryRoot, true);
   // The sub-object was never added to the optimiser directly, so this shows that fixing by
   // category goes down the tree.
   EXPECT_TRUE(sub.GetPar(int32_t(0)).IsFixed());
   mc.SetParFixedByType(gCategoryRoot, false);
   EXPECT_FALSE(a.GetPar(int32_t(1)).IsFixed());
   mc.FixAllPar();
   EXPECT_TRUE(a.GetPar(int32_t(0)).IsFixed());
   EXPECT_TRUE(sub.GetPar(int32_t(0)).IsFixed());
}

// The optimiser reaches its window only through the window hooks: creation by the factory
// "MonteCarloObj", a posted refresh every 3000 trials, the added-object notification, the
// model-to-window sync, and destruction.
namespace
{
// The hooks below are lambdas without captures, so they report through this shared object; the
// test resets it before use.
struct HookLog
{
   int refreshPosts = 0;
   int syncs = 0;
   int destroyed = 0;
   std::vector<std::string> added;
} gHookLog;
char gFakeWindow;
WXCrystObjBasic* FakeWindow()
{
   // The address only serves as a recognisable handle to compare with. No window object lives
   // there, so the pointer must not be dereferenced.
   return reinterpret_cast<WXCrystObjBasic*>(&gFakeWindow);
}
} // namespace

TEST(OptimizationObjBase, WindowHooks)
{
   gHookLog = HookLog();
   // The hooks are global. This copy is put back at the end so that later tests do not call the
   // lambdas installed here.
   const WindowHooks saved = gWindowHooks;
   RegisterObjWindowFactory<MonteCarloObj>("MonteCarloObj",
                                           [](WXCrystObjBasic*, MonteCarloObj& mc)
                                           {
                                              EXPECT_EQ(mc.GetName(), "mc");
                                              return FakeWindow();
                                           });
   gWindowHooks.postOptimizationRefresh = [](WXCrystObjBasic* w)
   {
      EXPECT_EQ(w, FakeWindow());
      ++gHookLog.refreshPosts;
   };
   gWindowHooks.syncFromModel = [](WXCrystObjBasic* w, bool refresh, bool lock)
   {
      // A sync counts only if it is for the fake window and asks for both a refresh and a lock.
      if (w == FakeWindow() && refresh && lock) ++gHookLog.syncs;
   };
   gWindowHooks.addRefinedObject = [](WXCrystObjBasic*, RefinableObj& obj)
   { gHookLog.added.push_back(obj.GetName()); };
   gWindowHooks.destroy = [](WXCrystObjBasic* w) { gHookLog.destroyed += w == FakeWindow(); };
   {
      // The inner block destroys the optimiser while the test hooks are still installed, before
      // the saved ones return.
      MonteCarloObj mc("mc");
      CostObj obj("T", 2, Cost::Bowl);
      EXPECT_EQ(mc.WXCreate(nullptr), FakeWindow());
      EXPECT_EQ(mc.GetWindow(), FakeWindow());
      // The object is added once the window exists, and the notification must arrive exactly once,
      // with the object's name.
      mc.AddRefinedObject(obj);
      EXPECT_EQ(gHookLog.added, std::vector<std::string>{"T"});
      for (GlobalOptimType algo :
           {GLOBAL_OPTIM_SIMULATED_ANNEALING, GLOBAL_OPTIM_PARALLEL_TEMPERING})
      {
         gHookLog.refreshPosts = 0;
         gHookLog.syncs = 0;
         mc.GetAlgorithmOption().SetChoice(algo);
         mc.GetSaveBestConfigOption().SetChoice(0);
         // With one post every 3000 trials, 6000 trials give exactly 2; the counters are reset for
         // each algorithm so that the runs do not add up.
         long nbTrials = 6000;
         mc.Optimize(nbTrials, true);
         EXPECT_EQ(gHookLog.refreshPosts, 2) << algo;
         EXPECT_GE(gHookLog.syncs, 1) << algo; // at least the final refresh
      }
      mc.DeleteWindow();
      EXPECT_EQ(gHookLog.destroyed, 1);
      EXPECT_EQ(mc.GetWindow(), nullptr);
   }
   gWindowHooks = saved;
   UnregisterObjWindowFactory("MonteCarloObj");
}

// A cost function that raises ends the run: the flags clear, the objects leave optimisation,
// the best configuration of the run comes back, and the next run works.
class OptimizationFailure : public TempDirTest,
                            public ::testing::WithParamInterface<std::tuple<GlobalOptimType, bool>>
{
};

TEST_P(OptimizationFailure, ExceptionEndsTheRunCleanly)
{
   const GlobalOptimType algo = std::get<0>(GetParam());
   const bool series = std::get<1>(GetParam());
   MonteCarloObj mc("mc");
   mc.GetAlgorithmOption().SetChoice(algo);
   mc.GetSaveBestConfigOption().SetChoice(0);
   CostObj obj("T", 2, Cost::Bowl);
   mc.AddRefinedObject(obj);
   long failAt = 700;
   // failAt is captured by reference, so the test can later turn the failure off without replacing
   // the callback.
   obj.onCost = [&](long n)
   {
      if (n != failAt) return;
      mc.RequestStop(); // cleared too
      throw DelmoraException("TestCostObj::GetLogLikelihood(): failing on purpose");
   };
   long nbTrials = 5000, nbRun = 3;
   if (series)
   {
      EXPECT_THROW(mc.MultiRunOptimize(nbRun, nbTrials, true), DelmoraException);
      // A failed series gives both counters back unchanged, whereas a failed single run below
      // reports the trials still to do.
      EXPECT_EQ(nbTrials, 5000);
      EXPECT_EQ(nbRun, 3);
   }
   else
   {
      EXPECT_THROW(mc.Optimize(nbTrials, true), DelmoraException);
      EXPECT_GT(nbTrials, 0);
   }
   EXPECT_FALSE(mc.IsOptimizing());
   EXPECT_FALSE(mc.IsStopRequested());
   EXPECT_FALSE(obj.IsBeingOptimized());
   // The values are those of the best configuration, whose cost was recorded.
   EXPECT_LE(obj.GetLogLikelihood(), mc.GetBestCost() + REAL(1e-4));

   // No evaluation has the number -1, so the callback returns at once from here on and the same
   // optimiser can run again.
   failAt = -1;
   nbTrials = 600;
   mc.Optimize(nbTrials, true);
   EXPECT_EQ(nbTrials, 0);
   EXPECT_FALSE(mc.IsOptimizing());
   EXPECT_FALSE(obj.IsBeingOptimized());
}

INSTANTIATE_TEST_SUITE_P(Algorithms, OptimizationFailure,
                         ::testing::Combine(::testing::Values(GLOBAL_OPTIM_SIMULATED_ANNEALING,
                                                              GLOBAL_OPTIM_PARALLEL_TEMPERING),
                                            ::testing::Bool()));

TEST(OptimizationObjBase, ClearStopRequestWithdrawsAStop)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   mc.AddRefinedObject(obj);
   mc.GetSaveBestConfigOption().SetChoice(0);
   // The request is made before the run starts; if it were still pending, the run would end early
   // and leave trials over.
   mc.RequestStop();
   mc.ClearStopRequest();
   long nbTrials = 600;
   mc.Optimize(nbTrials, true);
   EXPECT_EQ(nbTrials, 0); // not stopped after the first trial
}

// A run whose starting cost is not finite stops at once, naming the object whose cost it is
// (it ran at one constant cost and reported "Run Best Cost:inf" or "-nan"); nothing moves.
class NonFiniteStartingCost : public TempDirTest,
                              public ::testing::WithParamInterface<std::tuple<REAL, bool>>
{
};

TEST_P(NonFiniteStartingCost, RunStopsNamingTheObject)
{
   const REAL cost = std::get<0>(GetParam());
   const bool series = std::get<1>(GetParam());
   MonteCarloObj mc("mc");
   mc.GetSaveBestConfigOption().SetChoice(0);
   // The finite object comes first, so the message has to pick out the right object and not simply
   // the first one.
   CostObj sound("sound", 2, Cost::Bowl);
   CostObj broken("broken", 2, Cost::Constant, -5, 5, "Molecule");
   // For the constant cost, scale is the value returned, which makes the starting cost infinite or
   // not a number.
   broken.scale = cost;
   mc.AddRefinedObject(sound);
   mc.AddRefinedObject(broken);
   long nbTrials = 5000, nbRun = 2;
   std::string message;
   try
   {
      if (series)
         mc.MultiRunOptimize(nbRun, nbTrials, true);
      else
         mc.Optimize(nbTrials, true);
   }
   catch (const DelmoraException& e)
   {
      // The exception is caught here because its text is examined. If nothing is thrown, the
      // message stays empty and the searches below fail.
      message = e.GetMessage();
   }
   EXPECT_NE(message.find(series
                             ? "MonteCarloObj::MultiRunOptimize(): the starting cost is not finite"
                             : "MonteCarloObj::Optimize(): the starting cost is not finite"),
             std::string::npos)
      << message;
   EXPECT_NE(message.find("the cost of Molecule \"broken\" is " +
                          std::string(std::isnan(cost) ? "nan" : "inf")),
             std::string::npos)
      << message;
   // One of the cases is a NaN with its sign bit set, which some libraries print as "-nan"; the
   // message must show plain "nan" for it.
   EXPECT_EQ(message.find("-nan"), std::string::npos) << message;
   EXPECT_EQ(sound.nbMove + broken.nbMove, 0);
   EXPECT_FALSE(mc.IsOptimizing());
   EXPECT_FALSE(broken.IsBeingOptimized());
}

// Three costs combined with single run and series make six cases.
INSTANTIATE_TEST_SUITE_P(
   InfAndNan, NonFiniteStartingCost,
   ::testing::Combine(::testing::Values(std::numeric_limits<REAL>::infinity(),
                                        std::numeric_limits<REAL>::quiet_NaN(),
                                        -std::numeric_limits<REAL>::quiet_NaN()),
                      ::testing::Bool()));
