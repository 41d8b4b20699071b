// XML elements of Z-matrix scatterers ("ZScatterer") and their atoms ("ZAtom").
#include <iostream>
#include <sstream>
#include <string>

#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLReadHelpers.h"
#include "Delmora/core/XMLTag.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/molecule/ZScatterer.h"

namespace Delmora
{

namespace
{
// A full turn in radians, used as the upper limit of the angles, and the number of degrees in a
// radian (180 / pi).
const REAL kTwoPi = REAL(6.2831855);
const REAL kDegree = REAL(57.29578);

std::string Describe(const std::string& element, const std::string& name)
{
   return element + " \"" + name + "\"";
}

// Writes the parameter on `value`, or, when the object has none (global mode), the value
// with the attributes the parameter has when it is created.
void WritePar(std::ostream& os, const RefinableObj& obj, const REAL* value, const std::string& key,
              const int indent, const RefinablePar& fallback)
{
   // The lookup goes by address, so the same call works for the scatterer's own values and for
   // those of its atoms, whose parameters the scatterer holds as well. Both branches write the
   // same key, so the reader need not know which one was taken.
   const long i = obj.FindPar(value);
   if (i >= 0)
      obj.GetPar(i).XMLOutput(os, key, indent);
   else
      fallback.XMLOutput(os, key, indent);
   os << "\n";
}

// Describes an angle kept in radians, limited to 0 to 2 pi. The const_cast serves the constructor,
// which takes a non-const pointer; the callers here only write the result out.
RefinablePar AnglePar(const REAL* value)
{
   return RefinablePar("", const_cast<REAL*>(value), 0, kTwoPi, gCategoryOrientation,
                       REFPAR_DERIV_STEP_ABSOLUTE, false, false, true, true, kDegree, kTwoPi);
}

// Text that does not start with a number counts as false and raises nothing: "1" gives true, while
// "0", "yes" and an empty text give false.
bool ParseFlag(const std::string& text)
{
   std::istringstream s(text);
   long v = 0;
   return (s >> v) && v != 0;
}
} // namespace

//----------------------------------------------------------------------------------------
// ZScatterer

void ZScatterer::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("ZScatterer");
   tag.AddAttribute("Name", GetName());
   // Older readers ignore the attribute and read the scatterer atom by atom.
   if (mGlobalPowerMode) tag.AddAttribute("GlobalScatteringPower", "1");
   os << tag << "\n";

   const RefinablePar translation("", const_cast<REAL*>(&mXYZ(0)), 0, 1, gCategoryTranslation,
                                  REFPAR_DERIV_STEP_ABSOLUTE, false, false, true, true, 1, 1);
   static const char* const xyz[3] = {"x", "y", "z"};
   for (int k = 0; k < 3; ++k) WritePar(os, *this, &mXYZ(k), xyz[k], indent + 1, translation);
   const RefinablePar occupancy("", const_cast<REAL*>(&mOccupancy), 0, 1, gCategoryOccupancy,
                                REFPAR_DERIV_STEP_ABSOLUTE, true, true, true, false, 1, 1);
   WritePar(os, *this, &mOccupancy, "Occup", indent + 1, occupancy);
   WritePar(os, *this, &mOrientPhi, "Phi", indent + 1, AnglePar(&mOrientPhi));
   WritePar(os, *this, &mOrientChi, "Chi", indent + 1, AnglePar(&mOrientChi));
   WritePar(os, *this, &mOrientPsi, "Psi", indent + 1, AnglePar(&mOrientPsi));
   // Atoms are written in index order because the reader appends them as they come, and an atom's
   // references point to atoms before it.
   for (int i = 0; i < mAtomCount; ++i) GetZAtom(i).XMLOutput(os, indent + 1);
   // The pivot follows the atoms since the reader searches for its name among the atoms read so
   // far. With no atoms, there is no entry that mPivotAtom could select.
   if (mAtomCount > 0)
   {
      XMLWriteIndent(os, indent + 2);
      XMLTag pivot("PivotAtom", true);
      pivot.AddAttribute("Name", GetZAtom(mPivotAtom).GetName());
      os << pivot << "\n";
   }
   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}

