// Checks of the bounding-box and position dialogs of the 3D view.
// tarsel-test: headless
#include <gtest/gtest.h>

#include <string>

#include "wxCryst/structure/ViewBoxCheck.h"

using namespace Delmora;

namespace
{
// One row of the table: six field texts and either the box or the refusal they must give.
struct BoxCase
{
   // In the order Xmin, Xmax, Ymin, Ymax, Zmin, Zmax, the same as box.
   const char* texts[6];
   bool ok;
   const char* message; // refusal text when !ok
   const char* caption;
   // Left as {} in refused rows, where it is not compared.
   float box[6]; // expected box when ok
};

// Accepted rows show that a reversed pair is swapped (1.1, -0.1 becomes -0.1, 1.1), that text
// after a number is ignored (2x is 2) and that leading blanks are allowed. The span limit is
// inclusive: -1 to 3 is 4 cells and passes, -3 to 3 is 6 and is refused. Equal limits are refused
// because the box would be empty.
const BoxCase kBoxCases[] = {
   {{"0", "1", "0", "1", "0", "1"}, true, "", "", {0, 1, 0, 1, 0, 1}},
   {{"1.1", "-0.1", "0", "1", "0", "1"}, true, "", "", {-0.1f, 1.1f, 0, 1, 0, 1}},
   {{"2x", "3abc", "-.5", ".5", "0.25", "0.75"}, true, "", "", {2, 3, -0.5f, 0.5f, 0.25f, 0.75f}},
   {{" 0.1", "0.9", "0", "1", "0", "1"}, true, "", "", {0.1f, 0.9f, 0, 1, 0, 1}},
   {{"abc", "1", "0", "1", "0", "1"},
    false,
    "Invalid value for Xmin!",
    "Bounding volume error",
    {}},
   {{"0", "", "0", "1", "0", "1"}, false, "Invalid value for Xmax!", "Bounding volume error", {}},
   {{"0", "1", "0.5", "0.5", "0", "1"},
    false,
    "Sorry, Ymin must be less than Ymax!",
    "Zero bounding volume",
    {}},
   {{"0", "1", "0", "1", "x", "1"}, false, "Invalid value for Zmin!", "Bounding volume error", {}},
   {{"0", "1", "0", "1", "0", "z"}, false, "Invalid value for Zmax!", "Bounding volume error", {}},
   // Not finite, or absurdly large: refused as invalid.
   {{"nan", "1", "0", "1", "0", "1"},
    false,
    "Invalid value for Xmin!",
    "Bounding volume error",
    {}},
   {{"0", "inf", "0", "1", "0", "1"},
    false,
    "Invalid value for Xmax!",
    "Bounding volume error",
    {}},
   {{"0", "1", "-1e9", "1", "0", "1"},
    false,
    "Invalid value for Ymin!",
    "Bounding volume error",
    {}},
   {{"0", "1", "0", "1", "0", "1e40"},
    false,
    "Invalid value for Zmax!",
    "Bounding volume error",
    {}},
   // More than a few cells along one axis.
   {{"-3", "3", "0", "1", "0", "1"},
    false,
    "Sorry, the box may not span more than 4 cells along X!",
    "Bounding volume error",
    {}},
   {{"-1", "3", "-1", "3", "-1", "3"}, true, "", "", {-1, 3, -1, 3, -1, 3}},
};
} // namespace

TEST(ViewBoxCheck, BoundingBoxTable)
{
   for (const BoxCase& c : kBoxCases)
   {
      std::string texts[6];
      for (int i = 0; i < 6; ++i) texts[i] = c.texts[i];
      // No row expects 7, so a value that was not stored shows up in the comparison.
      float box[6] = {7, 7, 7, 7, 7, 7};
      ViewBoxRefusal refusal;
      const bool ok = CheckBoundingBox(texts, box, refusal);
      const std::string label = std::string(c.texts[0]) + "," + c.texts[1] + "," + c.texts[2] +
                                "," + c.texts[3] + "," + c.texts[4] + "," + c.texts[5];
      // Fatal, because the checks below read either the box or the refusal depending on the
      // result; the label names the row.
      ASSERT_EQ(ok, c.ok) << label << ": " << refusal.message;
      if (ok)
         for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(box[i], c.box[i]) << label << " value " << i;
      else
      {
         EXPECT_EQ(refusal.message, c.message) << label;
         EXPECT_EQ(refusal.caption, c.caption) << label;
      }
   }
}

TEST(ViewBoxCheck, AxesBeforeTheFailingOneAreStored)
{
   // X is valid but reversed, Y has equal limits and fails.
   const std::string texts[6] = {"0.9", "0.1", "0.3", "0.3", "0", "1"};
   float box[6] = {7, 7, 7, 7, 7, 7};
   ViewBoxRefusal refusal;
   EXPECT_FALSE(CheckBoundingBox(texts, box, refusal));
   // X was already swapped and stored when Y was refused, while box[2] keeps its 7. A caller must
   // therefore not take the box as unchanged after a refusal.
   EXPECT_FLOAT_EQ(box[0], 0.1f);
   EXPECT_FLOAT_EQ(box[1], 0.9f);
   EXPECT_FLOAT_EQ(box[2], 7);
}

TEST(ViewBoxCheck, PositionTable)
{
   struct PosCase
   {
      const char* texts[3];
      bool ok;
      const char* message;
      float p[3];
   };
   // Positions outside the cell, such as -0.25 or 3, are valid. Empty, non-numeric, non-finite and
   // very large texts are refused, and the message names the axis.
   const PosCase cases[] = {
      {{"0.5", "0.5", "0.5"}, true, "", {0.5f, 0.5f, 0.5f}},
      {{"-0.25", "1.75", "3"}, true, "", {-0.25f, 1.75f, 3}},
      {{"1e-3", "2y", "0"}, true, "", {0.001f, 2, 0}},
      {{"a", "0", "0"}, false, "Invalid value for X!", {}},
      {{"0", "", "0"}, false, "Invalid value for Y!", {}},
      {{"0", "0", "nan"}, false, "Invalid value for Z!", {}},
      {{"0", "-inf", "0"}, false, "Invalid value for Y!", {}},
      {{"1e20", "0", "0"}, false, "Invalid value for X!", {}},
   };
   for (const PosCase& c : cases)
   {
      const std::string texts[3] = {c.texts[0], c.texts[1], c.texts[2]};
      // Not initialised, so it is read only when the check succeeded.
      float p[3];
      ViewBoxRefusal refusal;
      const bool ok = CheckViewPosition(texts, p, refusal);
      ASSERT_EQ(ok, c.ok) << texts[0] << "," << texts[1] << "," << texts[2];
      if (ok)
         for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(p[i], c.p[i]);
      else
      {
         EXPECT_EQ(refusal.message, c.message);
         // The caption is the same for each refused position, so the rows hold only the message.
         EXPECT_EQ(refusal.caption, "Position error");
      }
   }
}
