// The molecule and Z-matrix scatterer windows under a display: editing a molecule through its
// menus and grids, the restraint window, the Z-matrix export, a real molecule with its
// flexibility analysis and conformation, the Z-matrix scatterer's rows, limits and conversion,
// windows closed in any order, and screenshots.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include <wx/config.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/memconf.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/testing.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"
#include "Delmora/molecule/MoleculeRestraints.h"
#include "Delmora/molecule/ZScatterer.h"
#include "support/TestSupport.h"
#include "support/WxDialogExpectations.h"
#include "support/WxCrystalPage.h"
#include "support/WxTestSupport.h"
#include "wxCryst/framework/WindowHooksWx.h"
#include "wxCryst/structure/CrystalCommands.h"
#include "wxCryst/structure/WXCrystal.h"
#include "wxCryst/structure/WXMolecule.h"
#include "wxCryst/structure/WXZScatterer.h"

using namespace Delmora;
using namespace tarsel_test;

namespace
{
// Gives the cell as UTF-8, so that it compares with plain literals and prints readably on failure.
std::string Cell(wxGrid* grid, int row, int col)
{
   return grid->GetCellValue(row, col).utf8_string();
}

// A file that cannot be opened gives no lines and no error, so callers check the count or use at()
// before relying on a line.
std::vector<std::string> FileLines(const std::string& path)
{
   std::ifstream f(path.c_str());
   std::stringstream s;
   s << f.rdbuf();
   return Lines(s.str());
}

// Shows a 10 Angstroem P1 crystal with two powers in a page. Entry 0 of each power choice is C and
// entry 1 is O, and the tests answer the dialogs by these positions.
class MoleculeWindowTest : public CrystalPageTest
{
protected:
   MoleculeWindowTest() : CrystalPageTest("tarsel_wxmolecule_", wxSize(600, 450)) {}
   void SetUp() override
   {
      CrystalPageTest::SetUp();
      QuietOutput quiet;
      auto crystal = std::make_unique<Crystal>(10, 10, 10, "P1");
      crystal->SetName("cubic10");
      crystal->InsertScatteringPower(new ScatteringPowerAtom("C", "C", 1.0));
      crystal->InsertScatteringPower(new ScatteringPowerAtom("O", "O", 1.0));
      ShowCrystal(std::move(crystal));
   }
   // The crystal takes the molecule over, so its address is kept before release() empties the
   // pointer. The window is then found through the model, since inserting the molecule is what
   // creates it.
   WXMolecule* Insert(std::unique_ptr<Molecule> mol)
   {
      Molecule* m = mol.get();
      mCrystal->InsertScatterer(mol.release());
      Relayout();
      WXMolecule* win = dynamic_cast<WXMolecule*>(TokenWindow(m->WXGet()));
      EXPECT_NE(win, nullptr);
      return win;
   }
   // mMol stays usable as long as the crystal keeps the molecule; the test must not delete it.
   WXMolecule* EmptyMolecule()
   {
      mMol = new Molecule(*mCrystal, "mol");
      return Insert(std::unique_ptr<Molecule>(mMol));
   }
   void Command(wxWindow* win, int id) { SendCommand(win, wxEVT_MENU, id); }
   // The page scrolled so that the window is at its top, the frame at the object windows'
   // screenshot place (the display is shared with other tests).
   wxImage Shot(wxWindow* win, const std::string& name)
   {
      mFrame->SetSize(wxRect(kShotObjectWindow, wxSize(680, 500)));
      PumpEvents(20);
      int x0 = 0, y0 = 0;
      mPage->GetViewStart(&x0, &y0);
      // The difference of the screen positions counts from the visible top of the page; y0 * 10
      // adds what is already scrolled, at 10 pixels a unit. A window 30 pixels down on a page
      // scrolled by 5 lies at 80 and is reached by Scroll(0, 8).
      const int y = win->GetScreenPosition().y - mPage->GetScreenPosition().y + y0 * 10;
      mPage->Scroll(0, y / 10);
      PumpEvents(100);
      const wxImage image = SaveScreenshot(mFrame, name, kShotObjectWindow);
      // Back to the size and corner the tests work with, so that a screenshot does not affect what
      // follows.
      mFrame->SetSize(wxRect(wxPoint(0, 0), wxSize(600, 450)));
      return image;
   }
   // "Show Restraint Window", the frame kept in the corner where tests open their windows.
   void OpenRestraints(WXMolecule* w)
   {
      // When the restraint window is already open, the command keeps it, so this can be called
      // again.
      Command(w, Ids().showRestraints);
      if (w->GetRestraintFrame() != nullptr)
         w->GetRestraintFrame()->SetSize(wxRect(wxPoint(0, 0), wxSize(600, 300)));
   }
   const WXMolecule::MenuIds& Ids() const { return WXMolecule::Ids(); }
   Molecule* mMol = nullptr;
};
} // namespace

