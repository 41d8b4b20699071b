// Powder points taken from the data blocks of a CIF.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include "Delmora/powder/PowderPattern.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Delmora/core/CIF.h"
#include "Delmora/io/CrystalFromCif.h"

using namespace Delmora;

namespace
{
// Pi / 180, to turn the degrees of the CIF text into the radians in which patterns store their
// positions.
const double kDeg = 0.017453292519943295;

using tarsel_test::gMessages;
using tarsel_test::MessageCapture;

// A block of n points: 2theta = x0 + 0.1 i degrees, counts c0 + i (or time of flight).
std::string PowderBlock(const std::string& name, const int n, const double x0, const double c0,
                        const bool tof = false)
{
   // Steps are 0.1 degrees, or 10 units for time of flight. Counts rise by one per row, so they
   // show whether positions and intensities stay paired when the order is reversed.
   std::ostringstream os;
   os << "data_" << name << "\n_pd_block_id " << name << "\nloop_\n"
      << (tof ? "_pd_meas_time_of_flight\n" : "_pd_meas_angle_2theta\n")
      << "_pd_meas_counts_total\n";
   for (int i = 0; i < n; ++i) os << x0 + (tof ? 10.0 : 0.1) * i << " " << c0 + i << "\n";
   return os.str();
}

// Joins the messages into one string, both to search them all at once and to show them when a
// check fails.
std::string Names(const std::vector<std::string>& v)
{
   std::string s;
   for (const auto& m : v) s += m + "\n";
   return s;
}
} // namespace

TEST(PowderPatternImportCIF, MeasuredProfileOnARegularGrid)
{
   // pdCIF profile without a 2theta column: 14.9918 + 0.026 i degrees, counts in the last
   // column (first row 2059.0, last row ". . . 188.0").
   std::ifstream f(std::string(TARSEL_SHARED_DATA) + "/cif/BaClO4_COD2240592.cif");
   // Stops here if the data file cannot be opened, so that a wrong data path is not mistaken for
   // an import error.
   ASSERT_TRUE(f.good());
   CifFile cif(f, "BaClO4_COD2240592.cif");
   MessageCapture quiet;
   PowderPattern p;
   p.ImportCIF(cif);
   ASSERT_EQ(p.GetNbPoint(), 4423u);
   const RealVector& x = p.GetPowderPatternX();
   EXPECT_NEAR(x(0), 14.9918 * kDeg, 2e-6);
   EXPECT_NEAR(x(4422), 129.96381 * kDeg, 2e-5);
   EXPECT_TRUE(p.IsXIncreasing());
   EXPECT_FALSE(p.IsTimeOfFlight());
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(0), 2059);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(1), 2089);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(4422), 188);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObsSigma()(0), std::sqrt(2059.f));
   // The weight is 1 / sigma^2, and as sigma is the square root of the count this is 1 / 2059.
   EXPECT_FLOAT_EQ(p.GetPowderPatternWeight()(0), 1 / 2059.f);
}

TEST(PowderPatternImportCIF, SeveralBlocksAndTimeOfFlight)
{
   // The blocks hold 12, 5 and 15 points. "a_small" is too short to qualify, which leaves two
   // candidates, and "c_tof" is the last in name order.
   const std::string text = PowderBlock("b_first", 12, 10, 100) + PowderBlock("a_small", 5, 20, 7) +
                            PowderBlock("c_tof", 15, 1000, 500, true);
   std::istringstream is(text);
   CifFile cif(is);
   MessageCapture quiet;

   // One pattern, three blocks: the last qualifying block (in block order) is taken once.
   PowderPattern p;
   p.ImportCIF(cif);
   // The 15 points of one block, not 12 + 15 = 27: the chosen block is not appended to another.
   ASSERT_EQ(p.GetNbPoint(), 15u);
   EXPECT_TRUE(p.IsTimeOfFlight());
   EXPECT_FALSE(p.IsXIncreasing()); // stored in decreasing time of flight
   EXPECT_FLOAT_EQ(p.GetPowderPatternX()(0), 1140);
   // The last input row, 1000 + 10 * 14 = 1140 with 500 + 14 = 514 counts, comes first, so the
   // intensities were reversed together with the positions.
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(0), 514);
   EXPECT_FLOAT_EQ(p.GetPowderPatternX()(14), 1000);
   // The block names no radiation. The time of flight column alone makes it neutron.
   EXPECT_EQ(p.GetRadiation().GetRadiationType(), RADIATION_NEUTRON);
   EXPECT_NE(Names(gMessages).find("2 blocks hold powder data"), std::string::npos)
      << Names(gMessages);

   // The loader gives each qualifying block its own pattern.
   const std::vector<PowderPattern*> made = PowderPatternsFromCif(cif);
   ASSERT_EQ(made.size(), 2u);
   // The 12 points show that this is "b_first"; its last row is 10 + 0.1 * 11 = 11.1 degrees with
   // 100 + 11 = 111 counts.
   ASSERT_EQ(made[0]->GetNbPoint(), 12u);
   EXPECT_NEAR(made[0]->GetPowderPatternX()(11), 11.1 * kDeg, 1e-6);
   EXPECT_FLOAT_EQ(made[0]->GetPowderPatternObs()(11), 111);
   EXPECT_FALSE(made[0]->IsTimeOfFlight());
   ASSERT_EQ(made[1]->GetNbPoint(), 15u);
   EXPECT_TRUE(made[1]->IsTimeOfFlight());
   for (PowderPattern* q : made) delete q;
}

TEST(PowderPatternImportCIF, NoPowderBlockKeepsThePattern)
{
   // Exactly 10 points sit on the wrong side of the limit, which asks for more than 10. The second
   // block holds no powder data at all.
   std::istringstream is(PowderBlock("small", 10, 20, 7) + "data_cell\n_cell_length_a 5.0\n");
   CifFile cif(is, "small.cif");
   MessageCapture quiet;
   PowderPattern p;
   p.SetPowderPatternGrid(3, REAL(20 * kDeg), REAL(kDeg));
   RealVector obs(3);
   obs = 5, 6, 7;
   p.SetPowderPatternObs(obs);
   // Drops whatever the set-up above may have reported, so that the single message counted below
   // comes from ImportCIF.
   gMessages.clear();
   p.ImportCIF(cif);
   ASSERT_EQ(p.GetNbPoint(), 3u);
   EXPECT_FLOAT_EQ(p.GetPowderPatternObs()(2), 7);
   ASSERT_EQ(gMessages.size(), 1u);
   EXPECT_NE(gMessages[0].find("no data block with more than 10 powder points in small.cif"),
             std::string::npos)
      << gMessages[0];
}
