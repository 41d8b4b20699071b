/*
 * Keeps one shared hook for drawing label text: the setter swaps it and hands back the old
 * pointer, and printing forwards each text to it.
 */
#include "Delmora/crystal/GLLabel.h"

namespace Delmora
{
namespace
{
GLPrintLabelFunction sGLPrintLabelFunction = nullptr;
}

void GLPrintLabel(const std::string &text)
{
   if (sGLPrintLabelFunction != nullptr) (*sGLPrintLabelFunction)(text);
}

GLPrintLabelFunction SetGLPrintLabelFunction(GLPrintLabelFunction f)
{
   GLPrintLabelFunction old = sGLPrintLabelFunction;
   sGLPrintLabelFunction = f;
   return old;
}

GLPrintLabelFunction GetGLPrintLabelFunction() { return sGLPrintLabelFunction; }
} // namespace Delmora
