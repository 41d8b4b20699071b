// Fuzz target of the model-file loader: any input must load or raise DelmoraException,
// never crash or hang. Not built by default. Build and run with clang (from the source
// folder, after building the library with the same flags into build-fuzz):
//   cmake -S . -B build-fuzz -DTARSEL_GUI=OFF -DTARSEL_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" && cmake --build build-fuzz --target delmora && clang++ -std=c++17 -fsanitize=fuzzer,address,undefined -I. -I/usr/include/newmat -Duse_namespace tests/fuzz/fuzz_XMLLoad.cpp build-fuzz/Delmora/libdelmora.a -lcctbx -lnewmat -lz -lGL -lGLU -lpthread -o build-fuzz/fuzz_XMLLoad && build-fuzz/fuzz_XMLLoad -max_total_time=600 -timeout=10 CORPUS_COPY_OF_tests/data/xml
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
   return tarsel_test::RunOneInput(data, size, [](std::istream& is) { Delmora::XMLLoadAllObjects(is); });
}
