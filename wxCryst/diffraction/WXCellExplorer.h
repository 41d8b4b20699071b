// The indexing window: searches unit cells that explain the peaks of a powder-pattern graph,
// lists them with their scores, shows on the graph how a chosen cell indexes the peaks, and
// writes a chosen cell into the lattice parameters of a crystal.
#ifndef WXCRYST_WXCELLEXPLORER_H
#define WXCRYST_WXCELLEXPLORER_H

#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include "Delmora/indexing/Indexing.h"
#include "wxCryst/diffraction/CellExplorerLogic.h"

namespace Delmora
{

class Crystal;
class PowderPattern;
class WXFieldChoice;
class WXPowderPattern;
class WXPowderPatternGraph;

class WXCellExplorer : public wxWindow
{
public:
   WXCellExplorer(wxWindow* parent, PeakList* peaks, WXPowderPatternGraph* graph);
   ~WXCellExplorer() override;

   void OnFindCell(wxCommandEvent& event);
   void OnSelectCell(wxCommandEvent& event);
   void OnApplyCell(wxCommandEvent& event);
   void OnChooseCrystal(wxCommandEvent& event);

   /// The settings as typed (non-numbers read as 0).
   CellSearchSettings ReadSettings() const;
   CellExplorer* GetExplorer() const { return mpCellExplorer.get(); }
   /// The chosen crystal while it is still registered, else null.
   Crystal* GetCrystal() const;
   wxListBox* GetResultList() const { return mpResultList; }
   wxRadioBox* GetAlgorithmBox() const { return mpAlgorithm; }
   wxRadioBox* GetLatticeBox() const { return mpLattice; }
   WXFieldChoice* GetCrystalField() const { return mpFieldCrystal; }
   wxButton* GetFindButton() const { return mpFindButton; }
   wxButton* GetApplyButton() const { return mpApplyButton; }
   /// The settings' text controls in table order (length min, max, angle max, volume min,
   /// max, spurious lines, stop score, stop depth, report score, report depth, 1/d error).
   wxTextCtrl* GetSettingControl(int index) const;
   /// Runs of the last differential-evolution search and the elapsed seconds of the last search.
   int GetLastRunCount() const { return mLastRunCount; }
   double GetLastElapsedSeconds() const { return mLastElapsed; }

private:
   /// The powder-pattern window that owns the graph, or null.
   WXPowderPattern* GetPatternWindow() const;
   void RedrawGraph();

   WXPowderPatternGraph* mpGraph;
   PeakList* mpPeakList;
   std::unique_ptr<CellExplorer> mpCellExplorer;
   wxRadioBox* mpAlgorithm;
   wxRadioBox* mpLattice;
   wxListBox* mpResultList;
   wxTextCtrl* mpSettings[11];
   wxButton* mpFindButton;
   wxButton* mpApplyButton;
   WXFieldChoice* mpFieldCrystal;
   Crystal* mpCrystal;
   int mLastRunCount;
   double mLastElapsed;
};

/// Opens the indexing window on a graph's peak list in a frame of its own (as the graph's
/// popup command does) and returns it.
WXCellExplorer* OpenIndexingWindow(PeakList& peaks, WXPowderPatternGraph* graph, wxWindow* parent);
/// Installs the window as the graph's indexing command.
void InstallIndexingWindowFactory();

} // namespace Delmora

#endif
