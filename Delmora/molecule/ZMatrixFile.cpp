// Fenske-Hall Z-matrix files: numbered (".fhz") and named (".zmat") forms.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/ZScatterer.h"

namespace Delmora
{

namespace
{
const char* const kImport = "ZScatterer::ImportFenskeHallZMatrix:";
// Symbol of a dummy atom (no scattering power) in both directions.
const char* const kDummySymbol = "X";

struct Token
{
   std::string text;
   int line;
};

// One atom line as read, before anything is added.
struct Row
{
   // References are kept as 0-based atom indices of this scatterer, whichever form the file uses.
   // Lengths and angles stay in file units, with the angles in degrees, until the atoms are added.
   std::string name, symbol;
   int ref[3] = {0, 0, 0};
   double value[3] = {0, 0, 0};
   int line = 0;
};

// A line holding one token of decimal digits and nothing else.
bool LoneInteger(const std::string& line)
{
   // Only a single unsigned run of digits passes: "12" does, while "2 propanol", "-3" and a blank
   // line do not.
   std::istringstream s(line);
   std::string first, more;
   if (!(s >> first) || (s >> more)) return false;
   for (const char c : first)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
   return true;
}

// Splits the whole stream into words at construction and then hands them out one by one. Past the
// title, line breaks no longer matter, so an atom may be spread over several lines. Line numbers
// are kept just for the error messages.
class TokenReader
{
public:
   TokenReader(std::istream& is, const std::string& fileName) : mFile(fileName)
   {
      std::vector<std::string> lines;
      for (std::string text; std::getline(is, text);) lines.push_back(text);
      // The first line is a title, whatever it starts with ("2 propanol"), unless it is the
      // atom count alone: one integer, not followed by another line holding one integer
      // (then the first is a title that is a number).
      const bool countFirst =
         !lines.empty() && LoneInteger(lines[0]) && !(lines.size() > 1 && LoneInteger(lines[1]));
      if (!lines.empty() && !countFirst)
         std::cout << "ZScatterer::ImportFenskeHallZMatrix()"
                   << ":getting rid of first line..." << std::endl;
      for (size_t i = countFirst ? 0 : 1; i < lines.size(); ++i)
      {
         std::istringstream s(lines[i]);
         std::string word;
         while (s >> word) mTokens.push_back(Token{word, int(i) + 1});
      }
      mLastLine = int(lines.size());
   }

