// Parallel tempering: whole cycles of 30 worlds x 10 trials, world schedules, exchanges,
// "Smart" updates, stop conditions and clean-up (minima: test_MonteCarloMinima.cpp).
#include "support/MonteCarloTestObjects.h"

#include <set>

using namespace Delmora;
using namespace tarsel_test;

namespace
{

void SetPT(MonteCarloObj& mc, AnnealingSchedule ts, REAL tmax, REAL tmin, AnnealingSchedule as,
           REAL amax, REAL amin)
{
   mc.SetAlgorithmParallTempering(ts, tmax, tmin, as, amax, amin);
   mc.GetSaveBestConfigOption().SetChoice(0);
}

/// One world line of the report: label, temperature, amplitude, cost, acceptance.
struct WorldLine
{
   long label;
   double temperature;
   double amplitude;
   double cost;
   long accepting;
};

/// The world lines of every report, report by report.
std::vector<std::vector<WorldLine>> Reports(const std::string& out)
{
   std::vector<std::vector<WorldLine>> reports;
   const std::regex re(
      R"(   World :(\d+) Temp\.: (\S+) Mutation Ampl\.: (\S+) Current Cost=(\S+) Accepting (\d+)% moves )");
   std::smatch m;
   for (const std::string& l : Lines(out))
   {
      if (!std::regex_match(l, m, re)) continue;
      if (reports.empty() || reports.back().size() == 30) reports.emplace_back();
      reports.back().push_back(WorldLine{std::stol(m[1]), std::stod(m[2]), std::stod(m[3]),
                                         std::stod(m[4]), std::stol(m[5])});
   }
   return reports;
}

} // namespace

// Whole cycles are run; the trials left count down to 0 and never below it.
TEST(MonteCarloPT, TrialCountRoundsUpToWholeCycles)
{
   struct Case
   {
      long n, moves, left;
   };
   for (const Case& c :
        {Case{1000, 1200, 0}, Case{300, 300, 0}, Case{1, 300, 0}, Case{0, 0, 0}, Case{-5, 0, -5}})
   {
      MonteCarloObj mc("mc");
      CostObj obj("T", 2, Cost::Bowl);
      mc.AddRefinedObject(obj);
      SetPT(mc, ANNEALING_EXPONENTIAL, 10, REAL(0.001), ANNEALING_EXPONENTIAL, 8, REAL(0.125));
      srand(1);
      long nbTrials = c.n;
      mc.Optimize(nbTrials, true);
      EXPECT_EQ(obj.nbMove, c.moves) << c.n;
      EXPECT_EQ(nbTrials, c.left) << c.n;
      // World sets and working sets are removed: only "Best Configuration" is left.
      EXPECT_EQ(mc.GetFullRefinableObj().GetParamSetCount(), 1);
      EXPECT_FLOAT_EQ(mc.GetLogLikelihood(), mc.GetBestCost());
   }
}

// Report after 3000 trials: exponential worlds run from the maximum (world 0) to the
// minimum (world 29); the labels are a permutation of 0..29.
TEST(MonteCarloPT, ExponentialWorldsAndReport)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   obj.SetValue(0, 3);
   mc.AddRefinedObject(obj);
   SetPT(mc, ANNEALING_EXPONENTIAL, 10, REAL(0.001), ANNEALING_EXPONENTIAL, 8, REAL(0.125));
   srand(3);
   long nbTrials = 3000;
   testing::internal::CaptureStdout();
   mc.Optimize(nbTrials, false);
   const std::string out = testing::internal::GetCapturedStdout();
   const std::vector<std::string> lines = Lines(out);
   ASSERT_FALSE(lines.empty());
   EXPECT_EQ(lines[0], "Starting Parallel Tempering Optimization");
   const auto reports = Reports(out);
   ASSERT_EQ(reports.size(), 1u) << out;
   const auto& worlds = reports[0];
   EXPECT_DOUBLE_EQ(worlds[0].temperature, 10);
   EXPECT_DOUBLE_EQ(worlds[0].amplitude, 8);
   EXPECT_DOUBLE_EQ(worlds[29].temperature, 0.001);
   EXPECT_DOUBLE_EQ(worlds[29].amplitude, 0.125);
   std::set<long> labels;
   for (const WorldLine& w : worlds) labels.insert(w.label);
   EXPECT_EQ(labels.size(), 30u);
   EXPECT_EQ(*labels.begin(), 0);
   EXPECT_EQ(*labels.rbegin(), 29);
   // The per-world cost lines name the object with its last cost and weight 1.
   int costLines = 0;
   for (const std::string& l : lines)
      if (std::regex_match(l, std::regex(R"(   World :\d+:(T\(LLK=\S+, w=1\)  )?)"))) ++costLines;
   EXPECT_EQ(costLines, 30);
   bool trialLine = false;
   for (const std::string& l : lines)
      if (std::regex_match(l,
                           std::regex(R"(Trial :3000 Best Cost=\S+ Elapsed time : \d+\.\d\d s\.)")))
         trialLine = true;
   EXPECT_TRUE(trialLine) << out;
   EXPECT_NE(out.find("\nRun Best Cost:"), std::string::npos);
   for (const std::string& l : lines)
   {
      if (l.find("NEW") != std::string::npos)
      {
         EXPECT_EQ(l.rfind("->Trial :", 0), 0u) << l;
      }
   }
}

