// Reading and writing one XML tag; number format and escaping.
#include "Delmora/core/XMLTag.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>

#include "Delmora/core/General.h"

namespace Delmora
{

XMLTag::XMLTag() : mIsEndTag(false), mIsEmptyTag(false) {}

XMLTag::XMLTag(std::istream& is) : mIsEndTag(false), mIsEmptyTag(false)
{
   XMLInput(is);
}

XMLTag::XMLTag(const std::string& name, bool isEmptyTag)
   : mName(name), mIsEndTag(false), mIsEmptyTag(isEmptyTag)
{
}

void XMLTag::AddAttribute(const std::string& name, const std::string& value)
{
   mAttributes.emplace_back(name, value);
}

bool XMLTag::GetAttribute(const std::string& name, std::string& value) const
{
   for (const auto& attribute : mAttributes)
      if (attribute.first == name)
      {
         value = attribute.second;
         return true;
      }
   return false;
}

// An end tag drops its attributes and its empty flag, so a writer can turn the start tag it has
// just written into the closing one.
std::ostream& XMLTag::XMLOutput(std::ostream& os) const
{
   if (mIsEndTag) return os << "</" << mName << ">";
   os << "<" << mName;
   for (const auto& attribute : mAttributes)
      os << " " << attribute.first << "=\"" << XMLEscape(attribute.second) << "\"";
   return os << (mIsEmptyTag ? "/>" : ">");
}

namespace
{
// Restores the stream's formatting flags on every way out of the reader.
struct FlagsKeeper
{
   // The flags are saved in the initializer list, before the body clears skipws, so the destructor
   // puts back the caller's setting, also when an exception leaves the reader.
   explicit FlagsKeeper(std::istream& s) : is(s), flags(s.flags()) { is.unsetf(std::ios::skipws); }
   ~FlagsKeeper() { is.flags(flags); }
   std::istream& is;
   std::ios_base::fmtflags flags;
};

// Refuses a text of a tag before it grows far beyond any model's (a damaged or hostile
// file would otherwise fill the memory).
void CheckTagTextLength(const std::string& text, const char* what)
{
   // The readers call this after each character they append, so a text is at most one character
   // over the limit when it is refused.
   if (text.size() > kXMLMaxTagText)
      throw DelmoraException(std::string("XMLTag: ") + what + " longer than " +
                             std::to_string(kXMLMaxTagText) + " characters (\"" + XMLExcerpt(text) +
                             "\"): not a model file");
}

inline bool NextIsOneOf(std::istream& is, const char* set)
{
   // Peeking leaves the delimiter in the stream for the caller to act on. End of input counts as a
   // match, which ends the caller's loop; its next get() then fails and returns.
   const std::istream::int_type c = is.peek();
   if (c == std::istream::traits_type::eof()) return true;
   for (const char* p = set; *p != '\0'; ++p)
      if (std::istream::traits_type::to_char_type(c) == *p) return true;
   return false;
}
} // namespace

// Reads character by character, with c holding the one that decides the next step. For <Par
// Name="x"/> the name "Par" stops before the blank, "Name" stops before "=", the value is x, and
// the "/" after the quote marks the tag as empty. A false return of get() at any step leaves
// through Reset.
std::istream& XMLTag::XMLInput(std::istream& is)
{
   mName.clear();
   mAttributes.clear();
   mIsEndTag = false;
   mIsEmptyTag = false;
   FlagsKeeper keeper(is);
   // Any end of input below leaves the tag empty.
   struct Reset
   {
      XMLTag& tag;
      bool done = false;
      // Runs on early returns and also when CheckTagTextLength throws, so attributes gathered
      // before the failure never remain in a half-read tag.
      ~Reset()
      {
         if (done) return;
         tag.mName.clear();
         tag.mAttributes.clear();
         tag.mIsEndTag = false;
         tag.mIsEmptyTag = false;
      }
   } reset{*this};

   char c = 0;
   do {
      if (!is.get(c)) return is;
   } while (c != '<');
   // Blanks and further "<" before the name are passed over, so "< Par" and "<<Par" both give
   // "Par".
   do {
      if (!is.get(c)) return is;
   } while (c == ' ' || c == '<');
   if (c == '/')
   {
      mIsEndTag = true;
      do {
         if (!is.get(c)) return is;
      } while (c == '/' || c == ' ');
   }
   std::string name(1, c);
   while (!NextIsOneOf(is, " >/"))
   {
      if (!is.get(c)) return is;
      name += c;
      CheckTagTextLength(name, "tag name");
   }
   // Takes the delimiter that ended the name; the first turn of the loop below decides by it
   // whether attributes follow.
   if (!is.get(c)) return is;
   for (;;)
   {
      while (c == ' ')
         if (!is.get(c)) return is;
      if (c == '>') break;
      if (c == '/')
      {
         if (!is.get(c)) return is; // the closing '>'
         mIsEmptyTag = true;
         break;
      }
      // The character already in c is the first of the attribute name. What lies between the name
      // and the opening quote is dropped, so a = "1" reads like a="1".
      std::string attributeName(1, c);
      while (!NextIsOneOf(is, " ="))
      {
         if (!is.get(c)) return is;
         attributeName += c;
         CheckTagTextLength(attributeName, "attribute name");
      }
      do {
         if (!is.get(c)) return is;
      } while (c != '"');
      std::string value;
      for (;;)
      {
         if (!is.get(c)) return is;
         // The first raw quote ends the value, which is why XMLEscape must write quotes inside a
         // value as &quot;. A ">" inside a value does no harm here.
         if (c == '"') break;
         value += c;
         CheckTagTextLength(value, "attribute value");
      }
      mAttributes.emplace_back(attributeName, XMLUnescape(value));
      // Fetches the character after the closing quote, on which the next turn decides: a blank,
      // ">" or "/".
      if (!is.get(c)) return is;
   }
   mName = name;
   reset.done = true;
   return is;
}

std::string XMLExcerpt(const std::string& text, const std::size_t maxLength)
{
   static const char hex[] = "0123456789abcdef";
   std::string out;
   for (const char ch : text)
   {
      // The unsigned copy keeps bytes from 0x80 up positive; as negative chars they would index
      // before the start of hex.
      const unsigned char c = static_cast<unsigned char>(ch);
      const std::size_t width = (c >= 0x20 && c < 0x7f) ? 1 : 4;
      // The full width is tested before anything is added, so a "\xNN" group is never cut in half.
      // The dots come on top of maxLength: with 40, a cut text can be 43 characters long.
      if (out.size() + width > maxLength)
      {
         out += "...";
         break;
      }
      if (width == 1)
         out += ch;
      else
      {
         out += "\\x";
         out += hex[c >> 4];
         out += hex[c & 15];
      }
   }
   return out;
}

std::string XMLEscape(const std::string& text)
{
   std::string out;
   out.reserve(text.size());
   // Each input character is handled once, so the "&" of an entity just written is not escaped
   // again: a<b&c becomes a&lt;b&amp;c.
   for (const char c : text) switch (c)
      {
         case '&':
            out += "&amp;";
            break;
         case '<':
            out += "&lt;";
            break;
         case '>':
            out += "&gt;";
            break;
         case '"':
            out += "&quot;";
            break;
         case '\'':
            out += "&apos;";
            break;
         default:
            out += c;
      }
   return out;
}

namespace
{
// Appends code point cp as UTF-8; false for values that are not characters.
bool AppendUtf8(std::string& out, unsigned long cp)
{
   // Refuses zero, the surrogate range and anything past the last Unicode code point; XMLUnescape
   // then keeps the reference as plain text.
   if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
   if (cp < 0x80)
      out += char(cp);
   else if (cp < 0x800)
   {
      // Two bytes: 0xE9 gives 0xC3 (top bits 3) and 0xA9 (low six bits 0x29).
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
   }
   else if (cp < 0x10000)
   {
      // Three bytes: 0x20AC gives 0xE2, 0x82, 0xAC.
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
   }
   else
   {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
   }
   return true;
}
} // namespace

std::string XMLUnescape(const std::string& text)
{
   static const struct
   {
      const char* entity;
      char c;
   } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
   std::string out;
   out.reserve(text.size());
   std::string::size_type i = 0;
   // One pass from left to right; decoded text is not looked at again, so "&amp;lt;" becomes
   // "&lt;" and not "<". That is what makes this the inverse of XMLEscape.
   while (i < text.size())
   {
      if (text[i] != '&')
      {
         out += text[i++];
         continue;
      }
      bool decoded = false;
      for (const auto& e : named)
      {
         const std::string entity(e.entity);
         if (text.compare(i, entity.size(), entity) == 0)
         {
            out += e.c;
            i += entity.size();
            decoded = true;
            break;
         }
      }
      if (!decoded && i + 2 < text.size() && text[i + 1] == '#')
      {
         const std::string::size_type semi = text.find(';', i + 2);
         // The distance limit leaves room for ten decimal or nine hexadecimal digits, more than
         // the largest code point needs, and keeps a distant semicolon from being taken as the
         // end.
         if (semi != std::string::npos && semi - i <= 12)
         {
            const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
            // For "&#x41;" at i = 0 the semicolon is at 5, so two digits are taken from position
            // 3: 0x41, the letter A.
            const std::string digits = text.substr(i + (hex ? 3 : 2), semi - i - (hex ? 3 : 2));
            const char* valid = hex ? "0123456789abcdefABCDEF" : "0123456789";
            // Checked here because strtoul itself would accept a sign or leading blanks.
            if (!digits.empty() && digits.find_first_not_of(valid) == std::string::npos)
            {
               const unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
               if (AppendUtf8(out, cp))
               {
                  i = semi + 1;
                  decoded = true;
               }
            }
         }
      }
      // Only the "&" is copied; the scan resumes at the character after it, so an entity further
      // on is still decoded.
      if (!decoded) out += text[i++];
   }
   return out;
}

namespace
{
template<class T>
std::string ShortestText(const T value)
{
   if (std::isnan(value)) return "nan";
   if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
   char buf[64];
   // Without a precision, to_chars gives the shortest text that reads back exactly, whatever the
   // locale. It writes no terminating null, hence the string is built from the end pointer.
   const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), value);
   return std::string(buf, r.ptr);
}

