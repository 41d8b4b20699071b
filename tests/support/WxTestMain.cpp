// GoogleTest main of the window tests: starts a wxApp on the test display (TARSEL_TEST_DISPLAY,
// else DISPLAY, else an Xvfb of its own), makes wx asserts and unexpected modal dialogs fail
// the test, and ends the process when one test runs longer than its time limit
// (TARSEL_GUI_TEST_TIMEOUT seconds, default 60), so a hang fails instead of blocking the suite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/modalhook.h>

#include "support/WxTestSupport.h"

extern char** environ;

namespace
{
class TestApp : public wxApp
{
public:
   bool OnInit() override { return true; }
};

std::atomic<long> gDeadline{0}; // seconds since epoch, 0 = no test running
std::string gCurrentTest;
std::mutex gCurrentTestMutex;
pid_t gXvfbPid = 0;

long Now()
{
   return (long)std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class TimeoutListener : public testing::EmptyTestEventListener
{
public:
   explicit TimeoutListener(const long seconds) : mSeconds(seconds) {}
   void OnTestStart(const testing::TestInfo& info) override
   {
      {
         std::lock_guard<std::mutex> lock(gCurrentTestMutex);
         gCurrentTest = std::string(info.test_suite_name()) + "." + info.name();
      }
      gDeadline = Now() + mSeconds;
   }
   void OnTestEnd(const testing::TestInfo&) override { gDeadline = 0; }

private:
   long mSeconds;
};

void Watchdog()
{
   for (;;)
   {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const long deadline = gDeadline;
      if (deadline != 0 && Now() > deadline)
      {
         std::lock_guard<std::mutex> lock(gCurrentTestMutex);
         std::fprintf(stderr, "\nFAILED: %s did not finish in time (hang?)\n",
                      gCurrentTest.c_str());
         std::fflush(stderr);
         if (gXvfbPid > 0) kill(gXvfbPid, SIGTERM);
         _exit(3);
      }
   }
}

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
   ADD_FAILURE_AT(file.utf8_str().data(), line)
      << "wx assert in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
      << msg.utf8_str().data();
}

// Any modal dialog that no wxTEST_DIALOG expects fails the test and is cancelled.
class UnexpectedDialogHook : public wxModalDialogHook
{
protected:
   int Enter(wxDialog* dialog) override
   {
      ADD_FAILURE() << "unexpected modal dialog: " << dialog->GetTitle().utf8_str().data();
      return wxID_CANCEL;
   }
   void Exit(wxDialog*) override {}
};

// A crash ends the private Xvfb too (it would outlive the test process), then the process
// dies of the same signal. Signals that a sanitizer handles already are left to it.
void StopXvfbAndDie(const int sig)
{
   if (gXvfbPid > 0) kill(gXvfbPid, SIGTERM);
   signal(sig, SIG_DFL);
   raise(sig);
}

} // namespace

int main(int argc, char** argv)
{
   testing::InitGoogleTest(&argc, argv);
   if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

   const char* testDisplay = std::getenv("TARSEL_TEST_DISPLAY");
   if (testDisplay != nullptr && *testDisplay != 0)
      setenv("DISPLAY", testDisplay, 1);
   else if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == 0)
   {
      const std::string display = tarsel_test::StartPrivateXvfb(gXvfbPid);
      if (display.empty())
      {
         std::cerr << "No display and no Xvfb: window tests cannot run" << std::endl;
         return 1;
      }
      setenv("DISPLAY", display.c_str(), 1);
      for (const int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT})
      {
         struct sigaction old = {};
         if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
             (old.sa_flags & SA_SIGINFO) == 0)
            signal(sig, &StopXvfbAndDie);
      }
   }
   unsetenv("WAYLAND_DISPLAY");
   setenv("GDK_BACKEND", "x11", 1);
   // No accessibility bus or settings daemon under Xvfb.
   setenv("NO_AT_BRIDGE", "1", 1);
   setenv("GSETTINGS_BACKEND", "memory", 1);

   // A display shared by many test processes may refuse a connection for a moment: GTK is
   // initialised here, again until it succeeds, before wx initialises it (then a no-op).
   typedef int (*GtkInitCheck)(int*, char***);
   GtkInitCheck gtkInitCheck =
      reinterpret_cast<GtkInitCheck>(dlsym(RTLD_DEFAULT, "gtk_init_check"));
   for (int attempt = 0; gtkInitCheck != nullptr && attempt < 50; ++attempt)
   {
      int gtkArgc = 1;
      char* gtkArgvStore[] = {argv[0], nullptr};
      char** gtkArgv = gtkArgvStore;
      if (gtkInitCheck(&gtkArgc, &gtkArgv)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
   }
   wxApp::SetInstance(new TestApp);
   int wxArgc = 1;
   char* wxArgv[] = {argv[0], nullptr};
   if (!wxEntryStart(wxArgc, wxArgv))
   {
      std::cerr << "wx could not start on display " << std::getenv("DISPLAY") << std::endl;
      if (gXvfbPid > 0) kill(gXvfbPid, SIGTERM);
      return 1;
   }
   std::setlocale(LC_NUMERIC, "C");
   wxTheApp->CallOnInit();
   wxInitAllImageHandlers();
   wxSetAssertHandler(&FailOnAssert);
   UnexpectedDialogHook unexpected;
   unexpected.Register();

   long seconds = 60;
   if (const char* t = std::getenv("TARSEL_GUI_TEST_TIMEOUT")) seconds = std::max(1L, std::atol(t));
   testing::UnitTest::GetInstance()->listeners().Append(new TimeoutListener(seconds));
   std::thread(Watchdog).detach();

   const int status = RUN_ALL_TESTS();
   // The clean-up has a time limit too, and log messages still queued go to standard error:
   // the toolkit would show them in a modal box that nobody answers.
   {
      std::lock_guard<std::mutex> lock(gCurrentTestMutex);
      gCurrentTest = "the clean-up after the tests";
   }
   gDeadline = Now() + seconds;
   delete wxLog::SetActiveTarget(new wxLogStderr);
   tarsel_test::DestroyAllTopLevelWindows();
   unexpected.Unregister();
   wxTheApp->OnExit();
   wxEntryCleanup();
   if (gXvfbPid > 0)
   {
      kill(gXvfbPid, SIGTERM);
      waitpid(gXvfbPid, nullptr, 0);
   }
   return status;
}
