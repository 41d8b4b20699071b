// Powder pattern readers (measured files and files written here from a known pattern),
// their error handling, and the text table.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/TestSupport.h"

#include "Delmora/powder/PowderPattern.h"

using namespace Delmora;

namespace
{
// Radians per degree. Layouts give 2theta in degrees, while angular patterns hold X in radians, so
// expected angles are multiplied by this before comparison.
const double kDeg = 0.017453292519943295;

using tarsel_test::gMessages;
using tarsel_test::RecordMessage;

// Builds the path of a measured file from the shared data folder set at build time. The argument
// is relative to its powder subfolder, for example "pbso4/PBSO4.XRA".
std::string Shared(const std::string& rel)
{
   return std::string(TARSEL_SHARED_DATA) + "/powder/" + rel;
}

// The readers share this signature, so tables can store a reader next to its input and call it as
// (p.*import)(path).
typedef void (PowderPattern::*ImportFunction)(const std::string&);

// Messages collected, no save file from the exceptions, a folder for written files.
class PowderImport : public ::testing::Test
{
protected:
   // Saves the global message sink and exception guard before replacing them, so that TearDown can
   // put them back. The message list is global too and is emptied here, otherwise checks on the
   // first or last message could see those of an earlier test.
   void SetUp() override
   {
      mOldSink = gMessageSink;
      gMessages.clear();
      gMessageSink = RecordMessage;
      mOldGuard = gDelmoraExceptionSaveGuard;
      gDelmoraExceptionSaveGuard = true;
      // The process id and the test name keep test processes running at the same time out of each
      // other's folder. Names of parameterized tests contain a slash, so the path can be several
      // levels deep.
      mDir = std::filesystem::temp_directory_path() /
             ("tarsel_powder_import_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
      // Creates the missing parent levels as well, which the slash in parameterized test names
      // requires.
      std::filesystem::create_directories(mDir);
   }
   void TearDown() override
   {
      // The sink and the guard are process-wide, so leaving the test values in place would change
      // how later tests report messages and exceptions.
      gMessageSink = mOldSink;
      gDelmoraExceptionSaveGuard = mOldGuard;
      std::error_code ec;
      // The error_code overload reports a failed removal through ec instead of throwing, so
      // cleanup cannot turn a passing test into a failing one.
      std::filesystem::remove_all(mDir, ec);
   }
   // Writes the text under the test folder and returns its full path. The stream is closed when
   // the function returns, so a reader given the path sees the complete file. Writing the same
   // name again replaces the earlier content.
   std::string Write(const std::string& name, const std::string& text)
   {
      const std::string path = (mDir / name).string();
      // Binary mode keeps line ends exactly as given. Several tests depend on "\r\n" and "\n"
      // reaching the disk unchanged on every platform.
      std::ofstream f(path, std::ios::binary);
      f << text;
      return path;
   }
   // Gives an empty string when nothing was reported, so a missing message shows up as a failed
   // comparison rather than as a call to back() on an empty vector.
   static std::string LastMessage() { return gMessages.empty() ? std::string() : gMessages.back(); }

   // State of the globals before the test, held from SetUp to TearDown.
   void (*mOldSink)(const std::string&);
   bool mOldGuard;
   std::filesystem::path mDir;
};

// The known pattern: 2theta_i = 10 + 0.02 i degrees, I_i = 1000 + 37 sin(i), sigma_i = 3 + (i mod 5).
const int kN = 101;
double KnownObs(const int i)
{
   // Rounded to two decimals because the written files carry two. For i = 1, 1000 + 37 x 0.84147 =
   // 1031.134 becomes 1031.13, the value the reader will see.
   return std::round((1000 + 37 * std::sin(double(i))) * 100) / 100;
}
double KnownSigma(const int i)
{
   // Cycles through 3 to 7, far from the square roots of the intensities, which are about 31 to
   // 32. A reader that ignored the sigmas of a file and derived them from the counts would
   // therefore fail.
   return 3 + (i % 5);
}
double KnownX(const int i)
{
   // In radians, as stored: point 0 is at 10 degrees and point 100 at 12 degrees, or about 0.2094.
   return (10 + 0.02 * i) * kDeg;
}

// Formats one number with a printf format, which must consume exactly one double. The result is
// cut at 63 characters, well above the widths used here.
std::string Format(const char* fmt, const double v)
{
   char buf[64];
   std::snprintf(buf, sizeof(buf), fmt, v);
   return buf;
}

// Values in free format, perLine a line.
std::string FreeValues(const std::function<double(int)>& f, const int n, const int perLine)
{
   std::string s;
   for (int i = 0; i < n; ++i)
   {
      s += Format(" %.2f", f(i));
      // Ends a line after perLine values and also after the last value, so a short final line is
      // terminated. With 101 values at 8 a line this gives 12 full lines and one of 5.
      if ((i + 1) % perLine == 0 || i == n - 1) s += "\n";
   }
   return s;
}

// Compares each point with the known pattern. With sigmaFromCounts the expected sigma is the
// square root of the intensity, for layouts without sigmas; otherwise it is the known sigma.
void ExpectKnownPattern(const PowderPattern& p, const bool sigmaFromCounts, const int n = kN)
{
   // Stops here on a wrong count, since the loop below would otherwise index beyond the points
   // held. The assertion leaves this helper only, and the calling test goes on.
   ASSERT_EQ(p.GetNbPoint(), uint32_t(n));
   EXPECT_TRUE(p.IsXIncreasing());
   for (int i = 0; i < n; ++i)
   {
      SCOPED_TRACE(i);
      // 1e-7 radian is about 6e-6 degree, far below the 0.02 degree step, so a shift by one point
      // cannot pass.
      EXPECT_NEAR(p.GetPowderPatternX()(i), KnownX(i), 1e-7);
      EXPECT_NEAR(p.GetPowderPatternObs()(i), KnownObs(i), 1e-3);
      const double s = sigmaFromCounts ? std::sqrt(KnownObs(i)) : KnownSigma(i);
      EXPECT_NEAR(p.GetPowderPatternObsSigma()(i), s, 1e-4);
      // The weight must be the inverse variance, for example 1/9 for a sigma of 3. The tolerance
      // is scaled by the same factor, which makes it relative (1e-6) for small and large sigmas
      // alike.
      EXPECT_NEAR(p.GetPowderPatternWeight()(i), 1 / (s * s), 1e-6 / (s * s));
   }
}

// A pattern holding 3 points, to check that failed imports keep them.
void SetPreviousData(PowderPattern& p)
{
   // Three points at 20, 21 and 22 degrees. The range and the count differ from those of the
   // failing inputs, so data left by a partial import would be noticed.
   p.SetPowderPatternGrid(3, REAL(20 * kDeg), REAL(kDeg));
   RealVector obs(3);
   obs(0) = 5;
   obs(1) = 6;
   obs(2) = 7;
   // No sigma is given here; ExpectPreviousData relies on the sigmas being the square roots of
   // these intensities.
   p.SetPowderPatternObs(obs);
}
void ExpectPreviousData(const PowderPattern& p)
{
   // Checks the count first, then one value each of X, intensity and sigma, so a failed import
   // that changed one array but not the others is still caught.
   ASSERT_EQ(p.GetNbPoint(), 3u);
   EXPECT_NEAR(p.GetPowderPatternX()(0), 20 * kDeg, 1e-6);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(2), 7);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(2), std::sqrt(7.f));
}
} // namespace

