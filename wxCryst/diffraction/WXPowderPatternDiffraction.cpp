/*
 * Builds the window of one phase and passes the user's choices to the model through mpPhase. The
 * constructor stacks the crystal field, the Biso row and the texture and profile windows in
 * mpSizer, enters them in mList, binds the handlers and then loads the values with SyncFromModel.
 * The three handlers share one order: commit pending input, return if the phase is gone, open a
 * dialog or test the present choice, then act on the model. DetachModel clears mpPhase, which
 * turns the handlers into no-ops after the commit.
 */
#include "wxCryst/diffraction/WXPowderPatternDiffraction.h"

#include <fstream>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/scattering/ReflectionProfile.h"
#include "wxCryst/diffraction/WXDiffractionCommon.h"
#include "wxCryst/diffraction/WXProfiles.h"
#include "wxCryst/framework/ChooseDialogs.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXFileDialog.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace Delmora
{

const int ID_PHASE_CHOOSE_CRYSTAL = TakeWindowId();
const int ID_PHASE_SAVE_HKL_FCALC = TakeWindowId();
const int ID_PHASE_PROFILE_PSEUDO_VOIGT = TakeWindowId();
const int ID_PHASE_PROFILE_DOUBLE_EXPONENTIAL = TakeWindowId();
const int ID_PHASE_MENU_PROFILE = TakeWindowId();

WXPowderPatternDiffraction::WXPowderPatternDiffraction(wxWindow* parent,
                                                       PowderPatternDiffraction* phase)
   : WXRefinableObj(parent, phase), mpPhase(phase), mpFieldCrystal(nullptr)
{
   if (mpWXTitle != nullptr) ColourTitle(mpWXTitle, wxColour(0, 255, 0));
   mpMenuBar->AddMenu("Object", ID_MENU_FILE);
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_PHASE_SAVE_HKL_FCALC, "Save HKL Fcalc");
   mpMenuBar->AddMenu("Profile", ID_PHASE_MENU_PROFILE);
   // A doubled ampersand in a wx menu label shows as one; a single one would mark the next
   // character as the shortcut.
   mpMenuBar->AddMenuItem(ID_PHASE_MENU_PROFILE, ID_PHASE_PROFILE_PSEUDO_VOIGT,
                          "Pseudo-Voigt (X-Ray && monochromatic neutron)");
   mpMenuBar->AddMenuItem(ID_PHASE_MENU_PROFILE, ID_PHASE_PROFILE_DOUBLE_EXPONENTIAL,
                          "Double-Exponential Pseudo-Voigt (neutron TOF)");
   mpSizer->SetItemMinSize(mpMenuBar, mpMenuBar->GetSize());

   mpFieldCrystal = new WXFieldChoice(this, ID_PHASE_CHOOSE_CRYSTAL, "Crystal:", 300);
   mpFieldCrystal->SetToolTip("Crystal structure for this diffraction phase\n"
                              "Click on the button to select another structure");
   mpSizer->Add(mpFieldCrystal, 0, 0, 0);
   mList.Add(mpFieldCrystal);
   // MakeParameterRow can give a null pointer, so the row is added only when it exists; the
   // profile window below is treated the same way.
   if (WXCrystObjBasic* biso = MakeParameterRow(this, phase->GetPar(std::string("Global Biso"))))
   {
      mpSizer->Add(biso, 0, 0, 0);
      mList.Add(biso);
   }
   WXTextureMarchDollase* texture = new WXTextureMarchDollase(this, &phase->GetTexture());
   mpSizer->Add(texture, 0, 0, 0);
   mList.Add(texture);
   if (WXCrystObjBasic* profile = TokenObjWindow(phase->GetProfile().WXCreate(this)))
   {
      mpSizer->Add(profile, 0, 0, 0);
      mList.Add(profile);
   }
   Bind(wxEVT_BUTTON, &WXPowderPatternDiffraction::OnChooseCrystal, this, ID_PHASE_CHOOSE_CRYSTAL);
   Bind(wxEVT_MENU, &WXPowderPatternDiffraction::OnMenuExportStructureFactors, this,
        ID_PHASE_SAVE_HKL_FCALC);
   // Both profile entries lead to one handler, which tells them apart by the event's identifier.
   Bind(wxEVT_MENU, &WXPowderPatternDiffraction::OnMenuChangeProfile, this,
        ID_PHASE_PROFILE_PSEUDO_VOIGT);
   Bind(wxEVT_MENU, &WXPowderPatternDiffraction::OnMenuChangeProfile, this,
        ID_PHASE_PROFILE_DOUBLE_EXPONENTIAL);
   RelayoutFromChild(nullptr);
   SyncFromModel(true, false);
}

