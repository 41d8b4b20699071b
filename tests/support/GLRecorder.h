// A recording stand-in for the GL and GLU entry points the drawing code calls. Include it in
// exactly one file of a test executable: it defines the entry points, so the executable never
// needs a GL context.
#ifndef TARSEL_TEST_GLRECORDER_H
#define TARSEL_TEST_GLRECORDER_H

#include <GL/gl.h>
#include <GL/glu.h>

#include <string>
#include <vector>

namespace tarsel_test
{
struct GLCall
{
   std::string name;
   float v[4];
};
/// Every recorded call, in order.
inline std::vector<GLCall> gGLCalls;
inline void GLRecord(const char* name, float a = 0, float b = 0, float c = 0, float d = 0)
{
   gGLCalls.push_back(GLCall{name, {a, b, c, d}});
}
/// A label hook for SetGLPrintLabelFunction: records "label:" + text.
inline void GLRecordLabel(const std::string& text)
{
   gGLCalls.push_back(GLCall{"label:" + text, {0, 0, 0, 0}});
}
/// The recorded calls of one entry point.
inline std::vector<GLCall> GLCallsNamed(const std::string& name)
{
   std::vector<GLCall> out;
   for (const GLCall& k : gGLCalls)
      if (k.name == name) out.push_back(k);
   return out;
}
/// Pushes minus pops of the matrix stack (-100 when it ever goes below zero).
inline int GLMatrixDepth()
{
   int d = 0;
   for (const GLCall& k : gGLCalls)
   {
      if (k.name == "glPushMatrix") ++d;
      if (k.name == "glPopMatrix") --d;
      if (d < 0) return -100;
   }
   return d;
}
inline int gGLQuadric;
} // namespace tarsel_test

extern "C"
{
   void glPushMatrix()
   {
      tarsel_test::GLRecord("glPushMatrix");
   }
   void glPopMatrix()
   {
      tarsel_test::GLRecord("glPopMatrix");
   }
   void glBegin(GLenum mode)
   {
      tarsel_test::GLRecord("glBegin", float(mode));
   }
   void glEnd()
   {
      tarsel_test::GLRecord("glEnd");
   }
   void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
   {
      tarsel_test::GLRecord("glVertex3f", x, y, z);
   }
   void glNormal3f(GLfloat x, GLfloat y, GLfloat z)
   {
      tarsel_test::GLRecord("glNormal3f", x, y, z);
   }
   void glRasterPos3f(GLfloat x, GLfloat y, GLfloat z)
   {
      tarsel_test::GLRecord("glRasterPos3f", x, y, z);
   }
   void glTranslatef(GLfloat x, GLfloat y, GLfloat z)
   {
      tarsel_test::GLRecord("glTranslatef", x, y, z);
   }
   void glRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z)
   {
      tarsel_test::GLRecord("glRotatef", a, x, y, z);
   }
   void glColor3f(GLfloat r, GLfloat g, GLfloat b)
   {
      tarsel_test::GLRecord("glColor3f", r, g, b);
   }
   void glMaterialfv(GLenum face, GLenum pname, const GLfloat* p)
   {
      tarsel_test::GLRecord("glMaterialfv", float(pname), p[0], pname == GL_SHININESS ? 0 : p[1],
                            float(face));
   }
   void glPolygonMode(GLenum face, GLenum mode)
   {
      tarsel_test::GLRecord("glPolygonMode", float(face), float(mode));
   }
   GLUquadric* gluNewQuadric()
   {
      return reinterpret_cast<GLUquadric*>(&tarsel_test::gGLQuadric);
   }
   void gluDeleteQuadric(GLUquadric*) {}
   void gluSphere(GLUquadric*, GLdouble radius, GLint slices, GLint stacks)
   {
      tarsel_test::GLRecord("gluSphere", float(radius), float(slices), float(stacks));
   }
   /// Records base, top, height and slices x 100 + stacks.
   void gluCylinder(GLUquadric*, GLdouble base, GLdouble top, GLdouble height, GLint slices,
                    GLint stacks)
   {
      tarsel_test::GLRecord("gluCylinder", float(base), float(top), float(height),
                            float(slices * 100 + stacks));
   }
}

#endif
