// Multiple runs and automatic saves: randomised runs, per-run stored configurations and
// files, tracker files, stop requests, run counts of 0 and below, safe file names.
#include "support/MonteCarloTestObjects.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

// Runs series of optimisations in a temporary folder and checks what they leave behind: counters,
// stored configurations, printed lines, model files and tracker files. Prepare gives the tests a
// common starting point, after which a test sets its save options and starts the run. Runs are
// numbered by the run counter, so a positive count gives falling numbers and a negative one gives
// rising numbers. Callbacks on the cost object request stops at a known evaluation or move, which
// makes the expected counts exact.
class MonteCarloMultiRun : public TempDirTest
{
protected:
   void Prepare(MonteCarloObj& mc, CostObj& obj,
                GlobalOptimType algo = GLOBAL_OPTIM_SIMULATED_ANNEALING)
   {
      mc.AddRefinedObject(obj);
      mc.SetAlgorithmSimulatedAnnealing(ANNEALING_EXPONENTIAL, 10, REAL(0.001),
                                        ANNEALING_EXPONENTIAL, 8, REAL(0.125));
      // The algorithm is chosen after the annealing call, so that the caller's choice is the one
      // that stands; the schedules set above are kept for tempering too.
      mc.GetAlgorithmOption().SetChoice(algo);
      // A fixed seed keeps the sequence of rand() the same from one execution to the next.
      srand(11);
   }
};

// Matches the optimiser name, a date and time down to the second, the run number and the cost with
// six decimals, so a name ends like "-Run#2-Cost-0.001234.xml".
const char* kRunFile = R"(mc\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-Run#[0-9]+-Cost-\d+\.\d{6}\.xml)";

} // namespace

TEST_F(MonteCarloMultiRun, ThreeRunsStoreAndSaveEachRun)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   obj.SetCentre(0, 1);
   Prepare(mc, obj);
   ASSERT_EQ(mc.GetSaveBestConfigOption().GetChoice(), 5);
   long nbRun = 3, nbTrials = 1000;
   mc.MultiRunOptimize(nbRun, nbTrials, true);
   // The run counter is used up, while the trial counter is back at 1000 because it gives the
   // length of each run, not a total.
   EXPECT_EQ(nbRun, 0);
   EXPECT_EQ(nbTrials, 1000);
   EXPECT_EQ(obj.nbMove, 3000);
   EXPECT_EQ(obj.nbRandomize, 3);
   // A run is named after the runs still to do when it starts, so with 3 runs the first one stored
   // is "Run #3" and the last "Run #1".
   EXPECT_EQ(StoredNames(mc),
             (std::vector<std::string>{"Best Configuration", "Run #3", "Run #2", "Run #1"}));
   // Each run's stored cost is the cost of its configuration.
   RefinableObj& list = mc.GetFullRefinableObj();
   for (const auto& conf : mc.GetStoredConfigurations())
   {
      // Restoring a set writes its values into the objects, so the cost computed next belongs to
      // that configuration and can be compared with the stored one.
      list.RestoreParamSet(conf.first);
      EXPECT_FLOAT_EQ(mc.GetLogLikelihood(), conf.second);
   }
   const auto files = FilesMatching(kRunFile);
   ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(Files());
   for (const char* run : {"-Run#3-", "-Run#2-", "-Run#1-"})
   {
      int n = 0;
      // Each comparison adds 0 or 1, so n is the number of files for this run; both a missing and
      // a doubled file make the check fail.
      for (const std::string& f : files) n += f.find(run) != std::string::npos;
      EXPECT_EQ(n, 1) << run;
   }
   // The saved model holds the optimiser (written with all objects).
   const std::string xml = ReadFile(files[0]);
   EXPECT_NE(xml.find("\n  <GlobalOptimObj Name=\"mc\">\n"), std::string::npos) << xml;
   // rfind with start position 0 can only match at the beginning, so this tests that the text
   // starts with the given prefix.
   EXPECT_EQ(xml.rfind("<Delmora Date=", 0), 0u);
   // No temporary file is left behind.
   EXPECT_EQ(Files().size(), 3u) << ::testing::PrintToString(Files());
}

