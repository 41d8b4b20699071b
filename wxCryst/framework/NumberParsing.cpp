/*
 * Splits a typed text into a leading number and the rest, then converts the number.
 * LeadingDecimalLength holds the grammar for decimals, and ParseLeadingDouble and IsDecimalNumber
 * both build on the end index it returns. ParseLeadingLong scans on its own, since an integer
 * stops at a point or an exponent.
 */
#include "wxCryst/framework/NumberParsing.h"

#include <cctype>
#include <charconv>
#include <climits>

namespace Delmora
{

namespace
{
bool IsDigit(const char c)
{
   return c >= '0' && c <= '9';
}
bool IsBlank(const char c)
{
   // The cast matters because isspace is undefined for negative char values, such as the bytes of
   // UTF-8 letters.
   return std::isspace(static_cast<unsigned char>(c)) != 0;
}

size_t SkipBlanks(const std::string& text)
{
   size_t i = 0;
   while (i < text.size() && IsBlank(text[i])) ++i;
   return i;
}
} // namespace

// The result is an index into text that counts blanks and sign too: "  -12x" gives 5.
size_t LeadingDecimalLength(const std::string& text)
{
   const size_t start = SkipBlanks(text);
   size_t i = start;
   if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
   size_t digits = 0;
   while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
   size_t end = digits > 0 ? i : 0;
   if (i < text.size() && text[i] == '.')
   {
      ++i;
      size_t fraction = 0;
      while (i < text.size() && IsDigit(text[i])) ++i, ++fraction;
      // A point needs a digit on at least one side, so "5." and ".5" pass and "-." does not.
      if (digits + fraction == 0) return 0;
      end = i;
   }
   if (end == 0) return 0;
   // "0x1p3": the number stops at the first 0, as a decimal reader would.
   i = end;
   if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
   {
      size_t j = i + 1;
      if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
      size_t expDigits = 0;
      while (j < text.size() && IsDigit(text[j])) ++j, ++expDigits;
      // An exponent mark without digits stays outside the number: "2e+" has length 1.
      if (expDigits > 0) end = j;
   }
   return end;
}

double ParseLeadingDouble(const std::string& text)
{
   const size_t end = LeadingDecimalLength(text);
   if (end == 0) return 0;
   // from_chars takes neither leading blanks nor a plus sign, so both are stepped over first.
   size_t begin = SkipBlanks(text);
   bool negative = false;
   if (text[begin] == '+' || text[begin] == '-')
   {
      negative = text[begin] == '-';
      ++begin;
   }
   double value = 0;
   const std::from_chars_result r =
      std::from_chars(text.data() + begin, text.data() + end, value, std::chars_format::general);
   if (r.ec == std::errc::result_out_of_range)
   {
      // Overflow or underflow: keep the sign of an infinite or zero result out of the model.
      const size_t e = text.find_first_of("eE", begin);
      // e < end means the exponent was accepted, so text[e + 1] exists. 1e-400 becomes 0 and 1e400
      // the largest finite double.
      const bool tiny = e != std::string::npos && e < end && text[e + 1] == '-';
      value = tiny ? 0.0 : 1.7976931348623157e308;
   }
   else if (r.ec != std::errc())
      return 0;
   return negative ? -value : value;
}

long ParseLeadingLong(const std::string& text)
{
   size_t i = SkipBlanks(text);
   bool negative = false;
   if (i < text.size() && (text[i] == '+' || text[i] == '-'))
   {
      negative = text[i] == '-';
      ++i;
   }
   long value = 0;
   bool any = false;
   for (; i < text.size() && IsDigit(text[i]); ++i)
   {
      any = true;
      const int d = text[i] - '0';
      if (!negative)
      {
         // Tested before multiplying, as signed overflow is undefined. With a 32-bit long,
         // 2147483648 arrives at d = 8 with value 214748364, above (2147483647 - 8) / 10 =
         // 214748363, and saturates.
         if (value > (LONG_MAX - d) / 10) return LONG_MAX;
         value = value * 10 + d;
      }
      else
      {
         // Negative numbers are built downwards, because LONG_MIN has no positive counterpart in
         // long.
         if (value < (LONG_MIN + d) / 10) return LONG_MIN;
         value = value * 10 - d;
      }
   }
   return any ? value : 0;
}

bool IsDecimalNumber(const std::string& text)
{
   const size_t end = LeadingDecimalLength(text);
   if (end == 0) return false;
   for (size_t i = end; i < text.size(); ++i)
      if (!IsBlank(text[i])) return false;
   return true;
}

} // namespace Delmora