//----------------------------------------------------------------------
// Files written from the known pattern, one per layout
//----------------------------------------------------------------------
TEST_F(PowderImport, GridLayoutsReadTheKnownPattern)
{
   auto obs = [](int i) { return KnownObs(i); };
   auto sig = [](int i) { return KnownSigma(i); };
   struct Case
   {
      const char* name;
      ImportFunction import;
      std::string text;
      // True when the layout has no sigmas, in which case they are expected to be the square roots
      // of the intensities.
      bool sigmaFromCounts;
   };
   // Each text describes the same grid, either as start, step and end in the order of its layout
   // or, for ILL_D1AD2B, as a count of 101 with start and step. The number of values per line
   // varies, and layouts with sigmas write them as a second block after all the intensities.
   const Case cases[] = {
      {"Fullprof", &PowderPattern::ImportPowderPatternFullprof,
       "  10.000   0.020  12.000  synthetic pattern\n" + FreeValues(obs, kN, 8), true},
      {"Xdd", &PowderPattern::ImportPowderPatternXdd,
       "synthetic Xdd pattern\n10.00 0.02 12.00 1.0 0.0 0.0\n" + FreeValues(obs, kN, 7), true},
      // min, max, step in that order
      {"SietronicsCPI", &PowderPattern::ImportPowderPatternSietronicsCPI,
       "SIETRONICS XRD SCAN\n10.00\n12.00\n0.02\nCu\n1.54056\n1-1-1900\n0.6\nsynthetic\nSCANDATA\n" +
          FreeValues(obs, kN, 1),
       true},
      {"ILL_D1AD2B", &PowderPattern::ImportPowderPatternILL_D1AD2B,
       "D1A5 synthetic\nline 2\nline 3\n    101  1  0  0\n  10.000   0.020\n" +
          FreeValues(obs, kN, 10) + FreeValues(sig, kN, 10),
       false},
      {"PSI_DMC", &PowderPattern::ImportPowderPatternPSI_DMC,
       "header 1\nheader 2\n   10.00    0.02   12.00   TEMP:   11.33+/- 0.01\n" +
          FreeValues(obs, kN, 10) + FreeValues(sig, kN, 10),
       false},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.name);
      PowderPattern p;
      // Cleared for each case, so that the message checked below comes from this import and not
      // from the previous layout.
      gMessages.clear();
      (p.*c.import)(Write(std::string(c.name) + ".dat", c.text));
      ExpectKnownPattern(p, c.sigmaFromCounts);
      // The message gives degrees although X is stored in radians, so this also checks the
      // conversion back.
      EXPECT_EQ(LastMessage(),
                "Imported powder pattern: 101 points, 2theta= 10.000 ->  12.000, step= 0.020");
      EXPECT_FALSE(p.IsTimeOfFlight());
   }
}

TEST_F(PowderImport, FullprofGridCountGuardsAgainstRoundingDown)
{
   PowderPattern p;
   // 101 values of 1. Only the number of points matters here, and the same values serve both
   // grids.
   std::string values = FreeValues([](int) { return 1.0; }, 101, 10);
   p.ImportPowderPatternFullprof(Write("a.dat", "10 0.02 12\n" + values));
   // (12 - 10) / 0.02 is 100 steps, hence 101 points. A quotient landing just under 100 must not
   // lose the last one.
   EXPECT_EQ(p.GetNbPoint(), 101u);
   p.ImportPowderPatternFullprof(Write("b.dat", "10 0.03 12\n" + values));
   // 2 / 0.03 is 66.67, so 66 whole steps fit and 67 points are read, the last at 11.98 degrees.
   // The end is not rounded up to a further point, and the remaining 34 values in the file are
   // left unread.
   EXPECT_EQ(p.GetNbPoint(), 67u);
   EXPECT_NEAR(p.GetPowderPatternX()(66), (10 + 66 * 0.03) * kDeg, 1e-6);
}

TEST_F(PowderImport, Fullprof4FieldsAreReadOneByOne)
{
   // Negative, exponent, left-aligned and blank fields: each 8-character field on its own.
   std::vector<std::string> obsFields, sigFields;
   for (int i = 0; i < kN; ++i)
   {
      obsFields.push_back(Format("%8.2f", KnownObs(i)));
      sigFields.push_back(Format("%8.2f", KnownSigma(i)));
   }
   // The replacement fields are all exactly 8 characters wide, which keeps the following columns
   // in place. The blank field is the critical one: splitting on spaces would skip it and shift
   // each later intensity by one, whereas reading by column gives 0.
   obsFields[3] = "  -12.30";
   obsFields[7] = "1.5e3   ";
   obsFields[8] = "        ";
   obsFields[9] = "-2.5E+02";
   std::string text = "  10.000   0.020  12.000 synthetic\n";
   // Intensities first, then sigmas. Each block starts on a new line because the last, shorter
   // record of the block before it is also terminated.
   for (const auto* fields : {&obsFields, &sigFields})
      for (int i = 0; i < kN; ++i)
      {
         text += (*fields)[size_t(i)];
         // Ten fields make an 80-character record. With 101 values, the eleventh record of each
         // block holds a single field.
         if ((i + 1) % 10 == 0 || i == kN - 1) text += "\r\n";
      }
   PowderPattern p;
   p.ImportPowderPatternFullprof4(Write("f4.dat", text));
   ASSERT_EQ(p.GetNbPoint(), uint32_t(kN));
   const RealVector& obs = p.GetPowderPatternObs();
   EXPECT_FLOAT_EQ(obs(3), -12.3f);
   EXPECT_FLOAT_EQ(obs(7), 1500.f);
   EXPECT_FLOAT_EQ(obs(8), 0.f);
   EXPECT_FLOAT_EQ(obs(9), -250.f);
   // These indices avoid the four replaced fields. Point 4 follows a negative value, point 10
   // opens the second record, and point 100 is alone in the last one.
   for (int i : {0, 1, 2, 4, 10, 55, 100})
   {
      EXPECT_NEAR(obs(i), KnownObs(i), 1e-3);
      EXPECT_NEAR(p.GetPowderPatternObsSigma()(i), KnownSigma(i), 1e-5);
   }
   EXPECT_NEAR(p.GetPowderPatternX()(100), KnownX(100), 1e-7);
}