// Reads the scatterer atom by atom, with global mode held back to the end. Each "ZAtom" is first
// added with provisional values and then fills itself in from its tag and body. Atoms already
// present stay, and new ones are numbered after them.
void ZScatterer::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   // Only remembered here and applied in the last line. In global mode the atoms have no
   // parameters, so switching it on earlier would make ZAtom::XMLInput skip the lengths and angles
   // it should store.
   bool global = false;
   for (int i = 0; i < openingTag.GetAttributeCount(); ++i)
   {
      if (openingTag.GetAttributeName(i) == "Name")
         SetName(openingTag.GetAttributeValue(i));
      else if (openingTag.GetAttributeName(i) == "GlobalScatteringPower")
         global = ParseFlag(openingTag.GetAttributeValue(i));
   }
   // Built after the attributes, so messages show the name from the file.
   const std::string where = Describe("ZScatterer", GetName());
   if (!openingTag.IsEmptyTag())
   {
      XMLReadBody(is, "ZScatterer", where,
                  [&](const XMLTag& tag)
                  {
                     const std::string& name = tag.GetName();
                     if (name == "Par")
                     {
                        std::string key;
                        tag.GetAttribute("Name", key);
                        // The key selects the address of a member, and the address selects the
                        // parameter. An unknown key leaves it null.
                        const REAL* value = nullptr;
                        if (key == "x")
                           value = &mXYZ(0);
                        else if (key == "y")
                           value = &mXYZ(1);
                        else if (key == "z")
                           value = &mXYZ(2);
                        else if (key == "Occup")
                           value = &mOccupancy;
                        else if (key == "Phi")
                           value = &mOrientPhi;
                        else if (key == "Chi")
                           value = &mOrientChi;
                        else if (key == "Psi")
                           value = &mOrientPsi;
                        const long index = value != nullptr ? FindPar(value) : -1;
                        // Covers both an unknown key and a value without a parameter; either way
                        // the element is consumed so that reading goes on behind it.
                        if (index < 0)
                           XMLSkipElement(is, tag, where);
                        else
                           XMLReadParUnclamped(GetPar(index), is, tag, where);
                     }
                     else if (name == "ZAtom")
                     {
                        std::string powerName, powerIndex;
                        // Stays null for an atom without "ScattPow", and AddAtom then receives the
                        // null pointer. XMLOutput leaves the attribute out in the same case.
                        const ScatteringPower* power = nullptr;
                        tag.GetAttribute("ScattPowIndex", powerIndex);
                        if (tag.GetAttribute("ScattPow", powerName))
                           power = &XMLFindPowerReference(GetCrystal().GetScatteringPowerRegistry(),
                                                          powerName, powerIndex, where);
                        // The count before the addition is the index of the new atom: with three
                        // atoms present, n is 3 and the new one is GetZAtom(3).
                        const int n = mAtomCount;
                        // The atom has to be in the list before it reads itself, because
                        // ZAtom::XMLInput looks up its own index there and stores values through
                        // the scatterer's parameters.
                        AddAtom("", power, 0, 0, 0, 0, 0, 1, 1);
                        ZAtom& atom = GetZAtom(n);
                        if (tag.IsEmptyTag())
                        {
                           // ZAtom::XMLInput reads a body up to </ZAtom> in every case. For an
                           // element such as <ZAtom Name="C1"/>, this short stream supplies just
                           // the closing tag, so the attributes are applied and the real stream
                           // stays where it is.
                           std::istringstream body("</ZAtom>");
                           atom.XMLInput(body, tag);
                        }
                        else
                           atom.XMLInput(is, tag);
                        // The parameters were created while the atom's name was still empty, so
                        // they are renamed now that it is known.
                        RenameAtomParameters(n);
                     }
                     else if (name == "PivotAtom")
                     {
                        for (int i = 0; i < tag.GetAttributeCount(); ++i)
                           if (tag.GetAttributeName(i) == "Name")
                              mPivotAtom = mAtomList.Find(
                                 XMLFindByName(mAtomList, tag.GetAttributeValue(i), "atom", where));
                        // The pivot index is assigned directly, so the change has to be marked on
                        // the clock here.
                        mClockScatterer.Tick();
                        if (!tag.IsEmptyTag()) XMLSkipElement(is, tag, where);
                     }
                     else
                        XMLSkipUnknownElement(is, tag, where);
                  });
   }
   // Last step, after the atoms, their parameters and the pivot have been read.
   if (global) SetUseGlobalScatteringPower(true);
}

