// XML elements of crystals ("Crystal"), atoms ("Atom") and element scattering powers
// ("ScatteringPowerAtom"); Z-matrix scatterers are read by their own element reader.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/ZScatterer.h"
#include "Delmora/core/XMLReadHelpers.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora
{

namespace
{
// Builds the prefix of the error messages raised while reading, for example Atom "O1", so that a
// message tells which object of the file it concerns.
std::string Describe(const std::string& element, const std::string& name)
{
   return element + " \"" + name + "\"";
}

// Takes a leading integer and treats every non-zero value as true: "0" gives false, "1" and "2"
// give true. When no integer can be read, as with "yes", it returns false and leaves flag
// untouched, so the caller can tell an unreadable flag from one that is off.
bool ParseFlag(const std::string& text, bool& flag)
{
   std::istringstream s(text);
   long v;
   if (!(s >> v)) return false;
   flag = v != 0;
   return true;
}

// Writes a one-number element on its own line.
void WriteValueElement(std::ostream& os, const int indent, const XMLTag& open, const REAL value)
{
   XMLWriteIndent(os, indent);
   // A copy is needed because the end tag is made by switching the same object after the value is
   // written, and the caller's tag is const.
   XMLTag tag(open);
   os << tag << XMLNumber(value);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}
} // namespace

//----------------------------------------------------------------------------------------
// Crystal

void Crystal::XMLOutput(std::ostream& os, int indent) const
{
   // The order of the elements matters to XMLInput, which resolves each reference to a scattering
   // power as soon as it meets it. The powers therefore go out before the scatterers and before
   // the two tables of power pairs.
   XMLWriteIndent(os, indent);
   XMLTag tag("Crystal");
   tag.AddAttribute("Name", GetName());
   tag.AddAttribute("SpaceGroup", GetSpaceGroup().GetSymbol());
   os << tag << "\n";

   static const char* const lattice[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
   for (int i = 0; i < 6; ++i)
   {
      // The parameter is found by the address of its value and written under the fixed key, which
      // is the name XMLInput looks up. A cell dimension that has no parameter is left out.
      const RefinablePar* par = GetPar(&mCellDim(i));
      if (par == nullptr) continue;
      par->XMLOutput(os, lattice[i], indent + 1);
      os << "\n";
   }
   for (int32_t i = 0; i < GetOptionCount(); ++i)
   {
      GetOption(i).XMLOutput(os, indent + 1);
      os << "\n\n";
   }
   // These must stay ahead of the scatterers: an atom names its power, and reading it looks that
   // name up among the powers already inserted.
   for (int32_t i = 0; i < mScatteringPowerRegistry.GetCount(); ++i)
      mScatteringPowerRegistry.GetObj(i).XMLOutput(os, indent + 1);
   os << "\n";
   for (int32_t i = 0; i < mScattererRegistry.GetCount(); ++i)
      mScattererRegistry.GetObj(i).XMLOutput(os, indent + 1);
   os << "\n";

   // Table entries in the order of the powers in the crystal's list (pointer order would
   // change from run to run), the lower index first.
   typedef std::tuple<int32_t, int32_t, const ScatteringPower*, const ScatteringPower*> Key;
   // Turns a pair of powers into a sort key and returns false for a pair that this crystal cannot
   // name in the file. A pair whose powers sit at positions 3 and 1 of the list gets the key (1,
   // 3), with the pointers exchanged to match.
   auto ordered = [this](const PowerPair& pair, Key& key)
   {
      int32_t i1 = mScatteringPowerRegistry.Find(*pair.first);
      int32_t i2 = mScatteringPowerRegistry.Find(*pair.second);
      if (i1 < 0 || i2 < 0) return false; // not a power of this crystal
      const ScatteringPower* p1 = pair.first;
      const ScatteringPower* p2 = pair.second;
      // Indices and pointers are swapped together, otherwise ScattPow1 would name the power of the
      // higher index.
      if (i2 < i1)
      {
         std::swap(i1, i2);
         std::swap(p1, p2);
      }
      key = Key(i1, i2, p1, p2);
      return true;
   };
   // The entries of a table that belong to this crystal, in that order.
   auto sortedEntries = [&ordered](const auto& table)
   {
      // The value type is taken from the table itself, so the same lambda serves the anti-bump
      // table, whose values are structures, and the bond-valence table, whose values are plain
      // numbers.
      typedef typename std::decay_t<decltype(table)>::mapped_type Value;
      std::vector<std::pair<Key, Value>> entries;
      for (const auto& e : table)
      {
         Key key;
         if (ordered(e.first, key)) entries.emplace_back(key, e.second);
      }
      // Only the two indices are compared. The default comparison of the pairs would also need an
      // ordering of the values, which the anti-bump structure would have to supply, and could fall
      // back on the pointers.
      std::sort(entries.begin(), entries.end(),
                [](const std::pair<Key, Value>& x, const std::pair<Key, Value>& y)
                {
                   return std::make_pair(std::get<0>(x.first), std::get<1>(x.first)) <
                          std::make_pair(std::get<0>(y.first), std::get<1>(y.first));
                });
      return entries;
   };
   // The scale is written only along with a non-empty table. The test looks at the table itself,
   // so the scale goes out even when none of the entries belongs to this crystal.
   if (!mAntiBumpTable.empty())
   {
      for (const auto& e : sortedEntries(mAntiBumpTable))
      {
         XMLTag t("AntiBumpDistance");
         XMLAddPowerReference(t, "ScattPow1", mScatteringPowerRegistry, std::get<2>(e.first));
         XMLAddPowerReference(t, "ScattPow2", mScatteringPowerRegistry, std::get<3>(e.first));
         // Written for both states, because a missing attribute does not mean "0" to the reader:
         // it then decides by whether the two powers are the same.
         t.AddAttribute("AllowMerge", e.second.allowMerge ? "1" : "0");
         // The table keeps squared distances while the file holds plain ones: a stored 6.25 is
         // written as 2.5, and XMLInput hands that 2.5 to SetAntiBumpDistance.
         WriteValueElement(os, indent + 2, t, std::sqrt(e.second.squaredDistance));
      }
      WriteValueElement(os, indent + 2, XMLTag("AntiBumpScale"), mAntiBumpScale);
   }
   if (!mBondValenceTable.empty())
   {
      for (const auto& e : sortedEntries(mBondValenceTable))
      {
         XMLTag t("BondValenceRo");
         XMLAddPowerReference(t, "ScattPow1", mScatteringPowerRegistry, std::get<2>(e.first));
         XMLAddPowerReference(t, "ScattPow2", mScatteringPowerRegistry, std::get<3>(e.first));
         // Unlike the anti-bump distance, this value is written just as it is stored.
         WriteValueElement(os, indent + 2, t, e.second);
      }
      WriteValueElement(os, indent + 2, XMLTag("BondValenceCostScale"), mBondValenceCostScale);
   }

   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}

// Empties the crystal, applies the attributes, then handles the child elements one by one in file
// order. Nothing is deferred: an atom or table entry can refer only to powers that came earlier in
// the element. The old content is gone before the first child is read, so an exception does not
// bring it back.
void Crystal::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   // The element replaces the whole content: scatterers first (they use the powers).
   while (mScattererRegistry.GetCount() > 0)
      DeleteScatterer(&mScattererRegistry.GetObj(mScattererRegistry.GetCount() - 1));
   while (mScatteringPowerRegistry.GetCount() > 0)
   {
      ScatteringPower& p = mScatteringPowerRegistry.GetObj(mScatteringPowerRegistry.GetCount() - 1);
      // The crystal takes itself off the power's clients first, while the reference is still
      // valid; p must not be used after the deletion below.
      p.RemoveClient(*this);
      DeleteScatteringPower(&p);
   }
   // The clock ticks only if entries were really dropped, so reading into a crystal with an empty
   // table does not mark the table as changed.
   if (!mAntiBumpTable.empty())
   {
      mAntiBumpTable.clear();
      mClockAntiBumpTable.Tick();
   }
   if (!mBondValenceTable.empty())
   {
      mBondValenceTable.clear();
      mClockBondValenceTable.Tick();
   }

   // Init sets a provisional cell of 1, 2, 3 with right angles, in radians, along with the space
   // group; the "Par" elements then replace the six values. Without a "SpaceGroup" attribute Init
   // is not called and the existing cell and group stay until then.
   for (int i = 0; i < openingTag.GetAttributeCount(); ++i)
   {
      const std::string& attribute = openingTag.GetAttributeName(i);
      const std::string& value = openingTag.GetAttributeValue(i);
      if (attribute == "Name")
         SetName(value);
      else if (attribute == "SpaceGroup")
         UnitCell::Init(1, 2, 3, REAL(M_PI / 2), REAL(M_PI / 2), REAL(M_PI / 2), value, GetName());
   }
   // Built after the attributes are applied, so that messages carry the name given in the file and
   // not the previous one.
   const std::string where = Describe("Crystal", GetName());
   // An element without a body has no parameters to read, so it returns with the cell left by the
   // attributes and without the cell check.
   if (openingTag.IsEmptyTag())
   {
      RefreshWindow();
      return;
   }

   // A cell that is not one is refused on the line of the value that makes it so: each
   // parameter as it is read, the six together once all are read.
   static const char* const cellNames[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
   // One flag per cell parameter, in the order of cellNames. The joint check has to wait for all
   // six, since before that some values are still provisional and could fail together with the new
   // ones.
   bool cellRead[6] = {false, false, false, false, false, false};
   bool cellChecked = false;
   auto checkCell = [&]()
   {
      // Set before the test so that the joint check is not repeated after the body. An empty
      // string from CellFault means that the cell is acceptable.
      cellChecked = true;
      const std::string fault = CellFault();
      if (!fault.empty()) throw DelmoraException(where + ": not a unit cell: " + fault);
   };
   XMLReadBody(is, "Crystal", where,
               [&](const XMLTag& tag)
               {
                  const std::string& name = tag.GetName();
                  if (name == "Par")
                  {
                     std::string key;
                     // A parameter without a name, or with a name the crystal does not have, gives
                     // a null pointer; its element is then skipped rather than refused.
                     RefinablePar* par = tag.GetAttribute("Name", key) ? GetPar(key) : nullptr;
                     if (par == nullptr)
                        XMLSkipElement(is, tag, where);
                     else
                        XMLReadParUnclamped(*par, is, tag, where);
                     // Applies only to the six cell parameters; another parameter of the crystal
                     // matches none of the names and passes through unchecked. The index i tells
                     // LatticeParameterFault which one it is given: 0 to 2 for the lengths, 3 to 5
                     // for the angles.
                     for (int i = 0; par != nullptr && i < 6; ++i)
                     {
                        if (key != cellNames[i]) continue;
                        const std::string fault = LatticeParameterFault(i, par->GetValue());
                        if (!fault.empty())
                           throw DelmoraException(where + ": not a unit cell: " + fault);
                        // Reached only when the value alone is acceptable. With the parameters in
                        // the written order, reading gamma sets the sixth flag and starts the
                        // joint check at once, while the stream is still at that element.
                        cellRead[i] = true;
                        if (!cellChecked &&
                            std::all_of(cellRead, cellRead + 6, [](bool b) { return b; }))
                           checkCell();
                     }
                  }
                  else if (name == "Option")
                  {
                     // An option needs no stream because all its data is in the attributes of the
                     // tag. InitParameters follows directly, so that the "Par" elements after it
                     // are looked up in the parameters as that call leaves them.
                     XMLReadOption(*this, tag, where);
                     InitParameters();
                  }
                  else if (name == "AntiBumpDistance" || name == "BondValenceRo")
                  {
                     // The attributes may come in any order, so they are all collected before the
                     // powers are looked up. The index attributes are optional and stay empty when
                     // absent.
                     std::string name1, name2, index1, index2;
                     // Two flags are needed: hasAllowMerge stays false when the attribute is
                     // absent or unreadable, which is different from an explicit "0".
                     bool allowMerge = false, hasAllowMerge = false;
                     for (int i = 0; i < tag.GetAttributeCount(); ++i)
                     {
                        const std::string& attribute = tag.GetAttributeName(i);
                        if (attribute == "ScattPow1")
                           name1 = tag.GetAttributeValue(i);
                        else if (attribute == "ScattPow2")
                           name2 = tag.GetAttributeValue(i);
                        else if (attribute == "ScattPow1Index")
                           index1 = tag.GetAttributeValue(i);
                        else if (attribute == "ScattPow2Index")
                           index2 = tag.GetAttributeValue(i);
                        else if (attribute == "AllowMerge")
                           hasAllowMerge = ParseFlag(tag.GetAttributeValue(i), allowMerge);
                     }
                     // Adds the element name to the message prefix, as in Crystal "quartz",
                     // AntiBumpDistance, since the crystal's name alone would not tell which kind
                     // of entry failed.
                     const std::string what = where + ", " + name;
                     const REAL value = XMLReadElementValue(is, tag, what);
                     const ScatteringPower& p1 =
                        XMLFindPowerReference(mScatteringPowerRegistry, name1, index1, what);
                     const ScatteringPower& p2 =
                        XMLFindPowerReference(mScatteringPowerRegistry, name2, index2, what);
                     // Without a usable "AllowMerge", merging is allowed just when both references
                     // lead to the same power object. An explicit value wins: "0" forbids it even
                     // for a power paired with itself.
                     if (name == "AntiBumpDistance")
                        SetAntiBumpDistance(p1, p2, value, hasAllowMerge ? allowMerge : &p1 == &p2);
                     else
                        SetBondValenceR0(p1, p2, value);
                  }
                  else if (name == "AntiBumpScale")
                     mAntiBumpScale = XMLReadElementValue(is, tag, where);
                  else if (name == "BondValenceCostScale")
                     mBondValenceCostScale = XMLReadElementValue(is, tag, where);
                  else if (name == "Atom")
                  {
                     std::unique_ptr<Atom> atom(new Atom);
                     // Must come before the reading: Atom::XMLInput looks up its power in the
                     // crystal's list and throws if the atom has a "ScattPow" but no crystal.
                     atom->SetCrystal(*this);
                     XMLReadNewObject(atom, is, tag);
                     // The pointer is released only once the atom has been read completely. If
                     // reading throws, the crystal has not received a half-read atom.
                     InsertScatterer(atom.release());
                  }
                  else if (name == "ZScatterer")
                  {
                     // The crystal is passed to the constructor here, so no separate SetCrystal
                     // call is needed, unlike for an atom.
                     std::unique_ptr<ZScatterer> scatterer(new ZScatterer("", *this));
                     XMLReadNewObject(scatterer, is, tag);
                     InsertScatterer(scatterer.release());
                  }
                  else if (name == "Molecule")
                  {
                     std::unique_ptr<Molecule> molecule(new Molecule(*this));
                     XMLReadNewObject(molecule, is, tag);
                     InsertScatterer(molecule.release());
                  }
                  else if (name == "ScatteringPowerAtom")
                  {
                     std::unique_ptr<ScatteringPowerAtom> power(new ScatteringPowerAtom);
                     XMLReadNewObject(power, is, tag);
                     // Inserted at once, so that the atoms and table entries that follow can refer
                     // to it.
                     InsertScatteringPower(power.release());
                  }
                  else if (name == "ScatteringPowerSphere")
                  {
                     std::unique_ptr<ScatteringPowerSphere> power(new ScatteringPowerSphere);
                     XMLReadNewObject(power, is, tag);
                     InsertScatteringPower(power.release());
                  }
                  else
                     XMLSkipUnknownElement(is, tag, where);
               });
   // Covers a body that gave fewer than the six parameters, for example only a, b and c. The cell
   // then combines the values read with those that were already there, and is judged as a whole
   // here.
   if (!cellChecked) checkCell();
   RefreshWindow();
}

//----------------------------------------------------------------------------------------
// ScatteringPowerAtom

void ScatteringPowerAtom::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("ScatteringPowerAtom");
   tag.AddAttribute("Name", GetName());
   tag.AddAttribute("Symbol", mSymbol);
   os << tag << "\n";

   // Biso is written only for an isotropic power. The parameter is found by the address of mBiso,
   // as in the reader, so its name in the list does not matter.
   if (mIsIsotropic)
   {
      const RefinablePar* par = GetPar(&mBiso);
      if (par != nullptr) par->XMLOutput(os, "Biso", indent + 1);
   }
   os << "\n";
   // Pairs the name of each parameter in the object with its key in the file. The two differ only
   // for the ghost atoms, "ML-Nb Ghost Atoms" against "ML-NbGhost". XMLInput has its own copy of
   // this mapping, so a parameter added here must be added there too.
   const struct
   {
      const char* parameter;
      const char* key;
   } others[] = {{"ML Error", "ML Error"},
                 {"ML-Nb Ghost Atoms", "ML-NbGhost"},
                 {"Formal Charge", "Formal Charge"}};
   for (const auto& o : others)
   {
      const long index = FindPar(o.parameter);
      if (index < 0) continue;
      GetPar(index).XMLOutput(os, o.key, indent + 1);
      os << "\n";
   }

   // Three numbers separated by spaces in one element; the reader asks for exactly three values.
   XMLWriteIndent(os, indent + 1);
   XMLTag colour("RGBColour");
   os << colour << XMLNumber(mColourRGB[0]) << " " << XMLNumber(mColourRGB[1]) << " "
      << XMLNumber(mColourRGB[2]);
   colour.SetIsEndTag(true);
   os << colour << "\n";

   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}

void ScatteringPowerAtom::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   // Start from the current values, so that an attribute missing from the tag leaves the name or
   // symbol as it was.
   std::string name = GetName(), symbol = mSymbol;
   for (int i = 0; i < openingTag.GetAttributeCount(); ++i)
   {
      if (openingTag.GetAttributeName(i) == "Name")
         name = openingTag.GetAttributeValue(i);
      else if (openingTag.GetAttributeName(i) == "Symbol")
         symbol = openingTag.GetAttributeValue(i);
   }
   // Called once after the loop because it needs both strings, whatever the order of the
   // attributes. The present Biso is passed along and holds until a "Par" element replaces it.
   Init(name, symbol, mBiso);
   const std::string where = Describe("ScatteringPowerAtom", GetName());
   if (openingTag.IsEmptyTag()) return;

   XMLReadBody(is, "ScatteringPowerAtom", where,
               [&](const XMLTag& tag)
               {
                  const std::string& tagName = tag.GetName();
                  if (tagName == "RGBColour")
                  {
                     REAL rgb[3];
                     XMLReadElementValues(is, tag, rgb, 3, where);
                     SetColour(rgb[0], rgb[1], rgb[2]);
                  }
                  else if (tagName == "Par")
                  {
                     std::string key;
                     tag.GetAttribute("Name", key);
                     // A negative index covers two cases alike: a key not known here, and a known
                     // key whose parameter this object lacks. Either way the element is skipped
                     // and reading goes on.
                     long index = -1;
                     if (key == "Biso")
                        index = FindPar(&mBiso);
                     else if (key == "ML Error")
                        index = FindPar("ML Error");
                     else if (key == "ML-NbGhost")
                        index = FindPar("ML-Nb Ghost Atoms");
                     else if (key == "Formal Charge")
                        index = FindPar("Formal Charge");
                     if (index < 0)
                        XMLSkipElement(is, tag, where);
                     else
                        XMLReadParUnclamped(GetPar(index), is, tag, where);
                  }
                  else
                     XMLSkipUnknownElement(is, tag, where);
               });
}

