/*
 * Shows a background's interpolation points in a two-column grid and offers an import, a Bayesian
 * optimization and an automatic rebuild. The model's points are copied into two cached vectors by
 * the sync step, which marks the grid stale when they differ; the refresh step then writes the
 * cells from those vectors, not from the model. An edited cell goes the other way, through the
 * cached vectors into the model, and the result is read back. Positions are radians in the model
 * and degrees in the grid, except for time-of-flight patterns, which are shown unscaled.
 */
#include "wxCryst/diffraction/WXPowderPatternBackground.h"

#include <cstdio>

#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "wxCryst/diffraction/WXDiffractionCommon.h"
#include "wxCryst/diffraction/WXPowderPattern.h"
#include "wxCryst/framework/NumberParsing.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXFileDialog.h"

namespace Delmora
{

// The ids are handed out at run time, so they can be passed to Bind but cannot serve as case
// labels in a switch.
const int ID_BACKGROUND_IMPORT = TakeWindowId();
const int ID_BACKGROUND_OPTIMIZE_BAYESIAN = TakeWindowId();
const int ID_BACKGROUND_AUTOMATIC = TakeWindowId();
const int ID_BACKGROUND_GRID = TakeWindowId();

namespace
{
// Gives six decimals, so 28.64789 becomes "28.647890"; snprintf keeps the write inside the 64
// bytes.
wxString FormatValue(const double v)
{
   char buf[64];
   std::snprintf(buf, sizeof(buf), "%f", v);
   return wxString::FromAscii(buf);
}

// Exact comparison with no tolerance: the smallest change in a point counts as a difference. The
// size check comes first so that b is not read past its end.
bool SameVector(const RealVector& a, const RealVector& b)
{
   if (a.numElements() != b.numElements()) return false;
   for (int32_t i = 0; i < a.numElements(); ++i)
      if (a(i) != b(i)) return false;
   return true;
}
} // namespace

WXPowderPatternBackground::WXPowderPatternBackground(wxWindow* parent,
                                                     PowderPatternBackground* background)
   : WXRefinableObj(parent, background), mpBackground(background), mpGrid(nullptr),
     mGridStale(false), mIsSelfUpdating(false)
{
   if (mpWXTitle != nullptr) ColourTitle(mpWXTitle, wxColour(0, 255, 0));
   mpMenuBar->AddMenu("Object", ID_MENU_FILE);
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_BACKGROUND_IMPORT, "Import");
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_BACKGROUND_OPTIMIZE_BAYESIAN, "Bayesian Optimization");
   mpMenuBar->AddMenuItem(ID_MENU_FILE, ID_BACKGROUND_AUTOMATIC,
                          "New Automatic Background (Change Number of Points)");
   // Taken after the last item is added, so that the minimum size reflects the filled menu bar.
   mpSizer->SetItemMinSize(mpMenuBar, mpMenuBar->GetSize());
   mpGrid = new wxGrid(this, ID_BACKGROUND_GRID, wxDefaultPosition, wxSize(400, 300), wxWANTS_CHARS,
                       "panel");
   mpGrid->SetMinSize(wxSize(400, 300));
   // A width of -1 leaves the width unlimited, while the height stays at 300.
   mpGrid->SetMaxSize(wxSize(-1, 300));
   // Starts with no rows; the sync at the end of the constructor adds one for each interpolation
   // point.
   mpGrid->CreateGrid(0, 2, wxGrid::wxGridSelectCells);
   mpGrid->SetColLabelValue(0, "Position");
   mpGrid->SetColLabelValue(1, "Intensity");
   wxGridCellAttr* attr = new wxGridCellAttr;
   attr->SetRenderer(new wxGridCellFloatRenderer(10, 3));
   attr->SetEditor(new wxGridCellFloatEditor(10, 3));
   // Each SetColAttr call takes over one reference. The attribute is born with one and serves two
   // columns, so it needs a second, or it would be released once too often.
   attr->IncRef();
   mpGrid->SetColAttr(0, attr);
   mpGrid->SetColAttr(1, attr);
   mpSizer->Add(mpGrid, 0, 0, 0);
   Bind(wxEVT_MENU, &WXPowderPatternBackground::OnMenuImportBackground, this, ID_BACKGROUND_IMPORT);
   Bind(wxEVT_MENU, &WXPowderPatternBackground::OnMenuOptimizeBayesian, this,
        ID_BACKGROUND_OPTIMIZE_BAYESIAN);
   Bind(wxEVT_MENU, &WXPowderPatternBackground::OnMenuAutomaticBackground, this,
        ID_BACKGROUND_AUTOMATIC);
   mpGrid->Bind(wxEVT_GRID_CELL_CHANGED, &WXPowderPatternBackground::OnGridCellChange, this);
   RelayoutFromChild(nullptr);
   SyncFromModel(true, false);
}

