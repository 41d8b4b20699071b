// Powder pattern file readers (one per instrument or program layout), the import of
// CIF powder blocks, and the text table of a pattern.
//
// Every reader parses the whole file first and changes the pattern only once the file
// has been read without error, so a failed import leaves the previous data in place.
// Errors raise DelmoraException with the file name and the line.
#include "Delmora/powder/PowderPattern.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Delmora/core/ColumnFormat.h"

#include "Delmora/core/CIF.h"

namespace Delmora
{

namespace
{
// Radians per degree. File angles in degrees are multiplied by it as they enter ImportedPoints, so
// everything from there to the pattern is in radians; messages convert back for display.
const double kDegree = 0.017453292519943295;
// Radians per hundredth of a degree, for the GSAS angles: a file value of 1000 is 10 degrees,
// stored as 0.1745 radians.
const double kCentiDegree = 0.00017453292519943296;

// The line feed counts as a blank too. NextWord() relies on this to walk from one line to the
// next, and counts lines while it does so.
bool IsBlank(const char c)
{
   return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Returns a view into the caller's text, not a copy, so the result is valid only as long as that
// text lives unchanged.
std::string_view Trim(std::string_view s)
{
   while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
   while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
   return s;
}

// ParseNumber() comes before the full definition of Reader, so it can only hold a pointer to one
// and hand it to FailOutOfRange(), which is defined after the class.
class Reader;
/// The reader whose file is being parsed, for the refusal of numbers out of range.
thread_local const Reader* tlReader = nullptr;
[[noreturn]] void FailOutOfRange(const Reader& r, std::string_view text);

/// The whole text must be one finite number (a leading '+' is allowed). Every value is
/// stored in single precision: a number beyond its range makes the reader fail (naming
/// the file and the line), it is never stored as infinite.
bool ParseNumber(std::string_view s, double& v)
{
   // from_chars does not skip leading blanks, and fixed-width fields arrive padded, so "   12.5"
   // would be refused without the trim.
   s = Trim(s);
   // from_chars accepts a leading minus but no plus, so the plus is dropped here. A lone "+"
   // becomes empty and is refused by the next test.
   if (!s.empty() && s.front() == '+') s.remove_prefix(1);
   if (s.empty()) return false;
   const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
   // from_chars reports the same error for too large and too small and leaves v untouched in both
   // cases, so strtod tells them apart: "1e400" gives infinity and fails, "1e-400" does not and is
   // stored as 0.
   if (r.ptr == s.data() + s.size() && r.ec == std::errc::result_out_of_range)
   {
      // Too small is 0; too large for a double is out of range like too large for a float.
      if (std::isinf(std::strtod(std::string(s).c_str(), nullptr)))
      {
         if (tlReader != nullptr) FailOutOfRange(*tlReader, s);
         return false;
      }
      v = 0;
      return true;
   }
   // The pointer test refuses trailing text such as "12abc". The finite test is needed as well,
   // because from_chars reads the words "inf" and "nan" as valid numbers.
   if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
   // A value such as 1e39 fits a double but becomes infinite in single precision. With an active
   // reader this throws instead of returning false, so callers that treat false as "not a number"
   // (header lines, end of columns) never see it.
   if (!std::isfinite(REAL(v)))
   {
      if (tlReader != nullptr) FailOutOfRange(*tlReader, s);
      return false;
   }
   return true;
}

/// A file read whole into memory, walked by lines or by blank-separated words.
/// Carriage returns count as blanks, so CRLF and LF files read alike.
class TextFile
{
public:
   // Returns false both for a file that cannot be opened or read and for one that is too large;
   // the caller tells them apart with TooLarge(). An empty file opens normally, and the first read
   // then reports the end.
   bool Open(const std::string& fileName)
   {
      // Binary mode keeps the bytes as they are on every platform, so the size found by seeking
      // matches the text and carriage returns are left to IsBlank() and GetLine().
      std::ifstream f(fileName.c_str(), std::ios::in | std::ios::binary);
      if (!f) return false;
      // Far beyond any powder pattern: refused before it is read into memory.
      const std::streamoff kMaxSize = std::streamoff(1) << 30;
      f.seekg(0, std::ios::end);
      const std::streamoff size = f.tellg();
      mTooLarge = size > kMaxSize;
      if (mTooLarge) return false;
      f.seekg(0, std::ios::beg);
      std::ostringstream ss;
      ss << f.rdbuf();
      if (f.bad()) return false;
      mText = ss.str();
      mPos = 0;
      mLine = 1;
      mLastLine = 0;
      return true;
   }
   size_t Size() const { return mText.size(); }
   bool TooLarge() const { return mTooLarge; }
   // The position may stand before trailing blanks, so false here does not promise another word;
   // NextWord() skips the blanks first and tests again.
   bool AtEnd() const { return mPos >= mText.size(); }
   /// Line of the next character to be read.
   int CurrentLine() const { return mLine; }
   /// Line of the last line or word returned.
   int LastLine() const { return mLastLine; }

   /// The next line, without its line end and trailing carriage return.
   bool GetLine(std::string& line)
   {
      if (AtEnd()) return false;
      const size_t end = mText.find('\n', mPos);
      // A last line without a line feed is still returned. A file that ends with one yields no
      // extra empty line, since the position then equals the size: "a\nb\n" and "a\nb" both give
      // two lines.
      const size_t stop = end == std::string::npos ? mText.size() : end;
      line.assign(mText, mPos, stop - mPos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      mLastLine = mLine;
      mPos = end == std::string::npos ? mText.size() : end + 1;
      ++mLine;
      return true;
   }
   void SkipLine()
   {
      std::string dummy;
      GetLine(dummy);
   }
   /// The rest of the current line is dropped (nothing when at the start of a line).
   void SkipRestOfLine()
   {
      // NextWord() stops on the blank after a word, so after the last header number the line feed
      // is still unread. With "10 0.05 100 title", the position is just before " title", and the
      // rest of that line is dropped.
      if (mPos > 0 && mText[mPos - 1] == '\n') return;
      SkipLine();
   }
   /// The next blank-separated word; false at the end of the file.
   bool NextWord(std::string& word)
   {
      // Line feeds are counted here, when the blanks before a word are skipped, not when the
      // previous word ends. LastLine() therefore still names the line of the word just returned,
      // and at the end of the file it keeps the line of the last word.
      while (mPos < mText.size() && IsBlank(mText[mPos]))
      {
         if (mText[mPos] == '\n') ++mLine;
         ++mPos;
      }
      if (AtEnd()) return false;
      const size_t start = mPos;
      while (mPos < mText.size() && !IsBlank(mText[mPos])) ++mPos;
      word.assign(mText, start, mPos - start);
      mLastLine = mLine;
      return true;
   }

private:
   std::string mText;
   size_t mPos = 0;
   int mLine = 1;
   int mLastLine = 0;
   bool mTooLarge = false;
};

/// Errors of one reader: messages start with the reader's name and the file name.
class Reader
{
public:
   // mPrevious takes the reader that was active before this one; the destructor puts it back, so
   // readers nest like a stack within a thread.
   Reader(const char* function, const std::string& fileName, const char* openError)
      : mFunction(function), mFileName(fileName), mPrevious(tlReader)
   {
      bool opened = false;
      try
      {
         // The whole file is held in memory, so running out of it is a possible outcome of
         // opening; it is turned into the exception type that callers of the importers expect.
         opened = mFile.Open(fileName);
      }
      catch (const std::bad_alloc&)
      {
         throw DelmoraException(std::string(function) + ": not enough memory to read the file " +
                                fileName);
      }
      // Must come before the test of opened: Open() also returns false for a file that is too
      // large, and the general message would hide the reason.
      if (mFile.TooLarge())
         throw DelmoraException(std::string(function) + ": the file " + fileName +
                                " is larger than 1 GiB, far beyond any powder pattern: not read");
      if (!opened) throw DelmoraException(std::string(openError) + fileName);
      // Set last, once nothing more can throw. The destructor does not run for a constructor that
      // throws, so setting it earlier would leave tlReader pointing to a reader that no longer
      // exists.
      tlReader = this;
   }
   // Also runs when a failed import unwinds, so a later ParseNumber() outside an import does not
   // report through a dead reader.
   ~Reader() { tlReader = mPrevious; }
   // tlReader holds the address of this very object, so a copy could not take its place.
   Reader(const Reader&) = delete;
   Reader& operator=(const Reader&) = delete;
   TextFile& File() { return mFile; }
   int LastLine() const { return mFile.LastLine(); }
   const std::string& FileName() const { return mFileName; }
   // A line of 0 or less means that the error belongs to no particular line, and the message then
   // names the file only.
   [[noreturn]] void Fail(const int line, const std::string& what) const
   {
      std::ostringstream os;
      os << mFunction << ": " << what << " (file " << mFileName;
      if (line > 0) os << ", line " << line;
      os << ")";
      throw DelmoraException(os.str());
   }
   // Same text as Fail(), but it goes to the message sink and the import carries on.
   void Warn(const int line, const std::string& what) const
   {
      std::ostringstream os;
      os << mFunction << ": " << what << " (file " << mFileName;
      if (line > 0) os << ", line " << line;
      os << ")";
      (*gMessageSink)(os.str());
   }
   /// The next free-format number; fails at the end of the file or on another word.
   double Number(const std::string& what)
   {
      // Words are taken across line ends, so header numbers may stand on one line or several. Only
      // the first 40 characters of a bad word are quoted, to keep the message short when the file
      // is not text.
      std::string w;
      if (!mFile.NextWord(w)) Fail(mFile.LastLine(), "the file ends before " + what);
      double v;
      if (!ParseNumber(w, v))
         Fail(mFile.LastLine(), "cannot read " + what + " from \"" + w.substr(0, 40) + "\"");
      return v;
   }
   /// n free-format values; a file with fewer values is an error.
   std::vector<double> Numbers(const uint32_t n, const char* what)
   {
      std::vector<double> v;
      // n comes from the file's header. Each value takes at least one character, so the file size
      // bounds the reservation: a 500-byte file reserves at most 500 values whatever it announces.
      v.reserve(std::min<size_t>(n, mFile.Size()));
      std::string w;
      // Stops right after the nth word, leaving the rest unread. That is how one call can read the
      // intensities and the next call the sigmas that follow them, even on the same line.
      while (v.size() < n)
      {
         if (!mFile.NextWord(w))
         {
            std::ostringstream os;
            os << "the file ends after " << v.size() << " of the " << n << " " << what
               << " announced";
            Fail(mFile.LastLine(), os.str());
         }
         double x;
         if (!ParseNumber(w, x))
         {
            std::ostringstream os;
            os << "cannot read " << what << " #" << v.size() + 1 << " from \"" << w.substr(0, 40)
               << "\"";
            Fail(mFile.LastLine(), os.str());
         }
         v.push_back(x);
      }
      return v;
   }
   /// Number of points of a (min, step, max) grid, checked against the file size.
   uint32_t GridCount(const double min, const double step, const double max, const int line)
   {
      // A step such as 1e-50 passes this test but is 0 in single precision. The quotient below is
      // then infinite or not a number, and either the test of q or CheckCount() refuses it.
      if (!(step != 0)) Fail(line, "the step of the 2theta grid is 0");
      // In single precision, as the values are stored; the 1.001 guards against rounding down.
      const double q = double(REAL(REAL(max) - REAL(min)) / REAL(step)) + 1.001;
      if (!(q >= 2)) Fail(line, "the 2theta range (min, step, max) holds fewer than 2 points");
      return CheckCount(q, line);
   }
   uint32_t CheckCount(const double count, const int line)
   {
      // Written as a negated comparison so that a count that is not a number is refused as well.
      if (!(count >= 2)) Fail(line, "fewer than 2 points announced");
      // Every point takes at least a character or two: a count far beyond the file size
      // is a broken header (and must not size the arrays).
      if (count > 4 * double(mFile.Size()) + 1000)
      {
         std::ostringstream os;
         os.precision(12);
         os << "the header announces " << count << " points, more than the file can hold";
         Fail(line, os.str());
      }
      // The conversion drops the fraction that GridCount() adds. The limit above leaves wide room:
      // a 100-byte file may announce up to 1400 points, and one that really holds fewer fails
      // later, when its values run out.
      return uint32_t(count);
   }

private:
   const char* mFunction;
   std::string mFileName;
   TextFile mFile;
   const Reader* mPrevious;
};

void FailOutOfRange(const Reader& r, const std::string_view text)
{
   // Every number is parsed right after its line or word was taken from the file.
   r.Fail(r.LastLine(), "the value \"" + std::string(text.substr(0, 40)) +
                           "\" is beyond the range of single precision");
}

/// n values in fixed fields of the given width, perLine fields a line. Each field is
/// parsed on its own; a blank or missing field reads as 0.
std::vector<double> FixedFields(Reader& r, const uint32_t n, const int width, const int perLine,
                                const char* what)
{
   // Fields are found by column, not by blanks, because neighbouring values may touch: with a
   // width of 8, field 2 is characters 16 to 23 whatever stands there.
   std::vector<double> v;
   v.reserve(std::min<size_t>(n, r.File().Size()));
   std::string line;
   while (v.size() < n)
   {
      if (!r.File().GetLine(line))
      {
         std::ostringstream os;
         os << "the file ends after " << v.size() << " of the " << n << " " << what << " announced";
         r.Fail(r.File().LastLine(), os.str());
      }
      // The last line is left as soon as n values are in, and its remaining fields are dropped. A
      // second call, as for sigmas, therefore starts on a fresh line: 25 values at 10 a line use
      // three lines.
      for (int k = 0; k < perLine && v.size() < n; ++k)
      {
         const size_t start = size_t(k) * size_t(width);
         // substr() throws when the start lies beyond the end of the string, so a short line is
         // given an empty field instead, which then reads as 0.
         const std::string_view field = start < line.size()
                                           ? std::string_view(line).substr(start, size_t(width))
                                           : std::string_view();
         double x = 0;
         if (!Trim(field).empty() && !ParseNumber(field, x))
            r.Fail(r.File().LastLine(), std::string("cannot read ") + what + " from the field \"" +
                                           std::string(field) + "\"");
         v.push_back(x);
      }
   }
   return v;
}

/// Rows of a column file: the first ncol numbers of each line. Blank lines and lines
/// starting with '#' are skipped; lines before the first row that do not start with ncol
/// numbers are header lines. After the first row, the first unreadable line ends the data.
struct Columns
{
   std::vector<double> col[3];
   std::vector<int> line; ///< line of each row
   int headerLines = 0;
   int stopLine = 0; ///< line that ended the data early (0 at the end of the file)
};

// Needs an active reader. Fills only the first ncol columns, all of the same length as the line
// list, so row i of each column comes from the file line line[i].
Columns ReadColumns(Reader& r, const int ncol)
{
   Columns c;
   std::string line;
   while (r.File().GetLine(line))
   {
      const std::string_view t = Trim(line);
      if (t.empty() || t.front() == '#') continue;
      // Words beyond the first ncol are never looked at, so trailing comments or further columns
      // do no harm.
      std::istringstream is{std::string(t)};
      double v[3];
      int k = 0;
      std::string w;
      while (k < ncol && (is >> w) && ParseNumber(w, v[k])) ++k;
      if (k < ncol)
      {
         // The first column is empty exactly until the first full row is stored, so it tells
         // header lines from the end of the data. With ncol 2, "Sample 5" before the data is a
         // header line; after the data have begun it stops the reading.
         if (c.col[0].empty())
         {
            ++c.headerLines;
            continue;
         }
         c.stopLine = r.File().LastLine();
         break;
      }
      for (int j = 0; j < ncol; ++j) c.col[j].push_back(v[j]);
      c.line.push_back(r.File().LastLine());
   }
   return c;
}

// Called before WarnColumnStop(), so a file with too few points gives one error rather than a
// warning about points that are then refused. When the data ran to the end of the file, stopLine
// is 0 and the message names no line.
void CheckColumnCount(Reader& r, const Columns& c)
{
   const size_t n = c.col[0].size();
   if (n >= 2) return;
   std::ostringstream os;
   if (n == 0)
      os << "no data point found";
   else
      os << "only one data point found (at least 2 are needed)";
   if (c.headerLines > 0) os << " after " << c.headerLines << " header line(s)";
   r.Fail(c.stopLine, os.str());
}

// A file that breaks off into text after at least two rows is still imported with the rows before
// it; this message is the only sign that the rest was left out.
void WarnColumnStop(Reader& r, const Columns& c)
{
   if (c.stopLine > 0)
   {
      std::ostringstream os;
      os << "reading stopped at an unreadable line; " << c.col[0].size() << " points kept";
      r.Warn(c.stopLine, os.str());
   }
}

/// Points read from a file, ready to be installed.
struct ImportedPoints
{
   // Chooses the abscissa: when true, gridMin and gridStep define it and x is not used; when
   // false, x must hold one value per intensity. The step may be negative until CheckPointOrder()
   // has run.
   bool isGrid = false;
   double gridMin = 0, gridStep = 0; ///< radians
   std::vector<double> x;            ///< radians or microseconds (when not a grid)
   std::vector<double> obs, sigma;
   std::vector<int> line; ///< line of each point, when known
   bool tof = false;
   size_t Count() const { return obs.size(); }
};

/// An empty grid of points starting at `min` with `step` (degrees).
ImportedPoints GridPoints(const double min, const double step)
{
   // Leaves the intensities and sigmas empty. The reader fills both to the same length, since
   // Count() looks at the intensities alone and InstallPoints() then reads as many sigmas.
   ImportedPoints d;
   d.isGrid = true;
   d.gridMin = min * kDegree;
   d.gridStep = step * kDegree;
   return d;
}

/// sigma = sqrt(|obs|) for every point read.
void AddRootSigmas(ImportedPoints& d)
{
   // Appends, so it must run once, after all intensities are in. An intensity of 400 gets a sigma
   // of 20. The absolute value keeps the root defined for negative intensities, and an intensity
   // of 0 gets a sigma of 0.
   for (double o : d.obs) d.sigma.push_back(std::sqrt(std::fabs(o)));
}

void ReversePoints(ImportedPoints& p)
{
   // All columns turn together so that each intensity keeps its own abscissa, sigma and file line.
   // A column left empty stays empty.
   std::reverse(p.x.begin(), p.x.end());
   std::reverse(p.obs.begin(), p.obs.end());
   std::reverse(p.sigma.begin(), p.sigma.end());
   std::reverse(p.line.begin(), p.line.end());
}

/// Time-of-flight points are stored with decreasing time of flight.
void MakeTofDecreasing(ImportedPoints& p)
{
   // Compares only the two ends and says nothing of the points between; CheckPointOrder() tests
   // each pair afterwards.
   if (p.x.size() >= 2 && p.x.back() > p.x.front()) ReversePoints(p);
}

/// The message of a failed import: through the reader (file and line) when one is active.
[[noreturn]] void FailImport(const int line, const std::string& what, const std::string& source)
{
   // Files are parsed under a Reader, which knows the file name. CIF data come already parsed, so
   // without an active reader the source text is all that can identify them.
   if (tlReader != nullptr) tlReader->Fail(line, what);
   throw DelmoraException("PowderPattern import: " + what +
                          (source.empty() ? "" : " (" + source + ")"));
}

/// The point index grows with sin(theta)/lambda: 2theta increasing, time of flight
/// decreasing. Points given the other way round as a whole are reversed (with a message);
/// points out of order, or a grid that ends beyond single precision, are refused.
void CheckPointOrder(ImportedPoints& d, const std::string& source)
{
   const size_t n = d.Count();
   if (d.isGrid)
   {
      // Tested in double precision before anything is stored. Start and step can each fit single
      // precision while the last point, start + (n - 1) * step, does not.
      if (n >= 1 && !std::isfinite(REAL(d.gridMin + double(n - 1) * d.gridStep)))
         FailImport(0, "the 2theta grid ends beyond the range of single precision", source);
      if (d.gridStep < 0 && n >= 2)
      {
         // The last point becomes the first. A grid of 1801 points from 100 degrees by -0.05 turns
         // into one from 10 degrees by 0.05, with intensities and sigmas reversed to match; there
         // is no x to turn. The start must be moved before the sign of the step is changed.
         d.gridMin += double(n - 1) * d.gridStep;
         d.gridStep = -d.gridStep;
         std::reverse(d.obs.begin(), d.obs.end());
         std::reverse(d.sigma.begin(), d.sigma.end());
         (*gMessageSink)(
            "PowderPattern import: the 2theta step is negative; the points are stored in "
            "increasing 2theta" +
            (source.empty() ? std::string() : " (" + source + ")"));
      }
      return;
   }
   if (n < 2) return;
   // Time-of-flight points are reversed without a message, as increasing times are a normal file
   // order; reversed 2theta is reported to the user.
   if (d.tof)
      MakeTofDecreasing(d);
   else if (d.x.back() < d.x.front())
   {
      ReversePoints(d);
      (*gMessageSink)(
         "PowderPattern import: 2theta decreases along the file; the points are stored in "
         "increasing 2theta" +
         (source.empty() ? std::string() : " (" + source + ")"));
   }
   // Compared as REAL because that is how the points are stored: two values that differ only in
   // double precision would become equal. Equal neighbours are refused too, so the stored abscissa
   // is strictly monotonic.
   for (size_t i = 1; i < n; ++i)
      if (d.tof ? !(REAL(d.x[i]) < REAL(d.x[i - 1])) : !(REAL(d.x[i]) > REAL(d.x[i - 1])))
      {
         std::ostringstream os;
         os.precision(9);
         // The points are in radians by now; the message goes back to degrees so that the user
         // finds the numbers as they stand in a 2theta file.
         os << (d.tof ? "time of flight " : "2theta ") << (d.tof ? d.x[i] : d.x[i] / kDegree)
            << " does not " << (d.tof ? "decrease" : "increase") << " from the point before ("
            << (d.tof ? d.x[i - 1] : d.x[i - 1] / kDegree) << "): the points must run one way";
         FailImport(i < d.line.size() ? d.line[i] : 0, os.str(), source);
      }
}

// Angles and step are in degrees. Some readers pass the header's own values, the others go through
// SendGridMessage() and show what was stored.
void SendAngleMessage(const size_t n, const double first, const double last, const double step)
{
   char buf[200];
   std::snprintf(buf, sizeof(buf),
                 "Imported powder pattern: %d points, 2theta=%7.3f -> %7.3f, step=%6.3f", int(n),
                 first, last, step);
   (*gMessageSink)(buf);
}

/// The import message for a pattern of `n` 2theta points, from its installed abscissa.
void SendGridMessage(const PowderPattern& p, const int32_t n)
{
   // Reads the pattern's own abscissa, so it must be called after InstallPoints(), and n must be
   // at least 1.
   const RealVector& x = p.GetPowderPatternX();
   SendAngleMessage(n, x(0) * RAD2DEG, x(n - 1) * RAD2DEG, p.GetMeanXStep() * RAD2DEG);
}

/// sqrt(|I| / N), a count N of 0 or less taken as one measurement (never an infinite sigma).
double CountSigma(const double intensity, const double count)
{
   // The intensity is taken as a mean over N detectors: 1250 seen by 2 detectors gives sqrt(1250 /
   // 2) = 25.
   const double nb = count > 0 ? count : 1;
   return std::sqrt(std::fabs(intensity) / nb);
}

} // namespace

// Installs parsed points into the pattern (the caller passes its own protected members).
static void InstallPoints(PowderPattern& p, RealVector& obs, RealVector& sigma,
                          RefinableObjClock& clockObs, ImportedPoints& d,
                          const std::string& source = std::string())
{
   // The last step that can refuse the points by their values. It comes before any change to the
   // radiation, the abscissa or the intensities, so refused points leave these as they were.
   CheckPointOrder(d, source);
   const int32_t n = int32_t(d.Count());
   if (d.tof)
   {
      // The spectrum is switched before the abscissa is set, so that the new values are never held
      // together with the wrong kind of radiation.
      Radiation& rad = p.GetRadiation();
      rad.SetSpectrum(SPECTRUM_TIME_OF_FLIGHT);
      rad.SetRadiationType(RADIATION_NEUTRON);
      rad.SetLinearPolarRate(0);
   }
   else if (p.IsTimeOfFlight())
   {
      // 2theta data on a time-of-flight pattern would be read as microseconds.
      p.GetRadiation().SetSpectrum(SPECTRUM_MONOCHROMATIC);
      (*gMessageSink)("The pattern \"" + p.GetName() +
                      "\" now holds 2theta data: its radiation is no longer time of flight");
   }
   // A regular grid is passed as start and step, anything else as a full list of points.
   // CheckPointOrder() has already made both run the right way.
   if (d.isGrid)
      p.SetPowderPatternGrid(uint32_t(n), REAL(d.gridMin), REAL(d.gridStep));
   else
   {
      RealVector x(n);
      for (int32_t i = 0; i < n; ++i) x(i) = REAL(d.x[size_t(i)]);
      p.SetPowderPatternXGrid(x);
   }
   // Writes by index without resizing, so it has to follow the call that sets the abscissa for n
   // points.
   for (int32_t i = 0; i < n; ++i)
   {
      obs(i) = REAL(d.obs[size_t(i)]);
      sigma(i) = REAL(d.sigma[size_t(i)]);
   }
   // Uses the sigmas written just above, so it cannot move before the loop. The clock ticks last,
   // when the observed data are complete, so that whatever depends on them is recomputed.
   p.SetWeightToInvSigmaSquared();
   clockObs.Tick();
}

//######################################################################
// Grid formats: a (min, step, max) or (min, step) header, then intensities
//######################################################################
void PowderPattern::ImportPowderPatternFullprof(const std::string& fileName)
{
   Reader r("PowderPattern::ImportPowderPatternFullprof()", fileName,
            "PowderPattern::ImportPowderPatternFullprof() : Error opening file for input:");
   const double min = r.Number("the first 2theta"), step = r.Number("the 2theta step"),
                max = r.Number("the last 2theta");
   const uint32_t n = r.GridCount(min, step, max, r.File().LastLine());
   // The header line may go on with a title. Without this, Numbers() would take its words for
   // intensities and fail.
   r.File().SkipRestOfLine();
   ImportedPoints d = GridPoints(min, step);
   d.obs = r.Numbers(n, "intensities");
   AddRootSigmas(d);
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d);
   RefreshWindow();
   SendAngleMessage(n, min, max, step);
}

void PowderPattern::ImportPowderPatternFullprof4(const std::string& fileName)
{
   Reader r("PowderPattern::ImportPowderPatternFullprof4()", fileName,
            "PowderPattern::ImportPowderPatternFullprof4() : Error opening file for input:");
   std::string line;
   if (!r.File().GetLine(line)) r.Fail(1, "the file is empty");
   double v[3];
   {
      std::istringstream is(line);
      std::string w;
      for (int k = 0; k < 3; ++k)
         if (!(is >> w) || !ParseNumber(w, v[k]))
            r.Fail(1, "the first line must start with 2theta min, step and max");
   }
   const uint32_t n = r.GridCount(v[0], v[1], v[2], 1);
   ImportedPoints d = GridPoints(v[0], v[1]);
   // Ten fields of 8 characters a line. The sigmas start on a new line after the last line of
   // intensities, even when that line is not full: 25 points take three lines of each.
   d.obs = FixedFields(r, n, 8, 10, "intensities");
   d.sigma = FixedFields(r, n, 8, 10, "sigmas");
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d);
   RefreshWindow();
   SendGridMessage(*this, int32_t(n));
}

void PowderPattern::ImportPowderPatternXdd(const std::string& fileName)
{
   Reader r("PowderPattern::ImportPowderPatternXdd()", fileName,
            "PowderPattern::ImportPowderPatternXdd() : Error opening file for input:");
   r.File().SkipLine();
   const double min = r.Number("the first 2theta"), step = r.Number("the 2theta step"),
                max = r.Number("the last 2theta");
   // Kept before three more numbers are read, so that a bad range is reported at the line of the
   // range and not at theirs.
   const int headerLine = r.File().LastLine();
   // The values are not used, but they must be read as numbers to bring the position to the first
   // intensity.
   for (int k = 0; k < 3; ++k) r.Number("the scan parameters after the 2theta range");
   const uint32_t n = r.GridCount(min, step, max, headerLine);
   ImportedPoints d = GridPoints(min, step);
   d.obs = r.Numbers(n, "intensities");
   AddRootSigmas(d);
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d);
   RefreshWindow();
   SendGridMessage(*this, int32_t(n));
}

