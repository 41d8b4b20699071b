// XML of molecules: the "Molecule" element with its quaternion, parameters, options, atoms,
// restraints, rigid groups and centre atom.
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "Delmora/core/XMLReadHelpers.h"
#include "Delmora/core/XMLTag.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/molecule/Molecule.h"

namespace Delmora
{

namespace
{
// Radians to degrees. The model keeps angles in radians and the file holds degrees, so the writer
// and the reader of angle restraints pass this same factor as their scale: an angle of 1.5 appears
// in the file as about 85.94.
const double kRadToDeg = 57.29577951308232;

// Builds the location text that error messages start with. Describe("Atom", "C1") gives Atom "C1"
// with the quotes, and callers join several with commas, from the molecule down to the element.
std::string Describe(const std::string& element, const std::string& name)
{
   return element + " \"" + name + "\"";
}

// The number of an attribute; raises, naming the element and the attribute, when it is not a
// finite one (or is beyond limit in magnitude).
REAL ReadNumber(const XMLTag& tag, const int i, const std::string& where, const double toFile = 1,
                const REAL limit = std::numeric_limits<REAL>::max())
{
   // The value is checked after scaling, so limit is in model units and not in those of the file.
   // With the default limit, the largest REAL, the last test rejects no finite number; coordinates
   // and lengths pass kXMLMaxCoordinate to get a real bound.
   REAL v = 0;
   std::istringstream s(tag.GetAttributeValue(i));
   const bool read = bool(XMLReadScaledNumber(s, toFile, v));
   if (read && std::isfinite(v) && std::fabs(v) <= limit) return v;
   const std::string attribute = where + ": the attribute " + tag.GetAttributeName(i) + "=\"" +
                                 XMLExcerpt(tag.GetAttributeValue(i)) + "\" ";
   // The order of these tests picks the right reason: v means nothing when the text could not be
   // read, and a NaN or an infinity has to be reported as such before the magnitude is blamed.
   if (!read) throw DelmoraException(attribute + "is not a number");
   if (!std::isfinite(v)) throw DelmoraException(attribute + "is not a finite number");
   throw DelmoraException(attribute + "is beyond " + XMLNumber(limit) + " in magnitude");
}

bool ReadFlag(const XMLTag& tag, const int i, const std::string& where)
{
   // The flag is read as an integer and any non-zero value counts as set, so "1" and "2" both give
   // true and "0" gives false. A word such as "true", or a number too large for a long, raises.
   std::istringstream s(tag.GetAttributeValue(i));
   long v;
   if (!(s >> v))
      throw DelmoraException(where + ": the attribute " + tag.GetAttributeName(i) + "=\"" +
                             tag.GetAttributeValue(i) + "\" is not a flag");
   return v != 0;
}

// The atom a restraint, group or centre names; raises when the molecule has none of that name.
MolAtom& NamedAtom(Molecule& mol, const std::string& name, const std::string& where)
{
   // FindAtom gives an iterator into the molecule's own list, hence the double dereference below.
   // Only atoms already added can be found, so in the file the Atom elements have to come before
   // whatever names them; Molecule::XMLOutput writes them in that order.
   const std::vector<MolAtom*>::iterator pos = mol.FindAtom(name);
   if (pos == mol.GetAtomList().end())
      throw DelmoraException(where + ": no atom named \"" + name + "\" in Molecule \"" +
                             mol.GetName() + "\"");
   return **pos;
}

// The atoms named by the attributes prefix1 .. prefixN of the tag (all must be given).
std::vector<MolAtom*> NamedAtoms(Molecule& mol, const XMLTag& tag, const int n,
                                 const std::string& where)
{
   // The result follows the numbers in the attribute names, not the order in the tag: Atom2="B"
   // Atom1="A" still gives A, B. It holds exactly n atoms or the call raises, which lets callers
   // index it without a check.
   std::vector<MolAtom*> atoms;
   for (int k = 1; k <= n; ++k)
   {
      std::string name;
      const std::string attribute = "Atom" + std::to_string(k);
      if (!tag.GetAttribute(attribute, name))
         throw DelmoraException(where + ": no " + attribute + " attribute");
      atoms.push_back(&NamedAtom(mol, name, where));
   }
   return atoms;
}
// Bond and dihedral angles: atoms Atom1 .. AtomN, then the angle, its delta and its sigma, in
// degrees in the file.
void WriteAngleRestraint(std::ostream& os, const int indent, const char* element,
                         const std::vector<MolAtom*>& atoms, const REAL angle, const REAL delta,
                         const REAL sigma)
{
   // The number of AtomN attributes comes from the size of the list: three for a bond angle, four
   // for a dihedral angle. Atoms are written by name, which is enough to find them again because
   // the loader refuses a second atom of the same name in a molecule.
   XMLWriteIndent(os, indent);
   XMLTag tag(element, true);
   for (size_t k = 0; k < atoms.size(); ++k)
      tag.AddAttribute("Atom" + std::to_string(k + 1), atoms[k]->GetName());
   tag.AddAttribute("Angle", XMLScaledNumber(angle, kRadToDeg));
   tag.AddAttribute("Delta", XMLScaledNumber(delta, kRadToDeg));
   tag.AddAttribute("Sigma", XMLScaledNumber(sigma, kRadToDeg));
   os << tag << "\n";
}

// Reads what WriteAngleRestraint writes, with the attributes in any order. The list must already
// have its final size, since only Atom1 up to that size are recognised: Atom4 on a bond angle is
// ignored. A value whose attribute is absent keeps what the caller had in it.
void ReadAngleRestraint(const XMLTag& tag, Molecule& mol, const std::string& where,
                        std::vector<MolAtom*>& atoms, REAL& angle, REAL& delta, REAL& sigma)
{
   for (int i = 0; i < tag.GetAttributeCount(); ++i)
   {
      const std::string& a = tag.GetAttributeName(i);
      bool isAtom = false;
      for (size_t k = 0; k < atoms.size() && !isAtom; ++k)
         if (a == "Atom" + std::to_string(k + 1))
         {
            atoms[k] = &NamedAtom(mol, tag.GetAttributeValue(i), where);
            isAtom = true;
         }
      // The name has been used as an atom reference, so the angle keys need not be tried.
      if (isAtom) continue;
      // A dihedral angle is stored as read: its cost wraps the difference anyway.
      if (a == "Angle")
         angle = ReadNumber(tag, i, where, kRadToDeg);
      else if (a == "Delta")
         delta = ReadNumber(tag, i, where, kRadToDeg);
      else if (a == "Sigma")
         sigma = ReadNumber(tag, i, where, kRadToDeg);
   }
}
} // namespace

//----------------------------------------------------------------------------------------
// Quaternion

void Quaternion::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("Quaternion", true);
   // The components are written as stored, without scaling them to unit length; the flag below
   // tells the reader whether it may have to do so.
   tag.AddAttribute("Q0", XMLNumber(mQ0));
   tag.AddAttribute("Q1", XMLNumber(mQ1));
   tag.AddAttribute("Q2", XMLNumber(mQ2));
   tag.AddAttribute("Q3", XMLNumber(mQ3));
   tag.AddAttribute("IsUnitQuaternion", mIsUnit ? "1" : "0");
   os << tag << "\n";
}

