// CIF reader.
#include "Delmora/core/CIF.h"
#include "Delmora/core/XMLTag.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <cctbx/eltbx/tiny_pse.h>

namespace Delmora
{

namespace
{

const double kDeg2Rad = 0.017453292519943295;
// At most this many unreadable-text warnings and errors are printed per file.
const int kMaxReportedProblems = 30;

/// Blank-like bytes: controls, space and DEL. Bytes above 127 belong to words
/// (UTF-8 text in names and comments).
inline bool IsBlank(int c)
{
   // The cast lets callers pass either a plain char, which may be negative, or the 0 to 255
   // returned by Peek. A Peek of -1 at the end of input becomes 255, which is not blank, so the
   // word loops must test Eof themselves or they would not stop there.
   const unsigned char u = static_cast<unsigned char>(c);
   return u <= 32 || u == 127;
}

// Changes A to Z alone and does not consult the locale, so bytes of UTF-8 text pass unchanged and
// names compare the same on any system.
inline char LowerAscii(char c)
{
   return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

inline bool IsAsciiLetter(char c)
{
   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A string shorter than the prefix does not match: "DATA_x" starts with "data_", "dat" does not.
bool StartsWithNoCase(const std::string& s, const char* prefix)
{
   size_t i = 0;
   for (; prefix[i] != 0; ++i)
      if (i >= s.size() || LowerAscii(s[i]) != LowerAscii(prefix[i])) return false;
   return true;
}

/// Words that cannot be unquoted values: they end a loop or a missing value.
bool IsReservedWord(const std::string& w)
{
   // "data_" and "save_" are tested as prefixes because a name follows them in the same word, the
   // others as whole words. So "data_quartz" is reserved, while "loop_x" is an ordinary value.
   return CifNamesEqual(w, "loop_") || StartsWithNoCase(w, "data_") ||
          StartsWithNoCase(w, "save_") || CifNamesEqual(w, "global_") || CifNamesEqual(w, "stop_");
}

// Text made up of blanks alone comes back empty. Text fields start with a space when read by
// ReadValue, so they need this before being compared with "?" or ".".
std::string Trim(const std::string& s)
{
   size_t b = 0, e = s.size();
   while (b < e && IsBlank(s[b])) ++b;
   while (e > b && IsBlank(s[e - 1])) --e;
   return s.substr(b, e - b);
}

std::string StripCR(std::string s)
{
   while (!s.empty() && s.back() == '\r') s.pop_back();
   return s;
}

/// Text source over a string, with line numbers.
class StringSource
{
public:
   // The text is kept by reference, so it must outlive the source and stay unchanged; the line
   // table built here would no longer fit otherwise.
   explicit StringSource(const std::string& text) : mText(text), mPos(0)
   {
      // Holds the offset of the first byte of each line in rising order, as LineOf's binary search
      // requires. "ab\ncd" gives 0 and 3.
      mLineStarts.push_back(0);
      for (size_t i = 0; i < text.size(); ++i)
         if (text[i] == '\n') mLineStarts.push_back(i + 1);
   }
   bool Eof() const { return mPos >= mText.size(); }
   // Going through unsigned char keeps the byte 255 distinct from the -1 that marks the end.
   int Peek() const { return Eof() ? -1 : static_cast<unsigned char>(mText[mPos]); }
   int Get() { return Eof() ? -1 : static_cast<unsigned char>(mText[mPos++]); }
   // Tell and Seek make look-ahead possible: the parser reads a word, seeks back and then decides
   // what the word starts. StreamSource has no such pair, so ValueFollows takes a StringSource.
   size_t Tell() const { return mPos; }
   void Seek(size_t p) { mPos = p; }
   /// Line number (from 1) of the current position.
   int Line() const { return LineOf(mPos); }
   int LineOf(size_t p) const
   {
      return int(std::upper_bound(mLineStarts.begin(), mLineStarts.end(), p) - mLineStarts.begin());
   }

private:
   const std::string& mText;
   size_t mPos;
   std::vector<size_t> mLineStarts;
};

/// Text source over a stream (no line numbers).
class StreamSource
{
public:
   explicit StreamSource(std::istream& is) : mIs(is) {}
   // Peeking leaves the byte unread. A stream already in a failed state also yields eof here, so
   // the reading loops end instead of spinning.
   bool Eof() const { return mIs.peek() == std::char_traits<char>::eof(); }
   int Peek() const
   {
      const std::istream::int_type c = mIs.peek();
      return c == std::char_traits<char>::eof() ? -1 : static_cast<unsigned char>(char(c));
   }
   int Get()
   {
      const std::istream::int_type c = mIs.get();
      return c == std::char_traits<char>::eof() ? -1 : static_cast<unsigned char>(char(c));
   }
   // Zero stands for an unknown line; ProblemSink::Report then leaves the number out of its
   // message.
   int Line() const { return 0; }

private:
   std::istream& mIs;
};

/// Receives the syntax problems (null: print only).
struct ProblemSink
{
   // Not owned: the list must outlive the sink.
   std::vector<std::string>* errors = nullptr;
   std::string source;
   int count = 0;
   // Builds "source:line: message", with "CIF" in place of an empty source name. The first
   // kMaxReportedProblems messages are printed and stored, the next one is replaced by a single
   // closing notice, and later ones merely raise count, which keeps a badly damaged file from
   // flooding the output.
   void Report(int line, const std::string& message)
   {
      std::string text = source.empty() ? std::string("CIF") : source;
      if (line > 0) text += ":" + std::to_string(line);
      text += ": " + message;
      ++count;
      if (count <= kMaxReportedProblems)
      {
         std::cout << "ERROR: " << text << std::endl;
         if (errors != nullptr) errors->push_back(text);
      }
      else if (count == kMaxReportedProblems + 1)
      {
         std::cout << "ERROR: " << (source.empty() ? std::string("CIF") : source)
                   << ": too many errors, the following ones are not reported" << std::endl;
         if (errors != nullptr) errors->push_back("(further errors not reported)");
      }
   }
};

// lastChar receives the last blank consumed and keeps its old value when there is none. ReadValue
// uses it to tell whether a ';' stands at the start of a line.
template<class Src>
void SkipBlanks(Src& src, char& lastChar)
{
   while (!src.Eof() && IsBlank(src.Peek())) lastChar = char(src.Get());
}

// Stops before the blank that ends the word, so the next SkipBlanks still sees it and can record a
// line end in lastChar. The result is empty at a blank or at the end of input.
template<class Src>
std::string ReadWord(Src& src)
{
   std::string w;
   while (!src.Eof() && !IsBlank(src.Peek())) w += char(src.Get());
   return w;
}

/// The rest of the current line (the line end is consumed, a trailing CR dropped).
template<class Src>
std::string ReadRestOfLine(Src& src)
{
   std::string s;
   // The last line may lack a line end; the end of input closes it in the same way.
   while (!src.Eof())
   {
      const int c = src.Get();
      if (c == '\n') break;
      s += char(c);
   }
   return StripCR(s);
}

// For places where comments are dropped. ReadText handles '#' itself between items and rows,
// because there it stores the comment lines.
template<class Src>
void SkipBlanksAndComments(Src& src, char& lastChar)
{
   SkipBlanks(src, lastChar);
   while (src.Peek() == '#')
   {
      ReadRestOfLine(src);
      // ReadRestOfLine has consumed the line end, so it is recorded by hand; a ';' directly after
      // a comment line would otherwise count as being in the middle of a line.
      lastChar = '\n';
      SkipBlanks(src, lastChar);
   }
}

// Reads one value in any of its three forms: text field, quoted string or bare word. The
// delimiters are removed, so a quoted '?' looks the same as a bare one afterwards, and an empty
// result can mean either '' or the end of input. A tag or reserved word would be taken as a plain
// word, which is why ReadText asks ValueFollows first.
template<class Src>
std::string ReadValue(Src& src, char& lastChar, ProblemSink* sink)
{
   SkipBlanksAndComments(src, lastChar);
   std::string value;
   if (src.Eof()) return value;
   const int first = src.Peek();
   if (first == ';')
   {
      // The opening line is remembered because an unclosed field is noticed at the end of input,
      // far from where it began.
      const int line = src.Line();
      const bool warn = lastChar != '\n' && lastChar != '\r';
      if (warn)
         std::cout
            << "WARNING: Trying to read a SemiColonTextField but last char is not an end-of-line char !"
            << std::endl;
      // After the opening ';' the field is taken line by line, each line prefixed with a space, so
      // the closing ';' is looked for right after the opening one and then at line starts. The
      // lines ";ab", "cd" and ";" give " ab cd".
      src.Get();
      while (!src.Eof() && src.Peek() != ';') value += " " + ReadRestOfLine(src);
      if (src.Eof())
      {
         if (sink != nullptr)
            sink->Report(line, "text field opened here is not closed (end of input)");
      }
      else
         src.Get();
      if (warn) std::cout << "SemiColonTextField:" << value << std::endl;
      return value;
   }
   if (first == '\'' || first == '"')
   {
      const int line = src.Line();
      const char quote = char(src.Get());
      while (true)
      {
         // '\r' is tested too, so that a file with CR LF line ends does not get a stray CR in the
         // value.
         if (src.Eof() || src.Peek() == '\n' || src.Peek() == '\r')
         {
            // A quoted value does not span lines: the value ends here.
            if (sink != nullptr)
               sink->Report(line, std::string("quoted value not closed: ") + quote + value);
            break;
         }
         const char c = char(src.Get());
         // A quote closes the value when a blank or the end of input follows; elsewhere it is part
         // of the text. 'O5'' therefore gives O5', as needed for atom names with a prime.
         if (c == quote && (src.Eof() || IsBlank(src.Peek()))) break;
         value += c;
      }
      return value;
   }
   return ReadWord(src);
}

/// After a tag or inside a loop row: true when an item can be read as a value
/// (not the end of input, not a tag, not a reserved word). Skips blanks and comments.
bool ValueFollows(StringSource& src, char& lastChar)
{
   // The blanks and comments skipped here stay consumed, with lastChar updated, so a ReadValue
   // that follows starts right at the item. Just the word read for the test is put back.
   SkipBlanksAndComments(src, lastChar);
   if (src.Eof()) return false;
   if (src.Peek() == '_') return false;
   const size_t pos = src.Tell();
   const std::string w = ReadWord(src);
   src.Seek(pos);
   // The word still carries its quote or ';' at this point, so a quoted 'loop_' is accepted as a
   // value although the bare word is not.
   return !IsReservedWord(w);
}

/// Normalised "Xx" form of the first one or two letters.
std::string ElementCase(const std::string& s)
{
   // "FE" and "fe" both become "Fe". The casts matter because toupper and tolower are undefined
   // for negative char values.
   std::string r;
   for (size_t i = 0; i < s.size(); ++i)
      r += i == 0 ? char(std::toupper(static_cast<unsigned char>(s[i])))
                  : char(std::tolower(static_cast<unsigned char>(s[i])));
   return r;
}

bool IsElement(const std::string& symbol)
{
   // The table may report an unknown symbol by throwing; that counts as a plain "no" here, so
   // CifTypeSymbolToElement can try candidates freely.
   try
   {
      cctbx::eltbx::tiny_pse::table t(symbol, true);
      return t.is_valid();
   }
   catch (const std::exception&)
   {
      return false;
   }
}

std::string JoinDegrees(const std::vector<REAL>& v)
{
   // Prints the numbers as they are, without converting. ReadCell must therefore call this while
   // its angles are still in degrees.
   std::ostringstream os;
   for (size_t i = 0; i < v.size(); ++i) os << (i ? " , " : "") << v[i];
   return os.str();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Names and values

bool operator<(const CifTagName& a, const CifTagName& b)
{
   // Orders names by their lower-cased bytes, and a name that is a prefix of another comes first.
   // Names differing in ASCII case alone compare equivalent, so they share one map key. This must
   // stay in step with CifNamesEqual.
   const size_t n = std::min(a.size(), b.size());
   for (size_t i = 0; i < n; ++i)
   {
      const char ca = LowerAscii(a[i]), cb = LowerAscii(b[i]);
      if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
   }
   return a.size() < b.size();
}

bool CifNamesEqual(const std::string& a, const std::string& b)
{
   if (a.size() != b.size()) return false;
   for (size_t i = 0; i < a.size(); ++i)
      if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
   return true;
}

// The comparison is exact, so a value with blanks around the mark is not recognised. Callers that
// may hold a text field pass it through Trim first.
bool IsCifUnknown(const std::string& value)
{
   return value == "?" || value == ".";
}

REAL CifValueToReal(const std::string& value)
{
   return CifValueToReal(value, 0);
}

// strtod stops at the first character that does not belong to the number, so a value with its
// uncertainty such as "1.234(5)" gives 1.234. Unknown marks and text without a leading number give
// defaultValue, whereas nan, infinity and numbers above the 3.0e38 limit give 0.
REAL CifValueToReal(const std::string& value, const REAL defaultValue)
{
   if (IsCifUnknown(value)) return defaultValue;
   const char* begin = value.c_str();
   char* end = nullptr;
   errno = 0;
   const double d = std::strtod(begin, &end);
   if (end == begin) return defaultValue;
   if (!std::isfinite(d) || std::fabs(d) > 3.0e38) return 0;
   return REAL(d);
}

// An empty result means the number is usable. Only the part strtod consumed is judged, so
// "0.25(3)" passes: the loop sees "0.25" and the parenthesis is not looked at. Unknown marks would
// be reported as "not a number", so callers test for them first.
std::string CifNumberFault(const std::string& value)
{
   const char* begin = value.c_str();
   char* end = nullptr;
   const double d = std::strtod(begin, &end);
   if (end == begin) return "not a number";
   // strtod also reads "nan", "inf" and hexadecimal forms, which CIF numbers are not.
   for (const char* q = begin; q != end; ++q)
      if (std::isalpha(static_cast<unsigned char>(*q)) && *q != 'e' && *q != 'E')
         return "not a finite number";
   if (!std::isfinite(d) || !std::isfinite(float(d))) return "not a finite number";
   return "";
}

namespace
{
// A number (at the start of the text) too large for a REAL.
bool BeyondSinglePrecision(const std::string& value)
{
   // Uses the same limit as CifValueToReal, so it picks out the large numbers that function would
   // turn into 0. Text that is not a number gives false.
   const char* begin = value.c_str();
   char* end = nullptr;
   const double d = std::strtod(begin, &end);
   return end != begin && !std::isnan(d) && std::fabs(d) > 3.0e38;
}
} // namespace

int32_t CifValueToInt(const std::string& value)
{
   if (IsCifUnknown(value)) return 0;
   const char* begin = value.c_str();
   char* end = nullptr;
   errno = 0;
   const long v = std::strtol(begin, &end, 10);
   // Both tests are needed: where long has 64 bits, a value can fit it without ERANGE and still
   // exceed int32_t. Text after the digits is ignored, so "12.7" gives 12.
   if (end == begin || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return 0;
   return int32_t(v);
}

// lastChar must be carried from one call to the next, since it is the sole record of whether the
// stream stands at a line start. With no sink, unclosed quotes and text fields are accepted
// without an error message.
std::string ReadCifValue(std::istream& is, char& lastChar)
{
   StreamSource src(is);
   return ReadValue(src, lastChar, nullptr);
}

// Splits a type symbol into element and charge: "Fe2+" gives "Fe" and 2, "O-2" gives "O" and -2,
// "Na+" gives "Na" and 1. charge is reset first, so it is defined on each return path.
std::string CifTypeSymbolToElement(const std::string& symbol, REAL& charge)
{
   charge = 0;
   const std::string s = Trim(symbol);
   size_t nLetters = 0;
   while (nLetters < s.size() && nLetters < 2 && IsAsciiLetter(s[nLetters])) ++nLetters;
   // Charge: digits then sign ("2+"), sign then digits ("+2"), or a bare sign.
   {
      // Skips the whole run of letters, not merely the two that may form the element, so that a
      // charge after a longer word is still found.
      size_t i = nLetters;
      while (i < s.size() && IsAsciiLetter(s[i])) ++i;
      const std::string rest = s.substr(i);
      int magnitude = 0, sign = 0;
      size_t k = 0;
      // The cap of 99 keeps a long run of digits from overflowing the int.
      while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k])))
         magnitude = std::min(magnitude * 10 + (rest[k++] - '0'), 99);
      if (k < rest.size() && (rest[k] == '+' || rest[k] == '-'))
      {
         sign = rest[k] == '+' ? 1 : -1;
         ++k;
         // Digits after the sign are read when none counted before it. For "O-2" the first loop
         // leaves magnitude 0 and the 2 is picked up here; for "O2-" the magnitude is already 2.
         if (magnitude == 0)
         {
            while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k])))
               magnitude = std::min(magnitude * 10 + (rest[k++] - '0'), 99);
            if (magnitude == 0) magnitude = 1;
         }
      }
      // Digits without a sign are no charge: "Fe3" leaves charge at 0.
      if (sign != 0) charge = REAL(sign * magnitude);
   }
   if (nLetters == 0) return s;
   // The two-letter reading is tried first, so "CA" becomes "Ca". If it is no element, the first
   // letter alone is tried: "Cval" fails as "Cv" and gives "C".
   if (nLetters == 2)
   {
      const std::string two = ElementCase(s.substr(0, 2));
      if (IsElement(two)) return two;
   }
   const std::string one = ElementCase(s.substr(0, 1));
   if (IsElement(one)) return one;
   // Neither reading is a known element; the letters are still returned in normal case, so the
   // caller must be ready for a symbol outside the table.
   return ElementCase(s.substr(0, nLetters));
}

