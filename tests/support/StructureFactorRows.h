// Reference structure factors written as "h,k,l,Re,Im" items separated by blanks.
#ifndef TARSEL_TESTS_STRUCTUREFACTORROWS_H
#define TARSEL_TESTS_STRUCTUREFACTORROWS_H

#include <sstream>
#include <string>
#include <vector>

#include "Delmora/core/NumVector.h"

namespace tarsel_test
{

// ParseRows turns a text of reference values into a list of these records, in the order written.
// Vec copies a plain vector into the library's own vector type element by element.
struct Refl
{
   int h, k, l;
   double re, im;
};

inline std::vector<Refl> ParseRows(const char* rows)
{
   std::vector<Refl> v;
   std::istringstream is(rows);
   std::string item;
   while (is >> item)
   {
      Refl r;
      char c;
      std::istringstream it(item);
      // The char c takes the comma between two numbers: "1,0,-2,3.5,-0.25" gives h=1, k=0, l=-2,
      // re=3.5, im=-0.25.
      it >> r.h >> c >> r.k >> c >> r.l >> c >> r.re >> c >> r.im;
      v.push_back(r);
   }
   return v;
}

inline Delmora::RealVector Vec(const std::vector<Delmora::REAL>& v)
{
   Delmora::RealVector r(static_cast<int>(v.size()));
   for (size_t i = 0; i < v.size(); ++i) r(static_cast<int>(i)) = v[i];
   return r;
}

} // namespace tarsel_test

#endif
