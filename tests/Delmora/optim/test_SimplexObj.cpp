// Downhill simplex: minima of analytic costs, a weighted polynomial fit against numpy,
// the exact moves of one cycle, and the error paths.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/optim/SimplexObj.h"

using namespace Delmora;

namespace
{

typedef std::function<REAL(const std::vector<REAL>&)> CostFunction;

// n parameters x0 ... with an analytic cost; every evaluation is logged.
class CostObj : public RefinableObj
{
public:
   // Every parameter keeps a pointer into mX, so mX is filled in the initialiser list before
   // AddPar takes the addresses of its elements. With limited false the range does not hold moves
   // back: OneCycleMovesExactly needs that to reach 2, 3 and -1 although min and max are 0 and 1.
   CostObj(const std::vector<REAL>& start, CostFunction f, REAL min = -5, REAL max = 5,
           bool limited = true)
      : mX(start), mF(f)
   {
      for (size_t i = 0; i < mX.size(); ++i)
         AddPar(RefinablePar("x" + std::to_string(i), &mX[i], min, max, gCategoryRoot,
                             REFPAR_DERIV_STEP_ABSOLUTE, limited, false, true, false, 1, 1));
   }
   REAL GetLogLikelihood() const override
   {
      // Logged before the hook and the cost run, so a point whose evaluation throws is still in
      // mLog. The log is mutable because this override is const.
      mLog.push_back(mX);
      // Calling an empty std::function throws std::bad_function_call, so objects without a hook
      // must skip the call.
      if (mHook) mHook();
      return mF(mX);
   }
   // Replaces the default step of every parameter. The offset of a starting vertex is larger than
   // the step itself: a step of 0.01 puts it 1 away from the start.
   void SetStep(REAL s)
   {
      for (int32_t i = 0; i < GetParCount(); ++i) GetPar(i).SetGlobalOptimStep(s);
   }
   std::vector<REAL> mX; // never resized: the parameters point into it
   CostFunction mF;
   mutable std::vector<std::vector<REAL>> mLog;
   std::function<void()> mHook;
};

using tarsel_test::Lines;

using tarsel_test::gMessages;
using tarsel_test::RecordMessage;

class SimplexObjTest : public ::testing::Test
{
protected:
   void SetUp() override
   {
      gDelmoraExceptionSaveGuard = true; // no model save from the tests
      gMessages.clear();
      // The sink is global, so the previous one is kept for TearDown; otherwise later tests would
      // go on recording their messages here.
      mOldSink = gMessageSink;
      gMessageSink = &RecordMessage;
   }
   void TearDown() override
   {
      gMessageSink = mOldSink;
      gDelmoraExceptionSaveGuard = false;
   }
   void (*mOldSink)(const std::string&);
};

// Holds once Optimize has returned or thrown: no parameter set is left behind, no best set or
// stored configuration refers to one, and the object has left its optimisation state.
void ExpectClean(SimplexObj& s, const RefinableObj& obj)
{
   EXPECT_EQ(s.GetFullRefinableObj().GetParamSetCount(), 0);
   EXPECT_EQ(s.GetBestParamSet(), -1);
   EXPECT_TRUE(s.GetStoredConfigurations().empty());
   EXPECT_FALSE(obj.IsBeingOptimized());
}

} // namespace

TEST_F(SimplexObjTest, IsAnUnregisteredOptimizationObj)
{
   SimplexObj s("Simplex Test");
   EXPECT_EQ(s.GetClassName(), "OptimizationObj");
   EXPECT_EQ(s.GetName(), "Simplex Test");
   // Find gives -1 for an object that is not in the registry, so the constructor must not have
   // added it.
   EXPECT_EQ(gOptimizationObjRegistry.Find(static_cast<const OptimizationObj&>(s)), -1);
   EXPECT_EQ(s.WXCreate(nullptr), nullptr);
   EXPECT_EQ(s.GetWindow(), nullptr);
   std::ostringstream os;
   s.XMLOutput(os, 0);
   EXPECT_TRUE(os.str().empty());
}

