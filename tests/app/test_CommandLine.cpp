// The command line, run through the built tarsel binary with no display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/CommandLine.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/powder/PowderPattern.h"

namespace
{
// Runs the built program as a child process and judges it from outside, by its exit status, its
// captured streams and the files it leaves behind. Each fixture test works in its own temporary
// folder; Run passes an argument string through the shell and returns a RunResult read back from
// capture files in that folder. Many tests write their own inputs first, or chain two runs so that
// the output of one is the input of the next. A few step outside this pattern: one calls
// OutputFileName directly, one reloads saved files in this process through the library's global
// registries, and two build their own shell command.
struct RunResult
{
   // An exit code lies between 0 and 255, so -1 can't be mistaken for one.
   int status = -1;
   std::string out;
   std::string err;
};

std::string ReadFile(const std::string& name)
{
   // A file that can't be opened gives an empty string, so callers can't tell an absent file from
   // an empty one. Binary mode keeps compressed bytes unchanged.
   std::ifstream f(name.c_str(), std::ios::binary);
   std::stringstream ss;
   ss << f.rdbuf();
   return ss.str();
}

// Runs tarsel in a fresh folder with DISPLAY unset.
class CommandLine : public ::testing::Test
{
protected:
   void SetUp() override
   {
      // mkdtemp replaces the six X characters in place, so this has to be a writable array and not
      // a pointer to a literal.
      char tmpl[] = "/tmp/tarsel-cli-XXXXXX";
      // When this fails the test body is skipped but TearDown still runs; mDir is then empty and
      // the removal has nothing to act on.
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      mDir = tmpl;
   }
   void TearDown() override { std::system(("rm -rf '" + mDir + "'").c_str()); }
   RunResult Run(const std::string& args)
   {
      // The arguments go to the shell as they are, so a caller must quote a path that may hold
      // spaces. Relative names resolve inside mDir because of the cd, and each call overwrites
      // out.txt and err.txt from the call before.
      const std::string cmd = "cd '" + mDir + "' && env -u DISPLAY -u WAYLAND_DISPLAY " +
                              std::string(TARSEL_BINARY) + " " + args + " > out.txt 2> err.txt";
      RunResult r;
      const int s = std::system(cmd.c_str());
      // std::system returns a wait status, not an exit code, so it has to be unpacked. A program
      // killed by a signal usually shows up as the shell's code of 128 plus the signal number, 134
      // for an abort; -1 is left for a shell that did not exit normally.
      r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
      r.out = ReadFile(mDir + "/out.txt");
      r.err = ReadFile(mDir + "/err.txt");
      return r;
   }
   std::string Path(const std::string& name) const { return mDir + "/" + name; }
   // Replaces a file that already exists, which lets loops reset the output file on each pass.
   void Write(const std::string& name, const std::string& content)
   {
      std::ofstream f(Path(name).c_str(), std::ios::binary);
      f << content;
   }
   std::string mDir;
};

// Compared as a whole with standard output, so a change to the printed help, even in its spacing
// or blank lines, has to be repeated here.
const char* const kUsageText =
   "command-line arguments:\n"
   "   in.xml: input 'in.xml' file\n"
   "   --loadfouriergrd map.grd: load and display 'map.grd' fourier map with (first) crystal structure\n"
   "   --loadfourierdsn6 map.DN6: load and display a DSN6 fourier map with (first) crystal structure\n"
   "   --nogui: run without GUI, automatically launches optimization\n"
   "      options with --nogui:\n"
   "         -n 10000     : run for 10000 trials at most (default: 1000000)\n"
   "         --nbrun 5     : do 5 runs, randomizing before each run (default: 1), use -1 to run indefinitely\n"
   "         -o out.xml   : output in 'out.xml'\n"
   "         --randomize  : randomize initial configuration\n"
   "         --silent     : (almost) no text output\n"
   "         --finalcost 0.15 : run optimization until cost < 0.15\n"
   "\n\n"
   "           EXAMPLES :\n"
   "\n"
   "Load file 'silicon.xml' and launch GUI:\n"
   "\n"
   "    Tarsel silicon.xml\n"
   "\n"
   "Load file 'ktartrate.xml', randomize, then make 1 optimization of \n"
   "1 million trials, and save the best structure in 'best.xml' :\n"
   "\n"
   "    Tarsel Cimetidine-powder.xml --nogui --randomize -n 1000000 -o best.xml\n"
   "\n"
   "Load file 'Cimetidine-powder.xml', then make 10 runs (starting from \n"
   "a random structure) of 10 million trials (each run saves one xml file)\n"
   ", and save the best structure in 'best.xml' :\n"
   "\n"
   "    Tarsel Cimetidine-powder.xml --nogui --randomize -n 10000000 --nbrun 10 -o best.xml\n"
   "\n"
   "Load file 'Cimetidine-powder.xml', then make 10 silent runs of 10 million trials\n"
   " (each run saves one xml file), and save the best structure in 'best.xml'.\n"
   " For each run, the optimization stops if the cost goes below 200000.\n"
   "\n"
   "    Tarsel Cimetidine-powder.xml --nogui --silent --randomize -n 10000000 --nbrun 10 --finalcost 200000 -o best.xml\n"
   "\n\n";
} // namespace