// "Smart" schedules: with every move accepted (constant cost: r = 1) a world's temperature
// is divided by 12 and its amplitude doubled; with every move refused (r = 0) the
// temperature is multiplied by 12 and the amplitude halved (within the amplitude range).
// Constant/Smart worlds start at C / (100 + 30 i) and sqrt(Amax Amin).
TEST(MonteCarloPT, SmartUpdatesEvery3000Trials)
{
   struct Case
   {
      Cost cost;
      double temperatureFactor;
      double amplitude;
   };
   for (const Case& c : {Case{Cost::Constant, 1.0 / 12, 2}, Case{Cost::Counter, 12, 0.5}})
   {
      MonteCarloObj mc("mc");
      CostObj obj("T", 2, c.cost);
      obj.scale = 1000000;
      mc.AddRefinedObject(obj);
      SetPT(mc, ANNEALING_SMART, 10, 1, ANNEALING_SMART, 4, REAL(0.25));
      srand(4);
      long nbTrials = 6000;
      testing::internal::CaptureStdout();
      mc.Optimize(nbTrials, false);
      const std::string out = testing::internal::GetCapturedStdout();
      const auto reports = Reports(out);
      ASSERT_EQ(reports.size(), 2u);
      const double start = reports[0][0].temperature * 100; // world 0 starts at C / 100
      for (int i = 0; i < 30; ++i)
      {
         EXPECT_NEAR(reports[0][i].temperature, start / (100 + 30 * i),
                     1e-5 * reports[0][i].temperature);
         EXPECT_DOUBLE_EQ(reports[0][i].amplitude, 1);
         EXPECT_EQ(reports[0][i].accepting, c.cost == Cost::Constant ? 100 : 0) << i;
         EXPECT_NEAR(reports[1][i].temperature, reports[0][i].temperature * c.temperatureFactor,
                     1e-5 * reports[1][i].temperature);
         EXPECT_DOUBLE_EQ(reports[1][i].amplitude, c.amplitude);
      }
   }
}

TEST(MonteCarloPT, StopRequestEndsRunAtEndOfCycle)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   mc.AddRefinedObject(obj);
   SetPT(mc, ANNEALING_EXPONENTIAL, 10, REAL(0.001), ANNEALING_EXPONENTIAL, 8, REAL(0.125));
   obj.onMove = [&mc](long n)
   {
      if (n == 450) mc.RequestStop();
   };
   long nbTrials = 100000;
   testing::internal::CaptureStdout();
   mc.Optimize(nbTrials, false);
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_EQ(obj.nbMove, 600);
   EXPECT_EQ(nbTrials, 100000 - 600);
   EXPECT_FALSE(mc.IsStopRequested());
   std::ostringstream best;
   best << mc.GetBestCost();
   EXPECT_NE(out.find("\n\n\nRefinement Stopped:" + best.str() + "\n"), std::string::npos) << out;
}

TEST(MonteCarloPT, FinalCostStopsAfterFirstCycle)
{
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   obj.SetValue(0, 2);
   mc.AddRefinedObject(obj);
   SetPT(mc, ANNEALING_EXPONENTIAL, 10, REAL(0.001), ANNEALING_EXPONENTIAL, 8, REAL(0.125));
   long nbTrials = 100000;
   mc.Optimize(nbTrials, true, 100);
   EXPECT_EQ(obj.nbMove, 300);
}

TEST(MonteCarloPT, EvenWorldsStartRandomised)
{
   // Worlds 28, 26, ..., 0 randomise before their set is made: 15 randomisations.
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   mc.AddRefinedObject(obj);
   SetPT(mc, ANNEALING_EXPONENTIAL, 10, REAL(0.001), ANNEALING_EXPONENTIAL, 8, REAL(0.125));
   long nbTrials = 300;
   mc.Optimize(nbTrials, true);
   EXPECT_EQ(obj.nbRandomize, 15);
}

TEST(MonteCarloPT, ZeroStartingCostGivesZeroTemperatures)
{
   // Constant schedule with C = 0: worlds at temperature 0 refuse every uphill move and the
   // run ends on its (optimal) start.
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, Cost::Bowl);
   mc.AddRefinedObject(obj);
   SetPT(mc, ANNEALING_CONSTANT, 10, 1, ANNEALING_CONSTANT, 8, REAL(0.125));
   long nbTrials = 600;
   mc.Optimize(nbTrials, true);
   EXPECT_FLOAT_EQ(mc.GetBestCost(), 0);
   EXPECT_FLOAT_EQ(obj.Value(0), 0);
   EXPECT_FLOAT_EQ(obj.Value(1), 0);
}
