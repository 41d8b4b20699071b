// The wx side of the library's window hooks (Delmora/core/WindowHooks.h): fills the hook
// table and registers every window factory, in one place (WindowHooksWx.cpp,
// RegisterFactories). A new window class is a new file under wxCryst/ and one line there; a
// class without its own window gets the generic WXRefinableObj with a row per parameter.
//
// The library sees windows as opaque WXCrystObjBasic pointers. A plain wx window (a frame, a
// scrolled page, a graph) handed to the library as a parent, or returned by a factory, goes
// through WindowToken and comes back through TokenWindow.
#ifndef WXCRYST_WINDOWHOOKSWX_H
#define WXCRYST_WINDOWHOOKSWX_H

#include <wx/window.h>

#include "Delmora/core/WindowHooks.h"

namespace Delmora
{

class RefinableObj;

/// Fills gWindowHooks and registers the factories of every window class (GUI thread,
/// before any window is created). Idempotent.
void InstallWindowHooks();
/// Empties gWindowHooks and the factories again (tests; the library then runs windowless).
void UninstallWindowHooks();

/// The opaque pointer the library keeps for a window. For a WXCrystObjBasic, the window
/// itself; for any other window, a token that TokenWindow turns back into it.
WXCrystObjBasic* WindowToken(wxWindow* win);
/// The window behind a pointer the library holds (null for null).
wxWindow* TokenWindow(WXCrystObjBasic* token);
/// The WXCrystObjBasic behind a pointer the library holds, or null.
WXCrystObjBasic* TokenObjWindow(WXCrystObjBasic* token);

/// Implemented by the window that lists the refined objects of an optimisation.
class WXRefinedObjectList
{
public:
   virtual ~WXRefinedObjectList() = default;
   virtual void AddRefinedObject(RefinableObj& obj) = 0;
};

} // namespace Delmora

#endif
