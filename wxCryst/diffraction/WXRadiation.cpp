/*
 * Shows a radiation as one row of fields and checks typed wavelengths before they reach the model.
 * Option and parameter fields are made by shared helpers, while three further values go through
 * getter and setter callbacks on the radiation. All fields are collected in mList, which carries
 * synchronisation, refresh and detaching to them. Values may be copied from the model in any
 * thread, but controls are redrawn in the GUI thread, if need be through a queued event.
 */
#include "wxCryst/diffraction/WXRadiation.h"

#include <cstdio>

#include "Delmora/core/RefinableObj.h"
#include "Delmora/scattering/Radiation.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/diffraction/WXDiffractionCommon.h"
#include "wxCryst/framework/WXRefinableObj.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

WXFieldWavelength::WXFieldWavelength(wxWindow* parent, const std::string& label, RefinablePar* par)
   : WXFieldRefPar(parent, label, par)
{
}

// Refuses text that is no decimal number or not above zero, such as "0" or "-1.5"; the negated
// comparison would catch NaN too. The field then shows the stored value again, 1.5418 as
// "1.541800", and the base class never sees the text.
void WXFieldWavelength::CommitInput()
{
   const std::string text = FromWx(GetControl()->GetValue());
   if (GetParameter() != nullptr && (!IsDecimalNumber(text) || !(ParseLeadingDouble(text) > 0)))
   {
      char buf[64];
      std::snprintf(buf, sizeof(buf), "%f", double(GetParameter()->GetHumanValue()));
      WriteControlText(wxString::FromAscii(buf));
      // The message box waits until the current event has been handled, so no modal dialog opens
      // in the middle of a commit. The text is captured by value because the local variable is
      // gone by then.
      CallAfter(
         [this, text]()
         {
            ShowExclamation(
               this, "\"" + text + "\" is not a valid wavelength: the wavelength is unchanged.",
               "Wavelength");
         });
      return;
   }
   WXFieldRefPar::CommitInput();
}

WXRadiation::WXRadiation(wxWindow* parent, Radiation* radiation)
   : WXCrystObjBasic(parent), mpRadiation(radiation), mpFieldRadType(nullptr),
     mpFieldSpectrum(nullptr), mpSizer(new wxBoxSizer(wxHORIZONTAL))
{
   mpFieldRadType =
      static_cast<WXFieldOption*>(MakeOptionRow(this, radiation->GetRadiationTypeOption()));
   mpSizer->Add(mpFieldRadType, 0, 0, 0);
   mList.Add(mpFieldRadType);
   mpFieldSpectrum =
      static_cast<WXFieldOption*>(MakeOptionRow(this, radiation->GetSpectrumOption()));
   mpSizer->Add(mpFieldSpectrum, 0, 0, 0);
   mList.Add(mpFieldSpectrum);
   // The wavelength's parameter is found by the address of the vector's first element.
   if (WXCrystObjBasic* field =
          MakeParameterRow(this, radiation->GetPar(&radiation->GetWavelength()(0))))
   {
      mpSizer->Add(field, 0, 0, 0);
      mList.Add(field);
   }
   // The callbacks read mpRadiation at each call, so these fields must be detached before that
   // pointer is cleared, as DetachModel does.
   WXFieldAccessor* polar = new WXFieldAccessor(
      this, "Linear Polar Rate:", -1, [this]() { return mpRadiation->GetLinearPolarRate(); },
      [this](REAL v) { mpRadiation->SetLinearPolarRate(v); }, 50);
   WXFieldAccessor* delta = new WXFieldAccessor(
      this, "Tube-DeltaLambda:", -1, [this]() { return mpRadiation->GetXRayTubeDeltaLambda(); },
      [this](REAL v) { mpRadiation->SetXRayTubeDeltaLambda(v); }, 50);
   WXFieldAccessor* ratio = new WXFieldAccessor(
      this, "Tube-Alpha2/Alpha1:", -1,
      [this]() { return mpRadiation->GetXRayTubeAlpha2Alpha1Ratio(); },
      [this](REAL v) { mpRadiation->SetXRayTubeAlpha2Alpha1Ratio(v); }, 50);
   for (WXCrystObjBasic* field :
        {static_cast<WXCrystObjBasic*>(polar), static_cast<WXCrystObjBasic*>(delta),
         static_cast<WXCrystObjBasic*>(ratio)})
   {
      mpSizer->Add(field, 0, 0, 0);
      mList.Add(field);
   }
   Bind(wxEVT_UPDATE_UI, &WXRadiation::OnRefreshRequest, this, ID_REFRESH_REQUEST);
   SyncFromModel(true, false);
   SetSizer(mpSizer);
   mpSizer->SetSizeHints(this);
   Layout();
}

WXRadiation::~WXRadiation()
{
   if (mpRadiation != nullptr && mpRadiation->WXGet() == this) mpRadiation->WXNotifyDelete();
}

// Copies the values under the lock, then releases it before any redraw, because RefreshControls
// takes the lock itself. Outside the GUI thread the redraw is queued and OnRefreshRequest does it
// later, with locking, whatever lockMutex was here.
void WXRadiation::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   if (mDetached) return;
   {
      WXConditionalLock lock(mMutex, lockMutex);
      mList.SyncFromModel(false, false);
   }
   if (!refreshControls) return;
   if (wxThread::IsMain())
      RefreshControls(lockMutex);
   else
      wxQueueEvent(this, new wxUpdateUIEvent(ID_REFRESH_REQUEST));
}

void WXRadiation::RefreshControls(const bool lockMutex)
{
   if (mDetached) return;
   mList.RefreshControls(lockMutex);
}

void WXRadiation::DetachModel()
{
   WXCrystObjBasic::DetachModel();
   mList.DetachModel();
   if (mpRadiation != nullptr && mpRadiation->WXGet() == this) mpRadiation->WXNotifyDelete();
   mpRadiation = nullptr;
}

void WXRadiation::OnRefreshRequest(wxUpdateUIEvent&)
{
   RefreshControls(true);
}

} // namespace Delmora
