// Editing steps of the molecule window that need no display: atom naming, the rigid-group
// cell, restraint atom replacement, removals with their dependent restraints, and the two
// Z-matrix text exports.
#ifndef WXCRYST_MOLECULEEDITING_H
#define WXCRYST_MOLECULEEDITING_H

#include <ostream>
#include <string>
#include <vector>

#include "Delmora/core/General.h"

namespace Delmora
{
class Molecule;
class MolBond;
class MolBondAngle;
class MolDihedralAngle;
class RigidGroup;

/// The text with every occurrence of pattern removed (searching again after each removal).
std::string EraseSubstring(const std::string& text, const std::string& pattern);
/// The non-empty pieces of text between separators, in order.
std::vector<std::string> SplitString(const std::string& text, const std::string& separator);

/// Name of an atom added with a power named powerName: the number of the last atom's name
/// (after stripping leading characters) + 1, or the atom count + 1.
std::string NextAtomName(const Molecule& mol, const std::string& powerName);

/// Sets the group from a typed list "A, B,C"; names no atom has are written to out as
/// "<name> : NOT FOUND". Ticks the rigid-group clock and returns true when the set changed.
bool SetRigidGroupFromText(Molecule& mol, RigidGroup& group, const std::string& text,
                           std::ostream& out);

/// Replaces atom `which` (0-based) of a restraint by the atom named `name` unless no atom has
/// that name or it already takes another place in the restraint. A change ticks the bond-list
/// clock, so connectivity and stretch modes are rebuilt. Returns true when accepted.
bool ReplaceBondAtom(Molecule& mol, MolBond& bond, int which, const std::string& name);
bool ReplaceBondAngleAtom(Molecule& mol, MolBondAngle& angle, int which, const std::string& name);
bool ReplaceDihedralAngleAtom(Molecule& mol, MolDihedralAngle& dihedral, int which,
                              const std::string& name);

/// Removes the bonds; with dependents, first the bond angles and dihedral angles in which the
/// bond's two atoms are neighbours.
void RemoveBondsAndDependents(Molecule& mol, const std::vector<MolBond*>& bonds,
                              bool withDependents);

/// Gives every bond, bond angle and dihedral angle that delta and sigma (angles in radians)
/// and ticks the bond-list clock.
void SetAllRestraintsDeltaSigma(Molecule& mol, REAL delta, REAL sigma);

/// Writes the molecule's Z-matrix: numbered (atoms referred to by 1-based position) or named.
/// Numbers always stay apart from their neighbours, and a name that the reader would take for
/// the atom count gets a prefix.
void WriteZMatrixExport(const Molecule& mol, std::ostream& os, bool named);

} // namespace Delmora

#endif
