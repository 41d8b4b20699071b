// Fuzz target of the Z-matrix reader (numbered and named forms) and of the coordinates of
// what it reads: any input must give atoms or raise DelmoraException, never crash or hang.
// Built and run by scripts/run-fuzz.sh on tests/fuzz/corpus/fuzz_ZMatrix (files of
// shared/data/zmatrix).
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
