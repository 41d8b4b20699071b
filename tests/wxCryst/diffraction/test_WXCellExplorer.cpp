// The indexing window under Xvfb: its defaults, a DICVOL search on the lines of a cubic
// a = 5 cell with the exact first result line, the crystal dialog and "Apply selected cell"
// (fixed parameters set, refused while optimised), and the real PbSO4 pattern reached from
// the powder graph's popup, where the search finds the published orthorhombic cell
// (8.480, 5.398, 6.958 A) and applies it to a crystal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <regex>

#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/testing.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/powder/PowderPattern.h"
#include "support/IndexingTestSupport.h"
#include "support/TestSupport.h"
#include "support/WxClientShot.h"
#include "support/WxDialogExpectations.h"
#include "support/WxTestSupport.h"
#include "wxCryst/diffraction/WXCellExplorer.h"
#include "wxCryst/diffraction/WXPowderPattern.h"
#include "wxCryst/diffraction/WXPowderPatternGraph.h"
#include "wxCryst/framework/StringConv.h"
#include "wxCryst/framework/WXField.h"
#include "wxCryst/framework/WindowHooksWx.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
const char* const kFrameTitle = "Tarsel cell Explorer (EXPERIMENTAL)";

class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage>
{
public:
   ExpectMessage(const std::string& part, const std::string& title) : mPart(part), mTitle(title) {}

protected:
   int OnInvoked(wxMessageDialog* dialog) const override
   {
      EXPECT_NE(FromWx(dialog->GetMessage()).find(mPart), std::string::npos)
         << FromWx(dialog->GetMessage());
      EXPECT_EQ(FromWx(dialog->GetTitle()), mTitle);
      return wxID_OK;
   }

private:
   std::string mPart, mTitle;
};

// The elapsed seconds printed by the search.
double PrintedElapsed(const std::string& out)
{
   std::smatch m;
   const std::regex re("Finished indexing, bestscore=[-0-9.e+]+, elapsed time=([-0-9.e+]+)");
   if (!std::regex_search(out, m, re)) return -1;
   return std::stod(m[1].str());
}

class CellExplorerWindowTest : public TempDirTest
{
protected:
   CellExplorerWindowTest() : TempDirTest("tarsel_cellwin_") {}

   void SetUp() override
   {
      TempDirTest::SetUp();
      InstallWindowHooks();
   }

   void TearDown() override
   {
      DestroyAllTopLevelWindows();
      gPowderPatternRegistry.DeleteAll();
      gDiffractionDataSingleCrystalRegistry.DeleteAll();
      gOptimizationObjRegistry.DeleteAll();
      gCrystalRegistry.DeleteAll();
      UninstallWindowHooks();
      TempDirTest::TearDown();
   }

   void Find(WXCellExplorer* win)
   {
      SendCommand(win->GetFindButton(), wxEVT_BUTTON, win->GetFindButton()->GetId());
   }
   void Select(WXCellExplorer* win, int line)
   {
      win->GetResultList()->SetSelection(line);
      SendCommand(win->GetResultList(), wxEVT_LISTBOX, win->GetResultList()->GetId());
   }
   void Apply(WXCellExplorer* win)
   {
      SendCommand(win->GetApplyButton(), wxEVT_BUTTON, win->GetApplyButton()->GetId());
   }
   void ChooseCrystal(WXCellExplorer* win, int index, int code = wxID_OK)
   {
      wxButton* button = win->GetCrystalField()->GetButton();
      wxTEST_DIALOG(SendCommand(button, wxEVT_BUTTON, button->GetId()),
                    wxExpectModal<wxSingleChoiceDialog>(index, code));
   }

   PeakList cubicPeaks;
};

TEST_F(CellExplorerWindowTest, DefaultsAtConstruction)
{
   WXCellExplorer* win = OpenIndexingWindow(cubicPeaks, nullptr, nullptr);
   EXPECT_EQ(FromWx(win->GetParent()->GetLabel()), kFrameTitle);
   EXPECT_EQ(win->GetLatticeBox()->GetSelection(), 2);
   EXPECT_EQ(FromWx(win->GetLatticeBox()->GetString(2)), "Orthorombic");
   EXPECT_EQ(FromWx(win->GetLatticeBox()->GetString(4)), "Rhomboedral");
   EXPECT_EQ(win->GetAlgorithmBox()->GetSelection(), 0);
   EXPECT_EQ(FromWx(win->GetAlgorithmBox()->GetString(1)), "Differential Evolution");
   const char* defaults[11] = {"3", "15", "120", "10", "1500", "0", "50", "6", "10", "3", "0"};
   for (int i = 0; i < 11; ++i)
      EXPECT_EQ(FromWx(win->GetSettingControl(i)->GetValue()), defaults[i]) << i;
   EXPECT_EQ(win->GetResultList()->GetCount(), 0u);
   EXPECT_EQ(win->GetCrystal(), nullptr);
   EXPECT_EQ(FromWx(win->GetCrystalField()->GetButton()->GetLabel()), "Choose crystal:");
   // Text that is not a number reads as 0.
   win->GetSettingControl(2)->ChangeValue("150");
   win->GetSettingControl(10)->ChangeValue("x");
   const CellSearchSettings s = win->ReadSettings();
   EXPECT_EQ(s.angleMaxDegrees, 150);
   EXPECT_EQ(s.dError, 0);
}

