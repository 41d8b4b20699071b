// OpenGL drawing of an atom.
#include <GL/gl.h>
#include <GL/glu.h>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/GLLabel.h"
#include "Delmora/crystal/ScatteringPower.h"

namespace Delmora
{

// Draws the atom once for each position from DrawnPositions, which are fractional and are
// converted to Cartesian by the crystal. Each is drawn inside its own pushed matrix, as a name
// label or as a sphere. A dummy atom draws nothing, because colour and radius come from its
// scattering power.
void Atom::BuildGLList(const bool onlyIndependentAtoms, const REAL xMin, const REAL xMax,
                       const REAL yMin, const REAL yMax, const REAL zMin, const REAL zMax,
                       const bool displayEnantiomer, const bool displayNames) const
{
   if (mpScattPowAtom == nullptr) return;
   const float* rgb = mpScattPowAtom->GetColourRGB();
   const GLfloat colourAtom[] = {rgb[0], rgb[1], rgb[2], 1.0f};
   const GLfloat colourBlack[] = {0.f, 0.f, 0.f, 0.f};
   // The enantiomer is made by negating the Cartesian x after the conversion, so the limits select
   // the same positions for both hands.
   const REAL sign = displayEnantiomer ? -1 : 1;
   const Crystal& cryst = GetCrystal();
   const RealMatrix pos = DrawnPositions(onlyIndependentAtoms, xMin, xMax, yMin, yMax, zMin, zMax);
   GLUquadricObj* quadric = gluNewQuadric();
   for (int32_t i = 0; i < pos.rows(); ++i)
   {
      REAL x = pos(i, 0), y = pos(i, 1), z = pos(i, 2);
      cryst.FractToCart(x, y, z);
      glPushMatrix();
      glTranslatef(sign * x, y, z);
      if (displayNames)
      {
         GLDrawAtomLabel(mName, rgb);
      }
      else
      {
         glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, colourAtom);
         glMaterialfv(GL_FRONT, GL_SPECULAR, colourBlack);
         glMaterialfv(GL_FRONT, GL_EMISSION, colourBlack);
         glMaterialfv(GL_FRONT, GL_SHININESS, colourBlack);
         glPolygonMode(GL_FRONT, GL_FILL);
         // Spheres get a third of the radius: 1.5 is drawn as 0.5.
         gluSphere(quadric, mpScattPowAtom->GetRadius() * 0.33333334f, 10, 10);
      }
      glPopMatrix();
   }
   gluDeleteQuadric(quadric);
}

} // namespace Delmora
