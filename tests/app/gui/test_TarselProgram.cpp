// The tarsel program on the test display, driven from outside with xdotool: with no argument
// it opens the About box over the main window (550 x 400 at 50,50); with a model file it loads
// it; Ctrl-Q ends it after removing the objects, and the configuration file holds the three
// program keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/TestSupport.h"
#include "support/WxTestSupport.h"

namespace
{
std::string Shell(const std::string& command)
{
   std::string out;
   FILE* p = popen(command.c_str(), "r");
   if (p == nullptr) return out;
   char buf[512];
   while (fgets(buf, sizeof(buf), p) != nullptr) out += buf;
   pclose(p);
   return out;
}

std::string Trim(std::string s)
{
   while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
   return s;
}

std::string ReadFile(const std::string& name)
{
   std::ifstream in(name);
   return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program runs on an X server of its own: keys reach it whatever other tests on the
// shared test display do with the focus.
struct TarselProgramTest : tarsel_test::TempDirTest
{
   void SetUp() override
   {
      TempDirTest::SetUp();
      mDisplay = tarsel_test::StartPrivateXvfb(mXvfb);
      ASSERT_FALSE(mDisplay.empty()) << "no Xvfb";
   }
   void TearDown() override
   {
      if (!mPid.empty()) Shell("kill " + mPid + " 2>/dev/null");
      tarsel_test::StopPrivateXvfb(mXvfb);
      TempDirTest::TearDown();
   }
   // Starts tarsel in the background with HOME in the test folder; returns its pid.
   std::string Start(const std::string& args)
   {
      mPid = Trim(Shell("DISPLAY=" + mDisplay + " HOME=" + mDir + " " TARSEL_BINARY " " + args +
                        " > " + mDir + "/out.txt 2> " + mDir + "/err.txt & echo $!"));
      return mPid;
   }
   std::string Shell(const std::string& command)
   {
      return ::Shell("DISPLAY=" + mDisplay + "; export DISPLAY; " + command);
   }
   std::string mDisplay;
   std::string mPid;
   int mXvfb = 0;
   // xdotool gives up when a window goes while it searches: ask again then.
   // Only windows of that process count (other tests share the display).
   std::string FindWindow(const std::string& pid, const std::string& name)
   {
      for (int attempt = 0; attempt < 20; ++attempt)
      {
         const std::string id =
            Trim(Shell("timeout 20 xdotool search --all --sync --onlyvisible --pid " + pid +
                       " --name '" + name + "' 2>/dev/null | head -1"));
         if (!id.empty()) return id;
         Shell("sleep 0.2");
      }
      return "";
   }
   // Return in the About box until it is gone (another test's window may take the focus).
   bool DismissAbout(const std::string& pid)
   {
      for (int attempt = 0; attempt < 20; ++attempt)
      {
         const std::string about = Trim(Shell("xdotool search --all --onlyvisible --pid " + pid +
                                              " --name '^About Tarsel$' 2>/dev/null | head -1"));
         if (about.empty()) return true;
         Shell("xdotool windowfocus --sync " + about + " key Return 2>/dev/null; sleep 0.3");
      }
      return false;
   }
   // Focus and a key, again while the process lives (another test's window may take focus).
   void SendKeyUntilExit(const std::string& pid, const std::string& window, const std::string& key)
   {
      for (int attempt = 0; attempt < 5; ++attempt)
      {
         Shell("xdotool windowfocus --sync " + window + " key " + key + " 2>/dev/null");
         const std::string alive =
            Trim(Shell("for i in $(seq 1 30); do kill -0 " + pid +
                       " 2>/dev/null || { echo gone; exit; }; sleep 0.1; done; echo alive"));
         if (alive == "gone") return;
      }
   }
   int WaitExit(const std::string& pid)
   {
      const std::string status = Trim(Shell(
         "for i in $(seq 1 200); do kill -0 " + pid +
         " 2>/dev/null || { echo gone; exit; }; sleep 0.1; done; kill " + pid + "; echo killed"));
      return status == "gone" ? 0 : 1;
   }
};
} // namespace

TEST_F(TarselProgramTest, WithoutArgumentsShowsTheAboutBoxThenExitsOnCtrlQ)
{
   const std::string pid = Start("");
   const std::string about = FindWindow(pid, "^About Tarsel$");
   ASSERT_FALSE(about.empty()) << ReadFile(mDir + "/err.txt");
   ASSERT_TRUE(DismissAbout(pid));
   const std::string main = FindWindow(pid, "^Tarsel v1.7.0SVN-");
   ASSERT_FALSE(main.empty());
   const std::string geometry = Shell("xdotool getwindowgeometry " + main);
   EXPECT_NE(geometry.find("Geometry: 550x400"), std::string::npos) << geometry;
   EXPECT_NE(geometry.find("Position: 50,50"), std::string::npos) << geometry;
   SendKeyUntilExit(pid, main, "ctrl+q");
   EXPECT_EQ(WaitExit(pid), 0) << "tarsel did not end on Ctrl-Q";
   const std::string out = ReadFile(mDir + "/out.txt");
   const size_t a = out.find("Removing all Optimization objects...");
   const size_t b = out.find("Removing all DiffractionDataSingleCrystal objects...");
   const size_t c = out.find("Removing all PowderPattern objects...");
   const size_t d = out.find("Removing all Crystal objects...");
   EXPECT_TRUE(a < b && b < c && c < d && d != std::string::npos) << out;
   const std::string config = ReadFile(mDir + "/.Tarsel");
   EXPECT_NE(config.find("[Tarsel/BOOL]"), std::string::npos) << config;
   EXPECT_NE(config.find("Enable\\ tooltips=1"), std::string::npos) << config;
   EXPECT_NE(config.find("Ask\\ confirmation\\ before\\ exiting\\ Tarsel=1"), std::string::npos)
      << config;
   EXPECT_NE(config.find("Use\\ compressed\\ file\\ format\\ (.xml.gz)=1"), std::string::npos)
      << config;
}

TEST_F(TarselProgramTest, ModelFileIsLoadedAndNothingIsAskedAtExit)
{
   const std::string pid = Start(std::string(TARSEL_EXAMPLES) + "/pbso4.xml");
   const std::string about = FindWindow(pid, "^About Tarsel$");
   ASSERT_FALSE(about.empty()) << ReadFile(mDir + "/err.txt");
   ASSERT_TRUE(DismissAbout(pid));
   const std::string main = FindWindow(pid, "^Tarsel v1.7.0SVN-");
   ASSERT_FALSE(main.empty());
   SendKeyUntilExit(pid, main, "ctrl+q");
   EXPECT_EQ(WaitExit(pid), 0);
   const std::string out = ReadFile(mDir + "/out.txt");
   EXPECT_NE(out.find("Loading: " + std::string(TARSEL_EXAMPLES) + "/pbso4.xml"), std::string::npos)
      << out;
   EXPECT_NE(out.find("Removing all Crystal objects..."), std::string::npos) << out;
}
