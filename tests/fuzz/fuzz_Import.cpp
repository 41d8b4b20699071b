// Fuzz target of the powder-pattern, background and single-crystal readers. Byte 0 chooses
// the reader, the rest is the file. Promises checked on every input:
//  - a failed import (DelmoraException) leaves the object's data bit-identical;
//  - an accepted import stores finite values only, and the model saves and loads again
//    with the same points (bit for bit) or the same number of reflections.
// A broken promise aborts (a crash for libFuzzer). Built and run by scripts/run-fuzz.sh.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace Delmora;

namespace
{
typedef void (PowderPattern::*PatternReader)(const std::string&);
// The position in this table is the reader number that byte 0 selects, 0 to 10 for these eleven.
// kNbPatternReaders follows the table, but kNbReaders is a plain 16: with a twelfth entry here,
// the background would move to 12 and the grouped list to 16, out of reach until kNbReaders is
// raised. Stored inputs would also change reader.
const PatternReader kPatternReaders[] = {&PowderPattern::ImportPowderPatternFullprof,
                                         &PowderPattern::ImportPowderPatternFullprof4,
                                         &PowderPattern::ImportPowderPatternPSI_DMC,
                                         &PowderPattern::ImportPowderPatternILL_D1AD2B,
                                         &PowderPattern::ImportPowderPatternXdd,
                                         &PowderPattern::ImportPowderPatternSietronicsCPI,
                                         &PowderPattern::ImportPowderPattern2ThetaObs,
                                         &PowderPattern::ImportPowderPattern2ThetaObsSigma,
                                         &PowderPattern::ImportPowderPatternMultiDetectorLLBG42,
                                         &PowderPattern::ImportPowderPatternTOF_ISIS_XYSigma,
                                         &PowderPattern::ImportPowderPatternGSAS};
const int kNbPatternReaders = int(sizeof(kPatternReaders) / sizeof(kPatternReaders[0]));
// Then: 11 background points, 12 h k l I, 13 h k l I sigma, 14 Jana M91, 15 grouped list.
const int kNbReaders = 16;

// Aborts instead of throwing, because RunOneInput catches DelmoraException and would take the
// broken promise for a rejected input. The message goes to standard error, which stays visible
// while standard output is captured.
[[noreturn]] void Broken(const std::string& promise)
{
   std::cerr << "fuzz_Import: broken promise: " << promise << std::endl;
   std::abort();
}

// Comparing bits is stricter than comparing floats: 0.0 and -0.0 count as different, and a NaN
// equals an identical NaN instead of making every comparison fail. Needs a REAL of 32 bits, as the
// copy takes four bytes per element.
std::vector<uint32_t> Bits(const RealVector& v)
{
   std::vector<uint32_t> b(std::size_t(v.numElements()));
   // An empty vector may have a null data pointer, which memcpy must not be given even for zero
   // bytes.
   if (!b.empty()) std::memcpy(b.data(), v.data(), b.size() * sizeof(uint32_t));
   return b;
}

void CheckFinite(const RealVector& v, const char* what)
{
   for (int32_t i = 0; i < v.numElements(); ++i)
      if (!std::isfinite(v(i)))
         Broken(std::string("an accepted import stores a value that is not finite: ") + what);
}

// The last entry holds the point count and the radiation's spectrum, so a failed import that
// altered only these is noticed as well.
std::vector<std::vector<uint32_t>> PatternData(const PowderPattern& p)
{
   return {Bits(p.GetPowderPatternX()),
           Bits(p.GetPowderPatternObs()),
           Bits(p.GetPowderPatternObsSigma()),
           Bits(p.GetPowderPatternWeight()),
           {p.GetNbPoint(), uint32_t(p.GetRadiation().GetSpectrum())}};
}

std::vector<std::vector<uint32_t>> BackgroundData(const PowderPatternBackground& b)
{
   return {Bits(b.GetInterpX()), Bits(b.GetInterpIntensity())};
}

// Used to compare before and after a failed import; after a reload only the reflection count is
// compared.
std::vector<std::vector<uint32_t>> ReflectionData(const DiffractionDataSingleCrystal& d)
{
   return {Bits(d.GetH()),    Bits(d.GetK()),     Bits(d.GetL()),
           Bits(d.GetIobs()), Bits(d.GetSigma()), {uint32_t(d.GetReflectionCount())}};
}

// Saves the whole model, deletes it and loads it again; the load must succeed.
void SaveAndLoadAgain()
{
   std::ostringstream os;
   XMLSaveAllObjects(os);
   // Deleting first means the registries hold only loaded objects afterwards. The caller's
   // pointers are dangling from here on, so whatever it compares later must have been copied
   // before the call.
   tarsel_test::DeleteAllModelObjects();
   std::istringstream is(os.str());
   try
   {
      XMLLoadAllObjects(is);
   }
   catch (const DelmoraException& e)
   {
      // Caught here because RunOneInput would otherwise swallow the exception as an ordinary
      // rejection.
      Broken("an accepted import saves a model that does not load: " + e.GetMessage());
   }
}

// Returns null when the pattern has no background component, which the caller treats as a broken
// promise.
const PowderPatternBackground* FirstBackground(const PowderPattern& p)
{
   for (int32_t i = 0; i < p.GetNbPowderPatternComponent(); ++i)
      if (const auto* b =
             dynamic_cast<const PowderPatternBackground*>(&p.GetPowderPatternComponent(i)))
         return b;
   return nullptr;
}

// Each branch takes a snapshot, imports, and then either checks that nothing changed or checks the
// values and the reload. The objects made with new are not deleted here: SaveAndLoadAgain or the
// cleanup in RunOneInput does it through the registries.
void Import(const int reader, const std::string& file, const std::size_t size)
{
   if (reader < kNbPatternReaders)
   {
      PowderPattern* p = new PowderPattern;
      p->SetName("fuzz");
      // Taken after the setup, so that only the import can account for a difference.
      const auto before = PatternData(*p);
      try
      {
         (p->*kPatternReaders[reader])(file);
      }
      catch (const DelmoraException&)
      {
         if (PatternData(*p) != before) Broken("a failed import changed the pattern");
         return;
      }
      CheckFinite(p->GetPowderPatternX(), "X");
      CheckFinite(p->GetPowderPatternObs(), "intensity");
      CheckFinite(p->GetPowderPatternObsSigma(), "sigma");
      // A copy, since p no longer exists once SaveAndLoadAgain returns.
      const auto accepted = PatternData(*p);
      SaveAndLoadAgain();
      // The count is tested first so that GetObj(0) is reached only when there is exactly one
      // pattern.
      if (gPowderPatternRegistry.GetCount() != 1 ||
          PatternData(gPowderPatternRegistry.GetObj(0)) != accepted)
         Broken("the pattern loaded again differs from the one saved");
      return;
   }
   if (reader == kNbPatternReaders)
   {
      // A background of a 2theta pattern of three points.
      PowderPattern* p = new PowderPattern;
      p->SetName("fuzz");
      p->SetPowderPatternGrid(3, REAL(0.1), REAL(0.01));
      RealVector obs(3);
      for (int32_t i = 0; i < 3; ++i) obs(i) = 1;
      p->SetPowderPatternObs(obs);
      PowderPatternBackground* b = new PowderPatternBackground;
      b->SetName("fuzz background");
      // The background must belong to the pattern: after the reload it is looked up through the
      // pattern's components.
      p->AddComponent(*b);
      const auto before = BackgroundData(*b);
      try
      {
         b->ImportUserBackground(file);
      }
      catch (const DelmoraException&)
      {
         if (BackgroundData(*b) != before) Broken("a failed import changed the background");
         return;
      }
      CheckFinite(b->GetInterpX(), "background X");
      CheckFinite(b->GetInterpIntensity(), "background intensity");
      const auto accepted = BackgroundData(*b);
      SaveAndLoadAgain();
      // Null stands for both a wrong number of patterns and a pattern that lost its background.
      const PowderPatternBackground* again = gPowderPatternRegistry.GetCount() == 1
                                                ? FirstBackground(gPowderPatternRegistry.GetObj(0))
                                                : nullptr;
      if (again == nullptr || BackgroundData(*again) != accepted)
         Broken("the background loaded again differs from the one saved");
      return;
   }
   Crystal* c = new Crystal(5, 6, 7, "P1");
   c->SetName("fuzz crystal");
   DiffractionDataSingleCrystal* d = new DiffractionDataSingleCrystal(*c);
   d->SetName("fuzz data");
   const auto before = ReflectionData(*d);
   // The record count of the fixed-count readers: from the file's size, so that short and
   // long counts are both tried.
   const int count = 1 + int(size % 97);
   try
   {
      // Maps readers 12 to 15 to cases 0 to 3: reader 12 gives 12 - 11 - 1 = 0, and 15 gives 3,
      // the default.
      switch (reader - kNbPatternReaders - 1)
      {
         case 0:
            // The count lies between 1 and 97: a file of 200 bytes gives 1 + 200 % 97 = 7.
            d->ImportHklIobs(file, count);
            break;
         case 1:
            d->ImportHklIobsSigma(file, count);
            break;
         case 2:
            d->ImportHklIobsSigmaJanaM91(file);
            break;
         default:
            d->ImportGroupedHklIobs(file);
            break;
      }
   }
   catch (const DelmoraException&)
   {
      if (ReflectionData(*d) != before) Broken("a failed import changed the reflections");
      return;
   }
   CheckFinite(d->GetIobs(), "intensity");
   CheckFinite(d->GetSigma(), "sigma");
   // Kept by value because d is deleted during the reload.
   const int32_t n = d->GetReflectionCount();
   SaveAndLoadAgain();
   if (gDiffractionDataSingleCrystalRegistry.GetCount() != 1 ||
       gDiffractionDataSingleCrystalRegistry.GetObj(0).GetReflectionCount() != n)
      Broken("the reflections loaded again differ from the ones saved");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   // Without a first byte there is no reader to choose, and size - 1 would wrap around.
   if (size < 1) return 0;
   // Built once per process; the process id keeps fuzzers running side by side from overwriting
   // each other's input.
   static const std::string file =
      "/tmp/tarsel_fuzz_import_" + std::to_string(long(getpid())) + ".dat";
   {
      // The inner block closes the file, and so flushes it, before a reader opens it by name.
      // Truncating removes the tail of a longer previous input.
      std::ofstream f(file.c_str(), std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
   }
   // For example, byte 27 gives 27 % 16 = 11, the background reader.
   const int reader = data[0] % kNbReaders;
   std::ostringstream quiet; // the readers print progress on standard output
   std::streambuf* const out = std::cout.rdbuf(quiet.rdbuf());
   // The readers take a file name, so the stream is passed empty and ignored; RunOneInput serves
   // for its silenced messages, its catch and its cleanup.
   tarsel_test::RunOneInput(data, 0, [&](std::istream&) { Import(reader, file, size - 1); });
   // Must come before quiet goes out of scope, or std::cout would keep pointing to a destroyed
   // buffer.
   std::cout.rdbuf(out);
   std::remove(file.c_str());
   return 0;
}
