// Simplex (Nelder-Mead) minimiser.
#include "Delmora/optim/SimplexObj.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace Delmora
{

namespace
{

// Runs a clean-up however the enclosing scope ends.
template<class F>
class ScopeExit
{
public:
   explicit ScopeExit(F f) : mF(f) {}
   ScopeExit(const ScopeExit&) = delete;
   ScopeExit& operator=(const ScopeExit&) = delete;
   // Runs mF once when the scope is left. Copying is deleted so that no second object can run it
   // again. An exception leaving a destructor would end the program, so one thrown by mF is
   // swallowed here.
   ~ScopeExit()
   {
      try
      {
         mF();
      }
      catch (...)
      {
      }
   }

private:
   F mF;
};

} // namespace

SimplexObj::SimplexObj(const std::string& name) : OptimizationObj(name), mWorst(0) {}

SimplexObj::~SimplexObj() {}

// A parameter set holds the whole flat list, so free parameter j is read at mFreeIndex[j]: with
// parameters 1 and 3 of five free, mFreeIndex is {1, 3}. There are n + 1 vertices and exclude must
// be one of them, since the division by n is right only when exactly one is left out.
void SimplexObj::Centroid(const long exclude, std::vector<REAL>& c) const
{
   const long n = static_cast<long>(mFreeIndex.size());
   c.assign(n, 0);
   for (long k = 0; k <= n; ++k)
   {
      if (k == exclude) continue;
      const RealVector& v = mParameterList.GetParamSet(mVertex[k]);
      for (long j = 0; j < n; ++j) c[j] += v(static_cast<int32_t>(mFreeIndex[j]));
   }
   for (long j = 0; j < n; ++j) c[j] /= REAL(n);
}

// One move on the line through the worst vertex and the centroid of the others. With centroid 2
// and worst 5, f = -1 gives -1, f = 2 gives 8 and f = 0.5 gives 3.5. The live parameters stay at
// the tried point even when it is rejected.
REAL SimplexObj::Trial(const REAL f)
{
   const long n = static_cast<long>(mFreeIndex.size());
   std::vector<REAL> c;
   Centroid(mWorst, c);
   const RealVector& w = mParameterList.GetParamSet(mVertex[mWorst]);
   for (long j = 0; j < n; ++j)
   {
      const REAL wj = w(static_cast<int32_t>(mFreeIndex[j]));
      mParameterList.GetFreePar(j).SetValue(c[j] + f * (wj - c[j]));
   }
   const REAL y = GetLogLikelihood();
   // A NaN cost fails this comparison, so a trial never puts such a point into the simplex.
   if (y < mVertexCost[mWorst])
   {
      mVertexCost[mWorst] = y;
      mParameterList.SaveParamSet(mVertex[mWorst]);
   }
   return y;
}

void SimplexObj::Optimize(long& nbCycles, const bool silent, const REAL, const REAL)
{
   mVertex.clear();
   mVertexCost.clear();
   mFreeIndex.clear();
   for (int32_t i = 0; i < mRefinedObjects.GetCount(); ++i)
      mRefinedObjects.GetObj(i).EnterOptimization(true, false);

   // However the run ends: back to the best vertex, no saved set left, objects released.
   auto cleanup = [this]()
   {
      // An empty mVertex means that the run ended before the simplex was started, with nothing to
      // restore. The restore must precede EraseAllParamSet, and the stored configurations go too
      // because their ids name the erased sets.
      if (!mVertex.empty())
      {
         long best = 0;
         for (long k = 1; k < static_cast<long>(mVertexCost.size()); ++k)
            if (mVertexCost[k] < mVertexCost[best]) best = k;
         mParameterList.RestoreParamSet(mVertex[best]);
      }
      mParameterList.EraseAllParamSet();
      mBestParamSet = -1;
      mStoredConfigurations.clear();
      mVertex.clear();
      mVertexCost.clear();
      for (int32_t i = 0; i < mRefinedObjects.GetCount(); ++i)
         mRefinedObjects.GetObj(i).LeaveOptimization();
   };
   ScopeExit<decltype(cleanup)> atExit(cleanup);

   try
   {
      BuildParameterList();
      const long n = mParameterList.GetFreeParCount();
      if (n <= 0)
      {
         (*gMessageSink)("SimplexObj::Optimize(): no free parameter to optimise ! Nothing done.");
         return;
      }
      mFreeIndex.resize(n);
      for (long j = 0; j < n; ++j)
      {
         const RefinablePar& par = mParameterList.GetFreePar(j);
         const REAL step = par.GetGlobalOptimStep();
         // The negated comparison also catches a NaN step. The spread test of the main loop
         // divides by this step, so it must be finite and non-zero.
         if (!(std::fabs(step) > 0) || !std::isfinite(step) ||
             (par.IsLimited() && !(par.GetMax() > par.GetMin())))
         {
            (*gMessageSink)(
               "SimplexObj::Optimize(): parameter " + par.GetName() +
               " cannot move (zero step, or min == max): cannot build the simplex ! Nothing done.");
            return;
         }
         for (int32_t i = 0; i < mParameterList.GetParCount(); ++i)
            if (&mParameterList.GetPar(i) == &par)
            {
               mFreeIndex[j] = i;
               break;
            }
      }

      // Initial simplex: the current point and one shifted point per free parameter.
      mVertex.resize(n + 1);
      mVertexCost.resize(n + 1);
      mVertex[0] = mParameterList.CreateParamSet("");
      mVertexCost[0] = GetLogLikelihood();
      for (long k = 0; k < n; ++k)
      {
         RefinablePar& par = mParameterList.GetFreePar(k);
         // Vertex k + 1 is the start moved by 100 steps along free parameter k alone. Restoring
         // vertex 0 after each one keeps the shifts from adding up.
         par.Shift(100 * par.GetGlobalOptimStep());
         mVertex[k + 1] = mParameterList.CreateParamSet("");
         mVertexCost[k + 1] = GetLogLikelihood();
         mParameterList.RestoreParamSet(mVertex[0]);
      }

      std::vector<REAL> c;
      if (nbCycles >= 0)
         for (;;)
         {
            // Ranking; ties go to the higher index.
            long best = 0, nextWorst;
            // Ordering vertices 0 and 1 first keeps mWorst and nextWorst distinct through the
            // scan; n >= 1 guarantees that both exist. Costs {3, 7, 5} start with worst 1 and next
            // worst 0, then vertex 2 becomes the next worst.
            if (mVertexCost[0] > mVertexCost[1])
            {
               mWorst = 0;
               nextWorst = 1;
            }
            else
            {
               mWorst = 1;
               nextWorst = 0;
            }
            for (long i = 1; i <= n; ++i)
            {
               if (mVertexCost[i] <= mVertexCost[best]) best = i;
               if (mVertexCost[i] > mVertexCost[mWorst])
               {
                  nextWorst = mWorst;
                  mWorst = i;
               }
               else if (mVertexCost[i] > mVertexCost[nextWorst] && i != mWorst)
                  nextWorst = i;
            }

            // Spread of the worst vertex around the others, in steps.
            Centroid(mWorst, c);
            const RealVector& w = mParameterList.GetParamSet(mVertex[mWorst]);
            REAL dmin = 0, dmax = 0;
            for (long j = 0; j < n; ++j)
            {
               const REAL d = (w(static_cast<int32_t>(mFreeIndex[j])) - c[j]) /
                              mParameterList.GetFreePar(j).GetGlobalOptimStep();
               if (j == 0 || d < dmin) dmin = d;
               if (j == 0 || d > dmax) dmax = d;
            }
            // The sum bounds the distance in every parameter: offsets of -0.04 and 0.03 steps give
            // 0.07, which ends the run. With a single parameter it is twice the offset.
            const REAL size = std::fabs(dmin) + std::fabs(dmax);
            if (!silent)
               std::cout << "Simplex:cycle=" << nbCycles << ", cost=" << mVertexCost[best]
                         << ",best=" << best << ",worst=" << mWorst << ",nextworst=" << nextWorst
                         << ", Worst diff=" << size << std::endl;
            if (size < 0.1f) break;

            mParameterList.RestoreParamSet(mVertex[best]);
            // An accepted reflection replaces the worst vertex, so the second trial starts from
            // the reflected point: centroid 2 and worst 5 give -1, then f = 2 gives 2 + 2 x (-1 -
            // 2) = -4. The centroid is the same, as it leaves mWorst out.
            const REAL y = Trial(-1);
            if (y <= mVertexCost[best])
               Trial(2);
            else if (y >= mVertexCost[nextWorst])
            {
               // Read after the reflection: the contraction has to beat the reflected point if
               // that was accepted, or else the old worst vertex.
               const REAL s = mVertexCost[mWorst];
               const REAL y2 = Trial(0.5f);
               if (y2 >= s)
               {
                  // Shrink every vertex half-way towards the best one.
                  const RealVector& b = mParameterList.GetParamSet(mVertex[best]);
                  for (long k = 0; k <= n; ++k)
                  {
                     if (k == best) continue;
                     const RealVector& v = mParameterList.GetParamSet(mVertex[k]);
                     for (long j = 0; j < n; ++j)
                     {
                        const int32_t idx = static_cast<int32_t>(mFreeIndex[j]);
                        mParameterList.GetFreePar(j).SetValue((v(idx) + b(idx)) / 2);
                     }
                     mParameterList.SaveParamSet(mVertex[k]);
                     mVertexCost[k] = GetLogLikelihood();
                  }
               }
            }
            // Starting from nbCycles = 2, the cycles run at 2, 1 and 0 and leave -1. Ending on the
            // size test skips this decrement.
            --nbCycles;
            if (nbCycles < 0) break;
         }
   }
   catch (const DelmoraException&)
   {
      throw;
   }
   catch (int code)
   {
      // The clean-up still runs after this conversion, because atExit lives outside the try block.
      std::ostringstream s;
      s << "SimplexObj::Optimize(): numerical failure (code " << code
        << ") while computing the cost";
      throw DelmoraException(s.str());
   }
}

void SimplexObj::MultiRunOptimize(long& nbRun, long& nbCycles, const bool silent,
                                  const REAL finalCost, const REAL maxTime)
{
   const long nbCycles0 = nbCycles;
   while (nbRun != 0)
   {
      if (nbRun < 0 && mStopRequested.load()) break;
      nbRun -= 1;
      if (!silent)
         std::cout << "SimplexObj::MultiRunOptimize: Starting Run#" << std::labs(nbRun)
                   << std::endl;
      // Optimize uses up nbCycles, so each run gets the full allowance again. With nbRun = 3 the
      // loop makes three runs and stops at 0, and the decrement after it leaves -1.
      nbCycles = nbCycles0;
      Optimize(nbCycles, silent, finalCost, maxTime);
      if (!silent)
         std::cout << "SimplexObj::MultiRunOptimize: Finished Run#" << std::labs(nbRun)
                   << std::endl;
   }
   nbRun -= 1;
   mStopRequested.store(false);
}

void SimplexObj::XMLOutput(std::ostream&, int) const {}
void SimplexObj::XMLInput(std::istream&, const XMLTag&) {}
WXCrystObjBasic* SimplexObj::WXCreate(WXCrystObjBasic*)
{
   return nullptr;
}
WXCrystObjBasic* SimplexObj::GetWindow() const
{
   return nullptr;
}
void SimplexObj::DeleteWindow() {}
void SimplexObj::DetachWindow() {}

} // namespace Delmora