TEST_F(MoleculeWindowTest, AtomsNamedAndPlacedThroughTheGridThenExported)
{
   WXMolecule* w = EmptyMolecule();
   ASSERT_NE(w, nullptr);
   EXPECT_EQ(w->GetCenterAtomField()->GetButton()->GetLabel(), "No atom !");
   // Each command asks for a power, and entry 0 is C. The atoms are named after the power and
   // their number, from C1 to C3.
   for (int i = 0; i < 3; ++i)
      wxTEST_DIALOG(Command(w, Ids().addAtom), wxExpectModal<wxSingleChoiceDialog>(0));
   ASSERT_EQ(mMol->GetAtomCount(), 3);
   EXPECT_EQ(mMol->GetAtom(2).GetName(), "C3");
   wxGrid* g = w->GetAtomGrid();
   ASSERT_EQ(g->GetNumberRows(), 3);
   // A right angle at C2 with two sides of 1.5, chosen so that the exported distances and angle
   // are known beforehand.
   const char* xyz[3][3] = {{"0", "0", "0"}, {"1.5", "0", "0"}, {"1.5", "1.5", "0"}};
   // Column 0 is the name and column 1 the power, so x, y and z are columns 2 to 4.
   for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) ChangeGridCell(g, r, 2 + c, xyz[r][c]);
   EXPECT_FLOAT_EQ(mMol->GetAtom(2).GetY(), 1.5f);
   EXPECT_EQ(Cell(g, 1, 2), "1.500000");
   // Refused edits show the model again: an empty name, a power nobody has.
   {
      QuietOutput quiet;
      ChangeGridCell(g, 0, 0, "");
      ChangeGridCell(g, 0, 1, "Xx");
   }
   EXPECT_EQ(Cell(g, 0, 0), "C1");
   EXPECT_EQ(Cell(g, 0, 1), "C");
   ChangeGridCell(g, 2, 1, "O");
   EXPECT_EQ(mMol->GetAtom(2).GetScatteringPower()->GetName(), "O");
   // Back to carbon, so that the exported lines below all begin with C.
   ChangeGridCell(g, 2, 1, "C");

   wxTEST_DIALOG(Command(w, Ids().exportFHZ), wxExpectModal<wxFileDialog>(Path("m.fhz")));
   const std::vector<std::string> n = FileLines(Path("m.fhz"));
   // Name, number of atoms and one line for each of the three atoms.
   ASSERT_EQ(n.size(), 5u);
   EXPECT_EQ(n[0], "mol");
   EXPECT_EQ(n[1], "3");
   EXPECT_EQ(n[2], "C   1");
   EXPECT_TRUE(std::regex_match(n[3], std::regex("C   1 1\\.500"))) << n[3];
   // C3 is 1.5 from C2 and makes 90 degrees with C1. Which atom is named first is left open by
   // [12], but the length only fits C2: C1 to C3 would be 2.121.
   EXPECT_TRUE(std::regex_match(n[4], std::regex("C   [12] 1\\.500  [12]  90\\.000"))) << n[4];
   wxTEST_DIALOG(Command(w, Ids().exportNamed), wxExpectModal<wxFileDialog>(Path("m.zmat")));
   // This format names its atoms where the other numbers them. at() throws on a short file and so
   // fails the test without reading past the end.
   EXPECT_EQ(FileLines(Path("m.zmat")).at(2), "C1  C C1");
   // The file reads back through the crystal's import.
   {
      QuietOutput quiet;
      std::ifstream in(Path("m.fhz").c_str());
      // The molecule read back is a temporary, destroyed at the end of the statement and never
      // inserted, so the crystal keeps its one scatterer.
      EXPECT_EQ(ReadZMatrixMolecule(*mCrystal, in, false, Path("m.fhz"))->GetAtomCount(), 3);
   }
   // An export that cannot write says so.
   std::string message, caption;
   // The file dialog accepts the path and only the writing fails, so the message box must come
   // second and name the file.
   wxTEST_DIALOG(Command(w, Ids().exportFHZ),
                 wxExpectModal<wxFileDialog>(Path("no/such/dir/m.fhz")),
                 ExpectMessageBox(&message, &caption));
   EXPECT_NE(message.find("no/such/dir/m.fhz"), std::string::npos);
   // The centre atom.
   wxTEST_DIALOG(SendCommand(w, wxEVT_BUTTON, Ids().centerAtom),
                 wxExpectModal<wxSingleChoiceDialog>(1));
   EXPECT_EQ(mMol->GetCenterAtom(), &mMol->GetAtom(1));
   EXPECT_EQ(w->GetCenterAtomField()->GetButton()->GetLabel(), "C2");
}

