/*
 * Shows a scatterer's position and occupancy as a row of fields, and for an atom also a field to
 * choose its scattering power. BuildPositionRow looks up the parameters and AddParameterField
 * gives them their fields. Choosing another power reinitialises the atom, after which the row is
 * built again. DetachModel clears the model pointers, which the methods that use the model test
 * first.
 */
#include "wxCryst/structure/WXAtom.h"

#include "Delmora/core/RefinableParType.h"
#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "wxCryst/framework/ChooseDialogs.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

namespace
{
// The first parameter of the category: x, y, z and occupancy of every kind of scatterer.
RefinablePar* FindParameter(RefinableObj& obj, const RefinableParType* type)
{
   for (int32_t i = 0; i < obj.GetParCount(); ++i)
      if (obj.GetPar(i).GetType() == type) return &obj.GetPar(i);
   return nullptr;
}
} // namespace

void AddParameterField(WXRefinableObj& win, RefinablePar* par, wxSizer& sizer, const int flag)
{
   // A parameter that already has a window is skipped, so BuildPositionRow can run again without
   // doubling fields. Null comes from FindParameter when the scatterer lacks the category.
   if (par == nullptr || par->WXGet() != nullptr) return;
   WXCrystObjBasic* field = TokenObjWindow(par->WXCreate(&win));
   if (field == nullptr) return;
   sizer.Add(field, 0, flag, 0);
   win.GetChildren().Add(field);
}

WXScatterer::WXScatterer(wxWindow* parent, Scatterer* scatterer)
   : WXRefinableObj(parent, scatterer), mpScatterer(scatterer), mpPositionRow(nullptr)
{
   mpWXTitle->SetForegroundColour(wxColour(0, 100, 0));
   mpWXTitle->GetControl()->SetForegroundColour(wxColour(0, 100, 0));
   mpWXTitle->SetFieldSize(400, -1);
   mpPositionRow = new wxBoxSizer(wxHORIZONTAL);
   mpSizer->Add(mpPositionRow, 0, 0, 0);
   BuildPositionRow();
}

void WXScatterer::BuildPositionRow()
{
   if (mpScatterer == nullptr) return;
   const RefinableParType* types[4] = {gCategoryTranslationX, gCategoryTranslationY,
                                       gCategoryTranslationZ, gCategoryOccupancy};
   for (const RefinableParType* type : types)
      AddParameterField(*this, FindParameter(*mpScatterer, type), *mpPositionRow, wxALIGN_CENTER);
}

void WXScatterer::DetachModel()
{
   WXRefinableObj::DetachModel();
   mpScatterer = nullptr;
}

int WXAtom::IdPowerChoice()
{
   static const int id = TakeWindowId();
   return id;
}

WXAtom::WXAtom(wxWindow* parent, Atom* atom)
   : WXScatterer(parent, atom), mpAtom(atom), mpFieldScattPower(nullptr)
{
   mpFieldScattPower = new WXFieldChoice(this, IdPowerChoice(), "Scattering Power:", 80);
   mpSizer->Add(mpFieldScattPower, 0, 0, 0);
   mList.Add(mpFieldScattPower);
   // The id is taken once and shared by the atom windows. Binding on this window keeps them apart,
   // because a button event travels up from the field to its own parent.
   Bind(wxEVT_BUTTON, &WXAtom::OnChooseScatteringPower, this, IdPowerChoice());
   RelayoutFromChild(nullptr);
   WXRefinableObj::SyncFromModel(true, true);
}

WXAtom::~WXAtom()
{
   // Tells the atom only while it still refers to this window. After DetachModel the pointer is
   // null and the atom is not touched.
   if (mpAtom != nullptr && mpAtom->WXGet() == this) mpAtom->WXNotifyDelete();
}

void WXAtom::DetachModel()
{
   // mpScatterer and mpAtom point to the same object, so both class levels have to forget it.
   WXScatterer::DetachModel();
   mpAtom = nullptr;
}

void WXAtom::RefreshControls(const bool lockMutex)
{
   if (mDetached || mpAtom == nullptr) return;
   const ScatteringPower* power = mpAtom->GetScatteringPowerPtr();
   mpFieldScattPower->SetValue(power != nullptr ? power->GetName() : std::string("Dummy"));
   // The fields lock their own mutexes, as they do when the worker syncs them.
   WXRefinableObj::RefreshControls(lockMutex);
}

void WXAtom::OnChooseScatteringPower(wxCommandEvent&)
{
   if (mpAtom == nullptr || !mpAtom->HasCrystal()) return;
   int index = 0;
   ScatteringPower* power =
      ChooseRegistryObjectDialog(mpAtom->GetCrystal().GetScatteringPowerRegistry(), this,
                                 "Choose a new Scattering Power", index);
   if (power == nullptr) return;
   // Init gets the present position, name and occupancy, so the power is the one value replaced.
   // It has to run before BuildPositionRow, which adds fields just for parameters without a
   // window.
   mpAtom->Init(mpAtom->GetX(), mpAtom->GetY(), mpAtom->GetZ(), mpAtom->GetName(), power,
                mpAtom->GetOccupancy());
   // The atom made new parameters: their fields replace the old ones.
   BuildPositionRow();
   RelayoutFromChild(nullptr);
   SyncFromModel(true, true);
}

} // namespace Delmora
