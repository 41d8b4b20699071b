/*
 * Changes a molecule's atoms' roles, rigid groups and restraints from typed names, and writes its
 * Z-matrix as text. Names are resolved through the molecule's FindAtom, and an edit that changes
 * restraint atoms, restraint widths or a rigid group ticks the matching clock, while a request
 * that changes nothing leaves the clock alone in the group and atom replacements. The two string
 * helpers prepare typed lists for the rigid-group function, and small formatting helpers keep the
 * columns of the export apart.
 */
#include "wxCryst/structure/MoleculeEditing.h"

#include <cctype>
#include <cstdio>

#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/MoleculeRestraints.h"
#include "wxCryst/framework/NumberParsing.h"

namespace Delmora
{

// Searching from the start again also removes matches formed by an earlier removal: taking "ab"
// out of "aabb" leaves "ab", which is then removed too. An empty pattern is found in every string,
// so without the early return the loop would never end.
std::string EraseSubstring(const std::string& text, const std::string& pattern)
{
   std::string s = text;
   if (pattern.empty()) return s;
   for (size_t pos = s.find(pattern); pos != std::string::npos; pos = s.find(pattern))
      s.erase(pos, pattern.size());
   return s;
}

std::vector<std::string> SplitString(const std::string& text, const std::string& separator)
{
   std::vector<std::string> pieces;
   if (separator.empty())
   {
      if (!text.empty()) pieces.push_back(text);
      return pieces;
   }
   size_t start = 0;
   // The bound includes text.size() so that a trailing separator ends in an empty piece, which is
   // dropped like those between adjacent separators: "A,,B," gives A and B.
   while (start <= text.size())
   {
      const size_t end = text.find(separator, start);
      const std::string piece =
         text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!piece.empty()) pieces.push_back(piece);
      if (end == std::string::npos) break;
      start = end + separator.size();
   }
   return pieces;
}

