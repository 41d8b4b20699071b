// Entry point of tarsel. The command line is read before any window toolkit starts,
// so the roads without GUI (--nogui, --speedtest, the usage text) need no display.
#include <iostream>

#include "app/CommandLine.h"
#include "Delmora/io/XMLFile.h"

int main(int argc, char** argv)
{
   Tarsel::CommandLineSettings settings;
   int status = 0;
   const Tarsel::CommandLineResult result = Tarsel::RunCommandLine(argc, argv, settings, status);
   // The objects loaded or made by the run are freed before the process ends.
   Delmora::DeleteAllObjects();
   if (result == Tarsel::CommandLineResult::Exit) return status;
   std::cerr << "Tarsel: the graphical interface is not built yet; run with --nogui "
                "(see the usage text: tarsel --help)"
             << std::endl;
   return 1;
}
