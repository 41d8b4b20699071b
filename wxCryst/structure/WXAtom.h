// The common window of a crystal's scatterers (position and occupancy) and the atom window,
// which adds the choice of the atom's scattering power.
#ifndef WXCRYST_WXATOM_H
#define WXCRYST_WXATOM_H

#include "wxCryst/framework/WXRefinableObj.h"

namespace Delmora
{
class Atom;
class Scatterer;

/// Creates the field of a parameter that has none yet in win, and adds it to the sizer and
/// to win's children (nothing for a null parameter).
void AddParameterField(WXRefinableObj& win, RefinablePar* par, wxSizer& sizer, int flag = 0);

class WXScatterer : public WXRefinableObj
{
public:
   WXScatterer(wxWindow* parent, Scatterer* scatterer);
   void DetachModel() override;
   Scatterer* GetScatterer() const { return mpScatterer; }

protected:
   /// Adds the fields of x, y, z and occupancy that have none yet (after the scatterer
   /// rebuilt its parameters).
   void BuildPositionRow();

   Scatterer* mpScatterer;
   wxBoxSizer* mpPositionRow;
};

class WXAtom : public WXScatterer
{
public:
   WXAtom(wxWindow* parent, Atom* atom);
   ~WXAtom() override;
   void RefreshControls(bool lockMutex) override;
   void DetachModel() override;
   void OnChooseScatteringPower(wxCommandEvent& event);
   WXFieldChoice* GetPowerChoice() const { return mpFieldScattPower; }
   /// Run-time id of the scattering-power button.
   static int IdPowerChoice();

private:
   Atom* mpAtom;
   WXFieldChoice* mpFieldScattPower;
};

} // namespace Delmora

#endif
