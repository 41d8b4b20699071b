/*
 * Exercises the general services of the library: the exception that prints a banner and saves a
 * file as it is constructed, the redirectable message sink, the angle constants, the random draws
 * and the stopwatch. The exception tests run in a temporary directory, so the files found there
 * can be listed and compared. Several tests change process-wide state (the save guard, the sink
 * pointer, the format of std::cout) and put it back, because later tests in the same process would
 * see it. One test reads the source tree itself instead of calling the library.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/core/General.h"

using namespace Delmora;

namespace
{
// Runs each test in a fresh, empty working directory (the exception saves into it).
class InTempDir : public tarsel_test::TempDirTest
{
protected:
   InTempDir() : TempDirTest("tarsel_general_") {}
};

using tarsel_test::Lines;
using tarsel_test::ReadFile;

// Seconds since the epoch of a "YYYY-MM-DD_HH-MM-SS" UTC stamp.
std::time_t UtcStamp(const std::string& stamp)
{
   // Zeroing the structure gives a defined value to the fields that the stamp doesn't supply, such
   // as the daylight saving flag.
   std::tm t = {};
   std::istringstream is(stamp);
   // Takes the character between two numbers. Without it the '-' before the month would be read as
   // a minus sign.
   char sep;
   is >> t.tm_year >> sep >> t.tm_mon >> sep >> t.tm_mday >> sep >> t.tm_hour >> sep >> t.tm_min >>
      sep >> t.tm_sec;
   // tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
   t.tm_year -= 1900;
   t.tm_mon -= 1;
   // timegm reads the fields as UTC. mktime would take them as local time and shift the result by
   // the zone offset.
   return timegm(&t);
}
} // namespace

typedef InTempDir DelmoraExceptionTest;

TEST_F(DelmoraExceptionTest, PrintsBannerAndSavesToUtcStampedFile)
{
   // The stamp has a resolution of one second, so the whole seconds taken before and after bracket
   // it, and the comparisons below must allow equality.
   const std::time_t before = std::time(nullptr);
   testing::internal::CaptureStdout();
   // Nothing is thrown here: constructing the object is enough to print the banner and write the
   // file.
   DelmoraException e("x");
   const std::string out = testing::internal::GetCapturedStdout();
   const std::time_t after = std::time(nullptr);

   EXPECT_EQ(e.GetMessage(), "x");
   EXPECT_FALSE(gDelmoraExceptionSaveGuard);
   const std::vector<std::string> lines = Lines(out);
   ASSERT_EQ(lines.size(), 3u) << out;
   EXPECT_EQ(lines[0], "Quendar ++ exception thrown!!");
   EXPECT_EQ(lines[1], "  Message: x");
   // The outer group captures the file name, m[1], and the inner one the time stamp, m[2].
   const std::regex saveLine("Attempting to save Delmora\\+\\+ environment to file:"
                             "(Delmora(\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)\\.xml)");
   std::smatch m;
   // m holds iterators into lines[2], so lines must stay alive and unchanged while m is in use.
   ASSERT_TRUE(std::regex_match(lines[2], m, saveLine)) << lines[2];
   const std::time_t stamp = UtcStamp(m[2]);
   EXPECT_GE(stamp, before);
   EXPECT_LE(stamp, after);

   // Exactly one file, the one named, with the root element and its date; no temporary left.
   EXPECT_EQ(Files(), std::vector<std::string>{m[1]});
   const std::string xml = ReadFile(m[1]);
   // The part after the seconds is left open up to the closing quote. The end tag must follow on
   // the next line, so the root has no content.
   EXPECT_TRUE(std::regex_match(
      xml,
      std::regex("<Delmora Date=\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[^\"]*\">\n</Delmora>")))
      << xml;
}

TEST_F(DelmoraExceptionTest, ThrownAndCaughtByValue)
{
   testing::internal::CaptureStdout();
   try
   {
      // The constructor prints and saves before the throw takes effect, which is why output is
      // captured around the whole block. The message must also survive the copy made by the catch
      // clause.
      throw DelmoraException("RefinableObj::RemovePar(): nothing");
   }
   catch (DelmoraException e)
   {
      EXPECT_EQ(e.GetMessage(), "RefinableObj::RemovePar(): nothing");
   }
   testing::internal::GetCapturedStdout();
}

TEST_F(DelmoraExceptionTest, NoSecondSaveWhileASaveRuns)
{
   gDelmoraExceptionSaveGuard = true; // as inside the save of another exception
   testing::internal::CaptureStdout();
   DelmoraException e("nested");
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_TRUE(gDelmoraExceptionSaveGuard); // only the outer constructor clears it
   gDelmoraExceptionSaveGuard = false;
   // With the guard set, the output stops after the message: there is no "Attempting to save" line
   // and no file.
   EXPECT_EQ(out, "Quendar ++ exception thrown!!\n  Message: nested\n");
   EXPECT_TRUE(Files().empty());
}

TEST_F(DelmoraExceptionTest, FailedSaveIsReportedAndClearsGuard)
{
   // A working directory that no longer exists: no file can be created, whoever runs the test.
   ASSERT_EQ(rmdir(mDir.c_str()), 0);
   testing::internal::CaptureStdout();
   DelmoraException e("y");
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_FALSE(gDelmoraExceptionSaveGuard);
   const std::vector<std::string> lines = Lines(out);
   // Two lines more than after a successful save: the reason for the failure and the final
   // apology. The constructor itself still returns normally.
   ASSERT_EQ(lines.size(), 5u) << out;
   EXPECT_EQ(lines[1], "  Message: y");
   // rfind with position 0 can only match at the start, so this is a prefix test. The rest of the
   // line holds the varying time stamp.
   EXPECT_EQ(lines[2].rfind("Attempting to save Delmora++ environment to file:Delmora", 0), 0u);
   EXPECT_EQ(lines[3].rfind("XMLSaveAllObjects(): could not save to file Delmora", 0), 0u)
      << lines[3];
   EXPECT_EQ(lines[4], "Sorry, failed to save Delmora++ environment");
}

TEST(UserMessages, DefaultSinkPrintsLines)
{
   EXPECT_EQ(gMessageSink, &PrintMessageToStdout);
   testing::internal::CaptureStdout();
   (*gMessageSink)("Imported 3 reflections");
   PrintMessageToStdout("");
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "Imported 3 reflections\n\n");
}

TEST(UserMessages, SinkCanBeRedirected)
{
   // Static, because a lambda converts to a plain function pointer only if it captures nothing,
   // and it can then reach only variables of static storage. The vector outlives the test body, so
   // it is cleared first in case the test is repeated.
   static std::vector<std::string> received;
   received.clear();
   void (*old)(const std::string&) = gMessageSink;
   gMessageSink = [](const std::string& m) { received.push_back(m); };
   testing::internal::CaptureStdout();
   (*gMessageSink)("a");
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
   gMessageSink = old;
   EXPECT_EQ(received, std::vector<std::string>{"a"});
}

TEST(Constants, AnglesAndReal)
{
   static_assert(sizeof(REAL) == sizeof(float), "REAL is float");
   EXPECT_EQ(RAD2DEG, 57.29578f);
   EXPECT_FLOAT_EQ(DEG2RAD, 0.017453292f);
   EXPECT_NEAR(M_PI, 3.14159265358979, 1e-14);
}

TEST(Random, UnitDrawsCoverTheirRange)
{
   // A fixed seed makes the sequence repeatable, so the statistical bounds below don't fail at
   // random from run to run.
   std::srand(12345);
   const int n = 20000;
   double sum = 0, openSum = 0;
   int low = 0, high = 0;
   for (int i = 0; i < n; ++i)
   {
      const REAL u = RandomUnit();
      ASSERT_GE(u, 0.f);
      ASSERT_LE(u, 1.f);
      sum += u;
      low += u < 0.05f;
      high += u > 0.95f;
      // The two ranges differ at the lower end: RandomUnit may return 0, RandomOpenUnit may not.
      // Both may return 1.
      const double v = RandomOpenUnit();
      ASSERT_GT(v, 0.);
      ASSERT_LE(v, 1.);
      openSum += v;
   }
   // The mean of 20000 uniform draws has a standard error of about 0.29 / sqrt(20000) = 0.002, so
   // 0.01 is some five times that.
   EXPECT_NEAR(sum / n, 0.5, 0.01);
   EXPECT_NEAR(openSum / n, 0.5, 0.01);
   // About 5% of the draws, 1000, should fall in each outer band. The limit of n / 40 = 500 leaves
   // a wide margin, but fails if the draws crowd into the middle.
   EXPECT_GT(low, n / 40);
   EXPECT_GT(high, n / 40);
   // Same seed, same sequence.
   std::srand(7);
   const REAL a = RandomUnit();
   std::srand(7);
   EXPECT_EQ(RandomUnit(), a);
}

// Every uniform draw goes through RandomUnit/RandomOpenUnit: a draw scaled by the 16-bit
// maximum of other C libraries runs far outside [0, 1] here (RAND_MAX is 2^31 - 1).
TEST(Random, NoDrawScaledByASixteenBitMaximumInTheSources)
{
   namespace fs = std::filesystem;
   // The data directory lies two levels below the root of the source tree. The assertion that
   // follows stops the test if this no longer holds.
   const fs::path root = fs::path(TARSEL_TEST_DATA).parent_path().parent_path();
   ASSERT_TRUE(fs::exists(root / "Delmora" / "core" / "General.h")) << root;
   // Canonical paths are compared, so this file is recognised and skipped however the root path is
   // spelled.
   const fs::path self = fs::canonical(root / "tests" / "Delmora" / "core" / "test_General.cpp");
   // These are the texts "32767" and "32768".
   const std::string digits = std::to_string((1 << 15) - 1), next = std::to_string(1 << 15);
   // A match that touches a letter, a digit or a dot is part of a longer token, such as 132768,
   // and is not counted. The cast is needed because isalnum is undefined for negative char values.
   auto isNumberChar = [](char c) { return std::isalnum((unsigned char)c) || c == '.'; };
   std::vector<std::string> found;
   int files = 0;
   for (const char* dir : {"Delmora", "wxCryst", "app", "bench", "tests"})
      for (const auto& entry : fs::recursive_directory_iterator(root / dir))
      {
         const std::string ext = entry.path().extension().string();
         if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
         if (fs::canonical(entry.path()) == self) continue;
         ++files;
         std::ifstream in(entry.path());
         std::string line;
         for (int n = 1; std::getline(in, line); ++n)
            for (const std::string& word : {digits, next})
               for (size_t at = line.find(word); at != std::string::npos;
                    at = line.find(word, at + 1))
               {
                  // The position checks keep line[at - 1] and line[end] inside the string when the
                  // match starts or ends the line.
                  const bool before = at > 0 && isNumberChar(line[at - 1]);
                  const size_t end = at + word.size();
                  const bool after = end < line.size() && isNumberChar(line[end]);
                  if (!before && !after)
                     found.push_back(entry.path().string() + ":" + std::to_string(n) + ": " + line);
               }
      }
   // Without a minimum file count, a scan that found hardly any sources would pass unnoticed.
   EXPECT_GT(files, 100);
   for (const std::string& f : found) ADD_FAILURE() << f;
}

TEST(Stopwatch, MeasuresWallTimeInSeconds)
{
   Stopwatch w;
   const REAL t0 = w.GetElapsed();
   EXPECT_GE(t0, 0.f);
   std::this_thread::sleep_for(std::chrono::milliseconds(60));
   const REAL t1 = w.GetElapsed();
   // The limit is 1 ms below the 60 ms slept, which leaves room for rounding to REAL.
   EXPECT_GE(t1, 0.059f); // at least the sleep, in seconds (not ms, not CPU time)
   EXPECT_LT(t1, 60.f);
   w.Restart();
   EXPECT_LT(w.GetElapsed(), t1);
}

TEST(Stopwatch, PauseFreezesAndExcludesThePause)
{
   // Taken before the stopwatch exists, while the matching end time is read after its last
   // reading. The wall time is therefore an upper bound for running plus paused time, and the
   // subtraction below holds however slow the machine is.
   const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
   Stopwatch w;
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   w.Pause();
   EXPECT_TRUE(w.IsPaused());
   const REAL frozen = w.GetElapsed();
   std::this_thread::sleep_for(std::chrono::milliseconds(60));
   // Exact equality is right here: a paused stopwatch must return the same value, not merely a
   // close one.
   EXPECT_EQ(w.GetElapsed(), frozen);
   w.Resume();
   EXPECT_FALSE(w.IsPaused());
   const REAL resumed = w.GetElapsed();
   const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   EXPECT_GE(resumed, frozen);
   EXPECT_LE(resumed, wall - 0.059); // the 60 ms pause is not counted
}

TEST(Stopwatch, PrintElapsedFormatAndRestoresStream)
{
   Stopwatch w;
   // Pausing at once keeps the elapsed time near zero, so the expected text can be fixed as 0.00.
   w.Pause();
   // Precision 9 and scientific notation are not the defaults, so a PrintElapsed that merely reset
   // the stream to its defaults would be noticed.
   std::cout.precision(9);
   std::cout.setf(std::ios::scientific, std::ios::floatfield);
   const std::ios_base::fmtflags flags = std::cout.flags();
   testing::internal::CaptureStdout();
   w.PrintElapsed();
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_EQ(out, "Elapsed time : 0.00 s.\n");
   EXPECT_EQ(std::cout.precision(), 9);
   EXPECT_EQ(std::cout.flags(), flags);
   // std::cout is shared by the whole process, so the default precision and notation are set again
   // for later tests.
   std::cout.precision(6);
   std::cout.unsetf(std::ios::floatfield);
}