TEST_F(CommandLine, UnknownArgumentPrintsUsageExactlyAndEndsWithZero)
{
   // A file name with an extension that is not recognised is treated like an unknown option, long
   // or short.
   for (const char* arg : {"notes.txt", "--help", "-x"})
   {
      const RunResult r = Run(arg);
      EXPECT_EQ(r.status, 0) << arg;
      // Equality rather than a search also proves that nothing else is printed before or after the
      // help.
      EXPECT_EQ(r.out, kUsageText) << arg;
   }
}

TEST_F(CommandLine, OptionMessages)
{
   // The expected lines follow the order of the arguments. "-n abc" reports the default of 1000000
   // and the later "-n 0" replaces it, while "-i skipped" and "--only3d" print nothing. The marker
   // of 'run#cost.xml' starts at index 3, and plain.xml has none, hence pos=-1. These messages
   // appear even though --silent is given.
   const RunResult r =
      Run("--nogui --randomize --silent --finalcost 0.5 -n abc -n 0 --nbrun 3 -i skipped --only3d "
          "-o 'run#cost.xml' -o plain.xml");
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.out, "Running Tarsel without GUI\n"
                    "Randomizing parameters before running\n"
                    "Running Tarsel quietly\n"
                    "Tarsel will stop after reaching cost:0.5\n"
                    "Tarsel will run for 1000000 trials\n"
                    "Tarsel will run for 0 trials\n"
                    "Tarsel will do 3 runs, randomizing before each run\n"
                    "Tarsel:#cost, pos=3,4294967295\n"
                    "Tarsel:#cost, pos=-1,4294967295\n"
                    "End of Tarsel execution. Bye !\n");
}

TEST_F(CommandLine, ZeroTrialsStillWritesTheOutputFile)
{
   // No model is named, so this also shows that an empty session is saved as a complete document
   // with its opening and closing tags.
   const RunResult r = Run("--nogui -n 0 -o result.xml");
   EXPECT_EQ(r.status, 0) << r.err;
   const std::string saved = ReadFile(Path("result.xml"));
   EXPECT_NE(saved.find("<Delmora Date="), std::string::npos);
   EXPECT_NE(saved.find("</Delmora>"), std::string::npos);
}

TEST_F(CommandLine, UnwritableOutputIsAnError)
{
   const RunResult r = Run("--nogui -n 0 -o no-such-folder/result.xml");
   EXPECT_NE(r.status, 0);
   EXPECT_NE(r.err.find("no-such-folder/result.xml"), std::string::npos) << r.err;
   // The closing line must be absent, so the failed save has to end the run before the normal
   // farewell.
   EXPECT_EQ(r.out.find("Bye !"), std::string::npos);
}

