// XML element of the Monte-Carlo optimiser ("GlobalOptimObj").
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

namespace
{

/// Shortest text that reads back to the same REAL.
std::string RealText(const REAL v)
{
   return XMLNumber(v);
}

/// Writes "<name>a b</name>" on one line.
void WritePair(std::ostream& os, int indent, const char* name, const REAL a, const REAL b)
{
   // One tag object serves both ends: it is written as the opening tag, switched by SetIsEndTag
   // and written again, so the two names cannot drift apart.
   XMLWriteIndent(os, indent);
   XMLTag tag(name);
   os << tag << RealText(a) << " " << RealText(b);
   tag.SetIsEndTag(true);
   os << tag << std::endl;
}

/// Reads the two numbers of a "TempMaxMin"-like element and its closing tag.
void ReadPair(std::istream& is, const XMLTag& tag, REAL& a, REAL& b)
{
   // The numbers go into locals first. The caller's members change only after both values are read
   // and found finite, so a throw from the checks below leaves the old pair intact instead of half
   // replaced.
   float x = 0, y = 0;
   if (!tag.IsEmptyTag())
   {
      XMLReadNumber(is, x);
      if (is) XMLReadNumber(is, y);
   }
   // An empty element is an error as well, not a way to keep the current values. It needs its own
   // test because nothing was read and the stream may still be good.
   if (tag.IsEmptyTag() || !is)
      throw DelmoraException("MonteCarloObj::XMLInput(): \"" + tag.GetName() +
                             "\" does not hold two numbers");
   XMLCheckFinite(x, "the first value of \"" + tag.GetName() + "\"", "MonteCarloObj::XMLInput()");
   XMLCheckFinite(y, "the second value of \"" + tag.GetName() + "\"", "MonteCarloObj::XMLInput()");
   a = x;
   b = y;
   // Takes the closing tag off the stream, so the caller's next read starts behind this element.
   XMLTag closing(is);
}

} // namespace

// In each pair the maximum goes before the minimum, and XMLInput passes its members to ReadPair in
// the same order; changing one side alone would swap the limits on reading. The order of the
// elements themselves is free, since the reader picks them by name.
void MonteCarloObj::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("GlobalOptimObj");
   tag.AddAttribute("Name", mName);
   os << tag << std::endl;
   mAlgorithmOption.XMLOutput(os, indent + 1);
   os << std::endl;
   mTemperatureScheduleOption.XMLOutput(os, indent + 1);
   os << std::endl;
   mSaveBestConfigOption.XMLOutput(os, indent + 1);
   os << std::endl;
   WritePair(os, indent + 1, "TempMaxMin", mTemperatureMax, mTemperatureMin);
   mAmplitudeScheduleOption.XMLOutput(os, indent + 1);
   os << std::endl;
   mSaveTrackedDataOption.XMLOutput(os, indent + 1);
   os << std::endl;
   WritePair(os, indent + 1, "MutationMaxMin", mAmplitudeMax, mAmplitudeMin);
   // The exponents of the "Gamma" schedules, when not the default (readers that do not know
   // the element skip it).
   if (mTemperatureGamma != 1 || mAmplitudeGamma != 1)
      WritePair(os, indent + 1, "TempMutationGamma", mTemperatureGamma, mAmplitudeGamma);
   for (const RefinableObj* obj : mRefinedObjects)
   {
      XMLWriteIndent(os, indent + 1);
      XMLTag objTag("RefinedObject", true);
      objTag.AddAttribute("ObjectType", obj->GetClassName());
      objTag.AddAttribute("ObjectName", obj->GetName());
      // Objects that share name and class: which one, counted from the newest (the file's
      // objects are the newest ones when this element is read back).
      int32_t sameName = 0, fromNewest = -1;
      // Example: objects of the same name and class stand at registry positions 0, 2 and 5, and
      // the one at 2 is wanted. The walk meets 5 (count 0), then 2, which sets fromNewest to 1,
      // then 0, and ends with sameName at 3. XMLInput counts in the same direction, so both loops
      // must change together.
      for (int32_t i = gRefinableObjRegistry.GetCount() - 1; i >= 0; --i)
      {
         const RefinableObj& o = gRefinableObjRegistry.GetObj(i);
         if (o.GetName() != obj->GetName() || o.GetClassName() != obj->GetClassName()) continue;
         if (&o == obj) fromNewest = sameName;
         ++sameName;
      }
      // A unique object needs no number, and fromNewest stays -1 for an object that the registry
      // does not hold.
      if (sameName > 1 && fromNewest >= 0)
         objTag.AddAttribute("IndexFromNewest", std::to_string(fromNewest));
      os << objTag << std::endl;
   }
   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag << std::endl;
}

