// Drawing of Z-matrix scatterers: OpenGL display-list commands and the POV-Ray comment.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/GLLabel.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/ZScatterer.h"

namespace Delmora
{

// Writes a single POV-Ray comment line with the scatterer's name and no geometry, so the scene
// options are ignored.
std::ostream& ZScatterer::WritePovScene(std::ostream& os, const PovSceneOptions&) const
{
   UpdateComponentList();
   os << "// Description of ZScatterer :" << GetName() << "\n";
   os.flush();
   return os;
}

// For each symmetry operation the atoms are gathered in fractional coordinates, shifted together
// until atom 0 lies in the cell, and then tried at 27 cell translations. Each copy whose atom 0
// falls inside the limits is drawn. Nothing is drawn without atoms or in global power mode.
void ZScatterer::BuildGLList(const bool, const REAL xMin, const REAL xMax, const REAL yMin,
                             const REAL yMax, const REAL zMin, const REAL zMax,
                             const bool displayEnantiomer, const bool displayNames) const
{
   if (mAtomCount == 0) return;
   // The enantiomer is a mirror image along Cartesian x. The same sign must multiply both the atom
   // positions and the bond directions, or the cylinders would point away from their partner
   // atoms.
   const REAL sgn = displayEnantiomer ? -1 : 1;
   UpdateComponentList();
   if (mGlobalPowerMode) return;
   const Crystal& cryst = GetCrystal();
   cryst.UpdateMatrices();

   // Equivalent positions of every atom; row s of each comes from the same operation.
   std::vector<RealMatrix> equiv(static_cast<size_t>(mAtomCount));
   for (int i = 0; i < mAtomCount; ++i)
   {
      REAL x = mCartX(i), y = mCartY(i), z = mCartZ(i);
      cryst.CartToFract(x, y, z);
      equiv[size_t(i)] = cryst.GetSpaceGroup().GetEquivalentPositions(x, y, z, false, false, false);
   }
   // Atom 0 sets the number of symmetry copies. equiv[0] exists because an empty scatterer has
   // already returned.
   const int nSym = equiv[0].rows();
   const GLfloat black[] = {0.f, 0.f, 0.f, 0.f};
   const GLfloat bondColour[] = {0.5f, 0.5f, 0.5f, 1.f};
   GLUquadricObj* quadric = gluNewQuadric();
   std::vector<REAL> fx(static_cast<size_t>(mAtomCount)), fy(static_cast<size_t>(mAtomCount)),
      fz(static_cast<size_t>(mAtomCount));
   std::vector<REAL> cx(static_cast<size_t>(mAtomCount)), cy(static_cast<size_t>(mAtomCount)),
      cz(static_cast<size_t>(mAtomCount));
   for (int s = 0; s < nSym; ++s)
   {
      for (int i = 0; i < mAtomCount; ++i)
      {
         const RealMatrix& m = equiv[size_t(i)];
         // An atom with fewer rows than atom 0 falls back on its first position, which keeps the
         // row index in range.
         const int row = s < m.rows() ? s : 0;
         fx[size_t(i)] = m(row, 0);
         fy[size_t(i)] = m(row, 1);
         fz[size_t(i)] = m(row, 2);
      }
      // Atom 0 into the cell, the others moved with it.
      auto reduce = [](const REAL v)
      {
         // fmod keeps the sign of its argument: 1.25 gives 0.25, while -0.25 stays -0.25 and is
         // raised to 0.75.
         REAL r = std::fmod(v, REAL(1));
         return r < 0 ? r + 1 : r;
      };
      // The shift comes from atom 0 alone. With atom 0 at 1.1 and a neighbour at 0.9, a shift of
      // -1 gives 0.1 and -0.1, still 0.2 apart; reducing each atom separately would give 0.1 and
      // 0.9 and tear the bond.
      const REAL sx = reduce(fx[0]) - fx[0], sy = reduce(fy[0]) - fy[0], sz = reduce(fz[0]) - fz[0];
      for (int i = 0; i < mAtomCount; ++i)
      {
         fx[size_t(i)] += sx;
         fy[size_t(i)] += sy;
         fz[size_t(i)] += sz;
      }
      // With atom 0 between 0 and 1, these translations reach from -1 to 2 along each axis; wider
      // limits bring no further copies.
      for (int tx = -1; tx <= 1; ++tx)
         for (int ty = -1; ty <= 1; ++ty)
            for (int tz = -1; tz <= 1; ++tz)
            {
               const REAL x0 = fx[0] + tx, y0 = fy[0] + ty, z0 = fz[0] + tz;
               // The limits are strict and tested on atom 0 only, so a copy is never cut at a
               // boundary, though its other atoms may lie outside.
               if (!(x0 > xMin && x0 < xMax && y0 > yMin && y0 < yMax && z0 > zMin && z0 < zMax))
                  continue;
               // All positions of the copy are needed before drawing starts, because a bond reads
               // the position of its partner atom.
               for (int i = 0; i < mAtomCount; ++i)
               {
                  REAL x = fx[size_t(i)] + tx, y = fy[size_t(i)] + ty, z = fz[size_t(i)] + tz;
                  cryst.FractToCart(x, y, z);
                  cx[size_t(i)] = x;
                  cy[size_t(i)] = y;
                  cz[size_t(i)] = z;
               }
               for (int i = 0; i < mAtomCount; ++i)
               {
                  const ZAtom& a = GetZAtom(i);
                  const ScatteringPower* p = a.GetScatteringPower();
                  if (p == nullptr) continue;
                  const float* rgb = p->GetColourRGB();
                  const REAL x = cx[size_t(i)], y = cy[size_t(i)], z = cz[size_t(i)];
                  glPushMatrix();
                  glTranslatef(sgn * x, y, z);
                  if (displayNames)
                     GLDrawAtomLabel(a.GetName(), rgb);
                  else
                  {
                     const GLfloat colour[] = {rgb[0], rgb[1], rgb[2], 1.f};
                     glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, colour);
                     glMaterialfv(GL_FRONT, GL_SPECULAR, black);
                     glMaterialfv(GL_FRONT, GL_EMISSION, black);
                     glMaterialfv(GL_FRONT, GL_SHININESS, black);
                     glPolygonMode(GL_FRONT, GL_FILL);
                     gluSphere(quadric, p->GetRadius() * 0.33333334f, 10, 10);
                     // A cylinder is drawn from each atom to its bond atom. Atom 0 has none, and a
                     // partner without scattering power is not drawn, so no bond leads to it.
                     const int b = a.GetBondAtom();
                     if (i > 0 && b >= 0 && b < mAtomCount &&
                         GetZAtom(b).GetScatteringPower() != nullptr)
                     {
                        glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, bondColour);
                        GLUquadricObj* cylinder = gluNewQuadric();
                        glColor3f(1.f, 1.f, 1.f);
                        // The vector is taken before mirroring. Its length is the same either way,
                        // since dx enters squared, and the sign is applied when the axis is
                        // turned.
                        const REAL dx = cx[size_t(b)] - x, dy = cy[size_t(b)] - y,
                                   dz = cz[size_t(b)] - z;
                        const REAL length = std::sqrt(dx * dx + dy * dy + dz * dz);
                        GLTurnZOntoBond(sgn * dx, dy, dz, length);
                        // gluCylinder draws along the local z axis from the atom's centre, so the
                        // turn has to come first.
                        gluCylinder(cylinder, 0.1, 0.1, length, 10, 1);
                        gluDeleteQuadric(cylinder);
                     }
                  }
                  glPopMatrix();
               }
            }
   }
   gluDeleteQuadric(quadric);
}

} // namespace Delmora