TEST_F(PowderImport, MultiDetectorFieldsCountAndIntensity)
{
   // 8-character fields: a count of detectors N (2 characters), an intensity I (6):
   // sigma = sqrt(I / N); a count of 0 is taken as 1 (never an infinite sigma).
   const std::string text = "G42 synthetic\n  100 0 0.100 1 0 0\n  10.000\n 1000. 0. 1. 0.\n"
                            " 4   400 1   100 0    49     900\r\n"
                            " 2    50\r\n"
                            "   -1000\r\n 1   999\n";
   // The header gives a step of 0.1 and a start of 10 degrees. The record with -1000 ends the
   // data, so the 999 after it must not become a sixth point.
   PowderPattern p;
   p.ImportPowderPatternMultiDetectorLLBG42(Write("g42.dat", text));
   ASSERT_EQ(p.GetNbPoint(), 5u);
   const double expObs[5] = {400, 100, 49, 900, 50};
   // Traced from the fields: sqrt(400/4) = 10, sqrt(100/1) = 10, count 0 taken as 1 gives sqrt(49)
   // = 7, a blank count also taken as 1 gives sqrt(900) = 30, and sqrt(50/2) = 5.
   const double expSig[5] = {10, 10, 7, 30, 5};
   for (int i = 0; i < 5; ++i)
   {
      EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(i), REAL(expObs[i]));
      EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(i), REAL(expSig[i]));
      EXPECT_NEAR(p.GetPowderPatternX()(i), (10 + 0.1 * i) * kDeg, 1e-7);
   }
   EXPECT_EQ(LastMessage(),
             "Imported powder pattern: 5 points, 2theta= 10.000 ->  10.400, step= 0.100");
}

TEST_F(PowderImport, ColumnsReadTheKnownPatternAfterHeaderLines)
{
   // The headers cover a comment, a line holding a single number, and column names. A lone number
   // such as the second line must be skipped, not taken as a data row.
   std::string three = "# written by a test\n1.54056\n", two = "2theta intensity\n";
   for (int i = 0; i < kN; ++i)
   {
      three += Format("%9.3f", 10 + 0.02 * i) + Format(" %10.2f", KnownObs(i)) +
               Format(" %7.2f\r\n", KnownSigma(i));
      two += Format("%.2f", 10 + 0.02 * i) + Format("\t%.2f\n", KnownObs(i));
   }
   // Blank lines at the end must neither add points nor make the import fail.
   three += "\n\n";
   PowderPattern p;
   p.ImportPowderPattern2ThetaObsSigma(Write("three.xye", three));
   ExpectKnownPattern(p, false);
   EXPECT_EQ(LastMessage(),
             "Imported powder pattern: 101 points, 2theta= 10.000 ->  12.000, step= 0.020");
   // The same object is reused on purpose: the sigmas read from the three-column file must be
   // replaced by square roots of the new intensities, not kept.
   p.ImportPowderPattern2ThetaObs(Write("two.xy", two));
   ExpectKnownPattern(p, true);
   // A three-column file read as two columns keeps its points (the sigmas are not read).
   p.ImportPowderPattern2ThetaObs(Write("three2.xye", three));
   ExpectKnownPattern(p, true);
}

TEST_F(PowderImport, ColumnsStopAtAnUnreadableLineAndSayWhere)
{
   PowderPattern p;
   // Unreadable lines are skipped as header only before the first data row. After that, such a
   // line ends the data, so the row at 12 degrees behind "END 1 2" is not read.
   p.ImportPowderPattern2ThetaObs(Write("stop.xy", "10 100\n10.5 200\n11 300\nEND 1 2\n12 400\n"));
   EXPECT_EQ(p.GetNbPoint(), 3u);
   // At least two messages are needed: the warning about the stop, which comes first, and the
   // usual import message. This assertion also protects the access to element 0.
   ASSERT_GE(gMessages.size(), 2u);
   EXPECT_NE(gMessages[0].find("line 4"), std::string::npos) << gMessages[0];
   EXPECT_NE(gMessages[0].find("stop.xy"), std::string::npos);
}

TEST_F(PowderImport, TimeOfFlightColumnsAreStoredDecreasing)
{
   std::string text = "ISIS synthetic TOF\n";
   for (int i = 0; i < 20; ++i)
      text += Format("%.3f", 2000 + 10.5 * i) + Format(" %.1f", 100.0 + i) +
              Format(" %.2f\n", 1 + 0.1 * i);
   PowderPattern p;
   // A non-zero polarization is set beforehand so that the check for 0 below proves that the
   // time-of-flight import resets it, along with switching to neutrons.
   p.GetRadiation().SetLinearPolarRate(REAL(0.8));
   p.ImportPowderPatternTOF_ISIS_XYSigma(Write("isis.dat", text));
   ASSERT_EQ(p.GetNbPoint(), 20u);
   EXPECT_FALSE(p.IsXIncreasing());
   EXPECT_TRUE(p.IsTimeOfFlight());
   EXPECT_EQ(p.GetRadiation().GetRadiationType(), RADIATION_NEUTRON);
   EXPECT_FLOAT_EQ(p.GetRadiation().GetLinearPolarRate(), 0.f);
   // The file runs upward from 2000 to 2199.5, so its last row becomes point 0. Intensity and
   // sigma must move with it: 100 + 19 = 119 and 1 + 0.1 x 19 = 2.9.
   EXPECT_FLOAT_EQ(p.GetPowderPatternX()(0), REAL(2000 + 10.5 * 19));
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(0), 119.f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(0), 2.9f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternX()(19), 2000.f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(19), 100.f);
   // The message lists the range from low to high, opposite to the stored order.
   EXPECT_EQ(LastMessage(), "Imported TOF powder pattern: 20 points, TOF=2000.000 -> 2199.500");

   // 2theta data afterwards: the pattern no longer reads its X as time of flight.
   p.ImportPowderPattern2ThetaObs(Write("angle.xy", "10 100\n11 200\n12 300\n"));
   EXPECT_FALSE(p.IsTimeOfFlight());
   EXPECT_TRUE(p.IsXIncreasing());
   // Reading angles clears the time-of-flight state but leaves the radiation type alone, since
   // 2theta data can come from neutrons as well.
   EXPECT_EQ(p.GetRadiation().GetRadiationType(), RADIATION_NEUTRON);
}

