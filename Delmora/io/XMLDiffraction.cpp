// XML elements of the radiation ("Radiation") and of the diffraction data sets.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/Radiation.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/core/XMLReadHelpers.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

namespace
{
// Writes a one-number element on its own line.
void WriteValueElement(std::ostream& os, const int indent, const char* name, const REAL value)
{
   // One tag object serves for both ends of the element: it is written once as the opening tag,
   // then SetIsEndTag(true) turns it into the closing tag. The writers below use the same pattern,
   // so a tag must not be reused as an opening tag after the flag is set.
   XMLWriteIndent(os, indent);
   XMLTag tag(name);
   os << tag << XMLNumber(value);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}

// Copies element by element into the library's own vector type, which is indexed with int32_t. The
// lists read here are capped at kMaxListPoints (20000000), well below the int32_t limit of
// 2147483647, so the casts lose nothing. An empty input gives a vector of length 0.
RealVector ToVector(const std::vector<REAL>& v)
{
   RealVector r(int32_t(v.size()));
   for (std::size_t i = 0; i < v.size(); ++i) r(int32_t(i)) = v[i];
   return r;
}

// Points of one list: far beyond any measured pattern or reflection list.
const std::size_t kMaxListPoints = 20000000;

// Turns a Miller index held as a REAL into the integer text that the plain reflection list is read
// back from. Rounding rather than truncating matters: 2.9999 gives 3, where a plain cast would
// give 2. NaN and infinity give 0, since lround has no defined result for them.
long Round(const REAL v)
{
   return std::isfinite(v) ? std::lround(v) : 0;
}

// The value in memory when the file holds its six-digit form (a table value set by an
// X-ray tube survives the save and the load whole); otherwise the value read.
REAL KeepIfSameInFile(const REAL current, const REAL read)
{
   // The comparison is made on the written text, not on the numbers. With 1.5405929 in memory and
   // 1.54059 read, both give the text 1.54059 and the longer value stays. With 1.54178 read, the
   // texts differ and the value from the file wins.
   return XMLNumber(current) == XMLNumber(read) ? current : read;
}
} // namespace

//----------------------------------------------------------------------------------------
// Radiation

void Radiation::XMLOutput(std::ostream& os, int indent) const
{
   // The spectrum is checked before the first character is written, so the exception leaves no
   // half-written element in the stream. The range test relies on SPECTRUM_MONOCHROMATIC being the
   // lowest and SPECTRUM_TIME_OF_FLIGHT the highest accepted value of the enumeration.
   const int32_t spectrum = mSpectrum.GetChoice();
   if (spectrum < SPECTRUM_MONOCHROMATIC || spectrum > SPECTRUM_TIME_OF_FLIGHT)
      throw DelmoraException("This radiation is not implemented !!");
   XMLWriteIndent(os, indent);
   XMLTag tag("Radiation");
   // The tube name goes into the opening tag, not into a child element, because XMLInput needs it
   // before it reads the children: it sets the wavelength from the tube first and then compares
   // the saved numbers with it.
   if (spectrum == SPECTRUM_XRAY_TUBE) tag.AddAttribute("XRayTube", mXRayTubeName);
   os << tag << "\n";

   mRadiationType.XMLOutput(os, indent + 1);
   os << "\n";
   mSpectrum.XMLOutput(os, indent + 1);
   os << "\n";
   WriteValueElement(os, indent + 1, "LinearPolarRate", mLinearPolarRate);
   if (spectrum == SPECTRUM_XRAY_TUBE)
   {
      WriteValueElement(os, indent + 1, "XRayTubeDeltaLambda", mXRayTubeDeltaLambda);
      WriteValueElement(os, indent + 1, "XRayTubeAlpha2Alpha1Ratio", mXRayTubeAlpha2Alpha1Ratio);
   }
   // A time-of-flight radiation has no single wavelength to save, so the element is left out. The
   // size test comes first because the parameter is looked up by the address of the first
   // wavelength, which an empty vector does not have.
   if (spectrum != SPECTRUM_TIME_OF_FLIGHT && mWavelength.size() > 0)
   {
      // Parameters are found by the address of the value they refer to. A negative index means
      // that no parameter is registered for this address, and then no element is written.
      const long index = FindPar(mWavelength.data());
      if (index >= 0) GetPar(index).XMLOutput(os, "Wavelength", indent + 1);
   }
   os << "\n";
   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag; // the enclosing element ends the line
}

// Reads in two stages. The tube name of the opening tag sets the wavelength data through
// SetWavelength, then the child elements overwrite single values. Values that agree with the
// tube's as written text are kept at full precision by KeepIfSameInFile, so the tube stage must
// come first.
void Radiation::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   std::string tube;
   if (openingTag.GetAttribute("XRayTube", tube) && !tube.empty()) SetWavelength(tube);
   const std::string where = "Radiation";
   // An empty tag has no body and no closing tag. Going on to XMLReadBody would consume elements
   // that belong to the enclosing object.
   if (openingTag.IsEmptyTag()) return;
   // The handler has to leave the stream just after the element it was given, or the next sibling
   // would be read from the wrong place. That is why even an element that is not used goes through
   // a skip function. The Option branches need nothing from the stream, as they work from the tag
   // itself.
   XMLReadBody(is, "Radiation", where,
               [&](const XMLTag& tag)
               {
                  const std::string& name = tag.GetName();
                  if (name == "Option")
                  {
                     // The two options are told apart by their title, which is compared with the
                     // titles of the members, so the order of the Option elements in the file does
                     // not matter. An unknown title gives a warning and leaves both options as
                     // they are.
                     std::string title;
                     tag.GetAttribute("Name", title);
                     if (title == mRadiationType.GetTitle())
                        mRadiationType.XMLInput(tag);
                     else if (title == mSpectrum.GetTitle())
                        mSpectrum.XMLInput(tag);
                     else
                        XMLWarning(where, "ignoring the unknown option \"" + title + "\"");
                  }
                  else if (name == "LinearPolarRate")
                     mLinearPolarRate = XMLReadElementValue(is, tag, where);
                  else if (name == "XRayTubeDeltaLambda")
                     mXRayTubeDeltaLambda =
                        KeepIfSameInFile(mXRayTubeDeltaLambda, XMLReadElementValue(is, tag, where));
                  else if (name == "XRayTubeAlpha2Alpha1Ratio")
                     mXRayTubeAlpha2Alpha1Ratio = KeepIfSameInFile(
                        mXRayTubeAlpha2Alpha1Ratio, XMLReadElementValue(is, tag, where));
                  else if (name == "Par")
                  {
                     std::string key;
                     tag.GetAttribute("Name", key);
                     // Evaluates to -1 both for another parameter name and for an empty wavelength
                     // vector, so data() is not used as a key when there is no element behind it.
                     // The element is then skipped.
                     const long index = key == "Wavelength" && mWavelength.size() > 0
                                           ? FindPar(mWavelength.data())
                                           : -1;
                     if (index < 0)
                        XMLSkipElement(is, tag, where);
                     else
                     {
                        RefinablePar& par = GetPar(index);
                        // This copy has to be taken before XMLReadParUnclamped, which replaces the
                        // value of the parameter. Afterwards it is the one place where the
                        // full-precision wavelength of the tube is still held.
                        const REAL tubeValue = par.GetValue();
                        XMLReadParUnclamped(par, is, tag, where);
                        // A tube's wavelength, saved with six digits, keeps its full table value.
                        *par.GetPointer() = KeepIfSameInFile(tubeValue, par.GetValue());
                     }
                  }
                  else
                     XMLSkipUnknownElement(is, tag, where);
               });
}

