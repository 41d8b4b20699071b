// The road without GUI in process: an exception raised by a run (the library's or any
// other) is reported, the status is 1 and the output file is left as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Delmora/optim/MonteCarloObj.h"
#include "app/CommandLine.h"
#include "support/MonteCarloTestObjects.h"
#include "support/TestSupport.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
// Runs the path without GUI inside the test process, on a model built in memory, so that a failure
// can be raised at a chosen point. RunWithoutGUI receives only settings and finds the model
// through the library's global state, so each optimisation object must be deleted before the next
// case. Run puts known text in the output file and captures standard error; Output reads the file
// back to show whether it was touched.
class CommandLineRun : public TempDirTest
{
protected:
   std::string Path(const std::string& name) const { return mDir + "/" + name; }
   // Runs the road without GUI on the model in memory; returns the status, and the text of
   // standard error in err.
   int Run(std::string& err)
   {
      Tarsel::CommandLineSettings settings;
      settings.useGUI = false;
      settings.silent = true;
      settings.nbTrial = 2000;
      settings.outFileName = Path("out.xml");
      {
         // The inner block closes the file, so the text is on disk before the run starts.
         std::ofstream out(settings.outFileName.c_str());
         out << "previous result";
      }
      std::ostringstream capture;
      std::streambuf* const old = std::cerr.rdbuf(capture.rdbuf());
      int status = -1;
      {
         CoutCapture quiet;
         status = Tarsel::RunWithoutGUI(settings);
      }
      // Restored before capture goes out of scope, otherwise std::cerr would point to a destroyed
      // buffer.
      std::cerr.rdbuf(old);
      err = capture.str();
      return status;
   }
   std::string Output() const
   {
      std::ifstream in(Path("out.xml").c_str());
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }
};
} // namespace

TEST_F(CommandLineRun, FailingRunGivesStatusOneAndLeavesTheOutput)
{
   const struct
   {
      const char* what;
      std::function<void(CostObj&)> setUp;
      const char* message;
   } cases[] = {
      {"the library's exception",
       [](CostObj& o)
       {
          o.onCost = [](long n)
          {
             // Throwing at 50 rather than at once lets the run, limited to 2000 trials, get under
             // way first.
             if (n == 50) throw DelmoraException("TestCostObj::GetLogLikelihood(): failing");
          };
       },
       "Tarsel: the optimization failed: TestCostObj::GetLogLikelihood(): failing"},
      {"another exception",
       [](CostObj& o)
       {
          o.onCost = [](long n)
          {
             if (n == 50) throw std::invalid_argument("Unit cell parameter is zero or negative.");
          };
       },
       "Tarsel: the optimization failed: Unit cell parameter is zero or negative."},
      {"a starting cost that is not finite",
       [](CostObj& o) { o.scale = std::numeric_limits<REAL>::infinity(); },
       "the starting cost is not finite (inf): the cost of TestCostObj \"T\" is inf"},
   };
   for (const auto& c : cases)
   {
      SCOPED_TRACE(c.what);
      NoSave noSave;
      MonteCarloObj* mc = new MonteCarloObj("mc");
      mc->GetSaveBestConfigOption().SetChoice(0);
      CostObj obj("T", 2, Cost::Constant);
      c.setUp(obj);
      mc->AddRefinedObject(obj);
      std::string err;
      EXPECT_EQ(Run(err), 1);
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_NE(err.find("the output file " + Path("out.xml") + " was not written"),
                std::string::npos)
         << err;
      EXPECT_EQ(Output(), "previous result");
      // Deleted while obj is still alive, since mc refers to it. The checks above don't stop the
      // test on failure, so this line is reached even then.
      delete mc;
   }
   // A sound run writes its output.
   MonteCarloObj* mc = new MonteCarloObj("mc");
   CostObj obj("T", 2, Cost::Bowl);
   mc->AddRefinedObject(obj);
   std::string err;
   EXPECT_EQ(Run(err), 0) << err;
   // Searching backwards from position 0 can only match at the start, so this tests how the file
   // begins.
   EXPECT_EQ(Output().rfind("<Delmora Date=", 0), 0u);
   delete mc;
}