void Quaternion::XMLInput(std::istream&, const XMLTag& tag)
{
   // Scaling waits until the loop is over because IsUnitQuaternion may stand before or after the
   // components. Components that are absent keep their present values.
   const std::string where = "Quaternion";
   for (int i = 0; i < tag.GetAttributeCount(); ++i)
   {
      const std::string& a = tag.GetAttributeName(i);
      if (a == "Q0")
         mQ0 = ReadNumber(tag, i, where, 1, kXMLMaxCoordinate);
      else if (a == "Q1")
         mQ1 = ReadNumber(tag, i, where, 1, kXMLMaxCoordinate);
      else if (a == "Q2")
         mQ2 = ReadNumber(tag, i, where, 1, kXMLMaxCoordinate);
      else if (a == "Q3")
         mQ3 = ReadNumber(tag, i, where, 1, kXMLMaxCoordinate);
      else if (a == "IsUnitQuaternion")
         mIsUnit = ReadFlag(tag, i, where);
   }
   // Scaled to unit length only when it is not already (to single precision): scaling a
   // unit quaternion again moves its last bits, and a saved one is read back as it was.
   if (mIsUnit)
   {
      // The sum is taken in double so that its own rounding stays far below the 1e-6 tolerance
      // when REAL is float. Components 2, 0, 0, 0 give n = 2 and are rescaled; a length of
      // 1.0000003 is left alone.
      const double n =
         std::sqrt(double(mQ0) * mQ0 + double(mQ1) * mQ1 + double(mQ2) * mQ2 + double(mQ3) * mQ3);
      if (std::fabs(n - 1) > 1e-6) MakeUnit();
   }
}

//----------------------------------------------------------------------------------------
// Atoms and restraints