TEST_F(MonteCarloMultiRun, ProgressLinesOfRuns)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   Prepare(mc, obj);
   mc.GetSaveBestConfigOption().SetChoice(0);
   long nbRun = 2, nbTrials = 300;
   testing::internal::CaptureStdout();
   // The goal of 1e-9 is not above 1, so the lines about reaching a goal must stay out, while the
   // third argument, false, lets the progress lines through.
   mc.MultiRunOptimize(nbRun, nbTrials, false, 1e-9);
   std::vector<std::string> starts, finished;
   for (const std::string& l : Lines(testing::internal::GetCapturedStdout()))
   {
      if (l.rfind("MonteCarloObj::MultiRunOptimize: Starting Run#", 0) == 0) starts.push_back(l);
      if (l.rfind("MonteCarloObj::MultiRunOptimize: Finished Run#", 0) == 0) finished.push_back(l);
      // The two kinds of line differ by one space: "Run#" belongs to the progress lines and "Run
      // #" to the goal lines.
      EXPECT_EQ(l.find("Finished Run #"), std::string::npos) << l; // finalCost <= 1
      EXPECT_EQ(l.find("Finished all runs"), std::string::npos) << l;
   }
   EXPECT_EQ(starts, (std::vector<std::string>{"MonteCarloObj::MultiRunOptimize: Starting Run#2",
                                               "MonteCarloObj::MultiRunOptimize: Starting Run#1"}));
   ASSERT_EQ(finished.size(), 2u);
   EXPECT_TRUE(std::regex_match(
      finished[0],
      std::regex(
         R"(MonteCarloObj::MultiRunOptimize: Finished Run#2, Run Best Cost:\S+, Overall Best Cost:\S+)")))
      << finished[0];
}

TEST_F(MonteCarloMultiRun, GoalCostLines)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   obj.scale = 1;
   Prepare(mc, obj);
   mc.GetSaveBestConfigOption().SetChoice(0);
   long nbRun = 2, nbTrials = 600;
   testing::internal::CaptureStdout();
   // The goal lies far above the cost of the object, so each run ends after its first trial and
   // the figures in the lines are predictable.
   mc.MultiRunOptimize(nbRun, nbTrials, true, 1000); // reached at once: one trial per run
   const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
   // Two lines for the runs, an empty one and the summary. The goal lines number the runs upwards
   // from 0, unlike the names of the stored configurations.
   ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
   EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
         R"(Finished Run #0, final cost=\S+, nbTrial=1 \(\S+ seconds\), so far <nbTrial>=1)")))
      << lines[0];
   EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(
         R"(Finished Run #1, final cost=\S+, nbTrial=1 \(\S+ seconds\), so far <nbTrial>=1)")))
      << lines[1];
   EXPECT_EQ(lines[2], "");
   // The summary gives the mean over the runs: (1 + 1) / 2 = 1.
   EXPECT_EQ(lines[3], "Finished all runs, number of trials to reach cost=1000 : <nbTrial>=1");
}

TEST_F(MonteCarloMultiRun, NoRunDoesNotDivideByZero)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   obj.SetValue(0, 2);
   Prepare(mc, obj);
   long nbRun = 0, nbTrials = 1000;
   testing::internal::CaptureStdout();
   mc.MultiRunOptimize(nbRun, nbTrials, true, 1000);
   const std::string out = testing::internal::GetCapturedStdout();
   // With no run there is nothing to average over, so the mean is reported as 0 with a remark
   // instead of being divided by a run count of 0.
   EXPECT_EQ(out,
             "\nFinished all runs, number of trials to reach cost=1000 : <nbTrial>=0 (no run)\n");
   EXPECT_EQ(obj.nbMove, 0);
   EXPECT_FLOAT_EQ(obj.Value(0), 2); // "Best Configuration" (the start) restored
   EXPECT_FALSE(obj.IsBeingOptimized());
   EXPECT_FALSE(mc.IsOptimizing());
   EXPECT_TRUE(FilesMatching(kRunFile).empty());
}

