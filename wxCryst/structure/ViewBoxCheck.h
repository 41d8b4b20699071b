// Checks of the values typed into the 3D view's box and position dialogs.
#ifndef WXCRYST_VIEWBOXCHECK_H
#define WXCRYST_VIEWBOXCHECK_H

#include <string>

namespace Delmora
{

/// Largest fractional coordinate (in absolute value) a box or a position may have.
const float kViewBoxMaxCoordinate = 10;
/// Largest extent of a box along one axis, in cells.
const float kViewBoxMaxCells = 4;

/// The leading number of a text (C locale); false when the text does not begin with a
/// finite number.
bool ReadLeadingFloat(const std::string& text, float& value);

/// Why a dialog refused its values: the message box text and caption.
struct ViewBoxRefusal
{
   std::string message;
   std::string caption;
};

/// Texts xmin, xmax, ymin, ymax, zmin, zmax. On success box holds the six values, each
/// minimum below its maximum (swapped when typed the other way round). On failure the
/// refusal says why; the axes checked before the failing one are already stored in box.
bool CheckBoundingBox(const std::string texts[6], float box[6], ViewBoxRefusal& refusal);

/// Texts x, y, z of the view centre; on success p holds the three values.
bool CheckViewPosition(const std::string texts[3], float p[3], ViewBoxRefusal& refusal);

} // namespace Delmora

#endif
