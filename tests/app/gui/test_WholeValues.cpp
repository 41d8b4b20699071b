// Values in the main window are shown whole at its default size (550 x 400): every text field
// of a crystal opened from a CIF file, of examples/pbso4.xml given on the command line (loaded
// before the window is made) or opened from File > Open, and of a new crystal whose gamma is
// typed as 107.188736. Rows wider than the page lie inside its scroll area. A field is whole
// when its control is as wide as its text needs and no window between it and the page cuts
// it; on the screenshots, the dark pixels of a value span its whole text width.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <wx/textctrl.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/core/RefinableParType.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/Scatterer.h"
#include "Delmora/io/XMLFile.h"
#include "app/WXCrystMainFrame.h"
#include "support/TestSupport.h"
#include "support/WxClientShot.h"
#include "support/WxMainFrameTest.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/PendingInput.h"
#include "wxCryst/framework/WXRefinableObj.h"

using namespace Delmora;

namespace
{
void ShownTextControls(wxWindow* win, std::vector<wxTextCtrl*>& out)
{
   if (!win->IsShown()) return;
   if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(win)) out.push_back(t);
   for (wxWindow* child : win->GetChildren()) ShownTextControls(child, out);
}

std::string Describe(wxTextCtrl* t, const std::string& why)
{
   return "\"" + std::string(t->GetValue().utf8_str()) + "\": " + why;
}

// Every shown text control of the page that is not shown whole, with the reason.
std::vector<std::string> CutValues(wxScrolledWindow* page)
{
   std::vector<wxTextCtrl*> controls;
   ShownTextControls(page, controls);
   std::vector<std::string> cut;
   const wxSize area = page->GetVirtualSize();
   for (wxTextCtrl* t : controls)
   {
      const int need = t->GetSizeFromTextSize(t->GetTextExtent(t->GetValue()).x).x;
      if (t->GetSize().x < need)
         cut.push_back(
            Describe(t, "width " + std::to_string(t->GetSize().x) + " < " + std::to_string(need)));
      const wxRect r(t->GetScreenPosition(), t->GetSize());
      for (wxWindow* a = t->GetParent(); a != nullptr && a != page; a = a->GetParent())
         if (!wxRect(a->ClientToScreen(wxPoint(0, 0)), a->GetClientSize()).Contains(r))
            cut.push_back(Describe(t, "cut by a window around it"));
      // In the page's scrolled coordinates, inside its scroll area.
      int x = 0, y = 0;
      page->CalcUnscrolledPosition(page->ScreenToClient(r.GetPosition()).x,
                                   page->ScreenToClient(r.GetPosition()).y, &x, &y);
      if (x + r.width > area.x || y + r.height > area.y)
         cut.push_back(Describe(t, "beyond the page's scroll area"));
   }
   return cut;
}

wxTextCtrl* ParControl(RefinablePar* par)
{
   WXFieldRefPar* field = par != nullptr ? dynamic_cast<WXFieldRefPar*>(par->WXGet()) : nullptr;
   return field != nullptr ? field->GetControl() : nullptr;
}

std::vector<wxTextCtrl*> OccupancyControls(Crystal& crystal)
{
   std::vector<wxTextCtrl*> controls;
   ObjRegistry<Scatterer>& scatterers = crystal.GetScattererRegistry();
   for (long i = 0; i < scatterers.GetCount(); ++i)
   {
      Scatterer& s = scatterers.GetObj(i);
      for (int32_t p = 0; p < s.GetParCount(); ++p)
         if (s.GetPar(p).GetType() == gCategoryOccupancy)
            controls.push_back(ParControl(&s.GetPar(p)));
   }
   return controls;
}

