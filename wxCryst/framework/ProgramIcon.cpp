/*
 * Computes the icon as a function on the unit square, samples it into images of several sizes and
 * hands these to windows as they are created. IconAt layers the shapes with Over,
 * DrawProgramIconImage averages its samples, and ProgramIcons caches the bundle. The event filter
 * fetches that bundle for top-level windows, but only between InstallProgramIcon and
 * UninstallProgramIcon.
 */
#include "wxCryst/framework/ProgramIcon.h"

#include <algorithm>
#include <cmath>

#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/icon.h>
#include <wx/toplevel.h>

namespace Delmora
{

namespace
{
struct Rgba
{
   double r, g, b, a;
};

// Paints c over d with coverage c.a.
void Over(Rgba& d, const Rgba& c)
{
   // Colours are stored without their alpha multiplied in, hence the division by a below. An
   // opaque c gives a = 1 and replaces d completely.
   const double a = c.a + d.a * (1 - c.a);
   // Both layers fully transparent: returning here avoids dividing by zero.
   if (a <= 0) return;
   d.r = (c.r * c.a + d.r * d.a * (1 - c.a)) / a;
   d.g = (c.g * c.a + d.g * d.a * (1 - c.a)) / a;
   d.b = (c.b * c.a + d.b * d.a * (1 - c.a)) / a;
   d.a = a;
}

double SegmentDistance(double x, double y, double x1, double y1, double x2, double y2)
{
   const double dx = x2 - x1, dy = y2 - y1;
   // t is the position of the nearest point along the segment; clamping it to 0..1 gives the lines
   // round ends. The two end points must differ, or this divides zero by zero.
   const double t = std::clamp(((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
   return std::hypot(x - x1 - t * dx, y - y1 - t * dy);
}

// The icon at one point of the unit square (y downwards).
Rgba IconAt(const double x, const double y)
{
   Rgba p{0, 0, 0, 0};
   // rounded tile
   const double half = 0.47, corner = 0.13;
   // Distance beyond an inner square of half side 0.47 - 0.13 = 0.34. Points within corner of that
   // square form the tile, which spans 0.03 to 0.97 with rounded corners.
   const double qx = std::max(std::fabs(x - 0.5) - (half - corner), 0.0);
   const double qy = std::max(std::fabs(y - 0.5) - (half - corner), 0.0);
   if (std::hypot(qx, qy) <= corner) Over(p, {0.12, 0.24, 0.50, 1});
   // the cell: a parallelogram, as a monoclinic cell seen down b
   const double cell[4][2] = {{0.20, 0.78}, {0.62, 0.78}, {0.80, 0.24}, {0.38, 0.24}};
   for (int i = 0; i < 4; ++i)
   {
      const double* a = cell[i];
      const double* b = cell[(i + 1) % 4];
      if (SegmentDistance(x, y, a[0], a[1], b[0], b[1]) <= 0.028) Over(p, {0.80, 0.87, 1.0, 1});
   }
   // atoms, lit from the upper left
   auto atom = [&](double cx, double cy, double r, double cr, double cg, double cb)
   {
      const double d = std::hypot(x - cx, y - cy);
      if (d > r) return;
      const double light = std::hypot(x - (cx - 0.35 * r), y - (cy - 0.35 * r)) / (1.35 * r);
      // Brightness falls from 1.25 at the highlight to 0.60 at 1.35 r from it. The far rim is
      // about 1.5 r away, hence the min.
      const double k = 1.25 - 0.65 * std::min(light, 1.0);
      Over(p, {std::min(cr * k, 1.0), std::min(cg * k, 1.0), std::min(cb * k, 1.0), 1});
   };
   // Drawn after the edges, so that the atoms cover the line ends at the corners.
   for (const auto& c : cell) atom(c[0], c[1], 0.085, 1.0, 0.66, 0.16);
   atom(0.50, 0.51, 0.135, 0.86, 0.16, 0.16);
   return p;
}

class ProgramIconFilter : public wxEventFilter
{
public:
   int FilterEvent(wxEvent& event) override
   {
      // Event_Skip lets normal processing go on; this filter never swallows an event.
      if (event.GetEventType() != wxEVT_CREATE) return Event_Skip;
      // The event comes from wxWindow::Create, while a derived window is still being
      // constructed: only the language's cast is safe on such an object.
      auto* top = dynamic_cast<wxTopLevelWindow*>(event.GetEventObject());
      if (top != nullptr && !top->GetIcon().IsOk()) top->SetIcons(ProgramIcons());
      return Event_Skip;
   }
};

ProgramIconFilter gIconFilter;
bool gIconFilterInstalled = false;
} // namespace

wxImage DrawProgramIconImage(const int size)
{
   wxImage image(size, size);
   image.InitAlpha();
   const int n = 4; // samples per pixel and direction
   for (int j = 0; j < size; ++j)
      for (int i = 0; i < size; ++i)
      {
         double r = 0, g = 0, b = 0, a = 0;
         for (int sj = 0; sj < n; ++sj)
            for (int si = 0; si < n; ++si)
            {
               // Samples sit at the centres of a 4 x 4 grid in the pixel: at size 16 the first one
               // is at 0.125 / 16.
               const Rgba c = IconAt((i + (si + 0.5) / n) / size, (j + (sj + 0.5) / n) / size);
               // Colours are weighted by alpha, so transparent samples do not darken the rim. With
               // 8 of 16 samples opaque, the colour is their mean and the alpha byte is 128.
               r += c.r * c.a;
               g += c.g * c.a;
               b += c.b * c.a;
               a += c.a;
            }
         auto byte = [](double v) { return static_cast<unsigned char>(std::lround(v * 255)); };
         if (a > 0)
            image.SetRGB(i, j, byte(r / a), byte(g / a), byte(b / a));
         else
            image.SetRGB(i, j, 0, 0, 0);
         image.SetAlpha(i, j, byte(a / (n * n)));
      }
   return image;
}

const wxIconBundle& ProgramIcons()
{
   // Drawn once, at the first call, which must come after wx is initialised because it creates
   // bitmaps.
   static const wxIconBundle icons = []
   {
      wxIconBundle bundle;
      for (const int size : {16, 32, 48})
      {
         wxIcon icon;
         icon.CopyFromBitmap(wxBitmap(DrawProgramIconImage(size)));
         bundle.AddIcon(icon);
      }
      return bundle;
   }();
   return icons;
}

void InstallProgramIcon()
{
   // The flag keeps the same filter object from being registered twice.
   if (gIconFilterInstalled) return;
   wxEvtHandler::AddFilter(&gIconFilter);
   gIconFilterInstalled = true;
}

void UninstallProgramIcon()
{
   if (!gIconFilterInstalled) return;
   wxEvtHandler::RemoveFilter(&gIconFilter);
   gIconFilterInstalled = false;
}

} // namespace Delmora
