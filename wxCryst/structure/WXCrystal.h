// The window of a crystal: costs, lattice, space group, the windows of its scattering powers
// and scatterers, the commands that build the structure, the parameter grids of its atomic
// powers and the 3D view with the display lists it draws.
#ifndef WXCRYST_WXCRYSTAL_H
#define WXCRYST_WXCRYSTAL_H

#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/weakref.h>

#include "wxCryst/framework/WXRefinableObj.h"
#include "wxCryst/structure/CrystalCommands.h"
#include "wxCryst/structure/CrystalGLDisplay.h"

namespace Delmora
{
class Crystal;
class ScatteringPower;
class WXCrystal;
class WXGLCrystalCanvas;

/// A grid of the parameter-grid window; tells its crystal window when it goes.
class WXCrystalScrolledGridWindow : public wxGrid
{
public:
   WXCrystalScrolledGridWindow(wxWindow* parent, WXCrystal* crystalWindow, int id);
   ~WXCrystalScrolledGridWindow() override;
   /// The crystal window goes first.
   void ForgetCrystalWindow() { mpWXCrystal = nullptr; }

private:
   WXCrystal* mpWXCrystal;
};

class WXCrystal : public WXRefinableObj
{
public:
   WXCrystal(wxWindow* parent, Crystal* crystal);
   ~WXCrystal() override;

   void SyncFromModel(bool refreshControls, bool lockMutex) override;
   void RefreshControls(bool lockMutex) override;
   bool OnFieldChanged(int fieldId) override;
   bool Enable(bool enable = true) override;
   void DetachModel() override;

   /// Rebuilds the crystal and label lists of the 3D view (any thread: from another thread,
   /// asks the GUI thread and waits until it is done, the view closes or the wait times out).
   ViewUpdateHandshake::Result RebuildGLLists();

   void OnMenuExportText(wxCommandEvent& event);
   void OnMenuExportCif(wxCommandEvent& event);
   void OnMenuRelativeXyzLimits(wxCommandEvent& event);
   void OnMenuNewAtomicPower(wxCommandEvent& event);
   void OnMenuNewSpherePower(wxCommandEvent& event);
   void OnMenuDeletePower(wxCommandEvent& event);
   void OnMenuAddScatterer(wxCommandEvent& event);
   void OnMenuImportFenskeHallZMatrix(wxCommandEvent& event);
   void OnMenuDeleteScatterer(wxCommandEvent& event);
   void OnMenuCopyScatterer(wxCommandEvent& event);
   void OnMenu3DDisplay(wxCommandEvent& event);
   void OnMenuShowPowerGrids(wxCommandEvent& event);

   void ForgetGridWindow(wxWindow* grid);
   void OnScatteringPowerGridCellChange(wxGridEvent& event);
   void OnAntiBumpGridCellChange(wxGridEvent& event);
   void OnBondValenceGridCellChange(wxGridEvent& event);

   Crystal* GetCrystal() const { return mpCrystal; }
   CrystalGLDisplay& GetGLDisplay() { return *mpGLDisplay; }
   /// The open 3D view, or null (GUI thread).
   WXGLCrystalCanvas* Get3DView() const;
   /// The parameter-grid frame and its grids, or null when closed.
   wxFrame* GetGridFrame() const;
   WXCrystalScrolledGridWindow* GetPowerGrid() const { return mpPowerGrid; }
   WXCrystalScrolledGridWindow* GetAntiBumpGrid() const { return mpAntiBumpGrid; }
   WXCrystalScrolledGridWindow* GetBondValenceGrid() const { return mpBondValenceGrid; }
   WXFieldName* GetSpaceGroupField() const { return mpFieldSpacegroup; }
   /// Atomic powers shown by the grids, row by row.
   std::vector<ScatteringPower*> GetGridPowers() const;

   /// Run-time ids of the menu items.
   struct MenuIds
   {
      int exportText, exportCif, relativeLimits, showGrids, newAtomicPower, newSpherePower,
         deletePower, addAtom, importAtomList, addMolecule, importFHZ, importNamedZMatrix,
         deleteScatterer, copyScatterer, display3D;
      int polyhedra[8];
   };
   static const MenuIds& Ids();

private:
   template<class Row>
   struct GridCache
   {
      std::vector<Row> rows;
      std::vector<bool> needsRefresh;
   };
   void AddLatticeFields();
   void RebuildGridCaches();
   void WriteGrids();
   void AddPolyhedron(int item);
   void ExportToFile(const wxString& wildcard, const std::function<void(std::ostream&)>& write);
   void OnPairGridCellChange(wxGridEvent& event, wxGrid* grid, bool antiBump);
   void CloseOwnedFrames();
   void Relayout();

   Crystal* mpCrystal;
   WXFieldName* mpFieldSpacegroup;
   WXCrystObjBasic* mpScattererRegistryWin;
   WXCrystObjBasic* mpScattPowRegistryWin;
   wxBoxSizer* mpLatticeRow;
   REAL mAntiBumpCost;
   REAL mBondValenceCost;

   std::vector<ScatteringPower*> mvpAtomicPowers;
   WXCrystalScrolledGridWindow* mpPowerGrid;
   WXCrystalScrolledGridWindow* mpAntiBumpGrid;
   WXCrystalScrolledGridWindow* mpBondValenceGrid;
   GridCache<PowerGridRow> mPowerRows;
   GridCache<PairGridRow> mAntiBumpRows;
   GridCache<PairGridRow> mBondValenceRows;
   bool mIsWritingGrids;
   wxWeakRef<wxFrame> mpGridFrame;

   std::unique_ptr<CrystalGLDisplay> mpGLDisplay;
   wxWeakRef<WXGLCrystalCanvas> mp3DView;
};

} // namespace Delmora

#endif
