// Command line of tarsel: options, loading of model files and the road without GUI.
// Nothing here needs a window toolkit, so these roads run on a machine without display.
#ifndef TARSEL_COMMANDLINE_H
#define TARSEL_COMMANDLINE_H

#include <string>
#include <vector>

#include "Delmora/core/General.h"

namespace Tarsel
{

/// Settings read from the command line.
struct CommandLineSettings
{
   bool useGUI = true;
   bool randomize = false;
   bool silent = false;
   Delmora::REAL finalCost = 0;
   long nbTrial = 1000000;
   long nbRun = 1;
   std::string outFileName = "Tarsel-out.xml";
   int costPosition = -1; ///< position of "#cost" in outFileName, -1 when absent
   std::vector<std::string> fourierGRD;
   std::vector<std::string> fourierDSN6;
   std::vector<std::string> modelFiles; ///< model files loaded, in order
};

/// What the caller does once the command line has been read.
enum class CommandLineResult
{
   RunGUI, ///< go on with the GUI start-up
   Exit    ///< end the process with the exit status given
};

/// Prints the usage text.
void PrintUsage();

/// Loads one model file: ".xml" (plain), a name holding ".xml" elsewhere (compressed),
/// or ".cif". Returns false (with a message on standard error) when the file cannot be
/// read; returns true and sets isModelFile=false for a name that is neither.
bool LoadModelFile(const std::string& name, bool& isModelFile);

/// Reads the arguments left to right (loading files as they come), randomises when asked
/// and, without GUI, runs the optimisations and writes the output. exitStatus is set when
/// the result is Exit.
CommandLineResult RunCommandLine(int argc, char** argv, CommandLineSettings& settings,
                                 int& exitStatus);

/// The road without GUI (optimise every optimisation object, save, say goodbye). An
/// exception raised by a run is reported on standard error and gives status 1, with no
/// output file written.
int RunWithoutGUI(CommandLineSettings& settings);
/// The runs of RunWithoutGUI (exceptions pass through).
void RunOptimizations(CommandLineSettings& settings);
/// Writes the output file of a run without GUI and says goodbye; 1 when it cannot be written.
int SaveRunResult(const CommandLineSettings& settings);

/// The output file name with "#cost" replaced by "-Cost-" and the cost.
std::string OutputFileName(const CommandLineSettings& settings, double cost);

} // namespace Tarsel

#endif
