// The graph of a powder pattern in a frame of its own: observed intensities with error bars,
// the calculated curve, the cumulative chi-square and the reflection labels of each phase,
// with zoom by mouse, keys and wheel, three horizontal and three vertical scales, a popup
// menu and the position under the pointer in the frame's status bar. It also keeps the peak
// list that the indexing window works on.
//
// Threads: SetPatternData runs in the GUI thread or in the optimisation worker (always under
// the owner's mutex); it copies everything drawn (curves and labels) under the graph's mutex.
// Painting reads these copies only. The owner's pointer to the graph is cleared under the
// owner's mutex when the graph goes.
#ifndef WXCRYST_WXPOWDERPATTERNGRAPH_H
#define WXCRYST_WXPOWDERPATTERNGRAPH_H

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wx/dc.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/thread.h>
#include <wx/window.h>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/RefinableParType.h"
#include "Delmora/indexing/Indexing.h"
#include "wxCryst/diffraction/PowderGraphView.h"

namespace Delmora
{

class PowderPattern;
class WXPowderPattern;
class WXPowderPatternGraph;

extern const int ID_POWDER_GRAPH_REDRAW_REQUEST;
extern const int ID_POWDER_GRAPH_UPDATE;
extern const int ID_POWDER_GRAPH_TOGGLE_LABELS;
extern const int ID_POWDER_GRAPH_XSCALE_DATA;
extern const int ID_POWDER_GRAPH_XSCALE_D;
extern const int ID_POWDER_GRAPH_XSCALE_2PID;
extern const int ID_POWDER_GRAPH_YSCALE_LINEAR;
extern const int ID_POWDER_GRAPH_YSCALE_SQRT;
extern const int ID_POWDER_GRAPH_YSCALE_LOG;
extern const int ID_POWDER_GRAPH_TOGGLE_PEAKS;
extern const int ID_POWDER_GRAPH_FIND_PEAKS;
extern const int ID_POWDER_GRAPH_ADD_PEAK;
extern const int ID_POWDER_GRAPH_REMOVE_PEAK;
extern const int ID_POWDER_GRAPH_INDEX;

/// Builds the indexing window inside frame on the graph's peak list (installed by the
/// indexing window's code; without it the popup's indexing item stays disabled).
typedef std::function<void(wxFrame* frame, PeakList& peaks, WXPowderPatternGraph* graph)>
   IndexingWindowFactory;
void SetIndexingWindowFactory(IndexingWindowFactory factory);
bool HasIndexingWindowFactory();

class WXPowderPatternGraph : public wxWindow
{
public:
   WXPowderPatternGraph(wxFrame* frame, WXPowderPattern* owner);
   ~WXPowderPatternGraph() override;

   /// Any thread, under the owner's mutex. X in radians or microseconds.
   void SetPatternData(const RealVector& x, const RealVector& obs, const RealVector& calc,
                       const RealVector& sigma, const RealVector& chi2Cumul);
   void ResetAxisLimits();
   /// The owner goes (called under its mutex): no model access after this.
   void DetachOwner();

   void OnPaint(wxPaintEvent& event);
   void OnMouse(wxMouseEvent& event);
   void OnMouseWheel(wxMouseEvent& event);
   void OnKeyDown(wxKeyEvent& event);
   void OnUpdate(wxCommandEvent& event);
   void OnToggleDisplay(wxCommandEvent& event);
   void OnChangeScale(wxCommandEvent& event);
   void OnFindPeaks(wxCommandEvent& event);
   void OnAddRemovePeak(wxCommandEvent& event);
   void OnOpenIndexingWindow(wxCommandEvent& event);
   void OnRedrawRequest(wxUpdateUIEvent& event);

   PowderViewLimits GetView();
   void SetView(const PowderViewLimits& view);
   long GetXScale() const { return mXScale; }
   long GetYScale() const { return mYScale; }
   bool ShowsLabels() const { return mShowLabels; }
   wxMenu* GetPopupMenu() const { return mpPopUpMenu; }
   PeakList& GetPeakList() { return mPeakList; }
   /// The label lists as last copied (position in the graph's X unit, text, intensity).
   struct Label
   {
      double x;
      std::string text;
      double intensity;
   };
   std::vector<std::vector<Label>> GetLabelLists();
   /// Pixel transforms of the current view and client size.
   int DataToScreenX(double x);
   int DataToScreenY(double intensity);
   double ScreenToDataX(int column);
   double ScreenToDataY(int row);
   /// The label texts written by the last paint, with the colour class of their list.
   const std::vector<std::pair<std::string, int>>& GetLastPaintedLabels() const
   {
      return mLastLabels;
   }
   /// The graph drawn into an image of its client size, as painted.
   wxImage RenderToImage();
   /// Number of data sets received (in all, and from threads other than the GUI thread).
   long GetDataCount() const { return mDataCount; }
   long GetWorkerDataCount() const { return mWorkerDataCount; }
   /// True when the last paint drew the curves completely.
   bool LastPaintComplete() const { return mLastPaintComplete; }

private:
   void Draw(wxDC& dc, const wxSize& size);
   PowderXScale MakeXScale() const;
   void PostRedraw();

   WXPowderPattern* mpOwner;
   PowderPattern* mpPattern;
   std::vector<double> mX, mObs, mCalc, mSigma, mChi2Cumul;
   bool mIsTOF;
   long mNbPointUsed;
   long mMargin;
   PowderViewLimits mView;
   wxFrame* mpParentFrame;
   wxMutex mMutex;
   wxMenu* mpPopUpMenu;
   bool mIsDragging;
   double mDragX0, mDragI0;
   int mLastRightClickColumn;
   RefinableObjClock mClockAxisLimits;
   bool mShowLabels;
   bool mShowPeaks;
   std::vector<std::vector<Label>> mvLabelList;
   PeakList mPeakList;
   long mXScale;
   long mYScale;
   std::vector<std::pair<std::string, int>> mLastLabels;
   bool mLastPaintComplete;
   std::atomic<long> mDataCount{0}, mWorkerDataCount{0};
};

} // namespace Delmora

#endif
