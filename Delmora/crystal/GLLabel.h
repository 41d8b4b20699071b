#ifndef DELMORA_GLLABEL_H
#define DELMORA_GLLABEL_H

#include <string>

namespace Delmora
{
/// Function that draws a text at the current OpenGL raster position.
typedef void (*GLPrintLabelFunction)(const std::string&);

/// Draws the text at the current raster position through the installed hook
/// (the 3D view installs one with its bitmap-font lists). Does nothing when no
/// hook is installed.
void GLPrintLabel(const std::string& text);

/// Installs the label-drawing hook (null removes it); returns the previous one.
GLPrintLabelFunction SetGLPrintLabelFunction(GLPrintLabelFunction f);

/// The installed hook, or null.
GLPrintLabelFunction GetGLPrintLabelFunction();

/// Draws an atom's label at the origin of the current matrix: black materials, emission grey
/// (0.5) for an atom colour whose three components are above 0.8, else white.
void GLDrawAtomLabel(const std::string& text, const float rgb[3]);

/// Turns the z axis of the current matrix onto a bond (dx, dy, dz) of the given length, for a
/// cylinder drawn along z: a half turn about the sum of z and the bond direction, or about x when
/// the bond points along -z (that sum is then zero and OpenGL would not turn at all).
void GLTurnZOntoBond(const float dx, const float dy, const float dz, const float length);
} // namespace Delmora

#endif
