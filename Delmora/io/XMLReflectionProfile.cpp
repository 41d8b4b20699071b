// XML elements of the reflection profiles (pseudo-Voigt, double-exponential pseudo-Voigt).
#include <iostream>
#include <string>

#include "Delmora/scattering/ReflectionProfile.h"
#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

namespace
{
// Used by both the writer and the reader, so a parameter outside this list is neither saved nor
// restored. Each entry must name an existing parameter, because the writer uses the result of the
// lookup directly.
const char* const kPseudoVoigtSaved[] = {"U", "V", "W", "Eta0", "Eta1", "Asym0", "Asym1", "Asym2"};

// Reads tags up to the end tag `element`: "Par" through `readPar` (given the tag and its
// Name), "Option" into the object's option of that name; everything else is skipped.
template<class ReadPar>
void ReadProfileElement(RefinableObj& obj, std::istream& is, const XMLTag& opening,
                        const std::string& element, ReadPar readPar)
{
   std::string name;
   // The name is set first, so the end-of-input message below carries the name from the file.
   if (opening.GetAttribute("Name", name)) obj.SetName(name);
   // Without this return the loop would search for a closing tag that an empty element does not
   // have and run into the elements after it.
   if (opening.IsEmptyTag()) return;
   while (true)
   {
      XMLTag tag(is);
      if (tag.GetName().empty())
      {
         if (!is)
            throw DelmoraException(element + "::XMLInput(): end of input before </" + element +
                                   "> (" + obj.GetName() + ")");
         continue;
      }
      if (tag.IsEndTag())
      {
         // Other end tags are passed over, among them the </Par> of a parameter that readPar did
         // not take up and so did not read.
         if (tag.GetName() == element) return;
         continue;
      }
      if (tag.GetName() == "Par")
      {
         std::string parName;
         tag.GetAttribute("Name", parName);
         // An empty "Par" carries no value, so the parameter keeps the one it has. A missing Name
         // reaches readPar as an empty string.
         if (!tag.IsEmptyTag()) readPar(tag, parName);
         continue;
      }
      if (tag.GetName() == "Option")
      {
         std::string optName;
         tag.GetAttribute("Name", optName);
         ObjRegistry<RefObjOpt>& options = obj.GetOptionRegistry();
         // The option gets the tag but not the stream, so its whole state has to be in the
         // attributes.
         options.GetObj(options.Find(optName)).XMLInput(tag);
         continue;
      }
   }
}
} // namespace
void ReflectionProfilePseudoVoigt::XMLOutput(std::ostream& os, int indent) const
{
   XMLTag tag("ReflectionProfilePseudoVoigt");
   XMLWriteIndent(os, indent);
   os << tag << '\n';
   for (const char* name : kPseudoVoigtSaved)
   {
      GetPar(std::string(name))->XMLOutput(os, name, indent + 1);
      os << '\n';
   }
   tag.SetIsEndTag(true);
   XMLWriteIndent(os, indent);
   os << tag << '\n';
}

// The callback looks the name up in the saved list before touching the object. A name that is not
// listed returns with nothing consumed, and the loop of ReadProfileElement moves on to the next
// tag.
void ReflectionProfilePseudoVoigt::XMLInput(std::istream& is, const XMLTag& opening)
{
   ReadProfileElement(*this, is, opening, "ReflectionProfilePseudoVoigt",
                      [this, &is](const XMLTag& tag, const std::string& parName)
                      {
                         for (const char* name : kPseudoVoigtSaved)
                            if (parName == name)
                            {
                               GetPar(parName)->XMLInput(is, tag);
                               return;
                            }
                      });
}

// Unlike the pseudo-Voigt, this profile has no fixed list: each parameter is written under its own
// name, so a new parameter is saved without a change here, while a renamed one is no longer found
// in older files.
void ReflectionProfileDoubleExponentialPseudoVoigt::XMLOutput(std::ostream& os, int indent) const
{
   XMLTag tag("ReflectionProfileDoubleExponentialPseudoVoigt");
   XMLWriteIndent(os, indent);
   os << tag << '\n';
   for (int32_t i = 0; i < GetParCount(); ++i)
   {
      GetPar(i).XMLOutput(os, GetPar(i).GetName(), indent + 1);
      os << '\n';
   }
   tag.SetIsEndTag(true);
   XMLWriteIndent(os, indent);
   os << tag << '\n';
}

void ReflectionProfileDoubleExponentialPseudoVoigt::XMLInput(std::istream& is,
                                                             const XMLTag& opening)
{
   ReadProfileElement(*this, is, opening, "ReflectionProfileDoubleExponentialPseudoVoigt",
                      [this, &is](const XMLTag& tag, const std::string& parName)
                      {
                         RefinablePar* par = GetPar(parName);
                         // A null result means that the profile has no parameter of that name; the
                         // element is then left to the loop, which passes over its closing tag.
                         if (par != nullptr) par->XMLInput(is, tag);
                      });
}

} // namespace Delmora