namespace
{
// An optional sign followed by decimal digits only (the empty rest counts as no number).
bool IsIntegerText(const std::string& s)
{
   size_t i = 0;
   if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
   if (i == s.size()) return i > 0;
   for (; i < s.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
   return true;
}
} // namespace

std::string NextAtomName(const Molecule& mol, const std::string& powerName)
{
   long n = mol.GetAtomCount();
   if (n > 0)
   {
      // Characters are stripped from the front until the remainder is an integer: "C12" becomes
      // "12" and the new number is 13. A name such as "C1A" is stripped to nothing, and the atom
      // count is used instead. Only the last atom in the list is consulted.
      std::string rest = mol.GetAtomList().back()->GetName();
      while (!rest.empty() && !IsIntegerText(rest)) rest.erase(0, 1);
      if (!rest.empty()) n = ParseLeadingLong(rest);
   }
   return powerName + std::to_string(n + 1);
}

bool SetRigidGroupFromText(Molecule& mol, RigidGroup& group, const std::string& text,
                           std::ostream& out)
{
   MolAtomSet atoms;
   // All blanks go first, including those inside a name. Unknown names are reported and skipped
   // while the others still take effect, and a text without any known name empties the group.
   for (const std::string& name : SplitString(EraseSubstring(text, " "), ","))
   {
      auto it = mol.FindAtom(name);
      if (it != mol.GetAtomList().end())
         atoms.insert(*it);
      else
         out << name << " : NOT FOUND" << std::endl;
   }
   bool same = atoms.size() == group.size();
   for (auto a = atoms.begin(), b = group.begin(); same && a != atoms.end(); ++a, ++b)
      same = *a == *b;
   if (same) return false;
   // Assigning through the base class replaces the atoms only and leaves the group's other members
   // as they were.
   static_cast<MolAtomSet&>(group) = atoms;
   mol.GetRigidGroupClock().Tick();
   return true;
}

namespace
{
// The named atom when it exists and is none of the restraint's other atoms.
MolAtom* AcceptableAtom(Molecule& mol, const std::vector<const MolAtom*>& current, int which,
                        const std::string& name)
{
   auto it = mol.FindAtom(name);
   if (it == mol.GetAtomList().end()) return nullptr;
   // The place being replaced is left out of the comparison, so retyping the present name is
   // accepted.
   for (size_t i = 0; i < current.size(); ++i)
      if (int(i) != which && current[i] == *it) return nullptr;
   return *it;
}
} // namespace

bool ReplaceBondAtom(Molecule& mol, MolBond& bond, const int which, const std::string& name)
{
   MolAtom* atom = AcceptableAtom(mol, {&bond.GetAtom1(), &bond.GetAtom2()}, which, name);
   if (atom == nullptr) return false;
   // Naming the atom that is already there counts as accepted but does not tick the clock, which
   // avoids a needless rebuild.
   if ((which == 0 ? &bond.GetAtom1() : &bond.GetAtom2()) == atom) return true;
   if (which == 0)
      bond.SetAtom1(*atom);
   else
      bond.SetAtom2(*atom);
   mol.GetBondListClock().Tick();
   return true;
}

// Here which must be 0, 1 or 2, because it indexes cur without a check. The order of the atoms in
// cur has to match the setters below.
bool ReplaceBondAngleAtom(Molecule& mol, MolBondAngle& angle, const int which,
                          const std::string& name)
{
   const std::vector<const MolAtom*> cur = {&angle.GetAtom1(), &angle.GetAtom2(),
                                            &angle.GetAtom3()};
   MolAtom* atom = AcceptableAtom(mol, cur, which, name);
   if (atom == nullptr) return false;
   if (cur[size_t(which)] == atom) return true;
   if (which == 0)
      angle.SetAtom1(*atom);
   else if (which == 1)
      angle.SetAtom2(*atom);
   else
      angle.SetAtom3(*atom);
   mol.GetBondListClock().Tick();
   return true;
}

// Same steps as for a bond angle with four places, so which must lie in 0 to 3.
bool ReplaceDihedralAngleAtom(Molecule& mol, MolDihedralAngle& dihedral, const int which,
                              const std::string& name)
{
   const std::vector<const MolAtom*> cur = {&dihedral.GetAtom1(), &dihedral.GetAtom2(),
                                            &dihedral.GetAtom3(), &dihedral.GetAtom4()};
   MolAtom* atom = AcceptableAtom(mol, cur, which, name);
   if (atom == nullptr) return false;
   if (cur[size_t(which)] == atom) return true;
   if (which == 0)
      dihedral.SetAtom1(*atom);
   else if (which == 1)
      dihedral.SetAtom2(*atom);
   else if (which == 2)
      dihedral.SetAtom3(*atom);
   else
      dihedral.SetAtom4(*atom);
   mol.GetBondListClock().Tick();
   return true;
}

namespace
{
// The order within a pair does not matter, since a bond joins its atoms both ways.
bool IsPair(const MolAtom& a, const MolAtom& b, const MolAtom* x, const MolAtom* y)
{
   return (&a == x && &b == y) || (&a == y && &b == x);
}
} // namespace

// For a bond A-B the angle A-B-C goes, as A and B are neighbours in it, but A-C-B stays because
// its neighbours are A-C and C-B. Each bond is handled completely before the next.
void RemoveBondsAndDependents(Molecule& mol, const std::vector<MolBond*>& bonds,
                              const bool withDependents)
{
   for (MolBond* bond : bonds)
   {
      const MolAtom* a = &bond->GetAtom1();
      const MolAtom* b = &bond->GetAtom2();
      if (withDependents)
      {
         // Matches are collected before anything is removed, so the molecule's list does not
         // change while it is being walked.
         std::vector<MolBondAngle*> angles;
         for (MolBondAngle* ang : mol.GetBondAngleList())
            if (IsPair(ang->GetAtom1(), ang->GetAtom2(), a, b) ||
                IsPair(ang->GetAtom2(), ang->GetAtom3(), a, b))
               angles.push_back(ang);
         for (MolBondAngle* ang : angles) mol.RemoveBondAngle(*ang);
         std::vector<MolDihedralAngle*> dihedrals;
         for (MolDihedralAngle* d : mol.GetDihedralAngleList())
            if (IsPair(d->GetAtom1(), d->GetAtom2(), a, b) ||
                IsPair(d->GetAtom2(), d->GetAtom3(), a, b) ||
                IsPair(d->GetAtom3(), d->GetAtom4(), a, b))
               dihedrals.push_back(d);
         for (MolDihedralAngle* d : dihedrals) mol.RemoveDihedralAngle(*d);
      }
      mol.RemoveBond(*bond);
   }
}

// The same two numbers serve as lengths for bonds and as radians for both kinds of angle. One tick
// after the three loops covers all the changes.
void SetAllRestraintsDeltaSigma(Molecule& mol, const REAL delta, const REAL sigma)
{
   for (MolBond* b : mol.GetBondList())
   {
      b->SetLengthDelta(delta);
      b->SetLengthSigma(sigma);
   }
   for (MolBondAngle* a : mol.GetBondAngleList())
   {
      a->SetAngleDelta(delta);
      a->SetAngleSigma(sigma);
   }
   for (MolDihedralAngle* d : mol.GetDihedralAngleList())
   {
      d->SetAngleDelta(delta);
      d->SetAngleSigma(sigma);
   }
   mol.GetBondListClock().Tick();
}

namespace
{
// 180 divided by pi; the Z-matrix angles are held in radians and written in degrees.
const double kDegree = 57.29577951308232;

// printf into a string; a number that fills its width gets a blank so it never merges.
std::string Format(const char* format, double value, bool separate)
{
   // With "%6.3f" the value 1.234 already starts with a blank, while 12.345 fills all six places
   // and gets one added in front.
   char buf[64];
   std::snprintf(buf, sizeof(buf), format, value);
   std::string s = buf;
   if (separate && !s.empty() && s[0] != ' ') s = " " + s;
   return s;
}

// The blank is part of the format, so wide numbers stay apart too: 5 gives two blanks and the
// digit, 123 gives one blank and three digits.
std::string Ref(unsigned long n)
{
   char buf[32];
   std::snprintf(buf, sizeof(buf), " %2lu", n);
   return buf;
}

// Pads on the left and never shortens a longer string.
std::string RightAligned(const std::string& s, size_t width)
{
   return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}
} // namespace

void WriteZMatrixExport(const Molecule& mol, std::ostream& os, const bool named)
{
   const std::vector<MolZMatrixRow>& rows = mol.BuildZMatrix();
   const std::vector<MolAtom*>& atoms = mol.GetAtomList();
   // The reader takes a first line that starts with a digit for the atom count.
   std::string title = mol.GetName();
   if (title.empty() || std::isdigit(static_cast<unsigned char>(title[0])))
      title = "Molecule " + title;
   os << title << "\n" << rows.size() << "\n";
   size_t width = 0;
   for (const MolAtom* a : atoms) width = std::max(width, a->GetName().size());
   // Rows and atoms share their numbering, so a row's atom references index the atom list
   // directly.
   auto name = [&](int32_t i) { return RightAligned(atoms[size_t(i)]->GetName(), width); };
   for (size_t i = 0; i < rows.size(); ++i)
   {
      const MolZMatrixRow& r = rows[i];
      // A row without a scattering power is written with the symbol X.
      const std::string symbol =
         r.mScatteringPower != nullptr ? r.mScatteringPower->GetSymbol() : std::string("X");
      std::string line;
      if (!named)
      {
         char buf[64];
         std::snprintf(buf, sizeof(buf), "%-2s", symbol.c_str());
         line = std::string(buf) + Ref(static_cast<unsigned long>(r.mBondAtom) + 1);
         // Position relative to earlier atoms needs one more quantity per row: the second row has
         // a distance, the third adds an angle, and the fourth and later ones add a dihedral
         // angle.
         if (i >= 1) line += Format("%6.3f", r.mBondLength, true);
         if (i >= 2)
            line += Ref(static_cast<unsigned long>(r.mAngleAtom) + 1) +
                    Format("%8.3f", r.mAngle * kDegree, true);
         if (i >= 3)
            line += Ref(static_cast<unsigned long>(r.mDihedralAtom) + 1) +
                    Format("%8.3f", r.mDihedral * kDegree, true);
      }
      else
      {
         char buf[64];
         std::snprintf(buf, sizeof(buf), " %2s ", symbol.c_str());
         // The first row names itself as its reference, as no earlier atom exists. The angle
         // formats below begin with a blank of their own, so they need no separator from Format.
         line = name(int32_t(i)) + buf + name(i == 0 ? int32_t(i) : r.mBondAtom);
         if (i >= 1) line += Format("%6.3f ", r.mBondLength, true);
         if (i >= 2) line += name(r.mAngleAtom) + Format(" %8.3f ", r.mAngle * kDegree, false);
         if (i >= 3) line += name(r.mDihedralAtom) + Format(" %8.3f", r.mDihedral * kDegree, false);
      }
      os << line << "\n";
      os.flush();
   }
}

} // namespace Delmora
