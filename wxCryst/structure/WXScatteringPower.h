// The windows of a crystal's scattering powers: one element (its symbol) and a uniform sphere
// (radius, Biso and drawing colour).
#ifndef WXCRYST_WXSCATTERINGPOWER_H
#define WXCRYST_WXSCATTERINGPOWER_H

#include "wxCryst/framework/WXRefinableObj.h"

namespace Delmora
{
class ScatteringPowerAtom;
class ScatteringPowerSphere;

class WXScatteringPowerAtom : public WXRefinableObj
{
public:
   WXScatteringPowerAtom(wxWindow* parent, ScatteringPowerAtom* power);
   bool OnFieldChanged(int fieldId) override;
   void RefreshControls(bool lockMutex) override;
   void DetachModel() override;
   WXFieldName* GetSymbolField() const { return mpFieldSymbol; }

private:
   ScatteringPowerAtom* mpPower;
   WXFieldName* mpFieldSymbol;
};

class WXScatteringPowerSphere : public WXRefinableObj
{
public:
   WXScatteringPowerSphere(wxWindow* parent, ScatteringPowerSphere* power);
   void DetachModel() override;
   void OnMenuEditColour(wxCommandEvent& event);
   /// Run-time id of "Set RGB Colour".
   static int IdSetColour();

private:
   ScatteringPowerSphere* mpPower;
};

} // namespace Delmora

#endif