void PowderPattern::ImportPowderPatternSietronicsCPI(const std::string& fileName)
{
   Reader r("PowderPattern::ImportPowderPatternSietronicsCPI()", fileName,
            "PowderPattern::ImportPowderPatternSietronicsCPI() : Error opening file for input:");
   r.File().SkipLine();
   // This layout gives min, max and step, in that order.
   const double min = r.Number("the first 2theta"), max = r.Number("the last 2theta"),
                step = r.Number("the 2theta step");
   const uint32_t n = r.GridCount(min, step, max, r.File().LastLine());
   std::string w;
   bool found = false;
   // Whatever stands between the 2theta range and the marker is skipped word by word. The match is
   // exact, capitals included, and the intensities start with the next word.
   while (r.File().NextWord(w))
      if (w == "SCANDATA")
      {
         found = true;
         break;
      }
   if (!found) r.Fail(0, "no SCANDATA line before the end of the file");
   ImportedPoints d = GridPoints(min, step);
   d.obs = r.Numbers(n, "intensities");
   AddRootSigmas(d);
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d);
   RefreshWindow();
   SendGridMessage(*this, int32_t(n));
}

void PowderPattern::ImportPowderPatternILL_D1AD2B(const std::string& fileName)
{
   Reader r("PowderPattern::ImportPowderPatternILL_D1AD2B()", fileName,
            "PowderPattern::ImportPowderPatternILL_D1AD2B() : Error opening file for input:");
   // The number of points is the first word of the fourth line.
   for (int k = 0; k < 3; ++k) r.File().SkipLine();
   std::string line;
   if (!r.File().GetLine(line))
      r.Fail(r.File().CurrentLine(), "the file ends before the number of points");
   const int countLine = r.File().LastLine();
   double count = 0;
   {
      std::istringstream is(line);
      std::string w;
      // A count may be written as 1.2e3, but 1200.5 is refused because it is not a whole number.
      if (!(is >> w) || !ParseNumber(w, count) || count != std::floor(count))
         r.Fail(countLine, "the line must start with the number of points");
   }
   const uint32_t n = r.CheckCount(count, countLine);
   const double min = r.Number("the first 2theta"), step = r.Number("the 2theta step");
   if (!(step != 0)) r.Fail(r.File().LastLine(), "the step of the 2theta grid is 0");
   ImportedPoints d = GridPoints(min, step);
   d.obs = r.Numbers(n, "intensities");
   d.sigma = r.Numbers(n, "sigmas");
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d);
   RefreshWindow();
   // This layout gives no last angle, so it is worked out: 901 points from 10 by 0.1 end at 10 +
   // 0.1 * 900 = 100 degrees.
   SendAngleMessage(n, min, min + step * (n - 1), step);
}