TEST_F(MoleculeWindowTest, RestraintsAddedEditedAndRemoved)
{
   WXMolecule* w = EmptyMolecule();
   {
      QuietOutput quiet;
      // The atoms are put into the model behind the window's back, in a zigzag with y going 0, 1,
      // 0, 1, 0.
      for (int i = 0; i < 5; ++i)
         mMol->AddAtom(REAL(1.4 * i), REAL(i % 2), 0,
                       &mCrystal->GetScatteringPowerRegistry().GetObj(0),
                       "C" + std::to_string(i + 1));
   }
   // Brings the atom grid up to date with the five atoms before any menu command or cell edit.
   w->SyncFromModel(true, true);
   // Bond C1-C2, then the same atom twice is refused.
   wxTEST_DIALOG(Command(w, Ids().addBond), wxExpectModal<wxSingleChoiceDialog>(0),
                 wxExpectModal<wxSingleChoiceDialog>(1), wxExpectModal<wxTextEntryDialog>("1.54"));
   ASSERT_EQ(mMol->GetBondList().size(), 1u);
   EXPECT_FLOAT_EQ(mMol->GetBondList()[0]->GetLength0(), 1.54f);
   // No dialog asks for sigma; the command sets 0.01 itself.
   EXPECT_FLOAT_EQ(mMol->GetBondList()[0]->GetLengthSigma(), 0.01f);
   std::string message, caption;
   wxTEST_DIALOG(Command(w, Ids().addBond), wxExpectModal<wxSingleChoiceDialog>(0),
                 wxExpectModal<wxSingleChoiceDialog>(0), ExpectMessageBox(&message, &caption));
   EXPECT_EQ(message, "The two atoms must be different !");
   EXPECT_EQ(caption, "Whooops");
   // The remembered length is offered next time.
   wxTEST_DIALOG(Command(w, Ids().addBond), wxExpectModal<wxSingleChoiceDialog>(1),
                 wxExpectModal<wxSingleChoiceDialog>(2), wxExpectModal<wxTextEntryDialog>("1.54"));
   // Entries 0, 1 and 2 give the angle C1-C2-C3, and the text is in degrees.
   wxTEST_DIALOG(Command(w, Ids().addBondAngle), wxExpectModal<wxSingleChoiceDialog>(0),
                 wxExpectModal<wxSingleChoiceDialog>(1), wxExpectModal<wxSingleChoiceDialog>(2),
                 wxExpectModal<wxTextEntryDialog>("109.5"));
   // Cancelling the third atom adds nothing.
   wxTEST_DIALOG(Command(w, Ids().addBondAngle), wxExpectModal<wxSingleChoiceDialog>(1),
                 wxExpectModal<wxSingleChoiceDialog>(2),
                 wxExpectModal<wxSingleChoiceDialog>(3, wxID_CANCEL));
   // Still the one angle from before: the cancelled command had two atoms chosen and left nothing
   // half made.
   ASSERT_EQ(mMol->GetBondAngleList().size(), 1u);
   wxTEST_DIALOG(Command(w, Ids().addDihedral), wxExpectModal<wxSingleChoiceDialog>(0),
                 wxExpectModal<wxSingleChoiceDialog>(1), wxExpectModal<wxSingleChoiceDialog>(2),
                 wxExpectModal<wxSingleChoiceDialog>(3), wxExpectModal<wxTextEntryDialog>("180"));
   // Entries 3 and 4 are C4 and C5.
   wxTEST_DIALOG(Command(w, Ids().addRigidGroup), wxExpectModal<wxMultiChoiceDialog>({3, 4}));
   ASSERT_EQ(mMol->GetRigidGroupList().size(), 1u);

   // The restraint window, once.
   OpenRestraints(w);
   wxFrame* frame = w->GetRestraintFrame();
   ASSERT_NE(frame, nullptr);
   EXPECT_EQ(frame->GetTitle(), "Restraints for: mol");
   // A second command must find the open window and not make another.
   Command(w, Ids().showRestraints);
   EXPECT_EQ(w->GetRestraintFrame(), frame);
   // The grids are the pages of the notebook, so the parent of any one of them is the notebook.
   wxNotebook* book = dynamic_cast<wxNotebook*>(w->GetBondGrid()->GetParent());
   ASSERT_NE(book, nullptr);
   ASSERT_EQ(book->GetPageCount(), 4u);
   EXPECT_EQ(book->GetPageText(0), "Bond Lengths");
   EXPECT_EQ(book->GetPageText(3), "Rigid Groups");
   EXPECT_EQ(book->GetSelection(), 0);
   wxGrid* bonds = w->GetBondGrid();
   wxGrid* angles = w->GetBondAngleGrid();
   wxGrid* dihedrals = w->GetDihedralAngleGrid();
   wxGrid* rigid = w->GetRigidGroupGrid();
   ASSERT_EQ(bonds->GetNumberRows(), 2);
   EXPECT_EQ(bonds->GetColLabelValue(2), "Length");
   // The current length follows from the atoms' positions, so its column cannot be edited. The
   // restraint itself is in column 3.
   EXPECT_TRUE(bonds->IsReadOnly(0, 2));
   EXPECT_EQ(Cell(bonds, 0, 3), "1.540000");
   EXPECT_EQ(rigid->GetColSize(0), 600);
   EXPECT_EQ(Cell(rigid, 0, 0), "C4, C5");
   // An angle has three atom columns where a bond has two, so its restraint is one column further
   // right.
   EXPECT_EQ(Cell(angles, 0, 4), "109.500000");

   // Angles in degrees on screen, radians in the model.
   ChangeGridCell(angles, 0, 4, "120");
   // 120 * pi / 180 = 2.0944.
   EXPECT_NEAR(mMol->GetBondAngleList()[0]->GetAngle0(), 2.0944, 1e-4);
   EXPECT_EQ(Cell(angles, 0, 4), "120.000000");
   // Atom 2's name in Atom1 is refused and the cell shows the old name.
   const RefinableObjClock clock = mMol->GetBondListClock();
   ChangeGridCell(bonds, 0, 0, "C2");
   EXPECT_EQ(Cell(bonds, 0, 0), "C1");
   // The dihedral is C1-C2-C3-C4, so C3 in the last column would occur twice and is refused like
   // the bond's atom.
   ChangeGridCell(dihedrals, 0, 3, "C3");
   EXPECT_EQ(Cell(dihedrals, 0, 3), "C4");
   // The copy was taken before both refused edits, so neither may have ticked the bond-list clock.
   EXPECT_FALSE(mMol->GetBondListClock() > clock);
   // An accepted atom ticks the bond-list clock.
   ChangeGridCell(bonds, 1, 1, "C4");
   EXPECT_EQ(mMol->GetBondList()[1]->GetAtom2().GetName(), "C4");
   EXPECT_GT(mMol->GetBondListClock(), clock);
   // Puts the bond back to C2-C3: its removal further down must take the angle and the dihedral
   // along, and both run over that bond.
   ChangeGridCell(bonds, 1, 1, "C3");
   // Rigid group typed with a name nobody has.
   testing::internal::CaptureStdout();
   ChangeGridCell(rigid, 0, 0, "C1,X9");
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "X9 : NOT FOUND\n");
   // The unknown name is skipped and the known one kept, so the group shrinks to C1 and the edit
   // is not refused as a whole.
   EXPECT_EQ(mMol->GetRigidGroupList()[0]->size(), 1u);
   EXPECT_EQ(Cell(rigid, 0, 0), "C1");
   // Empty and blank entries between commas are ignored, and the cell then shows the list in the
   // grid's own form.
   ChangeGridCell(rigid, 0, 0, "C1, ,C2,,C3");
   EXPECT_EQ(Cell(rigid, 0, 0), "C1, C2, C3");

   Shot(w, "molecule_window");
   book->SetSelection(1);
   PumpEvents(50);
   // A grid that drew nothing would give hardly more than one colour, so a handful is proof enough
   // of text and lines.
   EXPECT_GT(CountColours(RenderGridPicture(bonds, "molecule_restraint_window_bonds")), 3);
   EXPECT_GT(CountColours(RenderGridPicture(angles, "molecule_restraint_window_angles")), 3);
   RenderGridPicture(dihedrals, "molecule_restraint_window_dihedrals");
   RenderGridPicture(rigid, "molecule_restraint_window_rigid_groups");

   // Removing bond C2-C3 with its dependents: the angle C1-C2-C3 and the dihedral go.
   wxTEST_DIALOG(Command(w, Ids().removeBond), wxExpectModal<wxMultiChoiceDialog>({1}),
                 ExpectMessageBox(nullptr, nullptr, wxID_YES));
   EXPECT_EQ(mMol->GetBondList().size(), 1u);
   EXPECT_EQ(mMol->GetBondAngleList().size(), 0u);
   EXPECT_EQ(mMol->GetDihedralAngleList().size(), 0u);
   // The open grids drop their rows along with the model, without a sync from the test.
   EXPECT_EQ(bonds->GetNumberRows(), 1);
   EXPECT_EQ(angles->GetNumberRows(), 0);

   // Removing the second of five atoms deletes its grid row only.
   wxGrid* atoms = w->GetAtomGrid();
   // No question follows here: what depends on the atom goes with it.
   wxTEST_DIALOG(Command(w, Ids().removeAtom), wxExpectModal<wxMultiChoiceDialog>({1}));
   ASSERT_EQ(atoms->GetNumberRows(), 4);
   EXPECT_EQ(Cell(atoms, 0, 0), "C1");
   EXPECT_EQ(Cell(atoms, 1, 0), "C3");
   EXPECT_EQ(Cell(atoms, 3, 0), "C5");
   EXPECT_EQ(bonds->GetNumberRows(), 0); // C1-C2 went with C2

   // Closing the restraint window, then editing again, touches no destroyed grid.
   frame->Close();
   PumpEvents(50);
   EXPECT_EQ(w->GetBondGrid(), nullptr);
   EXPECT_EQ(w->GetRestraintFrame(), nullptr);
   // With C2 gone, entries 0 and 1 are C1 and C3. The bond is added and removed while no restraint
   // grid exists.
   wxTEST_DIALOG(Command(w, Ids().addBond), wxExpectModal<wxSingleChoiceDialog>(0),
                 wxExpectModal<wxSingleChoiceDialog>(1), wxExpectModal<wxTextEntryDialog>("1.5"));
   // Answering No still removes the bond itself; the answer only concerns its dependents.
   wxTEST_DIALOG(Command(w, Ids().removeBond), wxExpectModal<wxMultiChoiceDialog>({0}),
                 ExpectMessageBox(nullptr, nullptr, wxID_NO));
   EXPECT_EQ(mMol->GetBondList().size(), 0u);
   OpenRestraints(w);
   ASSERT_NE(w->GetRestraintFrame(), nullptr);
   // The group was C1, C2, C3 and outlived both C2 and the closed window: it is kept in the model,
   // and the new grid is filled from there.
   EXPECT_EQ(w->GetRigidGroupGrid()->GetNumberRows(), 1);
}

