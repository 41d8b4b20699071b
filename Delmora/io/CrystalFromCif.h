// Crystals and powder patterns made from the data blocks of a CIF.
#ifndef DELMORA_CRYSTALFROMCIF_H
#define DELMORA_CRYSTALFROMCIF_H

#include <string>
#include <vector>

#include "Delmora/core/CIF.h"

namespace Delmora
{

class Crystal;
class PowderPattern;

/// One crystal per block with a complete unit cell, in block-name order, with one
/// scattering power per atom type and one atom per site. The crystals are registered
/// like any crystal; the list is returned for convenience. A block whose cell is not one
/// (UnitCell::CellFault) or whose site coordinates are not finite numbers raises
/// DelmoraException naming the file, the block, the tag and its line; no crystal of the
/// file is kept then.
std::vector<Crystal*> CrystalFromCif(const CifFile& cif);

/// One powder pattern per block with more than 10 powder points, in block-name order,
/// each filled from its own block.
std::vector<PowderPattern*> PowderPatternsFromCif(const CifFile& cif);

/// The space-group symbol used for a block: the Hall symbol, else the Hermann-Mauguin
/// symbol, else the number, else "P1"; a symbol that disagrees with the block's list of
/// symmetry operations is passed over, and when none agrees the setting matched by the
/// operations is used.
std::string SpaceGroupSymbolForCifBlock(const CifDataBlock& block);

} // namespace Delmora

#endif
