/*
 * Keeps a map of named curves with one shared view in data coordinates, and paints them with axes,
 * tick labels and a coloured list of names. Data setters, mouse, wheel and keys change the curves
 * or the view under the mutex; none of them draws. A change becomes visible through RefreshGraph,
 * which leads to OnPaint in the GUI thread. OnPaint also measures the margins that ScreenToData
 * later uses to turn pointer positions into data coordinates, so the two agree once the window has
 * been painted.
 */
#include "wxCryst/framework/WXMultiGraph.h"

#include <cstdio>

#include <wx/dcbuffer.h>
#include <wx/gdicmn.h>
#include <wx/settings.h>

#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXIds.h"

namespace Delmora
{

const int ID_GRAPH_AUTOSCALE = TakeWindowId();
const int ID_GRAPH_REDRAW_REQUEST = TakeWindowId();

namespace
{
wxString FormatG(const double v)
{
   char buf[64];
   std::snprintf(buf, sizeof(buf), "%g", v);
   return wxString::FromAscii(buf);
}
} // namespace

WXMultiGraph::WXMultiGraph(wxWindow* parent)
   : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "panel"),
     mMutex(wxMUTEX_RECURSIVE), mpPopUpMenu(new wxMenu("Graph")), mIsZooming(false), mZoomX0(0),
     mZoomY0(0)
{
   // wxAutoBufferedPaintDC requires this style: the system does not erase the background first,
   // and OnPaint fills the whole buffer itself, which avoids flicker.
   SetBackgroundStyle(wxBG_STYLE_PAINT);
   // A popup menu is not owned by the window it pops up on, hence the delete in the destructor.
   mpPopUpMenu->Append(ID_GRAPH_AUTOSCALE, "&AutoScale", "");
   Bind(wxEVT_PAINT, &WXMultiGraph::OnPaint, this);
   Bind(wxEVT_LEFT_DOWN, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_LEFT_UP, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_MIDDLE_DOWN, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_MIDDLE_UP, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_RIGHT_DOWN, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_RIGHT_UP, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_MOTION, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_LEFT_DCLICK, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_MIDDLE_DCLICK, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_RIGHT_DCLICK, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_ENTER_WINDOW, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_LEAVE_WINDOW, &WXMultiGraph::OnMouse, this);
   Bind(wxEVT_MOUSEWHEEL, &WXMultiGraph::OnMouseWheel, this);
   Bind(wxEVT_CHAR, &WXMultiGraph::OnKey, this);
   Bind(wxEVT_UPDATE_UI, &WXMultiGraph::OnRedrawRequest, this, ID_GRAPH_REDRAW_REQUEST);
   Bind(wxEVT_SIZE, &WXMultiGraph::OnRedrawRequest, this);
   Bind(
      wxEVT_MENU,
      [this](wxCommandEvent&)
      {
         AutoScale(true, true, true);
         RefreshGraph();
      },
      ID_GRAPH_AUTOSCALE);
}

WXMultiGraph::~WXMultiGraph()
{
   delete mpPopUpMenu;
}

unsigned long WXMultiGraph::AddCurve(const std::string& name)
{
   wxMutexLocker lock(mMutex);
   const unsigned long id = NextCurveId(mvCurve);
   mvCurve[id].name = name;
   return id;
}

void WXMultiGraph::SetCurveData(const unsigned long id, const RealVector& x, const RealVector& y)
{
   // x and y are copied at their own lengths; nothing here makes them match, and OnPaint leaves
   // out a curve whose lengths differ.
   std::vector<double> vx(x.numElements()), vy(y.numElements());
   for (int32_t i = 0; i < x.numElements(); ++i) vx[i] = x(i);
   for (int32_t i = 0; i < y.numElements(); ++i) vy[i] = y(i);
   SetCurveData(id, vx, vy);
}

