// A crystal built from nothing in the main window (new crystal, cell, space group, powers,
// atoms, an anti-bump distance), saved from the menu, and optimised by the program without GUI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <wx/choicdlg.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/grid.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "app/GuiLogic.h"
#include "app/GuiStart.h"
#include "app/WXCrystMainFrame.h"
#include "support/TestSupport.h"
#include "support/WxDialogExpectations.h"
#include "support/WxMainFrameTest.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/structure/WXAtom.h"
#include "wxCryst/structure/WXCrystal.h"
#include "wxCryst/structure/WXScatteringPower.h"

using namespace Delmora;
using tarsel_test::PumpEvents;
using tarsel_test::SendCommand;

namespace
{
// Setting the control's text leaves the entry pending in its field. CommitPendingInput then passes
// it to the model, so no Enter event has to be made up.
void TypeAndCommit(wxTextCtrl* ctrl, const std::string& text)
{
   ctrl->SetValue(wxString::FromUTF8(text.c_str()));
   CommitPendingInput();
}

// Goes from the model's parameter to the text control that shows it. The result is null when there
// is no such parameter or when its window is not a WXFieldRefPar, so callers check it before
// typing.
wxTextCtrl* ParControl(RefinableObj& obj, const std::string& name)
{
   RefinablePar* par = obj.GetPar(name);
   if (par == nullptr) return nullptr;
   WXFieldRefPar* field = dynamic_cast<WXFieldRefPar*>(TokenWindow(par->WXGet()));
   return field != nullptr ? field->GetControl() : nullptr;
}

struct CrystalFromNothingTest : tarsel_test::MainFrameTest
{
   CrystalFromNothingTest() : MainFrameTest("tarsel_fromnothing_", wxSize(800, 700), false) {}
};
} // namespace