TEST_F(PowderImport, GsasLayoutsWrittenFromKnownValues)
{
   PowderPattern p;
   // STD: blank count = one measurement; "04" counts give sigma sqrt(I)/2; a count of 0 stays finite.
   p.ImportPowderPatternGSAS(Write("std.gsa", "title\nBANK 1 4 1 CONS 1000 2.5 0 0 STD\n"
                                              "     400 4   400 0   100      81\n"));
   ASSERT_EQ(p.GetNbPoint(), 4u);
   // The fields are 2 characters of counter and 6 of intensity: a blank counter with 400 gives 20,
   // a counter of 4 gives sqrt(400/4) = 10, a counter of 0 is taken as 1 and gives sqrt(100) = 10,
   // and a blank one with 81 gives 9.
   const double sig[4] = {20, 10, 10, 9};
   for (int i = 0; i < 4; ++i)
   {
      EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(i), REAL(sig[i]));
      EXPECT_NEAR(p.GetPowderPatternX()(i), (10 + 0.025 * i) * kDeg, 1e-7); // centidegrees
   }
   // ESD: five (intensity, sigma) pairs per record.
   p.ImportPowderPatternGSAS(
      Write("esd.gsa",
            "title\nBANK 1 6 2 CONST 1000.0 2.0 0 0 ESD\n"
            "   100.0    10.0   -20.5     5.5   300.0     0.0   400.0    20.0   500.0    22.0\n"
            "   600.0    24.0\n"));
   // Six points need two records, the second holding a single pair. The largest sigma of the six
   // is 24, the value from which the weight floor checked below is built.
   ASSERT_EQ(p.GetNbPoint(), 6u);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(1), -20.5f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(1), 5.5f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(5), 600.f);
   // A sigma of 0 gets the weight floor 1/(0.001 x 24)^2, not infinity.
   EXPECT_FLOAT_EQ(p.GetPowderPatternWeight()(2), REAL(1 / (0.024 * 0.024)));
   // RALF ALT: time of flight x 32, reversed into decreasing order.
   p.ImportPowderPatternGSAS(
      Write("ralf.gsa",
            "title\nBANK 1 5 2 RALF 32000 64 32256 0.001 ALT\n"
            "   32000    100   10   32064    200   20   32128    300   30   32192    400   40\n"
            "   32256    500   50\n"));
   // Each group gives time, intensity and error, four groups a record. 32000/32 = 1000
   // microseconds and 32256/32 = 1008, and after the reversal the last group, with 500 and 50, is
   // point 0.
   ASSERT_EQ(p.GetNbPoint(), 5u);
   EXPECT_TRUE(p.IsTimeOfFlight());
   EXPECT_FALSE(p.IsXIncreasing());
   EXPECT_FLOAT_EQ(p.GetPowderPatternX()(0), 1008.f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(0), 500.f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(0), 50.f);
   EXPECT_FLOAT_EQ(p.GetPowderPatternX()(4), 1000.f);
   EXPECT_EQ(LastMessage(), "Imported powder pattern: 5 points, tof=1000.000 us-> 1008.000 us");
}

TEST_F(PowderImport, GsasTitleNamesAPatternCalledChangeMe)
{
   // Trailing spaces and carriage returns are part of the input to check that the title is trimmed
   // before it is used as a name.
   const std::string text =
      "My title  \r\nBANK 1 2 1 CONS 1000 2.5 0 0 STD\r\n     400     400\r\n";
   PowderPattern p;
   // The exact name "Change Me!" marks a pattern as unnamed. With another name, such as that of q
   // below, the title of the file must not overwrite it.
   p.SetName("Change Me!");
   p.ImportPowderPatternGSAS(Write("t.gsa", text));
   EXPECT_EQ(p.GetName(), "My title");
   PowderPattern q;
   q.SetName("kept");
   q.ImportPowderPatternGSAS(Write("t.gsa", text));
   EXPECT_EQ(q.GetName(), "kept");
}

//----------------------------------------------------------------------
// Measured files
//----------------------------------------------------------------------
struct RealFileCase
{
   // Path relative to the shared powder folder; its file name also becomes part of the test name.
   const char* file;
   ImportFunction import;
   uint32_t n;
   // Decides the unit of x0 and xLast, the tolerance on X and the expected direction of X.
   bool tof;
   double x0, xLast; // degrees or microseconds
   // Values of the first and last stored points. For time of flight these come from the end and
   // the beginning of an ascending file, because X is stored decreasing.
   double obs0, sigma0, obsLast, sigmaLast;
   const char* extraMessage; // part of a message expected besides the import message, or null
};

// Adds a parameter to the fixture above. WithParamInterface is used because PowderImport already
// derives from ::testing::Test, and TestWithParam would bring in that base a second time.
class PowderImportRealFile : public PowderImport, public ::testing::WithParamInterface<RealFileCase>
{
};

