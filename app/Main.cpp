// Entry point of tarsel. The command line is read before any window toolkit starts,
// so the roads without GUI (--nogui, --speedtest, the usage text) need no display.
#include <iostream>

#include "app/CommandLine.h"
#include "Delmora/io/XMLFile.h"
#ifdef TARSEL_HAS_GUI
#include "app/FourierMapStart.h"
#endif

int main(int argc, char** argv)
{
   Tarsel::CommandLineSettings settings;
   int status = 0;
   // The objects loaded or made by the run are freed before the process ends.
   if (Tarsel::RunCommandLine(argc, argv, settings, status) == Tarsel::CommandLineResult::Exit)
   {
      Delmora::DeleteAllObjects();
      return status;
   }
#ifdef TARSEL_HAS_GUI
   if (!settings.fourierGRD.empty() || !settings.fourierDSN6.empty())
   {
      status = Tarsel::RunFourierMapView(settings, argv[0]);
      Delmora::DeleteAllObjects();
      return status;
   }
#endif
   Delmora::DeleteAllObjects();
   std::cerr << "Tarsel: the graphical interface is not built yet; run with --nogui "
                "(see the usage text: tarsel --help)"
             << std::endl;
   return 1;
}