void PowderPattern::ImportPowderPatternPSI_DMC(const std::string& fileName)
{
   Reader r("PowderPattern::ImportPowderPatternPSI_DMC()", fileName,
            "PowderPattern::ImportPowderPatternPSI_DMC() : Error opening file for input:");
   r.File().SkipLine();
   r.File().SkipLine();
   const double min = r.Number("the first 2theta"), step = r.Number("the 2theta step"),
                max = r.Number("the last 2theta");
   const uint32_t n = r.GridCount(min, step, max, r.File().LastLine());
   r.File().SkipRestOfLine();
   ImportedPoints d = GridPoints(min, step);
   d.obs = r.Numbers(n, "intensities");
   // The sigmas follow the intensities as free-format numbers, so they may begin on the line where
   // the intensities end, unlike the fixed fields of the Fullprof4 reader.
   d.sigma = r.Numbers(n, "sigmas");
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d);
   RefreshWindow();
   SendGridMessage(*this, int32_t(n));
}

//######################################################################
// Multi-detector layout: fields of 8 characters, (count of detectors, intensity)
//######################################################################
void PowderPattern::ImportPowderPatternMultiDetectorLLBG42(const std::string& fileName)
{
   Reader r(
      "PowderPattern::ImportPowderPatternMultiDetectorLLBG42()", fileName,
      "PowderPattern::ImportPowderPatternMultiDetectorLLBG42() : Error opening file for input:");
   r.File().SkipLine();
   double head[11];
   // All 11 numbers must be present and readable, though only the third (the step) and the seventh
   // (the first 2theta) are used.
   for (int k = 0; k < 11; ++k) head[k] = r.Number("the 11 numbers of the header");
   const double step = head[2], min = head[6];
   if (!(step != 0)) r.Fail(r.File().LastLine(), "the step of the 2theta grid is 0");
   r.File().SkipRestOfLine();

   ImportedPoints d;
   std::string line;
   while (r.File().GetLine(line))
   {
      // The data end at the first line whose first number is negative.
      std::istringstream is(line);
      std::string first;
      if (!(is >> first)) continue; // blank line
      double v;
      // A first word such as "-1000" closes the data, and nothing after it is read. A first word
      // that is no number is left for the field checks below, which report it.
      if (ParseNumber(first, v) && v < 0) break;
      // Only the right side is trimmed: leading blanks belong to the first field, and removing
      // them would shift every column.
      std::string_view s(line);
      while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
      const size_t nf = s.size() / 8;
      if (s.size() % 8 != 0)
         r.Fail(r.File().LastLine(),
                "a data line must hold fields of 8 characters (2 for the count, 6 for the "
                "intensity)");
      for (size_t k = 0; k < nf; ++k)
      {
         const std::string_view field = s.substr(8 * k, 8);
         // The field " 2  1250" splits into a count of 2 and an intensity of 1250, hence a sigma
         // of 25. A blank count means 1 detector, while a blank intensity is an error.
         const std::string_view nField = field.substr(0, 2), iField = field.substr(2, 6);
         double count = 1, intensity;
         if (!Trim(nField).empty() && !ParseNumber(nField, count))
            r.Fail(r.File().LastLine(),
                   "cannot read the detector count of the field \"" + std::string(field) + "\"");
         if (!ParseNumber(iField, intensity))
            r.Fail(r.File().LastLine(),
                   "cannot read the intensity of the field \"" + std::string(field) + "\"");
         d.obs.push_back(intensity);
         d.sigma.push_back(CountSigma(intensity, count));
      }
   }
   // This layout announces no number of points, so CheckCount() never runs and the minimum of 2
   // has to be tested here.
   if (d.Count() < 2)
      r.Fail(r.File().LastLine(),
             d.Count() == 0 ? "no data point found" : "only one data point found");
   d.isGrid = true;
   d.gridMin = min * kDegree;
   d.gridStep = step * kDegree;
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d);
   RefreshWindow();
   SendAngleMessage(d.Count(), min, mX(int32_t(d.Count()) - 1) * RAD2DEG, step);
}