// ---------------------------------------------------------------------------------------
// Records

CifAtomSite::CifAtomSite() : mSiteOccupancy(1) {}

// The state before anything is read: group number 0 means none found, and both matrices are the
// identity. Whether a cell is known is told by the size of mCellParameters, not by the matrices.
CifDataBlock::CifDataBlock()
   : mSpaceGroupNumber(0), mFractionalToCartesian(3, 3), mCartesianToFractional(3, 3),
     mPowderXKind(0)
{
   for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
      {
         mFractionalToCartesian(i, j) = i == j ? 1 : 0;
         mCartesianToFractional(i, j) = i == j ? 1 : 0;
      }
}

void CifDataBlock::Warn(const std::string& message)
{
   std::cout << "WARNING: " << message << std::endl;
   mWarnings.push_back(message);
}

// The pointer refers into mValueByTag, so it is valid no longer than that entry. Null means the
// tag is absent, while a tag given as "?" is found.
const std::string* CifDataBlock::FindValue(const std::string& tag) const
{
   const std::map<CifTagName, std::string>::const_iterator pos = mValueByTag.find(CifTagName(tag));
   return pos == mValueByTag.end() ? nullptr : &pos->second;
}

// The order of tags is the order of preference, and a tag holding "?" or "." gives way to the next
// one. The value is returned untrimmed.
const std::string* CifDataBlock::FindKnownValue(const std::vector<std::string>& tags) const
{
   for (const std::string& t : tags)
   {
      const std::string* v = FindValue(t);
      if (v != nullptr && !IsCifUnknown(Trim(*v))) return v;
   }
   return nullptr;
}

