/*
 * Searches for unit cells that explain a list of diffraction peaks and puts a chosen one into a
 * crystal. A search builds a new CellExplorer from the peaks and the settings typed in the panel,
 * and lists its solutions. Selecting a line scores that cell against the peaks again and repaints
 * the graph; applying it writes the cell to the crystal chosen beforehand. The handlers share the
 * explorer, the peaks and the list, whose line positions serve as indices into the explorer's
 * solutions, so selecting and applying do nothing until a search has run.
 */
#include "wxCryst/diffraction/WXCellExplorer.h"

#include <iostream>
#include <utility>
#include <vector>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/powder/PowderPattern.h"
#include "wxCryst/diffraction/WXDiffractionCommon.h"
#include "wxCryst/diffraction/WXPowderPattern.h"
#include "wxCryst/diffraction/WXPowderPatternGraph.h"
#include "wxCryst/framework/ChooseDialogs.h"
#include "wxCryst/framework/PendingInput.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXField.h"
#include "wxCryst/framework/WXIds.h"

namespace Delmora
{

namespace
{
// The find, apply and crystal controls all send a button event; the constructor tells them apart
// by these ids.
const int ID_CELLEXPLORER_FIND = TakeWindowId();
const int ID_CELLEXPLORER_APPLY = TakeWindowId();
const int ID_CELLEXPLORER_LIST = TakeWindowId();
const int ID_CELLEXPLORER_CRYSTAL = TakeWindowId();

struct SettingControl
{
   const char* label; // null: on the row of the previous control
   const char* text;
   int width;
};
// The order is a contract: ReadSettings picks the values by index, and OnSelectCell reads the
// spurious line count at index 5. A new entry also needs its place in kNewRow and in the loops
// that count to 11. A null label only leaves out the text; kNewRow decides the rows.
const SettingControl kSettings[11] = {{"Length min, max (A):", "3", 30},
                                      {nullptr, "15", 30},
                                      {"Angle max(90< <179°):", "120", 40},
                                      {"Volume min, max (A3):", "10", 50},
                                      {nullptr, "1500", 50},
                                      {"Nb spurious lines:", "0", 40},
                                      {"Stop on Score>", "50", 50},
                                      {"or depth>=", "6", 50},
                                      {"Report score>", "10", 50},
                                      {"and depth>=", "3", 50},
                                      {"1/d error:", "0", 50}};
// Controls that start a new row (the others join the row of the control before them).
const bool kNewRow[11] = {true, false, true, true, false, true, true, false, true, false, true};

// Parses with a decimal point whatever the user's locale. An empty field gives 0, which callers
// can't tell from a typed 0.
double ReadNumber(const wxTextCtrl* control)
{
   double value = 0;
   control->GetValue().ToCDouble(&value);
   return value;
}

long ReadInteger(const wxTextCtrl* control)
{
   long value = 0;
   control->GetValue().ToLong(&value, 10);
   return value;
}
} // namespace

// Either pointer may be null, which the handlers check. The peak list is not copied: later clicks
// read it and change its flags, so it must outlive this window. The child controls belong to the
// window and are destroyed with it.
WXCellExplorer::WXCellExplorer(wxWindow* parent, PeakList* peaks, WXPowderPatternGraph* graph)
   : wxWindow(parent, -1, wxDefaultPosition, wxDefaultSize, 0, "panel"), mpGraph(graph),
     mpPeakList(peaks), mpAlgorithm(nullptr), mpLattice(nullptr),
     mpResultList(nullptr), mpSettings{}, mpFindButton(nullptr), mpApplyButton(nullptr),
     mpFieldCrystal(nullptr), mpCrystal(nullptr), mLastRunCount(0), mLastElapsed(0)
{
   wxBoxSizer* sizer = new wxBoxSizer(wxHORIZONTAL);
   wxStaticBoxSizer* left = new wxStaticBoxSizer(wxVERTICAL, this, "");
   mpFindButton = new wxButton(this, ID_CELLEXPLORER_FIND, "Find cell!");
   mpApplyButton = new wxButton(this, ID_CELLEXPLORER_APPLY, "Apply selected cell");
   left->Add(mpFindButton, 0, wxALIGN_CENTER);
   left->Add(mpApplyButton, 0, wxALIGN_CENTER);
   mpFieldCrystal = new WXFieldChoice(this, ID_CELLEXPLORER_CRYSTAL, "Choose crystal:", 200);
   left->Add(mpFieldCrystal, 0, wxALIGN_CENTER);
   wxBoxSizer* row = nullptr;
   for (int i = 0; i < 11; ++i)
   {
      // The first entry of kNewRow must be true, because row is still null at that point.
      if (kNewRow[i])
      {
         row = new wxBoxSizer(wxHORIZONTAL);
         left->Add(row, 0, wxALIGN_CENTER);
      }
      if (kSettings[i].label != nullptr)
         row->Add(new wxStaticText(this, -1, wxString::FromUTF8(kSettings[i].label)), 0,
                  wxALIGN_CENTER_VERTICAL);
      mpSettings[i] =
         new wxTextCtrl(this, -1, kSettings[i].text, wxDefaultPosition,
                        wxSize(kSettings[i].width, -1), 0, wxTextValidator(wxFILTER_NUMERIC));
      row->Add(mpSettings[i], 0, wxALIGN_CENTER_VERTICAL);
   }
   // The widths are those of the texts: GTK's entries draw a frame around them that would
   // leave "1" of "15" and "12" of "120".
   std::vector<std::pair<wxTextCtrl*, int>> widths;
   for (int i = 0; i < 11; ++i) widths.emplace_back(mpSettings[i], kSettings[i].width);
   FitTextControlsWhenShown(this, widths,
                            [this]()
                            {
                               // The fitted entries need other space than the first layout gave
                               // them, so the panel, its parent's size and the minimum size are
                               // worked out again.
                               Layout();
                               if (GetParent() != nullptr) GetSizer()->Fit(GetParent());
                               GetSizer()->SetSizeHints(this);
                            });
   const wxString lattices[7] = {"Triclinic",   "Monoclinic", "Orthorombic", "Hexagonal",
                                 "Rhomboedral", "Tetragonal", "Cubic"};
   mpLattice = new wxRadioBox(this, -1, "Bravais Lattice", wxDefaultPosition, wxDefaultSize, 7,
                              lattices, 1, wxRA_SPECIFY_ROWS);
   // OnFindCell casts the selected position to CrystalSystem, so the labels must keep the order of
   // that enum. Position 2 is also its fallback when nothing is selected.
   mpLattice->SetSelection(2);
   const wxString algorithms[2] = {"DICVOL", "Differential Evolution"};
   mpAlgorithm = new wxRadioBox(this, -1, "Algorithm", wxDefaultPosition, wxDefaultSize, 2,
                                algorithms, 1, wxRA_SPECIFY_ROWS);
   // OnFindCell takes position 0 as DICVOL and any other as differential evolution.
   mpAlgorithm->SetSelection(0);
   left->Add(mpLattice, 0, wxALIGN_CENTER);
   left->Add(mpAlgorithm, 0, wxALIGN_CENTER);
   sizer->Add(left, 0, 0);
   mpResultList = new wxListBox(this, ID_CELLEXPLORER_LIST, wxDefaultPosition, wxSize(600, 400), 0,
                                nullptr, wxLB_SINGLE);
   sizer->Add(mpResultList, 1, wxEXPAND);

   Bind(wxEVT_BUTTON, &WXCellExplorer::OnFindCell, this, ID_CELLEXPLORER_FIND);
   Bind(wxEVT_BUTTON, &WXCellExplorer::OnApplyCell, this, ID_CELLEXPLORER_APPLY);
   Bind(wxEVT_BUTTON, &WXCellExplorer::OnChooseCrystal, this, ID_CELLEXPLORER_CRYSTAL);
   Bind(wxEVT_LISTBOX, &WXCellExplorer::OnSelectCell, this, ID_CELLEXPLORER_LIST);
   Bind(wxEVT_LISTBOX_DCLICK, &WXCellExplorer::OnApplyCell, this, ID_CELLEXPLORER_LIST);

   SetSizer(sizer);
   Layout();
   if (parent != nullptr) sizer->Fit(parent);
   sizer->SetSizeHints(this);
}

WXCellExplorer::~WXCellExplorer() = default;

wxTextCtrl* WXCellExplorer::GetSettingControl(const int index) const
{
   return index >= 0 && index < 11 ? mpSettings[index] : nullptr;
}

// Values are passed on as typed, with no check of range or of minimum against maximum. Negative
// depths are raised to 0 only later, in OnFindCell.
CellSearchSettings WXCellExplorer::ReadSettings() const
{
   CellSearchSettings s;
   s.lengthMin = ReadNumber(mpSettings[0]);
   s.lengthMax = ReadNumber(mpSettings[1]);
   s.angleMaxDegrees = ReadNumber(mpSettings[2]);
   s.volumeMin = ReadNumber(mpSettings[3]);
   s.volumeMax = ReadNumber(mpSettings[4]);
   s.nbSpurious = ReadInteger(mpSettings[5]);
   s.stopScore = ReadNumber(mpSettings[6]);
   s.stopDepth = ReadInteger(mpSettings[7]);
   s.reportScore = ReadNumber(mpSettings[8]);
   s.reportDepth = ReadInteger(mpSettings[9]);
   s.dError = ReadNumber(mpSettings[10]);
   return s;
}

Crystal* WXCellExplorer::GetCrystal() const
{
   // The crystal may have been deleted since it was chosen: use it only while registered.
   if (mpCrystal == nullptr) return nullptr;
   // Compares addresses only, so a pointer to a deleted crystal is not dereferenced. A null result
   // makes OnApplyCell do nothing.
   for (int32_t i = 0; i < gCrystalRegistry.GetCount(); ++i)
      if (&gCrystalRegistry.GetObj(i) == mpCrystal) return mpCrystal;
   return nullptr;
}

WXPowderPattern* WXCellExplorer::GetPatternWindow() const
{
   // The graph lives in a frame whose parent is the pattern's window.
   if (mpGraph == nullptr || mpGraph->GetParent() == nullptr) return nullptr;
   // The cast gives null both when there is no grandparent and when it is another kind of window,
   // as for a graph shown elsewhere.
   return dynamic_cast<WXPowderPattern*>(mpGraph->GetParent()->GetParent());
}

void WXCellExplorer::RedrawGraph()
{
   if (mpGraph != nullptr) mpGraph->Refresh(false);
}

// Replaces the explorer, and with it the earlier solutions, before searching. An exception is
// shown but does not end the handler: the time and best score are still printed, and solutions
// found up to then are listed.
void WXCellExplorer::OnFindCell(wxCommandEvent&)
{
   if (mpPeakList == nullptr) return;
   const CellSearchSettings settings = ReadSettings();
   const int lattice = mpLattice->GetSelection();
   mpCellExplorer.reset(new CellExplorer(*mpPeakList, CrystalSystem(lattice < 0 ? 2 : lattice)));
   ApplyCellSearchSettings(*mpCellExplorer, settings);
   // Each peak enters the search as not spurious, whatever was left in its flag before.
   for (PeakList::Peak& peak : mpPeakList->GetPeaks()) peak.isSpurious = false;
   const SearchStopwatch stopwatch;
   mLastRunCount = 0;
   try
   {
      // Depths below 0 are passed as 0, since a cast of -1 to unsigned would give a huge depth.
      // The run count stays 0 for DICVOL.
      if (mpAlgorithm->GetSelection() == 0)
         mpCellExplorer->DicvolSearch(
            REAL(settings.stopScore),
            (unsigned int)(settings.stopDepth > 0 ? settings.stopDepth : 0),
            REAL(settings.reportScore),
            (unsigned int)(settings.reportDepth > 0 ? settings.reportDepth : 0));
      else
      {
         CellExplorer* explorer = mpCellExplorer.get();
         mLastRunCount =
            RepeatSearchUntilScore([explorer]() { explorer->DifferentialEvolutionSearch(); },
                                   [explorer]() { return explorer->GetBestScore(); });
      }
   }
   catch (const DelmoraException& e)
   {
      ShowExclamation(this, e.GetMessage(), "Indexing");
   }
   mLastElapsed = stopwatch.Seconds();
   std::cout << IndexingFinishedLine(mpCellExplorer->GetBestScore(), mLastElapsed) << std::endl;
   // A search without solutions leaves the old lines on show. They no longer match the new
   // explorer, so the handlers must look each line up with SolutionAt and accept a null answer.
   if (!mpCellExplorer->GetSolutions().empty())
   {
      mpResultList->Clear();
      for (const std::string& line : FormatCellSolutions(mpCellExplorer->GetSolutions()))
         mpResultList->Append(ToWx(line));
   }
   RedrawGraph();
}

void WXCellExplorer::OnSelectCell(wxCommandEvent&)
{
   if (mpCellExplorer == nullptr || mpPeakList == nullptr) return;
   const int selection = mpResultList->GetSelection();
   if (selection == wxNOT_FOUND) return;
   // Read from the box now, not kept from the search, so a changed count takes effect at the next
   // selection. A negative count is used as 0.
   const long nbSpurious = ReadInteger(mpSettings[5]);
   const std::pair<ReciprocalCell, REAL>* solution =
      SolutionAt(mpCellExplorer->GetSolutions(), selection);
   if (solution == nullptr) return; // a line of an earlier search
   CellExplorer::Score(*mpPeakList, solution->first,
                       (unsigned int)(nbSpurious > 0 ? nbSpurious : 0), true, true, true);
   RedrawGraph();
}

// Serves both the button and a double click on a line. It returns silently when the crystal, the
// search, the selection or the solution is missing.
void WXCellExplorer::OnApplyCell(wxCommandEvent&)
{
   Crystal* crystal = GetCrystal();
   if (crystal == nullptr || mpCellExplorer == nullptr) return;
   const int selection = mpResultList->GetSelection();
   if (selection == wxNOT_FOUND) return;
   const std::pair<ReciprocalCell, REAL>* solution =
      SolutionAt(mpCellExplorer->GetSolutions(), selection);
   if (solution == nullptr) return;
   WXPowderPattern* patternWindow = GetPatternWindow();
   const RefinableObj* pattern = patternWindow != nullptr ? patternWindow->GetPattern() : nullptr;
   // An empty text means the cell may be applied. The check comes before any change, so a refusal
   // leaves the crystal as it was. The pattern is null when the graph has no pattern window.
   const std::string refusal = CellApplyRefusal(*crystal, pattern);
   if (!refusal.empty())
   {
      ShowExclamation(this, refusal, "Apply selected cell");
      return;
   }
   // Solutions are reciprocal cells, so the cell is converted to a direct one first. The windows
   // are refreshed afterwards to show the new values.
   ApplyCellToCrystal(*crystal, solution->first.ToDirectCell());
   crystal->RefreshWindow();
   if (patternWindow != nullptr) patternWindow->SyncFromModel(true, true);
}

void WXCellExplorer::OnChooseCrystal(wxCommandEvent&)
{
   CommitPendingInput();
   int index = -1;
   Crystal* crystal =
      ChooseRegistryObjectDialog(gCrystalRegistry, this, "Choose a Crystal Structure:", index);
   // No crystal picked: the earlier choice stays.
   if (crystal == nullptr) return;
   mpCrystal = crystal;
   mpFieldCrystal->SetValue(crystal->GetName());
}

// The new frame owns the panel, so the returned pointer is valid only while that frame exists, and
// the caller must not delete it. The peaks must live as long as the frame.
WXCellExplorer* OpenIndexingWindow(PeakList& peaks, WXPowderPatternGraph* graph, wxWindow* parent)
{
   wxFrame* frame = new wxFrame(parent, -1, "Tarsel cell Explorer (EXPERIMENTAL)",
                                wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame");
   WXCellExplorer* explorer = new WXCellExplorer(frame, &peaks, graph);
   frame->Show(true);
   return explorer;
}

// Unlike OpenIndexingWindow, the factory puts the panel into a frame supplied by its caller and
// does not show it. The result of new is dropped because the frame owns the panel.
void InstallIndexingWindowFactory()
{
   SetIndexingWindowFactory([](wxFrame* frame, PeakList& peaks, WXPowderPatternGraph* graph)
                            { new WXCellExplorer(frame, &peaks, graph); });
}

} // namespace Delmora
