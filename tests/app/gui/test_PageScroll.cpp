// The main window's pages keep their scroll position through commands that change the windows
// on them: molecule commands on the "Crystals" page ("Add an Atom", "Add Bond Restraint",
// "Center Atom"), imports, "Update" and radiation commands on the "Powder Diffraction" page.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <wx/choicdlg.h>
#include <wx/filedlg.h>
#include <wx/testing.h>
#include <wx/textdlg.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/Scatterer.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/powder/PowderPattern.h"
#include "app/WXCrystMainFrame.h"
#include "support/TestSupport.h"
#include "support/WxClientShot.h"
#include "support/WxDialogExpectations.h"
#include "support/WxMainFrameTest.h"
#include "support/WxTestSupport.h"
#include "wxCryst/diffraction/WXPowderPattern.h"
#include "wxCryst/diffraction/WXPowderPatternGraph.h"
#include "wxCryst/framework/WXRefinableObj.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/structure/WXMolecule.h"

using namespace Delmora;
using tarsel_test::PumpEvents;
using tarsel_test::SendCommand;

// Checks that commands which rebuild or resize windows on a notebook page leave that page's view
// start unchanged. Both tests build a model, look up its window through the object's WXGet and
// pass a list of commands to ExpectScrollKept. For each command, that method scrolls the page to
// the window, focuses a button, runs the command, focuses the button again and compares view
// starts. Positions are in scroll units, and this printer makes a failed comparison readable as a
// pair of numbers.
void PrintTo(const wxPoint& p, std::ostream* os)
{
   *os << "(" << p.x << ", " << p.y << ")";
}

namespace
{
wxPoint ViewStart(wxScrolledWindow* page)
{
   int x = 0, y = 0;
   page->GetViewStart(&x, &y);
   return wxPoint(x, y);
}

struct PageScrollTest : tarsel_test::MainFrameTest
{
   // The small frame matters: ExpectScrollKept fails if the page cannot scroll, so the contents
   // must overflow it.
   PageScrollTest() : MainFrameTest("tarsel_scroll_", wxSize(550, 400), false) {}
   // Selects the page before handing it out and lets pending events run, so that the layout is
   // settled when ScrollTo reads screen positions.
   WXCrystScrolledWindow* Page(const int i)
   {
      frame->GetNotebook()->SetSelection(i);
      PumpEvents(200);
      return frame->GetPage(i);
   }
   // Scrolls the page to the window's top-left corner (less a margin), as a user would to
   // reach it; the view start reached.
   wxPoint ScrollTo(wxScrolledWindow* page, wxWindow* win, const wxPoint& inside = wxPoint(0, 0))
   {
      int ux = 0, uy = 0;
      const wxPoint at = page->ScreenToClient(win->GetScreenPosition()) + inside;
      // Adds back the current scroll offset, so the target does not depend on where the previous
      // command left the page.
      page->CalcUnscrolledPosition(at.x, at.y, &ux, &uy);
      // Scroll takes units, counted here as 10 pixels: with ux = 105 the x target is (105 - 20) /
      // 10 = 8. Targets within 20 pixels of the page's edge become 0, never negative.
      page->Scroll(std::max(0, ux - 20) / 10, std::max(0, uy - 20) / 10);
      PumpEvents(50);
      return ViewStart(page);
   }
   // Each command runs with the page scrolled to the window, started by a click on a button
   // of the window (which takes the focus, and has it back when the command's dialogs close);
   // the view start stays.
   struct Command
   {
      const char* name;
      // Null when the button was not found by its label; ExpectScrollKept reports that before
      // using it. The button must outlive the command, because it is focused again afterwards.
      wxWindow* clicked;
      std::function<void()> run;
   };
   void ExpectScrollKept(wxScrolledWindow* page, wxWindow* win, const wxPoint& inside,
                         const std::vector<Command>& commands)
   {
      for (const Command& c : commands)
      {
         SCOPED_TRACE(c.name);
         // Keeps the position actually reached, which may be short of the requested one where the
         // scroll range ends.
         const wxPoint before = ScrollTo(page, win, inside);
         // At (0, 0) a page that jumps back to its origin would pass unnoticed. A failure here
         // leaves this method and skips the remaining commands, but the calling test goes on.
         ASSERT_TRUE(before.x > 0 || before.y > 0) << "the page does not scroll";
         ASSERT_NE(c.clicked, nullptr);
         c.clicked->SetFocus();
         PumpEvents(50);
         c.run();
         // Focusing a child can make a wxScrolledWindow scroll to show it, so the position is
         // compared only after this and the events it causes.
         c.clicked->SetFocus();
         PumpEvents(200);
         EXPECT_EQ(ViewStart(page), before);
      }
   }
};
} // namespace