// The crystal name is read under the lock, and the inner block releases it before the base class
// is called with the same lockMutex. A phase without a crystal leaves the field as it was, because
// GetCrystal is reached only after HasCrystal.
void WXPowderPatternDiffraction::RefreshControls(const bool lockMutex)
{
   if (mDetached) return;
   {
      WXConditionalLock lock(mMutex, lockMutex);
      if (mpPhase != nullptr && mpPhase->HasCrystal())
         mpFieldCrystal->SetValue(mpPhase->GetCrystal().GetName());
   }
   WXRefinableObj::RefreshControls(lockMutex);
}

void WXPowderPatternDiffraction::DetachModel()
{
   WXRefinableObj::DetachModel();
   mpPhase = nullptr;
}

void WXPowderPatternDiffraction::OnChooseCrystal(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpPhase == nullptr) return;
   int index = -1;
   Crystal* crystal =
      ChooseRegistryObjectDialog(gCrystalRegistry, this, "Choose a Crystal Structure:", index);
   // A null result means that nothing was chosen, so the phase keeps its crystal.
   if (crystal == nullptr) return;
   mpPhase->SetCrystal(*crystal);
   SyncFromModel(true, false);
}

void WXPowderPatternDiffraction::OnMenuExportStructureFactors(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpPhase == nullptr) return;
   WXFileDialog dlg(this, "Choose a file to save to", "", "", "*.txt",
                    wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
   if (dlg.ShowModal() != wxID_OK) return;
   const std::string name = FromWx(dlg.GetPath());
   std::ofstream out(name.c_str());
   if (out) mpPhase->PrintStructureFactors(out);
   out.close();
   // One test covers the whole export: a failed open, write or final flush leaves the stream in a
   // failed state. It must come after close(), since buffered text may reach the disk only then.
   if (!out) ShowExclamation(this, "Could not write the file:\n" + name, "Save failed");
}

// Choosing the kind already in use returns early, so its parameters are not replaced by those of a
// new profile. Otherwise the new profile is set first and its window is created from GetProfile(),
// then laid out.
void WXPowderPatternDiffraction::OnMenuChangeProfile(wxCommandEvent& event)
{
   CommitPendingInput();
   if (mpPhase == nullptr) return;
   const std::string current = mpPhase->GetProfile().GetClassName();
   if (event.GetId() == ID_PHASE_PROFILE_PSEUDO_VOIGT)
   {
      if (current == "ReflectionProfilePseudoVoigt") return;
      mpPhase->SetProfile(new ReflectionProfilePseudoVoigt);
   }
   else
   {
      if (current == "ReflectionProfileDoubleExponentialPseudoVoigt") return;
      // The double-exponential profile takes the phase's crystal when there is one; the default
      // constructor serves a phase that has none yet.
      ReflectionProfileDoubleExponentialPseudoVoigt* profile =
         mpPhase->HasCrystal()
            ? new ReflectionProfileDoubleExponentialPseudoVoigt(mpPhase->GetCrystal())
            : new ReflectionProfileDoubleExponentialPseudoVoigt();
      mpPhase->SetProfile(profile);
   }
   if (WXCrystObjBasic* win = TokenObjWindow(mpPhase->GetProfile().WXCreate(this)))
   {
      mpSizer->Add(win, 0, 0, 0);
      mList.Add(win);
      RelayoutFromChild(win);
   }
   if (PowderPattern* pattern = mpPhase->GetParentPattern()) pattern->RefreshWindow();
}

} // namespace Delmora
