#include "Delmora/core/General.h"

#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>


namespace Delmora
{

bool gDelmoraExceptionSaveGuard = false;

bool (*gDelmoraExceptionSaveFunction)(const std::string& fileName) = nullptr;

void PrintMessageToStdout(const std::string& message)
{
   std::cout << message << std::endl;
}

void (*gMessageSink)(const std::string& message) = PrintMessageToStdout;

namespace
{
// Clears the save guard however the save ends.
struct SaveGuard
{
   SaveGuard() { gDelmoraExceptionSaveGuard = true; }
   ~SaveGuard() { gDelmoraExceptionSaveGuard = false; }
};
} // namespace

DelmoraException::DelmoraException(const std::string& message) : mMessage(message)
{
   std::cout << "Quendar ++ exception thrown!!" << std::endl;
   std::cout << "  Message: " + message << std::endl;
   if (gDelmoraExceptionSaveGuard) return; // a save is already running
   SaveGuard guard;

   const std::time_t now = std::time(nullptr);
   std::tm utc;
   char stamp[40] = "";
   if (gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &utc);
   const std::string fileName = std::string("Delmora") + stamp + ".xml";
   std::cout << "Attempting to save Delmora++ environment to file:" + fileName << std::endl;
   bool saved = false;
   try
   {
      saved = gDelmoraExceptionSaveFunction != nullptr && gDelmoraExceptionSaveFunction(fileName);
   }
   catch (...)
   {
      saved = false;
   }
   if (!saved) std::cout << "Sorry, failed to save Delmora++ environment" << std::endl;
}

Stopwatch::Stopwatch() : mStart(Clock::now()), mCurrent(mStart), mPaused(false) {}

void Stopwatch::Restart()
{
   mStart = Clock::now();
   mCurrent = mStart;
   mPaused = false;
}

REAL Stopwatch::GetElapsed()
{
   if (!mPaused) mCurrent = Clock::now();
   return REAL(std::chrono::duration<double>(mCurrent - mStart).count());
}

void Stopwatch::PrintElapsed()
{
   const REAL elapsed = this->GetElapsed();
   // Formatted apart: std::cout's own format is shared by every thread that prints.
   std::ostringstream text;
   text << "Elapsed time : " << std::fixed << std::setprecision(2) << elapsed << " s.";
   std::cout << text.str() << std::endl;
}

void Stopwatch::Pause()
{
   if (mPaused) return;
   mCurrent = Clock::now();
   mPaused = true;
}

void Stopwatch::Resume()
{
   if (!mPaused) return;
   // Shift the start so that the paused interval does not count.
   mStart += Clock::now() - mCurrent;
   mCurrent = Clock::now();
   mPaused = false;
}

} // namespace Delmora
