// Single-crystal reflection files: the four readers, their failures, the reflection table,
// the listings, and the real hkl files of the shared data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/crystal/ScatteringPower.h"

using namespace Delmora;

namespace
{

using tarsel_test::gMessages;
using tarsel_test::MessageCaptureNoSave;

// Looks for a substring in the shared list of captured messages. A test that loops over cases
// needs a new capture or a clear, or a message from an earlier case could satisfy the search.
bool AnyMessageHas(const std::string& text)
{
   for (const std::string& m : gMessages)
      if (m.find(text) != std::string::npos) return true;
   return false;
}

/// A private temporary folder, removed with its files at the end.
struct TempDir
{
   TempDir()
   {
      // mkdtemp() overwrites the XXXXXX in place, so the template has to be a writable array.
      char tmpl[] = "/tmp/tarsel-sxdata-XXXXXX";
      const char* p = mkdtemp(tmpl);
      path = p != nullptr ? p : "/tmp";
   }
   ~TempDir()
   {
      // rmdir() removes just empty folders, so the files must go first.
      for (const std::string& f : files) std::remove(f.c_str());
      rmdir(path.c_str());
   }
   std::string Write(const std::string& name, const std::string& text)
   {
      const std::string f = path + "/" + name;
      // Binary mode keeps the \r\n in the test texts exactly as written.
      std::ofstream out(f.c_str(), std::ios::binary);
      out << text;
      files.push_back(f);
      // The stream is a local object, so the file is flushed and closed by the time the caller can
      // open it.
      return f;
   }
   std::string Name(const std::string& name)
   {
      // Registers a name before the file exists, so that output written by the tested code is
      // cleaned up too.
      files.push_back(path + "/" + name);
      return path + "/" + name;
   }
   std::string path;
   std::vector<std::string> files;
};

std::string ReadText(const std::string& file)
{
   // A file that cannot be opened gives an empty string and no error, so the callers check line
   // counts or contents.
   std::ifstream in(file.c_str(), std::ios::binary);
   std::ostringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

std::vector<std::string> Lines(const std::string& text)
{
   std::vector<std::string> lines;
   std::string line;
   std::istringstream in(text);
   while (std::getline(in, line))
   {
      // Removes the carriage return, so CRLF and LF files give the same lines. Empty lines are
      // kept, which matters to callers that use line numbers or counts.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
   }
   return lines;
}

std::vector<std::string> Tokens(const std::string& line)
{
   std::vector<std::string> t;
   std::istringstream in(line);
   std::string s;
   while (in >> s) t.push_back(s);
   return t;
}

void AddOxygen(Crystal& c)
{
   // One element and two atoms are enough for non-zero calculated intensities. Tests that need
   // just the reflection list leave the crystal empty.
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O", 0.8);
   c.InsertScatteringPower(o);
   c.InsertScatterer(new Atom(0.1, 0.2, 0.3, "O1", o));
   c.InsertScatterer(new Atom(0.37, 0.11, 0.62, "O2", o));
}

void ExpectSortedByStol(const DiffractionDataSingleCrystal& d)
{
   const RealVector& s = d.GetSinThetaOverLambda();
   // Equal neighbours are accepted, since different reflections can share the same s. A failed
   // ASSERT leaves this helper only, and the calling test goes on.
   for (int i = 1; i < d.GetReflectionCount(); ++i) ASSERT_LE(s(i - 1), s(i)) << "at " << i;
}

/// Index of reflection (h,k,l) in the data set, or -1.
int Find(const DiffractionDataSingleCrystal& d, const int h, const int k, const int l)
{
   // Exact comparison is fine because the indices are small whole numbers. If a reflection occurs
   // twice, the first one is returned.
   for (int i = 0; i < d.GetReflectionCount(); ++i)
      if (d.GetH()(i) == h && d.GetK()(i) == k && d.GetL()(i) == l) return i;
   return -1;
}

} // namespace

//----------------------------------------------------------------------
// Readers on synthetic files
//----------------------------------------------------------------------

TEST(SingleCrystalFiles, HklIobsReadsExactlyNRecordsSortedWithSigmaAndClampedWeight)
{
   MessageCaptureNoSave q;
   TempDir t;
   Crystal c(5, 6, 7, "P1");
   DiffractionDataSingleCrystal d(c);
   // Records split over lines, CRLF line ends, extra text after the n-th record.
   const std::string f = t.Write("a.hkl", "3 0 0 400.0\r\n 1 0 0\r\n 100\r\n0 2 0 -4 0 0 1\r\n"
                                          "0.00000001e8 1 1 1 0.0\r\nthis is not read\r\n");
   tarsel_test::CoutCapture out;
   // Numbers are taken in fours whatever the line ends, and reading stops after the fifth record.
   // Otherwise the words on the last line would be rejected as not being numbers.
   d.ImportHklIobs(f, 5);
   ASSERT_EQ(d.GetReflectionCount(), 5);
   ExpectSortedByStol(d);
   EXPECT_TRUE(d.HasObservedData());
   // Sorting moves the records, so they are looked up by index and not by their place in the file.
   const int i300 = Find(d, 3, 0, 0), i100 = Find(d, 1, 0, 0), i020 = Find(d, 0, 2, 0),
             i111 = Find(d, 1, 1, 1), i001 = Find(d, 0, 0, 1);
   ASSERT_GE(i300, 0);
   ASSERT_GE(i100, 0);
   ASSERT_GE(i020, 0);
   ASSERT_GE(i111, 0);
   ASSERT_GE(i001, 0);
   EXPECT_FLOAT_EQ(d.GetIobs()(i001), 1); // exponent form
   EXPECT_EQ(d.GetIobs()(i100), 100);
   EXPECT_EQ(d.GetIobs()(i300), 400);
   // The file holds no sigmas, so they are derived as the root of |Iobs|: 400 gives 20, and the
   // weight is 1/400.
   EXPECT_EQ(d.GetSigma()(i300), 20);
   EXPECT_FLOAT_EQ(d.GetWeight()(i300), 1.f / 400);
   EXPECT_FLOAT_EQ(d.GetSigma()(i020), 2); // sqrt(|-4|), not NaN
   EXPECT_FLOAT_EQ(d.GetWeight()(i020), 0.25f);
   // Iobs = 0 would make the weight infinite. The value is raised to a millionth of the largest
   // Iobs, 1e-6 * 400 = 0.0004, which gives a weight of 2500.
   EXPECT_FLOAT_EQ(d.GetWeight()(i111), 1 / (1e-6f * 400)); // Iobs 0: clamped
   EXPECT_EQ(d.GetMultiplicity()(i111), 1);
   EXPECT_TRUE(AnyMessageHas("Imported HKLIobs, with 5 reflections"));
   EXPECT_NE(out.Text().find("Number of reflections to import : 5"), std::string::npos);
}

TEST(SingleCrystalFiles, HklIobsSigmaWeightsFloorAtOneThousandthOfLargestSigma)
{
   MessageCaptureNoSave q;
   TempDir t;
   Crystal c(5, 6, 7, "P1");
   DiffractionDataSingleCrystal d(c);
   // The largest sigma is 50, so the floor is 0.05. Both 0.01 and 0 are raised to it and get the
   // weight 1/0.05^2 = 400. SetWeightToInvSigmaSq() differs in that it gives weight 0 below its
   // limit.
   const std::string f = t.Write("b.hkl", "1 0 0 100 50\n0 1 0 20 0.01\n0 0 1 30 2\n1 1 0 40 0\n");
   tarsel_test::CoutCapture out;
   d.ImportHklIobsSigma(f, 4);
   ASSERT_EQ(d.GetReflectionCount(), 4);
   ExpectSortedByStol(d);
   const struct
   {
      int h, k, l;
      REAL iobs, sigma, weight;
   } cases[] = {{1, 0, 0, 100, 50, 1.f / 2500},
                {0, 1, 0, 20, 0.01f, 400},
                {0, 0, 1, 30, 2, 0.25f},
                {1, 1, 0, 40, 0, 400}};
   for (const auto& e : cases)
   {
      const int i = Find(d, e.h, e.k, e.l);
      ASSERT_GE(i, 0);
      EXPECT_EQ(d.GetIobs()(i), e.iobs);
      // The floor applies to the weight alone; the stored sigma stays as it was read.
      EXPECT_EQ(d.GetSigma()(i), e.sigma);
      EXPECT_NEAR(d.GetWeight()(i), e.weight, 1e-3 * e.weight);
   }
   EXPECT_TRUE(AnyMessageHas("Imported HKLIobsSigma, with 4 reflections"));
}

TEST(SingleCrystalFiles, SigmasAllZeroGiveFiniteWeights)
{
   MessageCaptureNoSave q;
   TempDir t;
   Crystal c(5, 6, 7, "P1");
   DiffractionDataSingleCrystal d(c);
   const std::string f = t.Write("z.hkl", "1 0 0 100 0\n0 1 0 20 0\n");
   tarsel_test::CoutCapture out;
   d.ImportHklIobsSigma(f, 2);
   // A thousandth of a largest sigma of 0 is still 0 and cannot serve as a floor, so the weights
   // become 1.
   for (int i = 0; i < 2; ++i) EXPECT_EQ(d.GetWeight()(i), 1);
   EXPECT_TRUE(std::isfinite(d.GetChi2()));
}

TEST(SingleCrystalFiles, JanaM91GrowsByThousandsAndStopsAt999)
{
   MessageCaptureNoSave q;
   TempDir t;
   Crystal c(20, 21, 22, "P1");
   DiffractionDataSingleCrystal d(c);
   std::ostringstream ss;
   int n = 0;
   // 25 * 10 * 10 gives 2500 records, enough to pass two steps of a thousand and end between
   // steps.
   for (int h = 1; h <= 25; ++h)
      for (int k = 0; k < 10; ++k)
         for (int l = 0; l < 10; ++l, ++n)
            ss << h << " " << k << " " << l << " " << 10 + n << " " << 1 + (n % 7) << " 1 2 3 4\n";
   // A well-formed record follows the closing one. Had the reader gone on, the count would be
   // 2501.
   ss << "999 0 0 0 0 0 0 0 0\n5 5 5 1 1 1 1 1 1\n";
   ASSERT_EQ(n, 2500);
   const std::string f = t.Write("m91", ss.str());
   tarsel_test::CoutCapture out;
   d.ImportHklIobsSigmaJanaM91(f);
   EXPECT_EQ(d.GetReflectionCount(), 2500);
   ExpectSortedByStol(d);
   const std::string text = out.Text();
   EXPECT_NE(text.find("1000 reflections imported..."), std::string::npos);
   EXPECT_NE(text.find("2000 reflections imported..."), std::string::npos);
   // Progress is reported at full thousands, so 2500 reflections give two such lines and then the
   // total.
   EXPECT_EQ(text.find("3000 reflections imported..."), std::string::npos);
   EXPECT_NE(text.find("2500 reflections imported."), std::string::npos);
   // This reader leaves the weights at 1, although the sigmas in the file run from 1 to 7.
   for (int i = 0; i < d.GetReflectionCount(); ++i) ASSERT_EQ(d.GetWeight()(i), 1);
   // (1,0,3) was written with n = 3, so its intensity is 10 + 3 = 13 and its sigma 1 + 3 = 4.
   const int i = Find(d, 1, 0, 3);
   ASSERT_GE(i, 0);
   EXPECT_EQ(d.GetIobs()(i), 13);
   EXPECT_EQ(d.GetSigma()(i), 4);
   EXPECT_TRUE(AnyMessageHas("Imported HKLIobsSigma from Jana, with 2500 reflections"));
   EXPECT_FALSE(AnyMessageHas("closing record"));
}

TEST(SingleCrystalFiles, JanaM91WithoutClosingRecordStopsAtEndOfFileAndSaysSo)
{
   // The first text stops cleanly after two records. The second breaks off after four values of a
   // third one, which is dropped with an extra message while the two complete records are kept.
   const struct
   {
      const char* text;
      int count;
      bool incomplete;
   } cases[] = {
      {"1 0 0 10 1 0 0 0 0\n0 1 0 20 2 0 0 0 0\n", 2, false},
      {"1 0 0 10 1 0 0 0 0\n0 1 0 20 2 0 0 0 0\n0 0 1 30", 2, true},
   };
   for (const auto& e : cases)
   {
      // The capture is created inside the loop so that the cases do not share one.
      MessageCaptureNoSave q;
      TempDir t;
      Crystal c(5, 6, 7, "P1");
      DiffractionDataSingleCrystal d(c);
      tarsel_test::CoutCapture out;
      d.ImportHklIobsSigmaJanaM91(t.Write("m91", e.text));
      EXPECT_EQ(d.GetReflectionCount(), e.count);
      EXPECT_TRUE(AnyMessageHas("ends without its closing record (h = 999)"));
      EXPECT_EQ(AnyMessageHas("incomplete last record"), e.incomplete);
      EXPECT_TRUE(AnyMessageHas("with 2 reflections"));
   }
}

TEST(SingleCrystalFiles, GroupedFileSumsRunsUpToTheLineWithIntensity)
{
   MessageCaptureNoSave q;
   TempDir t;
   Crystal c(5, 6, 7, "P1");
   AddOxygen(c);
   DiffractionDataSingleCrystal d(c);
   ASSERT_EQ(d.GetOptionCount(), 1);
   // A line with indices alone joins the open group, and a line with an intensity closes it. The
   // first three lines thus form one group with Iobs 120, and (200) forms another by itself.
   const std::string f = t.Write("g.hkl", "1 0 0\r\n0 1 0\r\n0 0 1 120 11\r\n2 0 0 100\r\n"
                                          "0 0 0 5 1\r\n1 1 0\r\n\r\n3 0 0 77 7\r\n");
   tarsel_test::CoutCapture out;
   d.ImportGroupedHklIobs(f);
   // (0,0,0) dropped; "1 1 0" closes no group (an empty line ends the data after it).
   ASSERT_EQ(d.GetReflectionCount(), 4);
   ASSERT_EQ(d.GetNbGroup(), 2);
   EXPECT_TRUE(AnyMessageHas("reflection (0,0,0) ignored (line 5"));
   EXPECT_TRUE(AnyMessageHas("belong to no group"));
   EXPECT_EQ(d.GetGroupOption().GetChoice(), 2);
   EXPECT_EQ(d.GetOptionCount(), 0);
   // (300) comes after the empty line, so it is not read.
   EXPECT_EQ(Find(d, 3, 0, 0), -1);
   // Group of the three first lines: intensity 120, sigma 11, weight 1/(121+1e-6).
   const int i100 = Find(d, 1, 0, 0);
   const int i200 = Find(d, 2, 0, 0);
   ASSERT_GE(i100, 0);
   ASSERT_GE(i200, 0);
   // A line without an intensity stores 0 for the reflection itself; the observed value belongs to
   // the group.
   EXPECT_EQ(d.GetIobs()(i100), 0);
   EXPECT_EQ(d.GetSigma()(i100), 0);
   // Groups are ordered along s, so the test works out which comes first instead of assuming it.
   // The three axial reflections lie at s of about 0.07 to 0.1 and (200) at 0.2.
   const bool tripleFirst = i100 < i200;
   const int gTriple = tripleFirst ? 0 : 1, gSingle = 1 - gTriple;
   EXPECT_EQ(d.GetGroupIobs()(gTriple), 120);
   EXPECT_EQ(d.GetGroupSigma()(gTriple), 11);
   EXPECT_FLOAT_EQ(d.GetGroupWeight()(gTriple), 1 / (121 + 1e-6f));
   EXPECT_EQ(d.GetGroupIobs()(gSingle), 100);
   // No sigma was given for this group, so it is derived from the intensity. The added 1e-6 is the
   // same small term as in the weight above, and there it keeps a sigma of 0 from giving an
   // infinite weight.
   EXPECT_FLOAT_EQ(d.GetGroupSigma()(gSingle), std::sqrt(100 + 1e-6f));
   // Members are consecutive, and the group intensities are what the costs use.
   const int start = tripleFirst ? 0 : 1;
   // h + k + l is 1 for each member of the triple and 2 for (200), so this shows that (200) does
   // not sit among them.
   for (int i = start; i < start + 3; ++i) EXPECT_NE(d.GetH()(i) + d.GetK()(i) + d.GetL()(i), 2);
   // Group indices are end positions, so a size is the difference from the previous end, or from 0
   // for the first group.
   EXPECT_EQ(d.GetGroupIndex()(gTriple) - (gTriple == 0 ? 0 : d.GetGroupIndex()(0)), 3);
   EXPECT_EQ(d.GetLSQObs(0).numElements(), 2);
   EXPECT_FLOAT_EQ(d.GetGroupIcalc()(gTriple),
                   d.GetIcalc()(start) + d.GetIcalc()(start + 1) + d.GetIcalc()(start + 2));
   EXPECT_TRUE(AnyMessageHas("Imported HKLIobs, with 4 reflections"));
   // A later plain import keeps user-group mode: every reflection becomes its own group.
   d.ImportHklIobsSigma(t.Write("p.hkl", "1 0 0 10 1\n0 1 0 20 2\n0 0 1 30 3\n"), 3);
   // Groups from the earlier file must not survive: their ends would refer to four reflections,
   // while three are loaded now.
   EXPECT_EQ(d.GetNbGroup(), 3);
   EXPECT_EQ(d.GetGroupIndex()(2), 3);
   EXPECT_TRUE(std::isfinite(d.GetChi2()));
}

TEST(SingleCrystalFiles, OriginRecordIsDroppedAndObservedDataKept)
{
   MessageCaptureNoSave q;
   TempDir t;
   Crystal c(5, 6, 7, "P1");
   DiffractionDataSingleCrystal d(c);
   tarsel_test::CoutCapture out;
   // The origin counts as one of the three records asked for, yet it is not stored. A count of 2
   // here would stop before (100) is read.
   d.ImportHklIobsSigma(t.Write("o.hkl", "2 0 0 20 2\n0 0 0 0 0\n1 0 0 10 1\n"), 3);
   ASSERT_EQ(d.GetReflectionCount(), 2);
   EXPECT_EQ(d.GetIobs()(0), 10);
   EXPECT_EQ(d.GetSigma()(0), 1);
   EXPECT_EQ(d.GetIobs()(1), 20);
   EXPECT_TRUE(AnyMessageHas("reflection (0,0,0) ignored (line 2"));
   EXPECT_TRUE(AnyMessageHas("with 2 reflections"));
}

TEST(SingleCrystalFiles, FailedImportsRaiseAndKeepThePreviousData)
{
   MessageCaptureNoSave q;
   TempDir t;
   Crystal c(5, 6, 7, "P1");
   DiffractionDataSingleCrystal d(c);
   {
      // Keeps the output of this first, successful import in its own block; each failing case
      // below opens a capture for itself.
      tarsel_test::CoutCapture out;
      d.ImportHklIobsSigma(t.Write("ok.hkl", "1 0 0 10 1\n0 1 0 20 2\n"), 2);
   }
   // The reference values are taken after sorting, so they can be compared index by index later.
   const RealVector iobsBefore = d.GetIobs(), hBefore = d.GetH();
   const std::string missing = t.path + "/missing.hkl";
   // The second record lacks its sigma, so reading in fives ends after one record. Reading the
   // same nine numbers in fours gives two whole records and one number over, hence "2 of the 5".
   const std::string shortFile = t.Write("short.hkl", "1 0 0 10 1\n0 1 0 20\n");
   const std::string bad = t.Write("bad.hkl", "1 0 0 10 1\n0 1 x 20 2\n");
   // A lambda without captures converts to this plain function pointer, so each case gets the data
   // set and the file name as arguments.
   typedef void (*Import)(DiffractionDataSingleCrystal&, const std::string&);
   // The files are written while the table is being built, so they exist before the loop runs.
   // 4e38 and 1e39 fit a double but exceed the largest float, about 3.4e38, while 1e400 exceeds a
   // double as well.
   const struct
   {
      const char* name;
      Import run;
      std::string file;
      std::string message;
   } cases[] = {
      {"HklIobs missing",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportHklIobs(f, 2); },
       missing,
       "DiffractionDataSingleCrystal::ImportHklIobs() : Error opening file for input:" + missing},
      {"HklIobsSigma missing",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportHklIobsSigma(f, 2); },
       missing,
       "DiffractionDataSingleCrystal::ImportHklIobsSigma() : Error opening file for input:" +
          missing},
      {"Jana missing",
       [](DiffractionDataSingleCrystal& x, const std::string& f)
       { x.ImportHklIobsSigmaJanaM91(f); },
       missing,
       "DiffractionDataSingleCrystal::ImportHklIobsSigmaJanaM91() : Error opening file for input:" +
          missing},
      {"grouped missing",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportGroupedHklIobs(f); },
       missing,
       "DiffractionDataSingleCrystal::ImportHklIobs() : Error opening file for input:" + missing},
      {"short file",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportHklIobsSigma(f, 2); },
       shortFile, "ends after 1 of the 2 reflections expected"},
      {"more records asked",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportHklIobs(f, 5); },
       shortFile, "ends after 2 of the 5 reflections expected"},
      {"not a number",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportHklIobsSigma(f, 2); },
       bad, "\"x\" is not a number (line 2 of file " + bad},
      {"no record asked",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportHklIobs(f, 0); },
       shortFile, "must be positive"},
      {"only (0,0,0)",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportHklIobs(f, 1); },
       t.Write("origin.hkl", "0 0 0 5\n"), "no reflection other than (0,0,0)"},
      // Finite as doubles, infinite as the floats they are stored in.
      {"intensity beyond single precision",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportHklIobsSigma(f, 2); },
       t.Write("huge.hkl", "1 0 0 10 1\n0 1 0 4e38 2\n"),
       "\"4e38\" is beyond the range of single precision (line 2"},
      {"sigma beyond double precision",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportHklIobs(f, 2); },
       t.Write("huge4.hkl", "1 0 0 1e400\n0 1 0 4\n"),
       "beyond the range of single precision (line 1"},
      {"Jana beyond single precision",
       [](DiffractionDataSingleCrystal& x, const std::string& f)
       { x.ImportHklIobsSigmaJanaM91(f); },
       t.Write("huge.m91", "1 0 0 5.6e45 1 0 0 0 0\n999\n"),
       "beyond the range of single precision (line 1"},
      {"grouped beyond single precision",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportGroupedHklIobs(f); },
       t.Write("huge.grp", "1 0 0 10\n0 1 0 1e39\n"),
       "beyond the range of single precision (line 2"},
      // Miller indices are saved as integers: others are refused, not rounded later.
      {"fractional index",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportHklIobsSigma(f, 2); },
       t.Write("frac.hkl", "1 0 0 10 1\n0.1 0 0 20 2\n"),
       "must be whole numbers (at most 100000), not \"0.1\" (line 2"},
      {"grouped fractional index",
       [](DiffractionDataSingleCrystal& x, const std::string& f) { x.ImportGroupedHklIobs(f); },
       t.Write("frac.grp", "1 0 0\n.1 0 0 100 5\n"), "not \"0.1\" (line 2"},
      {"Jana huge index",
       [](DiffractionDataSingleCrystal& x, const std::string& f)
       { x.ImportHklIobsSigmaJanaM91(f); },
       t.Write("big.m91", "1e30 0 0 5 1 0 0 0 0\n999\n"), "must be whole numbers (at most 100000)"},
   };
   for (const auto& e : cases)
   {
      tarsel_test::CoutCapture out;
      try
      {
         // One data set goes through the whole table, so each failure has to leave it intact for
         // the next case.
         e.run(d, e.file);
         // Reached when the import returns normally, which is the failure here.
         ADD_FAILURE() << e.name << ": no exception";
      }
      catch (const DelmoraException& ex)
      {
         EXPECT_NE(ex.GetMessage().find(e.message), std::string::npos)
            << e.name << ": " << ex.GetMessage();
      }
      // The count and the vector lengths are asserted first, because the loop below indexes into
      // them. A reader that changed the list before parsing the whole file would be caught here.
      ASSERT_EQ(d.GetReflectionCount(), 2) << e.name;
      ASSERT_EQ(d.GetIobs().numElements(), 2) << e.name;
      for (int i = 0; i < 2; ++i)
      {
         EXPECT_EQ(d.GetIobs()(i), iobsBefore(i)) << e.name;
         EXPECT_EQ(d.GetH()(i), hBefore(i)) << e.name;
      }
   }
}

