/*
 * Turns typed texts into numbers and tests them against the limits of the header before a dialog
 * takes them. Both checks read their texts through ReadCoordinate, stop at the first bad one and
 * describe it in the refusal, which is left untouched on success.
 */
#include "wxCryst/structure/ViewBoxCheck.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <utility>

namespace Delmora
{

bool ReadLeadingFloat(const std::string& text, float& value)
{
   // Created on the first call and kept, so a point is the decimal separator whatever locale the
   // program runs in.
   static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
   const char* begin = text.c_str();
   char* end = nullptr;
   const double v = strtod_l(begin, &end, cLocale);
   // The 1e30 bound keeps the conversion to float finite. Text after the number is ignored, so
   // "0.5 a" reads as 0.5.
   if (end == begin || !std::isfinite(v) || std::fabs(v) > 1e30) return false;
   value = static_cast<float>(v);
   return true;
}

namespace
{
bool ReadCoordinate(const std::string& text, float& value)
{
   return ReadLeadingFloat(text, value) && std::fabs(value) <= kViewBoxMaxCoordinate;
}
} // namespace

bool CheckBoundingBox(const std::string texts[6], float box[6], ViewBoxRefusal& refusal)
{
   static const char axisName[3] = {'X', 'Y', 'Z'};
   for (int axis = 0; axis < 3; ++axis)
   {
      const std::string a(1, axisName[axis]);
      float vmin = 0, vmax = 0;
      if (!ReadCoordinate(texts[2 * axis], vmin))
      {
         refusal = {"Invalid value for " + a + "min!", "Bounding volume error"};
         return false;
      }
      if (!ReadCoordinate(texts[2 * axis + 1], vmax))
      {
         refusal = {"Invalid value for " + a + "max!", "Bounding volume error"};
         return false;
      }
      if (vmin == vmax)
      {
         refusal = {"Sorry, " + a + "min must be less than " + a + "max!", "Zero bounding volume"};
         return false;
      }
      if (vmin > vmax) std::swap(vmin, vmax);
      // Tested after the swap, when the difference is positive: 2.5 and -2 become -2 to 2.5, span
      // 4.5 cells and are refused.
      if (vmax - vmin > kViewBoxMaxCells)
      {
         refusal = {"Sorry, the box may not span more than 4 cells along " + a + "!",
                    "Bounding volume error"};
         return false;
      }
      box[2 * axis] = vmin;
      box[2 * axis + 1] = vmax;
   }
   return true;
}

bool CheckViewPosition(const std::string texts[3], float p[3], ViewBoxRefusal& refusal)
{
   static const char axisName[3] = {'X', 'Y', 'Z'};
   // p[axis] receives the number before its limit is tested, so a refused 12 is already stored in
   // p.
   for (int axis = 0; axis < 3; ++axis)
      if (!ReadCoordinate(texts[axis], p[axis]))
      {
         refusal = {std::string("Invalid value for ") + axisName[axis] + "!", "Position error"};
         return false;
      }
   return true;
}

} // namespace Delmora