void MolAtom::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("Atom", true);
   tag.AddAttribute("Name", mName);
   // An atom without a scattering power gets no ScattPow attribute at all, and XMLInput then
   // leaves the power as it was, which is null for an atom just created by Molecule::XMLInput.
   if (mpScattPow != nullptr)
   {
      // Names of powers may repeat within a crystal, so the reference needs the crystal's list to
      // add an index where the name alone is ambiguous. Without a crystal there is no list to
      // index, and the name is all that can be written.
      if (mpMol->HasCrystal())
         XMLAddPowerReference(tag, "ScattPow", mpMol->GetCrystal().GetScatteringPowerRegistry(),
                              mpScattPow);
      else
         tag.AddAttribute("ScattPow", mpScattPow->GetName());
   }
   tag.AddAttribute("x", XMLNumber(mX));
   tag.AddAttribute("y", XMLNumber(mY));
   tag.AddAttribute("z", XMLNumber(mZ));
   tag.AddAttribute("Occup", XMLNumber(mOccupancy));
   os << tag << "\n";
}

void MolAtom::XMLInput(std::istream&, const XMLTag& tag)
{
   // Built before the attributes are read, so messages carry the name the atom has on entry.
   // Molecule::XMLInput creates the atom under its name from the file, which makes the two agree.
   const std::string where =
      Describe("Molecule", mpMol->GetName()) + ", " + Describe("Atom", mName);
   // The name and the index of the power are only collected in the loop and looked up after it,
   // because the lookup needs both and ScattPowIndex may come first.
   std::string powerName, powerIndex;
   bool hasPower = false;
   for (int i = 0; i < tag.GetAttributeCount(); ++i)
   {
      const std::string& a = tag.GetAttributeName(i);
      if (a == "Name")
      {
         // The loader has already given the atom this very name, so setting it again has to
         // succeed; a refusal is taken to mean that another atom of the molecule holds it.
         if (!SetName(tag.GetAttributeValue(i)))
            throw DelmoraException(where + ": a second atom named \"" + tag.GetAttributeValue(i) +
                                   "\"");
      }
      else if (a == "ScattPow")
      {
         powerName = tag.GetAttributeValue(i);
         hasPower = true;
      }
      else if (a == "ScattPowIndex")
         powerIndex = tag.GetAttributeValue(i);
      else if (a == "x")
         mX = ReadNumber(tag, i, where, 1, kXMLMaxCoordinate);
      else if (a == "y")
         mY = ReadNumber(tag, i, where, 1, kXMLMaxCoordinate);
      else if (a == "z")
         mZ = ReadNumber(tag, i, where, 1, kXMLMaxCoordinate);
      else if (a == "Occup")
         mOccupancy = ReadNumber(tag, i, where);
   }
   if (hasPower)
   {
      if (!mpMol->HasCrystal())
         throw DelmoraException(where + ": the molecule belongs to no crystal");
      // The powers of the crystal must be in its list by now, since the reference is resolved at
      // once and raises when the name is not found.
      mpScattPow = &XMLFindPowerReference(mpMol->GetCrystal().GetScatteringPowerRegistry(),
                                          powerName, powerIndex, where);
   }
   // The members were assigned directly, so the clocks are advanced by hand; otherwise results
   // that depend on positions or scattering powers could be taken as still up to date.
   mpMol->GetAtomPositionClock().Tick();
   mpMol->GetAtomScattPowClock().Tick();
}

void MolBond::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("Bond", true);
   tag.AddAttribute("Atom1", mpAtom1->GetName());
   tag.AddAttribute("Atom2", mpAtom2->GetName());
   tag.AddAttribute("Length", XMLNumber(mLength0));
   tag.AddAttribute("Delta", XMLNumber(mDelta));
   tag.AddAttribute("Sigma", XMLNumber(mSigma));
   tag.AddAttribute("BondOrder", XMLNumber(mBondOrder));
   tag.AddAttribute("FreeTorsion", mIsFreeTorsion ? "1" : "0");
   os << tag << "\n";
}