//----------------------------------------------------------------------------------------
// DiffractionDataSingleCrystal

void DiffractionDataSingleCrystal::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("DiffractionDataSingleCrystal");
   tag.AddAttribute("Name", GetName());
   // The crystal is named in the opening tag so that XMLInput has it before it meets a reflection
   // list. Both list readers choose their way of storing the data by whether mpCrystal is set at
   // that moment.
   if (mpCrystal != nullptr) XMLAddCrystalReference(tag, *mpCrystal);
   os << tag << "\n";

   const RefinablePar* scale = GetPar(&mScaleFactor);
   if (scale != nullptr)
   {
      // A scale that could not be fitted (a data set on a crystal with no atoms: 0/0) is
      // written as 1, so that the file loads again; it is fitted anew before any use.
      if (std::isfinite(mScaleFactor))
         scale->XMLOutput(os, "Scale factor", indent + 1);
      else
      {
         // The copy of the parameter is pointed at a local 1, so its name, limits and flags can be
         // written without touching mScaleFactor, which stays non-finite in memory. The local is
         // declared before the copy and so outlives it.
         REAL one = 1;
         RefinablePar written(*scale);
         written.SetValuePointer(&one);
         written.XMLOutput(os, "Scale factor", indent + 1);
      }
   }
   os << "\n";
   mRadiation.XMLOutput(os, indent + 1);
   os << "\n";
   const RefinablePar* biso = GetPar(&mGlobalBiso);
   if (biso != nullptr) biso->XMLOutput(os, "globalBiso", indent + 1);
   os << "\n";
   mGroupOption.XMLOutput(os, indent + 1);
   os << "\n";
   XMLWriteIndent(os, indent + 1);
   XMLTag stol("MaxSinThetaOvLambda");
   os << stol << XMLNumber(mMaxSinThetaOvLambda);
   stol.SetIsEndTag(true);
   os << stol << "\n\n";

   const int32_t n = mNbRefl;
   // Reads a column that may be shorter than the reflection list: a missing entry is written as 0.
   // This keeps the number of columns constant, which the reader depends on.
   auto value = [](const RealVector& v, const int32_t i)
   { return i < v.numElements() ? v(i) : REAL(0); };
   // The grouped form needs both the option and actual groups. A data set with the option set to
   // GROUP_USER but without groups falls through to the plain list below.
   if (mGroupOption.GetChoice() == GROUP_USER && mHasUserGroups)
   {
      // Members of each group: from the end indices, or from the per-reflection group
      // numbers when they have not been turned into end indices yet.
      std::vector<std::vector<int32_t>> members(std::size_t(std::max<long>(mNbGroup, 0)));
      // mGroupIndex has two meanings, told apart by mGroupNumbersPending. While it is set, entry i
      // is the group number of reflection i; otherwise entry g is one past the last reflection of
      // group g. For five reflections in groups of two and three these are {0, 0, 1, 1, 1} and {2,
      // 5}.
      if (mGroupNumbersPending)
      {
         // A reflection whose group number lies outside 0 to mNbGroup - 1 is left out of the
         // output. The test also protects the index into members.
         for (int32_t i = 0; i < n && i < mGroupIndex.numElements(); ++i)
            if (mGroupIndex(i) >= 0 && mGroupIndex(i) < long(members.size()))
               members[std::size_t(mGroupIndex(i))].push_back(i);
      }
      else
      {
         // The end indices are turned back into ranges, with each range starting where the ones
         // before it stopped. For {2, 5} group 0 receives reflections 0 and 1, and group 1
         // receives 2, 3 and 4.
         int32_t first = 0;
         for (std::size_t g = 0; g < members.size() && int32_t(g) < mGroupIndex.numElements(); ++g)
         {
            // The end is clipped to the number of reflections, and first does not move backwards,
            // so a reflection is not written in two groups. With ends {3, 2, 5}, group 0 takes 0
            // to 2, group 1 stays empty and group 2 takes 3 and 4.
            const int32_t end = std::min<int32_t>(mGroupIndex(int32_t(g)), n);
            for (int32_t i = first; i < end; ++i) members[g].push_back(i);
            first = std::max(first, end);
         }
      }
      XMLTag list("HKLIobsSigmaWeightGROUPList");
      XMLWriteIndent(os, indent + 1);
      os << list << "\n";
      for (std::size_t g = 0; g < members.size(); ++g)
      {
         // Intensity, sigma and weight belong to the group and go into its tag; the lines inside
         // hold h, k and l alone. A group without members is written too, and XMLInput drops it
         // when it builds the end indices.
         XMLTag group("HKLGroup");
         group.AddAttribute("Iobs", XMLNumber(value(mGroupIobs, int32_t(g))));
         group.AddAttribute("IobsSigma", XMLNumber(value(mGroupSigma, int32_t(g))));
         group.AddAttribute("Weight", XMLNumber(value(mGroupWeight, int32_t(g))));
         XMLWriteIndent(os, indent + 2);
         os << group << "\n";
         for (const int32_t i : members[g])
         {
            XMLWriteIndent(os, indent + 2);
            os << Round(mH(i)) << " " << Round(mK(i)) << " " << Round(mL(i)) << " \n";
         }
         group.SetIsEndTag(true);
         XMLWriteIndent(os, indent + 2);
         os << group << "\n";
      }
      list.SetIsEndTag(true);
      XMLWriteIndent(os, indent + 1);
      os << list << "\n";
   }
   else
   {
      XMLTag list("HKLIobsSigmaWeightList");
      XMLWriteIndent(os, indent + 1);
      os << list << "\n";
      for (int32_t i = 0; i < n; ++i)
      {
         // Six columns per reflection, in the order in which XMLInput reads them: three integers,
         // then intensity, sigma and weight. The indices go through Round because the reader
         // extracts them as integers and would refuse a decimal point.
         XMLWriteIndent(os, indent + 2);
         os << Round(mH(i)) << " " << Round(mK(i)) << " " << Round(mL(i)) << " "
            << XMLNumber(value(mIobs, i)) << " " << XMLNumber(value(mSigma, i)) << " "
            << XMLNumber(value(mWeight, i)) << " \n";
      }
      list.SetIsEndTag(true);
      XMLWriteIndent(os, indent + 1);
      os << list << "\n";
   }
   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}

