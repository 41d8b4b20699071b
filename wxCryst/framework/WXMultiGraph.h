// A window drawing several named curves y(x) on one pair of axes, zoomed and shifted with the
// mouse, the wheel and the keys. Curves may be added and filled from any thread (under the
// graph's mutex); drawing happens in the GUI thread only.
#ifndef WXCRYST_WXMULTIGRAPH_H
#define WXCRYST_WXMULTIGRAPH_H

#include <map>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/thread.h>
#include <wx/window.h>

#include "Delmora/core/NumVector.h"
#include "wxCryst/framework/GraphView.h"

namespace Delmora
{

extern const int ID_GRAPH_AUTOSCALE;
extern const int ID_GRAPH_REDRAW_REQUEST;

struct GraphCurve
{
   std::string name;
   std::vector<double> x, y;
   CurveRange range;
};

class WXMultiGraph : public wxWindow
{
public:
   /// parent: the frame (or any window inside it) whose status bar shows the coordinates.
   explicit WXMultiGraph(wxWindow* parent);
   ~WXMultiGraph() override;

   unsigned long AddCurve(const std::string& name);
   void SetCurveData(unsigned long id, const RealVector& x, const RealVector& y);
   void SetCurveData(unsigned long id, const std::vector<double>& x, const std::vector<double>& y);
   /// Erases the curve (under the mutex; no redraw).
   virtual void RemoveCurve(unsigned long id);
   /// Asks for a redraw; any thread.
   virtual void RefreshGraph();
   void AutoScale(bool setXMin = true, bool setYMin = true, bool setYMax = true);
   void ScreenToData(int px, int py, double& x, double& y) const;

   GraphRange GetView() const;
   void SetView(const GraphRange& view);
   std::vector<unsigned long> GetCurveIds() const;
   size_t GetCurveCount() const;
   /// Number of points of the curve (0 for an unknown id).
   size_t GetCurvePointCount(unsigned long id) const;
   /// Name of the curve ("" for an unknown id).
   std::string GetCurveName(unsigned long id) const;
   /// The status text shown for a pointer position ("x=%f    ,y=%f").
   std::string StatusTextAt(int px, int py) const;

   void OnPaint(wxPaintEvent& event);
   void OnMouse(wxMouseEvent& event);
   void OnMouseWheel(wxMouseEvent& event);
   void OnKey(wxKeyEvent& event);
   void OnRedrawRequest(wxEvent& event);

protected:
   std::map<unsigned long, GraphCurve> mvCurve;
   GraphRange mView;
   GraphMargins mMargins;
   mutable wxMutex mMutex;

private:
   void SetStatus(const std::string& text);
   wxMenu* mpPopUpMenu;
   bool mIsZooming;
   double mZoomX0, mZoomY0;
};

} // namespace Delmora

#endif
