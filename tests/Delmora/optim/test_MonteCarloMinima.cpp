// Both algorithms on analytic costs: the minimum found, the configuration and the stored sets
// left after the run. One table of cases over simulated annealing and parallel tempering.
#include "support/MonteCarloTestObjects.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{

enum class Algorithm
{
   SA,
   PT
};

struct MinimumCase
{
   const char* name;
   Algorithm algorithm;
   Cost cost;
   REAL startX, startY;
   REAL centreX, centreY;
   REAL tmax, tmin, amax, amin;
   unsigned seed;
   long trials;
   double bestBelow; // the cost reached
   double tolerance; // distance of each value from the centre
};

// Bowl: one minimum 0 at the centre. Rastrigin: the global minimum 0 at the centre, local
// minima at every other integer offset, the lowest of them 0.99496: the run must end in the
// global basin, below every local minimum.
const MinimumCase kCases[] = {
   {"AnnealingBowl", Algorithm::SA, Cost::Bowl, 4, 4, 1, -2, 10, REAL(0.001), 8, REAL(0.125), 1,
    30000, 1e-3, 0.05},
   {"AnnealingRastrigin", Algorithm::SA, Cost::Rastrigin, 4, -4, REAL(0.5), REAL(-1.5), 30,
    REAL(1e-3), 16, REAL(0.05), 3, 40000, 0.9, 0.05},
   {"TemperingBowl", Algorithm::PT, Cost::Bowl, 4, 4, 1, -2, 10, REAL(0.001), 8, REAL(0.125), 2,
    30000, 1e-3, 0.05},
   {"TemperingRastrigin", Algorithm::PT, Cost::Rastrigin, 4, -4, REAL(0.5), REAL(-1.5), 30,
    REAL(1e-3), 16, REAL(0.05), 1, 30000, 1e-2, 0.01},
};

class MonteCarloMinimum : public ::testing::TestWithParam<MinimumCase>
{
};

} // namespace

TEST_P(MonteCarloMinimum, FindsTheGlobalMinimumAndLeavesTheBestConfiguration)
{
   const MinimumCase& c = GetParam();
   MonteCarloObj mc("mc");
   CostObj obj("T", 2, c.cost);
   obj.SetCentre(0, c.centreX);
   obj.SetCentre(1, c.centreY);
   obj.SetValue(0, c.startX);
   obj.SetValue(1, c.startY);
   mc.AddRefinedObject(obj);
   if (c.algorithm == Algorithm::SA)
      mc.SetAlgorithmSimulatedAnnealing(ANNEALING_EXPONENTIAL, c.tmax, c.tmin,
                                        ANNEALING_EXPONENTIAL, c.amax, c.amin);
   else
      mc.SetAlgorithmParallTempering(ANNEALING_EXPONENTIAL, c.tmax, c.tmin, ANNEALING_EXPONENTIAL,
                                     c.amax, c.amin);
   mc.GetSaveBestConfigOption().SetChoice(0);
   srand(c.seed);
   long nbTrials = c.trials;
   mc.Optimize(nbTrials, true);
   EXPECT_EQ(nbTrials, 0);
   EXPECT_EQ(obj.nbMove, c.trials);
   EXPECT_LT(mc.GetBestCost(), c.bestBelow);
   EXPECT_NEAR(obj.Value(0), c.centreX, c.tolerance);
   EXPECT_NEAR(obj.Value(1), c.centreY, c.tolerance);
   // The objects hold "Best Configuration".
   EXPECT_FLOAT_EQ(mc.GetLogLikelihood(), mc.GetBestCost());
   EXPECT_FALSE(obj.IsBeingOptimized());
   EXPECT_FALSE(mc.IsOptimizing());
   // Only "Best Configuration" remains; the run's working sets are gone.
   EXPECT_EQ(mc.GetFullRefinableObj().GetParamSetCount(), 1);
   ASSERT_EQ(StoredNames(mc), std::vector<std::string>{"Best Configuration"});
   EXPECT_FLOAT_EQ(mc.GetStoredConfigurations()[0].second, mc.GetBestCost());
}

INSTANTIATE_TEST_SUITE_P(BothAlgorithms, MonteCarloMinimum, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MinimumCase>& tp)
                         { return std::string(tp.param.name); });
