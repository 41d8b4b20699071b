/*
 * Compares what the column formatters put on a stream with the expected text, blanks included. Vec
 * builds the input vectors and Written sends one item through a new string stream, so the flags an
 * item sets can't reach the next case. One test shares a stream between items on purpose, to see
 * which settings outlive the item that made them.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "Delmora/core/ColumnFormat.h"

using namespace Delmora;

namespace
{
RealVector Vec(std::initializer_list<REAL> values)
{
   RealVector v(int32_t(values.size()));
   int32_t i = 0;
   for (REAL x : values) v(i++) = x;
   return v;
}
template<class T>
std::string Written(const T& item)
{
   std::ostringstream os;
   os << item;
   return os.str();
}
} // namespace

TEST(ColumnFormat, FieldsAndPaddedStrings)
{
   struct Case
   {
      std::string got, expected;
   };
   // In the second row -2.00000 is exactly 8 characters, so nothing pads it and only the closing
   // blank follows. PaddedString adds no such blank and cuts what is too long, whereas a number
   // wider than its field is printed whole.
   const Case cases[] = {
      {Written(RealField(3.14159f, 10, 3)), "     3.142 "},
      {Written(RealField(-2, 8, 5)), "-2.00000 "},
      {Written(RealField(2, 3, 0)), " 2. "},              // decimal point forced
      {Written(RealField(123456.5f, 4, 1)), "123456.5 "}, // wider than the field: not cut
      {Written(RealField(0.25f, 18, 12)), "    0.250000000000 "},
      {Written(IntField(42, 5)), "   42 "},
      {Written(IntField(-7, 1)), "-7 "},
      {Written(PaddedString("Carbon", 4)), "Carb"},
      {Written(PaddedString("C", 4)), "C   "},
      {Written(PaddedString("Fe", 2)), "Fe"},
      {Written(PaddedString("", 3)), "   "},
      {Written(PaddedString("abc", 0)), ""},
   };
   // The brackets make leading and trailing blanks visible in a failure message.
   for (const Case& c : cases) EXPECT_EQ("[" + c.got + "]", "[" + c.expected + "]");
   EXPECT_EQ(PaddedString("Oxygen", 16).str().size(), 16u);
}

TEST(ColumnFormat, RealFieldSettingsStayOnTheStream)
{
   std::ostringstream os;
   os << 2.5f << "|"; // default format before
   // RealField leaves fixed notation and its precision of 2 behind, so 2.5f now prints as 2.50 and
   // 10.0 as 10.00. The integer 3 isn't affected.
   os << RealField(1, 6, 2) << "|" << 2.5f << "|" << 10.0 << "|" << 3 << "|";
   os << std::setw(7) << 1.5 << "|" << 1.5 << "|"; // right alignment kept, width for one item only
   EXPECT_EQ(os.str(), "2.5|  1.00 |2.50|10.00|3|   1.50|1.50|");

   std::ostringstream is;
   is << IntField(3, 4) << 2.5 << "|" << std::setw(5) << "ab"; // right alignment only
   EXPECT_EQ(is.str(), "   3 2.5|   ab");
}

TEST(ColumnFormat, HklColumnsRows)
{
   const RealVector h = Vec({-1, 3, -1.7f}), k = Vec({2, -12, 2.9f}), l = Vec({0, 5, -0.4f});
   const RealVector a = Vec({12.5f, 0.00004f, -3.25f}), b = Vec({1, 2, 3});
   // The first three columns are converted to integers, not rounded: -1.7 gives -1, 2.9 gives 2
   // and -0.4 gives 0 without a sign.
   const std::string expected =
      "      -1        2        0      12.5000       1.0000 \n"
      "       3      -12        5       0.0000       2.0000 \n"
      "      -1        2        0      -3.2500       3.0000 \n"; // truncated toward zero
   EXPECT_EQ(Written(HklColumns({&h, &k, &l, &a, &b})), expected);

   const RealVector h1 = Vec({-1}), k1 = Vec({2}), l1 = Vec({0}), v1 = Vec({12.5f});
   EXPECT_EQ(Written(HklColumns({&h1, &k1, &l1, &v1})),
             "      -1        2        0      12.5000 \n");
   EXPECT_EQ(Written(HklColumns({&h1, &k1, &l1})), "      -1        2        0 \n");

   const RealVector empty;
   EXPECT_EQ(Written(HklColumns({&empty, &empty, &empty, &empty})), "");
   EXPECT_EQ(Written(HklColumns(std::vector<const RealVector*>())), "");
}

TEST(ColumnFormat, VectorColumnsRows)
{
   // The float nearest to 1234.5678 is about 1234.56775, hence the 1234.5677 expected below.
   const RealVector x = Vec({5.0f, 5.02f}), obs = Vec({1234.5678f, -1}), sig = Vec({35.1f, 0});
   EXPECT_EQ(Written(VectorColumns({&x, &obs, &sig})), "      5.0000    1234.5677      35.1000 \n"
                                                       "      5.0200      -1.0000       0.0000 \n");
   const RealVector empty;
   // The first vector sets the row count, so an empty one gives no rows although x holds two
   // values.
   EXPECT_EQ(Written(VectorColumns({&empty, &x})), "");
   // A shorter vector than the first ends the table instead of being read past its end.
   const RealVector one = Vec({7});
   EXPECT_EQ(Written(VectorColumns({&x, &one})), "      5.0000       7.0000 \n");
}
