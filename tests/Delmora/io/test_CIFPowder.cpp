// Powder patterns made from CIF blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

#include "Delmora/core/CIF.h"
#include "Delmora/io/CrystalFromCif.h"
#include "Delmora/powder/PowderPattern.h"

using namespace Delmora;

namespace
{
/// A block of n points: 2theta from start by 0.02 degrees, counts 1000 + i.
std::string PowderBlock(const std::string& name, int n, double start)
{
   // Counts rise by one per point, so an intensity shows which row it came from: row 499 of a 500
   // point block holds 1499.
   std::ostringstream os;
   os << "data_" << name << "\nloop_\n_pd_meas_angle_2theta\n_pd_meas_counts_total\n";
   for (int i = 0; i < n; ++i) os << start + 0.02 * i << " " << 1000 + i << "\n";
   return os.str();
}

// Owns the patterns that PowderPatternsFromCif hands over as raw pointers. The destructor deletes
// them even when a failed ASSERT leaves the test early.
struct Patterns
{
   explicit Patterns(const std::string& text)
   {
      tarsel_test::CoutCapture quiet;
      std::istringstream is(text);
      // The CifFile ends with the constructor, so the tests read the patterns after their source
      // is gone. A pattern must hold its own copy of the points.
      const CifFile cif(is, "powder.cif");
      list = PowderPatternsFromCif(cif);
   }
   ~Patterns()
   {
      for (PowderPattern* p : list) delete p;
   }
   std::vector<PowderPattern*> list;
};
} // namespace

TEST(CifPowder, OnePatternPerBlockFromThatBlock)
{
   // Blocks "b600" and "a500" are made in name order, each with its own points.
   Patterns made(PowderBlock("b600", 600, 20) + PowderBlock("a500", 500, 10) +
                 PowderBlock("c10", 10, 5));
   // Three blocks give two patterns: "c10" has only 10 points, and a block needs more than that to
   // count as powder data.
   ASSERT_EQ(made.list.size(), 2u);
   const PowderPattern& a = *made.list[0];
   const PowderPattern& b = *made.list[1];
   ASSERT_EQ(a.GetNbPoint(), 500u);
   ASSERT_EQ(b.GetNbPoint(), 600u);
   EXPECT_NEAR(a.GetPowderPatternX()(0), 10 * M_PI / 180, 1e-6);
   // The last of 500 points is at 10 + 0.02 * 499 = 19.98 degrees. Positions are given in degrees
   // and stored in radians.
   EXPECT_NEAR(a.GetPowderPatternX()(499), 19.98 * M_PI / 180, 1e-5);
   EXPECT_NEAR(b.GetPowderPatternX()(0), 20 * M_PI / 180, 1e-6);
   EXPECT_FLOAT_EQ(a.GetPowderPatternObs()(0), 1000);
   // The block has no column of standard deviations, so sigma comes from the counts as their
   // square root.
   EXPECT_FLOAT_EQ(a.GetPowderPatternObsSigma()(0), std::sqrt(1000.f));
   EXPECT_NEAR(a.GetPowderPatternWeight()(0), 0.001, 1e-6); // 1 / sigma^2
}

TEST(CifPowder, MonitorOfZeroGivesNoInfiniteWeight)
{
   std::string text =
      "data_m\nloop_ _pd_meas_angle_2theta _pd_meas_counts_total _pd_meas_intensity_monitor\n";
   // Rows 0, 7, 14, 21 and 28 get a monitor of 0, and every fifth row a count of -4. Row 0 has
   // both, so five negative counts have a usable monitor and remain among the 25 points.
   for (int i = 0; i < 30; ++i)
      text += std::to_string(10 + 0.1 * i) + " " + std::to_string(i % 5 ? 100 : -4) + " " +
              std::to_string(i % 7 ? 4 : 0) + "\n";
   Patterns made(text);
   ASSERT_EQ(made.list.size(), 1u);
   const PowderPattern& p = *made.list[0];
   ASSERT_EQ(p.GetNbPoint(), 25u); // the 5 points with a monitor of 0 are left out
   for (uint32_t i = 0; i < p.GetNbPoint(); ++i)
   {
      EXPECT_TRUE(std::isfinite(p.GetPowderPatternObs()(i)));
      // The points with negative counts matter here: a weight taken from the square root of -4
      // would not be finite.
      EXPECT_TRUE(std::isfinite(p.GetPowderPatternWeight()(i)));
   }
}

