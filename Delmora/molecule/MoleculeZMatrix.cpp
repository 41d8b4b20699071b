// A molecule described as Z-matrix rows.
#include <cctype>
#include <cmath>
#include <ostream>

#include "Delmora/crystal/ScatteringPower.h"

#include "Delmora/molecule/Molecule.h"

namespace Delmora
{

namespace
{
// Largest index below `limit` among the atom's neighbours, other than the excluded ones; -1.
int LargestNeighbour(const Molecule& mol, const MolConnectivityTable& table, const MolAtom* atom,
                     const int limit, const int not1, const int not2)
{
   // The cast only matches the table's non-const key type. An atom without an entry gives -1, as
   // does one whose neighbours are all ruled out.
   const MolConnectivityTable::const_iterator pos = table.find(const_cast<MolAtom*>(atom));
   if (pos == table.end()) return -1;
   int best = -1;
   for (const MolAtom* b : pos->second)
   {
      const int j = mol.GetAtomIndex(*b);
      if (j < limit && j != not1 && j != not2 && j > best) best = j;
   }
   return best;
}
} // namespace

// Fills the rows in atom-list order, so that row i refers only to atoms before it. Rows 0 to 2
// have too few earlier atoms for some fields, which are not set here. The returned reference is to
// a member that the next call overwrites.
const std::vector<MolZMatrixRow>& Molecule::BuildZMatrix() const
{
   UpdateConnectivity();
   const int n = int(mAtoms.size());
   mZMatrix.resize(size_t(n));
   for (int i = 0; i < n; ++i)
   {
      MolZMatrixRow& row = mZMatrix[size_t(i)];
      const MolAtom& atom = *mAtoms[size_t(i)];
      row.mScatteringPower = atom.GetScatteringPower();
      if (i < 1) continue;
      int b = LargestNeighbour(*this, mNeighbours, &atom, i, -1, -1);
      // An atom bonded to no earlier one is placed from the atom just before it, so separate
      // fragments still get complete rows.
      if (b < 0) b = i - 1;
      row.mBondAtom = b;
      const MolAtom& ab = *mAtoms[size_t(b)];
      const REAL dx = atom.GetX() - ab.GetX(), dy = atom.GetY() - ab.GetY(),
                 dz = atom.GetZ() - ab.GetZ();
      row.mBondLength = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (i < 2) continue;
      // Row b is already filled, since b < i. Row 0 has no bond atom, so atom 1 is used there,
      // which keeps a different from b: for i = 2, b = 1 gives a = 0 and b = 0 gives a = 1.
      const int a = b != 0 ? mZMatrix[size_t(b)].mBondAtom : 1;
      row.mAngleAtom = a;
      const MolAtom& aa = *mAtoms[size_t(a)];
      row.mAngle = ComputeBondAngle(atom, ab, aa);
      if (i < 3) continue;
      int d = -1;
      // With b = 0 and a = 1 the bond atom of a is b itself, which cannot also be the fourth atom;
      // the neighbour searches below then take over.
      if (a != 0 && mZMatrix[size_t(a)].mBondAtom != b) d = mZMatrix[size_t(a)].mBondAtom;
      if (d < 0) d = LargestNeighbour(*this, mNeighbours, &aa, i, b, -1);
      if (d < 0) d = LargestNeighbour(*this, mNeighbours, &ab, i, a, -1);
      if (d < 0) d = LargestNeighbour(*this, mNeighbours, &atom, i, a, b);
      // From i = 3 on, at least three atoms come earlier and a and b use up two, so this search
      // always leaves d valid.
      if (d < 0)
         for (int j = i - 1; j >= 0; --j)
            if (j != a && j != b)
            {
               d = j;
               break;
            }
      row.mDihedralAtom = d;
      const double t = ComputeDihedralAngle(*mAtoms[size_t(d)], aa, ab, atom);
      // Brings the signed angle to a positive turn: -pi/2 becomes 3pi/2, written as 270 degrees.
      row.mDihedral = REAL(std::fmod(t + 2 * M_PI, 2 * M_PI));
   }
   return mZMatrix;
}

void WriteMoleculeZMatrix(const Molecule& mol, std::ostream& os, const bool named)
{
   const std::vector<MolZMatrixRow>& rows = mol.BuildZMatrix();
   const double degree = 57.29577951308232;
   // Fields are separated by blanks, so that wide numbers never merge with their neighbours;
   // a title starting with a digit would be read as the count: it gets a prefix.
   std::string title = mol.GetName();
   if (title.empty() || std::isdigit(static_cast<unsigned char>(title[0])))
      title = "Molecule " + title;
   os << title << "\n" << rows.size() << "\n";
   const std::vector<MolAtom*>& atoms = mol.GetAtomList();
   for (size_t i = 0; i < rows.size(); ++i)
   {
      const MolZMatrixRow& r = rows[i];
      if (named) os << atoms[i]->GetName() << " ";
      os << (r.mScatteringPower == nullptr ? std::string("X") : r.mScatteringPower->GetSymbol());
      // Unnamed references count from 1, so index 0 is written as 1.
      auto ref = [&](const int32_t k)
      {
         if (named)
            os << " " << atoms[size_t(k)]->GetName();
         else
            os << " " << k + 1;
      };
      if (i == 0) os << " 1";
      if (i >= 1)
      {
         ref(r.mBondAtom);
         os << " " << r.mBondLength;
      }
      if (i >= 2)
      {
         ref(r.mAngleAtom);
         os << " " << double(r.mAngle) * degree;
      }
      if (i >= 3)
      {
         ref(r.mDihedralAtom);
         os << " " << double(r.mDihedral) * degree;
      }
      os << "\n";
   }
   os.flush();
}

} // namespace Delmora
