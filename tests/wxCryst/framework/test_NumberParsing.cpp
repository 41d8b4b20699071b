// tarsel-test: headless
// Numbers typed into fields: the leading decimal number (C locale), 0 when none; "inf",
// "nan" and hexadecimal are not numbers.
#include <gtest/gtest.h>

#include <climits>

#include "wxCryst/framework/NumberParsing.h"

using namespace Delmora;

// Pins the number-parsing helpers for typed text: two readers that take the leading number as
// double or long, and a check that a whole text is one number. The readers stop at the first
// character that cannot continue the number and give 0 when nothing was read. The whole-text check
// refuses such leftovers, so "1.5x" fails there although a reader would return 1.5.
TEST(NumberParsing, LeadingDecimalNumber)
{
   // An exponent without digits is left out, so "1e+" reads as 1; 1e400 is clamped to the largest
   // finite double and 1e-400 falls to 0.
   const struct
   {
      const char* text;
      double value;
   } cases[] = {
      {"90", 90},    {"12abc", 12},      {"abc", 0},
      {"", 0},       {"  -0.25", -0.25}, {"+3.5e2x", 350},
      {"1e", 1},     {"1e+", 1},         {".5", 0.5},
      {"5.", 5},     {".", 0},           {"-", 0},
      {"inf", 0},    {"-infinity", 0},   {"nan", 0},
      {"NaN(1)", 0}, {"0x1p3", 0},       {"0x10", 0},
      {"1,5", 1},    {"2.5e-3", 0.0025}, {"1e400", 1.7976931348623157e308},
      {"1e-400", 0},
   };
   // The text is streamed because all rows share this line: a failure then names its input.
   for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseLeadingDouble(c.text), c.value) << c.text;
}

TEST(NumberParsing, LeadingInteger)
{
   EXPECT_EQ(ParseLeadingLong("25"), 25);
   EXPECT_EQ(ParseLeadingLong("12abc"), 12);
   // The fraction is cut toward zero: -7.9 gives -7, not -8.
   EXPECT_EQ(ParseLeadingLong(" -7.9"), -7);
   EXPECT_EQ(ParseLeadingLong("abc"), 0);
   EXPECT_EQ(ParseLeadingLong(""), 0);
   EXPECT_EQ(ParseLeadingLong("0x1F"), 0);
   // Values beyond the range saturate at the limits of long instead of wrapping, whatever the
   // width of long on the platform.
   EXPECT_EQ(ParseLeadingLong("99999999999999999999999"), LONG_MAX);
   EXPECT_EQ(ParseLeadingLong("-99999999999999999999999"), LONG_MIN);
}

TEST(NumberParsing, WholeTextIsANumber)
{
   EXPECT_TRUE(IsDecimalNumber(" 1.5e3 "));
   EXPECT_FALSE(IsDecimalNumber("1.5x"));
   EXPECT_FALSE(IsDecimalNumber("inf"));
   EXPECT_FALSE(IsDecimalNumber(""));
}