TEST_F(MoleculeWindowTest, DeltaSigmaCancelledInTheSecondDialogChangesNothing)
{
   WXMolecule* w = EmptyMolecule();
   {
      QuietOutput quiet;
      auto* p = &mCrystal->GetScatteringPowerRegistry().GetObj(0);
      MolAtom* a = mMol->AddAtom(0, 0, 0, p, "C1");
      MolAtom* b = mMol->AddAtom(1.5, 0, 0, p, "C2");
      mMol->AddBond(*a, *b, 1.5f, 0.02f, 1);
   }
   // The first answer is delta and the second sigma. Nothing may be stored before both are given,
   // so cancelling the second leaves delta at 0.02 although 0.5 was accepted.
   wxTEST_DIALOG(Command(w, Ids().deltaSigma), wxExpectModal<wxTextEntryDialog>("0.5"),
                 wxExpectModal<wxTextEntryDialog>("0.5", wxID_CANCEL));
   EXPECT_FLOAT_EQ(mMol->GetBondList()[0]->GetLengthDelta(), 0.02f);
   wxTEST_DIALOG(Command(w, Ids().deltaSigma), wxExpectModal<wxTextEntryDialog>("0.5"),
                 wxExpectModal<wxTextEntryDialog>("0.25"));
   // The two answers differ, so a mix-up of delta and sigma would show.
   EXPECT_FLOAT_EQ(mMol->GetBondList()[0]->GetLengthDelta(), 0.5f);
   EXPECT_FLOAT_EQ(mMol->GetBondList()[0]->GetLengthSigma(), 0.25f);
}

