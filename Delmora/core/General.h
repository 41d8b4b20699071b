// Basic types, constants, the library exception, user messages, random draws and
// the wall-time stopwatch shared by the whole library.
#ifndef DELMORA_GENERAL_H
#define DELMORA_GENERAL_H

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif

namespace Delmora
{

typedef float REAL;

const REAL DEG2RAD = REAL(M_PI / 180.);
const REAL RAD2DEG = REAL(180. / M_PI);

/// The library's exception.
///
/// Constructing it prints "Quendar ++ exception thrown!!" and the message on standard
/// output, then saves every object to "Delmora<UTC time>.xml" (once: an exception built
/// while that save runs only prints). Throw it by value, catch it by value or reference.
/// The message is kept so that callers can show or test it.
class DelmoraException
{
public:
   explicit DelmoraException(const std::string& message);
   const std::string& GetMessage() const { return mMessage; }

private:
   std::string mMessage;
};

/// True while a save started by a DelmoraException constructor runs.
extern bool gDelmoraExceptionSaveGuard;

/// Saves the whole model to a file for DelmoraException; set by the whole-file save unit
/// (null when it is not linked: the exception then saves nothing).
extern bool (*gDelmoraExceptionSaveFunction)(const std::string& fileName);

/// Writes the message and a newline to standard output, and flushes.
void PrintMessageToStdout(const std::string& message);

/// The channel for messages meant for the user. Defaults to PrintMessageToStdout;
/// the GUI points it at its own function. Call it as (*gMessageSink)(text).
extern void (*gMessageSink)(const std::string& message);

/// Every random draw of the library goes through these two (C library rand()).
/// Uniform in [0,1], for moves and randomisation.
inline REAL RandomUnit()
{
   return REAL(double(std::rand()) / double(RAND_MAX));
}
/// Uniform in (0,1], for the Metropolis tests (never 0, so its log is finite).
inline double RandomOpenUnit()
{
   return (double(std::rand()) + 1.0) / (double(RAND_MAX) + 1.0);
}

/// A seed for srand() that differs between runs, even between runs started in the same
/// second on the same machine: the time, the process id and a high-resolution clock mixed.
unsigned int RandomSeedFromClock();

/// Elapsed wall time (steady clock), in seconds.
class Stopwatch
{
public:
   Stopwatch();
   /// Starts again from zero (and clears a pause).
   void Restart();
   /// Seconds since construction or the last Restart, paused time excluded.
   REAL GetElapsed();
   /// Writes "Elapsed time : x.xx s." and a line end to standard output.
   void PrintElapsed();
   /// Freezes the reading until Resume; the paused interval is not counted.
   void Pause();
   void Resume();
   bool IsPaused() const { return mPaused; }

private:
   typedef std::chrono::steady_clock Clock;
   Clock::time_point mStart;
   Clock::time_point mCurrent;
   bool mPaused;
};

} // namespace Delmora

#endif