// A series without trials makes no run: it would randomise and save the model run after run
// (endlessly with a negative run count). The counters are left as they were.
TEST_F(MonteCarloMultiRun, NoTrialsMakeNoRun)
{
   struct Case
   {
      long runs, trials;
      GlobalOptimType algo;
   };
   // The cases pair zero or negative trials with a finite and an endless run count, for both
   // algorithms.
   for (const Case& c :
        {Case{3, 0, GLOBAL_OPTIM_SIMULATED_ANNEALING}, Case{-1, 0, GLOBAL_OPTIM_PARALLEL_TEMPERING},
         Case{-1, -200, GLOBAL_OPTIM_PARALLEL_TEMPERING},
         Case{-1, 0, GLOBAL_OPTIM_SIMULATED_ANNEALING}})
   {
      SCOPED_TRACE(std::to_string(c.runs) + " runs of " + std::to_string(c.trials));
      MonteCarloObj mc("mc");
      CostObj obj("T", 2, Cost::Bowl);
      obj.SetValue(0, 2);
      Prepare(mc, obj, c.algo);
      // Ends an endless series all the same, should one start.
      obj.onCost = [&mc](long n)
      {
         if (n == 50) mc.RequestStop();
      };
      long nbRun = c.runs, nbTrials = c.trials;
      testing::internal::CaptureStdout();
      mc.MultiRunOptimize(nbRun, nbTrials, true);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out, "MonteCarloObj::MultiRunOptimize: no trial per run, no run made\n");
      EXPECT_EQ(nbRun, c.runs);
      EXPECT_EQ(nbTrials, c.trials);
      // No randomisation and an unchanged value show that the series ended before it touched the
      // object.
      EXPECT_EQ(obj.nbRandomize, 0);
      EXPECT_FLOAT_EQ(obj.Value(0), 2);
      EXPECT_FALSE(mc.IsOptimizing());
      EXPECT_FALSE(obj.IsBeingOptimized());
      EXPECT_EQ(Files().size(), 0u) << ::testing::PrintToString(Files());
   }
}

// A negative run count runs until a stop request; runs are numbered 1, 2, ...; the stopped
// run still stores and saves its result.
TEST_F(MonteCarloMultiRun, NegativeRunCountRunsUntilStopped)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   Prepare(mc, obj, GLOBAL_OPTIM_PARALLEL_TEMPERING);
   obj.onMove = [&mc](long n)
   {
      // Each run has 600 trials, so move 700 is the 100th of the second run.
      if (n == 700) mc.RequestStop();
   };
   long nbRun = -1, nbTrials = 600;
   testing::internal::CaptureStdout();
   mc.MultiRunOptimize(nbRun, nbTrials, false);
   std::vector<std::string> starts;
   for (const std::string& l : Lines(testing::internal::GetCapturedStdout()))
      if (l.rfind("MonteCarloObj::MultiRunOptimize: Starting Run#", 0) == 0) starts.push_back(l);
   EXPECT_EQ(starts, (std::vector<std::string>{"MonteCarloObj::MultiRunOptimize: Starting Run#1",
                                               "MonteCarloObj::MultiRunOptimize: Starting Run#2"}));
   // The counter goes down by one for each run, from -1 to -2 and then -3 after two runs; it does
   // not stop at a fixed value.
   EXPECT_EQ(nbRun, -3);
   EXPECT_EQ(nbTrials, 600);
   // The 600 moves of the first run plus 300 of the second, since the request waits for the end of
   // the current tempering cycle.
   EXPECT_EQ(obj.nbMove, 900); // the second run stops at the end of its cycle (trial 300 of it)
   EXPECT_EQ(StoredNames(mc), (std::vector<std::string>{"Best Configuration", "Run #1", "Run #2"}));
   EXPECT_EQ(FilesMatching(kRunFile).size(), 2u);
   // The request was consumed by the series, so a later run is not stopped by it.
   EXPECT_FALSE(mc.IsStopRequested());
}

