// Value types that line up text output in columns. Each is written with <<.
// The alignment, notation, decimal point and precision they set stay set on
// the stream (only the width applies to a single item): later plain numbers on
// the same stream come out in the same format.
#ifndef DELMORA_COLUMNFORMAT_H
#define DELMORA_COLUMNFORMAT_H

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"

namespace Delmora
{

// Integer right-aligned in width, then one blank.
class IntField
{
public:
   IntField(int32_t value, int32_t width) : mValue(value), mWidth(width) {}
   int32_t mValue;
   int32_t mWidth;
};
std::ostream& operator<<(std::ostream& os, const IntField& f);

// Fixed-point number with a decimal point and precision decimals,
// right-aligned in width, then one blank.
class RealField
{
public:
   RealField(REAL value, int32_t width, int32_t precision)
      : mValue(value), mWidth(width), mPrecision(precision)
   {
   }
   REAL mValue;
   int32_t mWidth;
   int32_t mPrecision;
};
std::ostream& operator<<(std::ostream& os, const RealField& f);

// A text cut to, or padded with blanks up to, exactly width characters.
class PaddedString
{
public:
   PaddedString(const std::string& text, int32_t width);
   const std::string& str() const { return mString; }
   operator const std::string&() const { return mString; }

private:
   std::string mString;
};
std::ostream& operator<<(std::ostream& os, const PaddedString& s);

// One line per element index: element i of every vector as a RealField of
// width 12 and precision 4. The vectors are not owned.
class VectorColumns
{
public:
   VectorColumns(std::initializer_list<const RealVector*> vectors) : mVectors(vectors) {}
   explicit VectorColumns(const std::vector<const RealVector*>& vectors) : mVectors(vectors) {}
   int32_t GetNbVectors() const { return int32_t(mVectors.size()); }
   std::vector<const RealVector*> mVectors;
   int32_t mWidth = 12;
   int32_t mPrecision = 4;
};
std::ostream& operator<<(std::ostream& os, const VectorColumns& c);

// Like VectorColumns, but the first three vectors (h, k, l) are written as
// integers (truncated toward zero) right-aligned in width - precision (8).
class HklColumns
{
public:
   HklColumns(std::initializer_list<const RealVector*> vectors) : mVectors(vectors) {}
   explicit HklColumns(const std::vector<const RealVector*>& vectors) : mVectors(vectors) {}
   std::vector<const RealVector*> mVectors;
   int32_t mWidth = 12;
   int32_t mPrecision = 4;
};
std::ostream& operator<<(std::ostream& os, const HklColumns& c);

} // namespace Delmora

#endif