// Before: the controls were as wide as the text widths given for them, and GTK's entry frame
// took most of it ("1" of "15", "12" of "120"). Each value is checked twice: the control is
// as wide as its text needs, and on the picture its dark pixels span the text's width.
TEST_F(CellExplorerWindowTest, SettingsAreShownWhole)
{
   WXCellExplorer* win = OpenIndexingWindow(cubicPeaks, nullptr, nullptr);
   win->GetSettingControl(9)->ChangeValue("12"); // the second of a row, two digits
   PumpEvents(300);
   const wxImage shot = SaveClientShot(win, "indexing-window-settings");
   for (int i = 0; i < 11; ++i)
   {
      wxTextCtrl* t = win->GetSettingControl(i);
      const wxString value = t->GetValue();
      SCOPED_TRACE(FromWx(value));
      const int text = t->GetTextExtent(value).x;
      EXPECT_GE(t->GetSize().x, t->GetSizeFromTextSize(text).x);
      const wxRect r(win->ScreenToClient(t->GetScreenPosition()), t->GetSize());
      ASSERT_TRUE(wxRect(wxPoint(0, 0), shot.GetSize()).Contains(r));
      EXPECT_GE(DrawnTextWidth(shot, r), text - 4) << "drawn of " << text << " pixels";
   }
   // The frame holds the whole window.
   const wxSize need = win->GetSizer()->GetMinSize();
   EXPECT_GE(win->GetParent()->GetClientSize().x, need.x);
   EXPECT_GE(win->GetParent()->GetClientSize().y, need.y);
}

TEST_F(CellExplorerWindowTest, PbSO4PatternFromThePowderGraphFindsThePublishedCell)
{
   {
      CoutCapture quiet;
      XMLLoadAllObjects(std::string(TARSEL_EXAMPLES) + "/pbso4.xml");
   }
   ASSERT_GE(gPowderPatternRegistry.GetCount(), 1);
   PowderPattern& pattern = gPowderPatternRegistry.GetObj(0);
   wxFrame* frame =
      new wxFrame(nullptr, wxID_ANY, "Powder Diffraction", wxPoint(0, 0), wxSize(600, 450));
   wxScrolledWindow* page = new wxScrolledWindow(frame);
   page->SetSizer(new wxBoxSizer(wxVERTICAL));
   frame->Show();
   page->GetSizer()->Add(TokenWindow(gPowderPatternRegistry.WXCreate(WindowToken(page))));
   WXPowderPattern* patternWin = dynamic_cast<WXPowderPattern*>(TokenObjWindow(pattern.WXGet()));
   ASSERT_NE(patternWin, nullptr);
   SendCommand(patternWin, wxEVT_MENU, ID_POWDER_SHOW_GRAPH);
   WXPowderPatternGraph* graph = patternWin->GetGraph();
   ASSERT_NE(graph, nullptr);
   {
      CoutCapture quiet;
      SendCommand(graph, wxEVT_MENU, ID_POWDER_GRAPH_FIND_PEAKS);
   }
   ASSERT_GT(graph->GetPeakList().GetNbPeak(), 10u);
   EXPECT_TRUE(graph->GetPopupMenu()->IsEnabled(ID_POWDER_GRAPH_INDEX));
   SendCommand(graph, wxEVT_MENU, ID_POWDER_GRAPH_INDEX);
   WXCellExplorer* win = nullptr;
   for (wxWindow* w : wxTopLevelWindows)
      if (FromWx(w->GetLabel()) == kFrameTitle)
         for (wxWindow* child : w->GetChildren())
            if ((win = dynamic_cast<WXCellExplorer*>(child)) != nullptr) break;
   ASSERT_NE(win, nullptr);
   EXPECT_EQ(win->GetLatticeBox()->GetSelection(), 2);
   CoutCapture out;
   Find(win);
   ASSERT_GE(win->GetResultList()->GetCount(), 1u);
   // The published cell among the results, in any axis order.
   int found = -1;
   for (unsigned i = 0; i < win->GetResultList()->GetCount() && found < 0; ++i)
   {
      const std::pair<ReciprocalCell, REAL>* s =
         SolutionAt(win->GetExplorer()->GetSolutions(), long(i));
      ASSERT_NE(s, nullptr);
      std::vector<REAL> cell = s->first.ToDirectCell();
      std::vector<double> abc = {cell[0], cell[1], cell[2]};
      std::sort(abc.begin(), abc.end());
      if (std::fabs(abc[0] - 5.398) < 0.02 && std::fabs(abc[1] - 6.958) < 0.02 &&
          std::fabs(abc[2] - 8.480) < 0.02)
         found = int(i);
   }
   ASSERT_GE(found, 0) << out.Text();
   Select(win, found);
   const wxImage shot = SaveClientShot(win, "indexing-window-pbso4");
   // The selected line is highlighted (blue-ish pixels of the list's selection).
   EXPECT_GT(CountPixels(shot, [](int r, int g, int b) { return b > 150 && r < 120 && g < 170; }),
             1000);
   Crystal* target = new Crystal(10, 10, 10, "P1");
   target->SetName("indexed");
   ChooseCrystal(win, gCrystalRegistry.GetCount() - 1);
   ASSERT_EQ(win->GetCrystal(), target);
   // Refused while the pattern is being optimised.
   pattern.EnterOptimization();
   wxTEST_DIALOG(Apply(win), ExpectMessage("being optimised", "Apply selected cell"));
   pattern.LeaveOptimization();
   EXPECT_FLOAT_EQ(target->GetPar(std::string("a"))->GetValue(), 10);
   Apply(win);
   std::vector<double> abc = {target->GetPar(std::string("a"))->GetValue(),
                              target->GetPar(std::string("b"))->GetValue(),
                              target->GetPar(std::string("c"))->GetValue()};
   std::sort(abc.begin(), abc.end());
   EXPECT_NEAR(abc[0], 5.398, 0.02);
   EXPECT_NEAR(abc[1], 6.958, 0.02);
   EXPECT_NEAR(abc[2], 8.480, 0.02);
   EXPECT_NEAR(target->GetPar(std::string("beta"))->GetValue(), 1.5707963, 1e-3);
   frame->Destroy();
   PumpEvents(50);
}

