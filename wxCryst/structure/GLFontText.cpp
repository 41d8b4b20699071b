/*
 * Turns label text into display-list offsets, skipping bytes the font lacks.
 */
#include "wxCryst/structure/GLFontText.h"

namespace Delmora
{

std::vector<unsigned> GLFontListOffsets(const std::string& text)
{
   std::vector<unsigned> offsets;
   offsets.reserve(text.size());
   for (const char ch : text)
   {
      // Without the cast, bytes above 127 could be negative where char is signed.
      const unsigned c = static_cast<unsigned char>(ch);
      if (c >= unsigned(kGLFontFirstChar) && c <= unsigned(kGLFontLastChar))
         offsets.push_back(c - unsigned(kGLFontFirstChar));
   }
   return offsets;
}

} // namespace Delmora