//----------------------------------------------------------------------------------------
// ZAtom

void ZAtom::XMLOutput(std::ostream& os, int indent) const
{
   // The atom's parameters, its references and the registry of scattering powers are all reached
   // through the scatterer, so mpZScatterer must be set.
   const ZScatterer& s = *mpZScatterer;
   XMLWriteIndent(os, indent);
   XMLTag tag("ZAtom");
   tag.AddAttribute("Name", mAtomName);
   if (mpScatteringPower != nullptr)
      XMLAddPowerReference(tag, "ScattPow", s.GetCrystal().GetScatteringPowerRegistry(),
                           mpScatteringPower);
   // By name; with the index too when the name alone would find another atom (repeated
   // names), an attribute that older readers ignore.
   const int self = s.GetZAtomRegistry().Find(*this);
   // Repeats the reader's search by name, latest earlier atom first and then the atom itself, and
   // adds the index only if that search would miss. Example: atoms 0 and 1 are both "C", atom 2 is
   // "O", and atom 3 is bonded to atom 0. The search finds 1, so BondAtom="C" is joined by
   // BondAtomIndex="0"; a bond to atom 1 needs no index. This search and the one in XMLInput must
   // stay in step.
   auto reference = [&](const char* attribute, const int index)
   {
      const std::string& name = s.GetZAtom(index).GetName();
      tag.AddAttribute(attribute, name);
      int found = -1;
      for (int i = self - 1; i >= 0 && found < 0; --i)
         if (s.GetZAtom(i).GetName() == name) found = i;
      if (found < 0 && name == mAtomName) found = self;
      if (found != index) tag.AddAttribute(std::string(attribute) + "Index", std::to_string(index));
   };
   reference("BondAtom", mBondAtomIndex);
   reference("AngleAtom", mAngleAtomIndex);
   reference("DihedAtom", mDihedralAtomIndex);
   os << tag << "\n";

   // Fallbacks for a scatterer in global mode, whose atoms have no parameters: the
   // attributes the parameters get back when global mode is left.
   const RefinablePar length("", const_cast<REAL*>(&mBondDistance),
                             REAL(0.9 * double(mBondDistance)), REAL(1.1 * double(mBondDistance)),
                             gCategoryBondLength, REFPAR_DERIV_STEP_ABSOLUTE, true, false, true,
                             false, 1, 1);
   const RefinablePar angle("", const_cast<REAL*>(&mValenceAngle), 0, kTwoPi, gCategoryBondAngle,
                            REFPAR_DERIV_STEP_ABSOLUTE, false, false, true, true, kDegree, kTwoPi);
   const RefinablePar dihedral("", const_cast<REAL*>(&mTorsionAngle), 0, kTwoPi,
                               gCategoryDihedralAngle, REFPAR_DERIV_STEP_ABSOLUTE, false, false,
                               true, true, kDegree, kTwoPi);
   const RefinablePar occupancy("", const_cast<REAL*>(&mAtomOccupancy), 0, 1, gCategoryOccupancy,
                                REFPAR_DERIV_STEP_ABSOLUTE, true, true, true, false, 1, 1);
   WritePar(os, s, &mBondDistance, "BondLength", indent + 1, length);
   WritePar(os, s, &mValenceAngle, "Angle", indent + 1, angle);
   WritePar(os, s, &mTorsionAngle, "DihedAng", indent + 1, dihedral);
   WritePar(os, s, &mAtomOccupancy, "Occup", indent + 1, occupancy);
   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}

