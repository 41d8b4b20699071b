// GRD and DSN6 map readers, statistics, names and the command-line map list.
// tarsel-test: headless
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Delmora/crystal/Crystal.h"
#include "support/FourierMapFiles.h"
#include "support/TestSupport.h"
#include "wxCryst/structure/FourierMap.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
// The maps are read against a 10 x 10 x 10 cell from small files written by the test itself. Those
// files are named without a directory, and the NameIsTheLastPathComponent test finds one of them
// again under mDir, so the working directory is the temporary one. Read runs either reader and
// hands back what it printed.
class FourierMapTest : public TempDirTest
{
protected:
   FourierMapTest() : TempDirTest("tarsel_map_") {}
   // A member of the fixture, so it outlives the maps that the tests build on it.
   Crystal mCrystal{10, 10, 10, "P1"};

   bool Read(FourierMap& map, const std::string& name, bool dsn6, std::string* out = nullptr)
   {
      // The capture ends with this function, so failure messages of the test itself still reach
      // the console. The text is handed over even when the read fails.
      CoutCapture capture;
      const bool ok = dsn6 ? map.ReadDSN6(name) : map.ReadGRD(name);
      if (out != nullptr) *out = capture.Text();
      return ok;
   }

   static std::string Header(const std::string& text)
   {
      // The 17 header lines of a DSN6 read.
      std::vector<std::string> lines = Lines(text);
      // The size is capped first because resize would otherwise pad a shorter output with empty
      // lines.
      lines.resize(std::min<size_t>(lines.size(), 17));
      std::string s;
      for (const std::string& l : lines) s += l + "\n";
      return s;
   }
};
} // namespace

// numpy: c = cos(2 pi arange(20) / 20); c.mean() = -5.6e-17, c.std() = 0.7071067811865476.
TEST_F(FourierMapTest, GRDStatisticsOrderAndFirstContour)
{
   WriteCosineGRD("cos20.grd");
   FourierMap map(mCrystal);
   std::string out;
   ASSERT_TRUE(Read(map, "cos20.grd", false, &out));
   EXPECT_EQ(map.GetNx(), 20);
   EXPECT_NEAR(map.GetMin(), -1, 1e-6);
   EXPECT_NEAR(map.GetMax(), 1, 1e-6);
   EXPECT_NEAR(map.GetMean(), 0, 1e-5);
   EXPECT_NEAR(map.GetStandardDeviation(), 0.707107, 1e-5);
   // mean + 2 sigma is beyond the maximum: mean + 0.75 (max - mean).
   EXPECT_NEAR(map.GetDefaultContourValue(), 0.75, 1e-5);
   // z fastest in the file: the value depends on iz only.
   EXPECT_NEAR(map.GetGrid()(3, 5, 7), std::cos(2 * M_PI * 7 / 20), 1e-6);
   // The same indices with x and z exchanged. The expected values are about -0.588 at iz = 7 and
   // 0.588 at iz = 3, so a reader that mixed up the axes would fail both checks.
   EXPECT_NEAR(map.GetGrid()(7, 5, 3), std::cos(2 * M_PI * 3 / 20), 1e-6);
   EXPECT_EQ(map.GetName(), "cos20.grd");
   EXPECT_NE(out.find("Min density value=-1\n"), std::string::npos) << out;
   EXPECT_NE(out.find("Max density value=1\n"), std::string::npos);
   EXPECT_NE(out.find("Mean density="), std::string::npos);
   EXPECT_NE(out.find("Standard Deviation=0.707107\n"), std::string::npos);
   // A name line is printed only when the path had a directory to strip. The next test reads
   // through a full path and does get that line.
   EXPECT_EQ(out.find("name="), std::string::npos);
}

TEST_F(FourierMapTest, NameIsTheLastPathComponent)
{
   WriteCosineGRD("cos4.grd", 4);
   const std::string path = mDir + "/cos4.grd";
   FourierMap map(mCrystal);
   std::string out;
   ASSERT_TRUE(Read(map, path, false, &out));
   EXPECT_EQ(map.GetName(), "cos4.grd");
   EXPECT_NE(out.find("name=cos4.grd\n"), std::string::npos);
   EXPECT_EQ(FourierMapNameFromFile("C:\\maps\\x.grd"), "x.grd");
   EXPECT_EQ(FourierMapNameFromFile("D:y.DN6"), "y.DN6");
   // With mixed separators the last one decides, whichever kind it is.
   EXPECT_EQ(FourierMapNameFromFile("a/b\\c:d/e.grd"), "e.grd");
   EXPECT_EQ(FourierMapNameFromFile("plain"), "plain");
}