namespace
{
// True when sin(theta)/lambda is positive and does not decrease from `first` to `end`.
bool InStolOrder(const RealVector& stol, const int32_t first, const int32_t end)
{
   // The test is written as !(x > 0) so that NaN fails as well as zero and negative values. The
   // comparison with the previous entry starts after first, so a group is not compared with the
   // one before it. {0.10, 0.10, 0.25} passes, {0.10, 0.25, 0.20} does not, and an empty range
   // passes.
   for (int32_t i = first; i < end; ++i)
      if (!(stol(i) > 0) || (i > first && stol(i) < stol(i - 1))) return false;
   return true;
}
} // namespace

// The attributes come first because the crystal named there decides how the reflection lists are
// stored. A list replaces the reflections already held; with a crystal its saved order is kept
// when it agrees with sin(theta)/lambda, and otherwise the list is sorted again.
void DiffractionDataSingleCrystal::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   // Attributes are handled in file order. XMLOutput writes the name before the crystal, so a
   // message about an unknown crystal already carries the name of this data set.
   for (int i = 0; i < openingTag.GetAttributeCount(); ++i)
   {
      const std::string& attribute = openingTag.GetAttributeName(i);
      const std::string& value = openingTag.GetAttributeValue(i);
      if (attribute == "Name")
         SetName(value);
      else if (attribute == "Crystal")
         SetCrystal(XMLFindCrystal(openingTag, value,
                                   "DiffractionDataSingleCrystal \"" + GetName() + "\""));
   }
   // Built again after the attribute loop, since the name may have changed there. The handler
   // below captures it by reference for its messages.
   const std::string where = "DiffractionDataSingleCrystal \"" + GetName() + "\"";
   if (openingTag.IsEmptyTag())
   {
      RefreshWindow();
      return;
   }
   XMLReadBody(
      is, "DiffractionDataSingleCrystal", where,
      [&](const XMLTag& tag)
      {
         const std::string& name = tag.GetName();
         if (name == "Option")
         {
            std::string title;
            tag.GetAttribute("Name", title);
            // "Twinning correction" is accepted as a second title of the grouping option. It is
            // mapped to the option's own title here so that the test below covers both.
            if (title == "Twinning correction") title = mGroupOption.GetTitle();
            // The grouping option is read even when a grouped list took it out of the list.
            if (title == mGroupOption.GetTitle())
            {
               // Once the option is locked, a later element for it is accepted without effect and
               // without a warning. Its choice then cannot contradict the groups that were read.
               if (!mGroupOptionLocked) mGroupOption.XMLInput(tag);
            }
            else
               XMLReadOption(*this, tag, where);
         }
         else if (name == "Par")
         {
            std::string key;
            tag.GetAttribute("Name", key);
            long index = -1;
            if (key == "Scale factor")
               index = FindPar(&mScaleFactor);
            else if (key == "globalBiso")
               index = FindPar(&mGlobalBiso);
            if (index < 0)
               XMLSkipElement(is, tag, where);
            else
               XMLReadParUnclamped(GetPar(index), is, tag, where);
         }
         else if (name == "Radiation")
            mRadiation.XMLInput(is, tag);
         else if (name == "MaxSinThetaOvLambda")
            SetMaxSinThetaOverLambda(XMLReadElementValue(is, tag, where));
         else if (name == "HKLIobsSigmaWeightList")
         {
            const std::string inList = where + ", HKLIobsSigmaWeightList";
            std::vector<REAL> h, k, l, iobs, sigma, weight;
            if (!tag.IsEmptyTag())
            {
               // XMLListEnds leaves the closing tag in the stream, and XMLReadBodyTag takes it
               // after the loop. An empty tag has no closing tag, so both are passed over and the
               // list has no reflections.
               while (!XMLListEnds(is))
               {
                  // Checked before the next reflection is stored: a list of exactly kMaxListPoints
                  // is accepted, and one more raises. The limit bounds the memory that a damaged
                  // file can claim.
                  if (h.size() >= kMaxListPoints)
                     throw DelmoraException(inList + ": more than " +
                                            std::to_string(kMaxListPoints) +
                                            " reflections, far beyond any real list");
                  long ih, ik, il;
                  REAL io, s, w;
                  // The indices are extracted as integers, so a fractional index is refused
                  // instead of being cut: for "1.5 0 0", h reads as 1 and the extraction of k then
                  // fails on ".5".
                  if (!(is >> ih >> ik >> il) || !XMLReadNumber(is, io) || !XMLReadNumber(is, s) ||
                      !XMLReadNumber(is, w))
                  {
                     // The end-of-file state separates a truncated file from a malformed entry, so
                     // that the message points to the right cause. The reflection number is size +
                     // 1 because the failing one has not been stored yet.
                     if (is.eof())
                        throw DelmoraException(inList + ": end of input before the closing tag");
                     throw DelmoraException(inList + ": reflection " +
                                            std::to_string(h.size() + 1) +
                                            " is not three integers h, k, l and three numbers");
                  }
                  // XMLReadNumber can deliver NaN or infinity without failing, so this needs a
                  // test of its own. A single such value would spread through every sum it enters.
                  if (!std::isfinite(io) || !std::isfinite(s) || !std::isfinite(w))
                     throw DelmoraException(inList + ": reflection " +
                                            std::to_string(h.size() + 1) +
                                            " holds a value that is not a finite number");
                  h.push_back(REAL(ih));
                  k.push_back(REAL(ik));
                  l.push_back(REAL(il));
                  iobs.push_back(io);
                  sigma.push_back(s);
                  weight.push_back(w);
               }
               XMLReadBodyTag(is, inList); // the closing tag
            }
            const int32_t n = int32_t(h.size());
            if (mpCrystal != nullptr)
            {
               // SetReflections takes no weights, so they are assigned after it. They must be in
               // place before a possible SortReflections, while all columns still share the order
               // of the file.
               SetReflections(ToVector(h), ToVector(k), ToVector(l), ToVector(iobs),
                              ToVector(sigma));
               mWeight = ToVector(weight);
               // A list saved in order keeps it (equivalent reflections would be shuffled by
               // sorting again, and the file would change at every save).
               if (n > 0)
               {
                  // The order can be tested only now, because mSinThetaLambda has to belong to the
                  // new reflections. The calculated intensities follow the sort so that they match
                  // the final order. With no reflection there is nothing to sort or compute.
                  if (!InStolOrder(mSinThetaLambda, 0, n)) SortReflections(-1);
                  ComputeCalcIntensities();
               }
            }
            else
            {
               // No crystal to compute with: the reflections are kept as they stand.
               SetReflectionsWithoutCrystal(ToVector(h), ToVector(k), ToVector(l));
               mIobs = ToVector(iobs);
               mSigma = ToVector(sigma);
               mWeight = ToVector(weight);
               mHasObservedData = true;
            }
            mClockMaster.Tick();
         }
         else if (name == "HKLIobsSigmaWeightGROUPList")
         {
            const std::string inList = where + ", HKLIobsSigmaWeightGROUPList";
            std::vector<REAL> h, k, l, gIobs, gSigma, gWeight;
            // Holds the group number of each reflection, parallel to h, k and l. It is filled in
            // file order, so the numbers do not decrease and the members of a group stand next to
            // each other; the search for the end indices below relies on this.
            std::vector<int32_t> groupOf;
            while (!tag.IsEmptyTag())
            {
               const XMLTag t = XMLReadBodyTag(is, inList);
               // The closing tag of the whole list ends the loop. Other tags that do not open an
               // HKLGroup are passed over. The closing tag of a group normally does not arrive
               // here, as it is taken at the end of the group's own pass.
               if (t.GetName() == "HKLIobsSigmaWeightGROUPList") break;
               if (t.GetName() != "HKLGroup" || t.IsEndTag()) continue;
               // Attributes missing from the tag leave these at 0. An attribute with another name
               // gives a null target and is ignored, while a known one that does not parse raises.
               REAL gi = 0, gs = 0, gw = 0;
               for (int i = 0; i < t.GetAttributeCount(); ++i)
               {
                  const std::string& a = t.GetAttributeName(i);
                  REAL* target = a == "Iobs"        ? &gi
                                 : a == "IobsSigma" ? &gs
                                 : a == "Weight"    ? &gw
                                                    : nullptr;
                  if (target != nullptr && !XMLParseNumber(t.GetAttributeValue(i), *target))
                     throw DelmoraException(inList + ": group " + std::to_string(gIobs.size() + 1) +
                                            ": \"" + a + "\" is not a number");
               }
               // The number is taken before the push, so it is the index of this group in gIobs,
               // gSigma and gWeight. A group without members still takes a number, which keeps the
               // later numbers in step with these arrays.
               const int32_t g = int32_t(gIobs.size());
               gIobs.push_back(gi);
               gSigma.push_back(gs);
               gWeight.push_back(gw);
               if (t.IsEmptyTag()) continue;
               while (!XMLListEnds(is))
               {
                  if (h.size() >= kMaxListPoints)
                     throw DelmoraException(inList + ": more than " +
                                            std::to_string(kMaxListPoints) +
                                            " reflections, far beyond any real list");
                  REAL rh, rk, rl;
                  if (!XMLReadNumber(is, rh) || !XMLReadNumber(is, rk) || !XMLReadNumber(is, rl))
                  {
                     if (is.eof())
                        throw DelmoraException(inList + ": end of input before the closing tag");
                     throw DelmoraException(inList + ": group " + std::to_string(g + 1) +
                                            ": a reflection is not three numbers h, k, l");
                  }
                  h.push_back(rh);
                  k.push_back(rk);
                  l.push_back(rl);
                  groupOf.push_back(g);
               }
               XMLReadBodyTag(is, inList); // the closing tag of the group
            }
            LockGroupOption();
            const int32_t n = int32_t(h.size());
            // Per-reflection observed values are not stored in this form: a grouped data set
            // is compared group by group.
            const RealVector zero(ToVector(std::vector<REAL>(std::size_t(n), REAL(0))));
            const RealVector one(ToVector(std::vector<REAL>(std::size_t(n), REAL(1))));
            // These are the group numbers as found in the file, gaps included. They are needed
            // only if the order test fails and SetGroupedReflections has to regroup the data.
            LongVector numbers(n);
            for (int32_t i = 0; i < n; ++i) numbers(i) = groupOf[std::size_t(i)];
            // End indices of the groups in file order (groups without members are dropped).
            std::vector<int32_t> ends;
            // Compacted group values, parallel to ends. For reflections in groups {0, 0, 2}, where
            // group 1 is empty, the loop gives ends {2, 3} and takes the values of groups 0 and 2.
            // Testing i + 1 == n first closes the last group without reading past the end of
            // groupOf.
            std::vector<REAL> ei, es, ew;
            for (int32_t i = 0; i < n; ++i)
               if (i + 1 == n || groupOf[std::size_t(i + 1)] != groupOf[std::size_t(i)])
               {
                  const std::size_t g = std::size_t(groupOf[std::size_t(i)]);
                  ends.push_back(i + 1);
                  ei.push_back(gIobs[g]);
                  es.push_back(gSigma[g]);
                  ew.push_back(gWeight[g]);
               }
            bool inOrder = false;
            if (mpCrystal != nullptr && n > 0)
            {
               mMultiplicity.Resize(n);
               for (int32_t i = 0; i < n; ++i) mMultiplicity(i) = 1;
               SetHKL(ToVector(h), ToVector(k), ToVector(l));
               // Fills mSinThetaLambda for the reflections just set; the order test below reads
               // it.
               CalcSinThetaLambda();
               // The saved order (groups by their first member, members by angle) is kept.
               inOrder = true;
               // previousFirst is -1 until a first group has passed. Groups are compared by their
               // first members, so their ranges may overlap: with ends {2, 4} and values {0.1,
               // 0.3, 0.2, 0.4} both groups rise and 0.2 >= 0.1, so the order is accepted although
               // 0.2 lies below 0.3.
               int32_t first = 0, previousFirst = -1;
               for (std::size_t g = 0; g < ends.size() && inOrder; ++g)
               {
                  inOrder = InStolOrder(mSinThetaLambda, first, ends[g]) &&
                            (previousFirst < 0 ||
                             mSinThetaLambda(first) >= mSinThetaLambda(previousFirst));
                  previousFirst = first;
                  first = ends[g];
               }
               if (!inOrder)
               {
                  // The order is not usable, so the raw data are handed over for regrouping. The
                  // group values passed are the uncompacted ones, because numbers refers to the
                  // groups as counted in the file, empty ones included.
                  SetGroupedReflections(ToVector(h), ToVector(k), ToVector(l), zero, zero, one,
                                        numbers, ToVector(gIobs), ToVector(gSigma),
                                        ToVector(gWeight));
                  mClockMaster.Tick();
                  // This leaves the handler, not XMLInput: the remaining elements are still read
                  // and RefreshWindow still runs. It skips the direct assignments below, which
                  // describe the file order and would overwrite the regrouped data.
                  return;
               }
            }
            else if (mpCrystal == nullptr)
               SetReflectionsWithoutCrystal(ToVector(h), ToVector(k), ToVector(l));
            else
            {
               // A crystal is set but the list has no reflections, so the reflections held before
               // are cleared to keep them from being paired with the empty groups assigned below.
               mMultiplicity.Resize(0);
               SetHKL(RealVector(), RealVector(), RealVector());
            }
            mIobs = zero;
            mSigma = zero;
            mWeight = one;
            // From here mGroupIndex holds end indices, so mGroupNumbersPending has to be false:
            // XMLOutput reads the vector by that flag. The index, the three value columns and
            // mNbGroup have the same length, as groups without members are gone from all of them.
            LongVector endIndex(int32_t(ends.size()));
            for (std::size_t g = 0; g < ends.size(); ++g) endIndex(int32_t(g)) = ends[g];
            mGroupIndex = endIndex;
            mGroupIobs = ToVector(ei);
            mGroupSigma = ToVector(es);
            mGroupWeight = ToVector(ew);
            mNbGroup = long(ends.size());
            // Stays false for a list without reflections, and XMLOutput then writes the plain list
            // form.
            mHasUserGroups = n > 0;
            mGroupNumbersPending = false;
            mHasObservedData = true;
            mClockGroup.Tick();
            mClockMaster.Tick();
         }
         else
            XMLSkipUnknownElement(is, tag, where);
      });
   RefreshWindow();
}

