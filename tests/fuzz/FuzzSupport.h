// Shared body of the fuzz targets: quiet messages, no model save per rejected input, the
// library's exception accepted, every model object deleted after each input.
#ifndef TARSEL_TESTS_FUZZSUPPORT_H
#define TARSEL_TESTS_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Delmora/core/General.h"
#include "support/ModelObjectsForTests.h"

namespace tarsel_test
{
inline void Quiet(const std::string&) {}

template<class F>
int RunOneInput(const uint8_t* data, const size_t size, const F& read)
{
   Delmora::gMessageSink = &Quiet;
   Delmora::gDelmoraExceptionSaveGuard = true;
   std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
   try
   {
      read(is);
   }
   catch (const Delmora::DelmoraException&)
   {
   }
   tarsel_test::DeleteAllModelObjects();
   return 0;
}
} // namespace tarsel_test

#endif
