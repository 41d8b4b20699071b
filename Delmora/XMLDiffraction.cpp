// XML elements of the radiation ("Radiation") and of the diffraction data sets.
#include <iostream>
#include <sstream>
#include <string>

#include "Delmora/Radiation.h"
#include "Delmora/XMLFile.h"
#include "Delmora/XMLTag.h"

namespace Delmora
{

namespace
{
// Writes a one-number element on its own line.
void WriteValueElement(std::ostream& os, const int indent, const char* name, const double value)
{
   // The same tag object serves for both ends of the element, so the flag may be set only after
   // the opening tag is written.
   XMLWriteIndent(os, indent);
   XMLTag tag(name);
   os << tag << XMLNumber(value);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}
} // namespace

//----------------------------------------------------------------------------------------
// Radiation

void Radiation::XMLOutput(std::ostream& os, int indent) const
{
   // Checked before anything is written, so an unsupported choice throws without leaving half an
   // element in the stream.
   const int32_t spectrum = mSpectrum.GetChoice();
   if (spectrum < SPECTRUM_MONOCHROMATIC || spectrum > SPECTRUM_TIME_OF_FLIGHT)
      throw DelmoraException("This radiation is not implemented !!");
   XMLWriteIndent(os, indent);
   XMLTag tag("Radiation");
   // The tube name goes into the opening tag, where XMLInput() can use it before it meets the
   // child elements.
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
   // The wavelength is a refinable parameter, found by the address of its first value, and is
   // written as a whole parameter and not as a bare number. It is left out for time of flight or
   // when the vector is empty.
   if (spectrum != SPECTRUM_TIME_OF_FLIGHT && mWavelength.size() > 0)
   {
      const long index = FindPar(mWavelength.data());
      if (index >= 0) GetPar(index).XMLOutput(os, "Wavelength", indent + 1);
   }
   os << "\n";
   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag; // the enclosing element ends the line
}

void Radiation::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   std::string tube;
   // Done before the body is read, so that values given by the child elements replace whatever
   // SetWavelength() has set. It also precedes the test for an empty tag, so such a tag still
   // applies its tube name.
   if (openingTag.GetAttribute("XRayTube", tube) && !tube.empty()) SetWavelength(tube);
   const std::string where = "Radiation";
   if (openingTag.IsEmptyTag()) return;
   while (true)
   {
      const XMLTag tag = XMLReadBodyTag(is, where);
      const std::string& name = tag.GetName();
      if (tag.IsEndTag())
      {
         // The matching closing tag is the normal way out; other closing tags are passed over.
         // Input that ends early raises an exception in XMLReadBodyTag().
         if (name == "Radiation") return;
         continue;
      }
      if (name == "Option")
      {
         std::string title;
         tag.GetAttribute("Name", title);
         // Options share one element name and are told apart by title, so their order in the file
         // does not matter.
         if (title == mRadiationType.GetTitle()) mRadiationType.XMLInput(tag);
         else if (title == mSpectrum.GetTitle()) mSpectrum.XMLInput(tag);
         else XMLWarning(where, "ignoring the unknown option \"" + title + "\"");
      }
      else if (name == "LinearPolarRate") mLinearPolarRate = XMLReadElementValue(is, tag, where);
      else if (name == "XRayTubeDeltaLambda") mXRayTubeDeltaLambda = XMLReadElementValue(is, tag, where);
      else if (name == "XRayTubeAlpha2Alpha1Ratio")
         mXRayTubeAlpha2Alpha1Ratio = XMLReadElementValue(is, tag, where);
      else if (name == "Par")
      {
         std::string key;
         tag.GetAttribute("Name", key);
         // Another parameter name or an empty wavelength vector gives -1. The element is then
         // skipped as a whole, which leaves the stream at the next sibling.
         const long index = key == "Wavelength" && mWavelength.size() > 0 ? FindPar(mWavelength.data()) : -1;
         if (index < 0) XMLSkipElement(is, tag, where);
         else XMLReadParUnclamped(GetPar(index), is, tag, where);
      }
      else XMLSkipUnknownElement(is, tag, where);
   }
}

} // namespace Delmora