TEST_F(SimplexObjTest, FindsMinimaOfAnalyticCosts)
{
   struct Case
   {
      const char* name;
      std::vector<REAL> start;
      CostFunction f;
      REAL step; // 0: the default, 1/100 of the range
      std::vector<REAL> minimum;
      REAL tolerance;
   };
   // The cross term tilts the axes, so the simplex cannot treat the parameters one by one. The
   // cost is 0 only at (1, 2), since 4 * 1 * 10 > 3 * 3; at the start a = -1 and b = -2 give 1 +
   // 40 + 6 = 47.
   const CostFunction bowl = [](const std::vector<REAL>& v)
   {
      const REAL a = v[0] - 1, b = v[1] - 2;
      return a * a + 10 * b * b + 3 * a * b;
   };
   const std::vector<Case> cases = {
      {"tilted bowl, default step", {0, 0}, bowl, 0, {1, 2}, 0.01f},
      {"tilted bowl, small step", {0, 0}, bowl, 1e-3f, {1, 2}, 1e-3f},
      {"Rosenbrock",
       {-1.2f, 1},
       [](const std::vector<REAL>& v)
       {
          // At the start (-1.2, 1) a = 2.2 and b = -0.44, so the cost is 4.84 + 19.36 = 24.2; it
          // reaches 0 only at (1, 1), along a curved valley.
          const REAL a = 1 - v[0], b = v[1] - v[0] * v[0];
          return a * a + 100 * b * b;
       },
       1e-3f,
       {1, 1},
       0.01f},
      {"rotated ellipsoid in 4-D",
       {0, 0, 0, 0},
       [](const std::vector<REAL>& v)
       {
          // The squares outweigh the cross terms, so the cost is 0 only where a, b, c and d all
          // vanish, which is the minimum listed below.
          const REAL a = v[0] - 0.5f, b = v[1] + 1, c = v[2] - 2, d = v[3] + 0.25f;
          return a * a + 4 * b * b + 9 * c * c + d * d + a * b - 2 * b * c + 0.5f * c * d;
       },
       1e-3f,
       {0.5f, -1, 2, -0.25f},
       2e-3f},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.name);
      CostObj obj(c.start, c.f);
      if (c.step > 0) obj.SetStep(c.step);
      SimplexObj s("Simplex Test");
      s.AddRefinedObject(obj);
      long nbCycles = 20000;
      s.Optimize(nbCycles, true, 0, -1);
      // Running out of cycles leaves -1, as OneCycleMovesExactly shows, so a count of 0 or more
      // means that the run ended by converging.
      EXPECT_GE(nbCycles, 0) << "did not converge";
      for (size_t i = 0; i < c.minimum.size(); ++i)
         EXPECT_NEAR(obj.mX[i], c.minimum[i], c.tolerance) << i;
      // The configuration left is the best one evaluated.
      REAL bestSeen = 1e30f;
      // The log is replayed through c.f and not through GetLogLikelihood, which would append to
      // mLog while this loop iterates over it.
      for (const std::vector<REAL>& p : obj.mLog) bestSeen = std::min(bestSeen, c.f(p));
      // Exact equality is meant: the same point gives the same cost, so this fails if the object
      // is left at the last point tried instead of the best vertex.
      EXPECT_EQ(c.f(obj.mX), bestSeen);
      ExpectClean(s, obj);
   }
}

TEST_F(SimplexObjTest, WeightedQuadraticFitMatchesNumpy)
{
   // Same fixture as the least-squares test; the minimum of chi-square is
   //   numpy.polyfit(X, Y, 2, w=np.sqrt(W))[::-1] = (1.4825336656, -0.7055406383, 0.3135127389)
   // with X, Y, W built as there (float32 data, W = 1/sigma^2); sigmas about (0.017, 0.008, 0.006).
   std::vector<REAL> x, y, w;
   for (int i = 0; i < 50; ++i)
   {
      const double xi = -2.0 + 0.1 * i, si = 0.05 + 0.002 * i;
      x.push_back(REAL(xi));
      // The noise is a sine of the index, not a random number, so the data are the same in every
      // run. For i = 0, xi = -2 and si = 0.05 give 4.1 + 0.065 * sin(0.5), about 4.131.
      y.push_back(REAL(1.5 - 0.7 * xi + 0.3 * xi * xi + si * 1.3 * std::sin(12.9898 * i + 0.5)));
      // The weight is built from sigma already rounded to REAL, to match the data given to numpy;
      // for i = 0 it is about 1 / 0.05^2 = 400.
      const REAL s = REAL(si);
      w.push_back(REAL(1) / (s * s));
   }
   // The lambda captures x, y and w by reference, so they must be declared before obj and left
   // unchanged while it is in use.
   CostObj obj({1, 0, 0},
               [&](const std::vector<REAL>& p)
               {
                  REAL chi2 = 0;
                  for (size_t k = 0; k < x.size(); ++k)
                  {
                     const REAL d = y[k] - (p[0] + p[1] * x[k] + p[2] * x[k] * x[k]);
                     chi2 += w[k] * d * d;
                  }
                  return chi2;
               });
   obj.SetStep(1e-4f);
   SimplexObj s("Simplex Test");
   s.AddRefinedObject(obj);
   long nbCycles = 20000;
   s.Optimize(nbCycles, true);
   EXPECT_NEAR(obj.mX[0], 1.4825336656, 2e-3); // well within 0.2 sigma
   EXPECT_NEAR(obj.mX[1], -0.7055406383, 1e-3);
   EXPECT_NEAR(obj.mX[2], 0.3135127389, 1e-3);
   // This is tighter than the checks above: moving one parameter by k sigma raises chi-square by
   // at least k^2, so 1e-3 allows only about 0.03 sigma.
   EXPECT_NEAR(obj.mF(obj.mX), 38.9656, 1e-3); // numpy's chi-square at its minimum
}