TEST_F(CellExplorerWindowTest, CubicLinesGiveFiveAngstromAndTheCellIsApplied)
{
   // The first 12 lines of a primitive cubic a = 5 cell, exact.
   tarsel_test::FillPeakList(cubicPeaks, ReciprocalCell(0, 0.2f, 0, 0, 0, 0, 0, CUBIC), 12, 0,
                             0.0005);
   Crystal* target = new Crystal(7, 7, 7, "P1");
   target->SetName("target");
   target->GetPar(std::string("a"))->SetIsFixed(true);
   WXCellExplorer* win = OpenIndexingWindow(cubicPeaks, nullptr, nullptr);
   win->GetLatticeBox()->SetSelection(6);
   CoutCapture out;
   const auto start = std::chrono::steady_clock::now();
   Find(win);
   const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   ASSERT_GE(win->GetResultList()->GetCount(), 1u) << out.Text();
   const std::string first = FromWx(win->GetResultList()->GetString(0));
   EXPECT_EQ(first.rfind("Score=", 0), 0u) << first;
   EXPECT_NE(first.find("(1.0*)   5.000   5.000    5.00 90.000 90.000 90.000"), std::string::npos)
      << first;
   const double printed = PrintedElapsed(out.Text());
   EXPECT_GE(printed, 0) << out.Text();
   EXPECT_LE(printed, wall + 1);
   const wxImage shot = SaveClientShot(win, "indexing-window-cubic");
   // The first line is there (dark text pixels in the list).
   EXPECT_GT(CountPixels(shot, [](int r, int g, int b) { return r < 80 && g < 80 && b < 80; }),
             500);

   // Apply without a crystal: nothing; Cancel in the dialog keeps no crystal.
   Select(win, 0);
   Apply(win);
   ChooseCrystal(win, 0, wxID_CANCEL);
   EXPECT_EQ(win->GetCrystal(), nullptr);
   ChooseCrystal(win, 0);
   EXPECT_EQ(win->GetCrystal(), target);
   EXPECT_EQ(FromWx(win->GetCrystalField()->GetButton()->GetLabel()), "target");
   ChooseCrystal(win, 0, wxID_CANCEL);
   EXPECT_EQ(win->GetCrystal(), target);
   // Refused while the crystal is being optimised.
   target->EnterOptimization();
   wxTEST_DIALOG(Apply(win), ExpectMessage("being optimised", "Apply selected cell"));
   EXPECT_FLOAT_EQ(target->GetPar(std::string("a"))->GetValue(), 7);
   target->LeaveOptimization();
   Apply(win);
   EXPECT_NEAR(target->GetPar(std::string("a"))->GetValue(), 5.0, 0.01); // a was fixed
   EXPECT_NEAR(target->GetPar(std::string("c"))->GetValue(), 5.0, 0.01);
   std::ostringstream xml;
   target->XMLOutput(xml);
   EXPECT_NE(xml.str().find("Name=\"a\">5"), std::string::npos);
   // A deleted crystal is no longer used.
   gCrystalRegistry.DeleteAll();
   EXPECT_EQ(win->GetCrystal(), nullptr);
   Apply(win);
}

} // namespace
