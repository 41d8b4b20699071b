// tarsel-test: headless
// The indexing window's logic without a display: settings given to the explorer, the result
// lines and their volume ratios, the repeated differential-evolution runs, the closing line,
// and writing a cell into a crystal (fixed parameters, limits, the refusal while optimised).
// Expected lines worked by hand from the format (a cubic cell of a* = 0.2 is a = 5, V = 125).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "Delmora/crystal/Crystal.h"
#include "support/TestSupport.h"
#include "wxCryst/diffraction/CellExplorerLogic.h"

using namespace Delmora;

namespace
{
const double kPi = 3.14159265358979323846;

std::vector<REAL> Cell(REAL a, REAL b, REAL c, REAL alpha, REAL beta, REAL gamma, REAL v)
{
   return {a, b, c, alpha, beta, gamma, v};
}
} // namespace

TEST(CellExplorerLogic, ResultLineFormatAndVolumeRatios)
{
   const REAL right = REAL(kPi / 2);
   EXPECT_EQ(FormatCellSolution(123.456f, Cell(5, 5, 5, right, right, right, 125), 125),
             "Score= 123.5 V= 125.0(1.0*)   5.000   5.000    5.00 90.000 90.000 90.000");
   // Three solutions of volumes 100, 200 and 300 listed in that order.
   const REAL v[3] = {100, 200, 300};
   const char* ratios[3] = {"(1.0*)", "(2.0*)", "(3.0*)"};
   for (int i = 0; i < 3; ++i)
      EXPECT_NE(
         FormatCellSolution(10, Cell(4, 5, 6, right, right, right, v[i]), 100).find(ratios[i]),
         std::string::npos)
         << i;
   // A monoclinic angle of 100 degrees and c with two decimals.
   EXPECT_EQ(
      FormatCellSolution(
         7.25f, Cell(8.48f, 5.398f, 6.958f, right, REAL(100 * kPi / 180), right, 313.6f), 313.6f),
      "Score=   7.2 V= 313.6(1.0*)   8.480   5.398    6.96 90.000 100.000 90.000");

   std::list<std::pair<ReciprocalCell, REAL>> solutions;
   solutions.emplace_back(ReciprocalCell(0, 0.2f, 0, 0, 0, 0, 0, CUBIC), 80.f);
   solutions.emplace_back(ReciprocalCell(0, 0.1f, 0, 0, 0, 0, 0, CUBIC), 40.f);
   const std::vector<std::string> lines = FormatCellSolutions(solutions);
   ASSERT_EQ(lines.size(), 2u);
   EXPECT_EQ(lines[0], "Score=  80.0 V= 125.0(1.0*)   5.000   5.000    5.00 90.000 90.000 90.000");
   EXPECT_EQ(lines[1], "Score=  40.0 V=1000.0(8.0*)  10.000  10.000   10.00 90.000 90.000 90.000");
   EXPECT_NE(SolutionAt(solutions, 1), nullptr);
   EXPECT_EQ(SolutionAt(solutions, 2), nullptr);
   EXPECT_EQ(SolutionAt(solutions, -1), nullptr);
}

TEST(CellExplorerLogic, SettingsReachTheExplorer)
{
   PeakList peaks;
   CellExplorer explorer(peaks, ORTHORHOMBIC);
   CellSearchSettings s;
   s.angleMaxDegrees = 150;
   s.dError = 0.01;
   s.nbSpurious = 2;
   s.lengthMin = 2;
   s.volumeMax = 900;
   ApplyCellSearchSettings(explorer, s);
   EXPECT_FLOAT_EQ(explorer.mAngleMin, REAL(kPi / 2));
   EXPECT_FLOAT_EQ(explorer.mAngleMax, REAL(150 * kPi / 180));
   EXPECT_FLOAT_EQ(explorer.mD2Error, 1e-4f);
   EXPECT_EQ(explorer.mNbSpurious, 2u);
   EXPECT_FLOAT_EQ(explorer.mLengthMin, 2);
   EXPECT_FLOAT_EQ(explorer.mLengthMax, 15);
   EXPECT_FLOAT_EQ(explorer.mVolumeMax, 900);
   // The default error 0 stores 0; a negative spurious count stores 0.
   s.dError = 0;
   s.nbSpurious = -3;
   ApplyCellSearchSettings(explorer, s);
   EXPECT_EQ(explorer.mD2Error, 0);
   EXPECT_EQ(explorer.mNbSpurious, 0u);
}

