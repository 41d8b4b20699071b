// Ready-made molecules shaped as coordination polyhedra: a central atom and its ligands at a
// distance, held by bond-length (and, for some shapes, bond-angle) restraints. The caller owns
// the molecule and inserts it into the crystal. When an atom's name is already taken (a central
// power named like a ligand: ligand power name followed by k), DelmoraException is raised and
// nothing is left behind.
#ifndef DELMORA_POLYHEDRA_H
#define DELMORA_POLYHEDRA_H

#include <string>

#include "Delmora/core/General.h"

namespace Delmora
{

class Crystal;
class Molecule;
class ScatteringPower;

Molecule* MakeTetrahedron(const ScatteringPower& central, const ScatteringPower& ligand,
                          Crystal& crystal, const std::string& name, const REAL distance);
Molecule* MakeOctahedron(const ScatteringPower& central, const ScatteringPower& ligand,
                         Crystal& crystal, const std::string& name, const REAL distance);
Molecule* MakeSquarePlane(const ScatteringPower& central, const ScatteringPower& ligand,
                          Crystal& crystal, const std::string& name, const REAL distance);
Molecule* MakeCube(const ScatteringPower& central, const ScatteringPower& ligand, Crystal& crystal,
                   const std::string& name, const REAL distance);
Molecule* MakeSquareAntiprism(const ScatteringPower& central, const ScatteringPower& ligand,
                              Crystal& crystal, const std::string& name, const REAL distance);
Molecule* MakeTrigonalPrism(const ScatteringPower& central, const ScatteringPower& ligand,
                            Crystal& crystal, const std::string& name, const REAL distance);
Molecule* MakeIcosahedron(const ScatteringPower& central, const ScatteringPower& ligand,
                          Crystal& crystal, const std::string& name, const REAL distance);
Molecule* MakeTriangle(const ScatteringPower& central, const ScatteringPower& ligand,
                       Crystal& crystal, const std::string& name, const REAL distance);

} // namespace Delmora

#endif
