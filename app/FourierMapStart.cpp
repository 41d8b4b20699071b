// The Fourier maps named on the command line, read before the GUI and shown at its start-up.
#include "app/FourierMapStart.h"

#include <iostream>
#include <memory>
#include <vector>

#include <wx/event.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "app/GuiStart.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/structure/FourierMap.h"
#include "wxCryst/structure/WXCrystal.h"
#include "wxCryst/structure/WXGLCrystalCanvas.h"

namespace Tarsel
{
namespace
{
std::vector<std::unique_ptr<Delmora::FourierMap>> gPendingMaps;

// The loader of the GUI start-up: the first crystal's 3D view, opened as its window's menu
// command does, receives the maps read before.
bool ShowPendingMaps(const std::vector<std::string>&, const std::vector<std::string>&)
{
   if (Delmora::gCrystalRegistry.GetCount() == 0) return false;
   Delmora::Crystal& crystal = Delmora::gCrystalRegistry.GetObj(0);
   Delmora::WXGLCrystalCanvas* view = nullptr;
   if (auto* win = dynamic_cast<Delmora::WXCrystal*>(Delmora::TokenWindow(crystal.WXGet())))
   {
      wxCommandEvent event(wxEVT_MENU, 0);
      win->OnMenu3DDisplay(event);
      view = win->Get3DView();
   }
   if (view == nullptr) view = Delmora::OpenCrystal3DView(crystal);
   for (auto& m : gPendingMaps) view->AddFourierMap(std::move(m));
   gPendingMaps.clear();
   return true;
}
} // namespace

bool PrepareCommandLineMaps(const CommandLineSettings& settings)
{
   if (Delmora::gCrystalRegistry.GetCount() == 0)
   {
      std::cout << "Error: the Fourier map options need a crystal: load a model file first"
                << std::endl;
      return false;
   }
   gPendingMaps.clear();
   if (!Delmora::ReadFourierMapFiles(Delmora::gCrystalRegistry.GetObj(0), settings.fourierGRD,
                                     settings.fourierDSN6, gPendingMaps))
   {
      gPendingMaps.clear();
      return false;
   }
   SetCommandLineMapLoader(&ShowPendingMaps);
   return true;
}

} // namespace Tarsel