TEST_F(MoleculeWindowTest, RealMoleculeShownAnalysedAndOptimised)
{
   std::unique_ptr<Molecule> mol;
   {
      QuietOutput quiet;
      const std::string path = std::string(TARSEL_SHARED_DATA) + "/zmatrix/aminoquinoline.fhz";
      std::ifstream in(path.c_str());
      ASSERT_TRUE(in.good()) << path;
      mol = ReadZMatrixMolecule(*mCrystal, in, false, path);
   }
   // The raw pointer stays valid after the move, because the crystal takes the molecule over and
   // keeps it to the end of the test.
   Molecule* m = mol.get();
   WXMolecule* w = Insert(std::move(mol));
   ASSERT_NE(w, nullptr);
   const int n = m->GetAtomCount();
   ASSERT_GT(n, 5);
   EXPECT_EQ(w->GetAtomGrid()->GetNumberRows(), n);
   // The last row names the last atom, so the rows follow the order of the atoms and not just
   // their number.
   EXPECT_EQ(Cell(w->GetAtomGrid(), n - 1, 0), m->GetAtom(n - 1).GetName());
   OpenRestraints(w);
   EXPECT_EQ(w->GetBondGrid()->GetNumberRows(), int(m->GetBondList().size()));
   EXPECT_GT(w->GetBondAngleGrid()->GetNumberRows(), 0);
   // The amplitude tuning randomises the molecule a hundred times; the analysis holds the
   // automatic conformation optimisation off meanwhile (else one runs after each, most of a
   // minute in all) and gives the option back.
   ASSERT_EQ(m->GetAutoOptimizeConformationOption().GetChoice(), 0);
   // Copied before the analysis, which moves the atoms, to compare with the positions it leaves.
   const std::vector<REAL> before = {m->GetAtom(3).GetX(), m->GetAtom(3).GetY()};
   {
      QuietOutput quiet;
      // The command runs the whole analysis before it returns, so the results can be read right
      // after it.
      Command(w, Ids().debugTest);
   }
   EXPECT_EQ(m->GetAutoOptimizeConformationOption().GetChoice(), 0);
   // The analysis gives the conformation back as it was.
   EXPECT_NEAR(m->GetAtom(3).GetX(), before[0], 1e-4);
   EXPECT_NEAR(m->GetAtom(3).GetY(), before[1], 1e-4);
   EXPECT_FALSE(m->GetBondLengthModes().empty());
   {
      QuietOutput quiet;
      Command(w, Ids().optimizeConformation);
   }
   // The conformation kept its restraints (a rigid aromatic molecule) and the grid follows.
   EXPECT_LT(m->GetLogLikelihood(), 1000);
   // Compares the cell with the model's value in the grid's own format, so a grid not refreshed
   // after the optimisation fails here.
   EXPECT_EQ(Cell(w->GetAtomGrid(), n - 1, 2),
             wxString::Format("%f", m->GetAtom(n - 1).GetX()).utf8_string());
   // Later frames of this process do not show reliably on the test display: the grids draw
   // themselves.
   RenderGridPicture(w->GetAtomGrid(), "molecule_window_aminoquinoline_atoms");
   RenderGridPicture(w->GetBondAngleGrid(), "molecule_restraint_window_aminoquinoline_angles");
   // Every value fits its cell ("120.409897" was shown as "20.409897").
   for (wxGrid* g : {w->GetAtomGrid(), w->GetBondAngleGrid()})
      for (int c = 0; c < g->GetNumberCols(); ++c)
         for (int r = 0; r < g->GetNumberRows(); ++r)
         {
            // The width depends on the font, so the cell's font is set before measuring. A text of
            // 66 pixels, for example, needs a column of at least 71: 66 + 4 = 70 must be less than
            // the width.
            wxClientDC dc(g);
            dc.SetFont(g->GetCellFont(r, c));
            // The renderer leaves a margin on either side.
            ASSERT_LT(dc.GetTextExtent(g->GetCellValue(r, c)).x + 4, g->GetColSize(c))
               << Cell(g, r, c) << " in column " << c;
         }
}