void WXMultiGraph::SetCurveData(const unsigned long id, const std::vector<double>& x,
                                const std::vector<double>& y)
{
   bool isNew = false;
   {
      wxMutexLocker lock(mMutex);
      auto pos = mvCurve.find(id);
      // An unknown id is ignored, so a thread may go on sending data for a curve that has been
      // removed meanwhile.
      if (pos == mvCurve.end()) return;
      GraphCurve& c = pos->second;
      // An inverted x range is taken to mean that the curve has had no points yet. It must be read
      // before the range is overwritten below.
      isNew = c.range.xmin > c.range.xmax;
      c.x = x;
      c.y = y;
      // Empty data replaces the points but leaves the range as it was and skips the autoscale, so
      // a curve first filled with nothing still counts as new afterwards.
      if (x.empty()) return;
      c.range = ComputeCurveRange(x, y);
   }
   // Only the first real data rescales the view; later updates keep the zoom chosen by the user.
   // The lock above has been released by now, and a redraw is still up to the caller.
   if (isNew) AutoScale(true, true, true);
}

void WXMultiGraph::RemoveCurve(const unsigned long id)
{
   wxMutexLocker lock(mMutex);
   mvCurve.erase(id);
}

void WXMultiGraph::RefreshGraph()
{
   // Windows may be touched in the GUI thread only. Other threads queue an event, which the event
   // loop then owns and deletes, and OnRedrawRequest does the refresh.
   if (wxThread::IsMain())
      Refresh(false);
   else
      wxQueueEvent(this, new wxUpdateUIEvent(ID_GRAPH_REDRAW_REQUEST));
}

void WXMultiGraph::AutoScale(const bool setXMin, const bool setYMin, const bool setYMax)
{
   wxMutexLocker lock(mMutex);
   std::vector<CurveRange> ranges;
   for (const auto& c : mvCurve) ranges.push_back(c.second.range);
   AutoScaleView(ranges, setXMin, setYMin, setYMax, mView);
}

void WXMultiGraph::ScreenToData(const int px, const int py, double& x, double& y) const
{
   const wxSize size = GetClientSize();
   wxMutexLocker lock(mMutex);
   // The margins are those measured by the last OnPaint, as they depend on the width and height of
   // the tick labels.
   PixelToData(mView, mMargins, size.x, size.y, px, py, x, y);
}

GraphRange WXMultiGraph::GetView() const
{
   wxMutexLocker lock(mMutex);
   return mView;
}

void WXMultiGraph::SetView(const GraphRange& view)
{
   wxMutexLocker lock(mMutex);
   mView = view;
   PadRange(mView.xmin, mView.xmax);
   PadRange(mView.ymin, mView.ymax);
}

std::vector<unsigned long> WXMultiGraph::GetCurveIds() const
{
   wxMutexLocker lock(mMutex);
   std::vector<unsigned long> ids;
   for (const auto& c : mvCurve) ids.push_back(c.first);
   return ids;
}

size_t WXMultiGraph::GetCurveCount() const
{
   wxMutexLocker lock(mMutex);
   return mvCurve.size();
}

size_t WXMultiGraph::GetCurvePointCount(const unsigned long id) const
{
   wxMutexLocker lock(mMutex);
   auto pos = mvCurve.find(id);
   return pos == mvCurve.end() ? 0 : pos->second.x.size();
}

std::string WXMultiGraph::GetCurveName(const unsigned long id) const
{
   wxMutexLocker lock(mMutex);
   auto pos = mvCurve.find(id);
   return pos == mvCurve.end() ? std::string() : pos->second.name;
}

std::string WXMultiGraph::StatusTextAt(const int px, const int py) const
{
   double x = 0, y = 0;
   ScreenToData(px, py, x, y);
   char buf[128];
   // A huge value printed with %f can take more than 300 characters; snprintf then cuts the text
   // at the buffer's end instead of overrunning it.
   std::snprintf(buf, sizeof(buf), "x=%f    ,y=%f", x, y);
   return buf;
}

void WXMultiGraph::SetStatus(const std::string& text)
{
   wxFrame* frame = dynamic_cast<wxFrame*>(wxGetTopLevelParent(this));
   // Nothing is shown when the top-level window is not a frame, such as a dialog, or has no status
   // bar.
   if (frame != nullptr && frame->GetStatusBar() != nullptr) frame->SetStatusText(ToWx(text), 0);
}