WXPowderPatternBackground::~WXPowderPatternBackground() = default;

// Without a background or a parent pattern the answer is false, so positions are then treated as
// angles.
bool WXPowderPatternBackground::IsTimeOfFlight() const
{
   return mpBackground != nullptr && mpBackground->GetParentPattern() != nullptr &&
          mpBackground->GetParentPattern()->IsTimeOfFlight();
}

void WXPowderPatternBackground::DetachModel()
{
   WXRefinableObj::DetachModel();
   // The handlers and the sync test this pointer for null, so clearing it turns them into no-ops
   // on the model.
   mpBackground = nullptr;
}

void WXPowderPatternBackground::SyncFromModel(const bool refreshControls, const bool lockMutex)
{
   if (mDetached) return;
   {
      WXConditionalLock lock(mMutex, lockMutex);
      // During an optimization the cached points and the grid keep their last state; only the base
      // class part of the sync still runs.
      if (mpBackground != nullptr && !mpBackground->IsBeingOptimized())
      {
         const int n = mpBackground->GetNbInterpPoint();
         // Widgets may be changed only from the main thread. A sync from another thread updates
         // just the vectors and the flag, and RefreshControls adjusts the rows later.
         if (wxThread::IsMain())
         {
            const int r = mpGrid->GetNumberRows();
            if (n > r)
            {
               mpGrid->AppendRows(n - r);
               mGridStale = true;
            }
            else if (n < r)
            {
               // Rows are removed from the top, which shifts the remaining values; marking the
               // grid stale gets every cell rewritten.
               mpGrid->DeleteRows(0, r - n);
               mGridStale = true;
            }
         }
         if (!SameVector(mBackgroundInterpPointX, mpBackground->GetInterpX()) ||
             !SameVector(mBackgroundInterpPointIntensity, mpBackground->GetInterpIntensity()))
            mGridStale = true;
         // The flag stays set until RefreshControls has written the cells, so several syncs may
         // pass before one repaint.
         if (mGridStale)
         {
            mBackgroundInterpPointX = mpBackground->GetInterpX();
            mBackgroundInterpPointIntensity = mpBackground->GetInterpIntensity();
         }
      }
   }
   WXRefinableObj::SyncFromModel(refreshControls, false);
}

void WXPowderPatternBackground::RefreshControls(const bool lockMutex)
{
   if (mDetached) return;
   {
      WXConditionalLock lock(mMutex, lockMutex);
      const int n = mBackgroundInterpPointX.numElements();
      if (mpGrid->GetNumberRows() != n)
      {
         // The row count follows the points here too (a refresh requested from another thread).
         const int r = mpGrid->GetNumberRows();
         if (n > r)
            mpGrid->AppendRows(n - r);
         else
            mpGrid->DeleteRows(0, r - n);
         mGridStale = true;
      }
      if (mGridStale)
      {
         // While this is set, OnGridCellChange returns at once, so values written here are not
         // taken for user edits.
         mIsSelfUpdating = true;
         // Degrees per radian: a stored 0.5 is shown as 28.64789.
         const double scale = IsTimeOfFlight() ? 1 : 57.29578;
         for (int i = 0; i < n; ++i)
         {
            mpGrid->SetCellValue(i, 0, FormatValue(mBackgroundInterpPointX(i) * scale));
            mpGrid->SetCellValue(i, 1, FormatValue(mBackgroundInterpPointIntensity(i)));
         }
         mIsSelfUpdating = false;
         mGridStale = false;
      }
   }
   WXRefinableObj::RefreshControls(false);
}