TEST_F(CommandLine, MissingOrBadModelFilesEndWithAnError)
{
   // Plain text under a compressed name: the loader has to report it rather than accept the bytes
   // as they are.
   Write("plain.xml.gz", "<Delmora Date=\"x\">\n</Delmora>\n");
   // A gzip stream cut in half.
   {
      const std::string body = "<Delmora Date=\"x\">\n</Delmora>\n";
      gzFile f = gzopen(Path("full.xml.gz").c_str(), "wb");
      gzwrite(f, body.data(), static_cast<unsigned>(body.size()));
      gzclose(f);
      const std::string gz = ReadFile(Path("full.xml.gz"));
      // Half of the bytes drops the end of the compressed data and the gzip trailer with its
      // checksum and length, so the stream can't be complete.
      Write("cut.xml.gz", gz.substr(0, gz.size() / 2));
   }
   // The same two faults under a name that contains ".xml" without ending in ".gz", which sends
   // them through the other decompression path.
   Write("plain.xml.bak", "<Delmora Date=\"x\">\n</Delmora>\n");
   Write("cut.xml.bak", ReadFile(Path("cut.xml.gz")));
   for (const char* arg : {"missing.xml", "missing.xml.gz", "missing.cif", "plain.xml.gz",
                           "cut.xml.gz", "missing.xml.bak", "plain.xml.bak", "cut.xml.bak"})
   {
      const RunResult r = Run(std::string(arg) + " --nogui -n 0");
      EXPECT_NE(r.status, 0) << arg;
      // The message has to name the file, since several models can be given on one command line.
      EXPECT_NE(r.err.find(arg), std::string::npos) << arg << ": " << r.err;
      EXPECT_EQ(r.out.find("Bye !"), std::string::npos) << arg;
   }
}

TEST_F(CommandLine, CompressedModelLoads)
{
   const RunResult first = Run("--nogui -n 0 -o saved.xml");
   ASSERT_EQ(first.status, 0);
   // A real saved document is compressed for both passes, so a failure points to the decompression
   // path and not to the model.
   const std::string body = ReadFile(Path("saved.xml"));
   // ".gz" goes to the loader; any other name holding ".xml" is decompressed here.
   for (const std::string name : {"saved.xml.gz", "saved.xml.bak"})
   {
      gzFile f = gzopen(Path(name).c_str(), "wb");
      gzwrite(f, body.data(), static_cast<unsigned>(body.size()));
      gzclose(f);
      const RunResult r = Run(name + " --nogui -n 0 -o again.xml");
      EXPECT_EQ(r.status, 0) << name << ": " << r.err;
      EXPECT_NE(r.out.find("Loading: " + name), std::string::npos) << name;
      EXPECT_NE(ReadFile(Path("again.xml")).find("</Delmora>"), std::string::npos) << name;
      // Without this, the second pass could succeed on the file written by the first.
      std::remove(Path("again.xml").c_str());
   }
}

TEST(CommandLineNames, CostReplacesTheMarker)
{
   Tarsel::CommandLineSettings s;
   s.outFileName = "run#cost.xml";
   // Index 3 is where "#cost" starts. Those five characters are replaced by "-Cost-" and the cost
   // with six decimals, so 1234.5 turns "run#cost.xml" into "run-Cost-1234.500000.xml".
   s.costPosition = 3;
   EXPECT_EQ(Tarsel::OutputFileName(s, 1234.5), "run-Cost-1234.500000.xml");
   // The stored position decides, not the text: with -1 the name is returned unchanged although it
   // still contains the marker.
   s.costPosition = -1;
   EXPECT_EQ(Tarsel::OutputFileName(s, 1234.5), "run#cost.xml");
}

TEST_F(CommandLine, CompressedOutputReloads)
{
   const RunResult r = Run("--nogui -n 0 -o out.xml.gz");
   ASSERT_EQ(r.status, 0) << r.err;
   const std::string raw = ReadFile(Path("out.xml.gz"));
   // Has to be an assertion that stops the test, because the next lines index the first two bytes.
   ASSERT_GE(raw.size(), 2u);
   // A gzip stream starts with the bytes 0x1f 0x8b, which shows that the ".gz" ending made the
   // program compress its output.
   EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1f);
   EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8b);
   // Loading the file again proves that the whole stream is valid, not just its first two bytes.
   const RunResult again = Run("out.xml.gz --nogui -n 0 -o plain.xml");
   EXPECT_EQ(again.status, 0) << again.err;
}

