/*
 * Pairs each popup menu with a button and finds the menu again from the id of the clicked button.
 * AddMenu has to come before AddMenuItem or AddMenuSeparator for the same key, as these look the
 * menu up in mvpMenu.
 */
#include "wxCryst/framework/WXCrystMenuBar.h"

#include "wxCryst/framework/StringConv.h"

namespace Delmora
{

const int ID_MENU_BUTTON_FIRST = TakeWindowIds(kMenuButtonCount);

WXCrystMenuBar::WXCrystMenuBar(wxWindow* parent)
   : WXCrystObjBasic(parent), mpSizer(new wxBoxSizer(wxHORIZONTAL))
{
   SetSizer(mpSizer);
   Bind(wxEVT_BUTTON, &WXCrystMenuBar::OnPopupMenu, this, ID_MENU_BUTTON_FIRST,
        ID_MENU_BUTTON_FIRST + kMenuButtonCount - 1);
   // No child changed size; null only refits the bar and its owners.
   RelayoutFromChild(nullptr);
}

WXCrystMenuBar::~WXCrystMenuBar()
{
   // The menus are popups attached to no wxMenuBar, so they are deleted here. The buttons are
   // child windows, which wx destroys itself.
   for (auto& entry : mvpMenu) delete entry.second.first;
   mvpMenu.clear();
}

void WXCrystMenuBar::AddMenu(const std::string& name, const long menuKey)
{
   // The id follows the number of menus stored so far: with two present, the third gets
   // ID_MENU_BUTTON_FIRST + 2. The constructor binds nine ids.
   const int id = ID_MENU_BUTTON_FIRST + int(mvpMenu.size());
   wxButton* button =
      new wxButton(this, id, ToWx(name), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
   wxMenu* menu = new wxMenu(ToWx(name));
   auto old = mvpMenu.find(menuKey);
   if (old != mvpMenu.end()) delete old->second.first;
   mvpMenu[menuKey] = std::make_pair(menu, button);
   mpSizer->Add(button, 0, wxALIGN_CENTER_VERTICAL, 0);
   mpSizer->SetItemMinSize(button, button->GetSize());
   RelayoutFromChild(nullptr);
}

void WXCrystMenuBar::AddMenuItem(const long menuKey, const long itemId, const std::string& text,
                                 const std::string& help)
{
   wxMenu* menu = GetMenu(menuKey);
   if (menu != nullptr) menu->Append(int(itemId), ToWx(text), ToWx(help), wxITEM_NORMAL);
}

void WXCrystMenuBar::AddMenuSeparator(const long menuKey)
{
   wxMenu* menu = GetMenu(menuKey);
   if (menu != nullptr) menu->AppendSeparator();
}

wxMenu* WXCrystMenuBar::GetMenu(const long menuKey) const
{
   auto pos = mvpMenu.find(menuKey);
   return pos == mvpMenu.end() ? nullptr : pos->second.first;
}

void WXCrystMenuBar::OnPopupMenu(wxCommandEvent& event)
{
   for (auto& entry : mvpMenu)
      if (entry.second.second->GetId() == event.GetId())
      {
         // The button is a child of the bar, so its position is already in the bar coordinates
         // PopupMenu expects.
         PopupMenu(entry.second.first, entry.second.second->GetPosition());
         return;
      }
}

} // namespace Delmora
