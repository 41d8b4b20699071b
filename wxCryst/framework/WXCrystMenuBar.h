// The menu bar of an object window: a row of buttons, each popping up its menu. The commands
// travel from the bar up to the owning window, which handles them.
#ifndef WXCRYST_WXCRYSTMENUBAR_H
#define WXCRYST_WXCRYSTMENUBAR_H

#include <map>
#include <string>
#include <utility>

#include <wx/button.h>
#include <wx/menu.h>

#include "wxCryst/framework/WXCrystObjBasic.h"

namespace Delmora
{

/// First of the nine button ids every bar reuses (the n-th menu gets FIRST + n).
extern const int ID_MENU_BUTTON_FIRST;
const int kMenuButtonCount = 9;

class WXCrystMenuBar : public WXCrystObjBasic
{
public:
   explicit WXCrystMenuBar(wxWindow* parent);
   ~WXCrystMenuBar() override;
   void SyncFromModel(bool, bool) override {}
   void RefreshControls(bool) override {}
   /// A button labelled name and a popup menu titled name, stored under menuKey.
   void AddMenu(const std::string& name, long menuKey);
   /// Appends a normal item to the menu stored under menuKey (ignored for an unknown key).
   void AddMenuItem(long menuKey, long itemId, const std::string& text,
                    const std::string& help = "");
   /// Appends a separator to the menu stored under menuKey.
   void AddMenuSeparator(long menuKey);
   /// The menu under menuKey, or null.
   wxMenu* GetMenu(long menuKey) const;
   void OnPopupMenu(wxCommandEvent& event);

   /// Menu key -> (popup menu, its button). Public: owners append separators directly.
   std::map<long, std::pair<wxMenu*, wxButton*>> mvpMenu;

private:
   wxBoxSizer* mpSizer;
};

} // namespace Delmora

#endif
