// The program's main window in window tests: a home folder of its own (where the
// configuration file goes), the window hooks, the configuration store and the main frame;
// at the end every object is deleted, the frame destroyed and the store dropped.
#ifndef TARSEL_TESTS_WXMAINFRAMETEST_H
#define TARSEL_TESTS_WXMAINFRAMETEST_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include <wx/config.h>

#include "Delmora/core/General.h"
#include "app/GuiLogic.h"
#include "app/GuiStart.h"
#include "app/WXCrystMainFrame.h"
#include "support/TestSupport.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WindowHooksWx.h"

namespace tarsel_test
{

class MainFrameTest : public ::testing::Test
{
protected:
   /// statusMessages: the user's messages go to the frame's status bar, as in the program.
   MainFrameTest(const char* dirPrefix, const wxSize& frameSize, const bool statusMessages)
      : mPrefix(dirPrefix), mFrameSize(frameSize), mStatusMessages(statusMessages)
   {
   }
   void SetUp() override
   {
      work.Enter(mPrefix);
      oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
      setenv("HOME", work.mDir.c_str(), 1);
      Delmora::InstallWindowHooks();
      Tarsel::CreateConfigurationStore();
      BeforeFrame();
      frame = new WXCrystMainFrame("Tarsel test", wxPoint(50, 50), mFrameSize, false);
      gMainFrame = frame;
      if (mStatusMessages) Delmora::gMessageSink = &PrintMessageToStatusBar;
      PumpEvents();
   }
   /// Runs before the frame is made (objects loaded here get their windows as the program's
   /// command line gives them).
   virtual void BeforeFrame() {}
   void TearDown() override
   {
      {
         CoutCapture quiet;
         Tarsel::DeleteAllObjects(std::cout);
      }
      if (gMainFrame != nullptr) gMainFrame->Destroy();
      PumpEvents();
      if (mStatusMessages) Delmora::gMessageSink = &Delmora::PrintMessageToStdout;
      delete wxConfigBase::Set(nullptr);
      Delmora::UninstallWindowHooks();
      setenv("HOME", oldHome.c_str(), 1);
      work.Leave();
   }

   const char* mPrefix;
   wxSize mFrameSize;
   bool mStatusMessages;
   TempWorkDir work;
   std::string oldHome;
   WXCrystMainFrame* frame = nullptr;
};

} // namespace tarsel_test

#endif