// Values beyond single precision are left out with the warning, never taken as 0 or as
// infinite.
TEST(CifPowder, ValuesBeyondSinglePrecisionAreLeftOut)
{
   std::string text = "data_h\nloop_ _pd_meas_angle_2theta _pd_meas_counts_total\n";
   // Row 3 has an intensity above the largest float, about 3.4e38. The row added after the loop
   // has such a value as its position, so 21 rows leave 19 points.
   for (int i = 0; i < 20; ++i)
      text += std::to_string(10 + 0.1 * i) + " " + (i == 3 ? "5.6e45" : "100") + "\n";
   text += "5.6e45 100\n";
   Patterns made(text);
   ASSERT_EQ(made.list.size(), 1u);
   const PowderPattern& p = *made.list[0];
   ASSERT_EQ(p.GetNbPoint(), 19u);
   for (uint32_t i = 0; i < p.GetNbPoint(); ++i)
   {
      // Exact equality shows that the row was dropped and not kept with a 0 or an infinite
      // intensity.
      EXPECT_EQ(p.GetPowderPatternObs()(i), 100);
      EXPECT_TRUE(std::isfinite(p.GetPowderPatternX()(i)));
   }
   // The helper's CifFile no longer exists, so the text is parsed again to reach the warnings. No
   // pattern is made this time, which shows that points are already sorted out while the CIF is
   // read.
   tarsel_test::CoutCapture quiet;
   std::istringstream is(text);
   const CifFile cif(is, "powder.cif");
   const std::vector<std::string>& warnings = cif.mBlocksByName.at("h").mWarnings;
   // Both losses share one warning with a total, though one row fails by its intensity and the
   // other by its position.
   ASSERT_EQ(warnings.size(), 1u);
   EXPECT_EQ(
      warnings[0],
      "powder data: 2 point(s) without a usable intensity, position or monitor were left out");
}

TEST(CifPowder, BaClO4Profile)
{
   tarsel_test::CoutCapture quiet;
   std::ifstream is((std::string(TARSEL_SHARED_DATA) + "/cif/BaClO4_COD2240592.cif").c_str());
   const CifFile cif(is, "BaClO4_COD2240592.cif");
   std::vector<PowderPattern*> made = PowderPatternsFromCif(cif);
   ASSERT_EQ(made.size(), 1u);
   EXPECT_EQ(made[0]->GetNbPoint(), 4423u);
   EXPECT_FLOAT_EQ(made[0]->GetPowderPatternObs()(4422), 188);
   EXPECT_NEAR(made[0]->GetPowderPatternX()(4422), 129.96381 * M_PI / 180, 2e-5);
   // The list comes from the loader directly and not through Patterns, so the test deletes the
   // patterns itself.
   for (PowderPattern* p : made) delete p;
}

TEST(CifPowder, TimeOfFlightBlock)
{
   std::string text = "data_t\nloop_ _pd_meas_time_of_flight _pd_meas_intensity_total\n";
   // The input rises from 5000 to 5000 + 10 * 19 = 5190, so the stored order checked below is the
   // reverse of the file's.
   for (int i = 0; i < 20; ++i) text += std::to_string(5000 + 10 * i) + " 50\n";
   Patterns made(text);
   ASSERT_EQ(made.list.size(), 1u);
   // Time of flight is stored decreasing (increasing sin(theta)/lambda).
   ASSERT_EQ(made.list[0]->GetNbPoint(), 20u);
   EXPECT_NEAR(made.list[0]->GetPowderPatternX()(0), 5190, 1e-3);
   EXPECT_NEAR(made.list[0]->GetPowderPatternX()(19), 5000, 1e-3);
   EXPECT_EQ(made.list[0]->GetRadiation().GetSpectrum(), 2); // time of flight
}