TEST_F(PageScrollTest, CrystalPageKeepsItsPlaceThroughMoleculeCommands)
{
   Crystal* crystal = new Crystal(10, 10, 10, "P1");
   crystal->SetName("two molecules");
   ScatteringPower* carbon = new ScatteringPowerAtom("C", "C", 1.0);
   crystal->InsertScatteringPower(carbon);
   Molecule* molecules[2] = {};
   // Atoms are A1 to A3 and B1 to B3, at x = 0, 0.1 and 0.2. Commands go to the second molecule
   // only; the first must still have three atoms at the end.
   for (int m = 0; m < 2; ++m)
   {
      molecules[m] = new Molecule(*crystal, m == 0 ? "first" : "second");
      for (int a = 0; a < 3; ++a)
         molecules[m]->AddAtom(REAL(0.1 * a), 0, 0, carbon,
                               std::string(m == 0 ? "A" : "B") + std::to_string(a + 1));
      crystal->InsertScatterer(molecules[m]);
   }
   crystal->RefreshWindow();
   wxScrolledWindow* page = Page(0);
   WXMolecule* second = dynamic_cast<WXMolecule*>(TokenWindow(molecules[1]->WXGet()));
   ASSERT_NE(second, nullptr);
   const WXMolecule::MenuIds& ids = WXMolecule::Ids();
   wxButton* formula = nullptr;
   for (const auto& menu : second->GetMenuBar()->mvpMenu)
      if (menu.second.second->GetLabel() == "Formula") formula = menu.second.second;
   wxButton* center = second->GetCenterAtomField()->GetButton();
   ExpectScrollKept(page, second, wxPoint(100, 0),
                    {{"Add an Atom", formula,
                      [&]
                      {
                         wxTEST_DIALOG(SendCommand(second, wxEVT_MENU, ids.addAtom),
                                       wxExpectModal<wxSingleChoiceDialog>(0));
                      }},
                     {"Add Bond Restraint", formula,
                      [&]
                      {
                         // The dialogs are answered in this order: choice 0, choice 1, then the
                         // text 1.5.
                         wxTEST_DIALOG(SendCommand(second, wxEVT_MENU, ids.addBond),
                                       wxExpectModal<wxSingleChoiceDialog>(0),
                                       wxExpectModal<wxSingleChoiceDialog>(1),
                                       wxExpectModal<wxTextEntryDialog>("1.5"));
                      }},
                     {"Center Atom", center,
                      [&]
                      {
                         wxTEST_DIALOG(SendCommand(second, wxEVT_BUTTON, ids.centerAtom),
                                       wxExpectModal<wxSingleChoiceDialog>(1));
                      }}});
   // Three atoms plus the added one. These counts show that the commands took effect, so an
   // unchanged scroll position is not merely the result of a cancelled dialog.
   EXPECT_EQ(molecules[1]->GetAtomCount(), 4);
   EXPECT_EQ(molecules[1]->GetBondList().size(), 1u);
   EXPECT_EQ(molecules[0]->GetAtomCount(), 3);
}

TEST_F(PageScrollTest, PowderPageKeepsItsPlaceThroughImportsUpdateAndRadiation)
{
   {
      tarsel_test::QuietOutput quiet;
      ASSERT_TRUE(frame->LoadFile(TARSEL_EXAMPLES "/pbso4.xml"));
   }
   ASSERT_GE(gPowderPatternRegistry.GetCount(), 1);
   PowderPattern& pattern = gPowderPatternRegistry.GetObj(0);
   wxScrolledWindow* page = Page(1);
   WXPowderPattern* win = dynamic_cast<WXPowderPattern*>(TokenWindow(pattern.WXGet()));
   ASSERT_NE(win, nullptr);
   // Looking up a missing label yields a null button, which ExpectScrollKept reports.
   std::map<std::string, wxButton*> buttons;
   for (const auto& menu : win->GetMenuBar()->mvpMenu)
      buttons[std::string(menu.second.second->GetLabel().utf8_str())] = menu.second.second;
   // A two-column pattern over the example's range.
   const std::string file = work.mDir + "/flat.xy";
   {
      // The inner block closes the stream, so the file is complete before the import reads it. It
      // holds 1001 points from 10 to 110 in steps of 0.1, with values between 50 and 150.
      std::ofstream out(file.c_str());
      for (int i = 0; i <= 1000; ++i)
         out << 10 + 0.1 * i << " " << 100 + 50 * std::sin(0.1 * i) << "\n";
   }
   SendCommand(win, wxEVT_MENU, ID_POWDER_SHOW_GRAPH);
   // "Update" is sent to the graph itself, so the graph must exist before the commands run.
   ASSERT_TRUE(tarsel_test::WaitFor([&] { return win->GetGraph() != nullptr; }));
   frame->Raise();
   PumpEvents(100);
   const auto radiation = [&](const int item)
   {
      // Copies item, since the parameter is gone when the command runs; win belongs to the test
      // and can be held by reference.
      return [&, item]
      {
         tarsel_test::QuietOutput quiet;
         SendCommand(win, wxEVT_MENU, ID_POWDER_RADIATION_FIRST + item);
      };
   };
   ExpectScrollKept(page, win, wxPoint(150, 60),
                    {{"Import 2Theta-Obs Pattern", buttons["Data"],
                      [&]
                      {
                         tarsel_test::QuietOutput quiet;
                         wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ID_POWDER_IMPORT_FIRST + 3),
                                       wxExpectModal<wxFileDialog>(file));
                      }},
                     {"Update", buttons["Pattern"],
                      [&]
                      {
                         tarsel_test::QuietOutput quiet;
                         SendCommand(win->GetGraph(), wxEVT_MENU, ID_POWDER_GRAPH_UPDATE);
                      }},
                     {"Neutron", buttons["Radiation"], radiation(0)},
                     {"X-Rays", buttons["Radiation"], radiation(2)},
                     {"a tube's wavelength", buttons["Radiation"], radiation(5)}});
   tarsel_test::SaveClientShot(page, "powder-page-scrolled");
}
