// OpenGL drawing of a crystal: cell, labels and its scatterers.
#include <GL/gl.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/GLLabel.h"

namespace Delmora
{
//---------------------------------------------------------------------------
// OpenGL

void Crystal::BuildGLList(const bool onlyIndependent, const REAL xMin, const REAL xMax,
                          const REAL yMin, const REAL yMax, const REAL zMin, const REAL zMax,
                          const bool displayNames) const
{
   // The enantiomer is drawn by negating Cartesian x after conversion, never by a mirroring
   // matrix, so each x given to OpenGL here needs this factor.
   const REAL sign = mDisplayEnantiomer.GetChoice() == 1 ? REAL(-1) : REAL(1);
   const REAL cx = (xMin + xMax) / 2, cy = (yMin + yMax) / 2, cz = (zMin + zMax) / 2;
   REAL Cx = cx, Cy = cy, Cz = cz;
   FractToCart(Cx, Cy, Cz);
   if (!displayNames)
   {
      glPushMatrix();
      {
         // Full emission with no diffuse or specular keeps the axis letters white whatever the
         // lights do.
         const GLfloat ambient[] = {1, 1, 1, 1}, diffuse[] = {0, 0, 0, 0},
                       specular[] = {0, 0, 0, 0}, emission[] = {1, 1, 1, 1}, shininess[] = {0};
         glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
         glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
         glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
         glMaterialfv(GL_FRONT, GL_EMISSION, emission);
         glMaterialfv(GL_FRONT, GL_SHININESS, shininess);
      }
      // The view translation comes later, so the centre is subtracted here: with limits 0 to 1 on
      // each axis, "a" sits at fractional (0.7, -0.5, -0.5), just beyond the end of its edge.
      const REAL labelPos[3][3] = {
         {REAL(1.2) - cx, -cy, -cz}, {-cx, REAL(1.2) - cy, -cz}, {-cx, -cy, REAL(1.2) - cz}};
      const char* labelText[3] = {"a", "b", "c"};
      for (int i = 0; i < 3; ++i)
      {
         REAL x = labelPos[i][0], y = labelPos[i][1], z = labelPos[i][2];
         FractToCart(x, y, z);
         // OpenGL latches the lit raster colour at this call, so the label materials must already
         // be set.
         glRasterPos3f(sign * x, y, z);
         GLPrintLabel(labelText[i]);
      }
      {
         // glPushMatrix saves no materials, so the glowing label settings must be replaced before
         // the cell edges are drawn.
         const GLfloat ambient[] = {0.5f, 0.5f, 0.5f, 1}, diffuse[] = {1, 1, 1, 1},
                       specular[] = {1, 1, 1, 1}, emission[] = {0, 0, 0, 0}, shininess[] = {0};
         glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
         glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
         glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
         glMaterialfv(GL_FRONT, GL_EMISSION, emission);
         glMaterialfv(GL_FRONT, GL_SHININESS, shininess);
      }
      glTranslatef(-sign * Cx, -Cy, -Cz);
      REAL mx = REAL(0.5), my = REAL(0.5), mz = REAL(0.5);
      FractToCart(mx, my, mz);
      static const int edges[12][6] = {{0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1},
                                       {1, 1, 1, 0, 1, 1}, {1, 1, 1, 1, 0, 1}, {1, 1, 1, 1, 1, 0},
                                       {1, 0, 0, 1, 1, 0}, {1, 0, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 0},
                                       {0, 1, 0, 0, 1, 1}, {0, 0, 1, 1, 0, 1}, {0, 0, 1, 0, 1, 1}};
      glBegin(GL_LINES);
      for (const auto& e : edges)
      {
         REAL x1 = REAL(e[0]), y1 = REAL(e[1]), z1 = REAL(e[2]);
         REAL x2 = REAL(e[3]), y2 = REAL(e[4]), z2 = REAL(e[5]);
         FractToCart(x1, y1, z1);
         FractToCart(x2, y2, z2);
         // The normal is twice the vector from the cell centre to the edge's midpoint, so it
         // points outwards. In a unit cube, the edge (0,0,0)-(1,0,0) gets (0,-1,-1).
         glNormal3f(sign * (x1 + x2 - 2 * mx), y1 + y2 - 2 * my, z1 + z2 - 2 * mz);
         glVertex3f(sign * x1, y1, z1);
         glVertex3f(sign * x2, y2, z2);
      }
      glEnd();
      glPopMatrix();
   }
   // Runs in both modes: with displayNames set, this is the whole drawing. Scatterers receive the
   // mirror flag because the matrix holds just the translation.
   glPushMatrix();
   glTranslatef(-sign * Cx, -Cy, -Cz);
   for (int32_t i = 0; i < mScattererRegistry.GetCount(); ++i)
      mScattererRegistry.GetObj(i).BuildGLList(onlyIndependent, xMin, xMax, yMin, yMax, zMin, zMax,
                                               sign < 0, displayNames);
   glPopMatrix();
}

} // namespace Delmora
