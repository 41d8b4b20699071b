// Window ids of the object windows: fixed ids shared by every window, and run-time ids
// taken one by one from a counter (each file of windows takes its own at start-up).
#ifndef WXCRYST_WXIDS_H
#define WXCRYST_WXIDS_H

namespace Delmora
{

enum : int
{
   ID_MENU_FILE = 6000,       ///< key of an object window's first menu
   ID_MENU_SAVE_XML = 6001,   ///< save the object alone as XML
   ID_MENU_LOAD_XML = 6002,   ///< load the object alone from XML
   ID_MENU_PARAMETERS = 6003, ///< key of the "Parameters" menu
   ID_MENU_FIX_ALL = 6004,
   ID_MENU_UNFIX_ALL = 6005,
   ID_MENU_RANDOMIZE = 6006,
   ID_REFRESH_REQUEST = 6007, ///< posted so that RefreshControls runs in the GUI thread
   ID_COLLAPSE_BUTTON = 6008,
   ID_TITLE_FIELD = 6009,  ///< field id of an object window's title
   ID_FIELD_CONTROL = 6010 ///< the control inside every field window
};

/// Next run-time id; starts at 6099.
extern int gNextWindowId;
/// Takes one run-time id.
int TakeWindowId();
/// Takes count consecutive run-time ids and returns the first.
int TakeWindowIds(int count);

/// Posted enable requests (run-time ids).
extern const int ID_ENABLE_REQUEST;
extern const int ID_DISABLE_REQUEST;

} // namespace Delmora

#endif
