// The GUI road of the Fourier map options: the first crystal's 3D view with the maps named
// on the command line.
#ifndef TARSEL_FOURIERMAPSTART_H
#define TARSEL_FOURIERMAPSTART_H

#include "app/CommandLine.h"

namespace Tarsel
{

/// Reads the maps (a bad map file ends here, with status 1 and no window), then runs the
/// toolkit with the first crystal's 3D view showing them until its frame is closed.
int RunFourierMapView(const CommandLineSettings& settings, const char* programName);

} // namespace Tarsel

#endif