TEST_P(PowderImportRealFile, PointCountRangeAndValues)
{
   const RealFileCase& c = GetParam();
   PowderPattern p;
   (p.*c.import)(Shared(c.file));
   ASSERT_EQ(p.GetNbPoint(), c.n);
   const int32_t n = int32_t(c.n);
   const RealVector& x = p.GetPowderPatternX();
   const double unit = c.tof ? 1 : kDeg;
   // The tolerances follow float spacing: near 103815 microseconds neighbouring floats are about
   // 0.008 apart, and near 2.7 radians about 2.4e-7 apart, so tighter bounds could reject a
   // correctly rounded value.
   EXPECT_NEAR(x(0), c.x0 * unit, c.tof ? 1e-2 : 2e-7);
   EXPECT_NEAR(x(n - 1), c.xLast * unit, c.tof ? 1e-2 : 2e-7);
   EXPECT_EQ(p.IsTimeOfFlight(), c.tof);
   EXPECT_EQ(p.IsXIncreasing(), !c.tof);
   // A relative part plus a small absolute part. Without the latter, an expected value of 0, as at
   // the end of FAP.XRA, would leave no tolerance at all.
   EXPECT_NEAR(p.GetPowderPatternObs()(0), c.obs0, 1e-4 * std::fabs(c.obs0) + 1e-4);
   EXPECT_NEAR(p.GetPowderPatternObsSigma()(0), c.sigma0, 1e-5 * c.sigma0 + 1e-5);
   EXPECT_NEAR(p.GetPowderPatternObs()(n - 1), c.obsLast, 1e-4 * std::fabs(c.obsLast) + 1e-4);
   EXPECT_NEAR(p.GetPowderPatternObsSigma()(n - 1), c.sigmaLast, 1e-5 * c.sigmaLast + 1e-5);
   // Zero intensities and zero sigmas occur in these files, so each point is checked for an
   // infinite or NaN sigma or weight. Assertions stop at the first bad point instead of reporting
   // thousands.
   for (int32_t i = 0; i < n; ++i)
   {
      ASSERT_TRUE(std::isfinite(p.GetPowderPatternObsSigma()(i))) << i;
      ASSERT_TRUE(std::isfinite(p.GetPowderPatternWeight()(i))) << i;
      if (i > 0)
      {
         // X must rise for angles and must not rise for time of flight. For angles the comparison
         // is strict, so a repeated 2theta fails.
         ASSERT_EQ(x(i) > x(i - 1), !c.tof) << i;
      }
   }
   ASSERT_FALSE(gMessages.empty());
   // Starts as true when no extra message is expected, which makes the search below a no-op for
   // those files.
   bool extraFound = c.extraMessage == nullptr;
   for (const std::string& m : gMessages)
      if (c.extraMessage && m.find(c.extraMessage) != std::string::npos) extraFound = true;
   EXPECT_TRUE(extraFound) << c.extraMessage;
}

// Values read by hand from the files (first and last point, in stored order).
const RealFileCase kRealFiles[] = {
   // GSAS CONST STD: blank counters, the last record padded with zeros beyond the points.
   {"pbso4/PBSO4.XRA", &PowderPattern::ImportPowderPatternGSAS, 6001, false, 10, 160, 179,
    std::sqrt(179.), 368, std::sqrt(368.), nullptr},
   // (its header counts two padding zeros of the last record as points)
   {"fluorapatite/FAP.XRA", &PowderPattern::ImportPowderPatternGSAS, 5753, false, 15, 130.04, 609,
    std::sqrt(609.), 0, 0, nullptr},
   // GSAS CONST with explicit counters and no type (STD); a trailing duplicate record.
   {"pbso4/PBSO4.CWN", &PowderPattern::ImportPowderPatternGSAS, 2919, false, 10, 155.9, 220,
    std::sqrt(220.), 450, std::sqrt(450.), nullptr},
   {"garnet/garnet.raw", &PowderPattern::ImportPowderPatternGSAS, 2679, false, 24, 157.9, 162,
    std::sqrt(162.), 135, std::sqrt(135.), nullptr},
   // GSAS CONST ESD.
   {"aminoquinoline/Quinoli.gda", &PowderPattern::ImportPowderPatternGSAS, 7361, false, 7.5, 36.94,
    345.2, 18.3, 196.7, 13.6, nullptr},
   // GSAS FXYE: X in centidegrees, or time of flight.
   // (one row more than announced)
   {"nac/11BM_NAC.fxye", &PowderPattern::ImportPowderPatternGSAS, 59497, false, 0.5, 59.9883,
    239.933, 16.08, 155.021, 37.79, nullptr},
   {"nac/PG3_22048.gsa", &PowderPattern::ImportPowderPatternGSAS, 6825, true, 103815.513456395,
    6777.081541902, 816.733245228, 254.187384503, 117.138863759, 5.252800403, nullptr},
   // GSAS RALF ALT: time of flight x 32; only the first of four banks.
   {"ceo2_pearl/CeO2_PEARL.dat", &PowderPattern::ImportPowderPatternGSAS, 2524, true, 620806. / 32,
    48008. / 32, 402718, 55860, 69433, 1704, nullptr},
   {"srtio3_gem/gem05984.gss", &PowderPattern::ImportPowderPatternGSAS, 2720, true, 719049. / 32,
    81743. / 32, 12284, 2299, 2988, 83, "the file holds 3 more"},
   // Multi-detector fields (FullProf INSTR=6 files): sigma = sqrt(I / N).
   {"si3n4_3t2/sin_3t2.dat", &PowderPattern::ImportPowderPatternMultiDetectorLLBG42, 2515, false, 0,
    125.7, 4, 2, 247, std::sqrt(247. / 2), nullptr},
   {"ybco_d1a/ybacud1a.dat", &PowderPattern::ImportPowderPatternMultiDetectorLLBG42, 3120, false, 0,
    155.95, 0, 0, 74, std::sqrt(74. / 2), nullptr},
   // PSI DMC: intensities, then sigmas.
   {"dymnge_dmc/dy.dat", &PowderPattern::ImportPowderPatternPSI_DMC, 800, false, 3, 82.9, 4327,
    69.6, 3765, 55.2, nullptr},
   // Three and two columns, with and without a wavelength line, CRLF, trailing blank lines.
   {"lactose/x3lactos.xye", &PowderPattern::ImportPowderPattern2ThetaObsSigma, 4776, false, 3,
    26.875, 297, 13.2, 403, 16.7, nullptr},
   {"dash/tutorial-01/Tutorial_01.xye", &PowderPattern::ImportPowderPattern2ThetaObsSigma, 9751,
    false, 5, 44, 81.96, 10.952, 68.28, 3.540, nullptr},
   {"dash/tutorial-02/Tutorial_02.xye", &PowderPattern::ImportPowderPattern2ThetaObsSigma, 11038,
    false, 0, 22.074001, 0, 6.299417, 41.580925, 18.964609, nullptr},
   {"dash/tutorial-03/Tutorial_03.xye", &PowderPattern::ImportPowderPattern2ThetaObsSigma, 4800,
    false, 8.01, 56, 2085.5161, 40.0839, 1062.9371, 33.8165, nullptr},
   {"dash/tutorial-04/Tutorial_04.xye", &PowderPattern::ImportPowderPattern2ThetaObs, 2701, false,
    7, 61, 3690, std::sqrt(3690.), 331, std::sqrt(331.), nullptr},
   {"verapamil/Verap.xye", &PowderPattern::ImportPowderPattern2ThetaObsSigma, 4184, false, 4.35,
    64.957, 23239, 232.39, 1319, 36.31804, nullptr},
};