// Reads tags one by one until the closing "GlobalOptimObj" and hands each known element to its
// option, to ReadPair or to the registry lookup. The objects named by "RefinedObject" must already
// be registered when their element is met.
void MonteCarloObj::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   for (int i = 0; i < openingTag.GetAttributeCount(); ++i)
      if (openingTag.GetAttributeName(i) == "Name") SetName(openingTag.GetAttributeValue(i));
   while (true)
   {
      XMLTag tag(is);
      if (tag.GetName().empty())
      {
         // A tag without a name is fatal only if the stream has failed; without this test the loop
         // would never end on a truncated file.
         if (!is)
            throw DelmoraException("MonteCarloObj::XMLInput(): end of input before the closing "
                                   "\"GlobalOptimObj\" tag (element \"" +
                                   mName + "\" cut short)");
         continue;
      }
      const std::string& name = tag.GetName();
      if (tag.IsEndTag())
      {
         if (name == "GlobalOptimObj") break;
         continue;
      }
      if (name == "Option")
      {
         std::string title;
         if (!tag.GetAttribute("Name", title)) continue;
         // Options are matched by title, so an option whose title has been changed no longer picks
         // up what was saved under the old one.
         if (title == mAlgorithmOption.GetTitle())
            mAlgorithmOption.XMLInput(tag);
         else if (title == mTemperatureScheduleOption.GetTitle())
            mTemperatureScheduleOption.XMLInput(tag);
         else if (title == mAmplitudeScheduleOption.GetTitle())
            mAmplitudeScheduleOption.XMLInput(tag);
         else if (title == mSaveBestConfigOption.GetTitle())
            mSaveBestConfigOption.XMLInput(tag);
         else if (title == mSaveTrackedDataOption.GetTitle())
            mSaveTrackedDataOption.XMLInput(tag);
      }
      else if (name == "TempMaxMin")
      {
         ReadPair(is, tag, mTemperatureMax, mTemperatureMin);
      }
      else if (name == "MutationMaxMin")
      {
         ReadPair(is, tag, mAmplitudeMax, mAmplitudeMin);
      }
      else if (name == "TempMutationGamma")
      {
         // Both exponents are stored together even if just one differs from 1: a temperature gamma
         // of 1 and an amplitude gamma of 0.5 are written as "1 0.5".
         ReadPair(is, tag, mTemperatureGamma, mAmplitudeGamma);
      }
      else if (name == "RefinedObject")
      {
         std::string objName, objType;
         tag.GetAttribute("ObjectName", objName);
         tag.GetAttribute("ObjectType", objType);
         std::string indexText;
         RefinableObj* found = nullptr;
         if (tag.GetAttribute("IndexFromNewest", indexText))
         {
            char* end = nullptr;
            const long wanted = std::strtol(indexText.c_str(), &end, 10);
            long seen = 0;
            // If strtol finds no digits, `end` stays at the start of the text and the loop does
            // not run, which leaves the choice to the lookup by name and class below.
            for (int32_t i = gRefinableObjRegistry.GetCount() - 1;
                 i >= 0 && end != indexText.c_str(); --i)
            {
               RefinableObj& o = gRefinableObjRegistry.GetObj(i);
               if (o.GetName() != objName || o.GetClassName() != objType) continue;
               if (seen++ == wanted)
               {
                  found = &o;
                  break;
               }
            }
         }
         // Reached without an "IndexFromNewest", or when its number matches no object, for example
         // 2 when just two objects share the name and class (they count as 0 and 1).
         if (found == nullptr)
            found = &gRefinableObjRegistry.GetObj(gRefinableObjRegistry.Find(objName, objType));
         AddRefinedObject(*found);
      }
   }
   RefreshWindow();
}

} // namespace Delmora
