/*
 * Connects two kinds of scattering power to editable windows. Each constructor adds its own
 * controls and then fills them from the model, so the controls must exist before that first sync.
 * A typed symbol reaches the model through OnFieldChanged and comes back through RefreshControls,
 * while the sphere's colour is set by a menu command. Both classes keep a raw model pointer that
 * DetachModel clears, and the handlers test it before use.
 */
#include "wxCryst/structure/WXScatteringPower.h"

#include <cstdio>

#include <wx/textdlg.h>

#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/structure/WXAtom.h"

namespace Delmora
{

namespace
{
const int ID_SCATTPOW_SYMBOL = TakeWindowId();
const int ID_MENU_COLOUR = TakeWindowId();
} // namespace

//----------------------------------------------------------------------
// WXScatteringPowerAtom
//----------------------------------------------------------------------
WXScatteringPowerAtom::WXScatteringPowerAtom(wxWindow* parent, ScatteringPowerAtom* power)
   : WXRefinableObj(parent, power), mpPower(power), mpFieldSymbol(nullptr)
{
   mpWXTitle->SetForegroundColour(wxColour(0, 200, 0));
   mpWXTitle->GetControl()->SetForegroundColour(wxColour(0, 200, 0));
   mpFieldSymbol = new WXFieldName(this, "Symbol:", this, ID_SCATTPOW_SYMBOL, 50);
   mpTopSizer->Add(mpFieldSymbol, 0, 0, 0);
   mList.Add(mpFieldSymbol);
   RelayoutFromChild(nullptr);
   // Must come after the field is created: a refresh started from here runs this class's
   // RefreshControls, which uses mpFieldSymbol without a null test.
   WXRefinableObj::SyncFromModel(true, false);
}

bool WXScatteringPowerAtom::OnFieldChanged(const int fieldId)
{
   // The base class gets the first chance, and true means the change has been handled.
   if (WXRefinableObj::OnFieldChanged(fieldId)) return true;
   if (fieldId != ID_SCATTPOW_SYMBOL || mpPower == nullptr) return false;
   mpPower->GetClockScatteringPower().Tick();
   // Name and Biso are handed back unchanged, so the symbol is the one new value given to Init.
   mpPower->Init(mpPower->GetName(), mpFieldSymbol->GetValue(), mpPower->GetBiso());
   return true;
}

void WXScatteringPowerAtom::RefreshControls(const bool lockMutex)
{
   if (mDetached || mpPower == nullptr) return;
   WXConditionalLock lock(mMutex, lockMutex);
   mpFieldSymbol->SetValue(mpPower->GetSymbol());
   // Passes false because the mutex question is settled above: it was taken here, or the caller
   // chose not to have it taken.
   WXRefinableObj::RefreshControls(false);
}

void WXScatteringPowerAtom::DetachModel()
{
   if (mpFieldSymbol != nullptr) mpFieldSymbol->ClearOwner();
   WXRefinableObj::DetachModel();
   mpPower = nullptr;
}

//----------------------------------------------------------------------
// WXScatteringPowerSphere
//----------------------------------------------------------------------
int WXScatteringPowerSphere::IdSetColour()
{
   // Taken on the first call and then kept, so all sphere windows and outside callers get the same
   // id.
   static const int id = TakeWindowId();
   return id;
}

WXScatteringPowerSphere::WXScatteringPowerSphere(wxWindow* parent, ScatteringPowerSphere* power)
   : WXRefinableObj(parent, power), mpPower(power)
{
   mpWXTitle->SetForegroundColour(wxColour(0, 200, 0));
   mpWXTitle->GetControl()->SetForegroundColour(wxColour(0, 200, 0));
   mpMenuBar->AddMenu("Colour", ID_MENU_COLOUR);
   mpMenuBar->AddMenuItem(ID_MENU_COLOUR, IdSetColour(), "Set RGB Colour");
   for (const char* name : {"Radius", "Biso"})
      AddParameterField(*this, power->GetPar(std::string(name)), *mpSizer);
   Bind(wxEVT_MENU, &WXScatteringPowerSphere::OnMenuEditColour, this, IdSetColour());
   WXRefinableObj::SyncFromModel(true, false);
   RelayoutFromChild(nullptr);
}

void WXScatteringPowerSphere::DetachModel()
{
   WXRefinableObj::DetachModel();
   mpPower = nullptr;
}

void WXScatteringPowerSphere::OnMenuEditColour(wxCommandEvent&)
{
   if (mpPower == nullptr) return;
   const float* rgb = mpPower->GetColourRGB();
   const char* titles[3] = {"Enter Red component (0.<r<1.)", "Enter Green component (0.<g<1.)",
                            "Enter Blue component (0.<b<1.)"};
   const char* prompts[3] = {"Red", "Green", "Blue"};
   float values[3];
   for (int i = 0; i < 3; ++i)
   {
      char buf[64];
      // Six significant digits hide float rounding: 0.1f widens to about 0.100000001 but is
      // offered as 0.1.
      std::snprintf(buf, sizeof(buf), "%g", double(rgb[i]));
      wxTextEntryDialog dialog(this, prompts[i], titles[i], buf, wxOK | wxCANCEL);
      if (dialog.ShowModal() != wxID_OK) return;
      values[i] = float(ParseLeadingDouble(FromWx(dialog.GetValue())));
   }
   // Reached only after all three dialogs were confirmed, so cancelling at blue also drops the red
   // and green just entered.
   mpPower->SetColour(values[0], values[1], values[2]);
}

} // namespace Delmora
