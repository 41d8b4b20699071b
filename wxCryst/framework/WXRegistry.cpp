/*
 * Builds the name label and keeps the member windows in step with the registry: Add links and lays
 * out, Remove unlinks before the delayed destruction, and a title edit renames the registry.
 */
#include "wxCryst/framework/WXRegistry.h"

#include "wxCryst/framework/WXField.h"

namespace Delmora
{

WXRegistryBase::WXRegistryBase(wxWindow* parent)
   : WXCrystObj(parent, false), mpNameLabel(new wxStaticText(this, wxID_ANY, ""))
{
   mpNameLabel->SetForegroundColour(wxColour(0, 0, 255));
   mpSizer->Add(mpNameLabel, 0, 0, 0);
   BindEnableRequests();
}

void WXRegistryBase::Add(WXCrystObjBasic* win)
{
   if (win == nullptr) return;
   mList.Add(win);
   // A collapsed registry hides the newcomer, so adding a member does not open it.
   win->Show(mIsExpanded);
   AddChildWindow(win, true);
}

void WXRegistryBase::Remove(WXCrystObjBasic* win)
{
   if (win == nullptr) return;
   mList.Remove(win);
   ScheduleWindowDestroy(win);
   RelayoutFromChild(nullptr);
}

bool WXRegistryBase::OnFieldChanged(const int fieldId)
{
   if (fieldId == ID_TITLE_FIELD && mpWXTitle != nullptr)
   {
      RenameRegistry(mpWXTitle->GetValue());
      return true;
   }
   return false;
}

} // namespace Delmora
