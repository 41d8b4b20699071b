// What the crystal window's commands do to the model, without the dialogs: atom-list import,
// scatterer duplication, relative position limits, Z-matrix import as a molecule, and the
// contents and edits of the three parameter grids. No wx include (tested without a display).
#ifndef WXCRYST_CRYSTALCOMMANDS_H
#define WXCRYST_CRYSTALCOMMANDS_H

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "Delmora/core/General.h"

namespace Delmora
{
class Crystal;
class Molecule;
class Scatterer;
class ScatteringPower;

/// One record of an atom list: "Element x y z occup".
struct AtomListRecord
{
   std::string symbol;
   REAL x = 0, y = 0, z = 0, occupancy = 0;
};

/// Reads whitespace-separated records until the end or the first value that is not a number
/// (a header line ends the list at its second token).
std::vector<AtomListRecord> ReadAtomList(std::istream& is);

/// Adds the atoms of the list to the crystal, named symbol + running number (from 1). A
/// symbol without an atomic power of that name gets one (name and symbol the symbol, Biso 1).
/// Progress lines go to log. Returns the number of atoms added.
int ImportAtomList(Crystal& crystal, std::istream& is, std::ostream& log);

/// The text after the last "/", "\" or ":" of a path (the whole path when it has none).
std::string FileNameWithoutDirectory(const std::string& path);

/// The molecule of a numbered (".fhz") or named Z-matrix, named after the file; atomic powers
/// missing from the crystal are created. Not inserted into the crystal.
std::unique_ptr<Molecule> ReadZMatrixMolecule(Crystal& crystal, std::istream& is, bool named,
                                              const std::string& path);

/// Adds a copy of the scatterer to the crystal; the original is renamed name + "(copy)" and
/// the copy keeps the old name. Returns the copy.
Scatterer& DuplicateScatterer(Crystal& crystal, Scatterer& scatterer);

/// Limits every fractional x, y, z of the crystal's scatterers to its value +- |d| Angstroem.
void SetRelativeXYZLimits(Crystal& crystal, REAL d);

/// The polyhedron's molecule name: central name, corner name, corner count ("SiO4").
std::string PolyhedronName(const ScatteringPower& central, const ScatteringPower& corner,
                           int corners);

/// True when a scattering component of the crystal uses the power.
bool ScatteringPowerInUse(const Crystal& crystal, const ScatteringPower& power);

//----------------------------------------------------------------------
// Parameter grids
//----------------------------------------------------------------------
/// Value of a pair cell without an entry.
const REAL kNoPairEntry = -999;

struct PowerGridRow
{
   std::string name;
   /// Biso, charge, red, green, blue, ML error, number of ghost atoms.
   REAL values[7] = {0, 0, 0, 0, 0, 0, 0};
};

struct PairGridRow
{
   std::string name;
   std::vector<REAL> values;
};

/// The crystal's powers of class "ScatteringPowerAtom", in registry order.
std::vector<ScatteringPower*> AtomicScatteringPowers(Crystal& crystal);
std::vector<PowerGridRow> PowerGridRows(const std::vector<ScatteringPower*>& powers);
std::vector<PairGridRow> AntiBumpGridRows(const Crystal& crystal,
                                          const std::vector<ScatteringPower*>& powers);
std::vector<PairGridRow> BondValenceGridRows(const Crystal& crystal,
                                             const std::vector<ScatteringPower*>& powers);
/// A cell's text: "%f", or empty for a pair without an entry.
std::string GridCellText(REAL value, bool pairCell);

/// A user edit of column col of the power's row (empty text changes nothing).
void ApplyPowerGridEdit(ScatteringPower& power, int col, const std::string& text);
/// A user edit of a pair cell: a value above 0.01 sets the pair (merge allowed only for a
/// power with itself), anything else removes it.
void ApplyAntiBumpGridEdit(Crystal& crystal, const ScatteringPower& rowPower,
                           const ScatteringPower& colPower, const std::string& text);
void ApplyBondValenceGridEdit(Crystal& crystal, const ScatteringPower& rowPower,
                              const ScatteringPower& colPower, const std::string& text);

} // namespace Delmora

#endif
