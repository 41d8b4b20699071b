// Scattering power of a uniform sphere.
#include "Delmora/crystal/ScatteringPowerSphere.h"

#include <cmath>
#include <iostream>

#include "Delmora/scattering/ScatteringData.h"
#include "Delmora/core/WindowHooks.h"
#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

namespace
{
const double kTwoPi = 6.283185307179586;
} // namespace

ScatteringPowerSphere::ScatteringPowerSphere() : mSphereBiso(1), mRadius(kDefaultRadius)
{
   std::cout << "Creating scattering power for fullerene" << std::endl;
   mName = "C60";
   SetColour(kDefaultGrey, kDefaultGrey, kDefaultGrey);
   // The base constructor has already entered this object in the general registry. Called from a
   // constructor, this runs the version of this class, and it needs mRadius and mSphereBiso to
   // exist because the parameters take their addresses.
   InitParameters();
}

ScatteringPowerSphere::ScatteringPowerSphere(const std::string& name, const REAL radius,
                                             const REAL bIso)
   : ScatteringPowerSphere()
{
   // The delegated constructor has finished by now, so this only replaces the default name, radius
   // and displacement value. The grey colour stays.
   Init(name, radius, bIso);
}

ScatteringPowerSphere::~ScatteringPowerSphere() {}

const std::string& ScatteringPowerSphere::GetClassName() const
{
   static const std::string className = "ScatteringPowerSphere";
   return className;
}

void ScatteringPowerSphere::Init(const std::string& name, const REAL radius, const REAL bIso)
{
   SetName(name);
   mClock.Tick();
   mRadius = radius;
   mSphereBiso = bIso;
}

RealVector ScatteringPowerSphere::GetScatteringFactor(const ScatteringData& data, const int) const
{
   data.CalcSinThetaLambda();
   // sf starts as a copy of s and is converted in place, first to x and then to sin(x)/x. The zero
   // test is needed because 0/0 would give NaN. Radiation type plays no part.
   RealVector sf(data.GetSinThetaOverLambda());
   const REAL k = static_cast<REAL>(kTwoPi * mRadius);
   for (int32_t i = 0; i < sf.numElements(); ++i) sf(i) *= k;
   const int n = data.GetUsedReflectionCount();
   for (int i = 0; i < n && i < sf.numElements(); ++i)
   {
      const REAL x = sf(i);
      sf(i) = x != 0 ? std::sin(x) / x : REAL(1); // limit 1 at s = 0
   }
   return sf;
}

REAL ScatteringPowerSphere::GetForwardScatteringFactor(const int) const
{
   // The limit of sin(x)/x at x = 0, the same for each radiation type.
   return 1;
}

RealVector ScatteringPowerSphere::GetTemperatureFactor(const ScatteringData& data, const int) const
{
   data.CalcSinThetaLambda();
   const RealVector& s = data.GetSinThetaOverLambda();
   RealVector t(s.numElements());
   // Uses the sphere's own mSphereBiso, not the mBiso inherited from the base. With a value of 1
   // and s = 0.5 the factor is exp(-0.25), about 0.78.
   for (int32_t i = 0; i < s.numElements(); ++i) t(i) = std::exp(-mSphereBiso * s(i) * s(i));
   return t;
}

RealVector ScatteringPowerSphere::GetFPrime(const ScatteringData&, const int) const
{
   // A sphere has no resonant term, but the result still holds one element, as it does for atoms.
   RealVector r(1);
   r(0) = 0;
   return r;
}

RealVector ScatteringPowerSphere::GetFDoublePrime(const ScatteringData&, const int) const
{
   RealVector r(1);
   r(0) = 0;
   return r;
}

REAL ScatteringPowerSphere::GetRadius() const
{
   return mRadius;
}

void ScatteringPowerSphere::InitParameters()
{
   // A second call leaves the existing parameters, with any limits changed since, untouched.
   // ScatteringPowerAtom clears and rebuilds its list instead.
   if (GetParCount() > 0) return;
   {
      RefinablePar p("Radius", &mRadius, 3., 5., gCategoryScatteringPower,
                     REFPAR_DERIV_STEP_RELATIVE, true, true, true, false, 1.);
      p.SetDerivStep(1e-3);
      p.SetGlobalOptimStep(.1);
      // Both parameters write to the members directly, so this clock is what marks the form and
      // temperature factors as outdated.
      p.AssignClock(mClock);
      AddPar(p);
   }
   {
      RefinablePar p("Biso", &mSphereBiso, 0.1, 5., gCategoryIsotropic, REFPAR_DERIV_STEP_ABSOLUTE,
                     true, true, true, false, 1.);
      p.SetDerivStep(1e-3);
      p.SetGlobalOptimStep(.5);
      p.AssignClock(mClock);
      AddPar(p);
   }
}

void ScatteringPowerSphere::Print() const {}

WXCrystObjBasic* ScatteringPowerSphere::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("ScatteringPowerSphere", parent, *this);
   return mpWXCrystObj;
}

} // namespace Delmora