void WXMultiGraph::OnPaint(wxPaintEvent&)
{
   wxAutoBufferedPaintDC dc(this);
   wxMutexLocker lock(mMutex);
   if (mvCurve.empty()) return;
   const wxSize size = GetClientSize();
   const int W = size.x, H = size.y;
   dc.SetBackground(*wxWHITE_BRUSH);
   dc.Clear();
   dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
   dc.SetPen(*wxBLACK_PEN);
   dc.SetTextForeground(*wxBLACK);

   const double yStep = GraphTickStep(mView.ymax - mView.ymin);
   const double xStep = GraphTickStep(mView.xmax - mView.xmin);
   // Margins from the tick labels.
   {
      int maxWidth = 0;
      // The margins come first because every conversion to pixels below uses them. This loop
      // visits the tick values only to find the widest label.
      for (double v = std::ceil(mView.ymin / yStep) * yStep; v < mView.ymax; v += yStep)
      {
         wxCoord tw = 0, th = 0;
         dc.GetTextExtent(FormatG(v), &tw, &th);
         maxWidth = std::max(maxWidth, int(tw));
         // When the step is too small to change v in floating point, v would never reach ymax and
         // the loop would not end.
         if (v + yStep == v) break;
      }
      mMargins.left = maxWidth + 3;
      wxCoord tw = 0, th = 0;
      dc.GetTextExtent(FormatG(xStep), &tw, &th);
      // One and a half text heights plus 3 hold the x labels: with a height of 16 the margin is
      // 27, and a label drawn 16/2 + 3 = 11 below the axis ends exactly at 27.
      mMargins.bottom = int(th) * 3 / 2 + 3;
   }
   const int bottom = H - mMargins.bottom;
   dc.DrawLine(mMargins.left, bottom, mMargins.left, mMargins.top);
   // The cap of 1000 bounds the drawing time if the step is tiny compared with the range.
   const int nbY = int(std::min(1000.0, (mView.ymax - mView.ymin) / yStep));
   for (int j = 0; j < nbY; ++j)
   {
      // The first tick is the first multiple of the step at or above ymin. For a view from 3 to 10
      // with step 2, ceil(1.5) * 2 = 4 and nbY = int(3.5) = 3, giving ticks at 4, 6 and 8.
      // Multiplying by j avoids the rounding errors that repeated adding would pile up.
      const double v = (std::ceil(mView.ymin / yStep) + j) * yStep;
      const int py = SafePixel(DataToPixelY(mView, mMargins, H, v));
      dc.DrawLine(mMargins.left - 3, py, mMargins.left + 4, py);
      wxCoord tw = 0, th = 0;
      const wxString label = FormatG(v);
      dc.GetTextExtent(label, &tw, &th);
      dc.DrawText(label, mMargins.left - 3 - tw, py - th / 2);
   }
   dc.DrawLine(mMargins.left, bottom, W - mMargins.right, bottom);
   const int nbX = int(std::min(1000.0, (mView.xmax - mView.xmin) / xStep));
   for (int k = 0; k < nbX; ++k)
   {
      const double v = (std::ceil(mView.xmin / xStep) + k) * xStep;
      const int px = SafePixel(DataToPixelX(mView, mMargins, W, v));
      dc.DrawLine(px, bottom - 3, px, bottom + 4);
      wxCoord tw = 0, th = 0;
      const wxString label = FormatG(v);
      dc.GetTextExtent(label, &tw, &th);
      dc.DrawText(label, px - tw / 2, bottom + th / 2 + 3);
   }
   size_t position = 0;
   for (const auto& entry : mvCurve)
   {
      const GraphCurve& c = entry.second;
      // Counted before the skip below, so a curve without usable data still takes its colour and
      // its row in the list of names, and the others do not change theirs when it is filled.
      const size_t p = position++;
      if (c.x.empty() || c.x.size() != c.y.size()) continue;
      wxColour colour;
      // Curves beyond the named colours, or with a name the database does not know, are drawn in
      // grey.
      if (const char* name = GraphColourName(p)) colour = wxTheColourDatabase->Find(name);
      const wxPen pen = colour.IsOk() ? wxPen(colour, 1, wxPENSTYLE_SOLID) : *wxGREY_PEN;
      dc.SetPen(pen);
      auto inside = [&](const double px, const double py) {
         return px >= mMargins.left && px <= W - mMargins.right && py >= mMargins.top &&
                py <= bottom;
      };
      double x0 = 0, y0 = 0;
      bool havePrevious = false;
      for (size_t i = 0; i < c.x.size(); ++i)
      {
         // NaN and infinite points are left out without resetting the previous point, so the line
         // joins the finite neighbours on either side.
         if (!std::isfinite(c.x[i]) || !std::isfinite(c.y[i])) continue;
         const double x1 = DataToPixelX(mView, mMargins, W, c.x[i]);
         const double y1 = DataToPixelY(mView, mMargins, H, c.y[i]);
         // The first finite point serves as its own predecessor, which makes the first segment one
         // of zero length.
         if (!havePrevious)
         {
            x0 = x1;
            y0 = y1;
            havePrevious = true;
         }
         // A segment needs at least one end inside the plot area; the test uses the unrounded
         // positions, before SafePixel.
         if (inside(x0, y0) || inside(x1, y1))
            dc.DrawLine(SafePixel(x0), SafePixel(y0), SafePixel(x1), SafePixel(y1));
         x0 = x1;
         y0 = y1;
      }
      dc.SetTextForeground(pen.GetColour());
      const wxString name = ToWx(c.name);
      wxCoord tw = 0, th = 0;
      dc.GetTextExtent(name, &tw, &th);
      dc.DrawText(name, W - tw - 2, int(th * p) + 2);
   }
}

