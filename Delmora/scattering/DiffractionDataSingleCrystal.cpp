// Single-crystal data: observed reflections, groups, costs.
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <locale>
#include <numeric>
#include <sstream>
#include <vector>

#include "Delmora/core/ColumnFormat.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/core/NumericHelpers.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/WindowHooks.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

namespace
{

const std::string& GroupOptionTitle()
{
   // The function-local static is built on first use and lives until the program ends, so the
   // address handed to mGroupOption.Init() stays valid for each data set, including one created
   // during static initialisation.
   static const std::string title("Group Reflections");
   return title;
}

const std::string* GroupOptionChoices()
{
   // The order of the strings is the numbering of the choices: it has to agree with the GROUP_
   // constants that GroupingInUse() compares with GetChoice(), and the array length with the 3
   // passed to Init().
   static const std::string choices[3] = {"No", "Sum equally-spaced reflections",
                                          "Sum according to user data"};
   return choices;
}

std::string Format(const char* fmt, const long n)
{
   // Text longer than 255 characters is cut short by snprintf, which still ends it with a null
   // character.
   char buf[256];
   std::snprintf(buf, sizeof(buf), fmt, n);
   return buf;
}

void Report(const std::string& text)
{
   (*gMessageSink)(text);
}

//----------------------------------------------------------------------
// Text input: whole file in memory, C-locale numbers, LF, CRLF or CR lines
//----------------------------------------------------------------------

bool ReadWholeFile(const std::string& fileName, std::string& text)
{
   // Binary mode keeps the line ends as they are in the file; NumberReader and SplitLines() then
   // treat LF, CRLF and CR themselves, and get the same line numbers on each platform.
   std::ifstream in(fileName.c_str(), std::ios::in | std::ios::binary);
   if (!in) return false;
   std::ostringstream ss;
   ss << in.rdbuf();
   // An empty file is not an error. Inserting an empty buffer sets the fail bit of ss, not the bad
   // bit of in, so the result is true with an empty text, and the importers then report what is
   // lacking. On failure the caller's text is left untouched.
   if (in.bad()) return false;
   text = ss.str();
   return true;
}

inline bool IsBlank(const char c)
{
   return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

/// Parses the start of [b, e) as a number; returns the number of characters used (0: none).
size_t ParseNumber(const char* b, const char* e, double& value)
{
   const char* p = b;
   // std::from_chars does not accept a leading plus sign, so one is skipped by hand; a second one
   // makes the token invalid. The returned count starts at b and includes the sign, for example 4
   // for "+1.5".
   if (p < e && *p == '+') ++p;
   if (p < e && *p == '+') return 0;
   const std::from_chars_result r = std::from_chars(p, e, value);
   if (r.ec == std::errc::invalid_argument || r.ptr == p) return 0;
   // On overflow or underflow from_chars leaves value unchanged. strtod supplies a result instead:
   // an infinity for "1e999", which the finite checks of the callers then refuse, or a value at or
   // near zero for "1e-999", which they accept.
   if (r.ec == std::errc::result_out_of_range)
      value = std::strtod(std::string(b, e).c_str(), nullptr);
   return size_t(r.ptr - b);
}

/// Whitespace-separated numbers of a text, with the line of each.
class NumberReader
{
public:
   // The text and the file name are held by reference and must outlive the reader. Only the name
   // of the calling function, used to start the error messages, is copied.
   NumberReader(const std::string& text, const std::string& fileName, const std::string& where)
      : mText(text), mFileName(fileName), mWhere(where), mPos(0), mLine(1)
   {
   }
   /// Next number; false at the end of the text. A token that is not a number raises.
   bool Next(double& value)
   {
      SkipBlanks();
      if (mPos >= mText.size()) return false;
      size_t end = mPos;
      while (end < mText.size() && !IsBlank(mText[end])) ++end;
      const char* b = mText.data() + mPos;
      const char* e = mText.data() + end;
      // The whole token has to be consumed. "12abc" gives 2 used characters out of 5 and raises,
      // whereas LeadingNumbers() would keep the 12 and stop there.
      if (ParseNumber(b, e, value) != size_t(e - b))
         throw DelmoraException(mWhere + " : \"" + std::string(b, e) + "\" is not a number (line " +
                                std::to_string(mLine) + " of file " + mFileName + ")");
      // Values are stored in single precision: one beyond its range is refused, not made infinite.
      if (!std::isfinite(REAL(value)))
         throw DelmoraException(mWhere + " : \"" +
                                std::string(b, std::min<size_t>(size_t(e - b), 40)) +
                                "\" is beyond the range of single precision (line " +
                                std::to_string(mLine) + " of file " + mFileName + ")");
      // The line is noted before the next call skips blanks, because that skip may move mLine on
      // by several lines while the caller still wants to report the number it has just read.
      mTokenLine = mLine;
      mPos = end;
      return true;
   }
   /// Line of the last number read.
   int TokenLine() const { return mTokenLine; }
   // Line reached by the scan. When Next() has returned false this is where the text ended, while
   // TokenLine() still gives the line of the last complete number.
   int Line() const { return mLine; }

private:
   void SkipBlanks()
   {
      while (mPos < mText.size() && IsBlank(mText[mPos]))
      {
         const char c = mText[mPos];
         // A CRLF pair counts once: its CR is passed over because an LF follows, and the LF then
         // adds the line. A CR on its own, or as the last character of the text, counts as a line
         // end.
         if (c == '\n' || (c == '\r' && (mPos + 1 >= mText.size() || mText[mPos + 1] != '\n')))
            ++mLine;
         ++mPos;
      }
   }
   const std::string& mText;
   const std::string& mFileName;
   const std::string mWhere;
   size_t mPos;
   int mLine;
   int mTokenLine = 0;
};

/// The lines of a text (LF, CRLF or CR), without their ends.
std::vector<std::string> SplitLines(const std::string& text)
{
   std::vector<std::string> lines;
   size_t start = 0;
   for (size_t i = 0; i < text.size(); ++i)
   {
      if (text[i] == '\n' || text[i] == '\r')
      {
         lines.push_back(text.substr(start, i - start));
         // The LF of a CRLF pair is stepped over, otherwise each line would be followed by an
         // empty one, and an empty line ends the grouped import.
         if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
         start = i + 1;
      }
   }
   // A last line without a line end is kept, while a text that does end with one gives no extra
   // empty line: both "a\nb" and "a\nb\n" give two lines.
   if (start < text.size()) lines.push_back(text.substr(start));
   return lines;
}

/// Like sscanf(line, "%f %f %f %f %f"): the leading numbers of a line, at most `max`.
int LeadingNumbers(const std::string& line, double* v, const int max)
{
   int n = 0;
   size_t pos = 0;
   while (n < max)
   {
      while (pos < line.size() && IsBlank(line[pos])) ++pos;
      if (pos >= line.size()) break;
      size_t end = pos;
      while (end < line.size() && !IsBlank(line[end])) ++end;
      const size_t used = ParseNumber(line.data() + pos, line.data() + end, v[n]);
      if (used == 0) break;
      ++n;
      if (used != end - pos) break; // "12abc": 12 is read, the rest stops the scan
      pos = end;
   }
   return n;
}

RealVector ToRealVector(const std::vector<REAL>& v)
{
   RealVector r(int32_t(v.size()));
   std::copy(v.begin(), v.end(), r.data());
   return r;
}

/// weight = 1/max(|x|, floorFactor x max|x|)^power; 1 when every x is 0 (no information).
RealVector ClampedInverse(const RealVector& x, const REAL floorFactor, const int power)
{
   REAL m = 0;
   for (int32_t i = 0; i < x.numElements(); ++i) m = std::max(m, std::fabs(x(i)));
   RealVector w(x.numElements());
   for (int32_t i = 0; i < x.numElements(); ++i)
   {
      // For x = {100, -50, 0} with floorFactor 1e-6 and power 1, the largest magnitude is 100 and
      // the floor 1e-4, so the weights are 0.01, 0.02 and 10000. The floor is what keeps a zero
      // among other values from giving an infinite weight.
      const REAL d = std::max(std::fabs(x(i)), floorFactor * m);
      w(i) = d > 0 ? REAL(1) / (power == 2 ? d * d : d) : REAL(1);
   }
   return w;
}

bool IsOrigin(const double h, const double k, const double l)
{
   return h == 0 && k == 0 && l == 0;
}

/// Miller indices are whole numbers of a sane size (they are stored and saved as such):
/// others make the import fail, naming the file and the line.
void CheckMillerIndices(const std::string& where, const std::string& fileName, const int line,
                        const double* hkl)
{
   // The equality is written negated so that NaN, which equals nothing, is refused as well. An
   // infinity equals its own rounding and is caught by the size test. Whole numbers up to 100000
   // are exact in single precision, so storing them as REAL loses nothing.
   for (int j = 0; j < 3; ++j)
      if (!(hkl[j] == std::round(hkl[j])) || std::fabs(hkl[j]) > 100000)
         throw DelmoraException(
            where + " : the Miller indices must be whole numbers (at most 100000), not \"" +
            XMLNumber(hkl[j]) + "\" (line " + std::to_string(line) + " of file " + fileName + ")");
}

} // namespace

//######################################################################
// Construction
//######################################################################

DiffractionDataSingleCrystal::DiffractionDataSingleCrystal()
   : RefinableObj(), ScatteringData(), mHasObservedData(false), mScaleFactor(1), mChi2(0),
     mNbGroup(0), mHasUserGroups(false), mGroupNumbersPending(false), mGroupOptionLocked(false)
{
   InitParameters();
   InitOptions();
   RegisterAndLink();
}

DiffractionDataSingleCrystal::DiffractionDataSingleCrystal(Crystal& crystal)
   : RefinableObj(), ScatteringData(), mHasObservedData(false), mScaleFactor(1), mChi2(0),
     mNbGroup(0), mHasUserGroups(false), mGroupNumbersPending(false), mGroupOptionLocked(false)
{
   InitParameters();
   SetCrystal(crystal);
   InitOptions();
   RegisterAndLink();
}

// RefinableObj is default-constructed instead of copied, because the scale parameter and the
// option refer to members of their own object. InitParameters(), InitOptions() and
// RegisterAndLink() build them anew for the copy, and only the values are taken from old. The
// clocks are not copied, so the copy works out its own intensities.
DiffractionDataSingleCrystal::DiffractionDataSingleCrystal(const DiffractionDataSingleCrystal& old)
   : RefinableObj(), ScatteringData(old), mHasObservedData(old.mHasObservedData), mIobs(old.mIobs),
     mSigma(old.mSigma), mWeight(old.mWeight), mIcalc(old.mIcalc), mScaleFactor(old.mScaleFactor),
     mChi2(0), mNbGroup(0), mRadiation(old.mRadiation), mHasUserGroups(false),
     mGroupNumbersPending(false), mGroupOptionLocked(false)
{
   // The multiplicities are not taken by the base copy; single-crystal lists use 1.
   mMultiplicity.Resize(mNbRefl);
   for (int i = 0; i < mNbRefl; ++i)
      mMultiplicity(i) = old.mMultiplicity.numElements() == mNbRefl ? old.mMultiplicity(i) : 1;
   InitParameters();
   InitOptions();
   // The choice is set after InitOptions(), once the option has its list of choices. Equally
   // spaced groups are not copied, since BuildEquallySpacedGroups() can make them again from the
   // reflections.
   mGroupOption.SetChoice(old.mGroupOption.GetChoice());
   if (old.mHasUserGroups)
   {
      // User groups cannot be rebuilt from the reflections: take them along.
      mGroupIobs = old.mGroupIobs;
      mGroupSigma = old.mGroupSigma;
      mGroupWeight = old.mGroupWeight;
      mGroupIndex = old.mGroupIndex;
      mNbGroup = old.mNbGroup;
      mHasUserGroups = true;
      // mGroupIndex was copied in whichever of its two forms it had, group numbers per reflection
      // or end indices per group, so the flag that tells them apart has to come with it.
      mGroupNumbersPending = old.mGroupNumbersPending;
      // Locking comes before RegisterAndLink(), which looks at the flag and then leaves the
      // option's clock out of the master clock.
      if (old.mGroupOptionLocked) LockGroupOption();
   }
   RegisterAndLink();
}

DiffractionDataSingleCrystal::~DiffractionDataSingleCrystal()
{
   // Both registries were entered by RegisterAndLink() and hold this object until it is taken out,
   // so this comes first, while the object is still complete.
   gDiffractionDataSingleCrystalRegistry.Unregister(*this);
   gTopRefinableObjRegistry.Unregister(*this);
   // The radiation is a member: it goes before the base destructors walk the sub-objects.
   RemoveSubObject(mRadiation);
   mRadiation.RemoveClient(*this);
}

void DiffractionDataSingleCrystal::InitParameters()
{
   // The parameter works through a pointer to mScaleFactor, so a refinement writes straight into
   // the member. The assigned clock is the one ComputeCalcIntensities() compares with, which is
   // how a changed scale leads to new intensities. The limits are 1e-10 and 1e10.
   RefinablePar p("Scale factor", &mScaleFactor, 1e-10, 1e10, gCategoryScaleFactor,
                  REFPAR_DERIV_STEP_RELATIVE, false, true, true, false, 1., 1.);
   p.SetDerivStep(1e-4);
   p.SetGlobalOptimStep(0);
   p.AssignClock(mClockScaleFactor);
   AddPar(p);
}

void DiffractionDataSingleCrystal::InitOptions()
{
   mGroupOption.Init(3, &GroupOptionTitle(), GroupOptionChoices());
   AddOption(&mGroupOption);
}

// Called last by the constructors, when the parameters and options exist, because registration
// makes the object reachable from outside. The clocks added as children make mClockMaster follow
// changes of the scale, the grouping choice and the radiation, and GetChi2() relies on that to
// know when its cached value is out of date.
void DiffractionDataSingleCrystal::RegisterAndLink()
{
   gDiffractionDataSingleCrystalRegistry.Register(*this);
   gTopRefinableObjRegistry.Register(*this);
   mClockMaster.AddChild(mClockScaleFactor);
   if (!mGroupOptionLocked) mClockMaster.AddChild(mGroupOption.GetClock());
   mClockMaster.AddChild(mRadiation.GetMasterClock());
   AddSubObject(mRadiation);
}

DiffractionDataSingleCrystal* DiffractionDataSingleCrystal::Clone() const
{
   return new DiffractionDataSingleCrystal(*this);
}

const std::string& DiffractionDataSingleCrystal::GetClassName() const
{
   static const std::string className("DiffractionDataSingleCrystal");
   return className;
}

//######################################################################
// Reflections
//######################################################################

void DiffractionDataSingleCrystal::SetReflections(const RealVector& h, const RealVector& k,
                                                  const RealVector& l, const RealVector& iobs,
                                                  const RealVector& sigma)
{
   CheckCrystal("DiffractionDataSingleCrystal::SetReflections()");
   const int32_t n = h.numElements();
   if (k.numElements() != n || l.numElements() != n || iobs.numElements() != n ||
       sigma.numElements() != n)
      throw DelmoraException(
         "DiffractionDataSingleCrystal::SetReflections() : h, k, l, Iobs and sigma differ in length.");
   // The lengths are checked before the first member is changed, so a mismatch leaves the previous
   // data as they were.
   mMultiplicity.Resize(n);
   for (int32_t i = 0; i < n; ++i) mMultiplicity(i) = 1;
   SetHKL(h, k, l);
   mIobs = iobs;
   mSigma = sigma;
   mWeight.Resize(n);
   // The weights start at 0, so the reflections add nothing to chi2 or Rw until SetWeight() or
   // SetWeightToInvSigmaSq() gives them some.
   for (int32_t i = 0; i < n; ++i) mWeight(i) = 0;
   if (mHasUserGroups)
   {
      // Still in user-group mode: every reflection is a group of its own.
      mGroupIndex.Resize(n);
      // These are group numbers counted from 0, not end indices, hence the pending flag set below.
      // The next SortReflections() carries them along with the reflections and turns them into end
      // indices.
      for (int32_t i = 0; i < n; ++i) mGroupIndex(i) = i;
      mGroupIobs = mIobs;
      mGroupSigma = mSigma;
      mGroupWeight = mWeight;
      mNbGroup = n;
      mGroupNumbersPending = true;
   }
   if (n > 0) CalcSinThetaLambda();
   mHasObservedData = true;
   Report(Format("Changed HKL list, with %d reflections", n));
}

void DiffractionDataSingleCrystal::SetGroupedReflections(
   const RealVector& h, const RealVector& k, const RealVector& l, const RealVector& iobs,
   const RealVector& sigma, const RealVector& weight, const LongVector& groupNumber,
   const RealVector& groupIobs, const RealVector& groupSigma, const RealVector& groupWeight)
{
   const char* where = "DiffractionDataSingleCrystal::SetGroupedReflections()";
   CheckCrystal(where);
   const int32_t n = h.numElements();
   const int32_t g = groupIobs.numElements();
   if (n == 0) throw DelmoraException(std::string(where) + " : no reflection.");
   if (k.numElements() != n || l.numElements() != n || iobs.numElements() != n ||
       sigma.numElements() != n || weight.numElements() != n || groupNumber.numElements() != n ||
       groupSigma.numElements() != g || groupWeight.numElements() != g)
      throw DelmoraException(std::string(where) +
                             " : the reflection or group arrays differ in length.");
   // Each number has to lie between 0 and g - 1, because SortReflections() uses it directly as an
   // index into its tables. This and the length tests come before any member is changed, so a
   // refused call keeps the old data and leaves the grouping option unlocked.
   for (int32_t i = 0; i < n; ++i)
      if (groupNumber(i) < 0 || groupNumber(i) >= g)
         throw DelmoraException(std::string(where) + " : reflection " + std::to_string(i) +
                                " refers to group " + std::to_string(groupNumber(i)) +
                                ", which does not exist.");
   LockGroupOption();
   mMultiplicity.Resize(n);
   for (int32_t i = 0; i < n; ++i) mMultiplicity(i) = 1;
   SetHKL(h, k, l);
   mIobs = iobs;
   mSigma = sigma;
   mWeight = weight;
   // groupNumber gives the group of each reflection, in any order; members of a group need not be
   // neighbours. The flag set below says so, and SortReflections() brings them together and
   // replaces the numbers by end indices.
   mGroupIndex = groupNumber;
   mGroupIobs = groupIobs;
   mGroupSigma = groupSigma;
   mGroupWeight = groupWeight;
   mNbGroup = g;
   mHasUserGroups = true;
   mGroupNumbersPending = true;
   mHasObservedData = true;
   Report(Format("Imported HKLIobs, with %d reflections", n));
   // The sort has to follow the assignments above, since it permutes the observed arrays and the
   // group numbers together with the indices. ComputeCalcIntensities() can only sum the groups
   // after it, because it reads mGroupIndex as end indices.
   SortReflections(-1);
   mClockGroup.Tick();
   ComputeCalcIntensities();
}

void DiffractionDataSingleCrystal::LockGroupOption()
{
   // The choice is set on each call, even when already locked, while the removal from the registry
   // and from the master clock is done once. After that the grouping is no longer offered as an
   // option, since user groups cannot be derived again from the reflections.
   mGroupOption.SetChoice(GROUP_USER);
   if (mGroupOptionLocked) return;
   mOptionRegistry.Unregister(mGroupOption);
   mClockMaster.RemoveChild(mGroupOption.GetClock());
   mGroupOptionLocked = true;
}

// Sorts through the base class, then makes the observed data and the user groups follow.
// mGroupIndex has two forms: with mGroupNumbersPending set it holds one group number per
// reflection; otherwise one end index per group, the position just past its last member. The sort
// needs numbers, as end indices only describe consecutive members, so it converts to numbers first
// and back to end indices at the end.
LongVector DiffractionDataSingleCrystal::SortReflections(const REAL maxSTOL)
{
   const int32_t n0 = mNbRefl;
   // This is decided before the base sort, which can change mNbRefl. Observed arrays that do not
   // all match the old list cannot be permuted with it and are replaced by defaults below.
   const bool observedFollow = n0 > 0 && mIobs.numElements() == n0 && mSigma.numElements() == n0 &&
                               mWeight.numElements() == n0;
   // User groups held as end indices: back to per-reflection group numbers.
   if (mHasUserGroups && !mGroupNumbersPending && mNbGroup > 0 && observedFollow &&
       mGroupIndex.numElements() == mNbGroup && mGroupIndex(mNbGroup - 1) == n0)
   {
      // End indices {2, 5} for 5 reflections become the numbers {0, 0, 1, 1, 1}: grp moves on once
      // i reaches the end of the current group, and the bound mNbGroup - 1 keeps it inside the
      // array.
      LongVector numbers(n0);
      long grp = 0;
      for (int32_t i = 0; i < n0; ++i)
      {
         while (grp < mNbGroup - 1 && i >= mGroupIndex(grp)) ++grp;
         numbers(i) = int32_t(grp);
      }
      mGroupIndex = numbers;
      mGroupNumbersPending = true;
   }

   const LongVector p = ScatteringData::SortReflections(maxSTOL);
   const int32_t n = mNbRefl;

   if (observedFollow)
   {
      RealVector iobs(n), sigma(n), weight(n);
      for (int32_t i = 0; i < n; ++i)
      {
         // p(i) is the former position of the reflection now at i. New arrays are filled and then
         // assigned, because permuting in place would overwrite values still to be read.
         iobs(i) = mIobs(p(i));
         sigma(i) = mSigma(p(i));
         weight(i) = mWeight(p(i));
      }
      mIobs = iobs;
      mSigma = sigma;
      mWeight = weight;
   }
   else
   {
      // A generated list: simulation defaults.
      mIobs.Resize(n);
      mSigma.Resize(n);
      mWeight.Resize(n);
      for (int32_t i = 0; i < n; ++i)
      {
         mIobs(i) = 100;
         mSigma(i) = 1;
         mWeight(i) = 1;
      }
   }

   if (mHasUserGroups)
   {
      if (!(observedFollow && mGroupNumbersPending && mGroupIndex.numElements() == n0))
      {
         // No group numbers to carry along: every reflection is a group of its own.
         mGroupIndex.Resize(n);
         // These are end indices already: group i holds only reflection i and ends just before i +
         // 1. No conversion is needed, and the pending flag is cleared below.
         for (int32_t i = 0; i < n; ++i) mGroupIndex(i) = i + 1;
         mGroupIobs = mIobs;
         mGroupSigma = mSigma;
         mGroupWeight = mWeight;
         mNbGroup = n;
      }
      else
      {
         // 1. group numbers follow the reflections
         LongVector num(n);
         for (int32_t i = 0; i < n; ++i) num(i) = mGroupIndex(p(i));
         // 2. renumber in order of each group's largest sin(theta)/lambda (its last member in
         //    this order), so that the groups entirely below a resolution limit come first and
         //    the used reflections hold them all; groups left without member vanish
         std::vector<int32_t> lastOf(size_t(std::max<long>(mNbGroup, 0)), -1);
         // The last write wins, so each entry ends as the highest position of its group, and -1
         // marks a group without members. If the sorted numbers are {1, 0, 1, 0, 2}, lastOf is {3,
         // 2, 4} and the groups are taken in the order 1, 0, 2.
         for (int32_t i = 0; i < n; ++i) lastOf[size_t(num(i))] = i;
         std::vector<int32_t> oldOfNew;
         for (int32_t old = 0; old < int32_t(lastOf.size()); ++old)
            if (lastOf[size_t(old)] >= 0) oldOfNew.push_back(old);
         std::sort(oldOfNew.begin(), oldOfNew.end(),
                   [&lastOf](const int32_t a, const int32_t b)
                   { return lastOf[size_t(a)] < lastOf[size_t(b)]; });
         std::vector<int32_t> newNumber(lastOf.size(), -1);
         for (size_t j = 0; j < oldOfNew.size(); ++j) newNumber[size_t(oldOfNew[j])] = int32_t(j);
         // Continuing that example, newNumber is {1, 0, 2} and the reflection numbers become {0,
         // 1, 0, 1, 2}. The group intensities, sigmas and weights are reordered next through
         // oldOfNew, so that entry j still belongs to group j.
         for (int32_t i = 0; i < n; ++i) num(i) = newNumber[size_t(num(i))];
         const int32_t g = int32_t(oldOfNew.size());
         RealVector gi(g), gs(g), gw(g);
         for (int32_t j = 0; j < g; ++j)
         {
            gi(j) = mGroupIobs(oldOfNew[size_t(j)]);
            gs(j) = mGroupSigma(oldOfNew[size_t(j)]);
            gw(j) = mGroupWeight(oldOfNew[size_t(j)]);
         }
         mGroupIobs = gi;
         mGroupSigma = gs;
         mGroupWeight = gw;
         mNbGroup = g;
         // 3. members of a group made consecutive (stable: ascending sin(theta)/lambda inside)
         std::vector<int32_t> q(static_cast<size_t>(n));
         std::iota(q.begin(), q.end(), 0);
         // In the example q becomes {0, 2, 1, 3, 4} and the numbers read {0, 0, 1, 1, 2}. From
         // here on the list is ordered by group first, so sin(theta)/lambda may step back where
         // one group gives way to the next.
         std::stable_sort(q.begin(), q.end(),
                          [&num](const int32_t a, const int32_t b) { return num(a) < num(b); });
         bool moved = false;
         for (int32_t i = 0; i < n; ++i) moved = moved || q[size_t(i)] != i;
         if (moved)
         {
            RealVector h(n), k(n), l(n), iobs(n), sigma(n), weight(n);
            LongVector mult(n), num2(n);
            const bool hasMult = mMultiplicity.numElements() == n;
            for (int32_t i = 0; i < n; ++i)
            {
               const int32_t j = q[size_t(i)];
               h(i) = mH(j);
               k(i) = mK(j);
               l(i) = mL(j);
               mult(i) = hasMult ? mMultiplicity(j) : 1;
               iobs(i) = mIobs(j);
               sigma(i) = mSigma(j);
               weight(i) = mWeight(j);
               num2(i) = num(j);
            }
            mH = h;
            mK = k;
            mL = l;
            mMultiplicity = mult;
            mIobs = iobs;
            mSigma = sigma;
            mWeight = weight;
            num = num2;
            // The indices were reordered behind the base class, so the clock is ticked and the
            // derived index arrays and sin(theta)/lambda are made again; without this they would
            // still describe the order before the move.
            mClockHKL.Tick();
            PrepareHKLArrays();
            if (n > 0) CalcSinThetaLambda();
         }
         // 4. group numbers to end indices
         LongVector ends(g);
         // An end is written wherever the number changes, and the last group is closed by n. The
         // example gives {2, 4, 5}. Step 2 dropped the empty groups, so the numbers have no gap
         // and each entry of ends is filled.
         for (int32_t i = 1; i < n; ++i)
            if (num(i) != num(i - 1)) ends(num(i - 1)) = i;
         if (g > 0) ends(g - 1) = n;
         mGroupIndex = ends;
      }
      mGroupNumbersPending = false;
      mClockGroup.Tick();
   }
   return p;
}

//######################################################################
// Calculated intensities and groups
//######################################################################

int32_t DiffractionDataSingleCrystal::GroupingInUse() const
{
   const int32_t c = mGroupOption.GetChoice();
   if (c == GROUP_EQUALLY_SPACED) return GROUP_EQUALLY_SPACED;
   if (c == GROUP_USER && mHasUserGroups) return GROUP_USER;
   return GROUP_NONE;
}

// Number of leading groups that can enter a cost. It starts from the shortest of the group arrays,
// so a loop over the result stays inside all three. For user groups ending at {2, 5, 9} with 6
// used reflections it returns 2, as the third group has members without a calculated intensity.
long DiffractionDataSingleCrystal::UsedGroupCount() const
{
   const int32_t grouping = GroupingInUse();
   long g = std::min<long>(mGroupIobs.numElements(), mGroupIcalc.numElements());
   g = std::min<long>(g, mGroupWeight.numElements());
   if (grouping == GROUP_USER)
   {
      // Only groups whose members are all computed.
      const int32_t used = GetUsedReflectionCount();
      long m = 0;
      while (m < g && m < mGroupIndex.numElements() && mGroupIndex(int32_t(m)) <= used) ++m;
      g = m;
   }
   return g;
}

// Makes groups of neighbouring reflections with nearly equal sin(theta)/lambda and sums their
// observed intensities. It relies on a list in ascending order, and leaves end indices in
// mGroupIndex as user groups do, so that ComputeCalcIntensities() can sum both kinds with one
// loop.
void DiffractionDataSingleCrystal::BuildEquallySpacedGroups() const
{
   const int32_t nUsed = GetUsedReflectionCount();
   // Groups newer than both the reflection list and the number of used reflections are kept. The
   // setters of sigmas and weights reset mClockGroup to get past this test, since their changes
   // touch neither of the other two clocks.
   if (mClockGroup > mClockHKL && mClockGroup > mClockNbReflUsed) return;
   mNbGroup = 0;
   // Sized for the extreme case of one group per reflection; ResizeKeep() below trims it to the
   // number found and keeps the entries.
   mGroupIndex.Resize(nUsed);
   if (nUsed > 0)
   {
      CalcSinThetaLambda();
      const RealVector& s = mSinThetaLambda;
      REAL b = s(0) + REAL(1e-4);
      for (int32_t i = 1; i < nUsed; ++i)
      {
         // The limit is set by the first member of a group and does not move with later ones, so a
         // group spans at most 1e-4. Values 0.10000, 0.10006, 0.10012 give a limit of 0.10010 and
         // two groups, with end indices {2, 3}, although each step is only 0.00006.
         if (s(i) > b)
         {
            mGroupIndex(int32_t(mNbGroup++)) = i;
            b = s(i) + REAL(1e-4);
         }
      }
      mGroupIndex(int32_t(mNbGroup++)) = nUsed;
   }
   mGroupIndex.ResizeKeep(int32_t(mNbGroup));
   const int32_t g = int32_t(mNbGroup);
   mGroupIobs.Resize(g);
   mGroupWeight.Resize(g);
   mGroupSigma.Resize(g);
   int32_t first = 0;
   for (int32_t j = 0; j < g; ++j)
   {
      double iobs = 0, s2 = 0;
      const int32_t last = std::min<int32_t>(mGroupIndex(j), mIobs.numElements());
      for (int32_t i = first; i < last; ++i)
      {
         iobs += mIobs(i);
         // The variances of the members add up: sigmas 3 and 4 give 25, hence a group sigma of 5
         // and a weight of 0.04. The group weight comes from the sigmas alone; mWeight is not read
         // here.
         if (i < mSigma.numElements()) s2 += double(mSigma(i)) * mSigma(i);
      }
      mGroupIobs(j) = REAL(iobs);
      mGroupWeight(j) = s2 > 0 ? REAL(1. / s2) : REAL(0); // zero sigmas: no weight, never infinite
      mGroupSigma(j) = REAL(std::sqrt(s2));
      first = mGroupIndex(j);
   }
   mClockGroup.Tick();
}

// Brings mIcalc, and with grouping mGroupIcalc, up to date, and returns early when the clocks show
// that nothing they depend on has changed. The method is const because it only refreshes cached
// values.
void DiffractionDataSingleCrystal::ComputeCalcIntensities() const
{
   if (mNbRefl == 0)
   {
      // Nothing to compute (the structure factors refuse an empty list).
      mIcalc.Resize(0);
      mGroupIcalc.Resize(0);
      return;
   }
   // The structure factors are asked for first, so that their clock is current when it is compared
   // below.
   const RealVector& fsq = GetStructureFactorsSquared();
   const int32_t grouping = GroupingInUse();
   const int32_t nUsed = GetUsedReflectionCount();
   // BuildEquallySpacedGroups() has not run yet at this point, so its own staleness test is
   // repeated here; otherwise a change in the number of used reflections could slip through the
   // early return.
   const bool groupsStale = grouping == GROUP_EQUALLY_SPACED &&
                            !(mClockGroup > mClockHKL && mClockGroup > mClockNbReflUsed);
   if (mIcalc.numElements() == mNbRefl && mClockIcalc > GetClockStructFactorSq() &&
       mClockIcalc > mClockScaleFactor && mClockIcalc > mGroupOption.GetClock() &&
       (grouping == GROUP_NONE ||
        (mClockIcalc > mClockGroup && !groupsStale && mGroupIcalc.numElements() == mNbGroup)))
      return;
   if (mIcalc.numElements() != mNbRefl) mIcalc.Resize(mNbRefl);
   // Reflections beyond the used ones are not computed: they get 0, not stale values.
   const int32_t nCalc = std::min<int32_t>(nUsed, fsq.numElements());
   for (int32_t i = 0; i < nCalc; ++i) mIcalc(i) = fsq(i) * mScaleFactor;
   for (int32_t i = std::max<int32_t>(nCalc, 0); i < mNbRefl; ++i) mIcalc(i) = 0;
   if (grouping != GROUP_NONE)
   {
      if (grouping == GROUP_EQUALLY_SPACED) BuildEquallySpacedGroups();
      mGroupIcalc.Resize(int32_t(mNbGroup));
      int32_t first = 0;
      for (int32_t j = 0; j < int32_t(mNbGroup); ++j)
      {
         // The sum is kept in double, so that a group with many members does not gather
         // single-precision rounding errors.
         double sum = 0;
         const int32_t last = std::min<int32_t>(mGroupIndex(j), mNbRefl);
         for (int32_t i = first; i < last; ++i) sum += mIcalc(i);
         mGroupIcalc(j) = REAL(sum);
         first = mGroupIndex(j);
      }
   }
   // This tick has to come after the groups are built, because that ticks mClockGroup: the next
   // call only takes the early return when mClockIcalc is the newer of the two.
   mClockIcalc.Tick();
}

//######################################################################
// Costs and fits
//######################################################################

long DiffractionDataSingleCrystal::CostArrays(const REAL*& io, const REAL*& ic,
                                              const REAL*& w) const
{
   // Hands out the observed, calculated and weight arrays for the grouping in use and returns how
   // many entries may be read. Only lengths are checked, not clocks, and GetChi2() therefore
   // refreshes the intensities before it calls this. The pointers hold until one of the arrays is
   // resized.
   if (GroupingInUse() == GROUP_NONE)
   {
      const int32_t nUsed = GetUsedReflectionCount();
      if (mIcalc.numElements() < nUsed) ComputeCalcIntensities();
      long n = std::min<long>(nUsed, mIcalc.numElements());
      n = std::min<long>(n, std::min(mIobs.numElements(), mWeight.numElements()));
      io = mIobs.data();
      ic = mIcalc.data();
      w = mWeight.data();
      return n;
   }
   if (mGroupIcalc.numElements() != mGroupIobs.numElements() ||
       mGroupIcalc.numElements() != mNbGroup)
      ComputeCalcIntensities();
   io = mGroupIobs.data();
   ic = mGroupIcalc.data();
   w = mGroupWeight.data();
   return UsedGroupCount();
}

// Square root of the weighted squared differences over the weighted squared observations. With
// unit weights, Iobs {10, 20} and Icalc {11, 18}, this is sqrt((1 + 4) / (100 + 400)) = 0.1. When
// all observations or weights are 0 the denominator vanishes and the result is 0.
REAL DiffractionDataSingleCrystal::GetRw() const
{
   if (!mHasObservedData) return 0;
   const REAL *io, *ic, *w;
   const long n = CostArrays(io, ic, w);
   double num = 0, den = 0;
   for (long i = 0; i < n; ++i)
   {
      const double d = double(ic[i]) - io[i];
      num += w[i] * d * d;
      den += w[i] * double(io[i]) * io[i];
   }
   return den > 0 ? REAL(std::sqrt(num / den)) : REAL(0);
}

REAL DiffractionDataSingleCrystal::GetR() const
{
   if (!mHasObservedData) return 0;
   const REAL *io, *ic, *w;
   const long n = CostArrays(io, ic, w);
   double num = 0, den = 0;
   for (long i = 0; i < n; ++i)
   {
      const double d = double(ic[i]) - io[i];
      num += d * d;
      den += double(io[i]) * io[i];
   }
   return den > 0 ? REAL(std::sqrt(num / den)) : REAL(0);
}

// Finds the factor f that makes the sum of w (Iobs - f Icalc)^2 smallest, which is sum(w Iobs
// Icalc) / sum(w Icalc^2), and multiplies the present scale by it. Iobs {10, 20} and Icalc {5, 10}
// give 250 / 125 = 2. The method is const, yet it changes the scale factor.
void DiffractionDataSingleCrystal::FitScaleFactor(const bool weighted) const
{
   if (!mHasObservedData) return;
   const REAL *io, *ic, *w;
   const long n = CostArrays(io, ic, w);
   double num = 0, den = 0;
   for (long i = 0; i < n; ++i)
   {
      const double wi = weighted ? double(w[i]) : 1.;
      num += wi * io[i] * ic[i];
      den += wi * double(ic[i]) * ic[i];
   }
   // All Ic 0 (no atom yet) or no overlap with the data: keep the scale, never NaN or 0.
   if (!(den > 0)) return;
   const double f = num / den;
   if (!std::isfinite(f) || f == 0) return;
   mScaleFactor = REAL(f * mScaleFactor);
   mClockScaleFactor.Tick();
   const REAL rf = REAL(f);
   // The calculated values are proportional to the scale, so they are multiplied in place instead
   // of being computed again. Ticking mClockIcalc after mClockScaleFactor marks them as matching
   // the new scale; in the other order the next ComputeCalcIntensities() would redo the work.
   for (int32_t i = 0; i < mIcalc.numElements(); ++i) mIcalc(i) *= rf;
   if (GroupingInUse() != GROUP_NONE)
      for (int32_t i = 0; i < mGroupIcalc.numElements(); ++i) mGroupIcalc(i) *= rf;
   mClockIcalc.Tick();
}

void DiffractionDataSingleCrystal::FitScaleFactorForRw() const
{
   FitScaleFactor(true);
}

void DiffractionDataSingleCrystal::FitScaleFactorForR() const
{
   FitScaleFactor(false);
}

// The scale is refitted without weights first, and it stays at that value afterwards. A later
// GetChi2() finds the scale clock changed and fits again with weights.
REAL DiffractionDataSingleCrystal::GetBestRFactor() const
{
   FitScaleFactorForR();
   return GetR();
}

REAL DiffractionDataSingleCrystal::GetChi2() const
{
   if (!mHasObservedData)
   {
      mChi2 = 0;
      return 0;
   }
   GetUsedReflectionCount();
   // First shortcut: nothing under the master clock has changed since the last sum. The second
   // one, below, covers a change that left the calculated intensities as they were, and can only
   // be judged once they have been brought up to date.
   if (mClockChi2 > mClockMaster) return mChi2;
   ComputeCalcIntensities();
   if (mClockChi2 > mClockIcalc) return mChi2;
   // The scale is fitted before the arrays are read, so chi2 is the value at the best scale for
   // the present model, not at the scale set earlier.
   FitScaleFactorForRw();
   const REAL *io, *ic, *w;
   const long n = CostArrays(io, ic, w);
   double chi2 = 0;
   for (long i = 0; i < n; ++i)
   {
      const double d = double(ic[i]) - io[i];
      chi2 += w[i] * d * d;
   }
   mChi2 = REAL(chi2);
   // This tick has to be the last: the fit above may have ticked the scale clock, and with it the
   // master clock, and the cached value would otherwise look out of date at once.
   mClockChi2.Tick();
   return mChi2;
}

REAL DiffractionDataSingleCrystal::GetLogLikelihood() const
{
   return GetChi2();
}

void DiffractionDataSingleCrystal::SetSigmaToSqrtIobs()
{
   mSigma.Resize(mIobs.numElements());
   for (int32_t i = 0; i < mIobs.numElements(); ++i) mSigma(i) = std::sqrt(std::fabs(mIobs(i)));
   // The group sigmas and weights are derived from mSigma. Resetting the clock makes
   // BuildEquallySpacedGroups() run again; user groups have their own sigmas and are left as they
   // are.
   if (mGroupOption.GetChoice() == GROUP_EQUALLY_SPACED) mClockGroup.Reset();
}

void DiffractionDataSingleCrystal::SetWeightToInvSigmaSq(const REAL minRelatSigma)
{
   REAL m = 0;
   for (int32_t i = 0; i < mSigma.numElements(); ++i) m = std::max(m, std::fabs(mSigma(i)));
   // From here m is the smallest sigma that still gets a weight. With sigmas {10, 0.001} and
   // minRelatSigma 1e-3 the threshold is 0.01, so the weights are 0.01 and 0. Unlike the import
   // readers, which raise small values to a floor, this leaves such reflections out.
   m *= minRelatSigma;
   mWeight.Resize(mSigma.numElements());
   for (int32_t i = 0; i < mSigma.numElements(); ++i)
   {
      const REAL s = mSigma(i);
      // A zero sigma gets no weight (never an infinite one).
      mWeight(i) = (s < m || s == 0) ? REAL(0) : REAL(1) / (s * s);
      // A tiny sigma that passes the threshold can still have a square that underflows in single
      // precision: 1e-25 squared is 0, and its inverse would be infinite.
      if (!std::isfinite(mWeight(i))) mWeight(i) = 0;
   }
   if (mGroupOption.GetChoice() == GROUP_EQUALLY_SPACED) mClockGroup.Reset();
}

void DiffractionDataSingleCrystal::SetWeight(const RealVector& weight)
{
   if (weight.numElements() != mNbRefl)
      throw DelmoraException(
         "DiffractionDataSingleCrystal::SetWeight() : one weight per reflection is needed.");
   mWeight = weight;
   if (mGroupOption.GetChoice() == GROUP_EQUALLY_SPACED) mClockGroup.Reset();
}

void DiffractionDataSingleCrystal::SetScaleFactor(const REAL s)
{
   mScaleFactor = s;
   mClockScaleFactor.Tick();
}

//######################################################################
// Least squares, optimisation, window
//######################################################################

void DiffractionDataSingleCrystal::RandomMove(const REAL mutationAmplitude,
                                              const RefinableParType* type)
{
   RefinableObj::RandomMove(mutationAmplitude, type);
}

unsigned int DiffractionDataSingleCrystal::GetLSQFunctionCount() const
{
   return 1;
}

const RealVector& DiffractionDataSingleCrystal::GetLSQCalc(const unsigned int) const
{
   // The refresh comes before the choice of array, so that the vector returned by reference holds
   // current values and, with equally spaced groups, has one entry per group just formed.
   ComputeCalcIntensities();
   return GroupingInUse() == GROUP_NONE ? mIcalc : mGroupIcalc;
}

const RealVector& DiffractionDataSingleCrystal::GetLSQObs(const unsigned int) const
{
   const int32_t grouping = GroupingInUse();
   // The groups are built here as well, because the observed values may be asked for before the
   // calculated ones, and both vectors must have one entry per group.
   if (grouping == GROUP_EQUALLY_SPACED) BuildEquallySpacedGroups();
   return grouping == GROUP_NONE ? mIobs : mGroupIobs;
}

const RealVector& DiffractionDataSingleCrystal::GetLSQWeight(const unsigned int) const
{
   const int32_t grouping = GroupingInUse();
   ComputeCalcIntensities(); // builds equally spaced groups too
   const RealVector& w = grouping == GROUP_NONE ? mWeight : mGroupWeight;
   // Reflections past the resolution limit (and groups with such members) have no
   // calculated intensity: they must not pull the fit.
   const long used = grouping == GROUP_NONE ? long(GetUsedReflectionCount()) : UsedGroupCount();
   if (used >= w.numElements()) return w;
   // The zeros go into a separate member, as the method returns a reference and the user's own
   // weights must stay intact for a later change of the resolution limit. The length does not
   // change, so it still matches the observed and calculated vectors.
   mLSQWeight = w;
   for (int32_t i = int32_t(std::max<long>(used, 0)); i < mLSQWeight.numElements(); ++i)
      mLSQWeight(i) = 0;
   return mLSQWeight;
}

void DiffractionDataSingleCrystal::SetUseOnlyLowAngleData(const bool, const REAL)
{
   throw DelmoraException(
      "DiffractionDataSingleCrystal::SetUseOnlyLowAngleData() : not yet implemented for "
      "DiffractionDataSingleCrystal.");
}

void DiffractionDataSingleCrystal::SetRadiationType(const int type)
{
   mRadiation.SetRadiationType(type);
   // The linear polarisation rate is set to 0 for neutrons and electrons; for any other type the
   // present rate is kept.
   if (type == RADIATION_NEUTRON || type == RADIATION_ELECTRON) mRadiation.SetLinearPolarRate(0);
}

WXCrystObjBasic* DiffractionDataSingleCrystal::WXCreate(WXCrystObjBasic* parent)
{
   mpWXCrystObj = CreateObjWindow("DiffractionDataSingleCrystal", parent, *this);
   return mpWXCrystObj;
}

//######################################################################
// Reflection files
//######################################################################

void DiffractionDataSingleCrystal::CheckCrystalForImport(const char* where,
                                                         const std::string& fileName) const
{
   if (mpCrystal == nullptr)
      throw DelmoraException(std::string(where) +
                             " : no crystal is attached to this data set yet; "
                             "attach one before importing " +
                             fileName);
}

// Common last step of the plain-list importers. The caller has parsed and checked the whole file
// by now, so an unreadable file never leaves the data set half replaced. The argument what is a
// format with one integer, filled with the number of reflections after sorting.
void DiffractionDataSingleCrystal::StoreImported(const RealVector& h, const RealVector& k,
                                                 const RealVector& l, const RealVector& iobs,
                                                 const RealVector& sigma, const RealVector& weight,
                                                 const char* what)
{
   const int32_t n = h.numElements();
   mMultiplicity.Resize(n);
   for (int32_t i = 0; i < n; ++i) mMultiplicity(i) = 1;
   // The observed arrays are set right after the indices and before the sort. SortReflections()
   // compares their lengths with the list, and would otherwise fill in its simulation defaults of
   // 100, 1 and 1 in place of the data.
   SetHKL(h, k, l);
   mIobs = iobs;
   mSigma = sigma;
   mWeight = weight;
   mHasObservedData = true;
   if (mHasUserGroups)
   {
      // A plain list in a data set held in user-group mode: one group per reflection.
      mGroupIndex.Resize(n);
      for (int32_t i = 0; i < n; ++i) mGroupIndex(i) = i;
      mGroupIobs = iobs;
      mGroupSigma = sigma;
      mGroupWeight = weight;
      mNbGroup = n;
      mGroupNumbersPending = true;
   }
   SortReflections(-1);
   Report(Format(what, mNbRefl));
}

namespace
{
/// Records of `width` numbers, read into columns; (0,0,0) records are dropped with a warning.
struct RecordTable
{
   // One column each for h, k, l, Iobs and sigma, all of the same length. With records of 4
   // numbers the last column stays empty, so sigma has to be made by the caller.
   std::vector<REAL> col[5];
   int dropped = 0;
};

void WarnOrigin(const std::string& where, const std::string& fileName, const int line)
{
   Report("Warning: " + where + " : reflection (0,0,0) ignored (line " + std::to_string(line) +
          " of file " + fileName + ")");
}

/// Reads `nbRefl` records of `width` (4 or 5) numbers; a file that ends early imports nothing.
RecordTable ReadFixedRecords(const std::string& where, const std::string& fileName,
                             const int nbRefl, const int width)
{
   // Tested before the file is opened, so a bad count is reported as such and not as an empty
   // file.
   if (nbRefl <= 0)
      throw DelmoraException(where + " : the number of reflections to import must be positive (" +
                             std::to_string(nbRefl) + " given for file " + fileName + ")");
   std::cout << "inputing reflections from file : " << fileName << std::endl;
   std::string text;
   if (!ReadWholeFile(fileName, text))
      throw DelmoraException(where + " : Error opening file for input:" + fileName);
   std::cout << "Number of reflections to import : " << nbRefl << std::endl;
   NumberReader in(text, fileName, where);
   RecordTable t;
   for (int r = 0; r < nbRefl; ++r)
   {
      double v[5];
      for (int j = 0; j < width; ++j)
         if (!in.Next(v[j]))
            throw DelmoraException(where + " : file " + fileName + " ends after " +
                                   std::to_string(r) + " of the " + std::to_string(nbRefl) +
                                   " reflections expected (line " + std::to_string(in.Line()) +
                                   "); nothing was imported.");
      // Numbers are read one after the other whatever the line breaks, so a record may run over
      // several lines. The line reported is that of its last number.
      CheckMillerIndices(where, fileName, in.TokenLine(), v);
      if (IsOrigin(v[0], v[1], v[2]))
      {
         WarnOrigin(where, fileName, in.TokenLine());
         ++t.dropped;
         // A dropped record still counts towards nbRefl, which is the number of records in the
         // file. With nbRefl = 10 and one (0,0,0) record, 9 reflections are stored.
         continue;
      }
      for (int j = 0; j < width; ++j) t.col[j].push_back(REAL(v[j]));
   }
   std::cout << "Finished reading data>" << std::endl;
   if (t.col[0].empty())
      throw DelmoraException(where + " : no reflection other than (0,0,0) in file " + fileName);
   return t;
}
} // namespace

void DiffractionDataSingleCrystal::ImportHklIobs(const std::string& fileName, const int nbRefl)
{
   const std::string where = "DiffractionDataSingleCrystal::ImportHklIobs()";
   CheckCrystalForImport(where.c_str(), fileName);
   const RecordTable t = ReadFixedRecords(where, fileName, nbRefl, 4);
   const RealVector iobs = ToRealVector(t.col[3]);
   RealVector sigma(iobs.numElements());
   // The file has no sigmas, so the square root of |Iobs| stands in, as for counting statistics.
   // The weight below is 1/|Iobs|, which is 1/sigma^2 for that estimate, with a floor at one
   // millionth of the strongest intensity.
   for (int32_t i = 0; i < iobs.numElements(); ++i) sigma(i) = std::sqrt(std::fabs(iobs(i)));
   const RealVector weight = ClampedInverse(iobs, REAL(1e-6), 1);
   StoreImported(ToRealVector(t.col[0]), ToRealVector(t.col[1]), ToRealVector(t.col[2]), iobs,
                 sigma, weight, "Imported HKLIobs, with %d reflections");
   std::cout << "Finished storing data..." << std::endl;
}

void DiffractionDataSingleCrystal::ImportHklIobsSigma(const std::string& fileName, const int nbRefl)
{
   const std::string where = "DiffractionDataSingleCrystal::ImportHklIobsSigma()";
   CheckCrystalForImport(where.c_str(), fileName);
   const RecordTable t = ReadFixedRecords(where, fileName, nbRefl, 5);
   const RealVector sigma = ToRealVector(t.col[4]);
   // weight = 1/max(sigma, 0.001 x largest sigma)^2
   REAL m = 0;
   // Sigmas {2, 0.001} give m = 2 and a floor of 0.002, hence weights 0.25 and 250000 where the
   // second would have been 1000000. The sign is kept in the comparison, so a negative sigma is
   // raised to the floor too.
   for (int32_t i = 0; i < sigma.numElements(); ++i) m = std::max(m, sigma(i));
   RealVector weight(sigma.numElements());
   for (int32_t i = 0; i < sigma.numElements(); ++i)
   {
      const REAL d = std::max(sigma(i), REAL(0.001) * m);
      weight(i) = d > 0 ? REAL(1) / (d * d) : REAL(1); // no sigma at all: unweighted
   }
   StoreImported(ToRealVector(t.col[0]), ToRealVector(t.col[1]), ToRealVector(t.col[2]),
                 ToRealVector(t.col[3]), sigma, weight,
                 "Imported HKLIobsSigma, with %d reflections");
   std::cout << "Finished storing data..." << std::endl;
}

void DiffractionDataSingleCrystal::ImportHklIobsSigmaJanaM91(const std::string& fileName)
{
   const std::string where = "DiffractionDataSingleCrystal::ImportHklIobsSigmaJanaM91()";
   CheckCrystalForImport(where.c_str(), fileName);
   std::cout << "inputing reflections from Jana98 file : " << fileName << std::endl;
   std::string text;
   if (!ReadWholeFile(fileName, text))
      throw DelmoraException(where + " : Error opening file for input:" + fileName);
   NumberReader in(text, fileName, where);
   RecordTable t;
   int capacity = 1000;
   int records = 0;
   bool closed = false, truncated = false;
   double h;
   while (in.Next(h))
   {
      // The closing record is recognised by its h alone, before the rest of a record is asked for,
      // so it may be shorter than the others. Whatever follows it is not read.
      if (h == 999)
      {
         closed = true;
         break;
      }
      const int line = in.TokenLine();
      double v[9];
      v[0] = h;
      bool complete = true;
      // Each record has nine numbers, but only the first five are kept; the other four are read so
      // that the next record starts at the right place. The loop stops at the first one lacking,
      // and such a cut record is left out.
      for (int j = 1; j < 9 && complete; ++j) complete = in.Next(v[j]);
      if (!complete)
      {
         truncated = true;
         break;
      }
      if (records == capacity)
      {
         std::cout << capacity << " reflections imported..." << std::endl;
         capacity += 1000;
      }
      ++records;
      CheckMillerIndices(where, fileName, line, v);
      if (IsOrigin(v[0], v[1], v[2]))
      {
         WarnOrigin(where, fileName, line);
         ++t.dropped;
         continue;
      }
      for (int j = 0; j < 5; ++j) t.col[j].push_back(REAL(v[j]));
   }
   const int n = int(t.col[0].size());
   std::cout << n << " reflections imported." << std::endl;
   if (!closed)
      Report("Warning: " + where + " : file " + fileName +
             " ends without its closing record (h = 999)" +
             (truncated ? std::string("; its incomplete last record was ignored") : std::string()) +
             "; " + std::to_string(n) + " reflections read.");
   if (n == 0) throw DelmoraException(where + " : no reflection in file " + fileName);
   RealVector weight(n);
   // All reflections get the same weight; the sigmas of the file are stored but not used for
   // weighting unless SetWeightToInvSigmaSq() is called later.
   for (int i = 0; i < n; ++i) weight(i) = 1;
   StoreImported(ToRealVector(t.col[0]), ToRealVector(t.col[1]), ToRealVector(t.col[2]),
                 ToRealVector(t.col[3]), ToRealVector(t.col[4]), weight,
                 "Imported HKLIobsSigma from Jana, with %d reflections");
   std::cout << "Finished storing data..." << std::endl;
}

void DiffractionDataSingleCrystal::ImportGroupedHklIobs(const std::string& fileName)
{
   // This reader shares the message of the plain HKL-Iobs reader.
   const std::string where = "DiffractionDataSingleCrystal::ImportHklIobs()";
   CheckCrystalForImport("DiffractionDataSingleCrystal::ImportGroupedHklIobs()", fileName);
   std::cout << "inputing reflections from file : " << fileName << std::endl;
   std::string text;
   if (!ReadWholeFile(fileName, text))
      throw DelmoraException(where + " : Error opening file for input:" + fileName);
   const std::vector<std::string> lines = SplitLines(text);
   std::vector<REAL> h, k, l, iobs, sigma, gIobs, gSigma, gWeight;
   std::vector<int32_t> group;
   int32_t nbGroup = 0;
   for (size_t li = 0; li < lines.size(); ++li)
   {
      double v[5];
      const int c = LeadingNumbers(lines[li], v, 5);
      // The list ends at the first line that does not start with three numbers. A blank line or a
      // line of text is therefore an end mark, and what follows is ignored.
      if (c < 3) break;
      for (int j = 0; j < c; ++j)
         if (!std::isfinite(REAL(v[j])))
            throw DelmoraException(where +
                                   " : a value beyond the range of single precision (line " +
                                   std::to_string(li + 1) + " of file " + fileName + ")");
      CheckMillerIndices(where, fileName, int(li + 1), v);
      if (IsOrigin(v[0], v[1], v[2]))
      {
         WarnOrigin("DiffractionDataSingleCrystal::ImportGroupedHklIobs()", fileName, int(li + 1));
         continue;
      }
      h.push_back(REAL(v[0]));
      k.push_back(REAL(v[1]));
      l.push_back(REAL(v[2]));
      // A line with h, k, l only adds a member to the open group; a line that also has an
      // intensity adds its last member and closes it. The lines "1 0 0", "0 1 0 50 2", "1 1 0 30"
      // give group numbers 0, 0, 1 and group intensities 50 and 30.
      group.push_back(nbGroup);
      if (c == 3)
      {
         iobs.push_back(0);
         sigma.push_back(0);
         continue;
      }
      const REAL io = REAL(v[3]);
      // Without a sigma in the file it is estimated from the intensity: 30 gives about 5.48. The
      // small term keeps the estimate above 0 for a zero intensity, and the one in the weight
      // below does the same for a sigma of 0 read from the file.
      const REAL sig = c == 5 ? REAL(v[4]) : REAL(std::sqrt(std::fabs(v[3]) + 1e-6));
      iobs.push_back(io);
      sigma.push_back(sig);
      gIobs.push_back(io);
      gSigma.push_back(sig);
      gWeight.push_back(REAL(1) / (sig * sig + REAL(1e-6)));
      ++nbGroup;
   }
   // Members after the last line with an intensity belong to no group.
   size_t open = 0;
   // nbGroup counts closed groups, so a reflection that carries this very number belongs to one
   // that was never closed. Keeping it would refer to a group without an intensity, which
   // SetGroupedReflections() refuses.
   while (!group.empty() && group.back() == nbGroup)
   {
      h.pop_back();
      k.pop_back();
      l.pop_back();
      iobs.pop_back();
      sigma.pop_back();
      group.pop_back();
      ++open;
   }
   if (open > 0)
      Report("Warning: DiffractionDataSingleCrystal::ImportGroupedHklIobs() : the last " +
             std::to_string(open) + " reflection(s) of file " + fileName +
             " are followed by no intensity: they belong to no group and were ignored.");
   if (h.empty())
      throw DelmoraException("DiffractionDataSingleCrystal::ImportGroupedHklIobs() : no group of "
                             "reflections with an intensity in file " +
                             fileName);
   const RealVector vIobs = ToRealVector(iobs);
   LongVector vGroup(int32_t(group.size()));
   std::copy(group.begin(), group.end(), vGroup.data());
   // The reflection weights are filled in for completeness; in user-group mode the costs and the
   // least squares read the group weights. SetGroupedReflections() also locks the grouping choice,
   // so the data set stays in that mode.
   SetGroupedReflections(ToRealVector(h), ToRealVector(k), ToRealVector(l), vIobs,
                         ToRealVector(sigma), ClampedInverse(vIobs, REAL(1e-6), 1), vGroup,
                         ToRealVector(gIobs), ToRealVector(gSigma), ToRealVector(gWeight));
}

//######################################################################
// Text output
//######################################################################

void DiffractionDataSingleCrystal::WriteReflectionTable(const std::string& fileName) const
{
   // The refresh comes before the file is opened, so an exception from the calculation does not
   // leave an existing file emptied.
   ComputeCalcIntensities();
   std::ofstream out(fileName.c_str(), std::ios::out | std::ios::trunc);
   if (!out)
      throw DelmoraException(
         "DiffractionDataSingleCrystal::WriteReflectionTable() : Error opening file for output:" +
         fileName);
   // The classic locale keeps a decimal point and no thousands separators, whatever the global
   // locale is, so the table can be read back elsewhere.
   out.imbue(std::locale::classic());
   RealVector theta(mNbRefl);
   for (int32_t i = 0; i < mNbRefl; ++i)
      theta(i) = i < mTheta.numElements() ? mTheta(i) * RAD2DEG : REAL(0);
   if (mHasObservedData)
   {
      out << "#    H        K        L      Iobs   Icalc    theta"
          << " sin(theta)/lambda  Re(F)   Im(F)" << std::endl;
      out << HklColumns({&mH, &mK, &mL, &mIobs, &mIcalc, &theta, &mSinThetaLambda, &mFhklCalcReal,
                         &mFhklCalcImag});
   }
   else
   {
      out << "#    H        K        L      Icalc    theta  sin(theta)/lambda"
          << "  Re(F)   Im(F)" << std::endl;
      out << HklColumns(
         {&mH, &mK, &mL, &mIcalc, &theta, &mSinThetaLambda, &mFhklCalcReal, &mFhklCalcImag});
   }
   // Closing flushes what is still buffered, so the state is tested afterwards: a full disk may
   // only show up at this point.
   out.close();
   if (!out)
      throw DelmoraException(
         "DiffractionDataSingleCrystal::WriteReflectionTable() : Error writing file:" + fileName);
}

void DiffractionDataSingleCrystal::PrintObsData() const
{
   // An empty list is left alone, as in SetReflections(); otherwise sin(theta)/lambda is made
   // current before its length and values are printed.
   if (mNbRefl > 0) CalcSinThetaLambda();
   std::cout << "DiffractionData : " << GetName() << std::endl;
   std::cout << "Number of observed reflections : " << mNbRefl << std::endl;
   std::cout << "       H        K        L     Iobs        Sigma       sin(theta)/lambda)"
             << std::endl;
   std::cout << mH.numElements() << std::endl
             << mK.numElements() << std::endl
             << mL.numElements() << std::endl
             << mIobs.numElements() << std::endl
             << mSigma.numElements() << std::endl
             << mSinThetaLambda.numElements() << std::endl;
   std::cout << HklColumns({&mH, &mK, &mL, &mIobs, &mSigma, &mSinThetaLambda});
}

void DiffractionDataSingleCrystal::PrintObsCalcData() const
{
   // Brings the structure factors up to date along with the intensities, so the Re(F) and Im(F)
   // columns belong to the same model as Icalc.
   ComputeCalcIntensities();
   std::cout << "DiffractionData : " << GetName() << std::endl;
   std::cout << " Scale Factor : " << mScaleFactor << std::endl;
   std::cout << "Number of observed reflections : " << mNbRefl << std::endl;
   std::cout << "       H        K        L     Iobs        Sigma       Icalc  "
             << "      multiplicity     Theta      SiThSL       Re(F)     Im(F)    Weight"
             << std::endl;
   RealVector mult(mNbRefl), theta(mNbRefl);
   for (int32_t i = 0; i < mNbRefl; ++i)
   {
      // The multiplicities are whole numbers while the other columns are REAL, so they are copied
      // into a column of that type. Where an entry is lacking, 1 is printed for the multiplicity
      // and 0 for theta, which keeps both columns as long as the list.
      mult(i) = i < mMultiplicity.numElements() ? REAL(mMultiplicity(i)) : REAL(1);
      theta(i) = i < mTheta.numElements() ? mTheta(i) * RAD2DEG : REAL(0);
   }
   std::cout << HklColumns({&mH, &mK, &mL, &mIobs, &mSigma, &mIcalc, &mult, &theta,
                            &mSinThetaLambda, &mFhklCalcReal, &mFhklCalcImag, &mWeight});
}

} // namespace Delmora
