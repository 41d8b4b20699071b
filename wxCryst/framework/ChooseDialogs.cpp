/*
 * Runs modal choice dialogs and turns their outcome into positions in the item list. Cancelling
 * yields -1 or an empty vector, so callers need no separate result code.
 */
#include "wxCryst/framework/ChooseDialogs.h"

#include <algorithm>

namespace Delmora
{

int ChooseOneItem(wxWindow* parent, const std::string& message, const wxArrayString& items)
{
   wxSingleChoiceDialog dialog(parent, ToWx(message), "Choose", items, nullptr,
                               wxCHOICEDLG_STYLE | wxOK | wxCANCEL);
   dialog.SetSize(300, 300);
   if (dialog.ShowModal() != wxID_OK) return -1;
   // OK can be pressed on an empty list too, and then there is no position to return.
   if (items.empty()) return -1;
   const int chosen = dialog.GetSelection();
   return chosen >= 0 && chosen < int(items.size()) ? chosen : -1;
}

std::vector<int> ChooseItems(wxWindow* parent, const std::string& message,
                             const wxArrayString& items)
{
   wxMultiChoiceDialog dialog(parent, ToWx(message), "Choose", items,
                              wxCHOICEDLG_STYLE | wxOK | wxCANCEL);
   dialog.SetSize(300, 300);
   const int code = dialog.ShowModal();
   std::vector<int> chosen;
   if (code != wxID_OK) return chosen;
   for (const int i : dialog.GetSelections()) chosen.push_back(i);
   // Gives callers list order, whatever order the dialog reports.
   std::sort(chosen.begin(), chosen.end());
   return chosen;
}

} // namespace Delmora
