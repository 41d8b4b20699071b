// Entry point of tarsel. The command line is read before any window toolkit starts,
// so the roads without GUI (--nogui, --speedtest, the usage text) need no display.
#include <iostream>

#include "app/CommandLine.h"
<<<<<<< HEAD
#ifdef TARSEL_WITH_GUI
#include "app/GuiStart.h"
=======
#ifdef TARSEL_HAS_GUI
#include "app/FourierMapStart.h"
>>>>>>> main
#endif

int main(int argc, char** argv)
{
   Tarsel::CommandLineSettings settings;
   int status = 0;
   if (Tarsel::RunCommandLine(argc, argv, settings, status) == Tarsel::CommandLineResult::Exit)
      return status;
<<<<<<< HEAD
#ifdef TARSEL_WITH_GUI
   return Tarsel::RunGUI(argc, argv, settings);
#else
   std::cerr << "Tarsel: this build has no graphical interface; run with --nogui "
=======
#ifdef TARSEL_HAS_GUI
   if (!settings.fourierGRD.empty() || !settings.fourierDSN6.empty())
      return Tarsel::RunFourierMapView(settings, argv[0]);
#endif
   std::cerr << "Tarsel: the graphical interface is not built yet; run with --nogui "
>>>>>>> main
                "(see the usage text: tarsel --help)"
             << std::endl;
   return 1;
#endif
}
