/*
 * Checks how tags are written and read, how numbers are turned into text and back, and how
 * unreadable text is quoted in messages. A tag is written to a string and compared literally, or
 * read from a string stream whose remaining text shows exactly where the reader stopped. Reading
 * one tag leaves the stream just behind its '>', so tags and the numbers between them can be read
 * in turn from one stream. At the end of the input a read yields an empty tag and a failed or
 * ended stream, which is what the loops here rely on to stop. The number tests demand bit-exact
 * round trips, also through a unit conversion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/XMLTag.h"
#include "support/TestSupport.h"

using namespace Delmora;

namespace
{
// A vector of pairs and not a map, because a tag may repeat an attribute name and the order has to
// be kept.
typedef std::vector<std::pair<std::string, std::string>> Attributes;

std::string Written(const XMLTag& tag)
{
   std::ostringstream os;
   tag.XMLOutput(os);
   return os.str();
}

Attributes AttributesOf(const XMLTag& tag)
{
   Attributes a;
   for (int i = 0; i < tag.GetAttributeCount(); ++i)
      a.emplace_back(tag.GetAttributeName(i), tag.GetAttributeValue(i));
   return a;
}

// Uses get, which does not skip blanks, so line feeds count as remaining text. It runs until the
// read fails and thus leaves the stream in a failed state; check the stream before calling it.
std::string Rest(std::istream& is)
{
   std::string rest;
   char c;
   while (is.get(c)) rest += c;
   return rest;
}
} // namespace

TEST(XMLTagOutput, ExactForms)
{
   XMLTag par("Par");
   par.AddAttribute("Refined", "1");
   par.AddAttribute("Name", "x");
   EXPECT_EQ(Written(par), "<Par Refined=\"1\" Name=\"x\">");
   par.SetIsEndTag(true); // attributes and the empty flag are ignored for an end tag
   par.SetIsEmptyTag(true);
   // The attributes added earlier are still stored in the tag. They are left out because of the
   // end flag, which also takes precedence over the empty flag.
   EXPECT_EQ(Written(par), "</Par>");

   XMLTag option("Option", true);
   option.AddAttribute("Name", "y");
   EXPECT_EQ(Written(option), "<Option Name=\"y\"/>");

   EXPECT_EQ(Written(XMLTag("Delmora")), "<Delmora>");
   EXPECT_EQ(Written(XMLTag("Atom", true)), "<Atom/>");

   // Repeated names keep their order; values with blanks and slashes are written as they are.
   XMLTag group("RigidGroup", true);
   group.AddAttribute("Atom", "C1");
   group.AddAttribute("Atom", "C 2/b");
   EXPECT_EQ(Written(group), "<RigidGroup Atom=\"C1\" Atom=\"C 2/b\"/>");
}

TEST(XMLTagOutput, ValuesAreEscaped)
{
   XMLTag tag("Crystal");
   // Holds the five special characters once or more. Escaping happens on output only, so code that
   // asks the tag for the value sees plain text.
   tag.AddAttribute("Name", "a&b <i>c</i> \"q\" 2'-d");
   EXPECT_EQ(Written(tag),
             "<Crystal Name=\"a&amp;b &lt;i&gt;c&lt;/i&gt; &quot;q&quot; 2&apos;-d\">");
   EXPECT_EQ(tag.GetAttributeValue(0), "a&b <i>c</i> \"q\" 2'-d"); // stored unescaped
}

struct ReadCase
{
   const char* input;
   const char* name;
   bool end;
   bool empty;
   Attributes attributes;
   const char* rest; // what the stream still holds after the tag
};

// GoogleTest finds this by name lookup in the namespace of ReadCase and uses it to describe a
// case. Tabs and line feeds are shown as "\t" and "\n", which keeps each description on one line.
void PrintTo(const ReadCase& c, std::ostream* os)
{
   for (const char* p = c.input; *p != '\0'; ++p)
      *os << (*p == '\n'   ? std::string("\\n")
              : *p == '\t' ? std::string("\\t")
                           : std::string(1, *p));
}

// Carries no state of its own; it exists to give the parameterised test its ReadCase.
class XMLTagRead : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(XMLTagRead, ReadsTag)
{
   const ReadCase& c = GetParam();
   std::istringstream is(c.input);
   XMLTag tag(is);
   EXPECT_EQ(tag.GetName(), c.name);
   EXPECT_EQ(tag.IsEndTag(), c.end);
   EXPECT_EQ(tag.IsEmptyTag(), c.empty);
   EXPECT_EQ(AttributesOf(tag), c.attributes);
   // Has to come before the call to Rest, which reads to the end and sets the fail bit itself.
   EXPECT_FALSE(is.fail());
   EXPECT_EQ(Rest(is), c.rest);
}

// Text before the first '<' is skipped, as the HKLGroup case shows, while text behind the '>'
// stays in the stream. Numeric entities become UTF-8: &#65; is "A" and &#xe5; turns into the two
// bytes c3 a5. &#x110000; lies beyond the last Unicode code point, 10FFFF, so it is kept as plain
// text.
INSTANTIATE_TEST_SUITE_P(
   Forms, XMLTagRead,
   ::testing::Values(
      ReadCase{"<Crystal Name=\"Cimetidine form A\" SpaceGroup=\"P 1 21/c 1\">\n",
               "Crystal",
               false,
               false,
               {{"Name", "Cimetidine form A"}, {"SpaceGroup", "P 1 21/c 1"}},
               "\n"},
      ReadCase{"<  Par Name = \"a\" >", "Par", false, false, {{"Name", "a"}}, ""},
      ReadCase{"</ Par >x", "Par", true, false, {}, "x"},
      ReadCase{"<//Par>", "Par", true, false, {}, ""},
      ReadCase{"<PivotAtom Name=\"C1\"/>rest", "PivotAtom", false, true, {{"Name", "C1"}}, "rest"},
      ReadCase{"<PivotAtom Name=\"C1\" />rest", "PivotAtom", false, true, {{"Name", "C1"}}, "rest"},
      ReadCase{"<Atom/>", "Atom", false, true, {}, ""},
      ReadCase{"1.0 2.0 3.0\n  </HKLGroup>\n", "HKLGroup", true, false, {}, "\n"},
      ReadCase{"<Par Refined=\"1\" Limited=\"0\" Min=\"0\" Max=\"1\" Name=\"x\">0.125</Par>",
               "Par",
               false,
               false,
               {{"Refined", "1"}, {"Limited", "0"}, {"Min", "0"}, {"Max", "1"}, {"Name", "x"}},
               "0.125</Par>"},
      ReadCase{"<RigidGroup Atom=\"C1\" Atom=\"C2\"/>",
               "RigidGroup",
               false,
               true,
               {{"Atom", "C1"}, {"Atom", "C2"}},
               ""},
      // Values may hold blanks, '<', '>', '/' and line feeds.
      ReadCase{"<A v=\"x > y/z <w\" u=\"l1\nl2\">",
               "A",
               false,
               false,
               {{"v", "x > y/z <w"}, {"u", "l1\nl2"}},
               ""},
      // Entities are decoded; unknown or broken ones stay as they are.
      ReadCase{"<A v=\"&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#xe5;&bogus;&#;&#x110000;&\"/>",
               "A",
               false,
               true,
               {{"v", "<&>\"'AB\xc3\xa5&bogus;&#;&#x110000;&"}},
               ""},
      ReadCase{"<A v=\"\"/>", "A", false, true, {{"v", ""}}, ""},
      // Only the blank separates inside a tag: a tab stays in the name.
      ReadCase{"<Par\tName=\"x\">", "Par\tName=\"x\"", false, false, {}, ""}));

TEST(XMLTagRead, RoundTripOfAwkwardValues)
{
   // "&amp;" and "&#65;" are meant literally here. The writer has to escape their ampersand, or
   // they would come back as "&" and "A".
   const std::vector<std::string> values = {"",        " ",    "\"",    "\"\"", "&amp;",
                                            "a<b>c/d", "it's", "&#65;", "x\ny", "&"};
   XMLTag tag("T", true);
   for (const std::string& v : values) tag.AddAttribute("v", v);
   std::stringstream ss;
   tag.XMLOutput(ss);
   // Blanks after the tag keep it from being the very end of the stream, as in an indented file.
   ss << "\n  ";
   XMLTag back(ss);
   EXPECT_EQ(back.GetName(), "T");
   EXPECT_TRUE(back.IsEmptyTag());
   EXPECT_EQ(AttributesOf(back), AttributesOf(tag));
}

TEST(XMLTagRead, SequenceOfTags)
{
   std::istringstream is(
      "<Delmora Date=\"2024-03-05T14:07:09GMT\">\n"
      "  <Crystal Name=\"c\" SpaceGroup=\"P1\">\n"
      "    <Par Refined=\"0\" Limited=\"1\" Min=\"1\" Max=\"100\" Name=\"a\">10</Par>\n"
      "    <Option Name=\"o\" Choice=\"0\" ChoiceName=\"Yes\"/>\n"
      "  </Crystal>\n"
      "</Delmora>");
   std::vector<std::string> seen;
   // The count limits the loop, so a reader that failed to notice the end would fail the
   // comparison instead of hanging the test.
   for (int guard = 0; guard < 100; ++guard)
   {
      XMLTag tag(is);
      // The last tag ends exactly at the end of the text and still has to be counted. This works
      // only if the reader stops at '>' without trying to read another character, which would set
      // the eof bit too early.
      if (is.eof() || is.fail())
      {
         EXPECT_EQ(tag.GetName(), "");
         break;
      }
      seen.push_back(std::string(tag.IsEndTag() ? "/" : "") + tag.GetName() +
                     (tag.IsEmptyTag() ? "/" : ""));
   }
   // The text "10" between Par and its end tag does not appear, because reading the next tag skips
   // it.
   EXPECT_EQ(seen, (std::vector<std::string>{"Delmora", "Crystal", "Par", "/Par", "Option/",
                                             "/Crystal", "/Delmora"}));
}

TEST(XMLTagRead, TruncatedInputEndsCleanly)
{
   // The inputs break off at successive stages of a tag: before it, in the name, around the '=',
   // inside a quoted value and after the slash.
   const char* inputs[] = {"",
                           "   \n",
                           "no tag at all",
                           "<",
                           "<   ",
                           "</",
                           "<Par",
                           "<Par ",
                           "<Par Name",
                           "<Par Name=",
                           "<Par Name=\"abc",
                           "<Par Name=\"abc\"",
                           "<Par Name=\"abc\" ",
                           "<Par /",
                           "<Par Name=\"a\" Max"};
   for (const char* input : inputs)
   {
      SCOPED_TRACE(input);
      std::istringstream is(input);
      // Filled with old content and both flags set, so the checks show that a failed read clears
      // the tag rather than leaving parts of the previous one.
      XMLTag tag("Old", true);
      tag.SetIsEndTag(true);
      tag.AddAttribute("k", "v");
      tag.XMLInput(is);
      EXPECT_EQ(tag.GetName(), "");
      EXPECT_EQ(tag.GetAttributeCount(), 0);
      EXPECT_FALSE(tag.IsEndTag());
      EXPECT_FALSE(tag.IsEmptyTag());
      EXPECT_TRUE(is.eof());
      // Reading again keeps failing at once.
      XMLTag again(is);
      EXPECT_EQ(again.GetName(), "");
   }
}

TEST(XMLTagRead, EveryPrefixOfADocumentTerminates)
{
   // The value of y contains a blank, a slash and a '>', so some prefixes end at characters that
   // would close a tag if they stood outside the quotes.
   const std::string doc = "<A x=\"1\"><B y=\"2 / >\"/>text</A>";
   // The end condition includes the full length, so the complete document is tested as well.
   for (std::string::size_type n = 0; n <= doc.size(); ++n)
   {
      std::istringstream is(doc.substr(0, n));
      int tags = 0;
      while (tags < 10)
      {
         XMLTag tag(is);
         // A read that hit the end fails the stream, and the resulting empty tag is not counted.
         if (!is) break;
         ++tags;
      }
      // The full text holds three tags, <A>, <B/> and </A>, so no prefix can give more. The limit
      // of 10 above only stops a reader that does not end.
      EXPECT_LE(tags, 3) << doc.substr(0, n);
   }
}

TEST(XMLTagRead, UnopenableFileGivesEmptyTag)
{
   std::ifstream is("/nonexistent/dir/file.xml");
   XMLTag tag(is);
   EXPECT_EQ(tag.GetName(), "");
   EXPECT_TRUE(is.fail());
}

TEST(XMLTagRead, RestoresStreamFlags)
{
   std::istringstream is("<A/> 12");
   is >> std::skipws >> std::hex;
   // Taken after the manipulators, so it includes hexadecimal mode and the skipping of blanks.
   const std::ios_base::fmtflags before = is.flags();
   XMLTag tag(is);
   EXPECT_EQ(is.flags(), before);
   int v = 0;
   is >> v;
   // Read as hexadecimal, "12" is 18. It would be 12 if the tag reader had left the stream in
   // decimal mode.
   EXPECT_EQ(v, 0x12);
}

TEST(XMLTagAttributes, LookupByName)
{
   XMLTag tag("A");
   tag.AddAttribute("k", "1");
   tag.AddAttribute("k", "2");
   // A recognisable start value, so it shows when a failed lookup writes to its output argument.
   std::string v = "unchanged";
   EXPECT_FALSE(tag.GetAttribute("missing", v));
   EXPECT_EQ(v, "unchanged");
   EXPECT_TRUE(tag.GetAttribute("k", v));
   // With a repeated name the first attribute added is the one returned; the others are reached by
   // index.
   EXPECT_EQ(v, "1");
}

TEST(XMLNumberFormat, WritesTheShortestTextThatReadsBack)
{
   // Doubles: shortest round trip in double precision.
   const std::pair<double, const char*> doubles[] = {{0.125, "0.125"},
                                                     {0., "0"},
                                                     {-0.5, "-0.5"},
                                                     {10., "10"},
                                                     {1e-7, "1e-07"},
                                                     {123456789., "123456789"},
                                                     {0.000123456789, "0.000123456789"},
                                                     {NAN, "nan"},
                                                     {INFINITY, "inf"},
                                                     {-INFINITY, "-inf"}};
   // Exponents are written with a sign or with at least two digits, as in "1e-07", and non-finite
   // values have a text form too.
   for (const auto& c : doubles) EXPECT_EQ(XMLNumber(c.first), c.second) << c.second;
   // Floats: shortest round trip in single precision; simple values keep their short form.
   const std::pair<float, const char*> floats[] = {
      {0.1f, "0.1"},         {127.3791f, "127.3791"},
      {127.379f, "127.379"}, {100.00002f, "100.00002"},
      {1e6f, "1e+06"},       {3.4028235e38f, "3.4028235e+38"},
      {-0.f, "-0"}};
   // Single precision needs its own overload: 0.1f widened to a double would need about 17 digits
   // to read back, while "0.1" is enough to recover the float. The sign of -0 is kept.
   for (const auto& c : floats) EXPECT_EQ(XMLNumber(c.first), c.second) << c.second;
}

TEST(XMLNumberFormat, EveryFloatReadsBackExactly)
{
   // Random bit patterns (finite ones) and values in a scaled unit (degrees for radians).
   std::srand(7);
   for (int i = 0; i < 20000; ++i)
   {
      // Two calls are combined because one may not deliver enough random bits to fill the upper
      // half, which holds the sign and the exponent.
      uint32_t bits = (uint32_t(std::rand()) << 16) ^ uint32_t(std::rand());
      float f;
      // Copying the bytes is the well-defined way to view the bits as a float; a pointer cast
      // would break the aliasing rules.
      std::memcpy(&f, &bits, sizeof f);
      if (!std::isfinite(f)) continue;
      std::istringstream is(XMLNumber(f));
      float back = 0;
      ASSERT_TRUE(XMLReadNumber(is, back)) << XMLNumber(f);
      // Compares bits and not values, because -0 and 0 are equal under == and a lost sign would go
      // unnoticed.
      ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << XMLNumber(f);
      const double toFile = 180. / M_PI;
      // For the largest floats the product with about 57.3 no longer fits in single precision. The
      // text must still be readable, so the range can only be judged after the scale has been
      // taken out again.
      const std::string scaled = XMLScaledNumber(f, toFile);
      std::istringstream js(scaled);
      float again = 0;
      ASSERT_TRUE(XMLReadScaledNumber(js, toFile, again)) << scaled;
      ASSERT_EQ(std::memcmp(&again, &f, sizeof f), 0) << scaled;
   }
   // Degrees written for radians: a value typed in degrees keeps its text.
   for (const double deg : {90., 127.3791, 127.379, 10.02, 100.00002})
   {
      // Rounding to a float in radians loses a little, so multiplying back does not give exactly
      // 127.3791. The writer has to choose the short text that leads to the same float.
      const float rad = float(deg * M_PI / 180.);
      EXPECT_EQ(XMLScaledNumber(rad, 180. / M_PI), XMLNumber(float(deg))) << deg;
   }
}

TEST(XMLNumberFormat, RefusesNumbersBeyondSinglePrecisionAndOverlongText)
{
   // The largest float is about 3.4028235e38, so 3.5e38 is just too big, and 1e400 exceeds even a
   // double. Such numbers fail the stream instead of becoming infinity.
   const char* refused[] = {"5.6e45", "3.5e38", "-1e39", "1e400"};
   for (const char* text : refused)
   {
      std::istringstream is(text);
      float v = 3.f;
      XMLReadNumber(is, v);
      EXPECT_TRUE(is.fail()) << text;
      EXPECT_EQ(v, 3.f) << text;
   }
   std::istringstream tiny("1e-60");
   float t = 3.f;
   EXPECT_TRUE(XMLReadNumber(tiny, t));
   // Too small is treated differently from too large: the number rounds to zero and the read
   // succeeds.
   EXPECT_EQ(t, 0.f);
   // 5.6e45 is a double: read as one.
   std::istringstream d("5.6e45");
   double v = 0;
   EXPECT_TRUE(XMLReadNumber(d, v));
   EXPECT_EQ(v, 5.6e45);
   // 5000 ones stand for roughly 1.1e4999, which a double cannot hold either, so this read fails.
   std::istringstream longText(std::string(5000, '1'));
   EXPECT_FALSE(XMLReadNumber(longText, v));
   // A tag whose attribute value is far beyond any model's is refused before it is stored.
   tarsel_test::NoSave noSave;
   // The value is ten characters longer than the limit by itself, so the tag is too long whatever
   // else is counted.
   std::istringstream big("<Par Name=\"" + std::string(kXMLMaxTagText + 10, 'a') + "\">1</Par>");
   // The constructor does the reading, so the object is declared inside the macro.
   EXPECT_THROW(XMLTag tag(big), DelmoraException);
}

TEST(XMLNumberFormat, ReadsNumbersAndNonFinite)
{
   {
      // Covers signs, exponents, several kinds of blanks and the spellings of infinity in either
      // case. In "12abc" the number ends at the first character that cannot belong to it.
      std::istringstream is("  1.5e+300 -2.5\n7 nan -inf +inf INF Infinity 12abc");
      double v[10];
      for (int i = 0; i < 9; ++i) XMLReadNumber(is, v[i]);
      // Checked once after the nine reads: a failed stream stays failed, so an error in any of
      // them is still visible here.
      ASSERT_FALSE(is.fail());
      EXPECT_EQ(v[0], 1.5e300);
      EXPECT_EQ(v[1], -2.5);
      EXPECT_EQ(v[2], 7.);
      EXPECT_TRUE(std::isnan(v[3]));
      EXPECT_EQ(v[4], -INFINITY);
      EXPECT_EQ(v[5], INFINITY);
      EXPECT_EQ(v[6], INFINITY);
      EXPECT_EQ(v[7], INFINITY);
      EXPECT_EQ(v[8], 12.);
      EXPECT_EQ(Rest(is), "abc");
   }
   // "nix" starts like "nan" but is not a number, and "-" is a sign without digits. None of these
   // may write to the output.
   const char* bad[] = {"abc", "", "-", "-x", "nix"};
   for (const char* b : bad)
   {
      std::istringstream is(b);
      double v = 3.;
      XMLReadNumber(is, v);
      EXPECT_TRUE(is.fail()) << b;
      EXPECT_EQ(v, 3.) << b;
   }
   // A written angle reads back to the same REAL.
   std::istringstream is(XMLScaledNumber(1.5707964f, 180. / M_PI));
   REAL r = 0;
   XMLReadScaledNumber(is, 180. / M_PI, r);
   EXPECT_EQ(r, 1.5707964f);
}

// Texts read from a file are quoted in messages as a short printable excerpt.
TEST(XMLExcerptText, ShortAndPrintable)
{
   EXPECT_EQ(XMLExcerpt("Crystal"), "Crystal");
   // The length is given explicitly, and the literal is split because a "b" right after \xff would
   // be taken as another hexadecimal digit. The two unprintable bytes are shown as escapes.
   EXPECT_EQ(XMLExcerpt(std::string("a\x01\xff"
                                    "b",
                                    4)),
             "a\\x01\\xffb");
   // The default limit is 40 characters, and the dots that mark the cut come on top of it.
   EXPECT_EQ(XMLExcerpt(std::string(1000, 'x')), std::string(40, 'x') + "...");
   const std::string binary(1024, '\x93');
   const std::string e = XMLExcerpt(binary);
   // The limit applies to the text produced, not to the bytes read: each byte turns into four
   // characters, so ten of them fill the 40.
   EXPECT_EQ(e, "\\x93\\x93\\x93\\x93\\x93\\x93\\x93\\x93\\x93\\x93...");
   // The second argument replaces the default limit: three characters are kept and the dots are
   // added.
   EXPECT_EQ(XMLExcerpt("abcdef", 3), "abc...");
}