// The horizontal span of the value's dark (text) pixels on a picture of the page, against the
// width of its text: a value cut at the right ("1.0000(") spans a digit or more less.
void ExpectDrawnWhole(wxScrolledWindow* page, wxTextCtrl* t, const std::string& shot)
{
   ASSERT_NE(t, nullptr);
   int ux = 0, uy = 0;
   const wxPoint at = page->ScreenToClient(t->GetScreenPosition());
   page->CalcUnscrolledPosition(at.x, at.y, &ux, &uy);
   int rx = 1, ry = 1;
   page->GetScrollPixelsPerUnit(&rx, &ry);
   page->Scroll(std::max(0, ux - 20) / std::max(rx, 1), std::max(0, uy - 20) / std::max(ry, 1));
   tarsel_test::PumpEvents(50);
   const wxImage image = tarsel_test::SaveClientShot(page, shot);
   const wxRect r(page->ScreenToClient(t->GetScreenPosition()), t->GetSize());
   ASSERT_TRUE(wxRect(wxPoint(0, 0), image.GetSize()).Contains(r)) << shot;
   const int drawn = tarsel_test::DrawnTextWidth(image, r);
   const int width = t->GetTextExtent(t->GetValue()).x;
   EXPECT_GE(drawn, width - 4)
      << shot << ": \"" << t->GetValue().utf8_str().data() << "\" drawn " << drawn
      << " of " << width << " pixels";
}

struct WholeValuesTest : tarsel_test::MainFrameTest
{
   WholeValuesTest() : MainFrameTest("tarsel_whole_", wxSize(550, 400), false) {}
   wxScrolledWindow* CrystalPage()
   {
      frame->GetNotebook()->SetSelection(0);
      tarsel_test::PumpEvents(300);
      return frame->GetPage(0);
   }
   void Load(const std::string& path)
   {
      tarsel_test::QuietOutput quiet;
      ASSERT_TRUE(frame->LoadFile(path));
   }
   void ExpectWholePage(const std::string& shot)
   {
      // Every page; the crystal's last.
      for (int i = 3; i >= 0; --i)
      {
         frame->GetNotebook()->SetSelection(i);
         tarsel_test::PumpEvents(200);
         for (const std::string& c : CutValues(frame->GetPage(i)))
            ADD_FAILURE() << shot << ", page " << i << ": " << c;
      }
      wxScrolledWindow* page = CrystalPage();
      ASSERT_EQ(gCrystalRegistry.GetCount(), 1);
      const std::vector<wxTextCtrl*> occupancies = OccupancyControls(gCrystalRegistry.GetObj(0));
      ASSERT_FALSE(occupancies.empty());
      ExpectDrawnWhole(page, occupancies.front(), shot);
   }
};

// The model file given on the command line: read before the main window is made.
struct CommandLineModelTest : WholeValuesTest
{
   void BeforeFrame() override
   {
      tarsel_test::QuietOutput quiet;
      XMLLoadAllObjects(std::string(TARSEL_EXAMPLES "/pbso4.xml"));
   }
};
} // namespace

// Before: the last field of a row was laid out short, by the collapse button's width or more
// (a window's minimum was taken from its current size while a relayout had narrowed it), and
// entries measured before GTK realized them were 8 pixels short: "1.0000(", "107.18873".
TEST_F(WholeValuesTest, CrystalOpenedFromACifFile)
{
   Load(TARSEL_SHARED_DATA "/cif/PbSO4-Wyckoff.cif");
   ExpectWholePage("whole-values-cif");
}

TEST_F(WholeValuesTest, ModelOpenedFromTheFileMenu)
{
   Load(TARSEL_EXAMPLES "/pbso4.xml");
   ExpectWholePage("whole-values-open");
}

TEST_F(CommandLineModelTest, ModelGivenOnTheCommandLine)
{
   ExpectWholePage("whole-values-command-line");
}

TEST_F(WholeValuesTest, NewCrystalWithATypedGamma)
{
   tarsel_test::SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   wxScrolledWindow* page = CrystalPage();
   ASSERT_EQ(gCrystalRegistry.GetCount(), 1);
   wxTextCtrl* gamma = ParControl(gCrystalRegistry.GetObj(0).GetPar("gamma"));
   ASSERT_NE(gamma, nullptr);
   gamma->SetValue("107.188736");
   CommitPendingInput();
   tarsel_test::PumpEvents(100);
   EXPECT_EQ(gamma->GetValue(), "107.188736");
   for (const std::string& c : CutValues(page)) ADD_FAILURE() << c;
   ExpectDrawnWhole(page, gamma, "whole-values-new-crystal");
}
