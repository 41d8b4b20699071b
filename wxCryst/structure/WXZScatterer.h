// The window of a Z-matrix scatterer (import, export, conversion to a molecule, relative
// limits, new atoms, pivot atom; orientation row and atom list) and the row of one Z-atom.
#ifndef WXCRYST_WXZSCATTERER_H
#define WXCRYST_WXZSCATTERER_H

#include <string>

#include "wxCryst/structure/WXAtom.h"
#include "wxCryst/structure/WXAtomRow.h"

namespace Delmora
{
class ZAtom;
class ZScatterer;

class WXZAtom : public WXAtomRow<ZAtom>
{
public:
   WXZAtom(wxWindow* parent, ZAtom* atom);
   void OnChooseScatteringPower(wxCommandEvent& event);
};

class WXZScatterer : public WXScatterer
{
public:
   WXZScatterer(wxWindow* parent, ZScatterer* scatterer);
   void DetachModel() override;
   void OnMenuImportZMatrix(wxCommandEvent& event);
   void OnMenuExportZMatrix(wxCommandEvent& event);
   void OnMenuConvertToMolecule(wxCommandEvent& event);
   void OnMenuSetLimits(wxCommandEvent& event);
   void OnMenuAddAtom(wxCommandEvent& event);
   void OnMenuChangePivotAtom(wxCommandEvent& event);

   struct MenuIds
   {
      int importFHZ, exportFHZ, convert, limitBonds, limitAngles, limitDihedrals, addAtom, pivot;
   };
   static const MenuIds& Ids();
   WXCrystObjBasic* GetAtomListWindow() const { return mpWXZAtomRegistry; }

private:
   ZScatterer* mpZScatterer;
   WXCrystObjBasic* mpWXZAtomRegistry;
};

} // namespace Delmora

#endif