namespace
{
// Callers put single quotes around this path because it becomes part of a shell command.
const std::string kExample = std::string(TARSEL_TEST_DATA) + "/../../examples/pbso4.xml";

// The cost written in the one "<prefix>-Cost-" file name of the folder, or NaN.
double CostInName(const std::string& dir, const std::string& prefix)
{
   // names.txt is created in the folder being listed, but the anchored pattern can't match it. The
   // status of the pipeline is that of grep, which is not zero when no name matches.
   const std::string cmd =
      "ls '" + dir + "' | grep '^" + prefix + "-Cost-' > '" + dir + "/names.txt'";
   if (std::system(cmd.c_str()) != 0) return std::nan("");
   std::ifstream f((dir + "/names.txt").c_str());
   std::string name, extra;
   std::getline(f, name);
   // A second match would make the answer ambiguous, so it counts as a failure instead of picking
   // one.
   if (std::getline(f, extra) && !extra.empty()) return std::nan("");
   // The 6 skips "-Cost-". For "best-Cost-1234.500000.xml" the text left is "1234.500000.xml", and
   // atof stops at the second dot.
   return std::atof(name.substr(prefix.size() + 6).c_str());
}
} // namespace

TEST_F(CommandLine, ExampleRunsAndItsResultReloadsWithTheSameCost)
{
   const RunResult r = Run("'" + kExample + "' --nogui --randomize -n 3000 -o 'best#cost.xml'");
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_NE(r.out.find("Loading: " + kExample), std::string::npos);
   EXPECT_NE(r.out.find("Starting "), std::string::npos);
   EXPECT_NE(r.out.find("End of Tarsel execution. Bye !"), std::string::npos);
   const double cost = CostInName(mDir, "best");
   ASSERT_FALSE(std::isnan(cost));
   char name[128];
   // The name carries six decimals, as %f writes them, so formatting the parsed cost again gives
   // back the name of the file on disk.
   std::snprintf(name, sizeof(name), "best-Cost-%f.xml", cost);
   const std::string saved = ReadFile(Path(name));
   for (const char* element : {"<Crystal ", "<PowderPattern ", "<GlobalOptimObj "})
      EXPECT_NE(saved.find(element), std::string::npos) << element;
   // With no trials and no --randomize the loaded configuration is left alone, so the cost in the
   // new name is that of the saved structure evaluated afresh.
   const RunResult again = Run(std::string("'") + name + "' --nogui -n 0 -o 're#cost.xml'");
   ASSERT_EQ(again.status, 0) << again.err;
   // The comparison allows one percent. A NaN from CostInName fails it too, so a missing "re" file
   // is caught here.
   EXPECT_NEAR(CostInName(mDir, "re"), cost, 0.01 * cost);
}

// The number after the last "Run Best Cost:" of a run's output, or NaN.
double RunBestCost(const std::string& out)
{
   const std::string key = "Run Best Cost:";
   const size_t at = out.rfind(key);
   if (at == std::string::npos) return std::nan("");
   // atof skips blanks after the colon and stops at the first character that can't belong to the
   // number.
   return std::atof(out.c_str() + at + key.size());
}

// The best cost a run prints is the cost of the file it writes, evaluated by another process
// (this one): the run used to cost its profiles cut short (PbSO4 printed 3704.58 for a file
// that costs 2778.88) and its molecules' free stretches at the cost from before them.
TEST_F(CommandLine, RunBestCostIsTheCostOfTheSavedFile)
{
   // The trial limit is kept as text because it goes straight into the command line.
   const struct
   {
      const char* example;
      const char* trials;
   } cases[] = {{"pbso4", "20000"}, {"hydrochlorothiazide", "20000"}, {"famotidine", "10000"}};
   for (const auto& c : cases)
   {
      const std::string file =
         std::string(TARSEL_TEST_DATA) + "/../../examples/" + c.example + ".xml";
      const RunResult r = Run("'" + file + "' --nogui --randomize -n " + c.trials + " -o out.xml");
      ASSERT_EQ(r.status, 0) << c.example << ": " << r.err;
      // Rounding to six significant digits shifts a value by at most 5 parts in a million, half of
      // the 1e-5 tolerance used below. For 2778.88 the rounding is at most 0.005, and the
      // tolerance is about 0.028.
      const double printed = RunBestCost(r.out);
      ASSERT_FALSE(std::isnan(printed)) << c.example;
      double saved = 0, pattern = 0;
      {
         // With a null buffer std::cout drops what the library prints while loading. Setting the
         // old buffer again at the end also clears the error state that this leaves on the stream.
         std::streambuf* old = std::cout.rdbuf(nullptr);
         Delmora::XMLLoadAllObjects(Path("out.xml"));
         // Index 0 is the object just loaded only because the registries are emptied at the end of
         // each pass.
         Delmora::OptimizationObj& opt = Delmora::gOptimizationObjRegistry.GetObj(0);
         opt.BuildParameterList();
         saved = opt.GetLogLikelihood();
         pattern = Delmora::gPowderPatternRegistry.GetObj(0).GetLogLikelihood();
         // Users are deleted before what they use: first the optimisation, then the pattern, then
         // the crystal.
         Delmora::gOptimizationObjRegistry.DeleteAll();
         Delmora::gPowderPatternRegistry.DeleteAll();
         Delmora::gCrystalRegistry.DeleteAll();
         std::cout.rdbuf(old);
      }
      // Printed with six significant digits.
      EXPECT_NEAR(printed, saved, 1e-5 * saved) << c.example;
      EXPECT_GT(saved, 0) << c.example;
      // The pattern is one part of the total, so its cost can't exceed the total as long as the
      // other parts add nothing negative. The small factor absorbs rounding.
      EXPECT_LE(pattern, saved * (1 + 1e-6)) << c.example;
   }
}

