// Fuzz target of the CIF reader and the crystal and powder builders: any input must give
// crystals and patterns or raise DelmoraException, never crash or hang. Not built by
// default. Build as fuzz_XMLLoad.cpp (same library build, this source in place of that
// one), and run on a copy of the CIF files in shared/data/cif:
//   build-fuzz/fuzz_CIF -max_total_time=600 -timeout=10 -max_len=65536 CORPUS_COPY_OF_cif
#include <istream>

#include "Delmora/core/CIF.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/CrystalFromCif.h"
#include "Delmora/powder/PowderPattern.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   return tarsel_test::RunOneInput(data, size, [](std::istream& is) {
      const Delmora::CifFile cif(is, "fuzz.cif");
      Delmora::CrystalFromCif(cif);
      Delmora::PowderPatternsFromCif(cif);
   });
}