// One test per table row, named after the file so that a failure can be traced to its data
// directly.
INSTANTIATE_TEST_SUITE_P(Files, PowderImportRealFile, ::testing::ValuesIn(kRealFiles),
                         [](const ::testing::TestParamInfo<RealFileCase>& tp)
                         {
                            std::string s =
                               std::filesystem::path(tp.param.file).filename().string();
                            // GoogleTest accepts only letters, digits and underscores in these
                            // names, so "PBSO4.XRA" becomes "PBSO4_XRA". The folder is dropped, so
                            // a new file must have a name that stays distinct after this
                            // replacement.
                            for (char& ch : s)
                               if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                            return s;
                         });

TEST_F(PowderImport, MeasuredValuesInsideTheFiles)
{
   // A few values away from the ends, read by hand.
   PowderPattern p;
   p.ImportPowderPatternGSAS(Shared("pbso4/PBSO4.XRA"));
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(10), 167); // first value of the second record
   // The step is 0.025 degree, so ten steps from 10 give 10.25.
   EXPECT_NEAR(p.GetPowderPatternX()(10), 10.25 * kDeg, 2e-7);
   p.ImportPowderPatternGSAS(Shared("aminoquinoline/Quinoli.gda"));
   // Records hold five pairs, so index 5 is the first point of the second record.
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(5), 361.5f); // second record
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(5), 18.8f);
   p.ImportPowderPatternMultiDetectorLLBG42(Shared("ybco_d1a/ybacud1a.dat"));
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(1), 1);
   // Intensity 1 with a detector count of 2 gives sqrt(1/2).
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(1), std::sqrt(0.5f));
   p.ImportPowderPatternPSI_DMC(Shared("dymnge_dmc/dy.dat"));
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(10), 4114);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(10), 64.2f);
   EXPECT_NEAR(p.GetPowderPatternX()(10), 4 * kDeg, 2e-7);
   p.ImportPowderPatternGSAS(Shared("ceo2_pearl/CeO2_PEARL.dat"));
   // The fifth group of the file has index 4 before reversal and ends up at n - 1 - 4, which is n
   // - 5.
   EXPECT_FLOAT_EQ(p.GetPowderPatternX()(2524 - 5), 48264.f / 32); // second record, first group
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(2524 - 5), 69563);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(2524 - 5), 1712);
}