//----------------------------------------------------------------------------------------
// PowderPattern

namespace
{
// X of the point lists and excluded regions: degrees in the file for angle patterns, raw
// time of flight otherwise.
const double kRadianToDegree = 57.29577951308232;
// The older grid attributes.
const double kRegionFromFile = 0.017453292519943295;

// Decides the unit of X in the file. The answer comes from the pattern's radiation as it is at the
// time of the call, so the Radiation element has to precede the lists and excluded regions in the
// file, as XMLOutput arranges. Without a pattern the answer is false and X is taken as degrees.
bool PatternIsTimeOfFlight(const PowderPattern* pattern)
{
   return pattern != nullptr && pattern->GetRadiation().GetSpectrum() == SPECTRUM_TIME_OF_FLIGHT;
}

// Reads groups of n numbers up to the next tag; raises naming the list on a value that
// is not a number (or not finite, when finiteOnly) or beyond the range of a float, and on
// a list far longer than any real one. Each group is appended to columns[0..n-1]; the
// first column is read in the file's unit firstToFile (1: as written).
void ReadPointList(std::istream& is, std::vector<std::vector<REAL>>& columns,
                   const std::string& where, const double firstToFile = 1,
                   const bool finiteOnly = false)
{
   // At least one column is needed, because columns[n - 1] is read below; the callers pass three
   // or four. The reserve is a starting capacity and sets no limit.
   const std::size_t n = columns.size();
   for (std::vector<REAL>& c : columns) c.reserve(500);
   while (!XMLListEnds(is))
   {
      // The last column grows last, so its size counts the complete points, and one more is the
      // number, starting at 1, of the point being read. The messages below use it.
      const std::size_t point = columns[n - 1].size() + 1;
      if (point > kMaxListPoints)
         throw DelmoraException(where + ": more than " + std::to_string(kMaxListPoints) +
                                " points, far beyond any real list");
      // Only column 0 is X, so it alone is converted; intensities, sigmas, weights and flags are
      // read with factor 1. With kRadianToDegree a 90 in the file becomes about 1.5708 in memory.
      for (std::size_t j = 0; j < n; ++j)
      {
         REAL v;
         if (!XMLReadScaledNumber(is, j == 0 ? firstToFile : 1., v))
         {
            if (is.eof()) throw DelmoraException(where + ": end of input before the closing tag");
            throw DelmoraException(where + ": point " + std::to_string(point) + " is not " +
                                   std::to_string(n) +
                                   " numbers within the range of single precision");
         }
         if (finiteOnly && !std::isfinite(v))
            throw DelmoraException(where + ": point " + std::to_string(point) +
                                   " holds a value that is not a "
                                   "finite number (" +
                                   XMLNumber(v) + ")");
         columns[j].push_back(v);
      }
   }
}
} // namespace