//######################################################################
// Time of flight, X Y sigma columns
//######################################################################
void PowderPattern::ImportPowderPatternTOF_ISIS_XYSigma(const std::string& fileName)
{
   Reader r("PowderPattern::ImportPowderPatternTOF_ISIS_XYSigma()", fileName,
            "PowderPattern::ImportPowderPatternTOF_ISIS_XYSigma():Error opening file for input:");
   r.File().SkipLine();
   Columns c = ReadColumns(r, 3);
   CheckColumnCount(r, c);
   WarnColumnStop(r, c);
   ImportedPoints d;
   // Makes CheckPointOrder() store the points by decreasing time and InstallPoints() switch the
   // radiation to time-of-flight neutrons.
   d.tof = true;
   d.x = std::move(c.col[0]);
   d.obs = std::move(c.col[1]);
   d.sigma = std::move(c.col[2]);
   d.line = std::move(c.line);
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d);
   RefreshWindow();
   // Points are stored with decreasing time, so the smaller end is picked for the message to read
   // from short to long times.
   const int32_t n = int32_t(mNbPoint);
   char buf[200];
   std::snprintf(buf, sizeof(buf), "Imported TOF powder pattern: %d points, TOF=%7.3f -> %7.3f", n,
                 double(std::min(mX(0), mX(n - 1))), double(std::max(mX(0), mX(n - 1))));
   (*gMessageSink)(buf);
}

