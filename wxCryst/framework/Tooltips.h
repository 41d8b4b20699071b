// Tooltips of the whole program on and off. wxToolTip::Enable does nothing on GTK3, so while
// they are off the tips are taken off the windows (their texts kept) and put back when they
// are switched on again. Tips set while they are off are taken off at the next idle time.
#ifndef WXCRYST_TOOLTIPS_H
#define WXCRYST_TOOLTIPS_H

#include <cstddef>

namespace Delmora
{

/// Switches the tooltips of every window on or off (GUI thread).
void EnableTooltips(bool enable);
bool TooltipsEnabled();
/// While tooltips are off, takes off every tip set since; returns how many (GUI thread).
size_t StripTooltips();

} // namespace Delmora

#endif
