// Helpers shared by the bench files: silenced output, self-observed single-crystal data.
#ifndef TARSEL_BENCH_BENCHSUPPORT_H
#define TARSEL_BENCH_BENCHSUPPORT_H

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "Delmora/core/General.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"

namespace tarsel_bench
{

/// Silences std::cout and the user messages while it lives.
struct Quiet
{
   Quiet() : old(std::cout.rdbuf(sink.rdbuf())), oldSink(Delmora::gMessageSink)
   {
      Delmora::gMessageSink = &NoMessage;
   }
   ~Quiet()
   {
      std::cout.rdbuf(old);
      Delmora::gMessageSink = oldSink;
   }
   static void NoMessage(const std::string&) {}
   std::ostringstream sink;
   std::streambuf* old;
   void (*oldSink)(const std::string&);
};

/// The first nRefl reflections of the crystal, observed = calculated of the starting
/// structure + 1, sigma 1, unit weights.
inline std::unique_ptr<Delmora::DiffractionDataSingleCrystal> MakeSelfObservedData(
    Delmora::Crystal& crystal, const int nRefl)
{
   using namespace Delmora;
   std::unique_ptr<DiffractionDataSingleCrystal> d(new DiffractionDataSingleCrystal(crystal));
   d->SetIsIgnoringImagScattFact(true);
   REAL smax = REAL(0.2);
   for (;;)
   {
      d->GenHKLFullSpace2(smax, true);
      if (d->GetReflectionCount() >= nRefl) break;
      smax *= REAL(1.1);
   }
   d->SetScaleFactor(1);
   d->ComputeCalcIntensities();
   RealVector h(nRefl), k(nRefl), l(nRefl), iobs(nRefl), sig(nRefl);
   for (int i = 0; i < nRefl; ++i)
   {
      h(i) = d->GetH()(i);
      k(i) = d->GetK()(i);
      l(i) = d->GetL()(i);
      iobs(i) = d->GetIcalc()(i) + 1;
      sig(i) = 1;
   }
   d->SetReflections(h, k, l, iobs, sig);
   d->SetWeightToInvSigmaSq(0);
   return d;
}

}  // namespace tarsel_bench

#endif
