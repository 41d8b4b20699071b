// XML element of the sphere scattering power ("ScatteringPowerSphere").
#include <cmath>
#include <iostream>
#include <string>

#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

// The parameters are found by the address of their values but written under the fixed keys
// "Radius" and "Biso", which XMLInput compares, so the file does not depend on the names the
// parameters have in the object. Both parameters must exist, since the results of the lookups are
// used directly.
void ScatteringPowerSphere::XMLOutput(std::ostream& os, int indent) const
{
   XMLTag tag("ScatteringPowerSphere");
   tag.AddAttribute("Name", GetName());
   XMLWriteIndent(os, indent);
   os << tag << std::endl;

   GetPar(&mRadius)->XMLOutput(os, "Radius", indent + 1);
   os << std::endl;
   GetPar(&mSphereBiso)->XMLOutput(os, "Biso", indent + 1);
   os << std::endl;

   XMLTag colour("RGBColour");
   XMLWriteIndent(os, indent + 1);
   os << colour << XMLNumber(mColourRGB[0]) << " " << XMLNumber(mColourRGB[1]) << " "
      << XMLNumber(mColourRGB[2]);
   colour.SetIsEndTag(true);
   os << colour << std::endl;

   tag.SetIsEndTag(true);
   XMLWriteIndent(os, indent);
   os << tag << std::endl;
}

void ScatteringPowerSphere::XMLInput(std::istream& is, const XMLTag& tagg)
{
   for (int i = 0; i < tagg.GetAttributeCount(); ++i)
   {
      if (tagg.GetAttributeName(i) == "Name") SetName(tagg.GetAttributeValue(i));
      // "Symbol" is accepted and ignored.
   }
   // Radius and colour go back to their defaults, so an element that leaves them out does not
   // inherit what the object held before.
   mRadius = kDefaultRadius;
   SetColour(kDefaultGrey, kDefaultGrey, kDefaultGrey);
   // The "Par" branches below use the results of GetPar directly, so the parameters have to exist
   // before the loop starts.
   if (GetParCount() == 0) InitParameters();
   mClock.Tick();

   // Built after SetName so that it carries the name from the file; both end-of-input checks below
   // use it.
   const std::string truncated =
      "ScatteringPowerSphere::XMLInput(): end of input before </ScatteringPowerSphere> (" +
      GetName() + ")";
   while (true)
   {
      XMLTag tag(is);
      if (tag.GetName().empty())
      {
         if (!is) throw DelmoraException(truncated);
         continue;
      }
      if (tag.GetName() == "ScatteringPowerSphere" && tag.IsEndTag()) return;
      if (tag.GetName() == "RGBColour" && !tag.IsEndTag() && !tag.IsEmptyTag())
      {
         float r = 0, g = 0, b = 0;
         is >> r >> g >> b;
         // All three components are checked before SetColour, so a colour with a missing or
         // non-finite component raises and is not applied in part.
         if (!is || !std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b))
            throw DelmoraException("ScatteringPowerSphere::XMLInput(): unreadable RGBColour (" +
                                   GetName() + ")");
         SetColour(r, g, b);
         XMLTag end(is); // </RGBColour>
         continue;
      }
      if (tag.GetName() == "Par" && !tag.IsEndTag())
      {
         std::cout << tag << std::endl;
         std::string name;
         tag.GetAttribute("Name", name);
         if (name == "Radius")
         {
            GetPar(&mRadius)->XMLInput(is, tag);
         }
         else if (name == "Biso")
         {
            GetPar(&mSphereBiso)->XMLInput(is, tag);
         }
         else if (!tag.IsEmptyTag())
         {
            // Unknown parameter: skip up to its end tag.
            while (true)
            {
               XMLTag t(is);
               // Needed here too: the search for </Par> would otherwise never end on a truncated
               // file.
               if (t.GetName().empty() && !is) throw DelmoraException(truncated);
               if (t.GetName() == "Par" && t.IsEndTag()) break;
            }
         }
         continue;
      }
      // Any other tag is skipped.
   }
}

} // namespace Delmora
