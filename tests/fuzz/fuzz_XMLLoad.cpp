// Fuzz target of the model-file loader: any input must load or raise DelmoraException,
// never crash or hang. Built and run by scripts/run-fuzz.sh (clang, -DTARSEL_FUZZ=ON).
#include <istream>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/io/XMLFile.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   return tarsel_test::RunOneInput(data, size,
                                   [](std::istream& is) { Delmora::XMLLoadAllObjects(is); });
}