void WXPowderPatternBackground::OnMenuImportBackground(wxCommandEvent&)
{
   if (mpBackground == nullptr) return;
   WXFileDialog dlg(this, "Choose background file with 2Theta Ibackgd", "", "", "*.*",
                    wxFD_OPEN | wxFD_FILE_MUST_EXIST);
   if (dlg.ShowModal() != wxID_OK) return;
   try
   {
      mpBackground->ImportUserBackground(FromWx(dlg.GetPath()));
   }
   catch (const DelmoraException& e)
   {
      ShowExclamation(this, e.GetMessage(), "Import failed");
   }
   // Runs after a failed import too, so the grid shows whatever the model now holds.
   SyncFromModel(true, false);
}

void WXPowderPatternBackground::OnMenuOptimizeBayesian(wxCommandEvent&)
{
   if (mpBackground == nullptr) return;
   // The parameters are freed for the optimization and fixed again below, also when it ends in a
   // DelmoraException, because the catch lets control continue.
   mpBackground->FreeAllPar();
   try
   {
      mpBackground->OptimizeBayesian();
   }
   catch (const DelmoraException& e)
   {
      ShowExclamation(this, e.GetMessage(), "Bayesian Optimization");
   }
   mpBackground->FixAllPar();
   SyncFromModel(false, false);
   RefreshControls(false);
}

void WXPowderPatternBackground::OnMenuAutomaticBackground(wxCommandEvent&)
{
   CommitPendingInput();
   if (mpBackground == nullptr || mpBackground->GetParentPattern() == nullptr) return;
   long n = 0;
   if (!AskInteger(this, "Number of Interpolation Points",
                   "Automatic Bayesian (David-Sivia) Background", "20", n))
      return;
   const PowderPattern& pattern = *mpBackground->GetParentPattern();
   // The new points are spread over the pattern's X range, which takes at least two observed
   // points.
   if (pattern.GetNbPoint() < 2)
   {
      ShowExclamation(this,
                      "The pattern has no observed points: import or simulate a pattern first.",
                      "Automatic background");
      return;
   }
   try
   {
      // An entry of 1, 0 or a negative number becomes 2, the fewest points that span a range.
      MakeAutomaticBackground(*mpBackground, pattern, n < 2 ? 2 : n);
   }
   catch (const DelmoraException& e)
   {
      ShowExclamation(this, e.GetMessage(), "Automatic background");
   }
   SyncFromModel(true, false);
}

void WXPowderPatternBackground::OnGridCellChange(wxGridEvent& event)
{
   if (mIsSelfUpdating || mpBackground == nullptr) return;
   const int row = event.GetRow(), col = event.GetCol();
   const std::string text = FromWx(mpGrid->GetCellValue(row, col));
   // Empty text changes nothing in the model; the refresh below puts the old value back in the
   // cell.
   if (!text.empty() && row < mBackgroundInterpPointX.numElements())
   {
      double v = ParseLeadingDouble(text);
      if (col == 0)
      {
         // Back to radians: an entry of 30 is stored as about 0.5236.
         if (!IsTimeOfFlight()) v *= 0.017453292;
         mBackgroundInterpPointX(row) = REAL(v);
      }
      else
         mBackgroundInterpPointIntensity(row) = REAL(v);
      try
      {
         // The model takes both vectors whole, even though one cell changed.
         mpBackground->SetInterpPoints(mBackgroundInterpPointX, mBackgroundInterpPointIntensity);
      }
      catch (const DelmoraException& e)
      {
         ShowExclamation(this, e.GetMessage(), "Background point refused");
      }
      // Read back whether the points were accepted or refused, so a refused entry does not linger
      // in the cached vectors.
      mBackgroundInterpPointX = mpBackground->GetInterpX();
      mBackgroundInterpPointIntensity = mpBackground->GetInterpIntensity();
   }
   // Forces a rewrite even when no value changed, so the cell text returns to the standard format.
   mGridStale = true;
   RefreshControls(false);
   if (PowderPattern* pattern = mpBackground->GetParentPattern()) pattern->RefreshWindow();
}

} // namespace Delmora