TEST_F(FourierMapTest, GRDFailuresNameTheFileAndKeepNothing)
{
   struct Case
   {
      const char* what;
      std::string text;
   };
   const std::string head = "title\n10 10 10 90 90 90\n";
   // All but the empty case break one thing in an otherwise plausible file. The truncated one has
   // 7 of its 8 values, the huge one asks for 10^15 points, and nan is refused although number
   // parsers commonly accept it.
   const std::vector<Case> cases = {
      {"long title", std::string(120, 't') + "\n10 10 10 90 90 90\n2 2 2\n1 2 3 4 5 6 7 8\n"},
      {"cell", "title\n10 10 x 90 90 90\n2 2 2\n1 2 3 4 5 6 7 8\n"},
      {"counts", head + "2 two 2\n1 2 3 4 5 6 7 8\n"},
      {"zero count", head + "2 0 2\n"},
      {"negative count", head + "2 2 -3\n1 2 3 4\n"},
      {"huge count", head + "100000 100000 100000\n1\n"},
      {"truncated", head + "2 2 2\n1 2 3 4 5 6 7\n"},
      {"not a number", head + "2 2 2\n1 2 3 4 nan 6 7 8\n"},
      {"letters", head + "2 2 2\n1 2 3 4 x 6 7 8\n"},
      {"empty", ""},
   };
   for (const Case& c : cases)
   {
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // it is read. Opening it again also discards the previous case.
      std::ofstream("bad.grd") << c.text;
      MessageCapture messages;
      FourierMap map(mCrystal);
      EXPECT_FALSE(Read(map, "bad.grd", false)) << c.what;
      // Exactly one message per failure. The assertion is fatal because the next line reads the
      // first entry.
      ASSERT_EQ(gMessages.size(), 1u) << c.what;
      // rfind with position 0 matches at the start only, so this is a prefix test and leaves the
      // rest of the message free.
      EXPECT_EQ(gMessages[0].rfind("Error reading file: bad.grd", 0), 0u) << gMessages[0];
      EXPECT_EQ(map.GetGrid().size(), 0) << c.what;
   }
   // A file that cannot be opened has its own message, distinct from that for a file with bad
   // contents, and its text is checked in full.
   MessageCapture messages;
   FourierMap map(mCrystal);
   EXPECT_FALSE(Read(map, "missing.grd", false));
   ASSERT_EQ(gMessages.size(), 1u);
   EXPECT_EQ(gMessages[0], "Error opening file: missing.grd");
}

// numpy: bytes 128 + round(100 cos(2 pi x / 16)) give (b - 128) / 2 with min -50, max 50,
// mean 0, std 35.310232228066695.
TEST_F(FourierMapTest, DSN6BothByteOrdersGiveTheSameMap)
{
   WriteCosineDSN6("le.dn6", 16, false);
   WriteCosineDSN6("be.dn6", 16, true);
   FourierMap le(mCrystal), be(mCrystal);
   std::string outLE, outBE;
   ASSERT_TRUE(Read(le, "le.dn6", true, &outLE));
   ASSERT_TRUE(Read(be, "be.dn6", true, &outBE));
   ASSERT_EQ(le.GetGrid().size(), 16 * 16 * 16);
   ASSERT_EQ(be.GetGrid().size(), le.GetGrid().size());
   // Exact comparison is right here: both files hold the same values, so correct byte swapping
   // leaves no rounding difference.
   for (int i = 0; i < le.GetGrid().size(); ++i) ASSERT_EQ(le.GetGrid()(i), be.GetGrid()(i)) << i;
   EXPECT_EQ(Header(outLE), Header(outBE));
   for (const char* line : {"xextent=16\n", "xsamplingrate=16\n", "celledgea=10\n", "alpha=90\n",
                            "rhoscale=2\n", "rhozero=128\n"})
      EXPECT_NE(outLE.find(line), std::string::npos) << line << outLE;
   // A density is (byte - rhozero) / rhoscale. The bytes run from 28 to 228, which gives (28 -
   // 128) / 2 = -50 and (228 - 128) / 2 = 50.
   EXPECT_FLOAT_EQ(le.GetMin(), -50);
   EXPECT_FLOAT_EQ(le.GetMax(), 50);
   EXPECT_NEAR(le.GetMean(), 0, 1e-5);
   EXPECT_NEAR(le.GetStandardDeviation(), 35.3102, 1e-3);
   // Two sigma is 70.6 and beyond the maximum of 50, so the contour falls back to 0.75 * 50 =
   // 37.5.
   EXPECT_NEAR(le.GetDefaultContourValue(), 37.5, 1e-4);
   EXPECT_FLOAT_EQ(le.GetGrid()(4, 9, 2), 0);   // cos(pi / 2)
   EXPECT_FLOAT_EQ(le.GetGrid()(0, 3, 11), 50); // cos(0)
}