// Converts with the same XMLFromFileUnit as the reader, so a match here means the file value
// returns to exactly this float.
bool ReadsBackTo(const std::string& text, const double toFile, const float value)
{
   double v = 0;
   const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), v);
   return r.ec == std::errc() && XMLFromFileUnit(v, toFile) == value;
}

bool IsDigit(const std::istream::int_type c)
{
   return c >= '0' && c <= '9';
}
} // namespace

std::string XMLNumber(const float value)
{
   return ShortestText(value);
}

std::string XMLNumber(const double value)
{
   return ShortestText(value);
}

std::string XMLScaledNumber(const float value, const double toFile)
{
   // Handled apart because nan equals nothing, itself included, and could never pass the read-back
   // test.
   if (!std::isfinite(value)) return ShortestText(value);
   const double scaled = double(value) * toFile;
   // The float nearest the scaled value, as short as it can be written, usually reads back.
   std::string text = ShortestText(float(scaled));
   // The float nearest pi/2 times 180/pi is slightly above 90; rounded to a float it is 90, and
   // "90" reads back to the same float, so no longer text is tried.
   if (ReadsBackTo(text, toFile, value)) return text;
   // Each turn adds one significant digit and the first text that reads back wins. At 17 digits
   // the text identifies the scaled double itself.
   for (int digits = 9; digits <= 17; ++digits)
   {
      char buf[64];
      std::snprintf(buf, sizeof(buf), "%.*g", digits, scaled);
      text = buf;
      if (ReadsBackTo(text, toFile, value)) return text;
   }
   return text;
}

