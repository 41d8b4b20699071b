// Drawing of a molecule: POV-Ray scene and OpenGL display-list commands.
#include <ostream>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/molecule/Molecule.h"

namespace Delmora
{

std::ostream& Molecule::WritePovScene(std::ostream& os, const PovSceneOptions&) const
{
   return os;
}

void Molecule::BuildGLList(const bool, const REAL, const REAL, const REAL, const REAL, const REAL,
                           const REAL, const bool, const bool) const
{
}

} // namespace Delmora
