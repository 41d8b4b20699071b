// Bayesian fit of a background to the observed pattern, peaks left unexplained.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/optim/SimplexObj.h"

namespace Delmora
{

namespace
{

struct BayesianCostConstants
{
   REAL c0; // S(0)
   REAL K;  // c0 - S(8) - ln 8: the logarithmic tail meets the spline at 8
};

// The constants are built on the first call and kept, so the spline is not evaluated at 0 and 8
// again for each residual.
const BayesianCostConstants& GetBayesianCostConstants()
{
   static const BayesianCostConstants c = []
   {
      const NaturalSpline& s = GetBayesianCostSpline();
      BayesianCostConstants r;
      r.c0 = s(0);
      r.K = r.c0 - s(8) - std::log(REAL(8));
      return r;
   }();
   return c;
}

} // namespace

// The branches join without a jump: just above 0 the middle one starts from c0 - S(0) = 0, and at
// 8 the last gives ln 8 + K = c0 - S(8). A residual of -2 costs 4, while going from 8 to 80 adds
// only ln 10, about 2.3.
REAL BayesianBackgroundCost(const REAL x)
{
   if (x <= 0) return x * x;
   const BayesianCostConstants& c = GetBayesianCostConstants();
   if (x < 8) return c.c0 - GetBayesianCostSpline()(x);
   return std::log(x) + c.K;
}

PowderPatternBackgroundBayesianMinimiser::PowderPatternBackgroundBayesianMinimiser(
   PowderPatternBackground* background)
   : RefinableObj(), mBackground(background)
{
   AddSubObject(*mBackground);
   mClockMaster.AddChild(mBackground->GetMasterClock());
}

// Undoes both registrations of the constructor, so the background must still be alive here; in
// OptimizeBayesian it is the object whose method is running.
PowderPatternBackgroundBayesianMinimiser::~PowderPatternBackgroundBayesianMinimiser()
{
   mClockMaster.RemoveChild(mBackground->GetMasterClock());
   RemoveSubObject(*mBackground);
}

const std::string& PowderPatternBackgroundBayesianMinimiser::GetClassName() const
{
   static const std::string className("PowderPatternBackgroundBayesianMinimiser");
   return className;
}

REAL PowderPatternBackgroundBayesianMinimiser::GetLogLikelihood() const
{
   const PowderPattern* pattern = mBackground->GetParentPattern();
   if (pattern == nullptr) return 0;
   const RealVector& bg = mBackground->GetCalc();
   const RealVector& obs = pattern->GetPowderPatternObs();
   const RealVector& sigma = pattern->GetPowderPatternObsSigma();
   const int32_t n = std::min({bg.numElements(), obs.numElements(), sigma.numElements()});
   // The stride keeps the sum to at most 500 points: 499 points give step 1, 5000 give step 11 and
   // 455 terms.
   const int32_t step = bg.numElements() / 500 + 1;
   // With this factor a negative x squares to (obs - bg)^2 / (2 sigma^2): obs 90, bg 100 and sigma
   // 10 cost 0.5.
   const REAL invSqrt2 = REAL(1 / std::sqrt(2.0));
   REAL cost = 0;
   for (int32_t k = 0; k < n; k += step)
      if (sigma(k) > 0) cost += BayesianBackgroundCost((obs(k) - bg(k)) * invSqrt2 / sigma(k));
   return cost;
}

void PowderPatternBackground::OptimizeBayesian()
{
   // Declared before the simplex, so it is destroyed after it and the simplex never outlives the
   // object it refines.
   PowderPatternBackgroundBayesianMinimiser minimiser(this);
   SimplexObj simplex("Simplex Test");
   simplex.AddRefinedObject(minimiser);

   REAL cost = simplex.GetLogLikelihood();
   std::cout << "Initial Chi^2(BayesianBackground)=" << cost << std::endl;

   // Simplex step: a hundredth of the largest intensity. All-zero intensities would give a
   // zero step (a simplex that cannot move): fall back on the observed intensities.
   REAL maxIntensity = 0;
   // The search starts at 0, so negative intensities do not count. A largest value of 5000 gives a
   // step of 50.
   for (int32_t i = 0; i < mNbInterpPoint; ++i)
      maxIntensity = std::max(maxIntensity, mInterpIntensity(i));
   if (!(maxIntensity > 0) && mParentPattern != nullptr)
   {
      const RealVector& obs = mParentPattern->GetPowderPatternObs();
      for (int32_t i = 0; i < obs.numElements(); ++i)
         maxIntensity = std::max(maxIntensity, std::fabs(obs(i)));
   }
   if (!(maxIntensity > 0)) maxIntensity = 1;
   SetParStepByType(gCategoryBackground, REAL(0.01) * maxIntensity);

   char buf[200];
   std::snprintf(buf, sizeof(buf), "Optimizing Background, Cycle %d, Chi^2(Background)=%f", 0,
                 double(cost));
   (*gMessageSink)(buf);

   // Restore the usual step however the fit ends.
   struct RestoreStep
   {
      PowderPatternBackground& bg;
      ~RestoreStep() { bg.SetParStepByType(gCategoryBackground, 10); }
   } restoreStep{*this};

   // The budget grows with the number of points: 10 points allow 2000 cycles.
   long nbCycles = 200 * static_cast<long>(mNbInterpPoint);
   simplex.Optimize(nbCycles, true, 0, -1);

   cost = simplex.GetLogLikelihood();
   std::cout << 0 << ", Chi^2(BayesianBackground)=" << cost << std::endl;
   // Puts the step back before the final message and the window refresh; the guard sets the same
   // value again on leaving.
   SetParStepByType(gCategoryBackground, 10);
   std::snprintf(buf, sizeof(buf), "Done Optimizing Bayesian Background, Chi^2(Background)=%f",
                 double(cost));
   (*gMessageSink)(buf);
   if (mParentPattern != nullptr) mParentPattern->RefreshWindow();
}

} // namespace Delmora
