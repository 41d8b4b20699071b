// The program's icon, drawn in code (a unit cell with its atoms on a blue tile), and the
// filter that gives it to every top-level window of the program when the window is realised.
#ifndef WXCRYST_PROGRAMICON_H
#define WXCRYST_PROGRAMICON_H

#include <wx/iconbndl.h>
#include <wx/image.h>

namespace Delmora
{

/// The icon drawn at size x size pixels (RGB with alpha).
wxImage DrawProgramIconImage(int size);
/// The icon at 16, 32 and 48 pixels.
const wxIconBundle& ProgramIcons();
/// From now on every frame and dialog without an icon of its own gets the program's icon when
/// it is first shown (GUI thread). Idempotent.
void InstallProgramIcon();
void UninstallProgramIcon();

} // namespace Delmora

#endif