// Looks for crashes in the order of destruction. After each model object is deleted, its windows
// and mMol may no longer be used.
TEST_F(MoleculeWindowTest, WindowsClosedInAnyOrder)
{
   // The molecule goes while its restraint window is open.
   WXMolecule* w = EmptyMolecule();
   OpenRestraints(w);
   ASSERT_NE(w->GetRestraintFrame(), nullptr);
   {
      QuietOutput quiet;
      // Deletes the molecule and with it its window, while the separate restraint frame is still
      // open.
      mCrystal->DeleteScatterer(mMol);
   }
   PumpEvents(50);
   // The crystal window goes while another restraint window is open.
   WXMolecule* w2 = EmptyMolecule();
   OpenRestraints(w2);
   // The old frame may still await destruction when the next line asks for a new one. Its late
   // end, in the pump below, must not disturb the new frame.
   w2->GetRestraintFrame()->Close();
   OpenRestraints(w2);
   PumpEvents(20);
   {
      QuietOutput quiet;
      // The crystal goes with everything in it, and the fixture's teardown then finds no crystal
      // left.
      mCrystal.reset();
   }
   PumpEvents(50);
   // There is nothing further to compare: getting this far without a crash is the result.
   SUCCEED();
}

//----------------------------------------------------------------------------------------
namespace
{
// Uses the same crystal, page and helpers as the molecule tests, with a Z-matrix scatterer in
// place of the molecule.
class ZScattererWindowTest : public MoleculeWindowTest
{
protected:
   WXZScatterer* FourAtoms()
   {
      QuietOutput quiet;
      mZ = new ZScatterer("zs", *mCrystal);
      const ScatteringPower* c = &mCrystal->GetScatteringPowerRegistry().GetObj(0);
      // After the name and power come three pairs: bond atom and length, angle atom and angle,
      // dihedral atom and angle. Atoms count from 0 and angles are in radians. The first atom has
      // nothing to refer to, so its values are zero.
      mZ->AddAtom("C1", c, 0, 0, 0, 0, 0, 0);
      mZ->AddAtom("C2", c, 0, 1.5f, 0, 0, 0, 0);
      mZ->AddAtom("C3", c, 1, 1.5f, 0, 1.9f, 0, 0);
      // The first atom with a full set: 1.5 from C3, an angle of 1.9 with C2 and a dihedral angle
      // of 1.0 with C1.
      mZ->AddAtom("C4", c, 2, 1.5f, 1, 1.9f, 0, 1.0f);
      mCrystal->InsertScatterer(mZ);
      Relayout();
      WXZScatterer* w = dynamic_cast<WXZScatterer*>(TokenWindow(mZ->WXGet()));
      EXPECT_NE(w, nullptr);
      return w;
   }
   const WXZScatterer::MenuIds& ZIds() const { return WXZScatterer::Ids(); }
   ZScatterer* mZ = nullptr;
};

// Lists the parameter fields among the row's children and skips the others, such as the type
// button. The sorting frees the comparison from the order of the fields.
std::vector<std::string> ParameterNames(const WXZAtom& row)
{
   std::vector<std::string> names;
   for (WXCrystObjBasic* w : row.GetChildren().GetWindows())
      if (WXFieldRefPar* f = dynamic_cast<WXFieldRefPar*>(w))
         names.push_back(f->GetParameter()->GetName());
   std::sort(names.begin(), names.end());
   return names;
}
} // namespace

