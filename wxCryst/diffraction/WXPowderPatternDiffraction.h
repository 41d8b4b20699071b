// The window of a crystalline phase of a powder pattern: its crystal, its global Biso, its
// texture and profile windows, the choice of profile kind and the export of its structure
// factors.
#ifndef WXCRYST_WXPOWDERPATTERNDIFFRACTION_H
#define WXCRYST_WXPOWDERPATTERNDIFFRACTION_H

#include "wxCryst/framework/WXRefinableObj.h"

namespace Delmora
{

class PowderPatternDiffraction;

extern const int ID_PHASE_CHOOSE_CRYSTAL;
extern const int ID_PHASE_SAVE_HKL_FCALC;
extern const int ID_PHASE_PROFILE_PSEUDO_VOIGT;
extern const int ID_PHASE_PROFILE_DOUBLE_EXPONENTIAL;
extern const int ID_PHASE_MENU_PROFILE;

class WXPowderPatternDiffraction : public WXRefinableObj
{
public:
   WXPowderPatternDiffraction(wxWindow* parent, PowderPatternDiffraction* phase);
   void RefreshControls(bool lockMutex) override;
   void DetachModel() override;
   void OnChooseCrystal(wxCommandEvent& event);
   void OnMenuExportStructureFactors(wxCommandEvent& event);
   void OnMenuChangeProfile(wxCommandEvent& event);
   WXFieldChoice* GetCrystalField() const { return mpFieldCrystal; }
   PowderPatternDiffraction* GetPhase() const { return mpPhase; }

private:
   PowderPatternDiffraction* mpPhase;
   WXFieldChoice* mpFieldCrystal;
};

} // namespace Delmora

#endif