TEST_F(CommandLine, SilentRunPrintsNoProgress)
{
   // Real trials are needed here, since a run of zero trials would have no progress to hide.
   const RunResult r = Run("'" + kExample + "' --nogui --silent -n 3000 -o out.xml");
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.out.find("Trial :"), std::string::npos);
   EXPECT_EQ(r.out.find("Starting "), std::string::npos);
}

TEST_F(CommandLine, MultipleRunsSaveEachRun)
{
   const RunResult r = Run("'" + kExample + "' --nogui -n 600 --nbrun 2 -o m.xml");
   ASSERT_EQ(r.status, 0) << r.err;
   const size_t run2 = r.out.find("MonteCarloObj::MultiRunOptimize: Starting Run#2");
   const size_t run1 = r.out.find("MonteCarloObj::MultiRunOptimize: Starting Run#1");
   // Both searches must succeed before the order is compared, because npos would make the
   // comparison meaningless.
   ASSERT_NE(run2, std::string::npos);
   ASSERT_NE(run1, std::string::npos);
   // Runs are numbered downwards, so with --nbrun 2 the line of Run#2 comes before that of Run#1.
   EXPECT_LT(run2, run1);
   // Each run leaves its own file with its cost in the name, in addition to the file given with
   // -o.
   EXPECT_EQ(std::system(("ls '" + mDir + "' | grep -q 'Run#2-Cost-.*\\.xml$'").c_str()), 0);
   EXPECT_EQ(std::system(("ls '" + mDir + "' | grep -q 'Run#1-Cost-.*\\.xml$'").c_str()), 0);
   EXPECT_NE(ReadFile(Path("m.xml")).find("</Delmora>"), std::string::npos);
}

// With several runs every optimisation object makes all the requested runs.
TEST_F(CommandLine, EveryOptimisationObjectMakesItsRuns)
{
   // Naming the same file twice loads two optimisation objects; with two runs each, four "Finished
   // Run#" lines are expected.
   const RunResult r =
      Run("'" + kExample + "' '" + kExample + "' --nogui -n 300 --nbrun 2 -o two.xml");
   ASSERT_EQ(r.status, 0) << r.err;
   size_t count = 0;
   for (size_t p = r.out.find("MultiRunOptimize: Finished Run#"); p != std::string::npos;
        p = r.out.find("MultiRunOptimize: Finished Run#", p + 1))
      ++count;
   EXPECT_EQ(count, 4u) << r.out;
}

TEST_F(CommandLine, CifLoadsIntoACrystal)
{
   // A CIF brings a crystal but no trials are asked for, so the saved file shows what the import
   // alone produced.
   const RunResult r =
      Run("'" + std::string(TARSEL_SHARED_DATA) + "/cif/PbSO4-Wyckoff.cif' --nogui -n 0 -o c.xml");
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_NE(r.out.find("Loading: "), std::string::npos);
   EXPECT_NE(ReadFile(Path("c.xml")).find("<Crystal "), std::string::npos);
}

