// Entry point of tarsel. The command line is read before any window toolkit starts,
// so the roads without GUI (--nogui, --speedtest, the usage text) need no display.
#include <iostream>

#include "app/CommandLine.h"
#include "Delmora/io/XMLFile.h"
#ifdef TARSEL_HAS_GUI
#include "app/FourierMapStart.h"
#include "app/GuiStart.h"
#endif

int main(int argc, char** argv)
{
   Tarsel::CommandLineSettings settings;
   int status = 0;
   // The objects loaded or made by a run without windows are freed before the process ends
   // (with windows, the GUI owns them).
   if (Tarsel::RunCommandLine(argc, argv, settings, status) == Tarsel::CommandLineResult::Exit)
   {
      Delmora::DeleteAllObjects();
      return status;
   }
#ifdef TARSEL_HAS_GUI
   if ((!settings.fourierGRD.empty() || !settings.fourierDSN6.empty()) &&
       !Tarsel::PrepareCommandLineMaps(settings))
   {
      Delmora::DeleteAllObjects();
      return 1;
   }
   return Tarsel::RunGUI(argc, argv, settings);
#else
   std::cerr << "Tarsel: this build has no graphical interface; run with --nogui "
                "(see the usage text: tarsel --help)"
             << std::endl;
   return 1;
#endif
}
