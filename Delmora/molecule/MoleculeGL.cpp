// Drawing of a molecule: POV-Ray scene and OpenGL display-list commands.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/GLLabel.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"

namespace Delmora
{

namespace
{
// A point as the stream would write it.
std::string PovPoint(const std::ostream& os, const REAL* p)
{
   // copyfmt carries over the precision and number flags of the stream, so the text has the same
   // digits that os would print. WritePovScene relies on this when it compares the two ends of a
   // bond as strings.
   std::ostringstream text;
   text.copyfmt(os);
   text << p[0] << "," << p[1] << "," << p[2];
   return text.str();
}

// Every symmetric copy of the molecule whose centroid lies strictly inside the box, as
// Cartesian coordinates in atom order.
void ForEachCopy(const Molecule& mol, const ScatteringComponentList& comps, const REAL xMin,
                 const REAL xMax, const REAL yMin, const REAL yMax, const REAL zMin,
                 const REAL zMax, const std::function<void(const std::vector<REAL>&)>& emit)
{
   // The molecule must hold at least one atom, because the number of copies is read from equiv[0];
   // both callers return early when there is none. Component i of comps must belong to atom i,
   // since the callbacks index the coordinates by atom number.
   const int n = mol.GetAtomCount();
   const Crystal& cryst = mol.GetCrystal();
   std::vector<RealMatrix> equiv(static_cast<size_t>(n));
   for (int i = 0; i < n; ++i)
      equiv[size_t(i)] = cryst.GetSpaceGroup().GetEquivalentPositions(
         comps(i).x, comps(i).y, comps(i).z, false, false, false);
   const int nSym = equiv[0].rows();
   std::vector<REAL> f(size_t(3 * n)), cart(size_t(3 * n));
   for (int s = 0; s < nSym; ++s)
   {
      for (int i = 0; i < n; ++i)
      {
         const RealMatrix& m = equiv[size_t(i)];
         // An atom with fewer rows than the first atom uses its row 0 for the surplus copies,
         // which keeps the index inside its own matrix.
         const int row = s < m.rows() ? s : 0;
         for (int k = 0; k < 3; ++k) f[size_t(3 * i + k)] = m(row, k);
      }
      // Whole number of cells that brings the first atom into [0, 1) on each axis. For a
      // coordinate of -0.3, fmod gives -0.3, r becomes 0.7 and the shift is 1; for 2.25, r is 0.25
      // and the shift is -2.
      REAL shift[3];
      for (int k = 0; k < 3; ++k)
      {
         REAL r = std::fmod(f[size_t(k)], REAL(1));
         if (r < 0) r += 1;
         shift[k] = r - f[size_t(k)];
      }
      // All atoms take the shift of the first one. Reducing each atom into the cell by itself
      // would tear apart a molecule that crosses a cell face.
      for (int i = 0; i < n; ++i)
         for (int k = 0; k < 3; ++k) f[size_t(3 * i + k)] += shift[k];
      // The copy is tried in its own cell and in the 26 around it, as a box may reach over a cell
      // face. With a centroid at x = 0.4 and a box from -0.1 to 1.5, the values tested are -0.6,
      // 0.4 and 1.4, and the last two are kept.
      for (int tx = -1; tx <= 1; ++tx)
         for (int ty = -1; ty <= 1; ++ty)
            for (int tz = -1; tz <= 1; ++tz)
            {
               // The centroid is the plain mean over all atoms, without weights, in fractional
               // coordinates like the limits of the box. A molecule is thus drawn whole or not at
               // all, even if some of its atoms stick out of the box.
               REAL c[3] = {0, 0, 0};
               const REAL t[3] = {REAL(tx), REAL(ty), REAL(tz)};
               for (int i = 0; i < n; ++i)
                  for (int k = 0; k < 3; ++k) c[k] += f[size_t(3 * i + k)] + t[k];
               for (REAL& v : c) v /= REAL(n);
               if (!(xMin < c[0] && c[0] < xMax && yMin < c[1] && c[1] < yMax && zMin < c[2] &&
                     c[2] < zMax))
                  continue;
               for (int i = 0; i < n; ++i)
               {
                  REAL x = f[size_t(3 * i)] + t[0], y = f[size_t(3 * i + 1)] + t[1],
                       z = f[size_t(3 * i + 2)] + t[2];
                  // FractToCart converts its arguments in place, so it works on local copies; f
                  // has to stay fractional for the remaining translations.
                  cryst.FractToCart(x, y, z);
                  cart[size_t(3 * i)] = x;
                  cart[size_t(3 * i + 1)] = y;
                  cart[size_t(3 * i + 2)] = z;
               }
               // The same buffer is refilled for the next copy, so the callback must use the
               // coordinates at once and not keep a reference to them.
               emit(cart);
            }
   }
}
} // namespace

// Writes one block of text for each copy that ForEachCopy hands over: first the atoms, then the
// bonds. The scene must declare the DelmoraAtom and DelmoraBond macros and the colour_ identifiers
// before this text, because POV-Ray resolves names in reading order. An empty molecule writes
// nothing.
std::ostream& Molecule::WritePovScene(std::ostream& os, const PovSceneOptions& options) const
{
   if (mAtoms.empty()) return os;
   const ScatteringComponentList& comps = GetComponentList();
   os << "// Description of Molecule :" << GetName() << std::endl;
   // Atom indices of the bond ends, looked up once instead of for each copy. Bond k has its ends
   // at 2k and 2k + 1, so the order must stay that of mBonds.
   std::vector<int> bondAtoms;
   for (const MolBond* b : mBonds)
   {
      bondAtoms.push_back(GetAtomIndex(b->GetAtom1()));
      bondAtoms.push_back(GetAtomIndex(b->GetAtom2()));
   }
   int copy = 0;
   ForEachCopy(*this, comps, options.xMin, options.xMax, options.yMin, options.yMax, options.zMin,
               options.zMax,
               [&](const std::vector<REAL>& xyz)
               {
                  // The number counts the copies actually written, from 1, and not the symmetry
                  // operations tried.
                  os << "  //Symetric#" << ++copy << std::endl;
                  for (size_t i = 0; i < mAtoms.size(); ++i)
                  {
                     const ScatteringPower* p = mAtoms[i]->GetScatteringPower();
                     if (p == nullptr) continue;
                     os << "    DelmoraAtom(" << xyz[3 * i] << "," << xyz[3 * i + 1] << ","
                        << xyz[3 * i + 2] << "," << p->GetRadius() << ",colour_" << p->GetName()
                        << ")" << std::endl;
                  }
                  for (size_t k = 0; k < mBonds.size(); ++k)
                  {
                     const size_t i = size_t(bondAtoms[2 * k]), j = size_t(bondAtoms[2 * k + 1]);
                     if (mAtoms[i]->IsDummy() || mAtoms[j]->IsDummy()) continue;
                     // POV-Ray stops at a cylinder of zero length (an atom placed on another),
                     // also when two ends differ by less than the digits written.
                     const REAL dx = xyz[3 * i] - xyz[3 * j], dy = xyz[3 * i + 1] - xyz[3 * j + 1],
                                dz = xyz[3 * i + 2] - xyz[3 * j + 2];
                     // The limit is on the squared length, so it drops bonds shorter than 1e-4.
                     if (dx * dx + dy * dy + dz * dz < REAL(1e-8)) continue;
                     const std::string from = PovPoint(os, &xyz[3 * i]),
                                       to = PovPoint(os, &xyz[3 * j]);
                     // With six significant digits, ends at 123.4561 and 123.4564 pass the test
                     // above, since 0.0003 squared is 9e-8, yet both are written as 123.456.
                     if (from == to) continue;
                     os << "    DelmoraBond(" << from << "," << to << ",0.1,"
                        << (mBonds[k]->IsFreeTorsion() ? "colour_freebond)" : "colour_nonfreebond)")
                        << std::endl;
                  }
               });
   return os;
}

// Issues the drawing commands into the current OpenGL context, in one of three styles: names only,
// spheres with cylinders, or coloured lines for a large molecule. The first argument is ignored.
void Molecule::BuildGLList(const bool, const REAL xMin, const REAL xMax, const REAL yMin,
                           const REAL yMax, const REAL zMin, const REAL zMax,
                           const bool displayEnantiomer, const bool displayNames) const
{
   if (mAtoms.empty()) return;
   // 100 atoms still get spheres and cylinders; from 101 on, only the bonds are drawn, as lines,
   // which takes far fewer vertices.
   const bool large = mAtoms.size() > 100;
   // The other enantiomer is drawn by negating x. Each x passed to OpenGL below needs this factor,
   // or parts of the molecule would come apart.
   const REAL s = displayEnantiomer ? -1 : 1;
   const ScatteringComponentList& comps = GetComponentList();
   std::vector<int> bondAtoms;
   for (const MolBond* b : mBonds)
   {
      bondAtoms.push_back(GetAtomIndex(b->GetAtom1()));
      bondAtoms.push_back(GetAtomIndex(b->GetAtom2()));
   }
   const GLfloat black[] = {0.f, 0.f, 0.f, 0.f};
   const GLfloat freeBond[] = {0.7f, 0.7f, 0.7f, 1.f};
   const GLfloat otherBond[] = {0.3f, 0.3f, 0.3f, 1.f};
   // One quadric serves all the spheres. ForEachCopy runs the callback before it returns, so the
   // quadric can be deleted right after that call.
   GLUquadricObj* quadric = gluNewQuadric();
   ForEachCopy(*this, comps, xMin, xMax, yMin, yMax, zMin, zMax,
               [&](const std::vector<REAL>& xyz)
               {
                  for (size_t i = 0; i < mAtoms.size(); ++i)
                  {
                     const ScatteringPower* p = mAtoms[i]->GetScatteringPower();
                     if (p == nullptr) continue;
                     const float* rgb = p->GetColourRGB();
                     const REAL x = xyz[3 * i], y = xyz[3 * i + 1], z = xyz[3 * i + 2];
                     // The matrix is saved for each atom, so that the translation to one sphere
                     // does not add up with that of the next.
                     glPushMatrix();
                     if (displayNames)
                     {
                        static const GLfloat ring[] = {1.f, 1.f, 0.8f, 1.f};
                        static const GLfloat grey[] = {0.5f, 0.5f, 0.5f, 1.f};
                        static const GLfloat white[] = {1.f, 1.f, 1.f, 1.f};
                        const GLfloat* label = white;
                        // Ring membership wins over the colour test. Grey is chosen only when all
                        // three colour components exceed 0.8.
                        if (mAtoms[i]->IsInRing())
                           label = ring;
                        else if (double(rgb[0]) > 0.8 && double(rgb[1]) > 0.8 &&
                                 double(rgb[2]) > 0.8)
                           label = grey;
                        // With the other terms black, the emission alone gives the label its
                        // colour under lighting, whatever the lamps. It has to be set before
                        // glRasterPos3f, which fixes the colour used for the raster output that
                        // follows.
                        glMaterialfv(GL_FRONT, GL_AMBIENT, black);
                        glMaterialfv(GL_FRONT, GL_DIFFUSE, black);
                        glMaterialfv(GL_FRONT, GL_SPECULAR, black);
                        glMaterialfv(GL_FRONT, GL_EMISSION, label);
                        glMaterialfv(GL_FRONT, GL_SHININESS, black);
                        glRasterPos3f(s * x, y, z);
                        GLPrintLabel(mAtoms[i]->GetName());
                     }
                     else if (!large)
                     {
                        const GLfloat colour[] = {rgb[0], rgb[1], rgb[2], 1.f};
                        glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, colour);
                        glMaterialfv(GL_FRONT, GL_SPECULAR, black);
                        glMaterialfv(GL_FRONT, GL_EMISSION, black);
                        glMaterialfv(GL_FRONT, GL_SHININESS, black);
                        glPolygonMode(GL_FRONT, GL_FILL);
                        glTranslatef(s * x, y, z);
                        // Spheres have a third of the radius, so that the bonds between them stay
                        // visible.
                        gluSphere(quadric, p->GetRadius() * (1.f / 3.f), 10, 10);
                     }
                     glPopMatrix();
                  }
                  // This leaves the callback, not BuildGLList: the bonds of this copy are skipped
                  // and the next copy still gets its labels.
                  if (displayNames) return;
                  if (large)
                  {
                     glMaterialfv(GL_FRONT, GL_SPECULAR, black);
                     glMaterialfv(GL_FRONT, GL_EMISSION, black);
                     glMaterialfv(GL_FRONT, GL_SHININESS, black);
                  }
                  for (size_t k = 0; k < mBonds.size(); ++k)
                  {
                     const size_t i = size_t(bondAtoms[2 * k]), j = size_t(bondAtoms[2 * k + 1]);
                     if (mAtoms[i]->IsDummy() || mAtoms[j]->IsDummy()) continue;
                     const REAL x1 = xyz[3 * i], y1 = xyz[3 * i + 1], z1 = xyz[3 * i + 2];
                     const REAL x2 = xyz[3 * j], y2 = xyz[3 * j + 1], z2 = xyz[3 * j + 2];
                     if (large)
                     {
                        // The pointers are used without a test, so an atom that is not a dummy
                        // must have a scattering power here.
                        const float* c1 = mAtoms[i]->GetScatteringPower()->GetColourRGB();
                        const float* c2 = mAtoms[j]->GetScatteringPower()->GetColourRGB();
                        const GLfloat g1[] = {c1[0], c1[1], c1[2], 1.f};
                        const GLfloat g2[] = {c2[0], c2[1], c2[2], 1.f};
                        glPushMatrix();
                        // Three vertices make the two halves of the bond. Material changes are
                        // allowed between glBegin and glEnd and apply to the vertices that follow,
                        // so the midpoint is still sent with the colour of the first atom.
                        glBegin(GL_LINE_STRIP);
                        glMaterialfv(GL_FRONT, GL_SPECULAR, g1);
                        glMaterialfv(GL_FRONT, GL_EMISSION, g1);
                        glMaterialfv(GL_FRONT, GL_SHININESS, g1);
                        glVertex3f(s * x1, y1, z1);
                        glVertex3f(s * (x1 + x2) / 2, (y1 + y2) / 2, (z1 + z2) / 2);
                        glMaterialfv(GL_FRONT, GL_SPECULAR, g2);
                        glMaterialfv(GL_FRONT, GL_EMISSION, g2);
                        glMaterialfv(GL_FRONT, GL_SHININESS, g2);
                        glVertex3f(s * x2, y2, z2);
                        glEnd();
                        glPopMatrix();
                        continue;
                     }
                     glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE,
                                  mBonds[k]->IsFreeTorsion() ? freeBond : otherBond);
                     glMaterialfv(GL_FRONT, GL_SPECULAR, black);
                     glMaterialfv(GL_FRONT, GL_EMISSION, black);
                     glMaterialfv(GL_FRONT, GL_SHININESS, black);
                     glPolygonMode(GL_FRONT, GL_FILL);
                     glPushMatrix();
                     // gluCylinder starts at the origin and runs along +z. The origin is therefore
                     // moved to the first atom, then z is turned onto the bond; as OpenGL applies
                     // the last transform first, these two calls cannot be swapped.
                     glTranslatef(s * x1, y1, z1);
                     GLUquadricObj* cylinder = gluNewQuadric();
                     const REAL dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
                     const REAL length = std::sqrt(dx * dx + dy * dy + dz * dz);
                     // The direction is mirrored like the positions, while the length is the same
                     // for both enantiomers.
                     GLTurnZOntoBond(s * dx, dy, dz, length);
                     gluCylinder(cylinder, 0.1, 0.1, length, 10, 1);
                     gluDeleteQuadric(cylinder);
                     glPopMatrix();
                  }
               });
   gluDeleteQuadric(quadric);
}

} // namespace Delmora