//----------------------------------------------------------------------
// Failed imports: a clear message, the previous data kept
//----------------------------------------------------------------------
TEST_F(PowderImport, FailedImportsKeepThePreviousDataAndNameFileAndLine)
{
   struct Case
   {
      const char* name;
      ImportFunction import;
      std::string text;
      // Each part must occur somewhere in the message, in any order; the rest of the wording is
      // free to change.
      std::vector<std::string> expected; // parts of the message
   };
   // Ten values, fewer than most of the grids below announce, so the same line serves as a
   // truncated block.
   const std::string tenValues = " 1 2 3 4 5 6 7 8 9 10\n";
   // Expected counts follow from the headers: 10 to 12 by 0.02 needs 101 values, 10 to 10.1 by
   // 0.02 needs 6, and 10 to 19 by 1 needs 10. Value numbers and line numbers in messages start at
   // 1, so "x5" after four good values is #5. In the unordered time-of-flight case the check
   // follows the stored order 2000, 3000, 1000, which is why 3000 is the value named.
   const Case cases[] = {
      {"header_only.xye",
       &PowderPattern::ImportPowderPattern2ThetaObsSigma,
       "2theta I sigma\r\n",
       {"no data point", "1 header line"}},
      {"one_point.xye",
       &PowderPattern::ImportPowderPattern2ThetaObsSigma,
       "10 100 10\n",
       {"only one data point"}},
      {"empty.xy", &PowderPattern::ImportPowderPattern2ThetaObs, "", {"no data point"}},
      {"one_point.tof",
       &PowderPattern::ImportPowderPatternTOF_ISIS_XYSigma,
       "title\n1000 5 1\n",
       {"only one data point"}},
      {"short.fullprof",
       &PowderPattern::ImportPowderPatternFullprof,
       "10 0.02 12\n" + tenValues,
       {"ends after 10 of the 101 intensities", "line 2"}},
      {"bad.fullprof",
       &PowderPattern::ImportPowderPatternFullprof,
       "10 0.02 12\n 1 2 3\n 4 x5 6\n",
       {"intensities #5", "line 3"}},
      {"header_only.fullprof",
       &PowderPattern::ImportPowderPatternFullprof,
       "10 0.02 12 title\n",
       {"ends after 0 of the 101"}},
      {"one_point.fullprof",
       &PowderPattern::ImportPowderPatternFullprof,
       "10 0.02 10\n 5\n",
       {"fewer than 2"}},
      {"zero_step.xdd",
       &PowderPattern::ImportPowderPatternXdd,
       "t\n10 0 12 0 0 0\n" + tenValues,
       {"step", "line 2"}},
      {"short.fullprof4",
       &PowderPattern::ImportPowderPatternFullprof4,
       "10 0.02 10.1\n     1.0     2.0     3.0     4.0     5.0     6.0\n",
       {"ends after 0 of the 6 sigmas", "line 2"}},
      {"bad.fullprof4",
       &PowderPattern::ImportPowderPatternFullprof4,
       "10 0.02 10.02\n     1.0   1.0.0\n",
       {"cannot read intensities", "line 2"}},
      {"noscan.cpi",
       &PowderPattern::ImportPowderPatternSietronicsCPI,
       "SIETRONICS\n10\n12\n0.02\n" + tenValues,
       {"SCANDATA"}},
      {"short.ill",
       &PowderPattern::ImportPowderPatternILL_D1AD2B,
       "a\nb\nc\n10\n10 0.1\n" + tenValues,
       {"ends after 0 of the 10 sigmas"}},
      {"huge.ill",
       &PowderPattern::ImportPowderPatternILL_D1AD2B,
       "a\nb\nc\n2000000000\n10 0.1\n",
       {"more than the file can hold", "line 4"}},
      {"short.dmc",
       &PowderPattern::ImportPowderPatternPSI_DMC,
       "a\nb\n10 1 19\n" + tenValues + " 1 2 3\n",
       {"ends after 3 of the 10 sigmas", "line 5"}},
      {"one_point.g42",
       &PowderPattern::ImportPowderPatternMultiDetectorLLBG42,
       "t\n 1 0 0.05 1 0 0\n 10.0\n 1 0 0 0\n 1   100\n  -1000\n",
       {"only one data point"}},
      {"bad.g42",
       &PowderPattern::ImportPowderPatternMultiDetectorLLBG42,
       "t\n 1 0 0.05 1 0 0\n 10.0\n 1 0 0 0\n 1   100 1   1a0\n",
       {"intensity", "line 5"}},
      {"nobank.gsa",
       &PowderPattern::ImportPowderPatternGSAS,
       "title\n 1 2 3\n",
       {"Could not find BANK statement !! In file: "}},
      {"type.gsa",
       &PowderPattern::ImportPowderPatternGSAS,
       "title\nBANK 1 2 1 CONS 1000 2.5 0 0 FXY\n 1 2\n",
       {"Sorry, this type of format is not handled yet", "BANK line 2"}},
      {"bin.gsa",
       &PowderPattern::ImportPowderPatternGSAS,
       "title\nBANK 1 2 1 TIME_MAP 1000 2.5 0 0 ESD\n 1 2\n",
       {"Sorry, this type of format is not handled yet"}},
      {"short.gsa",
       &PowderPattern::ImportPowderPatternGSAS,
       "title\r\nBANK 1 25 3 CONS 1000 2.5 0 0 STD\r\n     400     400\r\n",
       {"ends after 10 of the 25 points", "line 3"}},
      {"records.gsa",
       &PowderPattern::ImportPowderPatternGSAS,
       "title\nBANK 1 12 1 CONS 1000 2.5 0 0 STD\n     400     400\n     400     400\n",
       {"records announced hold only 10 of the 12", "line 3"}},
      {"fields.gsa",
       &PowderPattern::ImportPowderPatternGSAS,
       "title\nBANK 1 2 1 CONS 1000 2.5 0 0 ESD\n     1.0       x\n",
       {"cannot read a sigma", "line 3"}},
      {"bankline.gsa",
       &PowderPattern::ImportPowderPatternGSAS,
       "title\nBANK 1 2 1 CONS " + std::string(5000, 'x') + " 2.5 0 0 ESD\n",
       {"on the BANK line", "line 2"}},
      // Values finite as doubles but not as the floats they are stored in.
      {"huge_x.xy",
       &PowderPattern::ImportPowderPattern2ThetaObs,
       "10 100\n5.6e45 100\n11 100\n",
       {"5.6e45", "beyond the range of single precision", "line 2"}},
      {"huge_obs.xye",
       &PowderPattern::ImportPowderPattern2ThetaObsSigma,
       "10 100 1\n11 3.5e38 1\n",
       {"3.5e38", "single precision", "line 2"}},
      {"huge_obs.fullprof",
       &PowderPattern::ImportPowderPatternFullprof,
       "10 0.5 11\n 1 4e38 3\n",
       {"4e38", "single precision", "line 2"}},
      {"huge_sigma.gsa",
       &PowderPattern::ImportPowderPatternGSAS,
       "title\nBANK 1 2 1 CONS 1000 2.5 0 0 FXYE\n 1000 5 1e39\n 1002.5 5 1\n",
       {"1e39", "line 3"}},
      {"huge_tof.tof",
       &PowderPattern::ImportPowderPatternTOF_ISIS_XYSigma,
       "title\n1000 5 1\n1e300 5 1\n",
       {"1e300", "line 3"}},
      {"huge_grid.fullprof",
       &PowderPattern::ImportPowderPatternFullprof,
       "3e38 3e38 6e38\n 1 2 3\n",
       {"single precision"}},
      // X that does not run one way.
      {"unordered.xy",
       &PowderPattern::ImportPowderPattern2ThetaObs,
       "10 100\n12 100\n11 100\n13 100\n",
       {"2theta 11 does not increase", "line 3"}},
      {"repeated.xy",
       &PowderPattern::ImportPowderPattern2ThetaObs,
       "10 100\n11 100\n11 100\n",
       {"does not increase", "line 3"}},
      {"unordered.tof",
       &PowderPattern::ImportPowderPatternTOF_ISIS_XYSigma,
       "title\n1000 5 1\n3000 5 1\n2000 5 1\n",
       {"time of flight 3000 does not decrease", "line 3"}},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(c.name);
      PowderPattern p;
      // The pattern is filled before the import, so a reader that stores values before it has
      // validated the whole file is caught below.
      SetPreviousData(p);
      const std::string path = Write(c.name, c.text);
      try
      {
         (p.*c.import)(path);
         // Reached only when the import succeeds, which is a failure for each of these inputs.
         ADD_FAILURE() << "no exception";
      }
      catch (const DelmoraException& e)
      {
         // The full path must be in the message, so the user can tell which file failed when
         // several are imported.
         EXPECT_NE(e.GetMessage().find(path), std::string::npos) << e.GetMessage();
         for (const std::string& part : c.expected)
            EXPECT_NE(e.GetMessage().find(part), std::string::npos)
               << e.GetMessage() << "\n  lacks: " << part;
      }
      // Placed after the try block so that it runs whether or not the import threw. Inputs that
      // fail in the sigma block are the hardest case, since their intensities were already read by
      // then.
      ExpectPreviousData(p);
   }
}

TEST_F(PowderImport, MissingFileGivesTheReaderMessageAndKeepsTheData)
{
   // The folder exists but this name is not written, so the failure comes from opening the file.
   const std::string missing = (mDir / "no_such_file.dat").string();
   // Full message prefixes, including the spacing around the colon, which differs between readers.
   // The comparison is exact, so rewording a message means changing it here too.
   const std::pair<ImportFunction, const char*> readers[] = {
      {&PowderPattern::ImportPowderPatternFullprof,
       "PowderPattern::ImportPowderPatternFullprof() : Error opening file for input:"},
      {&PowderPattern::ImportPowderPatternFullprof4,
       "PowderPattern::ImportPowderPatternFullprof4() : Error opening file for input:"},
      {&PowderPattern::ImportPowderPatternXdd,
       "PowderPattern::ImportPowderPatternXdd() : Error opening file for input:"},
      {&PowderPattern::ImportPowderPatternSietronicsCPI,
       "PowderPattern::ImportPowderPatternSietronicsCPI() : Error opening file for input:"},
      {&PowderPattern::ImportPowderPatternILL_D1AD2B,
       "PowderPattern::ImportPowderPatternILL_D1AD2B() : Error opening file for input:"},
      {&PowderPattern::ImportPowderPatternPSI_DMC,
       "PowderPattern::ImportPowderPatternPSI_DMC() : Error opening file for input:"},
      {&PowderPattern::ImportPowderPatternMultiDetectorLLBG42,
       "PowderPattern::ImportPowderPatternMultiDetectorLLBG42() : Error opening file for input:"},
      {&PowderPattern::ImportPowderPatternTOF_ISIS_XYSigma,
       "PowderPattern::ImportPowderPatternTOF_ISIS_XYSigma():Error opening file for input:"},
      {&PowderPattern::ImportPowderPatternGSAS,
       "PowderPattern::ImportPowderPatternGSAS():Error opening file for input:"},
      {&PowderPattern::ImportPowderPattern2ThetaObsSigma,
       "PowderPattern::ImportPowderPattern2ThetaObsSigma():Error opening file for input:"},
      {&PowderPattern::ImportPowderPattern2ThetaObs,
       "PowderPattern::ImportPowderPattern2ThetaObs():Error opening file for input:"},
   };
   for (const auto& r : readers)
   {
      SCOPED_TRACE(r.second);
      PowderPattern p;
      SetPreviousData(p);
      try
      {
         (p.*r.first)(missing);
         ADD_FAILURE() << "no exception";
      }
      catch (const DelmoraException& e)
      {
         EXPECT_EQ(e.GetMessage(), r.second + missing);
      }
      ExpectPreviousData(p);
   }
}