void PowderPattern::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("PowderPattern");
   tag.AddAttribute("Name", GetName());
   os << tag << "\n";

   // The spectrum selects both the parameters written next and the unit of X in the lists.
   // Time-of-flight patterns save mDIFC and mDIFA in place of the displacement and the
   // transparency, under keys that XMLInput maps back to the same members.
   const bool tof = mRadiation.GetSpectrum() == SPECTRUM_TIME_OF_FLIGHT;
   const struct
   {
      const REAL* value;
      const char* key;
   } pars[3] = {{&mZero, "Zero"},
                {tof ? &mDIFC : &mDisplacement, tof ? "TOF-DIFC" : "2ThetaDisplacement"},
                {tof ? &mDIFA : &mTransparency, tof ? "TOF-DIFA" : "2ThetaTransparency"}};
   for (const auto& p : pars)
   {
      // A value that is not registered as a parameter of this pattern has no element in the file.
      const long index = FindPar(p.value);
      if (index < 0) continue;
      GetPar(index).XMLOutput(os, p.key, indent + 1);
      os << "\n";
   }
   for (int32_t i = 0; i < GetOptionCount(); ++i)
   {
      GetOption(i).XMLOutput(os, indent + 1);
      os << "\n\n";
   }
   // Has to come before the components and the point list, because the reader asks the radiation
   // whether X is in degrees or raw time of flight.
   mRadiation.XMLOutput(os, indent + 1);
   os << "\n";
   WriteValueElement(os, indent + 1, "MaxSinThetaOvLambda", mMaxSinThetaOverLambda);
   os << "\n";

   for (int32_t i = 0; i < mComponentRegistry.GetCount(); ++i)
   {
      // The component is followed by a reference tag that carries its scale. XMLInput holds the
      // component aside until that tag names it, so the two must keep this order and the same
      // name. The scale is taken from mScale at the position of the component in the registry.
      const PowderPatternComponent& component = mComponentRegistry.GetObj(i);
      component.XMLOutput(os, indent + 1);
      os << "\n";
      XMLWriteIndent(os, indent + 1);
      XMLTag ref("PowderPatternComponent", true);
      ref.AddAttribute("Scale", XMLNumber(REAL(mScale(i))));
      ref.AddAttribute("Name", component.GetName());
      os << ref << "\n\n";
   }

   XMLTag list("XIobsSigmaWeightList");
   XMLWriteIndent(os, indent + 1);
   os << list << "\n";
   const int32_t n = int32_t(mNbPoint);
   auto value = [](const RealVector& v, const int32_t i)
   { return i < v.numElements() ? v(i) : REAL(0); };
   for (int32_t i = 0; i < n; ++i)
   {
      // X is converted to degrees for angle patterns, so pi/2 is written as 90; a time of flight
      // goes out unchanged. A column shorter than the pattern is filled with 0, so that the reader
      // finds four numbers on each line.
      XMLWriteIndent(os, indent + 3);
      const REAL x = value(mX, i);
      os << XMLScaledNumber(x, tof ? 1. : kRadianToDegree) << " " << XMLNumber(value(mObs, i))
         << " " << XMLNumber(value(mObsSigma, i)) << " " << XMLNumber(value(mPointWeight, i))
         << " \n";
   }
   list.SetIsEndTag(true);
   XMLWriteIndent(os, indent + 1);
   os << list << "\n";

   for (int32_t i = 0; i < mExcludedMin.numElements(); ++i)
   {
      // The bounds use the same unit as X in the point list, and XMLInput reverses the conversion
      // with the same factor.
      XMLWriteIndent(os, indent + 1);
      XMLTag region("ExcludeX");
      const double toFile = tof ? 1. : kRadianToDegree;
      os << region << XMLScaledNumber(mExcludedMin(i), toFile) << " "
         << XMLScaledNumber(mExcludedMax(i), toFile);
      region.SetIsEndTag(true);
      os << region << "\n";
   }

   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}