//######################################################################
// GSAS
//######################################################################
void PowderPattern::ImportPowderPatternGSAS(const std::string& fileName)
{
   const char* fn = "PowderPattern::ImportPowderPatternGSAS()";
   Reader r(fn, fileName, "PowderPattern::ImportPowderPatternGSAS():Error opening file for input:");
   TextFile& f = r.File();
   std::string title;
   f.GetLine(title);
   title = std::string(Trim(title));
   std::cout << "Title:" << title << std::endl;

   // The BANK line
   std::string line;
   std::vector<std::string> words;
   int bankLine = 0;
   // Lines between the title and the first one whose first word is BANK are skipped. The word BANK
   // itself is not kept, so words[0] is the bank number.
   while (f.GetLine(line))
   {
      std::istringstream is(line);
      std::string w;
      if ((is >> w) && w == "BANK")
      {
         bankLine = f.LastLine();
         while (is >> w) words.push_back(w);
         break;
      }
   }
   if (bankLine == 0)
      throw DelmoraException(
         "PowderPattern::ImportPowderPatternGSAS():Could not find BANK statement !! In file: " +
         fileName);
   if (words.size() < 8)
      r.Fail(
         bankLine,
         "the BANK line must hold the bank number, the number of points and of records, the bin "
         "type and 4 coefficients");
   double num[7];
   // Position 3 is left out because it is the bin type, a word. num[0] to num[2] are then the
   // bank, points and records, and num[3] to num[6] the four coefficients.
   const int numIndex[7] = {0, 1, 2, 4, 5, 6, 7};
   for (int k = 0; k < 7; ++k)
      if (!ParseNumber(words[size_t(numIndex[k])], num[k]))
         r.Fail(bankLine, "cannot read \"" + words[size_t(numIndex[k])].substr(0, 40) +
                             "\" on the BANK line");
   // Converting a double beyond the range of int is undefined, so the size is tested first.
   if (!(std::fabs(num[0]) < 1e9)) r.Fail(bankLine, "the bank number is out of range");
   const int bank = int(num[0]);
   const double nbPointRead = num[1], nbRecordRead = num[2];
   std::string binType = words[3];
   const double bcoeff[4] = {num[3], num[4], num[5], num[6]};
   std::string type = words.size() > 8 ? words[8] : "";
   // Both spellings of the constant-step type lead to the same layouts, and a BANK line without a
   // ninth word is read as STD.
   if (binType == "CONST") binType = "CONS";
   if (type.empty()) type = "STD";

   std::cout << "BANK #" << bank << std::endl
             << "Number of data points:" << nbPointRead << std::endl
             << "Number of records:" << nbRecordRead << std::endl
             << "BinType:" << binType << std::endl
             << "BCoeff[1-4]:" << bcoeff[0] << "," << bcoeff[1] << "," << bcoeff[2] << ","
             << bcoeff[3] << std::endl
             << "Type:" << type << std::endl;

   const bool tofBin = binType == "RALF" || binType == "SLOG" || binType == "TIME_MAP";
   enum Layout
   {
      CONS_ESD,
      CONS_STD,
      RALF_ALT,
      FXYE_ANGLE,
      FXYE_TOF,
      UNSUPPORTED
   } layout = UNSUPPORTED;
   // Bin type and data type choose the layout together: the same FXYE lines hold angles under CONS
   // and times of flight under RALF, SLOG or TIME_MAP. Any other pair stays UNSUPPORTED and is
   // refused before a data line is read.
   if (binType == "CONS" && type == "ESD") layout = CONS_ESD;
   if (binType == "CONS" && type == "STD") layout = CONS_STD;
   if (binType == "RALF" && type == "ALT") layout = RALF_ALT;
   if (binType == "CONS" && type == "FXYE") layout = FXYE_ANGLE;
   if (tofBin && type == "FXYE") layout = FXYE_TOF;
   if (layout == UNSUPPORTED)
      throw DelmoraException(
         "PowderPattern::ImportPowderPatternGSAS(): Sorry, this type of format is not handled "
         "yet (send an example file to the Tarsel author)!:" +
         fileName + " (BANK line " + std::to_string(bankLine) + ": " + binType + " " + type +
         "; the pattern is unchanged)");
   if (!(nbPointRead == std::floor(nbPointRead)) || !(nbRecordRead == std::floor(nbRecordRead)) ||
       nbRecordRead < 1)
      r.Fail(bankLine, "the numbers of points and records must be positive integers");
   const uint32_t n = r.CheckCount(nbPointRead, bankLine);
   // Only these two layouts build the abscissa from the coefficients. FXYE and ALT lines carry
   // their own, so a step of 0 does not matter there.
   if ((layout == CONS_ESD || layout == CONS_STD) && !(bcoeff[1] != 0))
      r.Fail(bankLine, "the 2theta step (second coefficient) is 0");
   const double nbRecord = nbRecordRead;

   ImportedPoints d;
   d.tof = layout == RALF_ALT || layout == FXYE_TOF;
   // Fills the abscissa for all n points before any intensity is read; Count() looks at the
   // intensities, so it still starts at 0. With coefficients 1000 and 5, point 2 is at 1010
   // hundredths, or 10.10 degrees.
   if (layout == CONS_ESD || layout == CONS_STD)
      for (uint32_t i = 0; i < n; ++i)
         d.x.push_back((bcoeff[0] + double(i) * bcoeff[1]) * kCentiDegree);

   double records = 0;
   // Ends at whichever comes first, the points or the records announced, so lines of a following
   // bank are not taken for data when the record count is right.
   while (d.Count() < n && records < nbRecord)
   {
      if (!f.GetLine(line))
      {
         std::ostringstream os;
         os << "the file ends after " << d.Count() << " of the " << n << " points announced";
         r.Fail(f.LastLine(), os.str());
      }
      if (Trim(line).empty()) continue; // blank line, no record
      ++records;
      const int ln = f.LastLine();
      const std::string_view s(line);
      // A field that starts beyond the end of a short line is empty instead of making substr()
      // throw; value() then decides whether empty means 0 or an error.
      auto field = [&](const size_t start, const size_t width)
      { return start < s.size() ? s.substr(start, width) : std::string_view(); };
      auto value = [&](const std::string_view fld, const char* what, const bool blankIsZero)
      {
         double v = 0;
         if (Trim(fld).empty() && blankIsZero) return v;
         if (!ParseNumber(fld, v))
            r.Fail(ln, std::string("cannot read ") + what + " from the field \"" +
                          std::string(fld) + "\"");
         return v;
      };
      switch (layout)
      {
         case CONS_ESD:
            // Five pairs a record, 16 characters each: the intensity in the first 8, its sigma in
            // the next 8. A blank or missing field reads as 0.
            for (size_t k = 0; k < 5 && d.Count() < n; ++k)
            {
               d.obs.push_back(value(field(16 * k, 8), "an intensity", true));
               d.sigma.push_back(value(field(16 * k + 8, 8), "a sigma", true));
            }
            break;
         case CONS_STD:
            for (size_t k = 0; k < 10 && d.Count() < n; ++k)
            {
               const std::string_view fld = field(8 * k, 8);
               const std::string_view nField = fld.substr(0, std::min<size_t>(2, fld.size()));
               // The first two characters are the detector count, the next six the intensity. A
               // field cut to two characters or fewer has no intensity part, and it reads as 0.
               const std::string_view iField = fld.size() > 2 ? fld.substr(2) : std::string_view();
               const double count = Trim(nField).empty() ? 1 : value(nField, "a count", false);
               const double intensity = value(iField, "an intensity", true);
               d.obs.push_back(intensity);
               d.sigma.push_back(CountSigma(intensity, count));
            }
            break;
         case RALF_ALT:
            for (size_t k = 0; k < 4 && d.Count() < n; ++k)
            {
               // Leaves only the loop over this record; reading goes on with the next line until
               // the points or the records are used up.
               if (Trim(field(20 * k, 20)).empty()) break; // short last record
               // The 20 characters of a point are 8 for the time, 7 for the intensity and 5 for
               // the sigma. The time is divided by 32, so 32000 is stored as 1000 microseconds,
               // and unlike the other two it may not be blank.
               d.x.push_back(value(field(20 * k, 8), "a time of flight", false) / 32);
               d.obs.push_back(value(field(20 * k + 8, 7), "an intensity", true));
               d.sigma.push_back(value(field(20 * k + 15, 5), "a sigma", true));
            }
            break;
         case FXYE_ANGLE:
         case FXYE_TOF:
         {
            std::istringstream is(line);
            std::string w;
            double v[3];
            int k = 0;
            while (k < 3 && (is >> w) && ParseNumber(w, v[k])) ++k;
            if (k < 3) r.Fail(ln, "a data line must hold X, intensity and sigma");
            // The X of an angle file is in hundredths of a degree; a time of flight is taken as it
            // is.
            d.x.push_back(layout == FXYE_ANGLE ? v[0] * kCentiDegree : v[0]);
            d.line.push_back(ln);
            d.obs.push_back(v[1]);
            d.sigma.push_back(v[2]);
            break;
         }
         default:
            break;
      }
   }
   // The records ran out first: for example, 10 full STD records hold 100 points, which is an
   // error if 120 were announced.
   if (d.Count() < n)
   {
      std::ostringstream os;
      os << "the " << nbRecord << " records announced hold only " << d.Count() << " of the " << n
         << " points announced";
      r.Fail(f.LastLine(), os.str());
   }
   d.x.resize(n);

   // Other banks are not read: say so.
   int otherBanks = 0;
   while (f.GetLine(line))
   {
      std::istringstream is(line);
      std::string w;
      if ((is >> w) && w == "BANK") ++otherBanks;
   }

   // Only a pattern that still has the default name takes the title; a name already given is kept.
   if (GetName() == "Change Me!") SetName(title);
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d);
   RefreshWindow();
   const int32_t nn = int32_t(mNbPoint);
   char buf[200];
   if (d.tof)
      std::snprintf(buf, sizeof(buf), "Imported powder pattern: %d points, tof=%7.3f us-> %7.3f us",
                    nn, double(std::min(mX(0), mX(nn - 1))), double(std::max(mX(0), mX(nn - 1))));
   else
      std::snprintf(buf, sizeof(buf),
                    "Imported powder pattern: %d points, 2theta=%7.3f -> %7.3f, step=%6.3f", nn,
                    double(mX(0) * RAD2DEG), double(mX(nn - 1) * RAD2DEG),
                    double(GetMeanXStep() * RAD2DEG));
   (*gMessageSink)(buf);
   if (otherBanks > 0)
      r.Warn(0, "only the first bank (BANK " + std::to_string(bank) +
                   ") was read; the file holds " + std::to_string(otherBanks) + " more");
}