TEST_F(CommandLine, BrokenModelEndsWithAnError)
{
   // The text stops inside a start tag, so neither this element nor its parents are ever closed.
   Write("broken.xml",
         "<Delmora Date=\"x\">\n  <Crystal Name=\"c\" SpaceGroup=\"P 1\">\n    <Par Name=\"a\"");
   const RunResult r = Run("broken.xml --nogui -n 0");
   EXPECT_NE(r.status, 0);
   EXPECT_EQ(r.out.find("Bye !"), std::string::npos);
   EXPECT_NE(r.err.find("broken.xml"), std::string::npos) << r.err;
}

// With one run, the trial count is shared: the second object starts from what the first
// left (nothing) and makes no trial.
TEST_F(CommandLine, OneRunSharesTheTrialCountBetweenObjects)
{
   const RunResult r = Run("'" + kExample + "' '" + kExample + "' --nogui -n 6000 -o two.xml");
   ASSERT_EQ(r.status, 0) << r.err;
   const std::string start = "Starting Parallel Tempering Optimization";
   const size_t first = r.out.find(start);
   ASSERT_NE(first, std::string::npos);
   const size_t second = r.out.find(start, first + 1);
   ASSERT_NE(second, std::string::npos);
   // The first object has to reach the full 6000 before the second start line is printed.
   EXPECT_NE(r.out.substr(first, second - first).find("Trial :6000"), std::string::npos);
   // The second object still announces its start, but no trial line may follow it.
   EXPECT_EQ(r.out.find("Trial :", second), std::string::npos);
}

// A CIF that gives nothing (empty, binary, a folder) is a failed load: status 1, and the
// output of an earlier run is left as it was.
TEST_F(CommandLine, UnreadableCifEndsWithAnErrorAndWritesNothing)
{
   Write("empty.cif", "");
   // The length has to be given because the text starts with a null byte, which would otherwise
   // end it at once. The 17 bytes are 5 leading ones, 9 for " garbage ", 2 nulls and the literal's
   // own terminator.
   Write("binary.cif", std::string("\x00\x01\x02\xff\xfe garbage \x00\x00", 17));
   Write("words.cif", "this is not a crystallographic file\n");
   ASSERT_EQ(std::system(("mkdir '" + Path("folder.cif") + "'").c_str()), 0);
   for (const char* name : {"empty.cif", "binary.cif", "words.cif", "folder.cif"})
   {
      // Written again for each file, so the comparison at the end of the pass always tests the run
      // just made.
      Write("out.xml", "previous result");
      const RunResult r = Run(std::string(name) + " --nogui -n 0 -o out.xml");
      // Exactly 1 is required, which tells a reported error from a crash, whose status would be
      // different.
      EXPECT_EQ(r.status, 1) << name << ": " << r.out << r.err;
      EXPECT_NE(r.err.find(name), std::string::npos) << name << ": " << r.err;
      EXPECT_EQ(r.out.find("Bye !"), std::string::npos) << name;
      EXPECT_EQ(ReadFile(Path("out.xml")), "previous result") << name;
   }
   // grep -q gives a status other than zero when nothing matches, so this passes when no file name
   // in the folder starts with "Delmora".
   EXPECT_NE(std::system(("ls '" + mDir + "' | grep -q '^Delmora'").c_str()), 0)
      << "no exception save";
}

namespace
{
// A gzip file of a model whose first attribute value is `size` bytes long.
void WriteAttributeBomb(const std::string& path, const size_t size)
{
   // Level 9 shrinks a long run of one letter to a tiny fraction of its size, which keeps the file
   // on disk small.
   gzFile f = gzopen(path.c_str(), "wb9");
   const std::string head = "<Delmora Date=\"x\">\n<Crystal Name=\"";
   gzwrite(f, head.data(), unsigned(head.size()));
   const std::string block(1 << 20, 'a');
   // Writes whole blocks of 1 MiB, so a size that is not a multiple is rounded up: 64 MiB gives 64
   // blocks, and a single byte would still give one.
   for (size_t done = 0; done < size; done += block.size())
      gzwrite(f, block.data(), unsigned(block.size()));
   const std::string tail = "\" SpaceGroup=\"P 1\"></Crystal></Delmora>\n";
   gzwrite(f, tail.data(), unsigned(tail.size()));
   gzclose(f);
}
} // namespace

