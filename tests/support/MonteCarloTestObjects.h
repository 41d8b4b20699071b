// Test objects for the optimiser tests: analytic costs over a few parameters, call
// counters (the temporary working folder is in TestSupport.h).
#ifndef TARSEL_TESTS_MONTECARLOTESTOBJECTS_H
#define TARSEL_TESTS_MONTECARLOTESTOBJECTS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/optim/GlobalOptimObj.h"
#include "Delmora/core/RefinableObj.h"

namespace tarsel_test
{

using Delmora::REAL;

/// Cost shapes of CostObj.
enum class Cost
{
   Bowl,      // sum (x_i - c_i)^2
   Rastrigin, // sum (x_i - c_i)^2 + 10 (1 - cos(2 pi (x_i - c_i))): many local minima, global 0
   Counter,   // k x (number of cost calls so far): every new evaluation is worse
   Constant   // a constant
};

/// A refinable object with n limited parameters in [lo, hi] and an analytic cost.
class CostObj : public Delmora::RefinableObj
{
public:
   CostObj(const std::string& name, int n, Cost cost, REAL lo = -5, REAL hi = 5,
           const std::string& className = "TestCostObj")
      : mValues(n, 0), mCentre(n, 0), mCost(cost), mClassName(className)
   {
      SetName(name);
      for (int i = 0; i < n; ++i)
         AddPar(Delmora::RefinablePar("p" + std::to_string(i), &mValues[i], lo, hi,
                                      Delmora::gCategoryRoot));
   }
   const std::string& GetClassName() const override { return mClassName; }
   REAL GetLogLikelihood() const override
   {
      ++nbCost;
      if (onCost) onCost(nbCost);
      switch (mCost)
      {
         case Cost::Counter:
            return scale * REAL(nbCost);
         case Cost::Constant:
            return scale;
         default:
            break;
      }
      REAL c = 0;
      for (size_t i = 0; i < mValues.size(); ++i)
      {
         const REAL d = mValues[i] - mCentre[i];
         c += d * d;
         if (mCost == Cost::Rastrigin) c += REAL(10) * (REAL(1) - std::cos(REAL(2 * M_PI) * d));
      }
      return c;
   }
   void RandomMove(const REAL amplitude, const Delmora::RefinableParType* type) override
   {
      if (!GetRandomMoveFlag())
      {
         ++nbMove;
         if (onMove) onMove(nbMove);
      }
      RefinableObj::RandomMove(amplitude, type);
   }
   void RandomizeParameters() override
   {
      ++nbRandomize;
      RefinableObj::RandomizeParameters();
   }
   void SetCentre(int i, REAL c) { mCentre[i] = c; }
   REAL Value(int i) const { return mValues[i]; }
   void SetValue(int i, REAL v) { GetPar(int32_t(i)).SetValue(v); }

   mutable long nbCost = 0;
   long nbMove = 0;
   long nbRandomize = 0;
   REAL scale = 1;
   std::function<void(long)> onMove;
   std::function<void(long)> onCost;

private:
   std::vector<REAL> mValues;
   std::vector<REAL> mCentre;
   Cost mCost;
   std::string mClassName;
};

/// Names of the saved sets of the stored configurations, in order.
inline std::vector<std::string> StoredNames(const Delmora::OptimizationObj& opt)
{
   std::vector<std::string> v;
   for (const auto& c : opt.GetStoredConfigurations())
      v.push_back(opt.GetFullRefinableObj().GetParamSetName(c.first));
   return v;
}

} // namespace tarsel_test

#endif