//######################################################################
// 2theta, intensity (and sigma) columns
//######################################################################
namespace
{
// Shared by the two-column and three-column readers: without a third column the sigmas are the
// roots of the intensities. The lines are kept so that a point out of order can be reported where
// it stands in the file.
void ImportAngleColumns(Reader& r, const int ncol, ImportedPoints& d)
{
   Columns c = ReadColumns(r, ncol);
   CheckColumnCount(r, c);
   WarnColumnStop(r, c);
   d.x = std::move(c.col[0]);
   // Converted before InstallPoints(), whose order check and abscissa expect radians.
   for (double& x : d.x) x *= kDegree;
   d.obs = std::move(c.col[1]);
   d.line = std::move(c.line);
   if (ncol == 3)
      d.sigma = std::move(c.col[2]);
   else
      AddRootSigmas(d);
}
} // namespace

void PowderPattern::ImportPowderPattern2ThetaObsSigma(const std::string& fileName)
{
   Reader r("PowderPattern::ImportPowderPattern2ThetaObsSigma()", fileName,
            "PowderPattern::ImportPowderPattern2ThetaObsSigma():Error opening file for input:");
   ImportedPoints d;
   ImportAngleColumns(r, 3, d);
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d);
   RefreshWindow();
   SendGridMessage(*this, int32_t(mNbPoint));
}