// A small compressed file that holds an attribute far beyond any model's is refused with a
// clear error (it ended the process with an uncaught allocation failure once it was big
// enough), through the streaming ".gz" loader and through the in-memory one.
TEST_F(CommandLine, CompressedMemoryBombIsRefusedWithAClearError)
{
   WriteAttributeBomb(Path("bomb.xml.gz"), size_t(64) << 20);
   // The same bytes under a name that holds ".xml" but does not end in ".gz", so only the loading
   // path differs between the two passes.
   ASSERT_EQ(std::system(("cp '" + Path("bomb.xml.gz") + "' '" + Path("bomb.xml.z") + "'").c_str()),
             0);
   for (const char* name : {"bomb.xml.gz", "bomb.xml.z"})
   {
      Write("out.xml", "previous result");
      const RunResult r = Run(std::string(name) + " --nogui -n 0 -o out.xml");
      EXPECT_EQ(r.status, 1) << name << ": " << r.err;
      EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
      // The text of the message matters: the refusal must come from a limit on the attribute, not
      // from running out of memory.
      EXPECT_NE(r.err.find("attribute value longer than"), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(Path("out.xml")), "previous result") << name;
   }
   EXPECT_NE(std::system(("ls '" + mDir + "' | grep -q '^Delmora'").c_str()), 0)
      << "no exception save";
}

// Asked to randomize or optimise a model that holds no optimisation object: said, with the
// file's name; the status stays 0.
TEST_F(CommandLine, RandomizeWithoutOptimisationObjectSaysSo)
{
   // Turns the CIF into a model file that holds a crystal and no optimisation object, which the
   // second run then takes as input.
   const RunResult c = Run("'" + std::string(TARSEL_SHARED_DATA) +
                           "/cif/PbSO4-Wyckoff.cif' --nogui -n 0 -o crystal.xml");
   ASSERT_EQ(c.status, 0) << c.err;
   const RunResult r = Run("crystal.xml --nogui --randomize -n 1000 -o out.xml");
   EXPECT_EQ(r.status, 0) << r.err;
   // The warning is expected on standard output, not on standard error.
   EXPECT_NE(
      r.out.find(
         "WARNING: no optimization object in crystal.xml: nothing to randomize, no optimization is run"),
      std::string::npos)
      << r.out;
   EXPECT_NE(r.out.find("Bye !"), std::string::npos);
}

