/*
 * Builds the parameter rows for two reflection profiles and a March-Dollase texture, and ties each
 * window to its model object. A profile constructor adds rows by parameter name with AddRow and
 * ends with FinishRows, which lays them out and loads the values. The texture window embeds its
 * registry's window, while a texture phase's row finds its parameters by address. Fields go both
 * into a sizer, for their place, and into mList, through which later synchronisation and detaching
 * reach them. Model objects are not owned: DetachModel clears the pointers, and the profile and
 * phase destructors notify only a model that still names them as its window.
 */
#include "wxCryst/diffraction/WXProfiles.h"

#include <string>

#include "Delmora/scattering/ReflectionProfile.h"
#include "Delmora/scattering/ScatteringCorr.h"
#include "wxCryst/diffraction/WXDiffractionCommon.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

// The header's extern declaration gives this constant external linkage; without it the identifier
// would be local to this source file.
const int ID_TEXTURE_ADD_PHASE = TakeWindowId();

//######################################################################
// Profiles
//######################################################################
WXProfileBase::WXProfileBase(wxWindow* parent, RefinableObj* profile, const char* title)
   : WXCrystObj(parent, true), mpProfile(profile)
{
   if (mpWXTitle != nullptr)
   {
      mpWXTitle->SetLabel(title);
      ColourTitle(mpWXTitle, wxColour(0, 0, 255));
   }
}

// After DetachModel the pointer is null and nothing is notified here. The WXGet() test keeps a
// window that the profile no longer refers to from unregistering another one.
WXProfileBase::~WXProfileBase()
{
   if (mpProfile != nullptr && mpProfile->WXGet() == this) mpProfile->WXNotifyDelete();
}

void WXProfileBase::DetachModel()
{
   WXCrystObj::DetachModel();
   // Reads the profile, so it has to come before the pointer is cleared; the cleared pointer then
   // keeps the destructor from notifying a second time.
   if (mpProfile != nullptr && mpProfile->WXGet() == this) mpProfile->WXNotifyDelete();
   mpProfile = nullptr;
}

// Looks up each name in the profile and places the fields side by side in list order. A name for
// which MakeParameterRow gives no field is skipped, so the row gets shorter. A null tooltip leaves
// the fields as they were made.
void WXProfileBase::AddRow(const std::vector<const char*>& names, const char* tooltip)
{
   wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
   for (const char* name : names)
   {
      WXCrystObjBasic* field = MakeParameterRow(this, mpProfile->GetPar(std::string(name)));
      if (field == nullptr) continue;
      if (tooltip != nullptr) field->SetToolTip(ToWx(tooltip));
      row->Add(field, 0, 0, 0);
      mList.Add(field);
   }
   mpSizer->Add(row, 0, 0, 0);
}

// Has to follow the last AddRow: a field added later would miss both this layout and this first
// loading of values.
void WXProfileBase::FinishRows()
{
   RelayoutFromChild(nullptr);
   mList.SyncFromModel(true, false);
}

WXProfilePseudoVoigt::WXProfilePseudoVoigt(wxWindow* parent, ReflectionProfilePseudoVoigt* profile)
   : WXProfileBase(parent, profile, "Pseudo-Voigt profile")
{
   AddRow({"U", "V", "W"},
          "Width Parameters (Caglioti's law):\nfwhm=[W+V*tan(theta)+U*tan^2(theta)]^1/2");
   AddRow({"Eta0", "Eta1"}, "Gaussian/Lorentzian mixing parameters:\n PV(x) = eta*L(x) + "
                            "(1-eta)*G(x)\n\neta=Eta0+Eta1*2theta");
   AddRow({"Asym0", "Asym1", "Asym2"},
          "Asymmetry parameters:\n\nA=A0+A1/sin(2theta)+A2/sin^2(2theta) ");
   FinishRows();
}

WXProfileDoubleExponentialPseudoVoigt::WXProfileDoubleExponentialPseudoVoigt(
   wxWindow* parent, ReflectionProfileDoubleExponentialPseudoVoigt* profile)
   : WXProfileBase(parent, profile, "Double-Exponential Pseudo-Voigt profile (for neutron TOF)")
{
   AddRow({"Alpha0", "Alpha1", "Beta0", "Beta1"}, nullptr);
   AddRow({"GaussianSigma0", "GaussianSigma1", "GaussianSigma2"}, nullptr);
   AddRow({"LorentzianGamma0", "LorentzianGamma1", "LorentzianGamma2"}, nullptr);
   FinishRows();
}

