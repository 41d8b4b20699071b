// The cost a run reports, the costs stored with its configurations and the statistics of its
// pattern, against the same configurations restored and against its saved file loaded again.
// During a run the reflection profiles used to be cut at a quarter of their extent outside
// one: PbSO4 ran at 3704.6 where its saved file cost 2778.9.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"

using namespace Delmora;

namespace
{

void DeleteAllObjects()
{
   gOptimizationObjRegistry.DeleteAll();
   gPowderPatternRegistry.DeleteAll();
   gCrystalRegistry.DeleteAll();
}

// Loads an example, with its optimisation object's parameter list built.
OptimizationObj& LoadExample(const std::string& name)
{
   DeleteAllObjects();
   XMLLoadAllObjects(std::string(TARSEL_TEST_DATA) + "/../../examples/" + name + ".xml");
   OptimizationObj& opt = gOptimizationObjRegistry.GetObj(0);
   // Neither the runs nor the amplitude tuning of a molecule save files here.
   opt.GetSaveBestConfigOption().SetChoice(0);
   opt.BuildParameterList();
   return opt;
}

struct Statistics
{
   double cost, chi2, rwp, rp;
};

Statistics Measure(const OptimizationObj& opt)
{
   const PowderPattern& p = gPowderPatternRegistry.GetObj(0);
   return {opt.GetLogLikelihood(), p.ChiSquare(), p.WeightedR(), p.UnweightedR()};
}

void ExpectSame(const Statistics& a, const Statistics& b, const std::string& what)
{
   EXPECT_NEAR(a.cost, b.cost, 1e-5 * std::fabs(b.cost)) << what << ": cost";
   EXPECT_NEAR(a.chi2, b.chi2, 1e-5 * std::fabs(b.chi2)) << what << ": chi2";
   EXPECT_NEAR(a.rwp, b.rwp, 1e-5 * std::fabs(b.rwp)) << what << ": Rwp";
   EXPECT_NEAR(a.rp, b.rp, 1e-5 * std::fabs(b.rp)) << what << ": Rp";
}

struct Case
{
   const char* example;
   long trials;
};

const Case kCases[] = {{"pbso4", 6000}, {"hydrochlorothiazide", 6000}, {"famotidine", 3000}};

class RunCosts : public tarsel_test::TempDirTest
{
protected:
   void TearDown() override
   {
      {
         tarsel_test::QuietOutput quiet;
         DeleteAllObjects();
      }
      TempDirTest::TearDown();
   }
};

// One run from a random start: its best cost, the statistics after it, those shown while the
// objects are still being optimised (a window refreshed between runs), and those of the
// saved file opened again are one set of numbers.
TEST_F(RunCosts, StatisticsAfterARunAreThoseOfItsSavedFile)
{
   for (const Case& c : kCases)
   {
      Statistics after, during, reloaded;
      double best = 0;
      {
         tarsel_test::QuietOutput quiet;
         MonteCarloObj& opt = dynamic_cast<MonteCarloObj&>(LoadExample(c.example));
         std::srand(17);
         opt.RandomizeInitialConfiguration();
         long n = c.trials;
         opt.Optimize(n, true);
         best = opt.GetBestCost();
         after = Measure(opt);
         for (RefinableObj* o : opt.GetRefinedObjList()) o->EnterOptimization(true, false);
         during = Measure(opt);
         for (RefinableObj* o : opt.GetRefinedObjList()) o->LeaveOptimization();
         ASSERT_TRUE(XMLSaveAllObjects("run.xml"));
      }
      {
         tarsel_test::QuietOutput quiet;
         DeleteAllObjects();
         XMLLoadAllObjects("run.xml");
         OptimizationObj& opt = gOptimizationObjRegistry.GetObj(0);
         opt.BuildParameterList();
         reloaded = Measure(opt);
      }
      EXPECT_NEAR(best, reloaded.cost, 1e-5 * reloaded.cost) << c.example << ": best cost";
      ExpectSame(after, reloaded, std::string(c.example) + " after the run");
      ExpectSame(during, reloaded, std::string(c.example) + " during the run");
   }
}

// Several runs: every configuration offered in the browse list costs, once restored, what the
// list says.
TEST_F(RunCosts, StoredConfigurationsCostWhatTheListSays)
{
   for (const Case& c : kCases)
   {
      tarsel_test::QuietOutput quiet;
      MonteCarloObj& opt = dynamic_cast<MonteCarloObj&>(LoadExample(c.example));
      std::srand(23);
      long runs = 2, n = c.trials / 2;
      opt.MultiRunOptimize(runs, n, true);
      const std::vector<std::pair<long, REAL>> stored = opt.GetStoredConfigurations();
      ASSERT_EQ(stored.size(), 3u) << c.example;
      for (const std::pair<long, REAL>& s : stored)
      {
         opt.GetFullRefinableObj().RestoreParamSet(s.first);
         const double now = opt.GetLogLikelihood();
         EXPECT_NEAR(s.second, now, 1e-5 * now)
            << c.example << ": " << opt.GetFullRefinableObj().GetParamSetName(s.first);
      }
      // The best of all runs is the best of the runs.
      EXPECT_LE(stored[0].second, std::min(stored[1].second, stored[2].second)) << c.example;
   }
}

} // namespace
