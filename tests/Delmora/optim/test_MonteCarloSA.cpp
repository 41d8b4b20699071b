// Simulated annealing: trial counts, schedules, progress lines, stop conditions and the
// configuration left after a run (the minima of both algorithms: test_MonteCarloMinima.cpp).
#include "support/MonteCarloTestObjects.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

/// A simulated-annealing optimiser with both schedules and ranges set.
void SetSA(MonteCarloObj& mc, AnnealingSchedule ts, REAL tmax, REAL tmin, AnnealingSchedule as,
           REAL amax, REAL amin)
{
   mc.SetAlgorithmSimulatedAnnealing(ts, tmax, tmin, as, amax, amin);
   mc.GetSaveBestConfigOption().SetChoice(0);
}

} // namespace

// Temperature and amplitude after a run of 1000 trials: the last update is at trial 901.
// Expected values computed by hand (python, double precision):
//   Boltzmann 0.001*ln(1000)/ln(902), Cauchy 1000*0.001/901, Exponential 10*(1e-4)^0.901,
//   Gamma (exponent 2) 10+(0.001-10)*0.901^2; the same with 8 and 0.125 for the amplitude.
struct ScheduleCase
{
   AnnealingSchedule schedule;
   double temperature;
   double amplitude;
};

class MonteCarloSASchedule : public ::testing::TestWithParam<ScheduleCase>
{
};

TEST_P(MonteCarloSASchedule, ValueAfterLastUpdate)
{
   const ScheduleCase& c = GetParam();
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   mc.AddRefinedObject(obj);
   SetSA(mc, c.schedule, 10, REAL(0.001), c.schedule, 8, REAL(0.125));
   mc.SetTemperatureGamma(2);
   mc.SetAmplitudeGamma(2);
   srand(2);
   long nbTrials = 1000;
   mc.Optimize(nbTrials, true);
   EXPECT_NEAR(mc.GetTemperature(), c.temperature, 1e-4 * c.temperature);
   EXPECT_NEAR(mc.GetAmplitude(), c.amplitude, 1e-4 * c.amplitude);
}

INSTANTIATE_TEST_SUITE_P(
   AllSchedules, MonteCarloSASchedule,
   ::testing::Values(ScheduleCase{ANNEALING_CONSTANT, 0.001, 0.125},
                     ScheduleCase{ANNEALING_BOLTZMANN, 0.001015157472714349, 0.12689468408929364},
                     ScheduleCase{ANNEALING_CAUCHY, 0.0011098779134295228, 0.13873473917869034},
                     ScheduleCase{ANNEALING_EXPONENTIAL, 0.00248885731828239, 0.18867824606506994},
                     ScheduleCase{ANNEALING_GAMMA, 1.8828018009999994, 1.6070671250000004}));

TEST(MonteCarloSA, GammaExponentsAreClamped)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 1, Cost::Bowl);
   mc.AddRefinedObject(obj);
   SetSA(mc, ANNEALING_GAMMA, 10, REAL(0.001), ANNEALING_GAMMA, 8, REAL(0.125));
   mc.SetTemperatureGamma(REAL(0.01));
   mc.SetAmplitudeGamma(50);
   long nbTrials = 10;
   mc.Optimize(nbTrials, true);
   EXPECT_FLOAT_EQ(mc.GetTemperatureGamma(), REAL(0.1));
   EXPECT_FLOAT_EQ(mc.GetAmplitudeGamma(), 10);
}

// "Smart": every uphill move accepted (high temperature, cost rising by 1 per call) gives
// r > 0.3 at every update after the first: T = sqrt(1e6*1e3)*1.5*(2/3)^3 = 14054.567;
// amplitude 1*0.5*2^3 = 4. With every move refused (T tiny): T rises by 1.5 up to the cap,
// the amplitude halves down to the floor.
TEST(MonteCarloSA, SmartSchedulesFollowAcceptance)
{
   {
      MonteCarloObj mc("mc");
      CostObj obj("T", 2, Cost::Counter);
      mc.AddRefinedObject(obj);
      SetSA(mc, ANNEALING_SMART, 1000000, 1000, ANNEALING_SMART, 8, REAL(0.125));
      srand(4);
      long nbTrials = 1000;
      mc.Optimize(nbTrials, true);
      EXPECT_NEAR(mc.GetTemperature(), 14054.567, 0.05);
      EXPECT_FLOAT_EQ(mc.GetAmplitude(), 4);
   }
   {
      MonteCarloObj mc("mc");
      CostObj obj("T", 2, Cost::Counter);
      mc.AddRefinedObject(obj);
      SetSA(mc, ANNEALING_SMART, REAL(1e-8), REAL(1e-9), ANNEALING_SMART, 8, REAL(0.125));
      srand(4);
      long nbTrials = 1000;
      mc.Optimize(nbTrials, true);
      EXPECT_FLOAT_EQ(mc.GetTemperature(), REAL(1e-8));
      EXPECT_FLOAT_EQ(mc.GetAmplitude(), REAL(0.125));
   }
}

