/*
 * Builds a window for an optimisation object from its editable name and one row of choices per
 * option, and keeps both in step with the object. Model changes come in through SyncFromModel and
 * RefreshControls, while a typed title goes back through OnFieldChanged to SetName. DetachModel
 * cuts the link when the object goes before the window; otherwise the destructor does.
 */
#include "wxCryst/framework/WXGenericOptimizationObj.h"

#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/optim/OptimizationObj.h"
#include "wxCryst/framework/WXField.h"
#include "wxCryst/framework/WXRefinableObj.h"

namespace Delmora
{

WXGenericOptimizationObj::WXGenericOptimizationObj(wxWindow* parent, OptimizationObj* obj,
                                                   MonteCarloObj* monteCarlo)
   : WXCrystObj(parent, true), mpOptimizationObj(obj)
{
   if (obj != nullptr) mpWXTitle->SetLabel(obj->GetClassName());
   std::vector<RefObjOpt*> options;
   if (monteCarlo != nullptr)
   {
      options.push_back(&monteCarlo->GetAlgorithmOption());
      options.push_back(&monteCarlo->GetTemperatureScheduleOption());
      options.push_back(&monteCarlo->GetAmplitudeScheduleOption());
      options.push_back(&monteCarlo->GetSaveTrackedDataOption());
   }
   // Without a Monte Carlo object this is the only row; with both pointers null the list stays
   // empty.
   if (obj != nullptr) options.push_back(&obj->GetSaveBestConfigOption());
   for (RefObjOpt* opt : options)
   {
      WXFieldOption* field = new WXFieldOption(this, opt);
      mpSizer->Add(field, 0, 0, 0);
      mList.Add(field);
   }
   Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent&) { RefreshControls(true); }, ID_REFRESH_REQUEST);
   RelayoutFromChild(nullptr);
   SyncFromModel(true, true);
}

WXGenericOptimizationObj::~WXGenericOptimizationObj()
{
   // A pending title is committed while OnFieldChanged of this class can still be reached and
   // before the object forgets the window.
   if (mpWXTitle != nullptr && mpOptimizationObj != nullptr) CommitIfPending(mpWXTitle);
   if (mpOptimizationObj != nullptr && mpOptimizationObj->GetWindow() == this)
      mpOptimizationObj->DetachWindow();
}

void WXGenericOptimizationObj::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   SyncChildrenThenRefresh(refreshControls, lockMutex);
}

void WXGenericOptimizationObj::RefreshControls(const bool lockMutex)
{
   if (mDetached) return;
   // The title is left alone while the optimisation runs; the rows are still refreshed below.
   if (mpOptimizationObj != nullptr && !mpOptimizationObj->IsOptimizing())
      ShowNameInTitle(mpOptimizationObj->GetName(), lockMutex);
   WXCrystObj::RefreshControls(lockMutex);
}

bool WXGenericOptimizationObj::OnFieldChanged(const int fieldId)
{
   if (fieldId != ID_TITLE_FIELD || mpOptimizationObj == nullptr) return false;
   mpOptimizationObj->SetName(mpWXTitle->GetValue());
   return true;
}

void WXGenericOptimizationObj::DetachModel()
{
   WXCrystObj::DetachModel();
   if (mpOptimizationObj != nullptr && mpOptimizationObj->GetWindow() == this)
      mpOptimizationObj->DetachWindow();
   mpOptimizationObj = nullptr;
}

} // namespace Delmora
