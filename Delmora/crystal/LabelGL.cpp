// OpenGL text labels (the label-drawing hook and the atom label) and the bond cylinder's turn.
#include "Delmora/crystal/GLLabel.h"

#include <GL/gl.h>

#include <cmath>

namespace Delmora
{
namespace
{
GLPrintLabelFunction sGLPrintLabelFunction = nullptr;
}

void GLPrintLabel(const std::string& text)
{
   if (sGLPrintLabelFunction != nullptr) (*sGLPrintLabelFunction)(text);
}

GLPrintLabelFunction SetGLPrintLabelFunction(GLPrintLabelFunction f)
{
   GLPrintLabelFunction old = sGLPrintLabelFunction;
   sGLPrintLabelFunction = f;
   return old;
}

GLPrintLabelFunction GetGLPrintLabelFunction()
{
   return sGLPrintLabelFunction;
}

void GLDrawAtomLabel(const std::string& text, const float rgb[3])
{
   const GLfloat black[] = {0.f, 0.f, 0.f, 0.f};
   GLfloat label[] = {1.f, 1.f, 1.f, 1.f};
   if (rgb[0] > 0.8f && rgb[1] > 0.8f && rgb[2] > 0.8f) label[0] = label[1] = label[2] = 0.5f;
   glMaterialfv(GL_FRONT, GL_AMBIENT, black);
   glMaterialfv(GL_FRONT, GL_DIFFUSE, black);
   glMaterialfv(GL_FRONT, GL_SPECULAR, black);
   glMaterialfv(GL_FRONT, GL_EMISSION, label);
   glMaterialfv(GL_FRONT, GL_SHININESS, black);
   glRasterPos3f(0.f, 0.f, 0.f);
   GLPrintLabel(text);
}

void GLTurnZOntoBond(const float dx, const float dy, const float dz, const float length)
{
   const float az = dz + length;
   // OpenGL leaves the matrix unturned for an axis shorter than about 1e-4.
   if (std::sqrt(dx * dx + dy * dy + az * az) < 1e-3f)
      glRotatef(180.f, 1.f, 0.f, 0.f);
   else
      glRotatef(180.f, dx, dy, az);
}
} // namespace Delmora