TEST_F(ZScattererWindowTest, RowsLimitsAtomsAndConversion)
{
   WXZScatterer* w = FourAtoms();
   ASSERT_NE(w, nullptr);
   WXZAtom* row2 = dynamic_cast<WXZAtom*>(TokenWindow(mZ->GetZAtom(1).WXGet()));
   ASSERT_NE(row2, nullptr);
   // The second atom is placed by a distance alone, so it has no angle fields. The fourth has
   // bond, angle, dihedral and occupancy, which makes four.
   EXPECT_EQ(ParameterNames(*row2), (std::vector<std::string>{"Bond(w/C1)", "Occup."}));
   WXZAtom* row4 = dynamic_cast<WXZAtom*>(TokenWindow(mZ->GetZAtom(3).WXGet()));
   ASSERT_NE(row4, nullptr);
   EXPECT_EQ(ParameterNames(*row4).size(), 4u);
   EXPECT_EQ(row4->GetTypeField()->GetButton()->GetLabel(), "C");

   // Relative limits on bond angles: +-5 degrees around each value, in radians.
   wxTEST_DIALOG(Command(w, ZIds().limitAngles), wxExpectModal<wxTextEntryDialog>("5"));
   // The parameter is found by the address of the value it controls. C3, at index 2, is the first
   // atom with a real bond angle.
   const RefinablePar* angle = mZ->GetPar(mZ->GetZAtom(2).BondAnglePtr());
   ASSERT_NE(angle, nullptr);
   EXPECT_TRUE(angle->IsLimited());
   // 5 degrees on each side make a span of 10, or 0.1745 radians.
   EXPECT_NEAR(angle->GetMax() - angle->GetMin(), 10 * M_PI / 180, 1e-5);
   std::string message, caption;
   // Zero is typed without trouble and refused only afterwards, so the message box follows the
   // text dialog.
   wxTEST_DIALOG(Command(w, ZIds().limitBonds), wxExpectModal<wxTextEntryDialog>("0"),
                 ExpectMessageBox(&message, &caption));
   EXPECT_EQ(message, "Limit must be > 0 !");
   EXPECT_EQ(caption, "Whooops");

   // A fifth atom: power, then three references with values; equal references are refused.
   wxTEST_DIALOG(Command(w, ZIds().addAtom), wxExpectModal<wxSingleChoiceDialog>(1),
                 wxExpectModal<wxSingleChoiceDialog>(3), wxExpectModal<wxTextEntryDialog>("1.4"),
                 wxExpectModal<wxSingleChoiceDialog>(3), wxExpectModal<wxTextEntryDialog>("110"),
                 wxExpectModal<wxSingleChoiceDialog>(1), wxExpectModal<wxTextEntryDialog>("0"),
                 ExpectMessageBox(&message, &caption));
   EXPECT_EQ(message, "Bond, angle an dihedral atoms *must* be different");
   EXPECT_EQ(mZ->GetAtomCount(), 4);
   // The same answers with C3 as the angle atom: C4, C3 and C2 all differ, so the atom is added.
   wxTEST_DIALOG(Command(w, ZIds().addAtom), wxExpectModal<wxSingleChoiceDialog>(1),
                 wxExpectModal<wxSingleChoiceDialog>(3), wxExpectModal<wxTextEntryDialog>("1.4"),
                 wxExpectModal<wxSingleChoiceDialog>(2), wxExpectModal<wxTextEntryDialog>("110"),
                 wxExpectModal<wxSingleChoiceDialog>(1), wxExpectModal<wxTextEntryDialog>("60"));
   ASSERT_EQ(mZ->GetAtomCount(), 5);
   // Named after the chosen power and its number: O as the fifth atom gives O5.
   EXPECT_EQ(mZ->GetZAtom(4).GetName(), "O5");
   EXPECT_NEAR(mZ->GetZAtom(4).GetBondAngle(), 110 * M_PI / 180, 1e-5);
   // The new atom has its row at once, without a sync from the test.
   EXPECT_NE(mZ->GetZAtom(4).WXGet(), nullptr);
   // The pivot atom ticks the scatterer clock even when it is the same.
   const RefinableObjClock clock = mZ->GetClockScatterer();
   wxTEST_DIALOG(Command(w, ZIds().pivot), wxExpectModal<wxSingleChoiceDialog>(0));
   EXPECT_GT(mZ->GetClockScatterer(), clock);

   // Conversion removes its own window after the command: the molecule takes its place.
   {
      QuietOutput quiet;
      Command(w, ZIds().convert);
      // The exchange happens only while events are handled, so it needs this pump. Afterwards w,
      // mZ and the rows are gone and must not be used.
      PumpEvents(50);
   }
   // One scatterer, not two: the molecule replaced the Z-matrix and was not added beside it.
   ASSERT_EQ(mCrystal->GetScattererRegistry().GetCount(), 1);
   Molecule* mol = dynamic_cast<Molecule*>(&mCrystal->GetScattererRegistry().GetObj(0));
   ASSERT_NE(mol, nullptr);
   EXPECT_EQ(mol->GetName(), "zs");
   EXPECT_EQ(mol->GetAtomCount(), 5);
   EXPECT_NE(dynamic_cast<WXMolecule*>(TokenWindow(mol->WXGet())), nullptr);
   std::ostringstream xml;
   mCrystal->XMLOutput(xml, 0);
   // The saved crystal must not mention the old scatterer either.
   EXPECT_EQ(xml.str().find("<ZScatterer"), std::string::npos);
}

