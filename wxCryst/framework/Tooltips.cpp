/*
 * Moves tooltip texts between the windows and a map kept here. Switching off walks all top-level
 * windows and their children, and an idle handler repeats the walk for tips set later. Switching
 * on writes the kept texts back and empties the map.
 */
#include "wxCryst/framework/Tooltips.h"

#include <functional>
#include <map>

#include <wx/app.h>
#include <wx/tooltip.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>
#include <wx/window.h>

namespace Delmora
{

namespace
{
bool gTooltipsOn = true;
bool gIdleBound = false;

struct KeptTip
{
   wxWeakRef<wxWindow> window; // a window destroyed meanwhile is not touched
   wxString text;
};
std::map<wxWindow*, KeptTip> gKeptTips;

void ForEachWindow(wxWindow* win, const std::function<void(wxWindow*)>& f)
{
   f(win);
   for (wxWindow* child : win->GetChildren()) ForEachWindow(child, f);
}

void OnIdleStrip(wxIdleEvent& event)
{
   StripTooltips();
   event.Skip();
}
} // namespace

bool TooltipsEnabled()
{
   return gTooltipsOn;
}

size_t StripTooltips()
{
   if (gTooltipsOn) return 0;
   size_t stripped = 0;
   for (wxWindow* top : wxTopLevelWindows)
      ForEachWindow(top,
                    [&stripped](wxWindow* win)
                    {
                       const wxToolTip* tip = win->GetToolTip();
                       if (tip == nullptr) return;
                       // The text is copied before UnsetToolTip discards the tip. A tip set later
                       // on the same window replaces the kept text.
                       gKeptTips[win] = KeptTip{wxWeakRef<wxWindow>(win), tip->GetTip()};
                       win->UnsetToolTip();
                       ++stripped;
                    });
   return stripped;
}

void EnableTooltips(const bool enable)
{
   wxToolTip::Enable(enable); // still right on the toolkits where it works
   // Must be set before StripTooltips runs, which returns at once while the flag is true.
   gTooltipsOn = enable;
   if (!enable)
   {
      // Bound once and left bound; while tips are on the handler strips nothing. Without an
      // application object, a later call can still bind it.
      if (!gIdleBound && wxTheApp != nullptr)
      {
         wxTheApp->Bind(wxEVT_IDLE, &OnIdleStrip);
         gIdleBound = true;
      }
      StripTooltips();
      return;
   }
   for (auto& entry : gKeptTips)
   {
      wxWindow* win = entry.second.window.get();
      // A tip set since the last idle time is newer than the kept one.
      if (win != nullptr && win->GetToolTip() == nullptr) win->SetToolTip(entry.second.text);
   }
   gKeptTips.clear();
}

} // namespace Delmora
