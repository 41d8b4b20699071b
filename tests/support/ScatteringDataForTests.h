// A minimal concrete data set for testing scattering powers: reflections given with
// their sin(theta)/lambda, a radiation and a resolution limit; and one with a radiation only.
#ifndef TARSEL_TESTS_SCATTERINGDATAFORTESTS_H
#define TARSEL_TESTS_SCATTERINGDATAFORTESTS_H

#include <vector>

#include "Delmora/scattering/Radiation.h"
#include "Delmora/scattering/ScatteringData.h"

namespace tarsel_test
{
using namespace Delmora;

// The smallest concrete data set: a radiation of its own, reflections set by the test.
class PlainData : public ScatteringData
{
public:
   PlainData() { mClockMaster.AddChild(mRadiation.GetMasterClock()); }
   const Radiation& GetRadiation() const override { return mRadiation; }
   Radiation& Rad() { return mRadiation; }

private:
   Radiation mRadiation;
};

struct TestReflection
{
   REAL h, k, l, s; // Miller indices and sin(theta)/lambda
};

class TestScatteringData : public ScatteringData
{
public:
   TestScatteringData(const int radiationType, const REAL lambda,
                      const std::vector<TestReflection>& refl, const REAL maxS = 10)
      : mMaxS(maxS)
   {
      mRadiation.SetRadiationType(radiationType);
      mRadiation.SetWavelength(lambda);
      const int n = static_cast<int>(refl.size());
      mH.Resize(n);
      mK.Resize(n);
      mL.Resize(n);
      mS.Resize(n);
      for (int i = 0; i < n; ++i)
      {
         mH(i) = refl[i].h;
         mK(i) = refl[i].k;
         mL(i) = refl[i].l;
         mS(i) = refl[i].s;
      }
   }
   const Radiation& GetRadiation() const override { return mRadiation; }
   void CalcSinThetaLambda() const override { ++mCalcCount; }
   int GetReflectionCount() const override { return mS.numElements(); }
   const RealVector& GetH() const override { return mH; }
   const RealVector& GetK() const override { return mK; }
   const RealVector& GetL() const override { return mL; }
   const RealVector& GetSinThetaOverLambda() const override { return mS; }
   int GetUsedReflectionCount() const override
   {
      int n = 0;
      while (n < mS.numElements() && mS(n) <= mMaxS) ++n;
      return n;
   }
   /// Number of CalcSinThetaLambda calls (a factor must bring s up to date first).
   int CalcCount() const { return mCalcCount; }

private:
   Radiation mRadiation;
   RealVector mH, mK, mL, mS;
   REAL mMaxS;
   mutable int mCalcCount = 0;
};

} // namespace tarsel_test

#endif