TEST_F(MonteCarloMultiRun, TrackerFilesPerRunAndAfterSingleRun)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   obj.SetValue(0, 4);
   Prepare(mc, obj);
   mc.GetSaveBestConfigOption().SetChoice(0);
   // With model saving set to 0 and tracker saving to 1, the folder holds nothing but tracker
   // files.
   mc.GetSaveTrackedDataOption().SetChoice(1);
   long nbRun = 2, nbTrials = 500;
   mc.MultiRunOptimize(nbRun, nbTrials, true);
   EXPECT_EQ(Files(), (std::vector<std::string>{"mc-Tracker-Run#1.dat", "mc-Tracker-Run#2.dat"}));
   for (const char* f : {"mc-Tracker-Run#1.dat", "mc-Tracker-Run#2.dat"})
   {
      const std::vector<std::string> lines = Lines(ReadFile(f));
      ASSERT_GE(lines.size(), 2u) << f;
      EXPECT_EQ(lines[0], "#Trial mc::Overall LogLikelihood T::LogLikelihood ");
      // Starting below 0 lets a first row for trial 0 pass the strictly increasing check.
      long last = -1;
      for (size_t i = 1; i < lines.size(); ++i)
      {
         std::istringstream row(lines[i]);
         long trial;
         double overall, own;
         ASSERT_TRUE(row >> trial >> overall >> own) << lines[i];
         EXPECT_GT(trial, last);
         last = trial;
         EXPECT_FLOAT_EQ(overall, own); // one object: its cost is the total
      }
   }
   nbTrials = 300;
   mc.Optimize(nbTrials, true);
   // A single run has no number, so its tracker file has no "-Run#" part and leaves the files of
   // the series alone.
   const std::vector<std::string> lines = Lines(ReadFile("mc-Tracker.dat"));
   ASSERT_FALSE(lines.empty());
   EXPECT_EQ(lines[0], "#Trial mc::Overall LogLikelihood T::LogLikelihood ");
}

// "Every new best config": a file per improving trial; none when no trial improves.
TEST_F(MonteCarloMultiRun, SaveAtEveryNewBest)
{
   {
      MonteCarloObj mc("mc");
      // With this cost no trial improves on the start, so the option must not write a single file.
      CostObj obj("T", 2, Cost::Counter);
      Prepare(mc, obj);
      mc.GetSaveBestConfigOption().SetChoice(4);
      long nbTrials = 300;
      mc.Optimize(nbTrials, true);
      EXPECT_TRUE(Files().empty()) << ::testing::PrintToString(Files());
   }
   {
      MonteCarloObj mc("mc");
      CostObj obj("T", 1, Cost::Bowl);
      obj.SetValue(0, 5);
      Prepare(mc, obj);
      // This replaces the schedule set by Prepare. At a temperature of 1e-9 practically no worse
      // configuration is accepted, so the value works its way down from 5.
      mc.SetAlgorithmSimulatedAnnealing(ANNEALING_CONSTANT, REAL(1e-9), REAL(1e-9),
                                        ANNEALING_CONSTANT, 1, 1);
      mc.GetSaveBestConfigOption().SetChoice(4);
      long nbTrials = 20;
      mc.Optimize(nbTrials, true);
      const auto files = FilesMatching(R"(mc\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-Cost-\d+\.\d{6}\.xml)");
      // The number of files is left open: it depends on how many trials improve, and names with
      // the same second and the same rounded cost would coincide.
      EXPECT_FALSE(files.empty());
      EXPECT_EQ(files.size(), Files().size()) << ::testing::PrintToString(Files());
   }
}

// Names from model files cannot write outside the working folder.
TEST_F(MonteCarloMultiRun, FileNamesAreSafe)
{
   // The name combines a parent folder, separators and characters that some file systems refuse.
   MonteCarloObj mc("../out/a:b*c");
   CostObj obj("T", 1, Cost::Bowl);
   Prepare(mc, obj);
   mc.GetSaveTrackedDataOption().SetChoice(1);
   long nbRun = 1, nbTrials = 100;
   mc.MultiRunOptimize(nbRun, nbTrials, true);
   nbTrials = 100;
   mc.Optimize(nbTrials, true);
   const auto files = Files();
   // One model file and one tracker file from the series, then one tracker file from the single
   // run. All three names start with the cleaned name, in which "/", ":" and "*" each became "_"
   // while the dots stayed.
   ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
   for (const std::string& f : files) EXPECT_EQ(f.rfind(".._out_a_b_c", 0), 0u) << f;
   // Used as a path, the raw name would lead to a folder "out" beside the temporary one, so that
   // is where the test looks.
   EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(mDir).parent_path() / "out"));
   // Each refused character is replaced by one "_" and none is dropped: the eight characters after
   // z, the line break included, give eight underscores.
   EXPECT_EQ(SafeFileNamePart("x/y\\z:?\"<>|*\n"), "x_y_z________");
}