TEST_F(FourierMapTest, DSN6ExtentBeyondOneCellAndFloatScale)
{
   // Extent 20 along x: three bricks along x, 512 (1 + 3 * 2 * 2) bytes; only the first cell kept.
   const int ext[3] = {20, 16, 16};
   WriteCosineDSN6("ext20.dn6", 16, ext, false, CosineDSN6Header(16, ext));
   std::ifstream f("ext20.dn6", std::ios::binary | std::ios::ate);
   EXPECT_EQ(int(f.tellg()), 512 * 13);
   WriteCosineDSN6("plain.dn6", 16, false);
   FourierMap wide(mCrystal), plain(mCrystal);
   ASSERT_TRUE(Read(wide, "ext20.dn6", true));
   ASSERT_TRUE(Read(plain, "plain.dn6", true));
   ASSERT_EQ(wide.GetGrid().size(), plain.GetGrid().size());
   for (int i = 0; i < plain.GetGrid().size(); ++i)
      ASSERT_EQ(wide.GetGrid()(i), plain.GetGrid()(i)) << i;
   // The points past the cell edge must not enter the statistics either, or the repeated columns
   // would shift the deviation.
   EXPECT_FLOAT_EQ(wide.GetStandardDeviation(), plain.GetStandardDeviation());

   // h15 = 250: rhoscale 2.5 (a float division), so 50 / 2.5 = 40 at the maximum.
   const int cube[3] = {16, 16, 16};
   std::vector<int16_t> h = CosineDSN6Header(16, cube);
   // Header word 15 holds the density scale times 100.
   h[15] = 250;
   WriteCosineDSN6("scale.dn6", 16, cube, true, h);
   FourierMap scaled(mCrystal);
   std::string out;
   ASSERT_TRUE(Read(scaled, "scale.dn6", true, &out));
   EXPECT_NE(out.find("rhoscale=2.5\n"), std::string::npos);
   // The largest byte is 228, so the maximum is (228 - 128) / 2.5 = 40. An integer division would
   // cut the scale to 2 and give 50.
   EXPECT_FLOAT_EQ(scaled.GetMax(), 40);

   // An extent smaller than the sampling leaves the rest of the grid at 0.
   const int small[3] = {8, 8, 8};
   // An extent of 8 fills a single brick, while the sampling still asks for a grid of 16 points
   // along each axis.
   WriteCosineDSN6("small.dn6", 16, small, false, CosineDSN6Header(16, small));
   FourierMap part(mCrystal);
   ASSERT_TRUE(Read(part, "small.dn6", true));
   EXPECT_FLOAT_EQ(part.GetGrid()(0, 0, 0), 50);
   // Index 12 lies outside the stored extent on all three axes, so this is the fill value and not
   // a density from the file.
   EXPECT_FLOAT_EQ(part.GetGrid()(12, 12, 12), 0);
}

TEST_F(FourierMapTest, DSN6FailuresNameTheFile)
{
   const int cube[3] = {16, 16, 16};
   // One fault per case: word is the header entry to overwrite, or -1 to leave the header alone,
   // and drop is the number of bytes cut from the end.
   struct Case
   {
      const char* what;
      int word;
      int value;
      int drop;
   };
   // Words 3 to 5 are the extents, 6 to 8 the sampling rates, 15 the density scale, 17 the cell
   // scale and 18 the common divisor of the scaled entries. A zero in a scale or divisor would end
   // in a division by zero, and the huge values still fit a 16-bit word.
   const Case cases[] = {
      {"truncated", -1, 0, 1},          {"zero cell scale", 17, 0, 0},  {"zero divisor", 18, 0, 0},
      {"zero density scale", 15, 0, 0}, {"negative extent", 4, -16, 0}, {"zero extent", 5, 0, 0},
      {"negative rate", 6, -16, 0},     {"zero rate", 7, 0, 0},         {"huge rate", 8, 30000, 0},
      {"huge extent", 3, 30000, 0},
   };
   for (const Case& c : cases)
   {
      std::vector<int16_t> h = CosineDSN6Header(16, cube);
      if (c.word >= 0) h[size_t(c.word)] = int16_t(c.value);
      WriteCosineDSN6("bad.dn6", 16, cube, false, h, c.drop);
      MessageCapture messages;
      FourierMap map(mCrystal);
      EXPECT_FALSE(Read(map, "bad.dn6", true)) << c.what;
      ASSERT_EQ(gMessages.size(), 1u) << c.what;
      EXPECT_EQ(gMessages[0].rfind("Error reading file: bad.dn6", 0), 0u) << gMessages[0];
      EXPECT_EQ(map.GetGrid().size(), 0) << c.what;
   }
   // A DSN6 header takes 512 bytes, so with 100 the read fails before it gets to the densities.
   std::ofstream("short.dn6") << std::string(100, 'x');
   MessageCapture messages;
   FourierMap map(mCrystal);
   EXPECT_FALSE(Read(map, "short.dn6", true));
   ASSERT_EQ(gMessages.size(), 1u);
   EXPECT_EQ(gMessages[0].rfind("Error reading file: short.dn6", 0), 0u);
}