TEST_F(SimplexObjTest, OneCycleMovesExactly)
{
   // One parameter at 0, step 0.01: the initial simplex is {0, 1}. One cycle (nbCycles = 0).
   struct Case
   {
      const char* name;
      CostFunction f;
      // The first two entries are the starting vertices, costed before the cycle begins; the rest
      // are the trial points of that cycle.
      std::vector<REAL> evaluated; // points at which the cost was computed, in order
      REAL final;
   };
   // Costs behind each case: with -x, vertex 0 is the worst and is reflected through 1 to 2, then
   // pushed on to 3. With x * x, vertex 1 is reflected through 0 to -1, which costs 1 again, so
   // 0.5 is tried and kept at 0.25. In the shrink case 0.5 costs 5, so the contraction is refused,
   // and shrinking lands on 0.5 once more, which is why it is listed twice.
   const std::vector<Case> cases = {
      // reflection to 2 beats the best vertex, so expansion from it to 3
      {"expansion", [](const std::vector<REAL>& v) { return -v[0]; }, {0, 1, 2, 3}, 3},
      // reflection to -1 is no better than the next-worst: contraction to 0.5
      {"contraction", [](const std::vector<REAL>& v) { return v[0] * v[0]; }, {0, 1, -1, 0.5f}, 0},
      // the contraction fails too: vertex 1 shrinks half-way to the best vertex
      {"shrink",
       [](const std::vector<REAL>& v) { return v[0] == 0.5f ? 5 : v[0] * v[0]; },
       {0, 1, -1, 0.5f, 0.5f},
       0},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.name);
      CostObj obj({0}, c.f, 0, 1, false);
      obj.SetStep(0.01f);
      SimplexObj s("");
      s.AddRefinedObject(obj);
      long nbCycles = 0;
      s.Optimize(nbCycles, true);
      // The count passes through 0 once before the run ends, so a count of n allows n + 1 cycles
      // and leaves -1 when they are used up.
      EXPECT_EQ(nbCycles, -1);
      ASSERT_EQ(obj.mLog.size(), c.evaluated.size());
      // Exact comparison works because all these points are small integers or 0.5, which REAL
      // holds without rounding.
      for (size_t i = 0; i < c.evaluated.size(); ++i)
         EXPECT_EQ(obj.mLog[i][0], c.evaluated[i]) << i;
      EXPECT_EQ(obj.mX[0], c.final);
      ExpectClean(s, obj);
   }
}

TEST_F(SimplexObjTest, CycleCountAndProgressLines)
{
   // Constant cost, two parameters: every tie goes to the higher index.
   {
      CostObj obj(
         {0, 0}, [](const std::vector<REAL>&) { return REAL(1); }, 0, 1, false);
      obj.SetStep(0.01f);
      SimplexObj s("");
      s.AddRefinedObject(obj);
      long nbCycles = 0;
      testing::internal::CaptureStdout();
      s.Optimize(nbCycles, false);
      const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
      ASSERT_EQ(lines.size(), 1u);
      // The costs are all equal and the difference is still 150, so it measures how far apart the
      // vertices lie, not their costs. Equal costs alone therefore do not end a run.
      EXPECT_EQ(lines[0], "Simplex:cycle=0, cost=1,best=2,worst=1,nextworst=0, Worst diff=150");
   }
   // nbCycles = 3 allows 4 cycles, counted down from 3 to 0.
   {
      // The cost falls without limit and the parameter is unlimited, so the simplex keeps moving
      // and only the cycle count can end this run.
      CostObj obj(
         {0}, [](const std::vector<REAL>& v) { return -v[0]; }, 0, 1, false);
      obj.SetStep(0.01f);
      SimplexObj s("");
      s.AddRefinedObject(obj);
      long nbCycles = 3;
      testing::internal::CaptureStdout();
      s.Optimize(nbCycles, false);
      const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
      ASSERT_EQ(lines.size(), 4u);
      for (int k = 0; k < 4; ++k)
         EXPECT_EQ(lines[k].rfind("Simplex:cycle=" + std::to_string(3 - k) + ",", 0), 0u)
            << lines[k];
      EXPECT_EQ(nbCycles, -1);
   }
   // Silent prints nothing; a negative count runs no cycle and keeps the start.
   {
      CostObj obj({0.25f}, [](const std::vector<REAL>& v) { return v[0] * v[0]; });
      SimplexObj s("");
      s.AddRefinedObject(obj);
      long nbCycles = -1;
      testing::internal::CaptureStdout();
      s.Optimize(nbCycles, true);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(nbCycles, -1);
      EXPECT_EQ(obj.mX[0], 0.25f);
      // Both vertices of the starting simplex are costed even when no cycle follows, and the
      // cheaper one, the start, is what remains.
      EXPECT_EQ(obj.mLog.size(), 2u);
   }
}