// Components are created here with new and stay owned by the local pending list until a
// PowderPatternComponent tag attaches them. An exception in the body deletes those still waiting
// and is passed on; after a normal read they are reported and deleted. The pattern is then
// prepared with what was attached.
void PowderPattern::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   std::string name;
   if (openingTag.GetAttribute("Name", name)) SetName(name);
   const std::string where = "PowderPattern \"" + GetName() + "\"";
   if (openingTag.IsEmptyTag())
   {
      RefreshWindow();
      return;
   }
   // Components read in this element and not yet attached by a "PowderPatternComponent"
   // tag; those left at the end belong to no pattern and are deleted.
   std::vector<PowderPatternComponent*> pending;
   auto deletePending = [&pending]()
   {
      for (PowderPatternComponent* c : pending) delete c;
      pending.clear();
   };
   try
   {
      XMLReadBody(
         is, "PowderPattern", where,
         [&](const XMLTag& tag)
         {
            const std::string& tagName = tag.GetName();
            if (tagName == "Radiation")
               mRadiation.XMLInput(is, tag);
            else if (tagName == "MaxSinThetaOvLambda")
               SetMaxSinThetaOverLambda(XMLReadElementValue(is, tag, where));
            else if (tagName == "Par")
            {
               std::string key;
               tag.GetAttribute("Name", key);
               // Maps the key of the file to the member whose address identifies the parameter.
               // "2ThetaZero" is accepted beside "Zero", which is the key XMLOutput writes. An
               // unknown key leaves the target null, and the element is then skipped.
               const REAL* target = nullptr;
               if (key == "Zero" || key == "2ThetaZero")
                  target = &mZero;
               else if (key == "2ThetaDisplacement")
                  target = &mDisplacement;
               else if (key == "2ThetaTransparency")
                  target = &mTransparency;
               else if (key == "TOF-DIFC")
                  target = &mDIFC;
               else if (key == "TOF-DIFA")
                  target = &mDIFA;
               const long index = target != nullptr ? FindPar(target) : -1;
               if (index < 0)
                  XMLSkipElement(is, tag, where);
               else
                  XMLReadParUnclamped(GetPar(index), is, tag, where);
            }
            else if (tagName == "Option")
               XMLReadOption(*this, tag, where);
            else if (tagName == "PowderPatternBackground")
            {
               PowderPatternBackground* background = new PowderPatternBackground;
               // Entered in pending before it is read, so that an exception from XMLInput does not
               // leak the object.
               pending.push_back(background);
               // The parent has to be set before the read, because the background asks the
               // pattern's radiation for the unit of its X values. With a null parent, times of
               // flight would be converted as if they were degrees.
               background->SetParentPattern(*this);
               if (tag.IsEmptyTag())
               {
                  // The main stream holds no body for an empty tag, so the call gets a stream of
                  // its own and the main one stays where it is. The attributes of the tag are
                  // still applied.
                  std::istringstream body("</PowderPatternBackground>");
                  background->XMLInput(body, tag);
               }
               else
                  background->XMLInput(is, tag);
            }
            else if (tagName == "PowderPatternCrystal")
            {
               PowderPatternDiffraction* phase = new PowderPatternDiffraction;
               // Same ownership as for the background: pending holds the phase before anything can
               // throw, and the parent is set before the phase reads its body.
               pending.push_back(phase);
               phase->SetParentPattern(*this);
               phase->XMLInput(is, tag);
            }
            else if (tagName == "PowderPatternComponent")
            {
               std::string componentName;
               // The scale stays 1 when the attribute is missing.
               REAL scale = 1;
               for (int i = 0; i < tag.GetAttributeCount(); ++i)
               {
                  if (tag.GetAttributeName(i) == "Name")
                     componentName = tag.GetAttributeValue(i);
                  else if (tag.GetAttributeName(i) == "Scale" &&
                           !XMLParseNumber(tag.GetAttributeValue(i), scale))
                     throw DelmoraException(where + ": the \"Scale\" of component \"" +
                                            componentName + "\" is not a number");
               }
               // The component read last under that name wins: first those of this element.
               PowderPatternComponent* component = nullptr;
               // Counts down with an unsigned index: the test compares i with 0 before the
               // decrement takes effect, so the body sees size - 1 down to 0 and an empty list is
               // not entered. Of two pending components with the same name, the later one is
               // attached.
               for (std::size_t i = pending.size(); i-- > 0;)
                  if (pending[i]->GetName() == componentName)
                  {
                     component = pending[i];
                     // Taken out of pending before it is attached, so that the cleanup does not
                     // delete a component that the pattern now refers to.
                     pending.erase(pending.begin() + long(i));
                     break;
                  }
               if (component == nullptr)
                  component = &XMLFindByName(gPowderPatternComponentRegistry, componentName,
                                             "component", where);
               try
               {
                  AddComponent(*component);
               }
               catch (...)
               {
                  // Goes back to pending for deletion only if it has this pattern as parent and
                  // did not get into the registry. A component found by name that has another
                  // parent is left alone, and one already registered must not be deleted while the
                  // registry refers to it.
                  if (component->GetParentPattern() == this &&
                      mComponentRegistry.Find(*component) < 0)
                     pending.push_back(component);
                  throw;
               }
               // Follows AddComponent because the scale is stored by the position of the component
               // in this pattern.
               SetScaleFactor(*component, scale);
            }
            else if (tagName == "ExcludeX")
            {
               // The two bounds are converted together with the factor of the point list: for an
               // angle pattern, 10 and 20 in the file become about 0.1745 and 0.3491.
               REAL range[2];
               XMLReadElementValues(is, tag, range, 2, where,
                                    PatternIsTimeOfFlight(this) ? 1. : kRadianToDegree);
               AddExcludedRegion(range[0], range[1]);
            }
            else if (tagName == "XIobsSigmaWeightList" || tagName == "IobsSigmaWeightList")
            {
               // Two forms are read. With X, a line has four numbers and the grid comes from the
               // list; without it, a line has three and the grid comes from the TThetaMin and
               // TThetaStep attributes.
               const bool withX = tagName == "XIobsSigmaWeightList";
               const std::string inList = where + ", " + tagName;
               double min = 0, step = 0;
               if (!withX)
               {
                  std::string a, b;
                  REAL vmin, vstep;
                  if (!tag.GetAttribute("TThetaMin", a) || !tag.GetAttribute("TThetaStep", b) ||
                      !XMLParseNumber(a, vmin) || !XMLParseNumber(b, vstep))
                     throw DelmoraException(
                        inList +
                        ": \"TThetaMin\" and \"TThetaStep\" are needed to place the points");
                  // The attributes are in degrees and the grid is in radians: a start of 5 becomes
                  // about 0.08727, a step of 0.02 about 0.000349.
                  min = vmin * kRegionFromFile;
                  step = vstep * kRegionFromFile;
               }
               // An empty tag is tested first, since looking for the end of its list would examine
               // what follows the element. The pattern keeps the points it had, and the return
               // leaves only the handler, so the elements after this one are still read.
               if (tag.IsEmptyTag() || XMLListEnds(is))
               {
                  std::cout << "PowderPattern::XMLInput(): no data point in the powder pattern !"
                            << std::endl;
                  // The closing tag is still in the stream and has to be taken here, or the
                  // reading of the body would meet it out of place.
                  if (!tag.IsEmptyTag()) XMLReadBodyTag(is, inList);
                  return;
               }
               std::vector<std::vector<REAL>> columns(withX ? 4 : 3);
               const bool tof = PatternIsTimeOfFlight(this);
               // The factor applies to column 0, which is X only in the four-column form. In the
               // other form that column is the observed intensity and must be read as written.
               // Non-finite values are refused in all columns.
               ReadPointList(is, columns, inList, withX && !tof ? kRadianToDegree : 1., true);
               XMLReadBodyTag(is, inList); // the closing tag
               const int32_t np = int32_t(columns[0].size());
               // Offset of the observed intensity: X occupies column 0 when it is present. Sigma
               // and weight follow in the next two columns in both forms.
               const std::size_t first = withX ? 1 : 0;
               if (withX)
               {
                  // The point index grows with sin(theta)/lambda: 2theta increases, time of
                  // flight decreases. A list that runs the other way is refused, not guessed at.
                  const std::vector<REAL>& xs = columns[0];
                  // The negated comparison also refuses equal neighbours: 10, 10.02, 10.02 fails
                  // at point 3. Starting at 1 lets a list of a single point pass.
                  for (std::size_t i = 1; i < xs.size(); ++i)
                     if (tof ? !(xs[i] < xs[i - 1]) : !(xs[i] > xs[i - 1]))
                        throw DelmoraException(
                           inList + ": point " + std::to_string(i + 1) + " (X " +
                           XMLScaledNumber(xs[i], tof ? 1. : kRadianToDegree) + ") does not " +
                           (tof ? "decrease from" : "increase from") + " the point before (" +
                           XMLScaledNumber(xs[i - 1], tof ? 1. : kRadianToDegree) +
                           "): " + (tof ? "time of flight must decrease" : "2theta must increase") +
                           " along the pattern");
                  SetPowderPatternXGrid(ToVector(xs));
               }
               else
                  SetPowderPatternGrid(uint32_t(np), REAL(min), REAL(step));
               // The grid is set first and the columns are assigned after it, so that whatever the
               // grid call leaves in these three arrays is replaced by the values of the file.
               mObs = ToVector(columns[first]);
               mObsSigma = ToVector(columns[first + 1]);
               mPointWeight = ToVector(columns[first + 2]);
               mClockIntervals.Reset();
               mClockObs.Tick();
            }
            else
               XMLSkipUnknownElement(is, tag, where);
         });
   }
   catch (...)
   {
      // Runs before the rethrow, while pending still exists; the components it holds have no other
      // owner.
      deletePending();
      throw;
   }
   if (!pending.empty())
   {
      for (PowderPatternComponent* c : pending)
         XMLWarning(where, "the component \"" + c->GetName() +
                              "\" is not attached by a \"PowderPatternComponent\" entry: dropped");
      // The warnings above need the names, so deletion comes after them, and before Prepare, which
      // then works on the attached components alone.
      deletePending();
   }
   // The components (reflection lists of the phases) follow the pattern read, so that the
   // cost of a loaded model is its real cost before any optimisation.
   Prepare();
   RefreshWindow();
}