TEST_F(FourierMapTest, ValueAtFractionalTruncatesTowardZero)
{
   FourierMap map(mCrystal);
   std::vector<REAL> v(10 * 2 * 2);
   // Ten points along x, two along y and z. The value equals the x index, so a lookup directly
   // reveals which point was chosen.
   for (int i = 0; i < 40; ++i) v[size_t(i)] = REAL(i % 10);
   {
      CoutCapture quiet;
      map.SetGrid(10, 2, 2, v, "ramp");
   }
   // -0.05 * 10 = -0.5 is cut to index 0, where rounding down would give -1 and wrap to 9. -0.3 *
   // 10 = -3 wraps to 7.
   EXPECT_FLOAT_EQ(map.ValueAtFractional(-0.05f, 0, 0), 0);
   EXPECT_FLOAT_EQ(map.ValueAtFractional(-0.3f, 0, 0), 7);
   EXPECT_FLOAT_EQ(map.ValueAtFractional(0.55f, 0, 0), 5);
   // 2.35 * 10 = 23.5 is cut to 23 and wraps to 3. The y and z fractions pick the second layer,
   // which holds the same ramp.
   EXPECT_FLOAT_EQ(map.ValueAtFractional(2.35f, 0.5f, 0.5f), 3);
   // mean 4.5, sigma 2.87: mean + 2 sigma = 10.2 is beyond the maximum 9.
   EXPECT_NEAR(map.GetDefaultContourValue(), 4.5 + 0.75 * 4.5, 1e-5);
}

TEST_F(FourierMapTest, ContourColoursBySurfaceCount)
{
   float c[4];
   FourierContourColour(1, c);
   EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{1, 0, 0, 1}));
   FourierContourColour(2, c);
   EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{0, 0, 1, 1}));
   FourierContourColour(3, c);
   EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{0, 1, 0, 1}));
   // Green is used from the third surface on, so a large count does not run past the end of the
   // colours.
   FourierContourColour(7, c);
   EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{0, 1, 0, 1}));
}

TEST_F(FourierMapTest, CommandLineMapsGRDFirstAndStopAtFirstFailure)
{
   WriteCosineGRD("a.grd", 4);
   WriteCosineDSN6("b.dn6", 16, false);
   std::vector<std::unique_ptr<FourierMap>> maps;
   {
      CoutCapture out;
      ASSERT_TRUE(ReadFourierMapFiles(mCrystal, {"a.grd"}, {"b.dn6"}, maps));
      const std::string text = out.Text();
      // The order of the two printed lines shows that the GRD list is handled before the DSN6
      // list. The entries in maps follow the same order.
      EXPECT_LT(text.find("Reading Fourier file:a.grd\n"),
                text.find("Reading Fourier file:b.dn6\n"));
   }
   ASSERT_EQ(maps.size(), 2u);
   EXPECT_EQ(maps[0]->GetName(), "a.grd");
   EXPECT_EQ(maps[1]->GetName(), "b.dn6");

   maps.clear();
   QuietMessages quiet;
   CoutCapture out;
   // The first GRD file is good and the second is missing. Reading stops there, so the DSN6 file
   // is not even announced although it exists and could be read.
   EXPECT_FALSE(ReadFourierMapFiles(mCrystal, {"a.grd", "missing.grd"}, {"b.dn6"}, maps));
   EXPECT_NE(out.Text().find("Error reading Fourier file:missing.grd\n"), std::string::npos);
   EXPECT_EQ(out.Text().find("b.dn6"), std::string::npos);
}
