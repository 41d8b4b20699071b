// Fuzz target of the CIF reader and the crystal and powder builders: any input must give
// crystals and patterns or raise DelmoraException, never crash or hang. Built and run by
// scripts/run-fuzz.sh (clang, -DTARSEL_FUZZ=ON).
#include <istream>

#include "Delmora/core/CIF.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/CrystalFromCif.h"
#include "Delmora/powder/PowderPattern.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   return tarsel_test::RunOneInput(data, size,
                                   [](std::istream& is)
                                   {
                                      const Delmora::CifFile cif(is, "fuzz.cif");
                                      Delmora::CrystalFromCif(cif);
                                      Delmora::PowderPatternsFromCif(cif);
                                   });
}