// Applies the attributes first, then reads the parameters from the body. The atom must already be
// registered in its scatterer, and the atoms it refers to must come before it.
void ZAtom::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   ZScatterer& s = *mpZScatterer;
   const int n = s.GetZAtomRegistry().Find(*this);
   std::string where = Describe("ZAtom", mAtomName) + " of " + Describe("ZScatterer", s.GetName());
   // The atom itself or an earlier one, the latest of that name; the atom itself only for
   // a reference it does not use.
   auto reference = [&](const std::string& name, const int usedFrom, const char* what,
                        const std::string& attribute)
   {
      // `usedFrom` is the first atom index that needs the reference: 1 for the bond, 2 for the
      // angle and 3 for the dihedral. Atom 1, for example, must name atom 0 as its bond atom, but
      // may name itself for the angle (1 < 2) and the dihedral (1 < 3).
      std::string indexText;
      if (openingTag.GetAttribute(attribute + "Index", indexText))
      {
         std::istringstream indexStream(indexText);
         long i = -1;
         // The index counts only if it points to an earlier atom, or to this one where the
         // reference is not used, and the atom there has the given name. Otherwise the search by
         // name decides: for atom 3, an index of 7 is disregarded.
         if ((indexStream >> i) && i >= 0 && (i < n || (i == n && n < usedFrom)) &&
             (i == n ? mAtomName : s.GetZAtom(int(i)).GetName()) == name)
            return int(i);
      }
      // Runs from the latest atom backwards, so of several earlier atoms with the same name the
      // nearest one is taken, as the writer assumes.
      for (int i = n - 1; i >= 0; --i)
         if (s.GetZAtom(i).GetName() == name) return i;
      if (name == mAtomName && n < usedFrom) return n;
      throw DelmoraException(where + ": the " + std::string(what) + " \"" + name +
                             "\" is not an earlier atom of the scatterer");
   };
   // Attributes are applied in the order of the tag. A reference to the atom itself is compared
   // with mAtomName, so "Name" has to come before the references, which is how XMLOutput writes
   // them.
   for (int i = 0; i < openingTag.GetAttributeCount(); ++i)
   {
      const std::string& attribute = openingTag.GetAttributeName(i);
      const std::string& value = openingTag.GetAttributeValue(i);
      if (attribute == "Name")
      {
         mAtomName = value;
         where = Describe("ZAtom", mAtomName) + " of " + Describe("ZScatterer", s.GetName());
      }
      else if (attribute == "ScattPow")
      {
         std::string index;
         openingTag.GetAttribute("ScattPowIndex", index);
         mpScatteringPower = &XMLFindPowerReference(s.GetCrystal().GetScatteringPowerRegistry(),
                                                    value, index, where);
         s.mClockScatterer.Tick();
      }
      else if (attribute == "BondAtom")
         mBondAtomIndex = reference(value, 1, "bond atom", attribute);
      else if (attribute == "AngleAtom")
         mAngleAtomIndex = reference(value, 2, "angle atom", attribute);
      else if (attribute == "DihedAtom")
         mDihedralAtomIndex = reference(value, 3, "dihedral atom", attribute);
   }
   // Runs even when there is nothing to read, which is why the scatterer passes a short stream of
   // its own for an empty element.
   XMLReadBody(is, "ZAtom", where,
               [&](const XMLTag& tag)
               {
                  if (tag.GetName() != "Par")
                  {
                     XMLSkipUnknownElement(is, tag, where);
                     return;
                  }
                  std::string key;
                  tag.GetAttribute("Name", key);
                  const REAL* value = nullptr;
                  if (key == "BondLength")
                     value = &mBondDistance;
                  else if (key == "Angle")
                     value = &mValenceAngle;
                  else if (key == "DihedAng")
                     value = &mTorsionAngle;
                  else if (key == "Occup")
                     value = &mAtomOccupancy;
                  // The search is made in the scatterer, which holds the parameters of its atoms.
                  // An atom value without a parameter gives -1, and its element is skipped.
                  const long index = value != nullptr ? s.FindPar(value) : -1;
                  if (index < 0)
                     XMLSkipElement(is, tag, where);
                  else
                     XMLReadParUnclamped(s.GetPar(index), is, tag, where);
               });
   // The reference indices are written straight into the members, so the scatterer's clock is
   // advanced here even if no parameter was read.
   s.mClockScatterer.Tick();
}

} // namespace Delmora
