// Helpers of the reflection-profile tests: setting a parameter whatever its fixed flag,
// trapezoid integration, and writing and reading the XML element of a profile.
#ifndef TARSEL_TESTS_REFLECTIONPROFILETESTSUPPORT_H
#define TARSEL_TESTS_REFLECTIONPROFILETESTSUPPORT_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Delmora/core/RefinableObj.h"
#include "Delmora/core/XMLTag.h"

namespace tarsel_test
{

using Delmora::REAL;
using Delmora::RealVector;

// Sets a parameter whatever its fixed flag (SetValue ignores fixed parameters).
inline void Set(Delmora::RefinableObj& obj, const std::string& name, REAL value)
{
   Delmora::RefinablePar* p = obj.GetPar(name);
   ASSERT_NE(p, nullptr) << name;
   const bool fixed = p->IsFixed();
   p->SetIsFixed(false);
   p->SetValue(value);
   p->SetIsFixed(fixed);
}

inline double Trapezoid(const RealVector& x, const RealVector& y)
{
   double s = 0;
   for (int32_t i = 1; i < x.numElements(); ++i)
      s += 0.5 * (double(y(i)) + double(y(i - 1))) * (double(x(i)) - double(x(i - 1)));
   return s;
}

inline std::string Write(const Delmora::RefinableObj& obj, int indent = 0)
{
   std::ostringstream os;
   obj.XMLOutput(os, indent);
   return os.str();
}

// Reads an element (its opening tag first) into obj; standard output is swallowed.
inline void Read(Delmora::RefinableObj& obj, const std::string& xml)
{
   std::istringstream is(xml);
   Delmora::XMLTag tag(is);
   testing::internal::CaptureStdout();
   try
   {
      obj.XMLInput(is, tag);
   }
   catch (...)
   {
      testing::internal::GetCapturedStdout();
      throw;
   }
   testing::internal::GetCapturedStdout();
}

} // namespace tarsel_test

#endif
