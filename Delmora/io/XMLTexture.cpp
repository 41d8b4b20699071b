// XML elements of the March-Dollase texture and of its phases.
#include <iostream>
#include <string>

#include "Delmora/scattering/ScatteringCorr.h"
#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

// The phase holds the values, but the parameters that drive them belong to the parent texture, so
// mpTextureMarchDollase must be set. They are looked up there by the address of the phase's own
// fields.
void TexturePhaseMarchDollase::XMLOutput(std::ostream& os, int indent) const
{
   XMLTag tag("TexturePhaseMarchDollase");
   XMLWriteIndent(os, indent);
   os << tag << std::endl;
   const TextureMarchDollase& t = *mpTextureMarchDollase;
   // The two arrays run in parallel: entry i of one names entry i of the other. XMLInput repeats
   // the same pairs, so a change has to be made in both methods.
   const REAL* values[5] = {&mFraction, &mMarchCoeff, &mH, &mK, &mL};
   const char* names[5] = {"Fraction", "MarchCoeff", "H", "K", "L"};
   for (int i = 0; i < 5; ++i)
   {
      const RefinablePar* p = t.GetPar(values[i]);
      // A value without a parameter is left out of the file.
      if (p == nullptr) continue;
      p->XMLOutput(os, names[i], indent + 1);
      os << std::endl;
   }
   tag.SetIsEndTag(true);
   XMLWriteIndent(os, indent);
   os << tag << std::endl;
}

// The opening tag is not looked at, so the caller must not pass an empty element: the loop ends
// only at a closing tag or with an exception.
void TexturePhaseMarchDollase::XMLInput(std::istream& is, const XMLTag&)
{
   TextureMarchDollase& t = *mpTextureMarchDollase;
   REAL* values[5] = {&mFraction, &mMarchCoeff, &mH, &mK, &mL};
   const char* names[5] = {"Fraction", "MarchCoeff", "H", "K", "L"};
   const std::string truncated =
      "TexturePhaseMarchDollase::XMLInput(): end of input before </TexturePhaseMarchDollase>";
   while (true)
   {
      XMLTag tag(is);
      if (tag.GetName().empty())
      {
         if (!is) throw DelmoraException(truncated);
         continue;
      }
      if (tag.GetName() == "TexturePhaseMarchDollase" && tag.IsEndTag()) return;
      if (tag.GetName() == "Par" && !tag.IsEndTag())
      {
         std::string name;
         tag.GetAttribute("Name", name);
         RefinablePar* par = nullptr;
         for (int i = 0; i < 5; ++i)
            if (name == names[i]) par = t.GetPar(values[i]);
         // A null `par` means an unknown name or a value that the texture has no parameter for.
         // Such an element is read up to its </Par>, so that nothing inside it is taken for a
         // parameter.
         if (par != nullptr)
         {
            par->XMLInput(is, tag);
         }
         else if (!tag.IsEmptyTag())
         {
            while (true)
            {
               XMLTag e(is);
               if (e.GetName().empty() && !is) throw DelmoraException(truncated);
               if (e.GetName() == "Par" && e.IsEndTag()) break;
            }
         }
      }
   }
}

void TextureMarchDollase::XMLOutput(std::ostream& os, int indent) const
{
   XMLTag tag("TextureMarchDollase");
   XMLWriteIndent(os, indent);
   os << tag << std::endl;
   for (int32_t i = 0; i < mPhaseRegistry.GetCount(); ++i)
      mPhaseRegistry.GetObj(i).XMLOutput(os, indent + 1);
   tag.SetIsEndTag(true);
   XMLWriteIndent(os, indent);
   os << tag << std::endl;
}

// Phases are appended to those already in the registry, in the order of the file.
void TextureMarchDollase::XMLInput(std::istream& is, const XMLTag&)
{
   while (true)
   {
      XMLTag tag(is);
      if (tag.GetName().empty())
      {
         if (!is)
            throw DelmoraException(
               "TextureMarchDollase::XMLInput(): end of input before </TextureMarchDollase>");
         continue;
      }
      if (tag.GetName() == "TextureMarchDollase" && tag.IsEndTag()) return;
      if (tag.GetName() == "TexturePhaseMarchDollase" && !tag.IsEndTag())
      {
         AddPhase();
         // AddPhase puts the new phase last, so it is fetched by the final index once it has been
         // added.
         TexturePhaseMarchDollase& ph = mPhaseRegistry.GetObj(mPhaseRegistry.GetCount() - 1);
         if (!tag.IsEmptyTag()) ph.XMLInput(is, tag);
         // The bias values are copied after the body is read, so they match the values from the
         // file rather than those AddPhase gave. An empty element keeps the values of AddPhase,
         // and the copies follow them.
         ph.mBiasFraction = ph.mFraction;
         ph.mBiasMarchCoeff = ph.mMarchCoeff;
         ph.mBiasH = ph.mH;
         ph.mBiasK = ph.mK;
         ph.mBiasL = ph.mL;
         // The norm depends on H, K and L, so it has to be computed after all three are final.
         ph.mNorm = DirectionNorm(ph.mH, ph.mK, ph.mL);
      }
   }
}

} // namespace Delmora