//----------------------------------------------------------------------------------------
// PowderPatternBackground

void PowderPatternBackground::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("PowderPatternBackground");
   tag.AddAttribute("Name", GetName());
   os << tag << "\n";
   mOptInterpolationModel.XMLOutput(os, indent + 1);
   os << "\n";
   XMLTag list("XIntensityList");
   XMLWriteIndent(os, indent + 1);
   os << list << "\n";
   // The unit comes from the parent pattern, just as in XMLInput, so a background has to be read
   // under the same kind of radiation it was saved with.
   const bool tof = PatternIsTimeOfFlight(mParentPattern);
   for (int32_t i = 0; i < mNbInterpPoint && i < mInterpX.numElements(); ++i)
   {
      // The third column is the refinement flag: 1 when the intensity at this point has a
      // parameter that is not fixed, 0 when it is fixed or has no parameter. The parameter is
      // found by the address of the intensity inside mInterpIntensity.
      const long index = FindPar(mInterpIntensity.data() + i);
      const bool refined = index >= 0 && !GetPar(index).IsFixed();
      XMLWriteIndent(os, indent + 3);
      os << XMLScaledNumber(mInterpX(i), tof ? 1. : kRadianToDegree) << " "
         << XMLNumber(mInterpIntensity(i)) << " " << (refined ? 1 : 0) << " \n";
   }
   list.SetIsEndTag(true);
   XMLWriteIndent(os, indent + 1);
   os << list << "\n";
   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}

