// Helpers of the trial benchmarks: quiet output, and single-crystal data: the first reflections of a crystal, observed
// intensities equal to the calculated ones of the starting structure plus one, unit sigmas.
#ifndef TARSEL_BENCH_BENCHSINGLECRYSTAL_H
#define TARSEL_BENCH_BENCHSINGLECRYSTAL_H

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"

/// Silences standard output and the user messages while it lives.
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
   Quiet(const Quiet&) = delete;
   Quiet& operator=(const Quiet&) = delete;
   static void NoMessage(const std::string&) {}
   std::ostringstream sink;
   std::streambuf* old;
   void (*oldSink)(const std::string&);
};

inline std::unique_ptr<Delmora::DiffractionDataSingleCrystal> MakeBenchData(Delmora::Crystal& cr,
                                                                            const int nRefl)
{
   using namespace Delmora;
   std::unique_ptr<DiffractionDataSingleCrystal> d(new DiffractionDataSingleCrystal(cr));
   d->SetIsIgnoringImagScattFact(true);
   REAL smax = REAL(0.2);
   for (;;)
   {
      d->GenHKLFullSpace2(smax, true);
      if (d->GetReflectionCount() >= nRefl) break;
      smax *= REAL(1.05);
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
   d->SortReflections(-1);
   return d;
}

#endif
