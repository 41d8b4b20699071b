// Font lists called for a label.
// tarsel-test: headless
#include <gtest/gtest.h>

#include "wxCryst/structure/GLFontText.h"

using namespace Delmora;

TEST(GLFontText, BytesOutsideTheFontDrawNothing)
{
   EXPECT_EQ(GLFontListOffsets(" A~\x7f"), (std::vector<unsigned>{0, 33, 94, 95}));
   // The overlay's new line, and the two UTF-8 bytes of an e with acute accent.
   EXPECT_EQ(GLFontListOffsets("0.1<x<0.9\n"), GLFontListOffsets("0.1<x<0.9"));
   EXPECT_EQ(GLFontListOffsets("C\xc3\xa9"), (std::vector<unsigned>{'C' - 32u}));
   EXPECT_TRUE(GLFontListOffsets(std::string("\0\x1f\x80\xff", 4)).empty());
   for (unsigned o : GLFontListOffsets("The quick brown fox {0.5,1.5} #12 @ |_|"))
      EXPECT_LT(o, unsigned(kGLFontCharCount));
}
