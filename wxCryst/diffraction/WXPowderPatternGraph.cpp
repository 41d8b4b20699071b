/*
 * Draws a powder pattern with its labels and peaks, and lets the user zoom, change scales and edit
 * the peak list. SetPatternData copies the model's vectors into members, with angles turned into
 * degrees, and asks for a repaint; Draw then works from these copies. The mouse, wheel and key
 * handlers change mView, tick mClockAxisLimits and post a redraw. The recursive mMutex guards the
 * copies, the view and the peak list, because data may arrive from a worker thread. OnFindPeaks
 * must find enough peaks before the indexing window can be opened from the menu.
 */
#include "wxCryst/diffraction/WXPowderPatternGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/statusbr.h>

#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "wxCryst/diffraction/WXDiffractionCommon.h"
#include "wxCryst/diffraction/WXPowderPattern.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXIds.h"

namespace Delmora
{

const int ID_POWDER_GRAPH_REDRAW_REQUEST = TakeWindowId();
const int ID_POWDER_GRAPH_UPDATE = TakeWindowId();
const int ID_POWDER_GRAPH_TOGGLE_LABELS = TakeWindowId();
const int ID_POWDER_GRAPH_XSCALE_DATA = TakeWindowId();
const int ID_POWDER_GRAPH_XSCALE_D = TakeWindowId();
const int ID_POWDER_GRAPH_XSCALE_2PID = TakeWindowId();
const int ID_POWDER_GRAPH_YSCALE_LINEAR = TakeWindowId();
const int ID_POWDER_GRAPH_YSCALE_SQRT = TakeWindowId();
const int ID_POWDER_GRAPH_YSCALE_LOG = TakeWindowId();
const int ID_POWDER_GRAPH_TOGGLE_PEAKS = TakeWindowId();
const int ID_POWDER_GRAPH_FIND_PEAKS = TakeWindowId();
const int ID_POWDER_GRAPH_ADD_PEAK = TakeWindowId();
const int ID_POWDER_GRAPH_REMOVE_PEAK = TakeWindowId();
const int ID_POWDER_GRAPH_INDEX = TakeWindowId();

namespace
{
// The model works in radians and this window in degrees, so these factors are applied at each
// crossing, except for time of flight. The first is rounded: a round trip is exact to about one
// part in 100 million, not to the last bit.
const double kRad2Deg = 57.29578;
const double kDeg2Rad = 0.017453292519943295;

// The static lives inside the function so that it is built on first use. A factory can thus be
// registered from another file's static initialisers, whatever their order.
IndexingWindowFactory& IndexingFactory()
{
   static IndexingWindowFactory factory;
   return factory;
}

// The result is cut at 63 characters, and FromAscii expects plain 7-bit text, so the format must
// not hold a degree sign or other accented characters.
wxString Format(const char* format, const double v)
{
   char buf[64];
   std::snprintf(buf, sizeof(buf), format, v);
   return wxString::FromAscii(buf);
}
} // namespace

void SetIndexingWindowFactory(IndexingWindowFactory factory)
{
   IndexingFactory() = std::move(factory);
}
bool HasIndexingWindowFactory()
{
   return bool(IndexingFactory());
}

// A null owner is accepted and gives a null pattern, which the other methods test for. The mutex
// is recursive because methods that hold it call others that lock it again, as OnMouse does with
// ResetAxisLimits. wxWANTS_CHARS lets the arrow keys reach OnKeyDown instead of moving the focus.
WXPowderPatternGraph::WXPowderPatternGraph(wxFrame* frame, WXPowderPattern* owner)
   : wxWindow(frame, -1, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "panel"), mpOwner(owner),
     mpPattern(owner != nullptr ? owner->GetPattern() : nullptr), mIsTOF(false), mNbPointUsed(0),
     mMargin(kPowderGraphMargin), mpParentFrame(frame), mMutex(wxMUTEX_RECURSIVE),
     mpPopUpMenu(new wxMenu("Powder Pattern")), mIsDragging(false), mDragX0(0), mDragI0(0),
     mLastRightClickColumn(0), mShowLabels(true), mShowPeaks(true), mXScale(0), mYScale(0),
     mLastPaintComplete(false)
{
   // wxAutoBufferedPaintDC in OnPaint requires this style; it also stops the system from erasing
   // the background before each paint, which would flicker.
   SetBackgroundStyle(wxBG_STYLE_PAINT);
   mpPopUpMenu->Append(ID_POWDER_GRAPH_UPDATE, "&Update");
   mpPopUpMenu->Append(ID_POWDER_GRAPH_TOGGLE_LABELS, "&Hide labels");
   mpPopUpMenu->AppendSeparator();
   mpPopUpMenu->Append(ID_POWDER_GRAPH_XSCALE_DATA, "&X scale: 2theta/TOF");
   mpPopUpMenu->Append(ID_POWDER_GRAPH_XSCALE_D, "&X scale: Q=1/d");
   mpPopUpMenu->Append(ID_POWDER_GRAPH_XSCALE_2PID, "&X scale: Q=2pi/d");
   mpPopUpMenu->Append(ID_POWDER_GRAPH_YSCALE_LINEAR, "&Y scale: I");
   mpPopUpMenu->Append(ID_POWDER_GRAPH_YSCALE_SQRT, "&Y scale: sqrt(I)");
   mpPopUpMenu->Append(ID_POWDER_GRAPH_YSCALE_LOG, "&Y scale: log10(I)");
   // The peak search and the indexing window it leads to.
   mpPopUpMenu->AppendSeparator();
   mpPopUpMenu->Append(ID_POWDER_GRAPH_FIND_PEAKS, "&Find peaks");
   mpPopUpMenu->Append(ID_POWDER_GRAPH_TOGGLE_PEAKS, "Hide peaks");
   mpPopUpMenu->Append(ID_POWDER_GRAPH_ADD_PEAK, "&Add peak");
   mpPopUpMenu->Append(ID_POWDER_GRAPH_REMOVE_PEAK, "&Remove peak");
   mpPopUpMenu->Append(ID_POWDER_GRAPH_INDEX, "&Index (find cell)");
   // These entries need a peak list, so they stay grey until OnFindPeaks enables them.
   for (int id : {ID_POWDER_GRAPH_TOGGLE_PEAKS, ID_POWDER_GRAPH_ADD_PEAK,
                  ID_POWDER_GRAPH_REMOVE_PEAK, ID_POWDER_GRAPH_INDEX})
      mpPopUpMenu->Enable(id, false);

   mShowLabels = ReadPreferenceBool("PowderPattern/BOOL/Default-display reflection indices", true);
   mpPopUpMenu->SetLabel(ID_POWDER_GRAPH_TOGGLE_LABELS,
                         mShowLabels ? "Hide labels" : "Show labels");
   // The stored preferences are clamped to the three known scales, 0 to 2: a stored 7 becomes 2
   // and a stored -1 becomes 0.
   mXScale = std::min(2L, std::max(0L, ReadPreferenceLong("PowderPattern/LONG/graph x scale", 0)));
   mYScale = std::min(2L, std::max(0L, ReadPreferenceLong("PowderPattern/LONG/graph y scale", 0)));
   const int xIds[] = {ID_POWDER_GRAPH_XSCALE_DATA, ID_POWDER_GRAPH_XSCALE_D,
                       ID_POWDER_GRAPH_XSCALE_2PID};
   const int yIds[] = {ID_POWDER_GRAPH_YSCALE_LINEAR, ID_POWDER_GRAPH_YSCALE_SQRT,
                       ID_POWDER_GRAPH_YSCALE_LOG};
   // The entry of the scale in use is greyed out, which also shows the user which one is active.
   // OnChangeScale keeps this up to date.
   for (int i = 0; i < 3; ++i)
   {
      mpPopUpMenu->Enable(xIds[i], i != mXScale);
      mpPopUpMenu->Enable(yIds[i], i != mYScale);
   }

   Bind(wxEVT_PAINT, &WXPowderPatternGraph::OnPaint, this);
   for (const wxEventTypeTag<wxMouseEvent>& type :
        {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
         wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK, wxEVT_MOTION,
         wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW})
      Bind(type, &WXPowderPatternGraph::OnMouse, this);
   Bind(wxEVT_MOUSEWHEEL, &WXPowderPatternGraph::OnMouseWheel, this);
   Bind(wxEVT_CHAR, &WXPowderPatternGraph::OnKeyDown, this);
   Bind(wxEVT_MENU, &WXPowderPatternGraph::OnUpdate, this, ID_POWDER_GRAPH_UPDATE);
   Bind(wxEVT_MENU, &WXPowderPatternGraph::OnToggleDisplay, this, ID_POWDER_GRAPH_TOGGLE_LABELS);
   Bind(wxEVT_MENU, &WXPowderPatternGraph::OnToggleDisplay, this, ID_POWDER_GRAPH_TOGGLE_PEAKS);
   for (int id : xIds) Bind(wxEVT_MENU, &WXPowderPatternGraph::OnChangeScale, this, id);
   for (int id : yIds) Bind(wxEVT_MENU, &WXPowderPatternGraph::OnChangeScale, this, id);
   Bind(wxEVT_MENU, &WXPowderPatternGraph::OnFindPeaks, this, ID_POWDER_GRAPH_FIND_PEAKS);
   Bind(wxEVT_MENU, &WXPowderPatternGraph::OnAddRemovePeak, this, ID_POWDER_GRAPH_ADD_PEAK);
   Bind(wxEVT_MENU, &WXPowderPatternGraph::OnAddRemovePeak, this, ID_POWDER_GRAPH_REMOVE_PEAK);
   Bind(wxEVT_MENU, &WXPowderPatternGraph::OnOpenIndexingWindow, this, ID_POWDER_GRAPH_INDEX);
   // Receives the event queued by PostRedraw, so that the Refresh call happens in the main thread.
   Bind(wxEVT_UPDATE_UI, &WXPowderPatternGraph::OnRedrawRequest, this,
        ID_POWDER_GRAPH_REDRAW_REQUEST);
   // Screen positions depend on the window size, so the whole window is redrawn, not just the
   // newly exposed strip. Skip() leaves the event to the default handling as well.
   Bind(wxEVT_SIZE,
        [this](wxSizeEvent& event)
        {
           Refresh(false);
           event.Skip();
        });
   // Comes last, when the members, the menu and the bindings are ready for the data.
   if (mpOwner != nullptr) mpOwner->SyncFromModel(true, false);
}

// The owner is told first, unless DetachOwner has already cut the link. A popup menu does not
// belong to the window in wx, so it is deleted here.
WXPowderPatternGraph::~WXPowderPatternGraph()
{
   if (mpOwner != nullptr) mpOwner->NotifyGraphDeleted(this);
   delete mpPopUpMenu;
}

// Clears both pointers under the lock, so that a drawing in progress finishes with the pattern it
// began with. The copied curves and labels stay, and Draw can still show them.
void WXPowderPatternGraph::DetachOwner()
{
   wxMutexLocker lock(mMutex);
   mpOwner = nullptr;
   mpPattern = nullptr;
}

// Bundles the chosen X scale with the conversions to and from sin(theta)/lambda, which equals
// 1/(2d). The functions hold the pattern's raw pointer, so the result is made afresh for each use
// and must not outlive the pattern. Without a pattern both functions stay empty, and a caller must
// test for that before calling them.
PowderXScale WXPowderPatternGraph::MakeXScale() const
{
   PowderXScale xs;
   xs.scale = mXScale;
   PowderPattern* pattern = mpPattern;
   const bool tof = mIsTOF;
   if (pattern == nullptr) return xs;
   xs.xToStol = [pattern, tof](double x)
   { return double(pattern->XToSinThetaOverLambda(REAL(tof ? x : x * kDeg2Rad))); };
   xs.stolToX = [pattern, tof](double stol)
   {
      const double x = pattern->SinThetaOverLambdaToX(REAL(stol));
      return tof ? x : x * kRad2Deg;
   };
   return xs;
}

// May be called from a worker thread. The mutex is locked by hand instead of with a locker because
// it is released around ResetAxisLimits, so each early return must unlock it. Without a pattern
// the old copies are kept.
void WXPowderPatternGraph::SetPatternData(const RealVector& x, const RealVector& obs,
                                          const RealVector& calc, const RealVector& sigma,
                                          const RealVector& chi2Cumul)
{
   mMutex.Lock();
   if (mpPattern == nullptr)
   {
      mMutex.Unlock();
      return;
   }
   mIsTOF = mpPattern->IsTimeOfFlight();
   mX = ToDoubleVector(x);
   if (!mIsTOF)
      for (double& v : mX) v *= kRad2Deg;
   mObs = ToDoubleVector(obs);
   mCalc = ToDoubleVector(calc);
   mSigma = ToDoubleVector(sigma);
   mChi2Cumul = ToDoubleVector(chi2Cumul);
   mNbPointUsed = long(mpPattern->GetNbPointUsed());
   // The view is reset at the first data, or when the observed data are newer than the last change
   // of the axes. A new calculation alone therefore keeps the user's zoom. mX and mObs must
   // already be filled, as the new limits come from them.
   const bool reset = !mView.IsSet() || mpPattern->GetClockObs() > mClockAxisLimits;
   if (reset)
   {
      mMutex.Unlock();
      ResetAxisLimits();
      mMutex.Lock();
   }
   // Copies of the labels: the model rebuilds its lists during calculations. One list per
   // phase, so that the first phase's labels take the first colour: a background has none.
   mvLabelList.clear();
   const long n = long(std::min(mObs.size(), mCalc.size()));
   for (int32_t i = 0; i < mpPattern->GetPowderPatternComponentRegistry().GetCount(); ++i)
   {
      const PowderPatternComponent& component = mpPattern->GetPowderPatternComponent(i);
      if (dynamic_cast<const PowderPatternBackground*>(&component) != nullptr) continue;
      const PowderPatternLabelList& source = component.GetPatternLabelList();
      std::vector<Label> list;
      list.reserve(source.size());
      for (const auto& label : source)
      {
         Label l;
         l.x = mIsTOF ? label.first : label.first * kRad2Deg;
         l.text = label.second;
         // The index is looked up with the label's own X, before conversion to degrees, and is
         // clamped to the copied points. With no points n - 1 is -1, but the test of n below then
         // gives 0 without reading the vectors.
         long index = long(mpPattern->XToPointIndex(label.first));
         index = std::min(std::max(index, 0L), n - 1);
         l.intensity = n > 0 ? std::max(mCalc[size_t(index)], mObs[size_t(index)]) : 0;
         list.push_back(l);
      }
      mvLabelList.push_back(std::move(list));
   }
   mMutex.Unlock();
   ++mDataCount;
   // wx windows may be refreshed only from the main thread; a worker queues an event instead.
   if (wxThread::IsMain())
      Refresh(false);
   else
   {
      ++mWorkerDataCount;
      PostRedraw();
   }
}

// Fits the view to the data but does not redraw, which is left to the caller. The tick makes the
// view newer than the present observed data, so the next SetPatternData does not reset it again.
// The mutex is unlocked only if this call obtained it.
void WXPowderPatternGraph::ResetAxisLimits()
{
   const bool locked = mMutex.Lock() == wxMUTEX_NO_ERROR;
   ResetPowderView(mX, mObs, mView);
   mClockAxisLimits.Tick();
   if (locked) mMutex.Unlock();
}

PowderViewLimits WXPowderPatternGraph::GetView()
{
   wxMutexLocker lock(mMutex);
   return mView;
}

// The limits given may be adjusted by MakeViewValid, so GetView can return other values than those
// passed here.
void WXPowderPatternGraph::SetView(const PowderViewLimits& view)
{
   {
      wxMutexLocker lock(mMutex);
      mView = view;
      MakeViewValid(mView);
      mClockAxisLimits.Tick();
   }
   Refresh(false);
}

// Returns a copy made under the lock, which stays valid when SetPatternData rebuilds the lists.
std::vector<std::vector<WXPowderPatternGraph::Label>> WXPowderPatternGraph::GetLabelLists()
{
   wxMutexLocker lock(mMutex);
   return mvLabelList;
}

// This and the three conversions below read mView without locking. The mouse and peak handlers
// call them with mMutex held, so that the view cannot change between two conversions.
int WXPowderPatternGraph::DataToScreenX(const double x)
{
   return PowderDataToScreenX(mView, MakeXScale(), GetClientSize().GetWidth(), x);
}
int WXPowderPatternGraph::DataToScreenY(const double intensity)
{
   return PowderDataToScreenY(mView, mYScale, GetClientSize().GetHeight(), intensity);
}
double WXPowderPatternGraph::ScreenToDataX(const int column)
{
   return PowderScreenToDataX(mView, MakeXScale(), GetClientSize().GetWidth(), column);
}
double WXPowderPatternGraph::ScreenToDataY(const int row)
{
   return PowderScreenToDataY(mView, mYScale, GetClientSize().GetHeight(), row);
}

// AddPendingEvent copies the event into a queue and returns at once, so this can be called from a
// worker thread or with the mutex held. The repaint follows when the main loop handles the event.
void WXPowderPatternGraph::PostRedraw()
{
   wxUpdateUIEvent event(ID_POWDER_GRAPH_REDRAW_REQUEST);
   event.SetEventObject(this);
   AddPendingEvent(event);
}

void WXPowderPatternGraph::OnRedrawRequest(wxUpdateUIEvent&)
{
   Refresh(false);
}

void WXPowderPatternGraph::OnPaint(wxPaintEvent&)
{
   wxAutoBufferedPaintDC dc(this);
   Draw(dc, GetClientSize());
}

// Draws the same picture as OnPaint, but into a bitmap. A bitmap needs at least one pixel each
// way, hence the minimum of 1. The inner block destroys the memory DC, which releases the bitmap
// before it is converted.
wxImage WXPowderPatternGraph::RenderToImage()
{
   const wxSize size = GetClientSize();
   wxBitmap bitmap(std::max(1, size.GetWidth()), std::max(1, size.GetHeight()), 24);
   {
      wxMemoryDC dc(bitmap);
      Draw(dc, size);
   }
   return bitmap.ConvertToImage();
}

// Paints from back to front: error bars, axes, curves, then labels. The mutex is held throughout,
// so the data cannot change halfway. mLastPaintComplete turns true only at the end, and stays
// false when there is nothing to draw. The Y axis stands 3 margins from the left and the X axis 1
// margin from the bottom.
void WXPowderPatternGraph::Draw(wxDC& dc, const wxSize& size)
{
   wxMutexLocker lock(mMutex);
   mLastPaintComplete = false;
   mLastLabels.clear();
   dc.SetBackground(*wxWHITE_BRUSH);
   dc.Clear();
   if (mObs.empty() || mCalc.empty()) return;
   dc.SetFont(*wxNORMAL_FONT);
   MakeViewValid(mView);
   const int W = size.GetWidth(), H = size.GetHeight(), m = int(mMargin);
   const PowderXScale xs = MakeXScale();
   // The copied vectors may differ in length; the shortest sets how many points can be read from
   // all three.
   const size_t n = std::min(std::min(mX.size(), mObs.size()), mCalc.size());
   auto sx = [&](double x) { return PowderDataToScreenX(mView, xs, W, x); };
   auto sy = [&](double i) { return PowderDataToScreenY(mView, mYScale, H, i); };
   auto inside = [&](double x) { return x > mView.xmin && x < mView.xmax; };

   // Error bars
   dc.SetPen(*wxLIGHT_GREY_PEN);
   // The whole bar is one sigma high: an observed 100 with a sigma of 10 gives a line from 95 to
   // 105.
   for (size_t i = 0; i < n && i < mSigma.size(); ++i)
      if (inside(mX[i]))
      {
         const int x = sx(mX[i]);
         dc.DrawLine(x, sy(mObs[i] - mSigma[i] / 2), x, sy(mObs[i] + mSigma[i] / 2));
      }
   // Axes and ticks
   dc.SetPen(*wxBLACK_PEN);
   dc.SetTextForeground(*wxBLACK);
   dc.DrawLine(3 * m, H - m, 3 * m, m);
   dc.DrawLine(3 * m, H - m, W, H - m);
   // Ticks are chosen in the scaled coordinate and turned back into intensity for their position
   // and text. The labels thus show the intensity itself, not its square root or logarithm.
   for (double t : PowderTicks(PowderYToV(mYScale, mView.imin), PowderYToV(mYScale, mView.imax)))
   {
      const double intensity = PowderVToY(mYScale, t);
      const int y = sy(intensity);
      dc.DrawLine(3 * m - 3, y, 3 * m + 3, y);
      const wxString text = Format("%g", intensity);
      wxCoord tw, th;
      dc.GetTextExtent(text, &tw, &th);
      dc.DrawText(text, 3 * m - 3 - tw, y - th / 2);
   }
   // Here the text is the scaled value t, so the axis reads in the chosen unit, while x is used
   // just to find the column.
   for (double t : PowderTicks(xs.ToU(mView.xmin), xs.ToU(mView.xmax)))
   {
      const double x = xs.FromU(t);
      const int column = sx(x);
      dc.DrawLine(column, H - m - 3, column, H - m + 3);
      const wxString text = Format("%g", t);
      wxCoord tw, th;
      dc.GetTextExtent(text, &tw, &th);
      dc.DrawText(text, column - tw / 2, H - m + 6);
   }
   // Curves: cumulative chi-square, observed, calculated.
   auto polyline =
      [&](const std::vector<double>& y, size_t count, const std::function<double(double)>& f)
   {
      count = std::min(count, std::min(y.size(), mX.size()));
      if (count == 0) return;
      int x0 = sx(mX[0]), y0 = sy(f(y[0]));
      for (size_t i = 1; i < count; ++i)
      {
         if (!inside(mX[i])) continue;
         const int x1 = sx(mX[i]), y1 = sy(f(y[i]));
         dc.DrawLine(x0, y0, x1, y1);
         x0 = x1;
         y0 = y1;
      }
   };
   // The number of used points is held between 0 and the length of the cumulative vector, so that
   // used - 1 is a valid index in the test below.
   const size_t used = size_t(std::max(0L, std::min(mNbPointUsed, long(mChi2Cumul.size()))));
   if (used > 0 && mChi2Cumul[used - 1] > 0)
   {
      // Chi-square has its own range, so it is stretched to fill the view, its last used value
      // reaching the top. With limits 0 and 1000 and a last value of 50, a value of 25 is drawn at
      // 500. The test above keeps last from being zero.
      const double last = mChi2Cumul[used - 1], lo = mView.imin, range = mView.imax - mView.imin;
      dc.SetPen(*wxGREY_PEN);
      polyline(mChi2Cumul, used, [&](double c) { return lo + c * range / last; });
   }
   dc.SetPen(wxPen(wxColour(0, 255, 255)));
   polyline(mObs, n, [](double v) { return v; });
   dc.SetPen(wxPen(wxColour(255, 0, 0)));
   polyline(mCalc, n, [](double v) { return v; });

   // Labels: the phases', then the peaks and the indexed reflections.
   std::vector<std::vector<Label>> lists;
   // A list's position here decides its colour further down, so the order matters: phases first,
   // then peaks, then indexed reflections.
   if (mShowLabels) lists = mvLabelList;
   if (mShowPeaks && mPeakList.GetNbPeak() > 0 && mpPattern != nullptr)
   {
      // Gives the height at which a peak label stands: the higher of the observed and calculated
      // values. For increasing X it takes the first point at or after x, limited to the last one.
      // A binary search does not work on decreasing X, so its result is then replaced by a full
      // scan.
      auto intensityAt = [&](double x)
      {
         auto it = std::lower_bound(mX.begin(), mX.end(), x);
         size_t i = mX.empty() ? 0 : size_t(std::min<long>(long(it - mX.begin()), long(n) - 1));
         if (!mX.empty() && mX.front() > mX.back())
         {
            // decreasing X (time of flight): nearest by scan
            double best = 1e300;
            for (size_t j = 0; j < n; ++j)
               if (std::fabs(mX[j] - x) < best) best = std::fabs(mX[j] - x), i = j;
         }
         return n > 0 ? std::max(mObs[i], mCalc[i]) : 0.0;
      };
      std::vector<Label> peaks;
      for (const PeakList::Peak& p : mPeakList.GetPeaks())
      {
         // dobs holds 1/d, and half of it is sin(theta)/lambda: d = 2 gives dobs = 0.5 and 0.25
         // for the conversion.
         double x = xs.stolToX ? xs.stolToX(p.dobs * 0.5) : 0;
         char buf[128];
         const double d = p.dobs != 0 ? 1 / p.dobs : 0;
         if (p.isSpurious)
            std::snprintf(
               buf, sizeof(buf),
               mIsTOF ? "x=%6.3f d=%6.3fA SPURIOUS?" : "x=%6.3f\xC2\xB0 d=%6.3fA SPURIOUS?", x, d);
         else
            std::snprintf(buf, sizeof(buf), "x=%6.2f d=%6.3fA", x, d);
         peaks.push_back({x, buf, intensityAt(x)});
      }
      lists.push_back(peaks);
      if (!mPeakList.mCalcLines.empty())
      {
         std::vector<Label> hkl;
         for (const PeakList::Peak& p : mPeakList.mCalcLines)
         {
            // d2calc is the square of 1/d, so the root comes before the halving: 0.25 gives 0.5,
            // then 0.25. The maximum with 0 keeps a negative value out of the root.
            const double x =
               xs.stolToX ? xs.stolToX(std::sqrt(std::max(0.0, double(p.d2calc))) * 0.5) : 0;
            char buf[64];
            std::snprintf(buf, sizeof(buf), "?(%2d %2d %2d)?", p.h, p.k, p.l);
            hkl.push_back({x, buf, intensityAt(x)});
         }
         lists.push_back(hkl);
      }
   }
   static const wxColour kPens[] = {wxColour(0, 0, 0), wxColour(0, 255, 255), wxColour(0, 255, 0),
                                    wxColour(255, 0, 0), wxColour(128, 128, 128)};
   static const wxColour kTexts[] = {wxColour(0, 0, 0), wxColour(0, 255, 255), wxColour(0, 255, 0),
                                     wxColour(255, 0, 0), wxColour(192, 192, 192)};
   // Moves successive texts to different heights so that close neighbours overlap less. It is not
   // reset between lists, as labels of different phases can also be close together.
   int stagger = 1;
   for (size_t k = 0; k < lists.size(); ++k)
   {
      const int cls = PowderLabelColourClass(k);
      dc.SetPen(wxPen(kPens[cls]));
      dc.SetTextForeground(kTexts[cls]);
      long count = 0;
      for (const Label& label : lists[k])
      {
         if (label.x < mView.xmin || label.x > mView.xmax) continue;
         // Only labels inside the view are counted, separately for each list. The first 100 get a
         // tick and text, the next 100 a tick alone, and the 201st ends the list. Zooming in
         // therefore brings back the missing texts.
         if (++count > 200)
         {
            std::cout << "Too many labels (>100): displaying only first 100 and ticking 100 more..."
                      << std::endl;
            break;
         }
         const int x = sx(label.x), y = sy(label.intensity);
         dc.DrawLine(x, y - 5, x, y - 10);
         if (count > 100) continue;
         const wxString text = ToWx(label.text);
         wxCoord tw, th;
         dc.GetTextExtent(text, &tw, &th);
         dc.DrawText(text, x - tw / 2, y - 10 - th * stagger);
         // Records the texts really written, with their colour class; labels that get just a tick
         // are left out.
         mLastLabels.emplace_back(label.text, cls);
         stagger = NextStaggerLevel(stagger);
      }
   }
   mLastPaintComplete = true;
}

// A zoom starts with the first movement made with the left button down, and is applied when the
// button is released. A double click restores the full view, and a right click opens the menu.
void WXPowderPatternGraph::OnMouse(wxMouseEvent& event)
{
   if (event.Leaving()) return;
   // The handler runs in the main thread and must not wait for a worker that holds the mutex. The
   // event is dropped instead, and a drag in progress is given up.
   if (mMutex.TryLock() != wxMUTEX_NO_ERROR)
   {
      mIsDragging = false;
      return;
   }
   // Releases the mutex on each of the return paths below.
   struct Unlocker
   {
      wxMutex& mutex;
      ~Unlocker() { mutex.Unlock(); }
   } unlocker{mMutex};
   const wxSize size = GetClientSize();
   const wxPoint pos = event.GetPosition();
   if (pos.x > size.GetWidth() || pos.y > size.GetHeight() || mObs.empty()) return;
   const double x = ScreenToDataX(pos.x), intensity = ScreenToDataY(pos.y);
   if (mpPattern != nullptr && mpParentFrame != nullptr && mpParentFrame->GetStatusBar() != nullptr)
   {
      const REAL modelX = REAL(mIsTOF ? x : x * kDeg2Rad);
      const long pixel = long(mpPattern->XToPointIndex(mpPattern->CorrectX(modelX)));
      char buf[160];
      std::snprintf(buf, sizeof(buf),
                    mIsTOF ? "tof=%6.2f    ,I=%12.2f.   pixel=#%ld"
                           : "2theta=%6.2f    ,I=%12.2f.   pixel=#%ld",
                    x, intensity, pixel);
      mpParentFrame->SetStatusText(buf, 0);
      // d is 1/(2 sin(theta)/lambda), so 0.25 shows as 2. A zero shows as 0 instead of causing a
      // division by zero.
      const double stol = mpPattern->XToSinThetaOverLambda(modelX);
      std::snprintf(buf, sizeof(buf), "d=%6.3fA", stol != 0 ? 0.5 / stol : 0.0);
      if (mpParentFrame->GetStatusBar()->GetFieldsCount() > 1) mpParentFrame->SetStatusText(buf, 1);
   }
   if (event.Dragging() && event.LeftIsDown() && !mIsDragging)
   {
      mIsDragging = true;
      mDragX0 = x;
      mDragI0 = intensity;
      return;
   }
   if (event.LeftUp() && mIsDragging)
   {
      mIsDragging = false;
      // The limits are passed in data units, so the start of the drag stays right even if the
      // window is resized meanwhile.
      if (ApplyPowderZoom(mView, mDragX0, mDragI0, x, intensity))
      {
         mClockAxisLimits.Tick();
         PostRedraw();
      }
      return;
   }
   // Later movements of the same drag must return here; the next line would otherwise end the
   // drag.
   if (event.Dragging()) return;
   mIsDragging = false;
   if (event.LeftDClick())
   {
      ResetAxisLimits();
      PostRedraw();
      return;
   }
   if (event.RightDown())
   {
      const bool optimized = mpPattern != nullptr && mpPattern->IsBeingOptimized();
      mpPopUpMenu->Enable(ID_POWDER_GRAPH_UPDATE, !optimized);
      // Adding or removing a peak acts at the column where the menu was opened, not where its
      // entry was clicked.
      mLastRightClickColumn = pos.x;
      // The popup runs its own event loop: after this handler, without the mutex.
      CallAfter([this, pos]() { PopupMenu(mpPopUpMenu, pos); });
   }
}

void WXPowderPatternGraph::OnMouseWheel(wxMouseEvent& event)
{
   {
      wxMutexLocker lock(mMutex);
      // Whole notches are needed: a rotation of 40 with a delta of 120 gives 0 and is ignored.
      // Several notches in one event still move the view by a single step, since only the sign is
      // passed on.
      const int steps =
         event.GetWheelDelta() > 0 ? event.GetWheelRotation() / event.GetWheelDelta() : 0;
      if (steps == 0) return;
      ShiftPowderWheel(mView, steps > 0 ? 1 : -1, ComputePowderDataRange(mX, mObs));
      mClockAxisLimits.Tick();
   }
   PostRedraw();
}

// Arrow keys are translated to the letters that ApplyPowderKey expects, and the four signs are
// passed as they are. Letters typed by the user fall to the default case and become 0, so an L is
// not taken for the left arrow.
void WXPowderPatternGraph::OnKeyDown(wxKeyEvent& event)
{
   {
      wxMutexLocker lock(mMutex);
      int key = event.GetKeyCode();
      switch (key)
      {
         case WXK_LEFT:
            key = 'L';
            break;
         case WXK_RIGHT:
            key = 'R';
            break;
         case WXK_UP:
            key = 'U';
            break;
         case WXK_DOWN:
            key = 'D';
            break;
         case '*':
         case '/':
         case '+':
         case '-':
            break;
         default:
            key = 0;
      }
      // The condition itself does the work: ApplyPowderKey changes the view while it is evaluated.
      // It is not called for an unknown key or without data, and the message is then printed.
      if (key == 0 || mObs.empty() ||
          !ApplyPowderKey(mView, key, mYScale, ComputePowderDataRange(mX, mObs)))
         std::cout << "WXPowderPatternGraph::OnKeyDown(): no command for key #"
                   << event.GetKeyCode() << std::endl;
      mClockAxisLimits.Tick();
   }
   PostRedraw();
}

void WXPowderPatternGraph::OnUpdate(wxCommandEvent&)
{
   if (mpOwner != nullptr) mpOwner->SyncFromModel(true, true);
}

// The label names what the next click will do, so it is set after the flag is flipped. Update()
// paints at once instead of waiting for the event loop.
void WXPowderPatternGraph::OnToggleDisplay(wxCommandEvent& event)
{
   if (event.GetId() == ID_POWDER_GRAPH_TOGGLE_LABELS)
   {
      mShowLabels = !mShowLabels;
      mpPopUpMenu->SetLabel(ID_POWDER_GRAPH_TOGGLE_LABELS,
                            mShowLabels ? "Hide labels" : "Show labels");
   }
   else
   {
      mShowPeaks = !mShowPeaks;
      mpPopUpMenu->SetLabel(ID_POWDER_GRAPH_TOGGLE_PEAKS, mShowPeaks ? "Hide peaks" : "Show peaks");
   }
   Refresh(false);
   Update();
}

// The scale numbers follow the order of the two tables, as in the constructor, where the entry in
// use is disabled. The view is kept in data units, so the same range stays visible on the new
// scale.
void WXPowderPatternGraph::OnChangeScale(wxCommandEvent& event)
{
   const int id = event.GetId();
   if (id == ID_POWDER_GRAPH_XSCALE_DATA) mXScale = 0;
   if (id == ID_POWDER_GRAPH_XSCALE_D) mXScale = 1;
   if (id == ID_POWDER_GRAPH_XSCALE_2PID) mXScale = 2;
   if (id == ID_POWDER_GRAPH_YSCALE_LINEAR) mYScale = 0;
   if (id == ID_POWDER_GRAPH_YSCALE_SQRT) mYScale = 1;
   if (id == ID_POWDER_GRAPH_YSCALE_LOG) mYScale = 2;
   const int xIds[] = {ID_POWDER_GRAPH_XSCALE_DATA, ID_POWDER_GRAPH_XSCALE_D,
                       ID_POWDER_GRAPH_XSCALE_2PID};
   const int yIds[] = {ID_POWDER_GRAPH_YSCALE_LINEAR, ID_POWDER_GRAPH_YSCALE_SQRT,
                       ID_POWDER_GRAPH_YSCALE_LOG};
   for (int i = 0; i < 3; ++i)
   {
      mpPopUpMenu->Enable(xIds[i], i != mXScale);
      mpPopUpMenu->Enable(yIds[i], i != mYScale);
   }
   Refresh(false);
   Update();
}

void WXPowderPatternGraph::OnFindPeaks(wxCommandEvent&)
{
   if (mpPattern == nullptr || mpPattern->GetNbPoint() == 0) return;
   {
      wxMutexLocker lock(mMutex);
      // Lowers the smallest d by a quarter each time until more than 20 peaks are found: 2, 1.5,
      // 1.125 and so on down to about 0.36, at most seven searches. Each search replaces the list,
      // so the last one counts even if it found few peaks.
      for (double dmin = 2; dmin >= 0.3; dmin *= 0.75)
      {
         mPeakList = mpPattern->FindPeaks(REAL(dmin));
         if (mPeakList.GetNbPeak() > 20) break;
      }
      // The first 20 peaks of the list are kept. Showing and editing need at least one peak, while
      // indexing needs at least 11 and a registered factory.
      if (mPeakList.GetNbPeak() > 20) mPeakList.GetPeaks().resize(20);
      const bool enough = mPeakList.GetNbPeak() > 10;
      for (int id :
           {ID_POWDER_GRAPH_TOGGLE_PEAKS, ID_POWDER_GRAPH_ADD_PEAK, ID_POWDER_GRAPH_REMOVE_PEAK})
         mpPopUpMenu->Enable(id, enough || mPeakList.GetNbPeak() > 0);
      mpPopUpMenu->Enable(ID_POWDER_GRAPH_INDEX, enough && HasIndexingWindowFactory());
   }
   Refresh(false);
   Update();
}

// Works at the column of the last right click. Removal compares distances in pixels, so its reach
// in data units shrinks as the user zooms in; addition converts the column into 1/d through the
// pattern.
void WXPowderPatternGraph::OnAddRemovePeak(wxCommandEvent& event)
{
   if (mpPattern == nullptr) return;
   wxMutexLocker lock(mMutex);
   const PowderXScale xs = MakeXScale();
   if (event.GetId() == ID_POWDER_GRAPH_REMOVE_PEAK)
   {
      if (mPeakList.GetNbPeak() == 0) return;
      long best = -1;
      // Peaks 100 pixels or more away are never candidates, and the nearest one must lie within 5.
      // With a click at column 200 and peaks at 196 and 207, the one at 196 goes; with 207 alone,
      // nothing is removed.
      int bestDist = 100;
      for (size_t i = 0; i < mPeakList.GetPeaks().size(); ++i)
      {
         const PeakList::Peak& p = mPeakList.GetPeaks()[i];
         const int column = DataToScreenX(xs.stolToX(p.dobs * 0.5));
         const int dist = std::abs(column - mLastRightClickColumn);
         if (dist < bestDist)
         {
            bestDist = dist;
            best = long(i);
         }
         std::cout << "Peak #" << i << ", 1/d=" << p.dobs
                   << ", d=" << (p.dobs != 0 ? 1 / p.dobs : 0) << ", column=" << column
                   << ", click=" << mLastRightClickColumn << ", nearest=" << bestDist << std::endl;
      }
      if (best < 0 || bestDist > 5)
      {
         if (mpParentFrame->GetStatusBar() != nullptr)
            mpParentFrame->SetStatusText("Could not find peak close enough", 1);
         return;
      }
      const double d = 1 / mPeakList.GetPeaks()[size_t(best)].dobs;
      if (mpParentFrame->GetStatusBar() != nullptr)
         mpParentFrame->SetStatusText(Format("Removing peak at d=%6.3f", d), 1);
      mPeakList.RemovePeak((unsigned int)best);
   }
   else
   {
      const double x = ScreenToDataX(mLastRightClickColumn);
      // Twice sin(theta)/lambda is 1/d, the form in which the list stores its peaks.
      const double dobs = 2 * mpPattern->XToSinThetaOverLambda(REAL(mIsTOF ? x : x * kDeg2Rad));
      // Written as a negated test so that it rejects NaN as well as zero and negative values,
      // before the division for the status text.
      if (!(dobs > 0)) return;
      if (mpParentFrame->GetStatusBar() != nullptr)
         mpParentFrame->SetStatusText(Format("Added peak at d=%6.3f", 1 / dobs), 1);
      mPeakList.AddPeak(REAL(dobs), 0, 1);
   }
   Refresh(false);
}

// The menu entry is enabled only with a factory, but the test is repeated because calling an empty
// one would fail. Each call opens a new frame, which the factory fills before it is shown. It is
// not deleted here: wx destroys a frame when it is closed or when its parent goes.
void WXPowderPatternGraph::OnOpenIndexingWindow(wxCommandEvent&)
{
   if (!HasIndexingWindowFactory()) return;
   wxFrame* frame = new wxFrame(this, -1, "Tarsel cell Explorer (EXPERIMENTAL)", wxDefaultPosition,
                                wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame");
   IndexingFactory()(frame, mPeakList, this);
   frame->Show(true);
}

} // namespace Delmora