TEST_F(CrystalFromNothingTest, BuiltInTheWindowsSavedAndOptimisedByTheCommandLine)
{
   tarsel_test::QuietOutput quiet;
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_CRYSTAL);
   ASSERT_EQ(gCrystalRegistry.GetCount(), 1);
   Crystal& crystal = gCrystalRegistry.GetObj(0);
   WXCrystal* win = dynamic_cast<WXCrystal*>(TokenWindow(crystal.WXGet()));
   ASSERT_NE(win, nullptr);
   const WXCrystal::MenuIds& ids = WXCrystal::Ids();

   // Name, space group, then the cell.
   TypeAndCommit(win->GetTitle()->GetControl(), "MgO");
   // The space group comes before the cell, so that typing a alone is enough: the cubic symmetry
   // carries 4.2 over to c, which is checked below.
   TypeAndCommit(win->GetSpaceGroupField()->GetControl(), "P m -3 m");
   ASSERT_NE(ParControl(crystal, "a"), nullptr);
   TypeAndCommit(ParControl(crystal, "a"), "4.2");
   EXPECT_EQ(crystal.GetName(), "MgO");
   EXPECT_EQ(crystal.GetSpaceGroup().GetSymbol(), "P m -3 m");
   EXPECT_FLOAT_EQ(crystal.GetLatticeParameter(0), 4.2f);
   EXPECT_FLOAT_EQ(crystal.GetLatticeParameter(2), 4.2f); // cubic

   // Two atomic powers, named and given their elements in their windows.
   const char* elements[2] = {"Mg", "O"};
   for (int i = 0; i < 2; ++i)
   {
      // The new power is appended to the crystal's registry, so the one made in round i is found
      // at index i. The command goes to the crystal's window, not to the main frame.
      SendCommand(win, wxEVT_MENU, ids.newAtomicPower);
      ScatteringPower& p = crystal.GetScatteringPowerRegistry().GetObj(i);
      WXScatteringPowerAtom* pw = dynamic_cast<WXScatteringPowerAtom*>(TokenWindow(p.WXGet()));
      ASSERT_NE(pw, nullptr);
      TypeAndCommit(pw->GetTitle()->GetControl(), elements[i]);
      TypeAndCommit(pw->GetSymbolField()->GetControl(), elements[i]);
      EXPECT_EQ(p.GetName(), elements[i]);
      EXPECT_EQ(p.GetSymbol(), elements[i]);
   }
   // One atom of each, named and placed in their windows.
   const char* names[2] = {"Mg1", "O1"};
   // Each value serves for x, y and z alike, which puts Mg1 at (0.02, 0.02, 0.02) and O1 at (0.47,
   // 0.47, 0.47).
   const char* position[2] = {"0.02", "0.47"};
   for (int i = 0; i < 2; ++i)
   {
      // Adding an atom asks which scattering power it uses. Entry i of the list is the power made
      // in round i above, so atom 0 gets Mg and atom 1 gets O.
      wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, ids.addAtom),
                    wxExpectModal<wxSingleChoiceDialog>(i));
      ASSERT_EQ(crystal.GetNbScatterer(), i + 1);
      Scatterer& atom = crystal.GetScatterer(i);
      WXAtom* aw = dynamic_cast<WXAtom*>(TokenWindow(atom.WXGet()));
      ASSERT_NE(aw, nullptr);
      TypeAndCommit(aw->GetTitle()->GetControl(), names[i]);
      for (const char* xyz : {"x", "y", "z"})
      {
         ASSERT_NE(ParControl(atom, xyz), nullptr) << xyz;
         TypeAndCommit(ParControl(atom, xyz), position[i]);
      }
      EXPECT_EQ(atom.GetName(), names[i]);
      EXPECT_FLOAT_EQ(atom.GetX(), std::stof(position[i]));
   }
   // An anti-bump distance Mg-O in the grid.
   SendCommand(win, wxEVT_MENU, ids.showGrids);
   wxGrid* ab = win->GetAntiBumpGrid();
   ASSERT_NE(ab, nullptr);
   // One row per scattering power, so row 0, column 1 is the pair Mg-O.
   ASSERT_EQ(ab->GetNumberRows(), 2);
   // SetCellValue changes the text of the cell without sending an event. The cell-changed event is
   // therefore made by hand, for the same row and column, so that the crystal takes over the
   // distance.
   ab->SetCellValue(0, 1, "1.9");
   wxGridEvent event(ab->GetId(), wxEVT_GRID_CELL_CHANGED, ab, 0, 1);
   ab->ProcessWindowEvent(event);
   EXPECT_NEAR(crystal.GetAntiBumpDistance(crystal.GetScatteringPowerRegistry().GetObj(0),
                                           crystal.GetScatteringPowerRegistry().GetObj(1)),
               1.9, 1e-5);

   // An optimisation of the crystal, then the file from the menu.
   SendCommand(frame, wxEVT_MENU, ID_MENU_ADD_GLOBAL_OPTIM_OBJ);
   ASSERT_EQ(gOptimizationObjRegistry.GetCount(), 1);
   dynamic_cast<MonteCarloObj&>(gOptimizationObjRegistry.GetObj(0)).AddRefinedObject(crystal);
   // Compression is switched off because the file name given to the program below is mgo.xml, not
   // mgo.xml.gz.
   wxConfigBase::Get(false)->Write("Tarsel/BOOL/Use compressed file format (.xml.gz)", false);
   // The dialog is answered without an extension; the program has to complete the name with .xml.
   const std::string stem = work.mDir + "/mgo";
   wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_MENU_SAVE), wxExpectModal<wxFileDialog>(stem));
   ASSERT_TRUE(std::filesystem::exists(stem + ".xml"));

   // The command line reads it and optimises it.
   const std::string cmd = "cd '" + work.mDir + "' && env -u DISPLAY " +
                           std::string(TARSEL_BINARY) +
                           " mgo.xml --nogui -n 2000 -o best.xml > out.txt 2>&1";
   // The command changes to the work folder so that its relative file names land there, and runs
   // without DISPLAY so that it cannot lean on the test's display. Both output streams go to
   // out.txt, which is printed if a check fails.
   const int status = std::system(cmd.c_str());
   const std::string out = tarsel_test::ReadFile(work.mDir + "/out.txt");
   // std::system returns a wait status, not the exit code, so it has to be unpacked: first that
   // the process ended normally, then that it returned 0.
   ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
   EXPECT_NE(out.find("Loading: mgo.xml"), std::string::npos) << out;
   EXPECT_NE(out.find("Starting "), std::string::npos) << out;
   EXPECT_NE(out.find("End of Tarsel execution. Bye !"), std::string::npos) << out;
   // The optimised file must still hold what was typed in the windows: the crystal, its space
   // group, the atoms, the power and the anti-bump distance.
   const std::string best = tarsel_test::ReadFile(work.mDir + "/best.xml");
   for (const char* s : {"<Crystal Name=\"MgO\"", "P m -3 m", "Name=\"Mg1\"", "Name=\"O1\"",
                         "<ScatteringPowerAtom Name=\"Mg\"", "AntiBumpDistance"})
      EXPECT_NE(best.find(s), std::string::npos) << s;
}