//######################################################################
// Texture
//######################################################################
WXTextureMarchDollase::WXTextureMarchDollase(wxWindow* parent, TextureMarchDollase* texture)
   : WXRefinableObj(parent, texture), mpTexture(texture)
{
   mpMenuBar->AddMenu("Phases", ID_MENU_FILE);
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_TEXTURE_ADD_PHASE, "Add Phase");
   Bind(wxEVT_MENU, &WXTextureMarchDollase::OnMenuAddPhase, this, ID_TEXTURE_ADD_PHASE);
   if (WXCrystObjBasic* reg = TokenObjWindow(texture->GetPhaseRegistry().WXCreate(this)))
   {
      mpSizer->Add(reg, 0, 0, 0);
      mList.Add(reg);
   }
   RelayoutFromChild(nullptr);
   SyncFromModel(true, false);
   SetToolTip("Texture for this crystalline phase.\nYou can describe the preferred orientation "
              "using the March-Dollase model (use the menu).\n\nAlthough possible, it is not "
              "recommended to enable the global optimization of texture parameters, as it is "
              "*extremely* slow");
}

void WXTextureMarchDollase::DetachModel()
{
   // Reached from the phase's window when the phase goes: the texture, a member of the phase,
   // is gone already and is not touched (its phases and parameters took their rows along).
   mpTexture = nullptr;
   // Cleared ahead of the base call, so that the base class finds no object to reach.
   // WXProfileBase::DetachModel has the opposite order because it still reads its profile.
   mpRefinableObj = nullptr;
   WXRefinableObj::DetachModel();
}

void WXTextureMarchDollase::OnMenuAddPhase(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpTexture != nullptr) mpTexture->AddPhase();
}

WXTexturePhaseMarchDollase::WXTexturePhaseMarchDollase(wxWindow* parent,
                                                       TexturePhaseMarchDollase* phase,
                                                       TextureMarchDollase* texture)
   : WXCrystObjBasic(parent), mpSizer(new wxBoxSizer(wxHORIZONTAL)), mpPhase(phase)
{
   SetSizer(mpSizer);
   texture->Print();
   // The five values are members of the phase but are looked up as parameters of the texture, by
   // address. The fields appear in the order of this list.
   for (REAL* value : {&phase->mFraction, &phase->mMarchCoeff, &phase->mH, &phase->mK, &phase->mL})
   {
      WXCrystObjBasic* field = MakeParameterRow(this, texture->GetPar(value));
      if (field == nullptr) continue;
      mpSizer->Add(field, 0, 0, 0);
      mList.Add(field);
   }
   RelayoutFromChild(nullptr);
   // The fields show their values at once, not at the pattern's next refresh.
   mList.SyncFromModel(true, false);
   mList.RefreshControls(false);
}

WXTexturePhaseMarchDollase::~WXTexturePhaseMarchDollase()
{
   if (mpPhase != nullptr && mpPhase->WXGet() == this) mpPhase->WXNotifyDelete();
}

// Locks at most once: the child set gets false because the lock, where asked for, is already held
// here.
void WXTexturePhaseMarchDollase::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   if (mDetached) return;
   WXConditionalLock lock(mMutex, lockMutex);
   mList.SyncFromModel(refreshControls, false);
}

void WXTexturePhaseMarchDollase::RefreshControls(const bool lockMutex)
{
   if (mDetached) return;
   WXConditionalLock lock(mMutex, lockMutex);
   mList.RefreshControls(false);
}

void WXTexturePhaseMarchDollase::DetachModel()
{
   WXCrystObjBasic::DetachModel();
   // The fields are detached first, while the phase is still there, and only then does the row
   // unregister itself.
   mList.DetachModel();
   if (mpPhase != nullptr && mpPhase->WXGet() == this) mpPhase->WXNotifyDelete();
   mpPhase = nullptr;
}

} // namespace Delmora
