// Column-aligned number and text output.
#include "Delmora/core/ColumnFormat.h"

#include <algorithm>
#include <iomanip>

namespace Delmora
{

std::ostream& operator<<(std::ostream& os, const IntField& f)
{
   // The width is a minimum: a longer number is written whole and pushes the rest of its line to
   // the right.
   os << std::right << std::setw(f.mWidth) << f.mValue << " ";
   return os;
}

namespace
{
inline void WriteReal(std::ostream& os, REAL value, int32_t width, int32_t precision)
{
   // Alignment is set on each call because a std::left from earlier output would persist. For
   // example, 3.14159 with width 8 and precision 2 gives four blanks, 3.14, then the separating
   // blank.
   os << std::right << std::fixed << std::setprecision(precision) << std::showpoint
      << std::setw(width) << value << " ";
}

// Rows to write: the count of the first vector, never more than any vector holds.
int32_t RowCount(const std::vector<const RealVector*>& vectors)
{
   // Must come first, since the count starts from vectors[0].
   if (vectors.empty()) return 0;
   int32_t n = vectors[0]->numElements();
   for (const RealVector* v : vectors) n = std::min(n, v->numElements());
   return n;
}
} // namespace

std::ostream& operator<<(std::ostream& os, const RealField& f)
{
   WriteReal(os, f.mValue, f.mWidth, f.mPrecision);
   return os;
}

PaddedString::PaddedString(const std::string& text, int32_t width) : mString(text)
{
   // A negative width counts as 0; cast directly to size_t it would become a huge padding length.
   const size_t w = width > 0 ? size_t(width) : 0;
   if (mString.size() > w)
      mString.erase(w);
   else
      mString.append(w - mString.size(), ' ');
}

std::ostream& operator<<(std::ostream& os, const PaddedString& s)
{
   return os << s.str();
}

std::ostream& operator<<(std::ostream& os, const VectorColumns& c)
{
   const int32_t n = RowCount(c.mVectors);
   for (int32_t i = 0; i < n; ++i)
   {
      // Pointers are dereferenced unchecked, so none may be null and the vectors must outlive the
      // write.
      for (const RealVector* v : c.mVectors) WriteReal(os, (*v)(i), c.mWidth, c.mPrecision);
      os << std::endl;
   }
   return os;
}

std::ostream& operator<<(std::ostream& os, const HklColumns& c)
{
   const int32_t n = RowCount(c.mVectors);
   // With fewer than three vectors, all are written as integers and the second inner loop does
   // nothing.
   const size_t nbHkl = std::min<size_t>(3, c.mVectors.size());
   for (int32_t i = 0; i < n; ++i)
   {
      for (size_t j = 0; j < nbHkl; ++j)
         os << std::right << std::setw(c.mWidth - c.mPrecision) << int32_t((*c.mVectors[j])(i))
            << " ";
      for (size_t j = nbHkl; j < c.mVectors.size(); ++j)
         WriteReal(os, (*c.mVectors[j])(i), c.mWidth, c.mPrecision);
      os << std::endl;
   }
   return os;
}

} // namespace Delmora
