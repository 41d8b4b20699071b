// Command line of tarsel: options, model files and the road without GUI.
#include "app/CommandLine.h"

#include <sys/stat.h>
#include <zlib.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>

#include "Delmora/core/CIF.h"
#include "Delmora/io/CrystalFromCif.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/io/XMLFile.h"
#include "app/SpeedTest.h"

using namespace Delmora;

namespace Tarsel
{

namespace
{
// Turns the program's arguments into settings, loaded models and, without a GUI, a finished run
// with a saved result. RunCommandLine walks the arguments in order, fills a CommandLineSettings
// and hands anything that is not an option to LoadModelFile, which puts its objects in the global
// registries. Those registries are the shared state: randomizing, optimizing and saving work on
// what they hold, so loading has to come first. Library exceptions are caught here and become a
// message and a status, either in LoadModelFile or through ReportingFailure. Signals reach a
// running optimization through gStoppable, which RunOptimizations fills before it installs the
// handlers.
const char* const kUsage[] = {
   "command-line arguments:",
   "   in.xml: input 'in.xml' file",
   "   --loadfouriergrd map.grd: load and display 'map.grd' fourier map with (first) crystal structure",
   "   --loadfourierdsn6 map.DN6: load and display a DSN6 fourier map with (first) crystal structure",
   "   --nogui: run without GUI, automatically launches optimization",
   "      options with --nogui:",
   "         -n 10000     : run for 10000 trials at most (default: 1000000)",
   "         --nbrun 5     : do 5 runs, randomizing before each run (default: 1), use -1 to run indefinitely",
   "         -o out.xml   : output in 'out.xml'",
   "         --randomize  : randomize initial configuration",
   "         --silent     : (almost) no text output",
   "         --finalcost 0.15 : run optimization until cost < 0.15",
   "           EXAMPLES :",
   "Load file 'silicon.xml' and launch GUI:",
   "    Tarsel silicon.xml",
   "Load file 'ktartrate.xml', randomize, then make 1 optimization of ",
   "1 million trials, and save the best structure in 'best.xml' :",
   "    Tarsel Cimetidine-powder.xml --nogui --randomize -n 1000000 -o best.xml",
   "Load file 'Cimetidine-powder.xml', then make 10 runs (starting from ",
   "a random structure) of 10 million trials (each run saves one xml file)",
   ", and save the best structure in 'best.xml' :",
   "    Tarsel Cimetidine-powder.xml --nogui --randomize -n 10000000 --nbrun 10 -o best.xml",
   "Load file 'Cimetidine-powder.xml', then make 10 silent runs of 10 million trials",
   " (each run saves one xml file), and save the best structure in 'best.xml'.",
   " For each run, the optimization stops if the cost goes below 200000.",
   "    Tarsel Cimetidine-powder.xml --nogui --silent --randomize -n 10000000 --nbrun 10 --finalcost 200000 -o best.xml"};
// Empty lines after each usage line.
const int kUsageBlank[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1,
                           1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 2};

// Reads a number from the start of the argument; leaves the value alone when there is none.
template<class T>
void ReadLeadingNumber(const std::string& arg, T& value)
{
   // Trailing text is ignored: "10k" read into a long gives 10.
   std::istringstream is(arg);
   // Extraction goes into a temporary because a failed one can still store a value (0, or the
   // type's limit on overflow); reading straight into the setting would lose its default.
   T v;
   if (is >> v) value = v;
}

// Decompressed model text beyond this is far beyond any real model (a file that inflates
// without end is refused before it fills the memory).
const std::size_t kMaxInflatedSize = std::size_t(1) << 30;

// Decompresses a gzip or zlib file (header detected by zlib) into a string. False with a
// message on failure. Names ending in ".gz" go to the loader, which reads gzip itself.
bool ReadCompressedFile(const std::string& name, std::string& content)
{
   // Binary mode keeps the compressed bytes unaltered on platforms that translate line ends.
   std::ifstream in(name.c_str(), std::ios::binary);
   if (!in)
   {
      std::cerr << "Tarsel: cannot open file: " << name << std::endl;
      return false;
   }
   std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   z_stream zs = {};
   if (inflateInit2(&zs, 15 + 32) != Z_OK) return false; // 15 + 32: gzip or zlib header
   // The whole input is handed over at once, so the loop never refills it. A truncated file runs
   // out of input before the end of the stream, inflate then returns something other than Z_OK,
   // and the loop ends.
   zs.next_in = reinterpret_cast<Bytef*>(&raw[0]);
   zs.avail_in = static_cast<uInt>(raw.size());
   char buf[65536];
   int ret = Z_OK;
   while (ret == Z_OK)
   {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof(buf);
      ret = inflate(&zs, Z_NO_FLUSH);
      // avail_out is the room left in buf, so the difference is what this round produced: with
      // 65536 bytes of room and 65000 left, 536 bytes are appended. This happens before ret is
      // looked at, since the last round (Z_STREAM_END) can also deliver data.
      content.append(buf, sizeof(buf) - zs.avail_out);
      // Checked after each append, so content passes the limit by at most one buffer (64 KiB)
      // before the file is refused. This exit must free the zlib state itself, as it skips the
      // inflateEnd below the loop.
      if (content.size() > kMaxInflatedSize)
      {
         inflateEnd(&zs);
         std::cerr << "Tarsel: " << name << " inflates to more than " << (kMaxInflatedSize >> 20)
                   << " MiB, far beyond any model: not loaded" << std::endl;
         return false;
      }
   }
   inflateEnd(&zs);
   // Only Z_STREAM_END means that the data was complete and its checksum matched. Other codes,
   // such as those for a wrong header or missing input, are failures even if some text was already
   // produced.
   if (ret != Z_STREAM_END)
   {
      std::cerr << "Tarsel: file is not compressed, or is truncated or corrupt: " << name
                << std::endl;
      return false;
   }
   return true;
}

// Optimisation objects told to stop on SIGINT/SIGTERM (a negative --nbrun runs until stopped).
std::vector<OptimizationObj*> gStoppable;

// Has C linkage, as std::signal expects of a handler. It only asks the objects to stop; the run
// ends when the optimizer acts on the request, after which RunWithoutGUI can still save.
// gStoppable holds plain pointers into the registry, so the objects must outlive the time the
// handler is installed.
extern "C" void RequestStopOnSignal(int sig)
{
   for (OptimizationObj* obj : gStoppable) obj->RequestStop();
   std::signal(sig, SIG_DFL); // a second signal ends the process
}

} // namespace

// Pairs the two tables by index, and the loop bound comes from kUsage alone: a line added there
// needs an entry in kUsageBlank, or the read runs past its end. For example, entry 11
// (--finalcost) is followed by two empty lines.
void PrintUsage()
{
   for (size_t i = 0; i < sizeof(kUsage) / sizeof(kUsage[0]); ++i)
   {
      std::cout << kUsage[i] << std::endl;
      for (int j = 0; j < kUsageBlank[i]; ++j) std::cout << std::endl;
   }
}

// A folder (or another file that is not a regular one) named as a model file.
bool IsReadableAsFile(const std::string& name)
{
   struct stat st;
   // A failing stat is not reported here: true is returned, and the caller's own attempt to open
   // the file gives the message.
   if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
   {
      std::cerr << "Tarsel: " << name << " is not a regular file (a folder?)" << std::endl;
      return false;
   }
   return true;
}

// LoadModelFile compares this count before and after reading a CIF, to tell whether the file added
// anything.
int32_t NbTopLevelObjects()
{
   return gCrystalRegistry.GetCount() + gPowderPatternRegistry.GetCount();
}

// Has three outcomes: loaded (true), recognised but failed (false, isModelFile true), and not a
// model name (false, isModelFile false, nothing printed). The extension is searched for anywhere
// in the name, ".xml" before ".cif", so "a.cif.xml" is read as XML. "a.xml" and "a.xml.gz" go to
// the loader by name, while "a.xmlz" is inflated here first and loaded from memory.
bool LoadModelFile(const std::string& name, bool& isModelFile)
{
   isModelFile = true;
   // A failed load writes nothing: the model in memory holds only what the files named
   // hold, so the library exception's save of it is not made.
   struct NoExceptionSave
   {
      // The member initialiser runs before the constructor body, so old holds the caller's value.
      // The destructor puts it back on each way out of the function, early returns included.
      const bool old = gDelmoraExceptionSaveGuard;
      NoExceptionSave() { gDelmoraExceptionSaveGuard = true; }
      ~NoExceptionSave() { gDelmoraExceptionSaveGuard = old; }
   } noSave;
   try
   {
      if (name.find(".xml") != std::string::npos)
      {
         std::cout << "Loading: " << name << std::endl;
         const bool gzipName = name.size() >= 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
         if (!IsReadableAsFile(name)) return false;
         if ((name.size() >= 4 && name.compare(name.size() - 4, 4, ".xml") == 0) || gzipName)
         {
            // Opened only to report an unreadable file in plain words before the loader is called.
            std::ifstream probe(name.c_str());
            if (!probe)
            {
               std::cerr << "Tarsel: cannot open file: " << name << std::endl;
               return false;
            }
            probe.close();
            XMLLoadAllObjects(name);
         }
         else
         {
            std::string content;
            if (!ReadCompressedFile(name, content)) return false;
            std::istringstream is(content);
            XMLLoadAllObjects(is);
         }
         return true;
      }
      if (name.find(".cif") != std::string::npos)
      {
         std::cout << "Loading: " << name << std::endl;
         if (!IsReadableAsFile(name)) return false;
         std::ifstream is(name.c_str());
         if (!is)
         {
            std::cerr << "Tarsel: cannot open file: " << name << std::endl;
            return false;
         }
         const int32_t before = NbTopLevelObjects();
         CifFile cif(is, name);
         CrystalFromCif(cif);
         PowderPatternsFromCif(cif);
         // bad() is set by a real read error, not by reaching the end of the file, so a normally
         // read CIF passes. Objects created before the error stay in the registries.
         if (is.bad())
         {
            std::cerr << "Tarsel: failed to load " << name << ": read error" << std::endl;
            return false;
         }
         // A CIF that gives nothing (empty, binary, no structure or pattern) is a failed load.
         if (NbTopLevelObjects() == before)
         {
            std::cerr << "Tarsel: failed to load " << name
                      << ": no crystal structure or powder pattern could be read from it"
                      << std::endl;
            return false;
         }
         return true;
      }
   }
   catch (const DelmoraException& e)
   {
      std::cerr << "Tarsel: failed to load " << name << ": " << e.GetMessage() << std::endl;
      return false;
   }
   catch (const std::bad_alloc&)
   {
      // std::bad_alloc derives from std::exception, so its handler has to stand before the general
      // one to be reached.
      std::cerr << "Tarsel: failed to load " << name
                << ": not enough memory (the file holds more than "
                   "any model needs, or is damaged)"
                << std::endl;
      return false;
   }
   catch (const std::exception& e)
   {
      std::cerr << "Tarsel: failed to load " << name << ": " << e.what() << std::endl;
      return false;
   }
   isModelFile = false;
   return false;
}

// With outFileName "best#cost.xml" (costPosition 4) and a cost of 0.15 the result is
// "best-Cost-0.150000.xml". The 5 is the length of "#cost"; the bounds test keeps a position that
// does not fit the name from being replaced, and the name is then returned unchanged.
std::string OutputFileName(const CommandLineSettings& settings, double cost)
{
   std::string name = settings.outFileName;
   if (settings.costPosition >= 0 && settings.costPosition + 5 <= (int)name.size())
   {
      char buf[64];
      // %f writes every digit before the point, so a huge cost could outgrow the buffer; snprintf
      // cuts it at 63 characters instead.
      std::snprintf(buf, sizeof(buf), "-Cost-%f", cost);
      name.replace(settings.costPosition, 5, buf);
   }
   return name;
}

namespace
{
// Runs step; a library (or other) exception is reported, and false returned.
template<class F>
bool ReportingFailure(const char* what, F&& step)
{
   // The parameter what becomes the subject of the message ("... failed: ..."). Exceptions of
   // types other than these three pass through to the caller.
   try
   {
      step();
      return true;
   }
   catch (const DelmoraException& e)
   {
      std::cerr << "Tarsel: " << what << " failed: " << e.GetMessage() << std::endl;
   }
   catch (const std::bad_alloc&)
   {
      std::cerr << "Tarsel: " << what << " failed: not enough memory" << std::endl;
   }
   catch (const std::exception& e)
   {
      std::cerr << "Tarsel: " << what << " failed: " << e.what() << std::endl;
   }
   return false;
}
} // namespace

int RunWithoutGUI(CommandLineSettings& settings)
{
   const bool ran = ReportingFailure("the optimization", [&] { RunOptimizations(settings); });
   // The default handling comes back before saving, after a failed run as well, so a signal during
   // the save ends the process instead of asking finished objects to stop.
   std::signal(SIGINT, SIG_DFL);
   std::signal(SIGTERM, SIG_DFL);
   // A failed run writes no output: a file of that name is left as it was.
   if (!ran)
   {
      std::cerr << "Tarsel: the output file " << settings.outFileName << " was not written"
                << std::endl;
      return 1;
   }
   return SaveRunResult(settings);
}

void RunOptimizations(CommandLineSettings& settings)
{
   // The list is rebuilt before the handlers are installed, so the first signal they catch already
   // finds every registered object.
   gStoppable.clear();
   for (int i = 0; i < gOptimizationObjRegistry.GetCount(); ++i)
      gStoppable.push_back(&gOptimizationObjRegistry.GetObj(i));
   std::signal(SIGINT, RequestStopOnSignal);
   std::signal(SIGTERM, RequestStopOnSignal);
   // Zero trials skips the runs but is no failure: RunWithoutGUI goes on to save the loaded,
   // possibly randomized, model.
   if (settings.nbTrial != 0)
   {
      // Any count other than 1 takes the multi-run road, including 0 and negative values.
      if (settings.nbRun == 1)
      {
         for (int i = 0; i < gOptimizationObjRegistry.GetCount(); ++i)
            gOptimizationObjRegistry.GetObj(i).Optimize(settings.nbTrial, settings.silent,
                                                        settings.finalCost, -1);
      }
      else
      {
         for (int i = 0; i < gOptimizationObjRegistry.GetCount(); ++i)
            gOptimizationObjRegistry.GetObj(i).GetSaveBestConfigOption().SetChoice(5);
         // Every object makes the requested number of runs.
         for (int i = 0; i < gOptimizationObjRegistry.GetCount(); ++i)
         {
            // A fresh copy for each object, so that whatever the call does to its argument, the
            // next object starts from the requested count.
            long nbRun = settings.nbRun;
            gOptimizationObjRegistry.GetObj(i).MultiRunOptimize(
               nbRun, settings.nbTrial, settings.silent, settings.finalCost, -1);
         }
      }
   }
}

int SaveRunResult(const CommandLineSettings& settings)
{
   std::string outName = settings.outFileName;
   if (settings.costPosition >= 0)
   {
      // With several objects the name carries the cost of the first one only, though the file
      // holds them all.
      if (gOptimizationObjRegistry.GetCount() > 0)
         outName = OutputFileName(settings, gOptimizationObjRegistry.GetObj(0).GetLogLikelihood());
      else
         std::cout << "WARNING: no optimization object, \"#cost\" left in the output file name"
                   << std::endl;
   }
   // A name ending in ".gz" is written compressed.
   if (!XMLSaveAllObjects(outName))
   {
      std::cerr << "Tarsel: could not write the output file: " << outName << std::endl;
      return 1;
   }
   std::cout << "End of Tarsel execution. Bye !" << std::endl;
   return 0;
}

// Files are loaded when their argument is reached, so a bad one ends the walk before later
// arguments are read. Randomizing and running wait until the walk is over, so "--randomize a.xml"
// and "a.xml --randomize" do the same.
CommandLineResult RunCommandLine(int argc, char** argv, CommandLineSettings& s, int& exitStatus)
{
   // Keeps the decimal separator of C formatting a point, which the cost in the output file name
   // relies on.
   std::setlocale(LC_NUMERIC, "C");
   exitStatus = 0;
   for (int i = 1; i < argc; ++i)
   {
      const std::string arg(argv[i]);
      // Tests only that another argument exists, not what it looks like: "-o --silent" names the
      // output file "--silent" and does not set silent.
      const bool hasValue = i + 1 < argc;
      if (arg == "--nogui")
      {
         s.useGUI = false;
         std::cout << "Running Tarsel without GUI" << std::endl;
      }
      else if (arg == "--randomize")
      {
         s.randomize = true;
         std::cout << "Randomizing parameters before running" << std::endl;
      }
      else if (arg == "--silent")
      {
         s.silent = true;
         std::cout << "Running Tarsel quietly" << std::endl;
      }
      else if (arg == "--finalcost" || arg == "-n" || arg == "--nbrun" || arg == "-i" ||
               arg == "-o" || arg == "--loadfouriergrd" || arg == "--loadfourierdsn6")
      {
         if (!hasValue)
         {
            std::cerr << "Tarsel: option " << arg << " needs a value" << std::endl;
            exitStatus = 2;
            return CommandLineResult::Exit;
         }
         const std::string value(argv[++i]);
         if (arg == "--finalcost")
         {
            // When the value holds no number, the earlier setting stays, and the line printed next
            // shows what is really in force.
            ReadLeadingNumber(value, s.finalCost);
            std::cout << "Tarsel will stop after reaching cost:" << s.finalCost << std::endl;
         }
         else if (arg == "-n")
         {
            ReadLeadingNumber(value, s.nbTrial);
            std::cout << "Tarsel will run for " << s.nbTrial << " trials" << std::endl;
         }
         else if (arg == "--nbrun")
         {
            ReadLeadingNumber(value, s.nbRun);
            std::cout << "Tarsel will do " << s.nbRun << " runs, randomizing before each run"
                      << std::endl;
         }
         else if (arg == "-o")
         {
            s.outFileName = value;
            const size_t pos = value.find("#cost");
            // costPosition belongs to this exact outFileName, so both are set together; a repeated
            // -o replaces both.
            s.costPosition = pos == std::string::npos ? -1 : static_cast<int>(pos);
            std::cout << "Tarsel:#cost, pos=" << s.costPosition << "," << 4294967295u << std::endl;
         }
         else if (arg == "--loadfouriergrd")
            s.fourierGRD.push_back(value);
         else if (arg == "--loadfourierdsn6")
            s.fourierDSN6.push_back(value);
         // "-i": value skipped
      }
      else if (arg == "--only3d")
      {
      }
      else if (arg == "--speedtest")
      {
         RunSpeedTests();
         exitStatus = 0;
         return CommandLineResult::Exit;
      }
      else
      {
         bool isModelFile = false;
         const bool loaded = LoadModelFile(arg, isModelFile);
         // Must be tested before loaded, which is false for an unknown name too. A mistyped option
         // ends up here and prints the usage with status 0, while a model file that fails to load
         // gives status 1.
         if (!isModelFile)
         {
            PrintUsage();
            exitStatus = 0;
            return CommandLineResult::Exit;
         }
         if (!loaded)
         {
            exitStatus = 1;
            return CommandLineResult::Exit;
         }
         s.modelFiles.push_back(arg);
      }
      std::cout.flush();
   }
   // The warning below is only for someone who asked for work: "--nogui -n 0" without --randomize
   // just loads and saves, so a file without optimization objects is fine there.
   const bool wantsOptimization = s.randomize || (!s.useGUI && s.nbTrial != 0);
   if (wantsOptimization && gOptimizationObjRegistry.GetCount() == 0 && !s.modelFiles.empty())
   {
      std::string files;
      for (const std::string& f : s.modelFiles) files += (files.empty() ? "" : ", ") + f;
      // With both --randomize and --nogui the text ends in "nothing to randomize, no optimization
      // is run"; with one of them, only its own half appears. Execution continues after the
      // warning.
      std::cout << "WARNING: no optimization object in " << files << ": "
                << (s.randomize ? "nothing to randomize" : "")
                << (s.randomize && !s.useGUI ? ", " : "")
                << (!s.useGUI ? "no optimization is run" : "") << std::endl;
   }
   // Done after all files are loaded, so the objects of each one are randomized. A failure ends
   // the process with status 1 before any run or GUI, and no output file is written.
   if (s.randomize &&
       !ReportingFailure("--randomize",
                         []
                         {
                            for (int i = 0; i < gOptimizationObjRegistry.GetCount(); ++i)
                               gOptimizationObjRegistry.GetObj(i).RandomizeInitialConfiguration();
                         }))
   {
      exitStatus = 1;
      return CommandLineResult::Exit;
   }
   if (!s.useGUI)
   {
      exitStatus = RunWithoutGUI(s);
      return CommandLineResult::Exit;
   }
   return CommandLineResult::RunGUI;
}

} // namespace Tarsel