TEST(SingleCrystalFiles, ImportWithoutCrystalRaisesAClearError)
{
   MessageCaptureNoSave q;
   TempDir t;
   // No crystal is given, so there is no cell to compute s from and the readers have to refuse.
   DiffractionDataSingleCrystal d;
   const std::string f = t.Write("a.hkl", "1 0 0 10 1\n");
   tarsel_test::CoutCapture out;
   try
   {
      d.ImportHklIobsSigma(f, 1);
      ADD_FAILURE() << "no exception";
   }
   catch (const DelmoraException& ex)
   {
      EXPECT_NE(ex.GetMessage().find("no crystal"), std::string::npos) << ex.GetMessage();
   }
   EXPECT_THROW(d.ImportGroupedHklIobs(f), DelmoraException);
   EXPECT_THROW(d.ImportHklIobsSigmaJanaM91(f), DelmoraException);
   EXPECT_THROW(d.ImportHklIobs(f, 1), DelmoraException);
   // A refused import must not leave reflections behind, even though the file itself is valid.
   EXPECT_EQ(d.GetReflectionCount(), 0);
   EXPECT_FALSE(d.HasObservedData());
}

//----------------------------------------------------------------------
// Output
//----------------------------------------------------------------------

TEST(SingleCrystalFiles, ReflectionTableWritesBackHklIobsAndIcalc)
{
   MessageCaptureNoSave q;
   TempDir t;
   Crystal c(5, 6, 7, "P1");
   AddOxygen(c);
   // The table has an Iobs column only when there are observed data, so both layouts are tested:
   // nine columns with it, eight without.
   for (const bool observed : {true, false})
   {
      DiffractionDataSingleCrystal d(c);
      tarsel_test::CoutCapture out;
      if (observed)
         d.ImportHklIobsSigma(t.Write("in.hkl", "1 0 0 10.5 1\n-1 2 3 20.25 2\n0 1 -2 3 2\n"), 3);
      else
         d.GenHKLFullSpace2(0.25f, true);
      // With observed data this fits the scale, so the table and the getters are compared at the
      // same scale.
      d.GetChi2();
      const std::string f = t.Name(observed ? "table-obs.txt" : "table-calc.txt");
      d.WriteReflectionTable(f);
      const std::vector<std::string> lines = Lines(ReadText(f));
      // One header line and one row per reflection. It is asserted because the loop below uses i +
      // 1 to index the lines.
      ASSERT_EQ(int(lines.size()), 1 + d.GetReflectionCount());
      EXPECT_EQ(lines[0], observed
                             ? "#    H        K        L      Iobs   Icalc    theta"
                               " sin(theta)/lambda  Re(F)   Im(F)"
                             : "#    H        K        L      Icalc    theta  sin(theta)/lambda"
                               "  Re(F)   Im(F)");
      for (int i = 0; i < d.GetReflectionCount(); ++i)
      {
         const std::string& row = lines[size_t(i + 1)];
         const std::vector<std::string> tok = Tokens(row);
         ASSERT_EQ(tok.size(), observed ? 9u : 8u) << row;
         // h is right-aligned in eight characters, so -1 has six spaces before it. The other
         // columns are compared by value.
         EXPECT_EQ(row.substr(0, 8), std::string(8 - std::to_string(int(d.GetH()(i))).size(), ' ') +
                                        std::to_string(int(d.GetH()(i))));
         EXPECT_EQ(std::stod(tok[1]), d.GetK()(i));
         EXPECT_EQ(std::stod(tok[2]), d.GetL()(i));
         // Iobs takes a column of its own when present, so the position of the later columns is
         // counted and not fixed.
         int col = 3;
         if (observed)
         {
            EXPECT_NEAR(std::stod(tok[size_t(col++)]), d.GetIobs()(i), 5e-5);
         }
         // 5e-5 is half a unit in the fourth decimal and covers rounding in the text. The relative
         // part covers the limited precision of large values.
         EXPECT_NEAR(std::stod(tok[size_t(col++)]), d.GetIcalc()(i), 5e-5 + 1e-6 * d.GetIcalc()(i));
         // The table gives theta in degrees, while GetTheta() gives radians.
         EXPECT_NEAR(std::stod(tok[size_t(col++)]), d.GetTheta()(i) * 180 / M_PI, 1e-4);
         EXPECT_NEAR(std::stod(tok[size_t(col++)]), d.GetSinThetaOverLambda()(i), 5e-5);
         EXPECT_NEAR(std::stod(tok[size_t(col)]), d.GetFhklCalcReal()(i),
                     5e-5 + 1e-6 * std::fabs(d.GetFhklCalcReal()(i)));
      }
   }
   DiffractionDataSingleCrystal d(c);
   // The parent folders do not exist, so the file cannot be created.
   const std::string bad = t.path + "/no/such/folder/table.txt";
   try
   {
      d.WriteReflectionTable(bad);
      ADD_FAILURE() << "no exception";
   }
   catch (const DelmoraException& ex)
   {
      EXPECT_NE(ex.GetMessage().find("Error opening file for output:" + bad), std::string::npos)
         << ex.GetMessage();
   }
}

