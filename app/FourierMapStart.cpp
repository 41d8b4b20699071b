// The 3D view started for the Fourier map options of the command line.
#include "app/FourierMapStart.h"

#include <clocale>
#include <iostream>
#include <memory>
#include <vector>

#include <wx/app.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/structure/FourierMap.h"
#include "wxCryst/structure/WXGLCrystalCanvas.h"

namespace Tarsel
{
namespace
{
class FourierMapApp : public wxApp
{
public:
   explicit FourierMapApp(std::vector<std::unique_ptr<Delmora::FourierMap>> maps)
      : mMaps(std::move(maps))
   {
   }
   bool OnInit() override
   {
      std::setlocale(LC_NUMERIC, "C");
      Delmora::InstallWindowHooks();
      Delmora::WXGLCrystalCanvas* view =
         Delmora::OpenCrystal3DView(Delmora::gCrystalRegistry.GetObj(0));
      for (auto& m : mMaps) view->AddFourierMap(std::move(m));
      mMaps.clear();
      return true;
   }

private:
   std::vector<std::unique_ptr<Delmora::FourierMap>> mMaps;
};
} // namespace

int RunFourierMapView(const CommandLineSettings& settings, const char* programName)
{
   if (Delmora::gCrystalRegistry.GetCount() == 0)
   {
      std::cout << "Error: the Fourier map options need a crystal: load a model file first"
                << std::endl;
      return 1;
   }
   std::vector<std::unique_ptr<Delmora::FourierMap>> maps;
   if (!Delmora::ReadFourierMapFiles(Delmora::gCrystalRegistry.GetObj(0), settings.fourierGRD,
                                     settings.fourierDSN6, maps))
      return 1;
   wxApp::SetInstance(new FourierMapApp(std::move(maps)));
   int argc = 1;
   char* argv[] = {const_cast<char*>(programName), nullptr};
   return wxEntry(argc, argv);
}

} // namespace Tarsel