void WXMultiGraph::OnMouse(wxMouseEvent& event)
{
   if (event.Leaving()) return;
   const wxPoint pos = event.GetPosition();
   const wxSize size = GetClientSize();
   if (pos.x > size.x || pos.y > size.y) return;
   SetStatus(StatusTextAt(pos.x, pos.y));
   if (event.RightIsDown())
   {
      PopupMenu(mpPopUpMenu, pos);
      return;
   }
   double x = 0, y = 0;
   ScreenToData(pos.x, pos.y, x, y);
   // The first drag event, not the button press, sets the corner of the zoom, so a plain click
   // never zooms. The corner is kept in data coordinates and stays on the same data if the wheel
   // shifts the view during the drag.
   if (event.Dragging() && event.LeftIsDown() && !mIsZooming)
   {
      mIsZooming = true;
      mZoomX0 = x;
      mZoomY0 = y;
      return;
   }
   if (event.LeftUp() && mIsZooming)
   {
      {
         wxMutexLocker lock(mMutex);
         ZoomGraph(mView, mZoomX0, mZoomY0, x, y);
      }
      mIsZooming = false;
      RefreshGraph();
      return;
   }
   // A move with no button down ends a zoom whose release happened outside the window. This must
   // come after the LeftUp test, since a release is not a drag either and would cancel the zoom it
   // should finish.
   if (!event.Dragging()) mIsZooming = false;
   if (event.LeftDClick())
   {
      AutoScale(true, true, true);
      RefreshGraph();
   }
   // Key events go to the focused window, so a click is what makes the zoom keys work here.
   if (event.LeftDown()) SetFocus();
}

void WXMultiGraph::OnMouseWheel(wxMouseEvent& event)
{
   const int rotation = event.GetWheelRotation();
   const int delta = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : 120;
   int direction = 0;
   // One event moves the view by one step at most: with a delta of 120, rotations of 120 and 240
   // both give 1, and a partial rotation of 40 gives 0.
   if (rotation >= delta)
      direction = 1;
   else if (rotation <= -delta)
      direction = -1;
   {
      wxMutexLocker lock(mMutex);
      ShiftGraphWheel(mView, direction);
   }
   RefreshGraph();
}

void WXMultiGraph::OnKey(wxKeyEvent& event)
{
   GraphKey key;
   switch (event.GetKeyCode())
   {
      case '*':
         key = GraphKey::YZoomIn;
         break;
      case '/':
         key = GraphKey::YZoomOut;
         break;
      case '+':
         key = GraphKey::XZoomIn;
         break;
      case '-':
         key = GraphKey::XZoomOut;
         break;
      case WXK_LEFT:
         key = GraphKey::Left;
         break;
      case WXK_RIGHT:
         key = GraphKey::Right;
         break;
      case WXK_UP:
         key = GraphKey::Up;
         break;
      case WXK_DOWN:
         key = GraphKey::Down;
         break;
      default:
         // Returning here also keeps key from being read without a value.
         RefreshGraph();
         return;
   }
   {
      wxMutexLocker lock(mMutex);
      ApplyGraphKey(mView, key);
   }
   RefreshGraph();
}

void WXMultiGraph::OnRedrawRequest(wxEvent&)
{
   Refresh(false);
}

} // namespace Delmora
