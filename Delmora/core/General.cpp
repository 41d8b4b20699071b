// The library exception and its save, user messages, random draws, the stopwatch.
#include "Delmora/core/General.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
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

unsigned int RandomSeedFromClock()
{
   // splitmix64 steps over the three inputs, so nearby values give unrelated seeds.
   auto mix = [](uint64_t x)
   {
      x += 0x9e3779b97f4a7c15ull;
      x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
      x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
      return x ^ (x >> 31);
   };
   const uint64_t now = uint64_t(std::time(nullptr));
   const uint64_t ticks =
      uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
   const uint64_t pid = uint64_t(getpid());
   const uint64_t h = mix(mix(mix(now) ^ pid) ^ ticks);
   return static_cast<unsigned int>(h ^ (h >> 32));
}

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
   if (gmtime_r(&now, &utc) != nullptr)
      std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &utc);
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