TEST_F(SimplexObjTest, ConvergedStartStopsBeforeAnyMove)
{
   // At its upper limit the shifted vertex is clamped onto the start: zero spread.
   CostObj obj(
      {1}, [](const std::vector<REAL>& v) { return v[0]; }, 0, 1, true);
   SimplexObj s("");
   s.AddRefinedObject(obj);
   long nbCycles = 10;
   testing::internal::CaptureStdout();
   s.Optimize(nbCycles, false);
   const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
   ASSERT_EQ(lines.size(), 1u);
   EXPECT_EQ(lines[0], "Simplex:cycle=10, cost=1,best=1,worst=1,nextworst=0, Worst diff=0");
   // The progress line is printed before the convergence test, and a run that stops there does not
   // use up the cycle.
   EXPECT_EQ(nbCycles, 10);
   EXPECT_EQ(obj.mX[0], 1);
   EXPECT_EQ(obj.mLog.size(), 2u);
   ExpectClean(s, obj);
}

TEST_F(SimplexObjTest, FixedParametersNeverMove)
{
   // The free minimum is (1, 2). With x1 held at 3 the best reachable point is (1, 3), at cost 1,
   // and the log check shows that no trial point ever shifted x1, not even a starting vertex.
   CostObj obj({0, 3}, [](const std::vector<REAL>& v)
               { return (v[0] - 1) * (v[0] - 1) + (v[1] - 2) * (v[1] - 2); });
   obj.SetStep(1e-3f);
   obj.GetPar(int32_t(1)).SetIsFixed(true);
   SimplexObj s("");
   s.AddRefinedObject(obj);
   long nbCycles = 1000;
   s.Optimize(nbCycles, true);
   EXPECT_NEAR(obj.mX[0], 1, 1e-3);
   EXPECT_EQ(obj.mX[1], 3);
   for (const std::vector<REAL>& p : obj.mLog) EXPECT_EQ(p[1], 3);
}

TEST_F(SimplexObjTest, NothingToMoveEndsWithMessage)
{
   struct Case
   {
      const char* name;
      std::function<void(CostObj&)> setup;
      std::string message;
   };
   // One parameter that cannot move is enough to refuse the whole run, even when the other one
   // could, and the message names it.
   const std::vector<Case> cases = {
      {"no free parameter", [](CostObj& o) { o.FixAllPar(); },
       "SimplexObj::Optimize(): no free parameter to optimise ! Nothing done."},
      {"zero step", [](CostObj& o) { o.GetPar(int32_t(1)).SetGlobalOptimStep(0); },
       "SimplexObj::Optimize(): parameter x1 cannot move (zero step, or min == max): cannot build the simplex ! Nothing done."},
      {"min == max",
       [](CostObj& o)
       {
          o.GetPar(int32_t(0)).SetMin(0.5f);
          o.GetPar(int32_t(0)).SetMax(0.5f);
          // A non-zero step makes sure that the refusal comes from the empty range and not from
          // the step.
          o.GetPar(int32_t(0)).SetGlobalOptimStep(0.1f);
       },
       "SimplexObj::Optimize(): parameter x0 cannot move (zero step, or min == max): cannot build the simplex ! Nothing done."},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.name);
      gMessages.clear();
      CostObj obj({0.5f, 0.5f}, [](const std::vector<REAL>& v) { return v[0] + v[1]; });
      c.setup(obj);
      SimplexObj s("");
      s.AddRefinedObject(obj);
      long nbCycles = 5;
      s.Optimize(nbCycles, true);
      ASSERT_EQ(gMessages.size(), 1u);
      EXPECT_EQ(gMessages[0], c.message);
      EXPECT_EQ(nbCycles, 5);
      EXPECT_EQ(obj.mX[0], 0.5f);
      EXPECT_EQ(obj.mX[1], 0.5f);
      // The refusal comes before any cost is computed, and it is a message, not an exception.
      EXPECT_TRUE(obj.mLog.empty());
      ExpectClean(s, obj);
   }
   // An optimiser without any refined object.
   SimplexObj empty("");
   long nbCycles = 5;
   gMessages.clear();
   empty.Optimize(nbCycles, true);
   EXPECT_EQ(gMessages.size(), 1u);
}

