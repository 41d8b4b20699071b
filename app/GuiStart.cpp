/*
 * Carries the windowed program from the toolkit's entry to its exit. RunGUI gives wxEntry an
 * application object that holds the settings; the toolkit then calls OnInit, which leaves the work
 * to StartGui, and after the main loop OnExit, which undoes the hooks, icon, store and message
 * sink. A map loader has to be registered before RunGUI, because StartGui finds it in a file-level
 * pointer.
 */
#include "app/GuiStart.h"

#include <clocale>
#include <iostream>

#include <wx/config.h>
#include <wx/fileconf.h>

#include "Delmora/core/General.h"
#include "Delmora/core/ObjRegistry.h"
#include "app/WXCrystMainFrame.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/framework/CommandErrors.h"
#include "wxCryst/framework/ProgramIcon.h"
#include "wxCryst/framework/Tooltips.h"

using namespace Delmora;

namespace Tarsel
{

const char* const kDisplayName = "Tarsel";
const char* const kAppName = "Tarsel";
const char* const kVendorName = "Tarsel";
const std::string gVersionString = std::string("1.7.0SVN-") + __DATE__;

namespace
{
CommandLineMapLoader gMapLoader = nullptr;
}

void SetCommandLineMapLoader(const CommandLineMapLoader loader)
{
   gMapLoader = loader;
}

wxConfigBase* CreateConfigurationStore()
{
   wxFileConfig* config =
      new wxFileConfig(kAppName, "", "", "", wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
   // Set hands back the store that was current before, which nobody else frees; on the first call
   // this may be null, and deleting null does nothing.
   delete wxConfigBase::Set(config);
   // A stored choice is applied at once; when the key is absent, true is only written and the
   // tooltip state stays as it was.
   if (config->HasEntry("Tarsel/BOOL/Enable tooltips"))
   {
      bool tooltips = true;
      config->Read("Tarsel/BOOL/Enable tooltips", &tooltips);
      EnableTooltips(tooltips);
   }
   else
      config->Write("Tarsel/BOOL/Enable tooltips", true);
   if (!config->HasEntry("Tarsel/BOOL/Ask confirmation before exiting Tarsel"))
      config->Write("Tarsel/BOOL/Ask confirmation before exiting Tarsel", true);
   if (!config->HasEntry("Tarsel/BOOL/Use compressed file format (.xml.gz)"))
      config->Write("Tarsel/BOOL/Use compressed file format (.xml.gz)", true);
   return config;
}

bool StartGui(const CommandLineSettings& settings)
{
   // A decimal comma taken from the environment would change how the C library reads and writes
   // numbers.
   std::setlocale(LC_NUMERIC, "C"); // the toolkit set the locale from the environment
   InstallWindowHooks();
   InstallProgramIcon();
   if (wxTheApp != nullptr)
   {
      wxTheApp->SetVendorName(kVendorName);
      wxTheApp->SetAppName(kAppName);
   }
   CreateConfigurationStore();
   const bool maps = !settings.fourierGRD.empty() || !settings.fourierDSN6.empty();
   const wxString title =
      wxString::FromUTF8((std::string(kDisplayName) + " v" + gVersionString).c_str());
   gMainFrame = new WXCrystMainFrame(title, wxPoint(50, 50), wxSize(550, 400), !maps);
   gMessageSink = &PrintMessageToStatusBar;
   if (maps)
   {
      // Returning false here makes OnInit fail, so the toolkit ends without entering the main
      // loop.
      if (gMapLoader == nullptr || gCrystalRegistry.GetCount() == 0)
      {
         std::cerr << "Tarsel: Fourier maps need a crystal and the 3D view: maps not loaded"
                   << std::endl;
         return false;
      }
      if (!gMapLoader(settings.fourierGRD, settings.fourierDSN6)) return false;
   }
   return true;
}

bool MyApp::OnInit()
{
   // The base OnInit is not called: its parser would refuse the program's own options.
   return StartGui(mSettings);
}

bool MyApp::OnExceptionInMainLoop()
{
   // The toolkit calls this inside its catch block, so the exception is still the current one.
   Delmora::ReportCurrentException(nullptr);
   return true;
}

int MyApp::OnExit()
{
   delete wxConfigBase::Set(nullptr); // writes the configuration file
   // The windows are gone by now, so later messages must not go to the status bar.
   gMessageSink = &PrintMessageToStdout;
   UninstallWindowHooks();
   UninstallProgramIcon();
   return 0;
}

int RunGUI(int argc, char** argv, const CommandLineSettings& settings)
{
   // The toolkit owns this object from here and deletes it during its clean-up.
   wxApp::SetInstance(new MyApp(settings));
   // Only the program name: the options were read already, and GTK would take some of them.
   int wxArgc = 1;
   char* wxArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("tarsel"), nullptr};
   return wxEntry(wxArgc, wxArgv);
}

} // namespace Tarsel