//----------------------------------------------------------------------
// Text table
//----------------------------------------------------------------------
TEST_F(PowderImport, TextTableReadsBack)
{
   PowderPattern p;
   p.SetName("synthetic");
   std::string text;
   for (int i = 0; i < kN; ++i)
      text += Format("%.2f", 10 + 0.02 * i) + Format(" %.2f", KnownObs(i)) +
              Format(" %.2f\n", KnownSigma(i));
   p.ImportPowderPattern2ThetaObsSigma(Write("in.xye", text));
   std::ostringstream os;
   // Prints the pattern as text. The result is checked as a table first and then fed back to a
   // reader.
   p.PrintColumns(os);
   const std::string table = os.str();
   // Header, then one row per point (the calculated pattern was never computed: 0).
   std::istringstream is(table);
   std::string line;
   std::getline(is, line);
   EXPECT_EQ(line, "PowderPattern : synthetic");
   std::getline(is, line);
   EXPECT_EQ(line, "      2Theta/TOF  Obs          Sigma        Calc        Weight");
   std::getline(is, line);
   // Each column is 12 wide with 4 decimals and a trailing space. For point 0 these are 10
   // degrees, the intensity, a sigma of 3, a calculated value of 0 and a weight of 1/9.
   EXPECT_EQ(line, Format("%12.4f ", 10) + Format("%12.4f ", KnownObs(0)) + Format("%12.4f ", 3) +
                      Format("%12.4f ", 0) + Format("%12.4f ", 1.0 / 9));
   // Starts at 1 because the first row was already taken from the stream above.
   int rows = 1;
   while (std::getline(is, line)) ++rows;
   EXPECT_EQ(rows, kN);

   PowderPattern q;
   // The two heading lines are skipped as header and the first three columns are read. The
   // calculated and weight columns are ignored, and the weights are built again from the sigmas.
   q.ImportPowderPattern2ThetaObsSigma(Write("table.txt", table));
   ExpectKnownPattern(q, false);

   // Time of flight: microseconds, decreasing order kept through the time-of-flight reader.
   std::string tof = "title\n";
   // Rising times from 5000 to 5130.5 microseconds, which the reader reverses before the table is
   // printed.
   for (int i = 0; i < 30; ++i)
      tof += Format("%.1f", 5000 + 4.5 * i) + Format(" %.1f", 50.0 + i) + " 2\n";
   PowderPattern t;
   t.ImportPowderPatternTOF_ISIS_XYSigma(Write("tof.dat", tof));
   std::ostringstream tos;
   t.PrintColumns(tos);
   PowderPattern t2;
   // The printed table is already in decreasing order, so this read must leave the order alone.
   // Reversing unconditionally would swap the two ends and fail the comparison below.
   t2.ImportPowderPatternTOF_ISIS_XYSigma(Write("tof_table.txt", tos.str()));
   ASSERT_EQ(t2.GetNbPoint(), 30u);
   for (int i = 0; i < 30; ++i)
   {
      EXPECT_FLOAT_EQ(t2.GetPowderPatternX()(i), t.GetPowderPatternX()(i));
      EXPECT_FLOAT_EQ(t2.GetPowderPatternObs()(i), t.GetPowderPatternObs()(i));
   }
}

// 2theta read backwards as a whole (columns, or a grid with a negative step) is stored in
// increasing order, with a message; the pattern reads as the same pattern read forwards.
TEST_F(PowderImport, DecreasingTwoThetaIsStoredIncreasingAndSaysSo)
{
   PowderPattern forward, backward, grid;
   forward.ImportPowderPattern2ThetaObs(Write("fwd.xy", "10 1\n10.5 2\n11 3\n"));
   // Drops the messages of the forward import, so that the reversal notice found below must come
   // from the backward one.
   gMessages.clear();
   backward.ImportPowderPattern2ThetaObs(Write("bwd.xy", "11 3\n10.5 2\n10 1\n"));
   bool said = false;
   for (const std::string& m : gMessages)
      said = said || m.find("stored in increasing 2theta") != std::string::npos;
   EXPECT_TRUE(said);
   ASSERT_EQ(backward.GetNbPoint(), 3u);
   for (int32_t i = 0; i < 3; ++i)
   {
      // Exact equality is intended: both files hold the same numbers, so reversing must move
      // values without recomputing them.
      EXPECT_EQ(backward.GetPowderPatternX()(i), forward.GetPowderPatternX()(i));
      EXPECT_EQ(backward.GetPowderPatternObs()(i), forward.GetPowderPatternObs()(i));
   }
   EXPECT_TRUE(backward.IsXIncreasing());
   // The grid runs 11, 10.5, 10 with intensities 3, 2, 1. Stored increasing it is 10, 10.5, 11
   // with 1, 2, 3, so the intensities must be reversed together with X.
   grid.ImportPowderPatternFullprof(Write("neg.fullprof", "11 -0.5 10\n 3 2 1\n"));
   ASSERT_EQ(grid.GetNbPoint(), 3u);
   EXPECT_TRUE(grid.IsXIncreasing());
   EXPECT_NEAR(grid.GetPowderPatternX()(0), 10 * kDeg, 1e-6);
   EXPECT_EQ(grid.GetPowderPatternObs()(0), 1);
   EXPECT_EQ(grid.GetPowderPatternObs()(2), 3);
}