//----------------------------------------------------------------------------------------
// Atom

void Atom::XMLOutput(std::ostream& os, int indent) const
{
   XMLWriteIndent(os, indent);
   XMLTag tag("Atom");
   tag.AddAttribute("Name", GetName());
   // An atom without a power gets no "ScattPow" attribute at all, and that absence is how XMLInput
   // recognises a dummy atom. Without a crystal there is no list to refer to, so only the power's
   // name is written.
   if (mpScattPowAtom != nullptr)
   {
      if (mpCryst != nullptr)
         XMLAddPowerReference(tag, "ScattPow", mpCryst->GetScatteringPowerRegistry(),
                              mpScattPowAtom);
      else
         tag.AddAttribute("ScattPow", mpScattPowAtom->GetName());
   }
   os << tag << "\n";

   // The arrays run in parallel: entries 0 to 2 are the coordinates and 3 is the occupancy. There
   // are only three categories because the occupancy is never written through a temporary
   // parameter.
   const REAL* values[4] = {&mXYZ(0), &mXYZ(1), &mXYZ(2), &mOccupancy};
   static const char* const keys[4] = {"x", "y", "z", "Occup"};
   static const RefinableParType* const* const categories[3] = {
      &gCategoryTranslationX, &gCategoryTranslationY, &gCategoryTranslationZ};
   for (int i = 0; i < 4; ++i)
   {
      // The lookup goes by the address of the member, so it finds the parameter whatever name it
      // has in the list.
      const long index = FindPar(values[i]);
      if (index >= 0)
         GetPar(index).XMLOutput(os, keys[i], indent + 1);
      else if (i < 3)
      {
         // A dummy atom made with a position but no power has no parameters: its position
         // is written as the parameters it gets when read back.
         RefinablePar p(keys[i], const_cast<REAL*>(values[i]), 0., 1., *categories[i],
                        REFPAR_DERIV_STEP_ABSOLUTE, false, false, true, true, 1., 1.);
         p.XMLOutput(os, keys[i], indent + 1);
      }
      else
         continue; // a dummy atom has no occupancy parameter
      os << "\n";
   }

   XMLWriteIndent(os, indent);
   tag.SetIsEndTag(true);
   os << tag << "\n";
}