TEST(SingleCrystalFiles, ListingsOnStandardOutput)
{
   MessageCaptureNoSave q;
   TempDir t;
   Crystal c(5, 6, 7, "P1");
   AddOxygen(c);
   DiffractionDataSingleCrystal d(c);
   d.SetName("sx");
   {
      // This capture ends with its block, so that the import's own output does not mix with the
      // listings counted below.
      tarsel_test::CoutCapture out;
      d.ImportHklIobsSigma(t.Write("in.hkl", "1 0 0 10 1\n0 1 0 20 2\n"), 2);
   }
   tarsel_test::CoutCapture out;
   d.PrintObsData();
   d.PrintObsCalcData();
   const std::vector<std::string> lines = Lines(out.Text());
   ASSERT_EQ(lines.size(), 17u);
   EXPECT_EQ(lines[0], "DiffractionData : sx");
   EXPECT_EQ(lines[1], "Number of observed reflections : 2");
   EXPECT_EQ(lines[2], "       H        K        L     Iobs        Sigma       sin(theta)/lambda)");
   // Six lines hold just the number 2, the count of reflections, before the first data row.
   for (int i = 3; i < 9; ++i) EXPECT_EQ(lines[size_t(i)], "2");
   EXPECT_EQ(Tokens(lines[9]).size(), 6u);
   EXPECT_EQ(lines[11], "DiffractionData : sx");
   EXPECT_EQ(lines[12].substr(0, 16), " Scale Factor : ");
   EXPECT_EQ(lines[14], "       H        K        L     Iobs        Sigma       Icalc  "
                        "      multiplicity     Theta      SiThSL       Re(F)     Im(F)    Weight");
   EXPECT_EQ(Tokens(lines[15]).size(), 12u);
}