// Progress lines every 3000 trials, with the acceptance rate of the last 3000 trials.
TEST(MonteCarloSA, ProgressLinesAndAcceptanceRate)
{
   struct Case
   {
      REAL temperature;
      std::string accepting;
   };
   for (const Case& c :
        {Case{REAL(1e6), "Accepting 100% moves"}, Case{REAL(1e-9), "Accepting 0% moves"}})
   {
      MonteCarloObj mc("mc");
      CostObj obj("T", 2, Cost::Counter);
      mc.AddRefinedObject(obj);
      SetSA(mc, ANNEALING_CONSTANT, c.temperature, c.temperature, ANNEALING_CONSTANT, 1, 1);
      srand(5);
      long nbTrials = 3000;
      testing::internal::CaptureStdout();
      mc.Optimize(nbTrials, false);
      const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[0], "Starting Simulated Annealing Optimization for3000 trials");
      std::vector<std::string> progress;
      for (const std::string& l : lines)
         if (l.find(" Current Cost=") != std::string::npos) progress.push_back(l);
      ASSERT_EQ(progress.size(), 1u);
      std::ostringstream temp;
      temp << c.temperature;
      const std::regex re(
         "Trial :3000 Temp=" + std::regex_replace(temp.str(), std::regex("\\+"), "\\+") +
         R"( Mutation Ampl\.: 1 Best Cost=\d+ Current Cost=\d+ Accepting \d+% moves)");
      EXPECT_TRUE(std::regex_match(progress[0], re)) << progress[0];
      // 100% tolerates a rare refusal (rand() at its maximum): 99%.
      if (c.accepting == "Accepting 100% moves")
      {
         EXPECT_TRUE(progress[0].find("Accepting 100% moves") != std::string::npos ||
                     progress[0].find("Accepting 99% moves") != std::string::npos)
            << progress[0];
      }
      else
      {
         EXPECT_NE(progress[0].find(c.accepting), std::string::npos) << progress[0];
      }
      EXPECT_EQ(lines.back().rfind("Elapsed time : ", 0), 0u);
   }
}

TEST(MonteCarloSA, NewBestLines)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 1, Cost::Bowl);
   obj.SetValue(0, 4);
   mc.AddRefinedObject(obj);
   SetSA(mc, ANNEALING_CONSTANT, REAL(1e-9), REAL(1e-9), ANNEALING_CONSTANT, 1, 1);
   srand(6);
   long nbTrials = 50;
   testing::internal::CaptureStdout();
   mc.Optimize(nbTrials, false);
   std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
   const std::regex overall(
      R"(Trial :\d+ Temp=1e-09 Mutation Ampl\.: 1 NEW OVERALL Best Cost=[0-9.e+-]+)");
   int nOverall = 0;
   for (const std::string& l : lines) nOverall += std::regex_match(l, overall);
   EXPECT_GT(nOverall, 0);
   // The parallel-tempering wording never appears in simulated annealing.
   for (const std::string& l : lines)
   {
      EXPECT_EQ(l.find("NEW RUN"), std::string::npos) << l;
      EXPECT_EQ(l.find("->Trial"), std::string::npos) << l;
   }
}

TEST(MonteCarloSA, FinalCostAboveStartStopsAfterFirstTrial)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   obj.SetValue(0, 1);
   mc.AddRefinedObject(obj);
   SetSA(mc, ANNEALING_EXPONENTIAL, 10, REAL(0.001), ANNEALING_EXPONENTIAL, 8, REAL(0.125));
   long nbTrials = 1000;
   testing::internal::CaptureStdout();
   mc.Optimize(nbTrials, false, 100);
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_EQ(nbTrials, 999);
   EXPECT_EQ(obj.nbMove, 1);
   EXPECT_NE(out.find("\n\n\nRefinement Stopped.\n"), std::string::npos) << out;
}

TEST(MonteCarloSA, StopRequestEndsRunAfterTheTrial)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   mc.AddRefinedObject(obj);
   SetSA(mc, ANNEALING_EXPONENTIAL, 10, REAL(0.001), ANNEALING_EXPONENTIAL, 8, REAL(0.125));
   obj.onMove = [&mc](long n)
   {
      if (n == 450) mc.RequestStop();
   };
   long nbTrials = 100000;
   mc.Optimize(nbTrials, true);
   EXPECT_EQ(obj.nbMove, 450);
   EXPECT_EQ(nbTrials, 100000 - 450);
   EXPECT_FALSE(mc.IsStopRequested());
}

