// Which font display lists a label calls.
#ifndef WXCRYST_GLFONTTEXT_H
#define WXCRYST_GLFONTTEXT_H

#include <string>
#include <vector>

namespace Delmora
{

/// First and last character of the bitmap font (one display list each).
const int kGLFontFirstChar = 32;
const int kGLFontLastChar = 127;
const int kGLFontCharCount = kGLFontLastChar - kGLFontFirstChar + 1;

/// The offsets (0 to 95, from the first font list) of the glyphs of text; bytes outside the
/// font's range (control characters, bytes of non-ASCII characters) draw nothing.
std::vector<unsigned> GLFontListOffsets(const std::string& text);

} // namespace Delmora

#endif
