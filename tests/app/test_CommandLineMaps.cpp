// The Fourier map options of the command line, read in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "support/TestSupport.h"

namespace
{
// Calls the command-line parser inside the test process and checks what it returns and stores for
// the map options. RunArgs builds the argument array that a main function would receive; no map
// file is created, because only the names are recorded.
Tarsel::CommandLineResult RunArgs(std::vector<std::string> args, Tarsel::CommandLineSettings& s,
                                  int& status)
{
   // Inserted before the pointers are taken, because growing the vector could move the strings.
   args.insert(args.begin(), "tarsel");
   std::vector<char*> argv;
   for (std::string& a : args) argv.push_back(&a[0]);
   // Ends the array as for main; the count passed below leaves it out.
   argv.push_back(nullptr);
   tarsel_test::CoutCapture quiet;
   return Tarsel::RunCommandLine(int(args.size()), argv.data(), s, status);
}
} // namespace

TEST(CommandLineMaps, GRDAndDSN6NamesKeptInOrder)
{
   Tarsel::CommandLineSettings s;
   int status = -1;
   EXPECT_EQ(RunArgs({"--loadfouriergrd", "a.grd", "--loadfourierdsn6", "b.DN6", "--loadfouriergrd",
                      "dir/c.grd", "--only3d"},
                     s, status),
             Tarsel::CommandLineResult::RunGUI);
   EXPECT_EQ(s.fourierGRD, (std::vector<std::string>{"a.grd", "dir/c.grd"}));
   EXPECT_EQ(s.fourierDSN6, (std::vector<std::string>{"b.DN6"}));
}

TEST(CommandLineMaps, MissingMapNameEndsWithAnError)
{
   for (const char* option : {"--loadfouriergrd", "--loadfourierdsn6"})
   {
      Tarsel::CommandLineSettings s;
      // Starts at zero so that only the call can make the check pass.
      int status = 0;
      EXPECT_EQ(RunArgs({option}, s, status), Tarsel::CommandLineResult::Exit) << option;
      EXPECT_NE(status, 0) << option;
   }
}