TEST(CellExplorerLogic, DifferentialEvolutionRunsUntilTheScoreExceeds50)
{
   const struct
   {
      std::vector<REAL> scores; // best score after each run (the last repeats)
      int runs;
   } cases[] = {{{60}, 1}, {{40}, 20}, {{10, 30, 51}, 3}, {{50}, 20}};
   for (const auto& c : cases)
   {
      int calls = 0;
      const int runs =
         RepeatSearchUntilScore([&calls]() { ++calls; }, [&]()
                                { return c.scores[std::min(size_t(calls), c.scores.size()) - 1]; });
      EXPECT_EQ(runs, c.runs);
      EXPECT_EQ(calls, c.runs);
   }
}

TEST(CellExplorerLogic, FinishedLineAndSteadyElapsedSeconds)
{
   EXPECT_EQ(IndexingFinishedLine(52.5f, 1.25),
             "Finished indexing, bestscore=52.5, elapsed time=1.25");
   const SearchStopwatch watch;
   std::this_thread::sleep_for(std::chrono::milliseconds(60));
   // Seconds of wall time, not processor time: a sleep counts, and not a thousand times over.
   EXPECT_GE(watch.Seconds(), 0.05);
   EXPECT_LT(watch.Seconds(), 5.0);
}

// A raised library error saves the objects in the current folder: work in a temporary one.
class CellApply : public tarsel_test::TempDirTest
{
protected:
   CellApply() : TempDirTest("tarsel_cellapply_") {}
};

TEST_F(CellApply, SetsFixedParametersWithinLimitsAndIsRefusedWhileOptimised)
{
   {
      Crystal crystal(10, 10, 10, "P1");
      crystal.SetName("target");
      RefinablePar* a = crystal.GetPar(std::string("a"));
      ASSERT_NE(a, nullptr);
      a->SetIsFixed(true);
      const REAL right = REAL(kPi / 2);
      ApplyCellToCrystal(crystal, Cell(5, 6, 7, right, REAL(1.7), right, 210));
      EXPECT_FLOAT_EQ(a->GetValue(), 5);
      EXPECT_TRUE(a->IsFixed());
      EXPECT_FLOAT_EQ(crystal.GetPar(std::string("b"))->GetValue(), 6);
      EXPECT_FLOAT_EQ(crystal.GetPar(std::string("c"))->GetValue(), 7);
      EXPECT_FLOAT_EQ(crystal.GetPar(std::string("beta"))->GetValue(), 1.7f);
      // Beyond the limits of a: clamped.
      a->SetLimitsAbsolute(1, 100);
      a->SetIsLimited(true);
      ApplyCellToCrystal(crystal, Cell(500, 6, 7, right, REAL(1.7), right, 210));
      EXPECT_FLOAT_EQ(a->GetValue(), 100);

      EXPECT_EQ(CellApplyRefusal(crystal, nullptr), "");
      crystal.EnterOptimization();
      EXPECT_NE(CellApplyRefusal(crystal, nullptr).find("being optimised"), std::string::npos);
      crystal.LeaveOptimization();
      Crystal pattern(5, 5, 5, "P1"); // any refinable object stands for the pattern
      pattern.SetName("pattern");
      pattern.EnterOptimization();
      EXPECT_NE(CellApplyRefusal(crystal, &pattern).find("pattern"), std::string::npos);
      pattern.LeaveOptimization();
      EXPECT_EQ(CellApplyRefusal(crystal, &pattern), "");
   }
}