//----------------------------------------------------------------------
// Real files of the shared data
//----------------------------------------------------------------------

namespace
{
const std::string kShared = TARSEL_SHARED_DATA;

/// Columns of the refln loop of a CIF-style hkl or fcf file (7 values per row).
std::string ReflnLoopAsHklIobsSigma(const std::string& file, const int iobsColumn, int& count)
{
   const std::vector<std::string> lines = Lines(ReadText(file));
   std::ostringstream out;
   count = 0;
   bool inLoop = false;
   for (const std::string& line : lines)
   {
      const std::vector<std::string> t = Tokens(line);
      // The data rows start after this tag, so it has to be the last column name in the loop
      // header.
      if (t.size() == 1 && t[0] == "_refln_observed_status")
      {
         inLoop = true;
         continue;
      }
      // Rows are recognised by their seven values. Other lines are skipped without ending the
      // loop.
      if (!inLoop || t.size() != 7) continue;
      // The output is the five-column form that ImportHklIobsSigma() reads: h, k, l, the chosen
      // intensity column and column 5 as sigma.
      out << t[0] << " " << t[1] << " " << t[2] << " " << t[size_t(iobsColumn)] << " " << t[5]
          << "\n";
      ++count;
   }
   return out.str();
}

/// The embedded SHELX hkl block of a CIF, fixed columns 3I4,2F8.2 (fields may touch).
std::string EmbeddedHklf4(const std::string& cif, int& count)
{
   const std::vector<std::string> lines = Lines(ReadText(cif));
   std::ostringstream out;
   count = 0;
   bool in = false;
   for (size_t i = 0; i < lines.size(); ++i)
   {
      if (lines[i] == "_shelx_hkl_file")
      {
         in = true;
         // Without this step the opening ';' would be taken for the closing one below, and the
         // block would end before its first row.
         ++i; // the ';' line
         continue;
      }
      if (!in) continue;
      if (!lines[i].empty() && lines[i][0] == ';') break;
      const std::string& s = lines[i];
      // Three fields of 4 and two of 8 characters make 28, so a shorter line cannot hold a full
      // record. It also keeps the substr() calls in range.
      if (s.size() < 28) continue;
      // Cutting by position separates fields that touch: 12345.6712345.67 becomes two numbers,
      // where splitting at spaces would see one.
      out << s.substr(0, 4) << " " << s.substr(4, 4) << " " << s.substr(8, 4) << " "
          << s.substr(12, 8) << " " << s.substr(20, 8) << "\n";
      ++count;
   }
   return out.str();
}

int CountLines(const std::string& file)
{
   // Serves as the record count for a file with one record per line. A closing (0,0,0) line is
   // included, as the readers also count it.
   return int(Lines(ReadText(file)).size());
}
} // namespace