void MolBond::XMLInput(std::istream&, const XMLTag& tag)
{
   // Attributes that are absent leave the bond as it was created. Both ends are looked up again
   // here, so this method also works on a bond whose atoms differ from those in the tag.
   const std::string where = Describe("Molecule", mpMol->GetName()) + ", Bond";
   for (int i = 0; i < tag.GetAttributeCount(); ++i)
   {
      const std::string& a = tag.GetAttributeName(i);
      if (a == "Atom1")
         mpAtom1 = &NamedAtom(*mpMol, tag.GetAttributeValue(i), where);
      else if (a == "Atom2")
         mpAtom2 = &NamedAtom(*mpMol, tag.GetAttributeValue(i), where);
      else if (a == "Length")
         mLength0 = ReadNumber(tag, i, where, 1, kXMLMaxCoordinate);
      else if (a == "Delta")
         mDelta = ReadNumber(tag, i, where, 1, kXMLMaxCoordinate);
      else if (a == "Sigma")
         mSigma = ReadNumber(tag, i, where, 1, kXMLMaxCoordinate);
      else if (a == "BondOrder")
         mBondOrder = ReadNumber(tag, i, where);
      else if (a == "FreeTorsion")
         mIsFreeTorsion = ReadFlag(tag, i, where);
   }
   // Called once, after the loop, so that it acts on the complete bond and not on one with half of
   // its attributes read.
   Changed();
}

void MolBondAngle::XMLOutput(std::ostream& os, int indent) const
{
   WriteAngleRestraint(os, indent, "BondAngle", mvpAtom, mAngle0, mDelta, mSigma);
}

void MolBondAngle::XMLInput(std::istream&, const XMLTag& tag)
{
   // mvpAtom must already hold the three atoms of the angle, because ReadAngleRestraint replaces
   // entries and adds none. AddBondAngle receives those atoms before this runs.
   ReadAngleRestraint(tag, *mpMol, Describe("Molecule", mpMol->GetName()) + ", BondAngle", mvpAtom,
                      mAngle0, mDelta, mSigma);
   Changed();
}

void MolDihedralAngle::XMLOutput(std::ostream& os, int indent) const
{
   WriteAngleRestraint(os, indent, "DihedralAngle", mvpAtom, mAngle0, mDelta, mSigma);
}

void MolDihedralAngle::XMLInput(std::istream&, const XMLTag& tag)
{
   ReadAngleRestraint(tag, *mpMol, Describe("Molecule", mpMol->GetName()) + ", DihedralAngle",
                      mvpAtom, mAngle0, mDelta, mSigma);
   Changed();
}

//----------------------------------------------------------------------------------------
// Molecule

void Molecule::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("Molecule");
   tag.AddAttribute("Name", GetName());
   os << tag << "\n";
   // The order of the children matters to the reader, which resolves names as it meets them: atoms
   // go before the bonds, angles, rigid groups and centre atom that refer to them.
   mOrientation.XMLOutput(os, indent + 1);
   // The parameters are saved under these fixed keys and not under their own names.
   // Molecule::XMLInput compares with the same four strings, so a key changed here must be changed
   // there too.
   const RefinablePar* pars[4] = {mpParX, mpParY, mpParZ, mpParOcc};
   static const char* const keys[4] = {"x", "y", "z", "Occup"};
   for (int i = 0; i < 4; ++i)
   {
      pars[i]->XMLOutput(os, keys[i], indent + 1);
      os << "\n";
   }
   os << "\n";
   for (int32_t i = 0; i < GetOptionCount(); ++i)
   {
      GetOption(i).XMLOutput(os, indent + 1);
      os << "\n";
   }
   os << "\n";
   for (const MolAtom* a : mAtoms) a->XMLOutput(os, indent + 1);
   for (const MolBond* b : mBonds) b->XMLOutput(os, indent + 1);
   for (const MolBondAngle* b : mBondAngles) b->XMLOutput(os, indent + 1);
   for (const MolDihedralAngle* d : mDihedralAngles) d->XMLOutput(os, indent + 1);
   for (const RigidGroup* g : mRigidGroups)
   {
      // One tag repeats the attribute "Atom" for each member of the group. The reader therefore
      // walks the attributes by position, as a lookup by name could return only one of them.
      XMLTag t("RigidGroup", true);
      for (const MolAtom* a : *g) t.AddAttribute("Atom", a->GetName());
      XMLWriteIndent(os, indent + 1);
      os << t << "\n";
   }
   if (mCentreAtom != nullptr)
   {
      XMLTag t("CenterAtom", true);
      t.AddAttribute("Name", mCentreAtom->GetName());
      XMLWriteIndent(os, indent + 1);
      os << t << "\n";
   }
   XMLWriteIndent(os, indent);
   // The object that wrote the opening tag is turned into the closing one, so the two names cannot
   // differ.
   tag.SetIsEndTag(true);
   os << tag << "\n";
}

