// XML elements of a parameter ("Par") and of an option ("Option").
#include <cmath>
#include <sstream>

#include "Delmora/core/RefinableObj.h"
#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLReadHelpers.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

namespace
{
// Whole-string integer (surrounding blanks allowed); false when it is not one.
bool ParseInt(const std::string& text, long& value)
{
   // The text goes through a stream so that blanks around the number are skipped. An empty text,
   // or one that does not begin with an integer, fails here and leaves value as it was.
   std::istringstream is(text);
   long v;
   if (!(is >> v)) return false;
   is >> std::ws;
   // The end of the text must be reached: for "1.5" the extraction takes 1 and leaves ".5", so the
   // whole text is refused.
   if (!is.eof()) return false;
   value = v;
   return true;
}
/// Factor from the value in memory to the value in the file: the display scale, taken
/// exact for degrees (the REAL scale is 180/pi rounded, and 90 degrees would not read back
/// to the REAL of pi/2 through it).
double FileScale(const REAL humanScale)
{
   return humanScale == RAD2DEG ? 180. / M_PI : double(humanScale);
}
} // namespace

// Limits and value go through the same factor, so they stay comparable in the file. The value is
// fetched through mpValue at this moment.
void RefinablePar::XMLOutput(std::ostream& os, const std::string& name, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("Par");
   tag.AddAttribute("Refined", mIsFixed ? "0" : "1");
   tag.AddAttribute("Limited", mHasLimits ? "1" : "0");
   tag.AddAttribute("Min", XMLScaledNumber(mMin, FileScale(mHumanScale)));
   tag.AddAttribute("Max", XMLScaledNumber(mMax, FileScale(mHumanScale)));
   tag.AddAttribute("Name", name);
   tag.XMLOutput(os);
   os << XMLScaledNumber(*mpValue, FileScale(mHumanScale));
   // The same tag object becomes the closing tag. For an end tag XMLTag::XMLOutput writes the name
   // alone, so the attributes need not be removed.
   tag.SetIsEndTag(true);
   tag.XMLOutput(os);
}

void RefinablePar::XMLOutput(std::ostream& os, int indent) const
{
   XMLOutput(os, mName, indent);
}

// Attributes come first and the value last, so ClampOrWrap runs with the limits just read. An
// attribute that does not parse leaves its member unchanged.
void RefinablePar::XMLInput(std::istream& is, const XMLTag& tag)
{
   for (int i = 0; i < tag.GetAttributeCount(); ++i)
   {
      const std::string& name = tag.GetAttributeName(i);
      const std::string& text = tag.GetAttributeValue(i);
      if (name == "Name") continue;
      if (name == "Refined")
      {
         long b;
         if (ParseInt(text, b)) mIsFixed = (b == 0);
      }
      else if (name == "Limited")
      {
         long b;
         if (ParseInt(text, b)) mHasLimits = (b != 0);
         Click();
      }
      else if (name == "Min")
      {
         REAL v;
         // With a display scale of RAD2DEG the text "90" is divided by 180/pi and stored as about
         // 1.5708.
         if (XMLParseScaledNumber(text, FileScale(mHumanScale), v)) mMin = v;
         Click();
      }
      else if (name == "Max")
      {
         REAL v;
         if (XMLParseScaledNumber(text, FileScale(mHumanScale), v)) mMax = v;
         Click();
      }
      else if (name == "Periodic")
      {
         long b;
         if (ParseInt(text, b))
         {
            mIsPeriodic = (b != 0);
            mPeriod = 1;
         }
         Click();
      }
   }
   REAL v;
   // When no number can be read the value stays as it was and the stream stays failed, which the
   // caller can test.
   if (XMLReadScaledNumber(is, FileScale(mHumanScale), v))
   {
      const REAL value = v;
      // Reading back the value already held causes no Click and no clamping.
      if (!(value == *mpValue))
      {
         Click();
         *mpValue = value;
         ClampOrWrap(false);
      }
   }
   XMLTag closing(is); // </Par>, dropped unchecked
}

void RefObjOpt::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("Option", true);
   tag.AddAttribute("Name", mpTitle ? *mpTitle : std::string());
   tag.AddAttribute("Choice", std::to_string(mChoice));
   // The label array is indexed only when mChoice is in range; otherwise ChoiceName is written
   // empty.
   const bool valid = mpChoiceLabel != nullptr && mChoice >= 0 && mChoice < mNbChoice;
   tag.AddAttribute("ChoiceName", valid ? mpChoiceLabel[mChoice] : std::string());
   tag.XMLOutput(os);
}

// Only "Choice" counts on reading; "ChoiceName" is passed over. If "Choice" is repeated, the last
// valid one wins.
void RefObjOpt::XMLInput(const XMLTag& tag)
{
   for (int i = 0; i < tag.GetAttributeCount(); ++i)
   {
      if (tag.GetAttributeName(i) != "Choice") continue;
      const std::string& text = tag.GetAttributeValue(i);
      long choice;
      // The range is tested on the long, before the cast: where long has 64 bits, 4294967297 would
      // otherwise become choice 1.
      if (!ParseInt(text, choice) || choice < 0 || choice >= mNbChoice)
      {
         std::ostringstream msg;
         msg << "RefObjOpt::XMLInput(): option \"" << (mpTitle ? *mpTitle : std::string())
             << "\": invalid choice \"" << text << "\" (expected 0 to " << mNbChoice - 1
             << "), choice left unchanged";
         if (mpChoiceLabel != nullptr && mChoice >= 0 && mChoice < mNbChoice)
            msg << " (\"" << mpChoiceLabel[mChoice] << "\")";
         (*gMessageSink)(msg.str());
         continue;
      }
      SetChoice(static_cast<int32_t>(choice));
   }
}

} // namespace Delmora