TEST(SingleCrystalFiles, RealHklFilesLoad)
{
   MessageCaptureNoSave q;
   TempDir t;
   int n2242624 = 0, nFcf = 0, nEmbedded = 0, nEmbedded2 = 0;
   const std::string hkl2242624 = t.Write(
      "2242624.txt", ReflnLoopAsHklIobsSigma(kShared + "/single-crystal/2242624.hkl", 4, n2242624));
   const std::string fcf =
      t.Write("S2dipyridyl.txt",
              ReflnLoopAsHklIobsSigma(kShared + "/single-crystal/S2dipyridyl.fcf", 4, nFcf));
   const std::string emb =
      t.Write("2242624-embedded.txt", EmbeddedHklf4(kShared + "/cif/2242624.cif", nEmbedded));
   const std::string emb2 =
      t.Write("4003024-embedded.txt", EmbeddedHklf4(kShared + "/cif/4003024.cif", nEmbedded2));
   // Checks the converters before the readers, so that a wrong count here is not mistaken for an
   // import error.
   EXPECT_EQ(n2242624, 71);
   EXPECT_EQ(nFcf, 4508);
   EXPECT_EQ(nEmbedded, 118);  // with its (0,0,0) end record
   EXPECT_EQ(nEmbedded2, 760); // the same
   const struct
   {
      const char* name;
      REAL a, b, c, alpha, beta, gamma;
      const char* group;
      std::string file;
      // records is the number asked from the reader, and expected is the number left once (0,0,0)
      // is dropped: 118 gives 117 and 760 gives 759. The grouped reader needs no count, so its
      // entry is 0.
      int records, expected;
      bool grouped;
   } cases[] = {
      {"FeN4 hkl-CIF", 2.4473f, 3.4688f, 3.5144f, 105.224f, 110.601f, 91.389f, "P -1", hkl2242624,
       n2242624, 71, false},
      {"FeN4 embedded HKLF 4", 2.4473f, 3.4688f, 3.5144f, 105.224f, 110.601f, 91.389f, "P -1", emb,
       nEmbedded, 117, false},
      {"perovskite embedded", 5.5592f, 5.5592f, 5.5592f, 90, 90, 90, "P m -3 m", emb2, nEmbedded2,
       759, false},
      {"S2dipyridyl fcf", 15.8489f, 5.5008f, 23.1175f, 90, 96.916f, 90, "P 1 21/c 1", fcf, nFcf,
       4508, false},
      {"2b HKLF 4, CRLF", 12.7506f, 12.7506f, 27.6245f, 90, 90, 120, "P 32",
       kShared + "/single-crystal/twin_2b/2b.hkl",
       CountLines(kShared + "/single-crystal/twin_2b/2b.hkl"), 8435, false},
      {"NaCl HKLF 4 with batch", 5.641087f, 5.641087f, 5.641087f, 90, 90, 90, "F m -3 m",
       kShared + "/single-crystal/nacl_hikari/NaCl.hkl", 0, 8578, true},
   };
   for (const auto& e : cases)
   {
      // Cleared for each file, since "with 71 reflections" from an earlier case would otherwise
      // still be found.
      gMessages.clear();
      // The table holds the angles in degrees as published, and the crystal takes radians.
      Crystal c(e.a, e.b, e.c, e.alpha * DEG2RAD, e.beta * DEG2RAD, e.gamma * DEG2RAD, e.group);
      DiffractionDataSingleCrystal d(c);
      tarsel_test::CoutCapture out;
      if (e.grouped)
         d.ImportGroupedHklIobs(e.file); // every line carries its intensity: one group each
      else
         d.ImportHklIobsSigma(e.file, e.records);
      EXPECT_EQ(d.GetReflectionCount(), e.expected) << e.name;
      ExpectSortedByStol(d);
      if (e.grouped)
      {
         EXPECT_EQ(d.GetNbGroup(), e.expected) << e.name;
      }
      EXPECT_TRUE(AnyMessageHas("with " + std::to_string(e.expected) + " reflections")) << e.name;
      // A dropped origin is expected where the two numbers differ, and for the grouped file. The
      // two loops converted from reflection tables have none.
      EXPECT_EQ(AnyMessageHas("(0,0,0) ignored"), e.records != e.expected || e.grouped) << e.name;
      // No atoms: every Icalc is 0, the scale stays, the cost is finite.
      EXPECT_TRUE(std::isfinite(d.GetChi2())) << e.name;
      EXPECT_EQ(d.GetScaleFactor(), 1) << e.name;
   }
}