void Molecule::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   // The name is set before the location text is built, so errors in the body quote the name from
   // the file. The qualified call runs the RefinableObj version even if a derived class overrides
   // SetName.
   std::string name;
   if (openingTag.GetAttribute("Name", name)) RefinableObj::SetName(name);
   const std::string where = Describe("Molecule", GetName());
   // An element such as <Molecule Name="A"/> has no closing tag. Reading a body for it would run
   // on into the elements that follow, which belong to something else.
   if (openingTag.IsEmptyTag())
   {
      RefreshWindow();
      return;
   }
   // The function below is run on the child elements in file order and has to leave the stream
   // past the one it was given. Branches that break off with a return do not reach the
   // XMLSkipElement at the end.
   XMLReadBody(
      is, "Molecule", where,
      [&](const XMLTag& tag)
      {
         const std::string& element = tag.GetName();
         if (element == "Quaternion")
         {
            mOrientation.XMLInput(is, tag);
            // The quaternion does not know the molecule it belongs to, so the change of
            // orientation is recorded here.
            mOrientationClock.Tick();
         }
         else if (element == "Atom")
         {
            std::string atomName;
            tag.GetAttribute("Name", atomName);
            // The atom is added at the origin with no power and then filled by its own XMLInput,
            // which needs the link to the molecule to find the power. A null result means the name
            // is already taken.
            MolAtom* atom = AddAtom(0, 0, 0, nullptr, atomName, false);
            if (atom == nullptr)
               throw DelmoraException(where + ": a second atom named \"" + atomName + "\"");
            atom->XMLInput(is, tag);
         }
         else if (element == "Bond")
         {
            // The atoms are resolved first because AddBond takes references; a missing or unknown
            // name raises before a bond exists. The numbers passed are only starting values that
            // the bond's XMLInput replaces from the attributes present.
            const std::vector<MolAtom*> atoms = NamedAtoms(*this, tag, 2, where + ", Bond");
            AddBond(*atoms[0], *atoms[1], REAL(1.5), REAL(0.05), 1, false)->XMLInput(is, tag);
         }
         else if (element == "BondAngle")
         {
            const std::vector<MolAtom*> atoms = NamedAtoms(*this, tag, 3, where + ", BondAngle");
            AddBondAngle(*atoms[0], *atoms[1], *atoms[2], REAL(1.5), REAL(0.05), false)
               ->XMLInput(is, tag);
         }
         else if (element == "DihedralAngle")
         {
            const std::vector<MolAtom*> atoms =
               NamedAtoms(*this, tag, 4, where + ", DihedralAngle");
            AddDihedralAngle(*atoms[0], *atoms[1], *atoms[2], *atoms[3], REAL(1.5), REAL(0.05),
                             false)
               ->XMLInput(is, tag);
         }
         else if (element == "RigidGroup")
         {
            // The group is completed before it is added, so an unknown atom name raises without
            // leaving a partial group in the molecule.
            RigidGroup group;
            for (int i = 0; i < tag.GetAttributeCount(); ++i)
               if (tag.GetAttributeName(i) == "Atom")
                  group.insert(&NamedAtom(*this, tag.GetAttributeValue(i), where + ", RigidGroup"));
            AddRigidGroup(group);
         }
         else if (element == "CenterAtom")
         {
            std::string atomName;
            tag.GetAttribute("Name", atomName);
            // The centre has to name an existing atom: a wrong name raises and does not fall back
            // to having no centre.
            SetCenterAtom(&NamedAtom(*this, atomName, where + ", CenterAtom"));
            RefreshWindow();
         }
         else if (element == "Option")
         {
            XMLReadOption(*this, tag, where);
            return;
         }
         else if (element == "Par")
         {
            std::string key;
            tag.GetAttribute("Name", key);
            RefinablePar* par = nullptr;
            if (key == "x")
               par = mpParX;
            else if (key == "y")
               par = mpParY;
            else if (key == "z")
               par = mpParZ;
            else if (key == "Occup")
               par = mpParOcc;
            // A key other than the four is skipped and does not stop the load. Both calls deal
            // with the whole element, body included, so the return keeps the final XMLSkipElement
            // from consuming the next part of the file.
            if (par == nullptr)
               XMLSkipElement(is, tag, where);
            else
               XMLReadParUnclamped(*par, is, tag, where);
            return;
         }
         else
         {
            XMLSkipUnknownElement(is, tag, where);
            return;
         }
         // The child elements are empty tags; a body, if any, is passed over.
         XMLSkipElement(is, tag, where);
      });
   // Reached only when the whole body was read; an exception from a child leaves the method before
   // this.
   RefreshWindow();
}

} // namespace Delmora