// Works in two stages: the words for non-finite values are matched through the stream, while a
// decimal number is collected from the buffer and converted at the end. The value is assigned only
// on success, but the characters consumed are not put back on failure.
std::istream& XMLReadNumber(std::istream& is, double& value)
{
   std::istream::sentry sentry(is); // skips leading white space
   if (!sentry) return is;
   // Non-finite values, as XMLNumber writes them.
   std::istream::int_type c = is.peek();
   bool negative = false;
   if (c == '-' || c == '+')
   {
      // The sign must be taken to see what follows it. If that is no letter of nan or inf, the
      // sign is put back, since the decimal branch reads its own.
      is.get();
      const std::istream::int_type next = is.peek();
      if (next == 'n' || next == 'N' || next == 'i' || next == 'I')
      {
         negative = c == '-';
         c = next;
      }
      else
      {
         is.unget();
         if (!is) return is;
      }
   }
   if (c == 'n' || c == 'N' || c == 'i' || c == 'I')
   {
      std::string word;
      // Eight letters are enough for "infinity", the longest word accepted. Case is ignored, and a
      // sign before nan has no effect.
      while (word.size() < 8)
      {
         c = is.peek();
         if (c == std::istream::traits_type::eof() || !std::isalpha(c)) break;
         word += char(std::tolower(is.get()));
      }
      if (word == "nan")
         value = std::numeric_limits<double>::quiet_NaN();
      else if (word == "inf" || word == "infinity")
         value = negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
      else
         is.setstate(std::ios::failbit);
      return is;
   }
   // A decimal number: [sign] digits [. digits] [e [sign] digits], read up to its end
   // through the buffer (a peek at the end of input would fail the stream).
   std::streambuf* const sb = is.rdbuf();
   typedef std::istream::traits_type Traits;
   std::string text;
   auto next = [sb]() { return sb->sgetc(); };
   auto take = [sb, &text]()
   {
      text += Traits::to_char_type(sb->sbumpc());
      return text.size() <= std::size_t(kXMLMaxNumberLength);
   };
   // Returns the number of digits taken, or -1 once the text exceeds kXMLMaxNumberLength. The
   // callers need the difference, since zero digits may be valid on one side of the point.
   auto digits = [&next, &take]()
   {
      int n = 0;
      while (IsDigit(next()))
      {
         if (!take()) return -1;
         ++n;
      }
      return n;
   };
   auto fail = [&is, &next]() -> std::istream&
   {
      if (Traits::eq_int_type(next(), Traits::eof())) is.setstate(std::ios::eofbit);
      is.setstate(std::ios::failbit);
      return is;
   };
   c = next();
   if (c == '-' || c == '+') take();
   // Digits on both sides of the point are added up, so "5." and ".5" are numbers while "." alone
   // has none and fails.
   int mantissa = digits();
   if (mantissa >= 0 && next() == '.')
   {
      take();
      const int fraction = digits();
      mantissa = fraction < 0 ? -1 : mantissa + fraction;
   }
   if (mantissa <= 0) return fail();
   c = next();
   if (c == 'e' || c == 'E')
   {
      take();
      c = next();
      if (c == '-' || c == '+') take();
      // An exponent mark without digits, as in "1e", fails the whole number; the mark is already
      // consumed.
      if (digits() <= 0) return fail();
   }
   // The buffer was read directly, so the stream has not noticed the end of input. Only eofbit is
   // set: a number that ends the input is still a success.
   if (Traits::eq_int_type(next(), Traits::eof())) is.setstate(std::ios::eofbit);
   // from_chars does not accept a leading plus. The text is not empty here, because at least one
   // mantissa digit was taken.
   const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
   double v = 0;
   const std::from_chars_result r = std::from_chars(begin, text.data() + text.size(), v);
   if (r.ec == std::errc::result_out_of_range)
   {
      // Too small is 0 (or the nearest subnormal); too large is refused.
      v = std::strtod(begin, nullptr);
      if (std::isinf(v)) return fail();
   }
   else if (r.ec != std::errc())
      return fail();
   value = v;
   return is;
}

// The text "inf" passes as infinite, but 1e39, finite as a double, fails the stream and leaves
// value alone.
std::istream& XMLReadNumber(std::istream& is, float& value)
{
   double v = 0;
   if (!XMLReadNumber(is, v)) return is;
   // A finite number beyond the range of a float is refused, not stored as infinite.
   if (std::isfinite(v) && !std::isfinite(float(v)))
      is.setstate(std::ios::failbit);
   else
      value = float(v);
   return is;
}

std::istream& XMLReadScaledNumber(std::istream& is, const double toFile, float& value)
{
   double v = 0;
   if (!XMLReadNumber(is, v)) return is;
   // The range test applies to the value after conversion: 1e39 in degrees is about 1.7e37 in
   // radians and is accepted, though 1e39 itself does not fit a float.
   const float inMemory = XMLFromFileUnit(v, toFile);
   if (std::isfinite(v) && !std::isfinite(inMemory))
      is.setstate(std::ios::failbit);
   else
      value = inMemory;
   return is;
}

} // namespace Delmora
