// Fuzz target of the Z-matrix reader (numbered and named forms) and of the coordinates of
// what it reads: any input must give atoms or raise DelmoraException, never crash or hang.
// Not built by default. Build as fuzz_XMLLoad.cpp (same library build, this source in place
// of that one), and run on a copy of the files in shared/data/zmatrix:
//   build-fuzz/fuzz_ZMatrix -max_total_time=600 -timeout=10 -max_len=16384 CORPUS_COPY_OF_zmatrix
#include <istream>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/molecule/ZScatterer.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   return tarsel_test::RunOneInput(data, size,
                                   [size](std::istream& is)
                                   {
                                      Delmora::Crystal* c = new Delmora::Crystal(10, 11, 12, "P1");
                                      Delmora::ZScatterer* s = new Delmora::ZScatterer("fuzz", *c);
                                      c->InsertScatterer(s);
                                      s->ImportFenskeHallZMatrix(is, size % 2 == 1, "fuzz.fhz");
                                      s->GetComponentList();
                                   });
}