void CifDataBlock::ReadNames()
{
   // A systematic name wins over a mineral name, and the common name is the last resort. If none
   // is known, mChemicalName keeps its previous content.
   const std::string* name =
      FindKnownValue({"_chemical_name_systematic", "_chemical_name_mineral",
                      "_chemical_name_structure_type", "_chemical_name_common"});
   if (name != nullptr)
   {
      mChemicalName = *name;
      std::cout << "Found chemical name:" << mChemicalName << std::endl;
   }
   const std::string* formula =
      FindKnownValue({"_chemical_formula_analytical", "_chemical_formula_structural",
                      "_chemical_formula_iupac", "_chemical_formula_moiety"});
   if (formula != nullptr)
   {
      mChemicalFormula = *formula;
      std::cout << "Found chemical formula:" << mChemicalFormula << std::endl;
   }
}

// Leaves mCellParameters either empty or with six values, angles in radians; the coordinate
// conversions rely on that and test for size 6. Without _cell_length_a the block counts as having
// no cell and no warning is given.
void CifDataBlock::ReadCell()
{
   static const char* tags[6] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                                 "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
   mCellParameters.clear();
   if (FindValue(tags[0]) == nullptr) return;
   std::vector<REAL> cell(6);
   bool complete = true;
   for (int i = 0; i < 6; ++i)
   {
      const std::string* v = FindValue(tags[i]);
      const bool known = v != nullptr && !IsCifUnknown(*v);
      // Absent or unknown angles take the dictionary default of 90 degrees.
      if (i >= 3)
         cell[i] = known ? CifValueToReal(*v, 90) : REAL(90);
      else
      {
         // Lengths have no default, so a missing one rejects the whole cell. The 0 merely fills
         // the slot for the message.
         cell[i] = known ? CifValueToReal(*v) : REAL(0);
         if (!known) complete = false;
      }
   }
   std::cout << "Found Lattice parameters:" << JoinDegrees(cell) << std::endl;
   // Written as a negated comparison so that a NaN would be refused as well.
   for (int i = 0; i < 3; ++i)
      if (!(cell[i] > 0)) complete = false;
   for (int i = 3; i < 6; ++i)
      if (!(cell[i] > 0 && cell[i] < 180)) complete = false;
   if (complete)
   {
      const double ca = std::cos(cell[3] * kDeg2Rad), cb = std::cos(cell[4] * kDeg2Rad),
                   cg = std::cos(cell[5] * kDeg2Rad);
      // This is the squared volume of a cell with unit edges and the same angles. It is 1 for
      // three right angles; for 30, 30 and 90 degrees it is 1 - 0.75 - 0.75 = -0.5, so no such
      // cell exists. ComputeCellMatrices takes the square root of the same expression and needs it
      // positive.
      if (!(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg > 1e-8)) complete = false;
   }
   if (!complete)
   {
      Warn("incomplete or impossible unit cell (" + JoinDegrees(cell) + "): the cell is ignored");
      return;
   }
   // Converted after the checks and messages, which work in degrees.
   for (int i = 3; i < 6; ++i) cell[i] = REAL(cell[i] * kDeg2Rad);
   mCellParameters = cell;
   ComputeCellMatrices();
}