TEST(MonteCarloSA, TimeLimitIsWallTime)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   obj.onCost = [](long) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
   mc.AddRefinedObject(obj);
   SetSA(mc, ANNEALING_EXPONENTIAL, 10, REAL(0.001), ANNEALING_EXPONENTIAL, 8, REAL(0.125));
   long nbTrials = 1000000;
   const auto start = std::chrono::steady_clock::now();
   mc.Optimize(nbTrials, true, 0, REAL(0.3));
   const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   EXPECT_GE(elapsed, 0.3);
   EXPECT_LT(elapsed, 10);
   // Each trial sleeps at least 1 ms, so at most ~300 trials fit in 0.3 s.
   EXPECT_LE(obj.nbMove, 320);
   EXPECT_GT(obj.nbMove, 5);
}

TEST(MonteCarloSA, NoTrialWhenCountBelowOne)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   obj.SetValue(0, 2);
   mc.AddRefinedObject(obj);
   SetSA(mc, ANNEALING_EXPONENTIAL, 10, REAL(0.001), ANNEALING_EXPONENTIAL, 8, REAL(0.125));
   for (long n : {0L, -5L})
   {
      long nbTrials = n;
      mc.Optimize(nbTrials, true);
      EXPECT_EQ(nbTrials, n);
      EXPECT_EQ(obj.nbMove, 0);
      EXPECT_FLOAT_EQ(obj.Value(0), 2);
      EXPECT_FLOAT_EQ(mc.GetCurrentCost(), 4);
   }
}

TEST(MonteCarloSA, UnknownAlgorithmRunsNothingButLeavesOptimisation)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   mc.AddRefinedObject(obj);
   mc.GetAlgorithmOption().SetChoice(7);
   long nbTrials = 100;
   mc.Optimize(nbTrials, true);
   EXPECT_EQ(nbTrials, 100);
   EXPECT_EQ(obj.nbMove, 0);
   EXPECT_FALSE(obj.IsBeingOptimized());
   EXPECT_FALSE(mc.IsOptimizing());
}

// A run that never improves leaves the configuration it started from (not the best
// configuration of an earlier call), and "Best Configuration" is labelled with its cost.
TEST(MonteCarloSA, RunWithoutImprovementKeepsItsStart)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   obj.SetValue(0, 3);
   mc.AddRefinedObject(obj);
   SetSA(mc, ANNEALING_EXPONENTIAL, 10, REAL(0.001), ANNEALING_EXPONENTIAL, 8, REAL(0.125));
   srand(7);
   long nbTrials = 5000;
   mc.Optimize(nbTrials, true);
   ASSERT_LT(mc.GetBestCost(), 0.01);
   obj.SetValue(0, 3);
   obj.SetValue(1, 3);
   nbTrials = 0;
   mc.Optimize(nbTrials, true);
   EXPECT_FLOAT_EQ(obj.Value(0), 3);
   EXPECT_FLOAT_EQ(obj.Value(1), 3);
   EXPECT_FLOAT_EQ(mc.GetBestCost(), 18);
   EXPECT_FLOAT_EQ(mc.GetStoredConfigurations()[0].second, 18);
}

// The objects hold the best configuration after a hot random walk that ends elsewhere.
TEST(MonteCarloSA, EndsOnBestConfigurationAfterHotWalk)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 3, Cost::Bowl);
   obj.SetValue(0, 1);
   mc.AddRefinedObject(obj);
   SetSA(mc, ANNEALING_CONSTANT, 1000, 1000, ANNEALING_CONSTANT, 8, 8);
   srand(8);
   long nbTrials = 2000;
   mc.Optimize(nbTrials, true);
   EXPECT_LE(mc.GetBestCost(), 1);
   EXPECT_FLOAT_EQ(mc.GetLogLikelihood(), mc.GetBestCost());
}

TEST(MonteCarloSA, EqualCostGoesThroughMetropolis)
{
   // With a constant cost every move is accepted (u < 1 almost always): the walk moves away.
   MonteCarloObj mc("mc");
   CostObj obj("T", 1, Cost::Constant, -1000, 1000);
   mc.AddRefinedObject(obj);
   SetSA(mc, ANNEALING_CONSTANT, REAL(1e-9), REAL(1e-9), ANNEALING_CONSTANT, 1, 1);
   srand(9);
   long nbTrials = 3000;
   testing::internal::CaptureStdout();
   mc.Optimize(nbTrials, false);
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_TRUE(out.find("Accepting 100% moves") != std::string::npos ||
               out.find("Accepting 99% moves") != std::string::npos)
      << out;
}