// Runs started together are independent: their random sequences differ.
TEST_F(CommandLine, RunsStartedInTheSameSecondDiffer)
{
   // Run waits for its child and reuses the same capture files, so overlapping processes need
   // their own command, with a separate output and log for each. Zero trials after --randomize
   // means that a difference can only come from the random start.
   const std::string cmd = "cd '" + mDir + "' && for i in 1 2 3; do env -u DISPLAY " +
                           std::string(TARSEL_BINARY) + " '" + kExample +
                           "' --nogui --randomize -n 0 -o r$i.xml > log$i.txt 2>&1 & done; wait";
   // A plain wait returns zero whatever the background jobs returned, so a failed run shows up as
   // an empty crystal text below.
   ASSERT_EQ(std::system(cmd.c_str()), 0);
   // The crystal part (atom positions) of each output; the date line may differ anyway.
   auto crystal = [this](const std::string& name)
   {
      const std::string text = ReadFile(Path(name));
      const size_t a = text.find("<Crystal "), b = text.find("</Crystal>");
      return a == std::string::npos || b == std::string::npos ? std::string()
                                                              : text.substr(a, b - a);
   };
   const std::string r1 = crystal("r1.xml"), r2 = crystal("r2.xml"), r3 = crystal("r3.xml");
   ASSERT_FALSE(r1.empty());
   ASSERT_FALSE(r2.empty());
   ASSERT_FALSE(r3.empty());
   EXPECT_NE(r1, r2);
   EXPECT_NE(r1, r3);
   EXPECT_NE(r2, r3);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a predefined macro; Clang is asked through
// __has_feature in the other branch.
#define TARSEL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test sits in its own nested #if because a preprocessor without __has_feature could not parse
// the call, even behind a defined() check on the same line.
#define TARSEL_UNDER_ASAN 1
#endif
#endif

// An allocation that fails while a file is read is a clear error naming the file, status 1
// (here a file that inflates to 400 MB, read by a process limited to 600 MB).
TEST_F(CommandLine, AllocationFailureWhileReadingIsAClearError)
{
#ifdef TARSEL_UNDER_ASAN
   GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
   gzFile f = gzopen(Path("blank.xml.z").c_str(), "wb1");
   // The bulk is blank space between tags, so the document stays well formed and no attribute is
   // long; memory is the only thing that can run out.
   const std::string head = "<Delmora Date=\"x\">\n", tail = "</Delmora>\n", block(1 << 20, ' ');
   gzwrite(f, head.data(), unsigned(head.size()));
   for (int i = 0; i < 400; ++i) gzwrite(f, block.data(), unsigned(block.size()));
   gzwrite(f, tail.data(), unsigned(tail.size()));
   gzclose(f);
   // ulimit -v counts in KiB, so 600000 is about 586 MiB. The parentheses keep the limit in a
   // subshell, and the program inherits it from there.
   const std::string cmd = "cd '" + mDir + "' && (ulimit -v 600000; env -u DISPLAY " +
                           std::string(TARSEL_BINARY) +
                           " blank.xml.z --nogui -n 0 -o out.xml > out.txt 2> err.txt)";
   const int s = std::system(cmd.c_str());
   ASSERT_TRUE(WIFEXITED(s));
   EXPECT_EQ(WEXITSTATUS(s), 1);
   const std::string err = ReadFile(Path("err.txt"));
   EXPECT_NE(err.find("failed to load blank.xml.z: not enough memory"), std::string::npos) << err;
   // ReadFile also returns an empty string for a file that does not exist, which is the case
   // expected here.
   EXPECT_EQ(ReadFile(Path("out.xml")), "");
}

// Model files the library refuses (a cell that is not one, numbers that are not finite or
// beyond any model) end the run with status 1 and the message, and leave the output file
// as it was. The a = 0 crystal used by a powder pattern ended the process with "terminate
// called" (status 134); the others ran at a constant cost of inf or nan and were saved.
TEST_F(CommandLine, RefusedModelFilesEndWithStatusOneAndLeaveTheOutput)
{
   const std::string data = std::string(TARSEL_TEST_DATA);
   // Each message is a fragment searched in standard error. Several quote a line number of the
   // data file, so adding or removing lines there means updating this table.
   const struct
   {
      const char* file;
      const char* message;
   } cases[] = {
      {"xml/bad-cell-a0-powder.xml", "line 3: Crystal \"zero\": not a unit cell: a = 0"},
      {"xml/bad-cell-a0-molecule.xml", "line 3: Crystal \"mol\": not a unit cell: a = 0"},
      {"xml/bad-coordinate-nan.xml", "line 14: Molecule \"ethane\": the value of the \"Par\" "
                                     "element \"x\" is not a finite number (nan)"},
      {"xml/bad-coordinate-3e38.xml", "line 14: Molecule \"ethane\""},
      {"xml/bad-bond-length-1e38.xml", "line 19: Molecule \"ethane\", Bond"},
      {"xml/bad-biso-nan.xml", "line 10: ScatteringPowerAtom \"C\""},
      {"cif/nan_coordinate.cif", "_atom_site_fract_x \"nan\" of atom site 2 (C1), line 16"},
      {"cif/huge_cell.cif", "the unit cell is refused (_cell_length_a, line 2)"},
   };
   for (const auto& c : cases)
   {
      SCOPED_TRACE(c.file);
      Write("out.xml", "previous result");
      // Trials are requested so that a model accepted by mistake could run and print its best
      // cost, which is checked for below.
      const RunResult r = Run("'" + data + "/" + c.file + "' --nogui -n 2000 -o out.xml");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find("Tarsel: failed to load " + data + "/" + c.file), std::string::npos)
         << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      // The C++ runtime prints these words when an exception is not caught, so their absence shows
      // that the error was handled.
      EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("Run Best Cost"), std::string::npos);
      EXPECT_EQ(ReadFile(Path("out.xml")), "previous result");
   }
}