// Places a along x and b in the xy plane, which makes the fractional-to-Cartesian matrix upper
// triangular. With three right angles it reduces to a, b and c on the diagonal. Angles must
// already be in radians.
void CifDataBlock::ComputeCellMatrices()
{
   if (mCellParameters.size() != 6) return;
   const double a = mCellParameters[0], b = mCellParameters[1], c = mCellParameters[2];
   const double ca = std::cos(mCellParameters[3]), cb = std::cos(mCellParameters[4]),
                cg = std::cos(mCellParameters[5]);
   const double sb = std::sin(mCellParameters[4]), sg = std::sin(mCellParameters[5]);
   // Cosine of the reciprocal angle alpha*. The sines cannot be zero, since ReadCell admits angles
   // strictly between 0 and 180 degrees.
   const double cosAlphaStar = (cb * cg - ca) / (sb * sg);
   const double v = std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
   const double m[3][3] = {
      {a, b * cg, c * cb}, {0, b * sg, -c * sb * cosAlphaStar}, {0, 0, c * v / sg}};
   // Inverse of the upper triangular matrix.
   double inv[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
   // The divisors are the diagonal elements of m, nonzero because ReadCell let through positive
   // lengths and a positive volume.
   inv[0][0] = 1 / m[0][0];
   inv[1][1] = 1 / m[1][1];
   inv[2][2] = 1 / m[2][2];
   inv[0][1] = -m[0][1] / (m[0][0] * m[1][1]);
   inv[1][2] = -m[1][2] / (m[1][1] * m[2][2]);
   inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / (m[0][0] * m[1][1] * m[2][2]);
   for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
      {
         // Both matrices are worked out in double and rounded to REAL at this last step, so the
         // inverse does not inherit the rounding of the direct matrix.
         mFractionalToCartesian(i, j) = REAL(m[i][j]);
         mCartesianToFractional(i, j) = REAL(inv[i][j]);
      }
}

// Looks up number, Hall symbol and Hermann-Mauguin symbol independently, in each case the current
// tag before the obsolete one. The results are stored as found and not checked against one
// another.
void CifDataBlock::ReadSpaceGroup()
{
   struct Item
   {
      const char* tag;
      const char* message;
   };
   const Item number[2] = {
      {"_space_group_IT_number", "Found spacegroup IT number:"},
      {"_symmetry_Int_Tables_number", "Found spacegroup IT number (with OBSOLETE CIF #1.0 TAG):"}};
   const Item hall[2] = {{"_space_group_name_Hall", "Found spacegroup Hall symbol:"},
                         {"_symmetry_space_group_name_Hall",
                          "Found spacegroup Hall symbol (with OBSOLETE CIF #1.0 TAG):"}};
   const Item hm[2] = {{"_space_group_name_H-M_alt", "Found spacegroup Hermann-Mauguin symbol:"},
                       {"_symmetry_space_group_name_H-M",
                        "Found spacegroup Hall Hermann-Mauguin (with OBSOLETE CIF #1.0 TAG):"}};
   for (const Item& it : number)
   {
      const std::string* v = FindValue(it.tag);
      if (v == nullptr || IsCifUnknown(*v)) continue;
      mSpaceGroupNumber = CifValueToInt(*v);
      std::cout << it.message << mSpaceGroupNumber << std::endl;
      // Text that is not a number was read as 0 and is caught here too. The break below ends the
      // search even after a rejected number, so the second tag is consulted only when the first is
      // absent or unknown.
      if (mSpaceGroupNumber < 1 || mSpaceGroupNumber > 230)
      {
         Warn("space group number out of range 1-230: " + *v + " (ignored)");
         mSpaceGroupNumber = 0;
      }
      break;
   }
   for (const Item& it : hall)
   {
      const std::string* v = FindValue(it.tag);
      // Trim serves the test alone; the symbol is stored as read.
      if (v == nullptr || IsCifUnknown(Trim(*v))) continue;
      mHallSymbol = *v;
      std::cout << it.message << mHallSymbol << std::endl;
      break;
   }
   for (const Item& it : hm)
   {
      const std::string* v = FindValue(it.tag);
      if (v == nullptr || IsCifUnknown(Trim(*v))) continue;
      mHermannMauguinSymbol = *v;
      std::cout << it.message << mHermannMauguinSymbol << std::endl;
      break;
   }
   ReadSymmetryOperations();
}

void CifDataBlock::ReadSymmetryOperations()
{
   mSymmetryOperations.clear();
   static const char* tags[2] = {"_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz"};
   // The tag loop is the outer one, so the current tag is preferred over the older one wherever
   // the two tables stand. The first table with a non-empty column is taken, and operations from
   // different tables are not mixed.
   for (const char* tag : tags)
   {
      for (const auto& loop : mLoopTables)
      {
         const LoopTable::const_iterator col = loop.second.find(CifTagName(tag));
         if (col == loop.second.end() || col->second.empty()) continue;
         for (const std::string& op : col->second)
            if (!IsCifUnknown(op)) mSymmetryOperations.push_back(op);
         std::cout << "Found " << mSymmetryOperations.size() << " symmetry operations" << std::endl;
         return;
      }
   }
}

namespace
{
// to = m from for every site with three `from` coordinates; `to` is emptied for the others
// and for all when the cell is unknown.
void TransformSites(std::vector<CifAtomSite>& sites, const bool haveCell, const RealMatrix& m,
                    std::vector<REAL> CifAtomSite::*from, std::vector<REAL> CifAtomSite::*to)
{
   // from and to are pointers to members, so one loop serves both directions. They must name
   // different members, because the target is cleared before the source is read.
   for (CifAtomSite& s : sites)
   {
      (s.*to).clear();
      if (!haveCell || (s.*from).size() != 3) continue;
      (s.*to).resize(3);
      for (int i = 0; i < 3; ++i)
         (s.*to)[i] = m(i, 0) * (s.*from)[0] + m(i, 1) * (s.*from)[1] + m(i, 2) * (s.*from)[2];
   }
}
} // namespace

// Needs the cell, so ReadCell must have run. mCartesianXYZ is rebuilt for each site: one without
// fractional coordinates ends up without Cartesian ones too.
void CifDataBlock::FractionalToCartesian()
{
   TransformSites(mAtomSites, mCellParameters.size() == 6, mFractionalToCartesian,
                  &CifAtomSite::mFractionalXYZ, &CifAtomSite::mCartesianXYZ);
}

void CifDataBlock::CartesianToFractional()
{
   TransformSites(mAtomSites, mCellParameters.size() == 6, mCartesianToFractional,
                  &CifAtomSite::mCartesianXYZ, &CifAtomSite::mFractionalXYZ);
}

namespace
{
/// The column of that name, or null.
const std::vector<std::string>* FindColumn(const CifDataBlock::LoopTable& t, const char* name)
{
   // The pointer refers into the table and must not outlive it. Case is ignored, as in other
   // lookups by CifTagName.
   const CifDataBlock::LoopTable::const_iterator pos = t.find(CifTagName(name));
   return pos == t.end() ? nullptr : &pos->second;
}

/// Symbol from a site label: the first two characters if both are letters, else the
/// first if it is a letter, else "H".
std::string SymbolFromLabel(const std::string& label)
{
   // "Fe1" gives "Fe" and "O12" gives "O". The letters keep their case and are not checked against
   // the element table, so "CA1" gives "CA".
   if (label.size() >= 2 && IsAsciiLetter(label[0]) && IsAsciiLetter(label[1]))
      return label.substr(0, 2);
   if (!label.empty() && IsAsciiLetter(label[0])) return label.substr(0, 1);
   return "H";
}
} // namespace

// Takes the sites from a single table: the first that has three coordinate columns and yields at
// least one site. ReadCell must come before it, or the second kind of coordinates stays empty.
void CifDataBlock::ReadAtomSites()
{
   mAtomSites.clear();
   for (const auto& loop : mLoopTables)
   {
      const LoopTable& t = loop.second;
      const char* fract[3] = {"_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z"};
      const char* cartn[3] = {"_atom_site_Cartn_x", "_atom_site_Cartn_y", "_atom_site_Cartn_z"};
      const std::vector<std::string>* xyz[3] = {FindColumn(t, fract[0]), FindColumn(t, fract[1]),
                                                FindColumn(t, fract[2])};
      // Fractional columns are preferred. If any of the three is missing, the Cartesian set is
      // tried as a whole, so the two kinds are not mixed within a site.
      bool fractional = xyz[0] && xyz[1] && xyz[2];
      if (!fractional)
      {
         for (int i = 0; i < 3; ++i) xyz[i] = FindColumn(t, cartn[i]);
         if (!(xyz[0] && xyz[1] && xyz[2])) continue;
      }
      const std::vector<std::string>* symbols = FindColumn(t, "_atom_site_type_symbol");
      const std::vector<std::string>* labels = FindColumn(t, "_atom_site_label");
      const std::vector<std::string>* occupancies = FindColumn(t, "_atom_site_occupancy");
      // Columns of one table have equal lengths; the bound is kept for safety.
      size_t n = std::min(std::min(xyz[0]->size(), xyz[1]->size()), xyz[2]->size());
      if (symbols) n = std::min(n, symbols->size());
      if (labels) n = std::min(n, labels->size());
      if (occupancies) n = std::min(n, occupancies->size());
      for (size_t i = 0; i < n; ++i)
      {
         CifAtomSite site;
         if (labels && !IsCifUnknown((*labels)[i])) site.mSiteLabel = (*labels)[i];
         // An unknown or absent type symbol is replaced by one derived from the label. With no
         // label either, SymbolFromLabel receives an empty string and gives "H".
         if (symbols && !IsCifUnknown((*symbols)[i]))
            site.mElementSymbol = (*symbols)[i];
         else
            site.mElementSymbol = SymbolFromLabel(site.mSiteLabel);
         // An unknown coordinate and a faulty one are treated differently: the first drops the
         // site, while the second is recorded in mNumberFaults and the site is kept with whatever
         // CifValueToReal returned.
         bool known = true;
         std::vector<REAL> c(3);
         for (int k = 0; k < 3; ++k)
         {
            const std::string& v = (*xyz[k])[i];
            if (IsCifUnknown(v)) known = false;
            c[k] = CifValueToReal(v);
            const std::string fault = IsCifUnknown(v) ? std::string() : CifNumberFault(v);
            if (!fault.empty())
            {
               const char* column = fractional ? fract[k] : cartn[k];
               std::string text = std::string(column) + " \"" + XMLExcerpt(v) + "\" of atom site " +
                                  std::to_string(i + 1) + " (" + site.mSiteLabel + ")";
               const auto lines = mLinesByColumn.find(CifTagName(column));
               // The line is added when one was recorded for this row; otherwise the message goes
               // without it.
               if (lines != mLinesByColumn.end() && i < lines->second.size() &&
                   lines->second[i] > 0)
                  text += ", line " + std::to_string(lines->second[i]);
               mNumberFaults.push_back(text + ": " + fault);
               Warn(mNumberFaults.back());
            }
         }
         if (!known)
         {
            // Numbered by row in the table, so the number still matches the file after earlier
            // sites were skipped.
            Warn("atom site " + std::to_string(i + 1) + " (" + site.mSiteLabel +
                 ") has unknown coordinates: skipped");
            continue;
         }
         (fractional ? site.mFractionalXYZ : site.mCartesianXYZ) = c;
         // A missing, unknown or non-numeric occupancy counts as fully occupied.
         if (occupancies) site.mSiteOccupancy = CifValueToReal((*occupancies)[i], 1);
         mAtomSites.push_back(site);
      }
      // When each site of this table was skipped, the next table gets its chance.
      if (mAtomSites.empty()) continue;
      if (fractional)
         FractionalToCartesian();
      else
         CartesianToFractional();
      break;
   }
   if (mAtomSites.empty()) return;
   std::cout << "Found " << mAtomSites.size() << " atoms. Waouh !" << std::endl;
   for (const CifAtomSite& s : mAtomSites)
   {
      std::cout << s.mSiteLabel << " " << s.mElementSymbol;
      if (!s.mFractionalXYZ.empty())
      {
         std::cout << " , Fractional: ";
         for (REAL v : s.mFractionalXYZ) std::cout << v << " ";
      }
      if (!s.mCartesianXYZ.empty())
      {
         std::cout << " , Cartesian: ";
         for (REAL v : s.mCartesianXYZ) std::cout << v << " ";
      }
      std::cout << " , Occupancy= " << s.mSiteOccupancy << std::endl;
   }
}

// Turns a powder table into position, intensity and sigma arrays of equal length. Intensity comes
// from raw counts or else from the first measured or processed column found; positions come from
// an angle column, a time-of-flight column or a regular grid.
void CifDataBlock::ReadPowderData()
{
   for (const auto& loop : mLoopTables)
   {
      const LoopTable& t = loop.second;
      const std::vector<std::string>* intensity = FindColumn(t, "_pd_meas_counts_total");
      const std::vector<std::string>* weight = nullptr;
      if (intensity == nullptr)
      {
         for (const char* name :
              {"_pd_meas_intensity_total", "_pd_proc_intensity_total", "_pd_proc_intensity_net"})
            if ((intensity = FindColumn(t, name)) != nullptr) break;
         if (intensity == nullptr) continue;
         // Weights are looked up just for intensities that are not raw counts. For counts, sigma
         // is the square root of the count: 400 counts give 20.
         weight = FindColumn(t, "_pd_proc_ls_weight");
      }
      bool tof = false;
      const std::vector<std::string>* x = FindColumn(t, "_pd_proc_2theta_corrected");
      if (x == nullptr) x = FindColumn(t, "_pd_meas_angle_2theta");
      // Reached when both angle columns are missing, so a table with angles is treated as angular
      // even if it has flight times too.
      if (x == nullptr && (x = FindColumn(t, "_pd_meas_time_of_flight")) != nullptr) tof = true;
      REAL gridMin = 0, gridInc = 0, gridMax = 0;
      if (x == nullptr)
      {
         // A regular grid, from the processed range or else the measured one.
         bool found = false;
         for (const char* prefix : {"_pd_proc_2theta_range_", "_pd_meas_2theta_range_"})
         {
            const std::string* vmin = FindValue(std::string(prefix) + "min");
            const std::string* vmax = FindValue(std::string(prefix) + "max");
            const std::string* vinc = FindValue(std::string(prefix) + "inc");
            // The maximum must be present but may be unknown. It then reads as 0, which turns off
            // the consistency check below.
            if (!vmin || !vmax || !vinc || IsCifUnknown(*vmin) || IsCifUnknown(*vinc)) continue;
            gridMin = CifValueToReal(*vmin);
            gridMax = CifValueToReal(*vmax);
            gridInc = CifValueToReal(*vinc);
            found = true;
            break;
         }
         if (!found) continue;
      }
      const std::vector<std::string>* monitor = FindColumn(t, "_pd_meas_intensity_monitor");
      if (monitor == nullptr) monitor = FindColumn(t, "_pd_meas_step_count_time");

      size_t n = intensity->size();
      std::cout << "Found powder data, with " << n << " data points" << std::endl;
      if (x) n = std::min(n, x->size());
      if (weight) n = std::min(n, weight->size());
      if (monitor) n = std::min(n, monitor->size());
      if (x == nullptr && n > 1 && gridMax != 0)
      {
         // Position of the last point: 101 points from 10 by 0.02 should end at 12. A difference
         // of up to half a step, plus a little for rounding, is accepted, and beyond that there is
         // a warning while the grid is used as it stands.
         const double last = gridMin + double(n - 1) * gridInc;
         if (std::fabs(last - gridMax) > 0.5 * std::fabs(gridInc) + 1e-4)
            Warn("powder grid of " + std::to_string(n) + " points from " + std::to_string(gridMin) +
                 " by " + std::to_string(gridInc) + " does not end at the given maximum " +
                 std::to_string(gridMax));
      }
      std::vector<REAL> vx, vi, vs;
      vx.reserve(n);
      vi.reserve(n);
      vs.reserve(n);
      size_t dropped = 0;
      for (size_t i = 0; i < n; ++i)
      {
         const std::string& si = (*intensity)[i];
         if (IsCifUnknown(si) || (x && IsCifUnknown((*x)[i])))
         {
            ++dropped; // nothing measured at this point
            continue;
         }
         // A number beyond single precision is no usable value (it would read as 0).
         if (BeyondSinglePrecision(si) || (x && BeyondSinglePrecision((*x)[i])) ||
             (weight && BeyondSinglePrecision((*weight)[i])))
         {
            ++dropped;
            continue;
         }
         double obs = CifValueToReal(si);
         // On a regular grid the position follows from the row index i, not from the number of
         // points kept, so leaving out a point does not shift those after it.
         double xv = x ? CifValueToReal((*x)[i]) : gridMin + double(i) * gridInc;
         // Angles are stored in radians; flight times keep their unit.
         if (!tof) xv *= 0.017453292;
         double sigma;
         if (weight && !IsCifUnknown((*weight)[i]))
         {
            const double w = CifValueToReal((*weight)[i]);
            // The weight is taken as 1/sigma^2, so 0.04 gives a sigma of 5. A weight that is zero
            // or negative gives 0 rather than a division by zero.
            sigma = w > 0 ? 1 / std::sqrt(w) : 0;
         }
         else
            sigma = std::sqrt(std::fabs(obs));
         if (monitor)
         {
            const std::string& sm = (*monitor)[i];
            const double m = CifValueToReal(sm);
            if (IsCifUnknown(sm) || !(m > 0))
            {
               ++dropped; // no monitor count: the point cannot be normalised
               continue;
            }
            obs /= m;
            sigma /= std::sqrt(m);
         }
         if (!std::isfinite(obs) || !std::isfinite(sigma) || !std::isfinite(xv))
         {
            ++dropped;
            continue;
         }
         vx.push_back(REAL(xv));
         vi.push_back(REAL(obs));
         vs.push_back(REAL(sigma));
      }
      if (dropped > 0)
         Warn("powder data: " + std::to_string(dropped) +
              " point(s) without a usable intensity, position or monitor were left out");
      if (vi.empty()) continue;
      // The arrays are sized here because the number of usable points is known only after the
      // loop. When no point is usable, the continue above leaves the earlier arrays as they were.
      const int32_t m = int32_t(vi.size());
      mPowderX.Resize(m);
      mPowderIntensity.Resize(m);
      mPowderSigma.Resize(m);
      for (int32_t i = 0; i < m; ++i)
      {
         mPowderX(i) = vx[i];
         mPowderIntensity(i) = vi[i];
         mPowderSigma(i) = vs[i];
      }
      // 2 marks positions that are flight times, 0 positions that are 2theta angles.
      mPowderXKind = tof ? 2 : 0;
   }
}

// ---------------------------------------------------------------------------------------
// File

CifFile::CifFile() {}

// Parses the text first and then lets each block interpret its own tags and tables. A stream that
// cannot be read leaves one entry in mErrors and no blocks.
CifFile::CifFile(std::istream& is, const std::string& sourceName) : mSourceName(sourceName)
{
   if (!is)
   {
      ProblemSink sink;
      sink.errors = &mErrors;
      sink.source = mSourceName;
      sink.Report(0, "cannot be read (missing or unreadable file)");
      return;
   }
   std::ostringstream text;
   text << is.rdbuf();
   ReadText(text.str());
   for (auto& b : mBlocksByName)
   {
      CifDataBlock& block = b.second;
      // The order counts for ReadCell and ReadAtomSites: the conversion between fractional and
      // Cartesian coordinates uses the cell matrices.
      block.ReadNames();
      block.ReadCell();
      block.ReadSpaceGroup();
      block.ReadAtomSites();
      block.ReadPowderData();
   }
}

// Fills the tag and loop tables of the blocks but does not interpret them, so cell, atoms and
// powder data stay unset.
void CifFile::ReadBlocks(std::istream& is)
{
   std::ostringstream text;
   text << is.rdbuf();
   ReadText(text.str());
}

// Walks through the text item by item, choosing the branch by the first character: comment, tag
// with value, data_ header, loop_, or a line that is not understood. After a problem it carries on
// with the next item or line, so one error does not cost the rest of the file. Items before the
// first header go to a block with an empty name.
void CifFile::ReadText(const std::string& textIn)
{
   ProblemSink sink;
   sink.errors = &mErrors;
   sink.source = mSourceName;
   if (textIn.find('\0') != std::string::npos)
   {
      StringSource s(textIn);
      sink.Report(s.LineOf(textIn.find('\0')),
                  "binary data (NUL byte): not a CIF text, nothing read");
      return;
   }
   // A UTF-8 byte-order mark is not part of the text.
   const size_t start = textIn.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
   // src keeps a reference to this copy, and the offsets used for the loop header below index into
   // it, so it must stay unchanged to the end of the function.
   const std::string text = textIn.substr(start);
   StringSource src(text);

   std::string current;
   char lastChar = ' ';
   // Blocks may already be present from an earlier call, so the final check compares with this
   // number instead of with zero.
   const size_t nbBlocksBefore = mBlocksByName.size();
   bool anyItem = false;

   // current is captured by reference, so a comment goes to the block open at that moment, or to
   // the file while no named block is open.
   auto addComment = [&](const std::string& line)
   {
      if (current.empty())
         mFileComments.push_back(line);
      else
         mBlocksByName[current].mCommentLines.push_back(line);
   };

   while (true)
   {
      SkipBlanks(src, lastChar);
      if (src.Eof()) break;
      const int c = src.Peek();
      const int line = src.Line();
      if (c == '#')
      {
         addComment(ReadRestOfLine(src));
         lastChar = '\n';
      }
      else if (c == '_')
      {
         const CifTagName tag(ReadWord(src));
         // Checked before reading so that the next item is not swallowed as a value. With "_a"
         // followed by "_b 1", the first tag is reported and the second is read normally.
         if (!ValueFollows(src, lastChar))
         {
            sink.Report(line, "tag " + tag + " has no value");
            continue;
         }
         const int valueLine = src.Line();
         const std::string value = ReadValue(src, lastChar, &sink);
         CifDataBlock& block = mBlocksByName[current];
         // A tag given again overwrites both value and line, so the last one counts.
         block.mLineByTag[tag] = valueLine;
         std::map<CifTagName, std::string>::iterator pos = block.mValueByTag.find(tag);
         if (pos == block.mValueByTag.end())
            block.mValueByTag.insert(std::make_pair(tag, value));
         else
            pos->second = value;
         anyItem = true;
      }
      else if ((c == 'd' || c == 'D') &&
               [&]
               {
                  // Looks at the whole word and rewinds, so a word that merely begins with d, such
                  // as "date", falls through to the last branch.
                  const size_t p = src.Tell();
                  const std::string w = ReadWord(src);
                  src.Seek(p);
                  return StartsWithNoCase(w, "data_");
               }())
      {
         // Drops the five characters of "data_"; the rest is the block name with its case kept. A
         // name that occurs again starts over with an empty block.
         current = ReadWord(src).substr(5);
         mBlocksByName[current] = CifDataBlock();
         anyItem = true;
      }
      else if ((c == 'l' || c == 'L') &&
               [&]
               {
                  const size_t p = src.Tell();
                  const std::string w = ReadWord(src);
                  src.Seek(p);
                  return CifNamesEqual(w, "loop_");
               }())
      {
         ReadWord(src);
         // Column names
         std::vector<CifTagName> columns;
         // Start of each column name, and whether a blank line or a comment precedes it.
         std::vector<size_t> columnStart;
         std::vector<bool> columnAfterGap;
         // Offset just after the previous name. The text from here to the next name shows whether
         // a blank line lies between them.
         size_t previousEnd = src.Tell();
         bool gap = false;
         while (true)
         {
            SkipBlanks(src, lastChar);
            if (src.Eof()) break;
            if (src.Peek() == '#')
            {
               addComment(ReadRestOfLine(src));
               lastChar = '\n';
               gap = true;
            }
            else if (src.Peek() == '_')
            {
               const size_t tagStart = src.Tell();
               const std::string between = text.substr(previousEnd, tagStart - previousEnd);
               // Names on successive lines have one line end between them; two or more mean a
               // blank line.
               if (std::count(between.begin(), between.end(), '\n') >= 2) gap = true;
               columnStart.push_back(tagStart);
               // The first name has no gap by definition, so a loop cannot be cut down to zero
               // columns later.
               columnAfterGap.push_back(gap && !columns.empty());
               columns.push_back(CifTagName(ReadWord(src)));
               previousEnd = src.Tell();
               gap = false;
            }
            else
               break;
         }
         if (columns.empty())
         {
            sink.Report(line, "loop_ without column names");
            // Nothing after loop_ has been consumed except blanks and comments, so the main loop
            // goes on with whatever stands there.
            continue;
         }
         // Rows
         std::vector<std::vector<std::string>> values(columns.size());
         std::vector<std::vector<int32_t>> valueLines(columns.size());
         while (true)
         {
            // Comments are handled separately here so that those between rows are stored. Comments
            // inside a row are dropped by ValueFollows.
            SkipBlanks(src, lastChar);
            if (src.Eof() || src.Peek() == '_') break;
            if (src.Peek() == '#')
            {
               addComment(ReadRestOfLine(src));
               lastChar = '\n';
               continue;
            }
            const size_t p = src.Tell();
            const int rowLine = src.Line();
            const std::string w = ReadWord(src);
            src.Seek(p);
            // A quoted word still carries its quote, so this stops at real keywords and not at a
            // value like 'data_1'.
            if (IsReservedWord(w)) break;
            std::vector<std::string> row;
            std::vector<int32_t> rowLines;
            row.reserve(columns.size());
            for (size_t k = 0; k < columns.size(); ++k)
            {
               // The first value needs no check, because the tests above have just made it. The
               // row may spread over several lines; line ends do not matter.
               if (k > 0 && !ValueFollows(src, lastChar)) break;
               rowLines.push_back(src.Line());
               row.push_back(ReadValue(src, lastChar, &sink));
            }
            if (row.size() < columns.size() && values[0].empty())
            {
               // A loop with no values followed, after a blank line or a comment, by
               // single tags: the loop ends at the gap and the tags are read as such.
               size_t g = 1;
               while (g < columns.size() && !columnAfterGap[g]) ++g;
               if (g < columns.size())
               {
                  // Take loop_ with _a and _b, a blank line, then "_c 5" and "_d 7". The header
                  // takes _a, _b and _c, and the row stops after 5 because a tag follows. g is 2,
                  // so the loop keeps _a and _b without values, and reading resumes at _c, which
                  // then gets the value 5.
                  sink.Report(line, "loop (" + columns[0] +
                                       ", ...) has no values; the names from line " +
                                       std::to_string(src.LineOf(columnStart[g])) +
                                       " on are read as single tags");
                  columns.resize(g);
                  values.resize(g);
                  valueLines.resize(g);
                  src.Seek(columnStart[g]);
                  break;
               }
            }
            // With 3 columns and 8 values, two rows are kept and the last one, with 2 values, is
            // reported and left out. Columns thus keep equal lengths, which the readers of the
            // tables rely on.
            if (row.size() < columns.size())
            {
               sink.Report(rowLine, "loop (" + columns[0] + ", ...) of " +
                                       std::to_string(columns.size()) +
                                       " columns ends with a row of " + std::to_string(row.size()) +
                                       " value(s): that row is left out");
               break;
            }
            for (size_t k = 0; k < columns.size(); ++k)
            {
               values[k].push_back(row[k]);
               valueLines[k].push_back(rowLines[k]);
            }
         }
         // The set of column names is the key of the table within its block, so a later loop with
         // the same names, in whatever order, replaces the earlier one.
         std::set<CifTagName> key;
         CifDataBlock::LoopTable table;
         for (size_t k = 0; k < columns.size(); ++k)
         {
            // insert returns false in second for a name already present, also when it differs in
            // case alone. The first column keeps its values.
            if (!key.insert(columns[k]).second)
            {
               sink.Report(line,
                           "loop column " + columns[k] + " given twice: the second one is ignored");
               continue;
            }
            table.insert(std::make_pair(columns[k], std::move(values[k])));
            mBlocksByName[current].mLinesByColumn[columns[k]] = std::move(valueLines[k]);
         }
         mBlocksByName[current].mLoopTables[key] = std::move(table);
         anyItem = true;
      }
      else
      {
         // Drops the whole line, so a stray sentence gives one message and not one for each word.
         const std::string rest = ReadRestOfLine(src);
         lastChar = '\n';
         // Save frames and global blocks are not read; their header lines are only reported.
         const bool frame = StartsWithNoCase(rest, "save_") || StartsWithNoCase(rest, "global_");
         // Past the reporting limit these lines are no longer printed, except for frame headers,
         // which are not counted as errors.
         if (frame || sink.count < kMaxReportedProblems)
            std::cout << "WARNING: did not understand : " << rest << std::endl;
         if (!frame) sink.Report(line, "text not understood: " + rest.substr(0, 80));
      }
   }
   // A file holding just comments or unreadable lines ends up here too, so that an empty result
   // does not pass without an error.
   if (!anyItem && mBlocksByName.size() == nbBlocksBefore)
      sink.Report(0, text.empty() ? "empty file, no CIF data"
                                  : "no CIF data block, tag or loop found");
}

} // namespace Delmora