   std::string Where(const int line) const
   {
      return " (" + (mFile.empty() ? std::string("Z-matrix") : mFile) + ", line " +
             std::to_string(line) + ")";
   }
   [[noreturn]] void Fail(const std::string& message, const int line) const
   {
      throw DelmoraException(kImport + message + Where(line));
   }
   const Token& Next(const std::string& what)
   {
      // Running out of words is reported at the last line. The returned reference stays valid
      // because mTokens is not changed after construction.
      if (mNext >= mTokens.size()) Fail("the file ends before " + what, mLastLine);
      return mTokens[mNext++];
   }
   long Integer(const std::string& what)
   {
      const Token& t = Next(what);
      char* end = nullptr;
      // strtol sets errno on overflow but does not clear it on success, so an old value would look
      // like a failure. The whole word must be consumed: "3.5" stops at the point and is refused.
      errno = 0;
      const long v = std::strtol(t.text.c_str(), &end, 10);
      if (end == t.text.c_str() || *end != '\0' || errno != 0)
         Fail("cannot read " + what + " from \"" + t.text + "\"", t.line);
      return v;
   }
   double Number(const std::string& what)
   {
      const Token& t = Next(what);
      std::istringstream s(t.text);
      // The decimal separator must be a point whatever the program's locale is. The peek
      // afterwards refuses trailing characters, as in "1.54x".
      s.imbue(std::locale::classic());
      double v;
      if (!(s >> v) || s.peek() != EOF || !std::isfinite(v))
         Fail("cannot read " + what + " from \"" + t.text + "\"", t.line);
      // Values are kept as REAL: one beyond its range would be infinite (compared in double,
      // the conversion of such a value being undefined).
      if (std::fabs(v) > double(std::numeric_limits<REAL>::max()))
         Fail(what + " (" + t.text + ") is too large", t.line);
      return v;
   }
   // Gives the line of the word that Next would return. Callers needing a line for a later message
   // must ask before they read the word.
   int Line() const { return mNext < mTokens.size() ? mTokens[mNext].line : mLastLine; }

private:
   std::string mFile;
   std::vector<Token> mTokens;
   size_t mNext = 0;
   int mLastLine = 0;
};
} // namespace

void ZScatterer::ImportFenskeHallZMatrix(std::istream& is, const bool named,
                                         const std::string& fileName)
{
   // AddAtom refuses atoms in this mode, so the import stops before it reads the stream or touches
   // the crystal.
   if (mGlobalPowerMode)
      throw DelmoraException(std::string(kImport) + " " + GetName() +
                             " uses the global scattering power: no atom can be added");
   TokenReader in(is, fileName);
   const int countLine = in.Line();
   const long count = in.Integer("the atom count");
   // The file has to hold every atom it announces, so a count beyond a million is absurd.
   if (count < 1 || count > 1000000)
      in.Fail("the atom count " + std::to_string(count) + " is not a number of atoms", countLine);

   // Read and check everything before anything changes.
   const int first = mAtomCount;
   // Positions in this list equal atom indices: the atoms already present come first, then each
   // row as it is read. A named reference can therefore also reach an atom that was there before.
   std::vector<std::string> names;
   for (int i = 0; i < mAtomCount; ++i) names.push_back(GetZAtom(i).GetName());
   std::vector<Row> rows;
   for (long k = 0; k < count; ++k)
   {
      Row row;
      row.line = in.Line();
      const std::string atom = "atom " + std::to_string(k + 1);
      if (named) row.name = in.Next("the name of " + atom).text;
      row.symbol = in.Next("the element of " + atom).text;
      if (!named) row.name = row.symbol + std::to_string(k + 1);
      // Row 0 has no reference, row 1 a bond, row 2 a bond and an angle, and later rows also a
      // dihedral.
      const int nRefs = k == 0 ? 0 : int(std::min<long>(k, 3));
      // The first atom carries a filler word, which the export writes as 1. It has to be consumed,
      // or it would be read as the start of the next atom.
      if (k == 0) in.Next("the second field of " + atom);
      static const char* const refWhat[3] = {"bond atom", "angle atom", "dihedral atom"};
      static const char* const valueWhat[3] = {"bond length", "bond angle", "dihedral angle"};
      for (int r = 0; r < nRefs; ++r)
      {
         const std::string what = std::string("the ") + refWhat[r] + " of " + atom;
         const int refLine = in.Line();
         const int self = first + int(k);
         if (named)
         {
            const std::string ref = in.Next(what).text;
            int found = -1;
            // The search runs backwards, so a name used twice means the latest earlier atom. The
            // row's own name is not in the list yet, which prevents a reference to itself.
            for (int i = self - 1; i >= 0 && found < 0; --i)
               if (names[size_t(i)] == ref) found = i;
            if (found < 0)
               in.Fail("when adding atom " + row.name + ": could not find atom: " + ref, refLine);
            row.ref[r] = found;
         }
         else
         {
            const long m = in.Integer(what);
            if (m < 1 || m > self)
               in.Fail(std::string(refWhat[r]) + " " + std::to_string(m) + " of " + atom +
                          " is not an earlier atom",
                       refLine);
            // The file counts atoms from 1 and the scatterer from 0. In an empty scatterer the
            // fourth atom may give 1 to 3, stored as 0 to 2.
            row.ref[r] = int(m - 1);
         }
         const int valueLine = in.Line();
         row.value[r] = in.Number(std::string("the ") + valueWhat[r] + " of " + atom);
         // The test is made after conversion to REAL, so a positive length so small that it
         // becomes zero there is refused as well.
         if (r == 0 && !(REAL(row.value[0]) > 0))
            in.Fail("the bond length of " + atom + " is not positive", valueLine);
      }
      names.push_back(row.name);
      rows.push_back(row);
   }

   const double degree = 0.017453292519943295;
   // Lengths that are finite one by one can still put atoms beyond REAL's range: the atoms
   // are placed first in a scratch scatterer of dummy atoms, at this one's place.
   {
      ZScatterer scratch("", GetCrystal());
      for (int k = 0; k < 3; ++k) scratch.mXYZ(k) = mXYZ(k);
      scratch.SetOrientationDirect(mOrientChi, mOrientPhi, mOrientPsi);
      // The present atoms go in first so that every index in the rows means the same atom in the
      // scratch copy as it will here.
      for (int i = 0; i < mAtomCount; ++i)
      {
         const ZAtom& a = GetZAtom(i);
         scratch.AddAtom(a.GetName(), nullptr, a.GetBondAtom(), a.GetBondLength(), a.GetAngleAtom(),
                         a.GetBondAngle(), a.GetDihedralAtom(), a.GetDihedralAngle());
      }
      for (const Row& r : rows)
         scratch.AddAtom(r.name, nullptr, r.ref[0], REAL(r.value[0]), r.ref[1],
                         REAL(r.value[1] * degree), r.ref[2], REAL(r.value[2] * degree));
      scratch.UpdateCoordinates();
      for (size_t k = 0; k < rows.size(); ++k)
      {
         const int i = first + int(k);
         if (!std::isfinite(scratch.mCartX(i)) || !std::isfinite(scratch.mCartY(i)) ||
             !std::isfinite(scratch.mCartZ(i)))
            in.Fail("atom " + std::to_string(k + 1) + " (" + rows[k].name +
                       ") is placed out of range: the bond lengths are too large",
                    rows[k].line);
      }
   }

   // Scattering powers, found or created by symbol.
   Crystal& cryst = GetCrystal();
   // One entry per row, null for dummies. The powers are gathered before the first AddAtom, and
   // rows with the same symbol share one: the first may create it and the next ones find it.
   std::vector<const ScatteringPower*> powers;
   for (const Row& row : rows)
   {
      if (row.symbol == kDummySymbol)
      {
         powers.push_back(nullptr);
         continue;
      }
      ObjRegistry<ScatteringPower>& reg = cryst.GetScatteringPowerRegistry();
      int32_t i = reg.Find(row.symbol, "ScatteringPowerAtom", true);
      if (i < 0)
      {
         std::cout << "Scattering power" << row.symbol << "not found, creating it..." << std::endl;
         cryst.InsertScatteringPower(new ScatteringPowerAtom(row.symbol, row.symbol, 1.0));
         i = reg.Find(row.symbol, "ScatteringPowerAtom", true);
      }
      powers.push_back(&reg.GetObj(i));
   }
   for (size_t k = 0; k < rows.size(); ++k)
   {
      const Row& r = rows[k];
      AddAtom(r.name, powers[k], r.ref[0], REAL(r.value[0]), r.ref[1], REAL(r.value[1] * degree),
              r.ref[2], REAL(r.value[2] * degree), 1);
   }
   // AddAtom gives every bond length the wide limits 1 to 5. These calls ask for a narrow window
   // around the value instead, such as 1.51 to 1.57 for a bond of 1.54. The angle margins are in
   // radians, 0.01 being about 0.57 degrees. The calls select parameters by category, not by atom.
   SetParLimitsAroundValue(gCategoryBondLength, REAL(-0.03), REAL(0.03));
   SetParLimitsAroundValue(gCategoryBondAngle, REAL(-0.01), REAL(0.01));
   SetParLimitsAroundValue(gCategoryDihedralAngle, REAL(-0.01), REAL(0.01));
}

// Writes the numbered form, with the count alone on the first line so that the reader does not
// take it for a title. Atom names are not written: reading the file back names the atoms by symbol
// and position, such as C1. A scatterer without atoms writes nothing.
void ZScatterer::ExportFenskeHallZMatrix(std::ostream& os) const
{
   if (mAtomCount == 0) return;
   const double degree = 57.29577951308232;
   auto symbol = [](const ZAtom& a)
   {
      return a.GetScatteringPower() == nullptr ? std::string(kDummySymbol)
                                               : a.GetScatteringPower()->GetSymbol();
   };
   os << mAtomCount << "\n" << std::flush;
   for (int i = 0; i < mAtomCount; ++i)
   {
      const ZAtom& a = GetZAtom(i);
      os << symbol(a);
      if (i == 0) os << " 1";
      // Indices are raised by one to match the file's counting. The conditions on i mirror the
      // number of references the reader expects for each row.
      if (i >= 1) os << " " << a.GetBondAtom() + 1 << " " << a.GetBondLength();
      if (i >= 2) os << " " << a.GetAngleAtom() + 1 << " " << double(a.GetBondAngle()) * degree;
      if (i >= 3)
         os << " " << a.GetDihedralAtom() + 1 << " " << double(a.GetDihedralAngle()) * degree;
      os << "\n" << std::flush;
   }
}

} // namespace Delmora