void Atom::XMLInput(std::istream& is, const XMLTag& openingTag)
{
   std::string name = GetName(), powerName, powerIndex;
   // Kept apart from the name, so that an empty "ScattPow" still counts as a reference to look up
   // and does not turn the atom into a dummy atom.
   bool hasPower = false;
   for (int i = 0; i < openingTag.GetAttributeCount(); ++i)
   {
      if (openingTag.GetAttributeName(i) == "Name")
         name = openingTag.GetAttributeValue(i);
      else if (openingTag.GetAttributeName(i) == "ScattPow")
      {
         powerName = openingTag.GetAttributeValue(i);
         hasPower = true;
      }
      else if (openingTag.GetAttributeName(i) == "ScattPowIndex")
         powerIndex = openingTag.GetAttributeValue(i);
   }
   SetName(name);
   const std::string where = Describe("Atom", name);
   // Without "ScattPow" the atom is a dummy atom, as the writer writes it.
   const ScatteringPower* power = nullptr;
   // The power is resolved before Init, which needs it; a reference can only be followed through
   // the crystal's list, hence the exception when there is no crystal.
   if (hasPower)
   {
      if (mpCryst == nullptr) throw DelmoraException(where + ": the atom belongs to no crystal");
      power = &XMLFindPowerReference(mpCryst->GetScatteringPowerRegistry(), powerName, powerIndex,
                                     where);
   }
   // The position 0, 0, 0 and the occupancy 1 are starting values that the "Par" elements
   // overwrite. An atom whose element has no "Occup" therefore keeps full occupancy, and one with
   // no body stays at the origin.
   Init(0, 0, 0, name, power, 1);
   if (openingTag.IsEmptyTag()) return;

   XMLReadBody(is, "Atom", where,
               [&](const XMLTag& tag)
               {
                  const std::string& tagName = tag.GetName();
                  if (tagName == "Par")
                  {
                     std::string key;
                     tag.GetAttribute("Name", key);
                     // Stays negative for an unknown key and for a parameter the atom does not
                     // have, such as the occupancy of a dummy atom; the element is then skipped
                     // without an error.
                     long index = -1;
                     if (key == "x")
                        index = FindPar(&mXYZ(0));
                     else if (key == "y")
                        index = FindPar(&mXYZ(1));
                     else if (key == "z")
                        index = FindPar(&mXYZ(2));
                     else if (key == "Occup")
                        index = FindPar(&mOccupancy);
                     if (index < 0)
                        XMLSkipElement(is, tag, where);
                     else
                        XMLReadParUnclamped(GetPar(index), is, tag, where);
                  }
                  else
                     XMLSkipUnknownElement(is, tag, where);
               });
}

} // namespace Delmora