TEST(SingleCrystalFiles, FeN4CalculatedIntensitiesMatchTheFileAtTheFittedScale)
{
   MessageCaptureNoSave q;
   TempDir t;
   int n = 0;
   // Column 3 is the F^2 that SHELXL calculated from the published model.
   const std::string f =
      t.Write("fcalc.txt", ReflnLoopAsHklIobsSigma(kShared + "/single-crystal/2242624.hkl", 3, n));
   Crystal c(2.4473f, 3.4688f, 3.5144f, 105.224f * DEG2RAD, 110.601f * DEG2RAD, 91.389f * DEG2RAD,
             "P -1");
   const REAL eightPi2 = REAL(8 * M_PI * M_PI);
   // The model gives U, and the scattering power takes B = 8*pi^2*U: 0.00715 becomes about 0.565
   // for iron, and 0.00666 about 0.526 for nitrogen.
   ScatteringPowerAtom* fe = new ScatteringPowerAtom("Fe", "Fe", eightPi2 * 0.00715f);
   ScatteringPowerAtom* nn = new ScatteringPowerAtom("N", "N", eightPi2 * 0.00666f);
   c.InsertScatteringPower(fe);
   c.InsertScatteringPower(nn);
   c.InsertScatterer(new Atom(0.5, 0, 0, "Fe", fe));
   c.InsertScatterer(new Atom(0.162800, -0.345749, -0.485063, "N1", nn));
   c.InsertScatterer(new Atom(0.065462, -0.309431, -0.860854, "N2", nn));
   DiffractionDataSingleCrystal d(c);
   // The resonant scattering terms depend on the wavelength, so it has to match that of the
   // experiment for the intensities to agree.
   d.GetRadiation().SetWavelength(0.30996f);
   tarsel_test::CoutCapture out;
   d.ImportHklIobsSigma(f, n);
   // Fits the scale, so R and Rw below are taken at the fitted value.
   d.GetChi2();
   // R = 0.0045 and Rw = 0.0029 here: the differences are those of the form-factor and
   // resonant-term tables (SHELXL's own against cctbx's).
   EXPECT_LT(d.GetR(), 0.01);
   EXPECT_LT(d.GetRw(), 0.01);
   // The file's calculated values are on an absolute scale, so a correct model needs a factor
   // close to 1. A good R alone would not show a constant error in the intensities.
   EXPECT_NEAR(d.GetScaleFactor(), 1, 0.03);
}