// The interpolation points, their intensities and their refinement flags all come from the list
// element. Par elements are therefore passed over, and the flags are put on the parameters after
// the points are stored.
void PowderPatternBackground::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   for (int i = 0; i < openingTag.GetAttributeCount(); ++i)
   {
      const std::string& attribute = openingTag.GetAttributeName(i);
      const std::string& value = openingTag.GetAttributeValue(i);
      if (attribute == "Name")
         SetName(value);
      else if (attribute == "Interpolation")
      {
         // Sets the interpolation from an attribute: 0 for "Linear", 1 for "Spline"; other values
         // leave the choice unchanged. An Option element in the body is read later and so has the
         // last word.
         if (value == "Linear")
            mOptInterpolationModel.SetChoice(0);
         else if (value == "Spline")
            mOptInterpolationModel.SetChoice(1);
      }
   }
   const std::string where = "PowderPatternBackground \"" + GetName() + "\"";
   if (openingTag.IsEmptyTag())
   {
      RefreshWindow();
      return;
   }
   XMLReadBody(is, "PowderPatternBackground", where,
               [&](const XMLTag& tag)
               {
                  const std::string& name = tag.GetName();
                  if (name == "Option")
                     XMLReadOption(*this, tag, where);
                  else if (name == "Par")
                     XMLSkipElement(is, tag, where);
                  else if (name == "XIntensityList" || name == "TThetaIntensityList")
                  {
                     const std::string inList = where + ", " + name;
                     // X, intensity and refinement flag. An empty tag leaves the three columns
                     // empty, and the code below then stores a background with no points.
                     std::vector<std::vector<REAL>> columns(3);
                     if (!tag.IsEmptyTag())
                     {
                        // Non-finite values are let through here, unlike in the pattern's list: an
                        // intensity may have been saved that way and is kept. X is tested
                        // separately below, before the sort, because NaN has no place in an
                        // ordering.
                        ReadPointList(is, columns, inList,
                                      PatternIsTimeOfFlight(mParentPattern) ? 1. : kRadianToDegree);
                        XMLReadBodyTag(is, inList); // the closing tag
                     }
                     const int32_t n = int32_t(columns[0].size());
                     RealVector x = ToVector(columns[0]), y = ToVector(columns[1]);
                     for (int32_t i = 0; i < n; ++i)
                        if (!std::isfinite(x(i)))
                           throw DelmoraException(inList + ": point " + std::to_string(i + 1) +
                                                  " has an X that is not a "
                                                  "finite number");
                     // Sorted here, so that each flag stays with its point.
                     const LongVector order = n > 0 ? SortIndex(x) : LongVector();
                     RealVector sx(n), sy(n);
                     std::vector<bool> pointRefined(static_cast<std::size_t>(n));
                     for (int32_t i = 0; i < n; ++i)
                     {
                        // order(i) is the position in the file of the point that comes i-th by X.
                        // For X {30, 10, 20} it is {1, 2, 0}, so flags {1, 0, 0} become {0, 0, 1}
                        // and stay with the point at 30.
                        sx(i) = x(order(i));
                        sy(i) = y(order(i));
                        pointRefined[std::size_t(i)] = columns[2][std::size_t(order(i))] != 0;
                     }
                     // A single non-finite intensity sends the whole list to the second branch,
                     // which stores the points without CheckInterpPoints.
                     bool finite = true;
                     for (int32_t i = 0; i < n; ++i) finite = finite && std::isfinite(sy(i));
                     if (n >= 2 && finite)
                     {
                        // Returns the reason as text, and an empty string when the points are
                        // accepted. Checking first means that a refused list raises before the
                        // stored points change.
                        const std::string error = CheckInterpPoints(sx, sy);
                        if (!error.empty()) throw DelmoraException(inList + ": " + error);
                        SetInterpPoints(sx, sy);
                     }
                     else
                     {
                        // Fewer than two points, or intensities that are not numbers, as saved: kept.
                        mNbInterpPoint = n;
                        // The vectors are assigned before InitParameters because parameters are
                        // identified by addresses inside mInterpIntensity. The flag loop below
                        // searches by those addresses.
                        mInterpX = sx;
                        mInterpIntensity = sy;
                        InitParameters();
                        mClockInterpPoint.Tick();
                     }
                     for (int32_t i = 0; i < n; ++i)
                     {
                        // Works on the sorted order, which is that of mInterpIntensity in both
                        // branches. The sense is inverted: a non-zero flag in the file means
                        // refined, so the parameter is not fixed. A point without a parameter is
                        // passed over.
                        const long index = FindPar(mInterpIntensity.data() + i);
                        if (index >= 0) GetPar(index).SetIsFixed(!pointRefined[std::size_t(i)]);
                     }
                  }
                  else
                     XMLSkipUnknownElement(is, tag, where);
               });
   RefreshWindow();
}

} // namespace Delmora
