// XML element of a crystalline phase of a powder pattern ("PowderPatternCrystal").
#include <cstdlib>
#include <iostream>
#include <string>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/ReflectionProfile.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/core/XMLReadHelpers.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

namespace
{
// These names are both the class names compared with GetClassName() and the element names in the
// file, so renaming a class would also change which elements are recognised.
const char* const kPseudoVoigtClass = "ReflectionProfilePseudoVoigt";
const char* const kDoubleExponentialClass = "ReflectionProfileDoubleExponentialPseudoVoigt";

// A "0"/"1" flag of an attribute; raises naming the element on anything else.
bool ParseFlag(const std::string& text, const std::string& attribute, const std::string& where)
{
   char* end = nullptr;
   const long v = std::strtol(text.c_str(), &end, 10);
   // The number has to fill the text to its end: an empty value, "yes" and "1x" all raise. Leading
   // blanks pass, since strtol skips them.
   if (end == text.c_str() || *end != '\0')
      throw DelmoraException(where + ": the attribute \"" + attribute + "\" is not 0 or 1 (\"" +
                             text + "\")");
   return v != 0;
}
} // namespace

// The profile, the global Biso and the texture are each left out when there is nothing to save.
// The crystal reference is an attribute of the opening tag, so the reader binds the crystal before
// it meets the profile element, whose construction may need the cell.
void PowderPatternDiffraction::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("PowderPatternCrystal");
   tag.AddAttribute("Name", GetName());
   // A phase not bound to a crystal yet is written without "Crystal".
   if (mpCrystal != nullptr) XMLAddCrystalReference(tag, *mpCrystal);
   tag.AddAttribute("IgnoreImagScattFact", mIgnoreImagScattFact ? "1" : "0");
   os << tag << "\n";

   if (mpReflectionProfile != nullptr) mpReflectionProfile->XMLOutput(os, indent + 1);
   // The parameter is looked up by the address of the value it drives. A negative index means that
   // no parameter is attached, and then no "Par" is written.
   const long biso = FindPar(&mGlobalBiso);
   if (biso >= 0)
   {
      GetPar(biso).XMLOutput(os, "globalBiso", indent + 1);
      os << "\n";
   }
   if (mCorrTexture.GetPhaseCount() > 0) mCorrTexture.XMLOutput(os, indent + 1);

   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}

void PowderPatternDiffraction::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   // The element is named in messages before its attributes are applied.
   std::string phaseName = GetName();
   // GetAttribute replaces the current name only if the tag has one. A message then reads, for
   // example: PowderPattern "P1", PowderPatternCrystal "Ph".
   openingTag.GetAttribute("Name", phaseName);
   const std::string prefix = mParentPattern != nullptr
                                 ? "PowderPattern \"" + mParentPattern->GetName() + "\", "
                                 : std::string();
   const std::string where = prefix + "PowderPatternCrystal \"" + phaseName + "\"";

   for (int i = 0; i < openingTag.GetAttributeCount(); ++i)
   {
      const std::string& attribute = openingTag.GetAttributeName(i);
      const std::string& value = openingTag.GetAttributeValue(i);
      if (attribute == "Name")
         SetName(value);
      else if (attribute == "Crystal")
         SetCrystal(XMLFindCrystal(openingTag, value, where));
      else if (attribute == "IgnoreImagScattFact")
      {
         // The structure factors depend on this flag. Resetting the three clocks marks them as out
         // of date; otherwise values computed under the previous setting could be used again.
         SetIsIgnoringImagScattFact(ParseFlag(value, attribute, where));
         // Rebuilt at the next use.
         mClockStructFactor.Reset();
         mClockGeomStructFact.Reset();
         mClockScattFactorResonant.Reset();
      }
      // Older files: "NeedLorentzCorr", "NeedPolarCorr", "NeedSlitApertureCorr" and
      // "Polar_AFactor" are dropped (the corrections follow the radiation).
   }
   // An empty element has no closing tag of its own, so going on to XMLReadBody would consume the
   // elements that follow it in the parent.
   if (openingTag.IsEmptyTag())
   {
      RefreshWindow();
      return;
   }

   XMLReadBody(
      is, "PowderPatternCrystal", where,
      [&](const XMLTag& tag)
      {
         const std::string& name = tag.GetName();
         if (name == "Par")
         {
            // The first Name that selects something decides; older files named the
            // pseudo-Voigt widths here, and W0..W2 of an older profile are dropped.
            RefinablePar* par = nullptr;
            bool decided = false;
            // A name that is not listed here leaves `decided` false, so a later Name attribute of
            // the same tag can still choose the parameter.
            for (int i = 0; i < tag.GetAttributeCount() && !decided; ++i)
            {
               if (tag.GetAttributeName(i) != "Name") continue;
               const std::string& key = tag.GetAttributeValue(i);
               if (key == "globalBiso")
               {
                  // When no parameter drives the value, `par` stays null although the name is
                  // decided, and the element is skipped without a warning.
                  const long index = FindPar(&mGlobalBiso);
                  if (index >= 0) par = &GetPar(index);
                  decided = true;
               }
               else if (key == "U" || key == "V" || key == "W" || key == "Eta0" || key == "Eta1")
               {
                  decided = true;
                  // No profile and a profile without this parameter both give -1 and end in the
                  // same warning. The lookup uses the profile held at this moment, so the result
                  // depends on where the element stands in the file.
                  const long index =
                     mpReflectionProfile != nullptr ? mpReflectionProfile->FindPar(key) : -1;
                  if (index >= 0)
                     par = &mpReflectionProfile->GetPar(index);
                  else
                     XMLWarning(where, "the profile has no parameter \"" + key +
                                          "\": the \"Par\" element is ignored");
               }
               else if (key == "W0" || key == "W1" || key == "W2")
                  decided = true;
            }
            if (par != nullptr)
               XMLReadParUnclamped(*par, is, tag, where);
            else
               XMLSkipElement(is, tag, where);
         }
         else if (name == "Option")
         {
            // "Profile Type" is passed over because the kind of profile follows from the name of
            // the profile element, handled below.
            for (int i = 0; i < tag.GetAttributeCount(); ++i)
               if (tag.GetAttributeName(i) == "Name" && tag.GetAttributeValue(i) != "Profile Type")
                  XMLReadOption(*this, tag, where, tag.GetAttributeValue(i));
         }
         else if (name == "TextureMarchDollase")
         {
            // The texture reader runs on until it finds its closing tag, which an empty element
            // does not have.
            if (!tag.IsEmptyTag()) mCorrTexture.XMLInput(is, tag);
         }
         else if (name == kPseudoVoigtClass || name == kDoubleExponentialClass)
         {
            // A profile of the right class is kept and read in place; a missing one or one of
            // another class is replaced first. The new object is handed to SetProfile and not
            // deleted here. The read below goes through mpReflectionProfile, so SetProfile has to
            // have installed it by then.
            if (mpReflectionProfile == nullptr || mpReflectionProfile->GetClassName() != name)
            {
               if (name == kPseudoVoigtClass)
                  SetProfile(new ReflectionProfilePseudoVoigt);
               else
               {
                  // Without a crystal yet, the cell is given when the crystal is bound.
                  const UnitCell* cell =
                     mpCrystal != nullptr ? static_cast<const UnitCell*>(mpCrystal) : nullptr;
                  SetProfile(new ReflectionProfileDoubleExponentialPseudoVoigt(cell));
               }
            }
            mpReflectionProfile->XMLInput(is, tag);
         }
         else
            XMLSkipUnknownElement(is, tag, where);
      });
   RefreshWindow();
}

} // namespace Delmora