void PowderPattern::ImportPowderPattern2ThetaObs(const std::string& fileName)
{
   Reader r("PowderPattern::ImportPowderPattern2ThetaObs()", fileName,
            "PowderPattern::ImportPowderPattern2ThetaObs():Error opening file for input:");
   ImportedPoints d;
   ImportAngleColumns(r, 2, d);
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d);
   RefreshWindow();
   SendGridMessage(*this, int32_t(mNbPoint));
}

//######################################################################
// CIF powder blocks
//######################################################################
void PowderPattern::ImportCIF(const CifFile& cif)
{
   // The pattern takes one block: the last one (in block order) holding more than 10
   // points. The CIF loader gives each block its own pattern.
   const CifDataBlock* chosen = nullptr;
   std::string chosenName;
   int nbBlocks = 0;
   for (const auto& b : cif.mBlocksByName)
   {
      const CifDataBlock& block = b.second;
      const int32_t n = block.mPowderIntensity.numElements();
      // Blocks of 10 points or fewer, including those without powder data, are passed over without
      // a message.
      if (n <= 10) continue;
      // The copy below reads all three columns with the length of the intensities, so columns of
      // other lengths would be read past their end.
      if (block.mPowderX.numElements() != n || block.mPowderSigma.numElements() != n)
      {
         (*gMessageSink)("PowderPattern::ImportCIF(): block \"" + b.first +
                         "\" has powder columns of different lengths: skipped");
         continue;
      }
      ++nbBlocks;
      // A later block replaces an earlier one, so the last suitable block in the map's order is
      // used. The pointer refers into cif and is needed only during this call.
      chosen = &block;
      chosenName = b.first;
   }
   if (chosen == nullptr)
   {
      (*gMessageSink)("PowderPattern::ImportCIF(): no data block with more than 10 powder points" +
                      (cif.GetSourceName().empty() ? std::string() : " in " + cif.GetSourceName()) +
                      "; the pattern is unchanged");
      // Unlike the file readers, a CIF without usable powder data raises no exception and leaves
      // the pattern as it is.
      return;
   }
   if (nbBlocks > 1)
      (*gMessageSink)("PowderPattern::ImportCIF(): " + std::to_string(nbBlocks) +
                      " blocks hold powder data; the pattern takes block \"" + chosenName + "\"");
   ImportedPoints d;
   d.tof = chosen->mPowderXKind == 2;
   const int32_t n = chosen->mPowderIntensity.numElements();
   for (int32_t i = 0; i < n; ++i)
   {
      // Copied without conversion, so the block must already hold radians or, for time of flight,
      // microseconds.
      d.x.push_back(chosen->mPowderX(i));
      d.obs.push_back(chosen->mPowderIntensity(i));
      d.sigma.push_back(chosen->mPowderSigma(i));
   }
   // No Reader is made here, so the source name is passed on for the messages of the order check;
   // the points have no file lines.
   InstallPoints(*this, mObs, mObsSigma, mClockObs, d, cif.GetSourceName());
}

//######################################################################
// Text table
//######################################################################
void PowderPattern::PrintColumns(std::ostream& os) const
{
   os << "PowderPattern : " << GetName() << std::endl;
   os << "      2Theta/TOF  Obs          Sigma        Calc        Weight" << std::endl;
   const int32_t n = int32_t(mNbPoint);
   // Copies for printing, so that converting to degrees and filling gaps with 0 leave the pattern
   // itself untouched.
   RealVector x(n), calc(n), weight(n);
   const bool tof = IsTimeOfFlight();
   for (int32_t i = 0; i < n; ++i)
   {
      x(i) = tof ? mX(i) : mX(i) * RAD2DEG;
      // The calculated pattern as it stands (0 where it was never computed).
      calc(i) = i < mCalc.numElements() ? mCalc(i) : 0;
      // The weights, like the calculated pattern, may hold fewer values than there are points, so
      // the index is checked and 0 is printed for the rest.
      weight(i) = i < mPointWeight.numElements() ? mPointWeight(i) : 0;
   }
   os << VectorColumns({&x, &mObs, &mObsSigma, &calc, &weight});
}

} // namespace Delmora
