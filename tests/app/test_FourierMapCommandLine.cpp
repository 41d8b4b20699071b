// "--loadfouriergrd" through the built tarsel binary: a bad map ends with an error and a
// non-zero status without any display; a good one prints its statistics and contour line
// and keeps the 3D view open (under Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/io/XMLFile.h"
#include "support/FourierMapFiles.h"
#include "support/TestSupport.h"

using namespace tarsel_test;

namespace
{
class FourierMapCommandLine : public TempDirTest
{
protected:
   FourierMapCommandLine() : TempDirTest("tarsel_mapcli_") {}
   void SetUp() override
   {
#ifndef TARSEL_HAS_GUI
      GTEST_SKIP() << "tarsel is built without the GUI: no map view";
#endif
      TempDirTest::SetUp();
      QuietOutput quiet;
      auto crystal = MakeCubic10Crystal();
      ASSERT_TRUE(Delmora::XMLSaveAllObjects("cubic10.xml"));
      crystal.reset();
      WriteCosineGRD("cos20.grd");
   }
   /// Runs the command line (a shell text) and returns its exit status.
   static int Shell(const std::string& cmd)
   {
      const int rc = std::system(cmd.c_str());
      return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
   }
};
} // namespace

TEST_F(FourierMapCommandLine, BadMapEndsWithErrorAndNonZeroStatus)
{
   std::ofstream("long.grd") << std::string(120, 't') << "\n10 10 10 90 90 90\n1 1 1\n0\n";
   for (const char* map : {"missing.grd", "long.grd"})
   {
      const std::string cmd = std::string("env -u DISPLAY timeout 30 ") + TARSEL_BINARY +
                              " cubic10.xml --loadfouriergrd " + map + " > out.txt 2>&1";
      const int status = Shell(cmd);
      EXPECT_NE(status, 0) << map;
      EXPECT_NE(status, 124) << map << " (hung)";
      const std::string out = ReadFile("out.txt");
      EXPECT_NE(out.find(std::string("Reading Fourier file:") + map), std::string::npos) << out;
      EXPECT_NE(out.find(std::string("Error reading Fourier file:") + map), std::string::npos)
         << out;
   }
   // A map without a crystal to place it.
   EXPECT_NE(Shell(std::string("env -u DISPLAY timeout 30 ") + TARSEL_BINARY +
                   " --loadfouriergrd cos20.grd > none.txt 2>&1"),
             0);
}

TEST_F(FourierMapCommandLine, GoodMapShowsTheView)
{
   if (Shell("command -v xvfb-run > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "xvfb-run is not installed";
   // Still running when stopped after 8 s: the view is open.
   const std::string cmd =
      std::string("HOME=. xvfb-run -a -s '-screen 0 1280x1024x24' timeout 8 ") + TARSEL_BINARY +
      " cubic10.xml --loadfouriergrd cos20.grd > out.txt 2>&1";
   EXPECT_EQ(Shell(cmd), 124) << ReadFile("out.txt");
   const std::string out = ReadFile("out.txt");
   for (const char* line :
        {"Reading Fourier file:cos20.grd\n", "Min density value=-1\n", "Max density value=1\n",
         "Standard Deviation=0.707107\n",
         "Generating OpenGL Triangles for Fourier map:cos20.grd, contour=0.75\n"})
      EXPECT_NE(out.find(line), std::string::npos) << line << out;
}