// "Type: Dummy" pressed and a power chosen: the atom scatters at once (components, the
// crystal's list), and the button names the power.
TEST_F(ZScattererWindowTest, DummyAtomGivenAPowerScattersAtOnce)
{
   {
      QuietOutput quiet;
      mZ = new ZScatterer("zs", *mCrystal);
      const ScatteringPower* c = &mCrystal->GetScatteringPowerRegistry().GetObj(0);
      mZ->AddAtom("C1", c, 0, 0, 0, 0, 0, 0);
      // No power makes this atom a dummy. It still has a place in the geometry: C3 is bonded to
      // it.
      mZ->AddAtom("X2", nullptr, 0, 1.5f, 0, 0, 0, 0);
      mZ->AddAtom("C3", c, 1, 1.5f, 0, 1.9f, 0, 0);
      mCrystal->InsertScatterer(mZ);
      Relayout();
   }
   WXZScatterer* w = dynamic_cast<WXZScatterer*>(TokenWindow(mZ->WXGet()));
   ASSERT_NE(w, nullptr);
   WXZAtom* row = dynamic_cast<WXZAtom*>(TokenWindow(mZ->GetZAtom(1).WXGet()));
   ASSERT_NE(row, nullptr);
   EXPECT_EQ(row->GetTypeField()->GetButton()->GetLabel(), "Dummy");
   // Three atoms but two components, here and in the crystal's list, because the dummy does not
   // scatter.
   EXPECT_EQ(mZ->GetComponentCount(), 2);
   EXPECT_EQ(mCrystal->GetComponentList().GetComponentCount(), 2);
   const RefinableObjClock list = mCrystal->GetClockComponentList();

   // Entry 1 is O, the crystal's second power.
   wxTEST_DIALOG(SendCommand(row, wxEVT_BUTTON, row->GetTypeField()->GetButton()->GetId()),
                 wxExpectModal<wxSingleChoiceDialog>(1));
   EXPECT_EQ(mZ->GetZAtom(1).GetScatteringPower(),
             &mCrystal->GetScatteringPowerRegistry().GetObj(1));
   EXPECT_EQ(mZ->GetDummyAtomCount(), 0);
   EXPECT_EQ(mZ->GetComponentCount(), 3);
   EXPECT_EQ(mCrystal->GetComponentList().GetComponentCount(), 3);
   // The crystal's list was rebuilt after the choice and not merely read again.
   EXPECT_GT(mCrystal->GetClockComponentList(), list);
   // With no dummy left to skip, component 1 is atom 1. Before the choice that place belonged to
   // C3, so a list that was not rebuilt would give C here and not O.
   EXPECT_EQ(mCrystal->GetComponentList()(1).power, mZ->GetZAtom(1).GetScatteringPower());
   EXPECT_EQ(row->GetTypeField()->GetButton()->GetLabel(), "O");
   Shot(w, "zscatterer_dummy_atom_given_a_power");
}