TEST_F(SimplexObjTest, ErrorsInTheCostLeaveACleanState)
{
   struct Case
   {
      const char* name;
      std::function<void()> raise;
      std::string message;
   };
   const std::vector<Case> cases = {
      {"integer", [] { throw int(1); },
       "SimplexObj::Optimize(): numerical failure (code 1) while computing the cost"},
      {"library exception", [] { throw DelmoraException("cost failed"); }, "cost failed"},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.name);
      CostObj obj({0, 0}, [](const std::vector<REAL>& v) { return v[0] * v[0] + v[1] * v[1]; });
      int calls = 0;
      obj.mHook = [&]
      {
         // Two parameters make three starting vertices, so the sixth evaluation falls inside the
         // cycles, when a simplex already exists and has to be cleaned up. Only that call raises;
         // any later evaluation would succeed.
         if (++calls == 6) c.raise();
      };
      SimplexObj s("");
      s.AddRefinedObject(obj);
      long nbCycles = 100;
      std::string message;
      try
      {
         s.Optimize(nbCycles, true);
      }
      catch (const DelmoraException& e)
      {
         message = e.GetMessage();
      }
      // An int is turned into a DelmoraException carrying its code, while a DelmoraException keeps
      // its own text. If nothing were thrown, message would still be empty and this would fail.
      EXPECT_EQ(message, c.message);
      ExpectClean(s, obj);
      // Back at the best vertex evaluated before the failure: the start (0, 0).
      EXPECT_EQ(obj.mX[0], 0);
      EXPECT_EQ(obj.mX[1], 0);
   }
}

TEST_F(SimplexObjTest, MultiRunOptimize)
{
   CostObj obj({0, 0}, [](const std::vector<REAL>& v)
               { return (v[0] - 1) * (v[0] - 1) + (v[1] - 2) * (v[1] - 2); });
   obj.SetStep(1e-3f);
   SimplexObj s("");
   s.AddRefinedObject(obj);
   long nbRun = 2, nbCycles = 500;
   testing::internal::CaptureStdout();
   s.MultiRunOptimize(nbRun, nbCycles, false);
   std::vector<std::string> runLines;
   // Keeps the run messages and drops the progress lines, which begin with "Simplex:cycle=".
   for (const std::string& l : Lines(testing::internal::GetCapturedStdout()))
      if (l.rfind("SimplexObj::", 0) == 0) runLines.push_back(l);
   const std::vector<std::string> expected = {"SimplexObj::MultiRunOptimize: Starting Run#1",
                                              "SimplexObj::MultiRunOptimize: Finished Run#1",
                                              "SimplexObj::MultiRunOptimize: Starting Run#0",
                                              "SimplexObj::MultiRunOptimize: Finished Run#0"};
   EXPECT_EQ(runLines, expected);
   // Runs count down like cycles, but two runs are numbered 1 and 0, so a start value of 2 gives
   // two runs and not three.
   EXPECT_EQ(nbRun, -1);
   EXPECT_NEAR(obj.mX[0], 1, 1e-3);
   EXPECT_NEAR(obj.mX[1], 2, 1e-3);

   // A negative count runs until a stop is requested.
   size_t evaluations = 0;
   obj.mHook = [&]
   {
      // The request is made only once, at the 50th evaluation, so it must end the loop over runs
      // as well as the current run; if it were lost between runs, this test would never finish.
      if (++evaluations == 50) s.RequestStop();
   };
   nbRun = -1;
   nbCycles = 5;
   s.MultiRunOptimize(nbRun, nbCycles, true);
   EXPECT_GE(evaluations, 50u);
   // The stop must take effect soon after the request, not merely at some later time.
   EXPECT_LT(evaluations, 100u);
   EXPECT_FALSE(s.IsStopRequested());
}
