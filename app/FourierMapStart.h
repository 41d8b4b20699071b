// The Fourier map options of the command line: the maps are read before the toolkit starts (a
// bad map file ends the program there, with status 1 and no window); the GUI start-up then
// shows them in the first crystal's 3D view, opened from the crystal's window in the main
// window.
#ifndef TARSEL_FOURIERMAPSTART_H
#define TARSEL_FOURIERMAPSTART_H

#include "app/CommandLine.h"

namespace Tarsel
{

/// Reads the maps named on the command line for the first crystal and registers the loader
/// that gives them to its 3D view at the GUI start-up; false (after a message) when there is
/// no crystal or a map cannot be read.
bool PrepareCommandLineMaps(const CommandLineSettings& settings);

} // namespace Tarsel

#endif
