// The columns of the crystal's parameter grids are as wide as the values they show after
// every edit: the pair grids start with one-letter column labels ("O"), and a value typed
// there is drawn whole ("2.500", "12.000"), not cut to "00" or ".112" until a reopening.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/dcclient.h>
#include <wx/grid.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "support/TestSupport.h"
#include "support/WxCrystalPage.h"
#include "support/WxTestSupport.h"
#include "wxCryst/structure/WXCrystal.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
// Columns too narrow for the text the float renderer (width 5, precision 3) draws.
std::vector<std::string> NarrowColumns(wxGrid* grid)
{
   std::vector<std::string> narrow;
   wxClientDC dc(grid->GetGridWindow());
   dc.SetFont(grid->GetDefaultCellFont());
   for (int c = 0; c < grid->GetNumberCols(); ++c)
      for (int r = 0; r < grid->GetNumberRows(); ++r)
      {
         double v = 0;
         if (!grid->GetCellValue(r, c).ToCDouble(&v)) continue;
         const wxString shown = wxString::Format("%5.3f", v);
         // The renderer leaves a margin of 2 pixels on each side of the text.
         const int need = dc.GetTextExtent(shown).x + 4;
         if (grid->GetColSize(c) < need)
            narrow.push_back(std::string(grid->GetColLabelValue(c).utf8_str()) + " column " +
                             std::to_string(grid->GetColSize(c)) + " px for \"" +
                             std::string(shown.utf8_str()) + "\" (" + std::to_string(need) + ")");
      }
   return narrow;
}

class CrystalGridColumnsTest : public CrystalPageTest
{
protected:
   CrystalGridColumnsTest() : CrystalPageTest("tarsel_gridcols_", wxSize(600, 400)) {}
};
} // namespace

// Before: the columns were sized only when rows or columns were added or removed.
TEST_F(CrystalGridColumnsTest, ColumnsFollowTheValuesAfterEveryEdit)
{
   {
      QuietOutput quiet;
      auto c = std::make_unique<Crystal>(10, 10, 10, "P1");
      c->SetName("cubic10");
      for (const char* p : {"O", "S"}) c->InsertScatteringPower(new ScatteringPowerAtom(p, p, 1.0));
      ShowCrystal(std::move(c));
   }
   ASSERT_NE(mWin, nullptr);
   SendCommand(mWin, wxEVT_MENU, WXCrystal::Ids().showGrids);
   PumpEvents(100);
   wxGrid* antiBump = mWin->GetAntiBumpGrid();
   wxGrid* bondValence = mWin->GetBondValenceGrid();
   wxGrid* powers = mWin->GetPowerGrid();
   ASSERT_NE(antiBump, nullptr);
   const struct
   {
      wxGrid* grid;
      int row, col;
      const char* text;
   } edits[] = {{antiBump, 0, 1, "2.5"},      {antiBump, 0, 0, "12"},
                {bondValence, 1, 0, "1.624"}, {bondValence, 0, 0, "10.112"},
                {powers, 0, 1, "-12.5"},      {powers, 1, 0, "100"}};
   for (const auto& e : edits)
   {
      SCOPED_TRACE(e.text);
      ChangeGridCell(e.grid, e.row, e.col, e.text);
      PumpEvents(20);
      for (wxGrid* grid : {antiBump, bondValence, powers})
         for (const std::string& n : NarrowColumns(grid)) ADD_FAILURE() << n;
   }
   EXPECT_EQ(antiBump->GetCellValue(1, 0), "2.500000");
   EXPECT_EQ(bondValence->GetCellValue(0, 0), "10.112000");
   RenderGridPicture(antiBump, "crystal_grid_columns_antibump");
   RenderGridPicture(bondValence, "crystal_grid_columns_bondvalence");
}
