// Single-crystal data for the trial benchmarks: the first reflections of a crystal, observed
// intensities equal to the calculated ones of the starting structure plus one, unit sigmas.
#ifndef TARSEL_BENCH_BENCHSINGLECRYSTAL_H
#define TARSEL_BENCH_BENCHSINGLECRYSTAL_H

#include <memory>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"

inline std::unique_ptr<Delmora::DiffractionDataSingleCrystal> MakeBenchData(Delmora::Crystal& cr,
                                                                            const int nRefl) {
  using namespace Delmora;
  std::unique_ptr<DiffractionDataSingleCrystal> d(new DiffractionDataSingleCrystal(cr));
  d->SetIsIgnoringImagScattFact(true);
  REAL smax = REAL(0.2);
  for (;;) {
    d->GenHKLFullSpace2(smax, true);
    if (d->GetReflectionCount() >= nRefl) break;
    smax *= REAL(1.05);
  }
  d->SetScaleFactor(1);
  d->ComputeCalcIntensities();
  RealVector h(nRefl), k(nRefl), l(nRefl), iobs(nRefl), sig(nRefl);
  for (int i = 0; i < nRefl; ++i) {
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
